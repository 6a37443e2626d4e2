// Fuzzes the text parsers of device discovery: mountinfo lines, mount-field
// escapes, sysfs numbers and device numbers, the transport of a sysfs link,
// and the order that numbers disks (which must be a strict order).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "storage/platform/linux_sysfs.h"
#include "storage/volume_catalog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto mounts = zelvo::ParseMountInfo(text);
  for (const zelvo::MountInfoEntry& mount : mounts) {
    if (mount.mountPoint.size() > size || mount.source.size() > size) std::abort();
    (void)zelvo::FindMountPointForDevice("sdb1", mount.dev, mounts);
  }
  if (zelvo::DecodeMountField(text).size() > size) std::abort();

  if (const auto number = zelvo::ParseSysfsNumber(text)) {
    // A number that parses is made of digits only, around optional blanks.
    for (char c : text) {
      if (!((c >= '0' && c <= '9') || c == ' ' || c == '\t' || c == '\n' || c == '\r')) std::abort();
    }
  }
  (void)zelvo::ParseDeviceNumbers(text);
  (void)zelvo::TransportFromSysfsLink(text);

  const std::string a(text.substr(0, size / 2));
  const std::string b(text.substr(size / 2));
  if (zelvo::DiskOrderLess(a, a)) std::abort();
  if (zelvo::DiskOrderLess(a, b) && zelvo::DiskOrderLess(b, a)) std::abort();
  if (a != b && !zelvo::DiskOrderLess(a, b) && !zelvo::DiskOrderLess(b, a)) std::abort();
  return 0;
}
