// Recovered files on Windows: created new under an open folder, never over
// an existing name, never through a reparse point, written byte for byte.
#include <windows.h>

#include <gtest/gtest.h>
#include <io.h>

#include "engines/recovery/output_folder.h"
#include "storage/error_codes.h"
#include "tests/support/test_support.h"

namespace zelvo {
namespace {

// Opens the root, then the folders below it, then the file, each step working from the handle of
// the one before. The temporary folder starts empty, so "video/2024" has to be created on the way.
TEST(OutputFolderWin32, CreatesNewFilesOnlyAndWritesBinary) {
  test::TempDir dir;
  UniqueFd root, folder, file, again;
  ASSERT_EQ(OpenDestinationRoot(dir.path(), root), kSuccess);
  ASSERT_EQ(OpenFolderBelow(root.get(), "video/2024", folder), kSuccess);
  ASSERT_EQ(CreateNewFile(folder.get(), "clip.mp4", file), kSuccess);
  // The literal is split so that the c is not read as another hex digit of \x1A. Text mode would
  // turn \n into \r\n, and sizeof counts the closing zero, so 8 bytes are written and compared.
  const char bytes[] = "a\nb\r\n\x1A" "c";
  ASSERT_EQ(::_write(file.get(), bytes, sizeof bytes), static_cast<int>(sizeof bytes));
  // Closes the file before it is read back by path.
  file.Reset();
  EXPECT_EQ(test::ReadFileBytes(dir.path() / "video" / "2024" / "clip.mp4"),
            std::vector<uint8_t>(bytes, bytes + sizeof bytes));
  EXPECT_EQ(CreateNewFile(folder.get(), "clip.mp4", again), kErrorFileExists);
  EXPECT_EQ(CreateNewFile(folder.get(), "CLIP.MP4", again), kErrorFileExists);  // names ignore case
  // A name must be one plain path component; the colon would address an alternate data stream of
  // clip.mp4.
  for (const char* bad : {"", ".", "..", "a\\b", "a/b", "clip.mp4:stream"}) {
    EXPECT_EQ(CreateNewFile(folder.get(), bad, again), kErrorInvalidParameter) << bad;
  }
}

TEST(OutputFolderWin32, RefusesAFolderThatIsALink) {
  test::TempDir dir;
  test::TempDir elsewhere;
  const std::filesystem::path link = dir.path() / "video";
  // Making a link needs a privilege or developer mode, so a refusal skips the test instead of
  // failing it.
  if (!::CreateSymbolicLinkW(link.c_str(), elsewhere.path().c_str(),
                             SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    GTEST_SKIP() << "symbolic links cannot be made here (error " << ::GetLastError() << ")";
  }
  if (::GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES) {
    GTEST_SKIP() << "the link was reported made but is not there (wine makes no symbolic links)";
  }
  UniqueFd root, folder, file;
  ASSERT_EQ(OpenDestinationRoot(dir.path(), root), kSuccess);
  EXPECT_EQ(OpenFolderBelow(root.get(), "video", folder), kErrorAccessDenied);
  // Going by full path must fail as well, with whatever error.
  EXPECT_EQ(CreateDestinationFile(dir.path() / "video" / "clip.mp4", 0, file) == kSuccess, false);
  // An error code alone would not show that nothing was created behind the link first.
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
}

}  // namespace
}  // namespace zelvo
