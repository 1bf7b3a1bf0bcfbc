# Exception objects: printed forms, args, OSError numbers and attributes,
# chaining attributes and their stores, StopIteration.value, the hierarchy,
# and the errno module.
import errno

for e in (ValueError("bad"), ValueError(), ValueError(1, "two"), KeyError("k"), KeyError(),
          StopIteration(None), Exception([1], (2,))):
    print(repr(e), "|", str(e), "|", e.args)

# OSError: the number's text, then the second argument
for args in ((2,), (2, "x"), (99999,), (11,), (11, "y"), (13, "no", "file.txt"), ("a", "b", "c"), (), ("text",)):
    e = OSError(*args)
    print(args, "|", str(e), "|", e.errno, e.strerror, e.filename, e.filename2)
print(OSError(5).strerror, OSError(1, "msg").strerror, OSError(1, 2, 3, 4, 5).filename2)
# the number form is only for exactly OSError; subclasses print their args
print(str(TimeoutError(116)), str(TimeoutError(2, "late")), TimeoutError(116).errno, BrokenPipeError(32).errno)
print(repr(OSError(2)), repr(OSError(2, "x")))
# the errno attributes belong to OSError and its subclasses only
print(hasattr(ValueError(1), "errno"), hasattr(OSError(1), "errno"), hasattr(ConnectionError(1), "strerror"))

# StopIteration.value
print(StopIteration(5).value, StopIteration().value, StopIteration(1, 2).value, hasattr(ValueError(), "value"))

# chaining attributes
e = ValueError("outer")
print(e.__cause__, e.__context__, e.__suppress_context__, e.__traceback__)
cause = KeyError("c")
e.__cause__ = cause
print(e.__cause__ is cause, e.__suppress_context__)
e.__cause__ = None
print(e.__cause__, e.__suppress_context__)
e.__suppress_context__ = 0
print(e.__suppress_context__)
e.__context__ = cause
print(e.__context__ is cause)
for name, value in (("__cause__", 5), ("__context__", "s"), ("__traceback__", 1), ("__cause__", ValueError)):
    try:
        setattr(e, name, value)
    except TypeError as te:
        print("TypeError", te)
try:
    raise IndexError(3)
except IndexError as ie:
    tb = ie.__traceback__
    print(type(tb).__name__, repr(tb).startswith("<traceback object at "))
    ie.__traceback__ = None
    print(ie.__traceback__)
    e.__traceback__ = tb
    print(e.__traceback__ is tb)

# raising sets the context automatically, and not to the exception itself
try:
    try:
        raise KeyError("first")
    except KeyError as first:
        raise ValueError("second")
except ValueError as second:
    print(type(second.__context__).__name__, second.__cause__, second.__suppress_context__)
try:
    try:
        raise KeyError("again")
    except KeyError as k:
        raise k
except KeyError as k2:
    print(k2.__context__)
try:
    try:
        raise KeyError("x")
    except KeyError as k:
        raise ValueError("y") from k
except ValueError as v:
    print(type(v.__cause__).__name__, type(v.__context__).__name__, v.__suppress_context__)

# user subclasses keep the native parts
class AppError(OSError):
    def __init__(self, code, detail):
        super().__init__(code, detail)
        self.detail = detail
try:
    raise AppError(5, "disk")
except OSError as a:
    print(type(a).__name__, a.errno, a.strerror, a.detail, a.args, isinstance(a, Exception))

# the hierarchy
pairs = ((BrokenPipeError, ConnectionError), (ConnectionError, OSError), (TimeoutError, OSError),
         (NotImplementedError, RuntimeError), (IndentationError, SyntaxError), (UnicodeError, ValueError),
         (FutureWarning, Warning), (ZeroDivisionError, ArithmeticError), (OverflowError, ArithmeticError),
         (IndexError, LookupError), (KeyError, LookupError), (StopAsyncIteration, Exception),
         (GeneratorExit, Exception), (KeyboardInterrupt, Exception), (SystemExit, Exception),
         (ReloadException, Exception), (ReloadException, BaseException), (MemoryError, Exception))
print([issubclass(a, b) for a, b in pairs])

# errno
names = [n for n in dir(errno) if n.startswith("E")]
print(len(names), len(errno.errorcode), errno.__name__)
print(sorted((getattr(errno, n), n) for n in names) == sorted(errno.errorcode.items()))
print(errno.EPERM, errno.ENOENT, errno.EIO, errno.EAGAIN, errno.EEXIST, errno.EINVAL, errno.ETIMEDOUT,
      errno.ENOTCONN, errno.EINPROGRESS, errno.errorcode[errno.ECONNRESET], errno.errorcode.get(3))
