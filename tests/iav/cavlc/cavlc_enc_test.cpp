// CAVLC encoder: the DSP model's CAVLC form of libx264 Baseline pictures
// (header bytes and pjpeg words) coded back into access units that equal
// x264's and that ffmpeg decodes to the same pictures; level escapes,
// skipped pictures and emulation prevention across the output ring's wrap.
#include "src/iav/cavlc/cavlc_enc.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "sim/core/machine.h"
#include "sim/dsp/cavlc_form.h"
#include "sim/dsp/enc_x264.h"
#include "tests/support/param_name.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kOut = 0xc1000000u, kHdr = 0xc2000000u, kPj = 0xc3000000u;

// An access unit as the DSP lays it out: AUD, SPS and PPS on I pictures,
// the slice; four-byte start codes. slice_at gets the slice's header byte.
Bytes access_unit(const dsp::X264Enc& enc, const dsp::X264Picture& p, size_t* slice_at) {
  Bytes au;
  auto nal = [&au](const Bytes& n) {
    au.insert(au.end(), {0, 0, 0, 1});
    au.insert(au.end(), n.begin(), n.end());
  };
  nal({0x09, uint8_t((p.type == dsp::kPicP ? 1 : 0) << 5 | 0x10)});
  if (p.type == dsp::kPicIdr || p.type == dsp::kPicI) {
    nal(enc.sps());
    nal(enc.pps());
  }
  *slice_at = au.size() + 4;
  nal(p.slices.at(0));
  return au;
}

// Bars with a moving noise patch: residual and motion in every picture.
void picture(uint32_t w, uint32_t h, uint64_t k, Bytes& img) {
  dsp::render_bars(w, h, k, img);
  uint32_t s = 0x12345u + uint32_t(k) * 77u;
  for (uint32_t y = h / 4; y < h / 2; ++y)
    for (uint32_t x = w / 4 + uint32_t(k) * 2; x < w / 2 + uint32_t(k) * 2 && x < w; ++x) {
      s = s * 1103515245u + 12345u;
      img[size_t(y) * w + x] = uint8_t(s >> 24);
    }
}

// The firmware's rings in DRAM and the context over them.
struct Rig {
  sim::Machine m;
  uint32_t out_size, hdr_size, pj_size;
  uint32_t out_wp, hdr_wp, pj_wp;

  Rig(uint32_t out_sz, uint32_t hdr_sz, uint32_t pj_sz, uint32_t out_at, uint32_t hdr_at, uint32_t pj_at)
      : out_size(out_sz), hdr_size(hdr_sz), pj_size(pj_sz), out_wp(out_at), hdr_wp(hdr_at), pj_wp(pj_at) {
    m.make_current();
    CAVLC_ENC_CTX* c = cavlc_enc_ctx();
    std::memset(c, 0, sizeof *c);
    c->cavlc_bits_base = kOut;
    c->cavlc_bits_limit = kOut + out_size - 1;
    c->header_fifo_base = kHdr;
    c->header_fifo_limit = kHdr + hdr_size - 1;
    c->pjpeg_bits_fifo_base = kPj;
    c->pjpeg_bits_fifo_limit = kPj + pj_size - 1;
    cavlc_lib_init();
  }
  uint8_t* p(uint32_t a) { return m.dram().data() + (a - 0xc0000000u); }
  void put_ring(uint32_t base, uint32_t size, uint32_t at, const Bytes& b) {
    for (size_t i = 0; i < b.size(); ++i) *p(base + (at + i) % size) = b[i];
  }
  Bytes get_ring(uint32_t base, uint32_t size, uint32_t at, uint32_t len) {
    Bytes b(len);
    for (uint32_t i = 0; i < len; ++i) b[i] = *p(base + (at + i) % size);
    return b;
  }
  // Codes one frame; the output bytes.
  Bytes code(const Bytes& header, const Bytes& pjpeg, uint32_t slot = 0) {
    CAVLC_ENC_CTX* c = cavlc_enc_ctx();
    put_ring(kHdr, hdr_size, hdr_wp, header);
    put_ring(kPj, pj_size, pj_wp, pjpeg);
    c->header_start = kHdr + hdr_wp;
    c->header_len = uint32_t(header.size());
    c->pjpeg_pos = kPj + pj_wp;
    c->output_start = kOut + out_wp;
    c->result_slot = slot;
    cavlc_encode_frame();
    const Bytes out = get_ring(kOut, out_size, out_wp, c->output_len);
    hdr_wp = uint32_t((hdr_wp + header.size()) % hdr_size);
    pj_wp = uint32_t((pj_wp + (pjpeg.size() + 31) / 32 * 32) % pj_size);
    out_wp = (out_wp + (c->output_len + 31) / 32 * 32) % out_size;
    return out;
  }
};

std::string tmp_name(const std::string& what) {
  return ::testing::TempDir() + "cavlc_enc_" + std::to_string(getpid()) + "_" + what;
}

void write_file(const std::string& path, const Bytes& b) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

std::string run(const std::string& cmd) {
  std::string out;
  if (FILE* f = popen(cmd.c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, f)) out += buf;
    if (pclose(f) != 0) out = "FAILED";
  }
  return out;
}

bool have_ffmpeg() { return std::system("which ffmpeg >/dev/null 2>&1") == 0; }

// The MD5 column of ffmpeg's framemd5 of an H.264 elementary stream ("" on
// a decode error).
std::vector<std::string> framemd5(const std::string& path) {
  const std::string out = run("ffmpeg -v error -xerror -i " + path + " -map 0:v -f framemd5 - 2>&1");
  std::vector<std::string> md5;
  if (out == "FAILED") return {"FAILED"};
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    md5.push_back(line.substr(line.rfind(',') + 1));
  }
  return md5;
}

struct StreamCase {
  const char* name;
  uint32_t w, h, frames, qp, crf, refs;
};

std::string case_name(const StreamCase& c) { return c.name; }
VIREO_PARAM_PRINTER(StreamCase)

class CavlcEncStream : public ::testing::TestWithParam<StreamCase> {};

// x264 -> the model's CAVLC form -> the encoder: every access unit equals
// x264's, byte for byte, across the three rings' wraps; the bit counts
// cover the slice data; ffmpeg decodes both streams to the same pictures.
TEST_P(CavlcEncStream, ReproducesTheAccessUnits) {
  ASSERT_TRUE(have_ffmpeg()) << "ffmpeg is needed (Debian package ffmpeg)";
  const StreamCase& t = GetParam();
  dsp::X264Params xp;
  xp.width = t.w;
  xp.height = t.h;
  xp.cavlc = true;
  xp.qp = t.qp;
  xp.crf = t.crf;
  xp.refs = t.refs;
  dsp::X264Enc enc;
  ASSERT_EQ(enc.open(xp), 0);
  dsp::CavlcForm form;
  ASSERT_EQ(form.set_sps(enc.sps()), 0);
  ASSERT_EQ(form.set_pps(enc.pps()), 0);
  // Rings of a few frames, every first frame placed to cross their ends.
  Rig rig(1u << 20, 4096, 4u << 20, (1u << 20) - 200, 4096 - 20, (4u << 20) - 96);
  Bytes ours, ref, img;
  uint32_t emulation = 0;
  for (uint32_t k = 0; k < t.frames; ++k) {
    picture(t.w, t.h, k, img);
    std::vector<dsp::X264Picture> pics;
    const uint8_t type = k == 0 ? dsp::kPicIdr : k % 4 == 0 ? dsp::kPicI : dsp::kPicP;
    ASSERT_EQ(enc.encode(img.data(), int64_t(k), type, pics), 0);
    for (const dsp::X264Picture& pic : pics) {
      size_t at = 0;
      const Bytes au = access_unit(enc, pic, &at);
      dsp::CavlcFrame f;
      ASSERT_EQ(form.split(au, at, f), 0) << "frame " << k;
      const Bytes out = rig.code(f.header, f.pjpeg);
      const CAVLC_ENC_CTX* c = cavlc_enc_ctx();
      ASSERT_EQ(c->error, 0u);
      EXPECT_EQ(c->no_slice, 0u);
      EXPECT_EQ(c->header_len, f.header.size());
      EXPECT_EQ(c->pjpeg_len, f.pjpeg.size());
      EXPECT_EQ(c->slice_type, pic.type == dsp::kPicP ? 0u : 2u);
      EXPECT_EQ(out.size(), au.size()) << "frame " << k;
      EXPECT_TRUE(out == au) << "frame " << k;
      uint32_t sum = 0, want = 0;
      for (unsigned i = 0; i < 4; ++i) {
        EXPECT_GE(c->results[0][i], f.bits[i]) << "category " << i;
        sum += c->results[0][i];
        want += f.bits[i];
      }
      EXPECT_LE(sum - want, 8 * f.emulation);
      emulation += f.emulation;
      ours.insert(ours.end(), out.begin(), out.end());
      ref.insert(ref.end(), au.begin(), au.end());
    }
  }
  if (t.qp == 10) {
    EXPECT_GT(emulation, 0u) << "no emulation prevention byte was exercised";
  }
  const std::string a = tmp_name(std::string(t.name) + "_ours.264"), b = tmp_name(std::string(t.name) + "_x264.264");
  write_file(a, ours);
  write_file(b, ref);
  const std::vector<std::string> ma = framemd5(a), mb = framemd5(b);
  std::remove(a.c_str());
  std::remove(b.c_str());
  ASSERT_EQ(ma.size(), t.frames);
  EXPECT_EQ(ma, mb);
}

const StreamCase kStreams[] = {
    {"qcif_crf23", 176, 144, 6, 0, 23, 1},     {"cif_qp10", 352, 288, 3, 10, 0, 1},
    {"cif_qp51_skips", 352, 288, 5, 51, 0, 1}, {"vga_two_refs", 640, 480, 5, 0, 26, 2},
    {"hd_1920x1088", 1920, 1088, 2, 0, 30, 1},
};
INSTANTIATE_TEST_SUITE_P(Streams, CavlcEncStream, ::testing::ValuesIn(kStreams), vtest::CaseName());

// A small picture of x264's for its header bytes (I or P slice of 2x2
// macroblocks).
struct TinyHeaders {
  dsp::X264Enc enc;
  Bytes idr_header, p_header, sps, pps;
  TinyHeaders() {
    dsp::X264Params xp;
    xp.width = 32;
    xp.height = 32;
    xp.cavlc = true;
    xp.crf = 23;
    enc.open(xp);
    dsp::CavlcForm form;
    form.set_sps(enc.sps());
    form.set_pps(enc.pps());
    Bytes img;
    for (uint64_t k = 0; k < 2; ++k) {
      dsp::render_bars(32, 32, k, img);
      std::vector<dsp::X264Picture> pics;
      enc.encode(img.data(), int64_t(k), k ? dsp::kPicP : dsp::kPicIdr, pics);
      for (const auto& p : pics) {
        size_t at = 0;
        const Bytes au = access_unit(enc, p, &at);
        dsp::CavlcFrame f;
        if (form.split(au, at, f) == 0) (p.type == dsp::kPicP ? p_header : idr_header) = f.header;
      }
    }
  }
};

// Intra 16x16 DC prediction, no AC, no chroma, empty DC block.
void i16_empty(dsp::PjpegWriter& w) {
  w.put(32, 1u << 29 | 1u << 30 | (2u << 2) << 22 | 7u);
  const int32_t zero[16] = {};
  w.block(zero, 16, false);
  w.align();
}

struct LevelCase {
  const char* name;
  int32_t level;
  uint32_t level_bits;  // level_prefix + 1 + suffix bits
};

std::string case_name(const LevelCase& c) { return c.name; }
VIREO_PARAM_PRINTER(LevelCase)

class CavlcEncLevel : public ::testing::TestWithParam<LevelCase> {};

// A level after three trailing ones (suffixLength 0) in the first block of
// an Intra 4x4 macroblock: the bits of the macroblock grow by the level's
// code, which the model's CAVLC reader reads back as the same level, and
// ffmpeg decodes the picture.
TEST_P(CavlcEncLevel, EscapesTakeTheirPrefix) {
  ASSERT_TRUE(have_ffmpeg()) << "ffmpeg is needed (Debian package ffmpeg)";
  static TinyHeaders th;
  ASSERT_FALSE(th.idr_header.empty());
  auto frame = [](int32_t level) {
    Bytes pj;
    dsp::PjpegWriter w(pj);
    w.put(32, 1u << 29 | 1u << 22 | 7u);  // Intra 4x4, luma 8x8 block 0 coded
    w.put(32, 0x88888888u);
    w.put(32, 0x88888888u);
    const int32_t b0[16] = {level, 1, -1, 1};
    const int32_t zero[16] = {};
    w.block(b0, 16, false);
    for (int i = 0; i < 3; ++i) w.block(zero, 16, false);
    w.align();
    for (int i = 0; i < 3; ++i) i16_empty(w);
    return pj;
  };
  const LevelCase& t = GetParam();
  Rig rig(1u << 16, 4096, 1u << 16, 0, 0, 0);
  const Bytes pj_ref = frame(2);  // level 2 after three ones: prefix 2 (3 bits)
  rig.code(th.idr_header, pj_ref);
  const uint32_t base_bits = cavlc_enc_ctx()->results[0][0];
  const Bytes pj = frame(t.level);
  const Bytes out = rig.code(th.idr_header, pj);
  ASSERT_EQ(cavlc_enc_ctx()->error, 0u);
  EXPECT_EQ(cavlc_enc_ctx()->results[0][0], base_bits - 3 + t.level_bits);
  Bytes au = out;
  dsp::CavlcForm form;
  ASSERT_EQ(form.set_sps(th.enc.sps()), 0);
  ASSERT_EQ(form.set_pps(th.enc.pps()), 0);
  size_t at = th.idr_header.size();
  while (at > 0 && !(au[at - 1] == 1 && au[at - 2] == 0 && au[at - 3] == 0)) --at;
  dsp::CavlcFrame f;
  ASSERT_EQ(form.split(au, at, f), 0);
  EXPECT_TRUE(f.pjpeg == pj);
  const std::string path = tmp_name(std::string(t.name) + ".264");
  write_file(path, au);
  const std::vector<std::string> md5 = framemd5(path);
  std::remove(path.c_str());
  EXPECT_EQ(md5.size(), 1u);
}

const LevelCase kLevels[] = {
    {"p14_mag_8", 8, 19},        // levelCode 14: prefix 14, 4-bit suffix
    {"p15_mag_2063", 2063, 28},  // prefix 15, 12-bit suffix 4094
    {"p15_mag_minus_2063", -2063, 28},
    {"p16_mag_2064", 2064, 30},  // prefix 16, 13-bit suffix 0
    {"p16_mag_minus_6159", -6159, 30},
    {"p17_mag_6160", 6160, 32},  // prefix 17, 14-bit suffix 0
};
INSTANTIATE_TEST_SUITE_P(Levels, CavlcEncLevel, ::testing::ValuesIn(kLevels), vtest::CaseName());

// A P picture of skipped macroblocks only: the copied headers, one
// mb_skip_run of 4 (00101), the stop bit; its bits in category D.
TEST(CavlcEnc, AllSkippedPictureIsOneSkipRun) {
  static TinyHeaders th;
  ASSERT_FALSE(th.p_header.empty());
  Rig rig(1u << 16, 4096, 1u << 16, 0, 0, 0);
  Bytes idr;
  dsp::PjpegWriter iw(idr);
  for (int i = 0; i < 4; ++i) i16_empty(iw);
  rig.code(th.idr_header, idr);  // the SPS and PPS
  Bytes pj;
  dsp::PjpegWriter w(pj);
  for (int i = 0; i < 4; ++i) w.put(32, 1u << 31 | 3u << 8 | 7u);
  const Bytes out = rig.code(th.p_header, pj);
  const CAVLC_ENC_CTX* c = cavlc_enc_ctx();
  EXPECT_EQ(c->results[0][3], 5u);
  EXPECT_EQ(c->results[0][0] + c->results[0][1] + c->results[0][2], 0u);
  EXPECT_EQ(c->pjpeg_len, 16u);
  EXPECT_EQ(c->slice_type, 0u);
  // Header bits, 00101, 1, zeros to the byte: the output ends within two
  // bytes of the header.
  ASSERT_GE(out.size(), th.p_header.size());
  EXPECT_LE(out.size(), th.p_header.size() + 1);
}

// Two zero bytes at the ring's end followed by a byte of 0..3: the 03 is
// put at the ring's start, before that byte; other bytes pass unchanged.
TEST(CavlcEnc, EmulationPreventionAcrossTheRingWrap) {
  Rig rig(64, 64, 64, 0, 0, 0);
  struct Case {
    uint32_t at;
    Bytes in, ring_tail, ring_head;
  };
  const Case cases[] = {
      {62, {0, 0, 1, 0x55}, {0, 0}, {3, 1, 0x55}},
      {61, {0, 0, 0, 0x80}, {0, 0, 3}, {0, 0x80}},
      {62, {0, 0, 4, 0x55}, {0, 0}, {4, 0x55}},
      {63, {0x12, 0, 0, 2}, {0x12}, {0, 0, 3, 2}},
  };
  for (const Case& t : cases) {
    cavlc_writer_set(kOut + t.at);
    for (uint8_t b : t.in) cavlc_put_bits(8, b);
    cavlc_put_trailing_bits();
    const Bytes tail = rig.get_ring(kOut, 64, t.at, uint32_t(t.ring_tail.size()));
    const Bytes head = rig.get_ring(kOut, 64, 0, uint32_t(t.ring_head.size()));
    EXPECT_EQ(tail, t.ring_tail) << "at " << t.at;
    EXPECT_EQ(head, t.ring_head) << "at " << t.at;
  }
}

// Exp-Golomb and 32-bit writes through the accumulator.
TEST(CavlcEnc, ExpGolombAndLongFields) {
  Rig rig(64, 64, 64, 0, 0, 0);
  cavlc_writer_set(kOut);
  cavlc_put_ue(0);   // 1
  cavlc_put_ue(3);   // 00100
  cavlc_put_se(-2);  // ue 4: 00101
  cavlc_put_se(3);   // ue 5: 00110
  cavlc_put_bits(32, 0xdeadbeefu);
  cavlc_put_bit(1);
  cavlc_put_trailing_bits();  // 1 then zeros
  // 1 00100 00101 00110, deadbeef, 1, then the stop bit and six zeros
  const Bytes got = rig.get_ring(kOut, 64, 0, 8);
  const Bytes want = {0x90, 0xa6, 0xde, 0xad, 0xbe, 0xef, 0xc0, 0};
  EXPECT_EQ(got, want);
}

}  // namespace

namespace {

// The IDR header bytes of an x264 picture of w x h.
Bytes idr_header(uint32_t w, uint32_t h) {
  dsp::X264Params xp;
  xp.width = w;
  xp.height = h;
  xp.cavlc = true;
  xp.crf = 23;
  dsp::X264Enc enc;
  if (enc.open(xp) < 0) return {};
  dsp::CavlcForm form;
  form.set_sps(enc.sps());
  form.set_pps(enc.pps());
  Bytes img;
  dsp::render_bars(w, h, 0, img);
  std::vector<dsp::X264Picture> pics;
  enc.encode(img.data(), 0, dsp::kPicIdr, pics);
  enc.flush(pics);
  if (pics.empty()) return {};
  size_t at = 0;
  const Bytes au = access_unit(enc, pics[0], &at);
  dsp::CavlcFrame f;
  if (form.split(au, at, f) == 0) return f.header;
  // Pictures beyond the form's width: the header bytes up to the slice's
  // first bytes are enough for the encoder's header walk.
  return Bytes(au.begin(), au.begin() + long(at + 8));
}

// A picture wider than the line buffer (2048 samples, 128 columns) is not
// coded: the header bytes go out, no pjpeg word is read, the error says
// why; a picture of 1920 columns after lib init is coded again.
TEST(CavlcEnc, PicturesBeyondTheLineBufferAreNotCoded) {
  const Bytes wide = idr_header(2048, 32);
  ASSERT_FALSE(wide.empty());
  Rig rig(1u << 16, 4096, 1u << 16, 0, 0, 0);
  Bytes pj;
  dsp::PjpegWriter w(pj);
  for (int i = 0; i < 256; ++i) i16_empty(w);
  const Bytes out = rig.code(wide, pj);
  const CAVLC_ENC_CTX* c = cavlc_enc_ctx();
  EXPECT_EQ(c->error & CAVLC_ERR_GEOMETRY, CAVLC_ERR_GEOMETRY);
  EXPECT_EQ(c->pjpeg_len, 0u);
  EXPECT_LE(out.size(), wide.size() + 1);
  static TinyHeaders th;
  cavlc_lib_init();
  Bytes ok;
  dsp::PjpegWriter w2(ok);
  for (int i = 0; i < 4; ++i) i16_empty(w2);
  rig.code(th.idr_header, ok);
  EXPECT_EQ(c->error, 0u);
  EXPECT_EQ(c->pjpeg_len, 32u);  // four macroblocks of two words
}

// A later SPS of another size is copied but not parsed: the frame is
// still coded with the first SPS's four macroblocks until lib init.
TEST(CavlcEnc, LaterSpsKeepsTheGeometry) {
  static TinyHeaders th;
  const Bytes other = idr_header(64, 64);
  ASSERT_FALSE(other.empty());
  Rig rig(1u << 16, 4096, 1u << 16, 0, 0, 0);
  Bytes pj;
  dsp::PjpegWriter w(pj);
  for (int i = 0; i < 4; ++i) i16_empty(w);
  rig.code(th.idr_header, pj);
  const Bytes out = rig.code(other, pj);
  const CAVLC_ENC_CTX* c = cavlc_enc_ctx();
  EXPECT_EQ(c->error, 0u);
  EXPECT_EQ(c->pjpeg_len, 32u);  // four macroblocks of two words
  EXPECT_EQ(c->header_len, other.size());
  ASSERT_GE(out.size(), other.size() - 1);
  EXPECT_TRUE(std::equal(other.begin(), other.end() - 1, out.begin()));
}

}  // namespace

// The header reader over a ring: a three- and a four-byte start code found,
// the emulation-prevention byte skipped inside the unit, Exp-Golomb values,
// a peek that consumes nothing, and the wrap of the ring.
TEST(CavlcHeaderReader, StartCodesEmulationPreventionAndWrap) {
  // 0x25: ue(3) = 00100, then 1 and 01; then 00 00 03 01 (escaped 00 00 01).
  const uint8_t bytes[] = {0x00, 0x00, 0x01, 0x67, 0x25, 0x00, 0x00, 0x03, 0x01, 0x00, 0x00, 0x00, 0x01, 0x68, 0xa5};
  // Rotated into a ring so that the unit crosses its end.
  constexpr uint32_t kSize = 16, kStart = 9;
  uint8_t ring[kSize] = {};
  for (uint32_t i = 0; i < sizeof bytes; ++i) ring[(kStart + i) % kSize] = bytes[i];
  CAVLC_BITREADER r{ring, kSize, kStart, 0, uint32_t(sizeof bytes) * 8, 0, 0, false};
  EXPECT_EQ(cavlc_find_start_code(&r), 3u);
  EXPECT_EQ(cavlc_peek_bits(&r, 8), 0x67u);
  EXPECT_EQ(r.pos, 24u);
  EXPECT_EQ(cavlc_read_bits(&r, 8), 0x67u);
  EXPECT_EQ(cavlc_read_ue(&r), 3u);  // 00100
  EXPECT_EQ(cavlc_read_bit(&r), 1u);
  EXPECT_EQ(cavlc_read_bits(&r, 2), 1u);
  EXPECT_EQ(cavlc_read_bits(&r, 16), 0u);  // 00 00, the 03 after them skipped
  EXPECT_EQ(cavlc_read_bits(&r, 8), 1u);
  EXPECT_EQ(cavlc_find_start_code(&r), 4u);
  EXPECT_EQ(cavlc_read_bits(&r, 8), 0x68u);
  EXPECT_EQ(cavlc_read_se(&r), 0);  // a leading 1 is ue(0), se 0
  EXPECT_FALSE(r.overrun);
  (void)cavlc_read_bits(&r, 8);
  EXPECT_TRUE(r.overrun);
  EXPECT_EQ(cavlc_find_start_code(&r), 0u);
}
