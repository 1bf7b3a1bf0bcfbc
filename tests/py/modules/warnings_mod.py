# warnings: printed every time by default, raised after "error", dropped after "ignore".
import warnings

class Careful(Warning):
    pass

def fails(f, *args, **kw):
    try:
        f(*args, **kw)
        print('no error')
    except Exception as e:
        print(type(e).__name__, e)

for _ in range(2):
    warnings.warn('same place')  # no once-per-place memory
warnings.warn('custom', Careful)
warnings.warn(category=Careful, message='by keyword')
warnings.warn(42)

warnings.simplefilter('error')
try:
    warnings.warn('now fatal')
except Warning as w:
    print('raised', type(w).__name__, w.args)
try:
    warnings.warn('mine', Careful)
except Careful as w:
    print('raised', type(w).__name__, w.args)

warnings.simplefilter('ignore')
warnings.warn('dropped')
warnings.simplefilter('always')
warnings.warn('back')

fails(warnings.simplefilter, 'default')
fails(warnings.simplefilter, 'sometimes')
fails(warnings.warn, 'x', ValueError)
fails(warnings.warn, 'x', 42)
fails(warnings.warn, 'x', Careful())
