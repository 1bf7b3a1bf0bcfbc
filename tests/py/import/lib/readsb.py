def read():
    return shared_name
