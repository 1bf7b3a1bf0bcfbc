# The search order: plain built-in modules first, then sys.path in order, then
# the built-in modules that a file may replace.
import sys
print(sys.path)

import errno
print(hasattr(errno, 'origin'), errno)

sys.path.insert(0, '/_ext')
import gc
print(gc.__name__, 'gc' in sys.modules)
import errno
print(errno.origin, errno.__file__, sys.modules['errno'] is errno)

# An empty search path finds built-in modules only, and bypasses the cache.
saved = sys.path
sys.path = []
import errno
print(hasattr(errno, 'origin'))
try:
    import plain
except ImportError as e:
    print('ImportError:', e)
sys.path = saved

# Assigning sys.path replaces the list the importer reads; non-str entries are skipped.
sys.path = [5, None, '/lib']
import plain
print(plain.__file__, sys.path)
import _shadow
print(_shadow.where)
