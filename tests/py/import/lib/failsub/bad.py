partial = 1
raise ValueError('bad submodule')
