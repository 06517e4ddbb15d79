# A dictionary with key patterns and change events, driven from Python.
import orin

d = orin.create("ORINDICT.OrinDictionary")


class Watcher:
    def OnAdd(self, key, index, value):
        print(f"added   {key} = {value!r} at {index}")

    def OnChange(self, key, index, value):
        print(f"changed {key} = {value!r}")

    def OnRemove(self, key, index):
        print(f"removed {key}")


d.Subscriptions.Add("photos/*")          # only keys under photos/ raise events
with orin.connect(d, Watcher()):
    d["photos/beach"] = "beach.jpg"
    d["photos/hills"] = "hills.jpg"
    d["settings/size"] = 100             # no subscription matches: silent
    d["photos/beach"] = "beach-2.jpg"
    print("photos:", list(d.Keys("photos/*")))
    print("count:", len(d), "first key:", d.KeyAtIndex(1))
    d.Remove("photos/h*")                # removal by pattern

d.UseRegExpPatterns = True
print("regexp match:", d.Match(r"^photos/\w+$", "photos/beach"))
try:
    d["no such key"]
except orin.Error as e:
    print("error:", e)                   # what went wrong, the code's name and number
