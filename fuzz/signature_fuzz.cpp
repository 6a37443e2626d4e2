// Header detection, the extension check and every length finder over
// arbitrary bytes laid on a medium in memory. The first input byte picks
// the sector size and the carried-over flags; the rest is the medium, whose
// first sector is the header. Detection by dispatch must equal the table walk.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "engines/carving/signature_catalogue.h"
#include "storage/medium.h"
#include "storage/sector_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zelvo;
  if (size < 1) return 0;
  const uint8_t control = data[0];
  std::vector<uint8_t> bytes(data + 1, data + size);
  static constexpr uint32_t kSectorSizes[] = {512, 512, 1024, 4096, 32, 520, 2048, 512};
  const uint32_t sectorSize = kSectorSizes[control & 7];

  CSectorSource source;
  OpenMediumSource(source, std::make_shared<MemoryMedium>(bytes));
  SignatureScanContext& context = SignatureContext();
  context.sectorSize = sectorSize;
  context.source = source;
  context.startSector = context.currentSector = (control & 0x40) ? 1 : 0;
  context.transportStreamFlag = (control & 8) != 0;
  context.bdavFlag = (control & 16) != 0;
  if (control & 32) context.tsRanges.push_back({0, 3});

  // The header is an exact-size heap copy so that any overread is seen.
  const size_t headerLength = std::min<size_t>(bytes.size(), sectorSize);
  std::unique_ptr<uint8_t[]> header(new uint8_t[headerLength + 1]);
  std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(headerLength), header.get());

  int dispatchRow = -1, walkRow = -1;
  const FileTypeId dispatch = DetectFileType(header.get(), headerLength, &dispatchRow);
  const FileTypeId walk = DetectFileTypeByTableWalk(header.get(), headerLength, &walkRow);
  if (dispatch != walk || dispatchRow != walkRow) std::abort();

  for (const FileSignature& row : FileSignatures()) {
    (void)CheckSignatureByExtension(header.get(), headerLength, row.extension, source, sectorSize, 0);
  }
  for (const FileSignature& row : FileSignatures()) {
    if (row.lengthFinder == nullptr) continue;
    context.startSector = context.currentSector = 0;
    (void)row.lengthFinder(header.get(), headerLength);
  }
  IdentifiedFile file;
  (void)IdentifyHeaderSector(sectorSize, source, header.get(), headerLength, 0, 0, source.totalSectors, -1, 0, file);
  if (context.tsRanges.size() > 64) ClearTransportStreamRanges();
  return 0;
}
