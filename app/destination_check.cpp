#include "app/destination_check.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

namespace zelvo::app {
namespace fs = std::filesystem;
namespace {

std::string DevName(dev_t dev) { return std::to_string(major(dev)) + ":" + std::to_string(minor(dev)); }

std::string ReadFirstLine(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

fs::path Canonical(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(path, ec);
  return ec ? path : canonical;
}

// The block devices a file system on `dev` is stored on: the device and
// everything below it (slaves), recursively. Loop devices add their backing
// files to `files`.
void CollectBacking(const fs::path& sysRoot, const std::string& dev, std::set<std::string>& devices,
                    std::set<fs::path>& files, int depth = 0) {
  if (depth > 16 || !devices.insert(dev).second) return;
  const fs::path node = sysRoot / "dev/block" / dev;
  std::error_code ec;
  const std::string backing = ReadFirstLine(node / "loop/backing_file");
  if (!backing.empty()) files.insert(Canonical(backing));
  for (const auto& slave : fs::directory_iterator(node / "slaves", ec)) {
    const std::string slaveDev = ReadFirstLine(slave.path() / "dev");
    if (!slaveDev.empty()) CollectBacking(sysRoot, slaveDev, devices, files, depth + 1);
  }
}

// The sources of the mounts whose device number is `dev`.
std::vector<std::string> MountSources(const fs::path& mountInfo, const std::string& dev) {
  std::vector<std::string> sources;
  std::ifstream in(mountInfo);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, majorMinor;
    fields >> id >> parent >> majorMinor;
    if (majorMinor != dev) continue;
    const size_t dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::istringstream tail(line.substr(dash + 3));
    std::string type, source;
    tail >> type >> source;
    sources.push_back(source);
  }
  return sources;
}

}  // namespace

std::string DestinationOnMedium(const fs::path& destination, const OpenedTarget& target, const fs::path& sysRoot,
                                const fs::path& mountInfo) {
  std::error_code ec;
  fs::path existing = fs::absolute(destination, ec);
  while (!existing.empty() && !fs::exists(existing, ec) && existing != existing.parent_path()) {
    existing = existing.parent_path();
  }
  struct stat onDisk {};
  if (::stat(existing.c_str(), &onDisk) != 0) return {};
  const std::string fsDev = DevName(onDisk.st_dev);
  std::set<std::string> devices;
  std::set<fs::path> files;
  CollectBacking(sysRoot, fsDev, devices, files);
  for (const std::string& source : MountSources(mountInfo, fsDev)) {
    if (!source.empty() && source[0] == '/') files.insert(Canonical(source));
  }

  if (target.origin.isImage) {
    if (files.count(Canonical(target.target)) != 0) {
      return existing.string() + " is on a mount of " + target.target;
    }
    return {};
  }
  struct stat disk {};
  if (target.deviceNode.empty() || ::stat(target.deviceNode.c_str(), &disk) != 0 || !S_ISBLK(disk.st_mode)) {
    return {};
  }
  const std::string diskDev = DevName(disk.st_rdev);
  // The target window in 512-byte units, as sysfs counts partitions.
  const uint64_t unitsPerSector = std::max<uint32_t>(target.sectorSize, 512) / 512;
  const uint64_t windowStart = target.firstSector * unitsPerSector;
  const uint64_t windowEnd = windowStart + target.sectorCount * unitsPerSector;
  for (const std::string& dev : devices) {
    if (dev == diskDev) return existing.string() + " is stored on " + target.deviceNode;
    // A partition of the same disk conflicts when it overlaps the window.
    const fs::path node = sysRoot / "dev/block" / dev;
    if (!fs::exists(node / "partition", ec) || ReadFirstLine(node / ".." / "dev") != diskDev) continue;
    const uint64_t start = std::strtoull(ReadFirstLine(node / "start").c_str(), nullptr, 10);
    const uint64_t size = std::strtoull(ReadFirstLine(node / "size").c_str(), nullptr, 10);
    if (start < windowEnd && windowStart < start + size) {
      return existing.string() + " is stored on a partition that overlaps " + target.target;
    }
  }
  return {};
}

}  // namespace zelvo::app
