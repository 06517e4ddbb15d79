#!/usr/bin/env python3
"""pickle.dumps and pickle.loads of the dict persist_bench saves: key i is "key<i>", value i an
int, a float (i * 0.5) or the string "value<i>" in turn. Prints the best dumps and loads times
in milliseconds and the pickle's size in bytes."""
import pickle
import sys
import time

n = int(sys.argv[1]) if len(sys.argv) > 1 else 100000
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
d = {}
for i in range(n):
    d["key%d" % i] = i if i % 3 == 0 else (i * 0.5 if i % 3 == 1 else "value%d" % i)


def best(f):
    b = float("inf")
    for _ in range(runs):
        t0 = time.perf_counter()
        f()
        b = min(b, time.perf_counter() - t0)
    return b * 1000


data = pickle.dumps(d, protocol=pickle.HIGHEST_PROTOCOL)
dumps = best(lambda: pickle.dumps(d, protocol=pickle.HIGHEST_PROTOCOL))
loads = best(lambda: pickle.loads(data))
print("%.3f %.3f %d" % (dumps, loads, len(data)))
