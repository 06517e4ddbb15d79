# Events through orin.connect: handler methods named after the events, handlers that call back
# into the dictionary, events from another thread, and disconnection by close() and collection.
import gc
import sys
import threading
import weakref

import pytest

import orin


class Recorder:
    def __init__(self, d=None):
        self.d = d
        self.log = []

    def OnAdd(self, key, index, value):
        self.log.append(("add", key, index, value))
        # Calls back into the dictionary from inside its event: copies "a" keys under "copy/".
        if self.d is not None and key.startswith("a"):
            self.d["copy/" + key] = value

    def OnChange(self, key, index, value):
        self.log.append(("change", key, index, value))

    def OnRemove(self, key, index):
        self.log.append(("remove", key, index))

    def OnNotify(self, key, value):
        self.log.append(("notify", key, value))


def test_events_reach_the_handler_which_may_call_back(d):
    d.Subscriptions.Add("*")
    h = Recorder(d)
    conn = orin.connect(d, h)
    d.Add(1, "a1")
    d["a1"] = [1, 2]
    d.Add("x", "b")
    d.Remove1("b")
    d.Notify("n", orin.Empty)
    assert h.log == [
        ("add", "a1", 1, 1), ("add", "copy/a1", 2, 1),
        ("change", "a1", 1, [1, 2]),
        ("add", "b", 3, "x"), ("remove", "b", 3),
        ("notify", "n", orin.Empty),
    ]
    assert d["copy/a1"] == 1
    conn.close()
    assert not conn.connected
    d.Add(2, "a2")
    assert len(h.log) == 6
    conn.close()  # closing twice is harmless


def test_subscription_patterns_filter_events(d):
    d.Subscriptions.Add("a*")
    h = Recorder()
    with orin.connect(d, h):
        d.Add(1, "apple")
        d.Add(2, "banana")
        d.Notify("Avocado", 3)
        d.Notify("b", 4)
    assert h.log == [("add", "apple", 1, 1), ("notify", "Avocado", 3)]


def test_missing_handler_methods_are_skipped(d):
    class OnlyRemovals:
        def __init__(self):
            self.removed = []

        def OnRemove(self, key, index):
            self.removed.append(key)

    d.Subscriptions.Add("*")
    h = OnlyRemovals()
    conn = orin.connect(d, h)
    d.Add(1, "k")
    d.Remove1("k")
    assert h.removed == ["k"]
    conn.close()


def test_connection_disconnects_when_collected(d):
    d.Subscriptions.Add("*")
    h = Recorder()
    conn = orin.connect(d, h)
    d.Add(1, "one")
    del conn
    gc.collect()
    d.Add(2, "two")
    assert h.log == [("add", "one", 1, 1)]


def test_handler_holding_its_connection_is_collected(d):
    d.Subscriptions.Add("*")
    h = Recorder(d)
    h.conn = orin.connect(d, h)       # a cycle through the sink the dictionary holds
    alive = weakref.ref(h)
    d.Add(1, "b")
    del h
    gc.collect()
    assert alive() is None
    d.Add(2, "a")                      # no handler left to copy it
    assert d.Count == 2


def test_two_connections_get_every_event_twice(d):
    d.Subscriptions.Add("*")
    h = Recorder()
    c1, c2 = orin.connect(d, h), orin.connect(d, h)
    d.Add(1, "k")
    c1.close()
    d.Add(2, "j")
    assert [e[1] for e in h.log] == ["k", "k", "j"]
    c2.close()


def test_events_from_another_thread_with_by_reference_replies(probe):
    main = threading.get_ident()
    seen = []

    class Ticks:
        def OnTick(self, index, reply):
            seen.append((index, threading.get_ident() != main))
            reply.value = index * 10

    with orin.connect(probe, Ticks(), names={1: "OnTick"}):
        assert probe.FireFromThread(3) == 60
        assert probe.Fire(2) == 30
    assert seen == [(1, True), (2, True), (3, True), (1, False), (2, False)]


def test_events_without_a_name_go_to_on_event(probe):
    got = []

    class Generic:
        def OnEvent(self, dispid, *args):
            got.append((dispid, args[0]))

    with orin.connect(probe, Generic()):
        probe.FireFromThread(2)
    assert got == [(1, 1), (1, 2)]


def test_handler_exceptions_are_reported_and_do_not_stop_the_caller(probe, monkeypatch):
    reported = []
    monkeypatch.setattr(sys, "unraisablehook", lambda info: reported.append(info.exc_value))

    class Failing:
        def OnTick(self, index, reply):
            raise ValueError("tick %d" % index)

    with orin.connect(probe, Failing(), names={1: "OnTick"}):
        assert probe.FireFromThread(2) == 0
    assert [str(e) for e in reported] == ["tick 1", "tick 2"]


def test_connecting_an_object_without_events_fails():
    buf = orin.create("ORINCORE.OrinBuffer")
    with pytest.raises(orin.Error) as e:
        orin.connect(buf, Recorder())
    assert e.value.name == "E_NOINTERFACE"


def test_connection_holds_exactly_one_reference_to_the_handler(d):
    h = Recorder()
    base = sys.getrefcount(h)
    conn = orin.connect(d, h)
    assert sys.getrefcount(h) == base + 1
    d.Subscriptions.Add("*")
    d.Add(1, "k")
    assert sys.getrefcount(h) == base + 1
    conn.close()
    assert sys.getrefcount(h) == base
