// Names and folders as the medium wrote them, through scan, listing and
// recovery: a legal long name of non-ASCII characters keeps its extension
// and lands in its category folder; a folder cycle hides nothing.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/scan_session.h"
#include "engines/fat/fat_layout.h"
#include "storage/error_codes.h"
#include "tests/support/image_tools.h"
#include "tests/support/test_support.h"

namespace zelvo {
namespace {

namespace fs = std::filesystem;

std::vector<app::ListedRecord> QuickList(const fs::path& image, std::unique_ptr<IFileRecoveryParse>& engine) {
  app::OpenedTarget opened;
  EXPECT_EQ(app::OpenTarget(image.string(), opened), kSuccess);
  std::string message;
  engine = app::CreateEngineForTarget(opened, ScanKind::kQuick, message);
  EXPECT_TRUE(engine) << message;
  std::vector<app::ListedRecord> listed;
  if (!engine) return listed;
  EXPECT_EQ(app::RunEngineScan(*engine, nullptr, nullptr), kSuccess);
  EXPECT_EQ(app::ListFound(*engine, listed), kSuccess);
  return listed;
}

TEST(FoundNames, LongCjkNameKeepsItsExtensionAndCategory) {
  ZELVO_REQUIRE_TOOL("mkfs.fat");
  ZELVO_REQUIRE_TOOL("mcopy");
  test::TempDir dir;
  test::ScopedDataHome home;
  const fs::path image = dir / "card.img";
  ASSERT_TRUE(test::MakeFatImage(image, {.fatBits = 16, .volumeBytes = 16 << 20}));
  const test::FatVolume volume{image};
  // mtools writes a 254-unit ASCII long name; its units then become "中"
  // (the checksum covers the short name only, so the entry stays valid).
  const std::string ascii = std::string(250, 'L') + ".mp4";
  const std::vector<uint8_t> clip = test::PatternBytes(6000, 9);
  ASSERT_TRUE(test::FatWriteFile(volume, "/" + ascii, clip));
  ASSERT_TRUE(test::FatDelete(volume, "/" + ascii));
  std::vector<uint8_t> bytes = test::ReadFileBytes(image);
  size_t changed = 0;
  for (size_t entry = 0; entry + 32 <= bytes.size(); entry += 32) {
    if (bytes[entry + fat_layout::kAttributes] != fat_layout::kAttrLongName) continue;
    for (const size_t at : fat_layout::kLongNameCharOffsets) {
      if (bytes[entry + at] == 'L' && bytes[entry + at + 1] == 0) {
        bytes[entry + at] = 0x2D;  // U+4E2D
        bytes[entry + at + 1] = 0x4E;
        ++changed;
      }
    }
  }
  ASSERT_EQ(changed, 250u);
  test::WriteFileBytes(image, bytes);

  std::unique_ptr<IFileRecoveryParse> engine;
  const std::vector<app::ListedRecord> listed = QuickList(image, engine);
  ASSERT_EQ(listed.size(), 1u);
  const std::string name(listed[0].entry.record.Name());
  EXPECT_TRUE(name.starts_with("中中中")) << name;
  EXPECT_TRUE(name.ends_with("中.mp4")) << name;  // cut before the extension, on a character
  const app::RecoverOutcome outcome = app::RecoverListed(*engine, listed[0], dir / "out", nullptr);
  ASSERT_EQ(outcome.status, app::RecoverStatus::kRecovered);
  EXPECT_EQ(outcome.destination.parent_path(), dir / "out" / "video");
  EXPECT_EQ(outcome.destination.extension(), ".mp4");
  EXPECT_EQ(test::ReadFileBytes(outcome.destination), clip);
}

uint16_t FirstClusterOf(const std::vector<uint8_t>& bytes, size_t entry) {
  return static_cast<uint16_t>(bytes[entry + 26] | bytes[entry + 27] << 8);
}

// The offset of the live short entry named `name11`.
size_t ShortEntryAt(const std::vector<uint8_t>& bytes, const char (&name11)[12]) {
  for (size_t entry = 0; entry + 32 <= bytes.size(); entry += 32) {
    if (std::equal(name11, name11 + 11, bytes.begin() + static_cast<std::ptrdiff_t>(entry))) return entry;
  }
  ADD_FAILURE() << "no entry " << name11;
  return 0;
}

// A sub-folder entry of A/B pointing back at A (or at the FAT32 root):
// every folder is listed once, at its first place, with its deleted files.
TEST(FoundNames, FolderCycleListsEachFolderOnceWithItsFiles) {
  ZELVO_REQUIRE_TOOL("mkfs.fat");
  ZELVO_REQUIRE_TOOL("mcopy");
  struct Case {
    int fatBits;
    bool toRoot;
  };
  for (const Case c : {Case{16, false}, Case{32, false}, Case{32, true}}) {
    SCOPED_TRACE("FAT" + std::to_string(c.fatBits) + (c.toRoot ? " to the root" : " to A"));
    test::TempDir dir;
    test::ScopedDataHome home;
    const fs::path image = dir / "cycle.img";
    ASSERT_TRUE(test::MakeFatImage(image, {.fatBits = c.fatBits, .volumeBytes = c.fatBits == 32 ? 34u << 20 : 16u << 20}));
    const test::FatVolume volume{image};
    for (const char* folder : {"/A", "/A/B", "/A/B/LOOP"}) ASSERT_TRUE(test::FatMakeDir(volume, folder));
    for (const char* file : {"/A/ONE.TXT", "/A/B/TWO.TXT", "/A/KEPT.TXT"}) {
      ASSERT_TRUE(test::FatWriteFile(volume, file, test::PatternBytes(700, 1)));
    }
    ASSERT_TRUE(test::FatDelete(volume, "/A/ONE.TXT"));
    ASSERT_TRUE(test::FatDelete(volume, "/A/B/TWO.TXT"));
    std::vector<uint8_t> bytes = test::ReadFileBytes(image);
    const size_t loop = ShortEntryAt(bytes, "LOOP       ");
    const uint16_t target = c.toRoot ? 2 : FirstClusterOf(bytes, ShortEntryAt(bytes, "A          "));
    bytes[loop + 26] = static_cast<uint8_t>(target & 0xFF);
    bytes[loop + 27] = static_cast<uint8_t>(target >> 8);
    test::WriteFileBytes(image, bytes);

    std::unique_ptr<IFileRecoveryParse> engine;
    std::vector<std::string> paths;
    for (const app::ListedRecord& listed : QuickList(image, engine)) {
      paths.push_back(listed.entry.folderPath + std::string(listed.entry.record.Name()) +
                      (listed.entry.record.folder() ? "/" : ""));
    }
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{"A/", "A/!NE.TXT", "A/B/", "A/B/!WO.TXT"}));
  }
}

}  // namespace
}  // namespace zelvo
