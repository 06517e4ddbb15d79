/*
 * Implements the test component server. Counter counts its live instances in gLive, and Failing's
 * FinalConstruct always returns E_OUTOFMEMORY. kThisModule binds each class identifier to its
 * registration script and factory, with Twin served by the same Counter factory. TerminateCounter
 * writes the live count to a marker file, so a test can see what was still alive when the module
 * went away.
 */
#include "test_server.h"

#include <cstdio>
#include <cstdlib>

#include "orin/hresult.h"
#include "orin/module.h"

namespace orin::test {
namespace {

// One count shared by every Counter, whichever class identifier created it. It is atomic because
// the scripts declare Both and Free threading.
std::atomic<int32_t> gLive{0};

class Counter final : public ITestCounter {
 public:
  // The constructor counts up and the destructor counts down, so LiveInstances includes the object
  // being asked.
  Counter() { ++gLive; }
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return QueryInterfaceTable(this, iid, out, Entry<ITestCounter>());
  }
  ORIN_IMPLEMENT_REFCOUNT()
  HRESULT LiveInstances(int32_t* out) override {
    if (!out) return E_POINTER;
    *out = gLive.load();
    return S_OK;
  }

 private:
  // Private, so outside code cannot delete a Counter directly.
  virtual ~Counter() { --gLive; }
  RefCount refs_;
  ModuleRef module_;
};

class Failing final : public IUnknown {
 public:
  HRESULT FinalConstruct() { return E_OUTOFMEMORY; }
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return QueryInterfaceTable(this, iid, out, Entry<IUnknown>());
  }
  ORIN_IMPLEMENT_REFCOUNT()

 private:
  virtual ~Failing() = default;
  RefCount refs_;
  ModuleRef module_;
};

// Termination hook: reports, into the file named by ORIN_TEST_TERMINATE_MARK, how many
// instances were alive when the module went away.
void TerminateCounter() {
  const char* mark = std::getenv("ORIN_TEST_TERMINATE_MARK");
  // Without the variable the hook does nothing.
  if (!mark) return;
  if (FILE* f = std::fopen(mark, "w")) {
    std::fprintf(f, "live=%d", static_cast<int>(gLive.load()));
    std::fclose(f);
  }
}

// The ProgID entries here are the two spellings kCounterProgId and kCounterProgIdVersioned
// declare.
constexpr char kCounterScript[] = R"(HKCR
{
	OrinTest.Counter.1 = s 'Counter Class'
	{
		CLSID = s '{A81E10C2-1AF0-45C7-B293-9634C7D43F82}'
	}
	OrinTest.Counter = s 'Counter Class'
	{
		CLSID = s '{A81E10C2-1AF0-45C7-B293-9634C7D43F82}'
		CurVer = s 'OrinTest.Counter.1'
	}
	NoRemove CLSID
	{
		ForceRemove {A81E10C2-1AF0-45C7-B293-9634C7D43F82} = s 'Counter Class'
		{
			ProgID = s 'OrinTest.Counter.1'
			VersionIndependentProgID = s 'OrinTest.Counter'
			ForceRemove 'Programmable'
			InprocServer32 = s '%MODULE%'
			{
				val ThreadingModel = s 'Both'
			}
			'TypeLib' = s '{391B73D0-F104-4BC6-AB80-A05CB5705178}'
		}
	}
}
)";

#ifdef ORIN_TEST_BAD_SCRIPT
// The value lacks the s type marker that the other build's script has.
constexpr char kTwinScript[] = R"(HKCR
{
	NoRemove CLSID
	{
		ForceRemove {F85B4F12-4E06-409B-BDE8-1E4C4A00FB86} = 'Twin Class'
	}
}
)";
#else
constexpr char kTwinScript[] = R"(HKCR
{
	NoRemove CLSID
	{
		ForceRemove {F85B4F12-4E06-409B-BDE8-1E4C4A00FB86} = s 'Twin Class'
		{
			InprocServer32 = s '%MODULE%'
			{
				val ThreadingModel = s 'Free'
			}
		}
	}
}
)";
#endif

constexpr char kFailingScript[] = R"(HKCR
{
	OrinTest.Failing = s 'Failing Class'
	{
		CLSID = s '{DA25DA45-1809-4C63-8C00-FB30316D2A58}'
	}
	NoRemove CLSID
	{
		ForceRemove {DA25DA45-1809-4C63-8C00-FB30316D2A58} = s 'Failing Class'
		{
			InprocServer32 = s '%MODULE%'
		}
	}
}
)";

}  // namespace
}  // namespace orin::test

using namespace orin::test;

// Each entry pairs a class identifier with its script, its factory and an optional termination
// hook; only Counter has a hook.
const orin::ModuleInfo orin::kThisModule = {
    "ORINTEST", &LIBID_TestServer, 1, 0,
    {
        {&CLSID_TestCounter, kCounterScript, &CreateInstanceOf<Counter>, &TerminateCounter},
        {&CLSID_TestTwin, kTwinScript, &CreateInstanceOf<Counter>, nullptr},
        {&CLSID_TestFailing, kFailingScript, &CreateInstanceOf<Failing>, nullptr},
    }};
