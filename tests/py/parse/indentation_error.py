# tw-exit: 1
x = 1
if x:
    y = 1
  z = 2
