#include "engines/fat/deep_fat_engine.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "engines/fat/deep_fat_names.h"
#include "engines/fat/fat_directory_entry.h"
#include "engines/fat/fat_table.h"
#include "engines/recovery/file_categories.h"
#include "engines/api/fs_structure.h"
#include "engines/api/le_bytes.h"
#include "engines/fat/deep_fat_state.h"
#include "engines/deep/saved_scans.h"
#include "engines/store/folder_placement.h"
#include "engines/store/store_browsing.h"
#include "engines/carving/signature_catalogue.h"

namespace zelvo {

namespace {

constexpr uint32_t kMaxLongNameParts = fat_layout::kMaxLongNameParts;
// Longest folder chain followed upward; a deeper chain is cut at the root.
constexpr size_t kMaxFolderChain = 4096;
// Open tails tried for each block, nearest first.
constexpr size_t kTailLookBack = 64;
// Loose blocks held until the end of the sweep (32 MiB of 512-byte sectors).
constexpr size_t kMaxLooseBlocks = 65536;

bool IsPowerOfTwoClusterSize(uint64_t spc) { return spc >= 1 && spc <= 128 && (spc & (spc - 1)) == 0; }

}  // namespace

uint64_t FatGeometry::ClusterSector(uint32_t cluster) const {
  const uint64_t origin = partitionStart + dataStart;
  if (cluster == 0) return origin >= 32 ? origin - 32 : 0;
  if (cluster < 2) return origin;
  return origin + static_cast<uint64_t>(cluster - 2) * sectorsPerCluster;
}

std::optional<FatGeometry> InferGeometry(const DirectoryAnchor& a, const DirectoryAnchor& b,
                                         uint64_t partitionStart) {
  if (a.cluster == b.cluster || a.cluster < 2 || b.cluster < 2) return std::nullopt;
  const DirectoryAnchor& big = a.cluster > b.cluster ? a : b;
  const DirectoryAnchor& small = a.cluster > b.cluster ? b : a;
  // A larger cluster always lies at a larger sector of the same volume.
  if (big.sector <= small.sector) return std::nullopt;
  const uint64_t sectorGap = big.sector - small.sector;
  const uint64_t clusterGap = big.cluster - small.cluster;
  if (sectorGap % clusterGap != 0) return std::nullopt;
  const uint64_t spc = sectorGap / clusterGap;
  if (!IsPowerOfTwoClusterSize(spc)) return std::nullopt;
  const uint64_t before = spc * (small.cluster - 2);
  if (before > small.sector) return std::nullopt;
  const uint64_t origin = small.sector - before;
  if (big.sector - spc * (big.cluster - 2) != origin) return std::nullopt;
  if (origin < partitionStart || origin - partitionStart > UINT32_MAX) return std::nullopt;
  FatGeometry geometry;
  geometry.sectorsPerCluster = static_cast<uint32_t>(spc);
  geometry.dataStart = static_cast<uint32_t>(origin - partitionStart);
  geometry.partitionStart = partitionStart;
  return geometry;
}

size_t CProfessionalFatRecovery::Impl::Read(uint64_t sector, uint32_t count, std::vector<uint8_t>& buffer) {
  buffer.assign(static_cast<size_t>(count) * bytesPerSector, 0);
  if (!source.IsOpen() || count == 0) return 0;
  uint32_t got = 0;
  ReadSectors(source, static_cast<int32_t>(count), sector, bytesPerSector, buffer.data(), got);
  return static_cast<size_t>(got) * bytesPerSector;
}

// The scan-side logic, kept apart from the interface plumbing.
class ProFatScan {
 public:
  explicit ProFatScan(CProfessionalFatRecovery::Impl& s) : s_(s) {}

  std::optional<size_t> GeometryMapping(uint32_t cluster, uint64_t sector) const {
    for (size_t i = 0; i < s_.geometries.size(); ++i) {
      if (cluster >= 2 && s_.geometries[i].ClusterSector(cluster) == sector) return i;
    }
    return std::nullopt;
  }

  // The cluster that starts at `sector` under geometry `g`, if any.
  std::optional<uint32_t> ClusterStartingAt(const FatGeometry& g, uint64_t sector) const {
    const uint64_t origin = g.partitionStart + g.dataStart;
    if (sector < origin || g.sectorsPerCluster == 0) return std::nullopt;
    if ((sector - origin) % g.sectorsPerCluster != 0) return std::nullopt;
    const uint64_t cluster = 2 + (sector - origin) / g.sectorsPerCluster;
    if (cluster > 0x0FFFFFFF) return std::nullopt;
    return static_cast<uint32_t>(cluster);
  }

  // On a FAT12/16 volume, the geometry whose fixed root area holds `sector`.
  std::optional<size_t> RootAreaHolding(uint64_t sector) const {
    if (s_.bootIsFat32) return std::nullopt;
    for (size_t i = 0; i < s_.geometries.size(); ++i) {
      const uint64_t origin = s_.geometries[i].partitionStart + s_.geometries[i].dataStart;
      if (origin >= s_.geometries[i].partitionStart + 32 && sector < origin && sector >= origin - 32) return i;
    }
    return std::nullopt;
  }

  // The geometry whose cluster 2 lies at or before `sector` and closest to it.
  std::optional<size_t> NearestBelow(uint64_t sector) const {
    std::optional<size_t> best;
    for (size_t i = 0; i < s_.geometries.size(); ++i) {
      const uint64_t origin = s_.geometries[i].partitionStart + s_.geometries[i].dataStart;
      if (origin > sector) continue;
      if (!best || origin > s_.geometries[*best].partitionStart + s_.geometries[*best].dataStart) best = i;
    }
    return best;
  }

  uint32_t FolderNumber(uint32_t cluster) const {
    return (cluster != 0 && cluster == s_.rootCluster) ? 0 : cluster;
  }

  void AddAnchor(const DirectoryAnchor& anchor) {
    for (const DirectoryAnchor& earlier : s_.anchors) {
      if (auto geometry = InferGeometry(anchor, earlier, s_.partitionStart)) {
        if (std::find(s_.geometries.begin(), s_.geometries.end(), *geometry) == s_.geometries.end()) {
          s_.geometries.push_back(*geometry);
          CommitPendingFiles(s_.geometries.size() - 1);
        }
        break;
      }
    }
    s_.anchors.push_back(anchor);
  }

  void OnDot(ByteSpan sector, uint64_t absolute) {
    if (sector.size() < 2 * kDirEntryBytes) return;
    const uint32_t cluster = EntryCluster(sector.first(kDirEntryBytes), true);
    std::optional<size_t> geometry = GeometryMapping(cluster, absolute);
    if (!geometry && cluster >= 2) {
      AddAnchor({cluster, absolute});
      geometry = GeometryMapping(cluster, absolute);
    }
    if (ParseBlock(sector, geometry, cluster, absolute)) JoinLooseContinuation(absolute);
  }

  void OnBlock(ByteSpan block, uint64_t absolute) {
    if (block.size() < kDirEntryBytes) return;
    if (TryContinueTail(block, absolute)) return;
    if (s_.last.valid && absolute > s_.last.sector) {
      const uint32_t spc = s_.last.geometry ? s_.geometries[*s_.last.geometry].sectorsPerCluster : 1;
      // Within the directory's cluster, or the next sector after the last
      // block parsed for it (a directory that continues in the next cluster).
      if (absolute < s_.last.sector + spc || absolute == s_.last.lastBlock + 1) {
        s_.last.lastBlock = absolute;
        ParseBlock(block, s_.last.geometry, s_.last.folderCluster, absolute);
        return;
      }
    }
    for (size_t i = 0; i < s_.geometries.size(); ++i) {
      if (auto cluster = ClusterStartingAt(s_.geometries[i], absolute)) {
        s_.last = {true, i, *cluster, absolute, absolute};
        ParseBlock(block, i, *cluster, absolute);
        return;
      }
    }
    if (auto g = RootAreaHolding(absolute)) {
      s_.last = {true, *g, 0, s_.geometries[*g].ClusterSector(0), absolute};
      ParseBlock(block, *g, 0, absolute);
      return;
    }
    if (s_.looseBlocks.size() >= kMaxLooseBlocks) {
      // Memory stays bounded on media full of entry-like sectors: past the
      // limit a block is placed at once as it would be at the end.
      PlaceLoose(block, absolute);
      return;
    }
    s_.looseBlocks[absolute].assign(block.begin(), block.end());
  }

  // A loose block placed as well as the sweep allows: joined to an open tail
  // it continues, as the cluster that starts at it, in a FAT12/16 root area,
  // as a further block of the last directory's cluster, or else as part of
  // the cluster that holds it under the nearest geometry below it.
  void PlaceLoose(ByteSpan block, uint64_t sector) {
    if (TryContinueTail(block, sector)) return;
    for (size_t i = 0; i < s_.geometries.size(); ++i) {
      if (auto cluster = ClusterStartingAt(s_.geometries[i], sector)) {
        ParseBlock(block, i, *cluster, sector);
        return;
      }
    }
    if (auto g = RootAreaHolding(sector)) {
      ParseBlock(block, *g, 0, sector);
      return;
    }
    if (s_.last.valid && sector > s_.last.sector) {
      const uint32_t spc = s_.last.geometry ? s_.geometries[*s_.last.geometry].sectorsPerCluster : 1;
      if (sector < s_.last.sector + spc) {
        ParseBlock(block, s_.last.geometry, s_.last.folderCluster, sector);
        return;
      }
    }
    if (auto g = NearestBelow(sector)) {
      const FatGeometry& geometry = s_.geometries[*g];
      const uint64_t origin = geometry.partitionStart + geometry.dataStart;
      const uint64_t cluster = 2 + (sector - origin) / geometry.sectorsPerCluster;
      if (cluster <= 0x0FFFFFFF) ParseBlock(block, g, static_cast<uint32_t>(cluster), sector);
    }
  }

  void Finish() {
    // Loose blocks still held, each placed once.
    std::map<uint64_t, std::vector<uint8_t>> loose;
    loose.swap(s_.looseBlocks);
    for (auto& [sector, bytes] : loose) PlaceLoose(bytes, sector);
    s_.looseBlocks.clear();
    s_.openTails.clear();

    // Pending files that no geometry placed exactly, before the folders are
    // written so that their folders are written too.
    if (!s_.geometries.empty()) {
      for (auto& pending : s_.pendingFiles) {
        if (pending.written) continue;
        const size_t g = NearestBelow(pending.record.location).value_or(0);
        WriteFile(pending.record, g, pending.folderCluster, pending.highWordLost);
        pending.written = true;
      }
    }
    s_.pendingFiles.clear();

    // The folders that hold finds, named when their entry was met.
    for (const uint32_t folder : s_.foldersWithFinds) {
      if (folder == 0 || s_.savedFolders.count(folder) != 0) continue;
      const auto placement = s_.placements.find(folder);
      if (placement == s_.placements.end()) continue;
      FoundFileRecord record = EmptyRecord();
      const auto pending = s_.pendingFolders.find(folder);
      std::optional<size_t> geometry = placement->second.geometry;
      if (pending != s_.pendingFolders.end()) {
        record = pending->second.record;
        if (pending->second.geometry) geometry = pending->second.geometry;
      } else {
        record.volumeLetter = s_.letter;
        record.engineKind = static_cast<uint32_t>(EngineKind::kDeepFat);
        record.isFolder = 1;
        record.firstCluster = folder;
        record.SetName("LostFolder" + std::to_string(folder));
      }
      record.state = 1;
      if (geometry) {
        ApplyGeometry(record, s_.geometries[*geometry]);
        if (pending == s_.pendingFolders.end()) record.location = s_.geometries[*geometry].ClusterSector(folder);
      }
      FoundFileRecord* slot = s_.store->AppendRecord();
      if (slot == nullptr) break;
      const uint32_t id = slot->recordId;
      *slot = record;
      slot->recordId = id;
      const uint32_t depth = placement->second.depth;
      s_.store->AddToFolder(placement->second.parent, depth > 0 ? depth - 1 : 0, id, folder, record.name);
    }
    s_.store->Flush();
  }

 private:
  uint32_t EntryCluster(ByteSpan entry, bool withHigh) const {
    const FatDirEntry view{entry};
    const uint32_t low = view.clusterLow();
    const uint32_t high = (withHigh && (s_.bootIsFat32 || !s_.bootFat.present)) ? view.clusterHigh() : 0;
    return (high << 16) | low;
  }

  void ApplyGeometry(FoundFileRecord& record, const FatGeometry& g) const {
    record.clusterBytes = s_.bytesPerSector * g.sectorsPerCluster;
    record.dataStart = g.dataStart;
    record.partitionStart = g.partitionStart;
  }

  // The parent of folder `folder`: its ".." as met in the sweep or read from
  // its first sector under `geometry`, else the folder its entry was found in.
  std::optional<uint32_t> ParentOf(uint32_t folder, std::optional<size_t> geometry) {
    if (auto it = s_.dotParent.find(folder); it != s_.dotParent.end()) return it->second;
    if (geometry) {
      const FatGeometry& g = s_.geometries[*geometry];
      const uint64_t sector = g.ClusterSector(folder);
      std::vector<uint8_t> buffer;
      if (sector < s_.source.totalSectors && s_.Read(sector, 1, buffer) >= 2 * kDirEntryBytes) {
        const ByteSpan bytes(buffer);
        if (IsDirectoryClusterStart(bytes) && EntryCluster(bytes.first(kDirEntryBytes), true) == folder) {
          const uint32_t parent = EntryCluster(bytes.subspan(kDirEntryBytes, kDirEntryBytes), true);
          s_.dotParent[folder] = parent;
          return parent;
        }
      }
    }
    if (auto it = s_.pendingFolders.find(folder); it != s_.pendingFolders.end()) return it->second.parent;
    return std::nullopt;
  }

  // Decides where folder `folder` and its ancestors sit, once, and marks them
  // as holding finds. Returns the depth of the folder's children.
  uint32_t PlaceFolder(uint32_t folder, std::optional<size_t> geometry) {
    folder = FolderNumber(folder);
    if (folder == 0) return 0;
    return PlaceFolderChain(
        folder, 0, kMaxFolderChain,
        [&](uint32_t current) -> std::optional<uint32_t> {
          const std::optional<uint32_t> parent = ParentOf(current, geometry);
          if (!parent) return std::nullopt;
          return FolderNumber(*parent);
        },
        [&](uint32_t number) -> const FolderPlacement* {
          const auto it = s_.placements.find(number);
          return it == s_.placements.end() ? nullptr : &it->second;
        },
        [&](uint32_t number, const FolderPlacement& placement) {
          s_.placements[number] = {placement, geometry};
          s_.foldersWithFinds.insert(number);
        });
  }

  // Whether the first sector of `cluster` fits the extension; `known`
  // tells whether the sector could be read at all.
  bool SignatureFits(uint32_t cluster, const FatGeometry& g, const std::string& extension, bool& known) {
    known = false;
    if (cluster < 2) return true;
    const uint64_t sector = g.ClusterSector(cluster);
    if (sector >= s_.source.totalSectors) return true;
    std::vector<uint8_t> buffer;
    if (s_.Read(sector, 1, buffer) == 0) return true;
    known = true;
    return CheckSignatureByExtension(buffer.data(), buffer.size(), extension, s_.source, s_.bytesPerSector, sector);
  }

  // For a deleted FAT32 file whose high word was cleared: the first candidate
  // cluster whose first sector starts like the file's kind.
  uint32_t SearchFileHighWord(uint32_t low, const FatGeometry& g, const std::string& extension) {
    for (uint32_t high = 0; high <= 256; ++high) {
      const uint32_t candidate = (high << 16) | low;
      if (candidate < 2) continue;
      if (g.ClusterSector(candidate) >= s_.source.totalSectors) break;
      bool known = false;
      const bool fits = SignatureFits(candidate, g, extension, known);
      if (!known) break;
      if (fits) return candidate;
    }
    return low;
  }

  // `highWordLost`: a deleted entry whose cluster high word reads 0.
  void WriteFile(const FoundFileRecord& prepared, size_t geometry, uint32_t folderCluster, bool highWordLost) {
    if (!s_.store || !s_.store->IsOpen()) return;
    FoundFileRecord record = prepared;
    const FatGeometry& g = s_.geometries[geometry];
    ApplyGeometry(record, g);
    const std::string extension = LowercaseExtension(record.Name());
    if (highWordLost && s_.bootIsFat32 && !extension.empty()) {
      record.firstCluster = SearchFileHighWord(record.firstCluster, g, extension);
    }
    bool known = false;
    record.state = extension.empty() || SignatureFits(record.firstCluster, g, extension, known) ? 1 : 0;
    const uint32_t depth = PlaceFolder(folderCluster, geometry);
    FoundFileRecord* slot = s_.store->AppendRecord();
    if (slot == nullptr) return;
    const uint32_t id = slot->recordId;
    *slot = record;
    slot->recordId = id;
    s_.store->AddToFolder(FolderNumber(folderCluster), depth, id, record.firstCluster, nullptr);
  }

  void CommitPendingFiles(size_t geometry) {
    const FatGeometry& g = s_.geometries[geometry];
    for (auto& pending : s_.pendingFiles) {
      if (pending.written || pending.folderCluster < 2) continue;
      if (g.ClusterSector(pending.folderCluster) != pending.record.location) continue;
      WriteFile(pending.record, geometry, pending.folderCluster, pending.highWordLost);
      pending.written = true;
    }
  }

  FoundFileRecord PrepareRecord(ByteSpan entry, const std::string& name, bool folder, uint64_t sector) const {
    FoundFileRecord record = EmptyRecord();
    record.volumeLetter = s_.letter;
    record.engineKind = static_cast<uint32_t>(EngineKind::kDeepFat);
    record.isFolder = folder ? 1 : 0;
    record.state = 1;
    record.firstCluster = EntryCluster(entry, true);
    record.size = folder ? 0 : FatDirEntry{entry}.size();
    FatCreateTimeToFileTime(entry, record.created);
    FatAccessDateToFileTime(entry, record.accessed);
    FatWriteTimeToFileTime(entry, record.modified);
    record.location = sector;
    record.SetName(name);
    return record;
  }

  // For a deleted FAT32 folder entry whose high word was cleared: the first
  // candidate cluster whose first sector starts a directory.
  uint32_t SearchFolderHighWord(uint32_t low, size_t geometry) {
    const FatGeometry& g = s_.geometries[geometry];
    std::vector<uint8_t> buffer;
    for (uint32_t high = 0; high <= 256; ++high) {
      const uint32_t candidate = (high << 16) | low;
      if (candidate < 2) continue;
      const uint64_t sector = g.ClusterSector(candidate);
      if (sector >= s_.source.totalSectors) break;
      if (s_.Read(sector, 1, buffer) < 2 * kDirEntryBytes) break;
      const ByteSpan entries(buffer);
      if (FatDirEntry{entries}.dot() && FatDirEntry{entries.subspan(kDirEntryBytes)}.dotDot()) return candidate;
    }
    return low;
  }

  // Parses one block of entries of folder `folderCluster`. True when the
  // block ended inside a long-name sequence (the rest went to openTails).
  bool ParseBlock(ByteSpan block, std::optional<size_t> geometry, uint32_t folderCluster, uint64_t sector) {
    LongNameCollector longName;
    size_t longNameStart = 0;
    const size_t entries = block.size() / kDirEntryBytes;
    for (size_t i = 0; i < entries; ++i) {
      const ByteSpan rest = block.subspan(i * kDirEntryBytes);
      const ByteSpan entry = rest.first(kDirEntryBytes);
      const FatDirEntry view{entry};
      if (view.endOfDirectory()) return false;
      if (!IsPlausibleDirEntry(rest)) {
        longName.Clear();
        continue;
      }
      if (view.longName()) {
        if (longName.parts() == 0) longNameStart = i;
        if (longName.parts() >= kMaxLongNameParts) return false;
        longName.AddPart(entry);
        continue;
      }
      const bool deleted = view.deleted();
      if (view.directory()) {
        if (view.dot()) {
          folderCluster = EntryCluster(entry, true);
          s_.last = {true, geometry, folderCluster, sector, sector};
        } else if (view.dotDot()) {
          if (folderCluster >= 2) s_.dotParent.emplace(folderCluster, EntryCluster(entry, true));
        } else {
          FoundFileRecord record = PrepareRecord(entry, EntryName(entry, longName, true), true, sector);
          if (deleted && geometry && s_.bootIsFat32 && view.clusterHigh() == 0) {
            record.firstCluster = SearchFolderHighWord(record.firstCluster, *geometry);
          }
          if (record.firstCluster != 0 && record.firstCluster != folderCluster) {
            s_.pendingFolders[record.firstCluster] = {record, folderCluster, geometry};
          }
        }
        longName.Clear();
        continue;
      }
      if (view.archive()) {
        const FoundFileRecord record = PrepareRecord(entry, EntryName(entry, longName, false), false, sector);
        const bool highWordLost = deleted && view.clusterHigh() == 0;
        if (geometry) {
          WriteFile(record, *geometry, folderCluster, highWordLost);
        } else {
          s_.pendingFiles.push_back({record, folderCluster, false, highWordLost});
        }
      }
      longName.Clear();
    }
    if (longName.parts() > 0) {
      CProfessionalFatRecovery::Impl::OpenTail tail;
      tail.checksum = longName.checksum();
      tail.geometry = geometry;
      tail.folderCluster = folderCluster;
      // The unfinished parts, from the first of them to the block's end.
      const size_t length = std::min(kMaxTailBytes, block.size() - longNameStart * kDirEntryBytes);
      tail.bytes.assign(block.end() - static_cast<std::ptrdiff_t>(length), block.end());
      tail.sector = sector;
      s_.openTails[sector] = std::move(tail);
      return true;
    }
    return false;
  }

  // Whether `block` continues `tail`: a long-name part with its checksum, a
  // deleted entry in the sector right after it, or the short entry whose
  // name gives its checksum.
  static bool Continues(const CProfessionalFatRecovery::Impl::OpenTail& tail, ByteSpan block, uint64_t sector) {
    if (block.size() < kDirEntryBytes) return false;
    const ByteSpan entry = block.first(kDirEntryBytes);
    const FatDirEntry view{entry};
    if (view.longName()) return view.longNameChecksum() == tail.checksum;
    if (view.deleted()) return sector == tail.sector + 1;
    if (view.endOfDirectory()) return false;
    return LongNameChecksum(entry.data()) == tail.checksum;
  }

  // Joins `block` to the nearest earlier open tail it continues and parses
  // the two; only the last kTailLookBack tails before it are tried.
  bool TryContinueTail(ByteSpan block, uint64_t sector) {
    auto it = s_.openTails.lower_bound(sector);
    for (size_t tried = 0; it != s_.openTails.begin() && tried < kTailLookBack; ++tried) {
      --it;
      if (!Continues(it->second, block, sector)) continue;
      CProfessionalFatRecovery::Impl::OpenTail tail = std::move(it->second);
      s_.openTails.erase(it);
      std::vector<uint8_t> joined = std::move(tail.bytes);
      joined.insert(joined.end(), block.begin(), block.end());
      if (s_.last.valid && s_.last.folderCluster == tail.folderCluster) s_.last.lastBlock = sector;
      ParseBlock(joined, tail.geometry, tail.folderCluster, sector);
      return true;
    }
    return false;
  }

  // After a directory start that ended inside a long name: a loose block
  // after it that continues it is joined to it.
  void JoinLooseContinuation(uint64_t tailSector) {
    const auto tail = s_.openTails.find(tailSector);
    if (tail == s_.openTails.end()) return;
    auto it = s_.looseBlocks.upper_bound(tailSector);
    for (size_t tried = 0; it != s_.looseBlocks.end() && tried < kTailLookBack; ++it, ++tried) {
      if (!Continues(tail->second, it->second, it->first)) continue;
      std::vector<uint8_t> block = std::move(it->second);
      const uint64_t sector = it->first;
      s_.looseBlocks.erase(it);
      TryContinueTail(block, sector);
      return;
    }
  }

  CProfessionalFatRecovery::Impl& s_;
};

CProfessionalFatRecovery::CProfessionalFatRecovery() : impl_(std::make_unique<Impl>()) {}
CProfessionalFatRecovery::~CProfessionalFatRecovery() {
  if (impl_->store) impl_->store->Close();
}

int32_t CProfessionalFatRecovery::OpenMedium(MediumPtr medium, const MediumOrigin& origin, uint64_t firstSector,
                                             uint64_t sectorCount, VolumeLetter letter) {
  if (!medium) return kErrorInvalidParameter;
  Impl& s = *impl_;
  AttachSource(s.source, std::move(medium), origin);
  s.bytesPerSector = s.source.bytesPerSector;
  s.partitionStart = firstSector;  // 0 for a whole image; a window of an image or disk otherwise
  s.sectorCount = sectorCount;
  s.letter = letter;
  s.opened = true;
  return kSuccess;
}

int32_t CProfessionalFatRecovery::Begin() {
  Impl& s = *impl_;
  if (!s.opened) return kErrorInvalidHandle;
  std::vector<uint8_t> boot;
  const uint32_t sectors = static_cast<uint32_t>(kBootReadBytes / s.bytesPerSector);
  // An unreadable boot area leaves the layout to be inferred from the sweep.
  if (s.Read(s.partitionStart, sectors == 0 ? 1 : sectors, boot) < kBootSectorBytes) return kSuccess;
  const ByteSpan bytes(boot);
  FatVolumeLayout layout;
  if (!IsFatBootSector(bytes) || !ParseFatLayout(bytes, layout)) return kSuccess;
  if (layout.dataStart > UINT32_MAX) return kSuccess;
  // The volume cannot be larger than the window it was opened on.
  const uint64_t fitting =
      s.sectorCount > layout.dataStart ? (s.sectorCount - layout.dataStart) / layout.sectorsPerCluster : 0;
  layout.clusterCount = static_cast<uint32_t>(std::min<uint64_t>(layout.clusterCount, fitting));
  FatGeometry geometry;
  geometry.sectorsPerCluster = layout.sectorsPerCluster;
  geometry.dataStart = static_cast<uint32_t>(layout.dataStart);
  geometry.partitionStart = s.partitionStart;
  s.geometries.insert(s.geometries.begin(), geometry);
  s.bootGeometryFirst = true;
  s.bootIsFat32 = layout.isFat32();
  s.rootCluster = layout.isFat32() ? layout.rootCluster : 0;
  s.bootFat.present = true;
  s.bootFat.layout = layout;
  s.bootFat.geometry = geometry;
  return kSuccess;
}

int32_t CProfessionalFatRecovery::OpenStore(const std::optional<std::string>& savedLogName) {
  Impl& s = *impl_;
  if (s.store) s.store->Close();
  s.store = std::make_unique<CScanResultStore>();
  if (s.search) s.store->SetSearchCallback(s.search);
  const std::string name = savedLogName && !savedLogName->empty()
                               ? *savedLogName
                               : MakeLogName(kProFatLogPrefix, s.partitionStart);
  const int32_t result = s.store->Open(name);
  s.savedFolders.clear();
  for (const DirInfoEntry& entry : s.store->folderInfos()) s.savedFolders.insert(entry.firstCluster);
  return result;
}

void CProfessionalFatRecovery::OnDotSector(const uint8_t* sector, size_t length, uint64_t absoluteSector) {
  if (sector == nullptr) return;
  ProFatScan(*impl_).OnDot(ByteSpan(sector, std::min<size_t>(length, impl_->bytesPerSector)), absoluteSector);
}

void CProfessionalFatRecovery::OnDirectoryBlock(const uint8_t* buffer, size_t length, uint64_t absoluteSector) {
  if (buffer == nullptr) return;
  ProFatScan(*impl_).OnBlock(ByteSpan(buffer, std::min<size_t>(length, impl_->bytesPerSector)), absoluteSector);
}

void CProfessionalFatRecovery::Finish() {
  Impl& s = *impl_;
  if (!s.store || !s.store->IsOpen()) return;
  ProFatScan(s).Finish();
  s.finished = true;
}

int32_t CProfessionalFatRecovery::SetCallbacks(ProgressCallback progress, RecoverProgressCallback recover,
                                               int32_t weight) {
  impl_->progress = std::move(progress);
  impl_->recover = std::move(recover);
  impl_->weight = weight;
  return kSuccess;
}

int32_t CProfessionalFatRecovery::ListFolder(const FoundFileRecord* folder, uint32_t depth,
                                             std::vector<FoundFileRecord>& out) {
  return ListStoreFolder(impl_->store.get(), 0, folder, depth, out);
}

int32_t CProfessionalFatRecovery::CountFolderFiles(const FoundFileRecord* folder, uint32_t depth, uint32_t& count) {
  return CountStoreFolder(impl_->store.get(), 0, folder, depth, count);
}

uint64_t CProfessionalFatRecovery::GetFoundCount() { return StoreFoundCount(impl_->store.get()); }

int32_t CProfessionalFatRecovery::GetFolderPath(const FoundFileRecord& record, std::string& path) {
  return StoreFolderPath(impl_->store.get(), record, path);
}

int32_t CProfessionalFatRecovery::SetSearchCallback(SearchProgressCallback callback) {
  impl_->search = callback;
  if (impl_->store) impl_->store->SetSearchCallback(std::move(callback));
  return kSuccess;
}

int32_t CProfessionalFatRecovery::SearchFiles(std::string_view extensionList, std::vector<FoundFileRecord>& out) {
  Impl& s = *impl_;
  if (!s.store || !s.store->IsOpen()) return 0;
  return s.store->SearchFiles(extensionList, out);
}

const std::vector<FatGeometry>& CProfessionalFatRecovery::geometries() const { return impl_->geometries; }
CScanResultStore* CProfessionalFatRecovery::store() { return impl_->store.get(); }

}  // namespace zelvo
