# A shared dictionary joined from Python: hosted by a Python-made OrinShDict or by an
# `orin-shdict serve` process, with items travelling both ways and the membership events seen
# through orin.connect. Sessions are named after this process so parallel runs never meet;
# every wait is bounded.
import itertools
import os
import threading
import time

import pytest

import orin
from conftest import BIN_DIR, LineProcess

WAIT = 20.0
_serial = itertools.count(1)


def session_name():
    return f"pytest{os.getpid()}x{next(_serial)}"


def eventually(predicate, timeout=WAIT):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.02)
    return predicate()


class Watcher:
    """Records _IOrinShDictEvents as they arrive, from whichever thread raises them."""

    def __init__(self):
        self.events = []
        self.cv = threading.Condition()

    def _note(self, *event):
        with self.cv:
            self.events.append(event)
            self.cv.notify_all()

    def OnUserEnter(self, who):
        self._note("enter", who)

    def OnUserLeave(self, who):
        self._note("leave", who)

    def OnStart(self):
        self._note("start")

    def OnStop(self, graceful):
        self._note("stop", graceful)

    def OnNetworkFailure(self, code, description, interval, count):
        self._note("failure", code, description)

    def wait_for(self, event, timeout=WAIT):
        with self.cv:
            return self.cv.wait_for(lambda: event in self.events, timeout)


def value_of(shdict, key):
    return shdict[key] if shdict.Contains1(key) else None


@pytest.fixture
def started_server():
    server = orin.create("ORINDICT.OrinShDict")
    watcher = Watcher()
    conn = orin.connect(server, watcher)
    name = session_name()
    server.Start(name)  # no server name: this object hosts the session
    yield server, watcher, name
    server.Stop()
    conn.close()


def join(name):
    client = orin.create("ORINDICT.OrinShDict")
    watcher = Watcher()
    conn = orin.connect(client, watcher)
    client.Start(name, "localhost")
    client.WaitForStartOrStop()  # returns within 60 seconds, stopping a start that hangs
    return client, watcher, conn


def test_python_client_joins_a_python_server(started_server):
    server, server_events, name = started_server
    assert server.IsStarted and server.IsServer and server.Me == ""
    assert server.DictionaryName == name
    assert server_events.wait_for(("start",))

    client, client_events, conn = join(name)
    assert client.IsStarted and not client.IsServer
    assert client_events.wait_for(("start",))
    me = client.Me
    assert me.startswith("P") and me != "P1"
    assert server_events.wait_for(("enter", me))
    assert list(client.Users) == [me]

    # Items put on one side arrive on the other, values converted both ways.
    server["photos/beach"] = "beach.jpg"
    assert eventually(lambda: value_of(client, "photos/beach") == "beach.jpg")
    client["ratings/beach"] = [5, 4.5, "five"]
    assert eventually(lambda: value_of(server, "ratings/beach") == [5, 4.5, "five"])
    client["photos/beach"] = "beach-2.jpg"
    assert eventually(lambda: value_of(server, "photos/beach") == "beach-2.jpg")
    server.Remove1("ratings/beach")
    assert eventually(lambda: not client.Contains1("ratings/beach"))
    assert list(client.Keys("photos/*")) == ["photos/beach"]

    client.Stop()
    assert client_events.wait_for(("stop", True))
    assert not client.IsStarted
    assert server_events.wait_for(("leave", me))
    conn.close()
    # The server keeps what the client wrote.
    assert server["photos/beach"] == "beach-2.jpg"


# None travels as Null, and ints past 32 bits as 64-bit integers: neither has a form on the network.
@pytest.mark.parametrize("value, kind", [(None, 0x0001), (2**40, 0x0014)], ids=["None", "2**40"])
def test_values_that_cannot_travel_are_refused_on_host_and_member(started_server, value, kind):
    server, server_events, name = started_server
    client, client_events, conn = join(name)
    try:
        assert client.IsStarted
        for writer, reader in ((server, client), (client, server)):
            with pytest.raises(orin.Error) as refused:
                writer["odd"] = value
            # The code names the value's type; nothing was written on either side.
            assert refused.value.hresult == 0x88780000 | kind
            assert not writer.Contains1("odd")
            writer["after"] = "fine"
            assert eventually(lambda: value_of(reader, "after") == "fine")
            assert not reader.Contains1("odd")
            writer.Remove1("after")
            assert eventually(lambda: not reader.Contains1("after"))
        # The session still serves joiners.
        late, late_events, late_conn = join(name)
        assert late.IsStarted
        late.Stop()
        late_conn.close()
    finally:
        client.Stop()
        conn.close()


def test_joining_a_session_nobody_hosts_fails_and_says_so():
    client = orin.create("ORINDICT.OrinShDict")
    watcher = Watcher()
    with orin.connect(client, watcher):
        try:
            client.Start(session_name(), "localhost")
        except orin.Error:
            pass  # a refused connection may come back from Start itself
        client.WaitForStartOrStop()
        assert not client.IsStarted
        assert watcher.wait_for(("stop", False))
        assert any(e[0] == "failure" for e in watcher.events)


@pytest.fixture
def tool_server():
    name = session_name()
    tool = LineProcess(os.path.join(BIN_DIR, "orin-shdict"), "serve", name)
    yield tool, name
    tool.close()


def test_python_client_joins_an_orin_shdict_server(tool_server):
    tool, name = tool_server
    assert tool.wait_for("started"), tool.lines
    client, events, conn = join(name)
    assert client.IsStarted
    me = client.Me
    assert tool.wait_for(f"enter {me}"), tool.lines

    client["greeting"] = "hello"
    assert tool.wait_for("add greeting hello"), tool.lines
    tool.send("put reply world")
    assert eventually(lambda: value_of(client, "reply") == "world")

    # The host going away stops the client: a network failure, then OnStop(False).
    tool.close()
    assert events.wait_for(("stop", False))
    # E_UNEXPECTED, with what the component saw happen: the host quit in order
    assert ("failure", -2147418113, "The host ended the session.") in events.events
    assert not client.IsStarted
    conn.close()


class PeerWatcher(Watcher):
    """_IOrinDirectPlayEvents, known to the module by name like the shared dictionary's."""

    def Received(self, sender, to, kind, payload):
        self._note("received", sender, to, kind, payload)

    def PlayerJoined(self, id):
        self._note("joined", id)

    def PlayerLeft(self, id):
        self._note("left", id)


def test_direct_play_events_reach_handlers_by_name():
    name = session_name()
    host = orin.create("ORINPEER.OrinDirectPlay")
    events = PeerWatcher()
    with orin.connect(host, events):
        host.Host(name, True)
        assert host.Players.CreateLocal("Server", True) == 1
        member = orin.create("ORINPEER.OrinDirectPlay")
        try:
            member.Connect("localhost", name)
            me = member.Players.CreateLocal("guest", False)
            assert me > 1
            assert events.wait_for(("joined", me))
            member.Send(me, 1, 7, ["hello", 2.5], True, 1, 0)
            assert events.wait_for(("received", me, 1, 7, ["hello", 2.5]))
        finally:
            member.Close()
        assert events.wait_for(("left", me))
        host.Close()
