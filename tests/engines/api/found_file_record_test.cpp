// Names stored in a found-file record: a legal long name that does not fit
// the field keeps its extension, and the cut never splits a character.
#include "engines/api/found_file_record.h"

#include <gtest/gtest.h>

#include "shell/utf16.h"

namespace zelvo {
namespace {

std::string Repeat(std::string_view unit, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += unit;
  return out;
}

TEST(FoundFileRecordName, LongNamesAreCutBeforeTheirExtension) {
  struct Case {
    std::string given;
    std::string endsWith;  // what the stored name ends with
  };
  const Case cases[] = {
      {"clip.mp4", "clip.mp4"},
      {Repeat("中", 250) + ".mp4", "中.mp4"},     // 754 bytes: 3 per character
      {Repeat("é", 251) + ".jpeg", "é.jpeg"},   // 2 bytes per character
      {Repeat("a", 300) + ".mov", "a.mov"},
      {Repeat("中", 255), "中"},                 // no extension: cut on a character boundary
      {".x" + Repeat("b", 300), "b"},           // an "extension" too long to keep is cut as the rest
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given.substr(0, 12));
    FoundFileRecord record{};
    record.SetName(c.given);
    const std::string stored(record.Name());
    EXPECT_LT(stored.size(), kRecordNameBytes);
    EXPECT_TRUE(stored.ends_with(c.endsWith)) << stored;
    EXPECT_EQ(CheckedUtf8(stored), stored) << "a character was split";
    if (c.given.size() < kRecordNameBytes) EXPECT_EQ(stored, c.given);
  }
}

}  // namespace
}  // namespace zelvo
