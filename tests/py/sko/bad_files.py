# Damaged or foreign compiled files fail to import with ValueError, and are not
# left half-loaded in sys.modules.
import sys

for name in ["foreign", "oldver", "truncated", "corrupt"]:
    for attempt in range(2):
        try:
            __import__(name)
            print(name, "imported")
        except ValueError as e:
            print(name, "ValueError:", e)
    print(name in sys.modules)
