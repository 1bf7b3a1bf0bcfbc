# Dicts, views, sets and OrderedDict as programs use them (dict contents shown sorted)
# differs: str() of a KeyError shows the key without quotes; popitem takes the first entry in table order;
# an OrderedDict prints as OrderedDict({...}); move_to_end on a plain dict raises TypeError
from collections import OrderedDict
def show(d):
    return sorted(d.items())
d = {'a': 1, 'b': 2}
d['c'] = 3
d.update({'d': 4}, e=5)
d.update([('f', 6), ['g', 7]])
print(show(d), len(d), 'a' in d, 'z' not in d, d.get('z'), d.get('z', 0), d['a'])
print(d.pop('a'), d.pop('zz', 'dflt'), d.setdefault('b', 99), d.setdefault('h'), show(d))
try:
    d.pop('nope')
except KeyError as e:
    print('KeyError', e)
try:
    d[('t', 1)]
except KeyError as e:
    print('KeyError', e, e.args)
del d['h']
try:
    del d['h']
except KeyError:
    print('KeyError del')
k, v = d.popitem()
print(k not in d, len(d))
print(sorted(d.keys()), sorted(d.values()), sorted(d), sorted(k + str(v) for k, v in d.items()))
ks = d.keys()
d['new'] = 0
print('new' in ks, len(ks), bool({}.keys()), len(d.items()))
print(dict.fromkeys('abc') == {'a': None, 'b': None, 'c': None}, dict.fromkeys([1, 2], 0) == {1: 0, 2: 0})
print(dict([(1, 2), [3, 4]]) == {1: 2, 3: 4}, dict(a=1) == {'a': 1}, dict({1: 2}, x=3) == {1: 2, 'x': 3})
try:
    dict([(1, 2, 3)])
except ValueError:
    print('ValueError dict')
e = {1: 2}
e.update(e)
print(e, {1: 2} | {1: 3}, {1: 2} == {1: 2.0}, {1: 2} != {1: 3}, {} == {})
e |= {5: 6}
print(sorted(e.items()), e.copy() == e, e.copy() is e)
e.clear()
print(e, len(e), bool(e))
counts = {}
for ch in 'mississippi':
    counts[ch] = counts.get(ch, 0) + 1
print(show(counts))
inv = {v: k for k, v in counts.items()}
print(show(inv))
nested = {'x': {'y': [1, 2]}}
nested['x']['y'].append(3)
print(nested, {1: 'a'}, {(1, 2): None}, {None: True})
try:
    {[1]: 2}
except TypeError:
    print('TypeError unhashable')
# keys that are equal across types
m = {1: 'int'}
m[1.0] = 'float'
m[True] = 'bool'
print(m, len({0: 1, 0.0: 2, False: 3}))
# OrderedDict keeps insertion order
od = OrderedDict()
for w in ['zeta', 'alpha', 'mid', 'beta']:
    od[w] = len(w)
print(od, list(od), list(od.values()))
od.move_to_end('zeta')
od.move_to_end('beta', last=False)
print(list(od), od.popitem(), list(od))
print(OrderedDict([(1, 2), (3, 4)]).popitem(), OrderedDict(a=1) == {'a': 1})
try:
    {}.move_to_end(1)
except TypeError:
    print('TypeError move_to_end')
try:
    {}.popitem()
except KeyError:
    print('KeyError popitem')
# sets
s = {3, 1, 2}
s.add(4)
s.discard(10)
s.remove(1)
try:
    s.remove(1)
except KeyError as e:
    print('KeyError', e)
print(sorted(s), len(s), 2 in s, 1 in s)
a, b = {1, 2, 3, 4}, {3, 4, 5}
print(sorted(a | b), sorted(a & b), sorted(a - b), sorted(a ^ b), a <= a, {1} < a, a > {1, 2}, a >= b)
print(sorted(a.union([9], (8,))), sorted(a.intersection(range(3))), sorted(a.difference([1], [2])),
      sorted(a.symmetric_difference([1, 7])), a.isdisjoint([7, 8]), a.issubset(range(10)), a.issuperset([1, 2]))
c = set(a)
c.update([10], [11])
c.intersection_update(range(4, 12))
print(sorted(c))
c.difference_update({10})
c.symmetric_difference_update({4, 99})
print(sorted(c))
c -= c
print(c, set(), frozenset(), frozenset([1]), {1} == frozenset({1}), set([1, 1, 2]) == {1, 2})
try:
    {1} | [2]
except TypeError:
    print('TypeError set|list')
print(hash(frozenset([1, 2])) == hash(frozenset([2, 1])), sorted(frozenset('abc') | {'d'}), type(frozenset('a') | {'d'}).__name__)
try:
    hash({1})
except TypeError:
    print('TypeError hash set')
p = {5}
print(p.pop(), p)
try:
    p.pop()
except KeyError:
    print('KeyError pop empty')
fs = {frozenset([1, 2]): 'ok'}
print(fs[frozenset([2, 1])])
# comprehensions of every form
print([x * x for x in range(6) if x % 2], {x % 3 for x in range(10)} == {0, 1, 2},
      sorted({x: x * 2 for x in 'ab'}.items()), list(x for x in 'hi'), [(i, j) for i in range(3) for j in range(i)])
print([[j for j in range(i)] for i in range(4)], sum(x for x in range(10) if x > 5), [y for x in [[1, 2], [3]] for y in x])
# an iterable that repeats an item toggles it once
print(sorted({1, 2}.symmetric_difference([2, 3, 3])), sorted(frozenset([1]).symmetric_difference((1, 1, 4))))
sd = {1, 2}
sd.symmetric_difference_update('aab')
print(sorted(sd, key=str))
