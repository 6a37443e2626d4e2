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
// The end of a TIFF's directories, strips and tiles, whatever its magic
// (the raw kinds that change it keep the TIFF layout behind it).
uint64_t TiffDirectoriesEnd(RunBytes& bytes, uint64_t cap, bool bigEndian);
uint64_t HeifLength(RunBytes& bytes, uint64_t cap);  // HEIC, HEIF, AVIF
uint64_t WebpLength(RunBytes& bytes, uint64_t cap);
uint64_t JpegXlLength(RunBytes& bytes, uint64_t cap);  // the box form
uint64_t OrfLength(RunBytes& bytes, uint64_t cap);
uint64_t Rw2Length(RunBytes& bytes, uint64_t cap);
uint64_t RafLength(RunBytes& bytes, uint64_t cap);
// "cr2", "nef", "arw", "dng" or "pef" for a TIFF that a maker's marker
// names as a camera's raw file; empty for a plain TIFF.
std::string TiffRawExtension(RunBytes& bytes, uint64_t length);

// Audio.
uint64_t MpegAudioLength(RunBytes& bytes, uint64_t cap);
uint64_t RiffLength(RunBytes& bytes, uint64_t cap);  // WAV, AVI with its AVIX extensions
uint64_t FlacLength(RunBytes& bytes, uint64_t cap);
uint64_t OggLength(RunBytes& bytes, uint64_t cap);   // Vorbis, Opus
uint64_t AiffLength(RunBytes& bytes, uint64_t cap);  // AIFF, AIFC
uint64_t AdtsLength(RunBytes& bytes, uint64_t cap);  // AAC
uint64_t AmrLength(RunBytes& bytes, uint64_t cap);

// Video.
uint64_t IsoMediaLength(RunBytes& bytes, uint64_t cap);
// "m4a" for a movie that holds sound tracks only; empty otherwise.
std::string IsoMediaExtension(RunBytes& bytes, uint64_t length);
uint64_t MatroskaLength(RunBytes& bytes, uint64_t cap);
// "webm" for a Matroska file whose document type says so; empty otherwise.
std::string MatroskaExtension(RunBytes& bytes, uint64_t length);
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
