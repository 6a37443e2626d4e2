/*
 * Parses the text the kernel offers under sys/block and proc/self/mountinfo, below a root the
 * caller gives, into disks, partitions and mounts. ReadSysBlockDevice builds one disk from its
 * folder, ReadSysBlockDevices gathers them by name, and ReadSysBlockDevicesInDiskOrder sorts that
 * list again with DiskOrderLess. The index in this last list serves as the disk number that
 * PlatformDiskFrom is given, so devices must be numbered before unwanted ones are filtered out.
 * Missing number attributes become 0, not errors.
 */
#include "storage/platform/linux_sysfs.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

namespace zelvo {
namespace fs = std::filesystem;
namespace {

// Sysfs attribute files are small; read at most this much of one.
constexpr size_t kMaxAttributeBytes = 4096;

std::string ReadAttribute(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::string text(kMaxAttributeBytes, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // An attribute is normally shorter than the buffer, so the read ends in a failed stream state;
  // gcount still tells how much arrived.
  text.resize(static_cast<size_t>(in.gcount()));
  return text;
}

// Returns a view into `text`, so the string behind it must stay alive while the result is used.
std::string_view TrimLine(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t' ||
                           text.back() == '\r')) {
    text.remove_suffix(1);
  }
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

// Missing, malformed and overflowing values read as 0, so a caller cannot tell them from a real 0.
uint64_t NumberAttribute(const fs::path& file) { return ParseSysfsNumber(ReadAttribute(file)).value_or(0); }

bool StartsWith(std::string_view text, std::string_view prefix) {
  // substr stops at the end of the text, so a text shorter than the prefix compares unequal.
  return text.substr(0, prefix.size()) == prefix;
}

// Splits on single spaces as mountinfo does; empty fields are kept.
std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  // With `<=`, a line that ends in a space still yields its last, empty field: "a " gives "a" and
  // "".
  while (start <= line.size()) {
    const size_t end = line.find(' ', start);
    fields.push_back(line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return fields;
}

}  // namespace

std::optional<uint64_t> ParseSysfsNumber(std::string_view text) {
  text = TrimLine(text);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    // A sign is refused too, so "-1" is no number rather than a wrapped one.
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying: at 1844674407370955161 the digit 5 still gives UINT64_MAX, while
    // 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<DeviceNumbers> ParseDeviceNumbers(std::string_view text) {
  text = TrimLine(text);
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  // "8:1" gives 8 and 1. Both parts need digits, so "8:" and ":1" fail, and a part above 32 bits
  // is refused below instead of being cut.
  const auto major = ParseSysfsNumber(text.substr(0, colon));
  const auto minor = ParseSysfsNumber(text.substr(colon + 1));
  if (!major || !minor || *major > UINT32_MAX || *minor > UINT32_MAX) return std::nullopt;
  return DeviceNumbers{static_cast<uint32_t>(*major), static_cast<uint32_t>(*minor)};
}

// The link target is the device's path through its buses, so a folder such as "/usb1" in it tells
// the transport.
std::string TransportFromSysfsLink(std::string_view linkTarget) {
  // A card reader on a USB bus is a USB device whatever it holds.
  if (linkTarget.find("/usb") != std::string_view::npos) return "usb";
  if (linkTarget.find("/mmc") != std::string_view::npos) return "mmc";
  return "";
}

bool IsRemovable(const SysBlockDevice& device) {
  // The kernel's flag describes removable media and is 0 for many USB hard disks, so the transport
  // counts as well.
  return device.removableFlag || device.transport == "usb" || device.transport == "mmc";
}

bool HoldsUserData(const SysBlockDevice& device) {
  const std::string& name = device.name;
  if (StartsWith(name, "ram") || StartsWith(name, "zram") || StartsWith(name, "fd")) return false;
  // Loop nodes exist without an image attached; the backing file marks those in use.
  if (device.transport == "loop" && device.backingFile.empty()) return false;
  // Optical drives without a medium and detached devices report size 0.
  return device.size512 > 0;
}

std::optional<SysBlockDevice> ReadSysBlockDevice(const fs::path& root, const std::string& name) {
  const fs::path dir = root / "sys/block" / name;
  std::error_code ec;
  // An empty name, "." or ".." would lead to sys/block itself or its parent and pass the folder
  // test.
  if (name.empty() || name == "." || name == ".." || !fs::is_directory(dir, ec)) return std::nullopt;
  SysBlockDevice device;
  device.name = name;
  device.dev = ParseDeviceNumbers(ReadAttribute(dir / "dev")).value_or(DeviceNumbers{});
  device.size512 = NumberAttribute(dir / "size");
  device.logicalBlockSize = static_cast<uint32_t>(NumberAttribute(dir / "queue/logical_block_size"));
  // ResolveDeviceNumbers divides by this size over 512, so it must be a nonzero multiple of 512. A
  // missing attribute reads as 0 and becomes 512 here.
  if (device.logicalBlockSize < 512 || device.logicalBlockSize % 512 != 0) device.logicalBlockSize = 512;
  device.removableFlag = NumberAttribute(dir / "removable") == 1;
  device.diskSequence = NumberAttribute(dir / "diskseq");
  if (StartsWith(name, "loop")) {
    device.transport = "loop";
    // The temporary text lives until the end of this statement, so the trimmed view is copied in
    // time.
    device.backingFile = std::string(TrimLine(ReadAttribute(dir / "loop/backing_file")));
  } else if (StartsWith(name, "mmcblk")) {
    device.transport = "mmc";
  } else {
    // A name such as "sda" does not tell the bus, so the text of the link is searched for it.
    const fs::path link = fs::read_symlink(root / "sys/block" / name, ec);
    if (!ec) device.transport = TransportFromSysfsLink(link.generic_string());
  }
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const fs::path part = entry.path();
    std::error_code partError;
    // A partition's folder has a file named "partition"; this skips other folders such as "queue".
    if (!fs::is_regular_file(part / "partition", partError)) continue;
    SysPartition partition;
    partition.name = part.filename().string();
    partition.number = static_cast<uint32_t>(NumberAttribute(part / "partition"));
    partition.start512 = NumberAttribute(part / "start");
    partition.size512 = NumberAttribute(part / "size");
    partition.dev = ParseDeviceNumbers(ReadAttribute(part / "dev")).value_or(DeviceNumbers{});
    device.partitions.push_back(std::move(partition));
  }
  // Directory order is unspecified, so partitions are put in order of their start, and of their
  // number where starts are equal.
  std::sort(device.partitions.begin(), device.partitions.end(), [](const SysPartition& a, const SysPartition& b) {
    return a.start512 != b.start512 ? a.start512 < b.start512 : a.number < b.number;
  });
  return device;
}

std::vector<SysBlockDevice> ReadSysBlockDevices(const fs::path& root) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(root / "sys/block", ec)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  std::vector<SysBlockDevice> devices;
  for (const std::string& name : names) {
    // A device that vanished since the listing gives no value and is left out.
    if (auto device = ReadSysBlockDevice(root, name)) devices.push_back(std::move(*device));
  }
  return devices;
}

// Puts loop devices last and compares digit runs by value, so "sda" comes before "loop0" and
// "nvme2n1" before "nvme10n1".
bool DiskOrderLess(const std::string& a, const std::string& b) {
  const bool loopA = StartsWith(a, "loop");
  const bool loopB = StartsWith(b, "loop");
  if (loopA != loopB) return loopB;
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      size_t endA = i;
      size_t endB = j;
      while (endA < a.size() && isDigit(a[endA])) ++endA;
      while (endB < b.size() && isDigit(b[endB])) ++endB;
      // Compare the digit runs as numbers: without leading zeros, the
      // longer run is the larger number.
      size_t startA = i;
      size_t startB = j;
      while (startA + 1 < endA && a[startA] == '0') ++startA;
      while (startB + 1 < endB && b[startB] == '0') ++startB;
      const std::string_view runA(a.data() + startA, endA - startA);
      const std::string_view runB(b.data() + startB, endB - startB);
      // For "loop2" and "loop10" the runs are "2" and "10", and the shorter is smaller. Runs of
      // equal length compare as text, so no number is built that could overflow.
      if (runA.size() != runB.size()) return runA.size() < runB.size();
      if (runA != runB) return runA < runB;
      i = endA;
      j = endB;
      continue;
    }
    if (a[i] != b[j]) return a[i] < b[j];
    ++i;
    ++j;
  }
  // At least one name is used up here; the one with less left comes first, so "sda" precedes
  // "sda1".
  if ((a.size() - i) != (b.size() - j)) return a.size() - i < b.size() - j;
  // Names that differ only in leading zeros, such as "md01" and "md1", get here; comparing them as
  // text still gives them a fixed order.
  return a < b;
}

std::vector<SysBlockDevice> ReadSysBlockDevicesInDiskOrder(const fs::path& root) {
  std::vector<SysBlockDevice> devices = ReadSysBlockDevices(root);
  std::stable_sort(devices.begin(), devices.end(),
                   [](const SysBlockDevice& x, const SysBlockDevice& y) { return DiskOrderLess(x.name, y.name); });
  return devices;
}

PlatformDisk PlatformDiskFrom(const SysBlockDevice& device, uint32_t number, const fs::path& root) {
  PlatformDisk disk;
  disk.number = number;
  disk.name = device.name;
  disk.devicePath = root / "dev" / device.name;
  disk.logicalSectorSize = device.logicalBlockSize;
  disk.sizeBytes = device.size512 * 512;  // sysfs counts 512-byte units
  disk.transport = device.transport;
  disk.removable = IsRemovable(device);
  disk.diskSequence = device.diskSequence;
  return disk;
}

// Undoes the octal escapes of mountinfo: "my\040disk" becomes "my disk", since 0 * 64 + 4 * 8 + 0
// is 32, a space.
std::string DecodeMountField(std::string_view field) {
  const auto isOctal = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && isOctal(field[i + 1]) && isOctal(field[i + 2]) &&
        isOctal(field[i + 3])) {
      const int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
      // Three octal digits reach 511. A value past 255 fits no byte, so the backslash and its
      // digits are copied as they stand.
      if (value <= 255) {
        out.push_back(static_cast<char>(value));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

std::vector<MountInfoEntry> ParseMountInfo(std::string_view text) {
  std::vector<MountInfoEntry> mounts;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // id parent major:minor root mountpoint options [optional...] - fstype source superoptions
    const auto fields = SplitFields(line);
    // Six fixed fields, the dash and three fields after it make 10, the fewest a complete line can
    // have.
    if (fields.size() < 10) continue;
    // The optional fields vary in number, so the dash is searched for: with one, such as
    // "shared:1", it sits at index 7 and the type at 8.
    size_t dash = 6;
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    // Guards the reads at dash + 1 and dash + 2, and also drops a line without a dash, where the
    // search stops at the field count.
    if (dash + 2 >= fields.size()) continue;
    const auto id = ParseSysfsNumber(fields[0]);
    const auto parent = ParseSysfsNumber(fields[1]);
    const auto dev = ParseDeviceNumbers(fields[2]);
    if (!id || !parent || !dev || *id > UINT32_MAX || *parent > UINT32_MAX) continue;
    MountInfoEntry entry;
    entry.mountId = static_cast<uint32_t>(*id);
    entry.parentId = static_cast<uint32_t>(*parent);
    entry.dev = *dev;
    // Decoded only after the split; an escaped space decoded earlier would cut a path in two.
    entry.fsRoot = DecodeMountField(fields[3]);
    entry.mountPoint = DecodeMountField(fields[4]);
    entry.fsType = DecodeMountField(fields[dash + 1]);
    entry.source = DecodeMountField(fields[dash + 2]);
    mounts.push_back(std::move(entry));
  }
  return mounts;
}

std::vector<MountInfoEntry> ReadMountInfo(const fs::path& root) {
  std::ifstream in(root / "proc/self/mountinfo", std::ios::binary);
  std::stringstream text;
  // A file that cannot be opened supplies no characters, and the result is an empty list.
  text << in.rdbuf();
  return ParseMountInfo(text.str());
}

const MountInfoEntry* FindMountByDevice(const std::vector<MountInfoEntry>& mounts, DeviceNumbers dev) {
  const MountInfoEntry* found = nullptr;
  for (const MountInfoEntry& mount : mounts) {
    // A device can be mounted in several places; the last one listed wins. The pointer leads into
    // `mounts`, which must outlive it unchanged.
    if (mount.dev == dev) found = &mount;
  }
  return found;
}

}  // namespace zelvo
