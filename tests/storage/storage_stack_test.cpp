// Following devices down to whole disks and files in a fake sysfs tree: a
// partition is its window of the disk, a loop device its backing file (at
// its offset), a device-mapper device all of its slaves.
#include "storage/storage_stack.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>

#include "tests/support/test_support.h"

namespace zelvo {
namespace {
namespace fs = std::filesystem;

void Write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text << "\n";
}

TEST(StorageStack, PartitionsLoopsAndSlavesLeadToTheDiskAndItsFile) {
  test::TempDir root;
  const fs::path image = root / "disk.img";
  Write(image, "bytes");
  struct stat file {};
  ASSERT_EQ(::stat(image.c_str(), &file), 0);
  // loop0 (7:0) backed by disk.img from byte 1 MiB, with partitions
  // loop0p1 (259:1, sectors 2048-4095) and loop0p2 (259:2, 4096-8191);
  // dm-0 (254:0) built on loop0p2.
  const fs::path devices = root / "sys/devices/virtual/block";
  Write(devices / "loop0/dev", "7:0");
  Write(devices / "loop0/size", "8192");
  Write(devices / "loop0/loop/backing_file", image.string() + " (deleted)");
  Write(devices / "loop0/loop/offset", "1048576");
  for (const auto& [name, dev, start, size] :
       {std::tuple{"loop0p1", "259:1", "2048", "2048"}, std::tuple{"loop0p2", "259:2", "4096", "4096"}}) {
    Write(devices / "loop0" / name / "dev", dev);
    Write(devices / "loop0" / name / "partition", "1");
    Write(devices / "loop0" / name / "start", start);
    Write(devices / "loop0" / name / "size", size);
  }
  Write(devices / "dm-0/dev", "254:0");
  Write(devices / "dm-0/size", "4096");
  Write(devices / "dm-0/slaves/loop0p2/dev", "259:2");
  fs::create_directories(root / "sys/dev/block");
  fs::create_directory_symlink("../../devices/virtual/block/loop0", root / "sys/dev/block/7:0");
  fs::create_directory_symlink("../../devices/virtual/block/loop0/loop0p1", root / "sys/dev/block/259:1");
  fs::create_directory_symlink("../../devices/virtual/block/loop0/loop0p2", root / "sys/dev/block/259:2");
  fs::create_directory_symlink("../../devices/virtual/block/dm-0", root / "sys/dev/block/254:0");

  const StoragePlace dm = PlaceOfDeviceWindow(makedev(254, 0), 0, 0, root.path());
  const StoragePlace first = PlaceOfDeviceWindow(makedev(259, 1), 0, 0, root.path());
  EXPECT_TRUE(dm.Overlaps(PlaceOfDeviceWindow(makedev(7, 0), 5000, 1, root.path()))) << "the disk under the slave";
  EXPECT_FALSE(dm.Overlaps(PlaceOfDeviceWindow(makedev(7, 0), 0, 4096, root.path()))) << "before the slave";
  EXPECT_FALSE(dm.Overlaps(first)) << "the other partition";
  EXPECT_TRUE(dm.Overlaps(PlaceOfFile(file.st_dev, file.st_ino))) << "the loop device's file";
  // The file window is shifted by the loop offset (2048 sectors).
  const StoragePlace fileWindow{{StoredWindow{"f:" + std::to_string(file.st_dev) + ":" + std::to_string(file.st_ino),
                                              2048 + 2048, 1}}};
  EXPECT_TRUE(first.Overlaps(fileWindow));
  EXPECT_FALSE(dm.Overlaps(fileWindow));
}

}  // namespace
}  // namespace zelvo
