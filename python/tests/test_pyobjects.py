# Python objects handed to components: they travel as automation objects, come back as
# themselves, answer late-bound calls by their method and attribute names (from any thread),
# report their exceptions as unraisable, and are let go when the component lets go.
import gc
import sys
import weakref

import pytest

import orin

METHOD, GET, PUT = 1, 2, 4


class Lamp:
    def __init__(self):
        self.Colour = "red"
        self.calls = []

    def Switch(self, on, level=10):
        self.calls.append((on, level))
        return level if on else 0

    def Fail(self):
        raise ValueError("the bulb is gone")

    @property
    def Broken(self):
        raise RuntimeError("no reading")


def test_a_python_object_comes_back_as_itself_and_is_let_go(d):
    lamp = Lamp()
    d["lamp"] = lamp
    d.Add(lamp)                                 # the same object twice: one automation object
    assert d["lamp"] is lamp and d[2] is lamp
    assert list(d) == [lamp, lamp]
    assert orin._live_python_objects() == 1
    alive = weakref.ref(lamp)
    del lamp
    gc.collect()
    assert alive() is not None                  # the dictionary holds it
    d.Remove1("lamp")
    assert alive() is not None
    d.Remove1(1)
    gc.collect()
    assert alive() is None
    assert orin._live_python_objects() == 0


@pytest.mark.parametrize("on_thread", [False, True])
def test_late_bound_calls_reach_methods_and_attributes(probe, on_thread):
    lamp = Lamp()
    call = lambda name, flags, args=orin.Missing: probe.CallByName(lamp, name, flags, args, on_thread)  # noqa: E731
    assert call("switch", METHOD, [True, 3]) == 3           # names without regard to case
    assert call("SWITCH", METHOD | GET, [False]) == 0
    assert lamp.calls == [(True, 3), (False, 10)]
    assert call("colour", GET) == "red"
    assert call("Colour", METHOD | GET) == "red"
    call("COLOUR", PUT, ["green"])
    assert lamp.Colour == "green"
    cases = [
        ("Switch", GET, orin.Missing, "DISP_E_MEMBERNOTFOUND"),      # a plain read never runs a method
        ("Colour", GET, [1], "DISP_E_BADPARAMCOUNT"),
        ("Nothing", METHOD, orin.Missing, "DISP_E_UNKNOWNNAME"),
        ("__class__", GET, orin.Missing, "DISP_E_UNKNOWNNAME"),       # Python's own names stay hidden
    ]
    for name, flags, args, error in cases:
        with pytest.raises(orin.Error) as e:
            call(name, flags, args)
        assert e.value.name == error, name


def test_exceptions_in_python_are_reported_and_fail_the_call(probe, monkeypatch):
    reported = []
    monkeypatch.setattr(sys, "unraisablehook", lambda info: reported.append(info.exc_value))
    lamp = Lamp()
    for name, flags in (("Fail", METHOD), ("Broken", GET)):
        with pytest.raises(orin.Error) as e:
            probe.CallByName(lamp, name, flags, orin.Missing, True)
        assert e.value.name == "DISP_E_EXCEPTION"
    assert [type(x) for x in reported] == [ValueError, RuntimeError]


def test_plain_data_without_a_variant_form_is_still_refused(d):
    for value in (1 + 2j, {"a": 1}, {1, 2}, frozenset()):
        with pytest.raises(TypeError):
            d["k"] = value
    assert d.Count == 0 and orin._live_python_objects() == 0


def test_a_failing_property_get_raises_and_members_needing_arguments_stay_callable(d):
    d["2003"] = 1                               # no XML element can be named "2003"
    with pytest.raises(orin.Error) as e:
        d.XMLString
    assert e.value.member == "XMLString" and e.value.hresult & 0x80000000
    # Members that need arguments, Variant parameters included, are still read as callables.
    for member in ("Item", "KeyAtIndex", "SubKeys", "Match"):
        assert isinstance(getattr(d, member), orin.Method), member
    shdict = orin.create("ORINDICT.OrinShDict")
    assert isinstance(shdict.Subscriptions, orin.Method)
    assert d.Item("2003") == 1 and d.KeyAtIndex(1) == "2003"
