public = 1
_private = 2
def func():
    return 'func'
