# Reference counting is exact: 100,000 objects and their values created and dropped through
# the module, and Python objects handed to components and taken back, leave nothing behind
# (see leak_workload.py). In a sanitized build the workload runs with LeakSanitizer on.
import os
import subprocess
import sys

from conftest import DICT_SERVER, PYTHON_DIR

HERE = os.path.dirname(os.path.abspath(__file__))


def run_workload(rounds, tmp_path):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [PYTHON_DIR, HERE]))
    if os.environ.get("ORIN_SANITIZED") == "1":
        env["ORIN_LEAK_SANITIZER"] = "1"
        env["PYTHONMALLOC"] = "malloc"     # every Python block visible to the leak scan
        env["ASAN_OPTIONS"] = "detect_leaks=1:halt_on_error=1"
        env["ORIN_LSAN_LOG"] = str(tmp_path / "lsan")
        env["LSAN_OPTIONS"] = "suppressions=%s:print_suppressions=0:log_path=%s" % (
            os.environ["ORIN_LSAN_SUPPRESSIONS"], env["ORIN_LSAN_LOG"])
    return subprocess.run([sys.executable, os.path.join(HERE, "leak_workload.py"), DICT_SERVER, str(rounds)],
                          env=env, capture_output=True, text=True, timeout=900)


def test_hundred_thousand_objects_and_their_values_leak_nothing(tmp_path):
    r = run_workload(25000, tmp_path)
    assert r.returncode == 0, r.stderr[-6000:]
