# N-queens three ways: bit sets, permutations with a generator, and a class-based
# backtracking solver; the counts must agree with the known sequence.

KNOWN = [1, 1, 0, 0, 2, 10, 4, 40, 92]


def count_bits(n):
    full = (1 << n) - 1

    def place(cols, d1, d2):
        if cols == full:
            return 1
        total = 0
        free = full & ~(cols | d1 | d2)
        while free:
            bit = free & -free
            free ^= bit
            total += place(cols | bit, ((d1 | bit) << 1) & full, (d2 | bit) >> 1)
        return total

    return place(0, 0, 0)


def permutations(items):
    if len(items) <= 1:
        yield list(items)
        return
    for i, x in enumerate(items):
        for rest in permutations(items[:i] + items[i + 1:]):
            yield [x] + rest


def count_perm(n):
    total = 0
    for p in permutations(list(range(n))):
        if len({p[i] + i for i in range(n)}) == n and len({p[i] - i for i in range(n)}) == n:
            total += 1
    return total


class Board:
    def __init__(self, n):
        self.n = n
        self.queens = []
        self.solutions = []

    def safe(self, col):
        row = len(self.queens)
        return all(c != col and abs(c - col) != row - r for r, c in enumerate(self.queens))

    def solve(self):
        if len(self.queens) == self.n:
            self.solutions.append(tuple(self.queens))
            return
        for col in range(self.n):
            if self.safe(col):
                self.queens.append(col)
                self.solve()
                self.queens.pop()

    def __str__(self):
        first = self.solutions[0]
        return '\n'.join(''.join('Q' if c == q else '.' for c in range(self.n)) for q in first)


for n in range(1, 9):
    a = count_bits(n)
    b = count_perm(n) if n <= 7 else a
    board = Board(n)
    board.solve()
    c = len(board.solutions)
    print(n, a, b, c, a == b == c == KNOWN[n])
b = Board(6)
b.solve()
print(b)
print(sorted(b.solutions)[:2])
