// Where the program keeps its own files while it scans a target: scan logs,
// the saved-scan list, preview copies and crash dumps. None of them may go
// onto the medium being scanned, where they would take the very clusters and
// file records of the deleted files.
#pragma once

#include <filesystem>
#include <string>

#include "app/scan_target.h"
#include "engines/api/recovery_engine.h"

namespace zelvo::app {

struct StateFolderChoice {
  std::filesystem::path folder;  // the data folder to use; empty when there is no safe one
  std::string note;              // one line when the usual folder is not used; "" otherwise
  std::string problem;           // why there is no safe folder; nothing was written then
};

// The data folder for a `kind` scan of `target`, created when missing and
// known to be writable. `chosen` (the --state option, the desktop program's
// setting) replaces the usual folder and is refused when it lies on the
// target or cannot be written. The usual folder is not used when it lies on
// the target, cannot be written, or would need a home folder that does not
// exist (which is never created): a quick scan, which keeps nothing, then
// logs in the runtime folder (tmpfs), and a deep scan in a folder of this
// user's off the target, saying so in `note`. Every candidate passes the
// same check as a recovery's destination (DestinationOnMedium).
StateFolderChoice ChooseStateFolder(const OpenedTarget& target, ScanKind kind, const std::filesystem::path& chosen,
                                    const std::filesystem::path& root = "/");

}  // namespace zelvo::app
