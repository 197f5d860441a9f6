// AC-3 block library commands (reset, sync information, CRC check, block
// decode) and the decoder's word-length output formats, on an ffmpeg 5.1
// stream.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ac3_dec.h"
#include "ac3dec_block.h"
#include "ac3dec_parse.h"
#include "acodec_tables.h"
#include "stream_util.h"
#include "tests/support/param_name.h"

using namespace ac3dec;
using audiotest::read_file;
using audiotest::scratch_dir;

namespace {

// A 5.1 stream at 448 kb/s, 48 kHz: 896 words per frame.
const std::vector<uint8_t>& surround() {
  static std::vector<uint8_t> s = [] {
    std::string d = scratch_dir("ac3_lib");
    EXPECT_EQ(audiotest::run("ffmpeg -y -v error -f lavfi -i \"aevalsrc=0.4*sin(2*PI*440*t)|0.4*sin(2*PI*550*t)|0.4*"
                             "sin(2*PI*660*t)|0.3*sin(2*PI*60*t)|0.3*sin(2*PI*770*t)|0.3*sin(2*PI*880*t):d=0.5:s=48000:"
                             "c=5.1\" -c:a ac3 -b:a 448k -dialnorm -27 " +
                             d + "/s.ac3"),
              0);
    return read_file(d + "/s.ac3");
  }();
  return s;
}

constexpr int kWords = 896;

// Frame k of the stream as the library's 16-bit words.
std::vector<uint16_t> frame_words(int k) {
  const std::vector<uint8_t>& s = surround();
  std::vector<uint16_t> w(kWords);
  for (int i = 0; i < kWords; ++i)
    w[static_cast<size_t>(i)] = static_cast<uint16_t>(s[static_cast<size_t>(2 * (k * kWords + i))] << 8 |
                                                      s[static_cast<size_t>(2 * (k * kWords + i) + 1)]);
  return w;
}

ac3_lib_result_t command(const ac3_lib_request_t& req, uint32_t cmd) {
  ac3_lib_result_t r{};
  ac3_lib_command(&req, cmd, &r);
  return r;
}

struct lib_output_t {
  std::vector<int32_t> pcm;  // 6 x 256 per block, six blocks
  uint32_t warnings = 0;
};

// Six block decodes of one frame (all channels kept), CRC-failed flag as given.
lib_output_t decode_blocks(const std::vector<uint16_t>& w, uint32_t crc_failed) {
  static int32_t area[6][256];
  int32_t* out[6];
  for (int i = 0; i < 6; ++i) out[i] = area[i];
  lib_output_t o;
  for (int blk = 0; blk < 6; ++blk) {
    ac3_lib_request_t req{};
    req.kind = 0x11;
    req.data = w.data();
    req.channel_output = out;
    req.settings = 1 << 3 | 7;  // LFE on, every channel
    req.block = static_cast<uint16_t>(blk);
    ac3_lib_result_t r = command(req, kAc3LibBlock | crc_failed << 16);
    EXPECT_EQ(r.tag, 0x0701);
    EXPECT_EQ(r.status, 1) << "output ready";
    uint32_t fatal, warn;
    ac3_lib_errors(&fatal, &warn);
    EXPECT_EQ(fatal, 0u);
    o.warnings |= warn;
    for (auto& a : area) o.pcm.insert(o.pcm.end(), a, a + 256);
  }
  return o;
}

void reset() {
  ac3_lib_request_t req{};
  ac3_lib_result_t r = command(req, kAc3LibReset);
  EXPECT_EQ(r.tag, 0x0701);
}

TEST(Ac3LibCommand, UnknownCommandsAnswerAllOnes) {
  ac3_lib_request_t req{};
  std::vector<uint16_t> w = frame_words(0);
  req.data = w.data();
  for (uint32_t cmd : {4u, 5u, 0x11u, 0xffffu, 0x00030004u}) {
    ac3_lib_result_t r = command(req, cmd);
    EXPECT_EQ(r.tag, 0xffff) << cmd;
    EXPECT_EQ(r.status, 0xffff) << cmd;
  }
  // Only the low half selects the command.
  ac3_lib_result_t r = command(req, 0x12340000u | kAc3LibSyncInfo);
  EXPECT_EQ(r.tag, 0x0701);
  EXPECT_EQ(r.status, 0);
}

TEST(Ac3LibCommand, SyncInformationRecord) {
  ASSERT_TRUE(audiotest::have("ffmpeg")) << "ffmpeg is not installed (Debian package ffmpeg)";
  std::vector<uint16_t> w = frame_words(0);
  ac3_lib_request_t req{};
  req.kind = 5;
  req.data = w.data();
  ac3_lib_result_t r = command(req, kAc3LibSyncInfo);
  ASSERT_EQ(r.status, 0);
  ASSERT_NE(r.record, nullptr);
  const uint16_t* rec = r.record;
  EXPECT_EQ(rec[1] >> 14, 0) << "fscod 48 kHz";
  EXPECT_EQ((rec[1] >> 3) & 1, 1) << "lfeon";
  EXPECT_EQ(rec[2], kWords);
  EXPECT_EQ(rec[3], kWords / 8 + kWords / 2 - 1);
  EXPECT_EQ(rec[4] >> 11, 8) << "bsid";
  EXPECT_EQ((rec[4] >> 8) & 7, 0) << "bsmod";
  EXPECT_EQ(rec[5] & 31, 27) << "dialnorm";
  // Bad sync information gives the status codes, frame by frame.
  struct bad_t {
    int word, mask, value, status;
  };
  for (const bad_t& b : {bad_t{0, 0xffff, 0x0b76, 1}, bad_t{2, 0xc000, 0xc000, 2}, bad_t{2, 0x3f00, 0x2600, 3},
                         bad_t{2, 0x00f8, 16 << 3, 4}}) {
    std::vector<uint16_t> x = w;
    x[static_cast<size_t>(b.word)] = static_cast<uint16_t>((x[static_cast<size_t>(b.word)] & ~b.mask) | b.value);
    req.data = x.data();
    EXPECT_EQ(command(req, kAc3LibSyncInfo).status, b.status) << b.status;
  }
}

TEST(Ac3LibCommand, CrcCheckContinuesFromTheInitialValue) {
  ASSERT_TRUE(audiotest::have("ffmpeg")) << "ffmpeg is not installed (Debian package ffmpeg)";
  std::vector<uint16_t> w = frame_words(1);
  const int first = kWords / 8 + kWords / 2 - 1;
  auto crc = [](const uint16_t* p, int n, uint16_t init) {
    ac3_lib_request_t req{};
    req.kind = 6;
    req.data = p;
    req.crc_words = static_cast<uint16_t>(n);
    return command(req, kAc3LibCrc | static_cast<uint32_t>(init) << 16).status;
  };
  uint16_t a = crc(w.data() + 1, first, 0);
  EXPECT_EQ(a, 0) << "crc1";
  EXPECT_EQ(crc(w.data() + 1 + first, kWords - 1 - first, a), 0) << "crc2";
  // A flipped bit in the first part: the chained check equals the CRC of
  // the whole frame computed byte by byte.
  w[100] ^= 0x0400;
  a = crc(w.data() + 1, first, 0);
  EXPECT_NE(a, 0);
  std::vector<uint8_t> bytes;
  for (uint16_t v : w) bytes.push_back(static_cast<uint8_t>(v >> 8)), bytes.push_back(static_cast<uint8_t>(v));
  EXPECT_EQ(crc(w.data() + 1 + first, kWords - 1 - first, a), ac3_crc16(bytes.data() + 2, 2 * kWords - 2, 0));
  EXPECT_NE(crc(w.data() + 1 + first, kWords - 1 - first, a), crc(w.data() + 1 + first, kWords - 1 - first, 0));
}

TEST(Ac3LibCommand, BlockDecodeResetAndCrcFailedFlag) {
  ASSERT_TRUE(audiotest::have("ffmpeg")) << "ffmpeg is not installed (Debian package ffmpeg)";
  std::vector<uint16_t> f2 = frame_words(2), f3 = frame_words(3);
  reset();
  lib_output_t fresh = decode_blocks(f3, 0);
  EXPECT_EQ(fresh.warnings & 0xc, 0u);
  int64_t energy = 0;
  for (int32_t v : fresh.pcm) energy += (v >> 16) * (v >> 16);
  EXPECT_GT(energy, 0);
  // Frame 3 after frame 2 carries frame 2's overlap; a reset between them
  // drops it.
  reset();
  decode_blocks(f2, 0);
  EXPECT_NE(decode_blocks(f3, 0).pcm, fresh.pcm);
  reset();
  decode_blocks(f2, 0);
  reset();
  EXPECT_EQ(decode_blocks(f3, 0).pcm, fresh.pcm);
  // A frame flagged as failing its CRC is concealed: silence after a reset,
  // warning 0x4.
  reset();
  lib_output_t muted = decode_blocks(f3, 1);
  EXPECT_NE(muted.warnings & 0x4, 0u);
  for (int32_t v : muted.pcm) ASSERT_EQ(v, 0);
}

// Word lengths 1..24: one 32-bit word per sample, the sample's top bit at
// bit 23, rounded from the same value as the 16-bit output.
struct wl_case_t {
  const char* name;
  int word_length;
};
std::string case_name(const wl_case_t& c) { return c.name; }
VIREO_PARAM_PRINTER(wl_case_t)

class Ac3WordLength : public ::testing::TestWithParam<wl_case_t> {};

template <typename T>
std::vector<T> decode_all(int word_length) {
  const std::vector<uint8_t>& s = surround();
  ac3_dec_obj_t obj;
  std::memset(&obj, 0, sizeof obj);
  obj.output_channels = 6;
  obj.output_configuration = 7;
  obj.lfe_output = 1;
  obj.byte_order = 1;
  obj.word_length = static_cast<uint16_t>(word_length);
  ac3_dec_open(&obj);
  std::vector<T> out, pcm(1536 * 6);
  size_t pos = 0;
  while (pos < s.size()) {
    obj.input = s.data() + pos;
    obj.input_bytes = static_cast<uint16_t>(std::min<size_t>(s.size() - pos, 60000));
    obj.output = pcm.data();
    ac3_dec_decode_frame(&obj);
    if (obj.frame_produced) out.insert(out.end(), pcm.begin(), pcm.end());
    pos += obj.consumed;
    if (!obj.frame_produced && obj.consumed == 0) break;
  }
  return out;
}

TEST_P(Ac3WordLength, SamplesInTheContainer) {
  ASSERT_TRUE(audiotest::have("ffmpeg")) << "ffmpeg is not installed (Debian package ffmpeg)";
  const int w = GetParam().word_length;
  std::vector<int16_t> ref = decode_all<int16_t>(0);
  std::vector<int32_t> got = decode_all<int32_t>(w);
  std::vector<int32_t> full = decode_all<int32_t>(24);
  ASSERT_EQ(got.size(), ref.size());
  ASSERT_GT(ref.size(), 6u * 1536u * 10u);
  int low_bits_seen = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    int32_t v = got[i];
    ASSERT_EQ(v & ((1 << (24 - w)) - 1), 0) << i;
    ASSERT_GE(v, -(1 << 23)) << i;
    ASSERT_LT(v, 1 << 23) << i;
    if (w == 16) {
      ASSERT_EQ(v, ref[i] * 256) << i;
    }
    // Within half a step of the 24-bit sample.
    int64_t d = static_cast<int64_t>(v) - full[i];
    const int64_t bound = w >= 24 ? 0 : (int64_t{1} << (23 - w)) + 1;
    ASSERT_LE(d < 0 ? -d : d, bound) << i;
    if (full[i] & 0xff) ++low_bits_seen;
  }
  EXPECT_GT(low_bits_seen, static_cast<int>(got.size() / 2)) << "24-bit output keeps the bits below 16";
}

INSTANTIATE_TEST_SUITE_P(Lengths, Ac3WordLength,
                         ::testing::Values(wl_case_t{"bits8", 8}, wl_case_t{"bits16", 16}, wl_case_t{"bits20", 20},
                                           wl_case_t{"bits24", 24}, wl_case_t{"bits1", 1}),
                         vtest::CaseName());

TEST(Ac3WordLengthClamp, AboveTwentyFourIsTwentyFour) {
  ac3_dec_obj_t obj;
  std::memset(&obj, 0, sizeof obj);
  obj.word_length = 32;
  ac3_dec_open(&obj);
  EXPECT_EQ(obj.word_length, 24);
}

// The transform's own twiddle table against the decoders' shared table of
// exp(-2 pi i t / 512), t < 256: every fourth angle, conjugated; past a
// half turn from the opposite angle negated; the Q31 minimum (-1) negated
// to the maximum.
TEST(Ac3TransformTwiddles, AreTheSharedTableConjugated) {
  auto neg = [](int32_t v) { return v == INT32_MIN ? INT32_MAX : -v; };
  for (int j = 0; j < 96; ++j) {
    const int t = 4 * j;
    const int32_t* w = acodec::acodec_fft_twiddle;
    const int32_t re = t < 256 ? w[2 * t] : neg(w[2 * (t - 256)]);
    const int32_t im = t < 256 ? neg(w[2 * t + 1]) : w[2 * (t - 256) + 1];
    EXPECT_EQ(ac3dec::ac3dec_imdct_twiddle[2 * j], re) << "angle " << t;
    EXPECT_EQ(ac3dec::ac3dec_imdct_twiddle[2 * j + 1], im) << "angle " << t;
  }
  EXPECT_EQ(ac3dec::ac3dec_imdct_twiddle[2 * 32 + 1], INT32_MAX);  // exp(i pi / 2) = i
}

}  // namespace
