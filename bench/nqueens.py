# N-queens: all placements of queens on a board, by backtracking with sets.
N = 10  # board size


def solve(n):
    count = 0
    cols = set()
    diag1 = set()
    diag2 = set()
    placed = []

    def place(row):
        nonlocal count
        if row == n:
            count += 1
            return
        for c in range(n):
            if c in cols or (row + c) in diag1 or (row - c) in diag2:
                continue
            cols.add(c)
            diag1.add(row + c)
            diag2.add(row - c)
            placed.append(c)
            place(row + 1)
            placed.pop()
            cols.remove(c)
            diag1.remove(row + c)
            diag2.remove(row - c)

    place(0)
    return count


def solve_lists(n):
    # the permutation form: each row's column from a list of those left
    solutions = 0
    stack = [([], list(range(n)))]
    while stack:
        queens, left = stack.pop()
        row = len(queens)
        if row == n:
            solutions += 1
            continue
        for c in left:
            ok = True
            for r, q in enumerate(queens):
                if q - c == row - r or c - q == row - r:
                    ok = False
                    break
            if ok:
                stack.append((queens + [c], [x for x in left if x != c]))
    return solutions


print("%d %d" % (solve(N), solve_lists(N - 1)))
