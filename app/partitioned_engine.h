// The partitions of a whole-disk image or disk scanned as one: each
// partition has its own engine, and a deep scan adds one for each stretch
// outside the partitions (partition number 0). The set answers the engine
// interface by handing each call to the engine whose window the record
// comes from.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engines/api/recovery_engine.h"

namespace zelvo::app {

class CPartitionSetRecovery final : public IFileRecoveryParse {
 public:
  struct Member {
    uint32_t partition = 0;  // the table's number
    VolumeLetter letter = 0; // distinct per member: records carry it
    std::unique_ptr<IFileRecoveryParse> engine;
    uint64_t sectors = 0;    // the window's length: its share of the progress
  };
  explicit CPartitionSetRecovery(std::vector<Member> members);

  // The partition number a record of this set comes from; 0 when none.
  uint32_t PartitionOf(const FoundFileRecord& record) const;
  size_t MemberCount() const { return members_.size(); }
  const std::vector<Member>& members() const { return members_; }

  int32_t SetCallbacks(ProgressCallback progress, RecoverProgressCallback recover, int32_t weight) override;
  // Scans the partitions one after another, each taking the share of the
  // percent its length is of the whole; the found count goes on from the
  // members before. A cancel stops at once, another failure is kept and the
  // remaining members are still scanned.
  int32_t Scan(const std::optional<std::string>& savedLogName) override;
  int32_t ListFolder(const FoundFileRecord* folder, uint32_t depth, std::vector<FoundFileRecord>& out) override;
  int32_t CountFolderFiles(const FoundFileRecord* folder, uint32_t depth, uint32_t& count) override;
  uint64_t GetFoundCount() override;
  int32_t GetFolderPath(const FoundFileRecord& record, std::string& path) override;
  int32_t RecoverFile(const FoundFileRecord& record, const std::filesystem::path& destination,
                      uint32_t depthOffset) override;
  int32_t SetSearchCallback(SearchProgressCallback callback) override;
  int32_t SearchFiles(std::string_view extensionList, std::vector<FoundFileRecord>& out) override;
  int32_t BuildClusterMap() override;
  // Every partition's notices, each naming its partition.
  void CollectScanNotices(std::vector<ScanNotice>& out) override;
  int32_t ExtractPreview(const FoundFileRecord& record, std::filesystem::path& tempPath, uint8_t* buffer,
                         int32_t& size, PreviewProgressCallback callback) override;

 private:
  Member* MemberOf(const FoundFileRecord& record);

  std::vector<Member> members_;
  ProgressCallback progress_;
  RecoverProgressCallback recover_;
  int32_t weight_ = kWeightWhole;
};

}  // namespace zelvo::app
