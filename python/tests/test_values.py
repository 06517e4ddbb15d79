# Values crossing into Variants and back, through a dictionary item and through the probe's
# report of the Variant kind it received.
import datetime as dt
import math
from decimal import Decimal

import pytest

import orin

VT = dict(EMPTY=0, NULL=1, I4=3, R8=5, CY=6, DATE=7, BSTR=8, DISPATCH=9, ERROR=10, BOOL=11,
          DECIMAL=14, I8=20, ARRAY=0x2000, VARIANT=12, UI1=17)

# (value put in, value expected back)
ROUND_TRIPS = [
    (0, 0), (-1, -1), (2**31 - 1, 2**31 - 1), (-2**31, -2**31),
    (2**31, 2**31), (-2**31 - 1, -2**31 - 1), (2**63 - 1, 2**63 - 1), (-2**63, -2**63),
    (2**64, float(2**64)),
    (1.5, 1.5), (-2.25e300, -2.25e300), (float("inf"), float("inf")),
    ("", ""), ("héllo wörld", "héllo wörld"), ("\U0001F600 emoji", "\U0001F600 emoji"), ("a\x00b", "a\x00b"),
    (True, True), (False, False),
    (None, None), (orin.Empty, orin.Empty),
    (b"", b""), (b"\x00\xff\x10", b"\x00\xff\x10"), (bytearray(b"xy"), b"xy"),
    (dt.datetime(2024, 2, 29, 13, 45, 30), dt.datetime(2024, 2, 29, 13, 45, 30)),
    (dt.datetime(1899, 12, 30), dt.datetime(1899, 12, 30)),
    (dt.datetime(1850, 6, 1, 6, 0), dt.datetime(1850, 6, 1, 6, 0)),
    (dt.datetime(2001, 1, 1, 0, 0, 0, 500000), dt.datetime(2001, 1, 1, 0, 0, 0, 500000)),
    (dt.datetime(2020, 5, 6, 7, 8, 9, tzinfo=dt.timezone.utc), dt.datetime(2020, 5, 6, 7, 8, 9)),
    (dt.date(2020, 1, 1), dt.datetime(2020, 1, 1)),
    (Decimal("1.5"), Decimal("1.5")), (Decimal("-123.4500"), Decimal("-123.4500")),
    (Decimal("79228162514264337593543950335"), Decimal("79228162514264337593543950335")),
    (Decimal("1e-28"), Decimal("1e-28")), (Decimal("12E+3"), Decimal("12000")),
    (orin.Currency("12.3456"), Decimal("12.3456")), (orin.Currency(-0.5), Decimal("-0.5")),
    (orin.ErrorValue(0x80004005), orin.ErrorValue(0x80004005)),
    ([1, "a", None, 2.5], [1, "a", None, 2.5]), ([], []), ((1, 2), [1, 2]),
    ([[1, 2, 3], [4, 5, 6]], [[1, 2, 3], [4, 5, 6]]),
    ([[[1, 2], [3, 4]], [[5, 6], [7, 8]]], [[[1, 2], [3, 4]], [[5, 6], [7, 8]]]),
    ([[1, 2], [3]], [[1, 2], [3]]),
    ([[1, 2], "ab"], [[1, 2], "ab"]),
    ([b"\x01", [orin.Empty]], [b"\x01", [orin.Empty]]),
]


def same(a, b):
    if isinstance(a, float) and isinstance(b, float) and math.isnan(a):
        return math.isnan(b)
    if isinstance(a, list) and isinstance(b, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    return type(a) is type(b) and a == b


@pytest.mark.parametrize("value,expected", ROUND_TRIPS, ids=[repr(v)[:40] for v, _ in ROUND_TRIPS])
def test_round_trip_through_a_dictionary_item(d, value, expected):
    d["k"] = value
    back = d["k"]
    assert same(back, expected), (value, back)
    assert same(d.Item("k"), expected)


def test_nan_survives(d):
    d["k"] = float("nan")
    assert math.isnan(d["k"])


def test_objects_come_back_as_the_same_object(d):
    other = orin.create("ORINDICT.OrinDictionary")
    other["x"] = 1
    d["o"] = other
    back = d["o"]
    assert back == other and hash(back) == hash(other)
    assert back["x"] == 1
    d["list"] = [other, 3]
    assert d["list"][0] == other


KINDS = [
    (5, VT["I4"]), (-2**31, VT["I4"]), (2**31, VT["I8"]), (-2**63, VT["I8"]), (2**63, VT["R8"]),
    (1.0, VT["R8"]), ("s", VT["BSTR"]), (True, VT["BOOL"]), (None, VT["NULL"]), (orin.Empty, VT["EMPTY"]),
    (b"ab", VT["ARRAY"] | VT["UI1"]), ([1, 2], VT["ARRAY"] | VT["VARIANT"]),
    ([[1], [2]], VT["ARRAY"] | VT["VARIANT"]), (dt.datetime(2000, 1, 1), VT["DATE"]),
    (Decimal("2.5"), VT["DECIMAL"]), (orin.Currency(1), VT["CY"]), (orin.ErrorValue(1), VT["ERROR"]),
    (orin.Ref(7), (0x4000 | VT["VARIANT"], 7)),     # by reference; the call returns it too
]


@pytest.mark.parametrize("value,kind", KINDS, ids=[repr(v)[:30] for v, _ in KINDS])
def test_variant_kind_chosen_for_a_python_value(probe, value, kind):
    assert probe.Kind(value) == kind


def test_objects_pass_as_dispatch(probe, d):
    assert probe.Kind(d) == VT["DISPATCH"]


CONVERSIONS = [
    # The date number counts days from 1899-12-30; before it, the time counts away from it.
    (dt.datetime(1900, 1, 1, 12), VT["R8"], 2.5),
    (dt.datetime(1899, 12, 29, 6), VT["R8"], -1.25),
    (-1.25, VT["DATE"], dt.datetime(1899, 12, 29, 6)),
    (Decimal("-1.5"), VT["R8"], -1.5),
    (orin.Currency("1.2345"), VT["R8"], 1.2345),
    (2.5, VT["CY"], Decimal("2.5000")),
    (7, VT["DECIMAL"], Decimal("7")),
]


@pytest.mark.parametrize("value,kind,expected", CONVERSIONS)
def test_runtime_reads_values_as_python_meant_them(probe, value, kind, expected):
    assert same(probe.Convert(value, kind), expected)


@pytest.mark.parametrize("value,error", [
    (1 + 2j, TypeError),                 # any other object becomes an automation object
    (Decimal("NaN"), ValueError),
    (Decimal("1e40"), ValueError),
    (orin.Currency(10**18), ValueError),
])
def test_values_without_a_variant_form_are_refused(d, value, error):
    with pytest.raises(error):
        d["k"] = value
    assert d.Count == 0


def test_decimal_with_too_many_places_is_rounded_half_even(d):
    d["k"] = Decimal("0." + "0" * 27 + "25")   # 2.5e-28
    assert d["k"] == Decimal("2e-28")


def test_empty_null_and_missing_are_distinct():
    assert orin.Empty is not None and not orin.Empty
    assert repr(orin.Empty) == "orin.Empty"
    assert orin.Missing == orin.ErrorValue(0x80020004)
    assert orin.Missing.name == "DISP_E_PARAMNOTFOUND"
