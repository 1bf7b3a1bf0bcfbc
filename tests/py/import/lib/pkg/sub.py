import log
log.events.append(__name__)
val = 42
