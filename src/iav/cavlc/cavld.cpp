// CAVLC picture decoder: H.264 Baseline CAVLC slices into the DSP decode
// format (header words and reverse-order JPEG-coded residual blocks).
#include "src/iav/cavlc/cavld.h"

#include <string.h>

#include "src/iav/cavlc/cavld_lib.h"
#include "src/iav/cavlc/cavlc_vlc.h"

namespace {

using namespace cavlc_vlc;

// The decoder context and macroblock record (in the work area).
CAVLD_DEC* dec() { return g_cavld.dec; }

// Coded block patterns by mb_type group: the low four bits are luma (0 or 15), the bits above are
// chroma 0 to 2. Entry 4 is 31, that is 15 + 16 * 1.
constexpr uint8_t kI16Cbp[6] = {0, 16, 32, 15, 31, 47};

using Block = CAVLD_BLOCK;
using Mb = CAVLD_MB;
using Nal = CAVLD_NAL;
using BitReader = CAVLD_BITREADER;

// Reads a code from a [T1s][TotalCoeff] table pair.
bool read_coeff_token_table(BitReader* br, const uint8_t* len, const uint8_t* code, uint32_t ntc, uint32_t* total,
                            uint32_t* t1s) {
  // Tries the table entries against the next 16 bits. At most one can match because no code is the
  // prefix of another, so the search order does not matter; length 0 marks a combination that does
  // not exist.
  uint32_t window = bs_show(br, 16);
  for (uint32_t t1 = 0; t1 < 4; t1++) {
    for (uint32_t tc = 0; tc < ntc; tc++) {
      uint32_t l = len[t1 * ntc + tc];
      if (l == 0) continue;
      // Compares the top l bits of the window: with l = 3, a window of 0x6abc gives 3 (binary
      // 011).
      if ((window >> (16 - l)) == code[t1 * ntc + tc]) {
        bs_skip(br, l);
        *total = tc;
        *t1s = t1;
        // The window may have shown bits beyond the end of the data; the overrun is noticed when
        // the code is consumed.
        return !br->overrun;
      }
    }
  }
  return false;
}

bool cavld_read_coeff_token(BitReader* br, int32_t nc, uint32_t* total, uint32_t* t1s) {
  // A negative nC selects the chroma DC table, whose blocks have 0 to 4 coefficients.
  if (nc < 0) return read_coeff_token_table(br, &kCtDcLen[0][0], &kCtDcCode[0][0], 5, total, t1s);
  if (nc >= 8) {
    uint32_t v = bs_read_u(6, nullptr, br);
    if (br->overrun) return false;
    // The fixed 6-bit code holds TotalCoeff - 1 above two bits of trailing ones. 3 would mean one
    // coefficient with three trailing ones, which cannot be, and so stands for an empty block; 23
    // gives 6 coefficients and 3 trailing ones.
    if (v == 3) {
      *total = 0;
      *t1s = 0;
      return true;
    }
    *total = (v >> 2) + 1;
    *t1s = v & 3u;
    return *t1s <= *total;
  }
  // nC 0 and 1 use table 0, 2 and 3 table 1, 4 to 7 table 2.
  uint32_t tab = nc < 2 ? 0 : (nc < 4 ? 1 : 2);
  return read_coeff_token_table(br, &kCtLen[tab][0][0], &kCtCode[tab][0][0], 17, total, t1s);
}

// The same prefix search over a single row: the index of the matching code is its value, and n
// bounds the values the row can give.
bool read_table_code(BitReader* br, const uint8_t* len, const uint8_t* code, uint32_t n, uint32_t* value) {
  uint32_t window = bs_show(br, 16);
  for (uint32_t i = 0; i < n; i++) {
    uint32_t l = len[i];
    if (l == 0) continue;
    if ((window >> (16 - l)) == code[i]) {
      bs_skip(br, l);
      *value = i;
      return !br->overrun;
    }
  }
  return false;
}

// Levels, total_zeros and runs of one block whose coeff_token was read.
bool cavld_read_levels(BitReader* br, uint32_t total, uint32_t t1s, uint32_t max_coeff, Block* b) {
  b->total = total;
  b->t1s = t1s;
  // For an empty block the levels, runs and zero counts are left as they were, so they mean
  // nothing while total is 0.
  if (total == 0) return true;
  // The token tables reach 16, but a block without its DC coefficient has room for 15.
  if (total > max_coeff) return false;
  uint32_t suffix_len = (total > 10 && t1s < 3) ? 1u : 0u;
  for (uint32_t i = 0; i < total; i++) {
    // Levels come highest frequency first. The trailing ones lead and consist of a sign bit alone,
    // 1 for minus.
    if (i < t1s) {
      b->level[i] = bs_read_u1(nullptr, br) ? -1 : 1;
      continue;
    }
    uint32_t prefix = 0;
    while (bs_read_u1(nullptr, br) == 0) {
      // The bound of 28 ends the search in damaged data and keeps the suffix at 25 bits or fewer,
      // so the shifts below stay in range.
      if (br->overrun || ++prefix > 28) return false;
    }
    // The prefix forms the upper part of the code and the suffix the lower. With suffix_len 1,
    // prefix 2 and suffix 1 the code is 5, which gives level -3.
    int32_t level_code = static_cast<int32_t>((prefix < 15 ? prefix : 15u) << suffix_len);
    uint32_t suffix_size = suffix_len;
    // Escapes: prefix 14 without a suffix length takes 4 bits, prefix 15 takes 12, and each longer
    // prefix one bit more.
    if (prefix == 14 && suffix_len == 0) suffix_size = 4;
    if (prefix >= 15) suffix_size = prefix - 3;
    if (suffix_size > 0) level_code += static_cast<int32_t>(bs_read_u(suffix_size, nullptr, br));
    if (prefix >= 15 && suffix_len == 0) level_code += 15;
    // Extends the range past the 12-bit escape: prefix 16 adds 8192 - 4096 = 4096.
    if (prefix >= 16) level_code += static_cast<int32_t>((1u << (prefix - 3)) - 4096u);
    // With fewer than three trailing ones, the next level cannot be 1 or -1, or it would have been
    // counted among them. The code is therefore sent smaller by 2: a 5 read here becomes 7, level
    // -4 instead of -3.
    if (i == t1s && t1s < 3) level_code += 2;
    // Even codes are positive and odd ones negative: 0, 1, 2, 3 give 1, -1, 2, -2.
    int32_t level = (level_code & 1) ? (-level_code - 1) >> 1 : (level_code + 2) >> 1;
    b->level[i] = level;
    // Both steps can apply to one level: a first level of 5 takes the length from 0 to 1 and,
    // being above 3, on to 2.
    if (suffix_len == 0) suffix_len = 1;
    uint32_t mag = static_cast<uint32_t>(level < 0 ? -level : level);
    if (mag > (3u << (suffix_len - 1)) && suffix_len < 6) suffix_len++;
  }
  uint32_t total_zeros = 0;
  // A full block has no room for zeros, and no total_zeros code is sent for it.
  if (total < max_coeff) {
    bool ok;
    if (max_coeff == 4)
      ok = read_table_code(br, kTzDcLen[total - 1], kTzDcCode[total - 1], 4 - total + 1, &total_zeros);
    else
      ok = read_table_code(br, kTzLen[total - 1], kTzCode[total - 1], 16 - total + 1, &total_zeros);
    // Blocks of 15 coefficients share the tables of those of 16, so a valid code can still be too
    // large: 3 coefficients with 13 zeros fit in 16 but not in 15.
    if (!ok || total + total_zeros > max_coeff) return false;
  }
  // Zeros above the highest coefficient: 16 places with 3 coefficients and 2 zeros between or
  // below them leave 11.
  b->top_zeros = max_coeff - total - total_zeros;
  uint32_t zeros_left = total_zeros;
  // Runs also go from the highest coefficient down, and the lowest takes what is left without a
  // code. With 3 coefficients and 2 zeros, a first run of 1 and a second of 0 leave 1 for the
  // last.
  for (uint32_t i = 0; i + 1 < total; i++) {
    uint32_t run = 0;
    if (zeros_left > 0) {
      // More than 6 zeros left share the last table row; with none left no code is sent and the
      // run is 0.
      uint32_t t = (zeros_left < 7 ? zeros_left : 7u) - 1;
      if (!read_table_code(br, kRbLen[t], kRbCode[t], 15, &run) || run > zeros_left) return false;
    }
    b->run[i] = run;
    zeros_left -= run;
  }
  b->run[total - 1] = zeros_left;
  b->zeros_left = zeros_left;
  return !br->overrun;
}

// ---- parameter sets and slice header -------------------------------------

uint32_t cavld_parse_reordering(BitReader* br) {
  // The reordering commands are read to get past them and their values dropped. The loop bound
  // turns a list without its end code 3 into an error.
  if (!bs_read_u1("SH: ref_pic_list_reordering_flag_l0", br)) return 0;
  for (uint32_t n = 0; n < 64; n++) {
    uint32_t idc = bs_read_ue("SH: reordering_of_pic_nums_idc_l0", br);
    if (br->overrun || idc > 3) return CAVLD_ERR_LIMIT;
    if (idc == 3) return 0;
    bs_read_ue(idc == 2 ? "SH: long_term_pic_num" : "SH: abs_diff_pic_num_minus1", br);
  }
  return CAVLD_ERR_LIMIT;
}

uint32_t cavld_parse_dec_ref_pic_marking(BitReader* br) {
  // The syntax depends on the NAL type, so d->idr must be set before. Operation 3 carries two
  // values, 5 none, and 0 ends the list.
  if (dec()->idr) {
    bs_read_u1("SH: no_output_of_prior_pics_flag", br);
    bs_read_u1("SH: long_term_reference_flag", br);
    return 0;
  }
  if (!bs_read_u1("SH: adaptive_ref_pic_buffering_flag", br)) return 0;
  for (uint32_t n = 0; n < 66; n++) {
    uint32_t op = bs_read_ue("SH: memory_management_control_operation", br);
    if (br->overrun || op > 6) return CAVLD_ERR_LIMIT;
    if (op == 0) return 0;
    if (op == 1 || op == 3) bs_read_ue("SH: difference_of_pic_nums_minus1", br);
    if (op == 2) bs_read_ue("SH: long_term_pic_num", br);
    if (op == 3 || op == 6) bs_read_ue("SH: long_term_frame_idx", br);
    if (op == 4) bs_read_ue("SH: max_long_term_frame_idx_plus1", br);
  }
  return CAVLD_ERR_LIMIT;
}

uint32_t cavld_parse_slice_header(BitReader* br) {
  // Needs the active parameter sets, and a reader standing behind pic_parameter_set_id, which the
  // caller has read. Most values are dropped: the caller copies the header bits as they are and
  // needs the reader to stop at the exact end of the header.
  const CAVLD_SPS& s = *dec()->active_sps;
  const CAVLD_PPS& p = *dec()->active_pps;
  bs_read_u(static_cast<uint32_t>(s.log2_max_frame_num_minus4) + 4, "SH: frame_num", br);
  if (dec()->idr) bs_read_ue("SH: idr_pic_id", br);
  if (s.pic_order_cnt_type == 0) {
    bs_read_u(static_cast<uint32_t>(s.log2_max_pic_order_cnt_lsb_minus4) + 4, "SH: pic_order_cnt_lsb", br);
    if (p.pic_order_present_flag) bs_read_se("SH: delta_pic_order_cnt_bottom", br);
  } else if (s.pic_order_cnt_type == 1 && !s.delta_pic_order_always_zero_flag) {
    bs_read_se("SH: delta_pic_order_cnt[0]", br);
    if (p.pic_order_present_flag) bs_read_se("SH: delta_pic_order_cnt[1]", br);
  }
  if (p.redundant_pic_cnt_present_flag) bs_read_ue("SH: redundant_pic_cnt", br);
  dec()->num_ref = p.num_ref_idx_l0_active_minus1 + 1;
  uint32_t err = 0;
  if (dec()->slice_type == CAVLD_SLICE_P) {
    if (bs_read_u1("SH: num_ref_idx_override_flag", br))
      dec()->num_ref = bs_read_ue("SH: num_ref_idx_l0_active_minus1", br) + 1;
    // More references would need a longer ref_idx code than the single bit that
    // cavld_parse_inter_pred reads.
    if (dec()->num_ref > 2) return CAVLD_ERR_REFS;
    err |= cavld_parse_reordering(br);
  }
  if (dec()->nal_ref_idc != 0) err |= cavld_parse_dec_ref_pic_marking(br);
  bs_read_se("SH: slice_qp_delta", br);
  if (p.deblocking_filter_control_present_flag) {
    if (bs_read_ue("SH: disable_deblocking_filter_idc", br) != 1) {
      bs_read_se("SH: slice_alpha_c0_offset_div2", br);
      bs_read_se("SH: slice_beta_offset_div2", br);
    }
  }
  if (br->overrun) err |= CAVLD_ERR_LIMIT;
  return err;
}

// ---- macroblocks ------------------------------------------------------------

bool cavld_parse_intra_pred(BitReader* br, Mb* mb) {
  // In pred4 the value 8 means that the predicted mode is used; 0 to 7 is the remaining-mode code
  // as sent. The prediction from the neighbours is not resolved here.
  if (mb->kind == MB_I4x4) {
    for (uint32_t i = 0; i < 16; i++) {
      if (bs_read_u1("prev_intra4x4_pred_mode_flag", br))
        mb->pred4[i] = 8;
      else
        mb->pred4[i] = static_cast<uint8_t>(bs_read_u(3, "rem_intra4x4_pred_mode", br));
    }
  }
  mb->chroma_pred = bs_read_ue("intra_chroma_pred_mode", br);
  return mb->chroma_pred <= 3 && !br->overrun;
}

bool cavld_parse_inter_pred(BitReader* br, Mb* mb) {
  uint32_t parts = mb->kind == MB_P16x16 ? 1u : 4u;
  for (uint32_t i = 0; i < 4; i++) mb->ref[i] = 0;
  if (dec()->num_ref == 2 && mb->kind != MB_P8x8REF0) {
    // With two references ref_idx is one inverted bit: 1 stands for index 0 and 0 for index 1. The
    // indices of all partitions come before the first vector difference, hence two loops.
    for (uint32_t i = 0; i < parts; i++) mb->ref[i] = 1u - bs_read_u1("ref_idx_l0", br);
  }
  // A 16x16 macroblock sends one index, which is spread over the four 8x8 parts; its vector
  // difference stays in entry 0 alone.
  if (parts == 1)
    for (uint32_t i = 1; i < 4; i++) mb->ref[i] = mb->ref[0];
  for (uint32_t i = 0; i < parts; i++) {
    mb->mvd[i][0] = bs_read_se("mvd_l0_x", br);
    mb->mvd[i][1] = bs_read_se("mvd_l0_y", br);
    if (mb->mvd[i][0] < -16384 || mb->mvd[i][0] > 16383 || mb->mvd[i][1] < -2048 || mb->mvd[i][1] > 2047) return false;
  }
  return !br->overrun;
}

bool cavld_parse_cbp_qp(BitReader* br, Mb* mb) {
  // An Intra 16x16 macroblock has its pattern from mb_type, set in set_intra16, and sends no
  // coded_block_pattern. The others map one code through separate intra and inter tables.
  if (mb->kind != MB_I16x16) {
    uint32_t code = bs_read_ue("coded_block_pattern", br);
    if (code > 47) return false;
    mb->cbp = mb->kind == MB_I4x4 ? kCbpIntra[code] : kCbpInter[code];
  }
  mb->qp_delta = 0;
  // Without residual no QP delta is sent and it stays 0; Intra 16x16 sends it even with pattern 0,
  // because its DC block is present regardless.
  if (mb->kind == MB_I16x16 || mb->cbp != 0) {
    mb->qp_delta = bs_read_se("mb_qp_delta", br);
    if (mb->qp_delta < -26 || mb->qp_delta > 25) return false;
  }
  return !br->overrun;
}

// t is mb_type less the offset of the first Intra 16x16 type, 0 to 23. For example 13 gives
// prediction mode 1 and entry 3 of the pattern table, 15.
void set_intra16(Mb* mb, uint32_t t) {
  mb->kind = MB_I16x16;
  mb->i16_pred = t % 4;
  mb->cbp = kI16Cbp[t / 4];
}

// Reads one macroblock's prediction and pattern; false on syntax outside
// what the decoder converts (or malformed data).
bool cavld_parse_mb(BitReader* br, Mb* mb, uint32_t addr) {
  memset(mb, 0, sizeof(*mb));
  const uint32_t row = dec()->row_map[addr];
  mb->first_row = row == 0;
  mb->first_col = addr == row * dec()->width_mbs;
  if (dec()->slice_type == CAVLD_SLICE_P) {
    // A run is read once and then used up over several calls. After a run of 2, two calls return
    // skipped macroblocks; the third finds 0 left, clears the flag and reads mb_type without
    // reading another run.
    if (!dec()->skip_pending) {
      dec()->skip_run = bs_read_ue("mb_skip_run", br);
      // A run may reach exactly to the end of the picture: at address 90 of 99 macroblocks 9 is
      // accepted, 10 is not.
      if (br->overrun || dec()->skip_run > dec()->pic_size - addr) return false;
      dec()->skip_pending = true;
    }
    if (dec()->skip_run > 0) {
      dec()->skip_run--;
      mb->kind = MB_SKIP;
      return true;
    }
    dec()->skip_pending = false;
    uint32_t t = bs_read_ue("mb_type", br);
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
        if (bs_read_ue("sub_mb_type", br) != 0) return false;  // only 8x8 sub-partitions
    }
  } else {
    uint32_t t = bs_read_ue("mb_type", br);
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

// nC of a luma 4x4 block at raster (x, y) in macroblock addr.
int32_t luma_nc(uint32_t addr, uint32_t x, uint32_t y) {
  // Each macroblock has 16 counts in raster order. At its left edge the neighbour is column 3 of
  // the macroblock 16 bytes back; at its top edge it is row 3 of the one a picture row earlier.
  // The picture is one slice, so the picture edge is the only place where a neighbour is missing.
  const uint8_t* cur = dec()->nc_luma + addr * 16;
  int32_t na = -1, nb = -1;
  if (x > 0)
    na = cur[y * 4 + x - 1];
  else if (addr % dec()->width_mbs != 0)
    na = cur[-16 + static_cast<int32_t>(y * 4 + 3)];
  if (y > 0)
    nb = cur[(y - 1) * 4 + x];
  else if (addr >= dec()->width_mbs)
    nb = dec()->nc_luma[(addr - dec()->width_mbs) * 16 + 12 + x];
  // The average rounds up: 3 and 4 give 4. With one neighbour its count is used, with none 0.
  if (na >= 0 && nb >= 0) return (na + nb + 1) >> 1;
  if (na >= 0) return na;
  if (nb >= 0) return nb;
  return 0;
}

int32_t chroma_nc(uint32_t addr, uint32_t c, uint32_t x, uint32_t y) {
  // Each macroblock has 8 counts, four per chroma component in two rows of two; otherwise the
  // neighbours are found as in luma_nc.
  const uint8_t* cur = dec()->nc_chroma + addr * 8 + c * 4;
  int32_t na = -1, nb = -1;
  if (x > 0)
    na = cur[y * 2];
  else if (addr % dec()->width_mbs != 0)
    na = cur[-8 + static_cast<int32_t>(y * 2 + 1)];
  if (y > 0)
    nb = cur[x];
  else if (addr >= dec()->width_mbs)
    nb = dec()->nc_chroma[(addr - dec()->width_mbs) * 8 + c * 4 + 2 + x];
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
bool cavld_put_mb_residual(BitReader* br, const Mb* mb, uint32_t addr) {
  uint8_t* luma = dec()->nc_luma + addr * 16;
  uint8_t* chroma = dec()->nc_chroma + addr * 8;
  // Cleared first, so that blocks which are not coded, and whole skipped macroblocks, count as 0
  // for their neighbours.
  memset(luma, 0, 16);
  memset(chroma, 0, 8);
  if (mb->kind == MB_SKIP) return true;
  Block b;
  uint32_t ac_max = 16;
  if (mb->kind == MB_I16x16) {
    // The DC block takes the nC of block 0, but its count is not stored: the table holds the
    // counts of the 15-coefficient blocks that follow.
    if (!read_block(br, luma_nc(addr, 0, 0), 16, &b)) return false;
    cavld_out_block_first(&b);
    ac_max = 15;
  }
  for (uint32_t blk = 0; blk < 16; blk++) {
    // One pattern bit covers four blocks in coding order. kBlkX and kBlkY turn that order into
    // raster positions, where luma_nc looks for neighbours; a count must be stored before the next
    // block is read.
    if (!((mb->cbp >> (blk / 4)) & 1u)) continue;
    uint32_t x = kBlkX[blk], y = kBlkY[blk];
    if (!read_block(br, luma_nc(addr, x, y), ac_max, &b)) return false;
    luma[y * 4 + x] = static_cast<uint8_t>(b.total);
    cavld_out_block_first(&b);
  }
  uint32_t chroma_cbp = mb->cbp >> 4;
  if (chroma_cbp > 2) return false;
  if (chroma_cbp != 0) {
    for (uint32_t c = 0; c < 2; c++) {
      // The DC blocks of both components come before the first AC block, and their counts are not
      // stored.
      if (!read_block(br, -1, 4, &b)) return false;
      cavld_out_block_second(&b);
    }
  }
  if (chroma_cbp == 2) {
    for (uint32_t c = 0; c < 2; c++) {
      for (uint32_t blk = 0; blk < 4; blk++) {
        uint32_t x = blk & 1u, y = blk >> 1;
        if (!read_block(br, chroma_nc(addr, c, x, y), 15, &b)) return false;
        chroma[c * 4 + blk] = static_cast<uint8_t>(b.total);
        cavld_out_block_second(&b);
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
  // The output index cannot pass the input index, so working in place is possible: 00 00 03 01
  // becomes 00 00 01. The zero count starts again after a removed byte.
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

// Finds the next NAL unit at the read position; pic_end is one past the
// picture's last byte (end-of-sequence already cut off).
bool cavld_next_nal(CAVLC_DEC_CTX* ctx, uint8_t* pic_end, Nal* nal) {
  uint8_t* p = ctx->read_pos;
  // The unit must begin exactly at the read position; nothing is searched for in front of it.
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
  // A slice is taken to reach to the end of the picture without a search. Other units end at the
  // next four-byte start code, or at the picture's end if there is none.
  if (nal->type != 1 && nal->type != 5) {
    for (uint8_t* q = body; q + 4 <= pic_end; q++) {
      if (start_code_at(q, pic_end)) {
        end = q;
        break;
      }
    }
  }
  // Kept before the trailing zeros are trimmed, so that nal_consumed and the read position cover
  // them and the next call stands on a start code.
  uint8_t* next = end;
  while (end > body + 1 && end[-1] == 0) end--;
  ctx->nal_consumed = static_cast<uint32_t>(next - p);
  ctx->read_pos = next;
  nal->data = body;
  // Rewrites the picture buffer within this unit, so the same bytes cannot be parsed a second time
  // as they were.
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
  // Counts the bits before the stop bit: 5 bytes ending in 0xa8 have 3 zero bits after it, which
  // gives 40 - 3 - 1 = 36.
  return len * 8 - tz - 1;
}

}  // namespace

// ---- entry points --------------------------------------------------------

void cavld_setup_work_area(CAVLC_DEC_CTX* ctx, uint8_t* work, uint32_t size) {
  ctx->work_buf = work;
  g_cavld.work = work;
  g_cavld.work_size = size;
  cavld_layout_work_area();
}

void cavld_reset(CAVLC_DEC_CTX* /*ctx*/) {
  CAVLD_DEC* d = dec();
  if (!d) return;
  // Without active sets, cavld_decode_picture parses the next SPS and PPS again.
  d->active_sps = nullptr;
  d->active_pps = nullptr;
  g_cavld.areas.sps->valid = 0;
  g_cavld.areas.pps->valid = 0;
}

void cavld_init(CAVLC_DEC_CTX* ctx) {
  memset(ctx->version.revision, 0, sizeof(ctx->version.revision));
  memcpy(ctx->version.revision, "1410", 4);
  ctx->version.source = "iav/cavld.cpp";
  // Output starts over at the buffer's first word, so out_buf must be set before this call.
  ctx->out_wp = ctx->out_buf;
  ctx->pics_decoded = 0;
  CAVLD_DEC* d = dec();
  // Without a work area the context part above is all that can be set.
  if (!d) return;
  d->slice_type = CAVLD_SLICE_I;
  d->idr = 0;
  d->nal_ref_idc = 0;
  d->skip_run = 0;
  d->skip_pending = false;
  cavld_reset(ctx);
}

namespace {

// The TotalCoeff tables of the picture's macroblocks, cleared at every slice.
void cavld_clear_tables(CAVLD_DEC* d) {
  memset(d->nc_luma, 0, d->pic_size * 16);
  memset(d->nc_chroma, 0, d->pic_size * 8);
}

// Leaves the output position and length after the words written so far.
void finish(CAVLC_DEC_CTX* ctx) {
  if (g_cavld_out.full) ctx->error |= CAVLD_ERR_LIMIT;
  ctx->out_wp = g_cavld_out.wp;
  ctx->out_len = cavld_out_words() * 4;
}

}  // namespace

void cavld_decode_picture(CAVLC_DEC_CTX* ctx) {
  ctx->out_len = 0;
  ctx->read_pos = ctx->pic_start;
  CAVLD_DEC* d = dec();
  // ctx->error is added to here but not cleared: a bit left from an earlier picture ends this one
  // after its first unit.
  if (ctx->pic_start == nullptr || ctx->pic_end < ctx->pic_start || d == nullptr || ctx->out_wp == nullptr) {
    ctx->error |= CAVLD_ERR_LIMIT;
    return;
  }
  uint32_t used = static_cast<uint32_t>(ctx->out_wp - ctx->out_buf);
  uint32_t cap = ctx->out_buf_size / 4;
  // Pictures are appended one after another. A buffer of 4096 bytes is 1024 words; with 1000 used,
  // 24 remain, and a full buffer gives a capacity of 0.
  cavld_out_reset(ctx->out_wp, ctx->out_wp + (used < cap ? cap - used : 0));
  uint8_t* pic_end = ctx->pic_end + 1;
  static const uint8_t kEos[5] = {0, 0, 0, 1, 0x0a};
  // An end-of-sequence unit at the very end is cut off, because the slice would otherwise be taken
  // to include it; its presence is passed to the trailer.
  d->eos = pic_end - ctx->pic_start >= 5 && memcmp(pic_end - 5, kEos, 5) == 0;
  if (d->eos) pic_end -= 5;
  cavld_out_set_trailer(d->eos ? 1u : 0u);

  Nal& nal = *g_cavld.areas.nal;
  BitReader& br = *d->slice_reader;
  bool sliced = false;
  while (!sliced) {
    // Running out of units before a slice is an error, but what was written up to then still
    // counts in out_len.
    if (ctx->read_pos >= pic_end || !cavld_next_nal(ctx, pic_end, &nal)) {
      if (ctx->read_pos >= pic_end) ctx->error |= CAVLD_ERR_LIMIT;
      finish(ctx);
      return;
    }
    uint32_t err = 0;
    switch (nal.type) {
      case 7:
        // The unit's data begins behind its start code, which is put back as the word 1.
        cavld_out_put_word(1);
        cavld_out_put_bits(nal.data, nal.len * 8);
        // While an SPS is active, later ones are copied to the output but not parsed; the same
        // holds for the PPS.
        if (!d->active_sps) err = cavld_read_sps_nal(&nal);
        break;
      case 8:
        cavld_out_put_word(1);
        cavld_out_put_bits(nal.data, nal.len * 8);
        if (!d->active_pps) err = cavld_read_pps_nal(&nal);
        break;
      case 26:
        cavld_out_put_word(1);
        cavld_out_put_bits(nal.data, nal.len * 8);
        break;
      case 1:
      case 5: {
        bs_init(&br, nal.data + 1, nal.len > 0 ? nal.len - 1 : 0);
        d->idr = nal.type == 5;
        d->nal_ref_idc = nal.ref_idc;
        uint32_t first_mb = bs_read_ue("SH: first_mb_in_slice", &br);
        uint32_t st = bs_read_ue("SH: slice_type", &br);
        // Types 5 to 9 mean the same as 0 to 4, so 7 becomes 2.
        if (st > 4) st -= 5;
        uint32_t pps_id = bs_read_ue("SH: pic_parameter_set_id", &br);
        const CAVLD_SPS* sps = g_cavld.areas.sps;
        const CAVLD_PPS* pps = g_cavld.areas.pps;
        // The sets must belong together and the slice must begin at macroblock 0, since the
        // macroblock loop runs over the whole picture with this one slice.
        if (!pps->valid || !sps->valid || pps_id != pps->pic_parameter_set_id ||
            pps->seq_parameter_set_id != d->sps_id || first_mb != 0 || (st != CAVLD_SLICE_P && st != CAVLD_SLICE_I) ||
            br.overrun) {
          ctx->error |= CAVLD_ERR_LIMIT;
          finish(ctx);
          return;
        }
        d->slice_type = st;
        // Must precede the slice header parser, which reads through the active sets.
        cavld_activate();
        err = cavld_parse_slice_header(&br);
        cavld_out_put_word(1);
        // The header bits (a header read past its unit's end is cut there;
        // the picture already carries the error).
        const uint32_t header_bits = 8 + static_cast<uint32_t>(br.consumed);
        // The 8 bits added are the NAL header byte, which the reader did not see: 27 bits consumed
        // make 35 to copy.
        cavld_out_put_bits(nal.data, header_bits < nal.len * 8 ? header_bits : nal.len * 8);
        // Marker block: 3B, S, R, three zero bytes, padding to 32 bytes.
        cavld_out_put_word(1);
        cavld_out_put_word(0x3b000000u);
        cavld_out_mark_len_a();
        cavld_out_put_word(0);
        cavld_out_mark_len_b();
        cavld_out_put_word(0);
        cavld_out_pad_header();
        // A picture that broke off inside a skip run would otherwise hand the rest of it to this
        // one.
        d->skip_pending = false;
        d->skip_run = 0;
        sliced = true;
        break;
      }
      default: break;
    }
    if (err) ctx->error |= err;
    if (ctx->error || g_cavld_out.full) {
      finish(ctx);
      return;
    }
  }

  // Macroblock section.
  cavld_out_mark_slice();
  // Counts of the previous picture must not serve as neighbours in this one.
  cavld_clear_tables(d);
  bool ok = true;
  for (uint32_t addr = 0; addr < d->pic_size && ok; addr++) {
    Mb* mb = g_cavld.mb;
    ok = cavld_parse_mb(&br, mb, addr);
    if (!ok) break;
    // The header words go out before the residual is read, as cavld_put_mb_residual reads a block
    // and writes it at once.
    cavld_out_mb_header(mb, addr);
    ok = cavld_put_mb_residual(&br, mb, addr);
    cavld_out_flush();
    if (g_cavld_out.full) ok = false;
  }
  // The slice data must end exactly at its stop bit.
  if (ok && static_cast<uint32_t>(br.consumed) != rbsp_payload_bits(nal.data + 1, nal.len > 0 ? nal.len - 1 : 0))
    ok = false;
  // A damaged macroblock section still gets its end written and counts in pics_decoded; pictures
  // given up before the macroblock loop do not.
  if (!ok) ctx->error |= CAVLD_ERR_LIMIT;
  cavld_out_end_picture();
  finish(ctx);
  ctx->slice_type = d->slice_type;
  ctx->pics_decoded++;
}
