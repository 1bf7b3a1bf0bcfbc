# Compiled module files (.sko) on the search path: modules, packages, the
# preference for source, and clean-up when loading or running them fails.
import sys
import compiled
print(compiled, compiled.value, compiled.double(21), compiled.names, compiled.dep)
import cpkg
print(cpkg, cpkg.marker, cpkg.inner.inner_name, cpkg.__path__)
import both_forms
print(both_forms.form, both_forms.__file__)

g = globals()
try:
    import sko_raises
except KeyError as e:
    print('KeyError', e, 'sko_raises' in sys.modules, globals() is g)

for name in ('sko_foreign', 'sko_old'):
    try:
        __import__(name)
    except ValueError:
        print('ValueError', name in sys.modules)
print(sys.implementation._sko)
