// Where videos end: ISO media box chains (mp4, mov, 3gp), a Matroska
// segment, MPEG program stream packs, transport stream packets, FLV tags,
// RealMedia chunks, MXF KLV packets, the SWF header and ASF objects.
#include "engines/carving/lengths/zlib_use.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <vector>

#include "engines/carving/lengths/inflate_end.h"
#include "engines/carving/lengths/structure_walkers.h"

namespace zelvo {
namespace {

uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}

bool KnownTopLevelBox(const uint8_t* type) {
  static constexpr std::array<const char*, 16> kTypes = {"ftyp", "moov", "mdat", "free", "skip", "wide",
                                                         "uuid", "meta", "pdin", "moof", "mfra", "styp",
                                                         "sidx", "ssix", "prft", "pnot"};
  return std::any_of(kTypes.begin(), kTypes.end(), [&](const char* t) { return std::memcmp(type, t, 4) == 0; });
}

// The chain of top-level boxes; a complete movie has both "moov" and "mdat".
}  // namespace

uint64_t IsoMediaLength(RunBytes& bytes, uint64_t cap) {
  uint64_t offset = 0;
  bool movie = false, data = false;
  for (int boxes = 0; boxes < 4096; ++boxes) {
    uint8_t header[16];
    if (!bytes.Read(offset, header, 8)) break;
    const uint8_t* type = header + 4;
    // A second file type or movie box begins the next file.
    if (!KnownTopLevelBox(type) || (offset > 0 && std::memcmp(type, "ftyp", 4) == 0) ||
        (movie && std::memcmp(type, "moov", 4) == 0)) {
      break;
    }
    uint64_t size = Be32(header);
    uint64_t headerBytes = 8;
    if (size == 1) {
      if (!bytes.Read(offset + 8, header + 8, 8)) return 0;
      size = static_cast<uint64_t>(Be32(header + 8)) << 32 | Be32(header + 12);
      headerBytes = 16;
    }
    // Size 0 runs to the end of the file, which is what is not known.
    if (size < headerBytes || size > cap - offset || size > bytes.available() - offset) return 0;
    movie |= std::memcmp(type, "moov", 4) == 0;
    data |= std::memcmp(type, "mdat", 4) == 0;
    offset += size;
  }
  return movie && data ? offset : 0;
}

namespace {

// An EBML variable-length number at `p` (at most 8 bytes available);
// `length` receives its byte count, 0 when malformed.
uint64_t ReadVint(const uint8_t* p, bool keepMarker, int& length, bool& unknown) {
  length = 0;
  unknown = false;
  if (p[0] == 0) return 0;
  length = 1;
  while (!(p[0] & (0x80 >> (length - 1)))) ++length;
  uint64_t value = keepMarker ? p[0] : (p[0] & (0xFF >> length));
  bool allOnes = value == static_cast<uint64_t>(0xFF >> length);
  for (int i = 1; i < length; ++i) {
    value = value << 8 | p[i];
    allOnes &= p[i] == 0xFF;
  }
  unknown = !keepMarker && allOnes;
  return value;
}

}  // namespace

// The EBML header followed by one segment of known size.
uint64_t MatroskaLength(RunBytes& bytes, uint64_t cap) {
  uint8_t head[12];
  uint64_t offset = 0;
  uint64_t expectedIds[] = {0x1A45DFA3, 0x18538067};
  for (uint64_t expected : expectedIds) {
    std::memset(head, 0, sizeof head);
    const uint64_t room = bytes.available() - std::min(offset, bytes.available());
    if (room < 2 || !bytes.Read(offset, head, static_cast<size_t>(std::min<uint64_t>(sizeof head, room)))) return 0;
    int idLength = 0, sizeLength = 0;
    bool unknown = false;
    if (ReadVint(head, true, idLength, unknown) != expected || idLength == 0) return 0;
    const uint64_t size = ReadVint(head + idLength, false, sizeLength, unknown);
    if (sizeLength == 0 || unknown) return 0;
    const uint64_t end = offset + idLength + sizeLength;
    if (size > cap - end || size > bytes.available() - std::min(end, bytes.available())) return 0;
    offset = end + size;
  }
  return offset;
}

// Packs, system headers and packets of an MPEG program stream, up to its
// end code or the first bytes that start none of them.
uint64_t MpegProgramLength(RunBytes& bytes, uint64_t cap) {
  uint64_t offset = 0;
  bool packSeen = false;
  for (uint64_t units = 0; units < (cap >> 6); ++units) {
    uint8_t head[14];
    if (!bytes.Read(offset, head, 6) || head[0] != 0 || head[1] != 0 || head[2] != 1) break;
    const uint8_t code = head[3];
    uint64_t length = 0;
    if (code == 0xB9) return offset + 4;
    if (code == 0xBA) {
      if ((head[4] & 0xC0) == 0x40) {
        if (!bytes.Read(offset, head, 14)) break;
        length = 14 + (head[13] & 7);
      } else if ((head[4] & 0xF0) == 0x20) {
        length = 12;
      } else {
        break;
      }
      packSeen = true;
    } else if (code >= 0xBB) {
      length = 6 + (static_cast<uint64_t>(head[4]) << 8 | head[5]);
    } else {
      break;
    }
    if (length > cap - offset || length > bytes.available() - offset) break;
    offset += length;
  }
  return packSeen ? offset : 0;
}


namespace {

// The offset and size of the first child box of `type` inside [from, end).
std::optional<std::pair<uint64_t, uint64_t>> ChildBox(RunBytes& bytes, uint64_t from, uint64_t end, const char* type) {
  for (int boxes = 0; boxes < 4096 && from + 8 <= end; ++boxes) {
    const auto size = bytes.Be32(from);
    if (!size || *size < 8 || *size > end - from) return std::nullopt;
    if (bytes.Equal(from + 4, type)) return std::make_pair(from, static_cast<uint64_t>(*size));
    from += *size;
  }
  return std::nullopt;
}

}  // namespace

std::string IsoMediaExtension(RunBytes& bytes, uint64_t length) {
  const auto movie = ChildBox(bytes, 0, length, "moov");
  if (!movie) return {};
  bool video = false, sound = false;
  uint64_t at = movie->first + 8;
  const uint64_t end = movie->first + movie->second;
  for (int tracks = 0; tracks < 64; ++tracks) {
    const auto track = ChildBox(bytes, at, end, "trak");
    if (!track) break;
    const auto media = ChildBox(bytes, track->first + 8, track->first + track->second, "mdia");
    const auto handler = media ? ChildBox(bytes, media->first + 8, media->first + media->second, "hdlr") : std::nullopt;
    if (handler) {
      video |= bytes.Equal(handler->first + 16, "vide");
      sound |= bytes.Equal(handler->first + 16, "soun");
    }
    at = track->first + track->second;
  }
  // A movie of sound alone is what players call an M4A.
  return sound && !video ? "m4a" : "";
}

namespace {

// The PIDs that belong to one transport stream: the fixed tables, then the
// program map PIDs its PAT lists and the elementary PIDs of those maps.
class StreamPids {
 public:
  StreamPids() {
    for (const uint16_t pid : {0x0000, 0x0001, 0x0002, 0x0010, 0x0011, 0x0012, 0x0013, 0x0014, 0x1FFF}) {
      state_[pid] = kTable;
    }
  }
  // Whether a packet on `pid` belongs to the stream. Until the PAT and all
  // the maps it names were read, any PID is taken in the first packets.
  bool Belongs(uint16_t pid, uint64_t packet) {
    if (state_[pid] != kUnknown) return true;
    if (patSeen_ && mapsPending_ == 0) return false;
    if (!patSeen_ && packet >= 16) return false;
    state_[pid] = kElementary;
    return true;
  }
  // Reads the section that starts in `payload` when `pid` carries the PAT or a map.
  void OnSectionStart(uint16_t pid, const uint8_t* payload, size_t length) {
    if (length < 1 || (pid != 0 && state_[pid] != kMap)) return;
    const size_t at = 1 + payload[0];  // pointer field
    if (at + 8 > length) return;
    const uint8_t* section = payload + at;
    const size_t sectionBytes = std::min<size_t>(3 + ((section[1] & 0x0F) << 8 | section[2]), length - at);
    if (pid == 0 && section[0] == 0x00 && !patSeen_) {
      patSeen_ = true;
      for (size_t entry = 8; entry + 4 + 4 <= sectionBytes; entry += 4) {
        const uint16_t program = static_cast<uint16_t>(section[entry] << 8 | section[entry + 1]);
        const auto map = static_cast<uint16_t>((section[entry + 2] & 0x1F) << 8 | section[entry + 3]);
        if (program != 0 && state_[map] != kMap) state_[map] = kMap, ++mapsPending_;
      }
    } else if (pid != 0 && section[0] == 0x02 && sectionBytes >= 12 && !mapsRead_.count(pid)) {
      mapsRead_.insert(pid);
      if (mapsPending_ > 0) --mapsPending_;
      const auto pcr = static_cast<uint16_t>((section[8] & 0x1F) << 8 | section[9]);
      if (state_[pcr] == kUnknown) state_[pcr] = kElementary;
      size_t entry = 12 + ((section[10] & 0x0F) << 8 | section[11]);
      while (entry + 5 + 4 <= sectionBytes) {
        const auto elementary = static_cast<uint16_t>((section[entry + 1] & 0x1F) << 8 | section[entry + 2]);
        if (state_[elementary] == kUnknown) state_[elementary] = kElementary;
        entry += 5 + ((section[entry + 3] & 0x0F) << 8 | section[entry + 4]);
      }
    }
  }

 private:
  enum : uint8_t { kUnknown, kTable, kMap, kElementary };
  std::array<uint8_t, 8192> state_{};
  bool patSeen_ = false;
  size_t mapsPending_ = 0;
  std::set<uint16_t> mapsRead_;
};

}  // namespace

uint64_t TransportStreamLength(RunBytes& bytes, uint64_t cap, uint32_t packetBytes) {
  // 188-byte packets, or 192 with a 4-byte time code before each.
  const uint64_t sync = packetBytes - 188;
  constexpr uint16_t kNullPid = 0x1FFF;
  StreamPids pids;
  // The continuity counter of each PID's last packet with payload (16: none yet).
  std::array<uint8_t, 8192> counters;
  counters.fill(16);
  uint64_t offset = 0;
  std::array<uint8_t, 188> packet{};
  for (uint64_t packets = 0; packets < (cap / packetBytes); ++packets) {
    if (!Fits(bytes, offset, packetBytes, cap) || !bytes.Read(offset + sync, packet.data(), 6) || packet[0] != 0x47) {
      break;
    }
    const auto pid = static_cast<uint16_t>((packet[1] & 0x1F) << 8 | packet[2]);
    // A packet of a PID the stream does not carry (a stray 0x47 in what
    // follows the file) ends it.
    if (!pids.Belongs(pid, packets)) break;
    // The stream's own counters go on from packet to packet; where they
    // break, another recording (which starts its counters afresh) begins.
    const uint8_t control = packet[3] >> 4 & 3, counter = packet[3] & 15;
    const bool payload = (control & 1) != 0;
    const bool discontinuity = (control & 2) != 0 && packet[4] > 0 && (packet[5] & 0x80) != 0;
    uint8_t& last = counters[pid];
    if (pid != kNullPid && payload) {
      if (last != 16 && !discontinuity && counter != ((last + 1) & 15) && counter != last) break;
      last = counter;
    }
    if (payload && (packet[1] & 0x40) != 0 && bytes.Read(offset + sync, packet.data(), packet.size())) {
      const size_t start = (control & 2) != 0 ? 5 + static_cast<size_t>(packet[4]) : 4;
      if (start < packet.size()) pids.OnSectionStart(pid, packet.data() + start, packet.size() - start);
    }
    offset += packetBytes;
  }
  return offset >= 4ull * packetBytes ? offset : 0;
}

uint64_t FlvLength(RunBytes& bytes, uint64_t cap) {
  const auto headerBytes = bytes.Be32(5);
  if (!bytes.Equal(0, "FLV") || !headerBytes || *headerBytes < 9 || bytes.Be32(*headerBytes) != 0u) return 0;
  uint64_t offset = *headerBytes + 4ull;
  uint64_t tags = 0;
  for (; tags < 100000000; ++tags) {
    const auto type = bytes.U8(offset);
    const auto size = bytes.Be24(offset + 1);
    if (!type || !size || ((*type & 0x1F) != 8 && (*type & 0x1F) != 9 && (*type & 0x1F) != 18)) break;
    const uint64_t length = 11ull + *size;
    // Each tag is followed by its own size, which closes it.
    if (!Fits(bytes, offset, length + 4, cap) || bytes.Be32(offset + length) != length) break;
    offset += length + 4;
  }
  return tags > 0 ? offset : 0;
}

uint64_t RealMediaLength(RunBytes& bytes, uint64_t cap) {
  static constexpr const char* kChunks[] = {".RMF", "PROP", "MDPR", "CONT", "DATA", "INDX", "RMMD", "RJMD", "RMJE"};
  uint64_t offset = 0;
  bool data = false;
  for (int chunks = 0; chunks < 1000000; ++chunks) {
    const auto size = bytes.Be32(offset + 4);
    const bool known = std::any_of(std::begin(kChunks), std::end(kChunks),
                                   [&](const char* id) { return bytes.Equal(offset, id); });
    if (!known || !size || *size < 8 || (chunks == 0) != bytes.Equal(offset, ".RMF")) break;
    if (!Fits(bytes, offset, *size, cap)) return 0;
    data |= bytes.Equal(offset, "DATA");
    offset += *size;
  }
  return data ? offset : 0;
}

uint64_t MxfLength(RunBytes& bytes, uint64_t cap) {
  static constexpr uint8_t kPrefix[] = {0x06, 0x0E, 0x2B, 0x34};
  uint64_t offset = 0;
  bool footer = false;
  for (uint64_t packets = 0; packets < 100000000; ++packets) {
    std::array<uint8_t, 17> key{};
    if (!bytes.Read(offset, key.data(), key.size()) || std::memcmp(key.data(), kPrefix, 4) != 0) break;
    // A footer partition pack (and after it the random index pack) closes the file.
    footer |= key[4] == 0x02 && key[5] == 0x05 && (key[13] == 0x04 || key[13] == 0x11);
    uint64_t length = key[16];
    uint64_t lengthBytes = 1;
    if (length & 0x80) {
      const uint64_t n = length & 0x7F;
      if (n == 0 || n > 8) break;
      std::array<uint8_t, 8> raw{};
      if (!bytes.Read(offset + 17, raw.data(), n)) break;
      length = 0;
      for (uint64_t i = 0; i < n; ++i) length = length << 8 | raw[i];
      lengthBytes += n;
    }
    if (length > cap || !Fits(bytes, offset, 16 + lengthBytes + length, cap)) return 0;
    offset += 16 + lengthBytes + length;
  }
  return footer ? offset : 0;
}

uint64_t SwfLength(RunBytes& bytes, uint64_t cap) {
  const auto declared = bytes.Le32(4);
  if (!declared || *declared < 8) return 0;
  if (bytes.Equal(0, "FWS")) return Fits(bytes, 0, *declared, cap) ? *declared : 0;
  if (!bytes.Equal(0, "CWS")) return 0;
  // zlib after the 8-byte header: the stream's own end is the file's.
  const auto stream = InflateToEnd(bytes, 8, cap, MAX_WBITS, *declared);
  return stream && stream->output + 8 == *declared ? stream->end : 0;
}

uint64_t AsfLength(RunBytes& bytes, uint64_t cap) {
  // Top-level objects: header, data and the index objects.
  static constexpr std::array<std::array<uint8_t, 16>, 5> kObjects = {{
      {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C},
      {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C},
      {0x90, 0x08, 0x00, 0x33, 0xB1, 0xE5, 0xCF, 0x11, 0x89, 0xF4, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB},
      {0xD3, 0x29, 0xE2, 0xD6, 0xDA, 0x35, 0xD1, 0x11, 0x90, 0x34, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xBE},
      {0xF8, 0x03, 0xB1, 0xFE, 0xAD, 0x12, 0x64, 0x4C, 0x84, 0x0F, 0x2A, 0x1D, 0x2F, 0x7A, 0xD4, 0x8C},
  }};
  uint64_t offset = 0;
  bool data = false;
  for (int objects = 0; objects < 64; ++objects) {
    std::array<uint8_t, 16> guid{};
    const auto size = bytes.Le64(offset + 16);
    if (!bytes.Read(offset, guid.data(), guid.size()) || !size) break;
    const auto kind = std::find(kObjects.begin(), kObjects.end(), guid);
    if (kind == kObjects.end() || (objects == 0) != (kind == kObjects.begin())) break;
    if (*size < 24 || !Fits(bytes, offset, *size, cap)) return 0;
    data |= kind == kObjects.begin() + 1;
    offset += *size;
  }
  return data ? offset : 0;
}

}  // namespace zelvo
