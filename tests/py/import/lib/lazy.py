real = 'real'
def __getattr__(name):
    if name.startswith('gen_'):
        return name[4:].upper()
    raise AttributeError(name)
