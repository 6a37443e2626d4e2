/*
 * Turns single MFT records found by a raw sweep into a browsable store of files and folders, and
 * reads file data back through those records. Opening a medium sets the record geometry and tries
 * to learn one $MFT from the boot sector; starting a log then opens the store that results go to.
 * Pass 0 files a record, works out which $MFT it belongs to and queues the folders above it; the
 * folder pass afterwards reads those queued records and files them in pass 1. Both passes share
 * the cluster size guess, the table registry and the folder placements, so the folder pass has to
 * follow the sweep. Copies and previews go back to the stored record sector and use the cluster
 * size saved with the file.
 */
#include "engines/ntfs/deep_ntfs_engine.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>

#include "engines/recovery/file_categories.h"
#include "engines/api/fs_structure.h"
#include "engines/ntfs/ntfs_data_reader.h"
#include "engines/ntfs/ntfs_record.h"
#include "engines/recovery/recovery_frame.h"
#include "engines/store/result_store.h"
#include "engines/deep/saved_scans.h"
#include "engines/store/folder_placement.h"
#include "engines/store/store_browsing.h"
#include "engines/carving/signature_catalogue.h"
#include "storage/sector_source.h"
#include "shell/ascii_case.h"

namespace zelvo {

namespace {

using RunList = std::shared_ptr<const std::vector<NtfsRun>>;

// Longest folder chain followed upward from one file.
constexpr uint32_t kMaxAncestorDepth = 4096;
// Parent lookups remembered during a sweep before the memo starts over.
constexpr size_t kMaxParentMemo = 1 << 16;

}  // namespace

// Returns sectors per cluster as a starting value, which LearnClusterSize replaces once a record
// tells more. The limits scale with the sector size: 2097152 sectors of 512 bytes are 1024 MiB, so
// d is 1 and the answer is 2, while with 4096-byte sectors d is 8 and the same step reaches up to
// 8192 MiB.
int32_t DefaultNtfsClusterSectors(uint64_t volumeSectors, uint32_t bytesPerSector) {
  const double d = bytesPerSector / 512.0;
  const double mib = static_cast<double>(volumeSectors) * bytesPerSector / 1048576.0;
  if (mib <= 7 * d) return 8;
  if (mib <= 512 * d) return 1;
  if (mib <= 1024 * d) return 2;
  if (mib <= 2048 * d) return 4;
  return 8;
}

struct CProfessionalNtfsRecovery::Impl {
  CSectorSource source;
  uint64_t volumeStart = 0;
  uint64_t volumeSectors = 0;
  VolumeLetter letter = 0;
  uint32_t bytesPerSector = 512;
  uint32_t recordBytes = 1024;
  uint32_t sectorsPerRecord = 2;
  // Sectors per cluster as currently believed. It moves during the sweep as records are read, so
  // anything that must stay true to one volume keeps its own copy: Ancestor::sectorsPerCluster and
  // the record's clusterBytes.
  int32_t guess = 8;
  bool opened = false;

  // The run lists are shared and const, so an ancestor entry keeps the table it was met with even
  // when a later record 0 at the same sector replaces the entry here.
  std::map<uint64_t, RunList> registry;  // sector of a $MFT record 0 -> its runs

  // A folder waiting for the folder pass, with the geometry in force when a walk first met it. The
  // guess may have changed by the time the folder is read, so MapRecord gets these values instead.
  struct Ancestor {
    uint32_t number = 0;
    uint32_t sectorsPerCluster = 0;
    uint64_t volumeStart = 0;
    RunList runs;
  };
  std::vector<Ancestor> ancestors;
  // Keeps a folder from being queued twice. The volume start is part of the key because two
  // volumes on one medium can both use the same record number.
  std::set<std::pair<uint64_t, uint32_t>> ancestorNumbers;  // (volume start, number)

  // Where each folder met by a walk is filed: the depth of its children's
  // key and the folder it is filed under. Keyed by (volume start, number).
  std::map<std::pair<uint64_t, uint32_t>, FolderPlacement> placements;
  // Folders a resumed log already holds records for.
  std::set<uint32_t> savedFolders;

  // (record sector, number) -> parent of that folder record, or nothing when
  // the record does not continue the chain.
  std::map<std::pair<uint64_t, uint32_t>, std::optional<uint32_t>> parentMemo;

  std::unique_ptr<CScanResultStore> store;
  ProgressCallback progress;
  RecoverProgressCallback recover;
  int32_t weight = kWeightDeepStage;
  SearchProgressCallback search;

  bool StoreOpen() const { return store && store->IsOpen(); }

  // Reads one record at `sector` and restores its sector ends.
  int32_t ReadRecord(uint64_t sector, std::vector<uint8_t>& buffer) {
    // The zero fill stands in for whatever a short read does not deliver.
    buffer.assign(recordBytes, 0);
    if (!source.IsOpen()) return kErrorInvalidHandle;
    uint32_t got = 0;
    const int32_t status = ReadSectors(source, static_cast<int32_t>(sectorsPerRecord), sector, bytesPerSector,
                                       buffer.data(), got);
    // A partial read is accepted as long as something arrived; the signature test below then
    // decides. When nothing arrived and the read still reported success, a read fault is returned
    // so that callers do not take an empty buffer for a record.
    if (got == 0) return status != kSuccess ? status : kErrorReadFault;
    if (!HasFileSignature(buffer)) return kNoFileSignature;
    ApplyUpdateSequence(buffer, sectorsPerRecord, bytesPerSector);
    return kSuccess;
  }

  // Callers cut the record to bytesInUse after this check, so that value must not exceed the
  // buffer of recordBytes.
  bool HeaderInBounds(ByteSpan record, FileRecordHeader& header) const {
    if (!ReadFileRecordHeader(record, header)) return false;
    return header.bytesInUse <= recordBytes && header.firstAttribute <= recordBytes &&
           header.bytesInUse >= header.firstAttribute;
  }

  // The runs of the first unnamed $DATA of a record in hand; 87 when the
  // record has an attribute list (not followed here), -100 without $DATA.
  int32_t DataRuns(ByteSpan record, std::vector<NtfsRun>& runs) const {
    FileRecordHeader header;
    if (!ReadFileRecordHeader(record, header) || header.firstAttribute >= recordBytes) return kErrorInvalidParameter;
    AttributeWalker walker(record, recordBytes);
    while (auto attribute = walker.Next()) {
      if (attribute->type == kAttrAttributeList) return kErrorInvalidParameter;
      if (attribute->type == kAttrData && attribute->nameLength == 0) {
        // A resident $DATA also ends in success but leaves `runs` empty, which is why callers test
        // both the result and the list.
        if (attribute->nonResident) DecodeMappingPairs(*attribute, runs);
        return kSuccess;
      }
    }
    return kAttributeAbsent;
  }

  // The sectors-per-cluster guess from the record's own $DATA.
  void LearnClusterSize(ByteSpan record) {
    FileRecordHeader header;
    if (!ReadFileRecordHeader(record, header) || header.firstAttribute >= recordBytes) return;
    AttributeWalker walker(record, recordBytes);
    while (auto attribute = walker.Next()) {
      if (attribute->type == kAttrAttributeList) return;
      // The first $DATA decides, whether or not it has a name; a resident one says nothing about
      // clusters and leaves the guess alone.
      if (attribute->type != kAttrData) continue;
      if (!attribute->nonResident) return;
      std::vector<NtfsRun> runs;
      DecodeMappingPairs(*attribute, runs);
      uint64_t clusters = 0;
      for (const NtfsRun& run : runs) clusters += run.length;
      if (clusters == 0) return;
      // Allocated bytes divided by the clusters in the runs give the cluster size. For example,
      // 40960 bytes in 10 clusters on 512-byte sectors are 80 sectors, so the guess becomes 8.
      const uint64_t quotient = attribute->AllocatedSize() / bytesPerSector / clusters;
      // Zero must never become the guess, since LocateOwningMft divides by it.
      if (quotient != 0 && quotient <= 65536) guess = static_cast<int32_t>(quotient);
      return;
    }
  }

  // Where record `number` lies through `runs` of a $MFT on the volume at
  // `start` with `spc` sectors per cluster; a zero-length run is contiguous
  // from its start on.
  uint64_t MapRecord(uint64_t number, uint64_t start, uint64_t spc, const std::vector<NtfsRun>& runs) const {
    // Works in sectors from the start of the table. With 2 sectors per record and 8 per cluster,
    // record 40 is at position 80; if the runs are 4 clusters at 100 and then 10 clusters at delta
    // 50, the first covers 32 sectors, so the record lies 48 sectors into cluster 150, at start +
    // 1248.
    const uint64_t position = number * sectorsPerRecord;
    uint64_t before = 0;
    uint64_t cluster = 0;  // start clusters wrap instead of overflowing on hostile deltas
    for (const NtfsRun& run : runs) {
      cluster += static_cast<uint64_t>(run.delta);
      if (run.length == 0) return start + cluster * spc + (position - before);
      const uint64_t sectors = run.length * spc;
      if (position >= before && position - before < sectors) {
        return start + cluster * spc + (position - before);
      }
      before += sectors;
    }
    // A number past the end of the runs maps to the volume's first sector. FolderParent then
    // accepts what it reads there only if it is a directory record carrying that number.
    return start;
  }

  // The $MFT that places record `number` exactly at `sector`, or one taken
  // to be contiguous when none does.
  void LocateOwningMft(uint64_t sector, uint32_t number, uint64_t& start, RunList& runs) const {
    LocateOwningMft(sector, number, static_cast<uint64_t>(guess), start, runs);
  }
  void LocateOwningMft(uint64_t sector, uint32_t number, uint64_t spc, uint64_t& start, RunList& runs) const {
    const uint64_t position = uint64_t{number} * sectorsPerRecord;
    // Tries the known tables in rising sector order and stops at the first that agrees with the
    // sector the record was really found at.
    for (const auto& [key, mftRuns] : registry) {
      uint64_t before = 0;
      uint64_t cluster = 0;
      uint64_t firstCluster = 0;
      bool first = true;
      for (const NtfsRun& run : *mftRuns) {
        cluster += static_cast<uint64_t>(run.delta);
        // The key is the sector of record 0, so distances are measured from the table's first
        // cluster. That lets the match work before the volume start is known.
        if (first) firstCluster = cluster;
        first = false;
        const uint64_t sectors = run.length * spc;
        if (position >= before && position - before < sectors) {
          const uint64_t expected =
              key + (cluster - firstCluster) * spc + (position - before);
          if (expected == sector) {
            runs = mftRuns;
            const uint64_t offset = firstCluster * spc;
            // Going back from record 0 by its cluster offset gives the volume start. A table at
            // sector 6293504 whose first cluster is 786432, at 8 sectors each, yields 6293504 -
            // 6291456 = 2048. When the offset is zero or larger than the key, the subtraction
            // would mean nothing, so the opened volume's start is used.
            start = (offset == 0 || offset > key) ? volumeStart : key - offset;
            return;
          }
          // The position falls in a single run, so a mismatch here rules the whole table out and
          // the next one is tried.
          break;
        }
        before += sectors;
      }
    }
    // Signed, because the record may lie closer to the volume start than its number suggests. With
    // the volume at 0, record 100 found at sector 1200 has position 200 and a gap of 1000, or
    // cluster 125 at 8 sectors each; MapRecord turns that back into 1000 + 200 = 1200.
    const int64_t gap = static_cast<int64_t>(sector) - static_cast<int64_t>(position) -
                        static_cast<int64_t>(volumeStart);
    runs = std::make_shared<const std::vector<NtfsRun>>(
        std::vector<NtfsRun>{NtfsRun{0, gap / static_cast<int64_t>(spc), false}});
    start = volumeStart;
  }

  // The parent of folder record `number` at `sector`, when that record is a
  // directory carrying the number.
  std::optional<uint32_t> FolderParent(uint64_t sector, uint32_t number) {
    const auto key = std::make_pair(sector, number);
    // A stored empty parent is a valid answer too: it saves reading a record again that has
    // already failed the checks below.
    if (auto it = parentMemo.find(key); it != parentMemo.end()) return it->second;
    std::optional<uint32_t> parent;
    std::vector<uint8_t> buffer;
    FileRecordHeader header;
    NtfsRecordSummary summary;
    if (ReadRecord(sector, buffer) == kSuccess && HeaderInBounds(buffer, header) &&
        (header.flags & kRecordDirectory) != 0 && header.ownNumber == number &&
        SummariseFileRecord(ByteSpan(buffer).first(header.bytesInUse), recordBytes, summary) &&
        !summary.names.empty()) {
      // The first name supplies the parent here and in ProcessFoundRecord, so a folder's chain and
      // its own entry follow the same link.
      parent = summary.names.front().parent;
    }
    // The memo is just a cache, so dropping it costs repeated reads and loses no placement.
    if (parentMemo.size() >= kMaxParentMemo) parentMemo.clear();
    parentMemo.emplace(key, parent);
    return parent;
  }

  // Counts the folders above a file, listing each for the folder pass. Each
  // folder's place is decided once, by the first walk that meets it: a chain
  // that breaks or closes a loop is cut there and its topmost folder sits at
  // the root, so every folder stays reachable and none lies inside itself.
  uint32_t WalkAncestorsDeep(uint32_t number, uint64_t start, uint32_t spc, const RunList& runs) {
    if (number == kRootFolderRecord) return 0;
    return PlaceFolderChain(
        number, kRootFolderRecord, kMaxAncestorDepth,
        [&](uint32_t current) {
          if (ancestorNumbers.insert({start, current}).second) ancestors.push_back({current, spc, start, runs});
          return FolderParent(MapRecord(current, start, spc, *runs), current);
        },
        [&](uint32_t folder) -> const FolderPlacement* {
          const auto it = placements.find({start, folder});
          // Pointers into a std::map stay valid while other placements are added.
          return it == placements.end() ? nullptr : &it->second;
        },
        [&](uint32_t folder, const FolderPlacement& placement) { placements[{start, folder}] = placement; });
  }

  // The returned slot belongs to the store, and null means it could not add one. State 1 is a
  // default that pass 0 overwrites with the result of HeaderCheck.
  FoundFileRecord* NewRecord() {
    FoundFileRecord* slot = store->AppendRecord();
    if (slot == nullptr) return nullptr;
    slot->volumeLetter = letter;
    slot->engineKind = static_cast<uint32_t>(EngineKind::kDeepNtfs);
    slot->state = 1;
    return slot;
  }

  // Files a placeholder folder at the root. Children are keyed by their parent's record number, so
  // the placeholder carries that number as its firstCluster and files already placed below it can
  // still be reached.
  void LostFolder(uint32_t number, uint64_t sector, uint64_t start) {
    FoundFileRecord* record = NewRecord();
    if (record == nullptr) return;
    record->isFolder = 1;
    record->firstCluster = number;
    record->clusterBytes = bytesPerSector * static_cast<uint32_t>(guess);
    record->location = sector;
    record->partitionStart = start;
    record->SetName("LostFolder" + std::to_string(number));
    store->AddToFolder(kRootFolderRecord, 0, record->recordId, number, record->name);
  }

  // 1 when the file's first bytes fit its extension (or cannot be tested).
  uint32_t HeaderCheck(const NtfsRecordSummary& summary, ByteSpan record, const std::string& name,
                       uint64_t start, uint32_t clusterBytes) {
    const std::string extension = LowercaseExtension(name);
    const NtfsDataInfo& data = summary.unnamedData;
    if (!data.present) return 1;
    if (data.resident) {
      // An empty resident file has nothing to match and gets 0. Data that is present but cannot be
      // tested, such as content reaching past the record, gets 1 below.
      if (data.contentLength == 0) return 0;
      if (extension.empty() || uint64_t{data.contentOffset} + data.contentLength > record.size()) return 1;
      return CheckSignatureByExtension(record.data() + data.contentOffset, data.contentLength, extension, source,
                                       bytesPerSector, 0)
                 ? 1
                 : 0;
    }
    if (extension.empty()) return 1;
    std::vector<NtfsRun> runs;
    if (auto attribute = FindAttribute(record, recordBytes, kAttrData, true)) DecodeMappingPairs(*attribute, runs);
    if (runs.empty() || runs.front().sparse || runs.front().delta <= 0) return 1;
    // The first delta counts from cluster 0, so it is already the cluster number within the
    // volume.
    const uint64_t first = start + static_cast<uint64_t>(runs.front().delta) * (clusterBytes / bytesPerSector);
    std::vector<uint8_t> buffer(bytesPerSector);
    uint32_t got = 0;
    if (ReadSectors(source, 1, first, bytesPerSector, buffer.data(), got) != kSuccess || got == 0) return 1;
    return CheckSignatureByExtension(buffer.data(), buffer.size(), extension, source, bytesPerSector, first) ? 1 : 0;
  }

  // `folder`: the ancestor entry the folder pass looked this record up for.
  int32_t ProcessFoundRecord(ByteSpan input, uint64_t sector, int pass, uint32_t number,
                             const Ancestor* folder = nullptr) {
    if (!StoreOpen()) return kErrorInvalidHandle;
    // Works on a padded copy: the input may be shorter than a record, and restoring the sector
    // ends changes bytes that belong to the caller.
    std::vector<uint8_t> buffer(recordBytes, 0);
    std::memcpy(buffer.data(), input.data(), std::min<size_t>(input.size(), recordBytes));
    const uint16_t flags = LeU16(buffer, ntfs_layout::kRecordFlags);
    const bool directory = (flags & kRecordDirectory) != 0;
    // Directories met by the sweep are passed over. They are filed later if a found file leads to
    // them through `ancestors`, so a folder with no found file below it does not appear from the
    // sweep alone.
    if (pass == 0 && directory) return kSuccess;
    if (!HasFileSignature(buffer)) {
      // In the folder pass, a record that no longer holds the folder keeps
      // what was filed under its number reachable.
      if (pass == 1) LostFolder(number, sector, folder ? folder->volumeStart : volumeStart);
      return kNoFileSignature;
    }
    ApplyUpdateSequence(buffer, sectorsPerRecord, bytesPerSector);
    FileRecordHeader header;
    if (!HeaderInBounds(buffer, header)) {
      if (pass == 1) LostFolder(number, sector, folder ? folder->volumeStart : volumeStart);
      return kErrorInvalidParameter;
    }
    const ByteSpan record = ByteSpan(buffer).first(header.bytesInUse);
    NtfsRecordSummary summary;
    SummariseFileRecord(record, recordBytes, summary);
    const uint32_t own = header.ownNumber;
    // The mapped sector may since have been reused, so in the folder pass the record has to be a
    // named directory with the expected number before its details are believed.
    if (pass == 1 && (!directory || own != number || summary.names.empty())) {
      LostFolder(number != 0 ? number : own, sector, folder ? folder->volumeStart : volumeStart);
      return kSuccess;
    }
    if (summary.names.empty()) return kSuccess;
    // A $MFT's own record is not filed as a file. Its runs go into the registry instead and help
    // to place the records processed after it.
    if (own == kMftRecord) {
      for (const NtfsFileName& name : summary.names) {
        if (!EqualsIgnoringAsciiCase(name.name, "$MFT")) continue;
        std::vector<NtfsRun> runs;
        if (DataRuns(buffer, runs) == kSuccess && !runs.empty()) {
          registry[sector] = std::make_shared<const std::vector<NtfsRun>>(std::move(runs));
        }
        break;
      }
      return kSuccess;
    }
    if (own <= kLastSystemRecord) return kSuccess;

    const NtfsFileName& first = summary.names.front();
    std::string name = first.name;
    for (size_t i = 1; i < summary.names.size(); ++i) {
      // Namespace 1 is the long Win32 name, preferred over a first name that may be the short DOS
      // form. Parent and times still come from the first name.
      if (summary.names[i].nameSpace == 1) name = summary.names[i].name;
    }
    // Has to come before the table is located and before clusterBytes is set, since both use the
    // guess this may change.
    LearnClusterSize(buffer);
    uint64_t start = volumeStart;
    RunList runs;
    // The folder keeps the volume start it was queued with. Working it out again could give
    // another value, and the placement lookup below, keyed by that start, would then miss.
    if (folder != nullptr) {
      start = folder->volumeStart;
      runs = folder->runs;
    } else {
      LocateOwningMft(sector, own, start, runs);
    }
    // A record naming itself as its parent is filed at the root.
    uint32_t parent = first.parent == own ? kRootFolderRecord : first.parent;
    uint32_t depth = 0;
    const auto placed = pass == 1 ? placements.find({start, own}) : placements.end();
    if (placed != placements.end()) {
      parent = placed->second.parent;
      // A placement holds the depth of the folder's children, so the folder itself sits one level
      // higher: a folder directly under the root has placement depth 1 and is filed at depth 0.
      depth = placed->second.depth - 1;
    } else {
      depth = WalkAncestorsDeep(parent, start, static_cast<uint32_t>(guess), runs);
    }

    FoundFileRecord* entry = NewRecord();
    if (entry == nullptr) return kErrorNotEnoughMemory;
    entry->isFolder = pass == 1 ? 1 : 0;
    entry->firstCluster = own;
    entry->clusterBytes = bytesPerSector * static_cast<uint32_t>(guess);
    entry->created = first.created;
    entry->accessed = first.accessed;
    entry->modified = first.modified;
    // Without an unnamed $DATA in this record, the size noted in the file name attribute is the
    // one at hand.
    entry->size = summary.unnamedData.present ? summary.unnamedData.size : first.dataSize;
    entry->location = sector;
    entry->partitionStart = start;
    entry->SetName(name);
    if (pass == 1) entry->size = 0;
    if (pass == 0) entry->state = HeaderCheck(summary, record, name, start, entry->clusterBytes);
    store->AddToFolder(parent, depth, entry->recordId, own,
                       pass == 1 ? entry->name : nullptr);
    return kSuccess;
  }

  // Feeds a found file's data, located through its MFT record, by the
  // reader the quick engine uses too. Attribute lists are followed through
  // the $MFT the record was filed with.
  int32_t ReadData(const FoundFileRecord& record, uint64_t limit, const DataSink& sink) {
    if (!source.IsOpen()) return kErrorInvalidHandle;
    NtfsVolume volume;
    volume.source = &source;
    volume.bytesPerSector = bytesPerSector;
    volume.recordBytes = recordBytes;
    volume.sectorsPerRecord = sectorsPerRecord;
    volume.updateCount = sectorsPerRecord;
    volume.updateStride = bytesPerSector;
    volume.volumeSectors = volumeSectors;
    // A cluster size that is zero or not a whole number of sectors cannot place a table. The read
    // then goes ahead without table runs.
    if (bytesPerSector != 0 && record.clusterBytes % bytesPerSector == 0 && record.clusterBytes != 0) {
      uint64_t start = record.partitionStart;
      RunList runs;
      // Uses the cluster size stored with the record, because the current guess may come from a
      // different one.
      LocateOwningMft(record.location, record.firstCluster, record.clusterBytes / bytesPerSector, start, runs);
      if (runs) volume.mftRuns = *runs;
      // A table taken to be contiguous (a zero-length run) reaches to the
      // end of the volume.
      volume.sectorsPerCluster = record.clusterBytes / bytesPerSector;
      if (volume.mftRuns.size() == 1 && volume.mftRuns.front().length == 0) {
        NtfsRun& run = volume.mftRuns.front();
        const uint64_t clusters = volume.Clusters();
        const uint64_t from = run.delta > 0 ? static_cast<uint64_t>(run.delta) : 0;
        // With 1000 clusters and a table starting at cluster 125, the run gets 875. An unknown
        // cluster count gives the largest 32-bit length, and a start past the end gives an empty
        // run.
        run.length = clusters == 0 ? UINT32_MAX : clusters > from ? clusters - from : 0;
      }
    }
    return ReadNtfsFileData(volume, record, limit, sink);
  }
};

CProfessionalNtfsRecovery::CProfessionalNtfsRecovery() : impl_(std::make_unique<Impl>()) {}
CProfessionalNtfsRecovery::~CProfessionalNtfsRecovery() {
  if (impl_->store) impl_->store->Close();
}

int32_t CProfessionalNtfsRecovery::OpenMedium(MediumPtr medium, const MediumOrigin& origin, uint64_t firstSector,
                                              uint64_t sectorCount, VolumeLetter letter) {
  if (!medium) return kErrorInvalidParameter;
  Impl& s = *impl_;
  AttachSource(s.source, std::move(medium), origin);
  s.bytesPerSector = s.source.bytesPerSector;
  // Records are 1024 bytes on 512-byte sectors and one whole sector otherwise, so 4096-byte
  // sectors give one sector per record.
  s.recordBytes = s.bytesPerSector == 512 ? 1024 : s.bytesPerSector;
  s.sectorsPerRecord = s.recordBytes / s.bytesPerSector;
  s.volumeStart = firstSector;  // 0 for a whole image; a window of an image or disk otherwise
  s.volumeSectors = sectorCount;
  s.letter = letter;
  s.guess = DefaultNtfsClusterSectors(sectorCount, s.bytesPerSector);
  s.opened = true;
  s.registry.clear();

  std::vector<uint8_t> boot(kBootReadBytes);
  uint32_t got = 0;
  const int32_t status = ReadSectors(s.source, static_cast<int32_t>(kBootReadBytes / s.bytesPerSector),
                                     s.volumeStart, s.bytesPerSector, boot.data(), got);
  // An unreadable boot area is no reason to give up a deep scan: the
  // registry then starts empty and fills from the sweep.
  (void)status;
  if (got == 0) return kSuccess;
  NtfsVolume volume;
  if (IsNtfsBootSector(boot) && ReadNtfsGeometry(boot, s.volumeStart, volume)) {
    std::vector<uint8_t> record;
    std::vector<NtfsRun> runs;
    // Record 0 describes the table's own runs. Registering them now lets the first records of the
    // sweep be placed without waiting for the sweep to meet that record itself.
    if (s.ReadRecord(volume.mftStart, record) == kSuccess && s.DataRuns(record, runs) == kSuccess && !runs.empty()) {
      s.registry[volume.mftStart] = std::make_shared<const std::vector<NtfsRun>>(std::move(runs));
    }
  }
  return kSuccess;
}

// Resets what belongs to one scan but keeps the registry and the guess, which OpenMedium set up.
// It has to run before records are processed, as they need an open store.
int32_t CProfessionalNtfsRecovery::StartDeepNtfsLog(const std::optional<std::string>& savedLogName) {
  Impl& s = *impl_;
  s.ancestors.clear();
  s.ancestorNumbers.clear();
  s.placements.clear();
  s.parentMemo.clear();
  if (s.store) s.store->Close();
  s.store = std::make_unique<CScanResultStore>();
  if (s.search) s.store->SetSearchCallback(s.search);
  // An empty name counts as none and starts a log named after the volume start.
  const std::string name = savedLogName && !savedLogName->empty()
                               ? *savedLogName
                               : MakeLogName(kProNtfsLogPrefix, s.volumeStart);
  const int32_t result = s.store->Open(name);
  s.savedFolders.clear();
  for (const DirInfoEntry& entry : s.store->folderInfos()) s.savedFolders.insert(entry.firstCluster);
  return result;
}

int32_t CProfessionalNtfsRecovery::ProcessFoundRecord(const uint8_t* record, size_t length, uint64_t sector, int pass,
                                                      uint32_t recordNumber) {
  if (record == nullptr) return kErrorInvalidParameter;
  // No ancestor entry is passed, so the record's table is inferred from its sector and number.
  return impl_->ProcessFoundRecord(ByteSpan(record, length), sector, pass, recordNumber);
}

// Runs the folder pass over the queue that the sweep filled. The returned status is that of the
// last folder handled; an earlier failure does not stop the rest.
int32_t CProfessionalNtfsRecovery::ResolveFoundFolders() {
  Impl& s = *impl_;
  if (!s.StoreOpen()) return kErrorInvalidHandle;
  int32_t status = kSuccess;
  const int32_t savedGuess = s.guess;
  std::vector<uint8_t> buffer;
  // Filing a folder without a stored placement walks its parents and may append to this list. The
  // loop therefore uses an index and a copy of the entry, which a reallocation cannot invalidate.
  for (size_t i = 0; i < s.ancestors.size(); ++i) {
    const Impl::Ancestor entry = s.ancestors[i];
    if (s.savedFolders.count(entry.number) != 0) continue;  // written by the scan this one resumes
    const uint64_t sector = s.MapRecord(entry.number, entry.volumeStart, entry.sectorsPerCluster, *entry.runs);
    buffer.assign(s.recordBytes, 0);
    uint32_t got = 0;
    const int32_t read = ReadSectors(s.source, static_cast<int32_t>(s.sectorsPerRecord), sector, s.bytesPerSector,
                                     buffer.data(), got);
    if (got == 0) {
      // An unreadable folder record keeps its folder reachable.
      s.LostFolder(entry.number, sector, entry.volumeStart);
      status = read != kSuccess ? read : kErrorReadFault;
      continue;
    }
    // Each folder is placed with the cluster size of the volume it was met on.
    s.guess = static_cast<int32_t>(entry.sectorsPerCluster);
    status = s.ProcessFoundRecord(buffer, sector, 1, entry.number, &entry);
  }
  // Puts back the guess of the sweep, which the loop replaced for each folder.
  s.guess = savedGuess;
  s.store->Flush();
  return status;
}

bool CProfessionalNtfsRecovery::FirstDataSector(const FoundFileRecord& record, uint64_t& absoluteSector) {
  Impl& s = *impl_;
  std::vector<uint8_t> buffer;
  if (s.ReadRecord(record.location, buffer) != kSuccess) return false;
  std::vector<NtfsRun> runs;
  // Resident data, an attribute list or a sparse first run gives no sector to point to.
  if (s.DataRuns(buffer, runs) != kSuccess || runs.empty() || runs.front().sparse || runs.front().delta < 0) {
    return false;
  }
  // Multiplies before dividing: cluster 1000 at 4096 bytes on 512-byte sectors is 8000 sectors,
  // and a volume starting at 2048 makes that 10048.
  absoluteSector = static_cast<uint64_t>(runs.front().delta) * record.clusterBytes / s.bytesPerSector +
                   record.partitionStart;
  return true;
}

int32_t CProfessionalNtfsRecovery::SetCallbacks(ProgressCallback progress, RecoverProgressCallback recover,
                                                int32_t weight) {
  impl_->progress = std::move(progress);
  impl_->recover = std::move(recover);
  impl_->weight = weight;
  return kSuccess;
}

int32_t CProfessionalNtfsRecovery::ListFolder(const FoundFileRecord* folder, uint32_t depth,
                                              std::vector<FoundFileRecord>& out) {
  // The root key is the one that files, placeholders and cut chains are filed under, so listing
  // starts from the same number.
  return ListStoreFolder(impl_->store.get(), kRootFolderRecord, folder, depth, out);
}

int32_t CProfessionalNtfsRecovery::CountFolderFiles(const FoundFileRecord* folder, uint32_t depth, uint32_t& count) {
  return CountStoreFolder(impl_->store.get(), kRootFolderRecord, folder, depth, count);
}

uint64_t CProfessionalNtfsRecovery::GetFoundCount() { return StoreFoundCount(impl_->store.get()); }

int32_t CProfessionalNtfsRecovery::GetFolderPath(const FoundFileRecord& record, std::string& path) {
  return StoreFolderPath(impl_->store.get(), record, path);
}

int32_t CProfessionalNtfsRecovery::RecoverFile(const FoundFileRecord& record, const std::filesystem::path& destination,
                                               uint32_t depthOffset) {
  Impl& s = *impl_;
  RecoveryFrame frame;
  // The callbacks borrow this engine and are used for the length of this call.
  frame.readData = [&s](const FoundFileRecord& r, uint64_t limit, const DataSink& sink) {
    return s.ReadData(r, limit, sink);
  };
  frame.listFolder = [this](const FoundFileRecord* folder, uint32_t depth, std::vector<FoundFileRecord>& out) {
    return ListFolder(folder, depth, out);
  };
  frame.progress = s.recover;
  uint32_t childDepth = 1;
  if (record.folder() && s.StoreOpen()) {
    // Entries still held back by the store are written out before the folder's depth is looked up
    // in it.
    s.store->Flush();
    childDepth = FolderChildDepth(*s.store, record);
  }
  return RecoverRecord(frame, record, destination, depthOffset, childDepth);
}

int32_t CProfessionalNtfsRecovery::SetSearchCallback(SearchProgressCallback callback) {
  // The engine keeps its own copy because StartDeepNtfsLog replaces the store and hands the
  // callback to the new one.
  impl_->search = callback;
  if (impl_->store) impl_->store->SetSearchCallback(std::move(callback));
  return kSuccess;
}

int32_t CProfessionalNtfsRecovery::SearchFiles(std::string_view extensionList, std::vector<FoundFileRecord>& out) {
  // Without an open store the search finds nothing and leaves `out` as it was.
  if (!impl_->StoreOpen()) return 0;
  return impl_->store->SearchFiles(extensionList, out);
}

int32_t CProfessionalNtfsRecovery::ExtractPreview(const FoundFileRecord& record, std::filesystem::path& tempPath,
                                                  uint8_t* buffer, int32_t& size, PreviewProgressCallback callback) {
  Impl& s = *impl_;
  // Previews use the same reader as copies, so both locate a file's bytes in the same way.
  const RecordDataReader reader = [&s](const FoundFileRecord& r, uint64_t limit, const DataSink& sink) {
    return s.ReadData(r, limit, sink);
  };
  return ExtractPreviewWithFrame(reader, &record, tempPath, buffer, size, callback);
}

std::vector<uint64_t> CProfessionalNtfsRecovery::RegisteredMfts() const {
  // The keys come out in rising sector order, as the map keeps them.
  std::vector<uint64_t> keys;
  for (const auto& [key, runs] : impl_->registry) keys.push_back(key);
  return keys;
}
int32_t CProfessionalNtfsRecovery::sectorsPerClusterGuess() const { return impl_->guess; }
// Null until a log is started. Starting another log destroys this store, so the pointer must not
// be kept across that call.
CScanResultStore* CProfessionalNtfsRecovery::store() { return impl_->store.get(); }

}  // namespace zelvo
