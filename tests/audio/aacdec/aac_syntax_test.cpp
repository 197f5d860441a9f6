// AAC decoder syntax readers on hand-made bit strings: window grouping,
// section data, scale factors and noise energies, spectral data of long and
// short windows, codeword unpacking, the program config element and CRC
// regions.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "aac_syntax.h"

using namespace aacdec;

namespace {

// MSB-first bit string.
struct bit_writer {
  // Grows by one zeroed byte whenever bits reaches a multiple of eight, so the unwritten low bits
  // of the last byte read as zero.
  std::vector<uint8_t> bytes;
  uint32_t bits = 0;
  // Appends the low n bits of v, highest first. Bits of v above n are ignored, which lets callers
  // pass a wide mask such as 0xfffff with a smaller n, and n = 0 writes nothing.
  void put(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if ((bits & 7) == 0) bytes.push_back(0);
      if ((v >> i) & 1) bytes.back() = static_cast<uint8_t>(bytes.back() | (0x80u >> (bits & 7)));
      ++bits;
    }
  }
  void put_code(std::pair<uint32_t, int> c) { put(c.first, c.second); }
  // The reader points into bytes, so the writer has to outlive it, and a later put may move the
  // vector's storage. Its limit is the exact bit count, not the byte count rounded up, so tests
  // can end data in the middle of a byte.
  acodec::acodec_bits_t reader() const { return {bytes.data(), bits, 0, 0}; }
};

// The codeword a decoding table decodes to value, found by trying every
// bit string from the shortest up: {bits, length}.
std::pair<uint32_t, int> code_of(const aac_huff_tree* tree, int value) {
  for (int len = 1; len <= 19; ++len) {
    for (uint32_t c = 0; c < (1u << len); ++c) {
      uint8_t buf[8] = {0};
      // Left-aligns the candidate in 32 bits: len 3 and c = 5 (binary 101) give 0xA0000000. len
      // starts at 1, so the shift stays below 32.
      const uint32_t w = c << (32 - len);
      for (int i = 0; i < 4; ++i) buf[i] = static_cast<uint8_t>(w >> (24 - 8 * i));
      acodec::acodec_bits_t bs = {buf, 64, 0, 0};
      // The position check matters because the candidate is followed by zero bits: a prefix such
      // as 1 could decode to value through the longer codeword 1000, and would then be returned
      // with the wrong length.
      if (aac_huff_decode(&bs, tree) == value && bs.pos == static_cast<uint32_t>(len)) return {c, len};
    }
  }
  // The failure is recorded but does not stop the test. The pair returned has length 0, so
  // put_code writes nothing for it.
  ADD_FAILURE() << "no codeword for " << value;
  return {0, 0};
}

// A scale factor difference d (-60..60) as its codeword.
std::pair<uint32_t, int> sf_code(int d) { return code_of(aac_codebook_desc[12].tree, d + 60); }

// The packed value of a book's codeword for the values v (offset added).
int pack(int book, const std::vector<int>& v) {
  // The first value lands in the lowest bits. Book 1 has offset 1 and 2 bits per value, so {-1, 0,
  // 1, 0} becomes 0 | 1 << 2 | 2 << 4 | 1 << 6 = 100. Books with offset 0 take magnitudes here;
  // their signs are written as separate bits after the codeword.
  const aac_codebook_desc_t& d = aac_codebook_desc[book];
  int p = 0;
  for (size_t j = 0; j < v.size(); ++j) p |= (v[j] + d.offset) << (j * d.bits);
  return p;
}

constexpr int kRate48 = 3;  // sampling_frequency_index of 48 kHz

void clear_channel(aac_channel_data_t* ch) {
  // The memset has to come first, as it would wipe what aac_ics_init sets.
  std::memset(ch, 0, sizeof *ch);
  aac_ics_init(&ch->ics, kRate48, 1);
}

// Long or short ICS info of 48 kHz set by hand.
void set_ics(aac_channel_data_t* ch, bool is_short, int max_sfb, const std::vector<int>& group_lengths = {1}) {
  // Stands in for aac_ics_info_read, so the section, scale factor and spectral tests don't depend
  // on the ICS parser. For short blocks the caller's group lengths should add up to eight windows;
  // the default {1} fits a long block.
  aac_ics_info_t* ics = &ch->ics;
  ics->window_sequence = static_cast<int8_t>(is_short ? AAC_EIGHT_SHORT : AAC_ONLY_LONG);
  ics->num_swb = static_cast<int8_t>(is_short ? 14 : 49);
  ics->max_sfb = static_cast<int8_t>(max_sfb);
  ics->num_window_groups = static_cast<int8_t>(group_lengths.size());
  for (size_t g = 0; g < 8; ++g)
    ics->window_group_length[g] = static_cast<int8_t>(g < group_lengths.size() ? group_lengths[g] : 0);
  ics->valid = 1;
}

// Each row is written out as ICS bits and read back. Long rows show the limit of 49 bands being
// accepted and 50 refused; the prediction row keeps max_sfb at a legal 10, so the prediction flag
// alone causes its error.
TEST(AacIcsInfo, ShortWindowGroupingAndRefusals) {
  struct row {
    int sequence, max_sfb, grouping, prediction;
    int32_t err;
    std::vector<int> lengths;
  } rows[] = {
      {AAC_EIGHT_SHORT, 14, 0x7F, 0, 0, {8}},
      {AAC_EIGHT_SHORT, 3, 0x00, 0, 0, {1, 1, 1, 1, 1, 1, 1, 1}},
      {AAC_EIGHT_SHORT, 0, 0x5B, 0, 0, {2, 3, 3}},
      {AAC_EIGHT_SHORT, 15, 0x00, 0, AAC_DEC_DECODE_FRAME_ERROR, {}},  // 14 short bands at 48 kHz
      {AAC_ONLY_LONG, 49, 0, 0, 0, {1}},
      {AAC_LONG_STOP, 50, 0, 0, AAC_DEC_DECODE_FRAME_ERROR, {}},
      {AAC_ONLY_LONG, 10, 0, 1, AAC_DEC_PREDICTION_NOT_SUPPORTED_IN_LC_AAC, {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << "sequence " << r.sequence << " max_sfb " << r.max_sfb << " grouping "
                                    << r.grouping);
    bit_writer w;
    // Reserved bit, followed by the 2-bit window sequence and the window shape bit, which is set
    // so that the check on window_shape can't pass on a zeroed field.
    w.put(0, 1);
    w.put(static_cast<uint32_t>(r.sequence), 2);
    w.put(1, 1);
    if (r.sequence == AAC_EIGHT_SHORT) {
      w.put(static_cast<uint32_t>(r.max_sfb), 4);
      // One bit for each of windows 1 to 7, highest first: 1 joins the window to the one before, 0
      // starts a new group. 0x5B is 1011011, so window 1 joins 0, window 2 starts a group with 3
      // and 4, and window 5 starts one with 6 and 7: {2, 3, 3}.
      w.put(static_cast<uint32_t>(r.grouping), 7);
    } else {
      w.put(static_cast<uint32_t>(r.max_sfb), 6);
      w.put(static_cast<uint32_t>(r.prediction), 1);
    }
    acodec::acodec_bits_t bs = w.reader();
    aac_ics_info_t ics;
    aac_ics_init(&ics, kRate48, 1);
    EXPECT_EQ(aac_ics_info_read(&bs, &ics), r.err);
    // A refused header must also leave valid at 0, not just return an error.
    EXPECT_EQ(ics.valid, r.err == 0);
    if (r.err) continue;
    EXPECT_EQ(ics.window_shape, 1);
    ASSERT_EQ(ics.num_window_groups, static_cast<int>(r.lengths.size()));
    for (size_t g = 0; g < r.lengths.size(); ++g) EXPECT_EQ(ics.window_group_length[g], r.lengths[g]) << g;
  }
}

// Codebooks are stored at band + 16 * group for short blocks. In the two-group row, group 1 has
// three bands of book 0 and then nine of book 13, so book 13 covers indices 16 + 3 = 19 to 27.
// max_sfb bounds the sections of each group separately.
TEST(AacSectionData, LongAndShortSections) {
  struct section {
    int cb, len;
  };
  struct row {
    const char* name;
    bool is_short;
    int max_sfb;
    std::vector<int> groups;
    std::vector<std::vector<section>> sections;  // per group
    int32_t err;
    std::vector<std::pair<int, int>> expect;  // {index, codebook}
  } rows[] = {
      {"long two sections",
       false,
       10,
       {1},
       {{{1, 4}, {11, 6}}},
       0,
       {{0, 1}, {3, 1}, {4, 11}, {9, 11}, {10, 0}, {48, 0}}},
      {"long length escape 31 + 9", false, 40, {1}, {{{3, 40}}}, 0, {{0, 3}, {39, 3}, {40, 0}}},
      {"long section past max_sfb", false, 5, {1}, {{{1, 6}}}, AAC_DEC_DECODE_FRAME_ERROR, {}},
      {"long empty section", false, 5, {1}, {{{1, 0}}}, AAC_DEC_DECODE_FRAME_ERROR, {}},
      {"long book 12", false, 5, {1}, {{{12, 5}}}, AAC_DEC_INVALID_CODE_BOOK, {}},
      {"short two groups, escape 7 + 5",
       true,
       12,
       {4, 4},
       {{{5, 12}}, {{0, 3}, {13, 9}}},
       0,
       {{0, 5}, {11, 5}, {12, 0}, {13, 0}, {16, 0}, {18, 0}, {19, 13}, {27, 13}, {28, 0}, {29, 0}}},
      {"short past max_sfb in group 1", true, 4, {4, 4}, {{{1, 4}}, {{1, 5}}}, AAC_DEC_DECODE_FRAME_ERROR, {}},
      {"short book 12", true, 4, {8}, {{{12, 4}}}, AAC_DEC_INVALID_CODE_BOOK, {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // The all-ones length is an escape that means "add this and read another length": 31 in long
    // blocks, 7 in short ones.
    const int len_bits = r.is_short ? 3 : 5, esc = (1 << len_bits) - 1;
    bit_writer w;
    for (const auto& group : r.sections)
      for (const section& s : group) {
        w.put(static_cast<uint32_t>(s.cb), 4);
        int len = s.len;
        // With >= a length equal to the escape value is still followed by a zero field, which ends
        // the run. Length 40 is written as 31, 9 and short length 12 as 7, 5.
        while (len >= esc) {
          w.put(static_cast<uint32_t>(esc), len_bits);
          len -= esc;
        }
        w.put(static_cast<uint32_t>(len), len_bits);
      }
    aac_channel_data_t ch;
    clear_channel(&ch);
    set_ics(&ch, r.is_short, r.max_sfb, r.groups);
    // With this fill, the zeros expected above max_sfb show that the reader clears those bands
    // itself.
    for (auto& c : ch.cb) c = 7;  // what a former frame left
    acodec::acodec_bits_t bs = w.reader();
    const int32_t err = r.is_short ? aac_section_data_short(&bs, &ch) : aac_section_data_long(&bs, &ch);
    EXPECT_EQ(err, r.err);
    if (err) continue;
    // The reader must stop exactly after the last section, since the next syntax element starts
    // there.
    EXPECT_EQ(bs.pos, w.bits);
    for (const auto& e : r.expect) EXPECT_EQ(ch.cb[e.first], e.second) << "band index " << e.first;
  }
  // Data that end inside a section.
  bit_writer w;
  w.put(1, 4);
  // The escape promises another 5-bit length, but the string ends here. 31 is still below max_sfb
  // = 40, so the missing data is what must be refused.
  w.put(31, 5);
  aac_channel_data_t ch;
  clear_channel(&ch);
  set_ics(&ch, false, 40);
  acodec::acodec_bits_t bs = w.reader();
  EXPECT_EQ(aac_section_data_long(&bs, &ch), AAC_DEC_DECODE_FRAME_ERROR);
}

// Three running values are kept apart. Scale factors start at the global gain and go 100, 102,
// 101, passing over the intensity and noise bands between; intensity positions start at 0; noise
// energy starts from a 9-bit raw value. Scale factors and intensity positions are stored less 100
// (102 as 2, -3 as -103), noise energies as they are.
TEST(AacScalefactors, LongWindowValuesNoiseAndIntensity) {
  aac_channel_data_t ch;
  clear_channel(&ch);
  set_ics(&ch, false, 6);
  // Book 0 in band 1 has no bits in the string, hence five codes for six bands.
  const int8_t cb[6] = {1, 0, AAC_INTENSITY_HCB, AAC_NOISE_HCB, AAC_NOISE_HCB, 3};
  std::memcpy(ch.cb, cb, sizeof cb);
  bit_writer w;
  w.put_code(sf_code(2));   // 102
  w.put_code(sf_code(-3));  // intensity -3
  w.put(300, 9);            // first noise band: 100 - 90 + 300 - 256 = 54
  w.put_code(sf_code(5));   // 59
  w.put_code(sf_code(-1));  // 101
  acodec::acodec_bits_t bs = w.reader();
  ASSERT_EQ(aac_scalefactors_long(&bs, &ch, 100), 0);
  EXPECT_EQ(bs.pos, w.bits);
  const int16_t expect[6] = {2, 0, -103, 54, 59, 1};
  for (int b = 0; b < 6; ++b) EXPECT_EQ(ch.sf[b], expect[b]) << b;
  for (int b = 0; b < 6; ++b) EXPECT_EQ(aac_pns_test(&ch, 0, b), b == 3 || b == 4) << b;
  EXPECT_EQ(ch.uses_pns, 1);
  // Holds the running noise energy after the last noise band, the base for the next difference.
  EXPECT_EQ(ch.pns_energy, 59);
}

// Group 1 continues from group 0: the scale factor goes 90, 91, 92, stored as -9 and -8, and the
// noise energy goes from 0 to -4. The raw 9-bit start is read once for the whole channel, not once
// per group.
TEST(AacScalefactors, ShortWindowsCarryValuesFromGroupToGroup) {
  aac_channel_data_t ch;
  clear_channel(&ch);
  set_ics(&ch, true, 2, {3, 5});
  ch.cb[0] = 1;
  ch.cb[1] = AAC_NOISE_HCB;
  ch.cb[16] = AAC_NOISE_HCB;
  ch.cb[17] = 1;
  bit_writer w;
  w.put_code(sf_code(1));   // 91
  w.put(256, 9);            // 90 - 90 + 256 - 256 = 0
  w.put_code(sf_code(-4));  // noise -4
  w.put_code(sf_code(1));   // 92
  acodec::acodec_bits_t bs = w.reader();
  ASSERT_EQ(aac_scalefactors_short(&bs, &ch, 90), 0);
  EXPECT_EQ(bs.pos, w.bits);
  EXPECT_EQ(ch.sf[0], -9);
  EXPECT_EQ(ch.sf[1], 0);
  EXPECT_EQ(ch.sf[16], -4);
  EXPECT_EQ(ch.sf[17], -8);
  EXPECT_TRUE(aac_pns_test(&ch, 0, 1));
  EXPECT_TRUE(aac_pns_test(&ch, 1, 0));
  EXPECT_FALSE(aac_pns_test(&ch, 0, 0));
  EXPECT_FALSE(aac_pns_test(&ch, 1, 1));
}

// Sums behind the rows: 250 + 6 = 256; 3 - 4 = -1; 255 - 90 + 511 - 256 = 420; 0 - 90 + 0 - 256 =
// -346, which the first difference of -60 takes to -406; and 60, 120, 180, where the third
// intensity band passes 155.
TEST(AacScalefactors, ValuesOutOfRangeAreRefused) {
  struct row {
    const char* name;
    int cb, global_gain;
    std::vector<std::pair<uint32_t, int>> bits;
  } rows[] = {
      {"scale factor above 255", 1, 250, {sf_code(6)}},
      {"scale factor below 0", 1, 3, {sf_code(-4)}},
      {"noise energy above 400", AAC_NOISE_HCB, 255, {{511, 9}}},
      {"noise energy below -400", AAC_NOISE_HCB, 0, {{0, 9}, sf_code(-60), sf_code(-60)}},
      {"intensity position beyond 155", AAC_INTENSITY_HCB, 100, {sf_code(60), sf_code(60), sf_code(60)}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    aac_channel_data_t ch;
    clear_channel(&ch);
    set_ics(&ch, false, 3);
    for (int b = 0; b < 3; ++b) ch.cb[b] = static_cast<int8_t>(r.cb);
    bit_writer w;
    for (const auto& c : r.bits) w.put_code(c);
    // Spare zero bits keep the string from ending at the value under test, so the error comes from
    // the range and not from running out of data.
    w.put(0, 16);
    acodec::acodec_bits_t bs = w.reader();
    EXPECT_EQ(aac_scalefactors_long(&bs, &ch, r.global_gain), AAC_DEC_DECODE_FRAME_ERROR);
  }
}

// Calls the noise reader directly. Band 5 of group 0 comes first and takes raw bits; band 2 of
// group 3 then takes a codeword, although it is the first noise band of its group.
TEST(AacPnsEnergy, FirstBandRawThenDifferences) {
  aac_channel_data_t ch;
  clear_channel(&ch);
  aac_pns_clear(&ch);
  bit_writer w;
  w.put(0x1ff, 9);          // 140 - 90 + 511 - 256 = 305
  w.put_code(sf_code(-7));  // 298
  w.put(0x1ff, 9);          // a later band never reads raw bits: these are codewords
  const aac_huff_tree* sf_tree = aac_codebook_desc[12].tree;
  acodec::acodec_bits_t bs = w.reader();
  ASSERT_EQ(aac_pns_energy_read(&ch, &bs, sf_tree, 140, 5, 0), 0);
  EXPECT_EQ(ch.sf[5], 305);
  EXPECT_EQ(bs.pos, 9u);
  ASSERT_EQ(aac_pns_energy_read(&ch, &bs, sf_tree, 140, 2, 3), 0);
  EXPECT_EQ(ch.sf[3 * 16 + 2], 298);
  EXPECT_EQ(bs.pos, 9u + static_cast<uint32_t>(sf_code(-7).second));
  EXPECT_TRUE(aac_pns_test(&ch, 0, 5));
  EXPECT_TRUE(aac_pns_test(&ch, 3, 2));
  // Band and group swapped: catches a map indexed the wrong way round.
  EXPECT_FALSE(aac_pns_test(&ch, 2, 3));
  aac_pns_clear(&ch);
  EXPECT_FALSE(aac_pns_test(&ch, 0, 5));
  // Clearing must also forget that a first band was seen, or the next frame would decode its raw 9
  // bits as a codeword.
  EXPECT_EQ(ch.pns_first_seen, 0);
}

// Values come out lowest bits first, less the book's offset. Book 5 has offset 4, so 8 | 0 << 4
// gives {4, -4}; book 7 has offset 0, so 7 | 3 << 4 gives the magnitudes {7, 3}. Book 12 holds a
// single value with offset 60.
TEST(AacHuffUnpack, EveryBookDescriptor) {
  struct row {
    int book, packed;
    std::vector<int> values;
  } rows[] = {
      {1, 0 | 1 << 2 | 2 << 4 | 1 << 6, {-1, 0, 1, 0}},
      {2, 2 | 2 << 2 | 2 << 4 | 2 << 6, {1, 1, 1, 1}},
      {3, 2 | 0 << 2 | 1 << 4 | 2 << 6, {2, 0, 1, 2}},
      {4, 0, {0, 0, 0, 0}},
      {5, 8 | 0 << 4, {4, -4}},
      {6, 4 | 5 << 4, {0, 1}},
      {7, 7 | 3 << 4, {7, 3}},
      {8, 0 | 7 << 4, {0, 7}},
      {9, 12 | 11 << 4, {12, 11}},
      {10, 1 | 12 << 4, {1, 12}},
      {11, 16 | 5 << 5, {16, 5}},
      {11, 0 | 16 << 5, {0, 16}},
      {12, 0, {-60}},
      {12, 120, {60}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << "book " << r.book << " packed " << r.packed);
    // 99 is outside the range of the rows' values, so a write past a two-value or one-value book
    // shows up below.
    int32_t out[4] = {99, 99, 99, 99};
    ASSERT_EQ(aac_huff_unpack(r.packed, out, &aac_codebook_desc[r.book]), static_cast<int>(r.values.size()));
    for (size_t j = 0; j < r.values.size(); ++j) EXPECT_EQ(out[j], r.values[j]) << j;
    for (size_t j = r.values.size(); j < 4; ++j) EXPECT_EQ(out[j], 99) << "written past the dimension";
  }
  // Every spectral book's table decodes a codeword of each packed value
  // its values allow (all-zero through the largest magnitudes).
  for (int book = 1; book <= 11; ++book) {
    SCOPED_TRACE(testing::Message() << "book " << book);
    const aac_codebook_desc_t& d = aac_codebook_desc[book];
    // Largest value a book's codeword can carry. In book 11 that is 16, which marks an escape
    // whose real magnitude follows in the bits.
    const int top = book <= 2 ? 1 : book <= 4 ? 2 : book <= 6 ? 4 : book <= 8 ? 7 : book <= 10 ? 12 : 16;
    std::vector<int> v(d.dimension, top);
    EXPECT_GT(code_of(d.tree, pack(book, v)).second, 0);
    // The opposite corner: all -top for books with signed values, all zero for books that code
    // magnitudes. code_of reports length 0 when no codeword is found, so a length above 0 is the
    // check.
    std::vector<int> z(d.dimension, d.offset ? -top : 0);
    EXPECT_GT(code_of(d.tree, pack(book, z)).second, 0);
  }
}

TEST(AacSpectral, LongWindowSignsAndEscapes) {
  aac_channel_data_t ch;
  clear_channel(&ch);
  set_ics(&ch, false, 3);
  ch.cb[0] = 11;  // lines 0-3
  ch.cb[1] = 1;   // lines 4-7
  ch.cb[2] = AAC_NOISE_HCB;
  for (auto& v : ch.spec) v = 77;  // what a former frame left
  bit_writer w;
  // Order within one pair: the codeword, a sign bit for each nonzero value, then the escape bits
  // of a value of 16.
  w.put_code(code_of(aac_codebook_desc[11].tree, pack(11, {16, 3})));
  w.put(0b01, 2);  // +16, -3
  // N prefix ones announce N + 4 escape bits added to 2^(N + 4). Eight ones give 12 bits, so 4096
  // + 4095 = 8191, the largest magnitude accepted.
  w.put(0xff, 8);  // escape: eight ones, a zero and 12 bits: 2^12 + 4095
  w.put(0, 1);
  w.put(4095, 12);
  w.put_code(code_of(aac_codebook_desc[11].tree, pack(11, {0, 5})));
  // One sign bit, because the zero in the pair has none.
  w.put(1, 1);  // -5
  // Book 1 carries signs in its values, so no sign bits follow.
  w.put_code(code_of(aac_codebook_desc[1].tree, pack(1, {-1, 0, 1, 1})));
  acodec::acodec_bits_t bs = w.reader();
  ASSERT_EQ(aac_spectral_long(&bs, &ch), 0);
  EXPECT_EQ(bs.pos, w.bits);
  const int32_t expect[9] = {8191, -3, 0, -5, -1, 0, 1, 1, 0};
  for (int k = 0; k < 9; ++k) EXPECT_EQ(ch.spec[k], expect[k]) << k;
  for (int k = 9; k < 1024; ++k) ASSERT_EQ(ch.spec[k], 0) << k;
  // band_or gathers the bits of the magnitudes in a band, not of the signed lines: band 1 holds
  // -1, 0, 1, 1 and gives 1.
  EXPECT_EQ(ch.band_or[0], 8191 | 3 | 5);
  EXPECT_EQ(ch.band_or[1], 1);
}

// Nine ones mean at least 2^13 = 8192, one above the limit, whatever bits follow. Forty-nine ones
// check that an overlong prefix ends in an error too. The truncated row has a valid escape, 16 +
// 15 = 31, and fails on the missing second pair.
TEST(AacSpectral, EscapeBeyond8191AndTruncatedDataAreRefused) {
  struct row {
    const char* name;
    int ones;  // escape prefix
    int bits;  // escape bits written after the prefix's zero
    bool truncate;
    int32_t err;
  } rows[] = {
      {"escape 8191", 8, 12, false, 0},
      {"nine prefix ones", 9, 13, false, AAC_DEC_DECODE_FRAME_ERROR},
      {"forty-nine prefix ones", 49, 0, false, AAC_DEC_DECODE_FRAME_ERROR},
      {"data end inside the band", 0, 4, true, AAC_DEC_DECODE_FRAME_ERROR},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    aac_channel_data_t ch;
    clear_channel(&ch);
    set_ics(&ch, false, 1);
    ch.cb[0] = 11;
    bit_writer w;
    w.put_code(code_of(aac_codebook_desc[11].tree, pack(11, {16, 0})));
    w.put(0, 1);  // sign of 16
    for (int i = 0; i < r.ones; ++i) w.put(1, 1);
    w.put(0, 1);
    w.put(0xfffff, r.bits);
    // Band 0 is four lines wide, so book 11 needs a second pair to complete it.
    if (!r.truncate) w.put_code(code_of(aac_codebook_desc[11].tree, pack(11, {0, 0})));
    acodec::acodec_bits_t bs = w.reader();
    EXPECT_EQ(aac_spectral_long(&bs, &ch), r.err);
  }
}

// Codebooks are indexed by group, but lines and band_or by window: a line sits at 128 * window +
// line. Group 0 holds windows 0 and 1, so group 2 is window 3, and its band 1 starts at 3 * 128 +
// 4 = 388.
TEST(AacSpectral, ShortWindowsInterleaveTheWindowsOfAGroup) {
  aac_channel_data_t ch;
  clear_channel(&ch);
  set_ics(&ch, true, 2, {2, 1, 1, 1, 1, 1, 1});
  ch.cb[0] = 5;                           // group 0 band 0: lines 0-3 of windows 0 and 1
  ch.cb[2 * 16 + 1] = 7;                  // group 2 (window 3) band 1: lines 4-7
  ch.cb[1 * 16 + 0] = AAC_INTENSITY_HCB;  // no spectral data
  bit_writer w;
  const aac_huff_tree* t5 = aac_codebook_desc[5].tree;
  const aac_huff_tree* t7 = aac_codebook_desc[7].tree;
  w.put_code(code_of(t5, pack(5, {1, -2})));
  w.put_code(code_of(t5, pack(5, {3, 4})));
  w.put_code(code_of(t5, pack(5, {-4, 0})));
  w.put_code(code_of(t5, pack(5, {0, 2})));
  w.put_code(code_of(t7, pack(7, {7, 0})));
  w.put(1, 1);  // -7
  w.put_code(code_of(t7, pack(7, {2, 6})));
  w.put(0b10, 2);  // -2, +6
  acodec::acodec_bits_t bs = w.reader();
  ASSERT_EQ(aac_spectral_short(&bs, &ch), 0);
  EXPECT_EQ(bs.pos, w.bits);
  const std::pair<int, int32_t> expect[] = {{0, 1},   {1, -2},  {2, 3},    {3, 4},   {128, -4}, {129, 0},
                                            {130, 0}, {131, 2}, {388, -7}, {389, 0}, {390, -2}, {391, 6}};
  // Comparing all 1024 lines also catches values put in a wrong window, not just wrong values.
  int32_t want[1024] = {0};
  for (const auto& e : expect) want[e.first] = e.second;
  for (int k = 0; k < 1024; ++k) ASSERT_EQ(ch.spec[k], want[k]) << k;
  EXPECT_EQ(ch.band_or[0 * 16 + 0], 1 | 2 | 3 | 4);
  EXPECT_EQ(ch.band_or[1 * 16 + 0], 4 | 2);
  EXPECT_EQ(ch.band_or[3 * 16 + 1], 7 | 2 | 6);
}

// A program config element with the given front elements (is_cpe) and a
// comment of comment_bytes bytes 'a', 'b', ...
bit_writer pce_bits(const std::vector<int>& front, int side_sce, int comment_bytes) {
  // Fields go out in bitstream order: the counts of each element kind first, then the mixdown
  // flags, then the element lists in the order of their counts. A list that doesn't match its
  // count would shift everything after it.
  bit_writer w;
  w.put(3, 4);  // element_instance_tag
  w.put(1, 2);  // object_type LC
  w.put(kRate48, 4);
  w.put(static_cast<uint32_t>(front.size()), 4);
  w.put(static_cast<uint32_t>(side_sce), 4);
  w.put(0, 4);  // back
  w.put(0, 2);  // lfe
  w.put(1, 3);  // assoc data
  w.put(1, 4);  // cc
  w.put(1, 1);  // mono mixdown element 4
  w.put(4, 4);
  w.put(0, 1);  // no stereo mixdown
  w.put(1, 1);  // matrix mixdown index 2, pseudo surround
  w.put(2, 2);
  w.put(1, 1);
  for (size_t i = 0; i < front.size(); ++i) {
    w.put(static_cast<uint32_t>(front[i]), 1);
    // Four bits hold the tag, so it wraps: element 14 gets 19 & 15 = 3.
    w.put(static_cast<uint32_t>(5 + i), 4);
  }
  for (int i = 0; i < side_sce; ++i) {
    w.put(0, 1);
    w.put(9, 4);
  }
  w.put(2, 4);  // assoc data tag
  w.put(1, 1);  // cc: independently switched, tag 7
  w.put(7, 4);
  while (w.bits & 7) w.put(0, 1);
  // The comment length starts on a byte boundary, hence the zero bits before it.
  w.put(static_cast<uint32_t>(comment_bytes), 8);
  for (int i = 0; i < comment_bytes; ++i) w.put(static_cast<uint32_t>('a' + i % 26), 8);
  return w;
}

TEST(AacPce, FieldsCommentAndChannelLimit) {
  bit_writer w = pce_bits({1}, 0, 70);
  acodec::acodec_bits_t bs = w.reader();
  aac_pce_t pce;
  // Filling with 0xee makes sure aac_pce_clear does its work and nothing passes thanks to zeroed
  // memory.
  std::memset(&pce, 0xee, sizeof pce);
  aac_pce_clear(&pce);
  EXPECT_EQ(aac_pce_has_tag(&pce, 11), 1);  // no PCE: any tag
  ASSERT_EQ(aac_pce_read(&bs, &pce, 0), 0);
  // All 70 comment bytes are consumed and counted, although the test compares just the first 64.
  EXPECT_EQ(bs.pos, w.bits);
  EXPECT_EQ(pce.channels, 2);
  EXPECT_EQ(pce.present, 1);
  EXPECT_EQ(pce.element_instance_tag, 3);
  EXPECT_EQ(pce.object_type, 1);
  EXPECT_EQ(pce.sampling_frequency_index, kRate48);
  EXPECT_EQ(pce.num_front, 1);
  EXPECT_EQ(pce.front_is_cpe[0], 1);
  EXPECT_EQ(pce.front_tag[0], 5);
  EXPECT_EQ(pce.mono_mixdown_present, 1);
  EXPECT_EQ(pce.mono_mixdown_element, 4);
  EXPECT_EQ(pce.stereo_mixdown_present, 0);
  EXPECT_EQ(pce.matrix_mixdown_idx_present, 1);
  EXPECT_EQ(pce.matrix_mixdown_idx, 2);
  EXPECT_EQ(pce.pseudo_surround_enable, 1);
  EXPECT_EQ(pce.num_assoc_data, 1);
  EXPECT_EQ(pce.assoc_data_tag[0], 2);
  EXPECT_EQ(pce.num_valid_cc, 1);
  EXPECT_EQ(pce.cc_is_ind_sw[0], 1);
  EXPECT_EQ(pce.cc_tag[0], 7);
  EXPECT_EQ(pce.comment_field_bytes, 70);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(pce.comment[i], 'a' + i % 26) << i;
  EXPECT_EQ(aac_pce_has_tag(&pce, 5), 1);
  // 3 is the element's own instance tag and not the tag of a listed channel element, so it must
  // not match.
  EXPECT_EQ(aac_pce_has_tag(&pce, 3), 0);

  bit_writer three = pce_bits({1}, 1, 0);  // a pair and a single element
  bs = three.reader();
  // A pair and a single element make three channels. The refusal shows both in the result and in
  // channels, which becomes 255.
  EXPECT_EQ(aac_pce_read(&bs, &pce, 0), -1);
  EXPECT_EQ(pce.channels, 255);

  // Fifteen front elements (the largest 4-bit count) are all kept.
  bit_writer many = pce_bits(std::vector<int>(15, 0), 0, 0);
  bs = many.reader();
  EXPECT_EQ(aac_pce_read(&bs, &pce, 0), -1);
  // Even a refused element is read to its end, so the bit position stays right for what follows.
  EXPECT_EQ(bs.pos, many.bits);
  EXPECT_EQ(pce.num_front, 15);
  EXPECT_EQ(pce.front_tag[14], (5 + 14) & 15);
  EXPECT_EQ(aac_pce_has_tag(&pce, (5 + 14) & 15), 1);
}

// CRC-16 0x8005 from 0xFFFF over the first n bits of w then pad zero bits,
// bit by bit.
uint16_t crc_reference(const bit_writer& w, uint32_t n, uint32_t pad) {
  // Works one bit at a time, highest bit first, independent of the decoder's own CRC code. n must
  // not exceed the bits written, since they are read straight from the bytes.
  uint16_t reg = 0xFFFF;
  for (uint32_t i = 0; i < n + pad; ++i) {
    const uint32_t bit = i < n ? (w.bytes[i >> 3] >> (7 - (i & 7))) & 1 : 0;
    const uint32_t top = ((reg >> 15) & 1) ^ bit;
    reg = static_cast<uint16_t>(reg << 1);
    if (top) reg ^= 0x8005;
  }
  return reg;
}

// A region covers the requested number of bits: reading less pads with zero bits, reading more
// leaves the excess out, and a request of 0 covers whatever was read. The whole-element row reads
// 203 bits, so its end falls inside a byte.
TEST(AacCrc, RegionsPaddedToTheirRequestedLength) {
  bit_writer w;
  for (int i = 0; i < 40; ++i) w.put(static_cast<uint32_t>(i * 37 + 11), 8);
  struct row {
    const char* name;
    uint32_t requested, read;
  } rows[] = {
      {"192 asked, 150 read: 42 zero bits", 192, 150},
      {"128 asked, 200 read: the first 128", 128, 200},
      {"whole element", 0, 203},
      {"header", 56, 56},
  };
  aac_crc_t crc;
  aac_crc_init(&crc);
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const uint32_t take = r.requested == 0 || r.read < r.requested ? r.read : r.requested;
    const uint16_t ref = crc_reference(w, take, r.requested > take ? r.requested - take : 0);
    // The second round flips the lowest bit of the expected CRC and must fail, which shows that
    // the check really compares.
    for (int flip = 0; flip < 2; ++flip) {
      acodec::acodec_bits_t bs = w.reader();
      aac_crc_reset(&crc);
      aac_crc_set_expected(&crc, static_cast<uint16_t>(ref ^ flip));
      const int region = aac_crc_region_begin(&crc, &bs, r.requested);
      ASSERT_EQ(region, 0);
      // Moving the position stands in for parsing; the region is computed from where it began and
      // ended.
      bs.pos += r.read;
      aac_crc_region_end(&crc, &bs, region);
      EXPECT_EQ(aac_crc_check(&crc, &bs), flip ? AAC_DEC_CRC_CHECK_ERROR : 0);
      EXPECT_EQ(crc.open, 0);
    }
  }
  acodec::acodec_bits_t bs = w.reader();
  // None of these regions is ended, so five can be open at once and the sixth is turned down with
  // -1.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(aac_crc_region_begin(&crc, &bs, 8), i);
  EXPECT_EQ(aac_crc_region_begin(&crc, &bs, 8), -1);
}

}  // namespace
