#include "storage/platform/linux_blkid_probe.h"

#include <blkid/blkid.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <memory>

namespace zelvo {
namespace {

struct ProbeDeleter {
  void operator()(blkid_struct_probe* probe) const { blkid_free_probe(probe); }
};
using ProbeHandle = std::unique_ptr<blkid_struct_probe, ProbeDeleter>;

std::string LookupValue(blkid_probe probe, const char* name) {
  const char* data = nullptr;
  size_t length = 0;
  if (blkid_probe_lookup_value(probe, name, &data, &length) != 0 || data == nullptr) return {};
  std::string value(data, length);
  while (!value.empty() && value.back() == '\0') value.pop_back();
  return value;
}

// True when opening the path fails for lack of rights.
bool MayNotRead(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd >= 0) {
    ::close(fd);
    return false;
  }
  return errno == EACCES || errno == EPERM;
}

}  // namespace

bool ProbeFileSystem(const std::filesystem::path& path, FileSystemProbe& out) {
  // libblkid opens the path read-only; nothing here writes to it.
  ProbeHandle probe(blkid_new_probe_from_filename(path.c_str()));
  if (!probe) {
    if (!MayNotRead(path)) return false;
    out = FileSystemProbe{kUnknownFileSystem, "", ""};
    return true;
  }
  blkid_probe_enable_partitions(probe.get(), 0);
  blkid_probe_enable_superblocks(probe.get(), 1);
  blkid_probe_set_superblocks_flags(probe.get(), BLKID_SUBLKS_LABEL | BLKID_SUBLKS_TYPE | BLKID_SUBLKS_VERSION);
  if (blkid_do_safeprobe(probe.get()) != 0) return false;
  FileSystemProbe found;
  found.type = LookupValue(probe.get(), "TYPE");
  found.version = LookupValue(probe.get(), "VERSION");
  found.label = LookupValue(probe.get(), "LABEL");
  if (found.type.empty()) return false;
  out = std::move(found);
  return true;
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
    info.typeByte = type > 0 && type <= 0xFF ? static_cast<uint8_t>(type) : 0;
    info.extended = blkid_partition_is_extended(partition) != 0;
    entries.push_back(info);
  }
  return entries;
}

}  // namespace zelvo
