# The cleanup code of with and async with does not look up names: a module that
# rebinds BaseException (or the other exception names) keeps every exit path intact.
import builtins

BaseException = KeyError
Exception = None
StopIteration = 0


class CM:
    def __init__(self, name, swallow):
        self.name, self.swallow = name, swallow

    def __enter__(self):
        return self

    def __exit__(self, t, v, tb):
        print("exit", self.name, t.__name__ if t else None)
        return self.swallow

    async def __aenter__(self):
        return self

    async def __aexit__(self, t, v, tb):
        return self.__exit__(t, v, tb)


def run(c):
    try:
        c.send(None)
    except builtins.StopIteration as e:
        return e.value


async def ret():
    async with CM("ret", False):
        return 5


async def swallowed():
    async with CM("swallow", True):
        raise ValueError(1)
    return 7


async def passes():
    async with CM("passes", False):
        raise ValueError(2)


async def loop():
    out = []
    for i in range(4):
        async with CM("loop%d" % i, False):
            if i == 1:
                continue
            if i == 3:
                break
            out.append(i)
    return out


async def nested():
    async with CM("outer", False), CM("inner", True):
        raise KeyError(3)
    return "nested done"


def sync():
    for i in range(2):
        with CM("sync%d" % i, False):
            if i == 0:
                continue
            return i


print(run(ret()))
print(run(swallowed()))
try:
    run(passes())
except ValueError as e:
    print("ValueError", e)
print(run(loop()))
print(run(nested()))
print(sync())
