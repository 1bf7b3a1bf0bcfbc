which = 'file'
