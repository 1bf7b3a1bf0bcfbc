import circ_a
seen_before = hasattr(circ_a, 'before')
seen_after = hasattr(circ_a, 'after')
