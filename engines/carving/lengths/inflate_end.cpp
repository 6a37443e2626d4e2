/*
 * Finds where a compressed stream ends by inflating it through zlib in 64 KiB pieces and counting
 * the input consumed. The inflated bytes land in a buffer that is overwritten on each pass, so
 * memory use does not grow with the output.
 */
#include "engines/carving/lengths/inflate_end.h"

#include "engines/carving/lengths/zlib_use.h"

#include <algorithm>
#include <vector>

namespace zelvo {

std::optional<InflatedStream> InflateToEnd(RunBytes& bytes, uint64_t offset, uint64_t cap, int windowBits,
                                           uint64_t outputLimit) {
#if !defined(ZELVO_HAVE_ZLIB)
  (void)bytes, (void)offset, (void)cap, (void)windowBits, (void)outputLimit;
  return std::nullopt;  // a stream's end is not known without zlib
#else
  z_stream stream{};
  if (inflateInit2(&stream, windowBits) != Z_OK) return std::nullopt;
  std::vector<uint8_t> in(1 << 16), out(1 << 16);
  int status = Z_OK;
  while (status == Z_OK && offset < cap && offset < bytes.available()) {
    const auto take = static_cast<size_t>(std::min<uint64_t>({in.size(), cap - offset, bytes.available() - offset}));
    if (!bytes.Read(offset, in.data(), take)) break;
    stream.next_in = in.data();
    stream.avail_in = static_cast<uInt>(take);
    while (stream.avail_in > 0 && status == Z_OK) {
      stream.next_out = out.data();
      stream.avail_out = static_cast<uInt>(out.size());
      // A gzip trailer is consumed and checked by zlib itself before it reports Z_STREAM_END.
      status = inflate(&stream, Z_NO_FLUSH);
      if (stream.total_out > outputLimit) status = Z_DATA_ERROR;
    }
    // Input left over after the stream's end belongs to whatever follows, so it is not counted.
    offset += take - stream.avail_in;
  }
  const InflatedStream result{offset, stream.total_out};
  inflateEnd(&stream);
  // Running into cap, a failed read or the output limit leaves another status, so a truncated
  // stream yields nothing.
  if (status != Z_STREAM_END) return std::nullopt;
  return result;
#endif
}

}  // namespace zelvo
