/*
 * Turns raw NTFS sectors into checked structures: volume geometry, repaired FILE records, their
 * attributes, and cluster runs placed on the volume. A record is read from the medium and repaired
 * first, then walked attribute by attribute, and the run list of a non-resident attribute is
 * decoded into relative steps that are made absolute only at the end. When an attribute is spread
 * over several records, its attribute list leads through the $MFT runs to each extension record,
 * and their runs are joined in list order. Nothing is kept between calls, and damaged input mostly
 * shortens the result instead of failing it.
 */
#include "engines/ntfs/ntfs_record.h"

#include <algorithm>
#include <cstring>

#include "engines/ntfs/ntfs_layout.h"
#include "shell/utf16.h"
#include "storage/error_codes.h"

namespace zelvo {
namespace {

using namespace ntfs_layout;

// An attribute list longer than this is not followed (real ones stay far below).
constexpr uint64_t kMaxAttributeListBytes = 4u << 20;

// Bytes past the end of the span count as zero, so a truncated field gives its low part rather
// than an out-of-range read. The width must not exceed 8, since a larger shift is undefined for a
// 64-bit value.
uint64_t ReadLeN(ByteSpan bytes, size_t offset, size_t width) {
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) {
    if (offset + i >= bytes.size()) return value;
    value |= uint64_t{bytes[offset + i]} << (8 * i);
  }
  return value;
}

bool IsPowerOfTwo(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

// The records an attribute list names for attributes of `type`, in list order.
struct ListTarget {
  // The 48-bit record number without its sequence number. Lookups and comparisons use only its low
  // 32 bits.
  uint64_t record;
};

// Entries have variable length, so each one's own length leads to the next. An entry shorter than
// the fixed part ends the walk, which also guarantees that the offset advances. Targets keep list
// order because the runs are later joined in that order.
void CollectListTargets(ByteSpan list, uint32_t type, bool unnamedOnly, std::vector<ListTarget>& out) {
  size_t offset = 0;
  while (offset + kListEntryMinBytes <= list.size()) {
    const uint32_t entryType = LeU32(list, offset + kListEntryType);
    const uint16_t entryLength = LeU16(list, offset + kListEntryLength);
    if (entryType == 0 || entryType == kAttrEnd || entryLength < kListEntryMinBytes) break;
    const uint8_t nameLength = list[offset + kListEntryNameLength];
    // With `unnamedOnly`, entries of named streams are passed over, so their clusters are not
    // mixed into the file's main data.
    if (entryType == type && (!unnamedOnly || nameLength == 0)) {
      const uint64_t record =
          LeU32(list, offset + kListEntryRecord) | (uint64_t{LeU16(list, offset + kListEntryRecord + 4)} << 32);
      // A record named twice is kept once; otherwise its runs would be fetched and appended twice,
      // shifting everything after them.
      const bool seen = std::any_of(out.begin(), out.end(), [&](const ListTarget& t) { return t.record == record; });
      if (!seen) out.push_back({record});
    }
    offset += entryLength;
  }
}

// Reads the content of a non-resident attribute list, bounded by its data size.
bool ReadNonResidentContent(const NtfsVolume& volume, const AttributeView& attribute, std::vector<uint8_t>& out) {
  std::vector<NtfsRun> runs;
  DecodeMappingPairs(attribute, runs);
  // The size comes from the medium, so the cap bounds how much memory a damaged attribute can make
  // this function allocate.
  const uint64_t size = std::min(attribute.DataSize(), kMaxAttributeListBytes);
  const uint64_t clusterBytes = volume.BytesPerCluster();
  if (size == 0 || clusterBytes == 0 || volume.source == nullptr) return false;
  out.clear();
  const std::vector<PlacedRun> placed = PlaceRuns(runs, volume.Clusters());
  // PlaceRuns stops at the first run that leaves the volume. Fewer placed runs than decoded ones
  // means a piece of the list is unreachable, and the whole list is refused.
  if (placed.size() < runs.size()) return false;
  for (const PlacedRun& run : placed) {
    // Must come before the subtraction below: rounding up to whole sectors can take `out` past
    // `size`, and `size - out.size()` would then wrap.
    if (out.size() >= size) break;
    const uint64_t want = std::min<uint64_t>(run.length * clusterBytes, size - out.size());
    const size_t at = out.size();
    // Reads go by whole sectors: 5000 wanted bytes with 512-byte sectors grow the buffer by 10
    // sectors, 5120 bytes. The padding is cut off after the loop. New bytes are zero, which is
    // already the right content for a sparse run.
    out.resize(at + ((want + volume.bytesPerSector - 1) / volume.bytesPerSector) * volume.bytesPerSector, 0);
    if (run.sparse) continue;
    const uint64_t sector = volume.volumeStart + run.start * volume.sectorsPerCluster;
    uint32_t got = 0;
    const int32_t count = static_cast<int32_t>((out.size() - at) / volume.bytesPerSector);
    if (ReadSectors(*volume.source, count, sector, volume.bytesPerSector, out.data() + at, got) != kSuccess) {
      return false;
    }
  }
  out.resize(std::min<size_t>(out.size(), size));
  return true;
}

// Runs of `type` in one record already read; kAttributeAbsent when missing.
int32_t RunsInRecord(ByteSpan record, uint32_t recordBytes, uint32_t type, std::vector<NtfsRun>& out) {
  // Runs are appended to `out`, which is not cleared. A resident attribute has no runs and counts
  // as absent, and for $DATA only the unnamed stream is considered.
  FileRecordHeader header;
  if (!ReadFileRecordHeader(record, header)) return kNoFileSignature;
  const auto attribute = FindAttribute(record, std::min<size_t>(recordBytes, record.size()), type, type == kAttrData);
  if (!attribute || !attribute->nonResident) return kAttributeAbsent;
  DecodeMappingPairs(*attribute, out);
  return kSuccess;
}

}  // namespace

// Fills only the fields that follow from the boot sector and leaves the others, such as `mftRuns`,
// as the caller had them. On false the volume is untouched, because all checks come before the
// first assignment.
bool ReadNtfsGeometry(ByteSpan bootSector, uint64_t volumeStart, NtfsVolume& volume) {
  if (bootSector.size() < kBootFieldsBytes) return false;
  uint32_t bytesPerSector = LeU16(bootSector, kBytesPerSector);
  if (bytesPerSector == 0) bytesPerSector = 512;
  const uint32_t sectorsPerCluster = bootSector[kSectorsPerCluster];
  if (!IsPowerOfTwo(bytesPerSector) || bytesPerSector < 256 || bytesPerSector > 4096 || sectorsPerCluster == 0) {
    return false;
  }
  volume.volumeStart = volumeStart;
  volume.bytesPerSector = bytesPerSector;
  volume.sectorsPerCluster = sectorsPerCluster;
  // The record size is derived from the sector size, not read from the boot sector: 512-byte
  // sectors give 1024-byte records of two sectors, 4096-byte sectors give one-sector records.
  volume.recordBytes = bytesPerSector == 512 ? 1024 : bytesPerSector;
  volume.sectorsPerRecord = volume.recordBytes / bytesPerSector;
  volume.updateCount = volume.sectorsPerRecord;
  volume.updateStride = bytesPerSector;
  // The boot sector counts the MFT position in clusters from the volume start. With a start of
  // 2048, 8 sectors per cluster and MFT cluster 786432, the result is 2048 + 6291456 = 6293504, an
  // absolute sector.
  volume.mftStart = volumeStart + uint64_t{sectorsPerCluster} * LeU64(bootSector, kMftCluster);
  return true;
}

// NTFS replaces the last two bytes of each protected block with a sequence number and keeps the
// real bytes in an array in the header; this puts them back in place. It must run once, before any
// field that may straddle a block end is parsed. False means the array or a block lies outside the
// record; blocks before that point are already restored.
bool ApplyUpdateSequence(MutableByteSpan record, uint32_t count, uint32_t stride) {
  if (record.empty() || record[0] == 0) return true;
  // Writers protect every 512-byte block whatever the sector size, and say
  // so in the header (array offset at 0x04, entry count plus one at 0x06).
  // The header's layout is used when it is consistent with the record.
  size_t arrayOffset = kDefaultUpdateSequenceArray;
  const uint64_t recordBytes = uint64_t{count} * stride;
  const uint16_t headerOffset = LeU16(record, kUpdateSequenceArrayOffset);
  const uint16_t headerCount = LeU16(record, kUpdateSequenceCount);
  // The header's count includes the sequence number itself. A 4096-byte record with a count of 9
  // has 8 entries, so the stride is 512 even when the caller passed one block of 4096.
  if (headerCount >= 2 && recordBytes % (headerCount - 1u) == 0) {
    const uint64_t headerStride = recordBytes / (headerCount - 1u);
    // The array must start inside or after the header's fixed fields and end before the first
    // block's last two bytes, which are themselves replaced. If any test fails, the caller's count
    // and stride stay in force.
    if (headerStride >= 256 && (headerStride & (headerStride - 1)) == 0 && headerOffset >= 0x28 &&
        headerOffset % 2 == 0 && headerOffset + 2u * headerCount <= headerStride - 2) {
      count = headerCount - 1u;
      stride = static_cast<uint32_t>(headerStride);
      arrayOffset = headerOffset;
    }
  }
  bool complete = true;
  for (uint64_t i = 0; i < count; ++i) {
    // The extra 2 skips the sequence number. With the array at 0x30 and a stride of 512, entry 0
    // at 0x32 restores bytes 510 and 511, and entry 1 at 0x34 restores bytes 1022 and 1023.
    const uint64_t entry = arrayOffset + 2 + 2 * i;
    const uint64_t target = uint64_t{stride} * (i + 1);
    if (stride < 2 || entry + 2 > record.size() || target > record.size()) {
      complete = false;
      break;
    }
    record[target - 2] = record[entry];
    record[target - 1] = record[entry + 1];
  }
  return complete;
}

bool HasFileSignature(ByteSpan record) {
  return record.size() >= 4 && std::memcmp(record.data(), "FILE", 4) == 0;
}

bool ReadFileRecordHeader(ByteSpan record, FileRecordHeader& out) {
  if (!HasFileSignature(record) || record.size() < kFileRecordHeaderBytes) return false;
  out.firstAttribute = LeU16(record, kFirstAttribute);
  out.flags = LeU16(record, kRecordFlags);
  out.bytesInUse = LeU32(record, kBytesInUse);
  // Six bytes take the record number and leave out the 16-bit sequence number behind it. In a base
  // record this field is zero; in an extension record it names the owner.
  out.baseRecord = ReadLeN(record, kBaseRecord, 6);
  out.ownNumber = LeU32(record, kOwnNumber);
  return true;
}

// Empty is returned for a non-resident attribute and for content that leaves the attribute, so
// callers cannot tell these from truly empty content. Subtracting the offset, checked first, keeps
// the length test from overflowing.
ByteSpan AttributeView::ResidentContent() const {
  if (nonResident || bytes.size() < kResidentHeaderBytes) return {};
  const uint32_t length = LeU32(bytes, kContentLength);
  const uint16_t offset = LeU16(bytes, kContentOffset);
  if (offset > bytes.size() || length > bytes.size() - offset) return {};
  return bytes.subspan(offset, length);
}

// The walk ends at the smallest of the caller's limit, the buffer and the header's bytes in use,
// so leftovers of deleted attributes behind the used part are not reported. The first offset is
// taken unchecked here and tested by Next.
AttributeWalker::AttributeWalker(ByteSpan record, size_t limit) : record_(record) {
  FileRecordHeader header;
  if (!ReadFileRecordHeader(record, header)) {
    done_ = true;
    return;
  }
  limit_ = std::min<size_t>({limit, record.size(), header.bytesInUse});
  offset_ = header.firstAttribute;
}

// Views point into the record's buffer, which must outlive them. Once the end or a malformed
// attribute is met, `done_` makes further calls return nothing.
std::optional<AttributeView> AttributeWalker::Next() {
  if (done_ || offset_ + kAttributeHeaderBytes > limit_) {
    done_ = true;
    return std::nullopt;
  }
  AttributeView view;
  view.type = LeU32(record_, offset_ + kAttrType);
  view.length = LeU32(record_, offset_ + kAttrLength);
  // The NTFS end marker 0xFFFFFFFF falls under the upper type bound. The minimum length makes
  // every step move forward, and the maximum keeps the view inside the limit.
  if (view.type == 0 || view.type >= 0xFDFDFDFDu || view.length < kAttributeHeaderBytes ||
      view.length > limit_ - offset_) {
    done_ = true;
    return std::nullopt;
  }
  view.nonResident = record_[offset_ + kAttrNonResident] != 0;
  view.nameLength = record_[offset_ + kAttrNameLength];
  view.bytes = record_.subspan(offset_, view.length);
  offset_ += view.length;
  return view;
}

std::optional<AttributeView> FindAttribute(ByteSpan record, size_t limit, uint32_t type, bool unnamedOnly) {
  AttributeWalker walker(record, limit);
  while (auto attribute = walker.Next()) {
    if (attribute->type == type && (!unnamedOnly || attribute->nameLength == 0)) return attribute;
  }
  return std::nullopt;
}

// Each entry is a header byte, a length and a signed step from the previous run's start. The bytes
// 21 18 34 56 mean one length byte and two step bytes: 0x18 clusters, 0x5634 further on. Decoding
// stops at the zero terminator or the first malformed entry, and the runs before it are kept. The
// steps stay relative until PlaceRuns adds them up.
size_t DecodeMappingPairs(const AttributeView& attribute, std::vector<NtfsRun>& out) {
  if (!attribute.nonResident || attribute.bytes.size() < kNonResidentHeaderBytes) return 0;
  const ByteSpan bytes = attribute.bytes;
  size_t p = LeU16(bytes, 0x20);
  size_t appended = 0;
  while (p < bytes.size()) {
    const uint8_t header = bytes[p];
    const size_t lengthBytes = header & 0x0F;
    const size_t offsetBytes = header >> 4;
    if (header == 0 || lengthBytes == 0 || lengthBytes > 7 || offsetBytes > 7) break;
    if (p + 1 + lengthBytes + offsetBytes > bytes.size()) break;
    NtfsRun run;
    run.length = ReadLeN(bytes, p + 1, lengthBytes);
    // Limiting the length to 32 bits leaves room for later multiplication by sectors or bytes per
    // cluster in 64 bits.
    if (run.length == 0 || run.length > UINT32_MAX) break;
    if (offsetBytes == 0) {
      run.sparse = true;
    } else {
      uint64_t delta = ReadLeN(bytes, p + 1 + lengthBytes, offsetBytes);
      // Shifting up and back down spreads the sign bit of a short step: the single byte 0xF0 is
      // shifted by 56 and becomes -16. Steps of zero bytes are handled above, as a shift by 64
      // would be undefined.
      const unsigned shift = static_cast<unsigned>(64 - 8 * offsetBytes);
      run.delta = static_cast<int64_t>(delta << shift) >> shift;
    }
    out.push_back(run);
    ++appended;
    p += 1 + lengthBytes + offsetBytes;
  }
  return appended;
}

// Each extent's first step counts from cluster 0, while PlaceRuns carries the position on from the
// run before. So the first non-sparse run is rebased: after steps of 100 and 20, an extent
// starting at 500 is stored as 380. Its later steps are already relative to that run and stay
// unchanged.
void AppendExtentRuns(std::vector<NtfsRun>& out, const std::vector<NtfsRun>& extent) {
  // Wrapping sums: PlaceRuns is where a start that leaves the range ends the list.
  uint64_t current = 0;
  for (const NtfsRun& run : out) current += static_cast<uint64_t>(run.delta);
  bool first = true;
  for (NtfsRun run : extent) {
    if (!run.sparse && first) {
      run.delta = static_cast<int64_t>(static_cast<uint64_t>(run.delta) - current);
      first = false;
    }
    out.push_back(run);
  }
}

// A `clusterLimit` of 0 means no upper bound. The list ends at the first run that starts outside,
// because every later start depends on it. With a limit of 1000, a run of 20 clusters at 990
// becomes 10 clusters and is the last one.
std::vector<PlacedRun> PlaceRuns(const std::vector<NtfsRun>& runs, uint64_t clusterLimit) {
  std::vector<PlacedRun> placed;
  placed.reserve(runs.size());
  int64_t start = 0;
  for (const NtfsRun& run : runs) {
    if (!run.sparse) {
      int64_t next = 0;
      if (__builtin_add_overflow(start, run.delta, &next) || next < 0) break;
      const auto first = static_cast<uint64_t>(next);
      if (clusterLimit != 0 && first >= clusterLimit) break;
      start = next;
      // A run that crosses the end of the range (a cut image) is kept up to
      // the end, and ends the list there.
      if (clusterLimit != 0 && run.length > clusterLimit - first) {
        placed.push_back(PlacedRun{first, clusterLimit - first, false});
        break;
      }
    }
    // A sparse run leaves the position unchanged, and the start stored with it has no meaning.
    placed.push_back(PlacedRun{static_cast<uint64_t>(start), run.length, run.sparse});
  }
  return placed;
}

// Walks the runs until the record's sector offset falls inside one. With 2 sectors per record and
// 8 per cluster, record 100 is at offset 200; a first run of 16 clusters covers 128 sectors, so it
// lies 72 sectors into the second. A number outside the runs or in a sparse run gives the volume
// start, where the boot sector fails the FILE signature test in ReadFileRecord.
uint64_t MftRecordSector(const NtfsVolume& volume, const std::vector<NtfsRun>& runs, uint64_t number) {
  const uint64_t position = (number & 0xFFFFFFFFu) * volume.sectorsPerRecord;
  uint64_t before = 0;
  for (const PlacedRun& run : PlaceRuns(runs, volume.Clusters())) {
    const uint64_t sectors = run.length * volume.sectorsPerCluster;
    if (position >= before && position - before < sectors) {
      if (run.sparse) return volume.volumeStart;
      return volume.volumeStart + run.start * volume.sectorsPerCluster + (position - before);
    }
    before += sectors;
  }
  return volume.volumeStart;
}

uint64_t MftRecordSector(const NtfsVolume& volume, uint64_t number) {
  return MftRecordSector(volume, volume.mftRuns, number);
}

int32_t ReadFileRecord(const NtfsVolume& volume, uint64_t sector, std::vector<uint8_t>& buffer) {
  if (volume.source == nullptr) return kErrorInvalidHandle;
  // Zeroing the whole record first means that a short read leaves zeros behind the data, not bytes
  // of a record read earlier into the same buffer.
  buffer.assign(volume.recordBytes, 0);
  uint32_t got = 0;
  const int32_t status = ReadSectors(*volume.source, static_cast<int32_t>(volume.sectorsPerRecord), sector,
                                     volume.bytesPerSector, buffer.data(), got);
  if (status != kSuccess) return status;
  if (got == 0) return kErrorReadFault;
  if (!HasFileSignature(buffer)) return kNoFileSignature;
  ApplyUpdateSequence(buffer, volume.updateCount, volume.updateStride);
  return kSuccess;
}

// `sector` should hold the base record, since extension records are matched against its number.
// Runs gathered through an attribute list take precedence; without any, the record's own attribute
// is used. `out` is only appended to, and stays unchanged on failure.
int32_t FindAttributeRuns(const NtfsVolume& volume, uint64_t sector, uint32_t type, std::vector<NtfsRun>& out) {
  std::vector<uint8_t> record;
  const int32_t status = ReadFileRecord(volume, sector, record);
  if (status != kSuccess) return status;
  FileRecordHeader header;
  ReadFileRecordHeader(record, header);
  const bool unnamedOnly = type == kAttrData;

  // An attribute list, when present, names every extent of the attribute;
  // the first one may lie in this record and the rest elsewhere.
  std::vector<ListTarget> targets;
  if (const auto list = FindAttribute(record, volume.recordBytes, kAttrAttributeList, false)) {
    if (!list->nonResident) {
      CollectListTargets(list->ResidentContent(), type, unnamedOnly, targets);
    } else {
      std::vector<uint8_t> content;
      // A list that cannot be read leaves no targets, so the search falls back to the runs in this
      // record.
      if (ReadNonResidentContent(volume, *list, content)) CollectListTargets(content, type, unnamedOnly, targets);
    }
  }
  if (!targets.empty()) {
    std::vector<NtfsRun> gathered;
    bool any = false;
    // The $MFT runs locate the extents; a volume context without them (a
    // record read before $MFT was known) decodes them from record 0, without
    // following its list.
    std::vector<NtfsRun> mftRuns = volume.mftRuns;
    if (mftRuns.empty()) {
      std::vector<uint8_t> mft;
      if (ReadFileRecord(volume, volume.mftStart, mft) == kSuccess) {
        RunsInRecord(mft, volume.recordBytes, kAttrData, mftRuns);
      }
    }
    for (const ListTarget& target : targets) {
      std::vector<NtfsRun> extent;
      // The list also names the base record itself; its repaired copy is in memory, so it is not
      // read again.
      if ((target.record & 0xFFFFFFFFu) == header.ownNumber) {
        RunsInRecord(record, volume.recordBytes, type, extent);
      } else {
        std::vector<uint8_t> other;
        // Stops instead of skipping: runs after a missing extent would land at the wrong file
        // offset. The extents before it are kept, and ReadRunData reports the shortage as a read
        // fault.
        if (ReadFileRecord(volume, MftRecordSector(volume, mftRuns, target.record), other) != kSuccess) break;
        FileRecordHeader otherHeader;
        ReadFileRecordHeader(other, otherHeader);
        // A reused extension record belongs to another file now.
        if ((otherHeader.baseRecord & 0xFFFFFFFFu) != header.ownNumber) break;
        RunsInRecord(other, volume.recordBytes, type, extent);
      }
      if (!extent.empty()) any = true;
      AppendExtentRuns(gathered, extent);
    }
    if (any) {
      out.insert(out.end(), gathered.begin(), gathered.end());
      return kSuccess;
    }
  }
  return RunsInRecord(record, volume.recordBytes, type, out);
}

// Gathers what the engines need in one walk, without following the attribute list, so names and
// data held in extension records are not in the result. `out` is reset first and keeps nothing
// from an earlier record.
bool SummariseFileRecord(ByteSpan record, uint32_t recordBytes, NtfsRecordSummary& out) {
  out = NtfsRecordSummary{};
  if (!ReadFileRecordHeader(record, out.header)) return false;
  AttributeWalker walker(record, recordBytes);
  while (auto attribute = walker.Next()) {
    const size_t attributeOffset = static_cast<size_t>(attribute->bytes.data() - record.data());
    switch (attribute->type) {
      case kAttrAttributeList:
        out.hasAttributeList = true;
        break;
      case kAttrFileName: {
        const ByteSpan content = attribute->ResidentContent();
        // This leaves only the switch: a name too short for its fixed fields is dropped and the
        // walk goes on.
        if (content.size() < kFileNameFixedBytes) break;
        NtfsFileName name;
        name.parent = LeU32(content, kFileNameParent);
        name.created = LeU64(content, kFileNameCreated);
        name.modified = LeU64(content, kFileNameModified);
        name.accessed = LeU64(content, kFileNameAccessed);
        name.dataSize = LeU64(content, kFileNameDataSize);
        const size_t characters = content[kFileNameLength];
        name.nameSpace = content[kFileNameSpace];
        // The stored length is trimmed to the bytes that are present, so a damaged count cannot
        // reach past the attribute.
        const size_t nameBytes = std::min(characters * 2, content.size() - kFileNameFixedBytes);
        name.name = Utf16LeToUtf8(content.subspan(kFileNameFixedBytes, nameBytes));
        out.names.push_back(std::move(name));
        break;
      }
      case kAttrData: {
        NtfsDataInfo data;
        data.present = true;
        data.resident = !attribute->nonResident;
        data.named = attribute->nameLength != 0;
        data.attributeOffset = static_cast<uint32_t>(attributeOffset);
        if (data.resident) {
          const ByteSpan content = attribute->ResidentContent();
          // The offset is counted from the start of the record, so ReadNtfsFileData can take
          // resident bytes straight from its buffer. Empty or out-of-bounds content gives offset 0
          // and length 0.
          data.contentOffset = content.empty() ? 0 : static_cast<uint32_t>(content.data() - record.data());
          data.contentLength = static_cast<uint32_t>(content.size());
          data.size = content.size();
        } else {
          data.size = attribute->DataSize();
        }
        // `firstData` takes the first stream of any kind, `unnamedData` the first without a name.
        // They differ when a named stream comes first.
        if (!out.firstData.present) out.firstData = data;
        if (!data.named && !out.unnamedData.present) out.unnamedData = data;
        break;
      }
      default:
        break;
    }
  }
  return true;
}

// Units are assembled byte by byte, so neither the host's byte order nor the alignment of the
// input matters. An odd last byte is dropped.
std::string Utf16LeToUtf8(ByteSpan utf16le) {
  std::u16string units(utf16le.size() / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) units[i] = static_cast<char16_t>(LeU16(utf16le, 2 * i));
  return Utf16ToUtf8(units);
}

}  // namespace zelvo
