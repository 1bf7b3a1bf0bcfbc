# The sys module's members and the gc module.
import sys, usys, gc

print(usys is sys, sys.__name__, sys.argv, sys.platform, sys.byteorder)
print(sys.maxsize, sys.maxsize + 1 > sys.maxsize, type(sys.maxsize))
print(sys.version[:7], sys.version_info, type(sys.version_info))
print(sys.version.split('; ')[1].split(' on ')[0].split(' ')[:2])

impl = sys.implementation
print(impl)
print(impl.name, impl.version, impl._sko, len(impl), impl[0], tuple(impl)[3], impl == tuple(impl), tuple(impl) == impl)
print(type(impl), isinstance(impl._machine, str), impl.version[:3] == (0, 1, 0))
for action in ('store', 'unknown'):
    try:
        if action == 'store':
            impl.name = 'x'
        else:
            impl.nothere
    except AttributeError:
        print('AttributeError', action)

print(type(sys.modules), all(hasattr(sys, n) for n in ('stdin', 'stdout', 'stderr')))
import plain
print(sys.modules['plain'] is plain)

for args in ((), (3,), ('text',), (None,)):
    try:
        sys.exit(*args)
    except SystemExit as e:
        print('SystemExit', e.args)

# gc: collection runs on request whether or not automatic collection is on.
print(gc.collect(), gc.isenabled())
gc.disable()
print(gc.isenabled())
junk = [bytes(100) for i in range(50)]
before = gc.mem_alloc()
junk = None
print(gc.collect(), gc.mem_alloc() < before)
gc.enable()
print(gc.isenabled(), gc.mem_free() > 0, type(gc.mem_free()), type(gc.mem_alloc()))
print(sorted(k for k in dir(gc) if not k.startswith('_')))
