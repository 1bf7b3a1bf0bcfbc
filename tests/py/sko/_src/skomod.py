# A module shipped compiled: every kind of constant, closures, generators,
# classes, handlers and unwinding.
CONSTS = (0, -17, 47, 48, 1 << 40, -(10 ** 25), 1.5, -0.0, 2j, b"", b"\x00\xff", "", "caf\u00e9", ((1, 2), ("x",)), None, True, False, ...)


def counter(start=0, *, step=1):
    n = start

    def bump(times=1):
        nonlocal n
        for _ in range(times):
            n += step
        return n

    return bump


def squares(limit):
    for i in range(limit):
        if i % 2:
            continue
        yield i * i
    yield from ("end",)


class Shape:
    sides = 0

    def __init__(self, name):
        self.name = name

    def describe(self):
        return "%s with %d sides" % (self.name, self.sides)


class Square(Shape):
    sides = 4

    def describe(self):
        return super().describe().upper()


class Guard:
    log = []

    def __enter__(self):
        Guard.log.append("enter")
        return self

    def __exit__(self, t, v, tb):
        Guard.log.append("exit %s" % (t.__name__ if t else None))
        return t is KeyError


def flows():
    out = []
    for i in range(5):
        try:
            with Guard():
                if i == 1:
                    continue
                if i == 2:
                    raise KeyError(i)
                if i == 3:
                    break
                out.append(10 // (i - 0 if i else 1))
        except ZeroDivisionError:
            out.append("zde")
        finally:
            out.append("f%d" % i)
    return out


def failing():
    return 1 / 0


comprehensions = ([x for x in range(4)], {x: x * x for x in range(3)}, {x % 2 for x in range(5)}, sorted(x for x in "cab"))
