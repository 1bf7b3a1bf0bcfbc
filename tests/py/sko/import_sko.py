# A module imported from a compiled file behaves as its source does
# (skomod.sko is `tarnwick compile _src/skomod.py -o skomod.sko`).
import sys
import skomod

print(skomod.__name__, skomod.__file__.endswith("skomod.sko"))
print(skomod.CONSTS)
b = skomod.counter(10, step=5)
print(b(), b(3), skomod.counter()())
print(list(skomod.squares(7)))
print(skomod.Square("sq").describe(), skomod.Shape("blob").describe())
print(skomod.flows())
print(skomod.Guard.log)
print(skomod.comprehensions)
try:
    skomod.failing()
except ZeroDivisionError as e:
    print("ZeroDivisionError", type(e).__name__)
print("skomod" in sys.modules)
