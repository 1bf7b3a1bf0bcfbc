# Float-heavy objects: many small point objects made, normalised and reduced.
N = 200000  # points


def sin_approx(x):
    # polynomial on [-pi, pi] after reduction: float arithmetic, no library
    pi = 3.141592653589793
    x = x - 2 * pi * int(x / (2 * pi))
    if x > pi:
        x -= 2 * pi
    elif x < -pi:
        x += 2 * pi
    x2 = x * x
    return x * (1 - x2 / 6 * (1 - x2 / 20 * (1 - x2 / 42 * (1 - x2 / 72 * (1 - x2 / 110)))))


def cos_approx(x):
    return sin_approx(x + 1.5707963267948966)


class Point:
    def __init__(self, i):
        self.x = x = sin_approx(i)
        self.y = cos_approx(i) * 3
        self.z = (x * x) / 2

    def normalize(self):
        x = self.x
        y = self.y
        z = self.z
        norm = (x * x + y * y + z * z) ** 0.5
        self.x /= norm
        self.y /= norm
        self.z /= norm

    def maximize(self, other):
        self.x = self.x if self.x > other.x else other.x
        self.y = self.y if self.y > other.y else other.y
        self.z = self.z if self.z > other.z else other.z
        return self


def maximize(points):
    nxt = points[0]
    for p in points[1:]:
        nxt = nxt.maximize(p)
    return nxt


points = [Point(i) for i in range(N)]
for p in points:
    p.normalize()
m = maximize(points)
print("%.3f %.3f %.3f" % (m.x, m.y, m.z))
