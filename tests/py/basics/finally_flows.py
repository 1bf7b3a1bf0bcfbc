# try/finally/with flows with break, continue and return.
def r1():
    try:
        return 1
    finally:
        print("finally r1")
print(r1())
def r2():
    try:
        return 1
    finally:
        return 2
print(r2())
def loop():
    out = []
    for i in range(5):
        try:
            if i == 1:
                continue
            if i == 3:
                break
            out.append(i)
        finally:
            out.append("f%d" % i)
    return out
print(loop())
def nested():
    try:
        try:
            raise ValueError("inner")
        finally:
            print("inner finally")
    except ValueError as e:
        print("caught", e)
    finally:
        print("outer finally")
nested()
class CM:
    def __init__(self, name, swallow=False):
        self.name = name
        self.swallow = swallow
    def __enter__(self):
        print("enter", self.name)
        return self
    def __exit__(self, t, v, tb):
        print("exit", self.name, t.__name__ if t else None)
        return self.swallow
with CM("a") as a, CM("b") as b:
    print("body", a.name, b.name)
with CM("s", True):
    raise KeyError("swallowed")
try:
    with CM("n"):
        raise KeyError("kept")
except KeyError as e:
    print("propagated", e)
def with_return():
    with CM("r"):
        return "ret"
print(with_return())
def with_break():
    for i in range(3):
        with CM("w%d" % i):
            if i == 1:
                break
    return i
print(with_break())
def except_else():
    try:
        pass
    except Exception:
        print("no")
    else:
        print("else ran")
    finally:
        print("fin")
except_else()
def reraise():
    try:
        try:
            1 / 0
        except ZeroDivisionError:
            raise
    except ZeroDivisionError:
        print("reraised")
reraise()
try:
    raise ValueError("a") from KeyError("b")
except ValueError as e:
    print(type(e.__cause__).__name__)
try:
    try:
        raise ValueError("x")
    except ValueError:
        raise TypeError("y")
except TypeError as e:
    print(type(e.__context__).__name__)
try:
    raise
except RuntimeError:
    print("nothing to reraise")
def finally_in_loop_return():
    for i in range(3):
        try:
            for j in range(3):
                try:
                    if j == 1:
                        return (i, j)
                finally:
                    print("inner", j)
        finally:
            print("outer", i)
print(finally_in_loop_return())
