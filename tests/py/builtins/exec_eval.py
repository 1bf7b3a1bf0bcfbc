# compile, eval and exec with default and explicit namespaces.

x = 10
print(eval("x + 1"), eval("[i * 2 for i in range(3)]"))
exec("y = x * 3")
print(y)

d = {}
exec("x = 1", d)
print(d["x"], x)
g = {"a": 5}
l = {}
exec("b = a + 1", g, l)
print(l, "b" in g)
print(eval("a * 2", g), eval("a + b", g, {"b": 100}), eval("x", None, {"x": "local"}))

code = compile("q = 7\nr = q * 2", "<test>", "exec")
print(type(code).__name__)
ns = {}
exec(code, ns)
print(ns["q"], ns["r"])
ns2 = {}
exec(code, ns2)
print(ns2["r"])
expr = compile("1 + 2 * 3", "<expr>", "eval")
print(eval(expr), eval(expr))
single = compile("z = 5", "<single>", "single")
exec(single, ns)
print(ns["z"])
print(eval(b"40 + 2"))

# Functions and classes defined by exec see the namespace given.
env = {}
exec("""
def twice(v):
    return v * 2
class K:
    def m(self):
        return twice(21)
""", env)
print(env["twice"](4), env["K"]().m())

# Errors: syntax errors, names, bad modes, bad namespaces; the namespaces are
# restored afterwards.
for src in ["1 +", "def", "x = = 1"]:
    try:
        exec(src)
    except SyntaxError:
        print("SyntaxError")
try:
    eval("undefined_name")
except NameError:
    print("NameError")
try:
    exec("raise ValueError('inside')", {})
except ValueError as e:
    print("ValueError", e)
print(x, "y" in globals())
for bad in [lambda: compile("1", "f", "bad"), lambda: eval("1", 5), lambda: exec("1", {}, 5),
            lambda: eval(5), lambda: eval("x = 1")]:
    try:
        bad()
        print("no error")
    except (ValueError, TypeError, SyntaxError) as exc:
        print(type(exc).__name__)
print(eval("x"))
