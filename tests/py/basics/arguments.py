# Argument binding.
# tw-args: --pystack 8192
# (1000 starred arguments need an argument array larger than the default Python stack)
def f(a, b=2, *args, c, d=4, **kw):
    return (a, b, args, c, d, sorted(kw.items()))
print(f(1, c=3))
print(f(1, 5, 6, 7, c=3, e=9, d=0))
print(f(*[1, 2, 3], **{'c': 4, 'z': 5}))
def g(*, k):
    return k
print(g(k=1))
for call in (lambda: g(), lambda: g(1), lambda: f(), lambda: f(1, 2, 3), lambda: f(1, c=1, a=2)):
    try:
        call()
    except TypeError:
        print("TypeError")
def h(**kw):
    return kw
print(h(x=1))
try:
    h(1)
except TypeError:
    print("TypeError positional")
def defaults(a, b=[]):
    b.append(a)
    return b
print(defaults(1), defaults(2))
def star(*a):
    return a
print(star(), star(1), star(*range(5)), star(*"ab", *[3]))
def kwonly_default(a, *, b=10):
    return a + b
print(kwonly_default(1), kwonly_default(1, b=2))
print(max(3, 1, 2), max([4, 5]), min("cab"), max([], default=None), max([1, -5], key=abs))
def gen_args():
    for i in range(1000):
        yield i
print(len(star(*gen_args())), sum(star(*gen_args())))
