# Name classification: locals, globals, cells, free variables, comprehension
# scopes and assignment expressions.

x = "global x"

def reads_global():
    return x

def shadows():
    x = "local x"
    return x

def declares_global():
    global x
    x = "rebound"

print(reads_global(), shadows())
declares_global()
print(x)

def counter():
    n = 0
    def inc(step=1):
        nonlocal n
        n += step
        return n
    return inc

c = counter()
c()
c(5)
print(c())

# a cell that is also a parameter, captured two levels down
def outer(p):
    def middle():
        def inner():
            return p * 2
        return inner
    return middle()()
print(outer(21))

# closures made in a loop share the loop variable's cell
fs = []
def make():
    for i in range(3):
        fs.append(lambda: i)
make()
print([f() for f in fs])

# default values are evaluated at definition time
fs = [lambda i=i: i for i in range(3)]
print([f() for f in fs])

# a name read before it is bound in the function is local throughout
def unbound():
    try:
        print(y)
    except NameError:
        print("unbound local")
    y = 1
    return y
print(unbound())

# comprehension variables do not leak; the first iterable is evaluated outside
v = "outer v"
squares = [v * v for v in range(4)]
print(squares, v)
pairs = [(a, b) for a in range(3) for b in range(a)]
print(pairs)
print({k: k % 2 for k in range(4)}, sorted({k % 3 for k in range(9)}))
print(sum([n for n in range(10) if n % 2 if n > 3]))

# assignment expressions bind in the enclosing scope
if (m := 10) > 5:
    print("m", m)
found = [w for w in [1, 2, 3] if (last := w) > 1]
print(found, last)

def in_function():
    vals = [(t := z * 2) for z in range(3)]
    return vals, t
print(in_function())

# lambdas, nested defaults and keyword-only parameters
def kwonly(a, *, b=2, c):
    return a + b + c
print(kwonly(1, c=3), kwonly(1, b=10, c=3))
compose = lambda f, g: lambda v: f(g(v))
print(compose(lambda q: q + 1, lambda q: q * 10)(4))

# del of locals and globals
tmp = 1
del tmp
print("tmp" in globals())
def del_local():
    z = 1
    del z
    try:
        return z
    except NameError:
        return "deleted"
print(del_local())
