import log
log.events.append(__name__)
pkg_value = 'from __init__'
