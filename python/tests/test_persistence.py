# A dictionary stored to a file and loaded back, its XML forms, and values carried through
# OrinMbvVariant's Base64 text, all from Python.
import datetime
import decimal

import pytest

import orin

# (key, value) in the order they are added; the loaded dictionary must give back the same.
ITEMS = [
    ("title", "Summer 2003 – Zürich"),
    ("count", 42),
    ("big", 2**40 + 0.5),
    ("ratio", 0.125),
    ("flag", True),
    ("raw", b"\x00\x01\xfe\xff"),
    ("taken", datetime.datetime(2003, 7, 14, 9, 30, 5)),
    ("price", orin.Currency(decimal.Decimal("12.3456"))),
    ("grid", [[1, 2, 3], [4, 5, 6]]),
    ("mixed", [1, "two", 3.5, [True, b"x"]]),
    ("photos/beach", "beach.jpg"),
    ("photos/hills", "hills.jpg"),
    ("Äpfel", "case and accents in a key"),
]


def fill(d):
    for key, value in ITEMS:
        d.Add(value, key)
    return d


def items_of(d):
    return [(d.KeyAtIndex(i), d[d.KeyAtIndex(i)]) for i in range(1, len(d) + 1)]


def test_stored_dictionary_loads_back_with_keys_values_and_order(d, tmp_path):
    fill(d)
    nested = orin.create("ORINDICT.OrinDictionary")
    nested["inner"] = "x"
    nested["n"] = 7
    d["sub"] = nested
    path = tmp_path / "album.dict"
    d.Store(str(path))
    assert path.stat().st_size > 0

    loaded = orin.create("ORINDICT.OrinDictionary")
    loaded.Load(str(path))
    assert items_of(loaded)[:-1] == ITEMS
    sub = loaded["sub"]
    assert isinstance(sub, orin.Object)
    assert items_of(sub) == [("inner", "x"), ("n", 7)]
    # The loaded dictionary is a working one: patterns see the keys, and a change stays local.
    assert list(loaded.Keys("photos/*")) == ["photos/beach", "photos/hills"]
    loaded["count"] = 43
    assert d["count"] == 42


def test_loading_a_file_that_is_missing_or_not_a_dictionary_fails(d, tmp_path):
    with pytest.raises(orin.Error):
        d.Load(str(tmp_path / "missing.dict"))
    junk = tmp_path / "junk.dict"
    junk.write_bytes(b"this is not a stored dictionary")
    with pytest.raises(orin.Error):
        d.Load(str(junk))
    assert len(d) == 0


def test_xml_string_and_tree_read_from_python(d):
    assert d.XMLString == "<dictionary />"
    assert d.XMLTree == "<dictionary/>"
    d["/Photos/Summer 2003"] = 1
    d["Name"] = "a<b"
    d["n"] = 7
    # Element names are made from the keys; relative keys come first, then the paths.
    assert d.XMLString == (
        '<dictionary><item key="name" ><value type="string" >a&lt;b</value></item>'
        '<item key="n" ><value type="long" >7</value></item>'
        '<item key="photos" ><item key="summer_2003" ><value type="long" >1</value></item></item>'
        '</dictionary>')
    assert d.XMLTree == (
        "<dictionary><name>a&lt;b</name><n>7</n><photos><summer_2003>1</summer_2003></photos></dictionary>")
    with pytest.raises(orin.Error) as e:
        d.XMLString = "<dictionary />"
    assert e.value.name == "E_NOTIMPL"


MBV_VALUES = [
    pytest.param(0, id="zero"),
    pytest.param(-2**31, id="i4-min"),
    pytest.param(-1.5e300, id="double"),
    pytest.param(False, id="false"),
    pytest.param("", id="empty-string"),
    pytest.param("x" * 1000 + "é", id="long-string"),
    pytest.param(bytes(range(256)), id="bytes"),
    pytest.param(datetime.datetime(1899, 12, 30), id="date-zero"),
    pytest.param(orin.Currency(decimal.Decimal("-7.25")), id="currency"),
    pytest.param([[1.5, 2.5], [3.5, 4.5], [5.5, 6.5]], id="2d-array"),
    pytest.param(["a", [1, [2, "b"]]], id="nested-variants"),
]


@pytest.mark.parametrize("value", MBV_VALUES)
def test_mbv_variant_value_survives_base64(value):
    m = orin.create("ORINDICT.OrinMbvVariant")
    m.Value = value
    value = m.Value  # as the object holds it (a currency comes back as a Decimal)
    text = m.Base64String
    lines = text.split("\r\n")
    assert lines[-1] == "" and all(0 < len(line) <= 76 for line in lines[:-1])

    back = orin.create("ORINDICT.OrinMbvVariant")
    back.Base64String = text
    assert back.Value == value
    assert type(back.Value) is type(value)
    assert back.Base64String == text


def test_mbv_variant_holds_a_dictionary_by_value():
    d = orin.create("ORINDICT.OrinDictionary")
    d["k"] = "v"
    m = orin.create("ORINDICT.OrinMbvVariant")
    m.Value = d
    back = orin.create("ORINDICT.OrinMbvVariant")
    back.Base64String = m.Base64String
    copy = back.Value
    assert items_of(copy) == [("k", "v")]
    copy["k"] = "changed"
    assert d["k"] == "v"


# Kinds the value encoding has no form for; neither a dictionary file nor Base64 text can carry
# them, and saying so beats writing something that would not load back.
UNCARRIED = [
    pytest.param(orin.Empty, id="empty"),
    pytest.param(None, id="null"),
    pytest.param(2**40, id="i8"),
    pytest.param(decimal.Decimal("1.5"), id="decimal"),
    pytest.param([1, None], id="null-in-array"),
]


@pytest.mark.parametrize("value", UNCARRIED)
def test_values_without_an_encoding_are_refused(value, tmp_path):
    m = orin.create("ORINDICT.OrinMbvVariant")
    m.Value = value
    with pytest.raises(orin.Error):
        m.Base64String
    d = orin.create("ORINDICT.OrinDictionary")
    d["fine"] = 1
    d["odd"] = value
    with pytest.raises(orin.Error):
        d.Store(str(tmp_path / "odd.dict"))


@pytest.mark.parametrize("text", ["!!!!", "Q", "QQ"])
def test_mbv_variant_refuses_bad_base64(text):
    m = orin.create("ORINDICT.OrinMbvVariant")
    m.Value = 5
    with pytest.raises(orin.Error) as e:
        m.Base64String = text
    assert e.value.name == "E_INVALIDARG"
