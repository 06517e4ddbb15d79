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
    # Raised on the component's own threads, while the main thread below polls the items.
    def OnUserEnter(self, who):
        print(f"{who} joined", flush=True)

    def OnUserLeave(self, who):
        print(f"{who} left", flush=True)

    def OnNetworkFailure(self, code, description, retry_interval, retry_count):
        print(f"network failure {code & 0xFFFFFFFF:#010x}: {description}", flush=True)

    def OnStop(self, graceful):
        ended.set()


def items(shdict):
    copy = shdict.Export("*")  # one consistent copy of every item
    return {copy.KeyAtIndex(i): copy[copy.KeyAtIndex(i)] for i in range(1, len(copy) + 1)}


d = orin.create("ORINDICT.OrinShDict")
with orin.connect(d, Members()):
    d.Start(name, server)
    d.WaitForStartOrStop()
    if not d.IsStarted:
        sys.exit(f"could not join {name} on {server}")
    print(f"joined {name} as {d.Me}; users: {' '.join(d.Users)}", flush=True)
    seen = {}
    try:
        while not ended.is_set():
            try:
                now = items(d)
            except orin.Error:
                break  # the session went away between two looks
            for key, value in now.items():
                if key not in seen:
                    print(f"+ {key} = {value!r}", flush=True)
                elif seen[key] != value:
                    print(f"~ {key} = {value!r}", flush=True)
            for key in seen:
                if key not in now:
                    print(f"- {key}", flush=True)
            seen = now
            ended.wait(0.2)
    except KeyboardInterrupt:
        pass
    d.Stop()
print("session ended")
