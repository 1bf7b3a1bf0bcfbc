# Loop forms and unwinding through handlers: each shape the compiler emits.

# counting loops: literal and computed ends, both step signs, else and break
out = []
for i in range(3):
    out.append(i)
n = 4
for i in range(1, n):
    out.append(i)
for i in range(10, 0, -4):
    out.append(i)
for i in range(0, -3, -1):
    out.append(i)
print(out)

for i in range(3):
    pass
else:
    print("else after range", i)

for i in range(5):
    if i == 2:
        break
else:
    print("not reached")
print("broke at", i)

# the loop variable keeps its last value; an empty range leaves it alone
j = "unset"
for j in range(0):
    pass
print(j)

# rebinding range does not change how the loop counts
def count(stop):
    r = []
    for k in range(stop):
        r.append(k)
    return r
print(count(3))

# generic loops over lists, strings and dicts, nested, with continue
total = 0
for ch in "abc":
    for d in [1, 2, 3]:
        if d == 2:
            continue
        total += d
print(total)
for key in sorted({"x": 1, "y": 2}):
    print(key, end=" ")
print()

# while with else, constant-true loop with break
k = 0
while k < 3:
    k += 1
else:
    print("while else", k)
while True:
    k -= 1
    if k == 0:
        break
print("k", k)

# break and continue through finally
log = []
for i in range(4):
    try:
        if i == 1:
            continue
        if i == 3:
            break
        log.append(i)
    finally:
        log.append("f%d" % i)
print(log)

def ret_in_loop():
    for i in [5, 6]:
        try:
            return i
        finally:
            print("finally runs before the return")
print(ret_in_loop())

def finally_overrides():
    try:
        return "body"
    finally:
        return "finally"
print(finally_overrides())

def nested_handlers():
    r = []
    for i in range(2):
        try:
            try:
                if i == 0:
                    continue
                r.append("inner")
            finally:
                r.append("a")
        finally:
            r.append("b")
    return r
print(nested_handlers())

# exceptions: matching, binding, re-raise, else
def classify(v):
    try:
        if v == 0:
            raise ValueError("zero")
        if v == 1:
            raise KeyError(1)
        r = 10 // v
    except ValueError as e:
        return "value " + str(e)
    except (KeyError, IndexError):
        return "lookup"
    else:
        return "ok %d" % r
print(classify(0), classify(1), classify(5))

try:
    try:
        raise TypeError("t")
    except ValueError:
        print("wrong handler")
except TypeError as e:
    print("outer caught", e)

try:
    raise ValueError("x")
except ValueError as err:
    pass
print("err" in globals())

# conditions: chains, short circuits, constant tests
a, b, c = 1, 2, 3
print(a < b < c, a < c < b, a == 1 and b == 2 or c == 0)
if 0:
    print("not compiled")
elif a:
    print("elif taken")
print(1 if a > b else 2, not a, a or 0, 0 and a)
