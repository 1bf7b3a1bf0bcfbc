# A small ledger program: class hierarchy, properties, named tuples, custom errors,
# dict grouping, sorting with keys, formatted reports and a running checksum
from collections import namedtuple, OrderedDict

Tx = namedtuple('Tx', 'day kind account amount')

class LedgerError(Exception):
    pass

class Overdrawn(LedgerError):
    def __init__(self, name, short):
        super().__init__('%s short by %d' % (name, short))
        self.short = short

class Account:
    count = 0
    def __init__(self, name, balance=0):
        self.name = name
        self._balance = balance
        self.history = []
        Account.count += 1
    @property
    def balance(self):
        return self._balance
    def deposit(self, amount):
        if amount <= 0:
            raise LedgerError('bad amount %r' % amount)
        self._balance += amount
        self.history.append(amount)
        return self
    def withdraw(self, amount):
        if amount > self.limit():
            raise Overdrawn(self.name, amount - self.limit())
        self._balance -= amount
        self.history.append(-amount)
        return self
    def limit(self):
        return self._balance
    def __repr__(self):
        return '%s(%r, %d)' % (type(self).__name__, self.name, self._balance)
    def __lt__(self, other):
        return (self._balance, self.name) < (other._balance, other.name)
    def __gt__(self, other):
        return (self._balance, self.name) > (other._balance, other.name)
    def __eq__(self, other):
        return isinstance(other, Account) and self.name == other.name
    def __hash__(self):
        return hash(self.name)

class Credit(Account):
    def __init__(self, name, balance=0, overdraft=100):
        super().__init__(name, balance)
        self.overdraft = overdraft
    def limit(self):
        return super().limit() + self.overdraft

class Savings(Account):
    rate = 3
    def interest(self):
        gain = self._balance * self.rate // 100
        if gain:
            self.deposit(gain)
        return gain

accounts = OrderedDict()
for acct in (Account('ann', 50), Credit('bob', 10, overdraft=40), Savings('cy', 1000), Credit('dee')):
    accounts[acct.name] = acct

txs = []
seed = 7
def rnd(n):
    global seed
    seed = (seed * 69069 + 1) % 2**32
    return seed % n
names = list(accounts)
for day in range(1, 31):
    name = names[rnd(len(names))]
    kind = 'dep' if rnd(3) else 'wd'
    txs.append(Tx(day, kind, name, 5 + rnd(120 if kind == 'dep' else 400)))

errors = []
checksum = 0
for tx in txs:
    acct = accounts[tx.account]
    try:
        if tx.kind == 'dep':
            acct.deposit(tx.amount)
        else:
            acct.withdraw(tx.amount)
    except Overdrawn as e:
        errors.append((tx.day, str(e), e.short))
    except LedgerError as e:
        errors.append((tx.day, str(e), 0))
    checksum = (checksum * 31 + acct.balance) % 1000003
    if tx.day % 10 == 0:
        for a in accounts.values():
            if isinstance(a, Savings):
                a.interest()

try:
    accounts['ann'].deposit(-1)
except LedgerError as e:
    errors.append((0, str(e), 0))

print('accounts', Account.count, list(accounts))
for a in sorted(accounts.values()):
    print('{:<5}{:>8}{:>6} {}'.format(a.name, a.balance, len(a.history), type(a).__name__))
print('richest', max(accounts.values()).name, 'poorest', min(accounts.values(), key=lambda a: a.balance).name)
by_kind = {}
for tx in txs:
    by_kind.setdefault(tx.kind, []).append(tx.amount)
for kind in sorted(by_kind):
    amounts = by_kind[kind]
    print(kind, len(amounts), sum(amounts), '%.2f' % (sum(amounts) / len(amounts)))
print('errors', len(errors))
for day, msg, short in errors:
    print('  day %2d: %s (%d)' % (day, msg, short))
print('biggest', sorted(txs, key=lambda t: (-t.amount, t.day))[:3])
print('checksum', checksum)
print('set of accounts', len(set(accounts.values()) | {Account('ann')}), Account.count)
print('total', sum(a.balance for a in accounts.values()), all(isinstance(a, Account) for a in accounts.values()))
