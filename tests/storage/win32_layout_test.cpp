// The Windows disk answers read back: partition layouts of an SD card with
// an MBR (one FAT32 partition at 4 MiB, as cameras format them, plus an
// extended container with a logical drive) and of a GPT disk (EFI system,
// reserved and basic data partitions as Windows setup lays them out), and
// volume extents. The bytes are laid out as the 64-bit structures are; on
// Windows the same answers are also built from the real structures.
#include <gtest/gtest.h>

#include <cstring>

#include "storage/platform/win32_layout.h"

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>
#endif

namespace zelvo {
namespace {

// An answer buffer that starts as all zero, so padding, reserved bytes and name terminators the
// builders do not write read as 0. Writes are not bounds-checked: the size passed in must cover
// the highest offset used.
struct Bytes {
  std::vector<uint8_t> data;
  explicit Bytes(size_t size) : data(size, 0) {}
  // Lowest byte first, as Windows stores integers: 0x0BADCAFE at offset 8 becomes FE CA AD 0B in
  // bytes 8 to 11.
  void U32(size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) data[at + i] = static_cast<uint8_t>(v >> (8 * i)); }
  void U64(size_t at, uint64_t v) { U32(at, static_cast<uint32_t>(v)); U32(at + 4, static_cast<uint32_t>(v >> 32)); }
};

// {C12A7328-F81F-11D2-BA4B-00A0C93EC93B}, the EFI system partition type, as stored.
constexpr uint8_t kEfiSystem[16] = {0x28, 0x73, 0x2A, 0xC1, 0x1F, 0xF8, 0xD2, 0x11,
                                    0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B};
// {EBD0A0A2-B9E5-4433-87C0-68B6B72699C7}, basic data.
constexpr uint8_t kBasicData[16] = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                                    0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};
// {E3C9E316-0B5C-4DB8-817D-F92DF00215AE}, Microsoft reserved.
constexpr uint8_t kReserved[16] = {0x16, 0xE3, 0xC9, 0xE3, 0x5C, 0x0B, 0xB8, 0x4D,
                                   0x81, 0x7D, 0xF9, 0x2D, 0xF0, 0x02, 0x15, 0xAE};

struct MbrSlot { uint32_t number; uint64_t start, length; uint8_t type; };

std::vector<uint8_t> MbrLayout(const std::vector<MbrSlot>& slots) {
  Bytes b(kDriveLayoutHeaderBytes + slots.size() * kPartitionInformationBytes);
  b.U32(0, kLayoutStyleMbr);
  b.U32(4, static_cast<uint32_t>(slots.size()));
  b.U32(8, 0x0BADCAFE);  // disk signature
  for (size_t i = 0; i < slots.size(); ++i) {
    const size_t at = kDriveLayoutHeaderBytes + i * kPartitionInformationBytes;
    b.U32(at, kLayoutStyleMbr);
    // Bytes 4 to 7 of an entry are padding: the 64-bit offset that follows the 32-bit style is
    // aligned to 8.
    b.U64(at + 8, slots[i].start);
    b.U64(at + 16, slots[i].length);
    b.U32(at + 24, slots[i].number);
    // From byte 32 on the entry is a union chosen by the style; for MBR its first byte is the
    // partition type.
    b.data[at + 32] = slots[i].type;
  }
  return b.data;
}

struct GptSlot { uint32_t number; uint64_t start, length; const uint8_t* type; const char16_t* name; };

std::vector<uint8_t> GptLayout(const std::vector<GptSlot>& slots) {
  Bytes b(kDriveLayoutHeaderBytes + slots.size() * kPartitionInformationBytes);
  b.U32(0, kLayoutStyleGpt);
  b.U32(4, static_cast<uint32_t>(slots.size()));
  std::memcpy(b.data.data() + 8, kBasicData, 16);  // a disk id
  for (size_t i = 0; i < slots.size(); ++i) {
    const size_t at = kDriveLayoutHeaderBytes + i * kPartitionInformationBytes;
    b.U32(at, kLayoutStyleGpt);
    b.U64(at + 8, slots[i].start);
    b.U64(at + 16, slots[i].length);
    b.U32(at + 24, slots[i].number);
    std::memcpy(b.data.data() + at + 32, slots[i].type, 16);
    // UTF-16 units, low byte first, from byte 72 up to the entry's end at 144, so a name may have
    // at most 36 units. The terminator is not copied; the zeroed buffer supplies it.
    for (size_t c = 0; slots[i].name[c] != 0; ++c) {
      b.data[at + 72 + 2 * c] = static_cast<uint8_t>(slots[i].name[c]);
      b.data[at + 73 + 2 * c] = static_cast<uint8_t>(slots[i].name[c] >> 8);
    }
  }
  return b.data;
}

// The container starts where partition 1 ends (4'194'304 + 29'000'000'000) and the logical drive 1
// MiB inside it. Rows of zeros sit between used ones, so that slot index and partition number
// differ.
const std::vector<MbrSlot> kCardSlots = {
    {1, 4ull << 20, 29'000'000'000ull, 0x0C},       // FAT32 (LBA)
    {2, 29'004'194'304ull, 1ull << 30, 0x0F},       // extended container
    {0, 0, 0, 0},                                   // unused slots
    {0, 0, 0, 0},
    {5, 29'005'242'880ull, 512ull << 20, 0x07},     // logical drive (NTFS)
    {0, 0, 0, 0}};

TEST(Win32Layout, MbrCardKeepsUsedSlotsAndMarksTheContainer) {
  const auto layout = ParseDriveLayout(MbrLayout(kCardSlots));
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->style, kLayoutStyleMbr);
  EXPECT_EQ(layout->mbrSignature, 0x0BADCAFEu);
  // Of six entries the three zero rows are dropped and the others close up in order: number 5
  // moves from slot 4 to index 2.
  ASSERT_EQ(layout->partitions.size(), 3u);
  EXPECT_EQ(layout->partitions[0].number, 1u);
  EXPECT_EQ(layout->partitions[0].startingOffset, 4ull << 20);
  EXPECT_EQ(layout->partitions[0].length, 29'000'000'000ull);
  EXPECT_EQ(layout->partitions[0].mbrType, 0x0C);
  EXPECT_FALSE(layout->partitions[0].extended);
  EXPECT_TRUE(layout->partitions[1].extended);
  EXPECT_EQ(layout->partitions[2].number, 5u);
  EXPECT_EQ(layout->partitions[2].mbrType, 0x07);
  EXPECT_TRUE(layout->partitions[2].gptType.empty());
}

TEST(Win32Layout, GptDiskGivesTypesAndNames) {
  const auto layout = ParseDriveLayout(GptLayout({{1, 1ull << 20, 100ull << 20, kEfiSystem, u"EFI system partition"},
                                                  {2, 101ull << 20, 16ull << 20, kReserved, u"Microsoft reserved partition"},
                                                  {3, 117ull << 20, 250'000'000'000ull, kBasicData, u"Basic data partition"}}));
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->style, kLayoutStyleGpt);
  // The first three GUID fields are stored low byte first and the last eight bytes as they read:
  // A2 A0 D0 EB prints as EBD0A0A2, while 87 C0 stays 87C0.
  EXPECT_EQ(layout->gptDiskId, "{EBD0A0A2-B9E5-4433-87C0-68B6B72699C7}");
  ASSERT_EQ(layout->partitions.size(), 3u);
  EXPECT_EQ(layout->partitions[0].gptType, "{C12A7328-F81F-11D2-BA4B-00A0C93EC93B}");
  EXPECT_EQ(layout->partitions[0].name, "EFI system partition");
  EXPECT_EQ(layout->partitions[1].name, "Microsoft reserved partition");  // all 28 units
  EXPECT_EQ(layout->partitions[2].startingOffset, 117ull << 20);
  EXPECT_EQ(layout->partitions[2].length, 250'000'000'000ull);
  // Byte 32 of this entry is 0xA2, the start of the GUID; 0 here shows that the union is read by
  // style and not taken for an MBR type.
  EXPECT_EQ(layout->partitions[2].mbrType, 0);
}

TEST(Win32Layout, RefusesAnswersShorterThanTheirCount) {
  std::vector<uint8_t> bytes = MbrLayout(kCardSlots);
  // The lost byte belongs to an unused row, yet the whole answer is refused: the count at offset 4
  // promises six full entries.
  bytes.pop_back();
  EXPECT_FALSE(ParseDriveLayout(bytes));
  EXPECT_FALSE(ParseDriveLayout(std::vector<uint8_t>(kDriveLayoutHeaderBytes - 1, 0)));
  Bytes huge(kDriveLayoutHeaderBytes);
  // A count of 2^32 - 1 with no entry behind it, about 576 GiB at 144 bytes each, is to be refused
  // for the length it claims.
  huge.U32(4, 0xFFFFFFFFu);
  EXPECT_FALSE(ParseDriveLayout(huge.data));
  Bytes unknownStyle(kDriveLayoutHeaderBytes);
  // The length fits a count of 0, so the style alone can cause the refusal.
  unknownStyle.U32(0, 7);
  EXPECT_FALSE(ParseDriveLayout(unknownStyle.data));
}

TEST(Win32Layout, VolumeExtentsOfOneAndTwoDisks) {
  // The count takes 4 bytes and 4 of padding; extents of 24 bytes follow at 8 and 32, each with
  // its disk number at 0, offset at 8 and length at 16.
  Bytes b(kDiskExtentsHeaderBytes + 2 * kDiskExtentBytes);
  b.U32(0, 2);
  b.U32(8, 1);
  b.U64(16, 4ull << 20);
  b.U64(24, 29'000'000'000ull);
  b.U32(32, 3);
  b.U64(40, 1ull << 20);
  b.U64(48, 7ull << 30);
  const auto extents = ParseVolumeDiskExtents(b.data);
  ASSERT_TRUE(extents);
  ASSERT_EQ(extents->size(), 2u);
  EXPECT_EQ((*extents)[0].diskNumber, 1u);
  EXPECT_EQ((*extents)[0].startingOffset, 4ull << 20);
  EXPECT_EQ((*extents)[0].length, 29'000'000'000ull);
  EXPECT_EQ((*extents)[1].diskNumber, 3u);
  EXPECT_EQ((*extents)[1].length, 7ull << 30);
  // With 55 of 56 bytes the second extent is incomplete, and the first is not returned on its own
  // either.
  b.data.resize(b.data.size() - 1);
  EXPECT_FALSE(ParseVolumeDiskExtents(b.data));
}

#ifdef _WIN32
// The same answers from the Windows structures themselves.
TEST(Win32Layout, ReadsTheWindowsStructures) {
  std::vector<uint8_t> buffer(sizeof(DRIVE_LAYOUT_INFORMATION_EX) + 3 * sizeof(PARTITION_INFORMATION_EX), 0);
  auto* layout = reinterpret_cast<DRIVE_LAYOUT_INFORMATION_EX*>(buffer.data());
  layout->PartitionStyle = PARTITION_STYLE_GPT;
  layout->PartitionCount = 2;
  PARTITION_INFORMATION_EX& data = layout->PartitionEntry[1];
  data.PartitionStyle = PARTITION_STYLE_GPT;
  data.StartingOffset.QuadPart = 117ll << 20;
  data.PartitionLength.QuadPart = 250'000'000'000ll;
  data.PartitionNumber = 3;
  std::memcpy(&data.Gpt.PartitionType, kBasicData, 16);
  std::wcscpy(data.Gpt.Name, L"Basic data partition");
  layout->PartitionEntry[0] = data;
  layout->PartitionEntry[0].PartitionNumber = 1;
  // Cut to the sizes the parser assumes. If they differed from the real structures, entry 1 would
  // be read from the wrong place and the checks below would fail.
  buffer.resize(kDriveLayoutHeaderBytes + 2 * kPartitionInformationBytes);
  const auto parsed = ParseDriveLayout(buffer);
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->partitions.size(), 2u);
  EXPECT_EQ(parsed->partitions[1].number, 3u);
  EXPECT_EQ(parsed->partitions[1].startingOffset, 117ull << 20);
  EXPECT_EQ(parsed->partitions[1].gptType, "{EBD0A0A2-B9E5-4433-87C0-68B6B72699C7}");
  EXPECT_EQ(parsed->partitions[1].name, "Basic data partition");

  // The structure has room for one extent built in, so its plain size is a complete answer for a
  // count of 1.
  VOLUME_DISK_EXTENTS extents{};
  extents.NumberOfDiskExtents = 1;
  extents.Extents[0].DiskNumber = 2;
  extents.Extents[0].StartingOffset.QuadPart = 1ll << 20;
  extents.Extents[0].ExtentLength.QuadPart = 3ll << 30;
  const auto* raw = reinterpret_cast<const uint8_t*>(&extents);
  const auto placed = ParseVolumeDiskExtents(std::vector<uint8_t>(raw, raw + sizeof extents));
  ASSERT_TRUE(placed);
  ASSERT_EQ(placed->size(), 1u);
  EXPECT_EQ((*placed)[0].diskNumber, 2u);
  EXPECT_EQ((*placed)[0].startingOffset, 1ull << 20);
  EXPECT_EQ((*placed)[0].length, 3ull << 30);
}
#endif

}  // namespace
}  // namespace zelvo
