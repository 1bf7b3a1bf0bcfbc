# Failed imports: the error names the full dotted name, and a module whose code
# raised is gone from sys.modules, so the next import runs it again.
import sys
import log

for name in ('nothere', 'pkg.nothere', 'pkg.deep.nothere', 'plain.x', 'sys.nothere', 'noinit.nothere'):
    try:
        __import__(name)
    except ImportError as e:
        print('ImportError:', e)

try:
    from pkg import nothere
except ImportError as e:
    print('ImportError:', e)
try:
    from plain import nothere
except ImportError as e:
    print('ImportError:', e)

# Raising module code: the exception propagates and the module is dropped.
for attempt in range(2):
    try:
        import boom
    except RuntimeError as e:
        print('RuntimeError:', e, 'boom' in sys.modules)
log.boom_may_finish = True
import boom
print(boom.finished, 'boom' in sys.modules, log.events.count('boom runs'))

# A failing submodule takes only itself out; its package stays.
try:
    import failsub.bad
except ValueError as e:
    print('ValueError:', e, 'failsub' in sys.modules, 'failsub.bad' in sys.modules, hasattr(sys.modules['failsub'], 'bad'))

# A syntax error in a module is raised at the import, with the module's file.
try:
    import badsyntax
except SyntaxError as e:
    print('SyntaxError', 'badsyntax' in sys.modules)

# Circular imports see the partly run module.
import circ_a
print(circ_a.circ_b.seen_before, circ_a.circ_b.seen_after, circ_a.after)

# Names that cannot be module paths.
for name in ('pkg..sub', 'pkg.', '.pkg', 'lib/plain', 'pkg/../plain', 'plain\x00x'):
    try:
        __import__(name)
        print('imported', repr(name))
    except ImportError as e:
        print('ImportError')
