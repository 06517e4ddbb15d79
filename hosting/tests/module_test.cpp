// The module boilerplate, seen through the test server's four entry points.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include <thread>
#include <vector>

#include "orin/ids.h"
#include "test_server.h"

namespace orin::test {
namespace {

// The test server's entry points, resolved by name. A pointer stays null when loading the library
// or looking up the name fails.
struct Server {
  HRESULT (*getClassObject)(const CLSID&, const IID&, void**) = nullptr;
  HRESULT (*canUnloadNow)() = nullptr;
};

// The test server, loaded once for the whole run (as the registry keeps modules loaded).
const Server& TestServer() {
  // The handle is never closed, so the library stays loaded. A function-local static is set up
  // only once, even across threads.
  static Server server = [] {
    Server s;
    void* h = ::dlopen(ORIN_TEST_SERVER, RTLD_NOW | RTLD_LOCAL);
    if (!h) return s;
    s.getClassObject = reinterpret_cast<decltype(s.getClassObject)>(::dlsym(h, "DllGetClassObject"));
    s.canUnloadNow = reinterpret_cast<decltype(s.canUnloadNow)>(::dlsym(h, "DllCanUnloadNow"));
    return s;
  }();
  return server;
}

class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // dlerror reports the loader's last error, explaining a failed load or lookup.
    ASSERT_NE(TestServer().getClassObject, nullptr) << ::dlerror();
    ASSERT_NE(TestServer().canUnloadNow, nullptr);
    // Every test starts with nothing holding the module, so a reference leaked by an earlier test
    // shows up here.
    ASSERT_EQ(canUnloadNow(), S_OK) << "an earlier test left an object alive";
  }
  HRESULT getClassObject(REFCLSID clsid, REFIID iid, void** out) { return TestServer().getClassObject(clsid, iid, out); }
  HRESULT canUnloadNow() { return TestServer().canUnloadNow(); }
  // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
  // On failure the result is null.
  ComPtr<IClassFactory> factory(REFCLSID clsid) {
    ComPtr<IClassFactory> f;
    EXPECT_EQ(getClassObject(clsid, IID_IClassFactory, f.putVoid()), S_OK);
    return f;
  }
};

TEST_F(ModuleTest, ClassObjectIsTheSameEveryTime) {
  ComPtr<IClassFactory> a = factory(CLSID_TestCounter);
  ComPtr<IUnknown> b;
  ASSERT_EQ(getClassObject(CLSID_TestCounter, IID_IUnknown, b.putVoid()), S_OK);
  // The factory is compared through IUnknown, because both requests must yield one object.
  EXPECT_EQ(static_cast<IUnknown*>(a.get()), b.get());
  ComPtr<IClassFactory> other = factory(CLSID_TestFailing);
  EXPECT_NE(other.get(), a.get());
}

TEST_F(ModuleTest, ThreadsAskingAtOnceGetOneClassObject) {
  // Twin is asked for by this test only, so its class object does not exist yet.
  constexpr int kThreads = 8;
  std::vector<void*> got(kThreads, nullptr);
  std::vector<HRESULT> codes(kThreads, E_FAIL);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // Each thread waits until all threads have started, so their calls overlap as much as
      // possible.
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      codes[i] = getClassObject(CLSID_TestTwin, IID_IClassFactory, &got[i]);
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(codes[i], S_OK);
    EXPECT_EQ(got[i], got[0]);
  }
  for (void* p : got) {
    // Each successful call returned a reference, and each one is released here.
    if (p) static_cast<IClassFactory*>(p)->Release();
  }
}

TEST_F(ModuleTest, EntryPointArgumentsAreChecked) {
  EXPECT_EQ(getClassObject(CLSID_TestCounter, IID_IClassFactory, nullptr), E_POINTER);
  // Any non-null value shows that the failing call clears *out.
  void* out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(getClassObject(CLSID_OrinDictionary, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
  out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(getClassObject(CLSID_TestCounter, IID_ITestCounter, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);

  ComPtr<IClassFactory> f = factory(CLSID_TestCounter);
  ComPtr<IUnknown> outer, obj;
  ASSERT_EQ(f->CreateInstance(nullptr, IID_IUnknown, outer.putVoid()), S_OK);
  // A non-null outer asks for aggregation, which this class refuses.
  EXPECT_EQ(f->CreateInstance(outer.get(), IID_IUnknown, obj.putVoid()), CLASS_E_NOAGGREGATION);
  EXPECT_FALSE(obj);
  EXPECT_EQ(f->CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);
  EXPECT_EQ(f->CreateInstance(nullptr, IID_IOrinDictionary, obj.putVoid()), E_NOINTERFACE);
}

// Unloading is refused while a class object, an instance or a server lock is held. LockServer(1)
// keeps it refused after every reference is gone, until a fresh factory calls LockServer(0).
TEST_F(ModuleTest, CanUnloadFollowsInstancesLocksAndHeldClassObjects) {
  ComPtr<IClassFactory> f = factory(CLSID_TestCounter);
  EXPECT_EQ(canUnloadNow(), S_FALSE);  // the client holds the class object
  ComPtr<ITestCounter> a, b;
  ASSERT_EQ(f->CreateInstance(nullptr, IID_ITestCounter, a.putVoid()), S_OK);
  ASSERT_EQ(f->CreateInstance(nullptr, IID_ITestCounter, b.putVoid()), S_OK);
  int32_t live = 0;
  ASSERT_EQ(a->LiveInstances(&live), S_OK);
  EXPECT_EQ(live, 2);
  f.reset();
  EXPECT_EQ(canUnloadNow(), S_FALSE);
  a.reset();
  EXPECT_EQ(canUnloadNow(), S_FALSE);
  b.reset();
  EXPECT_EQ(canUnloadNow(), S_OK);

  f = factory(CLSID_TestCounter);
  ASSERT_EQ(f->LockServer(1), S_OK);
  f.reset();
  EXPECT_EQ(canUnloadNow(), S_FALSE);
  f = factory(CLSID_TestCounter);
  ASSERT_EQ(f->LockServer(0), S_OK);
  f.reset();
  EXPECT_EQ(canUnloadNow(), S_OK);
}

// A construction failure must clear the output and leave no count behind that would block
// unloading.
TEST_F(ModuleTest, FailedConstructionReturnsItsCodeAndLeavesNoLock) {
  ComPtr<IClassFactory> f = factory(CLSID_TestFailing);
  void* out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(f->CreateInstance(nullptr, IID_IUnknown, &out), E_OUTOFMEMORY);
  EXPECT_EQ(out, nullptr);
  f.reset();
  EXPECT_EQ(canUnloadNow(), S_OK);
}

TEST_F(ModuleTest, ProcessExitRunsTerminationHooks) {
  char dir[] = "/tmp/orin-hosting-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string mark = std::string(dir) + "/mark";
  // Flushing before fork keeps buffered output from being written by both processes.
  std::fflush(nullptr);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child uses raw pointers and releases them by hand, because std::exit does not destroy
  // locals. Exit codes 3 and 4 tell which step failed.
  if (child == 0) {
    ::setenv("ORIN_TEST_TERMINATE_MARK", mark.c_str(), 1);
    IClassFactory* f = nullptr;
    ITestCounter* counter = nullptr;
    if (FAILED(getClassObject(CLSID_TestCounter, IID_IClassFactory, reinterpret_cast<void**>(&f)))) ::_exit(3);
    if (FAILED(f->CreateInstance(nullptr, IID_ITestCounter, reinterpret_cast<void**>(&counter)))) ::_exit(4);
    counter->Release();
    f->Release();
    std::exit(0);  // runs the module's static destructors
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::ifstream in(mark);
  // After exit, the module's termination hook is expected to have written the live instance count,
  // zero, to the marked file.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "live=0");
  ::unlink(mark.c_str());
  ::rmdir(dir);
}

}  // namespace
}  // namespace orin::test
