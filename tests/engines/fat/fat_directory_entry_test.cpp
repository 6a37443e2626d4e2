// The one reader of FAT directory entries that both FAT engines list names with.
#include "engines/fat/fat_directory_entry.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "engines/fat/deep_fat_names.h"

namespace zelvo {
namespace {

std::array<uint8_t, 32> ShortEntry(const char (&name11)[12]) {
  std::array<uint8_t, 32> entry{};
  std::memcpy(entry.data(), name11, 11);
  entry[fat_layout::kAttributes] = fat_layout::kAttrArchive;
  return entry;
}

TEST(FatDirectoryEntry, ShortNamesListTheSameForBothEngines) {
  struct Case {
    char stored[12];
    uint8_t first;      // replaces the first byte when not 0
    uint8_t caseFlags;  // byte 12
    const char* listed;
  };
  const Case cases[] = {
      // Upper case as stored (how cameras write DCIM/100MEDIA/IMG_1006.JPG)
      // unless the flags lower the base, the extension or both.
      {"IMG_1006JPG", 0, 0, "IMG_1006.JPG"},
      {"VIDEO   MP4", 0, 0x18, "video.mp4"},
      {"VIDEO   MP4", 0, 0x08, "video.MP4"},
      {"VIDEO   MP4", 0, 0x10, "VIDEO.mp4"},
      {"README     ", 0, 0x08, "readme"},
      {"?IDEO   MP4", 0xE5, 0, "!IDEO.MP4"},
      {"?IDEO   MP4", 0xE5, 0x18, "!ideo.mp4"},
      // A stored 0x05 stands for a first character of 0xE5, which is no
      // UTF-8 on its own and so lists as U+FFFD (the deep engine used to
      // keep the raw 0x05 control byte).
      {"?BC     TXT", 0x05, 0x18,
       "\xEF\xBF\xBD"
       "bc.txt"},
      // Bytes that are no UTF-8 never reach a record as they stand.
      {"A\xFF"
       "C     TXT",
       0, 0,
       "A\xEF\xBF\xBD"
       "C.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listed);
    std::array<uint8_t, 32> entry = ShortEntry(c.stored);
    if (c.first != 0) entry[0] = c.first;
    entry[fat_layout::kCaseFlags] = c.caseFlags;
    EXPECT_EQ(ShortEntryName(entry), c.listed);
    EXPECT_EQ(EntryName(entry, LongNameCollector{}, false), c.listed);
  }
}

TEST(FatDirectoryEntry, LongNamePartsStopAtTheEndAndDropPadding) {
  std::array<uint8_t, 32> part{};
  part[0] = 0x41;
  part[fat_layout::kAttributes] = fat_layout::kAttrLongName;
  const char16_t units[13] = {u'a', u'\u00e9', 0xD83C, 0xDFAC, u'.',   u'm',  u'p',
                              u'4', 0,         0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
  for (size_t i = 0; i < 13; ++i) {
    part[fat_layout::kLongNameCharOffsets[i]] = static_cast<uint8_t>(units[i] & 0xFF);
    part[fat_layout::kLongNameCharOffsets[i] + 1] = static_cast<uint8_t>(units[i] >> 8);
  }
  EXPECT_EQ(LongNamePart(part).size(), 8u);
  EXPECT_EQ(LongNameText(LongNamePart(part)), "a\xC3\xA9\xF0\x9F\x8E\xAC.mp4");
  EXPECT_EQ(LongNameText(u"ab\xFFFF"
                         "c"),
            "abc");
  EXPECT_EQ(LongNameText(u"a\xD800"), "a\xEF\xBF\xBD");
}

}  // namespace
}  // namespace zelvo
