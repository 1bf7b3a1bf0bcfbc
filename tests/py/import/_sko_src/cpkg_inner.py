# Source of lib/cpkg/inner.sko.
inner_name = __name__
