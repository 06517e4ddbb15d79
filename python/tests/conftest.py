# Shared set-up of the Python client's tests: the module from the build tree, and a class
# registry in a temporary folder holding the component servers of that build.
import os
import subprocess
import sys
import tempfile
import threading

import pytest

PYTHON_DIR = os.environ.get("ORIN_PYTHON_DIR")
if PYTHON_DIR and PYTHON_DIR not in sys.path:
    sys.path.insert(0, PYTHON_DIR)

LIB_DIR = os.environ.get("ORIN_BUILD_LIB_DIR", "")
BIN_DIR = os.path.join(os.path.dirname(LIB_DIR), "bin")
PROBE = os.environ.get("ORIN_PROBE_SERVER", "")
DICT_SERVER = os.path.join(LIB_DIR, "liborindict.so")
CORE_SERVER = os.path.join(LIB_DIR, "liborincore.so")
PEER_SERVER = os.path.join(LIB_DIR, "liborinpeer.so")

_registry_dir = tempfile.TemporaryDirectory(prefix="orin-py-")
os.environ["ORIN_REGISTRY"] = os.path.join(_registry_dir.name, "registry")
for server in (DICT_SERVER, CORE_SERVER, PEER_SERVER, PROBE):
    subprocess.run([os.path.join(BIN_DIR, "orin-regsvr"), server], check=True, stdout=subprocess.DEVNULL)

import orin  # noqa: E402  (after the registry is in place)


@pytest.fixture
def d():
    return orin.create("ORINDICT.OrinDictionary")


@pytest.fixture
def probe():
    return orin.create("OrinPyTest.Probe")


class LineProcess:
    """A process fed lines on stdin whose output lines a reader thread collects, so a test can
    wait, bounded, for a line to appear."""

    def __init__(self, *command, env=None):
        self.proc = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True, bufsize=1, env=env)
        self.lines = []
        self.cv = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            with self.cv:
                self.lines.append(line.rstrip("\n"))
                self.cv.notify_all()

    def wait_for(self, line, timeout=20.0):
        with self.cv:
            return self.cv.wait_for(lambda: line in self.lines, timeout)

    def send(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()

    def close(self, command="quit", timeout=20.0):
        """Asks the process to end (command, then end of input), killing it if it will not."""
        if self.proc.poll() is None:
            try:
                if command:
                    self.send(command)
                self.proc.stdin.close()
                self.proc.wait(timeout=timeout)
            except Exception:
                self.proc.kill()
                self.proc.wait()
        else:
            self.proc.stdin.close()
        self.reader.join(timeout)
        self.proc.stdout.close()
        return self.proc.returncode
