// The category folders of recovered files: every kind the signature
// catalogue carves has its place, and extensions are matched whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engines/carving/signature_catalogue.h"
#include "engines/recovery/file_categories.h"

namespace zelvo {
namespace {

TEST(FileCategories, EveryExtensionTheCatalogueGivesIsListed) {
  std::vector<std::string> extensions;
  for (const FileSignature& row : FileSignatures()) extensions.push_back(row.extension);
  // The names a carved file takes from its own structure (StructureExtension).
  for (const char* renamed : {"docx", "xlsx", "pptx", "odt", "ods", "odp", "apk", "jar", "zip", "webm", "m4a", "arw",
                              "cr2", "dng", "nef", "pef"})
    extensions.push_back(renamed);
  for (const std::string& extension : extensions) {
    bool listed = false;
    for (const std::string_view list : {kPhotoExtensions, kAudioExtensions, kVideoExtensions, kDocumentExtensions,
                                        kArchiveExtensions, kOtherExtensions}) {
      listed = listed || ExtensionListed(list, extension);
    }
    EXPECT_TRUE(listed) << extension << " is in no category list";
    // A kind listed with the five is never filed under "others".
    if (!ExtensionListed(kOtherExtensions, extension)) {
      EXPECT_NE(CategoryOfFileName("x." + extension), "others") << extension;
    }
  }
}

TEST(FileCategories, ExtensionsAreMatchedWhole) {
  const struct {
    const char* name;
    const char* category;
  } cases[] = {
      {"MOVIE.MPG", "video"},    {"140576.mpeg", "video"}, {"00001.MTS", "video"}, {"00002.m2ts", "video"},
      {"VTS_01_1.VOB", "video"}, {"rec.ts", "video"},      {"song.m4a", "audio"},  {"snap.jpe", "photo"},
      {"a.mp", "others"},        {"b.r", "others"},        {"c.pg", "others"},     {"d.exe", "others"},
      {"e.S", "others"},
  };
  for (const auto& c : cases) EXPECT_EQ(CategoryOfFileName(c.name), c.category) << c.name;
  EXPECT_TRUE(IsDamagedPhoto("x.jpg", kStateDamaged));
  EXPECT_FALSE(IsDamagedPhoto("x.pg", kStateDamaged));
}

}  // namespace
}  // namespace zelvo
