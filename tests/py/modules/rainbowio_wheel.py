# colorwheel: red at 0, green at 85, blue at 170, wrapping every 256; fractions blend.
from rainbowio import colorwheel

for n in (0, 1, 42, 84, 85, 86, 127, 169, 170, 171, 212, 255, 256, 257, 511, 1000, 2**20 + 85, 42.5, 84.9, 255.9):
    print(n, '%06x' % colorwheel(n))
print(colorwheel(256) == colorwheel(0), colorwheel(True))
try:
    colorwheel('red')
except TypeError:
    print('TypeError')
