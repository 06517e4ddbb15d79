// Events through the subscription filter, sinks and connections, Notify, and the enumerator.
#include <gtest/gtest.h>

#include "dict_test_util.h"
#include "orin/enumvariant.h"

namespace orin::dicttest {
namespace {

TEST(DictionaryEvents, NoSubscriptionListNoEvents) {
  auto d = NewDict();
  auto sink = ComPtr<EventSink>::Attach(new EventSink());
  Connect(d.get(), sink.get());
  Add(d.get(), S("v"), "a");
  d->put_Item(S("a"), S("w"));
  d->Remove1(S("a"));
  // Notify still succeeds when no subscription list exists; it just raises nothing.
  EXPECT_EQ(d->Notify(B("a").get(), S("n")), S_OK);
  EXPECT_TRUE(sink->events().empty());
}

TEST(DictionaryEvents, FilterBySubscriptionPatterns) {
  auto d = NewDict();
  auto sink = ComPtr<EventSink>::Attach(new EventSink());
  Connect(d.get(), sink.get());
  ComPtr<IOrinDictionary> subs;
  ASSERT_EQ(d->get_Subscriptions(subs.put()), S_OK);
  ComPtr<IOrinDictionary> again;
  ASSERT_EQ(d->get_Subscriptions(again.put()), S_OK);
  // get_Subscriptions hands back the same live object each time, so patterns added through subs
  // filter this dictionary's events.
  EXPECT_EQ(subs.get(), again.get());  // the same live list
  // "a*" as a wildcard matches without regard to case: "Apple" and "abc" pass; "banana", "b" and
  // the keyless item do not.
  Add(subs.get(), S("a*"), nullptr);
  Add(d.get(), S("1"), "Apple");
  Add(d.get(), S("2"), "banana");
  Add(d.get(), S("3"), nullptr);
  EXPECT_EQ(d->Notify(B("abc").get(), S("v")), S_OK);
  EXPECT_EQ(d->Notify(B("b").get(), S("v")), S_OK);
  // The change event carries the key as written by the caller ("APPLE"), with the index of the
  // item it found.
  d->put_Item(S("APPLE"), S("4"));
  d->Remove1(I(1));
  EXPECT_EQ(sink->events(), (std::vector<std::string>{"OnAdd(Apple,1,1)", "OnNotify(abc,v)", "OnChange(APPLE,1,4)",
                                                      "OnRemove(Apple,1)"}));
  // "*" lets everything through, keyless items included.
  sink->clear();
  Add(subs.get(), S("*"), nullptr);
  Add(d.get(), S("5"), nullptr);
  // The keyless item added third passes now that "*" is in the list.
  EXPECT_EQ(sink->events(), std::vector<std::string>{"OnAdd(<none>,3,5)"});
  // The list's own mode decides how its patterns read.
  sink->clear();
  // Index 2 of the list is the "*" just added, which leaves "a*" alone.
  subs->Remove1(I(2));
  subs->put_UseRegExpPatterns(VARIANT_TRUE);
  // As a regular expression "a*" can match an empty run at the start, so any key passes.
  Add(d.get(), S("6"), "xa");  // "a*" as a regular expression matches anything
  EXPECT_EQ(sink->events(), std::vector<std::string>{"OnAdd(xa,4,6)"});
}

TEST(DictionaryEvents, IndexesFollowRemovalsAndReordering) {
  auto d = DictOf({{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}});
  ComPtr<IOrinDictionary> subs;
  d->get_Subscriptions(subs.put());
  Add(subs.get(), S("*"), nullptr);
  auto sink = ComPtr<EventSink>::Attach(new EventSink());
  Connect(d.get(), sink.get());
  d->Remove1(S("a"));
  d->Remove1(S("b"));
  // After a and b are gone, c and d sit at 1 and 2; "D" finds d under folding and the event gives
  // its current index 2.
  d->put_Item(S("D"), S("x"));  // moved from place 4 to 2
  d->ReverseOrder();
  // ReverseOrder leaves d at 1 and c at 2.
  d->put_Item(S("c"), S("y"));  // now last
  d->Remove1(S("d"));
  EXPECT_EQ(sink->events(), (std::vector<std::string>{"OnRemove(a,1)", "OnRemove(b,1)", "OnChange(D,2,x)",
                                                      "OnChange(c,2,y)", "OnRemove(d,1)"}));
}

TEST(DictionaryEvents, SinksInSlotOrderAndTwiceWhenConnectedTwice) {
  auto d = NewDict();
  ComPtr<IOrinDictionary> subs;
  d->get_Subscriptions(subs.put());
  Add(subs.get(), S("*"), nullptr);
  auto sink = ComPtr<EventSink>::Attach(new EventSink());
  uint32_t c1 = Connect(d.get(), sink.get());
  uint32_t c2 = Connect(d.get(), sink.get());
  // Each Advise gets its own cookie, and the one sink is called once per connection.
  EXPECT_NE(c1, c2);
  d->Notify(B("k").get(), I(1));
  EXPECT_EQ(sink->events().size(), 2u);
  Disconnect(d.get(), c1);
  sink->clear();
  d->Notify(B("k").get(), I(1));
  EXPECT_EQ(sink->events().size(), 1u);
  Disconnect(d.get(), c2);

  // A sink that does not answer for the event interface is refused.
  ComPtr<IConnectionPointContainer> cpc;
  ASSERT_EQ(d->QueryInterface(IID_IConnectionPointContainer, cpc.putVoid()), S_OK);
  ComPtr<IConnectionPoint> cp;
  ASSERT_EQ(cpc->FindConnectionPoint(IID__IOrinDictionaryEvents, cp.put()), S_OK);
  auto other = NewDict();  // a dispatch object, but not an event sink
  uint32_t cookie = 0;
  // The dictionary does not answer for the event interface, so Advise refuses it.
  EXPECT_EQ(cp->Advise(other.get(), &cookie), CONNECT_E_CANNOTCONNECT);
  // Only the event interface has a connection point.
  EXPECT_EQ(cpc->FindConnectionPoint(IID_IOrinDictionary, cp.put()), CONNECT_E_NOCONNECTION);
}

TEST(DictionaryEvents, SinkMayCallBackIntoTheDictionary) {
  // Events are raised after the lock is released: a handler that reads and changes the
  // dictionary must neither deadlock nor see a half-made change.
  auto d = NewDict();
  ComPtr<IOrinDictionary> subs;
  d->get_Subscriptions(subs.put());
  Add(subs.get(), S("*"), nullptr);
  auto sink = ComPtr<EventSink>::Attach(new EventSink());
  std::vector<int32_t> countsSeen;
  IOrinDictionary* dp = d.get();
  sink->onEvent = [&](DISPID id) {
    int32_t n = 0;
    dp->get_Count(&n);
    countsSeen.push_back(n);
    // Each nested Add raises OnAdd again before the outer call returns: counts 1, 2, then 3, where
    // the adding stops.
    if (id == dictevent::OnAdd && n < 3) Add(dp, S("more"), nullptr);  // nested add, raises again
    if (id == dictevent::OnRemove) dp->put_Item(I(1), S("changed"));
  };
  Connect(d.get(), sink.get());
  Add(d.get(), S("first"), "k");
  EXPECT_EQ(countsSeen, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(d->Remove1(S("k")), S_OK);
  EXPECT_EQ(Values(d.get()), (std::vector<std::string>{"changed", "more"}));
  EXPECT_EQ(sink->events().back(), "OnChange(,1,changed)");
}

TEST(DictionaryEnumerator, LiveViewOverValues) {
  auto d = ListOf({"a", "b", "c"});
  ComPtr<IUnknown> unk;
  ASSERT_EQ(d->get__NewEnum(unk.put()), S_OK);
  ComPtr<IEnumVARIANT> e;
  ASSERT_EQ(unk.As(&e), S_OK);
  Variant out[4];
  uint32_t got = 99;
  // Asking for 4 with 3 left gives S_FALSE and got = 3.
  EXPECT_EQ(e->Next(4, out, &got), S_FALSE);
  ASSERT_EQ(got, 3u);
  EXPECT_EQ(Text(out[0]) + Text(out[1]) + Text(out[2]), "abc");
  for (auto& v : out) VariantClear(&v);
  EXPECT_EQ(e->Reset(), S_OK);
  EXPECT_EQ(e->Next(1, out, &got), S_OK);
  EXPECT_EQ(Text(out[0]), "a");
  VariantClear(&out[0]);
  // Items added meanwhile come next; the clone goes on from the same place.
  Add(d.get(), S("d"), nullptr);
  // The list is now b, c, d; the enumerator has fetched one item, so its next place is 2.
  d->Remove1(I(1));
  ComPtr<IEnumVARIANT> clone;
  ASSERT_EQ(e->Clone(clone.put()), S_OK);
  EXPECT_EQ(e->Next(1, out, &got), S_OK);
  EXPECT_EQ(Text(out[0]), "c");  // place 2 is now "c"
  VariantClear(&out[0]);
  // The clone starts from the same place; a null fetched count is accepted when one item is asked
  // for.
  EXPECT_EQ(clone->Next(1, out, nullptr), S_OK);
  EXPECT_EQ(Text(out[0]), "c");
  VariantClear(&out[0]);
  // A null output array is refused for a count of one, accepted for a count of zero.
  EXPECT_EQ(e->Next(1, nullptr, &got), E_INVALIDARG);
  EXPECT_EQ(e->Next(0, nullptr, &got), S_OK);

  ComPtr<IUnknown> unk2;
  ASSERT_EQ(d->get__NewEnum(unk2.put()), S_OK);
  ComPtr<IEnumVARIANT> fresh;
  ASSERT_EQ(unk2.As(&fresh), S_OK);
  // Skipping past the end gives S_FALSE and leaves the enumerator at the end, so Next then fetches
  // nothing.
  EXPECT_EQ(fresh->Skip(5), S_FALSE);
  EXPECT_EQ(fresh->Next(1, out, &got), S_FALSE);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(fresh->Reset(), S_OK);
  // Skipping exactly the item count succeeds.
  EXPECT_EQ(fresh->Skip(3), S_OK);
  // Only IUnknown and IEnumVARIANT.
  ComPtr<IDispatch> disp;
  EXPECT_EQ(unk2.As(&disp), E_NOINTERFACE);
}

TEST(DictionaryEnumerator, KeepsItsDictionaryAlive) {
  ComPtr<IEnumVARIANT> e;
  {
    auto d = ListOf({"only"});
    ComPtr<IUnknown> unk;
    ASSERT_EQ(d->get__NewEnum(unk.put()), S_OK);
    ASSERT_EQ(unk.As(&e), S_OK);
  }
  Variant v;
  VariantInit(&v);
  // The dictionary's last outside reference went with the block; the enumerator still reads it, so
  // it must hold a reference of its own.
  EXPECT_EQ(e->Next(1, &v, nullptr), S_OK);
  EXPECT_EQ(Text(v), "only");
  VariantClear(&v);
}

}  // namespace
}  // namespace orin::dicttest
