# Global names read by functions while the module's globals change under them: new
# names shadowing builtins, deletions, a dict that grows and moves its entries, the
# same code run with other globals, and names that disappear.
def read_len():
    return len

def read_x():
    return x

print(read_len() is len)
len = lambda s: -1
print(read_len()("abc"), read_len() is len)
del len
print(read_len()("abc"))

x = 1
print(read_x())
for i in range(200):
    globals()["filler%d" % i] = i  # the table grows and every entry moves
    if i % 50 == 0:
        print(read_x(), globals()["filler%d" % i])
x = 2
print(read_x())
del x
try:
    read_x()
except NameError:
    print("NameError")
for i in range(200):
    del globals()["filler%d" % i]
x = 3
print(read_x())

code = compile("def f():\n    return y\n", "<s>", "exec")
results = []
for v in ("a", "b", "a"):
    g = {"y": v}
    exec(code, g)
    results.append(g["f"]())
print(results)

# a deleted name's slot taken by another name
def read_both():
    return (p, q)
p, q = 1, 2
print(read_both())
del p
q = 5
p = 7
print(read_both())

# the same changes seen by module-level code, and by a class body (its own namespace)
n = 1
seen = [n]
del n
try:
    n
except NameError:
    seen.append("NameError")
n = 2
seen.append(n)
len = 5
seen.append(len)
del len
seen.append(len("ab"))
class K:
    n = 10
    seen.append(n)
    del n
    seen.append(n)
print(seen)

# stores through a global statement into a table that grows and loses names meanwhile
def setg(v):
    global gx
    gx = v
    return gx
out = [setg(1)]
for i in range(40):
    globals()["grow%d" % i] = i
out.append(setg(2))
del gx
out.append(setg(3))
for i in range(40):
    del globals()["grow%d" % i]
out.append((setg(4), gx))
print(out)
