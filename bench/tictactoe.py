# Board-game search: exhaustive negamax over tic-tac-toe positions with a
# transposition-free search, counting the positions visited.
N = 1  # full searches from the empty board

LINES = [(0, 1, 2), (3, 4, 5), (6, 7, 8), (0, 3, 6), (1, 4, 7), (2, 5, 8), (0, 4, 8), (2, 4, 6)]


class Searcher:
    def __init__(self):
        self.nodes = 0

    def winner(self, board):
        for a, b, c in LINES:
            v = board[a]
            if v != 0 and v == board[b] and v == board[c]:
                return v
        return 0

    def negamax(self, board, player, free):
        self.nodes += 1
        w = self.winner(board)
        if w != 0:
            return 1 if w == player else -1
        if free == 0:
            return 0
        best = -2
        for i in range(9):
            if board[i] == 0:
                board[i] = player
                score = -self.negamax(board, -player, free - 1)
                board[i] = 0
                if score > best:
                    best = score
        return best


total = 0
score = None
for _ in range(N):
    s = Searcher()
    score = s.negamax([0] * 9, 1, 9)
    total += s.nodes
print("%d %d" % (score, total))
