# f"{x=}" prints str(x) here (the field becomes "x={}".format(x)).
# f-strings become str.format calls.
x = 5
w = 6
name = 'tw'
print(f"{x}", f"{x + 1}", f"a{x}b{w}c", f"{name!r}", f"{name!s}")
print(f"{x:>{w}}|", f"{x:03}", f"{'q'}", f"{ {1: 2}[1] }")
print(f"{{}}", f"{{x}}", f"}}")
print(f"{x=}", f"{name=}")
print(f"{x}" "{not a field}" f"{w}")
print("{" f"{x}" "}")
print(f"""{
x
}""", rf"\{x}", fr'{x}\n')
d = {'k': [1, 2, 3]}
print(f"{d['k'][1]}", f"{len(d)}")
print(f"", f"plain")
