// AAC-LC decoder: per-channel syntax (ics_info, section data, scale factors,
// spectral data), the program config element and the ADTS CRC check.
#pragma once
#include <cstdint>

#include "aac_tables.h"
#include "acodec_bits.h"

namespace aacdec {

using acodec::acodec_bits_t;

// Error codes: 0x0FFF + the position of the name in aac_dec_error_names.
constexpr int32_t AAC_DEC_OK = 0;
constexpr int32_t AAC_DEC_ADTS_SYNC_ERROR = 0x1000;
constexpr int32_t AAC_DEC_LOAS_SYNC_ERROR = 0x1001;
constexpr int32_t AAC_DEC_ADTS_SYNCWORD_ERROR = 0x1002;
constexpr int32_t AAC_DEC_LOAS_SYNCWORD_ERROR = 0x1003;
constexpr int32_t AAC_DEC_ADIF_SYNCWORD_ERROR = 0x1004;
constexpr int32_t AAC_DEC_UNSUPPORTED_FORMAT = 0x1005;
constexpr int32_t AAC_DEC_DECODE_FRAME_ERROR = 0x1006;
constexpr int32_t AAC_DEC_CRC_CHECK_ERROR = 0x1007;
constexpr int32_t AAC_DEC_INVALID_CODE_BOOK = 0x1008;
constexpr int32_t AAC_DEC_UNSUPPORTED_WINOW_SHAPE = 0x1009;
constexpr int32_t AAC_DEC_PREDICTION_NOT_SUPPORTED_IN_LC_AAC = 0x100A;
constexpr int32_t AAC_DEC_UNIMPLEMENTED_CCE = 0x100B;
constexpr int32_t AAC_DEC_UNIMPLEMENTED_GAIN_CONTROL_DATA = 0x100C;
constexpr int32_t AAC_DEC_UNIMPLEMENTED_EP_SPECIFIC_CONFIG_PARSE = 0x100D;
constexpr int32_t AAC_DEC_UNIMPLEMENTED_CELP_SPECIFIC_CONFIG_PARSE = 0x100E;
constexpr int32_t AAC_DEC_UNIMPLEMENTED_HVXC_SPECIFIC_CONFIG_PARSE = 0x100F;
constexpr int32_t AAC_DEC_OVERWRITE_BITS_IN_INPUT_BUFFER = 0x1010;
constexpr int32_t AAC_DEC_CANNOT_REACH_BUFFER_FULLNESS = 0x1011;
constexpr int32_t AAC_DEC_TNS_RANGE_ERROR = 0x1012;
constexpr int32_t AAC_DEC_NEED_MORE_DATA = 0x1013;
// Entry 0 "AAC_DEC_OK", entry code - 0x0FFF for the others.
extern const char* const aac_dec_error_names[21];
const char* aac_dec_error_name(int32_t code);

enum { AAC_ONLY_LONG = 0, AAC_LONG_START = 1, AAC_EIGHT_SHORT = 2, AAC_LONG_STOP = 3 };
enum { AAC_ZERO_HCB = 0, AAC_ESC_HCB = 11, AAC_NOISE_HCB = 13, AAC_INTENSITY_HCB2 = 14, AAC_INTENSITY_HCB = 15 };
constexpr int16_t kAacZeroBandExp = -1000;  // band exponent of an all-zero band

struct aac_sfb_row_t {
  uint32_t rate;
  uint8_t num_long;
  const uint16_t* long_offsets;  // num_long + 1 entries
  uint8_t num_short;
  const uint16_t* short_offsets;
};
extern const aac_sfb_row_t aac_sfb_table[16];
// TNS maximum bands: Main/LC long, Main/LC short, SSR long, SSR short.
extern const int8_t aac_tns_max_bands[16][4];
extern const uint32_t aac_sample_rates[16];

struct aac_ics_info_t {
  int8_t valid;
  int8_t ics_reserved_bit;
  int8_t window_shape;
  int8_t window_sequence;
  int8_t max_sfb;
  uint8_t scale_factor_grouping;
  int8_t num_swb;
  int8_t sampling_frequency_index;
  int8_t profile;
  int8_t num_window_groups;
  int8_t window_group_length[8];
};
using aac_ics_info = aac_ics_info_t;

struct aac_pulse_t {
  int8_t pulse_data_present;
  int8_t number_pulse;
  int8_t pulse_start_sfb;
  int8_t offset[4];
  int8_t amp[4];
};

struct aac_tns_filter_t {
  int8_t length, top, bottom, order, direction, coef_res;
  int8_t coef[12];
};
struct aac_tns_t {
  int8_t tns_data_present;
  int8_t n_filt[8];
  aac_tns_filter_t filt[8][3];
};

struct aac_channel_data_t {
  int16_t window_exp[8];  // block exponent per window after alignment (one for long)
  int16_t band_exp[128];  // value = mantissa x 2^band_exp, index window * 16 + band
  uint16_t band_or[128];  // OR of the quantised magnitudes per band as read, same index
  int16_t sf[128];        // scale factor - 100 / intensity position - 100 / noise energy
  int8_t cb[128];         // codebook per group * 16 + band
  int32_t spec[1024];
  aac_ics_info_t ics;
  aac_pulse_t pulse;
  aac_tns_t tns;
  uint8_t pns_map[16];  // bit group * 16 + band
  int32_t pns_energy;
  int8_t pns_first_seen;
  int8_t uses_pns;
  int32_t global_gain;
};
using aac_channel_data = aac_channel_data_t;

// program_config_element. Element lists hold up to 15 entries (4-bit
// counts), the comment its first 64 bytes.
struct aac_pce_t {
  uint8_t channels;  // 255: more than the decoder's two
  uint8_t present;
  uint8_t element_instance_tag, object_type, sampling_frequency_index;
  uint8_t num_front, num_side, num_back, num_lfe, num_assoc_data, num_valid_cc;
  uint8_t mono_mixdown_present, mono_mixdown_element;
  uint8_t stereo_mixdown_present, stereo_mixdown_element;
  uint8_t matrix_mixdown_idx_present, matrix_mixdown_idx, pseudo_surround_enable;
  uint8_t front_is_cpe[16], front_tag[16], side_is_cpe[16], side_tag[16], back_is_cpe[16], back_tag[16];
  uint8_t lfe_tag[4];
  uint8_t assoc_data_tag[8];
  uint8_t cc_is_ind_sw[16], cc_tag[16];
  uint8_t comment_field_bytes;
  uint8_t comment[64];
};
using aac_pce = aac_pce_t;

struct aac_crc_region_t {
  int8_t active;
  uint32_t requested;  // bits; 0: every bit read
  uint32_t read;
  uint32_t start;  // bit position of the start
};
struct aac_crc_t {
  uint16_t table[256];
  uint16_t expected;
  uint16_t open;
  aac_crc_region_t region[5];
};
using aac_crc = aac_crc_t;

// How a spectrum codebook's codeword values are packed (row 12: the scale
// factors). Books with offset 0 are unsigned: a sign bit follows the
// codeword for each nonzero value.
struct aac_codebook_desc_t {
  uint8_t dimension;  // values per codeword
  uint8_t bits;       // bits per value in the packed value, first value lowest
  uint8_t offset;     // subtracted from each unpacked value
  uint8_t reserved;
  const aac_huff_tree* tree;  // decoding table (none for book 0)
};
extern const aac_codebook_desc_t aac_codebook_desc[13];

// The values of a packed codeword value of the book described by desc into
// out (desc->dimension entries, offset removed): the dimension. Dimensions
// are 1, 2 or 4 (the rows of aac_codebook_desc); written out in line, so
// that a constant descriptor folds into shifts and masks.
[[gnu::always_inline]] inline int aac_huff_unpack(int packed, int32_t* out, const aac_codebook_desc_t* desc) {
  const int bits = desc->bits, mask = (1 << bits) - 1, offset = desc->offset;
  out[0] = (packed & mask) - offset;
  if (desc->dimension > 1) out[1] = ((packed >> bits) & mask) - offset;
  if (desc->dimension > 2) {
    out[2] = ((packed >> (2 * bits)) & mask) - offset;
    out[3] = ((packed >> (3 * bits)) & mask) - offset;
  }
  return desc->dimension;
}

// ICS info accessors.
inline int aac_ics_is_short(const aac_ics_info_t* ics) { return ics->window_sequence == AAC_EIGHT_SHORT; }
inline int aac_ics_num_windows(const aac_ics_info_t* ics) { return aac_ics_is_short(ics) ? 8 : 1; }
const uint16_t* aac_ics_band_offsets(const aac_ics_info_t* ics);
int aac_ics_tns_max_bands(const aac_ics_info_t* ics);
void aac_ics_init(aac_ics_info_t* ics, int sampling_frequency_index, int profile);

// ics_info: 0, or 0x100A for prediction, 0x1006 for max_sfb above the
// number of bands of the window kind.
int32_t aac_ics_info_read(acodec_bits_t* bs, aac_ics_info_t* ics);
// section_data of a long window (5-bit lengths) or of each group of eight
// short windows (3-bit lengths); bands from max_sfb to num_swb get book 0.
// 0, 0x1006 (a section past max_sfb, an empty one, the data's end) or 0x1008
// (book 12).
int32_t aac_section_data_long(acodec_bits_t* bs, aac_channel_data_t* ch);
int32_t aac_section_data_short(acodec_bits_t* bs, aac_channel_data_t* ch);
// Either, by the channel's window sequence.
int32_t aac_section_data(acodec_bits_t* bs, aac_channel_data_t* ch);
// scale_factor_data of a long window or of the short windows' groups in
// turn: per band the scale factor - 100, intensity position - 100 or noise
// energy (aac_pns_energy_read), 0 for book 0. 0 or 0x1006 (a value out of
// range, the data's end).
int32_t aac_scalefactors_long(acodec_bits_t* bs, aac_channel_data_t* ch, int global_gain);
int32_t aac_scalefactors_short(acodec_bits_t* bs, aac_channel_data_t* ch, int global_gain);
int32_t aac_scalefactors(acodec_bits_t* bs, aac_channel_data_t* ch, int global_gain);
// The noise energy of noise band (group, band): the first of the channel
// 9 bits raw (energy global_gain - 90 + value - 256), later ones a
// difference by sf_tree; stored in ch->sf, the band marked in the PNS map.
// 0, or 0x1006 for an energy beyond +-400.
int32_t aac_pns_energy_read(aac_channel_data_t* ch, acodec_bits_t* bs, const aac_huff_tree* sf_tree, int global_gain,
                            int band, int group);
// spectral_data into ch->spec as quantised values (pulses and inverse
// quantisation follow in the channel stream and aac_dequant): one window of
// 1024 lines, or eight of 128 read group by group, band by band, window by
// window. Sets band_or of every coded (window,) band. 0 or 0x1006.
int32_t aac_spectral_long(acodec_bits_t* bs, aac_channel_data_t* ch);
int32_t aac_spectral_short(acodec_bits_t* bs, aac_channel_data_t* ch);
int32_t aac_spectral_read(acodec_bits_t* bs, aac_channel_data_t* ch);
// One codeword through a lookup table (aac_huff_lut*): the packed value.
int aac_huff_decode(acodec_bits_t* bs, const aac_huff_tree* table);
// Escape value for a coded +-16; returns a magnitude above 8191 when the
// prefix is longer than the standard allows.
int32_t aac_huff_escape(acodec_bits_t* bs, int32_t value);
void aac_sf_clear(aac_channel_data_t* ch);
void aac_pns_clear(aac_channel_data_t* ch);
inline int aac_pns_test(const aac_channel_data_t* ch, int g, int b) {
  int i = g * 16 + b;
  return (ch->pns_map[i >> 3] >> (i & 7)) & 1;
}

void aac_pce_clear(aac_pce_t* pce);
// program_config_element; align_ref is the bit position byte alignment is
// counted from. -1 (channels 255) when it describes more than two channels.
int aac_pce_read(acodec_bits_t* bs, aac_pce_t* pce, uint32_t align_ref);
int aac_pce_has_tag(const aac_pce_t* pce, int tag);

void aac_crc_init(aac_crc_t* crc);
void aac_crc_reset(aac_crc_t* crc);
void aac_crc_set_expected(aac_crc_t* crc, uint16_t value);
// Opens a region at the reader's position; bits 0 protects every bit read
// until the region ends. Returns the index or -1 when five are open.
int aac_crc_region_begin(aac_crc_t* crc, const acodec_bits_t* bs, uint32_t bits);
void aac_crc_region_end(aac_crc_t* crc, const acodec_bits_t* bs, int index);
// CRC-16 (0x8005, start 0xFFFF) over the regions (shorter ones padded with
// zero bits to their requested length) against the expected value: 0 or
// 0x1007. Closes all regions.
int32_t aac_crc_check(aac_crc_t* crc, const acodec_bits_t* bs);

}  // namespace aacdec
