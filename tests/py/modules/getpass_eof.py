# getpass: the prompt goes to the console or to the given stream; the test runner's
# console has no input, which reads as Ctrl-D on an empty line.
import getpass, io

for kwargs in ({}, {'prompt': 'PIN? '}):
    try:
        getpass.getpass(**kwargs)
    except EOFError:
        print('<EOFError>')
s = io.StringIO()
try:
    getpass.getpass('secret: ', s)
except EOFError:
    print('EOFError', repr(s.getvalue()))
try:
    getpass.getpass(stream=42)
except OSError:
    print('OSError')
