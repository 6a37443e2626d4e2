// What the deep FAT engine holds between the sectors of a sweep. Private to
// the engine's source files.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engines/api/found_file_record.h"
#include "engines/fat/deep_fat_engine.h"
#include "engines/fat/fat_table.h"
#include "engines/api/recovery_engine.h"
#include "engines/store/folder_placement.h"
#include "engines/store/result_store.h"
#include "storage/sector_source.h"

namespace zelvo {

// The live FAT described by the volume's boot sector, used to follow the
// chains of files whose layout matches it. The table is loaded at the first
// copy that needs it.
struct BootFat {
  bool present = false;
  FatVolumeLayout layout;  // clusters cut to the window the engine was opened on
  FatGeometry geometry;
  CFatTable table;
};

struct CProfessionalFatRecovery::Impl {
  // Medium.
  CSectorSource source;
  uint64_t partitionStart = 0;
  uint64_t sectorCount = 0;
  VolumeLetter letter = 0;
  uint32_t bytesPerSector = 512;
  bool opened = false;

  // Layout knowledge.
  std::vector<FatGeometry> geometries;
  bool bootGeometryFirst = false;
  std::vector<DirectoryAnchor> anchors;
  uint32_t rootCluster = 0;
  bool bootIsFat32 = false;
  BootFat bootFat;

  struct PendingFile {
    FoundFileRecord record;
    uint32_t folderCluster = 0;
    bool written = false;
    bool highWordLost = false;  // deleted entry whose cluster high word reads 0
  };
  std::vector<PendingFile> pendingFiles;

  struct PendingFolder {
    FoundFileRecord record;
    uint32_t parent = 0;
    std::optional<size_t> geometry;
  };
  std::map<uint32_t, PendingFolder> pendingFolders;

  struct OpenTail {
    uint8_t checksum = 0;
    std::optional<size_t> geometry;
    uint32_t folderCluster = 0;
    std::vector<uint8_t> bytes;  // whole long-name entries, at most kMaxTailBytes
    uint64_t sector = 0;         // sector of the block the tail ended
  };
  std::map<uint64_t, OpenTail> openTails;  // by the sector of the block each ended
  std::map<uint64_t, std::vector<uint8_t>> looseBlocks;

  struct LastDirectory {
    bool valid = false;
    std::optional<size_t> geometry;
    uint32_t folderCluster = 0;
    uint64_t sector = 0;       // the directory position (start of its cluster)
    uint64_t lastBlock = 0;    // the last sector parsed as part of it
  } last;

  // Folder tree: parent clusters learnt from ".." entries, and the placement
  // (depth of its children, parent filed under) decided once per folder.
  std::map<uint32_t, uint32_t> dotParent;
  struct Placement : FolderPlacement {
    std::optional<size_t> geometry;
  };
  std::map<uint32_t, Placement> placements;
  std::set<uint32_t> foldersWithFinds;
  // Folders a resumed log already holds records for.
  std::set<uint32_t> savedFolders;
  bool finished = false;

  std::unique_ptr<CScanResultStore> store;
  ProgressCallback progress;
  RecoverProgressCallback recover;
  int32_t weight = kWeightDeepStage;
  SearchProgressCallback search;

  // Reads `count` sectors at absolute `sector`; the bytes that arrived.
  size_t Read(uint64_t sector, uint32_t count, std::vector<uint8_t>& buffer);
};

inline constexpr size_t kMaxTailBytes = 544;

}  // namespace zelvo
