# Method calls and attribute-heavy object code: small classes with inheritance,
# properties, bound methods and instance attributes read and written in loops.
N = 900000  # iterations


class Counter:
    def __init__(self):
        self.count = 0
        self.step = 1

    def tick(self):
        self.count += self.step
        return self.count

    def reset(self):
        self.count = 0


class Scaled(Counter):
    def __init__(self, factor):
        Counter.__init__(self)
        self.factor = factor

    def tick(self):
        return Counter.tick(self) * self.factor

    @property
    def scaled(self):
        return self.count * self.factor


class Account:
    rate = 3

    def __init__(self, owner):
        self.owner = owner
        self.balance = 0
        self.history = []

    def deposit(self, amount):
        self.balance += amount
        if len(self.history) < 8:
            self.history.append(amount)
        return self

    def interest(self):
        return self.balance * self.rate // 100


def run(n):
    c = Counter()
    s = Scaled(3)
    a = Account("x")
    tick = c.tick
    total = 0
    for i in range(n):
        total += tick()
        total += s.tick()
        a.deposit(i & 15).deposit(1)
        if i % 1000 == 0:
            total += a.interest() + s.scaled
            c.reset()
    return total, a.balance, len(a.history), s.count


print(run(N))
