// OrinBuffer: resizing, byte access, byte arrays and binary strings, files, pointer locks and
// the marshal record.
#include <atomic>
#include <chrono>
#include <thread>

#include "imaging_test_support.h"
#include "orin/message_queue.h"
#include "orin/stream.h"
#include "orin/window.h"

namespace orin::imaging::test {
namespace {

using namespace std::chrono_literals;

TEST(Buffer, GrowthIsZeroFilledAndShrinkingToZeroFreesTheStorage) {
  auto b = BufferWith("abc");
  ASSERT_EQ(b->put_Length(6), S_OK);
  EXPECT_EQ(BytesOf(b.get()), std::string("abc\0\0\0", 6));
  ASSERT_EQ(b->put_Length(2), S_OK);
  EXPECT_EQ(BytesOf(b.get()), "ab");
  ASSERT_EQ(b->put_Length(0), S_OK);
  // p starts out non-null, so the check below proves that get__Pointer writes nullptr after
  // shrinking to zero.
  uint8_t* p = reinterpret_cast<uint8_t*>(1);
  ASSERT_EQ(b->get__Pointer(&p), S_OK);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(b->put_Length(-1), E_INVALIDARG);
  EXPECT_EQ(b->get_Length(nullptr), E_POINTER);
}

TEST(Buffer, ByteIndexChecks) {
  auto b = BufferWith("xyz");
  uint8_t v = 0;
  struct Case {
    int32_t index;
    uint8_t* out;
    HRESULT expected;
  } cases[] = {{0, &v, S_OK}, {2, &v, S_OK}, {3, &v, E_INVALIDARG}, {-1, &v, E_INVALIDARG},
               {-1, nullptr, E_INVALIDARG},  // the index is tested before the out-pointer
               {0, nullptr, E_POINTER}};
  // The index is streamed into the failure message so that a failing case can be identified.
  for (const auto& c : cases) EXPECT_EQ(b->get_Byte(c.index, c.out), c.expected) << c.index;
  EXPECT_EQ(b->put_Byte(1, 'Q'), S_OK);
  EXPECT_EQ(b->put_Byte(3, 'Q'), E_INVALIDARG);
  EXPECT_EQ(b->put_Byte(-1, 'Q'), E_INVALIDARG);
  EXPECT_EQ(BytesOf(b.get()), "xQz");
}

TEST(Buffer, ByteArrayShapesThatAreRefusedLeaveTheBufferAlone) {
  auto b = BufferWith("keep");
  SafeArrayBound two[2] = {{2, 0}, {2, 0}};
  SafeArray* longs = SafeArrayCreateVector(VT_I4, 0, 3);
  Var cases[] = {
      Var::AttachArray(SafeArrayCreate(VT_UI1, 2, two), VT_UI1),  // two dimensions
      ByteArray("abc", 1),                                        // lower bound 1
      ByteArray(""),                                              // empty
      Var::AttachArray(longs, VT_I4),                             // integers
      Var::I4(5),                                                 // not an array
  };
  // Every refused shape must return E_INVALIDARG, and the contents check further down confirms
  // that none of them changed the buffer.
  for (auto& c : cases) EXPECT_EQ(b->put_ByteArray(c), E_INVALIDARG);
  // A byte array held by reference is refused too.
  Var direct = ByteArray("ref");
  // byRef points at direct's array without taking it over, so direct must outlive byRef.
  Var byRef = Var::Ref(VT_ARRAY | VT_UI1, &direct.parray);
  EXPECT_EQ(b->put_ByteArray(byRef), E_INVALIDARG);
  EXPECT_EQ(BytesOf(b.get()), "keep");

  ASSERT_EQ(b->put_ByteArray(ByteArray("12345")), S_OK);
  Var got;
  ASSERT_EQ(b->get_ByteArray(got.out()), S_OK);
  ASSERT_EQ(got.vt, VT_ARRAY | VT_UI1);
  EXPECT_EQ(got.parray->cDims, 1);
  EXPECT_EQ(got.parray->bounds[0].lLbound, 0);
  EXPECT_EQ(std::string(static_cast<char*>(got.parray->pvData), got.parray->bounds[0].cElements), "12345");

  // An empty buffer still yields a one-dimensional byte array, with zero elements, rather than an
  // empty variant.
  auto empty = NewBuffer();
  ASSERT_EQ(empty->get_ByteArray(got.out()), S_OK);
  EXPECT_EQ(got.vt, VT_ARRAY | VT_UI1);
  EXPECT_EQ(got.parray->bounds[0].cElements, 0u);
}

TEST(Buffer, BinaryStringsKeepOddLengthsAndRefuseEmptyOrNull) {
  auto b = NewBuffer();
  EXPECT_EQ(b->put_BinaryString(nullptr), E_POINTER);
  // A zero-byte string is refused as invalid, which is distinct from a null string, refused as
  // E_POINTER.
  Bstr empty = Bstr::Attach(SysAllocStringByteLen("", 0));
  EXPECT_EQ(b->put_BinaryString(empty.get()), E_INVALIDARG);
  Bstr three = Bstr::Attach(SysAllocStringByteLen("\x01\x02\xff", 3));
  ASSERT_EQ(b->put_BinaryString(three.get()), S_OK);
  int32_t n = 0;
  b->get_Length(&n);
  EXPECT_EQ(n, 3);
  Bstr back;
  ASSERT_EQ(b->get_BinaryString(back.out()), S_OK);
  EXPECT_EQ(SysStringByteLen(back.get()), 3u);
  EXPECT_EQ(std::memcmp(back.get(), "\x01\x02\xff", 3), 0);
}

TEST(Buffer, FillAndDuplicateGiveIndependentCopies) {
  auto b = BufferWith("abcd");
  ASSERT_EQ(b->FillBuffer(7), S_OK);
  EXPECT_EQ(BytesOf(b.get()), std::string(4, '\x07'));
  ComPtr<IOrinBuffer> copy;
  // Duplicate checks its out-pointer before making any copy.
  EXPECT_EQ(b->Duplicate(nullptr), E_POINTER);
  ASSERT_EQ(b->Duplicate(copy.put()), S_OK);
  ASSERT_NE(copy.get(), b.get());
  // A write to the original after duplication must not show in the copy, so the copy owns its own
  // storage.
  b->put_Byte(0, 1);
  EXPECT_EQ(BytesOf(copy.get()), std::string(4, '\x07'));
}

TEST(Buffer, LoadRangesFollowTheOffsetAndCountRules) {
  TempDir dir;
  const std::string path = dir.file("ten.bin");
  WriteBytes(path, "0123456789");
  Bstr name = Name(path);
  struct Case {
    Var offset, length;
    HRESULT expected;
    const char* contents;
  } cases[] = {
      {Var::Missing(), Var::Missing(), S_OK, "0123456789"},
      {Var::I4(4), Var::I4(6), S_OK, "456789"},
      {Var::I4(4), Var::Missing(), E_INVALIDARG, nullptr},  // the count defaults to the whole file
      {Var::Missing(), Var::I4(0), E_INVALIDARG, nullptr},
      {Var::I4(-1), Var::I4(2), E_INVALIDARG, nullptr},
      {Var::I4(9), Var::I4(2), E_INVALIDARG, nullptr},
      {Var::Utf8("2"), Var::Utf8("3"), S_OK, "234"},
      {Var::Utf8("two"), Var::Missing(), DISP_E_TYPEMISMATCH, nullptr},
  };
  // Each case starts from a buffer holding "old", so a refused load can be shown to leave the
  // previous contents intact.
  for (auto& c : cases) {
    auto b = BufferWith("old");
    EXPECT_EQ(b->Load(name.get(), c.offset, c.length), c.expected);
    EXPECT_EQ(BytesOf(b.get()), c.contents ? c.contents : "old");
  }
  auto b = NewBuffer();
  EXPECT_EQ(b->Load(nullptr, Var::Missing(), Var::Missing()), E_POINTER);
  // A missing file is reported as the errno-derived code for ENOENT.
  EXPECT_EQ(b->Load(Name(dir.file("missing")).get(), Var::Missing(), Var::Missing()), HResultFromErrno(ENOENT));
}

TEST(Buffer, StoreKeepsOrPurgesTheExistingFile) {
  TempDir dir;
  const std::string path = dir.file("out.bin");
  Bstr name = Name(path);
  auto b = BufferWith("abc");

  WriteBytes(path, "0123456789");
  // With purge False the bytes overwrite the file in place: "0123456789" with "abc" written at
  // offset 2 gives "01abc56789".
  ASSERT_EQ(b->Store(name.get(), VARIANT_FALSE, Var::I4(2)), S_OK);
  EXPECT_EQ(ReadBytes(path), "01abc56789");

  // Only exactly True purges.
  WriteBytes(path, "0123456789");
  // A value of 1 is not VARIANT_TRUE, so the file is kept. Writing at offset 8 extends it: 8 kept
  // bytes plus "abc" gives 11 bytes.
  ASSERT_EQ(b->Store(name.get(), static_cast<VARIANT_BOOL>(1), Var::I4(8)), S_OK);
  EXPECT_EQ(ReadBytes(path), "01234567abc");

  WriteBytes(path, "0123456789");
  // With purge True the file is emptied first, and the two bytes before offset 2 read back as
  // zeros.
  ASSERT_EQ(b->Store(name.get(), VARIANT_TRUE, Var::I4(2)), S_OK);
  EXPECT_EQ(ReadBytes(path), std::string("\0\0abc", 5));

  auto empty = NewBuffer();
  // Storing an empty buffer with purge leaves a zero-length file.
  ASSERT_EQ(empty->Store(name.get(), VARIANT_TRUE, Var::Missing()), S_OK);
  EXPECT_EQ(ReadBytes(path), "");
  EXPECT_EQ(b->Store(name.get(), VARIANT_TRUE, Var::I4(-1)), E_INVALIDARG);
  EXPECT_EQ(b->Store(nullptr, VARIANT_TRUE, Var::Missing()), E_POINTER);
  EXPECT_EQ(b->Store(Name(dir.file("no/such/dir")).get(), VARIANT_TRUE, Var::Missing()), HResultFromErrno(ENOENT));
}

TEST(Buffer, ResizeWaitsForAPointerLockHeldByAnotherThread) {
  auto b = BufferWith("abc");
  std::atomic<bool> locked{false}, release{false};
  std::thread holder([&] {
    b->_LockPointer();
    locked = true;
    while (!release) std::this_thread::sleep_for(1ms);
    b->_UnlockPointer();
  });
  while (!locked) std::this_thread::sleep_for(1ms);
  std::atomic<bool> resized{false};
  std::thread resizer([&] {
    EXPECT_EQ(b->put_Length(100), S_OK);
    resized = true;
  });
  // If resized is still false after 150 ms, put_Length is being held off by the other thread's
  // lock.
  std::this_thread::sleep_for(150ms);
  EXPECT_FALSE(resized);  // still held off
  // Reads and writes that do not resize go on meanwhile.
  uint8_t v = 0;
  EXPECT_EQ(b->get_Byte(0, &v), S_OK);
  release = true;
  holder.join();
  // Joining the holder first means the lock is released, which lets the resizer finish.
  resizer.join();
  EXPECT_TRUE(resized);
  int32_t n = 0;
  b->get_Length(&n);
  EXPECT_EQ(n, 100);
}

TEST(Buffer, ResizingThreadServesTheMessageThatReleasesItsOwnLock) {
  // A single-threaded caller holds a lock and resizes; the release arrives as a message that
  // the pumping wait dispatches.
  auto b = BufferWith("abc");
  HWND window = CreateMessageWindow([&](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (msg == WM_USER) b->_UnlockPointer();
    return 0;
  });
  ASSERT_NE(window, nullptr);
  // The lock is taken on the test thread itself, and only the window handler will release it.
  b->_LockPointer();
  std::thread poster([&] {
    std::this_thread::sleep_for(50ms);
    PostMessage(window, WM_USER, 0, 0);
  });
  // put_Length waits on this thread's own lock. The pumping wait dispatches the posted WM_USER,
  // and its handler unlocks, letting the resize complete. A wait that did not pump messages would
  // hang here.
  EXPECT_EQ(b->put_Length(8), S_OK);
  poster.join();
  DestroyWindow(window);
}

TEST(Buffer, ExtraUnlocksAreHarmless) {
  auto b = BufferWith("abc");
  // Unlocks at count 0 return at once, so the following lock and unlock pair leaves the count at 0
  // and the resize does not wait.
  b->_UnlockPointer();
  b->_UnlockPointer();
  b->_LockPointer();
  b->_UnlockPointer();
  EXPECT_EQ(b->put_Length(1), S_OK);
}

std::string StreamBytes(IStream* s) {
  std::string bytes;
  EXPECT_EQ(GetMemoryStreamBytes(s, &bytes), S_OK);
  return bytes;
}

TEST(Buffer, MarshalRecordIsTheLengthAndTheBytes) {
  auto b = BufferWith("hello");
  ComPtr<IMarshal> m;
  ASSERT_EQ(b->QueryInterface(IID_IMarshal, m.putVoid()), S_OK);
  CLSID clsid;
  ASSERT_EQ(m->GetUnmarshalClass(IID_IOrinBuffer, nullptr, MSHCTX_DIFFERENTMACHINE, nullptr, 0, &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_OrinBuffer);
  uint32_t size = 0;
  ASSERT_EQ(m->GetMarshalSizeMax(IID_IOrinBuffer, nullptr, 0, nullptr, 0, &size), S_OK);
  // Nine bytes: a 4-byte length plus the five bytes of "hello".
  EXPECT_EQ(size, 9u);
  ComPtr<IStream> s;
  ASSERT_EQ(CreateMemoryStream(s.put()), S_OK);
  ASSERT_EQ(m->MarshalInterface(s.get(), IID_IOrinBuffer, nullptr, 0, nullptr, 0), S_OK);
  // The length is written little-endian, so 5 appears as 05 00 00 00.
  EXPECT_EQ(StreamBytes(s.get()), std::string("\x05\0\0\0hello", 9));

  // The stream is rewound so that unmarshalling reads the record from its start.
  ASSERT_EQ(s->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
  auto fresh = NewBuffer();
  ComPtr<IMarshal> um;
  fresh->QueryInterface(IID_IMarshal, um.putVoid());
  ComPtr<IOrinBuffer> copy;
  ASSERT_EQ(um->UnmarshalInterface(s.get(), IID_IOrinBuffer, copy.putVoid()), S_OK);
  EXPECT_NE(copy.get(), b.get());
  EXPECT_EQ(BytesOf(copy.get()), "hello");
}

TEST(Buffer, DamagedMarshalRecordsFailCleanly) {
  // Short or missing bytes give STG_E_READFAULT. A length with the top bit set is E_INVALIDARG,
  // and a zero length unmarshals as an empty buffer.
  struct Case {
    std::string record;
    HRESULT expected;
  } cases[] = {
      {"", STG_E_READFAULT},
      {std::string("\x05\0", 2), STG_E_READFAULT},
      {std::string("\x05\0\0\0hel", 7), STG_E_READFAULT},
      {std::string("\xff\xff\xff\x7f", 4), STG_E_READFAULT},  // 2 GiB claimed, nothing there
      {std::string("\xff\xff\xff\xff", 4), E_INVALIDARG},
      {std::string("\0\0\0\0", 4), S_OK},
  };
  for (const auto& c : cases) {
    ComPtr<IStream> s;
    ASSERT_EQ(CreateMemoryStreamFrom(c.record.data(), c.record.size(), s.put()), S_OK);
    auto fresh = NewBuffer();
    ComPtr<IMarshal> um;
    fresh->QueryInterface(IID_IMarshal, um.putVoid());
    ComPtr<IOrinBuffer> out;
    EXPECT_EQ(um->UnmarshalInterface(s.get(), IID_IOrinBuffer, out.putVoid()), c.expected);
  }
}

TEST(Buffer, DispatchReachesTheMembersByName) {
  auto b = BufferWith("abc");
  ComPtr<IDispatch> d;
  ASSERT_EQ(b->QueryInterface(IID_IDispatch, d.putVoid()), S_OK);
  Var result;
  ASSERT_EQ(InvokeName(d.get(), u"length", DISPATCH_PROPERTYGET, {}, result.out()), S_OK);
  EXPECT_EQ(result.lVal, 3);
  TempDir dir;
  Var file = Var::Utf8(dir.file("d.bin"));
  ASSERT_EQ(InvokeName(d.get(), u"Store", DISPATCH_METHOD, {file}), S_OK);  // purge defaults to True
  EXPECT_EQ(ReadBytes(dir.file("d.bin")), "abc");
}


TEST(Buffer, PointerIsReachableByNameAndIdThroughDispatch) {
  // The buffer and a picture's byte view both answer _Pointer (id 3) with the storage address
  // as a by-reference byte, the address the direct call gives.
  auto b = BufferWith("xyz");
  auto pic = PictureOf(2, 2, [](int, int) { return 0x123456u; });
  auto view = ViewOf(pic.get());
  // Both a plain buffer and a picture's byte view go through the same checks.
  for (IOrinBuffer* target : {static_cast<IOrinBuffer*>(b.get()), view.get()}) {
    // The interface's own dispatch (a view asked for IDispatch answers with its picture's).
    ComPtr<IDispatch> d(static_cast<IDispatch*>(target));
    // The pointer is read while locked, so the address stays the same across the direct and
    // dispatch reads.
    target->_LockPointer();
    uint8_t* direct = nullptr;
    ASSERT_EQ(target->get__Pointer(&direct), S_OK);
    ASSERT_NE(direct, nullptr);
    Var byName;
    ASSERT_EQ(InvokeName(d.get(), u"_Pointer", DISPATCH_PROPERTYGET, {}, byName.out()), S_OK);
    EXPECT_EQ(byName.vt, VT_BYREF | VT_UI1);
    EXPECT_EQ(byName.pbVal, direct);
    LPOLESTR name = const_cast<LPOLESTR>(u"_pointer");
    DISPID id = 0;
    // The lookup ignores case: "_pointer" finds the member named _Pointer.
    ASSERT_EQ(d->GetIDsOfNames(GUID_NULL, &name, 1, 0, &id), S_OK);
    EXPECT_EQ(id, 3);
    Var byId;
    ASSERT_EQ(InvokeDispid(d.get(), 3, DISPATCH_PROPERTYGET, {}, byId.out()), S_OK);
    EXPECT_EQ(byId.pbVal, direct);
    // A property get given an argument is refused with a wrong argument count.
    EXPECT_EQ(InvokeDispid(d.get(), 3, DISPATCH_PROPERTYGET, {Var::I4(1)}, byId.out()), DISP_E_BADPARAMCOUNT);
    target->_UnlockPointer();
  }
}

}  // namespace
}  // namespace orin::imaging::test
