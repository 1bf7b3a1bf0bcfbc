print('escaped the program directory')
