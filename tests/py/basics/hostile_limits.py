# Programs at the limits of the machine end in a Python exception or a result, never in a
# crash or a hang: deep recursion, nesting deeper than the compiler can follow, fields and
# buffers larger than the memory, and self-referencing containers.


def outcome(f):
    try:
        r = f()
        return r
    except (MemoryError, OverflowError, RuntimeError, ValueError) as e:
        return type(e).__name__


def recurse(n):
    return recurse(n + 1)


print('recursion', outcome(lambda: recurse(0)))

# The parser follows any nesting the memory holds, in linear time; the compiler then
# refuses what is deeper than its stack.
print('deep list', outcome(lambda: exec('x = ' + '[' * 100000 + '1' + ']' * 100000)))
print('deep parens', outcome(lambda: eval('(' * 100000 + '7' + ')' * 100000)))
print('deep minus', outcome(lambda: eval('-' * 100001 + '7')))

# Widths and sizes past the memory
print('star width', outcome(lambda: len('%*s' % (10**9, 'x'))))
print('star width INT_MIN', outcome(lambda: len('%*d' % (-(2**31), 5))))
print('star width too big', outcome(lambda: '%*s' % (2**40, 'x')))
print('zero width', outcome(lambda: len('%099999999d' % 5)))
print('format width', outcome(lambda: len('{:099999999}'.format(5))))
print('nested width', outcome(lambda: len('{:>{}}'.format('x', 10**9))))
print('bytes', outcome(lambda: len(bytes(10**9))))
print('bytearray', outcome(lambda: len(bytearray(2**31 - 1))))
print('list', outcome(lambda: len([0] * 10**9)))

# Still usable afterwards
print('after', '%*s|' % (5, 'ab'), '{:>6}|'.format('cd'), len(bytes(1000)))

# Self-referencing and very deep containers
# (printed in full as far as the stack allows, or elided: either ends cleanly)
l = [1]
l.append(l)
print('self list', outcome(lambda: len(repr(l))) in ('RuntimeError', 10))
d = {}
d['d'] = d
print('self dict', outcome(lambda: len(repr(d))) in ('RuntimeError', 12))
a = []
for i in range(100000):
    a = [a]
print('deep str', outcome(lambda: len(str(a))))
b = []
for i in range(100000):
    b = [b]
print('deep eq', outcome(lambda: a == b))
t = ()
for i in range(100000):
    t = (t,)
print('deep hash', outcome(lambda: hash(t)))
del a, b, t
print('done')
