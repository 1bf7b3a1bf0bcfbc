# help() prints the welcome text; help(obj) introduces obj and lists the methods
# dictionary of its class (or of obj itself when it is a class).
help()
class Gadget:
    size = 3
help(Gadget)
help(1.5)
