# Shared set-up of the Python client's tests: the module from the build tree, and a class
# registry in a temporary folder holding the component servers of that build.
import os
import subprocess
import sys
import tempfile

import pytest

PYTHON_DIR = os.environ.get("ORIN_PYTHON_DIR")
if PYTHON_DIR and PYTHON_DIR not in sys.path:
    sys.path.insert(0, PYTHON_DIR)

LIB_DIR = os.environ.get("ORIN_BUILD_LIB_DIR", "")
BIN_DIR = os.path.join(os.path.dirname(LIB_DIR), "bin")
PROBE = os.environ.get("ORIN_PROBE_SERVER", "")
DICT_SERVER = os.path.join(LIB_DIR, "liborindict.so")
CORE_SERVER = os.path.join(LIB_DIR, "liborincore.so")

_registry_dir = tempfile.TemporaryDirectory(prefix="orin-py-")
os.environ["ORIN_REGISTRY"] = os.path.join(_registry_dir.name, "registry")
for server in (DICT_SERVER, CORE_SERVER, PROBE):
    subprocess.run([os.path.join(BIN_DIR, "orin-regsvr"), server], check=True, stdout=subprocess.DEVNULL)

import orin  # noqa: E402  (after the registry is in place)


@pytest.fixture
def d():
    return orin.create("ORINDICT.OrinDictionary")


@pytest.fixture
def probe():
    return orin.create("OrinPyTest.Probe")
