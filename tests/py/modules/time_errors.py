# time: clocks, sleeping, and what is refused (no clock on the board, years before 2000,
# wrong shapes).
import time

def fails(f, *args):
    try:
        f(*args)
        print('no error')
    except Exception as e:
        print(type(e).__name__)

print(type(time.monotonic()), type(time.monotonic_ns()))
a = time.monotonic_ns()
time.sleep(0.05)
b = time.monotonic_ns()
print(40000000 < b - a < 5000000000, time.monotonic() >= 0)
time.sleep(0)
time.sleep(0.0004)  # rounds to 0 ms
time.sleep(-0.0004)  # still rounds to 0 ms
fails(time.sleep, -1)
fails(time.sleep, -0.001)
fails(time.sleep, 'x')
fails(time.time)
fails(time.localtime)
fails(time.localtime, None)
fails(time.localtime, 946684799)
fails(time.localtime, 0)
fails(time.localtime, 4102444800)  # 2100: the calendar stops at 2099
fails(time.mktime, (2099, 12, 31, 23, 59, 60, 0, 0, -1))
fails(time.mktime, (2**20, 1, 1, 0, 0, 0, 0, 0, -1))
print(time.localtime(1073741824.5)[3:6], time.localtime(1073741824)[3:6])
fails(time.mktime, (1999, 12, 31, 23, 59, 59, 0, 0, -1))
fails(time.mktime, (2000, 1, 1, 0, 0, 0, 0, 0))
fails(time.mktime, [2000, 1, 1, 0, 0, 0, 0, 0, -1])
fails(time.mktime, (2000, 'x', 1, 0, 0, 0, 0, 0, -1))
fails(time.struct_time, (1, 2, 3))
fails(time.struct_time)
t = time.localtime(946684800)
try:
    t.tm_year = 1
except AttributeError:
    print('AttributeError')
