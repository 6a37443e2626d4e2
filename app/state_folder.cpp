#include "app/state_folder.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "app/destination_check.h"
#include "app/scan_session.h"
#include "engines/deep/saved_scans.h"

namespace zelvo::app {
namespace fs = std::filesystem;
namespace {

// A folder the program may use, and how far it may be created.
struct Candidate {
  fs::path folder;
  fs::path base;        // must exist already: folders are created below it only
  bool shared = false;  // in a folder every user may write to (/tmp): ours alone, or not at all
};

bool IsFolder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(path, ec)) || fs::is_directory(path, ec);
}

// Creates `candidate` (and ScanLog in it) when missing; true when this user
// can write there.
bool Prepare(const Candidate& candidate) {
  if (candidate.base.empty() || !IsFolder(candidate.base)) return false;
  std::error_code ec;
#ifndef _WIN32
  if (candidate.shared) {
    // A name in a shared folder may have been taken by someone else first.
    if (::mkdir(candidate.folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat info {};
    if (::lstat(candidate.folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() ||
        (info.st_mode & 077) != 0) {
      return false;
    }
  }
#endif
  fs::create_directories(candidate.folder / "ScanLog", ec);
  return !ec && IsFolder(candidate.folder / "ScanLog") && CanWriteFolder(candidate.folder / "ScanLog");
}

// Whether the folder (or, when it does not exist yet, where it would be
// made) lies on the target; `why` says so.
bool OnTarget(const fs::path& folder, const OpenedTarget& target, const fs::path& root, std::string& why) {
  why = DestinationOnMedium(folder, target, root);
  return !why.empty();
}

std::string UserSuffix() {
#ifdef _WIN32
  return "";
#else
  return "-" + std::to_string(::getuid());
#endif
}

fs::path EnvironmentFolder(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] == '/' ? fs::path(value) : fs::path();
}

// The usual folder and the base it may be created from: $XDG_DATA_HOME, or
// the home folder, which must exist.
Candidate UsualFolder() {
  Candidate usual{DefaultApplicationDataFolder(), {}};
#ifdef _WIN32
  usual.base = usual.folder.parent_path();
#else
  if (const fs::path dataHome = EnvironmentFolder("XDG_DATA_HOME"); !dataHome.empty()) {
    usual.base = dataHome.parent_path();
  } else {
    usual.base = EnvironmentFolder("HOME");
  }
#endif
  return usual;
}

// Places off any medium a scan may keep its files in, best first. A quick
// scan keeps nothing for later and prefers memory-backed folders.
std::vector<Candidate> Fallbacks(ScanKind kind) {
  std::vector<Candidate> out;
#ifdef _WIN32
  (void)kind;
  out.push_back({fs::temp_directory_path() / "ZelvoVideoRecovery", fs::temp_directory_path()});
#else
  const std::string name = "zelvo" + UserSuffix();
  const fs::path runtime = EnvironmentFolder("XDG_RUNTIME_DIR");
  const Candidate inRuntime{runtime / "ZelvoVideoRecovery", runtime};
  const Candidate inShm{fs::path("/dev/shm") / name, "/dev/shm", true};
  const Candidate inVarTmp{fs::path("/var/tmp") / name, "/var/tmp", true};
  const Candidate inTmp{fs::path("/tmp") / name, "/tmp", true};
  if (kind == ScanKind::kQuick) {
    out = {inRuntime, inShm, inVarTmp, inTmp};
  } else {
    // A deep scan is kept for resuming: a folder that outlives a reboot first.
    out = {inVarTmp, inRuntime, inTmp};
  }
#endif
  if (!out.empty() && out.front().base.empty()) out.erase(out.begin());
  return out;
}

}  // namespace

StateFolderChoice ChooseStateFolder(const OpenedTarget& target, ScanKind kind, const fs::path& chosen,
                                    const fs::path& root) {
  StateFolderChoice choice;
  std::string why;
  if (!chosen.empty()) {
    std::error_code ec;
    const fs::path folder = fs::absolute(chosen, ec);
    if (OnTarget(folder, target, root, why)) {
      choice.problem = "the state folder " + folder.string() + " lies on the medium being scanned (" + why +
                       "); choose another with --state DIR";
    } else if (!Prepare({folder, folder.parent_path()})) {
      choice.problem = "cannot write the state folder " + folder.string() + "; choose another with --state DIR";
    } else {
      choice.folder = folder;
    }
    return choice;
  }
  const Candidate usual = UsualFolder();
  std::string reason;
  if (OnTarget(usual.folder, target, root, why)) {
    reason = "lies on the medium being scanned";
  } else if (usual.base.empty() || !IsFolder(usual.base)) {
    reason = "is not there (its home folder does not exist)";
  } else if (!Prepare(usual)) {
    reason = "cannot be written";
  } else {
    choice.folder = usual.folder;
    return choice;
  }
  for (const Candidate& fallback : Fallbacks(kind)) {
    if (OnTarget(fallback.folder, target, root, why) || !Prepare(fallback)) continue;
    choice.folder = fallback.folder;
    // A quick scan keeps nothing: where its logs lived is no news.
    if (kind == ScanKind::kDeep) {
      choice.note = "the state folder " + usual.folder.string() + " " + reason + "; this scan keeps its logs in " +
                    fallback.folder.string() + " (--state DIR chooses another)";
    }
    return choice;
  }
  choice.problem = "the state folder " + usual.folder.string() + " " + reason +
                   ", and no folder off the medium can take the scan's logs; choose one with --state DIR";
  return choice;
}

}  // namespace zelvo::app
