#!/usr/bin/env python3
"""The dictionary benchmark's workload on Python's dict (keys folded A-Z, plus a list keeping
the order), from the same data as dict_bench.cpp. Prints CPU time per item in nanoseconds
(CPU time, as Google Benchmark reports, so a busy machine distorts both alike)."""
import time

REMOVALS = 1000


def fold(k):
    return k.translate(FOLD)


FOLD = str.maketrans({chr(c): chr(c + 32) for c in range(ord("A"), ord("Z") + 1)})


def data(n):
    keys = [("aKey" if i % 2 == 0 else "bKey") + str(i) for i in range(n)]
    visit = [(i * 7919) % n for i in range(n)]
    return keys, visit


class Entry:
    """An item; compared by identity, as the order list looks items up by reference."""
    __slots__ = ("key", "value")

    def __init__(self, key, value):
        self.key = key
        self.value = value


class RefDict:
    def __init__(self):
        self.map = {}
        self.order = []

    def add(self, value, key):
        f = fold(key)
        if f in self.map:
            return False
        entry = Entry(key, value)
        self.map[f] = entry
        self.order.append(entry)
        return True


def filled(keys):
    d = RefDict()
    for i, k in enumerate(keys):
        d.add(i, k)
    return d


def timed(fn, items, min_time=0.3):
    runs, total = 0, 0
    while total < min_time * 1e9:
        total += fn()
        runs += 1
    return total / (runs * items)


def bench(n):
    keys, visit = data(n)
    out = {}

    def add():
        t = time.process_time_ns()
        filled(keys)
        return time.process_time_ns() - t

    out["Add"] = timed(add, n)
    d = filled(keys)

    def get():
        m = d.map
        t = time.process_time_ns()
        for i in visit:
            v = m[fold(keys[i])].value
        return time.process_time_ns() - t

    out["ItemGet"] = timed(get, n)

    def put():
        m = d.map
        t = time.process_time_ns()
        for i in visit:
            m[fold(keys[i])].value = -i
        return time.process_time_ns() - t

    out["ItemPut"] = timed(put, n)

    def remove():
        r = filled(keys)
        t = time.process_time_ns()
        for k in range(REMOVALS):
            e = r.map.pop(fold(keys[visit[k]]))
            r.order.remove(e)
        return time.process_time_ns() - t

    out["Remove1"] = timed(remove, REMOVALS)

    def contains():
        m = d.map
        t = time.process_time_ns()
        for i in visit:
            c = fold(keys[i]) in m
        return time.process_time_ns() - t

    out["Contains1"] = timed(contains, n)

    def keys_a():
        t = time.process_time_ns()
        r = [e.key for e in d.order if e.key[:1] in ("a", "A")]
        return time.process_time_ns() - t

    out["Keys(a*)"] = timed(keys_a, n)

    def enumerate_all():
        t = time.process_time_ns()
        s = 0
        for e in d.order:
            s += e.value
        return time.process_time_ns() - t

    out["Enumerate"] = timed(enumerate_all, n)
    return out


def main():
    sizes = [1000, 10000, 100000]
    results = {n: bench(n) for n in sizes}
    ops = list(results[sizes[0]].keys())
    print("Python dict, ns per item")
    print("%-10s" % "op" + "".join("%12d" % n for n in sizes))
    for op in ops:
        print("%-10s" % op + "".join("%12.1f" % results[n][op] for n in sizes))


if __name__ == "__main__":
    main()
