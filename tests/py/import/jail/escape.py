# Module paths resolve inside the program's directory: ".." stops at its top, so
# a module beside that directory (../_outside/secret.py) is never found.
import sys
import _p

for entry in ('..', '../_outside', '/../_outside', '_p/../../_outside', '/./../../_outside', '.'):
    sys.path[:] = [entry]
    try:
        import secret
        print('found through', entry)
    except ImportError as e:
        print('ImportError:', e)

sys.path[:] = ['']
for path in ('..', '../_outside', '/../../_outside'):
    _p.__path__ = path
    try:
        import _p.secret
    except ImportError as e:
        print('ImportError:', e)
