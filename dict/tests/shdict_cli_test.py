#!/usr/bin/env python3
"""orin-shdict as a person runs it: each case is a command line with the status it ends with and
what it says on standard output and standard error, against a host of its own on 127.0.0.1.

usage: shdict_cli_test.py BUILD_BIN_DIR BUILD_LIB_DIR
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


class Process:
    """A running orin-shdict whose output lines (both streams) are collected."""

    def __init__(self, env, *args):
        self.proc = subprocess.Popen([TOOL, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=env, text=True, bufsize=1)
        self.out, self.err = [], []
        self.cv = threading.Condition()
        for stream, into in ((self.proc.stdout, self.out), (self.proc.stderr, self.err)):
            threading.Thread(target=self._read, args=(stream, into), daemon=True).start()

    def _read(self, stream, into):
        for line in stream:
            with self.cv:
                into.append(line.rstrip("\n"))
                self.cv.notify_all()

    def wait_for(self, predicate, timeout=15.0, lines=None):
        lines = self.out if lines is None else lines
        end = time.monotonic() + timeout
        with self.cv:
            while True:
                for line in lines:
                    if predicate(line):
                        return line
                left = end - time.monotonic()
                if left <= 0:
                    return None
                self.cv.wait(left)

    def send(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def wait(self, timeout=30):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return None

    def stop(self):
        if self.proc.poll() is None:
            try:
                self.send("quit")
            except (BrokenPipeError, ValueError):
                pass
            self.wait(15)
        for pipe in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            try:
                pipe.close()
            except Exception:
                pass


class CommandLine(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.env = dict(os.environ)
        self.env["ORIN_REGISTRY"] = os.path.join(self.dir.name, "registry")
        self.env["XDG_RUNTIME_DIR"] = self.dir.name  # this run's own record of served names
        self.env["ORIN_PEER_PORT"] = str(20000 + (os.getpid() % 150) * 64)
        self.env.pop("ORIN_PEER_KEY", None)
        for lib in ("liborindict.so", "liborinpeer.so"):
            subprocess.run([os.path.join(BIN, "orin-regsvr"), "-s", os.path.join(LIB, lib)], env=self.env, check=True)
        self.session = "cli%d" % os.getpid()
        self.running = []
        self.host = self.start("serve", self.session)
        self.assertIsNotNone(self.host.wait_for(lambda l: l == "started"), self.host.err)

    def tearDown(self):
        for p in self.running:
            p.stop()
        self.dir.cleanup()

    def start(self, *args, env=None):
        p = Process(env or self.env, *args)
        self.running.append(p)
        return p

    def run_tool(self, *args, env=None):
        return subprocess.run([TOOL, *args], env=env or self.env, capture_output=True, text=True, timeout=90)

    def test_one_shot_commands(self):
        self.host.send("put photos/beach beach.jpg")
        self.assertIsNotNone(self.host.wait_for(lambda l: l == "ok"))
        s = self.session
        rows = [
            # arguments, status, standard output, standard error (patterns, whole lines)
            (["get", s, "localhost", "photos/beach"], 0, r"value photos/beach beach\.jpg", r""),
            (["get", s, "localhost", "missing-key"], 1, r"",
             r'orin-shdict: Item: the key "missing-key" is not in the dictionary \(E_INVALIDARG, 0x80070057\)'),
            (["keys", s, "localhost", "photos/*"], 0, r"keys photos/beach", r""),
            (["keys", s, "localhost", "nothing/*"], 1, r"keys", r"orin-shdict: no key matches nothing/\*"),
            (["put", s, "localhost", "k", "v"], 0, r"ok", r""),
            (["notify", s, "localhost", "news", "hello"], 0, r"ok", r""),
            (["get", s, "nohost.invalid", "k"], 1, r"",
             r'orin-shdict: cannot look up the host name "nohost\.invalid": .+'),
            (["get", "no-such-session-%d" % os.getpid(), "localhost", "k"], 1, r"",
             r"orin-shdict: could not join the session no-such-session-\d+ at localhost: .+"),
            (["get", s, "localhost"], 2, r"", r"orin-shdict: get needs 3 operands"),
            (["fly", s], 2, r"", r'orin-shdict: unknown command "fly"'),
            (["get", s, "localhost", "--bogus"], 0, r"", r""),  # a key may start with a dash
            ([], 2, r"", r"orin-shdict: a command is needed"),
            (["lock", s, "localhost", "k", "soon"], 2, r"", r"orin-shdict: TIMEOUT_MS is .+"),
            (["join", s, "localhost", "--retry", "0", "1"], 2, r"", r"orin-shdict: --retry takes .+"),
        ]
        for args, status, out, err in rows:
            with self.subTest(args=args):
                if args[-1:] == ["--bogus"]:
                    self.host.send("put --bogus dash")
                    self.assertIsNotNone(self.host.wait_for(lambda l: l == "ok"))
                    out = r"value --bogus dash"
                r = self.run_tool(*args)
                self.assertEqual(r.returncode, status, r.stdout + r.stderr)
                first_out = (r.stdout.splitlines() or [""])[0]
                first_err = (r.stderr.splitlines() or [""])[0]
                self.assertRegex(first_out, "^" + out + "$")
                self.assertRegex(first_err, "^" + err + "$")

    def test_help_lists_every_command_and_option(self):
        for flag in ("--help", "-h"):
            r = self.run_tool(flag)
            self.assertEqual(r.returncode, 0)
            self.assertEqual(r.stderr, "")
            for word in ("serve NAME", "join NAME SERVER", "watch NAME SERVER [PATTERN]", "put NAME SERVER KEY VALUE",
                         "get NAME SERVER KEY", "keys NAME SERVER", "notify NAME SERVER KEY VALUE",
                         "lock NAME SERVER KEY [TIMEOUT_MS]", "--retry SECONDS COUNT", "-h, --help", "Exit status"):
                self.assertIn(word, r.stdout, flag)
            # The commands read on standard input, each of which the interactive help lists too.
            for command in ("put K V", "add K V", "get K", "del K", "remove PATTERN", "keys [PATTERN]", "unlock K",
                            "mark PATTERN MARK", "unmark MARK", "serialize on|off", "users", "me", "count", "help",
                            "quit"):
                self.assertIn(command, r.stdout, command)
        self.host.send("help")
        self.assertIsNotNone(self.host.wait_for(lambda l: "watch NAME SERVER [PATTERN]" in l))
        self.host.send("fly away")
        self.assertIsNotNone(self.host.wait_for(lambda l: l == 'error unknown command "fly" (help lists the commands)'))

    def test_a_lock_held_elsewhere_is_refused(self):
        holder = self.start("join", self.session, "localhost")
        self.assertIsNotNone(holder.wait_for(lambda l: l == "started"))
        holder.send("lock room 2000")
        self.assertIsNotNone(holder.wait_for(lambda l: l == "lock room 1"))
        r = self.run_tool("lock", self.session, "localhost", "room", "200")
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertEqual(r.stdout.strip(), "lock room 0")
        self.assertIn("the lock room was not granted within 200 ms", r.stderr)
        holder.send("unlock room")
        self.assertIsNotNone(holder.wait_for(lambda l: l == "ok"))
        r = self.run_tool("lock", self.session, "localhost", "room", "2000")
        self.assertEqual((r.returncode, r.stdout.strip()), (0, "lock room 1"), r.stderr)

    def test_watch_prints_changes_until_interrupted(self):
        watch = self.start("watch", self.session, "localhost", "photos/*")
        self.assertIsNotNone(watch.wait_for(lambda l: l == "started"), watch.err)
        self.host.send("put photos/hills hills.jpg")
        self.host.send("put other/x 1")
        self.host.send("put photos/hills hills-2.jpg")
        self.assertIsNotNone(watch.wait_for(lambda l: l == "change photos/hills hills-2.jpg"), watch.out)
        self.assertIn("add photos/hills hills.jpg", watch.out)
        self.assertFalse(any("other/x" in l for l in watch.out), "only the pattern's keys")
        watch.proc.send_signal(signal.SIGINT)
        self.assertEqual(watch.wait(), 0, watch.err)

    def test_members_are_told_when_their_session_ends(self):
        member = self.start("join", self.session, "localhost")
        watch = self.start("watch", self.session, "localhost")
        for p in (member, watch):
            self.assertIsNotNone(p.wait_for(lambda l: l == "started"), p.err)
        self.host.send("quit")
        self.assertEqual(self.host.wait(), 0)
        for p in (member, watch):
            self.assertEqual(p.wait(), 1, p.err)
            line = p.wait_for(lambda l: l.startswith("orin-shdict: "), lines=p.err)
            self.assertRegex(line or "", r"^orin-shdict: the host ended the session %s$" % self.session)

    def test_a_killed_host_is_a_failure(self):
        member = self.start("join", self.session, "localhost")
        self.assertIsNotNone(member.wait_for(lambda l: l == "started"))
        self.host.proc.kill()
        self.assertEqual(member.wait(), 1)
        line = member.wait_for(lambda l: l.startswith("orin-shdict: "), lines=member.err)
        self.assertRegex(line or "", r"^orin-shdict: the session %s ended: .*\(.*0x[0-9A-F]{8}\)$" % self.session)

    def test_a_served_name_is_not_served_twice(self):
        r = self.run_tool("serve", self.session)
        self.assertEqual(r.returncode, 1)
        self.assertRegex(r.stderr.strip(), r"^orin-shdict: the session %s is already served on this machine on port "
                                           r"\d+ \(process %d\); join it, or serve another name$"
                         % (self.session, self.host.proc.pid))
        port = int(re.search(r"on port (\d+)", r.stderr).group(1))
        r = self.run_tool("get", self.session, "localhost:%d" % port, "nothing")
        self.assertIn("is not in the dictionary", r.stderr, "the port named is the host's")

    def test_a_wrong_key_is_explained_to_a_one_shot_command(self):
        env = dict(self.env, ORIN_PEER_KEY="not the host's key")
        r = self.run_tool("get", self.session, "localhost", "k", env=env)
        self.assertEqual(r.returncode, 1)
        self.assertRegex(r.stderr.strip(), r"^orin-shdict: could not join the session %s at localhost: The key was "
                                           r"refused.*\(kPeerKeyRefused, 0x88770503\)$" % self.session)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
