# Self-reference: containers holding themselves print safely through their
# native printers, and a __repr__ that recurses without end raises RuntimeError
# instead of crashing.

class Node:
    def __init__(self, name):
        self.name = name
        self.children = []
    def __repr__(self):
        return "Node(%s, %r)" % (self.name, self.children)

root = Node("root")
root.children.append(Node("leaf"))
print(root)

class Loop:
    def __repr__(self):
        return "Loop(" + repr(self) + ")"
try:
    repr(Loop())
    print("no error")
except RuntimeError:
    print("RuntimeError")

class StrLoop:
    def __str__(self):
        return str(self)
try:
    print(StrLoop())
except RuntimeError:
    print("RuntimeError")

# A cycle through the instance's own attributes.
cyc = Node("cyc")
cyc.children.append(cyc)
try:
    repr(cyc)
    print("no error")
except RuntimeError:
    print("RuntimeError")

class Deep:
    def __getattr__(self, name):
        return getattr(self, name + "x")
try:
    Deep().a
except RuntimeError:
    print("RuntimeError")

class Eq:
    def __eq__(self, o):
        return self == o
try:
    Eq() == Eq()
except RuntimeError:
    print("RuntimeError")

# The interpreter is still healthy afterwards.
print(Node("ok"))
