// One walker per file kind that states its own end: each follows the
// structure of the file that starts at offset 0 of `bytes` and returns its
// length, or 0 when the structure does not parse cleanly inside `cap` and
// the medium (the catalogue's rule then decides the length).
#pragma once

#include <cstdint>
#include <string>

#include "engines/carving/lengths/run_bytes.h"

namespace zelvo {

// Pictures.
uint64_t JpegLength(RunBytes& bytes, uint64_t cap);
uint64_t PngLength(RunBytes& bytes, uint64_t cap);
uint64_t GifLength(RunBytes& bytes, uint64_t cap);
uint64_t BmpLength(RunBytes& bytes, uint64_t cap);
uint64_t TiffLength(RunBytes& bytes, uint64_t cap);
uint64_t PsdLength(RunBytes& bytes, uint64_t cap);

// Audio.
uint64_t MpegAudioLength(RunBytes& bytes, uint64_t cap);
uint64_t RiffLength(RunBytes& bytes, uint64_t cap);  // WAV, AVI with its AVIX extensions

// Video.
uint64_t IsoMediaLength(RunBytes& bytes, uint64_t cap);
// "m4a" for a movie that holds sound tracks only; empty otherwise.
std::string IsoMediaExtension(RunBytes& bytes, uint64_t length);
uint64_t MatroskaLength(RunBytes& bytes, uint64_t cap);
uint64_t MpegProgramLength(RunBytes& bytes, uint64_t cap);
uint64_t TransportStreamLength(RunBytes& bytes, uint64_t cap, uint32_t packetBytes);
uint64_t FlvLength(RunBytes& bytes, uint64_t cap);
uint64_t RealMediaLength(RunBytes& bytes, uint64_t cap);
uint64_t MxfLength(RunBytes& bytes, uint64_t cap);
uint64_t SwfLength(RunBytes& bytes, uint64_t cap);
uint64_t AsfLength(RunBytes& bytes, uint64_t cap);

// Documents and archives.
uint64_t ZipLength(RunBytes& bytes, uint64_t cap);
// "docx", "xlsx", "pptx", "odt", "ods", "odp", "apk", "jar" or "zip", from
// the names in the central directory of a zip that ends at `length`.
std::string ZipFamilyExtension(RunBytes& bytes, uint64_t length);
uint64_t PdfLength(RunBytes& bytes, uint64_t cap);
uint64_t GzipLength(RunBytes& bytes, uint64_t cap);
uint64_t SevenZipLength(RunBytes& bytes, uint64_t cap);
uint64_t RarLength(RunBytes& bytes, uint64_t cap);
uint64_t SqliteLength(RunBytes& bytes, uint64_t cap);
uint64_t CompoundFileLength(RunBytes& bytes, uint64_t cap);
uint64_t CabinetLength(RunBytes& bytes, uint64_t cap);

}  // namespace zelvo
