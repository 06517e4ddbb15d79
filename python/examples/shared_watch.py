# Joins a shared dictionary and prints who comes and goes and how its items change, until the
# session ends or Ctrl-C.
#   python3 shared_watch.py NAME [SERVER]
import sys
import threading

import orin

name = sys.argv[1]
server = sys.argv[2] if len(sys.argv) > 2 else "localhost"
ended = threading.Event()


class Members:
    # Events of the shared dictionary, raised on the component's own threads.
    def OnUserEnter(self, who):
        print(f"{who} joined", flush=True)

    def OnUserLeave(self, who):
        print(f"{who} left", flush=True)

    def OnNetworkFailure(self, code, description, retry_interval, retry_count):
        # The code as orin.Error prints it: once, unsigned, with its name.
        print(f"network failure: {orin.failure_text(code, '', description)}", flush=True)

    def OnStop(self, graceful):
        ended.set()


class Items:
    # A subscriber: called for every change of an item whose key matches its patterns.
    def OnAdd(self, shdict, key, value):
        print(f"+ {key} = {value!r}", flush=True)

    def OnChange(self, shdict, key, value):
        print(f"~ {key} = {value!r}", flush=True)

    def OnRemove(self, shdict, key):
        print(f"- {key}", flush=True)

    def OnNotify(self, shdict, key, value, who):
        print(f"! {key} = {value!r} from {who or 'the server'}", flush=True)


d = orin.create("ORINDICT.OrinShDict")
items = Items()
d.Subscriptions(items).Add("*")          # every key
with orin.connect(d, Members()):
    d.Start(name, server)
    d.WaitForStartOrStop()
    if not d.IsStarted:
        sys.exit(f"could not join {name} on {server}")
    print(f"joined {name} as {d.Me}; users: {' '.join(d.Users)}", flush=True)
    # What was there before we joined; every change from then on reaches the subscriber.
    there = d.Export("*")
    for i in range(1, len(there) + 1):
        key = there.KeyAtIndex(i)
        print(f"  {key} = {there[key]!r}", flush=True)
    try:
        ended.wait()
    except KeyboardInterrupt:
        pass
    orin.put(d, "Subscriptions", items, None)   # Subscriptions(items) = Nothing
    d.Stop()
print("session ended")
