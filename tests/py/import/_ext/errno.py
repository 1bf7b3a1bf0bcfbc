origin = 'the file'
