def fetch():
    # runs with this module's globals, wherever it is called from
    from .deep import sibling
    return sibling.name
