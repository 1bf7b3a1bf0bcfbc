form = 'source'
