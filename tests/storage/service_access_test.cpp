// A normal user scanning a device only root may open: the command line runs
// as "nobody" against a root-only loop device, and read access comes from a
// mock storage service (python3-dbusmock) on a private system bus. It must
// read exactly what root would, and when the service refuses, is missing or
// hands over the wrong descriptor, say so in one line and do nothing else.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "storage/error_codes.h"
#include "tests/support/image_tools.h"
#include "tests/support/test_support.h"

namespace zelvo {
namespace {
namespace fs = std::filesystem;

// ChildProcess starts programs with execv, which does no PATH search, so the interpreter is given
// by its full path.
constexpr char kPython[] = "/usr/bin/python3";
constexpr char kServiceName[] = "org.freedesktop.UDisks2";

// A child process, ended (SIGTERM) and reaped when the object goes.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const fs::path& log,
               const std::map<std::string, std::string>& environment = {}) {
    pid_ = ::fork();
    // The parent leaves here with the child's id. A failed fork leaves here too, with -1, which
    // the destructor takes as no child to end. Everything below runs in the child only.
    if (pid_ != 0) return;
    for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
    std::FILE* out = std::freopen(log.c_str(), "w", stdout);
    // Standard error joins standard output in the log, so the text a failed wait prints holds the
    // program's error messages as well.
    if (out != nullptr) ::dup2(::fileno(out), 2);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    // execv finds the end of the arguments by this null pointer. The other pointers lead into the
    // strings of argv, which stay valid in the child until the new program replaces it.
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ~ChildProcess() {
    // Without this check a failed fork would end in kill(-1, SIGTERM), which signals every process
    // the caller may signal, and these tests run as root.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  // Each object ends one process. With a copy, two destructors would signal and reap the same id.
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  bool Running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  pid_t pid_ = -1;
};

// Polls up to 500 times with 10 ms between attempts, so about 5 seconds plus the time ready()
// itself takes. False means the condition never held, and callers then print the child's log.
bool WaitFor(const std::function<bool()>& ready) {
  for (int attempt = 0; attempt < 500; ++attempt) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Gives the first missing requirement as the skip text, or "" when the tests can run. The import
// check starts Python, so it comes last, after the cheaper ones.
std::string WhyNotAvailable() {
  if (!test::IsRoot()) return "needs root (a root-only loop device and a second user)";
  for (const char* tool : {"dbus-daemon", "busctl", "setpriv", "mkfs.fat", "mcopy", "mdel", "convert"}) {
    if (!test::HaveTool(tool)) return std::string("needs ") + tool;
  }
  if (::getpwnam("nobody") == nullptr) return "needs the user nobody";
  if (test::RunTool({kPython, "-c", "import dbusmock"}).exitCode != 0) return "needs python3-dbusmock";
  return "";
}

// The defaults describe a service that grants the right device read-only through OpenDevice. A
// test names only the fields in which its service differs.
struct MockSettings {
  const char* refuse = "";  // the error name of a refusal
  bool write = false;       // hand the device out read-write
  bool openDevice = true;   // false: only OpenForBackup
  bool wrongDevice = false; // hand out another device
};

class ServiceAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip returns from SetUp and the test body does not run, but TearDown still does, with
    // loop_ and bus_ empty.
    if (const std::string why = WhyNotAvailable(); !why.empty()) GTEST_SKIP() << why;
    // Everything the user nobody touches lives below a folder it may enter.
    fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::create_directory(dir_ / "home");
    // The folder is made by root, so the user nobody needs these rights to create its data folder
    // and recovered files in it.
    fs::permissions(dir_ / "home", fs::perms::all);

    // A FAT volume with two deleted files: a real JPEG and random bytes.
    const fs::path image = dir_ / "fat.img";
    ASSERT_TRUE(test::MakeFatImage(image, {.fatBits = 16, .volumeBytes = 16 << 20}));
    const test::FatVolume volume{image};
    test::RunToolOrFail({"convert", "-size", "160x120", "plasma:fractal", "-seed", "7", (dir_ / "p.jpg").string()});
    // deleted_ keeps name and content of what is about to be deleted; the recover test compares
    // its whole result with this map.
    deleted_["holiday-photo.jpg"] = test::ReadFileBytes(dir_ / "p.jpg");
    deleted_["measurements.bin"] = test::PatternBytes(70000, 22);
    for (const auto& [name, bytes] : deleted_) ASSERT_TRUE(test::FatWriteFile(volume, "/" + name, bytes));
    // Written before the deletions, so that its clusters cannot be taken from the deleted files.
    // It also stays live on the volume, and a recovery that returned it would fail the comparison
    // with deleted_.
    ASSERT_TRUE(test::FatWriteFile(volume, "/kept.txt", test::PatternBytes(3000, 5)));
    for (const auto& [name, bytes] : deleted_) ASSERT_TRUE(test::FatDelete(volume, "/" + name));

    // Read-write, so that a read-write descriptor can be handed out; the
    // program itself never writes.
    ZELVO_ATTACH_LOOP(loop_, image, 512, false, true);
    test::WriteFileBytes(dir_ / "other.img", test::PatternBytes(1 << 20, 9));
    // A second device with other content, handed out in place of the first when wrongDevice is
    // set.
    ZELVO_ATTACH_LOOP(other_, dir_ / "other.img");
    struct stat st {};
    ASSERT_EQ(::stat(loop_->Device().c_str(), &st), 0);
    // st_rdev is the number of the device the node stands for; st_dev would be that of the file
    // system holding the node.
    deviceNumber_ = st.st_rdev;
    // The mask drops the file type bits and keeps the permission bits, the part chmod takes back
    // in TearDown.
    nodeMode_ = st.st_mode & 07777;
    // Mode 0600 shuts out group and others, so the user nobody can reach the device only through a
    // descriptor from the service.
    ASSERT_EQ(::chmod(loop_->Device().c_str(), 0600), 0);
    // Set only after chmod has succeeded, so TearDown touches the node only when there is a mode
    // to restore.
    nodeChanged_ = true;

    const fs::path config = dir_ / "bus.conf";
    // The policy lets any user connect, own names and send calls, because the mock runs as root
    // and the program as nobody on the same bus. EXTERNAL identifies a client by its Unix user.
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>system</type><listen>unix:path="
                          << (dir_ / "bus").string()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow user=\"*\"/><allow own=\"*\"/><allow send_destination=\"*\"/>"
                             "<allow receive_sender=\"*\"/></policy></busconfig>\n";
    // With --nofork the daemon remains the direct child, so the id held by ChildProcess is the one
    // to signal and reap.
    bus_.emplace(std::vector<std::string>{"/usr/bin/dbus-daemon", "--nofork", "--config-file=" + config.string()},
                 dir_ / "bus.log");
    // The socket file shows that the daemon has begun to set up its address; starting the process
    // alone does not.
    ASSERT_TRUE(WaitFor([&] { return fs::exists(dir_ / "bus"); })) << ReadText(dir_ / "bus.log");
    address_ = "unix:path=" + (dir_ / "bus").string();
  }

  void TearDown() override {
    // The mock is a client of the bus, so it ends first. The node's mode is restored while loop_
    // is still attached, since members are destroyed only after TearDown.
    mock_.reset();
    bus_.reset();
    if (nodeChanged_) ::chmod(loop_->Device().c_str(), nodeMode_);
  }

  static std::string ReadText(const fs::path& path) {
    const std::vector<uint8_t> bytes = test::ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
  }

  // (Re)starts the mock service and waits until it owns its name.
  void StartService(const MockSettings& settings) {
    // The old mock is ended and reaped before its log is removed and the next one claims the same
    // name.
    mock_.reset();
    // Only the handed-out path changes with wrongDevice. device_number below stays that of loop_,
    // so the two then disagree.
    const std::string handout = (settings.wrongDevice ? other_ : loop_)->Device().string();
    // The JSON is put together without escaping, so the path and the error name must contain no
    // quotes or backslashes.
    const std::string parameters =
        "{\"device_number\": " + std::to_string(deviceNumber_) + ", \"handout\": \"" + handout +
        "\", \"refuse\": \"" + std::string(settings.refuse) + "\", \"write\": " +
        (settings.write ? "true" : "false") + ", \"open_device\": " + (settings.openDevice ? "true" : "false") + "}";
    // A fresh log for each start means that a call found in it was made to this service and not to
    // an earlier one.
    fs::remove(dir_ / "calls.log");
    mock_.emplace(std::vector<std::string>{kPython, "-m", "dbusmock", "--system", "-t",
                                           ZELVO_SOURCE_DIR "/tests/storage/udisks2_mock.py", "-p", parameters, "-l",
                                           (dir_ / "calls.log").string()},
                  dir_ / "mock.log", std::map<std::string, std::string>{{"DBUS_SYSTEM_BUS_ADDRESS", address_}});
    // Python needs time to load and connect, so a running process is not enough. The bus itself is
    // asked whether the name has an owner, and its answer contains "true" once it does.
    ASSERT_TRUE(WaitFor([&] {
      const test::ToolResult owner = test::RunTool({"busctl", "--address=" + address_, "call", "org.freedesktop.DBus",
                                                    "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                                                    "s", kServiceName});
      return owner.output.find("true") != std::string::npos;
    })) << ReadText(dir_ / "mock.log");
  }

  // Runs the command line as the user nobody with a clean environment.
  test::ToolResult RunAsNobody(const std::vector<std::string>& args, const std::string& address = "") {
    // env -i drops root's environment, and the home, data and temporary folders all point where
    // nobody may write. --clear-groups matters as well: supplementary groups kept from root could
    // open doors a normal user does not have. An empty address selects the private bus.
    const std::string home = (dir_ / "home").string();
    std::vector<std::string> argv = {"setpriv",
                                     "--reuid=nobody",
                                     "--regid=nogroup",
                                     "--clear-groups",
                                     "env",
                                     "-i",
                                     "HOME=" + home,
                                     "XDG_DATA_HOME=" + home + "/data",
                                     "TMPDIR=" + home,
                                     "DBUS_SYSTEM_BUS_ADDRESS=" + (address.empty() ? address_ : address),
                                     ZELVO_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::RunTool(argv);
  }

  std::string Device() const { return loop_->Device().string(); }

  // Members are destroyed in reverse order, so the loop devices go before the folder that holds
  // their image files.
  test::TempDir dir_;
  std::optional<test::LoopDevice> loop_;
  std::optional<test::LoopDevice> other_;
  std::optional<ChildProcess> bus_;
  std::optional<ChildProcess> mock_;
  std::string address_;
  dev_t deviceNumber_ = 0;
  mode_t nodeMode_ = 0660;
  bool nodeChanged_ = false;
  std::map<std::string, std::vector<uint8_t>> deleted_;
};

TEST_F(ServiceAccessTest, GrantedDescriptorScansAndRecoversLikeRoot) {
  // Without the service, nobody really cannot read the node.
  ASSERT_NE(test::RunTool({"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "head", "-c1", Device()})
                .exitCode,
            0);
  StartService({});
  const test::ToolResult scan = RunAsNobody({"scan", Device()});
  ASSERT_EQ(scan.exitCode, 0) << scan.output;
  for (const auto& [name, bytes] : deleted_) EXPECT_NE(scan.output.find(name), std::string::npos) << scan.output;
  // Read-only, and the desktop may ask the user.
  EXPECT_NE(ReadText(dir_ / "calls.log").find("OpenDevice \"r\" {\"auth.no_user_interaction\": False}"),
            std::string::npos)
      << ReadText(dir_ / "calls.log");

  const fs::path out = dir_ / "home" / "out";
  const test::ToolResult recover = RunAsNobody({"recover", Device(), "--to", out.string()});
  ASSERT_EQ(recover.exitCode, 0) << recover.output;
  std::map<std::string, std::vector<uint8_t>> recovered;
  // Files are gathered by bare name from whatever folders the recovery made, so the comparison
  // covers names, contents and the absence of extra files, but not the folder layout.
  for (const auto& entry : fs::recursive_directory_iterator(out)) {
    if (entry.is_regular_file()) recovered[entry.path().filename().string()] = test::ReadFileBytes(entry.path());
  }
  EXPECT_EQ(recovered, deleted_);

  // A service without OpenDevice is asked for a backup descriptor instead.
  StartService({.openDevice = false});
  const test::ToolResult old = RunAsNobody({"scan", Device()});
  EXPECT_EQ(old.exitCode, 0) << old.output;
  // StartService removed the previous log, so this entry comes from the second scan.
  EXPECT_NE(ReadText(dir_ / "calls.log").find("OpenForBackup"), std::string::npos);
}

TEST_F(ServiceAccessTest, ListingAsNobodyDoesNotGuessWhatItCannotRead) {
  // The search is for literal text, so it also fixes the order of the JSON fields from device to
  // fileSystem.
  const std::string entry = "\"device\":\"" + Device() + "\",\"partition\":0,\"partitionType\":";
  const test::ToolResult root = test::RunTool({ZELVO_CLI_PATH, "media", "--json"});
  ASSERT_EQ(root.exitCode, 0) << root.output;
  EXPECT_NE(root.output.find(entry + "6,\"fileSystem\":\"FAT\""), std::string::npos) << root.output;
  // No service is started in this test, so nobody has no way to read the node. The device must
  // still be listed, with 255 and "unknown" where root sees 6 and "FAT".
  const test::ToolResult nobody = RunAsNobody({"media", "--json"});
  ASSERT_EQ(nobody.exitCode, 0) << nobody.output;
  EXPECT_NE(nobody.output.find(entry + "255,\"fileSystem\":\"unknown\""), std::string::npos) << nobody.output;
}

TEST_F(ServiceAccessTest, RefusalsAndBadDescriptorsStopWithOneMessage) {
  struct Case {
    const char* name;
    std::optional<MockSettings> service;  // none: nothing owns the name
    std::string address;                  // empty: the private bus
    int32_t error;
    int exitCode;
  };
  // Three outcomes are told apart by exit code: a refusal gives 9, an unreachable service or bus
  // 10, and an unacceptable descriptor 3. The read-write case names the right device, so its
  // access mode alone must cause the rejection.
  const std::vector<Case> cases = {
      {"refused by polkit", MockSettings{.refuse = "org.freedesktop.PolicyKit1.Error.NotAuthorized"}, "",
       kErrorPrivilegeNotHeld, 9},
      {"dialog dismissed", MockSettings{.refuse = "org.freedesktop.UDisks2.Error.NotAuthorizedDismissed"}, "",
       kErrorPrivilegeNotHeld, 9},
      {"no service on the bus", std::nullopt, "", kErrorServiceNotActive, 10},
      {"no bus at all", std::nullopt, "unix:path=/nonexistent/bus", kErrorServiceNotActive, 10},
      {"another device", MockSettings{.wrongDevice = true}, "", kErrorBadDevice, 3},
      {"read-write descriptor", MockSettings{.write = true}, "", kErrorBadDevice, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.service) {
      StartService(*c.service);
    } else {
      // The mock of the case before is still running here and would answer, so it has to be ended.
      mock_.reset();
    }
    const fs::path out = dir_ / "home" / "out";
    for (const std::string verb : {"scan", "recover"}) {
      std::vector<std::string> args = {verb, Device()};
      if (verb == "recover") args.insert(args.end(), {"--to", out.string()});
      const test::ToolResult run = RunAsNobody(args, c.address);
      EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
      // Comparing the whole output, not searching in it, is what proves that one line is printed
      // and nothing more.
      EXPECT_EQ(run.output, "zelvo " + verb + ": " + Device() + ": " + DescribeError(c.error) + "\n");
    }
    // Checked after both verbs: neither the target folder nor the data folder under XDG_DATA_HOME
    // may exist. All cases share these paths, so a folder left by one would fail the later ones
    // too.
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(dir_ / "home" / "data"));
  }
}

}  // namespace
}  // namespace zelvo
