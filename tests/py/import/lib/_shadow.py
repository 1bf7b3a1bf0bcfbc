where = 'lib'
