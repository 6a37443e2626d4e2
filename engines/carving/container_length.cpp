/*
 * Picks, by type number, the walker that can tell where a carved file ends and runs it over the
 * sectors from the file's first one. A single constant table joins type number, walker and size
 * cap, and both the length lookup and the test for a walker search it. The extension lookup is a
 * separate step that takes a length as input, opens its own view of the same sectors and chooses
 * its reader by type number, not from the table. This code keeps no state between calls.
 */
#include "engines/carving/container_length.h"

#include "engines/carving/lengths/structure_walkers.h"

namespace zelvo {
namespace {

// 64 bits wide because the larger caps need it: 4096 * kMiB is 4294967296, one more than 32 bits
// can hold.
constexpr uint64_t kMiB = 1ull << 20;

// The walker is a plain function pointer, which lets the table be a compile-time constant. A
// walker with other parameters needs a wrapper of this signature.
struct StructureRow {
  int32_t typeId;
  uint64_t (*walker)(RunBytes&, uint64_t cap);
  uint64_t cap;
};

// TransportStreamLength takes a third argument that a table row cannot carry, so each value used
// gets its own wrapper.
uint64_t Transport188(RunBytes& bytes, uint64_t cap) { return TransportStreamLength(bytes, cap, 188); }
uint64_t Transport192(RunBytes& bytes, uint64_t cap) { return TransportStreamLength(bytes, cap, 192); }

// One row per kind whose format says where it ends.
constexpr StructureRow kStructureRows[] = {
    {15, MpegProgramLength, kMaxContainerBytes},  // mpeg
    {16, IsoMediaLength, kMaxContainerBytes},     // 3gp
    {17, IsoMediaLength, kMaxContainerBytes},     // mov
    {18, IsoMediaLength, kMaxContainerBytes},     // mp4 (and m4a)
    {19, MatroskaLength, kMaxContainerBytes},     // mkv
    {20, Transport188, kMaxContainerBytes},       // ts
    {47, Transport192, kMaxContainerBytes},       // mts, m2ts
    {22, RiffLength, kMaxContainerBytes},         // avi
    {23, RealMediaLength, kMaxContainerBytes},    // rm
    {24, AsfLength, kMaxContainerBytes},          // asf, wmv, wma
    {26, SwfLength, 256 * kMiB},                  // swf
    {27, FlvLength, kMaxContainerBytes},          // flv
    {48, MxfLength, kMaxContainerBytes},          // mxf
    {11, MpegAudioLength, 256 * kMiB},            // mp2
    {12, MpegAudioLength, 1024 * kMiB},           // mp3
    {21, RiffLength, 4096 * kMiB},                // wav
    {10, JpegLength, 256 * kMiB},                 // jpg
    {29, BmpLength, 256 * kMiB},                  // bmp
    {30, PngLength, 256 * kMiB},                  // png
    {31, GifLength, 256 * kMiB},                  // gif
    {28, PsdLength, 2048 * kMiB},                 // psd
    {32, TiffLength, 2048 * kMiB},                // tif
    {0, CompoundFileLength, 1024 * kMiB},         // doc
    {2, CompoundFileLength, 1024 * kMiB},         // ole
    {3, CompoundFileLength, 1024 * kMiB},         // xls
    {5, CompoundFileLength, 1024 * kMiB},         // ppt
    {44, CompoundFileLength, 1024 * kMiB},        // fla
    {1, ZipLength, 4096 * kMiB},                  // docx
    {4, ZipLength, 4096 * kMiB},                  // xlsx
    {6, ZipLength, 4096 * kMiB},                  // pptx
    {7, ZipLength, 4096 * kMiB},                  // mso07
    {35, ZipLength, 4096 * kMiB},                 // zip
    {8, PdfLength, 1024 * kMiB},                  // pdf
    {36, GzipLength, 4096 * kMiB},                // gz
    {34, SevenZipLength, kMaxContainerBytes},     // 7z
    {37, RarLength, kMaxContainerBytes},          // rar
    {33, CabinetLength, 2048 * kMiB},             // cab
    {39, SqliteLength, 4096 * kMiB},              // db (SQLite)
    {50, HeifLength, 256 * kMiB},                 // heic
    {51, HeifLength, 256 * kMiB},                 // heif
    {52, HeifLength, 256 * kMiB},                 // avif
    {53, IsoMediaLength, 1024 * kMiB},            // cr3
    {54, WebpLength, 256 * kMiB},                 // webp
    {55, JpegXlLength, 256 * kMiB},               // jxl
    {56, OrfLength, 1024 * kMiB},                 // orf
    {57, Rw2Length, 1024 * kMiB},                 // rw2
    {58, RafLength, 1024 * kMiB},                 // raf
    {59, FlacLength, 4096 * kMiB},                // flac
    {60, OggLength, 4096 * kMiB},                 // ogg
    {61, OggLength, 4096 * kMiB},                 // opus
    {62, AiffLength, 4096 * kMiB},                // aiff
    {63, AiffLength, 4096 * kMiB},                // aifc
    {64, AdtsLength, 1024 * kMiB},                // aac
    {65, AmrLength, 256 * kMiB},                  // amr
};

// A linear search in which the first match wins, so a second row with the same type number would
// never be reached. The pointer leads into the constant table and stays valid for the whole run.
const StructureRow* RowOf(int32_t typeId) {
  for (const StructureRow& row : kStructureRows) {
    if (row.typeId == typeId) return &row;
  }
  return nullptr;
}

// These are the same type numbers that the table pairs with ZipLength; a new ZIP-based kind has to
// be added in both places.
bool IsZipKind(int32_t typeId) { return typeId == 1 || typeId == 4 || typeId == 6 || typeId == 7 || typeId == 35; }

}  // namespace

// True promises only that a walk can be tried; ContainerLength may still give 0 for a damaged or
// unclear file.
bool HasStructureLength(int32_t typeId) { return RowOf(typeId) != nullptr; }

uint64_t ContainerLength(int32_t typeId, CSectorSource& source, uint64_t firstSector, uint32_t sectorSize,
                         const std::function<bool()>& stopped) {
  const StructureRow* row = RowOf(typeId);
  // An unknown kind and an unusable sector size give the same 0 as a failed walk, so the result
  // alone does not tell them apart.
  if (row == nullptr || sectorSize == 0 || sectorSize > kReadPieceBytes) return 0;
  RunBytes bytes(source, firstSector, sectorSize, stopped);
  return row->walker(bytes, row->cap);
}

// Takes no stop callback, unlike ContainerLength, so the caller cannot cancel it through this
// call.
std::string StructureExtension(int32_t typeId, CSectorSource& source, uint64_t firstSector, uint32_t sectorSize,
                               uint64_t length) {
  if (sectorSize == 0 || sectorSize > kReadPieceBytes) return {};
  RunBytes bytes(source, firstSector, sectorSize);
  if (IsZipKind(typeId)) return ZipFamilyExtension(bytes, length);
  // Type 53 is also measured by IsoMediaLength but is left out here, so it keeps the catalogue's
  // extension.
  if (typeId == 16 || typeId == 17 || typeId == 18) return IsoMediaExtension(bytes, length);
  if (typeId == 19) return MatroskaExtension(bytes, length);
  if (typeId == 32) return TiffRawExtension(bytes, length);
  return {};
}

}  // namespace zelvo
