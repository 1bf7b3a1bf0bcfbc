raise RuntimeError('a file named gc must never be imported')
