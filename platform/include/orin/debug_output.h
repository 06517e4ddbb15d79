#pragma once
// The diagnostic sink that stands for the debugger output. Silent by default; with the
// environment variable ORIN_DEBUG set (non-empty, not "0") every text goes to standard error.
// Tests install a capture to see the texts.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>
#include "orin/export.h"

namespace orin {

ORIN_API void OutputDebugString(std::string_view text);

// Formats with printf rules into at most 255 characters (longer texts are cut) and writes it.
ORIN_API void OutputDebugStringF(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Receives every text, from any thread; must be thread-safe. Returns the previous sink; an
// empty function removes it. A sink may still be called briefly after it was replaced.
using DebugOutputSink = std::function<void(std::string_view)>;
ORIN_API DebugOutputSink SetDebugOutputSink(DebugOutputSink sink);

// For tests: collects the texts written while it lives, then puts the previous sink back.
class ORIN_API DebugOutputCapture {
 public:
  DebugOutputCapture();
  ~DebugOutputCapture();
  DebugOutputCapture(const DebugOutputCapture&) = delete;
  DebugOutputCapture& operator=(const DebugOutputCapture&) = delete;

  std::vector<std::string> texts() const;
  // True when some text written so far contains part.
  bool contains(std::string_view part) const;

 private:
  struct Store;
  std::shared_ptr<Store> store_;
  DebugOutputSink previous_;
};

}  // namespace orin
