# The README's example scripts run as shown.
import os
import subprocess
import sys

import pytest

from conftest import BIN_DIR, PYTHON_DIR, LineProcess

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples")


def run(script, *args):
    env = dict(os.environ, PYTHONPATH=PYTHON_DIR or "")
    r = subprocess.run([sys.executable, os.path.join(EXAMPLES, script), *args], env=env,
                       capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stderr
    return r.stdout.splitlines()


def test_dictionary_with_patterns_and_events():
    assert run("dictionary_events.py") == [
        "added   photos/beach = 'beach.jpg' at 1",
        "added   photos/hills = 'hills.jpg' at 2",
        "changed photos/beach = 'beach-2.jpg'",
        "photos: ['photos/beach', 'photos/hills']",
        "count: 3 first key: photos/beach",
        "removed photos/hills",
        "regexp match: True",
        'error: Item: the key "no such key" is not in the dictionary (E_INVALIDARG, 0x80070057)',
    ]


def test_folder_of_photos_into_thumbnails(tmp_path):
    Image = pytest.importorskip("PIL.Image")
    Image.new("RGB", (400, 300), (200, 30, 30)).save(tmp_path / "a.jpg")
    Image.new("RGB", (120, 360), (30, 200, 30)).save(tmp_path / "b.JPG")
    (tmp_path / "notes.txt").write_text("not a photo")
    (tmp_path / "broken.jpg").write_bytes(b"\xff\xd8 not really")
    lines = run("thumbnails.py", str(tmp_path))
    assert lines[0] == "a.jpg: 400x300 -> a_small.jpg 100x75"
    assert lines[1] == "b.JPG: 120x360 -> b_small.jpg 33x100"
    assert lines[2].startswith("broken.jpg: ") and len(lines) == 3
    with Image.open(tmp_path / "thumbnails" / "b_small.jpg") as img:
        assert img.size == (33, 100)


def test_shared_dictionary_watched_from_python():
    name = f"watch{os.getpid()}"
    tool = os.path.join(BIN_DIR, "orin-shdict")
    host = LineProcess(tool, "serve", name)
    watch = None
    try:
        assert host.wait_for("started"), host.lines
        env = dict(os.environ, PYTHONPATH=PYTHON_DIR or "", PYTHONUNBUFFERED="1")
        watch = LineProcess(sys.executable, os.path.join(EXAMPLES, "shared_watch.py"), name, "localhost", env=env)
        assert watch.wait_for(f"joined {name} as P2; users: P2"), watch.lines
        host.send("put photos/beach beach.jpg")
        assert watch.wait_for("+ photos/beach = 'beach.jpg'"), watch.lines
        host.send("put photos/beach beach-2.jpg")
        assert watch.wait_for("~ photos/beach = 'beach-2.jpg'"), watch.lines
        # A one-shot member comes, writes and goes.
        subprocess.run([tool, "put", name, "localhost", "photos/hills", "hills.jpg"], check=True,
                       capture_output=True, timeout=60)
        for line in ("P3 joined", "+ photos/hills = 'hills.jpg'", "P3 left"):
            assert watch.wait_for(line), watch.lines
        host.send("notify news hello")
        assert watch.wait_for("! news = 'hello' from the server"), watch.lines
        host.send("del photos/beach")
        assert watch.wait_for("- photos/beach"), watch.lines
        host.close()
        assert watch.wait_for("network failure: The host ended the session. (E_UNEXPECTED, 0x8000FFFF)"), watch.lines
        assert watch.wait_for("session ended"), watch.lines
        assert watch.close(command=None) == 0
    finally:
        host.close()
        if watch is not None:
            watch.close(command=None)


def test_shared_dictionary_subscribers_with_patterns():
    assert run("shared_patterns.py") == [
        "photos: added photos/beach = 'beach.jpg'",
        "photos: added ratings/beach = 5",
        "alarm: told alerts/disk = 'almost full'",
        "photos: changed photos/beach = 'beach-2.jpg'",
        "photos: removed photos/beach",
        "alarm listens to: ['alerts/*']",
    ]
