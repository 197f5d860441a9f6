// CAVLC speed on the host: the CAVLC encoder (the DSP's header bytes and
// pjpeg words into access units) per 1080p picture against libx264
// --profile baseline alone coding the same pictures, and encoder and
// picture decoder (CAVLC slices into the DSP decode format) in macroblocks
// per second on 720p content beside libavcodec decoding the same stream
// (ffmpeg -threads 1, its own -benchmark user time).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/clock.h"
#include "sim/core/machine.h"
#include "sim/dsp/cavlc_form.h"
#include "sim/dsp/enc_x264.h"
#include "src/iav/cavlc/cavlc_enc.h"
#include "src/iav/cavlc/cavld.h"

using namespace benchclock;

namespace {

using Bytes = std::vector<uint8_t>;
// The three regions don't overlap: the output ring's 16 MiB end exactly where the header ring
// begins. They lie in simulated DRAM, which starts at 0xc0000000, so subtracting that base gives
// the offset into the host's array.
constexpr uint32_t kOut = 0xc1000000u, kHdr = 0xc2000000u, kPj = 0xc3000000u;
constexpr uint32_t kOutSize = 16u << 20, kHdrSize = 1u << 20, kPjSize = 32u << 20;

// Bars with a moving noise patch, as the CAVLC tests code.
void picture(uint32_t w, uint32_t h, uint64_t k, Bytes& img) {
  dsp::render_bars(w, h, k, img);
  uint32_t s = 0x12345u + uint32_t(k) * 77u;
  // The seed depends only on the picture number, so each run codes the same noise, yet it changes
  // from picture to picture. The patch also moves two pixels right per picture.
  for (uint32_t y = h / 4; y < h / 2; ++y)
    for (uint32_t x = w / 4 + uint32_t(k) * 2; x < w / 2 + uint32_t(k) * 2 && x < w; ++x) {
      s = s * 1103515245u + 12345u;
      img[size_t(y) * w + x] = uint8_t(s >> 24);
    }
}

// The three vectors run in parallel: index i is the same picture in each. The x264 time covers the
// whole clip, while mbs counts the macroblocks of one picture.
struct Clip {
  std::vector<Bytes> aus, headers, pjpegs;
  double x264_s = 0;
  uint32_t mbs = 0;
};

// Codes frames pictures with libx264 (Baseline CAVLC, the DSP's settings),
// timed, and splits them into the DSP's CAVLC form.
bool make_clip(uint32_t w, uint32_t h, unsigned frames, Clip& c) {
  dsp::X264Params p;
  p.width = w;
  p.height = h;
  p.cavlc = true;
  p.crf = 23;
  dsp::X264Enc enc;
  if (enc.open(p) < 0) return false;
  dsp::CavlcForm form;
  if (form.set_sps(enc.sps()) < 0 || form.set_pps(enc.pps()) < 0) return false;
  // All pictures are rendered before the clock starts, so the x264 time holds encoding and the
  // final flush but no drawing.
  std::vector<Bytes> imgs(frames);
  for (unsigned k = 0; k < frames; ++k) picture(w, h, k, imgs[k]);
  std::vector<dsp::X264Picture> pics;
  const double t0 = now_s();
  for (unsigned k = 0; k < frames; ++k)
    if (enc.encode(imgs[k].data(), k, k % 15 == 0 ? dsp::kPicIdr : dsp::kPicP, pics) < 0) return false;
  enc.flush(pics);
  c.x264_s = now_s() - t0;
  for (const dsp::X264Picture& pic : pics) {
    Bytes au;
    auto nal = [&au](const Bytes& n) {
      au.insert(au.end(), {0, 0, 0, 1});
      au.insert(au.end(), n.begin(), n.end());
    };
    nal({0x09, uint8_t(pic.type == dsp::kPicP ? 0x30 : 0x10)});
    if (pic.type != dsp::kPicP) {
      nal(enc.sps());
      nal(enc.pps());
    }
    // Offset of the slice's first byte past its four-byte start code, taken before the slice is
    // appended. In a P picture the delimiter fills 6 bytes, so it is 10.
    const size_t at = au.size() + 4;
    nal(pic.slices.at(0));
    dsp::CavlcFrame f;
    if (form.split(au, at, f) < 0) return false;
    c.aus.push_back(au);
    c.headers.push_back(f.header);
    c.pjpegs.push_back(f.pjpeg);
  }
  // Rounded up to whole macroblocks: 1920x1088 gives 120 * 68 = 8160, 1280x720 gives 80 * 45 =
  // 3600.
  c.mbs = ((w + 15) / 16) * ((h + 15) / 16);
  return true;
}

// The CAVLC encoder over the clip (rings in simulated DRAM); seconds, or
// -1 when an access unit differs from x264's.
double encode_clip(sim::Machine& m, const Clip& c, unsigned rounds) {
  CAVLC_ENC_CTX* ctx = cavlc_enc_ctx();
  std::memset(ctx, 0, sizeof *ctx);
  // The limits are inclusive, the address of each ring's last byte, hence the -1.
  ctx->cavlc_bits_base = kOut;
  ctx->cavlc_bits_limit = kOut + kOutSize - 1;
  ctx->header_fifo_base = kHdr;
  ctx->header_fifo_limit = kHdr + kHdrSize - 1;
  ctx->pjpeg_bits_fifo_base = kPj;
  ctx->pjpeg_bits_fifo_limit = kPj + kPjSize - 1;
  uint8_t* dram = m.dram().data();
  std::vector<uint32_t> hdr_at, pj_at;
  uint32_t h = 0, p = 0;
  // The whole clip's input is laid out once, without wrapping; a clip too big for either ring ends
  // the run with -1.
  for (size_t i = 0; i < c.aus.size(); ++i) {
    if (h + c.headers[i].size() > kHdrSize || p + c.pjpegs[i].size() > kPjSize) return -1;
    std::memcpy(dram + (kHdr - 0xc0000000u) + h, c.headers[i].data(), c.headers[i].size());
    std::memcpy(dram + (kPj - 0xc0000000u) + p, c.pjpegs[i].data(), c.pjpegs[i].size());
    hdr_at.push_back(h);
    pj_at.push_back(p);
    h += uint32_t(c.headers[i].size());
    // Each picture's pjpeg data starts on a 32-byte boundary (33 bytes take up 64), while headers
    // are packed end to end.
    p += uint32_t(c.pjpegs[i].size() + 31) / 32 * 32;
  }
  double total = 0;
  for (unsigned r = 0; r < rounds; ++r) {
    cavlc_lib_init();
    uint32_t out = 0;
    for (size_t i = 0; i < c.aus.size(); ++i) {
      ctx->header_start = kHdr + hdr_at[i];
      ctx->header_len = uint32_t(c.headers[i].size());
      ctx->pjpeg_pos = kPj + pj_at[i];
      ctx->output_start = kOut + out;
      ctx->result_slot = 0;
      // Only the encode call is timed; setting the context and comparing the result stay outside.
      const double t0 = now_s();
      cavlc_encode_frame();
      total += now_s() - t0;
      if (ctx->output_len != c.aus[i].size() ||
          std::memcmp(dram + (kOut - 0xc0000000u) + out, c.aus[i].data(), ctx->output_len) != 0)
        return -1;
      // Output starts stay 32-byte aligned and wrap at half the ring. A picture therefore has at
      // least 8 MiB ahead of it before the limit, and the flat comparison above need not handle a
      // wrap.
      out = (out + (ctx->output_len + 31) / 32 * 32) % (kOutSize / 2);
    }
  }
  return total / rounds;
}

// The picture decoder over the clip; seconds, or -1 on an error.
double decode_clip(const Clip& c, unsigned rounds) {
  std::vector<uint8_t> work(CAVLD_WORK_BYTES);
  std::vector<uint32_t> outbuf(1u << 21);
  CAVLC_DEC_CTX ctx{};
  ctx.out_buf = outbuf.data();
  ctx.out_buf_size = uint32_t(outbuf.size() * 4);
  cavld_setup_work_area(&ctx, work.data(), uint32_t(work.size()));
  cavld_init(&ctx);
  double total = 0;
  Bytes pic;
  for (unsigned r = 0; r < rounds; ++r)
    for (const Bytes& au : c.aus) {
      pic = au;  // emulation prevention is removed in place
      ctx.error = 0;
      // Every picture overwrites the last one's output, so the buffer needs room for one picture,
      // not the clip.
      ctx.out_wp = ctx.out_buf;
      ctx.pic_start = pic.data();
      // Points at the last byte, not one past it.
      ctx.pic_end = pic.data() + pic.size() - 1;
      const double t0 = now_s();
      cavld_decode_picture(&ctx);
      total += now_s() - t0;
      if (ctx.error) return -1;
    }
  return total / rounds;
}

// libavcodec's decoding of the clip: ffmpeg's user time (-benchmark).
double lavc_decode(const Clip& c) {
  const std::string path = "/tmp/cavlc_bench_" + std::to_string(getpid()) + ".264";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return -1;
  for (const Bytes& au : c.aus) std::fwrite(au.data(), 1, au.size(), f);
  std::fclose(f);
  // ffmpeg reports on stderr, which the pipe would not carry without the redirection. If no line
  // holds a utime figure, as when ffmpeg is absent, the result stays -1.
  const std::string cmd = "ffmpeg -hide_banner -nostdin -threads 1 -benchmark -i " + path + " -f null - 2>&1";
  double utime = -1;
  if (FILE* pp = popen(cmd.c_str(), "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, pp)) {
      const char* u = std::strstr(line, "utime=");
      if (u) utime = std::atof(u + 6);
    }
    pclose(pp);
  }
  std::remove(path.c_str());
  return utime;
}

}  // namespace

int main() {
  sim::Machine m;
  m.make_current();
  Clip hd, p720;
  if (!make_clip(1920, 1088, 30, hd) || !make_clip(1280, 720, 60, p720)) {
    std::fprintf(stderr, "cavlc_bench: libx264 or the CAVLC form refused the clip\n");
    return 1;
  }
  const double enc_hd = encode_clip(m, hd, 3), enc_720 = encode_clip(m, p720, 3);
  const double dec_720 = decode_clip(p720, 3), lavc_720 = lavc_decode(p720);
  if (enc_hd < 0 || enc_720 < 0 || dec_720 < 0) {
    std::fprintf(stderr, "cavlc_bench: a coded or decoded picture was wrong\n");
    return 1;
  }
  const double n_hd = double(hd.aus.size()), n_720 = double(p720.aus.size());
  const double ours_hd = enc_hd / n_hd, peer_hd = hd.x264_s / n_hd;
  std::printf("CAVLC encoder, 1920x1088 (%zu pictures): %.2f ms per picture (%.0f macroblocks/s)\n", hd.aus.size(),
              ours_hd * 1e3, hd.mbs / ours_hd);
  std::printf("libx264 --profile baseline alone, same pictures: %.2f ms per picture\n", peer_hd * 1e3);
  std::printf("ratio (CAVLC encoder / x264 alone): %.3f\n", ours_hd / peer_hd);
  // Macroblocks in the whole clip, 3600 * 60 = 216000 when all pictures come out, to match the
  // times, which are also per clip.
  const double mb_720 = p720.mbs * n_720;
  std::printf("720p (%zu pictures): CAVLC encoder %.0f macroblocks/s, CAVLC picture decoder %.0f macroblocks/s\n",
              p720.aus.size(), mb_720 / enc_720, mb_720 / dec_720);
  if (lavc_720 > 0) {
    std::printf("libavcodec decoding the same stream (ffmpeg -threads 1, user time): %.0f macroblocks/s\n",
                mb_720 / lavc_720);
    // A ratio of speeds, so above 1 means our decoder is faster; the encoder's ratio above divides
    // times, where below 1 is faster.
    std::printf("ratio (picture decoder / libavcodec): %.2f\n", (mb_720 / dec_720) / (mb_720 / lavc_720));
  } else {
    std::printf("libavcodec decoding: ffmpeg not found (Debian package ffmpeg)\n");
  }
  return 0;
}
