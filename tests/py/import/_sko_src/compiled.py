# Source of lib/compiled.sko (tarnwick compile _sko_src/compiled.py -o lib/compiled.sko).
value = 'compiled'
def double(x):
    return 2 * x
names = (__name__, __file__)
import plain
dep = plain.x
