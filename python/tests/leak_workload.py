# Creates and drops 100,000 component objects and many more values through the orin module,
# and hands 50,000 Python objects to components (values stored and read back, subscribers of
# a shared dictionary added and removed), then checks that nothing was left behind:
#   - every component object is gone (the dictionary server reports that it could unload);
#   - no component holds a Python object any more, and each was let go;
#   - Python's own memory did not grow (a reference the module forgot to drop shows here);
#   - in a sanitized build (the sanitizer runtime preloaded), LeakSanitizer finds no
#     unreachable block: runtime strings, arrays and objects that nobody can free any more.
# Usage: leak_workload.py DICT_SERVER [ROUNDS]; exit status 0 when clean.
import ctypes
import datetime as dt
import gc
import os
import sys
import tracemalloc
from decimal import Decimal

import orin

DICT_SERVER = sys.argv[1]
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 25000   # four objects a round


class Handler:
    def __init__(self, d):
        self.d = d
        self.seen = 0

    def OnAdd(self, key, index, value):
        self.seen += 1
        if key == "a":
            self.d["echo"] = value   # calls back in


VALUES = [1, 2**40, 2**70, 1.5, "text", True, None, orin.Empty, b"\x00\x01", Decimal("1.25"),
          orin.Currency("2.5"), dt.datetime(2020, 1, 2, 3, 4, 5), [1, [2, "x"]], [[1, 2], [3, 4]]]


class Token:
    """A Python object handed to a component and given back."""

    def __init__(self, i):
        self.i = i


class Subscriber:
    def OnAdd(self, shdict, key, value):
        pass


def one_round(i, shdict):
    d = orin.create("ORINDICT.OrinDictionary")           # object 1
    d.Subscriptions.Add("*")                              # object 2 (the subscription list)
    conn = orin.connect(d, Handler(d))
    d.Add(VALUES[i % len(VALUES)], "a")
    d.Add(VALUES[(i + 3) % len(VALUES)])
    d["k"] = d["a"]
    keys = d.Keys("*")                                    # object 3
    d["keys"] = keys                                      # an object inside an object
    values = list(d)                                      # object 4: the enumerator
    assert len(values) == 5 and keys.Count >= 3
    try:
        d["missing"]
    except orin.Error:
        pass
    if i % 2:
        conn.close()
    d.Remove1("keys")
    token = Token(i)
    d["py"] = token                                       # a Python object as a value
    assert d["py"] is token
    sub = Subscriber()
    shdict.Subscriptions(sub).Add("*")                    # a Python object as a subscriber
    orin.put(shdict, "Subscriptions", sub, None)
    return d.Count


# Modules whose allocations are ours. The interpreter is built without frame pointers, so the
# stack of a block it allocated stops inside it and never reaches these; a block allocated by
# the runtime, a component or the module always names one of them.
OURS = ("liborinauto", "liborindict", "liborincore", "orin.cpython", "/python/src/", "/automation/src/")


def sanitizer_leaks():
    """Runs LeakSanitizer now (the interpreter is alive, so its blocks are reachable) and
    returns the leaks whose stacks pass through our code; the report goes to the file
    LSAN_OPTIONS log_path names."""
    log = os.environ["ORIN_LSAN_LOG"]
    ctypes.CDLL(None).__lsan_do_recoverable_leak_check()
    found = []
    for name in os.listdir(os.path.dirname(log)):
        if not name.startswith(os.path.basename(log)):
            continue
        with open(os.path.join(os.path.dirname(log), name)) as f:
            report = f.read()
        sys.stderr.write(report)
        for block in report.split("\n\n"):
            if "leak of" in block and any(m in block for m in OURS):
                found.append("unreachable block allocated by our code:\n" + block.strip())
    return found


def main():
    shdict = orin.create("ORINDICT.OrinShDict")
    for i in range(200):                                  # warm every path up first
        one_round(i, shdict)
    gc.collect()
    tracemalloc.start()
    before = tracemalloc.get_traced_memory()[0]
    for i in range(ROUNDS):
        one_round(i, shdict)
    gc.collect()
    grown = tracemalloc.get_traced_memory()[0] - before
    tracemalloc.stop()
    failures = []
    if grown > 256 * 1024:
        failures.append("Python memory grew by %d bytes over %d rounds" % (grown, ROUNDS))
    if orin._live_python_objects():
        failures.append("%d Python objects are still held by components" % orin._live_python_objects())
    alive = sum(1 for o in gc.get_objects() if isinstance(o, (Token, Subscriber)))
    if alive:
        failures.append("%d Python objects handed to components are still alive" % alive)
    del shdict
    if not orin._module_can_unload(DICT_SERVER):
        failures.append("component objects are still alive")
    if os.environ.get("ORIN_LEAK_SANITIZER") == "1":
        failures += sanitizer_leaks()
    for f in failures:
        print("LEAK:", f, file=sys.stderr)
    sys.stderr.flush()
    sys.stdout.flush()
    # Leave without the interpreter's shutdown: what it leaves unfreed is no concern of ours.
    os._exit(1 if failures else 0)


main()
