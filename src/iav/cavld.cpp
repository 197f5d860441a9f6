// CAVLC picture decoder: H.264 Baseline CAVLC slices into the DSP decode
// format (header words and reverse-order JPEG-coded residual blocks).
#include "src/iav/cavld.h"

#include <string.h>

#include "src/iav/cavlc_vlc.h"

namespace {

using namespace cavlc_vlc;

// ---- bounded bit reader (reads up to 32 bits at a time) -----------------

struct BitReader {
  const uint8_t* data;
  uint32_t size_bits;
  uint32_t pos;
  bool overrun;
};

// Looks ahead without moving. Bits past the end read as zero and set no flag, so a code search
// near the end can still ask for 16 bits.
uint32_t br_peek(const BitReader* br, uint32_t n) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < n; i++) {
    uint32_t p = br->pos + i;
    uint32_t bit = 0;
    if (p < br->size_bits) bit = (br->data[p >> 3] >> (7 - (p & 7))) & 1u;
    v = (v << 1) | bit;
  }
  return v;
}

uint32_t br_bits(BitReader* br, uint32_t n, const char* /*name*/ = nullptr) {
  if (n == 0) return 0;
  // Parks the position at the end, so each later read of one bit or more fails as well and returns
  // 0.
  if (br->pos + n > br->size_bits) {
    br->overrun = true;
    br->pos = br->size_bits;
    return 0;
  }
  uint32_t v = br_peek(br, n);
  br->pos += n;
  return v;
}

uint32_t br_bit(BitReader* br, const char* name = nullptr) { return br_bits(br, 1, name); }

uint32_t br_ue(BitReader* br, const char* /*name*/ = nullptr) {
  uint32_t zeros = 0;
  while (br_bits(br, 1) == 0) {
    if (br->overrun || ++zeros > 31) {
      br->overrun = true;
      return 0;
    }
  }
  if (zeros == 0) return 0;
  uint32_t suffix = br_bits(br, zeros);
  return ((1u << zeros) - 1u) + suffix;
}

int32_t br_se(BitReader* br, const char* name = nullptr) {
  uint32_t k = br_ue(br, name);
  int32_t mag = static_cast<int32_t>((k + 1u) >> 1);
  return (k & 1u) ? mag : -mag;
}

// ---- decode tables built from the shared code tables -------------------

constexpr uint8_t kI16Cbp[6] = {0, 16, 32, 15, 31, 47};

struct HuffCode {
  uint16_t code;
  uint8_t len;
};

struct HuffTable {
  HuffCode sym[256];
};

// Builds canonical JPEG Huffman codes, indexed by symbol for direct lookup when writing. bits[]
// holds the number of codes of each length and vals[] the symbols in code order. With counts 0, 2,
// 1 the codes are 00, 01 and 100.
constexpr HuffTable make_huff(const uint8_t* bits, const uint8_t* vals) {
  HuffTable t{};
  uint32_t code = 0;
  uint32_t k = 0;
  for (uint32_t len = 1; len <= 16; len++) {
    for (uint32_t i = 0; i < bits[len - 1]; i++) {
      t.sym[vals[k]] = HuffCode{static_cast<uint16_t>(code), static_cast<uint8_t>(len)};
      k++;
      code++;
    }
    code <<= 1;
  }
  return t;
}

constexpr HuffTable kLumHuff = make_huff(kLumBits, kLumVals);
constexpr HuffTable kChrHuff = make_huff(kChrBits, kChrVals);

// ---- decoder state -------------------------------------------------------

struct Sps {
  bool valid;
  uint32_t id;
  uint32_t log2_max_frame_num;
  uint32_t poc_type;
  uint32_t log2_max_poc_lsb;
  uint32_t delta_pic_order_always_zero;
  uint32_t frame_mbs_only;
  uint32_t width_mbs;
  uint32_t height_mbs;
};

struct Pps {
  bool valid;
  uint32_t id;
  uint32_t sps_id;
  uint32_t bottom_field_poc_present;
  uint32_t num_ref_idx_l0_default;
  uint32_t deblocking_control_present;
  uint32_t redundant_pic_cnt_present;
};

struct OutWriter {
  uint32_t* base;
  uint32_t cap_words;
  uint32_t n;  // words written for the picture
  uint32_t acc;
  uint32_t acc_bits;
  bool full;
};

struct Mb {
  uint32_t kind;  // 0 skip, 1 P_L0_16x16, 2 16x8, 3 8x16, 4 P_8x8, 5 P_8x8ref0, 6 I4x4, 7 I16x16
  // Bits 0 to 3 flag the coded 8x8 luma quarters; bits 4 and 5 hold 0 for no chroma, 1 for DC
  // only, 2 for DC and AC.
  uint32_t cbp;
  int32_t qp_delta;
  uint32_t chroma_pred;
  uint32_t i16_pred;
  uint32_t ref[4];
  int32_t mvd[4][2];
  // In decoding order. 0 to 7 is the mode sent in the stream, 8 stands for the predicted mode.
  uint8_t pred4[16];
  bool first_row, first_col;
};

enum : uint32_t { MB_SKIP, MB_P16x16, MB_P16x8, MB_P8x16, MB_P8x8, MB_P8x8REF0, MB_I4x4, MB_I16x16 };

struct Decoder {
  uint8_t* nc_luma;    // 16 per macroblock, raster 4x4 order
  uint8_t* nc_chroma;  // 8 per macroblock: Cb 2x2, Cr 2x2
  uint32_t max_mbs;
  bool active;  // parameter sets activated by a slice since the last reset
  Sps sps;
  Pps pps;
  // slice state
  uint32_t slice_type;
  uint32_t idr;
  uint32_t nal_ref_idc;
  uint32_t width_mbs, height_mbs, pic_size;
  // Active list 0 references, at most 2 in P slices; with 2, each ref_idx is one bit.
  uint32_t num_ref;
  uint32_t skip_run;
  // True from reading mb_skip_run until the mb_type after it, so the run is not read again for
  // each macroblock it covers.
  bool skip_pending;
  bool eos;
  Mb mb;
};

Decoder g_dec;

// ---- output --------------------------------------------------------------

void out_word(OutWriter* w, uint32_t v) {
  if (w->n >= w->cap_words) {
    w->full = true;
    return;
  }
  w->base[w->n++] = v;
}

// Appends the low n bits of v, highest first, and passes on each full word of 32 bits. Higher bits
// of v are ignored.
void out_bits(OutWriter* w, uint32_t v, uint32_t n) {
  for (uint32_t i = n; i > 0; i--) {
    w->acc = (w->acc << 1) | ((v >> (i - 1)) & 1u);
    if (++w->acc_bits == 32) {
      out_word(w, w->acc);
      w->acc = 0;
      w->acc_bits = 0;
    }
  }
}

// Fills the residual bits with one bits up to a word.
void out_flush_ones(OutWriter* w) {
  if (w->acc_bits == 0) return;
  uint32_t fill = 32 - w->acc_bits;
  out_bits(w, (1u << fill) - 1u, fill);
}

// Writes bytes as whole words, the last one filled with zero bits.
void out_bytes(OutWriter* w, const uint8_t* p, uint32_t len) {
  for (uint32_t i = 0; i < len; i += 4) {
    uint32_t v = 0;
    for (uint32_t k = 0; k < 4; k++) v = (v << 8) | (i + k < len ? p[i + k] : 0u);
    out_word(w, v);
  }
}

// Writes the first nbits bits of p as whole words, zero filled.
void out_bit_run(OutWriter* w, const uint8_t* p, uint32_t nbits) {
  // A second reader limited to nbits keeps the bits after the header out of the output; for 40
  // bits it writes one full word and 8 bits shifted up by 24.
  BitReader br{p, nbits, 0, false};
  while (br.pos < nbits) {
    uint32_t take = nbits - br.pos < 32 ? nbits - br.pos : 32;
    uint32_t v = br_bits(&br, take);
    out_word(w, take == 32 ? v : v << (32 - take));
  }
}

// ---- residual blocks -------------------------------------------------------

uint32_t amp_size(int32_t level) {
  uint32_t a = static_cast<uint32_t>(level < 0 ? -level : level);
  uint32_t s = 0;
  while (a) {
    s++;
    a >>= 1;
  }
  return s;
}

// Writes one coefficient in JPEG style: a Huffman code for run and size, then size amplitude bits.
// A block has at most 16 coefficients, so run is at most 15 and fits the symbol's 4 run bits.
void put_pair(OutWriter* w, const HuffTable* t, uint32_t run, int32_t level) {
  uint32_t size = amp_size(level);
  // Levels of 1024 and more have no size symbol here. Code 0xf0, which plain JPEG uses for 16
  // zeros, serves as an escape followed by 4 bits of run and the 16-bit level.
  if (size > 10) {
    const HuffCode& z = t->sym[0xf0];
    out_bits(w, z.code, z.len);
    out_bits(w, run, 4);
    out_bits(w, static_cast<uint32_t>(level) & 0xffffu, 16);
    return;
  }
  const HuffCode& c = t->sym[(run << 4) | size];
  out_bits(w, c.code, c.len);
  // Negative levels are sent as level - 1 in size bits: -5 has size 3, and -6 cut to 3 bits is
  // 010, while +5 is 101.
  uint32_t amp = level < 0 ? static_cast<uint32_t>(level - 1) : static_cast<uint32_t>(level);
  out_bits(w, amp & ((1u << size) - 1u), size);
}

struct Block {
  uint32_t total;       // TotalCoeff
  int32_t level[16];    // highest frequency first
  uint32_t run[16];     // zeros below each coefficient (to the next lower one)
  uint32_t top_zeros;   // zeros between the highest coefficient and the block end
  uint32_t zeros_left;  // zeros below the lowest coefficient
};

void put_block(OutWriter* w, const HuffTable* t, const Block* b) {
  if (b->total == 0) {
    // Symbol 0 is the end-of-block code and here the whole block.
    out_bits(w, t->sym[0].code, t->sym[0].len);
    return;
  }
  // The block goes out from the highest frequency down, so the first run is the zeros above the
  // top coefficient. For scan order 3, 0, 1 and then 13 zeros the pairs are (13, 1) and (1, 3).
  uint32_t run = b->top_zeros;
  for (uint32_t i = 0; i < b->total; i++) {
    put_pair(w, t, run, b->level[i]);
    run = b->run[i];
  }
  // An end code is needed only while zeros remain below the last coefficient; when it sits at
  // position 0 the block is already complete.
  if (b->zeros_left != 0) out_bits(w, t->sym[0].code, t->sym[0].len);
}

// Reads a code from a [T1s][TotalCoeff] table pair.
bool read_coeff_token_table(BitReader* br, const uint8_t* len, const uint8_t* code, uint32_t ntc, uint32_t* total,
                            uint32_t* t1s) {
  // The longest code has 16 bits, so one look ahead is enough. The codes are prefix-free: the
  // first match is the right one, and a length of 0 marks a pair that cannot occur.
  uint32_t window = br_peek(br, 16);
  for (uint32_t t1 = 0; t1 < 4; t1++) {
    for (uint32_t tc = 0; tc < ntc; tc++) {
      uint32_t l = len[t1 * ntc + tc];
      if (l == 0) continue;
      if ((window >> (16 - l)) == code[t1 * ntc + tc]) {
        br_bits(br, l);
        *total = tc;
        *t1s = t1;
        return !br->overrun;
      }
    }
  }
  return false;
}

// nc picks the table: below 0 is chroma DC with up to 4 coefficients, 0-1, 2-3 and 4-7 have a
// variable-length table each, and 8 up is a fixed 6-bit code.
bool cavld_read_coeff_token(BitReader* br, int32_t nc, uint32_t* total, uint32_t* t1s) {
  if (nc < 0) return read_coeff_token_table(br, &kCtDcLen[0][0], &kCtDcCode[0][0], 5, total, t1s);
  if (nc >= 8) {
    uint32_t v = br_bits(br, 6);
    if (br->overrun) return false;
    // Value 3 would mean one coefficient with three trailing ones, which cannot be, so it stands
    // for an empty block. Otherwise 000101 means 2 coefficients with 1 trailing one.
    if (v == 3) {
      *total = 0;
      *t1s = 0;
      return true;
    }
    *total = (v >> 2) + 1;
    *t1s = v & 3u;
    return *t1s <= *total;
  }
  uint32_t tab = nc < 2 ? 0 : (nc < 4 ? 1 : 2);
  return read_coeff_token_table(br, &kCtLen[tab][0][0], &kCtCode[tab][0][0], 17, total, t1s);
}

bool read_table_code(BitReader* br, const uint8_t* len, const uint8_t* code, uint32_t n, uint32_t* value) {
  uint32_t window = br_peek(br, 16);
  for (uint32_t i = 0; i < n; i++) {
    uint32_t l = len[i];
    if (l == 0) continue;
    if ((window >> (16 - l)) == code[i]) {
      br_bits(br, l);
      *value = i;
      return !br->overrun;
    }
  }
  return false;
}

// Levels, total_zeros and runs of one block whose coeff_token was read.
bool cavld_read_levels(BitReader* br, uint32_t total, uint32_t t1s, uint32_t max_coeff, Block* b) {
  b->total = total;
  if (total == 0) return true;
  if (total > max_coeff) return false;
  uint32_t suffix_len = (total > 10 && t1s < 3) ? 1u : 0u;
  for (uint32_t i = 0; i < total; i++) {
    if (i < t1s) {
      b->level[i] = br_bit(br) ? -1 : 1;
      continue;
    }
    uint32_t prefix = 0;
    while (br_bit(br) == 0) {
      if (br->overrun || ++prefix > 28) return false;
    }
    int32_t level_code = static_cast<int32_t>((prefix < 15 ? prefix : 15u) << suffix_len);
    uint32_t suffix_size = suffix_len;
    // Escapes: prefix 14 without a suffix length takes 4 bits, prefix 15 takes 12 and each further
    // one adds a bit.
    if (prefix == 14 && suffix_len == 0) suffix_size = 4;
    if (prefix >= 15) suffix_size = prefix - 3;
    if (suffix_size > 0) level_code += static_cast<int32_t>(br_bits(br, suffix_size));
    if (prefix >= 15 && suffix_len == 0) level_code += 15;
    // Continues the range where the shorter prefix ended: for 16 the term is 8192 - 4096 = 4096,
    // just the number of values a 12-bit suffix covers.
    if (prefix >= 16) level_code += static_cast<int32_t>((1u << (prefix - 3)) - 4096u);
    // With fewer than three trailing ones the next level cannot be +1 or -1, or it would have been
    // counted as one. With no suffix, prefix 0 therefore gives level_code 2 and level 2.
    if (i == t1s && t1s < 3) level_code += 2;
    // Even codes are positive, odd ones negative: 0, 1, 2, 3 give 1, -1, 2, -2.
    int32_t level = (level_code & 1) ? (-level_code - 1) >> 1 : (level_code + 2) >> 1;
    b->level[i] = level;
    if (suffix_len == 0) suffix_len = 1;
    uint32_t mag = static_cast<uint32_t>(level < 0 ? -level : level);
    // The suffix grows as levels pass 3, 6, 12, 24 and 48. A first level above 3 goes from 0
    // straight to 2 because of the step to 1 before.
    if (mag > (3u << (suffix_len - 1)) && suffix_len < 6) suffix_len++;
  }
  uint32_t total_zeros = 0;
  if (total < max_coeff) {
    bool ok;
    if (max_coeff == 4)
      ok = read_table_code(br, kTzDcLen[total - 1], kTzDcCode[total - 1], 4 - total + 1, &total_zeros);
    else
      ok = read_table_code(br, kTzLen[total - 1], kTzCode[total - 1], 16 - total + 1, &total_zeros);
    // 15-coefficient blocks share the 16-coefficient tables, so a decoded count can be one too
    // many: 1 coefficient and 15 zeros is refused here.
    if (!ok || total + total_zeros > max_coeff) return false;
  }
  b->top_zeros = max_coeff - total - total_zeros;
  uint32_t zeros_left = total_zeros;
  for (uint32_t i = 0; i + 1 < total; i++) {
    uint32_t run = 0;
    if (zeros_left > 0) {
      uint32_t t = (zeros_left < 7 ? zeros_left : 7u) - 1;
      if (!read_table_code(br, kRbLen[t], kRbCode[t], 15, &run) || run > zeros_left) return false;
    }
    b->run[i] = run;
    zeros_left -= run;
  }
  // The lowest coefficient has no coded run; the zeros still left all lie below it.
  b->run[total - 1] = zeros_left;
  b->zeros_left = zeros_left;
  return !br->overrun;
}

// ---- parameter sets and slice header -------------------------------------

uint32_t parse_sps(CAVLC_DEC_CTX* ctx, BitReader* br) {
  // Parsed into a local copy and stored at the end, so a refused set leaves the one in g_dec
  // untouched.
  Sps s{};
  uint32_t profile = br_bits(br, 8, "SPS: profile_idc");
  br_bits(br, 8, "SPS: constraint_flags");
  br_bits(br, 8, "SPS: level_idc");
  s.id = br_ue(br, "SPS: seq_parameter_set_id");
  if (profile != 66) return CAVLD_ERR_SYNTAX;
  s.log2_max_frame_num = br_ue(br, "SPS: log2_max_frame_num_minus4") + 4;
  s.poc_type = br_ue(br, "SPS: pic_order_cnt_type");
  if (s.log2_max_frame_num > 16 || s.poc_type > 2) return CAVLD_ERR_SYNTAX;
  if (s.poc_type == 0) {
    s.log2_max_poc_lsb = br_ue(br, "SPS: log2_max_pic_order_cnt_lsb_minus4") + 4;
    if (s.log2_max_poc_lsb > 16) return CAVLD_ERR_SYNTAX;
  } else if (s.poc_type == 1) {
    s.delta_pic_order_always_zero = br_bit(br, "SPS: delta_pic_order_always_zero_flag");
    br_se(br, "SPS: offset_for_non_ref_pic");
    br_se(br, "SPS: offset_for_top_to_bottom_field");
    uint32_t n = br_ue(br, "SPS: num_ref_frames_in_pic_order_cnt_cycle");
    if (n > 255) return CAVLD_ERR_SYNTAX;
    for (uint32_t i = 0; i < n && !br->overrun; i++) br_se(br, "SPS: offset_for_ref_frame");
  }
  br_ue(br, "SPS: max_num_ref_frames");
  br_bit(br, "SPS: gaps_in_frame_num_value_allowed_flag");
  uint32_t w = br_ue(br, "SPS: pic_width_in_mbs_minus1") + 1;
  uint32_t h = br_ue(br, "SPS: pic_height_in_map_units_minus1") + 1;
  s.frame_mbs_only = br_bit(br, "SPS: frame_mbs_only_flag");
  if (!s.frame_mbs_only) return CAVLD_ERR_SYNTAX;
  if (br->overrun) return CAVLD_ERR_LIMIT;
  // The two 16-bit limits come first so that w * h cannot wrap in 32 bits.
  if (w > 0xffff || h > 0xffff || w * h > g_dec.max_mbs) return CAVLD_ERR_LIMIT;
  s.width_mbs = w;
  s.height_mbs = h;
  s.valid = true;
  g_dec.sps = s;
  (void)ctx;
  return 0;
}

uint32_t parse_pps(BitReader* br) {
  Pps p{};
  p.id = br_ue(br, "PPS: pic_parameter_set_id");
  p.sps_id = br_ue(br, "PPS: seq_parameter_set_id");
  if (br_bit(br, "PPS: entropy_coding_mode_flag")) return CAVLD_ERR_SYNTAX;
  p.bottom_field_poc_present = br_bit(br, "PPS: bottom_field_pic_order_in_frame_present_flag");
  // One slice group per picture: slice group maps are outside what the
  // camera records.
  if (br_ue(br, "PPS: num_slice_groups_minus1") != 0) return CAVLD_ERR_SYNTAX;
  p.num_ref_idx_l0_default = br_ue(br, "PPS: num_ref_idx_l0_default_active_minus1") + 1;
  br_ue(br, "PPS: num_ref_idx_l1_default_active_minus1");
  if (br_bit(br, "PPS: weighted_pred_flag")) return CAVLD_ERR_SYNTAX;
  if (br_bits(br, 2, "PPS: weighted_bipred_idc")) return CAVLD_ERR_SYNTAX;
  br_se(br, "PPS: pic_init_qp_minus26");
  br_se(br, "PPS: pic_init_qs_minus26");
  br_se(br, "PPS: chroma_qp_index_offset");
  p.deblocking_control_present = br_bit(br, "PPS: deblocking_filter_control_present_flag");
  br_bit(br, "PPS: constrained_intra_pred_flag");
  p.redundant_pic_cnt_present = br_bit(br, "PPS: redundant_pic_cnt_present_flag");
  if (br->overrun) return CAVLD_ERR_LIMIT;
  p.valid = true;
  g_dec.pps = p;
  return 0;
}

// The commands are read only to find where the header ends; their values are dropped. Command 3
// closes the list, and 64 commands without it count as an error.
uint32_t cavld_parse_reordering(BitReader* br) {
  if (!br_bit(br, "SH: ref_pic_list_reordering_flag_l0")) return 0;
  for (uint32_t n = 0; n < 64; n++) {
    uint32_t idc = br_ue(br, "SH: reordering_of_pic_nums_idc_l0");
    if (br->overrun || idc > 3) return CAVLD_ERR_LIMIT;
    if (idc == 3) return 0;
    br_ue(br, idc == 2 ? "SH: long_term_pic_num" : "SH: abs_diff_pic_num_minus1");
  }
  return CAVLD_ERR_LIMIT;
}

// An IDR slice has two flags, other reference slices an optional command list closed by 0. Command
// 3 carries two values, which is why it appears in two tests.
uint32_t cavld_parse_dec_ref_pic_marking(BitReader* br) {
  if (g_dec.idr) {
    br_bit(br, "SH: no_output_of_prior_pics_flag");
    br_bit(br, "SH: long_term_reference_flag");
    return 0;
  }
  if (!br_bit(br, "SH: adaptive_ref_pic_buffering_flag")) return 0;
  for (uint32_t n = 0; n < 66; n++) {
    uint32_t op = br_ue(br, "SH: memory_management_control_operation");
    if (br->overrun || op > 6) return CAVLD_ERR_LIMIT;
    if (op == 0) return 0;
    if (op == 1 || op == 3) br_ue(br, "SH: difference_of_pic_nums_minus1");
    if (op == 2) br_ue(br, "SH: long_term_pic_num");
    if (op == 3 || op == 6) br_ue(br, "SH: long_term_frame_idx");
    if (op == 4) br_ue(br, "SH: max_long_term_frame_idx_plus1");
  }
  return CAVLD_ERR_LIMIT;
}

// Continues after pic_parameter_set_id, which cavld_decode_picture has read. Most values are
// dropped, but each field must be read in order, since the final position marks both the end of
// the copied header and the first macroblock.
uint32_t cavld_parse_slice_header(BitReader* br) {
  const Sps& s = g_dec.sps;
  const Pps& p = g_dec.pps;
  br_bits(br, s.log2_max_frame_num, "SH: frame_num");
  if (g_dec.idr) br_ue(br, "SH: idr_pic_id");
  if (s.poc_type == 0) {
    br_bits(br, s.log2_max_poc_lsb, "SH: pic_order_cnt_lsb");
    if (p.bottom_field_poc_present) br_se(br, "SH: delta_pic_order_cnt_bottom");
  } else if (s.poc_type == 1 && !s.delta_pic_order_always_zero) {
    br_se(br, "SH: delta_pic_order_cnt[0]");
    if (p.bottom_field_poc_present) br_se(br, "SH: delta_pic_order_cnt[1]");
  }
  if (p.redundant_pic_cnt_present) br_ue(br, "SH: redundant_pic_cnt");
  g_dec.num_ref = p.num_ref_idx_l0_default;
  uint32_t err = 0;
  if (g_dec.slice_type == CAVLD_SLICE_P) {
    if (br_bit(br, "SH: num_ref_idx_override_flag")) g_dec.num_ref = br_ue(br, "SH: num_ref_idx_l0_active_minus1") + 1;
    // ref_idx is read as a single bit, which can tell only two references apart.
    if (g_dec.num_ref > 2) return CAVLD_ERR_REFS;
    err |= cavld_parse_reordering(br);
  }
  if (g_dec.nal_ref_idc != 0) err |= cavld_parse_dec_ref_pic_marking(br);
  br_se(br, "SH: slice_qp_delta");
  if (p.deblocking_control_present) {
    if (br_ue(br, "SH: disable_deblocking_filter_idc") != 1) {
      br_se(br, "SH: slice_alpha_c0_offset_div2");
      br_se(br, "SH: slice_beta_offset_div2");
    }
  }
  if (br->overrun) err |= CAVLD_ERR_LIMIT;
  return err;
}

// ---- macroblocks ------------------------------------------------------------

bool cavld_parse_intra_pred(BitReader* br, Mb* mb) {
  if (mb->kind == MB_I4x4) {
    for (uint32_t i = 0; i < 16; i++) {
      if (br_bit(br, "prev_intra4x4_pred_mode_flag"))
        mb->pred4[i] = 8;
      else
        mb->pred4[i] = static_cast<uint8_t>(br_bits(br, 3, "rem_intra4x4_pred_mode"));
    }
  }
  mb->chroma_pred = br_ue(br, "intra_chroma_pred_mode");
  return mb->chroma_pred <= 3 && !br->overrun;
}

// The reference indexes come before the first motion vector difference in the stream, so the two
// reading loops cannot be merged.
bool cavld_parse_inter_pred(BitReader* br, Mb* mb) {
  uint32_t parts = mb->kind == MB_P16x16 ? 1u : 4u;
  for (uint32_t i = 0; i < 4; i++) mb->ref[i] = 0;
  if (g_dec.num_ref == 2 && mb->kind != MB_P8x8REF0) {
    // With two references the index is one inverted bit: 1 means reference 0.
    for (uint32_t i = 0; i < parts; i++) mb->ref[i] = 1u - br_bit(br, "ref_idx_l0");
  }
  if (parts == 1)
    for (uint32_t i = 1; i < 4; i++) mb->ref[i] = mb->ref[0];
  for (uint32_t i = 0; i < parts; i++) {
    mb->mvd[i][0] = br_se(br, "mvd_l0_x");
    mb->mvd[i][1] = br_se(br, "mvd_l0_y");
    // These ranges are those of the 15-bit and 12-bit fields that put_mb_header masks the values
    // into.
    if (mb->mvd[i][0] < -16384 || mb->mvd[i][0] > 16383 || mb->mvd[i][1] < -2048 || mb->mvd[i][1] > 2047) return false;
  }
  return !br->overrun;
}

// For intra 16x16 the pattern came with mb_type and mb_qp_delta is always sent; for the others it
// is sent only when something is coded.
bool cavld_parse_cbp_qp(BitReader* br, Mb* mb) {
  if (mb->kind != MB_I16x16) {
    uint32_t code = br_ue(br, "coded_block_pattern");
    if (code > 47) return false;
    mb->cbp = mb->kind == MB_I4x4 ? kCbpIntra[code] : kCbpInter[code];
  }
  mb->qp_delta = 0;
  if (mb->kind == MB_I16x16 || mb->cbp != 0) {
    mb->qp_delta = br_se(br, "mb_qp_delta");
    if (mb->qp_delta < -26 || mb->qp_delta > 25) return false;
  }
  return !br->overrun;
}

// t runs from 0 to 23 and joins mode and pattern: t = 13 gives mode 1 and kI16Cbp[3] = 15, all
// luma and no chroma.
void set_intra16(Mb* mb, uint32_t t) {
  mb->kind = MB_I16x16;
  mb->i16_pred = t % 4;
  mb->cbp = kI16Cbp[t / 4];
}

// Reads one macroblock's prediction and pattern; false on syntax outside
// what the decoder converts (or malformed data).
bool cavld_parse_mb(BitReader* br, Mb* mb, uint32_t addr) {
  memset(mb, 0, sizeof(*mb));
  mb->first_col = addr % g_dec.width_mbs == 0;
  mb->first_row = addr < g_dec.width_mbs;
  if (g_dec.slice_type == CAVLD_SLICE_P) {
    // A run of 2 is read once and returns two skipped macroblocks; the third call finds skip_run
    // at 0 and goes on to mb_type.
    if (!g_dec.skip_pending) {
      g_dec.skip_run = br_ue(br, "mb_skip_run");
      if (br->overrun || g_dec.skip_run > g_dec.pic_size - addr) return false;
      g_dec.skip_pending = true;
    }
    if (g_dec.skip_run > 0) {
      g_dec.skip_run--;
      mb->kind = MB_SKIP;
      return true;
    }
    g_dec.skip_pending = false;
    uint32_t t = br_ue(br, "mb_type");
    if (t == 0)
      mb->kind = MB_P16x16;
    else if (t == 3 || t == 4)
      mb->kind = t == 3 ? MB_P8x8 : MB_P8x8REF0;
    else if (t == 5)
      mb->kind = MB_I4x4;
    else if (t >= 6 && t <= 29)
      set_intra16(mb, t - 6);
    else
      return false;  // 16x8, 8x16 and I_PCM are not converted
    if (mb->kind == MB_P8x8 || mb->kind == MB_P8x8REF0) {
      for (uint32_t i = 0; i < 4; i++)
        if (br_ue(br, "sub_mb_type") != 0) return false;  // only 8x8 sub-partitions
    }
  } else {
    uint32_t t = br_ue(br, "mb_type");
    if (t == 0)
      mb->kind = MB_I4x4;
    else if (t <= 24)
      set_intra16(mb, t - 1);
    else
      return false;
  }
  if (br->overrun) return false;
  if (mb->kind == MB_I4x4 || mb->kind == MB_I16x16) {
    if (!cavld_parse_intra_pred(br, mb)) return false;
  } else if (!cavld_parse_inter_pred(br, mb)) {
    return false;
  }
  return cavld_parse_cbp_qp(br, mb);
}

uint32_t ref_field(uint32_t r) { return (r > 6 ? 6u : r) << 4; }

// Writes the header words. Skipped and intra 16x16 macroblocks take one; the others write a
// reduced word, their modes or motion, then the full word: 4 words for intra 4x4, 3 for P 16x16, 7
// for P 8x8.
void put_mb_header(OutWriter* w, const Mb* mb) {
  uint32_t w0 = 0;
  bool intra = mb->kind == MB_I4x4 || mb->kind == MB_I16x16;
  if (mb->kind == MB_SKIP) w0 |= 1u << 31;
  if (mb->kind == MB_SKIP || mb->kind == MB_P16x16 || mb->kind == MB_I16x16) w0 |= 1u << 30;
  if (intra) w0 |= 1u << 29;
  uint32_t cbp = mb->cbp;
  // Repacks the pattern for intra 16x16: chroma on top, the prediction mode in the middle, one bit
  // for luma. cbp 47 with mode 2 gives 32 + 8 + 1 = 41.
  if (mb->kind == MB_I16x16) cbp = ((mb->cbp >> 4) << 4) | (mb->i16_pred << 2) | ((mb->cbp & 15) ? 1u : 0u);
  w0 |= (cbp & 0x3fu) << 22;
  w0 |= (static_cast<uint32_t>(mb->qp_delta) & 0x3fu) << 16;
  if (mb->first_col) w0 |= 1u << 15;
  if (mb->first_row) w0 |= 1u << 14;
  if (intra) w0 |= (mb->chroma_pred & 3u) << 12;
  w0 |= intra ? (6u << 4) : ref_field(mb->ref[0]);
  switch (mb->kind) {
    case MB_SKIP:
    case MB_I16x16: out_word(w, w0); break;
    case MB_I4x4:
      out_word(w, w0 & 0xf000c0f7u);
      for (uint32_t k = 0; k < 16; k += 8) {
        uint32_t v = 0;
        for (uint32_t i = 0; i < 8; i++) v = (v << 4) | mb->pred4[k + i];
        out_word(w, v);
      }
      out_word(w, w0);
      break;
    case MB_P16x16:
      out_word(w, w0 & 0x7000c0f7u);
      out_word(w, ((static_cast<uint32_t>(mb->mvd[0][0]) & 0x7fffu) << 16) |
                      (static_cast<uint32_t>(mb->mvd[0][1]) & 0xfffu));
      out_word(w, w0);
      break;
    default:  // P_8x8, P_8x8ref0
      out_word(w, w0 & 0xf000c0f7u);
      out_word(w, (ref_field(mb->ref[1]) << 20) | (ref_field(mb->ref[2]) << 16) | (ref_field(mb->ref[3]) << 12));
      for (uint32_t i = 0; i < 4; i++)
        out_word(w, ((static_cast<uint32_t>(mb->mvd[i][0]) & 0x7fffu) << 16) |
                        (static_cast<uint32_t>(mb->mvd[i][1]) & 0xfffu));
      out_word(w, w0);
      break;
  }
}

// nC of a luma 4x4 block at raster (x, y) in macroblock addr.
int32_t luma_nc(uint32_t addr, uint32_t x, uint32_t y) {
  // Expected coefficient count from the left and upper blocks, which may lie in the neighbouring
  // macroblock: its right column at 3 of the same row, or its bottom row from 12. Neighbours count
  // as present inside the picture, since one slice covers it all.
  const uint8_t* cur = g_dec.nc_luma + addr * 16;
  int32_t na = -1, nb = -1;
  if (x > 0)
    na = cur[y * 4 + x - 1];
  else if (addr % g_dec.width_mbs != 0)
    na = cur[-16 + static_cast<int32_t>(y * 4 + 3)];
  if (y > 0)
    nb = cur[(y - 1) * 4 + x];
  else if (addr >= g_dec.width_mbs)
    nb = g_dec.nc_luma[(addr - g_dec.width_mbs) * 16 + 12 + x];
  // Rounds up, so 3 and 4 give 4; with one neighbour its count is used alone.
  if (na >= 0 && nb >= 0) return (na + nb + 1) >> 1;
  if (na >= 0) return na;
  if (nb >= 0) return nb;
  return 0;
}

// As luma_nc, on the 2x2 counts of one chroma plane; c picks Cb or Cr, 4 counts apart.
int32_t chroma_nc(uint32_t addr, uint32_t c, uint32_t x, uint32_t y) {
  const uint8_t* cur = g_dec.nc_chroma + addr * 8 + c * 4;
  int32_t na = -1, nb = -1;
  if (x > 0)
    na = cur[y * 2];
  else if (addr % g_dec.width_mbs != 0)
    na = cur[-8 + static_cast<int32_t>(y * 2 + 1)];
  if (y > 0)
    nb = cur[x];
  else if (addr >= g_dec.width_mbs)
    nb = g_dec.nc_chroma[(addr - g_dec.width_mbs) * 8 + c * 4 + 2 + x];
  if (na >= 0 && nb >= 0) return (na + nb + 1) >> 1;
  if (na >= 0) return na;
  if (nb >= 0) return nb;
  return 0;
}

bool read_block(BitReader* br, int32_t nc, uint32_t max_coeff, Block* b) {
  uint32_t total = 0, t1s = 0;
  if (!cavld_read_coeff_token(br, nc, &total, &t1s)) return false;
  if (t1s > total) return false;
  return cavld_read_levels(br, total, t1s, max_coeff, b);
}

// Reads every residual block of the macroblock and writes it in the decode
// layout; the TotalCoeff tables are updated for the neighbours.
bool cavld_put_mb_residual(BitReader* br, OutWriter* w, const Mb* mb, uint32_t addr) {
  uint8_t* luma = g_dec.nc_luma + addr * 16;
  uint8_t* chroma = g_dec.nc_chroma + addr * 8;
  // Cleared first, because uncoded blocks and skipped macroblocks write no count and must read as
  // 0 for their neighbours.
  memset(luma, 0, 16);
  memset(chroma, 0, 8);
  if (mb->kind == MB_SKIP) return true;
  Block b;
  uint32_t ac_max = 16;
  if (mb->kind == MB_I16x16) {
    // The DC block uses block 0's neighbours, and its count is not stored: only AC counts predict
    // later blocks. The AC blocks then hold up to 15 coefficients.
    if (!read_block(br, luma_nc(addr, 0, 0), 16, &b)) return false;
    put_block(w, &kLumHuff, &b);
    ac_max = 15;
  }
  for (uint32_t blk = 0; blk < 16; blk++) {
    if (!((mb->cbp >> (blk / 4)) & 1u)) continue;
    uint32_t x = kBlkX[blk], y = kBlkY[blk];
    if (!read_block(br, luma_nc(addr, x, y), ac_max, &b)) return false;
    // Stored before the next block is read, as luma_nc looks it up for blocks to the right and
    // below.
    luma[y * 4 + x] = static_cast<uint8_t>(b.total);
    put_block(w, &kLumHuff, &b);
  }
  uint32_t chroma_cbp = mb->cbp >> 4;
  if (chroma_cbp > 2) return false;
  if (chroma_cbp != 0) {
    for (uint32_t c = 0; c < 2; c++) {
      // Both DC blocks precede the AC blocks, and -1 selects the chroma DC table.
      if (!read_block(br, -1, 4, &b)) return false;
      put_block(w, &kChrHuff, &b);
    }
  }
  if (chroma_cbp == 2) {
    for (uint32_t c = 0; c < 2; c++) {
      for (uint32_t blk = 0; blk < 4; blk++) {
        uint32_t x = blk & 1u, y = blk >> 1;
        if (!read_block(br, chroma_nc(addr, c, x, y), 15, &b)) return false;
        chroma[c * 4 + blk] = static_cast<uint8_t>(b.total);
        put_block(w, &kChrHuff, &b);
      }
    }
  }
  return !br->overrun;
}

// ---- NAL units -----------------------------------------------------------

bool start_code_at(const uint8_t* p, const uint8_t* end) {
  return end - p >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1;
}

// Removes emulation prevention bytes in place; returns the new length.
uint32_t strip_emulation(uint8_t* p, uint32_t len) {
  // The third byte of 00 00 03 is dropped: 00 00 03 01 becomes 00 00 01. The write index never
  // passes the read index, which makes in-place work possible.
  uint32_t o = 0, zeros = 0;
  for (uint32_t i = 0; i < len; i++) {
    uint8_t c = p[i];
    if (zeros >= 2 && c == 3) {
      zeros = 0;
      continue;
    }
    zeros = c == 0 ? zeros + 1 : 0;
    p[o++] = c;
  }
  return o;
}

struct Nal {
  uint8_t* data;  // header byte first
  uint32_t len;
  uint32_t type;
  uint32_t ref_idc;
};

// Finds the next NAL unit at the read position; pic_end is one past the
// picture's last byte (end-of-sequence already cut off).
bool cavld_next_nal(CAVLC_DEC_CTX* ctx, uint8_t* pic_end, Nal* nal) {
  uint8_t* p = ctx->read_pos;
  if (!start_code_at(p, pic_end)) {
    ctx->error |= CAVLD_ERR_START_CODE;
    return false;
  }
  uint8_t* body = p + 4;
  if (body >= pic_end) {
    ctx->error |= CAVLD_ERR_LIMIT;
    return false;
  }
  nal->type = body[0] & 0x1fu;
  nal->ref_idc = (body[0] >> 5) & 3u;
  uint8_t* end = pic_end;
  // Slices are taken to run to the end of the picture, so only other units are searched for a
  // following start code.
  if (nal->type != 1 && nal->type != 5) {
    for (uint8_t* q = body; q + 4 <= pic_end; q++) {
      if (start_code_at(q, pic_end)) {
        end = q;
        break;
      }
    }
  }
  // Saved before trailing zeros are cut, so the read position lands on the next start code and not
  // in the padding.
  uint8_t* next = end;
  while (end > body + 1 && end[-1] == 0) end--;
  ctx->nal_consumed = static_cast<uint32_t>(next - p);
  ctx->read_pos = next;
  nal->data = body;
  nal->len = strip_emulation(body, static_cast<uint32_t>(end - body));
  return true;
}

// Bit position just after the rbsp_stop_one_bit's predecessor, or 0 when
// the unit has no stop bit.
uint32_t rbsp_payload_bits(const uint8_t* p, uint32_t len) {
  while (len > 0 && p[len - 1] == 0) len--;
  if (len == 0) return 0;
  uint8_t last = p[len - 1];
  uint32_t tz = 0;
  while (!((last >> tz) & 1u)) tz++;
  // Counts the bits before the stop bit: a last byte of 10100000 has 5 zeros, so 8 - 5 - 1 = 2
  // bits of it are data.
  return len * 8 - tz - 1;
}

}  // namespace

// ---- entry points --------------------------------------------------------

void cavld_setup_work_area(CAVLC_DEC_CTX* ctx, uint8_t* work, uint32_t size) {
  // The counts take 24 bytes per macroblock, 16 luma then 8 chroma, and the area must stay valid
  // while pictures are decoded.
  uint32_t mbs = size / CAVLD_WORK_BYTES_PER_MB;
  ctx->work_buf = work;
  g_dec.max_mbs = mbs;
  g_dec.nc_luma = work;
  g_dec.nc_chroma = work + mbs * 16;
}

// After this, slices are refused until an SPS and a PPS have been read again, and new sets are
// parsed because active is off.
void cavld_reset(CAVLC_DEC_CTX* /*ctx*/) {
  g_dec.active = false;
  g_dec.sps.valid = false;
  g_dec.pps.valid = false;
}

void cavld_init(CAVLC_DEC_CTX* ctx) {
  memset(ctx->version.revision, 0, sizeof(ctx->version.revision));
  memcpy(ctx->version.revision, "1410", 4);
  ctx->version.source = "iav/cavld.cpp";
  ctx->out_wp = ctx->out_buf;
  g_dec.slice_type = CAVLD_SLICE_I;
  g_dec.idr = 0;
  g_dec.nal_ref_idc = 0;
  g_dec.skip_run = 0;
  g_dec.skip_pending = false;
  ctx->pics_decoded = 0;
  cavld_reset(ctx);
}

void cavld_decode_picture(CAVLC_DEC_CTX* ctx) {
  OutWriter w{};
  w.base = ctx->out_wp;
  // Pictures are appended at out_wp, so the capacity is what the earlier ones left; a buffer
  // already full gives 0.
  uint32_t used = static_cast<uint32_t>(ctx->out_wp - ctx->out_buf);
  uint32_t cap = ctx->out_buf_size / 4;
  w.cap_words = used < cap ? cap - used : 0;
  ctx->out_len = 0;
  ctx->read_pos = ctx->pic_start;
  if (ctx->pic_start == nullptr || ctx->pic_end < ctx->pic_start || g_dec.nc_luma == nullptr) {
    ctx->error |= CAVLD_ERR_LIMIT;
    return;
  }
  // pic_end in the context is the last byte itself; the local one is one past it.
  uint8_t* pic_end = ctx->pic_end + 1;
  static const uint8_t kEos[5] = {0, 0, 0, 1, 0x0a};
  // The end-of-sequence unit is cut off here and written again in the trailer, so slice data does
  // not run into it.
  g_dec.eos = pic_end - ctx->pic_start >= 5 && memcmp(pic_end - 5, kEos, 5) == 0;
  if (g_dec.eos) pic_end -= 5;

  Nal nal{};
  BitReader br{};
  uint32_t marker = 0;
  bool sliced = false;
  while (!sliced) {
    if (ctx->read_pos >= pic_end || !cavld_next_nal(ctx, pic_end, &nal)) {
      if (ctx->read_pos >= pic_end) ctx->error |= CAVLD_ERR_LIMIT;
      ctx->out_wp = w.base + w.n;
      ctx->out_len = w.n * 4;
      return;
    }
    br = BitReader{nal.data + 1, nal.len > 0 ? (nal.len - 1) * 8 : 0, 0, false};
    uint32_t err = 0;
    switch (nal.type) {
      case 7:
        out_word(&w, 1);
        out_bytes(&w, nal.data, nal.len);
        // Once a slice has activated the sets, later ones pass to the output but are not parsed,
        // so they cannot change the sizes in mid-stream.
        if (!g_dec.active) err = parse_sps(ctx, &br);
        break;
      case 8:
        out_word(&w, 1);
        out_bytes(&w, nal.data, nal.len);
        if (!g_dec.active) err = parse_pps(&br);
        break;
      case 26:
        out_word(&w, 1);
        out_bytes(&w, nal.data, nal.len);
        break;
      case 1:
      case 5: {
        g_dec.idr = nal.type == 5;
        g_dec.nal_ref_idc = nal.ref_idc;
        uint32_t first_mb = br_ue(&br, "SH: first_mb_in_slice");
        uint32_t st = br_ue(&br, "SH: slice_type");
        if (st > 4) st -= 5;
        uint32_t pps_id = br_ue(&br, "SH: pic_parameter_set_id");
        if (!g_dec.pps.valid || !g_dec.sps.valid || pps_id != g_dec.pps.id || g_dec.pps.sps_id != g_dec.sps.id ||
            first_mb != 0 || (st != CAVLD_SLICE_P && st != CAVLD_SLICE_I) || br.overrun) {
          ctx->error |= CAVLD_ERR_LIMIT;
          ctx->out_wp = w.base + w.n;
          ctx->out_len = w.n * 4;
          return;
        }
        g_dec.slice_type = st;
        g_dec.active = true;
        g_dec.width_mbs = g_dec.sps.width_mbs;
        g_dec.height_mbs = g_dec.sps.height_mbs;
        g_dec.pic_size = g_dec.width_mbs * g_dec.height_mbs;
        err = cavld_parse_slice_header(&br);
        out_word(&w, 1);
        // br.pos starts after the NAL header byte, so 8 is added to copy that byte too; the last
        // word is zero filled.
        out_bit_run(&w, nal.data, 8 + br.pos);
        out_word(&w, 1);
        marker = w.n;
        out_word(&w, 0x3b000000u);
        out_word(&w, 0);
        // Makes the macroblock section start on a multiple of 8 words: with n = 13 the next word
        // makes 14, so pad is 2 and the section starts at 16.
        uint32_t pad = (8 - (w.n + 1) % 8) % 8;
        out_word(&w, 0);
        if (!w.full) {
          // Bytes between this count and the section: 3 left in the word plus the padding, 11 for
          // pad = 2. The count is split over the two words.
          uint32_t r = 3 + 4 * pad;
          w.base[marker + 1] = (r >> 8);
          w.base[marker + 2] = (r & 0xffu) << 24;
        }
        for (uint32_t i = 0; i < pad; i++) out_word(&w, 0);
        g_dec.skip_pending = false;
        g_dec.skip_run = 0;
        sliced = true;
        break;
      }
      default: break;
    }
    if (err) ctx->error |= err;
    if (ctx->error || w.full) {
      if (w.full) ctx->error |= CAVLD_ERR_LIMIT;
      ctx->out_wp = w.base + w.n;
      ctx->out_len = w.n * 4;
      return;
    }
  }

  // Macroblock section.
  uint32_t section = w.n;
  memset(g_dec.nc_luma, 0, g_dec.pic_size * 16);
  memset(g_dec.nc_chroma, 0, g_dec.pic_size * 8);
  bool ok = true;
  for (uint32_t addr = 0; addr < g_dec.pic_size && ok; addr++) {
    Mb* mb = &g_dec.mb;
    ok = cavld_parse_mb(&br, mb, addr);
    if (!ok) break;
    put_mb_header(&w, mb);
    ok = cavld_put_mb_residual(&br, &w, mb, addr);
    // Each macroblock ends on a word boundary, because the next header is written as whole words
    // past the bit accumulator.
    out_flush_ones(&w);
    if (w.full) ok = false;
  }
  // The slice data must end exactly at its stop bit.
  if (ok && br.pos != rbsp_payload_bits(nal.data + 1, nal.len > 0 ? nal.len - 1 : 0)) ok = false;
  // A failure here sets the error but does not return: section end, sizes and trailer are still
  // written as far as they fit.
  if (!ok) ctx->error |= CAVLD_ERR_LIMIT;
  w.acc_bits = 0;
  out_word(&w, 0x10000000u);
  while ((w.n - section) % 8 != 0 && !w.full) out_word(&w, 0);
  // Section size in bytes, normally a multiple of 32. 0x1240 puts 0x12 into the marker word and
  // 0x40 on top of the next, whose lower 24 bits keep the padding count.
  uint32_t s = (w.n - section) * 4;
  if (marker + 2 < w.cap_words) {
    w.base[marker] = 0x3b000000u | (s >> 8);
    w.base[marker + 1] = ((s & 0xffu) << 24) | (w.base[marker + 1] & 0xffffffu);
  }
  // Trailer.
  if (g_dec.eos) {
    out_word(&w, 1);
    out_word(&w, 0x0a000000u);
    for (uint32_t i = 0; i < 12; i++) out_word(&w, 0);
  } else {
    // 14 words as in the other branch, so with the two words below the trailer is 16 and the next
    // picture starts on a multiple of 8 words again.
    for (uint32_t i = 0; i < 14; i++) out_word(&w, 0);
  }
  out_word(&w, 1);
  out_word(&w, 0);
  if (w.full) ctx->error |= CAVLD_ERR_LIMIT;
  ctx->out_wp = w.base + w.n;
  ctx->out_len = w.n * 4;
  ctx->slice_type = g_dec.slice_type;
  ctx->pics_decoded++;
}
