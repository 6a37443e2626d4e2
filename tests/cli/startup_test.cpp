// Commands that decode nothing start without the video decoders: zelvo
// does not link them, the playable check loads them when it first decodes.
#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace zelvo {
namespace {

TEST(Startup, TheDecodersAreNotLinked) {
  ZELVO_REQUIRE_TOOL("ldd");
  const test::ToolResult ldd = test::RunTool({"ldd", ZELVO_CLI_PATH});
  ASSERT_EQ(ldd.exitCode, 0) << ldd.output;
  for (const char* library : {"libavcodec", "libavformat", "libavutil"}) {
    EXPECT_EQ(ldd.output.find(library), std::string::npos) << library << " is linked:\n" << ldd.output;
  }
}

}  // namespace
}  // namespace zelvo
