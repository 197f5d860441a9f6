// libavcodec behind the decoder seam.
#include "sim/dsp/dec_lavc.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/md5.h>
}

namespace dsp {

// The libavcodec state of one decoder. A non-null ctx is what counts as open; pkt and frame are
// allocated with it and reused for each unit.
struct LavcDec::Impl {
  bool mjpeg = false;
  const AVCodec* codec = nullptr;
  AVCodecContext* ctx = nullptr;
  AVPacket* pkt = nullptr;
  AVFrame* frame = nullptr;
};

LavcDec::LavcDec(bool mjpeg) : impl_(new Impl) { impl_->mjpeg = mjpeg; }
LavcDec::~LavcDec() { close(); }

bool LavcDec::is_open() const { return impl_->ctx != nullptr; }

// Also cleans up after a half-finished open(): each pointer is tested by itself and the free calls
// null it, so closing twice does no harm.
void LavcDec::close() {
  if (impl_->ctx) avcodec_free_context(&impl_->ctx);
  if (impl_->pkt) av_packet_free(&impl_->pkt);
  if (impl_->frame) av_frame_free(&impl_->frame);
}

int LavcDec::open() {
  close();
  impl_->codec = avcodec_find_decoder(impl_->mjpeg ? AV_CODEC_ID_MJPEG : AV_CODEC_ID_H264);
  if (!impl_->codec) return -1;
  impl_->ctx = avcodec_alloc_context3(impl_->codec);
  impl_->pkt = av_packet_alloc();
  impl_->frame = av_frame_alloc();
  if (!impl_->ctx || !impl_->pkt || !impl_->frame) {
    close();
    return -1;
  }
  // Frame threading would hold pictures back for further units.
  impl_->ctx->thread_count = 1;
  if (avcodec_open2(impl_->ctx, impl_->codec, nullptr) < 0) {
    close();
    return -1;
  }
  return 0;
}

// Pictures the decoder has ready, as packed 4:2:0.
static void receive(AVCodecContext* ctx, AVFrame* f, std::vector<DecPicture>& out) {
  // One packet may release no picture or several, so this reads until the decoder gives no more.
  while (avcodec_receive_frame(ctx, f) == 0) {
    DecPicture p;
    p.width = uint32_t(f->width);
    p.height = uint32_t(f->height);
    p.tag = f->pts;
    p.damaged = (f->decode_error_flags != 0) || (f->flags & AV_FRAME_FLAG_CORRUPT);
    if (f->format == AV_PIX_FMT_YUV420P || f->format == AV_PIX_FMT_YUVJ420P) {
      // Rounded up for odd sizes: 5x3 has 3x2 chroma planes, 15 + 2 * 6 = 27 bytes in all.
      const uint32_t cw = (p.width + 1) / 2, ch = (p.height + 1) / 2;
      p.i420.resize(size_t(p.width) * p.height + 2 * size_t(cw) * ch);
      uint8_t* o = p.i420.data();
      // Copied row by row because linesize may exceed the width.
      for (uint32_t y = 0; y < p.height; ++y, o += p.width) std::memcpy(o, f->data[0] + y * f->linesize[0], p.width);
      for (int c = 1; c <= 2; ++c)
        for (uint32_t y = 0; y < ch; ++y, o += cw) std::memcpy(o, f->data[c] + y * f->linesize[c], cw);
    } else {
      // i420 stays empty, so add_pictures counts the picture as damaged but never queues it.
      p.damaged = true;  // a format the display path does not take
    }
    out.push_back(std::move(p));
    av_frame_unref(f);
  }
}

int LavcDec::decode(const uint8_t* au, size_t n, int64_t tag, std::vector<DecPicture>& out) {
  if (!impl_->ctx && open() < 0) return -1;
  AVPacket* pkt = impl_->pkt;
  // Copied because libavcodec needs padding behind the data, which av_new_packet adds.
  if (av_new_packet(pkt, int(n)) < 0) return -1;
  std::memcpy(pkt->data, au, n);
  // The tag travels as the pts, so it stays with its picture through reordering.
  pkt->pts = tag;
  pkt->dts = tag;
  const int r = avcodec_send_packet(impl_->ctx, pkt);
  av_packet_unref(pkt);
  receive(impl_->ctx, impl_->frame, out);
  return r < 0 ? -1 : 0;
}

int LavcDec::drain(std::vector<DecPicture>& out) {
  if (!impl_->ctx) return 0;
  // A null packet starts the drain, releasing pictures held for reordering.
  const int r = avcodec_send_packet(impl_->ctx, nullptr);
  receive(impl_->ctx, impl_->frame, out);
  // A drained decoder takes no more input: open a fresh one.
  return open() < 0 || r < 0 ? -1 : 0;
}

std::string md5_hex(const uint8_t* p, size_t n) {
  uint8_t d[16];
  av_md5_sum(d, p, n);
  static const char* hex = "0123456789abcdef";
  std::string s(32, '0');
  for (int i = 0; i < 16; ++i) {
    // High nibble first: 0xa7 gives "a7".
    s[2 * i] = hex[d[i] >> 4];
    s[2 * i + 1] = hex[d[i] & 15];
  }
  return s;
}

}  // namespace dsp
