// Marshalling by value and saving with a class identifier: what goes into the stream, and
// how reading back fails before any object is made.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "orin/stream.h"

namespace orin {
namespace {

// Tests MarshalByValue, OleSaveToStream, UnmarshalByValue and OleLoadFromStream over memory
// streams, using a test object that answers the marshalling and persistence calls with fixed
// bytes. Written streams are read back through Bytes and compared with the class identifier's 16
// bytes followed by the object's own record. The reading test points ORIN_REGISTRY at a file in a
// fresh folder, so the identifier read back has no registration. It checks the failure codes and
// that the out pointer is cleared.
constexpr CLSID kClass = {0x01020304, 0x0506, 0x0708, {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10}};
// The stream form of kClass. 0x01020304 is written as 04 03 02 01, and each 16-bit field is
// likewise low byte first. The last eight bytes keep their order.
const std::string kClassBytes("\x04\x03\x02\x01\x06\x05\x08\x07\x09\x0A\x0B\x0C\x0D\x0E\x0F\x10", 16);

// Marshals itself as the three bytes "REC" and remembers how it was asked.
class ByValue final : public IMarshal, public IPersistStream {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return QueryInterfaceTable(this, iid, out, Entry<IMarshal>(), Entry<IPersistStream>(), Entry<IPersist>());
  }
  ORIN_IMPLEMENT_REFCOUNT()

  HRESULT GetUnmarshalClass(REFIID iid, void* pv, uint32_t ctx, void*, uint32_t flags, CLSID* clsid) override {
    // Records the arguments so the test can check what MarshalByValue passed. When classResult
    // holds a failure, the call fails before anything is written.
    seenIid = iid;
    seenPv = pv;
    seenCtx = ctx;
    seenFlags = flags;
    if (FAILED(classResult)) return classResult;
    *clsid = kClass;
    return S_OK;
  }
  HRESULT GetMarshalSizeMax(REFIID, void*, uint32_t, void*, uint32_t, uint32_t* size) override {
    *size = 3;
    return S_OK;
  }
  HRESULT MarshalInterface(IStream* stream, REFIID, void*, uint32_t, void*, uint32_t) override {
    return stream->Write("REC", 3, nullptr);
  }
  HRESULT UnmarshalInterface(IStream*, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT ReleaseMarshalData(IStream*) override { return S_OK; }
  HRESULT DisconnectObject(uint32_t) override { return S_OK; }

  HRESULT GetClassID(CLSID* clsid) override {
    *clsid = kClass;
    return S_OK;
  }
  HRESULT IsDirty() override { return S_OK; }
  HRESULT Load(IStream*) override { return E_NOTIMPL; }
  HRESULT Save(IStream* stream, int32_t) override { return stream->Write("SAVED", 5, nullptr); }
  HRESULT GetSizeMax(uint64_t* size) override {
    *size = 5;
    return S_OK;
  }

  // These start values differ from what MarshalByValue is expected to pass, so a call that never
  // happened shows up in the checks.
  IID seenIid = GUID_NULL;
  void* seenPv = nullptr;
  uint32_t seenCtx = 99, seenFlags = 99;
  HRESULT classResult = S_OK;

 private:
  virtual ~ByValue() = default;
  RefCount refs_;
};

// Implements only IUnknown, so MarshalByValue cannot find IMarshal on it and gets E_NOINTERFACE.
class Plain final : public IUnknown {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override { return QueryInterfaceTable(this, iid, out, Entry<IUnknown>()); }
  ORIN_IMPLEMENT_REFCOUNT()

 private:
  virtual ~Plain() = default;
  RefCount refs_;
};

// Uses EXPECT rather than ASSERT because a gtest ASSERT can only be used in a function returning
// void.
std::string Bytes(IStream* s) {
  std::string b;
  EXPECT_EQ(GetMemoryStreamBytes(s, &b), S_OK);
  return b;
}

TEST(MarshalByValue, WritesTheUnmarshalClassThenTheRecord) {
  auto obj = ComPtr<ByValue>::Attach(new ByValue());
  // Goes through IMarshal because ByValue inherits IUnknown through both of its interfaces, so a
  // direct conversion would be ambiguous.
  IUnknown* unk = static_cast<IMarshal*>(obj.get());
  ComPtr<IStream> s;
  ASSERT_EQ(CreateMemoryStream(s.put()), S_OK);
  ASSERT_EQ(MarshalByValue(s.get(), IID_IUnknown, unk), S_OK);
  EXPECT_EQ(Bytes(s.get()), kClassBytes + "REC");
  EXPECT_EQ(obj->seenIid, IID_IUnknown);
  EXPECT_EQ(obj->seenPv, unk);
  EXPECT_EQ(obj->seenCtx, MSHCTX_LOCAL);
  EXPECT_EQ(obj->seenFlags, MSHLFLAGS_NORMAL);

  ComPtr<IStream> empty;
  ASSERT_EQ(CreateMemoryStream(empty.put()), S_OK);
  // Both failures below use the same empty stream. The check after them shows that neither wrote
  // any bytes.
  obj->classResult = E_ACCESSDENIED;
  EXPECT_EQ(MarshalByValue(empty.get(), IID_IUnknown, unk), E_ACCESSDENIED);
  auto plain = ComPtr<Plain>::Attach(new Plain());
  EXPECT_EQ(MarshalByValue(empty.get(), IID_IUnknown, plain.get()), E_NOINTERFACE);
  EXPECT_EQ(Bytes(empty.get()), "");  // nothing written by a failed start
  EXPECT_EQ(MarshalByValue(nullptr, IID_IUnknown, unk), E_POINTER);
}

TEST(MarshalByValue, SavingWithTheClassIdentifier) {
  auto obj = ComPtr<ByValue>::Attach(new ByValue());
  ComPtr<IStream> s;
  ASSERT_EQ(CreateMemoryStream(s.put()), S_OK);
  ASSERT_EQ(OleSaveToStream(obj.get(), s.get()), S_OK);
  EXPECT_EQ(Bytes(s.get()), kClassBytes + "SAVED");
}

TEST(MarshalByValue, ReadingFailsBeforeMakingAnything) {
  char dir[] = "/tmp/orin_marshal_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string registry = std::string(dir) + "/registry";
  setenv("ORIN_REGISTRY", registry.c_str(), 1);

  ComPtr<IStream> s;
  // Starts non-null so the checks show that a failing read sets it to nullptr.
  void* out = reinterpret_cast<void*>(1);
  // Holds only 10 of the 16 identifier bytes, so reading the class identifier falls short.
  ASSERT_EQ(CreateMemoryStreamFrom(kClassBytes.data(), 10, s.put()), S_OK);
  EXPECT_EQ(UnmarshalByValue(s.get(), IID_IUnknown, &out), STG_E_READFAULT);
  EXPECT_EQ(out, nullptr);
  // Holds the whole identifier, but the empty registry has no entry for kClass.
  ASSERT_EQ(CreateMemoryStreamFrom(kClassBytes.data(), 16, s.put()), S_OK);
  EXPECT_EQ(UnmarshalByValue(s.get(), IID_IUnknown, &out), REGDB_E_CLASSNOTREG);
  // The failed unmarshal has already read past the identifier, so the stream is rewound before
  // OleLoadFromStream reads it again.
  ASSERT_EQ(s->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
  EXPECT_EQ(OleLoadFromStream(s.get(), IID_IUnknown, &out), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(UnmarshalByValue(s.get(), IID_IUnknown, nullptr), E_POINTER);

  unsetenv("ORIN_REGISTRY");
  unlink(registry.c_str());
  rmdir(dir);
}

}  // namespace
}  // namespace orin
