#include <gtest/gtest.h>

#include <string>
#include <thread>
#include "orin/debug_output.h"

namespace orin {
namespace {

TEST(DebugOutput, CaptureSeesTextsFromEveryThread) {
  DebugOutputCapture capture;
  OutputDebugString("first\n");
  std::thread([] { OutputDebugStringF("object at %p spawned thread 0x%x.\n", static_cast<void*>(nullptr), 0x2Au); })
      .join();
  auto texts = capture.texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "first\n");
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

}  // namespace
}  // namespace orin
