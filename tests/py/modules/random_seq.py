# The generator's sequences after seed(): identical runs, every function's draw from the
# same outputs, and the argument errors.
import random

def fails(f, *args):
    try:
        f(*args)
        print('no error')
    except Exception as e:
        print(type(e).__name__)

for seed in (1, 12345, 0xFFFFFFFF, 2**40 + 7, -1):
    random.seed(seed)
    print([random.getrandbits(32) for _ in range(4)])

random.seed(1)
first = [random.getrandbits(32) for _ in range(50)]
random.seed(1)
print(first == [random.getrandbits(32) for _ in range(50)])

random.seed(42)
print([random.getrandbits(k) for k in (0, 1, 5, 16, 31, 32)])
print([random.randrange(10) for _ in range(8)])
print([random.randrange(5, 8) for _ in range(8)])
print([random.randrange(0, 100, 7) for _ in range(8)])
print([random.randrange(10, 0, -3) for _ in range(8)])
print([random.randrange(3, -3, -1) for _ in range(8)])
print([random.randint(-2, 2) for _ in range(8)])
print([random.choice('abcdefg') for _ in range(8)])
print(random.choice([None]), random.choice((7,)))
print([int(random.random() * 1024) for _ in range(4)])
print(all(0.0 <= random.random() < 1.0 for _ in range(200)))
print(all(2.0 <= random.uniform(2, 3) <= 3.0 for _ in range(200)))
x = random.randint(-2**30, 2**31 - 1)
print(-2**30 <= x <= 2**31 - 1)

fails(random.getrandbits, 33)
fails(random.getrandbits, -1)
fails(random.randrange, 0)
fails(random.randrange, 5, 5)
fails(random.randrange, 5, 1)
fails(random.randrange, 1, 5, -1)
fails(random.randrange, 1, 5, 0)
fails(random.randint, 3, 2)
fails(random.choice, [])
fails(random.choice, '')
