# A small operating-system simulation: tasks with priorities, packets passed between
# them, a scheduler that picks the highest-priority runnable task. Self-checking.

IDLE, WORKER, HANDLER_A, HANDLER_B, DEVICE_A, DEVICE_B = range(6)
K_DEVICE, K_WORK = 0, 1


class Packet:
    def __init__(self, link, ident, kind):
        self.link = link
        self.ident = ident
        self.kind = kind
        self.datum = 0
        self.data = [0] * 4

    def append_to(self, queue):
        self.link = None
        if queue is None:
            return self
        p = queue
        while p.link is not None:
            p = p.link
        p.link = self
        return queue


class Task:
    def __init__(self, sched, ident, prio, queue, fn, state, waiting=True):
        self.sched = sched
        self.ident = ident
        self.prio = prio
        self.queue = queue
        self.fn = fn
        self.state = state
        self.held = False
        self.waiting = waiting and queue is None
        self.link = sched.tasks
        sched.tasks = self
        sched.table[ident] = self

    def runnable(self):
        return not self.held and (not self.waiting or self.queue is not None)

    def take(self):
        p = self.queue
        self.queue = p.link
        self.waiting = False
        return p


class Scheduler:
    def __init__(self):
        self.tasks = None
        self.table = [None] * 6
        self.holds = 0
        self.queued = 0
        self.trace = []

    def run(self):
        t = self.tasks
        while t is not None:
            if t.runnable():
                p = t.take() if t.waiting else None
                t = t.fn(self, t, p)
            else:
                t = t.link

    def queue_packet(self, p):
        t = self.table[p.ident]
        self.queued += 1
        p.ident = self.current.ident
        t.queue = p.append_to(t.queue)
        return t if t.prio > self.current.prio else self.current

    def wait(self):
        self.current.waiting = True
        return self.current

    def hold(self):
        self.holds += 1
        self.current.held = True
        return self.current.link

    def release(self, ident):
        t = self.table[ident]
        t.held = False
        return t if t.prio > self.current.prio else self.current


def idle_fn(s, t, p):
    s.current = t
    st = t.state
    st['count'] -= 1
    if st['count'] == 0:
        return s.hold()
    if st['seed'] & 1 == 0:
        st['seed'] >>= 1
        return s.release(DEVICE_A)
    st['seed'] = (st['seed'] >> 1) ^ 0xD008
    return s.release(DEVICE_B)


def worker_fn(s, t, p):
    s.current = t
    st = t.state
    if p is None:
        return s.wait()
    st['dest'] = HANDLER_B if st['dest'] == HANDLER_A else HANDLER_A
    p.ident = st['dest']
    p.datum = 0
    for i in range(4):
        st['count'] += 1
        if st['count'] > 26:
            st['count'] = 1
        p.data[i] = st['count']
    return s.queue_packet(p)


def handler_fn(s, t, p):
    s.current = t
    st = t.state
    if p is not None:
        if p.kind == K_WORK:
            st['work'] = p.append_to(st['work'])
        else:
            st['dev'] = p.append_to(st['dev'])
    work = st['work']
    if work is not None:
        count = work.datum
        if count < 4:
            dev = st['dev']
            if dev is not None:
                st['dev'] = dev.link
                dev.datum = work.data[count]
                work.datum = count + 1
                return s.queue_packet(dev)
        else:
            st['work'] = work.link
            return s.queue_packet(work)
    return s.wait()


def device_fn(s, t, p):
    s.current = t
    st = t.state
    if p is None:
        p = st['pending']
        if p is None:
            return s.wait()
        st['pending'] = None
        return s.queue_packet(p)
    st['pending'] = p
    s.trace.append(chr(p.datum + 64) if p.datum else '.')
    return s.hold()


def run_once(count):
    s = Scheduler()
    Task(s, IDLE, 0, None, idle_fn, {'count': count, 'seed': 1}, False)
    q = Packet(None, 0, K_WORK)
    q = Packet(q, 0, K_WORK)
    Task(s, WORKER, 1000, q, worker_fn, {'dest': HANDLER_A, 'count': 0})
    for ident, prio in ((HANDLER_A, 2000), (HANDLER_B, 3000)):
        q = Packet(None, ident + 2, K_DEVICE)
        q = Packet(q, ident + 2, K_DEVICE)
        q = Packet(q, ident + 2, K_DEVICE)
        Task(s, ident, prio, q, handler_fn, {'work': None, 'dev': None})
    Task(s, DEVICE_A, 4000, None, device_fn, {'pending': None})
    Task(s, DEVICE_B, 5000, None, device_fn, {'pending': None})
    s.run()
    return s.queued, s.holds, ''.join(s.trace[:40])


for n in (10, 100, 1000):
    print(n, *run_once(n))
