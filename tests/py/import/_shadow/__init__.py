where = 'program directory'
