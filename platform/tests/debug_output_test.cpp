/*
 * Tests debug output. A DebugOutputCapture collects texts from every thread, and nested captures
 * restore the previous sink. Formatted texts are cut at 255 characters but plain ones are not.
 * Standard error receives the text only when ORIN_DEBUG is set to something other than empty or
 * "0". StandardErrorTrap redirects descriptor 2 into a non-blocking pipe for one case at a time.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <cstdlib>
#include <string>
#include <thread>
#include "orin/debug_output.h"

namespace orin {
namespace {

TEST(DebugOutput, CaptureSeesTextsFromEveryThread) {
  DebugOutputCapture capture;
  OutputDebugString("first\n");
  // The thread is joined before texts() is read, so both texts are present.
  std::thread([] { OutputDebugStringF("object at %p spawned thread 0x%x.\n", static_cast<void*>(nullptr), 0x2Au); })
      .join();
  auto texts = capture.texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "first\n");
  // %x prints 0x2A in lowercase, as 2a.
  EXPECT_TRUE(capture.contains("thread 0x2a.\n"));
  EXPECT_FALSE(capture.contains("absent"));
}

TEST(DebugOutput, FormattedTextsAreCutAt255Characters) {
  DebugOutputCapture capture;
  std::string longText(400, 'x');
  OutputDebugStringF("%s", longText.c_str());
  OutputDebugString(longText);  // unformatted texts are passed whole
  auto texts = capture.texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], std::string(255, 'x'));
  EXPECT_EQ(texts[1].size(), 400u);
}

TEST(DebugOutput, NestedCapturesRestoreThePreviousSink) {
  DebugOutputCapture outer;
  {
    DebugOutputCapture inner;
    OutputDebugString("inner");
    EXPECT_TRUE(inner.contains("inner"));
  }
  OutputDebugString("outer");
  EXPECT_EQ(outer.texts(), std::vector<std::string>{"outer"});
}

// Sends standard error into a pipe while it lives and hands back what was written.
class StandardErrorTrap {
 public:
  StandardErrorTrap() {
    // On failure saved_ stays -1, so ok() reports it and the destructor leaves standard error
    // alone.
    if (::pipe2(pipe_, O_NONBLOCK) != 0) return;
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(pipe_[1], STDERR_FILENO);
  }
  ~StandardErrorTrap() {
    if (saved_ >= 0) {
      ::dup2(saved_, STDERR_FILENO);
      ::close(saved_);
    }
    ::close(pipe_[0]);
    ::close(pipe_[1]);
  }
  bool ok() const { return saved_ >= 0; }
  std::string take() {
    std::string out;
    char buffer[256];
    // The pipe is non-blocking, so read returns -1 once it is empty instead of waiting. The output
    // must therefore fit in the pipe's buffer.
    for (ssize_t n; (n = ::read(pipe_[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
    return out;
  }

 private:
  int pipe_[2] = {-1, -1};
  int saved_ = -1;
};

TEST(DebugOutput, StandardErrorOnlyWhenOrinDebugIsSet) {
  const char* old = std::getenv("ORIN_DEBUG");
  // Copied, because setenv may invalidate the pointer that getenv returned.
  const std::string saved = old ? old : "";
  struct Case {
    const char* value;  // null: unset
    bool written;
  };
  const Case cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"1", true}, {"yes", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value)
      ::setenv("ORIN_DEBUG", c.value, 1);
    else
      ::unsetenv("ORIN_DEBUG");
    std::string seen;
    {
      StandardErrorTrap trap;
      ASSERT_TRUE(trap.ok());
      OutputDebugString("to the debugger\n");
      seen = trap.take();
    }
    EXPECT_EQ(seen, c.written ? "to the debugger\n" : "");
  }
  // Restores the variable, so that later tests see the environment as it was.
  if (old)
    ::setenv("ORIN_DEBUG", saved.c_str(), 1);
  else
    ::unsetenv("ORIN_DEBUG");
}

}  // namespace
}  // namespace orin
