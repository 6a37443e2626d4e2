// How the command line prints a listed record: engine kind names, the JSON
// fields of a record, and exit codes for finished steps.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/scan_session.h"

namespace zelvo::cli {

// "quick-fat", "quick-ntfs", "deep-fat", "deep-ntfs", "carved".
std::string_view EngineKindName(uint32_t engineKind);

// The JSON fields of a listed record, without the braces: id, record, name,
// path, size, created, modified, accessed, state, kind, folder, deleted,
// category.
std::string RecordJsonFields(const app::ListedRecord& record);

// Exit codes of the command line (README lists them).
inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;          // a scan, listing or some copies failed
inline constexpr int kExitUsage = 2;           // bad or conflicting options
inline constexpr int kExitBadTarget = 3;       // the target cannot be opened or is not a medium
inline constexpr int kExitBadDestination = 4;  // --to is not a folder that can be written, or on the medium
inline constexpr int kExitNoSuchId = 5;        // an --id that the listing does not hold
inline constexpr int kExitNothingMatched = 6;  // no found file matches --types / --ext
inline constexpr int kExitNoFileSystem = 7;    // no engine fits the medium
inline constexpr int kExitStateFolder = 8;     // the state folder ($XDG_DATA_HOME) cannot be written
inline constexpr int kExitCancelled = 130;

// The exit code for a finished step: 0, 130 after a cancel, 1 otherwise.
int ExitCodeFor(int32_t result);

}  // namespace zelvo::cli
