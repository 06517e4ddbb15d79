# Python objects as shared-dictionary subscribers, called directly through the subscriber
# interface: changes and notifications in order, from this member's writes and another's; a
# subscriber that raises; unsubscribing with orin.put; and the subscriber let go once the
# shared dictionary lets go of it. Every wait is bounded.
import gc
import sys
import threading
import weakref

import pytest

import orin
from test_shared import WAIT, eventually, join, session_name


class Subscriber:
    """Records its calls. It keeps the name of the dictionary that called, not the dictionary
    itself, so it never holds what holds it."""

    def __init__(self):
        self.log = []
        self.names = set()
        self.cv = threading.Condition()

    def _note(self, shdict, *event):
        name = shdict.DictionaryName   # calling back into the dictionary from its callback
        with self.cv:
            self.names.add(name)
            self.log.append(event)
            self.cv.notify_all()

    def OnAdd(self, shdict, key, value):
        self._note(shdict, "add", key, value)

    def OnChange(self, shdict, key, value):
        self._note(shdict, "change", key, value)

    def OnRemove(self, shdict, key):
        self._note(shdict, "remove", key)

    def OnNotify(self, shdict, key, value, who):
        self._note(shdict, "notify", key, value, who)

    def wait_for(self, event, timeout=WAIT):
        with self.cv:
            return self.cv.wait_for(lambda: event in self.log, timeout)


def subscribe(shdict, sub, *patterns):
    lst = shdict.Subscriptions(sub)
    for p in patterns:
        lst.Add(p)
    return lst


@pytest.fixture
def pair():
    """A hosting shared dictionary and one member joined to it."""
    server = orin.create("ORINDICT.OrinShDict")
    name = session_name()
    server.Start(name)
    client, _, conn = join(name)
    assert client.IsStarted
    yield server, client, name
    client.Stop()
    conn.close()
    server.Stop()


# (member subscribed, member writing): this member's own writes, and another member's both ways
DIRECTIONS = [("server", "server"), ("client", "server"), ("server", "client")]


@pytest.mark.parametrize("listener,writer", DIRECTIONS)
def test_subscriber_hears_changes_and_notifications_in_order(pair, listener, writer):
    server, client, name = pair
    members = {"server": server, "client": client}
    sub = Subscriber()
    subscribe(members[listener], sub, "photos/*")
    w = members[writer]
    me = w.Me
    w["photos/beach"] = "beach.jpg"
    w["settings/size"] = 100                  # no pattern matches
    w["photos/beach"] = "beach-2.jpg"
    w.Remove1("photos/beach")
    w.Notify("photos/new", [1, "two"])
    last = ("notify", "photos/new", [1, "two"], me)
    assert sub.wait_for(last), sub.log
    assert sub.log == [
        ("add", "photos/beach", "beach.jpg"),
        ("change", "photos/beach", "beach-2.jpg"),
        ("remove", "photos/beach"),
        last,
    ]
    assert sub.names == {name}
    orin.put(members[listener], "Subscriptions", sub, None)


def test_a_subscriber_that_raises_is_reported_and_others_still_hear(pair, monkeypatch):
    server, client, _ = pair
    reported = []
    monkeypatch.setattr(sys, "unraisablehook", lambda info: reported.append(info.exc_value))

    class Raising(Subscriber):
        def OnAdd(self, shdict, key, value):
            super().OnAdd(shdict, key, value)
            raise ValueError("cannot take " + key)

    bad, good = Raising(), Subscriber()
    subscribe(client, bad, "*")               # called on the client's event thread
    subscribe(client, good, "*")
    server["a"] = 1
    server["a"] = 2
    assert good.wait_for(("change", "a", 2)), good.log
    assert bad.wait_for(("change", "a", 2)), bad.log
    assert bad.log == good.log == [("add", "a", 1), ("change", "a", 2)]
    assert [str(e) for e in reported] == ["cannot take a"]
    assert client["a"] == 2


def test_unsubscribing_stops_the_calls(pair):
    server, _, _ = pair
    sub, witness = Subscriber(), Subscriber()
    patterns = subscribe(server, sub, "*")
    assert server.Subscriptions(sub) == patterns      # one list per subscriber
    subscribe(server, witness, "*")
    server["a"] = 1
    assert sub.wait_for(("add", "a", 1))
    orin.put(server, "Subscriptions", sub, None)      # Subscriptions(sub) = Nothing
    server["b"] = 2
    assert witness.wait_for(("add", "b", 2))
    assert sub.log == [("add", "a", 1)]
    assert server.Subscriptions(sub).Count == 0       # a new, empty list
    orin.put(server, "Subscriptions", sub, None)

    class NoCallbacks:
        pass

    refusals = [
        (lambda: orin.put(server, "Subscriptions", sub, orin.create("ORINDICT.OrinDictionary")), "E_INVALIDARG"),
        (lambda: server.Subscriptions(NoCallbacks()), "E_NOINTERFACE"),
        (lambda: orin.put(server, "Subscriptions", NoCallbacks(), None), "E_NOINTERFACE"),
    ]
    for refused, name in refusals:
        with pytest.raises(orin.Error) as e:
            refused()
        assert e.value.name == name


def released(ref):
    gc.collect()
    return ref() is None


def test_the_subscriber_is_let_go_when_unsubscribed(pair):
    server, _, _ = pair
    gc.collect()                              # what earlier tests left to the collector
    base = orin._live_python_objects()
    sub = Subscriber()
    subscribe(server, sub, "*")
    server["a"] = 1
    assert sub.wait_for(("add", "a", 1))
    gone = weakref.ref(sub)
    orin.put(server, "Subscriptions", sub, None)
    del sub
    assert released(gone)
    assert orin._live_python_objects() == base


@pytest.mark.parametrize("started", [False, True])
def test_the_subscriber_is_let_go_with_the_shared_dictionary(started):
    shdict = orin.create("ORINDICT.OrinShDict")
    sub = Subscriber()
    subscribe(shdict, sub, "*")
    if started:
        shdict.Start(session_name())
        shdict["a"] = 1
        assert sub.wait_for(("add", "a", 1))
    gone = weakref.ref(sub)
    del sub
    assert not released(gone)                 # the shared dictionary holds it
    del shdict                                # destroyed while started too: it stops itself
    assert eventually(lambda: released(gone))
    assert orin._live_python_objects() == 0
