# Source of lib/sko_raises.sko.
partial = 1
raise KeyError('from compiled code')
