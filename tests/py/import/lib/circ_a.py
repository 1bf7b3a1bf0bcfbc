before = 'a.before'
import circ_b
after = 'a.after'
