/*
 * Runs a Python FUSE server as a child process and steers it through files in a temporary folder:
 * the plan goes in as JSON, and the server's output comes back as a log. The constructor writes
 * the plan before it forks, because the child gets the plan's path as an argument. `server_`
 * carries the state between methods: positive is a running child, 0 one that KillServer has reaped
 * while its mount remains, and -1 no child to wait for.
 */
#include "tests/support/failing_medium.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace zelvo::test {
namespace fs = std::filesystem;
namespace {

constexpr const char* kPython = "/usr/bin/python3";

fs::path ServerScript() { return fs::path(ZELVO_SOURCE_DIR) / "tests/support/failing_medium.py"; }

// One bad range {4096, 512} and one slow range {0, 512, 0.5} give {"bad": [[4096, 512]], "slow":
// [[0, 512, 0.500000]]}; empty lists stay as [].
std::string PlanJson(const FailurePlan& plan) {
  std::string json = "{\"bad\": [";
  for (size_t i = 0; i < plan.bad.size(); ++i) {
    json += (i ? ", [" : "[") + std::to_string(plan.bad[i].offset) + ", " + std::to_string(plan.bad[i].length) + "]";
  }
  json += "], \"slow\": [";
  for (size_t i = 0; i < plan.slow.size(); ++i) {
    json += (i ? ", [" : "[") + std::to_string(plan.slow[i].offset) + ", " + std::to_string(plan.slow[i].length) +
            ", " + std::to_string(plan.slow[i].seconds) + "]";
  }
  return json + "]}\n";
}

}  // namespace

std::string FailingMediumMount::Unavailable() {
  if (!IsRoot()) return "needs root for FUSE";
  if (::access("/dev/fuse", R_OK | W_OK) != 0) return "needs /dev/fuse";
  if (!HaveTool("fusermount")) return "needs fusermount";
  if (RunTool({kPython, "-c", "import fusepy"}).exitCode != 0) return "needs python3-fusepy";
  return "";
}

FailingMediumMount::FailingMediumMount(const fs::path& backing, const FailurePlan& plan)
    : backing_(fs::absolute(backing)) {
  fs::create_directory(dir_.path() / "mnt");
  SetPlan(plan);
  StartServer();
}

bool FailingMediumMount::Revive() {
  // Only a killed server can be replaced. Its dead mount has to go first, or the new server would
  // find the mount point still taken.
  if (server_ != 0) return false;
  RunTool({"fusermount", "-u", "-z", (dir_.path() / "mnt").string()});
  error_.clear();
  StartServer();
  return Mounted();
}

void FailingMediumMount::StartServer() {
  const std::string script = ServerScript().string();
  const std::string source = backing_.string();
  const std::string mountpoint = (dir_.path() / "mnt").string();
  const std::string planFile = (dir_.path() / "plan.json").string();
  const std::string log = (dir_.path() / "server.log").string();
  server_ = ::fork();
  if (server_ == 0) {
    // Mode "w" empties the log, so HasStalled cannot find a line left by an earlier server; "a"
    // then keeps the second open from truncating it again.
    std::freopen(log.c_str(), "w", stdout);
    std::freopen(log.c_str(), "a", stderr);
    ::execl(kPython, kPython, script.c_str(), source.c_str(), mountpoint.c_str(), planFile.c_str(), nullptr);
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    struct stat st {};
    // disk.img exists only inside the mount, so a successful stat means the server is answering.
    if (::stat(File().c_str(), &st) == 0) return;
    int status = 0;
    if (::waitpid(server_, &status, WNOHANG) == server_) {
      // The child has been reaped here, so its pid must not be signalled or waited for again.
      server_ = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::ifstream in(log);
  error_ = "the FUSE server did not come up: " + std::string(std::istreambuf_iterator<char>(in), {});
}

bool FailingMediumMount::HasStalled() const {
  std::ifstream in(dir_.path() / "server.log");
  const std::string log(std::istreambuf_iterator<char>(in), {});
  return log.find("stalling a read at") != std::string::npos;
}

void FailingMediumMount::KillServer() {
  // kill() with 0 or -1 would signal the whole process group or every process it may reach.
  if (server_ <= 0) return;
  ::kill(server_, SIGKILL);
  ::waitpid(server_, nullptr, 0);
  server_ = 0;  // the mount stays until the destructor takes it away
}

FailingMediumMount::~FailingMediumMount() {
  if (server_ == 0) {
    RunTool({"fusermount", "-u", "-z", (dir_.path() / "mnt").string()});
    return;
  }
  if (server_ < 0) return;
  // Unmounting ends the server; one that hangs on (a read it is holding) is
  // stopped after a second.
  RunTool({"fusermount", "-u", "-z", (dir_.path() / "mnt").string()});
  for (int i = 0; i < 50; ++i) {
    int status = 0;
    if (::waitpid(server_, &status, WNOHANG) == server_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(server_, SIGKILL);
  ::waitpid(server_, nullptr, 0);
}

void FailingMediumMount::SetPlan(const FailurePlan& plan) {
  // A new file under the plan's name: the server sees a new inode.
  const fs::path temporary = dir_.path() / "plan.json.new";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << PlanJson(plan);
  }
  // The inner scope has closed and flushed the stream, and the rename replaces the old plan in one
  // step, so a reader never meets a half-written one.
  fs::rename(temporary, dir_.path() / "plan.json");
}

}  // namespace zelvo::test
