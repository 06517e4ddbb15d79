# Joins a shared dictionary and prints who comes and goes and how its items change, until the
# session ends or Ctrl-C.
#   python3 shared_watch.py NAME [SERVER]
import sys
import threading

import orin

name = sys.argv[1]
server = sys.argv[2] if len(sys.argv) > 2 else "localhost"
ended = threading.Event()
printing = threading.Lock()


def say(text):
    # Events come on the component's threads: one line at a time, whole.
    with printing:
        print(text, flush=True)


class Members:
    # Events of the shared dictionary, raised on the component's own threads.
    def OnUserEnter(self, who):
        say(f"{who} joined")

    def OnUserLeave(self, who):
        say(f"{who} left")

    def OnNetworkFailure(self, code, description, retry_interval, retry_count):
        # The code as orin.Error prints it: once, unsigned, with its name.
        say(f"network failure: {orin.failure_text(code, '', description)}")

    def OnStop(self, graceful):
        ended.set()


class Items:
    # A subscriber: called for every change of an item whose key matches its patterns.
    def OnAdd(self, shdict, key, value):
        say(f"+ {key} = {value!r}")

    def OnChange(self, shdict, key, value):
        say(f"~ {key} = {value!r}")

    def OnRemove(self, shdict, key):
        say(f"- {key}")

    def OnNotify(self, shdict, key, value, who):
        say(f"! {key} = {value!r} from {who or 'the server'}")


d = orin.create("ORINDICT.OrinShDict")
items = Items()
d.Subscriptions(items).Add("*")          # every key
with orin.connect(d, Members()):
    d.Start(name, server)
    d.WaitForStartOrStop()
    if not d.IsStarted:
        sys.exit(f"could not join {name} on {server}")
    say(f"joined {name} as {d.Me}; users: {' '.join(d.Users)}")
    # What was there before we joined; every change from then on reaches the subscriber.
    there = d.Export("*")
    for i in range(1, len(there) + 1):
        key = there.KeyAtIndex(i)
        say(f"  {key} = {there[key]!r}")
    try:
        ended.wait()
    except KeyboardInterrupt:
        pass
    orin.put(d, "Subscriptions", items, None)   # Subscriptions(items) = Nothing
    d.Stop()
print("session ended")
