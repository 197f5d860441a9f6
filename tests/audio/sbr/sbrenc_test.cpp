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

// Each core rate and channel count has one run of rows whose bit-rate
// ranges follow each other without gap or overlap, so every bit rate
// between the first row's start and the last row's end finds one row.
TEST(SbrConfig, TuningTableRangesFollowEachOther) {
  int runs = 0;
  for (int i = 0; i < SBR_TUNING_ROWS; i++) {
    const sbr_tuning_row_t& t = sbr_tuning_table[i];
    EXPECT_LT(t.bit_rate_from, t.bit_rate_to) << "row " << i;
    bool same =
        i > 0 && sbr_tuning_table[i - 1].core_rate == t.core_rate && sbr_tuning_table[i - 1].channels == t.channels;
    if (same) {
      EXPECT_EQ(sbr_tuning_table[i - 1].bit_rate_to, t.bit_rate_from) << "row " << i;
    } else {
      runs++;
      for (int j = 0; j < i; j++)
        EXPECT_FALSE(sbr_tuning_table[j].core_rate == t.core_rate && sbr_tuning_table[j].channels == t.channels)
            << "row " << i << " repeats rate " << t.core_rate;
    }
    EXPECT_EQ(sbr_tuning_index(t.bit_rate_from, t.channels, t.core_rate), i);
    EXPECT_EQ(sbr_tuning_index(t.bit_rate_to - 1, t.channels, t.core_rate), i);
  }
  EXPECT_EQ(runs, 15);  // mono at 9 core rates, stereo at 6 (none below 16 kHz)
  const sbr_tuning_row_t& r = sbr_tuning_table[sbr_tuning_index(48000, 2, 22050)];
  EXPECT_EQ(r.bit_rate_from, 44000);
  EXPECT_EQ(r.bit_rate_to, 52000);
  EXPECT_EQ(r.noise_bands, 3);
  EXPECT_EQ(r.noise_max_level, -3);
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

// Envelope values from a channel's energy rows: the frame's last envelope
// leaves out its last time slot (its rows already hold some of the next
// frame: a burst there does not raise the envelope), an earlier envelope
// keeps every slot; a first band at least 2 QMF bands wide (3 at low
// resolution) leaves out its lowest QMF band, where the core's low-pass
// still shapes the spectrum.
TEST(SbrEnvelopeEstimation, LastSlotAndLowestQmfBandLeftOut) {
  Enc enc;
  ASSERT_EQ(enc.open(64000, 2, 24000, 0, 1000), 0);
  const sbr_freq_tables* ft = &enc.e->tables;
  sbrenc_channel_t* ch = enc.e->ch[0];
  const auto flat = [&]() {
    for (int r = 0; r < SBR_ENERGY_ROWS; r++) {
      for (int k = 0; k < 64; k++) ch->energy[r][k] = 1u << 20;
      ch->energy_exp[r] = 0;
    }
  };
  for (int b = 0; b < SBR_MAX_HIGH; b++) ch->ton.compensation[b] = 0;
  sbrenc_env_data d = {};
  d.amp_res = 1;
  d.info.n_env = 2;
  d.info.borders[0] = 0;
  d.info.borders[1] = 8;
  d.info.borders[2] = 16;
  d.info.freq_res[0] = d.info.freq_res[1] = 1;
  int32_t want[SBR_MAX_ENV][SBR_MAX_HIGH], got[SBR_MAX_ENV][SBR_MAX_HIGH];
  flat();
  sbr_estimate_envelopes(enc.e, ch, &d, want);
  ASSERT_GT(want[1][1], 0);
  // A burst 1024 times the rows' energy in the last slot of each envelope.
  for (int k = 0; k < 64; k++) ch->energy[7][k] = ch->energy[15][k] = 1u << 30;
  sbr_estimate_envelopes(enc.e, ch, &d, got);
  for (int b = 0; b < ft->n_high; b++) {
    EXPECT_EQ(got[1][b], want[1][b]) << "last envelope, band " << b;
    EXPECT_EQ(got[0][b], want[0][b] + 7) << "first envelope, band " << b;  // (7 + 1024) / 8: 7 doublings
  }
  // The lowest QMF band of the first band, 1024 times the others, in the
  // set-ups whose first band is wide enough (high or low resolution).
  struct SetUp {
    int32_t bit_rate, channels, core_rate;
  };
  int checked = 0;
  for (const SetUp& u : {SetUp{12000, 1, 8000}, SetUp{12000, 1, 16000}}) {
    Enc other;
    ASSERT_EQ(other.open(u.bit_rate, u.channels, u.core_rate, 0, 1000), 0);
    const sbr_freq_tables* t = &other.e->tables;
    sbrenc_channel_t* c = other.e->ch[0];
    for (int b = 0; b < SBR_MAX_HIGH; b++) c->ton.compensation[b] = 0;
    for (int high = 0; high < 2; high++) {
      const uint8_t* tab = high ? t->f_high : t->f_low;
      if (tab[1] - tab[0] < (high ? 2 : 3)) continue;
      SCOPED_TRACE(std::to_string(u.bit_rate) + " b/s, " + (high ? "high" : "low") + " resolution");
      d.info.n_env = 1;
      d.info.borders[1] = 16;
      d.info.freq_res[0] = static_cast<uint8_t>(high);
      for (int r = 0; r < SBR_ENERGY_ROWS; r++) {
        for (int k = 0; k < 64; k++) c->energy[r][k] = 1u << 20;
        c->energy_exp[r] = 0;
      }
      sbr_estimate_envelopes(other.e, c, &d, want);
      for (int r = 0; r < SBR_ENERGY_ROWS; r++) c->energy[r][tab[0]] = 1u << 30;
      sbr_estimate_envelopes(other.e, c, &d, got);
      EXPECT_EQ(got[0][0], want[0][0]);
      EXPECT_EQ(got[0][1], want[0][1]);
      // The next band's lowest QMF band is measured.
      for (int r = 0; r < SBR_ENERGY_ROWS; r++) c->energy[r][tab[1]] = 1u << 30;
      sbr_estimate_envelopes(other.e, c, &d, got);
      EXPECT_GT(got[0][1], want[0][1]);
      ++checked;
    }
  }
  EXPECT_GT(checked, 0) << "no set-up with a first band wide enough";
}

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

// Payload framing: extension type 13, or 14 with a CRC-10 over the bits
// after it; byte alignment; a payload above 256 bytes is dropped.
TEST(SbrPayload, FramingAndSizeLimit) {
  struct Case {
    int crc, data_bits;
    int32_t bytes, fill;
  };
  const Case cases[] = {
      {0, 13, 3, 7},                // 4 + 13 bits -> 24
      {0, 4, 1, 0},                 // exactly one byte
      {1, 2, 2, 0},                 // 4 + 10 + 2 bits
      {0, 256 * 8 - 4, 256, 0},     // the largest payload
      {0, 256 * 8 - 3, 0, 7},       // 257 bytes: none
      {1, 256 * 8 - 14 + 1, 0, 7},  // likewise with CRC
  };
  for (const Case& c : cases) {
    uint8_t area[SBR_PAYLOAD_MAX + 8];
    sbr_payload_t p;
    sbr_payload_init(&p, area, sizeof area);
    sbr_payload_begin(&p, c.crc);
    EXPECT_EQ(p.start, c.crc ? 14 : 4);
    for (int i = 0; i < c.data_bits; i++) sbr_bw_put(&p.w, (uint32_t)(i % 3 == 0), 1);
    EXPECT_EQ(sbr_payload_end(&p), c.bytes) << c.data_bits;
    EXPECT_EQ(p.fill_bits, c.fill) << c.data_bits;
    EXPECT_EQ(p.w.bits % 8, 0);
    EXPECT_EQ(area[0] >> 4, c.crc ? 14 : 13);
  }
  // CRC-10 over one 1 bit and one fill bit: x^11 mod (x^10 + x^9 + x^5 +
  // x^4 + x + 1) = x^9 + x^6 + x^4 + x^2 + 1.
  uint8_t area[SBR_PAYLOAD_MAX + 8];
  sbr_payload_t p;
  sbr_payload_init(&p, area, sizeof area);
  sbr_payload_begin(&p, 1);
  sbr_bw_put(&p.w, 1, 1);
  ASSERT_EQ(sbr_payload_end(&p), 2);
  EXPECT_EQ(((area[0] & 0xf) << 6) | (area[1] >> 2), 0x255);
  EXPECT_EQ(area[1] & 3, 2);  // the data bit, then fill
}

// Full-scale noise, different in each channel, for a few frames.
void encode_noise(sbr_encoder_t* e, int frames) {
  std::vector<int16_t> pcm(2 * 2048);
  uint32_t seed = 5;
  for (int f = 0; f < frames; f++) {
    for (int16_t& v : pcm) {
      seed = seed * 1664525u + 1013904223u;
      v = (int16_t)((int32_t)(seed >> 16) - 32768);
    }
    int32_t bytes = 0;
    sbr_encode_frame(e, pcm.data(), 2, &bytes, nullptr, 0);
  }
}

// Counting a pair leaves the payload's writer and bytes as they were, and
// gives the bits that writing the pair then adds, split into header and
// data.
TEST(SbrPayload, CountingAPairChangesNothing) {
  Enc enc;
  ASSERT_EQ(enc.open(64000, 2, 24000, 0, 1000), 0);
  encode_noise(enc.e, 3);
  sbr_encoder_t* e = enc.e;
  for (int header = 0; header < 2; header++)
    for (int coupled = 0; coupled < 2; coupled++) {
      e->header.send_header = (uint8_t)header;
      sbr_payload_begin(&e->pay, 0);
      sbr_bw_put(&e->pay.w, 0x15, 5);
      std::vector<uint8_t> before(e->payload, e->payload + sizeof e->payload);
      int n = sbr_count_cpe(&e->ch[0]->data, &e->ch[1]->data, &e->header, coupled, &e->pay);
      EXPECT_EQ(e->pay.w.bits, 4 + 5);
      EXPECT_EQ(std::vector<uint8_t>(e->payload, e->payload + sizeof e->payload), before);
      EXPECT_EQ(e->pay.counts.header_bits + e->pay.counts.data_bits, n);
      EXPECT_EQ(e->pay.counts.header_bits > 1, header == 1);
      EXPECT_EQ(sbr_write_cpe(&e->ch[0]->data, &e->ch[1]->data, &e->header, coupled, &e->pay), n);
      EXPECT_EQ(e->pay.w.bits, 4 + 5 + n);
    }
}

// Envelope coding over frames: frequency coding without earlier values or
// with a header, time coding of unchanged values, none across a change of
// coupling; a direction whose range clamps loses to one that reaches the
// values. The codes always rebuild the values kept.
TEST(SbrEnvelopeCoding, DirectionsAndRebuiltValues) {
  Enc enc;
  ASSERT_EQ(enc.open(64000, 2, 24000, 0, 1000), 0);
  const sbr_freq_tables* ft = &enc.e->tables;
  const int n = ft->n_high;
  ASSERT_GE(n, 6);
  sbr_code_env_t c = {};
  c.n_low = ft->n_low;
  c.n_high = n;
  c.dt_across = 1;
  c.w1 = c.w2 = 9830;
  std::vector<int32_t> ramp(n), jumps(n);
  for (int b = 0; b < n; b++) {
    ramp[b] = 10 + b % 5;
    jumps[b] = b % 2 ? 35 : 0;  // 3 dB frequency steps reach only +-31 (ramp: +-4)
  }
  struct Step {
    const char* what;
    const std::vector<int32_t>* values;
    int header, coupled, noise;
    int want_dt;
  };
  const Step steps[] = {
      {"first frame", &ramp, 0, 0, 0, 0},
      {"unchanged", &ramp, 0, 0, 0, 1},
      {"header", &ramp, 1, 0, 0, 0},
      {"coupling starts", &ramp, 0, 1, 0, 0},
      {"clamped in frequency", &jumps, 0, 1, 0, 1},
  };
  std::vector<int32_t> prev;
  for (const Step& st : steps) {
    sbrenc_env_data d = {};
    d.info.n_env = 1;
    d.info.freq_res[0] = 1;
    d.amp_res = 1;
    int32_t val[SBR_MAX_ENV][SBR_MAX_HIGH] = {};
    for (int b = 0; b < n; b++) val[0][b] = (*st.values)[b];
    sbr_code_envelope(ft, &c, &d, val, 0, st.header, st.coupled);
    EXPECT_EQ(d.df_env[0], st.want_dt) << st.what;
    EXPECT_EQ(d.n_bands[0], n) << st.what;
    std::vector<int32_t> rebuilt(n);
    for (int b = 0; b < n; b++)
      rebuilt[b] = d.df_env[0] ? prev[b] + d.env[0][b] : (b ? rebuilt[b - 1] : 0) + d.env[0][b];
    for (int b = 0; b < n; b++) EXPECT_EQ(rebuilt[b], val[0][b]) << st.what << " band " << b;
    if (st.values == &ramp) {
      for (int b = 0; b < n; b++) EXPECT_EQ(val[0][b], ramp[b]) << st.what;
    }
    prev = rebuilt;
  }
  EXPECT_EQ(c.count_n, 1);  // the last frame's first envelope went in time
  // The noise floor has its own record: two envelopes, the second coded in
  // time after the first.
  sbr_code_env_t nc = {};
  nc.n_low = nc.n_high = ft->n_noise;
  nc.dt_across = 1;
  sbrenc_env_data d = {};
  d.info.n_noise = 2;
  d.n_noise_bands = (uint8_t)ft->n_noise;
  int32_t nv[SBR_MAX_ENV][SBR_MAX_HIGH] = {};
  for (int q = 0; q < 2; q++)
    for (int b = 0; b < ft->n_noise; b++) nv[q][b] = 20 + b;
  sbr_code_envelope(ft, &nc, &d, nv, 1, 0, 0);
  EXPECT_EQ(d.df_noise[0], 0);
  EXPECT_EQ(d.df_noise[1], 1);
  EXPECT_EQ(d.noise[0][0], 20);
  for (int b = 0; b < ft->n_noise; b++) EXPECT_EQ(d.noise[1][b], 0) << b;
}

// A transient belongs to the frame when it starts at least 4 time slots
// before the frame's last envelope border, else to the next frame; fixed
// inverse filtering and switched-off missing harmonics set every band.
TEST(SbrTonalityCorrection, TransientFrameAndFixedSettings) {
  struct Case {
    int32_t pos;
    int now, next;
  };
  const Case cases[] = {{0, 1, 0}, {11, 1, 0}, {12, 0, 1}, {15, 0, 1}};
  for (const Case& k : cases) {
    Enc enc;
    ASSERT_EQ(enc.open(32000, 1, 24000, 0, 1000), 0);
    sbr_ton_corr_t* t = &enc.e->ch[0]->ton;
    sbr_frame_info_t info = {};
    info.n_env = 2;
    info.borders[1] = 8;
    info.borders[2] = 16;
    sbr_transient_result tr{k.pos, 1}, none{0, 0};
    sbr_ton_corr_analyse(t, &info, &tr);
    EXPECT_EQ(t->transient_flag, k.now) << k.pos;
    sbr_ton_corr_analyse(t, &info, &none);
    EXPECT_EQ(t->transient_flag, k.next) << k.pos;
    t->invf_switch = 0;
    t->invf_fixed = 3;
    t->mh_on = 0;
    t->add_harmonic_flag = 1;
    for (int b = 0; b < SBRENC_MH_BANDS; b++) t->add_harmonic[b] = 1, t->compensation[b] = -2;
    sbr_ton_corr_analyse(t, &info, &none);
    sbr_ton_corr_detect(t, &enc.e->tables);
    for (int b = 0; b < enc.e->tables.n_noise; b++) EXPECT_EQ(t->invf_modes[b], 3) << b;
    EXPECT_EQ(t->add_harmonic_flag, 0);
    for (int b = 0; b < SBRENC_MH_BANDS; b++) EXPECT_EQ(t->add_harmonic[b] + t->compensation[b], 0) << b;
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

// An onset from quiet rows to rows far louder than the quiet rows' scale
// (the new half-frame at a much larger exponent) is found where the same
// onset at one exponent is, without the row values or their statistics
// overflowing.
TEST(SbrTransient, OnsetAcrossExponentsIsFoundInRange) {
  struct Case {
    const char* what;
    uint32_t loud;
    int8_t loud_exp;
  };
  const Case cases[] = {
      {"same exponent", 200000, 0},
      {"exponent +10", 0x7fffffff, 10},
      {"exponent +40", 0x7fffffff, 40},
      {"exponent +70", 0x7fffffff, 70},
  };
  for (const Case& c : cases) {
    sbr_transient_t t;
    ASSERT_EQ(sbr_transient_init(&t, 2048, 48000, 0, 1, 24000, 13000), 0);
    static uint32_t rows[SBR_ENERGY_ROWS][64];
    int8_t exp[SBR_ENERGY_ROWS] = {};
    for (auto& r : rows)
      for (uint32_t& v : r) v = 1000;
    sbr_transient_result res{};
    sbr_transient_detect(&t, rows, exp, 20, 40, &res);
    for (int r = 12; r < SBR_ENERGY_ROWS; r++) {
      for (uint32_t& v : rows[r]) v = c.loud;
      exp[r] = c.loud_exp;
    }
    sbr_transient_detect(&t, rows, exp, 20, 40, &res);
    EXPECT_EQ(res.flag, 1) << c.what;
    EXPECT_GE(res.pos, 6) << c.what;
    EXPECT_LE(res.pos, 9) << c.what;
  }
}

}  // namespace
