# Closures, cells and scoping.
def counter():
    count = 0
    def inc(step=1):
        nonlocal count
        count += step
        return count
    return inc
c = counter()
print(c(), c(), c(10))
fs = [lambda i=i: i * i for i in range(4)]
print([f() for f in fs])
gs = [lambda: i for i in range(3)]
print([f() for f in gs])
def make_adders():
    return [(lambda x, n=n: x + n) for n in range(3)]
print([f(10) for f in make_adders()])
def deep():
    a = 1
    def l1():
        b = 2
        def l2():
            c = 3
            def l3():
                return a + b + c
            return l3
        return l2()
    return l1()()
print(deep())
x = "module"
def shadow():
    x = "local"
    def read():
        return x
    return read()
print(shadow(), x)
def late_binding():
    def f():
        return y
    y = 5
    return f()
print(late_binding())
def unbound():
    print(z)
    z = 1
try:
    unbound()
except NameError as e:
    print("NameError", isinstance(e, NameError))
def cell_in_loop():
    out = []
    for i in range(3):
        def f(j=i):
            return j
        out.append(f)
    return [f() for f in out]
print(cell_in_loop())
def param_cell(a, b):
    def f():
        return a + b
    a = 10
    return f()
print(param_cell(1, 2))
