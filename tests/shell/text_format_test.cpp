/*
 * Runs the text helpers on fixed inputs and compares results and output arguments with literal
 * expectations. The tests share no state, so they can run in any order.
 */
#include "shell/text_format.h"

#include <gtest/gtest.h>

#include "storage/error_codes.h"

namespace zelvo {
namespace {

TEST(TextFormat, Durations) {
  // The pairs sit on both sides of each unit change. From an hour up the seconds are dropped: 7265
  // s is 2 h 1 min 5 s and reads "2 h 1 min".
  const std::pair<int64_t, const char*> cases[] = {
      {3600, "1 h 0 min"}, {3599, "59 min 59 s"}, {60, "1 min 0 s"},
      {59, "59 s"},        {7265, "2 h 1 min"},   {-5, "-5 s"}};
  for (const auto& [seconds, text] : cases) EXPECT_EQ(FormatDuration(seconds), text) << seconds;
}

TEST(TextFormat, Sizes) {
  // The unit is picked before rounding: 1048575 is one byte short of the next unit, so it stays in
  // KB and 1023.999 rounds to "1024.00 KB".
  const std::pair<int64_t, const char*> cases[] = {
      {1023, "1023 Bytes"},       {1024, "1.00 KB"},           {1536, "1.50 KB"},
      {1048575, "1024.00 KB"},    {1073741824, "1.00 GB"},     {-3, "-3 Bytes"},
      {int64_t{3} << 40, "3.00 TB"}};
  for (const auto& [bytes, text] : cases) EXPECT_EQ(FormatSize(bytes), text) << bytes;
}

TEST(TextFormat, SearchPatternEscapesAndStars) {
  EXPECT_EQ(SearchTextToPattern("*.mp4"), ".\\.mp4");
  EXPECT_EQ(SearchTextToPattern("a+b"), "a\\+b");
  EXPECT_EQ(SearchTextToPattern("\\*x"), "\\x");
  EXPECT_EQ(SearchTextToPattern(""), "");
}

TEST(TextFormat, ExtensionAndCase) {
  std::string extension = "keep";
  EXPECT_EQ(ExtensionOf("clip.tar.gz", extension), kSuccess);
  EXPECT_EQ(extension, "gz");
  // Reset, so that the failing call can be seen to leave the output argument alone.
  extension = "keep";
  EXPECT_EQ(ExtensionOf("README", extension), kErrorInvalidParameter);
  EXPECT_EQ(extension, "keep");

  char name[] = "CLIP\xC9.MP4";
  LowerAscii(name);
  EXPECT_STREQ(name, "clip\xC9.mp4");

  char padded[] = "ABC     ";
  // The result is the index of the last character kept, hence -1 when nothing but spaces was
  // there.
  EXPECT_EQ(TrimTrailingSpaces(padded, 8), 2);
  EXPECT_STREQ(padded, "ABC");
  char blank[] = "   ";
  EXPECT_EQ(TrimTrailingSpaces(blank, 3), -1);
}

TEST(TextFormat, NarrowTextIsCheckedUtf8) {
  std::string out;
  EXPECT_EQ(NarrowToWide("caf\xC3\xA9", out), kSuccess);
  EXPECT_EQ(out, "caf\xC3\xA9");
  // The literal is split because "b" would otherwise be read as another hex digit. The invalid
  // byte becomes U+FFFD, three bytes in UTF-8.
  NarrowToWide("a\xFF" "b", out);
  EXPECT_EQ(out, "a\xEF\xBF\xBD" "b");
}

}  // namespace
}  // namespace zelvo
