# What a failing call tells a person, and what an object tells about its members: the texts
# of orin.Error with the components' own descriptions, dir(), help(), repr() and the stub.
import os
import pydoc
import re
import subprocess
import sys

import pytest

import orin
from conftest import PYTHON_DIR

HERE = os.path.dirname(os.path.abspath(__file__))


def corrupt_jpeg(path):
    # A real JPEG start, then the data cut short inside the first scan's header.
    path.write_bytes(bytes.fromhex("ffd8ffdb004300") + bytes(range(64)) + bytes.fromhex("ffc0001108"))
    return str(path)


def failure(call):
    with pytest.raises(orin.Error) as e:
        call()
    return e.value


# Each row: what was done, and the whole text orin.Error says (a pattern where the path or the
# library's wording varies).
ROWS = [
    ("missing key",
     lambda d, tmp: d.Item("x"),
     'Item: the key "x" is not in the dictionary (E_INVALIDARG, 0x80070057)'),
    ("missing key by index syntax",
     lambda d, tmp: d["x"],
     'Item: the key "x" is not in the dictionary (E_INVALIDARG, 0x80070057)'),
    ("index out of range",
     lambda d, tmp: d[5],
     "Item: the index 5 is outside 1 to 1 (E_INVALIDARG, 0x80070057)"),
    ("duplicate key",
     lambda d, tmp: d.Add(2, "k"),
     'Add: the key "k" is already in the dictionary (E_FAIL, 0x80004005)'),
    ("bad regular expression",
     lambda d, tmp: d.RegExpMatch("(", "x"),
     re.compile(r'RegExpMatch: the regular expression "\(" is not valid at offset 1: missing closing '
                r"parenthesis \(REGEXP_E_SYNTAX, 0x800A1399\)")),
    ("picture file that does not exist",
     lambda d, tmp: orin.create("ORINCORE.OrinPicture").Load(str(tmp / "nothing.jpg")),
     re.compile(r'Load: cannot open ".*nothing\.jpg": No such file or directory \(ENOENT, 0x80070002\)')),
    ("corrupt JPEG",
     lambda d, tmp: orin.create("ORINCORE.OrinPicture").Load(corrupt_jpeg(tmp / "broken.jpg")),
     re.compile(r"Load: libjpeg: .+ \(E_FAIL, 0x80004005\)")),
    ("picture of another kind",
     lambda d, tmp: orin.create("ORINCORE.OrinPicture").Load(str(tmp / "notes.txt")),
     re.compile(r'Load: ".*notes\.txt" is neither a bitmap file nor named \.jpg or \.jpeg \(E_INVALIDARG, 0x80070057\)')),
    ("value that cannot be stored",
     lambda d, tmp: (d.Add(2 ** 40, "big"), d.Store(str(tmp / "d.dict"))),
     "Store: a value of kind LongLong has no variant stream form: it cannot be stored or shared "
     "(E_NOTIMPL, 0x80004001)"),
    ("object that cannot be stored",
     lambda d, tmp: (d.Add(orin.create("ORINDICT.OrinShDict"), "shared"), d.Store(str(tmp / "d.dict"))),
     "Store: the object is not one of the by-value classes: it cannot be stored or shared "
     "(E_UNEXPECTED, 0x8000FFFF)"),
    ("read-only property written, no description of the component",
     lambda d, tmp: setattr(d, "Count", 5),
     "Count: " + orin.hresult_description(0x80020003) + " (DISP_E_MEMBERNOTFOUND, 0x80020003)"),
    ("argument of the wrong type",
     lambda d, tmp: d.GetSubPath("a/b", Index="x"),
     "GetSubPath (argument 'Index'): " + orin.hresult_description(0x80020005) +
     " (DISP_E_TYPEMISMATCH, 0x80020005)"),
]


@pytest.mark.parametrize("what,call,said", ROWS, ids=[r[0] for r in ROWS])
def test_error_says_what_went_wrong(d, tmp_path, what, call, said):
    d.Add(1, "k")
    (tmp_path / "notes.txt").write_text("not a picture")
    e = failure(lambda: call(d, tmp_path))
    text = str(e)
    if isinstance(said, str):
        assert text == said
    else:
        assert said.fullmatch(text), text
    # The parts stay attributes; the code prints once, unsigned.
    assert e.hresult > 0x80000000 and text.count("0x%08X" % e.hresult) == 1
    assert e.description and e.description in text
    assert e.member and text.startswith(e.member)


def test_description_is_not_left_over_for_a_later_failure(d):
    failure(lambda: d["missing"])
    d.Add(1, "k")
    # Another E_INVALIDARG without a description of its own must not borrow the earlier one.
    e = failure(lambda: d.Remove(""))
    assert "missing" not in str(e)
    assert e.description == orin.hresult_description(0x80070057)


def test_error_made_from_a_code_alone():
    e = orin.Error(0x80070057)
    assert str(e) == orin.hresult_description(0x80070057) + " (E_INVALIDARG, 0x80070057)"
    assert orin.Error(-2147024809).hresult == 0x80070057
    assert orin.failure_text(0x80041234, "Load", "") == "Load: an error without a description (0x80041234)"


# ---- members from type information -------------------------------------------------------

SHIPPED = ["ORINDICT.OrinDictionary", "ORINDICT.OrinShDict", "ORINDICT.OrinMbvVariant",
           "ORINCORE.OrinBuffer", "ORINCORE.OrinPicture", "ORINCORE.OrinJPEG"]


@pytest.mark.parametrize("progid", SHIPPED)
def test_repr_and_dir_name_the_class_and_its_members(progid):
    obj = orin.create(progid)
    cls = progid.split(".")[1]
    assert re.fullmatch(r"<orin\.Object %s at 0x[0-9a-f]+>" % cls, repr(obj)), repr(obj)
    names = dir(obj)
    description = orin._type_description(obj)
    members = {m[0] for m in description[2] if not m[0].startswith("_")}
    assert members and members <= set(names)
    for name in members:  # every listed member is known by its name (reading it may still fail)
        try:
            getattr(obj, name)
        except orin.UnknownNameError:
            pytest.fail("%s lists %s, which it does not know" % (progid, name))
        except orin.Error:
            pass


def test_dir_of_a_dictionary_lists_its_members(d):
    names = dir(d)
    for name in ("Add", "Count", "Keys", "Item", "Remove1", "UseRegExpPatterns", "XMLString"):
        assert name in names


def test_help_describes_kinds_parameters_types_and_defaults(d):
    text = pydoc.render_doc(d, renderer=pydoc.plaintext)
    for line in ("Add(Value: Variant, Key: Variant = orin.Missing) -> Long  (method)",
                 "Count -> Long  (property, read-only)",
                 "UseRegExpPatterns -> Boolean  (property, read and write)",
                 "Keys(Pattern: String = '*') -> Object  (property with arguments, read-only)",
                 "GetSubPath(Path: String, Index: Integer, NumComponents: Integer = 1) -> String  (method)"):
        assert line in text, text
    assert "class OrinDictionary" in text


def test_a_members_own_doc_and_signature(d):
    assert d.Add.__doc__ == "Add(Value: Variant, Key: Variant = orin.Missing) -> Long  (method)"
    import inspect
    sig = inspect.signature(d.GetSubPath)
    assert list(sig.parameters) == ["Path", "Index", "NumComponents"]
    assert sig.parameters["NumComponents"].default == 1
    assert "GetSubPath(Path" in pydoc.render_doc(d.GetSubPath, renderer=pydoc.plaintext)


def test_stub_agrees_with_the_type_information():
    tool = os.path.join(HERE, "..", "tools", "make_stub.py")
    stub = os.path.join(HERE, "..", "orin.pyi")
    env = dict(os.environ, PYTHONPATH=PYTHON_DIR or "")
    r = subprocess.run([sys.executable, tool, "--check", stub], env=env, capture_output=True, text=True,
                       timeout=120)
    assert r.returncode == 0, r.stdout + r.stderr
