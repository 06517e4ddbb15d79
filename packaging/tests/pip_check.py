# Run by pip_check.sh in a fresh interpreter of the virtual environment, with no PYTHONPATH and a
# registry nobody has filled: the installed module must find its libraries and components alone.
import pathlib
import sys
import threading

import orin

expected_version = sys.argv[1]
assert orin.__version__ == expected_version, (orin.__version__, expected_version)
assert "site-packages" in orin.__file__, orin.__file__
# The type stub lies beside the module, where editors look for it.
assert (pathlib.Path(orin.__file__).parent / "orin.pyi").is_file(), "orin.pyi is not beside the module"

d = orin.create("ORINDICT.OrinDictionary")
d.Add("beach.jpg", "photos/beach")
d.Add(42, "answer")
assert d.Count == 2 and d["answer"] == 42


class Items:
    # A subscriber of the client: called on the component's threads.
    def __init__(self):
        self.seen = []
        self.cv = threading.Condition()

    def OnAdd(self, shdict, key, value):
        with self.cv:
            self.seen.append((key, value))
            self.cv.notify_all()

    def OnChange(self, shdict, key, value):
        self.OnAdd(shdict, key, value)

    def OnRemove(self, shdict, key):
        pass

    def OnNotify(self, shdict, key, value, who):
        pass


name = "pipcheck%d" % threading.get_native_id()
server = orin.create("ORINDICT.OrinShDict")
server.Start(name)
server.WaitForStartOrStop()
assert server.IsStarted, "the server did not start"
client = orin.create("ORINDICT.OrinShDict")
items = Items()
client.Subscriptions(items).Add("photos/*")
client.Start(name, "localhost")
client.WaitForStartOrStop()
assert client.IsStarted, "the client did not join"
server["photos/pier"] = "pier.jpg"
with items.cv:
    assert items.cv.wait_for(lambda: ("photos/pier", "pier.jpg") in items.seen, 20), items.seen
orin.put(client, "Subscriptions", items, None)
client.Stop()
server.Stop()
print("pip_check: orin %s from %s: dictionary, shared dictionary server, client and subscriber work"
      % (orin.__version__, orin.__file__))
