// Raw data block assembly of the AAC core: section lengths with their
// escapes, scale-factor differences (a band without values repeats the
// previous one; a difference beyond 60 ends the channel's scale factors),
// fill element runs, TNS coefficient compression, the CRC regions and the
// CRC-16 over them, and the core's ADTS record.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "aac_raw_block.h"
#include "aacenc_tables.h"
#include "aacenc_transform.h"

namespace {

// MSB-first reader over the bytes a writer filled.
struct Reader {
  const uint8_t* buf;
  size_t pos = 0;
  // Takes the next n bits, first bit read becoming the highest of the result, so n may be at most
  // 32. There is no end check: the caller must know how many bits the writer produced or stay
  // inside the buffer.
  uint32_t get(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; i++, pos++) v = (v << 1) | ((buf[pos / 8] >> (7 - pos % 8)) & 1);
    return v;
  }
};

// A zeroed pair of psychoacoustic and quantiser records for one channel, owned here and handed to
// aac_write_ics as raw pointers. Each test then sets just the fields its case depends on.
struct Channel {
  std::unique_ptr<aacenc_psy_out_channel> p = std::make_unique<aacenc_psy_out_channel>();
  std::unique_ptr<aacenc_qc_out_channel> q = std::make_unique<aacenc_qc_out_channel>();
  Channel(int window_sequence, int bands) {
    *p = aacenc_psy_out_channel{};
    *q = aacenc_qc_out_channel{};
    p->window_sequence = window_sequence;
    // All three counts are equal, so the channel has a single window group, even in the
    // short-window cases.
    p->sfb_count = p->sfb_per_group = p->max_sfb_per_group = bands;
    // Every band is 4 lines wide. There is one offset more than there are bands, because a band
    // ends where the next begins; the second condition keeps the index within the array's last
    // offset.
    for (int i = 0; i <= bands && i <= AACENC_MAX_GROUPED_SFB; i++) p->sfb_offsets[i] = (int16_t)(4 * i);
  }
};

// Bits of the ICS before its section data when the window is common:
// global_gain only.
const int kGainBits = 8;

// A section length is sent in fields of 5 bits (long) or 3 bits (short). A field of all ones means
// that more follows, so 40 bands give 31 + 9 and 15 short bands give 7 + 7 + 1. An exact 31 still
// needs a closing 0, or the reader would take the next bits as more length.
TEST(AacRawBlock, SectionLengthsEscape) {
  struct {
    const char* name;
    int window_sequence, bands;
    std::vector<uint32_t> lengths;  // the sect_len fields in order
  } cases[] = {
      {"long_40", 0, 40, {31, 9}},
      {"long_31", 0, 31, {31, 0}},
      {"long_30", 0, 30, {30}},
      {"short_7", AACENC_SHORT, 7, {7, 0}},
      {"short_15", AACENC_SHORT, 15, {7, 7, 1}},
  };
  for (const auto& c : cases) {
    Channel ch(c.window_sequence, c.bands);
    aacenc_section_data* sd = &ch.q->section_data;
    sd->no_of_sections = 1;
    // One section with codebook 0 covers all bands. That codebook carries neither scale factors
    // nor spectrum, so the three flag bits come straight after the lengths.
    sd->section_info[0] = {0, 0, c.bands, 0};
    int len_bits = c.window_sequence == AACENC_SHORT ? 3 : 5;
    // The planned size is 4 bits of codebook plus the length fields: 4 + 5 * 2 = 14 for long_40, 4
    // + 3 * 3 = 13 for short_15. The writer compares its output with this plan.
    sd->side_info_bits = 4 + len_bits * (int32_t)c.lengths.size();
    uint8_t buf[64] = {0};
    acodec_bitbuf bb;
    aac_bs_init(&bb, buf, sizeof buf, 0);
    EXPECT_EQ(aac_write_ics(&bb, ch.p.get(), ch.q.get(), 1), 0) << c.name;
    Reader r{buf};
    r.get(kGainBits);
    EXPECT_EQ(r.get(4), 0u) << c.name;  // codebook
    for (uint32_t want : c.lengths) EXPECT_EQ(r.get(len_bits), want) << c.name;
    EXPECT_EQ(r.get(3), 0u) << c.name;  // pulse, TNS, gain control absent
    // Nothing may follow the flags; long_40 ends at 8 + 14 + 3 = 25 bits.
    EXPECT_EQ(bb.fill, (int32_t)r.pos) << c.name;
    // A plan that differs from what was written is reported.
    sd->side_info_bits += 1;
    // The buffer is started afresh so that the second write differs from the first in the plan
    // alone.
    aac_bs_init(&bb, buf, sizeof buf, 0);
    EXPECT_EQ(aac_write_ics(&bb, ch.p.get(), ch.q.get(), 1), 1) << c.name;
  }
}

// A table entry packs the code in its low 24 bits and the code's length in the top 8. The index is
// delta + 60, so delta must lie in -60..60.
uint32_t sf_code(int delta) { return aacenc_huff_sf[delta + 60] & 0xffffff; }
int sf_len(int delta) { return (int)(aacenc_huff_sf[delta + 60] >> 24); }

// Differences are previous minus current: 20 then 15 is coded as 5, 15 then 35 as -20. In the
// first case the 99 belongs to a band whose values are all zero, so it is coded as 0 and the next
// band still counts from 10: 10 - 12 = -2.
TEST(AacRawBlock, ScaleFactorDifferences) {
  struct {
    const char* name;
    std::vector<int16_t> scf, max_value;
    std::vector<int> deltas;  // coded, in order
    int result;               // bits of the result mask beyond the spectrum's
  } cases[] = {
      // The first coded band starts from itself; an empty band repeats.
      {"empty_band_repeats", {10, 99, 12}, {3, 0, 2}, {0, 0, -2}, 0},
      {"rising_and_falling", {20, 15, 35, 35}, {1, 1, 1, 1}, {0, 5, -20, 0}, 0},
      {"sixty_is_coded", {0, 60}, {1, 1}, {0, -60}, 0},
      // 61 cannot be coded: the channel's scale factors end there.
      {"sixty_one_ends", {10, 71, 10}, {1, 1, 1}, {0}, 8},
  };
  for (const auto& c : cases) {
    int n = (int)c.scf.size();
    Channel ch(0, n);
    aacenc_section_data* sd = &ch.q->section_data;
    sd->no_of_sections = 1;
    // Codebook 1 spans every band, so an empty band inside the section still has to send a scale
    // factor.
    sd->section_info[0] = {1, 0, n, 0};
    // One 4-bit codebook and one 5-bit length are enough as long as a case has fewer than 31
    // bands.
    sd->side_info_bits = 4 + 5;
    sd->first_scf = 0;
    int32_t bits = 0;
    for (int d : c.deltas) bits += sf_len(d);
    // The plan holds exactly the expected codes, so the only scale-factor error a case can raise
    // is the one it is about.
    sd->scalefac_bits = bits;
    for (int i = 0; i < n; i++) {
      ch.q->scf[i] = c.scf[i];
      ch.q->max_value_in_sfb[i] = c.max_value[i];
    }
    ch.q->global_gain = c.scf[0];
    uint8_t buf[256] = {0};
    acodec_bitbuf bb;
    aac_bs_init(&bb, buf, sizeof buf, 0);
    int got = aac_write_ics(&bb, ch.p.get(), ch.q.get(), 1);
    // Bit 4 is masked out because the spectrum is not planned here; the remaining bits must match
    // the case.
    EXPECT_EQ(got & ~4, c.result) << c.name;
    Reader r{buf};
    // Skips global_gain, the codebook and the one length field, 17 bits in all.
    r.get(kGainBits + 4 + 5);
    for (int d : c.deltas) EXPECT_EQ(r.get(sf_len(d)), sf_code(d)) << c.name << " delta " << d;
    EXPECT_EQ(r.get(3), 0u) << c.name;  // pulse, TNS, gain control follow at once
  }
}

// Fill elements read back: (count, esc_count or -1, bytes) each.
struct Fill {
  uint32_t count;
  int esc;
  std::vector<uint8_t> bytes;
};

// Parses fill elements until fewer than 7 bits are left, the size of the smallest element: a 3-bit
// id of 6 and a 4-bit count. The final check makes sure that the elements use up the given bits
// exactly.
std::vector<Fill> read_fills(const uint8_t* buf, int32_t bits) {
  std::vector<Fill> out;
  Reader r{buf};
  while ((int32_t)r.pos + 7 <= bits) {
    EXPECT_EQ(r.get(3), 6u);
    Fill f;
    f.count = r.get(4);
    f.esc = f.count == 15 ? (int)r.get(8) : -1;
    // Count 15 announces an 8-bit esc_count, and the size is 15 + esc_count - 1: 6 gives 20 bytes,
    // and the largest, 255, gives 269.
    int n = f.count == 15 ? f.esc + 14 : (int)f.count;
    for (int i = 0; i < n; i++) f.bytes.push_back((uint8_t)r.get(8));
    out.push_back(f);
  }
  EXPECT_EQ((int32_t)r.pos, bits);
  return out;
}

// The bit budget includes the element headers. For 2430 bits the first element takes 7 + 8 + 8 *
// 269 = 2167, leaving 263 = 7 + 8 + 8 * 31, hence a second one with esc_count 17. Fifteen bytes
// already need the escape, with esc_count 1.
TEST(AacRawBlock, FillElementRuns) {
  std::vector<uint8_t> sbr(20);
  // Each byte has its own value, so a shifted or repeated byte shows up in the comparison.
  for (size_t i = 0; i < sbr.size(); i++) sbr[i] = (uint8_t)(0xa0 + i);
  struct {
    const char* name;
    const uint8_t* data;
    int32_t bits;
    std::vector<std::pair<uint32_t, int>> fills;  // count, esc_count
    std::vector<size_t> sizes;
  } cases[] = {
      // 20 SBR bytes: count 15, esc_count 6 (15 + 6 - 1 bytes).
      {"sbr_20_bytes", sbr.data(), 7 + 8 + 8 * 20, {{15, 6}}, {20}},
      {"run_2430", nullptr, 2430, {{15, 255}, {15, 17}}, {269, 31}},
      {"seven_bits", nullptr, 7, {{0, -1}}, {0}},
      {"fourteen_bytes", nullptr, 7 + 8 * 14, {{14, -1}}, {14}},
      {"fifteen_bytes", nullptr, 7 + 8 + 8 * 15, {{15, 1}}, {15}},
      {"nothing", nullptr, 6, {}, {}},
  };
  for (const auto& c : cases) {
    // Starting from 0xff means that the zero payload expected without data has to be really
    // written.
    std::vector<uint8_t> buf(512, 0xff);
    acodec_bitbuf bb;
    aac_bs_init(&bb, buf.data(), (int32_t)buf.size(), 0);
    aac_write_fill(&bb, c.data, c.bits);
    // Fewer than 7 bits cannot hold even an empty element, so nothing is written.
    int32_t whole = c.bits < 7 ? 0 : c.bits;
    EXPECT_EQ(bb.fill, whole) << c.name;
    std::vector<Fill> got = read_fills(buf.data(), whole);
    // Stops the case on a wrong element count, since the loop below indexes the expected lists by
    // the same i.
    ASSERT_EQ(got.size(), c.fills.size()) << c.name;
    for (size_t i = 0; i < got.size(); i++) {
      EXPECT_EQ(got[i].count, c.fills[i].first) << c.name << " element " << i;
      EXPECT_EQ(got[i].esc, c.fills[i].second) << c.name << " element " << i;
      ASSERT_EQ(got[i].bytes.size(), c.sizes[i]) << c.name << " element " << i;
      for (size_t k = 0; k < got[i].bytes.size(); k++)
        EXPECT_EQ(got[i].bytes[k], c.data ? c.data[k] : 0) << c.name << " byte " << k;
    }
  }
}

// Coefficients are sent with one bit less when all of them fit: -4..3 at resolution 4, -2..1 at
// resolution 3. A single value outside is enough to prevent it, such as the 4 in {3, 4, -2}.
TEST(AacRawBlock, TnsCoefficientCompression) {
  struct {
    const char* name;
    int coef_res;
    std::vector<int32_t> coef;
    uint32_t compress;
    int bits;
  } cases[] = {
      {"res4_fits_3_bits", 4, {3, -4, 2}, 1, 3}, {"res4_needs_4_bits", 4, {3, 4, -2}, 0, 4},
      {"res4_minus_5", 4, {-5}, 0, 4},           {"res3_fits_2_bits", 3, {1, -2}, 1, 2},
      {"res3_needs_3_bits", 3, {2, -1}, 0, 3},
  };
  for (const auto& c : cases) {
    // With no bands and no sections, the flag bits follow global_gain directly.
    Channel ch(0, 0);
    aacenc_tns_info* t = &ch.p->tns_info[0];
    t->tns_active = 1;
    t->coef_res = c.coef_res;
    t->length = 37;
    t->order = (int32_t)c.coef.size();
    for (size_t i = 0; i < c.coef.size(); i++) t->coef[i] = c.coef[i];
    uint8_t buf[64] = {0};
    acodec_bitbuf bb;
    aac_bs_init(&bb, buf, sizeof buf, 0);
    aac_write_ics(&bb, ch.p.get(), ch.q.get(), 1);
    Reader r{buf};
    r.get(kGainBits);
    EXPECT_EQ(r.get(1), 0u) << c.name;  // pulse
    EXPECT_EQ(r.get(1), 1u) << c.name;  // tns_data_present
    EXPECT_EQ(r.get(2), 1u) << c.name;  // n_filt
    EXPECT_EQ(r.get(1), c.coef_res == 4 ? 1u : 0u) << c.name;
    EXPECT_EQ(r.get(6), 37u) << c.name;
    EXPECT_EQ(r.get(5), (uint32_t)c.coef.size()) << c.name;
    EXPECT_EQ(r.get(1), 0u) << c.name;  // direction
    EXPECT_EQ(r.get(1), c.compress) << c.name;
    for (int32_t v : c.coef) {
      uint32_t raw = r.get(c.bits);
      // Sign extension: the field is moved to the top of the word and shifted back arithmetically,
      // so 3 bits 100 become -4.
      int32_t back = (int32_t)(raw << (32 - c.bits)) >> (32 - c.bits);
      EXPECT_EQ(back, v) << c.name;
    }
    EXPECT_EQ(r.get(1), 0u) << c.name;  // gain control
  }
}

TEST(AacRawBlock, CrcRegionSlots) {
  aac_crc_region regions[AAC_CRC_SLOTS];
  aac_crc_regions_clear(regions);
  for (const auto& r : regions) EXPECT_EQ(r.kind, AAC_CRC_FREE);
  uint8_t buf[64] = {0};
  acodec_bitbuf bb;
  // Region positions count from the start of the buffer, not from where writing began: 13 + 5 bits
  // give a start of 18.
  aac_bs_init(&bb, buf, sizeof buf, 13);  // byte 1, bit 2
  acodec_bitbuf_put(&bb, 0, 5);
  EXPECT_EQ(aac_crc_region_begin(regions, &bb, AAC_CRC_HEADER), 0);
  EXPECT_EQ(regions[0].start_bit, 18);
  for (int i = 0; i < 7; i++) acodec_bitbuf_put(&bb, 0, 8);
  aac_crc_region_end(regions, &bb, 0);
  EXPECT_EQ(regions[0].end_bit, 18 + 56);
  // Slots are handed out in ascending order, and a closed region keeps its slot until the whole
  // table is cleared.
  for (int i = 1; i < AAC_CRC_SLOTS; i++) EXPECT_EQ(aac_crc_region_begin(regions, &bb, AAC_CRC_SCE), i);
  EXPECT_EQ(aac_crc_region_begin(regions, &bb, AAC_CRC_SCE), -1);  // all ten taken
  // The -1 of a failed begin can be passed on to end, so callers need no check of their own.
  aac_crc_region_end(regions, &bb, -1);                            // nothing to close
  aac_crc_regions_clear(regions);
  EXPECT_EQ(aac_crc_region_begin(regions, &bb, AAC_CRC_CPE), 0);
}

// The CRC-16 of a bit sequence, one bit at a time.
uint16_t crc_bits(const std::vector<int>& bits, uint16_t generator) {
  uint16_t r = 0xffff;
  for (int b : bits) {
    // Feedback is the register's top bit XOR the incoming bit, so bits enter most significant
    // first and no trailing zeros have to be pushed through.
    int top = ((r >> 15) & 1) ^ b;
    r = (uint16_t)(r << 1);
    if (top) r ^= generator;
  }
  return r;
}

// Records the bits of each region while writing them, builds the expected CRC from that record
// with crc_bits, and compares it with the two bytes aac_adts_crc_compute leaves in the frame.
TEST(AacRawBlock, AdtsCrcOverProtectedBits) {
  struct Region {
    int kind, bits;
  };
  struct {
    const char* name;
    int header_byte;  // where the frame starts in the buffer
    int gap;          // bits between regions (not protected)
    std::vector<Region> regions;
    uint16_t generator;
  } cases[] = {
      {"sce_short_padded", 0, 3, {{AAC_CRC_SCE, 100}}, 0x8005},
      {"sce_long_cut", 0, 3, {{AAC_CRC_SCE, 300}}, 0x8005},
      {"cpe_and_second", 2, 3, {{AAC_CRC_CPE, 250}, {AAC_CRC_SECOND, 60}}, 0x8005},
      {"second_cut_at_128", 1, 5, {{AAC_CRC_CPE, 90}, {AAC_CRC_SECOND, 200}}, 0x8005},
      {"two_sces", 0, 3, {{AAC_CRC_SCE, 191}, {AAC_CRC_SCE, 193}}, 0x8005},
      {"other_generator", 0, 3, {{AAC_CRC_SCE, 150}}, 0x1021},
  };
  // Number of bits each region kind adds to the CRC, indexed by the AAC_CRC_ value itself, so the
  // order must follow those constants.
  const int kProtect[8] = {192, 192, 192, 192, 128, 56, 0, 0};
  for (const auto& c : cases) {
    std::vector<uint8_t> buf(256, 0);
    acodec_bitbuf bb;
    aac_bs_init(&bb, buf.data(), (int32_t)buf.size(), 8 * c.header_byte);
    aac_crc_region regions[AAC_CRC_SLOTS];
    aac_crc_regions_clear(regions);
    uint32_t seed = 7;
    // A fixed seed makes the bit pattern the same on every run; seed runs on through all regions
    // of a case.
    auto next_bit = [&]() { return (int)((seed = seed * 1103515245u + 12345u) >> 30) & 1; };
    std::vector<int> protected_bits;
    auto put_region = [&](int kind, int n) {
      int slot = aac_crc_region_begin(regions, &bb, kind);
      std::vector<int> mine;
      for (int i = 0; i < n; i++) {
        int b = next_bit();
        acodec_bitbuf_put(&bb, (uint32_t)b, 1);
        mine.push_back(b);
      }
      aac_crc_region_end(regions, &bb, slot);
      // A region always counts with its full protected size: a 100-bit SCE is extended by 92 zeros
      // that are not in the buffer, and a 300-bit one loses its last 108 bits.
      mine.resize(kProtect[kind], 0);
      protected_bits.insert(protected_bits.end(), mine.begin(), mine.end());
    };
    // The header goes first, as its 56 bits put crc_check at bytes 7 and 8 of the frame.
    put_region(AAC_CRC_HEADER, 56);
    acodec_bitbuf_put(&bb, 0, 16);  // crc_check
    for (const Region& g : c.regions) {
      // The gap holds set bits, so a CRC that wrongly included it would come out different.
      acodec_bitbuf_put(&bb, 5, c.gap);
      put_region(g.kind, g.bits);
    }
    aac_crc_state crc;
    aac_crc_init(&crc, c.generator, 0xffff);
    aac_adts_crc_compute(buf.data(), regions, &crc);
    uint16_t want = crc_bits(protected_bits, c.generator);
    // The CRC is stored high byte first, counted from the frame's start and not the buffer's.
    EXPECT_EQ(buf[c.header_byte + 7], want >> 8) << c.name;
    EXPECT_EQ(buf[c.header_byte + 8], want & 0xff) << c.name;
  }
}

// A rate between two standard ones takes the next lower: 47999 maps to the index of 44100. Below
// 8000 there is none left and init returns 1, while 192000 gets index 0.
TEST(AacRawBlock, CoreAdtsRecord) {
  struct {
    int32_t rate;
    int index;  // -1: no standard rate at or below
  } rates[] = {{96000, 0}, {88200, 1}, {64000, 2}, {48000, 3},  {47999, 4}, {44100, 4}, {32000, 5}, {24000, 6},
               {22050, 7}, {16000, 8}, {12000, 9}, {11025, 10}, {8000, 11}, {7999, -1}, {192000, 0}};
  for (const auto& c : rates) {
    aac_core_adts a;
    int rc = aac_core_adts_init(&a, c.rate, 3, 0);
    EXPECT_EQ(rc, c.index < 0 ? 1 : 0) << c.rate;
    if (c.index >= 0) {
      EXPECT_EQ(a.sampling_frequency_index, c.index) << c.rate;
    }
  }
  const struct {
    int mode, crc;
    int config, bits;
  } modes[] = {{1, 0, 1, 56}, {2, 0, 0, 56}, {3, 0, 2, 56}, {3, 1, 2, 72}};
  for (const auto& m : modes) {
    aac_core_adts a;
    ASSERT_EQ(aac_core_adts_init(&a, 48000, m.mode, m.crc), 0);
    EXPECT_EQ(a.channel_configuration, m.config) << "mode " << m.mode;
    EXPECT_EQ(a.protection_absent, m.crc ? 0 : 1);
    EXPECT_EQ(aac_core_adts_bits(&a), m.bits);
    // Both values have the top bit of their field set, 13 bits for the length and 11 for the
    // fullness, so a field written too narrow would be noticed.
    a.frame_length = 0x1abc;
    a.buffer_fullness = 0x5a5;
    uint8_t buf[8] = {0};
    acodec_bitbuf bb;
    aac_bs_init(&bb, buf, sizeof buf, 0);
    aac_write_adts_header_core(&bb, &a);
    // The header writer stops at 56 bits even with the CRC on; the 16 bits of crc_check are
    // counted by aac_core_adts_bits but not written here.
    EXPECT_EQ(bb.fill, 56);
    Reader r{buf};
    EXPECT_EQ(r.get(12), 0xfffu);
    EXPECT_EQ(r.get(1), 1u);  // MPEG-2
    EXPECT_EQ(r.get(2), 0u);
    EXPECT_EQ(r.get(1), m.crc ? 0u : 1u);
    EXPECT_EQ(r.get(2), 1u);  // LC
    EXPECT_EQ(r.get(4), 3u);
    EXPECT_EQ(r.get(1), 0u);
    EXPECT_EQ(r.get(3), (uint32_t)m.config);
    EXPECT_EQ(r.get(4), 0u);
    EXPECT_EQ(r.get(13), 0x1abcu);
    EXPECT_EQ(r.get(11), 0x5a5u);
    EXPECT_EQ(r.get(2), 0u);
  }
  // An all-zero record costs no header bits, although its protection_absent of 0 would otherwise
  // mean a CRC.
  aac_core_adts off{};
  EXPECT_EQ(aac_core_adts_bits(&off), 0);
}

}  // namespace
