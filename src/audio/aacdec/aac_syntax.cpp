/*
 * Parses the parts of an AAC channel stream from a bit reader into aac_channel_data_t, and also
 * handles program config elements and the frame CRC. For one channel the steps build on each
 * other: the window info fixes the band layout and grouping, the section data gives each band its
 * codebook, and the scale factors and then the spectral values are read by those codebooks. The
 * parsers return 0 or an error code, and running past the input is noted in the reader's overrun
 * flag, which they test at chosen points. Noise bands carry no spectral values here: their
 * energies go into sf and their positions into pns_map, for aac_pns_apply() to use later. The CRC
 * part stores only positions in the buffer and reads those bits again when the check is made.
 */
#include "aac_syntax.h"

#include "aac_tables.h"

namespace aacdec {

using namespace acodec;

// Indexed by position, so the order must follow the numeric order of the error codes: entry 0 is
// success and entry 1 belongs to code 0x1000.
const char* const aac_dec_error_names[21] = {
    "AAC_DEC_OK",
    "AAC_DEC_ADTS_SYNC_ERROR",
    "AAC_DEC_LOAS_SYNC_ERROR",
    "AAC_DEC_ADTS_SYNCWORD_ERROR",
    "AAC_DEC_LOAS_SYNCWORD_ERROR",
    "AAC_DEC_ADIF_SYNCWORD_ERROR",
    "AAC_DEC_UNSUPPORTED_FORMAT",
    "AAC_DEC_DECODE_FRAME_ERROR",
    "AAC_DEC_CRC_CHECK_ERROR",
    "AAC_DEC_INVALID_CODE_BOOK",
    "AAC_DEC_UNSUPPORTED_WINOW_SHAPE",
    "AAC_DEC_PREDICTION_NOT_SUPPORTED_IN_LC_AAC",
    "AAC_DEC_UNIMPLEMENTED_CCE",
    "AAC_DEC_UNIMPLEMENTED_GAIN_CONTROL_DATA",
    "AAC_DEC_UNIMPLEMENTED_EP_SPECIFIC_CONFIG_PARSE",
    "AAC_DEC_UNIMPLEMENTED_CELP_SPECIFIC_CONFIG_PARSE",
    "AAC_DEC_UNIMPLEMENTED_HVXC_SPECIFIC_CONFIG_PARSE",
    "AAC_DEC_OVERWRITE_BITS_IN_INPUT_BUFFER",
    "AAC_DEC_CANNOT_REACH_BUFFER_FULLNESS",
    "AAC_DEC_TNS_RANGE_ERROR",
    "AAC_DEC_NEED_MORE_DATA",
};

const char* aac_dec_error_name(int32_t code) {
  if (code == 0) return aac_dec_error_names[0];
  // Codes outside the table give an empty string rather than null, so the result can be printed
  // directly.
  if (code < AAC_DEC_ADTS_SYNC_ERROR || code > AAC_DEC_NEED_MORE_DATA) return "";
  // The codes after 0 are consecutive, so subtracting 0x0FFF gives the index: 0x1000 becomes 1 and
  // 0x1013 becomes 20, the last entry.
  return aac_dec_error_names[code - 0x0FFF];
}

namespace {

// Start line of each band, plus a closing entry equal to the window length. Loops use off[b] and
// off[b + 1], so a table for 41 bands needs 42 entries. In all these tables the offsets are
// multiples of four, which read_band() relies on when it stores four values at a time.
const uint16_t kSwbLong96[42] = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  44,  48,  52,
                                 56,  64,  72,  80,  88,  96,  108, 120, 132, 144, 156, 172, 188, 212,
                                 240, 276, 320, 384, 448, 512, 576, 640, 704, 768, 832, 896, 960, 1024};
const uint16_t kSwbShort96[13] = {0, 4, 8, 12, 16, 20, 24, 32, 40, 48, 64, 92, 128};
const uint16_t kSwbLong64[48] = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  44,  48,  52,  56,  64,
                                 72,  80,  88,  100, 112, 124, 140, 156, 172, 192, 216, 240, 268, 304, 344, 384,
                                 424, 464, 504, 544, 584, 624, 664, 704, 744, 784, 824, 864, 904, 944, 984, 1024};
const uint16_t kSwbLong48[50] = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  48,  56,  64,  72,  80,  88,
                                 96,  108, 120, 132, 144, 160, 176, 196, 216, 240, 264, 292, 320, 352, 384, 416, 448,
                                 480, 512, 544, 576, 608, 640, 672, 704, 736, 768, 800, 832, 864, 896, 928, 1024};
const uint16_t kSwbLong32[52] = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  48,  56,
                                 64,  72,  80,  88,  96,  108, 120, 132, 144, 160, 176, 196, 216,
                                 240, 264, 292, 320, 352, 384, 416, 448, 480, 512, 544, 576, 608,
                                 640, 672, 704, 736, 768, 800, 832, 864, 896, 928, 960, 992, 1024};
const uint16_t kSwbShort48[15] = {0, 4, 8, 12, 16, 20, 28, 36, 44, 56, 68, 80, 96, 112, 128};
const uint16_t kSwbLong24[48] = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  44,  52,  60,  68,  76,
                                 84,  92,  100, 108, 116, 124, 136, 148, 160, 172, 188, 204, 220, 240, 260, 284,
                                 308, 336, 364, 396, 432, 468, 508, 552, 600, 652, 704, 768, 832, 896, 960, 1024};
const uint16_t kSwbShort24[16] = {0, 4, 8, 12, 16, 20, 24, 28, 36, 44, 52, 64, 76, 92, 108, 128};
const uint16_t kSwbLong16[44] = {0,   8,   16,  24,  32,  40,  48,  56,  64,  72,  80,  88,  100, 112, 124,
                                 136, 148, 160, 172, 184, 196, 212, 228, 244, 260, 280, 300, 320, 344, 368,
                                 396, 424, 456, 492, 532, 572, 616, 664, 716, 772, 832, 896, 960, 1024};
const uint16_t kSwbShort16[16] = {0, 4, 8, 12, 16, 20, 24, 28, 32, 40, 48, 60, 72, 88, 108, 128};
const uint16_t kSwbLong8[41] = {0,   12,  24,  36,  48,  60,  72,  84,  96,  108, 120, 132, 144, 156,
                                172, 188, 204, 220, 236, 252, 268, 288, 308, 328, 348, 372, 396, 420,
                                448, 476, 508, 544, 580, 620, 664, 712, 764, 820, 880, 944, 1024};
const uint16_t kSwbShort8[16] = {0, 4, 8, 12, 16, 20, 24, 28, 36, 44, 52, 60, 72, 88, 108, 128};

// Marks a noise band at bit group * 16 + band, lowest bit of each byte first, the order in which
// aac_pns_apply() scans the map. Group 2, band 5 is bit 37: byte 4, mask 0x20. A long block has
// group 0 only, so its bands above 15 simply run on into the following bits.
void pns_set(aac_channel_data_t* ch, int g, int b) {
  int i = g * 16 + b;
  ch->pns_map[i >> 3] = static_cast<uint8_t>(ch->pns_map[i >> 3] | (1u << (i & 7)));
}

}  // namespace

// Rows 1..11 in the packing of tools/audiodec/gen_tables.py's tables.
constexpr aac_codebook_desc_t aac_codebook_desc[13] = {
    {0, 0, 0, 0, nullptr},          {4, 2, 1, 0, aac_huff_lut1},  {4, 2, 1, 0, aac_huff_lut2},
    {4, 2, 0, 0, aac_huff_lut3},    {4, 2, 0, 0, aac_huff_lut4},  {2, 4, 4, 0, aac_huff_lut5},
    {2, 4, 4, 0, aac_huff_lut6},    {2, 4, 0, 0, aac_huff_lut7},  {2, 4, 0, 0, aac_huff_lut8},
    {2, 4, 0, 0, aac_huff_lut9},    {2, 4, 0, 0, aac_huff_lut10}, {2, 5, 0, 0, aac_huff_lut11},
    {1, 8, 60, 0, aac_huff_lut_sf},
};

// One row per sampling frequency index. Rows 12 to 15 have rate 0 and null offsets; they exist so
// that an index masked with 15 stays inside the table, and aac_ics_info_read() refuses them by
// their rate.
const aac_sfb_row_t aac_sfb_table[16] = {
    {96000, 41, kSwbLong96, 12, kSwbShort96},
    {88200, 41, kSwbLong96, 12, kSwbShort96},
    {64000, 47, kSwbLong64, 12, kSwbShort96},
    {48000, 49, kSwbLong48, 14, kSwbShort48},
    {44100, 49, kSwbLong48, 14, kSwbShort48},
    {32000, 51, kSwbLong32, 14, kSwbShort48},
    {24000, 47, kSwbLong24, 15, kSwbShort24},
    {22050, 47, kSwbLong24, 15, kSwbShort24},
    {16000, 43, kSwbLong16, 15, kSwbShort16},
    {12000, 43, kSwbLong16, 15, kSwbShort16},
    {11025, 43, kSwbLong16, 15, kSwbShort16},
    {8000, 40, kSwbLong8, 15, kSwbShort8},
    {0, 0, nullptr, 0, nullptr},
    {0, 0, nullptr, 0, nullptr},
    {0, 0, nullptr, 0, nullptr},
    {0, 0, nullptr, 0, nullptr},
};

// Columns are long and short windows for profiles other than 2, then long and short for profile 2.
// At index 3 a long window gives 40 bands, or 26 with profile 2.
const int8_t aac_tns_max_bands[16][4] = {
    {31, 9, 28, 7},  {31, 9, 28, 7},  {34, 10, 27, 7}, {40, 14, 26, 6}, {42, 14, 26, 6}, {51, 14, 26, 6},
    {46, 14, 29, 7}, {46, 14, 29, 7}, {42, 14, 23, 8}, {42, 14, 23, 8}, {42, 14, 23, 8}, {39, 14, 19, 7},
    {0, 0, 0, 0},    {0, 0, 0, 0},    {0, 0, 0, 0},    {0, 0, 0, 0},
};

const uint32_t aac_sample_rates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                       16000, 12000, 11025, 8000,  0,     0,     0,     0};

// Returns null for the rows without a rate, so call it only after aac_ics_info_read() has accepted
// the sampling frequency index.
const uint16_t* aac_ics_band_offsets(const aac_ics_info_t* ics) {
  const aac_sfb_row_t& r = aac_sfb_table[ics->sampling_frequency_index & 15];
  return aac_ics_is_short(ics) ? r.short_offsets : r.long_offsets;
}

int aac_ics_tns_max_bands(const aac_ics_info_t* ics) {
  // The result of aac_ics_is_short() is used as a number here and must be 0 or 1 to select the
  // right column.
  return aac_tns_max_bands[ics->sampling_frequency_index & 15][aac_ics_is_short(ics) + 2 * (ics->profile == 2)];
}

// Must run before aac_ics_info_read(), which takes the band layout from the sampling frequency
// index stored here and does not read that index from the stream.
void aac_ics_init(aac_ics_info_t* ics, int sampling_frequency_index, int profile) {
  ics->valid = 0;
  ics->num_swb = 0;
  ics->sampling_frequency_index = static_cast<int8_t>(sampling_frequency_index);
  ics->profile = static_cast<int8_t>(profile);
}

// Sets valid to 1 only after all checks have passed. An unsupported rate returns before any bit is
// consumed and before valid is touched; the later errors leave valid at 0 with some fields already
// overwritten.
int32_t aac_ics_info_read(acodec_bits_t* bs, aac_ics_info_t* ics) {
  const aac_sfb_row_t& r = aac_sfb_table[ics->sampling_frequency_index & 15];
  if (r.rate == 0) return AAC_DEC_UNSUPPORTED_FORMAT;
  ics->valid = 0;
  ics->ics_reserved_bit = static_cast<int8_t>(bs_read_bit(bs));
  ics->window_sequence = static_cast<int8_t>(bs_read_bits(bs, 2));
  ics->window_shape = static_cast<int8_t>(bs_read_bit(bs));
  // Each group starts with one window, so in the loop below a set bit lengthens the current group
  // and a clear bit just opens the next one.
  for (int i = 0; i < 8; ++i) ics->window_group_length[i] = 1;
  if (ics->window_sequence == AAC_EIGHT_SHORT) {
    ics->num_swb = static_cast<int8_t>(r.num_short);
    ics->max_sfb = static_cast<int8_t>(bs_read_bits(bs, 4));
    ics->scale_factor_grouping = static_cast<uint8_t>(bs_read_bits(bs, 7));
    int groups = 0;
    // The seven bits stand for windows 1 to 7, highest bit first. Grouping 1100101 gives lengths
    // 3, 1, 2, 2: four groups. The lengths sum to 8 for any pattern, because each bit adds exactly
    // one window to the first.
    for (int bit = 6; bit >= 0; --bit) {
      if ((ics->scale_factor_grouping >> bit) & 1)
        ics->window_group_length[groups]++;
      else
        ++groups;
    }
    ics->num_window_groups = static_cast<int8_t>(groups + 1);
    // Entries past the last group would otherwise keep the 1 they were preset to.
    for (int i = groups + 1; i < 8; ++i) ics->window_group_length[i] = 0;
  } else {
    ics->num_swb = static_cast<int8_t>(r.num_long);
    // Six bits can say 63, while the longest layout has 51 bands; hence the comparison with
    // num_swb below.
    ics->max_sfb = static_cast<int8_t>(bs_read_bits(bs, 6));
    ics->scale_factor_grouping = 0;
    if (bs_read_bit(bs)) return AAC_DEC_PREDICTION_NOT_SUPPORTED_IN_LC_AAC;
    ics->num_window_groups = 1;
  }
  // A damaged max_sfb must never reach the band loops.
  if (ics->max_sfb > ics->num_swb) return AAC_DEC_DECODE_FRAME_ERROR;
  ics->valid = 1;
  return 0;
}

namespace {

// The sections of window group g: sect_cb (4 bits) and sect_len in pieces
// of kLenBits bits (all ones: more follows) up to max_sfb; the bands from
// max_sfb to num_swb get book 0.
template <int kLenBits>
int32_t section_group(acodec_bits_t* bs, aac_channel_data_t* ch, int g) {
  // A piece with all bits set, 31 for long blocks or 7 for short ones, means that the length goes
  // on in the next piece.
  constexpr uint32_t kEsc = (1u << kLenBits) - 1;
  const aac_ics_info_t* ics = &ch->ics;
  int k = 0;
  while (k < ics->max_sfb) {
    int cb = static_cast<int>(bs_read_bits(bs, 4));
    // Descriptor row 12 holds the scale factor code, so it must not be picked as a spectral book.
    if (cb == 12) return AAC_DEC_INVALID_CODE_BOOK;
    int len = 0;
    uint32_t inc;
    // With 5-bit pieces, 31 then 5 makes a section of 36 bands; a length of exactly 31 needs a
    // following 0. The overrun test ends the loop when the input runs out in the middle of a
    // length.
    do {
      inc = bs_read_bits(bs, kLenBits);
      len += static_cast<int>(inc);
    } while (inc == kEsc && !bs->overrun);
    // A section of length 0 would leave k where it is, and one beyond max_sfb would write cb
    // entries outside the coded bands, so both are refused before anything is stored.
    if (bs->overrun || len == 0 || k + len > ics->max_sfb) return AAC_DEC_DECODE_FRAME_ERROR;
    for (int b = k; b < k + len; ++b) ch->cb[g * 16 + b] = static_cast<int8_t>(cb);
    k += len;
  }
  // Clears books left over from an earlier frame between max_sfb and num_swb. The bounds keep the
  // index within the 128 entries of cb.
  for (int b = ics->max_sfb; b < ics->num_swb && b < 64; ++b)
    if (g * 16 + b < 128) ch->cb[g * 16 + b] = 0;
  return 0;
}

}  // namespace

int32_t aac_section_data_long(acodec_bits_t* bs, aac_channel_data_t* ch) { return section_group<5>(bs, ch, 0); }

int32_t aac_section_data_short(acodec_bits_t* bs, aac_channel_data_t* ch) {
  for (int g = 0; g < ch->ics.num_window_groups; ++g) {
    int32_t err = section_group<3>(bs, ch, g);
    if (err) return err;
  }
  return 0;
}

int32_t aac_section_data(acodec_bits_t* bs, aac_channel_data_t* ch) {
  return aac_ics_is_short(&ch->ics) ? aac_section_data_short(bs, ch) : aac_section_data_long(bs, ch);
}

namespace {

// The four bytes from the reader's position near the end of the buffer,
// zeros after its last byte. Bits of that byte beyond the end may show:
// a codeword's value depends only on its own bits, and reading those past
// the end marks the reader overrun.
uint32_t tail_word(const uint8_t* buf, uint32_t size_bits, uint32_t pos) {
  // Rounded up so that a partly used last byte still counts: 20 bits are 3 bytes, and from
  // position 16 the word is the third byte followed by three zero bytes.
  const uint32_t bytes = (size_bits + 7) >> 3;
  uint32_t w = 0;
  for (uint32_t j = 0, i = pos >> 3; j < 4; ++j, ++i) w = (w << 8) | (i < bytes ? buf[i] : 0u);
  return w;
}

// The 24 bits at the reader's position, left aligned.
[[gnu::always_inline]] inline uint32_t ahead24(const acodec_bits_t* bs) {
  uint32_t w;
  // With 32 bits left from pos, the four bytes starting at pos >> 3 all lie inside the buffer,
  // even when pos is in the middle of a byte.
  if (__builtin_expect(bs->pos + 32 <= bs->size_bits, 1)) {
    const uint8_t* p = bs->buf + (bs->pos >> 3);
    w = (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) | (static_cast<uint32_t>(p[2]) << 8) |
        p[3];
  } else {
    w = tail_word(bs->buf, bs->size_bits, bs->pos);
  }
  // Dropping up to 7 bits already consumed leaves at least 25 good ones; the mask keeps 24, so the
  // amount is the same at every bit position.
  return (w << (bs->pos & 7)) & 0xffffff00u;
}

// aac_huff_decode() in line, for the scale factor and spectral loops.
// The walk of a decoding table over bits left-aligned in ahead: the
// entry's value, *used the codeword's length.
[[gnu::always_inline]] inline int huff_walk(const aac_huff_tree* table, uint32_t ahead, int* used_out) {
  // The top 8 bits index the first level. In a leaf, bits 11 to 14 hold the length used within
  // this level and the low 11 bits the value; in a link, bits 12 to 14 hold the sub-table's index
  // width minus one and the low 12 bits its start. For example, link 0xA040 means 3 more bits into
  // the table at 0x40, and a leaf 0x1005 found there gives value 5 with 8 + 2 = 10 bits used.
  uint32_t e = table[ahead >> 24];
  int used = 0, width = 8;
  while (e & 0x8000) {  // a link: the next bits index a sub-table
    used += width;
    width = static_cast<int>((e >> 12) & 7) + 1;
    e = table[(e & 0xfff) + ((ahead << used) >> (32 - width))];
  }
  *used_out = used + static_cast<int>(e >> 11);
  return static_cast<int>(e & 0x7ff);
}

[[gnu::always_inline]] inline int huff_decode(acodec_bits_t* bs, const aac_huff_tree* table) {
  // Every code is at most 19 bits: one 24-bit look-ahead serves all levels.
  int used;
  const int v = huff_walk(table, ahead24(bs), &used);
  // The look-ahead does not move the reader; only the length of the decoded codeword is consumed.
  bs_skip_bits(bs, used);
  return v;
}

}  // namespace

// Reads one noise band's energy as a running value kept in ch, separate from the scale factors. It
// needs aac_pns_clear() before the channel's first noise band, or the energy would continue from
// the previous frame.
int32_t aac_pns_energy_read(aac_channel_data_t* ch, acodec_bits_t* bs, const aac_huff_tree* sf_tree, int global_gain,
                            int band, int group) {
  if (!ch->pns_first_seen) {
    ch->pns_first_seen = 1;
    // The first noise band has a 9-bit start value in place of a codeword. With global_gain 140
    // and 260 read, the energy is 140 - 90 + 260 - 256 = 54.
    ch->pns_energy = global_gain - 90 + static_cast<int32_t>(bs_read_bits(bs, 9)) - 256;
  } else {
    ch->pns_energy += huff_decode(bs, sf_tree) - aac_codebook_desc[12].offset;
  }
  // Checked before storing, so a refused energy leaves sf, uses_pns and the map unchanged. The
  // running pns_energy has already moved by then.
  if (ch->pns_energy < -400 || ch->pns_energy > 400) return AAC_DEC_DECODE_FRAME_ERROR;
  // For a noise band, sf holds its energy instead of a scale factor; aac_pns_apply() reads it from
  // here.
  ch->sf[group * 16 + band] = static_cast<int16_t>(ch->pns_energy);
  ch->uses_pns = 1;
  pns_set(ch, group, band);
  return 0;
}

namespace {

// The scale factors of the first groups window groups, the running scale
// factor and intensity position carried from group to group.
[[gnu::always_inline]] inline int32_t scalefactor_groups(acodec_bits_t* bs, aac_channel_data_t* ch, int global_gain,
                                                         int groups) {
  constexpr aac_codebook_desc_t kSf = aac_codebook_desc[12];
  const int max_sfb = ch->ics.max_sfb;
  // Three running values advance independently: sf, is_pos, and the noise energy in ch. A band
  // changes only the one for its own kind, so a scale factor continues from the last ordinary band
  // even when noise or intensity bands lie between. The books in cb must already have been read.
  int sf = global_gain;
  int is_pos = 0;
  for (int g = 0; g < groups; ++g) {
    for (int b = 0; b < max_sfb; ++b) {
      int i = g * 16 + b;
      switch (ch->cb[i]) {
        // Consumes no bits and leaves the running values alone.
        case AAC_ZERO_HCB: ch->sf[i] = 0; break;
        case AAC_INTENSITY_HCB:
        case AAC_INTENSITY_HCB2:
          is_pos += huff_decode(bs, kSf.tree) - kSf.offset;
          if (is_pos < -155 || is_pos > 155) return AAC_DEC_DECODE_FRAME_ERROR;
          // Stored with the same offset of 100 as the scale factors, so whoever reads the position
          // must add 100 back.
          ch->sf[i] = static_cast<int16_t>(is_pos - 100);
          break;
        case AAC_NOISE_HCB: {
          int32_t err = aac_pns_energy_read(ch, bs, kSf.tree, global_gain, b, g);
          if (err) return err;
          break;
        }
        default:
          // Codewords carry the difference plus 60, so a decoded 60 means the same scale factor as
          // before.
          sf += huff_decode(bs, kSf.tree) - kSf.offset;
          if (sf < 0 || sf > 255) return AAC_DEC_DECODE_FRAME_ERROR;
          // aac_dequant() splits the stored value into whole and quarter powers of two: 121 is
          // stored as 21, which gives exponent 5 and quarter 1. Negative values split correctly
          // too: 99 is stored as -1, which gives exponent -1 and quarter 3.
          ch->sf[i] = static_cast<int16_t>(sf - 100);
          break;
      }
    }
  }
  // The loops are bounded by the group and band counts rather than by the input, so a single test
  // at the end catches any read past it.
  return bs->overrun ? AAC_DEC_DECODE_FRAME_ERROR : 0;
}

}  // namespace

int32_t aac_scalefactors_long(acodec_bits_t* bs, aac_channel_data_t* ch, int global_gain) {
  return scalefactor_groups(bs, ch, global_gain, 1);
}

int32_t aac_scalefactors_short(acodec_bits_t* bs, aac_channel_data_t* ch, int global_gain) {
  return scalefactor_groups(bs, ch, global_gain, ch->ics.num_window_groups);
}

int32_t aac_scalefactors(acodec_bits_t* bs, aac_channel_data_t* ch, int global_gain) {
  return aac_ics_is_short(&ch->ics) ? aac_scalefactors_short(bs, ch, global_gain)
                                    : aac_scalefactors_long(bs, ch, global_gain);
}

int aac_huff_decode(acodec_bits_t* bs, const aac_huff_tree* table) { return huff_decode(bs, table); }

// Reads the escape for a value of 16 or -16, whose sign it keeps. Each leading one widens the
// field from 4 bits, and the result is 2^n plus n bits: the bits 110 followed by 000101 give n = 6
// and 64 + 5 = 69.
int32_t aac_huff_escape(acodec_bits_t* bs, int32_t value) {
  int n = 4;
  while (bs_read_bit(bs)) {
    // Twelve bits reach at most 4096 + 4095 = 8191, so 8192 cannot be a real value and tells
    // read_band() that the prefix was too long.
    if (++n > 12) return value < 0 ? -8192 : 8192;  // prefix longer than eight ones
  }
  int32_t v = (1 << n) + static_cast<int32_t>(bs_read_bits(bs, n));
  return value < 0 ? -v : v;
}

// With every book at 0, the spectral and dequantising loops skip all bands.
void aac_sf_clear(aac_channel_data_t* ch) {
  for (int i = 0; i < 128; ++i) {
    ch->cb[i] = 0;
    ch->sf[i] = 0;
  }
}

// Needed before a channel's scale factors are read: pns_set() only adds bits, so old ones would be
// filled with noise again, and pns_first_seen at 0 makes the next noise band read its 9-bit start
// value.
void aac_pns_clear(aac_channel_data_t* ch) {
  for (auto& m : ch->pns_map) m = 0;
  ch->pns_energy = 0;
  ch->pns_first_seen = 0;
  ch->uses_pns = 0;
}

namespace {

// The values of one band's window [start, end) of a book packed like book
// kBook (its descriptor: values per codeword, signs after the codeword for
// unsigned books, escapes for book 11) into s; *bor gets the OR of the
// magnitudes. 0, or an error for an escape out of range. A codeword (at
// most 16 bits) and its sign bits (at most 4) come from one 24-bit look-ahead
// and one move of the reader.
template <int kBook>
int32_t read_band(acodec_bits_t* bs, const aac_huff_tree* table, int32_t* s, int start, int end, uint32_t* bor_out) {
  // Fixes the packing at compile time, while the caller passes the codeword table separately, so
  // books 1 and 2, for example, share one instance.
  static constexpr aac_codebook_desc_t kDesc = aac_codebook_desc[kBook];
  constexpr int kDim = kDesc.dimension;
  constexpr bool kUnsigned = kDesc.offset == 0;
  constexpr bool kEsc = kBook == AAC_ESC_HCB;
  // The reader's fields in locals the compiler keeps in registers (the
  // stores to s could otherwise alias its position).
  const uint8_t* const buf = bs->buf;
  const uint32_t size_bits = bs->size_bits;
  // From here to the write-back the position in bs is out of date; every exit must store pos and
  // overrun back.
  uint32_t pos = bs->pos;
  int overrun = bs->overrun;
  uint32_t bor = 0;
  // Whole groups of kDim values are stored, so the band width must be a multiple of kDim, as it is
  // with the offset tables above.
  for (int k = start; k < end; k += kDim) {
    // Four whole bytes ahead: the move below (at most 20 bits) stays inside.
    const bool inside = pos + 32 <= size_bits;
    uint32_t ahead;
    if (__builtin_expect(inside, 1)) {
      const uint8_t* p = buf + (pos >> 3);
      ahead = (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
              (static_cast<uint32_t>(p[2]) << 8) | p[3];
    } else {
      ahead = tail_word(buf, size_bits, pos);
    }
    ahead = (ahead << (pos & 7)) & 0xffffff00u;
    int used;
    const int packed = huff_walk(table, ahead, &used);
    // Zeroed because the OR and the nonzero count below run over all four entries, also for books
    // with two values per codeword.
    int32_t v[4] = {0, 0, 0, 0};
    aac_huff_unpack(packed, v, &kDesc);
    // Only the bit length of the OR is used: unsigned books give it
    // before their signs (an escape only lengthens it, below).
    if (kUnsigned) {
      bor |= static_cast<uint32_t>(v[0] | v[1] | v[2] | v[3]);
      const int nonzero = (v[0] != 0) + (v[1] != 0) + (v[2] != 0) + (v[3] != 0);
      // The sign bits of the nonzero values follow the codeword in order.
      uint32_t signs = ahead << used;
      for (int j = 0; j < kDim; ++j) {
        if (!v[j]) continue;
        if (signs & 0x80000000u) v[j] = -v[j];
        signs <<= 1;
      }
      used += nonzero;
    } else {
      for (int j = 0; j < kDim; ++j) bor |= static_cast<uint32_t>(v[j] < 0 ? -v[j] : v[j]);
    }
    if (__builtin_expect(inside || pos + static_cast<uint32_t>(used) <= size_bits, 1)) {
      pos += static_cast<uint32_t>(used);
    } else {  // past the end: as the reader's own move
      overrun = 1;
      // The loop still finishes the band from the held position; spectral() sees the overrun
      // afterwards and returns the error.
      pos = size_bits;
    }
    // Escapes come after both sign bits, first value first, which is why they are read only once
    // the position has moved past the signs. The temporary reader is built from the locals because
    // bs is out of date.
    if (kEsc && (v[0] == 16 || v[0] == -16 || v[1] == 16 || v[1] == -16)) {
      acodec_bits_t t = {buf, size_bits, pos, overrun};
      int32_t err = 0;
      for (int j = 0; j < 2 && !err; ++j)
        if (v[j] == 16 || v[j] == -16) {
          v[j] = aac_huff_escape(&t, v[j]);
          if (v[j] > 8191 || v[j] < -8191) err = AAC_DEC_DECODE_FRAME_ERROR;
          // The OR already contains 16, and an escaped magnitude is at least 16, so its bit length
          // stays right: 16 | 69 = 85 has 7 bits, as 69 does.
          bor |= static_cast<uint32_t>(v[j] < 0 ? -v[j] : v[j]);
        }
      pos = t.pos;
      overrun = t.overrun;
      if (err) {
        bs->pos = pos;
        bs->overrun = overrun;
        return err;
      }
    }
    s[k] = v[0];
    s[k + 1] = v[1];
    if (kDim == 4) {
      s[k + 2] = v[2];
      s[k + 3] = v[3];
    }
  }
  bs->pos = pos;
  bs->overrun = overrun;
  *bor_out = bor;
  return 0;
}

}  // namespace

namespace {

// spectral_data of one long window (is_short 0) or of the window groups of
// eight short ones, each band of a group window by window. One body for
// both, so that the band readers are built in line once.
[[gnu::noinline]] int32_t spectral(acodec_bits_t* bs, aac_channel_data_t* ch, bool is_short) {
  const aac_ics_info_t* ics = &ch->ics;
  const uint16_t* off = aac_ics_band_offsets(ics);
  const int groups = is_short ? ics->num_window_groups : 1;
  // Only coded bands are written below, so the remaining lines must be zero beforehand.
  for (auto& v : ch->spec) v = 0;
  int win = 0;
  for (int g = 0; g < groups; ++g) {
    const int glen = is_short ? ics->window_group_length[g] : 1;
    for (int b = 0; b < ics->max_sfb; ++b) {
      int cb = ch->cb[g * 16 + b];
      // Such bands keep an old band_or value; aac_dequant() skips them by the same test before it
      // would read it.
      if (cb == 0 || cb >= AAC_NOISE_HCB) continue;
      const aac_huff_tree* table = aac_codebook_desc[cb].tree;
      for (int w = 0; w < glen; ++w) {
        int32_t* s = ch->spec + (win + w) * 128;
        uint32_t bor = 0;
        int32_t err;
        const int start = off[b], end = off[b + 1];
        switch (cb) {  // books packed alike share one reader
          case 1:
          case 2: err = read_band<1>(bs, table, s, start, end, &bor); break;
          case 3:
          case 4: err = read_band<3>(bs, table, s, start, end, &bor); break;
          case 5:
          case 6: err = read_band<5>(bs, table, s, start, end, &bor); break;
          case 7:
          case 8:
          case 9:
          case 10: err = read_band<7>(bs, table, s, start, end, &bor); break;
          // Only book 11 gets here: section_group() refuses 12, and the higher ones were skipped
          // above.
          default: err = read_band<AAC_ESC_HCB>(bs, table, s, start, end, &bor); break;
        }
        if (err) return err;
        // Indexed by window, not by group, for short blocks, as aac_dequant() looks it up; it
        // takes the band's shift from this value when no pulses are present.
        ch->band_or[is_short ? (win + w) * 16 + b : b] = static_cast<uint16_t>(bor);
        if (bs->overrun) return AAC_DEC_DECODE_FRAME_ERROR;
      }
    }
    win += glen;
  }
  return bs->overrun ? AAC_DEC_DECODE_FRAME_ERROR : 0;
}

}  // namespace

int32_t aac_spectral_long(acodec_bits_t* bs, aac_channel_data_t* ch) { return spectral(bs, ch, false); }

int32_t aac_spectral_short(acodec_bits_t* bs, aac_channel_data_t* ch) { return spectral(bs, ch, true); }

int32_t aac_spectral_read(acodec_bits_t* bs, aac_channel_data_t* ch) {
  return aac_ics_is_short(&ch->ics) ? aac_spectral_short(bs, ch) : aac_spectral_long(bs, ch);
}

void aac_pce_clear(aac_pce_t* pce) {
  pce->channels = 0;
  pce->present = 0;
}

// Reads a whole program config element, counting an element pair as two channels and an LFE as
// one. More than two channels or a read past the end gives -1 with channels set to 255; the tags
// read so far stay stored and present is still 1.
int aac_pce_read(acodec_bits_t* bs, aac_pce_t* pce, uint32_t align_ref) {
  int channels = 0;
  pce->element_instance_tag = static_cast<uint8_t>(bs_read_bits(bs, 4));
  pce->object_type = static_cast<uint8_t>(bs_read_bits(bs, 2));
  pce->sampling_frequency_index = static_cast<uint8_t>(bs_read_bits(bs, 4));
  pce->num_front = static_cast<uint8_t>(bs_read_bits(bs, 4));
  pce->num_side = static_cast<uint8_t>(bs_read_bits(bs, 4));
  pce->num_back = static_cast<uint8_t>(bs_read_bits(bs, 4));
  pce->num_lfe = static_cast<uint8_t>(bs_read_bits(bs, 2));
  pce->num_assoc_data = static_cast<uint8_t>(bs_read_bits(bs, 3));
  pce->num_valid_cc = static_cast<uint8_t>(bs_read_bits(bs, 4));
  pce->mono_mixdown_present = static_cast<uint8_t>(bs_read_bit(bs));
  // The element number is in the stream only when its flag is set; otherwise no bits are consumed
  // and 0 is stored.
  pce->mono_mixdown_element = static_cast<uint8_t>(pce->mono_mixdown_present ? bs_read_bits(bs, 4) : 0);
  pce->stereo_mixdown_present = static_cast<uint8_t>(bs_read_bit(bs));
  pce->stereo_mixdown_element = static_cast<uint8_t>(pce->stereo_mixdown_present ? bs_read_bits(bs, 4) : 0);
  pce->matrix_mixdown_idx_present = static_cast<uint8_t>(bs_read_bit(bs));
  pce->matrix_mixdown_idx = 0;
  pce->pseudo_surround_enable = 0;
  if (pce->matrix_mixdown_idx_present) {
    pce->matrix_mixdown_idx = static_cast<uint8_t>(bs_read_bits(bs, 2));
    pce->pseudo_surround_enable = static_cast<uint8_t>(bs_read_bit(bs));
  }
  // The three lists have the same layout and follow each other in this order in the stream. Their
  // counts come from 4 bits, so each array needs room for 15 entries.
  struct {
    int n;
    uint8_t* is_cpe;
    uint8_t* tag;
  } groups[3] = {{pce->num_front, pce->front_is_cpe, pce->front_tag},
                 {pce->num_side, pce->side_is_cpe, pce->side_tag},
                 {pce->num_back, pce->back_is_cpe, pce->back_tag}};
  for (auto& gr : groups) {
    for (int i = 0; i < gr.n; ++i) {
      gr.is_cpe[i] = static_cast<uint8_t>(bs_read_bit(bs));
      gr.tag[i] = static_cast<uint8_t>(bs_read_bits(bs, 4));
      channels += gr.is_cpe[i] ? 2 : 1;
    }
  }
  for (int i = 0; i < pce->num_lfe; ++i) {
    pce->lfe_tag[i] = static_cast<uint8_t>(bs_read_bits(bs, 4));
    channels += 1;
  }
  for (int i = 0; i < pce->num_assoc_data; ++i) pce->assoc_data_tag[i] = static_cast<uint8_t>(bs_read_bits(bs, 4));
  for (int i = 0; i < pce->num_valid_cc; ++i) {
    pce->cc_is_ind_sw[i] = static_cast<uint8_t>(bs_read_bit(bs));
    pce->cc_tag[i] = static_cast<uint8_t>(bs_read_bits(bs, 4));
  }
  bs_byte_align(bs, align_ref);
  pce->comment_field_bytes = static_cast<uint8_t>(bs_read_bits(bs, 8));
  for (int i = 0; i < pce->comment_field_bytes; ++i) {
    const uint8_t c = static_cast<uint8_t>(bs_read_bits(bs, 8));
    // The comment can have 255 bytes, of which the first 64 are kept. The rest are still read so
    // that the reader ends up behind the element.
    if (i < 64) pce->comment[i] = c;
  }
  pce->present = 1;
  if (channels > 2 || bs->overrun) {
    // No real count reaches 255: three lists of 15 pairs and 3 LFEs make 93.
    pce->channels = 255;
    return -1;
  }
  pce->channels = static_cast<uint8_t>(channels);
  return 0;
}

// Without a config element every tag is accepted. With one, a tag matches in any of the four
// channel lists, whatever the element's kind.
int aac_pce_has_tag(const aac_pce_t* pce, int tag) {
  if (!pce->present) return 1;
  for (int i = 0; i < pce->num_front; ++i)
    if (pce->front_tag[i] == tag) return 1;
  for (int i = 0; i < pce->num_side; ++i)
    if (pce->side_tag[i] == tag) return 1;
  for (int i = 0; i < pce->num_back; ++i)
    if (pce->back_tag[i] == tag) return 1;
  for (int i = 0; i < pce->num_lfe; ++i)
    if (pce->lfe_tag[i] == tag) return 1;
  return 0;
}

// Entry i is the change that byte i makes to the register after eight shifts with polynomial
// 0x8005, top bit first. Entry 1 starts as 0x0100, reaches 0x8000 after seven shifts and ends as
// 0x8005.
void aac_crc_init(aac_crc_t* crc) {
  for (int i = 0; i < 256; ++i) {
    uint16_t r = static_cast<uint16_t>(i << 8);
    for (int b = 0; b < 8; ++b) r = static_cast<uint16_t>((r & 0x8000) ? (r << 1) ^ 0x8005 : r << 1);
    crc->table[i] = r;
  }
  aac_crc_reset(crc);
}

// Forgets the regions but keeps the table and the expected value.
void aac_crc_reset(aac_crc_t* crc) {
  crc->open = 0;
  for (auto& r : crc->region) r.active = 0;
}

void aac_crc_set_expected(aac_crc_t* crc, uint16_t value) { crc->expected = value; }

// Opens a region at the reader's position and returns its index, or -1 when five are already open;
// aac_crc_region_end() ignores -1. A bits value of 0 means the region has no fixed length. No data
// is copied, so the buffer must stay unchanged until aac_crc_check().
int aac_crc_region_begin(aac_crc_t* crc, const acodec_bits_t* bs, uint32_t bits) {
  if (crc->open >= 5) return -1;
  aac_crc_region_t& r = crc->region[crc->open];
  r.active = 1;
  r.requested = bits;
  r.read = 0;
  r.start = bs->pos;
  return crc->open++;
}

void aac_crc_region_end(aac_crc_t* crc, const acodec_bits_t* bs, int index) {
  if (index < 0 || index >= crc->open) return;
  crc->region[index].read = bs->pos - crc->region[index].start;
}

// Runs one register through the regions in the order they were opened, so that order affects the
// result.
int32_t aac_crc_check(aac_crc_t* crc, const acodec_bits_t* bs) {
  uint16_t reg = 0xFFFF;
  for (int i = 0; i < crc->open; ++i) {
    const aac_crc_region_t& r = crc->region[i];
    // A fixed-length region counts at most its requested bits and is filled up with zeros when
    // fewer were read. For 192 requested and 150 read, take is 150 and pad is 42.
    uint32_t take = r.requested == 0 || r.read < r.requested ? r.read : r.requested;
    uint32_t pad = r.requested > take ? r.requested - take : 0;
    // Works on a copy, so the caller's reader keeps its position and its overrun flag.
    acodec_bits_t rd = *bs;
    rd.pos = r.start;
    rd.overrun = 0;
    while (take >= 8) {
      reg = static_cast<uint16_t>((reg << 8) ^ crc->table[((reg >> 8) ^ bs_read_bits(&rd, 8)) & 0xff]);
      take -= 8;
    }
    // The bits left after the whole bytes plus the zero padding: for 150 and 42 that is 6 + 42 =
    // 48 single steps. Each step uses the table's polynomial, so both loops advance the register
    // in the same way.
    uint32_t ones = take + pad;
    for (uint32_t b = 0; b < ones; ++b) {
      uint32_t bit = b < take ? bs_read_bit(&rd) : 0;
      uint32_t top = ((reg >> 15) & 1) ^ bit;
      reg = static_cast<uint16_t>(reg << 1);
      if (top) reg ^= 0x8005;
    }
  }
  // Regions are dropped whatever the outcome, ready for the next frame; the expected value
  // survives the reset and can still be compared.
  aac_crc_reset(crc);
  return reg == crc->expected ? 0 : AAC_DEC_CRC_CHECK_ERROR;
}

}  // namespace aacdec
