// A deep scan of a FAT32 card finds each deleted file twice: by its
// directory entry and by carving its sector. The listing keeps the
// file-system find alone, whatever kind the carver takes the data for
// (MOVIE.MPG is carved as "<sector>.mpeg"), so a recovery writes each
// file's bytes once.
#include <gtest/gtest.h>

#include <map>

#include "app/scan_session.h"
#include "storage/error_codes.h"
#include "tests/support/image_tools.h"
#include "tests/support/media_samples.h"
#include "tests/support/test_support.h"

namespace zelvo {
namespace {

namespace fs = std::filesystem;

TEST(DeepCarvedCopies, ADeletedFileThatIsAlsoCarvedIsRecoveredOnce) {
  ZELVO_REQUIRE_TOOL("mcopy");
  if (const std::string why = test::MediaToolsUnavailable(); !why.empty()) GTEST_SKIP() << why;
  test::TempDir dir;
  test::ScopedDataHome dataHome;
  const test::FatVolume volume{dir / "card.img"};
  ASSERT_TRUE(test::MakeFatImage(volume.image, {.fatBits = 32}));
  ASSERT_TRUE(test::FatMakeDir(volume, "/DCIM"));
  // File-system names whose extension is not the one the carver gives.
  const std::map<std::string, std::string> renamed = {{"mpeg", "MPG"}, {"jpg", "JPEG"}, {"mp4", "M4V"}};
  std::map<std::vector<uint8_t>, std::string> originals;
  for (const test::MediaSample& sample : test::MediaSamples()) {
    const auto other = renamed.find(sample.extension);
    const std::string name =
        "/DCIM/FILE_" + sample.extension + "." + (other != renamed.end() ? other->second : sample.extension);
    ASSERT_TRUE(test::FatWriteFile(volume, name, sample.bytes));
    originals[sample.bytes] = name;
  }
  for (const auto& [bytes, name] : originals) ASSERT_TRUE(test::FatDelete(volume, name));

  app::OpenedTarget opened;
  ASSERT_EQ(app::OpenTarget(volume.image.string(), opened), kSuccess);
  std::string message;
  auto engine = app::CreateEngineForTarget(opened, ScanKind::kDeep, message);
  ASSERT_TRUE(engine) << message;
  ASSERT_EQ(app::RunEngineScan(*engine, nullptr, nullptr), kSuccess);
  std::vector<app::ListedRecord> listed;
  ASSERT_EQ(app::ListFound(*engine, listed), kSuccess);
  const fs::path out = dir / "out";
  std::map<std::vector<uint8_t>, std::vector<std::string>> copies;
  for (const app::ListedRecord& record : listed) {
    if (record.entry.record.folder()) continue;
    const app::RecoverOutcome outcome = app::RecoverListed(*engine, record, out, nullptr);
    ASSERT_EQ(outcome.status, app::RecoverStatus::kRecovered) << record.entry.record.Name();
    copies[test::ReadFileBytes(outcome.destination)].push_back(outcome.destination.filename().string());
  }
  for (const auto& [bytes, names] : copies) {
    EXPECT_EQ(names.size(), 1u) << "the same bytes came back as " << testing::PrintToString(names);
  }
  for (const auto& [bytes, name] : originals) EXPECT_EQ(copies.count(bytes), 1u) << name << " did not come back";
}

}  // namespace
}  // namespace zelvo
