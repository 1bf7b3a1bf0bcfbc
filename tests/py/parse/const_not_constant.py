# tw-exit: 1
X = const(len("ab"))
