// The SBR encoder's tables, configuration, header period, envelope coding
// choice, frame generator and the PS writer, and the 2:1 down-sampler.
#include <gtest/gtest.h>

#include <vector>

#include "ps_enc.h"
#include "sbr_tables.h"
#include "sbrenc.h"

namespace {

TEST(SbrTables, StartAndStopChannels) {
  EXPECT_EQ(sbr_start_channel(44100, 0), 8);
  EXPECT_EQ(sbr_start_channel(96000, 15), 31);
  EXPECT_EQ(sbr_start_channel(8000, 15), 44);
  EXPECT_EQ(sbr_start_band(8000, 0), 255);
  EXPECT_EQ(sbr_start_band(48000, 15), 31);
  // bs_stop_freq 15 with k0 = 32 asks for 96 bands and gets 64.
  EXPECT_EQ(sbr_stop_channel(48000, 15, 32), 64);
  EXPECT_EQ(sbr_stop_channel(48000, 14, 20), 40);
}

TEST(SbrTables, DerivedTablesAndRangeLimits) {
  // 48 kHz, start 4, stop 7, scale 3, alter 1, 2 noise bands.
  sbr_band_setup s{48000, 4, 7, 0, 3, 1, 2};
  sbr_freq_tables t{};
  ASSERT_EQ(sbr_derived_tables(&t, &s), 0);
  EXPECT_EQ(t.kx, sbr_start_band(48000, 4));
  EXPECT_EQ(t.f_high[0], t.kx);
  EXPECT_EQ(t.f_high[t.n_high], t.k2);
  EXPECT_EQ(t.f_low[t.n_low], t.k2);
  EXPECT_EQ(t.n_low, t.n_high - t.n_high / 2);
  EXPECT_GE(t.n_noise, 1);
  for (int i = 0; i < t.n_master; i++) EXPECT_LT(t.f_master[i], t.f_master[i + 1]);
  // At 48 kHz the SBR range is at most 32 QMF bands: k0 12 to k2 45 fails.
  sbr_band_setup wide{48000, 4, 9, 0, 3, 1, 2};
  uint8_t fm[65];
  int n = 0;
  EXPECT_EQ(sbr_master_table(fm, &n, &wide), -1);
  // A crossover band past the master table fails.
  sbr_band_setup x = s;
  x.xover_band = 7;
  EXPECT_EQ(sbr_derived_tables(&t, &x), t.n_master < 7 ? -1 : 0);
}

// Every code table is a complete prefix code (Kraft sum exactly one, no
// code beginning another) over the value range of its syntax element, so a
// decoder reading any bit string stays in step with the writer; a few codes
// read back from a reference decoder are checked by value.
TEST(SbrTables, HuffmanCodesAreCompletePrefixCodes) {
  struct Range {
    int which;
    int min;
    int max;
  };
  const Range kRanges[] = {{SBR_HUFF_T_ENV_15, -60, 60},   {SBR_HUFF_F_ENV_15, -60, 60},
                           {SBR_HUFF_T_BAL_15, -24, 24},   {SBR_HUFF_F_BAL_15, -24, 24},
                           {SBR_HUFF_T_ENV_30, -31, 31},   {SBR_HUFF_F_ENV_30, -31, 31},
                           {SBR_HUFF_T_BAL_30, -12, 12},   {SBR_HUFF_F_BAL_30, -12, 12},
                           {SBR_HUFF_T_NOISE_30, -31, 31}, {SBR_HUFF_T_NOISE_BAL_30, -12, 12},
                           {PS_HUFF_F_IID, -14, 14},       {PS_HUFF_T_IID, -14, 14},
                           {PS_HUFF_F_ICC, -7, 7},         {PS_HUFF_T_ICC, -7, 7},
                           {PS_HUFF_F_IID_FINE, -30, 30},  {PS_HUFF_T_IID_FINE, -30, 30}};
  ASSERT_EQ(sizeof kRanges / sizeof kRanges[0], static_cast<size_t>(SBR_HUFF_COUNT));
  for (const Range& r : kRanges) {
    const sbr_huff* t = sbr_huff_table(r.which);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->min, r.min) << "table " << r.which;
    EXPECT_EQ(t->max, r.max) << "table " << r.which;
    int n = t->max - t->min + 1;
    uint64_t kraft = 0;  // in units of 2^-32
    for (int i = 0; i < n; i++) {
      ASSERT_GE(t->len[i], 1);
      ASSERT_LE(t->len[i], 20);
      EXPECT_EQ(t->code[i] >> t->len[i], 0u) << "table " << r.which << " value " << t->min + i;
      kraft += 1ull << (32 - t->len[i]);
      for (int j = 0; j < n; j++) {
        if (j == i || t->len[j] < t->len[i]) continue;
        EXPECT_NE(t->code[j] >> (t->len[j] - t->len[i]), t->code[i])
            << "table " << r.which << ": code of " << t->min + i << " begins the code of " << t->min + j;
      }
    }
    EXPECT_EQ(kraft, 1ull << 32) << "table " << r.which << " is not complete";
  }
  struct Known {
    int which;
    int value;
    uint32_t code;
    int len;
  };
  const Known kKnown[] = {
      {SBR_HUFF_T_ENV_15, 0, 0x0, 2},        {SBR_HUFF_T_ENV_15, -1, 0x1, 2},
      {SBR_HUFF_F_ENV_15, 1, 0x4, 3},        {SBR_HUFF_F_ENV_15, -60, 0x7ffe7, 19},
      {SBR_HUFF_F_ENV_30, -1, 0x2, 2},       {SBR_HUFF_F_ENV_30, 31, 0xfffff, 20},
      {SBR_HUFF_T_NOISE_30, 30, 0x3ffe, 14}, {SBR_HUFF_T_NOISE_30, -31, 0x1fce, 13},
      {SBR_HUFF_T_NOISE_BAL_30, 2, 0x3a, 6}, {SBR_HUFF_F_BAL_15, 24, 0x7ffff, 19},
      {SBR_HUFF_T_BAL_30, -5, 0xff8, 12},    {PS_HUFF_F_IID, -4, 0x3c, 6},
      {PS_HUFF_T_IID, 14, 0xfffff, 20},      {PS_HUFF_T_ICC, 7, 0x3fff, 14},
      {PS_HUFF_F_IID_FINE, 0, 0x1, 1},       {PS_HUFF_T_IID_FINE, 0, 0x1, 1},
  };
  for (const Known& k : kKnown) {
    const sbr_huff* t = sbr_huff_table(k.which);
    EXPECT_EQ(t->code[k.value - t->min], k.code) << "table " << k.which << " value " << k.value;
    EXPECT_EQ(t->len[k.value - t->min], k.len) << "table " << k.which << " value " << k.value;
  }
  const sbr_huff* t30 = sbr_huff_table(SBR_HUFF_T_ENV_30);
  EXPECT_EQ(sbr_huff_bits(t30, 31), 19);
  EXPECT_EQ(sbr_huff_bits(t30, 32), 10000);
}

TEST(SbrConfig, TuningRows) {
  struct Case {
    int32_t bit_rate, channels, core_rate, start, stop, noise_bands, stereo, scale;
  };
  const Case cases[] = {
      {48000, 2, 22050, 12, 9, 3, 3, 2},  // 44.1 kHz stereo at 48 kb/s
      {14000, 1, 16000, 4, 6, 1, 0, 3},   // 32 kHz mono at 14 kb/s
      {44000, 2, 22050, 12, 9, 3, 3, 2},  // an upper bound belongs to the next row
      {43999, 2, 22050, 10, 9, 2, 3, 2},
  };
  for (const Case& c : cases) {
    sbr_config_t cfg;
    sbr_config_defaults(&cfg, 2, 1024);
    ASSERT_EQ(sbr_config_adjust(&cfg, c.bit_rate, c.channels, c.core_rate, 8, 24000, 0, 0, 0, 0, 1000), 1);
    EXPECT_EQ(cfg.start_freq, c.start) << c.bit_rate;
    EXPECT_EQ(cfg.stop_freq, c.stop) << c.bit_rate;
    EXPECT_EQ(cfg.noise_bands, c.noise_bands) << c.bit_rate;
    EXPECT_EQ(cfg.stereo_mode, c.stereo) << c.bit_rate;
    EXPECT_EQ(cfg.freq_scale, c.scale) << c.bit_rate;
  }
  int32_t core = 0;
  EXPECT_EQ(sbr_is_available(48000, 0, 2, 44100, &core), 1);
  EXPECT_EQ(core, 22050);
  EXPECT_EQ(sbr_is_available(48000, 0, 2, 24000, &core), 0);
  EXPECT_EQ(sbr_tuning_index(7999, 1, 8000), -1);
  sbr_config_t cfg;
  sbr_config_defaults(&cfg, 2, 1024);
  EXPECT_EQ(sbr_config_adjust(&cfg, 20000, 1, 24000, 8, 24000, 0, 0, 1, 0, 1000), 1);
  EXPECT_EQ(cfg.ps_mode, 0x20000);
  EXPECT_EQ(ps_mode_for_bitrate(21000), 0u);
}

// An opened encoder in its own memory.
struct Enc {
  std::vector<uint8_t> inst, scratch;
  sbr_encoder_t* e = nullptr;
  int open(int32_t bit_rate, int32_t channels, int32_t core_rate, int ps, int32_t rep_ms) {
    sbr_config_t c;
    sbr_config_defaults(&c, 2, 1024);
    if (!sbr_config_adjust(&c, bit_rate, channels, core_rate, 8, 24000, 0, 0, ps, 0, rep_ms)) return -1;
    if (rep_ms == 0) c.header_rep_ms = 0;
    inst.assign(sbr_instance_bytes(channels, ps) + 8, 0xa5);
    scratch.assign(sbr_scratch_bytes(), 0x5a);
    uint8_t* cur = inst.data();
    int32_t bw = 0;
    return sbr_open(&e, &c, &bw, &cur, inst.data() + inst.size(), scratch.data(), (uint32_t)scratch.size());
  }
};

TEST(SbrEncoder, HeaderEvery23FramesAt48k) {
  Enc enc;
  ASSERT_EQ(enc.open(64000, 2, 24000, 0, 1000), 0);
  EXPECT_EQ(enc.e->header_period, 23);
  std::vector<int> with;
  for (int f = 1; f <= 50; f++)
    if (sbr_header_due(enc.e, 0)) with.push_back(f);
  EXPECT_EQ(with, (std::vector<int>{1, 24, 47}));
  Enc every;
  ASSERT_EQ(every.open(64000, 2, 24000, 0, 0), 0);
  for (int f = 0; f < 5; f++) EXPECT_EQ(sbr_header_due(every.e, 0), 1);
}

TEST(SbrEncoder, PayloadsStayWithin256Bytes) {
  for (int ps = 0; ps < 2; ps++) {
    Enc enc;
    int ch = ps ? 1 : 2;
    ASSERT_EQ(enc.open(ps ? 40000 : 64000, ch, 24000, ps, 1000), 0);
    std::vector<int16_t> pcm(2 * 2048);
    uint32_t seed = 9;
    uint8_t payload[SBR_PAYLOAD_MAX];
    for (int f = 0; f < 30; f++) {
      for (size_t i = 0; i < pcm.size(); i++) {
        seed = seed * 1664525u + 1013904223u;
        pcm[i] = (int16_t)((int32_t)(seed >> 16) - 32768);  // full-scale noise
      }
      int32_t bytes = -1;
      ASSERT_EQ(sbr_encode_frame(enc.e, pcm.data(), 2, &bytes, payload, 0), 0);
      EXPECT_GT(bytes, 0);
      EXPECT_LE(bytes, SBR_PAYLOAD_MAX);
      EXPECT_EQ(payload[0] >> 4, 13);  // EXT_SBR_DATA
    }
  }
}

TEST(SbrEncoder, FirstEnvelopeDirection) {
  EXPECT_EQ(sbr_first_env_dt(100, 130, 9830, 9830, 0), 1);
  EXPECT_EQ(sbr_first_env_dt(100, 129, 9830, 9830, 0), 0);
  EXPECT_EQ(sbr_first_env_dt(100, 160, 9830, 9830, 1), 1);
  EXPECT_EQ(sbr_first_env_dt(100, 159, 9830, 9830, 1), 0);
}

TEST(SbrFrameGen, TransientAfterFixfix) {
  sbr_frame_gen_t g;
  sbr_frame_gen_init(&g, 1, 2, 0, 16, 1);
  sbr_transient_result tr{2, 1};
  const sbr_frame_info_t* in = sbr_frame_gen(&g, &tr);
  EXPECT_EQ(g.grid.frame_class, SBR_FIXVAR);
  EXPECT_EQ(g.grid.abs_bord_1, 2);  // border 18
  ASSERT_EQ(g.grid.n_rel_1, 3);
  EXPECT_EQ(g.grid.rel_1[0], 6);
  EXPECT_EQ(g.grid.rel_1[1], 4);
  EXPECT_EQ(g.grid.rel_1[2], 2);
  EXPECT_EQ(g.grid.pointer, 4);
  ASSERT_EQ(in->n_env, 4);
  const uint8_t borders[5] = {0, 6, 8, 12, 18};
  for (int i = 0; i <= 4; i++) EXPECT_EQ(in->borders[i], borders[i]) << i;
  EXPECT_EQ(in->tran_env, 1);
  ASSERT_EQ(g.n_follow, 2);
  EXPECT_EQ(g.follow_bord[0], 2);
  EXPECT_EQ(g.follow_bord[1], 8);
  EXPECT_EQ(g.follow_tran, -3);
  EXPECT_EQ(g.follow_fill, 0);
  // The next frame without a transient is VARFIX from the follow-up lists.
  sbr_transient_result none{0, 0};
  in = sbr_frame_gen(&g, &none);
  EXPECT_EQ(g.grid.frame_class, SBR_VARFIX);
  EXPECT_EQ(g.grid.pointer, 0);
  EXPECT_EQ(in->borders[0], 2);
  EXPECT_EQ(in->borders[in->n_env], 16);
}

TEST(SbrFrameGen, StaticFramingAndVarvar) {
  sbr_frame_gen_t g;
  sbr_frame_gen_init(&g, 1, 2, 1, 16, 1);
  sbr_transient_result tr{5, 1};
  for (int f = 0; f < 3; f++) {
    const sbr_frame_info_t* in = sbr_frame_gen(&g, &tr);
    EXPECT_EQ(g.grid.frame_class, SBR_FIXFIX);
    EXPECT_EQ(in->n_env, 2);
  }
  sbr_frame_gen_init(&g, 1, 2, 0, 16, 1);
  sbr_transient_result t2{2, 1};
  sbr_frame_gen(&g, &t2);
  g.spread = 1;
  sbr_frame_gen(&g, &t2);
  EXPECT_EQ(g.grid.frame_class, SBR_VARVAR);
  EXPECT_EQ(g.spread, 0);
}

TEST(PsWriter, HoldFrameIsSixBits) {
  ps_bitstream_t ps;
  ps_bitstream_init(&ps, 1);
  int32_t iid[20] = {}, icc[20];
  for (int32_t& v : icc) v = 0x7fffffff;
  ps.iid = iid;
  ps.icc = icc;
  // The first frame carries a header whatever force_header is.
  int first = psenc_encode_bitstream(&ps, 0);
  EXPECT_GT(first, 6);
  EXPECT_EQ(psenc_encode_bitstream(&ps, 0), -1);  // not read out yet
  sbr_bitwriter w;
  uint8_t buf[64] = {};
  sbr_bw_init(&w, buf, sizeof buf);
  sbrenc_write_extended_data(&ps, 0, &w);  // reads the held payload out
  EXPECT_EQ(ps.out.bits, 0);
  // Nothing changed and no header due: extension id 2, no header,
  // frame_class 0, num_env_idx 0.
  EXPECT_EQ(psenc_encode_bitstream(&ps, 0), 6);
  EXPECT_EQ(ps.area[0] >> 2, 0x20);  // 10 0 0 00
  EXPECT_EQ(ps.header_sent, 1);
  // A new PS coder sends its own first header.
  ps_bitstream_t other;
  ps_bitstream_init(&other, 1);
  other.iid = iid;
  other.icc = icc;
  psenc_encode_bitstream(&other, 0);
  EXPECT_EQ((other.area[0] >> 5) & 1, 1);
}

TEST(PsWriter, LongPayloadUsesTheSizeEscape) {
  ps_bitstream_t ps;
  ps_bitstream_init(&ps, 1);
  for (int i = 0; i < 113; i++) sbr_bw_put(&ps.out, 1, 1);
  // Prevent a new payload: the writer only copies what is held.
  uint8_t buf[64] = {};
  sbr_bitwriter w;
  sbr_bw_init(&w, buf, sizeof buf);
  int n = sbrenc_write_extended_data(&ps, 0, &w);
  // flag 1, size 15 in 4 bits, escape 0 in 8 bits, 15 bytes.
  EXPECT_EQ(n, 1 + 4 + 8 + 15 * 8);
  EXPECT_EQ(buf[0] >> 3, 0x1f);  // 1 1111
  EXPECT_EQ(((buf[0] & 7) << 5) | (buf[1] >> 3), 0);
  sbr_bitwriter none;
  sbr_bw_init(&none, buf, sizeof buf);
  EXPECT_EQ(sbrenc_write_extended_data(nullptr, 0, &none), 1);
}

TEST(PsQuant, Thresholds) {
  EXPECT_EQ(ps_quant_iid(0x800000), 0);
  EXPECT_EQ(ps_quant_iid(0xA124AF), 0);
  EXPECT_EQ(ps_quant_iid(0xA124B0), 1);
  EXPECT_EQ(ps_quant_iid(0xFF65BA), 2);
  EXPECT_EQ(ps_quant_iid(0x7fffffff), 7);
  EXPECT_EQ(ps_quant_iid(0x65AC69), -1);
  EXPECT_EQ(ps_quant_iid(0), -7);
  EXPECT_EQ(ps_quant_icc(0x7fffffff), 0);
  EXPECT_EQ(ps_quant_icc(0), 5);
  EXPECT_EQ(ps_quant_icc((int32_t)0x80000000), 7);
}

TEST(Downsampler, DcGainAndRates) {
  aac_downsampler_t d;
  EXPECT_EQ(aac_downsampler_init(&d, 11025, 5512), -1);
  ASSERT_EQ(aac_downsampler_init(&d, 48000, 24000), 0);
  EXPECT_EQ(d.delay, 25);
  std::vector<int16_t> in(2048, 1000), out(1024);
  int32_t n = 0;
  aac_downsampler_run(&d, in.data(), 2048, 1, out.data(), &n, 1);
  EXPECT_EQ(n, 1024);
  EXPECT_NEAR(out[1000], 1007, 1);
}

}  // namespace

namespace {

// The detector looks 4 rows ahead with a 4-row statistics window at 48 kHz
// (set at set-up, so it never reads before its rows), finds an onset and
// stays quiet on a steady frame.
TEST(SbrTransient, OnsetAndSteadyFrames) {
  sbr_transient_t t;
  ASSERT_EQ(sbr_transient_init(&t, 2048, 48000, 0, 1, 24000, 13000), 0);
  EXPECT_EQ(t.look_ahead, 4);
  EXPECT_EQ(t.window, 4);
  EXPECT_EQ(t.split_threshold, 70);
  static uint32_t rows[SBR_ENERGY_ROWS][64];
  int8_t exp[SBR_ENERGY_ROWS] = {};
  for (auto& r : rows)
    for (uint32_t& v : r) v = 1000;
  sbr_transient_result res{};
  sbr_transient_detect(&t, rows, exp, 20, 40, &res);
  EXPECT_EQ(res.flag, 0);
  for (int r = 12; r < SBR_ENERGY_ROWS; r++)
    for (uint32_t& v : rows[r]) v = 200000;
  sbr_transient_detect(&t, rows, exp, 20, 40, &res);
  EXPECT_EQ(res.flag, 1);
  EXPECT_GE(res.pos, 6);
  EXPECT_LE(res.pos, 9);
}

}  // namespace
