# Relative imports: the importing module's name and whether it is a package
# decide the base; going above the top level is an ImportError.
import pkg.deep.leaf as leaf
print(leaf.sub.__name__, leaf.val, leaf.sibling.__name__, leaf.sibling_name)

# Inside a function the base is the function's module, not the caller's.
from pkg.later import fetch
print(fetch())

def attempt(source):
    try:
        exec(source, {'__name__': 'top'})
        print('imported')
    except ImportError as e:
        print('ImportError:', e)

# The program itself is no package: any level above it fails.
for source in ('from . import x', 'from .. import x', 'from .mod import x'):
    attempt(source)

# __import__ with a level, relative to the globals it is given.
g_pkg = {'__name__': 'pkg', '__path__': '/lib/pkg'}
g_mod = {'__name__': 'pkg.deep.leaf'}
print(__import__('sub', g_pkg, None, ('val',), 1).__name__)
print(__import__('', g_pkg, None, ('sub',), 1).__name__)
print(__import__('sibling', g_mod, None, ('x',), 1).__name__)
print(__import__('sub', g_mod, None, ('x',), 2).__name__)
for args in (('x', g_pkg, None, None, 2), ('x', g_mod, None, None, 3), ('x', {}, None, None, 1)):
    try:
        __import__(*args)
    except ImportError as e:
        print('ImportError:', e)

# Bad arguments.
for args in (('sys', None, None, None, -1), ('',), ('x', 5, None, None, 1), (5,)):
    try:
        __import__(*args)
    except (ValueError, TypeError) as e:
        print(type(e).__name__, e)
