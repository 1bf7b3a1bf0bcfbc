# tw-exit: 1
x = 1
print(x)

y = (1,
     2
