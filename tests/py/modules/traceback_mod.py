# traceback: the system's own traceback text, with limits, a replaced or empty traceback,
# without the chain, to a stream; the exception is left as it was.
import io, traceback

def inner():
    raise ValueError('deep')

def outer():
    inner()

try:
    outer()
except ValueError as e:
    err = e

lines = traceback.format_exception(err)
print(type(lines), len(lines))
print(lines[0], end='')
print(traceback.format_exception(err, limit=1)[0], end='')
print(traceback.format_exception(err, limit=-1)[0], end='')
print(traceback.format_exception(err, limit=0)[0], end='')
print(traceback.format_exception(err, tb=None)[0], end='')
traceback.print_exception(err, limit=0)

try:
    1 / 0
except ZeroDivisionError as z:
    other = z
print(traceback.format_exception(err, value=other, tb=err.__traceback__)[0], end='')

try:
    try:
        outer()
    except ValueError:
        raise KeyError('second')
except KeyError as k:
    chained = k
print(traceback.format_exception(chained, limit=0)[0], end='')
print('--- without the chain')
print(traceback.format_exception(chained, limit=0, chain=False)[0], end='')
print(chained.__context__ is not None, err.__traceback__ is not None)
print(traceback.format_exception(err)[0] == lines[0])

f = io.StringIO()
traceback.print_exception(err, file=f, limit=0)
print(repr(f.getvalue()))

def fails(f, *args, **kw):
    try:
        f(*args, **kw)
        print('no error')
    except Exception as e:
        print(type(e).__name__)

fails(traceback.format_exception, err, file=f)
fails(traceback.print_exception, 'not an exception')
fails(traceback.print_exception, err, tb=42)
fails(traceback.print_exception, err, file=42)
fails(traceback.format_exception)
