// Names Windows could not hold, cleaned; the cleaning runs on every platform
// so that it is tested everywhere, and is applied on Windows.
#include <gtest/gtest.h>

#include "engines/recovery/recover_naming.h"

namespace zelvo {
namespace {

TEST(WindowsSafeName, CleansReservedCharactersDevicesAndTrailingDots) {
  const struct {
    const char* name;
    const char* clean;
  } kCases[] = {
      {"clip.mp4", "clip.mp4"},
      {"a<b>c:d\"e|f?g*h.jpg", "a_b_c_d_e_f_g_h.jpg"},
      {"tab\there", "tab_here"},
      {"CON", "_CON"},
      {"con.txt", "_con.txt"},
      {"Nul.tar.gz", "_Nul.tar.gz"},
      {"COM1.mov", "_COM1.mov"},
      {"lpt9", "_lpt9"},
      {"AUX .mp4", "_AUX .mp4"},
      {"COM10.mov", "COM10.mov"},
      {"CONSOLE.log", "CONSOLE.log"},
      {"trailing. . ", "trailing____"},
      {"video.", "video_"},
      {"\xC3\xA9t\xC3\xA9.mp4", "\xC3\xA9t\xC3\xA9.mp4"},
  };
  for (const auto& c : kCases) EXPECT_EQ(WindowsSafeName(c.name), c.clean) << c.name;
}

TEST(WindowsSafeName, NumberedNamesStayClean) {
  // The "(n)" rule works on the cleaned name.
  EXPECT_EQ(NumberedName(WindowsSafeName("con.txt"), 2), "_con(2).txt");
  EXPECT_EQ(NumberedName(WindowsSafeName("clip."), 1), "clip_(1)");
}

#ifdef _WIN32
TEST(WindowsSafeName, SanitizeAppliesItOnWindows) {
  EXPECT_EQ(SanitizeFileName("CON.mp4"), "_CON.mp4");
  EXPECT_EQ(SanitizeFileName("a:b"), "a_b");
  EXPECT_EQ(SanitizeFileName(std::string(300, 'x') + ". "), std::string(255, 'x'));
}

TEST(WindowsSafeName, ADriveRootStaysARoot) {
  // "E:" alone would mean the current folder of drive E.
  const auto free = [](const std::filesystem::path&) { return false; };
  const std::filesystem::path destination = RecoverDestinationPath("E:\\", "CON.mp4", free);
  EXPECT_EQ(destination.generic_string(), "E:/video/_CON.mp4");
  EXPECT_EQ(CountSeparators("E:\\"), 0u);
  EXPECT_EQ(DestinationRootOf(destination, CountSeparators("E:\\")).generic_string(), "E:/");
  const std::filesystem::path below = RecoverDestinationPath("E:\\out\\", "clip.mp4", free);
  EXPECT_EQ(below.generic_string(), "E:/out/video/clip.mp4");
  EXPECT_EQ(DestinationRootOf(below, CountSeparators("E:\\out")).generic_string(), "E:/out");
}
#endif

}  // namespace
}  // namespace zelvo
