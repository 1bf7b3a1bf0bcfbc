# Every call runs with its own module's globals and gives the caller's back, whether
# it returns, raises, calls back into the caller's module or resumes a generator.
import frames_other

name = "main"
hits = 0

def who():
    global hits
    hits += 1
    return name

def after_failure():
    try:
        frames_other.fail()
    except ValueError as e:
        return "%s %s %s" % (e, who(), globals()["name"])

print(frames_other.who(), who(), frames_other.call_back(who), frames_other.call_back(frames_other.who))
print(after_failure(), list(frames_other.gen()), name)
print([frames_other.call_back(who) for _ in range(3)], hits, frames_other.hits)
