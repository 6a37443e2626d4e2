/*
 * Asks libblkid what a path holds, with a probe object per call that ProbeHandle frees on return.
 * ProbeFileSystem and ProbeFileSystemAt attach the probe in different ways, then share
 * ReadProbedFileSystem, which turns superblock probing on and partition probing off. The two
 * partition readers set these the other way round and walk the partition list by index. Strings
 * and numbers are copied into the caller's structures before the probe goes away.
 */
#include "storage/platform/linux_blkid_probe.h"

#include <blkid/blkid.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <memory>

#include "storage/partition_table.h"

namespace zelvo {
namespace {

// The partition list, its table and the looked-up strings belong to the probe, so none of them may
// be used after this runs.
struct ProbeDeleter {
  void operator()(blkid_struct_probe* probe) const { blkid_free_probe(probe); }
};
using ProbeHandle = std::unique_ptr<blkid_struct_probe, ProbeDeleter>;

std::string LookupValue(blkid_probe probe, const char* name) {
  const char* data = nullptr;
  size_t length = 0;
  if (blkid_probe_lookup_value(probe, name, &data, &length) != 0 || data == nullptr) return {};
  // The reported length can include the terminating NUL, which would make a comparison with a
  // plain type name fail.
  std::string value(data, length);
  while (!value.empty() && value.back() == '\0') value.pop_back();
  return value;
}

// True when opening the path fails for lack of rights.
bool MayNotRead(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open from waiting on a node that is not ready.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd >= 0) {
    ::close(fd);
    return false;
  }
  return errno == EACCES || errno == EPERM;
}

bool ReadProbedFileSystem(blkid_probe probe, FileSystemProbe& out) {
  blkid_probe_enable_partitions(probe, 0);
  blkid_probe_enable_superblocks(probe, 1);
  blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_LABEL | BLKID_SUBLKS_TYPE | BLKID_SUBLKS_VERSION);
  // The safe probe also returns nonzero when signatures of several file systems conflict, so an
  // ambiguous volume counts as none found.
  if (blkid_do_safeprobe(probe) != 0) return false;
  // Filled aside so that `out` is untouched when no type turns up.
  FileSystemProbe found;
  found.type = LookupValue(probe, "TYPE");
  found.version = LookupValue(probe, "VERSION");
  found.label = LookupValue(probe, "LABEL");
  if (found.type.empty()) return false;
  out = std::move(found);
  return true;
}

}  // namespace

bool ProbeFileSystem(const std::filesystem::path& path, FileSystemProbe& out) {
  // libblkid opens the path read-only; nothing here writes to it.
  ProbeHandle probe(blkid_new_probe_from_filename(path.c_str()));
  if (!probe) {
    // The null probe does not say why it failed, so the path is opened again to tell missing
    // rights from other failures.
    if (!MayNotRead(path)) return false;
    out = FileSystemProbe{kUnknownFileSystem, "", ""};
    return true;
  }
  return ReadProbedFileSystem(probe.get(), out);
}

bool ProbeFileSystemAt(const std::filesystem::path& path, uint64_t offset, uint64_t length, FileSystemProbe& out) {
  // blkid_loff_t is signed; a larger value would turn negative in the casts below.
  if (offset > INT64_MAX || length > INT64_MAX) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool found = false;
  // The probe borrows `fd` and does not close it. Its scope is this `if`, so it is freed before
  // the descriptor is closed.
  if (ProbeHandle probe(blkid_new_probe()); probe &&
      blkid_probe_set_device(probe.get(), fd, static_cast<blkid_loff_t>(offset), static_cast<blkid_loff_t>(length)) == 0) {
    found = ReadProbedFileSystem(probe.get(), out);
  }
  ::close(fd);
  return found;
}

std::vector<PartitionTypeInfo> ProbePartitionTypes(const std::filesystem::path& disk) {
  std::vector<PartitionTypeInfo> entries;
  ProbeHandle probe(blkid_new_probe_from_filename(disk.c_str()));
  if (!probe) return entries;
  blkid_probe_enable_superblocks(probe.get(), 0);
  blkid_probe_enable_partitions(probe.get(), 1);
  blkid_probe_set_partitions_flags(probe.get(), BLKID_PARTS_ENTRY_DETAILS);
  blkid_partlist list = blkid_probe_get_partitions(probe.get());
  if (list == nullptr) return entries;
  const int count = blkid_partlist_numof_partitions(list);
  for (int i = 0; i < count; ++i) {
    blkid_partition partition = blkid_partlist_get_partition(list, i);
    if (partition == nullptr) continue;
    PartitionTypeInfo info;
    const int number = blkid_partition_get_partno(partition);
    if (number <= 0) continue;
    info.number = static_cast<uint32_t>(number);
    const int type = blkid_partition_get_type(partition);
    // Only 1 to 0xFF is kept as a type byte; a value outside that range is stored as 0 instead of
    // being cut to its low bits.
    info.typeByte = type > 0 && type <= 0xFF ? static_cast<uint8_t>(type) : 0;
    info.extended = blkid_partition_is_extended(partition) != 0;
    entries.push_back(info);
  }
  return entries;
}

bool ProbePartitionTable(const std::filesystem::path& path, uint32_t sectorSize, RawPartitionTable& out) {
  out = RawPartitionTable{};
  ProbeHandle probe(blkid_new_probe_from_filename(path.c_str()));
  if (!probe) return false;
  // Must come before the partitions are read: GPT keeps its header in sector 1, which is byte 512
  // or byte 4096 depending on this size.
  blkid_probe_set_sectorsize(probe.get(), sectorSize);
  blkid_probe_enable_superblocks(probe.get(), 0);
  blkid_probe_enable_partitions(probe.get(), 1);
  blkid_probe_set_partitions_flags(probe.get(), BLKID_PARTS_ENTRY_DETAILS);
  blkid_partlist list = blkid_probe_get_partitions(probe.get());
  // The path was probed, so the answer is true with an empty scheme; false is kept for a path that
  // gives no probe.
  if (list == nullptr) return true;
  blkid_parttable root = blkid_partlist_get_table(list);
  if (root == nullptr) return true;
  const char* scheme = blkid_parttable_get_type(root);
  out.scheme = scheme != nullptr ? scheme : "";
  const int count = blkid_partlist_numof_partitions(list);
  for (int i = 0; i < count; ++i) {
    blkid_partition partition = blkid_partlist_get_partition(list, i);
    if (partition == nullptr) continue;
    const blkid_loff_t start = blkid_partition_get_start(partition);
    const blkid_loff_t size = blkid_partition_get_size(partition);
    const int number = blkid_partition_get_partno(partition);
    // A negative start or size would become a huge number in the unsigned casts below.
    if (start < 0 || size < 0 || number <= 0) continue;
    RawPartitionEntry entry;
    entry.number = static_cast<uint32_t>(number);
    // libblkid counts partition positions in 512-byte units whatever the sector size.
    constexpr uint64_t kUnit = 512;
    const auto first = static_cast<uint64_t>(start);
    const auto length = static_cast<uint64_t>(size);
    // Start 2048 becomes byte 1048576; an entry whose product would not fit 64 bits is skipped.
    if (first > UINT64_MAX / kUnit || length > UINT64_MAX / kUnit) continue;
    entry.firstByte = first * kUnit;
    entry.lengthBytes = length * kUnit;
    entry.extended = blkid_partition_is_extended(partition) != 0;
    if (const char* type = blkid_partition_get_type_string(partition)) {
      entry.type = type;
    } else {
      char text[8];
      // Without a type string the number is written in the form PartitionTypeName looks up: type
      // 12 becomes "0x0c".
      std::snprintf(text, sizeof text, "0x%02x", blkid_partition_get_type(partition) & 0xFF);
      entry.type = text;
    }
    if (const char* name = blkid_partition_get_name(partition)) entry.name = name;
    out.entries.push_back(std::move(entry));
  }
  return true;
}

}  // namespace zelvo
