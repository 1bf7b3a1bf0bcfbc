# JSON: encoding and decoding nested documents of dicts, lists, strings and numbers.
N = 9000  # round trips

import json

DOC = {
    "name": "sensor-board",
    "id": 12345,
    "enabled": True,
    "ratio": 0.5,
    "tags": ["a", "bb", "ccc", "dddd"],
    "readings": [{"t": i, "v": i * 3, "ok": i % 2 == 0, "label": "r%d" % i} for i in range(20)],
    "nested": {"x": [1, 2, [3, 4, {"y": None}]], "s": "line\nbreak \"quoted\""},
}


def run(n):
    total = 0
    for i in range(n):
        text = json.dumps(DOC)
        back = json.loads(text)
        total += len(text) + back["id"] + len(back["readings"]) + back["readings"][i % 20]["v"]
    return total


print(run(N))
