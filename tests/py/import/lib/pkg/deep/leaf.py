from .. import sub
from ..sub import val
from . import sibling
from .sibling import name as sibling_name
