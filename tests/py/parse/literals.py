# String, bytes and number literals as the lexer reads them.
print('a' 'b', "c" 'd', '''tri
ple''', """x"y""")
print(("joined "
       # a comment between the parts
       'across lines'))
print(repr('\a\b\t\n\v\f\r\\\'\"'), repr('\101\0\7x\1234'), repr('\x41\u00e9'), len('\U0001F600'))
print(repr('\400'), repr('\q'), repr('a\
b'))
print(r'\n', r"\"", repr(rb'\x41'), repr(br'\n'))
print(b'\x41\101\377', b'\u1234', b'a' b'b')
print(u'unicode', 'caf\xe9', len('é€😀'), 'é€😀')
print(0x_ff, 0XFF, 0o17, 0b1_01, 1_000_000, 00, 0x1e5)
print(1e3, 1E+2, 2.5e-1, .5, 5., 1_0.2_5)
print(1j, 2J * 1j, 0.5j)
print(12345678901234567890, 0x1_0000_0000_0000_0000, -0b1)
print(...)
