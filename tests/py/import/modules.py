# Module objects: attribute rules, module-level __getattr__, import *, and the
# builtins module as a place for names every module sees.
import builtins, errno, sys
import lazy, star, readsb

print(lazy.real, lazy.gen_abc, getattr(lazy, 'gen_x'))
try:
    lazy.other
except AttributeError as e:
    print('AttributeError', e)
from lazy import gen_from
print(gen_from)

print(type(lazy.__dict__), lazy.__dict__ is lazy.__dict__, sorted(k for k in star.__dict__ if not k.startswith('__')))
lazy.added = 5
print(lazy.__dict__['added'])
del lazy.added
print(hasattr(lazy, 'added'))

from star import *
print(public, func(), '_private' in dir())

# A name stored into builtins is found by every module, after its own globals.
builtins.shared_name = 'from builtins'
print(readsb.read(), shared_name)
readsb.shared_name = 'own global'
print(readsb.read())
del builtins.shared_name
try:
    shared_name
except NameError:
    print('NameError')

# Other built-in modules are fixed.
for mod in (errno, sys):
    try:
        mod.new_name = 1
    except AttributeError:
        print('AttributeError', mod.__name__)

print(repr(errno), repr(sys), repr(star)[:20])

import skerrow, __future__
from __future__ import annotations
print(skerrow.const(7), annotations, __future__.annotations)

# An __import__ stored into builtins sees every import statement.
real_import = builtins.__import__
def hook(name, globals=None, locals=None, fromlist=None, level=0):
    print('hook', name, fromlist, level)
    return real_import(name, globals, locals, fromlist, level)
builtins.__import__ = hook
import plain
from star import public
del builtins.__import__
import plain
print(__import__ is real_import)
