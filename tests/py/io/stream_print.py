# print() and the console streams: file= takes any stream or any object with a write
# method; sys.stdin reads, sys.stdout and sys.stderr write, anything else is EPERM.
import io, sys

f = io.StringIO()
print('a', 1, [2], sep='-', end='!', file=f)
print(file=f)
print(repr(f.getvalue()))
b = io.BytesIO()
print('bytes', 'too', file=b, flush=True)
print(b.getvalue())

class Collector:
    def __init__(self):
        self.parts = []
    def write(self, text):
        self.parts.append(text)
    def flush(self):
        self.parts.append('<flush>')
c = Collector()
print('x', 2, None, sep=', ', file=c, flush=True)
print(c.parts)

class IOSub(io.StringIO):
    def shout(self):
        return self.getvalue().upper()
s = IOSub('start ')
s.seek(0, 2)
print('more', file=s)
print(repr(s.shout()), s.readline() == '')

for target in (42, object()):
    try:
        print('x', file=target)
    except OSError:
        print('OSError for', type(target).__name__)

print(sys.stdout, sys.stderr, sys.stdin)
n = sys.stdout.write('direct\n')
print(n, sys.stderr.write('to stderr\n'))
print('flushed', file=sys.stdout, flush=True)
sys.stdout.flush()
with sys.stdout as out:
    print(out is sys.stdout, sys.stdout.close() is sys.stdout)
sys.stdout.write('still open\n')
for op in (lambda: sys.stdin.write('x'), lambda: sys.stdout.read(1), lambda: sys.stderr.readline()):
    try:
        op()
    except OSError as e:
        print('OSError', e.args[0])
