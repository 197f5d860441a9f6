// CAVLC picture decoder, library side: the bit reader, the parameter-set
// records with their readers and activation, the layout of the decoder's
// work area, the decoder context and macroblock record that live in it,
// and the writer of the decode format's words. Shared by the picture
// decoder's parts (cavld.cpp, cavld_ps.cpp, cavld_out.cpp); not an
// interface of the rest of the system.
#pragma once

#include <stdint.h>

#include "src/iav/cavlc/cavld.h"

// ---- bit reader ----------------------------------------------------------

// The next bits most significant first in cache; refilled byte by byte
// while fewer than 25 are valid. Reads are bounded by the payload length:
// past it zero bits are read and overrun is set.
struct CAVLD_BITREADER {
  uint32_t cache;
  int32_t valid;        // bits valid in the cache
  const uint8_t* next;  // next byte to load
  int32_t consumed;     // bits consumed
  uint32_t length;      // payload bytes
  bool overrun;
};

void bs_init(CAVLD_BITREADER* r, const uint8_t* data, uint32_t length);
// The next n bits (n <= 25) without consuming them.
uint32_t bs_show(CAVLD_BITREADER* r, uint32_t n);
void bs_skip(CAVLD_BITREADER* r, uint32_t n);
// n <= 32 bits.
uint32_t bs_read_u(uint32_t n, const char* name, CAVLD_BITREADER* r);
uint32_t bs_read_u1(const char* name, CAVLD_BITREADER* r);
uint32_t bs_read_ue(const char* name, CAVLD_BITREADER* r);
int32_t bs_read_se(const char* name, CAVLD_BITREADER* r);

// ---- parameter sets ------------------------------------------------------

struct CAVLD_SPS {
  uint8_t valid;
  int32_t profile_idc;
  uint8_t constraint_set0_flag, constraint_set1_flag, constraint_set2_flag, constraint_set3_flag;
  int32_t level_idc;
  int32_t defaults[4];  // 0, 1 (the chroma format activation uses), 0, 0
  int32_t log2_max_frame_num_minus4;
  int32_t pic_order_cnt_type;
  int32_t log2_max_pic_order_cnt_lsb_minus4;
  uint8_t delta_pic_order_always_zero_flag;
  int32_t offset_for_non_ref_pic;
  int32_t offset_for_top_to_bottom_field;
  uint32_t num_ref_frames_in_pic_order_cnt_cycle;
  int32_t offset_for_ref_frame[256];
  uint32_t num_ref_frames;
  uint8_t gaps_in_frame_num_value_allowed_flag;
  uint32_t pic_width_in_mbs_minus1;
  uint32_t pic_height_in_map_units_minus1;
  uint8_t frame_mbs_only_flag;
  uint8_t direct_8x8_inference_flag;
  uint8_t frame_cropping_flag;
  uint32_t frame_crop_offset[4];  // left, right, top, bottom
  uint8_t vui_parameters_present_flag;
};

struct CAVLD_PPS {
  uint8_t valid;
  uint32_t pic_parameter_set_id;
  uint32_t seq_parameter_set_id;
  uint8_t entropy_coding_mode_flag;
  uint8_t pic_order_present_flag;
  uint32_t num_slice_groups_minus1;
  uint8_t* area;  // the 32 bytes in front of the record
  uint32_t num_ref_idx_l0_active_minus1;
  uint32_t num_ref_idx_l1_active_minus1;
  uint8_t weighted_pred_flag;
  uint32_t weighted_bipred_idc;
  int32_t pic_init_qp_minus26;
  int32_t pic_init_qs_minus26;
  int32_t chroma_qp_index_offset;
  int32_t second_chroma_qp_index_offset;
  uint8_t deblocking_filter_control_present_flag;
  uint8_t constrained_intra_pred_flag;
  uint8_t redundant_pic_cnt_present_flag;
};

// ---- records of the slice parser -----------------------------------------

struct CAVLD_NAL {
  uint8_t* data;  // header byte first
  uint32_t len;
  uint32_t type;
  uint32_t ref_idc;
};

enum : uint32_t { MB_SKIP, MB_P16x16, MB_P16x8, MB_P8x16, MB_P8x8, MB_P8x8REF0, MB_I4x4, MB_I16x16 };

struct CAVLD_MB {
  uint32_t kind;
  uint32_t cbp;
  int32_t qp_delta;
  uint32_t chroma_pred;
  uint32_t i16_pred;
  uint32_t ref[4];
  int32_t mvd[4][2];
  uint8_t pred4[16];  // 8: prev_intra4x4_pred_mode_flag, else rem_intra4x4_pred_mode
  bool first_row, first_col;
};

// The decoder context: slice state and the values derived on activation.
struct CAVLD_DEC {
  CAVLD_BITREADER* slice_reader;
  uint8_t* row_map;       // row of each macroblock
  uint8_t* nc_luma;       // 16 per macroblock: byte x + 4y
  uint8_t* nc_chroma;     // 8 per macroblock: byte 4c + x + 2y
  uint32_t max_mbs;       // macroblocks the row map and count areas hold
  CAVLD_SPS* active_sps;  // activated by a slice since the last reset
  CAVLD_PPS* active_pps;
  uint32_t sps_id;  // of the SPS record
  int32_t profile;
  // derived on activation
  uint32_t max_frame_num;
  uint32_t width_mbs, height_map_units, height_mbs, pic_size;
  uint32_t width, height;
  uint32_t chroma_format, chroma_dc, chroma_dc2;
  // slice state
  uint32_t slice_type;
  uint32_t idr;
  uint32_t nal_ref_idc;
  uint32_t num_ref;
  uint32_t skip_run;
  bool skip_pending;
  bool eos;
};

// The areas record: where cavld_layout_work_area put each piece.
struct CAVLD_AREAS {
  CAVLD_NAL* nal;
  CAVLD_BITREADER* slice_reader;
  CAVLD_BITREADER* sps_reader;
  CAVLD_BITREADER* pps_reader;
  CAVLD_SPS* sps;
  CAVLD_PPS* pps;
  uint8_t* coeff_region;
  uint8_t* mmco;
  uint8_t* end;
};

// Work area: fixed pieces, then the row map and the coefficient-count
// region sized for max_mbs macroblocks (25 bytes each), then an unassigned
// tail.
#define CAVLD_AREA_SPS_READER 0u
#define CAVLD_AREA_PPS_READER 32u
#define CAVLD_AREA_SPS 64u
#define CAVLD_AREA_PPS 1344u
#define CAVLD_AREA_MMCO 1472u
#define CAVLD_AREA_NAL 1504u
#define CAVLD_AREA_SLICE_READER 1536u
#define CAVLD_AREA_MB 1600u
#define CAVLD_AREA_DEC 1856u
#define CAVLD_AREA_ROW_MAP 2112u

// Library state: the work area and its pieces (null before the first
// layout).
struct CAVLD_LIB {
  uint8_t* work;
  uint32_t work_size;
  CAVLD_AREAS areas;
  CAVLD_DEC* dec;
  CAVLD_MB* mb;
};
extern CAVLD_LIB g_cavld;

void cavld_layout_work_area(void);
void cavld_set_coeff_areas(void);
// Parse into a record: 0, or the error flags to set (CAVLD_ERR_SYNTAX for
// a set outside the accepted syntax, CAVLD_ERR_LIMIT for a picture beyond
// the work area or a truncated set).
uint32_t cavld_parse_sps(CAVLD_BITREADER* r, CAVLD_SPS* sps);
uint32_t cavld_parse_pps(CAVLD_BITREADER* r, CAVLD_PPS* pps);
// The decoder's SPS or PPS record from a NAL unit (header byte first,
// emulation prevention removed).
uint32_t cavld_read_sps_nal(const CAVLD_NAL* nal);
uint32_t cavld_read_pps_nal(const CAVLD_NAL* nal);
void cavld_activate(void);
void cavld_activate_sps(CAVLD_SPS* sps);

// ---- decode-format writer --------------------------------------------------

struct CAVLD_OUT {
  uint32_t cache;       // pending bits, right aligned
  uint32_t cache_bits;  // bits in the cache
  uint32_t trailer;     // 1: the picture ended with end of sequence
  uint32_t words;       // words written for the picture
  uint32_t* wp;         // next output word
  uint32_t* slice;      // start of the macroblock section
  uint32_t* len_a;      // the marker block's first word (S)
  uint32_t* len_b;      // its second word (R)
  uint32_t* base;       // the picture's first word
  uint32_t* limit;      // one past the output buffer
  bool full;            // a write did not fit (the word was dropped)
};
extern CAVLD_OUT g_cavld_out;

void cavld_out_reset(uint32_t* pos, uint32_t* limit);
void cavld_out_mark_slice(void);
void cavld_out_mark_len_a(void);
void cavld_out_mark_len_b(void);
void cavld_out_set_trailer(uint32_t mode);
// Bytes as whole words, the last one filled with zero bits (forwarded NAL
// units), or the first nbits bits of p (the slice header).
void cavld_out_put_bits(const uint8_t* p, uint32_t nbits);
void cavld_out_put_word(uint32_t w);
void cavld_out_put_word_nocount(uint32_t w);
void cavld_out_pad_header(void);
// A residual block: coefficients highest frequency first with the zeros
// below each (Block of cavld.cpp's residual reader).
struct CAVLD_BLOCK {
  uint32_t total;       // TotalCoeff
  uint32_t t1s;         // trailing ones (the first t1s levels)
  int32_t level[16];    // highest frequency first
  uint32_t run[16];     // zeros below each coefficient (to the next lower one)
  uint32_t top_zeros;   // zeros between the highest coefficient and the block end
  uint32_t zeros_left;  // zeros below the lowest coefficient
};
void cavld_out_block_first(const CAVLD_BLOCK* b);   // luma (K.5)
void cavld_out_block_second(const CAVLD_BLOCK* b);  // chroma (K.6)
void cavld_out_mb_header(CAVLD_MB* mb, uint32_t addr);
void cavld_out_flush(void);
void cavld_out_end_picture(void);
// Words written since cavld_out_reset.
uint32_t cavld_out_words(void);
