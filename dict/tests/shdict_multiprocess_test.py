#!/usr/bin/env python3
"""One server and three clients of a shared dictionary as separate orin-shdict processes over
127.0.0.1, with the real peer component.

usage: shdict_multiprocess_test.py BUILD_BIN_DIR BUILD_LIB_DIR
"""
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

BIN, LIB = sys.argv[1], sys.argv[2]
TOOL = os.path.join(BIN, "orin-shdict")


class Member:
    """An orin-shdict process fed commands on stdin; its output lines are collected."""

    def __init__(self, env, *args):
        self.proc = subprocess.Popen([TOOL, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, env=env, text=True, bufsize=1)
        self.lines = []
        self.cv = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            with self.cv:
                self.lines.append(line.rstrip("\n"))
                self.cv.notify_all()

    def send(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()

    def wait_for(self, predicate, timeout=10.0, start=0):
        """The first line from index `start` on that satisfies predicate, or None."""
        end = time.monotonic() + timeout
        with self.cv:
            while True:
                for i in range(start, len(self.lines)):
                    if predicate(self.lines[i]):
                        return self.lines[i]
                left = end - time.monotonic()
                if left <= 0:
                    return None
                self.cv.wait(left)

    def has(self, line, start=0):
        with self.cv:
            return line in self.lines[start:]

    def mark(self):
        with self.cv:
            return len(self.lines)

    def ask(self, command, prefix, timeout=10.0):
        """Sends a command and returns its answer line (the first starting with prefix or
        "error" after the command)."""
        at = self.mark()
        self.send(command)
        return self.wait_for(lambda l: l.startswith(prefix) or l.startswith("error"), timeout, at)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
            self.proc.wait()

    def close(self):
        if self.proc.poll() is None:
            try:
                self.send("quit")
                self.proc.wait(timeout=10)
            except Exception:
                self.kill()
        for pipe in (self.proc.stdin, self.proc.stdout):
            try:
                pipe.close()
            except Exception:
                pass


class SharedDictionaryProcesses(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.env = dict(os.environ)
        self.env["ORIN_REGISTRY"] = os.path.join(self.dir.name, "registry")
        # A port range of this run's own.
        self.env["ORIN_PEER_PORT"] = str(30000 + (os.getpid() % 400) * 64)
        for lib in ("liborindict.so", "liborinpeer.so"):
            subprocess.run([os.path.join(BIN, "orin-regsvr"), "-s", os.path.join(LIB, lib)], env=self.env, check=True)
        self.members = []
        # A name of this run's own, too: a parallel test may host "demo" on an overlapping range.
        self.session = f"demo{os.getpid()}"
        self.server = self.start("serve", self.session)
        self.clients = [self.start("join", self.session, "localhost", "--retry", "1", "10") for _ in range(3)]

    def start(self, *args):
        m = Member(self.env, *args)
        self.members.append(m)
        self.assertIsNotNone(m.wait_for(lambda l: l == "started"), f"{args} started")
        return m

    def tearDown(self):
        for m in self.members:
            m.close()
        self.dir.cleanup()

    def converged(self, key, timeout=10.0, final=r"^value"):
        """The value every member holds under key once they all agree on one that matches
        final, or None. Writes still on their way can leave every member agreeing for a moment
        on one that is not the last."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            answers = [m.ask(f"get {key}", "value") for m in [self.server, *self.clients]]
            if all(a == answers[0] for a in answers) and answers[0] and re.search(final, answers[0]):
                return answers[0]
            time.sleep(0.1)
        return None

    def test_ids_and_users(self):
        self.assertEqual([c.ask("me", "me") for c in self.clients], ["me P2", "me P3", "me P4"])
        self.assertEqual(self.clients[0].ask("users", "users"), "users P2 P3 P4")

    def test_optimistic_writes_reach_every_replica(self):
        for i, c in enumerate(self.clients):
            for j in range(100):
                c.send(f"put c{i}/k{j} v{j}")
        for m in [self.server, *self.clients]:
            self.assertIsNotNone(m.wait_for(lambda l: l == "add c2/k99 v99" or l == "add c0/k99 v99", 20))
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            counts = [m.ask("count", "count") for m in [self.server, *self.clients]]
            if counts == ["count 300"] * 4:
                break
            time.sleep(0.2)
        self.assertEqual(counts, ["count 300"] * 4)

    def test_serialized_writes_leave_every_replica_equal(self):
        for c in self.clients:
            self.assertEqual(c.ask("serialize on", "ok"), "ok")
        for j in range(1000):
            for i, c in enumerate(self.clients):
                c.send(f"put s c{i}-{j}")
        for c in self.clients:
            self.assertIsNotNone(c.ask("get s", "value", 60))
        value = self.converged("s", 60, r"^value s c\d-999$")
        self.assertIsNotNone(value, "every replica holds the same last value")

    def test_notifications_reach_exactly_the_addressed(self):
        at = [m.mark() for m in [self.server, *self.clients]]
        self.assertEqual(self.clients[0].ask("notify topic hi P3", "ok"), "ok")
        self.assertIsNotNone(self.clients[1].wait_for(lambda l: l == "notify topic hi P2", 5, at[2]))
        time.sleep(0.5)
        self.assertFalse(self.clients[2].has("notify topic hi P2", at[3]))
        self.assertFalse(self.server.has("notify topic hi P2", at[0]))
        self.assertTrue(self.clients[0].has("notify topic hi P2", at[1]), "the sender hears itself")
        self.assertEqual(self.server.ask("notify all yes", "ok"), "ok")
        for c in self.clients:
            self.assertIsNotNone(c.wait_for(lambda l: l == "notify all yes server", 5))

    def test_lock_has_one_holder_and_dies_with_it(self):
        holder, other, watcher = self.clients
        self.assertEqual(holder.ask("lock room/.mutex 2000", "lock"), "lock room/.mutex 1")
        self.assertEqual(other.ask("lock room/.mutex 300", "lock"), "lock room/.mutex 0")
        self.assertEqual(holder.ask("put chat/P2/line hello", "ok"), "ok")
        self.assertEqual(holder.ask("mark chat/P2/* chat", "ok"), "ok")
        self.assertIsNotNone(watcher.wait_for(lambda l: l == "add chat/P2/line hello", 5))
        # The server handles the holder's messages in order, so once this later put has reached
        # the watcher the mark has reached the server: the kill below cannot overtake it.
        self.assertEqual(holder.ask("put sync/P2 done", "ok"), "ok")
        self.assertIsNotNone(watcher.wait_for(lambda l: l == "add sync/P2 done", 5))
        at = watcher.mark()
        t0 = time.monotonic()
        holder.kill()
        self.assertIsNotNone(watcher.wait_for(lambda l: l == "remove room/.mutex", 6, at), "lock released")
        self.assertIsNotNone(watcher.wait_for(lambda l: l == "remove chat/P2/line", 6, at), "marked keys removed")
        for m in (self.server, other, watcher):
            for key in ("room/.mutex", "chat/P2/line"):
                while not m.ask(f"get {key}", "value").startswith("error") and time.monotonic() - t0 < 6.0:
                    time.sleep(0.05)
                self.assertTrue(m.ask(f"get {key}", "value").startswith("error"), f"{key} gone from every replica")
        self.assertLess(time.monotonic() - t0, 6.0)
        self.assertEqual(other.ask("lock room/.mutex 2000", "lock"), "lock room/.mutex 1")
        self.clients.remove(holder)

    def test_server_killed_gives_failure_and_clients_rejoin_a_new_server(self):
        at = [c.mark() for c in self.clients]
        self.server.kill()
        for c, m in zip(self.clients, at):
            failure = c.wait_for(lambda l: l.startswith("failure"), 8, m)
            self.assertIsNotNone(failure, "OnNetworkFailure")
            self.assertIn("The host closed the connection.", failure, "says what happened")
        self.server = self.start("serve", self.session)
        for c, m in zip(self.clients, at):
            self.assertIsNotNone(c.wait_for(lambda l: l == "started", 15, m), "a clean restart")
        self.assertEqual(self.clients[0].ask("put after restart", "ok"), "ok")
        self.assertEqual(self.converged("after"), "value after restart")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
