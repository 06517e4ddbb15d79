#pragma once
// A tiny component server for the hosting tests: Counter (counts its live instances), Twin (the
// same object under a second class identifier, asked for by one test only) and Failing (whose
// construction step fails). Built twice: as orin_test_server and, with ORIN_TEST_BAD_SCRIPT,
// as orin_test_server_bad, whose second class carries a script with a syntax error.
#include "orin/unknown.h"

namespace orin::test {

// {A81E10C2-1AF0-45C7-B293-9634C7D43F82}
inline constexpr CLSID CLSID_TestCounter = {0xA81E10C2, 0x1AF0, 0x45C7, {0xB2, 0x93, 0x96, 0x34, 0xC7, 0xD4, 0x3F, 0x82}};
// {F85B4F12-4E06-409B-BDE8-1E4C4A00FB86}
inline constexpr CLSID CLSID_TestTwin = {0xF85B4F12, 0x4E06, 0x409B, {0xBD, 0xE8, 0x1E, 0x4C, 0x4A, 0x00, 0xFB, 0x86}};
// {DA25DA45-1809-4C63-8C00-FB30316D2A58}
inline constexpr CLSID CLSID_TestFailing = {0xDA25DA45, 0x1809, 0x4C63, {0x8C, 0x00, 0xFB, 0x30, 0x31, 0x6D, 0x2A, 0x58}};
// {391B73D0-F104-4BC6-AB80-A05CB5705178}
inline constexpr GUID LIBID_TestServer = {0x391B73D0, 0xF104, 0x4BC6, {0xAB, 0x80, 0xA0, 0x5C, 0xB5, 0x70, 0x51, 0x78}};
// {A1E96E97-FF3C-48B9-A0E9-310E9B511C26}
inline constexpr IID IID_ITestCounter = {0xA1E96E97, 0xFF3C, 0x48B9, {0xA0, 0xE9, 0x31, 0x0E, 0x9B, 0x51, 0x1C, 0x26}};

inline constexpr char16_t kCounterProgId[] = u"OrinTest.Counter";
inline constexpr char16_t kCounterProgIdVersioned[] = u"OrinTest.Counter.1";

struct ITestCounter : IUnknown {
  static constexpr const IID& kIID = IID_ITestCounter;
  // The number of Counter and Twin instances alive in the server.
  virtual HRESULT LiveInstances(int32_t* out) = 0;

 protected:
  ~ITestCounter() = default;
};

}  // namespace orin::test
