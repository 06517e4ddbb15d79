# Late-bound calls: properties, methods, optional and by-reference arguments, the default
# member, Count and _NewEnum, and the errors dispatch reports.
import pytest

import orin
from conftest import DICT_SERVER


def fill(d, pairs):
    for key, value in pairs:
        d.Add(value, key)


def test_create_by_progid_versioned_progid_and_class_identifier():
    for name in ("ORINDICT.OrinDictionary", "orindict.orindictionary.1",
                 "{47DF2B5F-F71D-4391-AD86-6EC441E47B16}"):
        obj = orin.create(name)
        obj.Add(1, "one")
        assert obj.Count == 1


@pytest.mark.parametrize("name,code", [
    ("ORINDICT.NoSuchClass", "REGDB_E_CLASSNOTREG"),
    ("{47DF2B5F-F71D-4391", "CO_E_CLASSSTRING"),
    ("{00000000-0000-0000-0000-000000000001}", "REGDB_E_CLASSNOTREG"),
])
def test_create_failures(name, code):
    with pytest.raises(orin.Error) as e:
        orin.create(name)
    assert e.value.name == code


def test_properties_methods_and_optional_arguments(d):
    assert d.Add("first") == 1          # Key left out: a keyless item
    assert d.Add("second", "k2") == 2
    assert d.Count == 2 and len(d) == 2
    assert d.KeyAtIndex(1) == "" and d.KeyAtIndex(2) == "k2"
    assert d.UseRegExpPatterns is False
    d.UseRegExpPatterns = True
    assert d.UseRegExpPatterns is True
    assert d.Contains1("K2") is True and d.Contains1("nope") is False
    assert d.GetSubPath("a/b/c", 2) == "b"        # NumComponents left out
    assert d.GetSubPath("a/b/c", 2, 2) == "b/c"


def test_attribute_access_never_runs_a_method(d):
    fill(d, [("b", 1), ("a", 2)])
    method = d.ReverseOrder
    assert isinstance(method, orin.Method)
    assert d.KeyAtIndex(1) == "b"      # not reversed by reading the attribute
    method()
    assert d.KeyAtIndex(1) == "a"
    assert d.Count == 2                # reading d.Add did not add


def test_default_member_item_and_calls(d):
    d["Alpha"] = 1
    d["alpha"] = 2                     # same key, other case: a change
    assert d.Count == 1 and d["ALPHA"] == 2
    assert d[1] == 2 and d[1.0] == 2   # an index
    assert d("alpha") == 2             # calling the object calls its default member
    d[1] = "changed"
    assert d["alpha"] == "changed"


def test_property_with_optional_arguments_read_and_called(d):
    fill(d, [("apple", 1), ("avocado", 2), ("banana", 3)])
    assert len(d.Keys) == 3                         # Pattern left out: "*"
    assert list(d.Keys("a*")) == ["apple", "avocado"]
    assert d.IndexOfKey("a*", 2) == 2
    assert list(d.Subscriptions) == []


def test_parameterised_property_by_index_syntax():
    pic = orin.create("ORINCORE.OrinPicture")
    pic.WidthPixels = 4
    pic.HeightPixels = 3
    pic.Pixel[1, 2] = 0x00336699
    assert pic.Pixel[1, 2] == 0x00336699
    assert pic.Pixel(1, 2) == 0x00336699


def test_object_results_are_wrapped_again(d):
    fill(d, [("x/y", 1), ("x/z", 2)])
    clone = d.Clone()
    assert isinstance(clone, orin.Object) and clone != d
    assert clone["x/z"] == 2
    parts = d.BreakPath("a/b/c")
    assert list(parts) == ["a", "b", "c"]
    assert list(d.BreakPath(d.JoinPath(parts))) == ["a", "b", "c"]


def test_by_reference_arguments_come_back(probe):
    a, b = orin.Ref(1), orin.Ref("two")
    assert probe.Swap(a, b) == (orin.Empty, "two", 1)
    assert a.value == "two" and b.value == 1
    # An out-parameter of a scalar kind, given as a reference to a Variant.
    assert probe.Divide(17, 5, orin.Ref()) == (3, 2)
    remainder = orin.Ref()
    quotient, rest = probe.Divide(-7, 2, remainder)
    assert (quotient, rest, remainder.value) == (-3, -1, -1)


def test_enumeration(d):
    assert list(d) == []
    fill(d, [("a", 1), ("b", "two"), (None, 3.5)])
    assert list(d) == [1, "two", 3.5]
    it = iter(d)
    assert next(it) == 1
    d.Remove1(1)                       # the enumerator is a live view
    assert list(it) == [3.5]
    assert [v for v in d.Keys()] == ["b"]
    assert sum(1 for _ in d) == 2


ERRORS = [
    # (call, result code name, argument blamed)
    (lambda d: d["missing"], "E_INVALIDARG", None),
    (lambda d: d[0], "E_INVALIDARG", None),
    (lambda d: d.Add(2, "KEY"), "E_FAIL", None),
    (lambda d: d.KeyAtIndex("abc"), "DISP_E_TYPEMISMATCH", 0),
    (lambda d: d.GetSubPath("a/b", 1, 70000), "DISP_E_OVERFLOW", 2),
    (lambda d: d.Add(1, "k", 3), "DISP_E_BADPARAMCOUNT", None),
    (lambda d: setattr(d, "Count", 5), "DISP_E_MEMBERNOTFOUND", None),
    (lambda d: orin.create("ORINDICT.OrinDictionary").Array, "E_FAIL", None),
    (lambda d: d.Remove(""), "E_INVALIDARG", None),
]


@pytest.mark.parametrize("call,name,argument", ERRORS)
def test_dispatch_errors(d, call, name, argument):
    d.Add(1, "key")
    with pytest.raises(orin.Error) as e:
        call(d)
    assert e.value.name == name
    assert e.value.hresult == orin.Error(e.value.hresult).hresult > 0x80000000
    assert e.value.argument == argument
    assert name in str(e.value)


def test_error_codes_are_unsigned_with_their_names(d):
    with pytest.raises(orin.Error) as e:
        d["missing"]
    assert e.value.hresult == 0x80070057 and e.value.name == "E_INVALIDARG" and e.value.member == "Item"
    assert orin.hresult_name(0x80020003) == "DISP_E_MEMBERNOTFOUND"


def test_unknown_names(d):
    with pytest.raises(orin.UnknownNameError) as e:
        d.NoSuchMember
    assert e.value.name == "DISP_E_UNKNOWNNAME"
    assert isinstance(e.value, AttributeError) and isinstance(e.value, orin.Error)
    assert not hasattr(d, "NoSuchMember")
    assert hasattr(d, "count")          # names ignore case
    with pytest.raises(orin.UnknownNameError):
        d.Nope = 1


def test_failing_call_in_the_probe(probe):
    with pytest.raises(orin.Error) as e:
        probe.Divide(1, 0, orin.Ref())
    assert e.value.name == "DISP_E_DIVBYZERO"


def test_invoke_by_name(d):
    d.Add(1, "a")
    assert orin.invoke(d, "Keys", "*").Count == 1
    assert orin.invoke(d, "count") == 1


def test_registry_is_the_one_the_environment_names():
    import os
    assert orin.registry_path() == os.environ["ORIN_REGISTRY"]
    assert orin._module_can_unload(DICT_SERVER) in (True, False)


def test_keyword_arguments(d):
    assert d.Add(Value="v1", Key="k1") == 1
    assert d.Add("v2", Key="k2") == 2
    assert d.Add(key="k3", value="v3") == 3                # names ignore case
    assert [d.KeyAtIndex(i) for i in (1, 2, 3)] == ["k1", "k2", "k3"]
    assert d.GetSubPath("a/b/c", NumComponents=2, Index=1) == "a/b"
    assert d.IndexOfKey("k*", NextIndex=2) == 2
    d.KeySort(SortAscending=True)      # this sort's True puts the largest key first
    assert d.KeyAtIndex(1) == "k3"
    d.KeySort(SortAscending=False)
    assert d.KeyAtIndex(1) == "k1"
    with pytest.raises(orin.Error) as e:
        d.Add(1, Nope=2)
    assert e.value.name == "DISP_E_UNKNOWNNAME" and e.value.argument == "Nope"
    with pytest.raises(orin.Error) as e:
        d.GetSubPath("a/b", Index="x")
    assert e.value.name == "DISP_E_TYPEMISMATCH" and e.value.argument == "Index"
    with pytest.raises(orin.Error) as e:
        d.Add("v", Value="w")                               # Value given twice
    assert e.value.name == "DISP_E_PARAMNOTFOUND"
    pic = orin.create("ORINCORE.OrinPicture")
    pic.WidthPixels, pic.HeightPixels = 8, 8
    pic.ScaleTo(HeightPixels=2, WidthPixels=4)
    assert (pic.WidthPixels, pic.HeightPixels) == (4, 2)
