// AAC encoder library: parameter checks, memory sizes, transports, the
// frame bit budget and the small kernels (block switching, bit buffer,
// scale-factor codes), without outside tools.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "aac_core.h"
#include "aac_enc.h"
#include "aac_tx.h"
#include "acodec_bitbuf.h"
#include "aacenc_quant.h"
#include "aacenc_tables.h"
#include "aacenc_tns.h"
#include "aacenc_transform.h"

namespace {

struct ParamCase {
  const char* name;
  uint32_t rate, channels, bit_rate, mode;
  int want;
};

TEST(AacEncParams, CheckTable) {
  const ParamCase cases[] = {
      {"ps_mono", 44100, 1, 32000, 3, 6},         {"ps_rate_first", 22050, 2, 32000, 3, 3},
      {"lc_low_ok", 48000, 2, 32000, 0, 0},       {"lc_low_bad", 48000, 2, 31999, 0, 5},
      {"lc_high_ok", 48000, 2, 320000, 0, 0},     {"lc_high_bad", 48000, 2, 320001, 0, 5},
      {"lc_8000", 8000, 1, 8000, 0, 0},           {"lc_11025", 11025, 1, 40000, 0, 0},
      {"lc_64000", 64000, 1, 64000, 0, 3},        {"lc_96000", 96000, 1, 64000, 0, 3},
      {"mode2", 48000, 2, 128000, 2, 6},          {"mode4", 48000, 2, 128000, 4, 6},
      {"three_channels", 48000, 3, 128000, 0, 4}, {"sbr_range", 48000, 2, 128001, 1, 5},
  };
  for (const ParamCase& c : cases)
    EXPECT_EQ(aac_enc_check_params(c.rate, c.channels, c.bit_rate, c.mode), c.want) << c.name;
}

TEST(AacEncParams, MemorySizes) {
  aac_enc_mem_size_t s;
  ASSERT_EQ(aac_enc_get_mem_size(&s, 48000, 2, 64000, 1), 0);
  EXPECT_EQ(s.scratch_a, 1024u);
  EXPECT_EQ(s.scratch_b, 8018u);
  EXPECT_EQ(s.instance, 23336u);
  ASSERT_EQ(aac_enc_get_mem_size(&s, 48000, 2, 128000, 0), 0);
  EXPECT_EQ(s.scratch_a, 1024u);
  EXPECT_EQ(s.scratch_b, 3922u);
  EXPECT_EQ(s.instance, 9320u);
  EXPECT_EQ(aac_enc_get_mem_size(nullptr, 48000, 2, 128000, 0), 1);
  EXPECT_EQ(aac_enc_get_mem_size(&s, 48000, 2, 1000, 0), 5);
}

TEST(AacEncParams, SamplingFrequencyIndex) {
  EXPECT_EQ(aac_enc_sfi_from_rate(44100), 4);
  EXPECT_EQ(aac_enc_sfi_from_rate(64000), 2);
  EXPECT_EQ(aac_enc_sfi_from_rate(48000), 3);
  EXPECT_EQ(aac_enc_sfi_from_rate(0), 15);
  EXPECT_EQ(aac_enc_rate_from_sfi(12), -1);
  EXPECT_EQ(aac_enc_rate_from_sfi(7), 22050);
  aac_enc_build_info_t info;
  ASSERT_EQ(aac_enc_get_build_info(&info), 0);
  EXPECT_EQ(info.major, 1);
  EXPECT_EQ(info.minor, 2);
  EXPECT_STREQ(info.date, "Aug 20 2010");
  EXPECT_EQ(aac_enc_get_build_info(nullptr), 1);
}

// An encoder in blocks of the sizes it asks for.
struct Encoder {
  std::vector<uint32_t> a, b, inst;
  aac_enc_handle_t h{};
  int open(uint32_t rate, uint32_t ch, uint32_t br, uint32_t mode = 0) {
    aac_enc_mem_size_t s{1024, 3922, 9320};
    aac_enc_get_mem_size(&s, rate, ch, br, mode);
    a.assign(s.scratch_a, 0xdeadbeef);
    b.assign(s.scratch_b, 0xdeadbeef);
    inst.assign(s.instance, 0xdeadbeef);
    h = {a.data(), b.data(), inst.data()};
    return aac_enc_open(&h, rate, ch, br, mode, 0, 1, 1);
  }
};

TEST(AacEncOpen, RefusesBadArguments) {
  Encoder e;
  EXPECT_EQ(e.open(48000, 2, 128000), 0);
  aac_enc_handle_t null_a = {nullptr, e.b.data(), e.inst.data()};
  EXPECT_EQ(aac_enc_open(&null_a, 48000, 2, 128000, 0, 0, 1, 1), 1);
  EXPECT_EQ(aac_enc_open(nullptr, 48000, 2, 128000, 0, 0, 1, 1), 1);
  EXPECT_EQ(aac_enc_open(&e.h, 48000, 2, 128000, 0, 2, 1, 1), 6);  // tuning flag
  EXPECT_EQ(aac_enc_open(&e.h, 48000, 2, 128000, 0, 0, 1, 4), 6);  // extra mode
  EXPECT_EQ(aac_enc_open(&e.h, 48000, 2, 128001, 1, 0, 1, 1), 5);  // above the SBR range
  Encoder he;                                                      // blocks of the SBR sizes
  EXPECT_EQ(he.open(48000, 2, 64000, 1), 0);
  EXPECT_EQ(he.open(48000, 2, 40000, 3), 0);
  int16_t pcm[2048] = {};
  uint8_t buf[1600];
  aac_enc_out_t out = {buf, 0, 0, 0};
  EXPECT_EQ(aac_enc_encode(&e.h, nullptr, &out, 0, 0), 1);
  aac_enc_out_t none = {nullptr, 0, 0, 0};
  EXPECT_EQ(aac_enc_encode(&e.h, pcm, &none, 0, 0), 1);
}

// The memory-size query grants exactly the modes open takes, both by the
// SBR tuning table: at 32 kHz its rows above 28 kb/s per core channel reach
// the last QMF channel and open with them.
TEST(AacEncParams, MemorySizeAndOpenAgreeOnEveryMode) {
  aac_enc_mem_size_t s;
  EXPECT_EQ(aac_enc_get_mem_size(&s, 32000, 2, 48000, 1), 0);
  Encoder he32;
  EXPECT_EQ(he32.open(32000, 2, 48000, 1), 0);
  EXPECT_EQ(he32.open(32000, 2, 40000, 3), 0);
  int refused = 0;
  for (uint32_t mode : {0u, 1u, 3u})
    for (uint32_t rate : {8000u, 16000u, 22050u, 32000u, 44100u, 48000u})
      for (uint32_t ch : {1u, 2u})
        for (uint32_t br = 8000; br <= 320000; br += 4000) {
          int sized = aac_enc_get_mem_size(&s, rate, ch, br, mode);
          Encoder e;
          int opened = e.open(rate, ch, br, mode);
          EXPECT_EQ(sized, opened) << "mode " << mode << " rate " << rate << " channels " << ch << " bit rate " << br;
          refused += sized == 6;
        }
  std::printf("%d combinations refused for want of a tuning row\n", refused);
}

TEST(AacEncEncode, FramesAreWholeBytesAndKeepTheRate) {
  for (uint32_t ch : {1u, 2u}) {
    Encoder e;
    ASSERT_EQ(e.open(48000, ch, 64000 * ch), 0);
    std::vector<int16_t> pcm(1024 * ch);
    uint8_t buf[1700];
    uint32_t seed = 7;
    int64_t total = 0;
    const int frames = 60;
    for (int f = 0; f < frames; f++) {
      for (auto& s : pcm) {
        seed = seed * 1664525u + 1013904223u;
        s = (int16_t)((int32_t)(seed >> 16) - 32768);  // full-scale noise
      }
      aac_enc_out_t out = {buf, 0, 56, 56};
      ASSERT_EQ(aac_enc_encode(&e.h, pcm.data(), &out, 56, 0), 0);
      EXPECT_EQ((out.end_bit - out.start_bit) % 8, 0u);
      total += out.end_bit - out.start_bit + 56;
      EXPECT_LE(aac_enc_get_buffer_fullness(&e.h), 0x7ffu);
    }
    // Bits of the frames (with 56 header bits each) stay within a
    // reservoir of the average.
    int64_t want = (int64_t)64000 * ch * 1024 * frames / 48000;
    EXPECT_NEAR((double)total, (double)want, 6144.0 * ch) << ch;
  }
}

// A budget that not even an all-zero quantisation fits (the header takes
// the whole frame) still ends every frame: the gain loop stops at the
// largest gain the syntax carries and the channel is sent empty.
TEST(AacEncEncode, GainLoopEndsWithoutABudget) {
  Encoder e;
  ASSERT_EQ(e.open(48000, 2, 32000), 0);
  std::vector<int16_t> pcm(2048);
  uint8_t buf[1700];
  uint32_t seed = 11;
  for (int f = 0; f < 12; f++) {
    for (auto& s : pcm) {
      seed = seed * 1664525u + 1013904223u;
      s = (int16_t)((int32_t)(seed >> 16) - 32768);
    }
    aac_enc_out_t out = {buf, 0, 0, 0};
    ASSERT_EQ(aac_enc_encode(&e.h, pcm.data(), &out, 4000, 0), 0);
    EXPECT_LT(out.end_bit, 8u * 1536u);
  }
  EXPECT_EQ(aac_enc_get_buffer_fullness(&e.h), 0u);
}

TEST(AacEncEncode, ReconfigureKeepsTheEncoderRunning) {
  Encoder e;
  ASSERT_EQ(e.open(44100, 2, 128000), 0);
  std::vector<int16_t> pcm(2048, 1000);
  uint8_t buf[1700];
  aac_enc_out_t out = {buf, 0, 0, 0};
  ASSERT_EQ(aac_enc_encode(&e.h, pcm.data(), &out, 0, 0), 0);
  EXPECT_EQ(aac_enc_reconfig(&e.h, 44100, 2, 96000, 0, 0, 1, 1), 0);
  EXPECT_EQ(aac_enc_reconfig(&e.h, 44100, 2, 1000, 0, 0, 1, 1), 5);
  // The signal state belongs to the rate and channels of the open.
  EXPECT_EQ(aac_enc_reconfig(&e.h, 48000, 2, 96000, 0, 0, 1, 1), 1);
  EXPECT_EQ(aac_enc_reconfig(&e.h, 44100, 1, 64000, 0, 0, 1, 1), 1);
  out = {buf, 0, 0, 0};
  ASSERT_EQ(aac_enc_encode(&e.h, pcm.data(), &out, 0, 0), 0);
  EXPECT_GT(out.end_bit, 0u);
}

TEST(AacTransport, AdtsFrameLength) {
  aac_tx_t tx;
  aac_adts_t h = {1, 1, 1, 3, 0, 2, 0, 0};
  EXPECT_EQ(aac_tx_init_adts(&tx, &h), 0);
  uint8_t buf[1700] = {};
  aac_enc_out_t out = {buf, 0, 0, 0};
  ASSERT_EQ(aac_tx_begin_frame(&tx, &out), 0);
  EXPECT_EQ(out.start_bit, 56u);
  EXPECT_EQ(aac_tx_header_bits(&tx), 56u);
  EXPECT_EQ(aac_tx_max_frame_bits(&tx), 65528u - 56u);
  ASSERT_EQ(aac_tx_end_frame(&tx, 3000, 0x7ff, &out), 0);
  EXPECT_EQ(out.start_bit, 0u);
  EXPECT_EQ(out.end_bit, 3056u);
  EXPECT_EQ(buf[0], 0xff);
  EXPECT_EQ(buf[1], 0xf9);  // sync, ID 1, layer 0, protection absent
  uint32_t len = ((buf[3] & 3u) << 11) | (buf[4] << 3) | (buf[5] >> 5);
  EXPECT_EQ(len, 382u);
  aac_adts_t crc = h;
  crc.protection_absent = 0;
  EXPECT_EQ(aac_tx_init_adts(&tx, &crc), 1);
  EXPECT_EQ(aac_tx_header_bits(&tx), 72u);
}

TEST(AacTransport, AdifHeaderOnlyInTheFirstFrame) {
  aac_tx_t tx;
  aac_adif_t a = {};
  a.bitstream_type = 1;
  a.bitrate = 128000;
  a.num_program_config_elements = 1;
  a.pce.object_type = 1;
  a.pce.sampling_frequency_index = 3;
  a.pce.num_front_channel_elements = 1;
  a.pce.front[0][0] = 1;
  aac_tx_init_adif(&tx, &a);
  uint8_t buf[1700] = {};
  aac_enc_out_t out = {buf, 0, 0, 0};
  ASSERT_EQ(aac_tx_begin_frame(&tx, &out), 0);
  EXPECT_EQ(memcmp(buf, "ADIF", 4), 0);
  EXPECT_GT(out.start_bit, 32u);
  EXPECT_EQ(out.start_bit % 8, 0u);
  EXPECT_EQ(aac_tx_header_bits(&tx), 0u);
  aac_tx_end_frame(&tx, 800, 0, &out);
  out = {buf, 0, 0, 0};
  aac_tx_begin_frame(&tx, &out);
  EXPECT_EQ(out.start_bit, 0u);
  a.num_program_config_elements = 2;
  aac_tx_init_adif(&tx, &a);
  out = {buf, 0, 0, 0};
  EXPECT_EQ(aac_tx_begin_frame(&tx, &out), 2);
}

// Reads bits of a buffer MSB first.
struct Reader {
  const uint8_t* p;
  uint32_t pos = 0;
  uint32_t get(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; i++, pos++) v = (v << 1) | ((p[pos / 8] >> (7 - pos % 8)) & 1);
    return v;
  }
};

TEST(AacTransport, LoasConfigurationEveryElevenFrames) {
  aac_tx_t tx;
  aac_latm_t l = {};
  l.mux_config_present = 1;
  l.repetition = 500;
  aac_tx_init_asc(&l.asc, 24000, 2);
  EXPECT_EQ(aac_tx_init_loas(&tx, &l), 0);
  EXPECT_EQ(tx.cfg.latm.repetition, 11u);
  std::vector<int> with_config;
  for (int f = 0; f < 34; f++) {
    uint8_t buf[1700] = {};
    aac_enc_out_t out = {buf, 0, 0, 0};
    ASSERT_EQ(aac_tx_begin_frame(&tx, &out), 0);
    uint32_t payload = 8 * 100;
    out.end_bit = out.start_bit + payload;
    ASSERT_EQ(aac_tx_end_frame(&tx, payload, 20, &out), 0);
    Reader r{buf, out.start_bit};
    ASSERT_EQ(r.get(11), 0x2b7u);
    uint32_t len = r.get(13);
    uint32_t after = r.pos;
    if (r.get(1) == 0) with_config.push_back(f);
    // The length counts from after the length field through the payload.
    EXPECT_EQ(after / 8 + len, out.end_bit / 8) << f;
  }
  EXPECT_EQ(with_config, (std::vector<int>{0, 11, 22, 33}));
}

TEST(AacTransport, LatmPayloadLengthOf255Bytes) {
  aac_tx_t tx;
  aac_latm_t l = {};
  l.mux_config_present = 1;
  aac_tx_init_asc(&l.asc, 48000, 2);
  aac_tx_init_loas(&tx, &l);
  uint8_t buf[1700] = {};
  aac_bitwriter_t bw;
  tx.countdown = 1;  // same stream mux: the length info follows at once
  aac_bw_init(&bw, buf, sizeof buf, 0);
  ASSERT_EQ(aac_tx_write_latm_header(&bw, &tx, 255 * 8, 0), 0);
  aac_bw_byte_align(&bw);
  Reader r{buf, 24};
  EXPECT_EQ(r.get(1), 1u);
  EXPECT_EQ(r.get(8), 255u);
  EXPECT_EQ(r.get(8), 0u);
  EXPECT_EQ(aac_tx_write_latm_header(&bw, &tx, 12, 0), 2);
}

TEST(AacTransport, AudioSpecificConfigRates) {
  uint8_t buf[16] = {};
  aac_bitwriter_t bw;
  aac_asc_t asc;
  aac_tx_init_asc(&asc, 64000, 2);
  aac_bw_init(&bw, buf, sizeof buf, 0);
  ASSERT_EQ(aac_tx_write_asc(&bw, &asc), 0);
  aac_bw_byte_align(&bw);
  Reader r{buf};
  EXPECT_EQ(r.get(5), 2u);
  EXPECT_EQ(r.get(4), 2u);
  EXPECT_EQ(r.get(4), 2u);
  memset(buf, 0, sizeof buf);
  aac_tx_init_asc(&asc, 50000, 1);
  aac_bw_init(&bw, buf, sizeof buf, 0);
  ASSERT_EQ(aac_tx_write_asc(&bw, &asc), 0);
  aac_bw_byte_align(&bw);
  Reader e{buf};
  EXPECT_EQ(e.get(5), 2u);
  EXPECT_EQ(e.get(4), 15u);
  EXPECT_EQ(e.get(24), 50000u);
  // HE-AAC v2 signalled explicitly: object type 29, the core's rate and
  // channels, the output rate, then the AAC-LC core's object type.
  memset(buf, 0, sizeof buf);
  aac_tx_init_asc_sbr(&asc, 24000, 1, 1);
  aac_bw_init(&bw, buf, sizeof buf, 0);
  ASSERT_EQ(aac_tx_write_asc(&bw, &asc), 0);
  aac_bw_byte_align(&bw);
  Reader he{buf};
  EXPECT_EQ(he.get(5), 29u);
  EXPECT_EQ(he.get(4), 6u);  // 24000
  EXPECT_EQ(he.get(4), 1u);
  EXPECT_EQ(he.get(4), 3u);  // 48000
  EXPECT_EQ(he.get(5), 2u);
  asc.audio_object_type = 6;
  EXPECT_EQ(aac_tx_write_asc(&bw, &asc), 2);
  asc.audio_object_type = 32;
  EXPECT_EQ(aac_tx_write_asc(&bw, &asc), 1);
}

TEST(AacTransport, BitWriterResumesInsideAByte) {
  uint8_t buf[4] = {0xa5, 0xff, 0x00, 0x00};
  aac_bitwriter_t bw;
  aac_bw_init(&bw, buf, 4, 13);
  aac_bw_put(&bw, 3, 0);
  aac_bw_byte_align(&bw);
  EXPECT_EQ(buf[0], 0xa5);
  EXPECT_EQ(buf[1], 0xf8);  // five bits kept, three written
  uint8_t keep[2] = {0x00, 0x3c};
  aac_bw_init(&bw, keep, 2, 8);
  aac_bw_put(&bw, 2, 3);
  aac_bw_flush_keep(&bw);
  EXPECT_EQ(keep[1], 0xfc);
}

TEST(AacRateControl, FrameSizesAt128kAnd48k) {
  aac_qc_state qc = {};
  qc.padding_rest = 48000;
  aac_element_info info;
  ASSERT_EQ(aac_core_element_info(3, 0, &info), 0);
  aac_qc_init_element_bits(qc.element_bits, &info, 128000, 2730, 0);
  EXPECT_EQ(qc.element_bits[0].average_bits, 2730);
  EXPECT_EQ(qc.element_bits[0].max_bitres_bits, 9552);
  int32_t avg[3];
  std::vector<int32_t> sizes;
  for (int f = 0; f < 6; f++) {
    aac_qc_frame_budget(&qc, &info, 128000, 48000, 0, 0, avg);
    sizes.push_back(qc.frame_bits / 8);
  }
  EXPECT_EQ(sizes, (std::vector<int32_t>{341, 341, 342, 341, 341, 342}));
  EXPECT_EQ(aac_qc_fill_bits_of(20), 175);
  EXPECT_EQ(aac_qc_fill_bits_of(3), 31);
  EXPECT_EQ(aac_qc_fill_bits_of(0), 0);
}

// An element is coded only while its reservoir lies within 0 .. its
// maximum; the result record is left alone otherwise.
TEST(AacRateControl, ElementReservoirLimits) {
  std::vector<uint8_t> inst(aac_core_instance_bytes()), a(4096), b(16384), out(2048);
  aac_mem_cursor cur = {inst.data(), a.data(), b.data()};
  aac_core_config cfg = {};
  cfg.sample_rate = 48000;
  cfg.bit_rate = 128000;
  cfg.in_channels = cfg.core_channels = 2;
  aac_core* core = nullptr;
  ASSERT_EQ(aac_core_open(&core, &cfg, &cur), 0);
  std::vector<int16_t> pcm(2048);
  for (size_t i = 0; i < pcm.size(); i++) pcm[i] = (int16_t)(8000 * std::sin(0.05 * (double)(i / 2)));
  int32_t bytes = 0;
  for (int f = 0; f < 3; f++)  // past the start-up delay: the analysis sees the tone
    ASSERT_EQ(aac_core_encode_frame(core, pcm.data(), nullptr, 0, out.data(), 0, &bytes, 0), 0);
  const int32_t max = core->qc.element_bits[0].max_bitres_bits;
  ASSERT_EQ(max, 9560);  // 12288 - (2730 - 3 END bits), whole bytes
  struct Case {
    const char* name;
    int32_t level;
    int want;
  } cases[] = {{"below_zero", -1, -1}, {"empty", 0, 0}, {"full", max, 0}, {"over_full", max + 1, -1}};
  for (const Case& c : cases) {
    core->qc.element_bits[0].bitres_level = c.level;
    aac_element_result res = {};
    res.pe = 12345;
    int rc =
        aac_qc_code_element(&core->qc, 0, 2, 2730, core->psy_out, &core->psy_out_element[0], core->qc_out, 0, &res);
    EXPECT_EQ(rc, c.want) << c.name;
    if (rc == 0) {
      EXPECT_GT(res.dyn_bits, 0) << c.name;
      // Spending more than the average and the reservoir would allow is
      // impossible; what the reservoir cannot hold is spent as fill.
      EXPECT_LE(res.static_bits + res.dyn_bits, 2730 + c.level) << c.name;
      EXPECT_GE(2730 + c.level - res.static_bits - res.dyn_bits - res.fill_bits, 0) << c.name;
      EXPECT_LE(2730 + c.level - res.static_bits - res.dyn_bits - res.fill_bits, max) << c.name;
    } else {
      EXPECT_EQ(res.pe, 12345) << c.name;
    }
  }
}

// The frame's fill comes in fill-element sizes (7 + 8k bits, whole runs of
// 2167), the block ends on a byte boundary, and a frame over its maximum
// bits is refused.
TEST(AacRateControl, FinalizeFillAlignmentAndMaximum) {
  struct Case {
    const char* name;
    int32_t static_bits, dyn_bits, fill_bits, anc_bits;
    int want;
    int32_t want_fill;
  } cases[] = {
      {"no_fill", 100, 1000, 0, 0, 0, 0},         {"fill_20_to_23", 100, 1000, 20, 0, 0, 23},
      {"fill_3_to_7", 100, 1003, 3, 0, 0, 7},     {"fill_2200_run_plus_31", 100, 1000, 2200, 0, 0, 2198},
      {"with_ancillary", 100, 1000, 0, 40, 0, 0}, {"exactly_the_maximum", 100, 12185, 0, 0, 0, 0},
      {"one_bit_over", 100, 12186, 0, 0, -1, 0},
  };
  for (const Case& c : cases) {
    aac_element_info info;
    ASSERT_EQ(aac_core_element_info(3, 0, &info), 0);
    aac_qc_state qc = {};
    qc.max_bits = 12288;
    qc.global_static_bits = 3;
    aac_element_result res[3] = {};
    res[0].static_bits = c.static_bits;
    res[0].dyn_bits = c.dyn_bits;
    res[0].fill_bits = c.fill_bits;
    EXPECT_EQ(aac_qc_finalize(&info, &qc, res, c.anc_bits), c.want) << c.name;
    if (c.want) continue;
    EXPECT_EQ(qc.frame_fill_bits, c.want_fill) << c.name;
    int32_t total = 3 + c.static_bits + c.dyn_bits + c.anc_bits + qc.frame_fill_bits + qc.frame_align_bits;
    EXPECT_EQ(total % 8, 0) << c.name;
    EXPECT_LT(qc.frame_align_bits, 8) << c.name;
    EXPECT_EQ(res[0].fill_bits, qc.frame_fill_bits + qc.frame_align_bits) << c.name;
  }
}

// Each element's reservoir moves by its average bits less what it used,
// within 0 .. its maximum; the total is the sum of the levels.
TEST(AacRateControl, ReservoirUpdate) {
  aac_element_info info;
  ASSERT_EQ(aac_core_element_info(2, 0, &info), 0);
  aac_qc_state qc = {};
  qc.global_static_bits = 3;
  ASSERT_EQ(aac_qc_init_element_bits(qc.element_bits, &info, 128000, 2730, 3), 0);
  ASSERT_EQ(qc.element_bits[0].max_bitres_bits, 4776);  // 6144 - 2730 / 2, whole bytes
  ASSERT_EQ(qc.element_bits[1].max_bitres_bits, 4776);
  struct Case {
    const char* name;
    int32_t level0, used0, level1, used1;
    int32_t want0, want1;
  } cases[] = {
      {"saves", 100, 1000, 0, 1300, 466, 63},
      {"borrows", 2000, 2000, 500, 1800, 1366, 63},
      {"empties", 10, 2000, 5, 2000, 0, 0},
      {"fills", 5000, 0, 5000, 0, 4776, 4776},
  };
  for (const Case& c : cases) {
    aac_element_result res[3] = {};
    res[0].frame_avg_bits = 1363;  // this frame's share (the first also holds the 3 END bits)
    res[1].frame_avg_bits = 1363;
    qc.element_bits[0].bitres_level = c.level0;
    qc.element_bits[1].bitres_level = c.level1;
    res[0].dyn_bits = c.used0 - 3;
    res[1].dyn_bits = c.used1;
    aac_qc_update_reservoir(&info, &qc, res);
    EXPECT_EQ(qc.element_bits[0].bitres_level, c.want0) << c.name;
    EXPECT_EQ(qc.element_bits[1].bitres_level, c.want1) << c.name;
    EXPECT_EQ(qc.bitres_total, c.want0 + c.want1) << c.name;
  }
}

TEST(AacCore, RatesBandwidthsAndLimits) {
  struct Case {
    const char* name;
    int32_t rate, bit_rate, channels;
    int want;
  } cases[] = {
      {"96000", 96000, 128000, 2, 0},    {"88200", 88200, 128000, 2, 0},    {"64000_fails", 64000, 128000, 2, 1},
      {"8000_42187", 8000, 42187, 1, 0}, {"8000_42188", 8000, 42188, 1, 1},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> inst(64 * 1024), a(4096), b(16384);
    aac_mem_cursor cur = {inst.data(), a.data(), b.data()};
    aac_core_config cfg = {};
    cfg.sample_rate = c.rate;
    cfg.bit_rate = c.bit_rate;
    cfg.in_channels = cfg.core_channels = c.channels;
    cfg.bandwidth = 15300;
    aac_core* core = nullptr;
    EXPECT_EQ(aac_core_open(&core, &cfg, &cur), c.want) << c.name;
    EXPECT_EQ(core == nullptr, c.want != 0) << c.name;
  }
  aac_element_info pair, two;
  aac_core_element_info(3, 0, &pair);
  aac_core_element_info(2, 0, &two);
  EXPECT_EQ(two.element[1].instance_tag, 1);
  int32_t bw = 0;
  ASSERT_EQ(aac_core_set_bandwidth(&bw, 15300, 64000, 48000, &pair, 3), 0);
  EXPECT_EQ(bw, 15300);
  ASSERT_EQ(aac_core_set_bandwidth(&bw, 15300, 48000, 48000, &pair, 3), 0);
  EXPECT_NEAR(bw, 12000, 2);
  ASSERT_EQ(aac_core_set_bandwidth(&bw, 0, 128000, 48000, &pair, 3), 0);
  EXPECT_EQ(bw, 16000);
  ASSERT_EQ(aac_core_set_bandwidth(&bw, 0, 128000, 22050, &pair, 3), 0);
  EXPECT_EQ(bw, 11025);
}

TEST(AacBlockSwitching, Decisions) {
  aacenc_block_switch_state s;
  aacenc_block_switching_init(&s);
  std::vector<int16_t> silence(2048, 0);
  for (int f = 0; f < 4; f++) {
    aacenc_block_switching(&s, silence.data(), 1);
    EXPECT_EQ(s.next_window_sequence, AACENC_LONG);
  }
  // A loud click after silence is an attack: start, then short frames.
  std::vector<int16_t> click(1024, 0);
  for (int i = 700; i < 1024; i++) click[i] = (int16_t)((i % 2) ? 20000 : -20000);
  aacenc_block_switching(&s, click.data(), 1);
  EXPECT_EQ(s.next_window_sequence, AACENC_SHORT);
  EXPECT_EQ(s.window_sequence, AACENC_START);
  aacenc_block_switching(&s, silence.data(), 1);
  EXPECT_EQ(s.window_sequence, AACENC_SHORT);
  // A short decision after a stop frame: eight short with groups 3, 3, 2.
  aacenc_block_switch_state t;
  aacenc_block_switching_init(&t);
  t.next_window_sequence = AACENC_STOP;
  aacenc_block_switching(&t, click.data(), 1);
  EXPECT_EQ(t.window_sequence, AACENC_SHORT);
  EXPECT_EQ(t.no_of_groups, 3);
  EXPECT_EQ(t.group_len[0], 3);
  EXPECT_EQ(t.group_len[1], 3);
  EXPECT_EQ(t.group_len[2], 2);
  // Pairs: long + start gives start; stop + start gives short.
  aacenc_block_switch_state l, r;
  aacenc_block_switching_init(&l);
  aacenc_block_switching_init(&r);
  r.window_sequence = AACENC_START;
  aacenc_sync_block_switching(&l, &r, 2, 1);
  EXPECT_EQ(l.window_sequence, AACENC_START);
  EXPECT_EQ(r.window_sequence, AACENC_START);
  l.window_sequence = AACENC_STOP;
  r.window_sequence = AACENC_START;
  aacenc_sync_block_switching(&l, &r, 2, 1);
  EXPECT_EQ(l.window_sequence, AACENC_SHORT);
}

TEST(AacBitBuffer, WrapsAndReadsBack) {
  uint8_t buf[4] = {};
  acodec_bitbuf bb;
  acodec_bitbuf_init(&bb, buf, 4);
  acodec_bitbuf_put(&bb, 0, 30);
  EXPECT_EQ(bb.wr_bit, 1);
  acodec_bitbuf_put(&bb, 7, 3);  // two bits at the end, one at the start
  EXPECT_EQ(buf[3] & 3, 3);
  EXPECT_EQ(buf[0] >> 7, 1);
  EXPECT_EQ(bb.wr, buf);
  EXPECT_EQ(acodec_bitbuf_get(&bb, 25), 0u);
  EXPECT_EQ(bb.fill, 33);
  acodec_bitbuf_init_at(&bb, buf, 4, 13);
  EXPECT_EQ(bb.wr, buf + 1);
  EXPECT_EQ(bb.wr_bit, 2);
  uint8_t big[8] = {};
  acodec_bitbuf_init(&bb, big, 8);
  const uint32_t vals[] = {5, 0x1abcd, 1, 0xffffff};
  const int bits[] = {3, 17, 1, 24};
  for (int i = 0; i < 4; i++) acodec_bitbuf_put(&bb, vals[i], bits[i]);
  for (int i = 0; i < 4; i++) EXPECT_EQ(acodec_bitbuf_get(&bb, bits[i]), vals[i]);
  EXPECT_EQ(bb.fill, 0);
}

TEST(AacNoiseless, ScaleFactorCodesAndBooks) {
  uint8_t buf[8] = {};
  acodec_bitbuf bb;
  acodec_bitbuf_init(&bb, buf, 8);
  EXPECT_EQ(aacenc_code_scf_delta(60, &bb), 0);
  EXPECT_EQ(bb.fill, 19);
  EXPECT_EQ(aacenc_code_scf_delta(61, &bb), 1);
  EXPECT_EQ(aacenc_code_scf_delta(-61, &bb), 1);
  EXPECT_EQ(bb.fill, 19);
  EXPECT_EQ(aacenc_scf_delta_bits(0), 1);
  int32_t bc[12];
  const int16_t big[4] = {16, -20, 3, 0};
  aacenc_bit_count(big, 4, 20, bc);
  for (int cb = 0; cb < 11; cb++) EXPECT_EQ(bc[cb], AACENC_INVALID_BITS) << cb;
  EXPECT_LT(bc[11], AACENC_INVALID_BITS);
  const int16_t zero[4] = {0, 0, 0, 0};
  aacenc_bit_count(zero, 4, 0, bc);
  EXPECT_EQ(bc[0], 0);
  EXPECT_EQ(bc[1], 1);  // the all-zero quad of book 1 is one bit
  // Section side information: escape 31 (long) and 7 (short).
  EXPECT_EQ(aacenc_side_info_bits(AACENC_LONG, 40), 4 + 10);
  EXPECT_EQ(aacenc_side_info_bits(AACENC_SHORT, 7), 4 + 6);
}

const int16_t kFour[2] = {0, 4};

// Band energies are exact sums of squares: a band of unit lines beside a
// full-scale band keeps its energy, and the loud band does not saturate.
// The helpers that take energies as fractions of 2^62 match their real
// values.
TEST(AacPsy, WideEnergiesAndTheirHelpers) {
  std::vector<int32_t> x(16, 0);
  const int16_t off[3] = {0, 8, 16};
  for (int k = 0; k < 8; k++) x[k] = k & 1 ? -1 : 1;
  for (int k = 8; k < 16; k++) x[k] = k & 1 ? INT32_MIN + 1 : INT32_MAX;
  int64_t e[2], sum;
  aacenc_band_energy(x.data(), off, 2, e, &sum);
  EXPECT_EQ(e[0], 8);
  EXPECT_EQ(e[1], AACENC_NRG_MAX);  // 8 x (2^31 - 1)^2 saturates at 2^63 - 1
  struct {
    int64_t e;
    int32_t ld4;
    double root4;
  } cases[] = {
      {(int64_t)1 << 62, 0, 1.0},
      {(int64_t)1 << 60, -8, 0.7071},
      {(int64_t)1 << 31, -124, std::pow(2.0, -7.75)},
      {1, -248, std::pow(2.0, -15.5)},
      {3, -242, std::pow(3.0 / std::pow(2.0, 62), 0.25)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(aacenc_nrg_ld4(c.e), c.ld4) << c.e;
    EXPECT_NEAR(aacenc_nrg_root4(c.e) / 2147483648.0, c.root4, c.root4 * 1e-4 + 1e-9) << c.e;
    int64_t back = aacenc_nrg_pow4(aacenc_nrg_root4(c.e));
    EXPECT_NEAR((double)back, (double)c.e, c.e * 1e-3 + 64) << c.e;
  }
  EXPECT_EQ(aacenc_nrg_ld4(0), -256);
  EXPECT_EQ(aacenc_nrg_root4(AACENC_NRG_MAX), INT32_MAX);
  EXPECT_NEAR(aacenc_nrg_ratio((int64_t)3 << 50, (int64_t)4 << 50) / 2147483648.0, 0.75, 1e-6);
  EXPECT_EQ(aacenc_nrg_ratio(5, 5), INT32_MAX);
  EXPECT_EQ(aacenc_nrg_mul((int64_t)1 << 61, 0x40000000), (int64_t)1 << 60);
  EXPECT_EQ(aacenc_nrg_div((int64_t)1 << 40, 0x40000000), (int64_t)1 << 41);
  EXPECT_EQ(aacenc_nrg_div((int64_t)1 << 62, 1), AACENC_NRG_MAX);
}

TEST(AacQuant, DistortionOfABand) {
  // Lines that quantise exactly (q^(4/3) at gain 0) have no error; a gain
  // so coarse that every line becomes 0 costs the whole band energy.
  const int32_t exact[4] = {0, 1 << 16, 2 * (1 << 16), 0};
  int32_t x[4];
  for (int i = 0; i < 4; i++)
    x[i] = exact[i] == 0 ? 0 : (int32_t)std::lround(std::pow(exact[i] >> 16, 4.0 / 3) * 65536);
  EXPECT_EQ(aacenc_sfb_distortion(x, 4, 64), 0);  // step 2^16
  const int32_t loud[4] = {1 << 28, -(1 << 28), 1 << 27, 0};
  int64_t e = 0;
  for (int32_t v : loud) e += (int64_t)v * v;
  EXPECT_NEAR((double)aacenc_sfb_distortion(loud, 4, 200), (double)e, e / 1000.0);
  // The band energy is the same exact sum of squares.
  int64_t band_e = 0, sum = 0;
  aacenc_band_energy(loud, kFour, 1, &band_e, &sum);
  EXPECT_EQ(band_e, e);
  EXPECT_EQ(sum, e);
}

// A weak band (a tone's far skirt, lines far below 2^16) is still
// coded when it stands above the rounding noise of 16-bit PCM, with noise
// no larger than that floor; a band at the floor is dropped and its lines
// zeroed.
TEST(AacQuant, WeakBandsAgainstThePcmFloor) {
  std::vector<int32_t> spec(1024, 0);
  aacenc_psy_out_channel p{};
  p.sfb_count = p.sfb_per_group = p.max_sfb_per_group = 3;
  p.window_sequence = AACENC_LONG;
  p.no_of_groups = 1;
  p.group_len[0] = 1;
  p.mdct_scale = 7;
  const int16_t off[4] = {0, 8, 16, 1024};
  for (int i = 0; i < 4; i++) p.sfb_offsets[i] = off[i];
  p.spectrum = spec.data();
  // Floor per line at scale 7: 21 x 2^31 / 4^7 in squared words, about
  // 1660^2. Band 0 is about 25 dB above it, band 1 at it; band 2 is loud.
  for (int k = 0; k < 8; k++) spec[k] = (k & 1 ? -1 : 1) * 12000 * (1 + k % 4);
  for (int k = 8; k < 16; k++) spec[k] = (k & 1 ? -1 : 1) * 1000;
  for (int k = 16; k < 1024; k++) spec[k] = (k & 1 ? -1 : 1) * (1 << 24);
  for (int b = 0; b < 3; b++) {
    int64_t e = 0;
    for (int k = off[b]; k < off[b + 1]; k++) e += (int64_t)spec[k] * spec[k];
    p.sfb_energy[b] = e;
    p.sfb_threshold[b] = b == 2 ? p.sfb_energy[b] / 1000 : 0;
  }
  ASSERT_LT(p.sfb_energy[0], AACENC_FINE_ENERGY);
  std::vector<int32_t> orig = spec;
  int32_t ff[1][AACENC_MAX_GROUPED_SFB], nl[1][AACENC_MAX_GROUPED_SFB];
  aacenc_calc_form_factor(&p, 1, ff, nl);
  aacenc_qc_out_channel q{};
  aacenc_estimate_scale_factors(&p, &q, ff, nl, 1, 1);
  for (int k = 8; k < 16; k++) EXPECT_EQ(spec[k], 0) << k;
  int32_t gain0 = q.global_gain - q.scf[0];
  int16_t qs[8];
  aacenc_quantize_lines(gain0, 8, spec.data(), qs);
  int nonzero = 0;
  for (int16_t v : qs) nonzero += v != 0;
  EXPECT_GT(nonzero, 4);
  double noise = 0;
  for (int k = 0; k < 8; k++) {
    double r = std::pow(std::abs(qs[k]), 4.0 / 3) * std::pow(2.0, gain0 / 4.0);
    double d = std::abs((double)orig[k]) - r;
    noise += d * d;
  }
  EXPECT_LE(noise, 8 * 21.0 * std::pow(2.0, 31) / std::pow(4.0, 7) * 1.01);
  // With a masking threshold far above the floor the band takes a coarser
  // gain, its noise within 1/8 of that threshold.
  const double floor_band = 8 * 21.0 * std::pow(2.0, 31) / std::pow(4.0, 7);
  for (int k = 0; k < 16; k++) spec[k] = orig[k];
  p.sfb_threshold[0] = (int64_t)(64 * 8 * floor_band);
  aacenc_calc_form_factor(&p, 1, ff, nl);
  aacenc_qc_out_channel q2{};
  aacenc_estimate_scale_factors(&p, &q2, ff, nl, 1, 1);
  int32_t gain1 = q2.global_gain - q2.scf[0];
  EXPECT_GT(gain1, gain0);
  aacenc_quantize_lines(gain1, 8, spec.data(), qs);
  noise = 0;
  for (int k = 0; k < 8; k++) {
    double r = std::pow(std::abs(qs[k]), 4.0 / 3) * std::pow(2.0, gain1 / 4.0);
    double d = std::abs((double)orig[k]) - r;
    noise += d * d;
  }
  EXPECT_LE(noise, p.sfb_threshold[0] / 8.0 * 1.01);
  EXPECT_GT(noise, floor_band);
}

TEST(AacTns, TablesAndSideInformation) {
  int32_t v = 0;
  aacenc_tns_max_bands(48000, AACENC_LONG, &v);
  EXPECT_EQ(v, 40);
  aacenc_tns_max_bands(44100, AACENC_SHORT, &v);
  EXPECT_EQ(v, 14);
  aacenc_tns_max_bands(50000, AACENC_LONG, &v);
  EXPECT_EQ(v, -1);
  aacenc_tns_info t[8] = {};
  EXPECT_EQ(aacenc_count_tns_bits(t, AACENC_LONG), 0);
  t[0] = {1, 4, 37, 3, {3, -4, 2}};
  EXPECT_EQ(aacenc_count_tns_bits(t, AACENC_LONG), 14 + 2 + 3 * 3);  // compressed to 3 bits
  t[0].coef[1] = -5;
  EXPECT_EQ(aacenc_count_tns_bits(t, AACENC_LONG), 14 + 2 + 3 * 4);
  t[0] = {};
  t[3] = {1, 3, 11, 2, {1, -2}};
  EXPECT_EQ(aacenc_count_tns_bits(t, AACENC_SHORT), 7 + 9 + 2 + 2 * 2);
}

// Improvement of the estimated gains (effort 1): a band whose noise at the
// estimate is within 1.25 times its threshold keeps it; a noisier band
// moves at most one step finer or three coarser and never ends noisier
// than at the estimate.
TEST(AacQuant, ImprovedGainsKeepTheirNoiseInBounds) {
  std::vector<int32_t> spec(1024, 0);
  aacenc_psy_out_channel p{};
  p.sfb_count = p.sfb_per_group = p.max_sfb_per_group = 2;
  p.window_sequence = AACENC_LONG;
  p.no_of_groups = 1;
  p.group_len[0] = 1;
  p.mdct_scale = 2;
  const int16_t off[3] = {0, 32, 1024};
  for (int i = 0; i < 3; i++) p.sfb_offsets[i] = off[i];
  p.spectrum = spec.data();
  int seen_quiet = 0, seen_noisy = 0, less_noise = 0;
  for (int seed0 = 1; seed0 <= 12; seed0++) {
    uint32_t seed = (uint32_t)seed0 * 7919u;
    for (int k = 0; k < 1024; k++) {
      seed = seed * 1664525u + 1013904223u;
      spec[k] = ((int32_t)(seed >> 8) - (1 << 23)) * (k < 32 ? 16 : 4);
    }
    std::vector<int32_t> orig = spec;
    for (int b = 0; b < 2; b++) {
      int64_t e = 0;
      for (int k = off[b]; k < off[b + 1]; k++) e += (int64_t)spec[k] * spec[k];
      p.sfb_energy[b] = e;
      // Thresholds from 20 to 50 dB under the energy.
      p.sfb_threshold[b] = e / (100 << (seed0 % 6));
    }
    int32_t ff[1][AACENC_MAX_GROUPED_SFB], nl[1][AACENC_MAX_GROUPED_SFB];
    aacenc_calc_form_factor(&p, 1, ff, nl);
    aacenc_qc_out_channel q0{}, q1{};
    aacenc_estimate_scale_factors(&p, &q0, ff, nl, 1, 0);
    spec = orig;
    aacenc_estimate_scale_factors(&p, &q1, ff, nl, 1, 1);
    int32_t g0 = q0.global_gain - q0.scf[0], g1 = q1.global_gain - q1.scf[0];
    int64_t t = p.sfb_threshold[0];
    int64_t d0 = aacenc_sfb_distortion(spec.data(), 32, g0), d1 = aacenc_sfb_distortion(spec.data(), 32, g1);
    if (4 * d0 <= 5 * t) {
      seen_quiet++;
      EXPECT_EQ(g1, g0) << seed0;
    } else {
      seen_noisy++;
      EXPECT_GE(g1, g0 - 1) << seed0;
      EXPECT_LE(g1, g0 + 3) << seed0;
      EXPECT_LE(d1, d0) << seed0;
      less_noise += d1 < d0;
    }
  }
  EXPECT_GT(seen_quiet, 0);
  EXPECT_GT(seen_noisy, 0);
  EXPECT_GT(less_noise, 0);  // the trials found something better
}

// A short window whose lines follow an AR(1) process gets a filter, and the
// decoder's all-pole filter (coefficients converted as the standard's
// decoder does) gives the lines back.
TEST(AacTns, ShortWindowFilterIsUndoneByTheDecoderFilter) {
  aacenc_psy_conf pc;
  ASSERT_EQ(aacenc_psy_config_short(64000, 48000, 15300, &pc), 0);
  aacenc_tns_conf tc;
  ASSERT_EQ(aacenc_tns_config_short(64000, 48000, 1, &tc, &pc, 1), 0);
  std::vector<int32_t> x(128), orig(128);
  double s = 0;
  uint32_t seed = 5;
  for (int k = 0; k < 128; k++) {
    seed = seed * 1664525u + 1013904223u;
    s = 0.9 * s + ((int32_t)(seed >> 16) - 32768) / 32768.0;
    x[k] = orig[k] = (int32_t)(3e7 * s);
  }
  int64_t e[AACENC_MAX_SFB_SHORT], sum;
  aacenc_band_energy(x.data(), pc.sfb_offset, pc.sfb_cnt, e, &sum);
  aacenc_tns_info info = {};
  ASSERT_EQ(aacenc_tns_block(&tc, x.data(), pc.sfb_offset, pc.sfb_cnt, e, pc.lowpass_line, AACENC_SHORT, &info, nullptr,
                             nullptr),
            1);
  ASSERT_GT(info.order, 0);
  EXPECT_EQ(info.coef_res, 3);
  double k[8], a[9] = {1}, b[9];
  for (int i = 0; i < info.order; i++) k[i] = aacenc_tns_coef3[info.coef[i] + 4] / 2147483648.0;
  for (int m = 1; m <= info.order; m++) {
    for (int i = 1; i < m; i++) b[i] = a[i] + k[m - 1] * a[m - i];
    for (int i = 1; i < m; i++) a[i] = b[i];
    a[m] = k[m - 1];
  }
  std::vector<double> y(x.begin(), x.end());
  for (int n = tc.tns_start_line; n < tc.tns_stop_line; n++)
    for (int i = 1; i <= info.order && n - i >= tc.tns_start_line; i++) y[n] -= a[i] * y[n - i];
  double err = 0, tot = 0, res = 0;
  for (int n = 0; n < 128; n++) {
    err += (y[n] - orig[n]) * (y[n] - orig[n]);
    tot += (double)orig[n] * orig[n];
    res += (double)x[n] * x[n];
  }
  EXPECT_GT(10 * std::log10(tot / (err + 1)), 80.0);
  EXPECT_LT(res, tot);  // the filtered lines carry less energy
}

}  // namespace
