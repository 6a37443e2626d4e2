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
// end (carved files: "structure" or "guess"), partition (null outside a
// partition table), category.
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
inline constexpr int kExitNotAuthorised = 9;   // the storage service refused access to the device
inline constexpr int kExitNoStorageService = 10;  // no storage service to ask for a device the user may not open
inline constexpr int kExitImageHoles = 11;     // `image` ran to its end with sectors it could not read
inline constexpr int kExitReferenceMismatch = 12;  // `repair`: the reference's codec set-up does not fit
inline constexpr int kExitNeedsReference = 13;     // `repair`: the stream has no set-up of its own
inline constexpr int kExitRepairDamaged = 14;      // `repair`: written, but not every frame decodes
inline constexpr int kExitCancelled = 130;

// The exit code for a step's result: 0, 130 after a cancel, 9 and 10 for
// refused device access, 1 otherwise.
int ExitCodeFor(int32_t result);
// The exit code for a target that could not be opened: 9 or 10 for refused
// device access, else kExitBadTarget.
int TargetExitCode(int32_t error);

}  // namespace zelvo::cli
