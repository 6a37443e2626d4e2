// Media for the GUI tests, made once per test program with the real tools:
// a FAT32 card image with videos and photos in folders, most of them
// deleted, and an NTFS image (root and FUSE only) with a deleted video.
#pragma once

#include <QString>

#include <filesystem>
#include <string>
#include <vector>

namespace zelvo::ui::test {

struct SampleOnMedium {
  std::string name;          // file name on the medium
  std::filesystem::path copy;  // the original bytes on the host
  bool deleted = true;
};

struct RecoveryMedium {
  std::filesystem::path image;
  std::vector<SampleOnMedium> files;
  QString unavailable;  // why the medium could not be made ("" when it was)
};

// Lives in a folder that lasts as long as the test program.
const RecoveryMedium& FatCardImage();
const RecoveryMedium& NtfsDiskImage();
std::filesystem::path TestFolder();

// Whether two files hold the same bytes.
bool SameBytes(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace zelvo::ui::test
