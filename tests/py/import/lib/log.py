# Shared by the fixtures: each module notes here when its code runs.
events = []
