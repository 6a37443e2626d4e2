// Reading NTFS master-file-table records: the update sequence, attribute
// walks, mapping pairs (data runs), attribute lists and the sector of a
// record number. Shared by the quick and the deep NTFS engines.
//
// Every reader works on a bounded span. A walk never leaves the record, the
// bytes in use or an attribute's own length, so a malformed record can only
// end its own processing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engines/api/found_file_record.h"
#include "engines/api/le_bytes.h"
#include "engines/ntfs/ntfs_layout.h"
#include "storage/sector_source.h"

namespace zelvo {

using ByteSpan = std::span<const uint8_t>;
using MutableByteSpan = std::span<uint8_t>;

// Attribute types read by the engines.
inline constexpr uint32_t kAttrStandardInformation = 0x10;
inline constexpr uint32_t kAttrAttributeList = 0x20;
inline constexpr uint32_t kAttrFileName = 0x30;
inline constexpr uint32_t kAttrData = 0x80;
inline constexpr uint32_t kAttrIndexAllocation = 0xA0;
inline constexpr uint32_t kAttrEnd = 0xFFFFFFFF;

// Record flags (u16 at ntfs_layout::kRecordFlags).
inline constexpr uint16_t kRecordInUse = 0x0001;
inline constexpr uint16_t kRecordDirectory = 0x0002;

// Record numbers of the system files used here; 0-11 are all system files.
inline constexpr uint32_t kMftRecord = 0;
inline constexpr uint32_t kRootFolderRecord = 5;
inline constexpr uint32_t kBitmapRecord = 6;
inline constexpr uint32_t kLastSystemRecord = 11;

// Status values besides the sector source's error codes.
inline constexpr int32_t kNoFileSignature = -1;
inline constexpr int32_t kAttributeAbsent = -100;
inline constexpr int32_t kDataNotResident = -101;

// The largest record buffer any reader uses.
inline constexpr size_t kMaxRecordBytes = 8192;

// One data run. The start cluster of run k is the sum of the deltas of runs
// 0..k (the first relative to cluster 0). A sparse run has no clusters on
// the medium: its delta is 0 and its data reads as zeros.
struct NtfsRun {
  uint64_t length = 0;  // clusters
  int64_t delta = 0;
  bool sparse = false;
};

// The geometry of an NTFS volume and where its records are. The engine that
// opens the volume fills it.
struct NtfsVolume {
  CSectorSource* source = nullptr;
  uint64_t volumeStart = 0;        // absolute sector of the boot sector
  uint32_t bytesPerSector = 512;
  uint32_t sectorsPerCluster = 1;
  uint32_t recordBytes = 1024;     // 1024 on 512-byte sectors, else one sector
  uint32_t sectorsPerRecord = 2;
  uint32_t updateCount = 2;        // update sequence entries (= sectors per record)
  uint32_t updateStride = 512;     // = bytes per sector
  uint64_t mftStart = 0;           // absolute sector of $MFT's first cluster
  uint64_t volumeSectors = 0;      // sectors the volume holds; 0 when unknown
  std::vector<NtfsRun> mftRuns;    // runs of $MFT's unnamed $DATA

  uint64_t BytesPerCluster() const { return uint64_t{bytesPerSector} * sectorsPerCluster; }
  // The clusters of the volume, 0 when unknown.
  uint64_t Clusters() const { return sectorsPerCluster == 0 ? 0 : volumeSectors / sectorsPerCluster; }
};

// Reads the geometry of an NTFS boot sector into `volume` (sector source and
// MFT runs untouched). False when the sizes cannot be used: bytes per sector
// not a power of two in 256..4096, or zero sectors per cluster.
bool ReadNtfsGeometry(ByteSpan bootSector, uint64_t volumeStart, NtfsVolume& volume);

// Restores the last two bytes of each of `count` blocks of `stride` bytes
// from the update sequence array (entries from offset 0x32). When the
// record's own header names a consistent array (offset at 0x04, entries at
// 0x06) over the same count x stride bytes, for example 512-byte blocks in a
// 4096-byte record, that layout is used instead. Does nothing to a record
// whose first byte is 0. Blocks or entries that would lie outside the record
// are left alone. True when every block could be restored.
bool ApplyUpdateSequence(MutableByteSpan record, uint32_t count, uint32_t stride);

// The fixed header fields of a FILE record.
struct FileRecordHeader {
  uint16_t firstAttribute = 0;
  uint16_t flags = 0;
  uint32_t bytesInUse = 0;
  uint64_t baseRecord = 0;  // 48-bit number of the base record (0 for a base record)
  uint32_t ownNumber = 0;
};
bool HasFileSignature(ByteSpan record);
// False without the "FILE" signature or when the record is shorter than its header.
bool ReadFileRecordHeader(ByteSpan record, FileRecordHeader& out);

// One attribute of a record, `bytes` cut to its own length.
struct AttributeView {
  uint32_t type = 0;
  uint32_t length = 0;
  bool nonResident = false;
  uint8_t nameLength = 0;
  ByteSpan bytes;

  // Resident attributes: the content, cut to the attribute; empty when the
  // content offset or length is out of range.
  ByteSpan ResidentContent() const;
  // Non-resident attributes.
  uint64_t AllocatedSize() const { return LeU64(bytes, ntfs_layout::kAllocatedSize); }
  uint64_t DataSize() const { return LeU64(bytes, ntfs_layout::kDataSize); }
  uint64_t StartingVcn() const { return LeU64(bytes, ntfs_layout::kStartingVcn); }
};

// Walks a record's attributes from its first-attribute offset. The walk ends
// at the end marker, a type of 0 or of 0xFDFDFDFD and above, a length shorter
// than an attribute header, or an attribute that would pass `limit` (which
// the walker cuts to the record and its bytes in use).
class AttributeWalker {
 public:
  AttributeWalker(ByteSpan record, size_t limit);
  std::optional<AttributeView> Next();

 private:
  ByteSpan record_;
  size_t limit_ = 0;
  size_t offset_ = 0;
  bool done_ = false;
};

// The first attribute of `type` in the record; `unnamedOnly` skips named ones.
std::optional<AttributeView> FindAttribute(ByteSpan record, size_t limit, uint32_t type, bool unnamedOnly);

// Appends one run per mapping pair of a non-resident attribute, reading no
// further than the attribute. The list ends at a zero header, a length or
// offset field of 8 or more bytes, a missing or zero length, a length of
// 2^32 clusters or more, or the attribute's end. Returns the number appended.
size_t DecodeMappingPairs(const AttributeView& attribute, std::vector<NtfsRun>& out);

// Appends the runs of a further attribute extent, whose first delta counts
// from cluster 0, to `out`, whose deltas continue from its own last start.
void AppendExtentRuns(std::vector<NtfsRun>& out, const std::vector<NtfsRun>& extent);

// A run with its absolute start cluster (a sparse run keeps the start of
// the run before it).
struct PlacedRun {
  uint64_t start = 0;
  uint64_t length = 0;  // clusters
  bool sparse = false;
};

// The runs with their absolute start clusters: the one place where the
// signed deltas read from the medium are summed. The list ends before the
// first stored run whose start overflows or falls below cluster 0, or that
// reaches past `clusterLimit` clusters (0: no limit, for callers that do not
// know the volume's size).
std::vector<PlacedRun> PlaceRuns(const std::vector<NtfsRun>& runs, uint64_t clusterLimit = 0);

// The absolute sector of MFT record `number` (low 32 bits) through `runs`;
// the volume start when no run holds it.
uint64_t MftRecordSector(const NtfsVolume& volume, const std::vector<NtfsRun>& runs, uint64_t number);
uint64_t MftRecordSector(const NtfsVolume& volume, uint64_t number);

// Reads one record (record bytes) at `sector` into `buffer` and applies its
// update sequence. The read's status, 30 for an empty read, or
// kNoFileSignature.
int32_t ReadFileRecord(const NtfsVolume& volume, uint64_t sector, std::vector<uint8_t>& buffer);

// Appends the runs of the attribute `type` of the record at `sector` (for
// $DATA the unnamed stream). When the record has an $ATTRIBUTE_LIST naming
// extents of that type, the extents are gathered from the records the list
// names, one level deep, in list order. 0, a read status, kNoFileSignature or
// kAttributeAbsent.
int32_t FindAttributeRuns(const NtfsVolume& volume, uint64_t sector, uint32_t type, std::vector<NtfsRun>& out);

// What the engines need of one FILE record's attributes.
struct NtfsFileName {
  uint32_t parent = 0;  // low 32 bits of the parent reference
  FileTime created = 0;
  FileTime modified = 0;
  FileTime accessed = 0;
  uint64_t dataSize = 0;
  uint8_t nameSpace = 0;  // 0 POSIX, 1 Win32, 2 DOS, 3 Win32 and DOS
  std::string name;       // UTF-8
};

struct NtfsDataInfo {
  bool present = false;
  bool resident = false;
  bool named = false;
  uint64_t size = 0;           // resident: content length; else the data size
  uint32_t contentOffset = 0;  // resident: content position in the record
  uint32_t contentLength = 0;
  uint32_t attributeOffset = 0;
};

struct NtfsRecordSummary {
  FileRecordHeader header;
  std::vector<NtfsFileName> names;  // every $FILE_NAME, in record order
  NtfsDataInfo unnamedData;         // the unnamed $DATA
  NtfsDataInfo firstData;           // the first $DATA, named or not
  bool hasAttributeList = false;
};

// Reads the header and the attributes of a record whose update sequence has
// been applied. The walk is bounded by `recordBytes`, the record's bytes in
// use and the buffer. False without the "FILE" signature.
bool SummariseFileRecord(ByteSpan record, uint32_t recordBytes, NtfsRecordSummary& out);

// UTF-16LE code units to UTF-8; surrogate pairs are joined, lone surrogates
// become U+FFFD.
std::string Utf16LeToUtf8(ByteSpan utf16le);

}  // namespace zelvo
