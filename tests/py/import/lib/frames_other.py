# Helper of call_globals.py: functions that read and write their own module's globals.
name = "other"
hits = 0

def who():
    global hits
    hits += 1
    return name

def fail():
    raise ValueError(name)

def call_back(f):
    return f() + "/" + who()

def gen():
    yield who()
    yield call_back(lambda: name)
