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

// Exit codes of a device the user may not read: access was refused, or there
// was no storage service to ask for it.
inline constexpr int kExitNotAuthorised = 3;
inline constexpr int kExitNoStorageService = 4;

// The exit code for a step's result: 0, 130 after a cancel, the two above,
// 1 otherwise.
int ExitCodeFor(int32_t result);

}  // namespace zelvo::cli
