# async def and await driven by send(), a small round-robin scheduler,
# async with and async for.

class Sleep:
    # An awaitable that suspends the awaiting coroutine once per tick.
    def __init__(self, ticks):
        self.ticks = ticks
    def __await__(self):
        for _ in range(self.ticks):
            got = yield "sleep"
            if got is not None:
                print("  sleep got", got)
        return self.ticks

async def add(a, b):
    await Sleep(1)
    return a + b

async def compute():
    x = await add(1, 2)
    y = await add(x, 10)
    return x * y

# driving a coroutine by hand
c = compute()
steps = 0
while True:
    try:
        c.send(None)
        steps += 1
    except StopIteration as e:
        print("compute ->", e.value, "after", steps, "suspensions")
        break

# values sent in arrive at the innermost yield
c = add(5, 6)
print(c.send(None))
try:
    c.send("hello")
except StopIteration as e:
    print("add ->", e.value)

# throw into a suspended coroutine reaches the awaitable's yield
async def guarded():
    try:
        await Sleep(3)
    except ValueError as e:
        print("guarded caught", e)
        return "recovered"
c = guarded()
c.send(None)
try:
    c.throw(ValueError("cancel"))
except StopIteration as e:
    print("guarded ->", e.value)

# close runs finally blocks of the coroutine
async def cleanup():
    try:
        await Sleep(5)
    finally:
        print("cleanup finally")
c = cleanup()
c.send(None)
c.close()

# exceptions propagate through awaits
async def fails():
    await Sleep(1)
    raise IndexError("inside")
async def catcher():
    try:
        await fails()
    except IndexError as e:
        return "caught " + str(e)
c = catcher()
c.send(None)
try:
    c.send(None)
except StopIteration as e:
    print(e.value)

# a round-robin scheduler
class Scheduler:
    def __init__(self):
        self.ready = []
        self.results = {}
    def spawn(self, name, coro):
        self.ready.append((name, coro))
    def run(self):
        while self.ready:
            name, coro = self.ready.pop(0)
            try:
                coro.send(None)
            except StopIteration as e:
                self.results[name] = e.value
                print("done", name, e.value)
            except Exception as e:
                self.results[name] = "failed: " + type(e).__name__
                print("failed", name)
            else:
                self.ready.append((name, coro))

trace = []
async def task(name, n):
    total = 0
    for i in range(n):
        trace.append(name + str(i))
        total += await Sleep(1)
    return total

async def broken():
    await Sleep(1)
    return 1 // 0

s = Scheduler()
s.spawn("a", task("a", 3))
s.spawn("b", task("b", 1))
s.spawn("c", broken())
s.spawn("d", task("d", 2))
s.run()
print(trace)
print(sorted(s.results.items()))

# async with and async for
class Resource:
    def __init__(self, name, swallow=False):
        self.name = name
        self.swallow = swallow
    async def __aenter__(self):
        await Sleep(1)
        print("open", self.name)
        return self.name.upper()
    async def __aexit__(self, t, v, tb):
        await Sleep(1)
        print("close", self.name, t.__name__ if t else None)
        return self.swallow

class Ticker:
    def __init__(self, n):
        self.i = 0
        self.n = n
    def __aiter__(self):
        return self
    async def __anext__(self):
        await Sleep(1)
        if self.i >= self.n:
            raise StopAsyncIteration
        self.i += 1
        return self.i

async def uses_both():
    out = []
    async with Resource("r") as r:
        out.append(r)
        async for t in Ticker(3):
            out.append(t)
            if t == 2:
                continue
        else:
            out.append("loop else")
    async with Resource("s", swallow=True):
        raise KeyError("swallowed")
    try:
        async with Resource("t"):
            raise IndexError("kept")
    except IndexError:
        out.append("IndexError passed through")
    async for t in Ticker(5):
        if t == 2:
            break
    out.append(t)
    return out

def run(coro):
    n = 0
    while True:
        try:
            coro.send(None)
            n += 1
        except StopIteration as e:
            return e.value, n
print(run(uses_both()))

# awaiting something that is not awaitable
async def bad_await():
    await 5
try:
    run(bad_await())
except (TypeError, AttributeError) as e:
    print("not awaitable")
