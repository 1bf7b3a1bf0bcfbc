# Spectral norm of an infinite matrix, by the power method on A^T A.
N = 250  # matrix size


def eval_a(i, j):
    return 1.0 / ((i + j) * (i + j + 1) // 2 + i + 1)


def mul_av(u, n):
    out = []
    for i in range(n):
        s = 0.0
        for j in range(n):
            s += eval_a(i, j) * u[j]
        out.append(s)
    return out


def mul_atv(u, n):
    out = []
    for i in range(n):
        s = 0.0
        for j in range(n):
            s += eval_a(j, i) * u[j]
        out.append(s)
    return out


def mul_atav(u, n):
    return mul_atv(mul_av(u, n), n)


u = [1.0] * N
for _ in range(10):
    v = mul_atav(u, N)
    u = mul_atav(v, N)
vbv = vv = 0.0
for ue, ve in zip(u, v):
    vbv += ue * ve
    vv += ve * ve
print("%.4f" % ((vbv / vv) ** 0.5))
