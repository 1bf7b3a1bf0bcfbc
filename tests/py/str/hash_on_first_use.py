# Strings made at run time (pieces of a split, joins, concatenations, formatting) hash
# and compare exactly as the same text written in the program, whether they were hashed
# when made or only when first used.
import sys

names = {"alpha": 1, "beta": 2, "gamma_delta": 3}
pieces = "x alpha beta gamma_delta".split()
print([names.get(p) for p in pieces])
print(hash(pieces[1]) == hash("alpha"), hash("".join(["gam", "ma_delta"])) == hash("gamma_delta"))

made = ["k%d" % i for i in range(300)]
table = {}
for i, k in enumerate(made):
    table[k] = i
again = ",".join(made).split(",")
print(all(table[k] == i for i, k in enumerate(again)), len(set(again) | set(made)))

t = ""
for i in range(80):
    t += str(i % 10)
u = "".join(str(i % 10) for i in range(80))
print(hash(t) == hash(u), {t: "same"}[u], t in {u}, len(t * 4) > 255)
long_a = "y" * 300 + "z"
long_b = "".join(["y" * 300, "z"])
print(hash(long_a) == hash(long_b), {long_a: 1}.get(long_b))

print(hash(b"ab" + b"cd") == hash(b"abcd"), {b"abcd": 1}[bytes("abcd", "utf-8")])
print(hash(sys.version) == hash(sys.version), {sys.version: 1}[sys.version[:]])
print(sorted({"b a c a b".split()[i] for i in range(5)}))
