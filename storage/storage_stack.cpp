#include "storage/storage_stack.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <tuple>

#include "storage/platform/linux_sysfs.h"

namespace zelvo {
namespace fs = std::filesystem;
namespace {

constexpr uint64_t kToTheEnd = UINT64_MAX;
// Layers followed below one place; real stacks are a handful deep.
constexpr int kMaxDepth = 16;

std::string ReadFirstLine(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

uint64_t ReadNumber(const fs::path& path) { return ParseSysfsNumber(ReadFirstLine(path)).value_or(0); }

uint64_t End(uint64_t start, uint64_t length) { return length > kToTheEnd - start ? kToTheEnd : start + length; }

class StackWalker {
 public:
  StackWalker(const fs::path& root, bool followHosts) : root_(root), followHosts_(followHosts) {}

  void Device(DeviceNumbers dev, uint64_t start, uint64_t length, int depth) {
    const std::string name = std::to_string(dev.major) + ":" + std::to_string(dev.minor);
    const fs::path node = root_ / "sys/dev/block" / name;
    std::error_code ec;
    const bool known = fs::exists(node, ec);
    if (length == 0) length = known ? ReadNumber(node / "size") : kToTheEnd;
    if (!Add("b:" + name, start, length) || depth >= kMaxDepth || !known) return;
    if (fs::exists(node / "partition", ec)) {
      // A partition is its window of the parent disk.
      const fs::path parent = fs::canonical(node, ec).parent_path();
      const auto parentDev = ParseDeviceNumbers(ReadFirstLine(parent / "dev"));
      const uint64_t size = ReadNumber(node / "size");
      if (!ec && parentDev) {
        const uint64_t clipped = start >= size ? 0 : std::min(length, size - start);
        Device(*parentDev, End(ReadNumber(node / "start"), start), clipped, depth + 1);
      }
    }
    if (std::string backing = ReadFirstLine(node / "loop/backing_file"); !backing.empty()) {
      constexpr std::string_view kDeleted = " (deleted)";
      if (backing.size() > kDeleted.size() && backing.ends_with(kDeleted)) backing.resize(backing.size() - kDeleted.size());
      struct stat st {};
      if (::stat(backing.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        File(st, End(ReadNumber(node / "loop/offset") / 512, start), length, depth + 1);
      }
    }
    // Device mapper and RAID: which stretch of a slave holds what is not
    // read here, so every slave counts whole.
    for (const auto& slave : fs::directory_iterator(node / "slaves", ec)) {
      if (const auto slaveDev = ParseDeviceNumbers(ReadFirstLine(slave.path() / "dev"))) {
        Device(*slaveDev, 0, 0, depth + 1);
      }
    }
  }

  void File(const struct stat& st, uint64_t start, uint64_t length, int depth) {
    const std::string holder = "f:" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    if (!Add(holder, start, length) || depth >= kMaxDepth) return;
    if (followHosts_) FileSystem(st.st_dev, depth + 1);
  }

  void FileSystem(dev_t dev, int depth) {
    const DeviceNumbers numbers{major(dev), minor(dev)};
    std::error_code ec;
    const fs::path node =
        root_ / "sys/dev/block" / (std::to_string(numbers.major) + ":" + std::to_string(numbers.minor));
    if (numbers.major != 0 && fs::exists(node, ec)) {
      Device(numbers, 0, 0, depth);
      return;
    }
    // FUSE and other file systems that number their files themselves: the
    // device or file they were mounted from.
    if (!mountsRead_) {
      mounts_ = ReadMountInfo(root_);
      mountsRead_ = true;
    }
    const MountInfoEntry* mount = FindMountByDevice(mounts_, numbers);
    if (mount == nullptr) return;
    struct stat st {};
    if (!mount->source.empty() && mount->source[0] == '/' && ::stat(mount->source.c_str(), &st) == 0 &&
        (S_ISBLK(st.st_mode) || S_ISREG(st.st_mode))) {
      Held(st, depth + 1);
      return;
    }
    if (mount->fsType.starts_with("fuse")) FuseServer(*mount, depth + 1);
  }

  StoragePlace Take() { return std::move(place_); }

 private:
  void Held(const struct stat& st, int depth) {
    if (S_ISBLK(st.st_mode)) {
      Device(DeviceNumbers{major(st.st_rdev), minor(st.st_rdev)}, 0, 0, depth);
    } else if (S_ISREG(st.st_mode)) {
      File(st, 0, kToTheEnd, depth);
    }
  }

  // A FUSE mount whose table entry names no device or file (fusefat names
  // itself): what its server holds open. The server is the process holding
  // /dev/fuse whose arguments name the mount point; failing that, every
  // process that holds /dev/fuse counts. With none to look at, the place is
  // undecided.
  void FuseServer(const MountInfoEntry& mount, int depth) {
    struct Holder {
      std::vector<struct stat> open;
      bool namesMount = false;
    };
    std::vector<Holder> holders;
    std::error_code ec;
    for (const auto& process : fs::directory_iterator(root_ / "proc", ec)) {
      const std::string pid = process.path().filename().string();
      if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
      // Links are read first: following one into a file system whose
      // server hangs would hang here too, so only FUSE servers' own files
      // are looked at.
      std::vector<fs::path> fds;
      bool fuse = false;
      std::error_code fdError;
      for (const auto& fd : fs::directory_iterator(process.path() / "fd", fdError)) {
        std::error_code linkError;
        fuse = fuse || fs::read_symlink(fd.path(), linkError) == "/dev/fuse";
        fds.push_back(fd.path());
      }
      if (!fuse) continue;
      Holder holder;
      for (const fs::path& fd : fds) {
        struct stat st {};
        if (::stat(fd.c_str(), &st) == 0 && (S_ISBLK(st.st_mode) || S_ISREG(st.st_mode))) holder.open.push_back(st);
      }
      holder.namesMount = ArgumentsName(process.path(), mount.mountPoint);
      holders.push_back(std::move(holder));
    }
    const bool named = std::any_of(holders.begin(), holders.end(), [](const Holder& h) { return h.namesMount; });
    for (const Holder& holder : holders) {
      if (named && !holder.namesMount) continue;
      for (const struct stat& st : holder.open) Held(st, depth);
    }
    if (holders.empty()) place_.undecided.push_back(mount.mountPoint);
  }

  // Whether an argument of the process, taken from its working folder, is
  // the mount point.
  static bool ArgumentsName(const fs::path& process, const std::string& mountPoint) {
    std::ifstream in(process / "cmdline", std::ios::binary);
    std::error_code ec;
    const fs::path cwd = fs::read_symlink(process / "cwd", ec);
    const fs::path wanted = fs::path(mountPoint).lexically_normal();
    for (std::string arg; std::getline(in, arg, '\0');) {
      if (arg.empty()) continue;
      const fs::path path = arg[0] == '/' ? fs::path(arg) : cwd / arg;
      if (path.lexically_normal() == wanted || (path / "").lexically_normal() == wanted / "") return true;
    }
    return false;
  }


  // False when the window was met before (a loop in the stack).
  bool Add(const std::string& holder, uint64_t start, uint64_t length) {
    if (!seen_.insert(std::make_tuple(holder, start, length)).second) return false;
    place_.windows.push_back(StoredWindow{holder, start, length});
    return true;
  }

  fs::path root_;
  bool followHosts_;
  StoragePlace place_;
  std::set<std::tuple<std::string, uint64_t, uint64_t>> seen_;
  std::vector<MountInfoEntry> mounts_;
  bool mountsRead_ = false;
};

}  // namespace

bool StoragePlace::Overlaps(const StoragePlace& other) const {
  for (const StoredWindow& a : windows) {
    for (const StoredWindow& b : other.windows) {
      if (a.holder == b.holder && a.length != 0 && b.length != 0 && a.start < End(b.start, b.length) &&
          b.start < End(a.start, a.length)) {
        return true;
      }
    }
  }
  return false;
}

StoragePlace PlaceOfDeviceWindow(dev_t device, uint64_t start512, uint64_t length512, const fs::path& root) {
  StackWalker walker(root, false);
  walker.Device(DeviceNumbers{major(device), minor(device)}, start512, length512, 0);
  return walker.Take();
}

StoragePlace PlaceOfFile(dev_t fileSystem, ino_t inode) {
  return StoragePlace{{StoredWindow{"f:" + std::to_string(fileSystem) + ":" + std::to_string(inode), 0, kToTheEnd}}};
}

StoragePlace PlaceOfFileSystem(dev_t fileSystem, const fs::path& root) {
  StackWalker walker(root, true);
  walker.FileSystem(fileSystem, 0);
  return walker.Take();
}

}  // namespace zelvo
