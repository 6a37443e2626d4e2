// Discovery logic on fake block-device trees and mount tables: which disks
// are listed, removable and transport detection, partitions, mount points,
// gaps, numbering and vanished volumes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <map>

#include "storage/disk_table.h"
#include "storage/platform/linux_sysfs.h"
#include "storage/volume_catalog.h"
#include "tests/support/test_support.h"

namespace zelvo {
namespace {
namespace fs = std::filesystem;

// Creates missing parent folders, then replaces whatever the file held, which is how a test later
// changes an attribute such as a disk's size. No newline is added, so callers that mimic sysfs
// append their own.
void WriteText(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

// A fake root with /sys/block, /dev and /proc/self/mountinfo.
class FakeTree {
 public:
  const fs::path& root() const { return dir_.path(); }

  // `link` places the device in /sys/devices through a symbolic link, as
  // the kernel does; empty: a plain folder.
  void AddDisk(const std::string& name, uint64_t size512, const std::string& dev, const std::string& link = "",
               uint32_t blockSize = 512, bool removable = false) {
    // With a link, `dir` becomes a symbolic link, and the attribute writes below pass through it
    // into sys/devices. The target folder and the link's parent must both exist before the link is
    // made.
    fs::path dir = root() / "sys/block" / name;
    if (!link.empty()) {
      const fs::path target = root() / "sys/devices" / link / "block" / name;
      fs::create_directories(target);
      fs::create_directories(dir.parent_path());
      fs::create_directory_symlink(fs::relative(target, dir.parent_path()), dir);
    }
    WriteText(dir / "size", std::to_string(size512) + "\n");
    WriteText(dir / "dev", dev + "\n");
    WriteText(dir / "removable", removable ? "1\n" : "0\n");
    WriteText(dir / "queue/logical_block_size", std::to_string(blockSize) + "\n");
    // Each added disk gets the next number, starting at 1, so a disk added again under an old name
    // would still differ from the first one.
    WriteText(dir / "diskseq", std::to_string(++sequence_) + "\n");
  }
  // Start and size are in units of 512 bytes whatever the disk's logical block size. Call AddDisk
  // first: a partition written earlier would create the disk's folder, and a linked AddDisk could
  // then no longer put its link there.
  void AddPartition(const std::string& disk, const std::string& name, uint32_t number, uint64_t start512,
                    uint64_t size512, const std::string& dev) {
    const fs::path dir = root() / "sys/block" / disk / name;
    WriteText(dir / "partition", std::to_string(number) + "\n");
    WriteText(dir / "start", std::to_string(start512) + "\n");
    WriteText(dir / "size", std::to_string(size512) + "\n");
    WriteText(dir / "dev", dev + "\n");
  }
  void SetMountInfo(const std::string& text) { WriteText(root() / "proc/self/mountinfo", text); }
  // For a disk added with a link, this removes the link and leaves its target under sys/devices.
  // Mount table and probe tables are also untouched, so the disk vanishes from sys/block alone.
  void RemoveDisk(const std::string& name) { fs::remove_all(root() / "sys/block" / name); }

  // Sources whose probes answer from tables keyed by node path.
  DiscoverySources Sources() {
    // The probes capture `this` and read the maps when called, so the tree must outlive the
    // sources and any catalogue built on them. Entries added to the maps after this call are still
    // seen.
    DiscoverySources sources;
    sources.root = root();
    sources.probeFileSystem = [this](const fs::path& node, FileSystemProbe& out) {
      const auto found = fileSystems.find(node.filename().string());
      if (found == fileSystems.end()) return false;
      out = found->second;
      return true;
    };
    // Indexing with an unknown disk name inserts an empty list, so a disk without an entry reports
    // no partition types instead of failing.
    sources.probePartitionTypes = [this](const fs::path& disk) { return tables[disk.filename().string()]; };
    // Geometry queries fail for every disk, so results can't depend on the machine that runs the
    // tests.
    sources.queryGeometry = [](const fs::path&, DiskGeometry&) { return false; };
    sources.querySpace = [this](const fs::path& mountPoint, uint64_t& total, uint64_t& free) {
      // The key is the path relative to the fake root, so it matches when the caller passes the
      // mount point below that root: <root>/mnt/win is looked up as "mnt/win".
      const auto found = space.find(fs::relative(mountPoint, root()).string());
      if (found == space.end()) return false;
      total = found->second.first;
      free = found->second.second;
      return true;
    };
    return sources;
  }

  std::map<std::string, FileSystemProbe> fileSystems;               // by node name
  std::map<std::string, std::vector<PartitionTypeInfo>> tables;     // by disk name
  std::map<std::string, std::pair<uint64_t, uint64_t>> space;       // by mount point without '/'

 private:
  test::TempDir dir_;
  uint64_t sequence_ = 0;
};

// Pins the parsers' limits: one trailing newline is accepted, the largest 64-bit value still
// parses and the value one above it is refused rather than wrapped. In device numbers, 4294967296
// is 2^32 and does not fit the 32-bit major.
TEST(SysfsTextTest, NumbersAndDeviceNumbers) {
  EXPECT_EQ(ParseSysfsNumber("2048\n"), 2048u);
  EXPECT_EQ(ParseSysfsNumber("18446744073709551615"), UINT64_MAX);
  for (const char* bad : {"", "\n", "-1", "12a", "18446744073709551616", "0x10", "1 2"}) {
    EXPECT_FALSE(ParseSysfsNumber(bad).has_value()) << bad;
  }
  EXPECT_EQ(ParseDeviceNumbers("259:3\n"), (DeviceNumbers{259, 3}));
  for (const char* bad : {"259", ":3", "259:", "a:b", "4294967296:0"}) {
    EXPECT_FALSE(ParseDeviceNumbers(bad).has_value()) << bad;
  }
}

// Any number of optional tags may stand before the lone "-", so the file system type has to be
// found from that separator and not from a fixed column. The second line has two tags, the first
// has none.
TEST(MountInfoTest, ParsesFieldsEscapesAndOptionalTags) {
  const auto mounts = ParseMountInfo(
      "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
      "46 28 0:52 / /media/My\\040Stick rw shared:7 master:1 - fuseblk /dev/sdb1 rw,user_id=0\n"
      "garbage line\n"
      "47 28 8:17 /sub /srv/bind rw - vfat /dev/sdb1 rw\n"
      "48 28 8:18 / /x rw no-separator-here ext4 /dev/sdb2 rw\n"
      "49 28 8:19 / /y rw -\n");
  // Three of the six lines survive. Dropped are the garbage line, the one without a separator and
  // the one with nothing after its separator; a bad line does not stop the parsing of later ones.
  ASSERT_EQ(mounts.size(), 3u);
  EXPECT_EQ(mounts[0].mountPoint, "/");
  EXPECT_EQ(mounts[0].dev, (DeviceNumbers{254, 0}));
  EXPECT_EQ(mounts[1].mountPoint, "/media/My Stick");
  EXPECT_EQ(mounts[1].fsType, "fuseblk");
  EXPECT_EQ(mounts[1].source, "/dev/sdb1");
  EXPECT_EQ(mounts[2].fsRoot, "/sub");
  // Escapes are three octal digits: \134 is 92, a backslash, and \011 is 9, a tab. A backslash not
  // followed by such digits, or at the very end, stays as it is.
  EXPECT_EQ(DecodeMountField("a\\134b\\011c\\9zz\\"), "a\\b\tc\\9zz\\");
}

TEST(MountInfoTest, MountPointOfDeviceByNumbersOrFuseSource) {
  const auto mounts = ParseMountInfo(
      "30 1 8:17 /sub /srv/bind rw - ext4 /dev/sdb1 rw\n"
      "31 1 8:17 / /mnt/data rw - ext4 /dev/sdb1 rw\n"
      "32 1 0:60 / /mnt/ntfs rw - fuseblk /dev/sdb2 rw\n");
  // Both of the first two lines carry 8:17, but the earlier one mounts just the subfolder /sub.
  // The mount of the file system's root wins although it comes later.
  EXPECT_EQ(FindMountPointForDevice("sdb1", {8, 17}, mounts), "/mnt/data");
  // No line has 8:18, because a FUSE mount shows a device number of its own, here 0:60. The match
  // comes from the source /dev/sdb2 instead.
  EXPECT_EQ(FindMountPointForDevice("sdb2", {8, 18}, mounts), "/mnt/ntfs");
  EXPECT_EQ(FindMountPointForDevice("sdb3", {8, 19}, mounts), "");
}

TEST(DiskTableTest, ListsDisksThatHoldUserDataWithRemovableAndTransport) {
  FakeTree tree;
  tree.AddDisk("sda", 1000000, "8:0", "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0");
  tree.AddDisk("sdb", 60000, "8:16", "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0");
  tree.AddDisk("mmcblk0", 30000, "179:0", "platform/soc/mmc_host/mmc0/mmc0:0001");
  tree.AddDisk("sdc", 8000, "8:32", "", 512, true);  // removable flag only
  tree.AddDisk("ram0", 8192, "1:0");
  tree.AddDisk("zram0", 8192, "252:0");
  tree.AddDisk("sr0", 0, "11:0", "", 2048, true);  // optical drive, no medium
  tree.AddDisk("loop0", 0, "7:0");                 // not attached
  tree.AddDisk("loop1", 4096, "7:1");
  // A backing file is what marks a loop device as attached; loop0 has neither that nor a size and
  // must be missing from the list.
  WriteText(tree.root() / "sys/block/loop1/loop/backing_file", "/srv/disk.img\n");
  tree.AddDisk("nvme0n1", 2000000, "259:0", "", 4096);

  const auto disks = ListPlatformDisks(tree.root());
  std::vector<std::string> names;
  for (const PlatformDisk& disk : disks) names.push_back(disk.name);
  EXPECT_EQ(names, (std::vector<std::string>{"mmcblk0", "nvme0n1", "sda", "sdb", "sdc", "loop1"}));
  // Numbers count every device in disk order, listed or not:
  // mmcblk0 nvme0n1 ram0 sda sdb sdc sr0 zram0 loop0 loop1.
  struct Expected {
    uint32_t number;
    bool removable;
    std::string transport;
  };
  // The removable attribute of mmcblk0 and sdb is "0", so their true comes from the transport
  // found in the linked device path. With sdc it is the reverse: no transport is known and the
  // attribute alone decides.
  const std::map<std::string, Expected> expected = {
      {"mmcblk0", {0, true, "mmc"}}, {"nvme0n1", {1, false, ""}}, {"sda", {3, false, ""}},
      {"sdb", {4, true, "usb"}},     {"sdc", {5, true, ""}},      {"loop1", {9, false, "loop"}}};
  for (const PlatformDisk& disk : disks) {
    // The lookup with at() throws for a disk that is not in the table, so an unexpected disk can't
    // pass unnoticed.
    EXPECT_EQ(disk.number, expected.at(disk.name).number) << disk.name;
    EXPECT_EQ(disk.removable, expected.at(disk.name).removable) << disk.name;
    EXPECT_EQ(disk.transport, expected.at(disk.name).transport) << disk.name;
    EXPECT_EQ(disk.devicePath, tree.root() / "dev" / disk.name);
  }
  EXPECT_EQ(disks[1].logicalSectorSize, 4096u);
  // The size attribute counts 512-byte units even on this disk with 4096-byte sectors, giving
  // 1,024,000,000 bytes. Multiplying by the logical sector size would make the disk eight times
  // too large.
  EXPECT_EQ(disks[1].sizeBytes, 2000000u * 512);
  EXPECT_TRUE(IsRemovableDisk(4, tree.root()));
  EXPECT_FALSE(IsRemovableDisk(3, tree.root()));
  // Number 2 belongs to ram0, which is counted but not listed. Such a number must give false just
  // like 99, which no device has.
  EXPECT_FALSE(IsRemovableDisk(2, tree.root())) << "ram0 is no disk";
  EXPECT_FALSE(IsRemovableDisk(99, tree.root()));
  std::filesystem::path node;
  // Zero means success and fills `node`. A number whose device is counted but not listed gives 2,
  // as the check for loop0 below shows.
  EXPECT_EQ(DiskDevicePath(9, node, tree.root()), 0);
  EXPECT_EQ(node, tree.root() / "dev/loop1");
  EXPECT_EQ(DiskDevicePath(8, node, tree.root()), 2) << "loop0 is not attached";

  // Attaching loop0 and creating loop10 move no other disk's number.
  WriteText(tree.root() / "sys/block/loop0/size", "4096\n");
  WriteText(tree.root() / "sys/block/loop0/loop/backing_file", "/srv/other.img\n");
  tree.AddDisk("loop10", 4096, "7:10");
  WriteText(tree.root() / "sys/block/loop10/loop/backing_file", "/srv/third.img\n");
  // Loop0 was already counted while detached, so it now appears under its reserved number 8.
  // Loop10 sorts after loop1 and takes 10. Because loop devices come last, a new one can't push a
  // physical disk to another number.
  std::map<std::string, uint32_t> numbers;
  for (const PlatformDisk& disk : ListPlatformDisks(tree.root())) numbers[disk.name] = disk.number;
  EXPECT_EQ(numbers, (std::map<std::string, uint32_t>{{"mmcblk0", 0}, {"nvme0n1", 1}, {"sda", 3}, {"sdb", 4},
                                                       {"sdc", 5}, {"loop0", 8}, {"loop1", 9}, {"loop10", 10}}));
}

// The list is in the expected order, and each pair is compared both ways, including a name with
// itself, which must give false as sorting requires. Plain text order would fail here: it puts
// "loop10" before "loop9" and "loop2" before "sda".
TEST(DiskTableTest, DiskOrderIsNaturalWithLoopDevicesLast) {
  const std::vector<std::string> ordered = {"mmcblk0", "mmcblk1", "nvme0n1", "nvme0n2", "nvme1n1",
                                            "sda",     "sdb",     "sdz",     "vda",
                                            "loop2",   "loop9",   "loop10",  "loop100"};
  for (size_t i = 0; i < ordered.size(); ++i) {
    for (size_t j = 0; j < ordered.size(); ++j) {
      EXPECT_EQ(DiskOrderLess(ordered[i], ordered[j]), i < j) << ordered[i] << " vs " << ordered[j];
    }
  }
}

TEST(DiskTableTest, ResolvesDeviceNumbersToDiskWindows) {
  FakeTree tree;
  tree.AddDisk("loop0", 0, "7:0");  // not attached: no window
  tree.AddDisk("nvme0n1", 2000000, "259:0", "", 4096);
  tree.AddPartition("nvme0n1", "nvme0n1p1", 1, 2048, 1024000, "259:1");
  tree.AddDisk("sda", 1000000, "8:0");
  PartitionWindow window;
  ASSERT_EQ(ResolveDeviceNumbers(259, 1, window, tree.root()), 0);
  // Loop0 was added first, yet the disk numbers are nvme0n1 0, sda 1, loop0 2, because they follow
  // disk order and not the order of creation.
  EXPECT_EQ(window.diskNumber, 0u);
  EXPECT_EQ(window.firstSector, 256u);  // 2048 units of 512 bytes in 4096-byte sectors
  // 1024000 units of 512 bytes divided by 8 give 128000 sectors of 4096 bytes. Start and count
  // must be converted alike, or the window would cover the wrong part of the disk.
  EXPECT_EQ(window.sectorCount, 128000u);
  EXPECT_EQ(window.bytesPerSector, 4096u);
  ASSERT_EQ(ResolveDeviceNumbers(8, 0, window, tree.root()), 0);
  EXPECT_EQ(window.diskNumber, 1u);
  // A whole disk resolves to a window that starts at 0 and spans all its sectors.
  EXPECT_EQ(window.firstSector, 0u);
  EXPECT_EQ(window.sectorCount, 1000000u);
  EXPECT_EQ(ResolveDeviceNumbers(7, 0, window, tree.root()), 2);
}

TEST(DiskTableTest, StaleNodeNamedForAnotherDeviceIsNotResolved) {
  // Creating block device nodes with mknod needs privileges, so this check has to stand before any
  // of the nodes are made.
  ZELVO_REQUIRE_ROOT();
  FakeTree tree;
  tree.AddDisk("sdb", 100000, "8:16");
  tree.AddPartition("sdb", "sdb1", 1, 2048, 50000, "8:17");
  tree.AddPartition("sdb", "sdb2", 2, 60000, 30000, "8:18");
  std::filesystem::create_directories(tree.root() / "dev");
  // sdb2's node still carries sdb1's numbers, as after a partition was
  // removed and its numbers given to another one.
  ASSERT_EQ(::mknod((tree.root() / "dev/sdb1").c_str(), S_IFBLK | 0600, makedev(8, 17)), 0);
  ASSERT_EQ(::mknod((tree.root() / "dev/sdb2").c_str(), S_IFBLK | 0600, makedev(8, 17)), 0);
  ASSERT_EQ(::mknod((tree.root() / "elsewhere").c_str(), S_IFBLK | 0600, makedev(8, 18)), 0);
  PartitionWindow window;
  ASSERT_EQ(ResolveBlockDevice(tree.root() / "dev/sdb1", window, tree.root()), 0);
  EXPECT_EQ(window.firstSector, 2048u);
  // Going by number alone, this node would resolve to sdb1's window at sector 2048, and the caller
  // would work on the wrong partition. Name and numbers disagree, so the result is 2 and no
  // window.
  EXPECT_EQ(ResolveBlockDevice(tree.root() / "dev/sdb2", window, tree.root()), 2);
  ASSERT_EQ(ResolveBlockDevice(tree.root() / "elsewhere", window, tree.root()), 0) << "nodes outside /dev go by number";
  // The numbers 8:18 lead to sdb2's start. The file name "elsewhere" names no device under /dev,
  // so there is nothing for it to contradict.
  EXPECT_EQ(window.firstSector, 60000u);
}

// A recognised file system name overrides the table's type byte: NTFS in a partition marked 0x83
// still gives 7, and FAT32 marked 0x0C gives 11. For other names the byte is passed through, and 0
// stays 0.
TEST(PartitionTypeTest, FileSystemNameDecidesForNtfsAndFat) {
  struct Case {
    const char* fileSystem;
    uint8_t tableType;
    uint8_t expected;
  } const cases[] = {{"NTFS", 0x83, 7}, {"ntfs", 0, 7},   {"fat32", 0, 11}, {"FAT32", 0x0C, 11},
                     {"FAT", 0x0E, 6},  {"ext4", 0x83, 0x83}, {"ext4", 0, 0},  {"", 0x0C, 0x0C}};
  for (const Case& c : cases) EXPECT_EQ(PartitionTypeFor(c.fileSystem, c.tableType), c.expected) << c.fileSystem;

  // The probe reports one type, "vfat", for all FAT sizes, so its version must tell them apart.
  // FAT12 and FAT16 both become "FAT", which PartitionTypeFor above turns into 6, while FAT32
  // gives 11. For ext4 the version plays no part.
  EXPECT_EQ(VolumeFileSystemName({"vfat", "FAT32", ""}), "FAT32");
  EXPECT_EQ(VolumeFileSystemName({"vfat", "FAT16", ""}), "FAT");
  EXPECT_EQ(VolumeFileSystemName({"vfat", "FAT12", ""}), "FAT");
  EXPECT_EQ(VolumeFileSystemName({"ntfs", "", ""}), "NTFS");
  EXPECT_EQ(VolumeFileSystemName({"exfat", "", ""}), "exFAT");
  EXPECT_EQ(VolumeFileSystemName({"ext4", "1.0", ""}), "ext4");
}

// Takes sectors and stores bytes, the unit AssembleCatalog expects as input. The factor is fixed
// at 512, so a test with larger sectors must overwrite `start` and `length` itself.
VolumeEntry Volume(int32_t disk, uint64_t startSector, uint64_t sectors, uint8_t type = kPartitionTypeNtfs,
                   int32_t partition = 1) {
  VolumeEntry entry;
  entry.diskNumber = disk;
  entry.partitionNumber = partition;
  entry.partitionType = type;
  entry.start = startSector * 512;
  entry.length = sectors * 512;
  return entry;
}

// The size is computed from 512-byte sectors too. A test that sets another logicalSectorSize keeps
// the byte size but gets a different sector count.
DiscoveredDisk Disk(uint32_t number, uint64_t sectors, std::vector<VolumeEntry> volumes) {
  DiscoveredDisk disk;
  disk.disk.number = number;
  disk.disk.name = "d" + std::to_string(number);
  disk.disk.sizeBytes = sectors * 512;
  disk.volumes = std::move(volumes);
  return disk;
}

// The part of an entry that the layout tests compare. After AssembleCatalog, start and length are
// in sectors of the disk: a volume built at byte 2048 * 512 comes back as 2048. Type 0 marks a
// stretch without a volume.
struct Stretch {
  uint64_t start;
  uint64_t length;
  uint8_t type;
  bool operator==(const Stretch&) const = default;
};

// Keeps the order of the entries, so comparing the result also checks how the catalogue sorted
// them.
std::vector<Stretch> Stretches(const std::vector<VolumeEntry>& entries) {
  std::vector<Stretch> out;
  for (const VolumeEntry& e : entries) out.push_back({e.start, e.length, e.partitionType});
  return out;
}

// Before the first volume the gap is measured from sector 63: a volume at 2048 leaves 2048 - 63 =
// 1985 sectors, too few to list. A gap must exceed 16065 sectors, so 16066 is the shortest one
// listed. In the nested case the end reached stays at 102048; falling back to 5096 would report
// 96952 used sectors as a free stretch at the end.
TEST(AssembleCatalogTest, AddsOnlyStretchesLongerThanOneCylinder) {
  struct Case {
    const char* name;
    uint64_t diskSectors;
    std::vector<VolumeEntry> volumes;
    std::vector<Stretch> expected;
  } const cases[] = {
      {"1985-sector gap before 2048 is not listed", 2048 + 100000, {Volume(0, 2048, 100000)},
       {{2048, 100000, 7}}},
      {"a gap of exactly one cylinder is not listed", 63 + 16065 + 1000, {Volume(0, 63 + 16065, 1000)},
       {{63 + 16065, 1000, 7}}},
      {"a gap of 16066 sectors is listed", 63 + 16066 + 1000, {Volume(0, 63 + 16066, 1000)},
       {{63, 16066, 0}, {63 + 16066, 1000, 7}}},
      {"gap between volumes and trailing stretch, sorted by start", 300000,
       {Volume(0, 100000, 50000, 11, 2), Volume(0, 2048, 20000, 7, 1)},
       {{2048, 20000, 7}, {22048, 77952, 0}, {100000, 50000, 11}, {150000, 150000, 0}}},
      {"a volume nested in another does not pull the position back", 2048 + 100000,
       {Volume(0, 2048, 100000, 7, 1), Volume(0, 4096, 1000, 11, 2)},
       {{2048, 100000, 7}, {4096, 1000, 11}}},
      {"volumes without a type or disk are left out", 2048 + 100000,
       {Volume(0, 2048, 100000), Volume(0, 4096, 100, 0, 2), Volume(-1, 4096, 100)},
       {{2048, 100000, 7}}},
  };
  for (const Case& c : cases) {
    // AssembleCatalog writes to this argument, so each case starts with a fresh value.
    int32_t sectorSize = 512;
    auto catalog = AssembleCatalog({Disk(0, c.diskSectors, c.volumes)}, sectorSize);
    EXPECT_EQ(Stretches(catalog[0]), c.expected) << c.name;
  }
}

TEST(AssembleCatalogTest, VolumelessDisksAndRunningNumbersAcrossDisks) {
  // The two volumes touch at 102048 and end at 152048, which leaves a trailing stretch of 47952
  // sectors on this disk of 200000.
  DiscoveredDisk first = Disk(0, 200000, {Volume(0, 2048, 100000, 7, 1), Volume(0, 102048, 50000, 11, 2)});
  first.volumes[1].letter = 'C';  // an entry that already has a letter keeps it but still counts
  DiscoveredDisk empty = Disk(1, 40000, {});
  DiscoveredDisk big = Disk(2, 1000000, {Volume(2, 2048, 500000, 6, 1)});
  // Disk and Volume calculate with 512-byte sectors, so the volume's byte values are set again for
  // 4096-byte ones. The disk's 512,000,000 bytes now make 125000 sectors.
  big.disk.logicalSectorSize = 4096;
  big.volumes[0].start = 2048 * 4096;
  big.volumes[0].length = 100000 * 4096;
  int32_t sectorSize = 512;
  auto catalog = AssembleCatalog({first, empty, big}, sectorSize);
  EXPECT_EQ(sectorSize, 4096);

  std::vector<VolumeEntry> all;
  // Walking the catalogue by disk number puts the entries in the order in which they were
  // numbered, so the letters can be checked as one running series.
  for (auto& [number, entries] : catalog) all.insert(all.end(), entries.begin(), entries.end());
  std::vector<uint16_t> letters;
  for (const VolumeEntry& e : all) letters.push_back(e.letter);
  // disk 0: volume, volume 'C', trailing stretch; disk 1: whole disk;
  // disk 2 (4096-byte sectors, 125000 sectors): volume, trailing stretch.
  EXPECT_EQ(letters, (std::vector<uint16_t>{1, 'C', 3, 4, 5, 6}));
  // On a disk without volumes the stretch starts at 0, not at 63 as a gap before a first volume
  // does. It has partition number 0, and all its bytes count as free.
  EXPECT_EQ(Stretches(catalog[1]), (std::vector<Stretch>{{0, 40000, 0}}));
  EXPECT_EQ(catalog[1][0].totalBytes, 40000u * 512);
  EXPECT_EQ(catalog[1][0].freeBytes, 40000u * 512);
  EXPECT_EQ(catalog[1][0].partitionNumber, 0);
  EXPECT_EQ(Stretches(catalog[2]), (std::vector<Stretch>{{2048, 100000, 6}, {102048, 125000 - 102048, 0}}));
  EXPECT_EQ(catalog[2][1].totalBytes, uint64_t{125000 - 102048} * 4096);
}

TEST(VolumeCatalogTest, GathersPartitionsFileSystemsMountsAndVanishedDisks) {
  FakeTree tree;
  tree.AddDisk("sda", 400000, "8:0");
  tree.AddPartition("sda", "sda1", 1, 2048, 100000, "8:1");
  tree.AddPartition("sda", "sda2", 2, 150000, 2, "8:2");  // extended container
  tree.AddPartition("sda", "sda5", 5, 152048, 100000, "8:5");
  // Each row holds partition number, type byte and whether it is an extended container. Sda2 has
  // the flag set and must yield no volume, though sysfs lists it as a partition.
  tree.tables["sda"] = {{1, 0x07, false}, {2, 0x05, true}, {5, 0x0C, false}};
  tree.fileSystems["sda1"] = {"ntfs", "", "Windows"};
  tree.fileSystems["sda5"] = {"vfat", "FAT32", "PHOTOS"};
  tree.AddDisk("sdb", 60000, "8:16", "pci0000:00/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0");
  // Stored under the disk's own name, because this file system starts directly on the disk and no
  // partition node exists to probe.
  tree.fileSystems["sdb"] = {"vfat", "FAT16", "STICK"};  // no partition table
  tree.AddDisk("sdc", 80000, "8:32");
  tree.AddPartition("sdc", "sdc1", 1, 2048, 70000, "8:33");
  tree.fileSystems["sdc1"] = {"ext4", "1.0", "linux"};  // GPT: no type byte, not listed
  tree.AddDisk("sdd", 90000, "8:48");
  tree.AddPartition("sdd", "sdd1", 1, 2048, 80000, "8:49");
  tree.fileSystems["sdd1"] = {kUnknownFileSystem, "", ""};  // may not be read
  tree.SetMountInfo(
      "40 1 0:61 / /mnt/win rw - fuseblk /dev/sda1 rw\n"
      "41 1 8:16 / /media/STICK rw - vfat /dev/sdb rw\n"
      "42 1 8:49 / /media/OTHER rw - ntfs3 /dev/sdd1 rw\n");
  tree.space["mnt/win"] = {51200000, 20480000};

  // The catalogue keeps probes that point into `tree`, so the tree is declared first and destroyed
  // last.
  CVolumeCatalog catalog(tree.Sources());
  ASSERT_EQ(catalog.RefreshVolumes(), 1);
  std::vector<VolumeEntry> entries;
  ASSERT_EQ(catalog.ListVolumes(entries), 1);
  // Four entries come from sda (two volumes, the gap, the trailing stretch) and one each from sdb,
  // sdc and sdd. Behind sdd1 just 90000 - 82048 = 7952 sectors remain, less than a cylinder, so no
  // stretch is added there.
  ASSERT_EQ(entries.size(), 7u);

  const VolumeEntry& windows = entries[0];
  EXPECT_EQ(windows.letter, 1);
  EXPECT_EQ(windows.diskNumber, 0);
  EXPECT_EQ(windows.partitionNumber, 1);
  EXPECT_EQ(windows.partitionType, kPartitionTypeNtfs);
  EXPECT_EQ(windows.fileSystem, "NTFS");
  EXPECT_EQ(windows.label, "Windows");
  // The mount is found by its source /dev/sda1, since the FUSE line carries 0:61 and not 8:1. The
  // path is given as the mount table has it, without the fake root.
  EXPECT_EQ(windows.rootPath, "/mnt/win");
  EXPECT_EQ(windows.totalBytes, 51200000u);
  // This value shows that the space query was used: the total equals the partition's length of
  // 100000 * 512 bytes and would look the same without it. Used bytes are the difference of the
  // two.
  EXPECT_EQ(windows.freeBytes, 20480000u);
  EXPECT_EQ(windows.usedBytes, 30720000u);
  EXPECT_EQ(windows.devicePath, tree.root() / "dev/sda1");
  // Between sda1 and sda5 lies more than a cylinder; the container is no volume.
  EXPECT_EQ(Stretches({entries[1]}), (std::vector<Stretch>{{102048, 50000, 0}}));
  // A stretch without a volume has no device node of its own, so it points to the whole disk.
  EXPECT_EQ(entries[1].devicePath, tree.root() / "dev/sda");
  const VolumeEntry& photos = entries[2];
  EXPECT_EQ(Stretches({photos}), (std::vector<Stretch>{{152048, 100000, 11}}));
  EXPECT_EQ(photos.label, "PHOTOS");
  EXPECT_EQ(photos.rootPath, "");
  EXPECT_EQ(photos.totalBytes, 100000u * 512);  // not mounted: length, nothing free
  EXPECT_EQ(photos.freeBytes, 0u);
  EXPECT_EQ(Stretches({entries[3]}), (std::vector<Stretch>{{252048, 400000 - 252048, 0}}));

  const VolumeEntry& stick = entries[4];
  EXPECT_EQ(stick.diskNumber, 1);
  EXPECT_EQ(stick.partitionNumber, 0);
  // FAT16 becomes "FAT" and so type 6, although no table supplies a type byte. The volume covers
  // the disk from sector 0 to its end.
  EXPECT_EQ(Stretches({stick}), (std::vector<Stretch>{{0, 60000, 6}}));
  EXPECT_EQ(stick.fileSystem, "FAT");
  EXPECT_EQ(stick.rootPath, "/media/STICK");
  EXPECT_TRUE(stick.removable);
  EXPECT_FALSE(windows.removable);
  // The ext4 disk without type bytes is listed whole, as a disk without volumes.
  EXPECT_EQ(entries[5].diskNumber, 2);
  EXPECT_EQ(Stretches({entries[5]}), (std::vector<Stretch>{{0, 80000, 0}}));
  // A mounted volume the probes cannot read is named by the mount table.
  EXPECT_EQ(entries[6].fileSystem, "NTFS");
  // The mount table's type "ntfs3" is turned into the usual name, and the partition type then
  // follows from that name.
  EXPECT_EQ(entries[6].partitionType, kPartitionTypeNtfs);
  EXPECT_EQ(entries[6].rootPath, "/media/OTHER");

  VolumeEntry walked;
  std::vector<uint16_t> order;
  ASSERT_EQ(catalog.RefreshVolumes(), 1);
  while (catalog.NextVolume(walked)) order.push_back(walked.letter);
  EXPECT_EQ(order, (std::vector<uint16_t>{1, 2, 3, 4, 5, 6, 7}));
  // At the end of the walk the call returns 0, which is what ends the loop above.
  EXPECT_EQ(catalog.NextVolume(walked), 0);

  // Pulling the first disk shifts the numbers of the others; only its own
  // entries count as vanished.
  tree.RemoveDisk("sda");
  std::vector<VolumeEntry> vanished;
  // `entries` is still the list from before the removal, and no refresh comes in between, so the
  // call has to notice the change itself. Sdb moves from number 1 to 0, so matching old entries by
  // disk number alone would mix up the disks.
  catalog.FindVanishedVolumes(entries, vanished);
  ASSERT_EQ(vanished.size(), 4u);
  for (const VolumeEntry& entry : vanished) EXPECT_EQ(entry.diskName, "sda");
}

// An unknown file system still makes a volume, unlike a known one without a type byte such as sdc1
// in the test before. Otherwise space that is in use would be offered as free.
TEST(VolumeCatalogTest, VolumesTheUserMayNotReadAreListedAsUnknown) {
  FakeTree tree;
  tree.AddDisk("sde", 100000, "8:64");  // its table cannot be read either
  tree.AddPartition("sde", "sde1", 1, 2048, 50000, "8:65");
  tree.fileSystems["sde1"] = {kUnknownFileSystem, "", ""};
  tree.AddDisk("sdf", 60000, "8:80");
  tree.fileSystems["sdf"] = {kUnknownFileSystem, "", ""};
  tree.AddDisk("sdg", 70000, "8:96");
  tree.fileSystems["sdg"] = {kUnknownFileSystem, "", ""};
  tree.SetMountInfo("50 1 0:70 / /media/fuse rw - fuseblk /dev/sdg rw\n");

  CVolumeCatalog catalog(tree.Sources());
  ASSERT_EQ(catalog.RefreshVolumes(), 1);
  std::vector<VolumeEntry> entries;
  catalog.ListVolumes(entries);
  // The partition keeps its place: its sectors are not shown as free space.
  EXPECT_EQ(Stretches(entries), (std::vector<Stretch>{{2048, 50000, kPartitionTypeUnknown},
                                                      {52048, 47952, 0},
                                                      {0, 60000, kPartitionTypeUnknown},
                                                      {0, 70000, kPartitionTypeUnknown}}));
  // Index 1 is the free stretch behind sde1, which has no file system to name. It starts at 2048 +
  // 50000 = 52048 and runs to the disk's end at 100000.
  for (const size_t i : {0, 2, 3}) EXPECT_EQ(entries[i].fileSystem, kUnknownFileSystem) << i;
  EXPECT_EQ(entries[3].rootPath, "/media/fuse");  // a FUSE mount does not tell the type
}

TEST(VolumeCatalogTest, UnreadableTreeGivesEmptyCatalogue) {
  test::TempDir empty;
  DiscoverySources sources;
  sources.root = empty.path();
  CVolumeCatalog catalog(sources);
  EXPECT_EQ(catalog.RefreshVolumes(), 0);
  // The list starts with one entry to prove that ListVolumes clears what the caller passed in,
  // even when the refresh before it returned 0.
  std::vector<VolumeEntry> entries{VolumeEntry{}};
  catalog.ListVolumes(entries);
  EXPECT_TRUE(entries.empty());
}

}  // namespace
}  // namespace zelvo
