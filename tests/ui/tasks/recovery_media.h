// Media for the GUI tests, made once per test program with the real tools:
// a FAT32 card image with videos and photos in folders, most of them
// deleted, a camera's card with a damaged clip, and an NTFS image (root
// and FUSE only) with a deleted video.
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

// A camera's FAT32 card whose two clips (H.264 + AAC) were deleted: the
// first, "clip0001.mp4", with its index (moov) cut off, the second whole;
// beside it on the host the broken clip, a reference clip of the same
// camera and one of another picture size.
struct DamagedCameraMedium {
  std::filesystem::path image, broken, reference;
  std::filesystem::path otherSize;
  QString unavailable;
};

// Lives in a folder that lasts as long as the test program.
const RecoveryMedium& FatCardImage();
const DamagedCameraMedium& DamagedCameraCard();
const RecoveryMedium& NtfsDiskImage();
std::filesystem::path TestFolder();

// Whether two files hold the same bytes.
bool SameBytes(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace zelvo::ui::test
