# Raising and catching with the heap exhausted: nothing in the second half of
# exhaust() allocates from the program's side, yet exceptions are still raised,
# matched and caught (their records fall back to the emergency one).
def exhaust():
    results = [None] * 6
    types = (ValueError, KeyError, OSError)
    junk = []
    size = 1 << 20
    while size >= 8:
        try:
            while True:
                junk.append(bytearray(size))
        except MemoryError as e:
            results[0] = type(e).__name__
        size //= 2
    i = 1
    for exc_type in types:
        try:
            raise exc_type("no room for this message")
        except Exception as e:
            results[i] = type(e).__name__
        i += 1
    try:
        junk.append([0] * 64)
    except MemoryError:
        results[4] = "MemoryError again"
    try:
        1 // 0
    except ZeroDivisionError:
        results[5] = "ZeroDivisionError"
    junk.clear()  # a stale word on the machine stack may still point at the list itself
    del junk
    return results
print(exhaust())
# and the heap is usable again afterwards
print([i * i for i in range(10)])
