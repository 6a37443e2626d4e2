/*
 * Turns option structs into command lines for the system's formatting, mtools, FUSE and
 * loop-device programs, and turns a failed command into an AssertionResult or a stored error text.
 * The formatters first give the image file its size, since the tools are pointed at an existing
 * file. A mount forks its driver, polls until the folder is a mount point and keeps the pid, which
 * unmounting later waits on. ExfatCard stacks the parts: loop device, mkfs.exfat, then driver,
 * taken down in reverse. Loop devices in one process share a counted machine-wide lock, taken
 * before losetup attaches and given up after it detaches.
 */
#include "tests/support/image_tools.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "tests/support/test_support.h"

namespace zelvo::test {
namespace fs = std::filesystem;
namespace {

// The arguments are joined with plain spaces and no quoting, so the line in the message is for
// reading, not for pasting into a shell. Output of a successful tool is dropped.
AssertionResult Run(const std::vector<std::string>& argv) {
  const ToolResult result = RunTool(argv);
  if (result.exitCode == 0) return testing::AssertionSuccess();
  std::string line;
  for (const std::string& arg : argv) line += arg + " ";
  return testing::AssertionFailure() << line << "exited " << result.exitCode << ":\n" << result.output;
}

// Makes sure `image` exists and holds at least `bytes` (sparse growth).
AssertionResult GrowFile(const fs::path& image, uint64_t bytes) {
  std::error_code ec;
  // A failed creation is not noticed here but by file_size on the next line, which then sets ec.
  if (!fs::exists(image, ec)) std::ofstream(image, std::ios::binary).close();
  const uint64_t size = fs::file_size(image, ec);
  if (ec) return testing::AssertionFailure() << "cannot create " << image << ": " << ec.message();
  // Only ever grows: a longer file keeps its size and bytes. That lets a volume be formatted
  // inside an existing disk image, but a formatter given no size then fills the whole longer file.
  if (size < bytes) fs::resize_file(image, bytes, ec);
  if (ec) return testing::AssertionFailure() << "cannot size " << image << ": " << ec.message();
  return testing::AssertionSuccess();
}

// `rest` is the tool's own options followed by its operands. The variable goes through env because
// the command is a bare argument list, with no shell to set it.
AssertionResult Mtools(const char* tool, const FatVolume& volume, std::vector<std::string> rest) {
  std::vector<std::string> argv = {"env", "MTOOLS_SKIP_CHECK=1", tool, "-i", volume.MtoolsImageArg()};
  argv.insert(argv.end(), rest.begin(), rest.end());
  return Run(argv);
}

// With -i, mtools calls the image's drive "::", so "/FILL" becomes "::/FILL". A path without it
// would mean a file on the host.
std::string InImage(const std::string& path) { return "::" + path; }

// A mounted folder reports another device number than its parent. `dir` must not end in a slash,
// or parent_path() is the folder itself and the two always match. A failed stat counts as not
// mounted.
bool IsMountPoint(const fs::path& dir) {
  struct stat inside {}, parent {};
  if (::stat(dir.c_str(), &inside) != 0 || ::stat(dir.parent_path().c_str(), &parent) != 0) return false;
  return inside.st_dev != parent.st_dev;
}

}  // namespace

AssertionResult MakeFatImage(const fs::path& image, const FatImageOptions& options) {
  // mkfs.fat takes the offset in whole sectors, so a remainder could not be passed on.
  if (options.offsetBytes % options.sectorSize != 0) {
    return testing::AssertionFailure() << "volume offset " << options.offsetBytes << " is no multiple of "
                                       << options.sectorSize;
  }
  if (AssertionResult grown = GrowFile(image, options.offsetBytes + options.volumeBytes); !grown) return grown;
  std::vector<std::string> argv = {"mkfs.fat", "-F", std::to_string(options.fatBits), "-S",
                                   std::to_string(options.sectorSize), "-i", "5A17E0F0"};
  if (options.sectorsPerCluster != 0) {
    argv.insert(argv.end(), {"-s", std::to_string(options.sectorsPerCluster)});
  }
  if (!options.label.empty()) argv.insert(argv.end(), {"-n", options.label});
  if (options.offsetBytes != 0) {
    // In sectors, not bytes: 1 MiB at 512 bytes per sector gives --offset=2048.
    argv.push_back("--offset=" + std::to_string(options.offsetBytes / options.sectorSize));
  }
  // The size is in 1024-byte blocks: the default 34 MiB gives 34816. It is passed explicitly
  // because the file may go on past the volume's end.
  argv.insert(argv.end(), {image.string(), std::to_string(options.volumeBytes / 1024)});
  return Run(argv);
}

std::string FatVolume::MtoolsImageArg() const {
  // Bytes here, unlike the sector count mkfs.fat gets for the same offset.
  return offsetBytes == 0 ? image.string() : image.string() + "@@" + std::to_string(offsetBytes);
}

AssertionResult FatMakeDir(const FatVolume& volume, const std::string& path) {
  return Mtools("mmd", volume, {InImage(path)});
}

AssertionResult FatCopyIn(const FatVolume& volume, const fs::path& hostFile, const std::string& path) {
  // -o overwrites without asking; otherwise mcopy would prompt when the name is already there.
  return Mtools("mcopy", volume, {"-o", hostFile.string(), InImage(path)});
}

AssertionResult FatWriteFile(const FatVolume& volume, const std::string& path, const std::vector<uint8_t>& bytes) {
  // mcopy reads a host file, so the bytes take a detour through one; `scratch` has to stay in
  // scope until the copy is done.
  TempDir scratch;
  const fs::path host = scratch / "content";
  WriteFileBytes(host, bytes);
  return FatCopyIn(volume, host, path);
}

AssertionResult FatCopyOut(const FatVolume& volume, const std::string& path, const fs::path& hostFile) {
  // The "::" operand comes first, which makes this a copy out of the image. -n replaces an
  // existing host file without asking.
  return Mtools("mcopy", volume, {"-n", InImage(path), hostFile.string()});
}

AssertionResult FatDelete(const FatVolume& volume, const std::string& path) {
  return Mtools("mdel", volume, {InImage(path)});
}

AssertionResult FatDeleteTree(const FatVolume& volume, const std::string& path) {
  return Mtools("mdeltree", volume, {InImage(path)});
}

AssertionResult MakeNtfsImage(const fs::path& image, const NtfsImageOptions& options) {
  if (AssertionResult grown = GrowFile(image, options.volumeBytes); !grown) return grown;
  // -F is needed because the target is a regular file rather than a block device; -Q skips zeroing
  // the volume.
  std::vector<std::string> argv = {"mkntfs", "-Q", "-F", "-s", std::to_string(options.sectorSize)};
  if (options.clusterBytes != 0) argv.insert(argv.end(), {"-c", std::to_string(options.clusterBytes)});
  if (!options.label.empty()) argv.insert(argv.end(), {"-L", options.label});
  argv.push_back(image.string());
  return Run(argv);
}

std::string NtfsMount::Unavailable() {
  if (!IsRoot()) return "mounting NTFS with ntfs-3g needs root";
  if (::access("/dev/fuse", R_OK | W_OK) != 0) return "mounting NTFS needs /dev/fuse";
  if (!HaveTool("ntfs-3g")) return "mounting NTFS needs ntfs-3g";
  return "";
}

namespace {

// Starts a FUSE driver that stays in the foreground as our child, so that
// unmounting can wait for it to finish writing; its pid once `dir` is
// mounted, else -1 with `error` set.
pid_t StartFuseDriver(const std::vector<std::string>& argv, const fs::path& dir, std::string& error) {
  std::error_code ec;
  // A failure here is not reported by itself: the folder then never becomes a mount point, and the
  // polling below ends with an error.
  fs::create_directories(dir, ec);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int devNull = ::open("/dev/null", O_RDWR);
    if (devNull >= 0) {
      ::dup2(devNull, 0);
      ::dup2(devNull, 1);
      ::dup2(devNull, 2);
    }
    // execvp wants a null-terminated array of mutable pointers; the strings stay owned by argv. If
    // the program cannot be run, the child leaves with 127, which the parent reports as its exit
    // code.
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  if (pid < 0) {
    error = "fork failed";
    return -1;
  }
  // 500 tries of 10 ms make the 5 s limit. A driver that put itself in the background would look
  // like one that exited, so argv must keep it in the foreground.
  for (int tries = 0; tries < 500; ++tries) {
    if (IsMountPoint(dir)) return pid;
    int status = 0;
    // WNOHANG returns 0 while the driver runs. Getting the pid back means it has ended and been
    // reaped, so it must not be waited for again.
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      // Death by signal is shown as the shell does: signal 9 gives 137.
      error = argv[0] + " exited " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  error = argv[0] + " did not mount within 5 s";
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

// Unmounts `dir` and waits for the driver `pid` to exit; true when it exited cleanly.
bool StopFuseDriver(pid_t pid, const fs::path& dir) {
  const ToolResult result = RunTool({"umount", dir.string()});
  // A driver whose mount is still up would not exit by itself, so it is told to stop; otherwise
  // the wait below could hang. The result is then false however it exits.
  if (result.exitCode != 0) {
    ADD_FAILURE() << "umount " << dir << ": " << result.output;
    ::kill(pid, SIGTERM);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return result.exitCode == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

FuseDriverMount::FuseDriverMount(const std::vector<std::string>& argv, const fs::path& mountDir) : dir_(mountDir) {
  // A constructor cannot return the outcome: a failed start leaves pid_ at -1 and the reason in
  // error_.
  pid_ = StartFuseDriver(argv, dir_, error_);
}

// no_detach keeps ntfs-3g in the foreground, as StartFuseDriver needs.
NtfsMount::NtfsMount(const fs::path& image, const fs::path& mountDir)
    : FuseDriverMount({"ntfs-3g", "-o", "no_detach", image.string(), mountDir.string()}, mountDir) {}

bool FuseDriverMount::Unmount() {
  if (pid_ <= 0) return false;
  const bool clean = StopFuseDriver(pid_, dir_);
  // Reset even after an unclean exit, since the child is reaped and its pid may be reused. A
  // second call, such as the destructor's after an explicit Unmount, then does nothing and returns
  // false.
  pid_ = -1;
  return clean;
}

AssertionResult MakeExfatImage(const fs::path& image, uint64_t volumeBytes, uint32_t clusterBytes) {
  std::error_code ec;
  // Starting from no file makes the image exactly volumeBytes long and all holes, with nothing
  // left of an earlier volume, unlike GrowFile.
  fs::remove(image, ec);
  if (const AssertionResult made = Run({"truncate", "-s", std::to_string(volumeBytes), image.string()}); !made) {
    return made;
  }
  std::vector<std::string> argv = {"mkfs.exfat"};
  if (clusterBytes != 0) argv.insert(argv.end(), {"-c", std::to_string(clusterBytes)});
  argv.push_back(image.string());
  return Run(argv);
}

std::string ExfatCard::Unavailable() {
  if (!IsRoot()) return "exFAT cards need root (loop device and FUSE)";
  if (::access("/dev/fuse", R_OK | W_OK) != 0) return "mounting exFAT needs /dev/fuse";
  if (!HaveTool("mkfs.exfat") || !HaveTool("mount.exfat-fuse")) return "exFAT cards need exfatprogs and exfat-fuse";
  return LoopDevice::Unavailable();
}

ExfatCard::ExfatCard(const fs::path& image, const ExfatCardOptions& options, const fs::path& mountDir)
    : image_(image), dir_(mountDir), options_(options) {
  if (options.format) {
    const int fd = ::open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(options.volumeBytes)) != 0) {
      if (fd >= 0) ::close(fd);
      error_ = "cannot create " + image.string();
      return;
    }
    ::close(fd);
  }
  // No partitions, writable. The file must have its full size by now, because the loop device
  // takes its size when attached. With format false, volumeBytes is not used.
  loop_.emplace(image, options.sectorSize, false, true);
  if (!loop_->Attached()) {
    error_ = loop_->Error();
    return;
  }
  if (options.format) {
    // Nothing is mounted yet, so this goes straight to mkfs.exfat.
    if (const AssertionResult made = Reformat(); !made) {
      error_ = made.message();
      return;
    }
  }
  Mount();
}

bool ExfatCard::Mount() {
  // Calling it while mounted is harmless. Otherwise it needs the loop device, so it may follow
  // Unmount or Reformat but not Detach.
  if (pid_ > 0) return true;
  // -d makes exfat-fuse stay in the foreground.
  pid_ = StartFuseDriver({"mount.exfat-fuse", "-d", loop_->Device().string(), dir_.string()}, dir_, error_);
  return pid_ > 0;
}

bool ExfatCard::Unmount() {
  if (pid_ <= 0) return false;
  const bool clean = StopFuseDriver(pid_, dir_);
  pid_ = -1;
  return clean;
}

// Leaves the card unmounted; call Mount to use it again.
AssertionResult ExfatCard::Reformat() {
  if (pid_ > 0) Unmount();
  std::vector<std::string> argv = {"mkfs.exfat"};
  if (options_.clusterBytes != 0) argv.insert(argv.end(), {"-c", std::to_string(options_.clusterBytes)});
  argv.push_back(loop_->Device().string());
  return Run(argv);
}

void ExfatCard::Detach() {
  // The driver must be gone before the loop device under it is detached. A second Detach finds
  // neither and does nothing.
  if (pid_ > 0) Unmount();
  loop_.reset();
}

ExfatCard::~ExfatCard() { Detach(); }

FuseDriverMount::~FuseDriverMount() { Unmount(); }

std::string FuseFatMount::Unavailable() {
  if (!IsRoot()) return "mounting FAT with fusefat needs root";
  if (::access("/dev/fuse", R_OK | W_OK) != 0) return "mounting FAT with fusefat needs /dev/fuse";
  if (!HaveTool("fusefat")) return "mounting FAT with fusefat needs fusefat";
  return "";
}

FuseFatMount::FuseFatMount(const fs::path& device, const fs::path& mountDir)
    : FuseDriverMount({"fusefat", "-f", "-o", "rw+", device.string(), mountDir.string()}, mountDir) {}

AssertionResult MakeExt4Image(const fs::path& image, uint64_t volumeBytes, uint32_t blockSize) {
  if (AssertionResult grown = GrowFile(image, volumeBytes); !grown) return grown;
  std::vector<std::string> argv = {"mkfs.ext4", "-q", "-F"};
  if (blockSize != 0) argv.insert(argv.end(), {"-b", std::to_string(blockSize)});
  argv.push_back(image.string());
  return Run(argv);
}

AssertionResult WritePartitionTable(const fs::path& image, const std::vector<PartitionEntry>& parts,
                                    const std::string& label) {
  // One line per partition follows, such as "start=2048, size=65536, type=c". A name goes between
  // double quotes unescaped, so it must not contain one.
  std::string script = "label: " + label + "\n";
  for (const PartitionEntry& part : parts) {
    script += "start=" + std::to_string(part.firstSector) + ", size=" + std::to_string(part.sectorCount) +
              ", type=" + part.type + (part.name.empty() ? "" : ", name=\"" + part.name + "\"") + "\n";
  }
  // The table goes in on standard input; no text of it reaches a shell.
  return Run({"sh", "-c", "printf '%s' \"$0\" | sfdisk -q \"$1\"", script, image.string()});
}

std::string LoopDevice::Unavailable() {
  if (!IsRoot()) return "loop devices need root";
  if (!HaveTool("losetup")) return "loop devices need losetup";
  return "";
}

namespace {

// Disk numbers index the machine's disk table, which changes whenever any
// loop device comes or goes. Tests run in parallel processes, so a process
// holds this machine-wide lock while it has loop devices attached: the
// table then stays put from attaching to detaching.
class LoopTableLock {
 public:
  static void Acquire() {
    // Only the first device locks; later ones just count. Opening and locking the file again in
    // the same process would wait for itself. The count is a plain int, so create and destroy
    // devices from one thread.
    if (holders_++ > 0) return;
    // The lock belongs to the open file, so a program started meanwhile that inherited the
    // descriptor would keep it held after our close; O_CLOEXEC prevents that.
    fd_ = ::open("/tmp/zelvo-test-loop-devices.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  static void Release() {
    // With two devices the first release goes from 2 to 1 and keeps the lock; the second reaches
    // 0, and closing the file drops it.
    if (holders_ == 0 || --holders_ > 0) return;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  static inline int holders_ = 0;
  static inline int fd_ = -1;
};

}  // namespace

LoopDevice::LoopDevice(const fs::path& image, uint32_t sectorSize, bool partitions, bool writable) {
  // Taken before anything can fail, because the destructor releases it even when attaching did not
  // work.
  LoopTableLock::Acquire();
  std::vector<std::string> command = {"losetup", "-f", "--show", "-b", std::to_string(sectorSize), image.string()};
  // Position 3 is just after --show, so -b keeps its value next to it.
  if (!writable) command.insert(command.begin() + 3, "-r");
  const ToolResult attach = RunTool(command);
  std::string node = attach.output.substr(0, attach.output.find('\n'));
  // The output may be an error message, so the first line must also begin like a loop node. On
  // failure device_ stays empty and the destructor detaches nothing.
  if (attach.exitCode != 0 || node.rfind("/dev/loop", 0) != 0) {
    error_ = "losetup could not attach " + image.string() + ": " + attach.output;
    return;
  }
  // Set before the partition steps, so that the destructor still detaches the device if they fail;
  // Attached() is false then because error_ is set.
  device_ = node;
  if (partitions) {
    // A device detached while its partitions were busy keeps them; the next
    // image on it would show the old ones.
    RunTool({"partx", "-d", device_.string()});
    const ToolResult added = RunTool({"partx", "-a", device_.string()});
    // An error from partx is passed over when the first partition's node is there anyway.
    if (added.exitCode != 0 && !fs::exists(Partition(1))) {
      error_ = "partx -a " + device_.string() + ": " + added.output;
      return;
    }
    // The kernel makes the /dev nodes in the background: until it has, a
    // node may be missing or still carry the numbers of a partition that
    // another test removed. Wait until every node matches its sysfs entry.
    const std::string name = device_.filename().string();
    const fs::path sysDisk = fs::path("/sys/block") / name;
    // Waits about 2 s at most: 200 tries of 10 ms. The check after the loop tells a match from
    // running out of tries.
    for (int attempt = 0; attempt < 200 && !PartitionNodesMatch(sysDisk); ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!PartitionNodesMatch(sysDisk)) error_ = "the partition nodes of " + device_.string() + " did not appear";
  }
}

bool LoopDevice::HasPartitions() const {
  std::error_code ec;
  // In sysfs a partition is a subfolder holding a file named "partition". If the disk's folder
  // cannot be read, the loop has no entries and the answer is no.
  for (const auto& entry : fs::directory_iterator(fs::path("/sys/block") / device_.filename(), ec)) {
    if (fs::exists(entry.path() / "partition", ec)) return true;
  }
  return false;
}

bool LoopDevice::PartitionNodesMatch(const fs::path& sysDisk) const {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(sysDisk, ec)) {
    if (!fs::exists(entry.path() / "partition", ec)) continue;
    std::ifstream devFile(entry.path() / "dev");
    std::string expected;
    std::getline(devFile, expected);
    struct stat st {};
    const fs::path node = fs::path("/dev") / entry.path().filename();
    if (::stat(node.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return false;
    // The "dev" file holds "major:minor", such as "259:3"; a node left from another partition
    // differs here. A disk with no partitions listed counts as matching.
    if (std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev)) != expected) return false;
  }
  return true;
}

// The "p" keeps the two numbers apart: partition 1 of /dev/loop3 is /dev/loop3p1. The node is not
// checked to exist.
fs::path LoopDevice::Partition(int number) const { return device_.string() + "p" + std::to_string(number); }

LoopDevice::~LoopDevice() {
  if (!device_.empty()) {
    // Removing partitions fails while a reader (a FUSE daemon that is still
    // exiting) holds one open; retry so that none outlives the device.
    for (int attempt = 0; attempt < 100; ++attempt) {
      // partx may also fail because there is nothing to remove, so having no partitions left ends
      // the retries too. They last about 2 s: 100 times 20 ms.
      if (RunTool({"partx", "-d", device_.string()}).exitCode == 0 || !HasPartitions()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const ToolResult detach = RunTool({"losetup", "-d", device_.string()});
    // A destructor cannot return a result, so the failure is recorded on the running test.
    if (detach.exitCode != 0) ADD_FAILURE() << "losetup -d " << device_ << ": " << detach.output;
  }
  // Last, because detaching changes the disk table that the lock keeps still.
  LoopTableLock::Release();
}

}  // namespace zelvo::test
