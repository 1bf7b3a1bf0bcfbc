# Built-in names looked up over and over, then shadowed by globals made in every way a
# program can: assignment, globals(), exec into the module, a function's global
# statement; and removed again. The module has many globals, and so do the exec dicts.
g00 = g01 = g02 = g03 = g04 = g05 = g06 = g07 = g08 = g09 = 0
g10 = g11 = g12 = g13 = g14 = g15 = g16 = g17 = g18 = g19 = 0


def use():
    return len("abc"), abs(-2), min(3, 4)


print(use(), use())
len = lambda x: "own len"
print(use())
del len
print(use())

globals()["abs"] = lambda x: "own abs"
print(use())
del globals()["abs"]
print(use())

exec("min = lambda *a: 'own min'", globals())
print(use())
exec("del min", globals())
print(use())


def shadow():
    global len
    len = lambda x: "len from shadow"


for i in range(3):
    print(i, use())
    if i == 1:
        shadow()
del len
print(use())

# exec with its own globals of many names
code = "r = (len('ab'), sorted([2, 1]))"
d = {"k%d" % i: i for i in range(40)}
d["k0"] = 0
names = dict(("n%d" % i, i) for i in range(30))
for step in range(4):
    exec(code, names)
    print(step, names["r"])
    if step == 1:
        names["len"] = lambda x: -1
    if step == 2:
        names["sorted"] = lambda x: "own sorted"
        del names["len"]

# a copy of a dict of many names sees what the original held
base = dict(names)
base["len"] = lambda x: "copied len"
copy = base.copy()
exec(code, copy)
print(copy["r"])
copy.clear()
copy.update(names)
exec(code, copy)
print(copy["r"])
