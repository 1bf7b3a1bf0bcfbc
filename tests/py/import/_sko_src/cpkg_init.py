# Source of lib/cpkg/__init__.sko.
from . import inner
marker = 'cpkg init'
