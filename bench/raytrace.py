# Ray tracer: spheres and a checkered plane, one light, reflections; vectors are
# small objects with operator methods.
N = 130  # image width and height in pixels


class Vec:
    def __init__(self, x, y, z):
        self.x = x
        self.y = y
        self.z = z

    def __add__(self, o):
        return Vec(self.x + o.x, self.y + o.y, self.z + o.z)

    def __sub__(self, o):
        return Vec(self.x - o.x, self.y - o.y, self.z - o.z)

    def scale(self, k):
        return Vec(self.x * k, self.y * k, self.z * k)

    def dot(self, o):
        return self.x * o.x + self.y * o.y + self.z * o.z

    def length(self):
        return self.dot(self) ** 0.5

    def normalized(self):
        return self.scale(1.0 / self.length())


class Ray:
    def __init__(self, origin, direction):
        self.origin = origin
        self.direction = direction.normalized()

    def point_at(self, t):
        return self.origin + self.direction.scale(t)


class Sphere:
    def __init__(self, centre, radius, colour, reflect):
        self.centre = centre
        self.radius = radius
        self.colour = colour
        self.reflect = reflect

    def intersect(self, ray):
        oc = ray.origin - self.centre
        b = oc.dot(ray.direction)
        c = oc.dot(oc) - self.radius * self.radius
        disc = b * b - c
        if disc < 0:
            return None
        root = disc ** 0.5
        t = -b - root
        if t > 1e-4:
            return t
        t = -b + root
        if t > 1e-4:
            return t
        return None

    def normal_at(self, p):
        return (p - self.centre).normalized()

    def colour_at(self, p):
        return self.colour


class Plane:
    def __init__(self, point, normal, reflect):
        self.point = point
        self.normal = normal.normalized()
        self.reflect = reflect

    def intersect(self, ray):
        d = ray.direction.dot(self.normal)
        if abs(d) < 1e-6:
            return None
        t = (self.point - ray.origin).dot(self.normal) / d
        return t if t > 1e-4 else None

    def normal_at(self, p):
        return self.normal

    def colour_at(self, p):
        if (int(p.x + 1000) + int(p.z + 1000)) % 2 == 0:
            return Vec(1.0, 1.0, 1.0)
        return Vec(0.1, 0.1, 0.1)


class Scene:
    def __init__(self):
        self.objects = [
            Sphere(Vec(0.0, 1.0, 5.0), 1.0, Vec(0.9, 0.2, 0.2), 0.3),
            Sphere(Vec(-2.0, 0.7, 6.0), 0.7, Vec(0.2, 0.9, 0.2), 0.5),
            Sphere(Vec(2.0, 0.5, 4.0), 0.5, Vec(0.2, 0.2, 0.9), 0.1),
            Plane(Vec(0.0, 0.0, 0.0), Vec(0.0, 1.0, 0.0), 0.2),
        ]
        self.light = Vec(-5.0, 8.0, -3.0)
        self.eye = Vec(0.0, 1.5, -2.0)

    def nearest(self, ray):
        best = None
        best_t = 1e30
        for obj in self.objects:
            t = obj.intersect(ray)
            if t is not None and t < best_t:
                best = obj
                best_t = t
        return best, best_t

    def trace(self, ray, depth):
        obj, t = self.nearest(ray)
        if obj is None:
            return Vec(0.2, 0.3, 0.5)
        p = ray.point_at(t)
        n = obj.normal_at(p)
        base = obj.colour_at(p)
        to_light = (self.light - p).normalized()
        shadow, _ = self.nearest(Ray(p, to_light))
        diffuse = 0.0 if shadow is not None else max(0.0, n.dot(to_light))
        colour = base.scale(0.1 + 0.9 * diffuse)
        if depth < 3 and obj.reflect > 0:
            d = ray.direction
            r = d - n.scale(2 * d.dot(n))
            colour = colour.scale(1 - obj.reflect) + self.trace(Ray(p, r), depth + 1).scale(obj.reflect)
        return colour


def render(scene, w, h):
    total = 0.0
    lit = 0
    for j in range(h):
        for i in range(w):
            x = (i - w / 2) / w
            y = (h / 2 - j) / h
            c = scene.trace(Ray(scene.eye, Vec(x, y, 1.0)), 0)
            total += c.x + c.y + c.z
            if c.x > 0.5:
                lit += 1
    return total / (w * h), lit


avg, lit = render(Scene(), N, N)
print("%.2f" % avg)
