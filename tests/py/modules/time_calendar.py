# Calendar conversion of explicit times (the board has no clock): localtime() of seconds
# since 1970 from 2000 on, and mktime() back, which carries out-of-range fields over.
import time

STAMPS = [946684800, 946684799 + 86400 * 59, 951782400, 951868799, 978307199, 1234567890,
          1709208000, 2147483647, 2147483648, 3000000000, 4102444799, 1048576000.0]
for ts in STAMPS:
    t = time.localtime(ts)
    print(tuple(t)[:8], t.tm_isdst, time.mktime(t))

# (year, month, day, hour, minute, second) out of range, with what they mean
CARRIES = [
    ((2000, 13, 1, 0, 0, 0), (2001, 1, 1, 0, 0, 0)),
    ((2001, 0, 1, 0, 0, 0), (2000, 12, 1, 0, 0, 0)),
    ((2001, 3, 0, 0, 0, 0), (2001, 2, 28, 0, 0, 0)),
    ((2004, 3, 0, 0, 0, 0), (2004, 2, 29, 0, 0, 0)),
    ((2000, 2, 30, 0, 0, 0), (2000, 3, 1, 0, 0, 0)),
    ((2010, 1, 1, 0, 0, -1), (2009, 12, 31, 23, 59, 59)),
    ((2010, 1, 1, -1, 0, 0), (2009, 12, 31, 23, 0, 0)),
    ((2010, 1, 1, 0, 0, 86400 * 365), (2011, 1, 1, 0, 0, 0)),
    ((2010, 1, 1, 23, 59, 60), (2010, 1, 2, 0, 0, 0)),
    ((2010, 1, 400, 0, 0, 0), (2011, 2, 4, 0, 0, 0)),
    ((2010, -25, 1, 0, 0, 0), (2007, 11, 1, 0, 0, 0)),
]
for odd, even in CARRIES:
    a = time.mktime(odd + (0, 0, -1))
    b = time.mktime(even + (0, 0, -1))
    print(a, a == b)

# struct_time is a tuple whose fields have names
t = time.localtime(1234567890)
print(t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.tm_wday, t.tm_yday)
print(t == tuple(t), t[-1], len(t), isinstance(t, tuple), t[1:3])
print(time.struct_time([2000, 1, 1, 0, 0, 0, 5, 1, -1]))
print(time.mktime(time.struct_time((2000, 1, 1, 0, 0, 0, 5, 1, -1))))
