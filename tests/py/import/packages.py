# Packages and modules from sys.path: names, files, the cache and submodule binding.
import sys
import log
import pkg.sub
print(log.events)
print(pkg.__name__, pkg.__file__, pkg.__path__)
print(pkg.sub.__name__, pkg.sub.__file__, pkg.sub.val)
print(pkg, pkg.sub)
print('pkg' in sys.modules, 'pkg.sub' in sys.modules, sys.modules['pkg.sub'] is pkg.sub)

# A second import takes the cached module: the code does not run again.
import pkg.sub as again
import pkg
print(again is pkg.sub, log.events)

# import a.b.c as x binds the last module; deeper packages bind their submodules too.
import pkg.deep.sibling as sib
print(sib.name, pkg.deep.sibling is sib, pkg.deep.__path__)

# from a package, a name that is not yet an attribute is imported as a submodule.
from pkg import sub, pkg_value
from pkg.deep import leaf
print(sub is pkg.sub, pkg_value, leaf.__name__, pkg.deep.leaf is leaf)

# A directory without __init__.py is an empty package; its modules import normally.
import noinit.mod
print(noinit.__path__, '__file__' in noinit.__dict__, noinit.mod.here)

# Beside a module file of the same name, a directory with __init__.py is the
# package; one without loses to the file.
import both, bare
print(both.which, both.__file__, hasattr(both, '__path__'))
print(bare.which, bare.__file__, hasattr(bare, '__path__'))

# The program directory comes before /lib.
import _shadow
print(_shadow.where)

# __import__ itself: top-level module without a fromlist, the last one with it.
print(__import__('pkg.deep.sibling') is pkg, __import__('pkg.deep.sibling', None, None, ('name',)) is sib)
