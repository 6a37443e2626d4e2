/*
 * Lets several engines, one per window of a medium, answer as a single engine. A call that
 * concerns a record or folder goes to the member whose letter equals the record's volumeLetter,
 * and fails with kErrorInvalidParameter when no member has it. Calls without a record go round the
 * members in order and join their lists or add up their counts. SetCallbacks has to come before
 * Scan, which wraps the stored progress callback to turn each member's percent into one for the
 * whole set.
 */
#include "app/partitioned_engine.h"

#include <algorithm>

namespace zelvo::app {

// Each member must hold an engine, since the loops below call it without a null check, and letters
// must differ because the first match wins.
CPartitionSetRecovery::CPartitionSetRecovery(std::vector<Member> members) : members_(std::move(members)) {}

// The pointer refers into members_, so it holds only while that vector is neither resized nor
// reordered.
CPartitionSetRecovery::Member* CPartitionSetRecovery::MemberOf(const FoundFileRecord& record) {
  for (Member& member : members_) {
    if (member.letter == record.volumeLetter) return &member;
  }
  return nullptr;
}

// 0 is ambiguous: it is returned for an unknown letter and also for a member that covers a stretch
// outside the partitions.
uint32_t CPartitionSetRecovery::PartitionOf(const FoundFileRecord& record) const {
  for (const Member& member : members_) {
    if (member.letter == record.volumeLetter) return member.partition;
  }
  return 0;
}

int32_t CPartitionSetRecovery::SetCallbacks(ProgressCallback progress, RecoverProgressCallback recover,
                                            int32_t weight) {
  progress_ = std::move(progress);
  recover_ = std::move(recover);
  weight_ = weight;
  // Members get no progress callback here, because their percent covers only their own window;
  // Scan installs one that rescales it.
  for (Member& member : members_) member.engine->SetCallbacks(nullptr, recover_, weight_);
  return 0;
}

int32_t CPartitionSetRecovery::Scan(const std::optional<std::string>& savedLogName) {
  uint64_t total = 0;
  for (const Member& member : members_) total += member.sectors;
  const bool bySectors = total != 0;
  // With no lengths known, each member counts as one equal share, which also keeps the division by
  // total below from being by zero.
  if (!bySectors) total = members_.size();
  int32_t firstError = kSuccess;
  uint64_t before = 0;     // sectors (or members) of the members already scanned
  uint64_t foundBefore = 0;
  for (Member& member : members_) {
    const uint64_t share = bySectors ? member.sectors : 1;
    member.engine->SetCallbacks(
        [&, share](const ScanProgress& progress) -> int32_t {
          if (!progress_) return 0;
          // The member's own shown percent, placed in its share of the whole.
          const double own = std::clamp(progress.percent * progress.weight / 100.0, 0.0, 100.0);
          ScanProgress whole = progress;
          // With members of 300 and 100 sectors and the second half done, this gives (300 * 100 +
          // 50 * 100) / 400 = 87.5, cut to 87. The member's weight is already in own, so the
          // weight passed on is the whole.
          whole.percent = static_cast<int32_t>((static_cast<double>(before) * 100 + own * share) / total);
          whole.weight = kWeightWhole;
          whole.filesFound = foundBefore + progress.filesFound;
          return progress_(whole);
        },
        recover_, weight_);
    const int32_t result = member.engine->Scan(savedLogName);
    // The callback above refers to locals of this function, so it is taken out of the engine
    // before any return can end their lifetime.
    member.engine->SetCallbacks(nullptr, recover_, weight_);
    if (result == kScanCancelled) return result;
    if (result != kSuccess && firstError == kSuccess) firstError = result;
    // A failed member still uses up its share, so the percent of the next one starts where this
    // window ends.
    before += share;
    foundBefore += member.engine->GetFoundCount();
  }
  return firstError;
}

int32_t CPartitionSetRecovery::ListFolder(const FoundFileRecord* folder, uint32_t depth,
                                          std::vector<FoundFileRecord>& out) {
  if (folder != nullptr) {
    Member* member = MemberOf(*folder);
    return member != nullptr ? member->engine->ListFolder(folder, depth, out) : kErrorInvalidParameter;
  }
  if (depth != 0) return kErrorInvalidParameter;
  // The root holds every partition's root.
  out.clear();
  for (Member& member : members_) {
    std::vector<FoundFileRecord> part;
    // A failure ends the listing at once, and out then holds the roots of the members before it.
    if (const int32_t error = member.engine->ListFolder(nullptr, 0, part); error != kSuccess) return error;
    out.insert(out.end(), part.begin(), part.end());
  }
  return kSuccess;
}

// Without a folder, depth goes to the members unchecked, unlike in ListFolder, and count is
// written only once all of them have succeeded.
int32_t CPartitionSetRecovery::CountFolderFiles(const FoundFileRecord* folder, uint32_t depth, uint32_t& count) {
  if (folder != nullptr) {
    Member* member = MemberOf(*folder);
    return member != nullptr ? member->engine->CountFolderFiles(folder, depth, count) : kErrorInvalidParameter;
  }
  uint32_t total = 0;
  for (Member& member : members_) {
    uint32_t part = 0;
    if (const int32_t error = member.engine->CountFolderFiles(nullptr, depth, part); error != kSuccess) return error;
    total += part;
  }
  count = total;
  return kSuccess;
}

uint64_t CPartitionSetRecovery::GetFoundCount() {
  uint64_t total = 0;
  for (Member& member : members_) total += member.engine->GetFoundCount();
  return total;
}

int32_t CPartitionSetRecovery::GetFolderPath(const FoundFileRecord& record, std::string& path) {
  Member* member = MemberOf(record);
  return member != nullptr ? member->engine->GetFolderPath(record, path) : kErrorInvalidParameter;
}

int32_t CPartitionSetRecovery::RecoverFile(const FoundFileRecord& record, const std::filesystem::path& destination,
                                           uint32_t depthOffset) {
  Member* member = MemberOf(record);
  return member != nullptr ? member->engine->RecoverFile(record, destination, depthOffset) : kErrorInvalidParameter;
}

int32_t CPartitionSetRecovery::SetSearchCallback(SearchProgressCallback callback) {
  for (Member& member : members_) member.engine->SetSearchCallback(callback);
  return 0;
}

int32_t CPartitionSetRecovery::SearchFiles(std::string_view extensionList, std::vector<FoundFileRecord>& out) {
  int32_t any = 0;
  out.clear();
  for (Member& member : members_) {
    std::vector<FoundFileRecord> part;
    // One member returning 1 makes the whole result 1; records are gathered whatever each member
    // returned.
    if (member.engine->SearchFiles(extensionList, part) == 1) any = 1;
    out.insert(out.end(), part.begin(), part.end());
  }
  return any;
}

int32_t CPartitionSetRecovery::BuildClusterMap() {
  for (Member& member : members_) member.engine->BuildClusterMap();
  return 0;
}

int32_t CPartitionSetRecovery::ExtractPreview(const FoundFileRecord& record, std::filesystem::path& tempPath,
                                              uint8_t* buffer, int32_t& size, PreviewProgressCallback callback) {
  Member* member = MemberOf(record);
  return member != nullptr ? member->engine->ExtractPreview(record, tempPath, buffer, size, std::move(callback))
                           : kErrorInvalidParameter;
}

void CPartitionSetRecovery::CollectScanNotices(std::vector<ScanNotice>& out) {
  for (Member& member : members_) {
    // Collected apart from out, so that the suffix is added only to this member's notices and not
    // again to those already there.
    std::vector<ScanNotice> own;
    member.engine->CollectScanNotices(own);
    for (ScanNotice& notice : own) {
      notice.what += " of partition " + std::to_string(member.partition);
      out.push_back(std::move(notice));
    }
  }
}

}  // namespace zelvo::app
