#include "engines/recovery/frame_decode_check.h"

#ifdef ZELVO_HAVE_LIBAV
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}
#include <dlfcn.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#endif

namespace zelvo {

#ifdef ZELVO_HAVE_LIBAV

namespace {

// The decoding libraries are loaded when a check first needs them, so that
// the commands that check nothing (info, scan, media) never map them and
// their own dependencies. Each function, by the library that has it:
#define ZELVO_LIBAV_FUNCTIONS(X) \
  X(format, av_find_best_stream) \
  X(util, av_frame_alloc) \
  X(util, av_frame_free) \
  X(util, av_log_set_level) \
  X(util, av_mallocz) \
  X(codec, av_new_packet) \
  X(codec, av_packet_alloc) \
  X(codec, av_packet_free) \
  X(codec, av_packet_unref) \
  X(format, av_read_frame) \
  X(util, av_rescale_q) \
  X(format, avformat_index_get_entries_count) \
  X(format, avformat_index_get_entry) \
  X(format, av_seek_frame) \
  X(codec, avcodec_alloc_context3) \
  X(codec, avcodec_find_decoder) \
  X(codec, avcodec_flush_buffers) \
  X(codec, avcodec_free_context) \
  X(codec, avcodec_open2) \
  X(codec, avcodec_parameters_to_context) \
  X(codec, avcodec_receive_frame) \
  X(codec, avcodec_send_packet) \
  X(format, avformat_close_input) \
  X(format, avformat_find_stream_info) \
  X(format, avformat_open_input)

#define ZELVO_TEXT(x) #x
#define ZELVO_SONAME(name, major) "lib" name ".so." ZELVO_TEXT(major)

struct LibAv {
  bool loaded = false;
#define ZELVO_LIBAV_MEMBER(library, name) decltype(&::name) name = nullptr;
  ZELVO_LIBAV_FUNCTIONS(ZELVO_LIBAV_MEMBER)
#undef ZELVO_LIBAV_MEMBER
};

// The libraries of the major versions this was built against; handles are
// kept for the life of the process.
LibAv LoadLibAv() {
  LibAv av;
  void* util = ::dlopen(ZELVO_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
  void* codec = ::dlopen(ZELVO_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
  void* format = ::dlopen(ZELVO_SONAME("avformat", LIBAVFORMAT_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
  if (util == nullptr || codec == nullptr || format == nullptr) return av;
  bool all = true;
#define ZELVO_LIBAV_LOAD(library, name)                                     \
  av.name = reinterpret_cast<decltype(&::name)>(::dlsym(library, #name)); \
  all = all && av.name != nullptr;
  ZELVO_LIBAV_FUNCTIONS(ZELVO_LIBAV_LOAD)
#undef ZELVO_LIBAV_LOAD
  av.loaded = all;
  return av;
}

const LibAv& Av() {
  static const LibAv av = LoadLibAv();
  return av;
}

struct CodecFree {
  void operator()(AVCodecContext* c) const { Av().avcodec_free_context(&c); }
};
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFree>;

struct Media {
  AVFormatContext* format = nullptr;
  std::vector<CodecPtr> decoders;  // by stream; null for streams not decoded
  AVPacket* packet = Av().av_packet_alloc();
  AVFrame* frame = Av().av_frame_alloc();
  ~Media() {
    Av().av_frame_free(&frame);
    Av().av_packet_free(&packet);
    decoders.clear();
    Av().avformat_close_input(&format);
  }
};

// Opens a decoder for each audio and video stream; a sampled decode skips
// rebuilding the video pictures.
bool OpenDecoders(Media& m, DecodeDepth depth = DecodeDepth::kFull) {
  m.decoders.resize(m.format->nb_streams);
  bool any = false;
  const bool sampled = depth == DecodeDepth::kSampled;
  for (unsigned i = 0; i < m.format->nb_streams; ++i) {
    const AVCodecParameters* par = m.format->streams[i]->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_VIDEO && par->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    const AVCodec* decoder = Av().avcodec_find_decoder(par->codec_id);
    if (decoder == nullptr) continue;
    CodecPtr codec(Av().avcodec_alloc_context3(decoder));
    if (!codec || Av().avcodec_parameters_to_context(codec.get(), par) < 0) return false;
    codec->err_recognition |= AV_EF_EXPLODE | AV_EF_CRCCHECK | AV_EF_BITSTREAM;
    if (sampled && par->codec_type == AVMEDIA_TYPE_VIDEO) {
      // Every slice is still entropy-decoded, which is what breaks on bytes
      // that are not this frame's; the picture itself is not rebuilt.
      codec->skip_loop_filter = AVDISCARD_ALL;
      codec->skip_idct = AVDISCARD_ALL;
      // On the caller's thread: a recovery checks several copies at once
      // on its own workers. (Frame threads, besides, abort the whole
      // process, an assertion inside the decoder, on some damaged MPEG-4
      // streams.)
      codec->thread_count = 1;
    }
    if (Av().avcodec_open2(codec.get(), decoder, nullptr) < 0) return false;
    m.decoders[i] = std::move(codec);
    any = true;
  }
  return any;
}

// Sends one packet (null: the end) and takes the frames it gives. False on
// a decoding error. `frames` counts the frames.
bool Decode(Media& m, AVCodecContext* codec, const AVPacket* packet, uint64_t& frames) {
  const int sent = Av().avcodec_send_packet(codec, packet);
  if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_EOF) return false;
  for (;;) {
    const int got = Av().avcodec_receive_frame(codec, m.frame);
    if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
    if (got < 0) return false;
    ++frames;
  }
}

// Decodes packets until the end of the file or `limit` packets; false on
// the first error.
bool DecodePackets(Media& m, uint64_t limit, uint64_t& frames) {
  for (uint64_t n = 0; n < limit; ++n) {
    if (Av().av_read_frame(m.format, m.packet) < 0) break;
    AVCodecContext* codec = m.decoders[m.packet->stream_index].get();
    const bool ok = codec == nullptr || Decode(m, codec, m.packet, frames);
    Av().av_packet_unref(m.packet);
    if (!ok) return false;
  }
  for (const CodecPtr& codec : m.decoders) {
    if (codec && !Decode(m, codec.get(), nullptr, frames)) return false;
  }
  return true;
}

// The key frames of the video that the sample decodes: spread evenly
// across the whole file, the first and the last among them, as many as
// make up kSampleKeyShare of the file's bytes. Empty when the demuxer
// indexes no key frames.
std::vector<int64_t> SampledKeyFrames(AVStream* video, uint64_t fileBytes) {
  struct Key {
    int64_t timestamp;
    uint64_t bytes;
  };
  std::vector<Key> keys;
  uint64_t keyBytes = 0;
  const int entries = Av().avformat_index_get_entries_count(video);
  for (int i = 0; i < entries; ++i) {
    const AVIndexEntry* entry = Av().avformat_index_get_entry(video, i);
    if (entry == nullptr || !(entry->flags & AVINDEX_KEYFRAME)) continue;
    keys.push_back({entry->timestamp, static_cast<uint64_t>(std::max(entry->size, 0))});
    keyBytes += keys.back().bytes;
  }
  std::vector<int64_t> chosen;
  if (keys.empty()) return chosen;
  const uint64_t budget = std::max<uint64_t>(fileBytes / kSampleKeyShare, 1);
  const size_t step = keyBytes <= budget ? 1 : static_cast<size_t>((keyBytes + budget - 1) / budget);
  for (size_t i = 0; i < keys.size(); i += step) chosen.push_back(keys[i].timestamp);
  if (chosen.back() != keys.back().timestamp) chosen.push_back(keys.back().timestamp);
  return chosen;
}

// A sampled decode of a file past kSampleEveryFrameBytes: every audio frame,
// then each chosen key frame of the main video on its own (the demuxer
// seeks to it through its index, so the other frames are not even read).
// Nothing decoded when the video has no index of key frames: the caller
// decodes the usual way.
std::optional<bool> DecodeKeyFrameSample(Media& m, uint64_t fileBytes) {
  const int stream = Av().av_find_best_stream(m.format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (stream < 0 || m.decoders[static_cast<size_t>(stream)] == nullptr) return std::nullopt;
  AVStream* video = m.format->streams[stream];
  const std::vector<int64_t> keys = SampledKeyFrames(video, fileBytes);
  if (keys.empty()) return std::nullopt;
  uint64_t frames = 0;
  // The audio first, with the video streams passed over by the demuxer.
  bool audio = false;
  for (unsigned i = 0; i < m.format->nb_streams; ++i) {
    const bool isAudio = m.format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
    m.format->streams[i]->discard = isAudio ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    audio = audio || (isAudio && m.decoders[i] != nullptr);
  }
  if (audio && !DecodePackets(m, UINT64_MAX, frames)) return false;
  for (unsigned i = 0; i < m.format->nb_streams; ++i) {
    m.format->streams[i]->discard = static_cast<int>(i) == stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  }
  AVCodecContext* codec = m.decoders[static_cast<size_t>(stream)].get();
  for (const int64_t key : keys) {
    if (Av().av_seek_frame(m.format, stream, key, AVSEEK_FLAG_BACKWARD) < 0) return false;
    Av().avcodec_flush_buffers(codec);
    if (Av().av_read_frame(m.format, m.packet) < 0) return false;
    const uint64_t before = frames;
    const bool ok = m.packet->stream_index == stream && Decode(m, codec, m.packet, frames);
    Av().av_packet_unref(m.packet);
    // The frame held for reordering comes out at the end of the stream.
    if (!ok || !Decode(m, codec, nullptr, frames) || frames == before) return false;
  }
  return true;
}

}  // namespace

bool FrameDecodingAvailable() { return Av().loaded; }

bool DecodeFrames(const std::filesystem::path& file, DecodeDepth depth) {
  if (!Av().loaded) return false;
  Av().av_log_set_level(AV_LOG_QUIET);
  Media m;
  if (!m.packet || !m.frame) return false;
  if (Av().avformat_open_input(&m.format, file.c_str(), nullptr, nullptr) < 0) return false;
  std::error_code ec;
  const uint64_t size = std::filesystem::file_size(file, ec);
  // The MP4 family states its streams' set-up in its sample tables: the
  // sampled decode does not decode frames ahead to find it.
  const bool tablesSay = std::string_view(m.format->iformat->name).substr(0, 4) == "mov,";
  const bool sampleKeys = depth == DecodeDepth::kSampled && !ec && size > kSampleEveryFrameBytes;
  if ((!(sampleKeys && tablesSay) && Av().avformat_find_stream_info(m.format, nullptr) < 0) || !OpenDecoders(m, depth)) {
    return false;
  }
  uint64_t frames = 0;
  if (sampleKeys) {
    if (const std::optional<bool> sampled = DecodeKeyFrameSample(m, size)) return *sampled;
  }
  if (depth == DecodeDepth::kSampled || (!ec && size <= kDecodeWholeBytes)) {
    return DecodePackets(m, UINT64_MAX, frames) && frames > 0;
  }
  // A large file: its first frames, then from the key frame before its end.
  if (!DecodePackets(m, 64, frames) || frames == 0) return false;
  const int stream = Av().av_find_best_stream(m.format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const AVStream* s = m.format->streams[stream >= 0 ? stream : 0];
  const int64_t end = s->duration > 0 ? s->start_time + s->duration
                                      : Av().av_rescale_q(m.format->duration, AV_TIME_BASE_Q, s->time_base);
  if (Av().av_seek_frame(m.format, s->index, end, AVSEEK_FLAG_BACKWARD) < 0) return false;
  for (const CodecPtr& codec : m.decoders) {
    if (codec) Av().avcodec_flush_buffers(codec.get());
  }
  const uint64_t before = frames;
  return DecodePackets(m, 4096, frames) && frames > before;
}

DecodedFrames CountDecodedFrames(const std::filesystem::path& file) {
  if (!Av().loaded) return {};
  Av().av_log_set_level(AV_LOG_QUIET);
  DecodedFrames counts;
  Media m;
  if (!m.packet || !m.frame) return counts;
  if (Av().avformat_open_input(&m.format, file.c_str(), nullptr, nullptr) < 0) return counts;
  if (Av().avformat_find_stream_info(m.format, nullptr) < 0 || !OpenDecoders(m)) return counts;
  counts.opened = true;
  const auto isVideo = [&](size_t stream) {
    return m.format->streams[stream]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
  };
  const auto decode = [&](size_t stream, const AVPacket* packet) {
    uint64_t frames = 0;
    if (!Decode(m, m.decoders[stream].get(), packet, frames)) ++counts.errors;
    (isVideo(stream) ? counts.videoFrames : counts.audioFrames) += frames;
  };
  while (Av().av_read_frame(m.format, m.packet) >= 0) {
    const size_t stream = static_cast<size_t>(m.packet->stream_index);
    if (m.decoders[stream]) {
      ++(isVideo(stream) ? counts.videoPackets : counts.audioPackets);
      decode(stream, m.packet);
    }
    Av().av_packet_unref(m.packet);
  }
  for (size_t stream = 0; stream < m.decoders.size(); ++stream) {
    if (m.decoders[stream]) decode(stream, nullptr);
  }
  return counts;
}

bool UnitDecodesWithConfig(bool hevc, std::span<const uint8_t> config, std::span<const uint8_t> unit) {
  if (!Av().loaded) return true;
  Av().av_log_set_level(AV_LOG_QUIET);
  const AVCodec* decoder = Av().avcodec_find_decoder(hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
  if (decoder == nullptr) return true;
  CodecPtr codec(Av().avcodec_alloc_context3(decoder));
  AVPacket* packet = Av().av_packet_alloc();
  AVFrame* frame = Av().av_frame_alloc();
  bool ok = false;
  if (codec && packet && frame) {
    codec->extradata = static_cast<uint8_t*>(Av().av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (codec->extradata) {
      std::copy(config.begin(), config.end(), codec->extradata);
      codec->extradata_size = static_cast<int>(config.size());
    }
    codec->err_recognition |= AV_EF_EXPLODE | AV_EF_BITSTREAM;
    if (codec->extradata && Av().avcodec_open2(codec.get(), decoder, nullptr) >= 0 &&
        Av().av_new_packet(packet, static_cast<int>(unit.size())) >= 0) {
      std::copy(unit.begin(), unit.end(), packet->data);
      packet->flags |= AV_PKT_FLAG_KEY;
      ok = Av().avcodec_send_packet(codec.get(), packet) >= 0 && Av().avcodec_send_packet(codec.get(), nullptr) >= 0 &&
           Av().avcodec_receive_frame(codec.get(), frame) >= 0 && !(frame->flags & AV_FRAME_FLAG_CORRUPT) &&
           frame->decode_error_flags == 0;
    }
  }
  Av().av_frame_free(&frame);
  Av().av_packet_free(&packet);
  return ok;
}

#else

bool FrameDecodingAvailable() { return false; }
bool DecodeFrames(const std::filesystem::path&, DecodeDepth) { return false; }
DecodedFrames CountDecodedFrames(const std::filesystem::path&) { return {}; }
bool UnitDecodesWithConfig(bool, std::span<const uint8_t>, std::span<const uint8_t>) { return true; }

#endif

}  // namespace zelvo
