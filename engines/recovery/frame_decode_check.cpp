#include "engines/recovery/frame_decode_check.h"

#ifdef ZELVO_HAVE_LIBAV
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}
#endif

namespace zelvo {

#ifdef ZELVO_HAVE_LIBAV

namespace {

struct Demuxer {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  ~Demuxer() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
  }
};

// Reads packets of `stream` until a frame decodes; false at the end of the
// file or on a damaged packet.
bool DecodeOneFrame(Demuxer& d, int stream, bool flushAtEnd) {
  for (int packets = 0; packets < 4096; ++packets) {
    const int read = av_read_frame(d.format, d.packet);
    if (read < 0) {
      if (!flushAtEnd) return false;
      avcodec_send_packet(d.codec, nullptr);
      return avcodec_receive_frame(d.codec, d.frame) == 0;
    }
    if (d.packet->stream_index != stream) {
      av_packet_unref(d.packet);
      continue;
    }
    const int sent = avcodec_send_packet(d.codec, d.packet);
    av_packet_unref(d.packet);
    if (sent < 0 && sent != AVERROR(EAGAIN)) return false;
    const int got = avcodec_receive_frame(d.codec, d.frame);
    if (got == 0) return true;
    if (got != AVERROR(EAGAIN)) return false;
  }
  return false;
}

}  // namespace

bool FrameDecodingAvailable() { return true; }

bool DecodeFirstAndLastFrames(const std::filesystem::path& file) {
  av_log_set_level(AV_LOG_QUIET);
  Demuxer d;
  if (!d.packet || !d.frame) return false;
  if (avformat_open_input(&d.format, file.c_str(), nullptr, nullptr) < 0) return false;
  if (avformat_find_stream_info(d.format, nullptr) < 0) return false;
  const AVCodec* decoder = nullptr;
  int stream = av_find_best_stream(d.format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
  if (stream < 0) stream = av_find_best_stream(d.format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
  if (stream < 0 || decoder == nullptr) return false;
  d.codec = avcodec_alloc_context3(decoder);
  if (!d.codec || avcodec_parameters_to_context(d.codec, d.format->streams[stream]->codecpar) < 0) return false;
  d.codec->err_recognition |= AV_EF_EXPLODE;
  if (avcodec_open2(d.codec, decoder, nullptr) < 0) return false;
  if (!DecodeOneFrame(d, stream, true)) return false;
  // The last frames: seek back from the end to a key frame and decode on.
  const AVStream* s = d.format->streams[stream];
  const int64_t end = s->duration > 0 ? s->start_time + s->duration
                                      : av_rescale_q(d.format->duration, AV_TIME_BASE_Q, s->time_base);
  if (end <= 0) return true;
  if (av_seek_frame(d.format, stream, end, AVSEEK_FLAG_BACKWARD) < 0) return false;
  avcodec_flush_buffers(d.codec);
  bool any = false;
  while (DecodeOneFrame(d, stream, false)) any = true;
  avcodec_send_packet(d.codec, nullptr);
  while (avcodec_receive_frame(d.codec, d.frame) == 0) any = true;
  return any;
}

#else

bool FrameDecodingAvailable() { return false; }
bool DecodeFirstAndLastFrames(const std::filesystem::path&) { return false; }

#endif

}  // namespace zelvo
