#include "orin/debug_output.h"

#include <unistd.h>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace orin {
namespace {

struct SinkSlot {
  std::mutex lock;
  std::shared_ptr<const DebugOutputSink> sink;
};

SinkSlot& Slot() {
  static auto* slot = new SinkSlot;  // texts may be written while the process exits
  return *slot;
}

bool ToStandardError() {
  const char* value = std::getenv("ORIN_DEBUG");
  return value && *value && !(value[0] == '0' && value[1] == '\0');
}

}  // namespace

void OutputDebugString(std::string_view text) {
  std::shared_ptr<const DebugOutputSink> sink;
  {
    SinkSlot& slot = Slot();
    std::lock_guard guard(slot.lock);
    sink = slot.sink;
  }
  // Called outside the lock, so that a sink may write texts or replace itself.
  if (sink) (*sink)(text);
  if (ToStandardError()) {
    // One write, so that texts from several threads do not interleave.
    [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
  }
}

void OutputDebugStringF(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0) return;
  OutputDebugString(std::string_view(text, n < static_cast<int>(sizeof text) ? static_cast<size_t>(n) : sizeof text - 1));
}

DebugOutputSink SetDebugOutputSink(DebugOutputSink sink) {
  auto next = sink ? std::make_shared<const DebugOutputSink>(std::move(sink)) : nullptr;
  SinkSlot& slot = Slot();
  std::shared_ptr<const DebugOutputSink> previous;
  {
    std::lock_guard guard(slot.lock);
    previous = std::exchange(slot.sink, std::move(next));
  }
  return previous ? *previous : DebugOutputSink();
}

struct DebugOutputCapture::Store {
  mutable std::mutex lock;
  std::vector<std::string> texts;
};

DebugOutputCapture::DebugOutputCapture() : store_(std::make_shared<Store>()) {
  // The sink holds the store, not the capture, so a late call after destruction is harmless.
  previous_ = SetDebugOutputSink([store = store_](std::string_view text) {
    std::lock_guard guard(store->lock);
    store->texts.emplace_back(text);
  });
}

DebugOutputCapture::~DebugOutputCapture() { SetDebugOutputSink(std::move(previous_)); }

std::vector<std::string> DebugOutputCapture::texts() const {
  std::lock_guard guard(store_->lock);
  return store_->texts;
}

bool DebugOutputCapture::contains(std::string_view part) const {
  std::lock_guard guard(store_->lock);
  for (const auto& text : store_->texts)
    if (text.find(part) != std::string::npos) return true;
  return false;
}

}  // namespace orin
