# Implicit chaining: an exception raised while another is being handled gets it
# as __context__, wherever the new one comes from.

def chain(e):
    names = []
    while e is not None:
        names.append(type(e).__name__)
        e = e.__context__
    return names

def catch(f):
    try:
        f()
    except Exception as e:
        return chain(e)

def same_frame():
    try:
        1 // 0
    except ZeroDivisionError:
        [][1]

def helper():
    return {}["missing"]

def from_callee():
    try:
        1 // 0
    except ZeroDivisionError:
        helper()

def in_finally():
    try:
        [][1]
    finally:
        1 // 0

def three_levels():
    try:
        1 // 0
    except ZeroDivisionError:
        try:
            [][1]
        except IndexError:
            int("x")

def raised_deeper():
    # the context set where the exception was raised is kept on the way out
    try:
        1 // 0
    except ZeroDivisionError:
        try:
            [][1]
        except IndexError:
            raise KeyError("k")

def handled_and_gone():
    # a handler that has finished is no longer a context
    try:
        1 // 0
    except ZeroDivisionError:
        pass
    [][1]

def explicit_cause():
    try:
        1 // 0
    except ZeroDivisionError as z:
        raise ValueError("v") from z

def reraise():
    try:
        [][1]
    except IndexError:
        raise

for f in (same_frame, from_callee, in_finally, three_levels, raised_deeper,
          handled_and_gone, explicit_cause, reraise):
    print(f.__name__, catch(f))

# an exception thrown into a generator suspended inside a handler
def gen():
    try:
        1 // 0
    except ZeroDivisionError:
        yield 1
g = gen()
next(g)
try:
    g.throw(ValueError("thrown"))
except ValueError as e:
    print("thrown", chain(e))

# the handled exception seen by a with block's __exit__ body
class CM:
    def __enter__(self):
        return self
    def __exit__(self, *a):
        [][1]
def in_exit():
    with CM():
        1 // 0
print("in_exit", catch(in_exit))
