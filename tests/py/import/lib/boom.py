import log
log.events.append('boom runs')
if not getattr(log, 'boom_may_finish', False):
    raise RuntimeError('boom')
finished = True
