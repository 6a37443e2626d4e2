#include "cli/destination_check.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <set>
#include <sstream>

namespace zelvo::cli {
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

// The block devices a file system on `dev` is stored on: the device, its
// whole disk when it is a partition, and everything below it (slaves),
// recursively. Loop devices add their backing files to `files`.
void CollectBacking(const fs::path& sysRoot, const std::string& dev, std::set<std::string>& devices,
                    std::set<fs::path>& files, int depth = 0) {
  if (depth > 16 || !devices.insert(dev).second) return;
  const fs::path node = sysRoot / "dev/block" / dev;
  std::error_code ec;
  if (fs::exists(node / "partition", ec)) {
    const std::string parent = ReadFirstLine(node / ".." / "dev");
    if (!parent.empty()) devices.insert(parent);
  }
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
  struct stat device {};
  // A partition target only conflicts with its own file system and what is
  // built on it; a whole-disk target with every partition of the disk.
  if (::stat(target.target.c_str(), &device) != 0 || !S_ISBLK(device.st_mode)) return {};
  if (devices.count(DevName(device.st_rdev)) != 0) return existing.string() + " is stored on " + target.target;
  return {};
}

}  // namespace zelvo::cli
