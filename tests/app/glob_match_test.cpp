// The name patterns of `zelvo recover --name`: sets, stars and question
// marks over UTF-8 names, letters in either case, and patterns that are
// cut off or odd matching as plain text instead of reading past their end.
#include <gtest/gtest.h>

#include "app/scan_session.h"

namespace zelvo {
namespace {

TEST(GlobMatches, PatternsAgainstNames) {
  const struct {
    const char* pattern;
    const char* name;
    bool matches;
  } cases[] = {
      {"IMG_*.JPG", "img_0001.jpg", true},
      {"IMG_*.JPG", "img_0001.jpeg", false},
      {"*", "", true},
      {"?", "", false},
      {"?.mp4", "\xE4\xB8\xAD.mp4", true},  // one character of three bytes
      {"*中*", "旅行中.mov", true},
      {"clip[0-9].mov", "clip7.mov", true},
      {"clip[0-9].mov", "clipx.mov", false},
      {"clip[!0-9].mov", "clipx.mov", true},
      {"[]x]", "]", true},
      {"[!]x]", "a", true},
      {"[!]x]", "]", false},
      {"[!]", "[!]", true},  // no set ends: plain text
      {"a[", "a[", true},
      {"[", "x", false},
      {"*a*b*c", "xaxbxcx", false},
      {"*a*b*c", "xaxbxc", true},
      {"**.txt", "notes.txt", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app::GlobMatches(c.pattern, c.name), c.matches) << c.pattern << " ~ " << c.name;
  }
}

}  // namespace
}  // namespace zelvo
