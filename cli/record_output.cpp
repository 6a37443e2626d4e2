#include "cli/record_output.h"

#include "cli/output_text.h"
#include "engines/recovery/file_categories.h"
#include "engines/recovery/recover_naming.h"

namespace zelvo::cli {

std::string_view EngineKindName(uint32_t engineKind) {
  switch (static_cast<EngineKind>(engineKind)) {
    case EngineKind::kQuickNtfs: return "quick-ntfs";
    case EngineKind::kQuickFat: return "quick-fat";
    case EngineKind::kDeepNtfs: return "deep-ntfs";
    case EngineKind::kDeepFat: return "deep-fat";
    case EngineKind::kCarved: return "carved";
    case EngineKind::kQuickExfat: return "quick-exfat";
    case EngineKind::kDeepExfat: return "deep-exfat";
  }
  // Reached when the stored number matches no case, since the cast does not check it.
  return "unknown";
}

std::string RecordJsonFields(const app::ListedRecord& listed) {
  const FoundFileRecord& record = listed.entry.record;
  const auto time = [](FileTime value) {
    const std::string text = FileTimeToIso8601(value);
    return text.empty() ? std::string("null") : JsonString(text);
  };
  std::string out;
  out += "\"id\":" + (listed.scan == ScanKind::kDeep ? JsonString(app::ListedIdText(listed.id, listed.scan))
                                                    : std::to_string(listed.id));
  out += ",\"record\":" + std::to_string(record.recordId);
  out += ",\"name\":" + JsonString(record.Name());
  out += ",\"path\":" + JsonString(listed.entry.folderPath);
  out += ",\"size\":" + std::to_string(record.size);
  out += ",\"created\":" + time(record.created);
  out += ",\"modified\":" + time(record.modified);
  out += ",\"accessed\":" + time(record.accessed);
  out += ",\"state\":" + JsonString(RecordStateName(record.state));
  out += ",\"kind\":" + JsonString(EngineKindName(record.engineKind));
  out += std::string(",\"folder\":") + (record.folder() ? "true" : "false");
  // Every file a scan lists was lost; a folder may be a live one leading to it.
  out += std::string(",\"deleted\":") + (app::IsDeletedRecord(record) ? "true" : "false");
  // Carved files: whether the file's own structure gave the length, or the
  // next header did (a guess).
  if (record.kind() == EngineKind::kCarved) {
    out += std::string(",\"end\":") + (record.dataStart == kCarvedEndByStructure ? "\"structure\"" : "\"guess\"");
  } else {
    out += ",\"end\":null";
  }
  out += ",\"partition\":" + (listed.partition != 0 ? std::to_string(listed.partition) : std::string("null"));
  out += ",\"category\":" + JsonString(record.folder() ? "folder" : CategoryOfFileName(record.Name()));
  return out;
}

int ExitCodeFor(int32_t result) {
  switch (result) {
    case kSuccess: return 0;
    case kScanCancelled: return 130;
    case kErrorPrivilegeNotHeld: return kExitNotAuthorised;
    case kErrorServiceNotActive: return kExitNoStorageService;
    default: return 1;
  }
}

int TargetExitCode(int32_t error) {
  const int code = ExitCodeFor(error);
  // Any other code, such as the general 1, would hide that the target was at fault, so it becomes
  // kExitBadTarget.
  return code == kExitNotAuthorised || code == kExitNoStorageService ? code : kExitBadTarget;
}

}  // namespace zelvo::cli
