# input() prints its prompt and reads the console; the test runner's console has
# no input, which reads as Ctrl-D on an empty line.
try:
    line = input("prompt> ")
    print("got", repr(line))
except EOFError:
    print("EOFError")
try:
    input(42)
except EOFError:
    print("EOFError again")
