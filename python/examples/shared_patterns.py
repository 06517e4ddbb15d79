# Subscribers of a shared dictionary, each told only of the keys its patterns match: a photo
# log listening to "photos/*" and "*/beach", and an alarm listening to "alerts/*". The script
# hosts a session of its own, so it runs alone.
import os

import orin


class Printer:
    def __init__(self, label):
        self.label = label

    def OnAdd(self, shdict, key, value):
        print(f"{self.label}: added {key} = {value!r}")

    def OnChange(self, shdict, key, value):
        print(f"{self.label}: changed {key} = {value!r}")

    def OnRemove(self, shdict, key):
        print(f"{self.label}: removed {key}")

    def OnNotify(self, shdict, key, value, who):
        print(f"{self.label}: told {key} = {value!r}")


d = orin.create("ORINDICT.OrinShDict")
d.Start(f"patterns{os.getpid()}")         # no server name: this object hosts the session
d.WaitForStartOrStop()

photos, alarm = Printer("photos"), Printer("alarm")
patterns = d.Subscriptions(photos)       # the subscriber's own, live list of patterns
patterns.Add("photos/*")
patterns.Add("*/beach")
d.Subscriptions(alarm).Add("alerts/*")

d["photos/beach"] = "beach.jpg"          # both patterns of photos match: it is told once
d["ratings/beach"] = 5                   # photos, through "*/beach"
d["settings/size"] = 100                 # nobody listens
d.Notify("alerts/disk", "almost full")   # alarm
d["photos/beach"] = "beach-2.jpg"
d.Remove("photos/*")
orin.put(d, "Subscriptions", photos, None)   # Subscriptions(photos) = Nothing
d["photos/hills"] = "hills.jpg"          # photos no longer listens
print("alarm listens to:", list(d.Subscriptions(alarm)))
d.Stop()
