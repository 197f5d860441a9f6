// CAVLC picture decoder: the bit reader, the parameter-set readers and
// their activation, and the layout of the work area.
#include <new>
#include <string.h>

#include "src/iav/cavlc/cavld_lib.h"

// State shared by the functions below: cavld_layout_work_area places the records, the NAL readers
// fill them and cavld_activate derives the picture sizes. There is one set of records, so a second
// stream decoded at the same time would overwrite the first.
CAVLD_LIB g_cavld;

// ---- bit reader -------------------------------------------------------------

namespace {

// Tops the cache up to at least 25 valid bits, kept left-aligned so the next bit is bit 31. Past
// the end it loads zero bytes without touching the data, and bs_skip does the overrun test.
void bs_refill(CAVLD_BITREADER* r) {
  while (r->valid < 25) {
    // Bytes loaded so far: the bits consumed and the valid ones.
    const uint32_t loaded = static_cast<uint32_t>(r->consumed + r->valid) / 8u;
    const uint32_t byte = loaded < r->length ? *r->next++ : 0u;
    r->cache |= byte << (24 - r->valid);
    r->valid += 8;
  }
}

}  // namespace

void bs_init(CAVLD_BITREADER* r, const uint8_t* data, uint32_t length) {
  r->cache = 0;
  r->valid = 0;
  r->next = data;
  r->consumed = 0;
  r->length = length;
  r->overrun = false;
}

// n may be up to 25, the number of bits a refill guarantees. Zero is answered early because a
// shift by 32 is undefined.
uint32_t bs_show(CAVLD_BITREADER* r, uint32_t n) {
  if (n == 0) return 0;
  bs_refill(r);
  return r->cache >> (32 - n);
}

void bs_skip(CAVLD_BITREADER* r, uint32_t n) {
  if (n == 0) return;
  bs_refill(r);
  r->cache = n == 32 ? 0 : r->cache << n;
  r->valid -= static_cast<int32_t>(n);
  r->consumed += static_cast<int32_t>(n);
  // Using the last bit is fine, going one further is not: with length 2, consumed may reach 16,
  // and 17 sets overrun.
  if (static_cast<uint32_t>(r->consumed) > r->length * 8u) r->overrun = true;
}

uint32_t bs_read_u(uint32_t n, const char* /*name*/, CAVLD_BITREADER* r) {
  // Longer fields go in two parts, the low 16 bits last: n = 32 reads 16 and 16, n = 26 reads 10
  // and 16.
  if (n > 25) {
    const uint32_t hi = bs_read_u(n - 16, nullptr, r);
    return (hi << 16) | bs_read_u(16, nullptr, r);
  }
  const uint32_t v = bs_show(r, n);
  bs_skip(r, n);
  // Once overrun is set each read gives 0, so parsers can test the flag once after a group of
  // fields.
  return r->overrun ? 0 : v;
}

uint32_t bs_read_u1(const char* name, CAVLD_BITREADER* r) { return bs_read_u(1, name, r); }

// Exp-Golomb code: count zeros up to the first one bit, then read that many bits. 00101 has two
// zeros and the suffix 01, so it gives 3 + 1 = 4.
uint32_t bs_read_ue(const char* /*name*/, CAVLD_BITREADER* r) {
  uint32_t zeros = 0;
  while (bs_read_u(1, nullptr, r) == 0) {
    // More than 31 zeros would not fit a 32-bit result, so it counts as overrun. This test also
    // ends the loop at the end of the data, where reads keep returning 0.
    if (r->overrun || ++zeros > 31) {
      r->overrun = true;
      return 0;
    }
  }
  if (zeros == 0) return 0;
  return ((1u << zeros) - 1u) + bs_read_u(zeros, nullptr, r);
}

// Maps 0, 1, 2, 3, 4 to 0, 1, -1, 2, -2: odd codes are positive, even ones negative.
int32_t bs_read_se(const char* name, CAVLD_BITREADER* r) {
  const uint32_t k = bs_read_ue(name, r);
  const int32_t mag = static_cast<int32_t>((k + 1u) >> 1);
  return (k & 1u) ? mag : -mag;
}

// ---- parameter sets -----------------------------------------------------------

uint32_t cavld_parse_sps(CAVLD_BITREADER* r, CAVLD_SPS* s) {
  // Clearing first leaves valid at 0 on each error return below.
  memset(s, 0, sizeof *s);
  s->profile_idc = static_cast<int32_t>(bs_read_u(8, "SPS: profile_idc", r));
  if (s->profile_idc != 66) return CAVLD_ERR_SYNTAX;
  s->constraint_set0_flag = static_cast<uint8_t>(bs_read_u1("SPS: constraint_set0_flag", r));
  s->constraint_set1_flag = static_cast<uint8_t>(bs_read_u1("SPS: constraint_set1_flag", r));
  s->constraint_set2_flag = static_cast<uint8_t>(bs_read_u1("SPS: constraint_set2_flag", r));
  s->constraint_set3_flag = static_cast<uint8_t>(bs_read_u1("SPS: constraint_set3_flag", r));
  bs_read_u(4, "SPS: reserved_zero_4bits", r);
  s->level_idc = static_cast<int32_t>(bs_read_u(8, "SPS: level_idc", r));
  // The id goes to the decoder context, not the record, so the work area must be laid out before
  // parsing.
  g_cavld.dec->sps_id = bs_read_ue("SPS: seq_parameter_set_id", r);
  // No field in this profile carries the chroma format; cavld_activate_sps takes this 1 as 4:2:0.
  s->defaults[1] = 1;
  s->log2_max_frame_num_minus4 = static_cast<int32_t>(bs_read_ue("SPS: log2_max_frame_num_minus4", r));
  s->pic_order_cnt_type = static_cast<int32_t>(bs_read_ue("SPS: pic_order_cnt_type", r));
  if (s->log2_max_frame_num_minus4 > 12 || s->pic_order_cnt_type > 2) return CAVLD_ERR_SYNTAX;
  if (s->pic_order_cnt_type == 0) {
    s->log2_max_pic_order_cnt_lsb_minus4 =
        static_cast<int32_t>(bs_read_ue("SPS: log2_max_pic_order_cnt_lsb_minus4", r));
    if (s->log2_max_pic_order_cnt_lsb_minus4 > 12) return CAVLD_ERR_SYNTAX;
  } else if (s->pic_order_cnt_type == 1) {
    s->delta_pic_order_always_zero_flag = static_cast<uint8_t>(bs_read_u1("SPS: delta_pic_order_always_zero_flag", r));
    s->offset_for_non_ref_pic = bs_read_se("SPS: offset_for_non_ref_pic", r);
    s->offset_for_top_to_bottom_field = bs_read_se("SPS: offset_for_top_to_bottom_field", r);
    s->num_ref_frames_in_pic_order_cnt_cycle = bs_read_ue("SPS: num_ref_frames_in_pic_order_cnt_cycle", r);
    // The record holds 256 offsets; a longer cycle is outside the syntax.
    if (s->num_ref_frames_in_pic_order_cnt_cycle > 255) return CAVLD_ERR_SYNTAX;
    for (uint32_t i = 0; i < s->num_ref_frames_in_pic_order_cnt_cycle && !r->overrun; i++)
      s->offset_for_ref_frame[i] = bs_read_se("SPS: offset_for_ref_frame", r);
  }
  s->num_ref_frames = bs_read_ue("SPS: num_ref_frames", r);
  s->gaps_in_frame_num_value_allowed_flag =
      static_cast<uint8_t>(bs_read_u1("SPS: gaps_in_frame_num_value_allowed_flag", r));
  s->pic_width_in_mbs_minus1 = bs_read_ue("SPS: pic_width_in_mbs_minus1", r);
  s->pic_height_in_map_units_minus1 = bs_read_ue("SPS: pic_height_in_map_units_minus1", r);
  s->frame_mbs_only_flag = static_cast<uint8_t>(bs_read_u1("SPS: frame_mbs_only_flag", r));
  // Tested ahead of frame_mbs_only_flag: cut-off data reads as 0 and would otherwise be reported
  // as a syntax error instead of a limit error.
  if (r->overrun) return CAVLD_ERR_LIMIT;
  if (!s->frame_mbs_only_flag) return CAVLD_ERR_SYNTAX;
  s->direct_8x8_inference_flag = static_cast<uint8_t>(bs_read_u1("SPS: direct_8x8_inference_flag", r));
  s->frame_cropping_flag = static_cast<uint8_t>(bs_read_u1("SPS: frame_cropping_flag", r));
  if (s->frame_cropping_flag)
    for (uint32_t& o : s->frame_crop_offset) o = bs_read_ue("SPS: frame_crop_offset", r);
  s->vui_parameters_present_flag = static_cast<uint8_t>(bs_read_u1("SPS: vui_parameters_present_flag", r));
  if (r->overrun) return CAVLD_ERR_LIMIT;
  // The row map and the coefficient counts hold max_mbs macroblocks and
  // rows of one byte: a bigger picture is refused, never decoded into them.
  const uint32_t w = s->pic_width_in_mbs_minus1 + 1, h = s->pic_height_in_map_units_minus1 + 1;
  // The first two tests also keep w * h within 32 bits: 0xffff * 256 is 16776960.
  if (w > 0xffff || h > 256 || w * h > g_cavld.dec->max_mbs) return CAVLD_ERR_LIMIT;
  s->valid = 1;
  return 0;
}

uint32_t cavld_parse_pps(CAVLD_BITREADER* r, CAVLD_PPS* p) {
  // area is set by cavld_layout_work_area, not by the stream, so it is carried over the memset.
  uint8_t* area = p->area;
  memset(p, 0, sizeof *p);
  p->area = area;
  p->pic_parameter_set_id = bs_read_ue("PPS: pic_parameter_set_id", r);
  p->seq_parameter_set_id = bs_read_ue("PPS: seq_parameter_set_id", r);
  p->entropy_coding_mode_flag = static_cast<uint8_t>(bs_read_u1("PPS: entropy_coding_mode_flag", r));
  if (p->entropy_coding_mode_flag) return CAVLD_ERR_SYNTAX;
  p->pic_order_present_flag = static_cast<uint8_t>(bs_read_u1("PPS: pic_order_present_flag", r));
  // One slice group per picture: slice-group maps are outside what the
  // camera records (and are not parsed).
  p->num_slice_groups_minus1 = bs_read_ue("PPS: num_slice_groups_minus1", r);
  if (p->num_slice_groups_minus1 != 0) return CAVLD_ERR_SYNTAX;
  p->num_ref_idx_l0_active_minus1 = bs_read_ue("PPS: num_ref_idx_l0_active_minus1", r);
  p->num_ref_idx_l1_active_minus1 = bs_read_ue("PPS: num_ref_idx_l1_active_minus1", r);
  p->weighted_pred_flag = static_cast<uint8_t>(bs_read_u1("PPS: weighted_pred_flag", r));
  p->weighted_bipred_idc = bs_read_u(2, "PPS: weighted_bipred_idc", r);
  if (p->weighted_pred_flag || p->weighted_bipred_idc) return CAVLD_ERR_SYNTAX;
  p->pic_init_qp_minus26 = bs_read_se("PPS: pic_init_qp_minus26", r);
  p->pic_init_qs_minus26 = bs_read_se("PPS: pic_init_qs_minus26", r);
  p->chroma_qp_index_offset = bs_read_se("PPS: chroma_qp_index_offset", r);
  p->second_chroma_qp_index_offset = p->chroma_qp_index_offset;
  p->deblocking_filter_control_present_flag =
      static_cast<uint8_t>(bs_read_u1("PPS: deblocking_filter_control_present_flag", r));
  p->constrained_intra_pred_flag = static_cast<uint8_t>(bs_read_u1("PPS: constrained_intra_pred_flag", r));
  p->redundant_pic_cnt_present_flag = static_cast<uint8_t>(bs_read_u1("PPS: redundant_pic_cnt_present_flag", r));
  if (r->overrun) return CAVLD_ERR_LIMIT;
  p->valid = 1;
  return 0;
}

uint32_t cavld_read_sps_nal(const CAVLD_NAL* nal) {
  CAVLD_BITREADER* r = g_cavld.areas.sps_reader;
  bs_init(r, nal->data + 1, nal->len > 0 ? nal->len - 1 : 0);
  const uint32_t err = cavld_parse_sps(r, g_cavld.areas.sps);
  // Copied before the error test, so a refused profile is visible in the context too.
  g_cavld.dec->profile = g_cavld.areas.sps->profile_idc;
  if (err) return err;
  const CAVLD_SPS* s = g_cavld.areas.sps;
  const uint32_t w = s->pic_width_in_mbs_minus1 + 1, h = s->pic_height_in_map_units_minus1 + 1;
  // Fills one byte per macroblock with its row number: with w = 4, entries 4 to 7 hold 1. The
  // limits in cavld_parse_sps keep this inside the map.
  for (uint32_t row = 0; row < h; row++) memset(g_cavld.dec->row_map + row * w, static_cast<int>(row), w);
  return 0;
}

uint32_t cavld_read_pps_nal(const CAVLD_NAL* nal) {
  CAVLD_BITREADER* r = g_cavld.areas.pps_reader;
  bs_init(r, nal->data + 1, nal->len > 0 ? nal->len - 1 : 0);
  return cavld_parse_pps(r, g_cavld.areas.pps);
}

// ---- activation -------------------------------------------------------------

void cavld_set_coeff_areas(void) {
  CAVLD_DEC* d = g_cavld.dec;
  d->nc_luma = g_cavld.areas.coeff_region;
  // The chroma counts start after 16 luma counts for each of max_mbs macroblocks, so the split
  // depends on the work area and not on the picture size.
  d->nc_chroma = g_cavld.areas.coeff_region + d->max_mbs * 16;
}

void cavld_activate_sps(CAVLD_SPS* s) {
  CAVLD_DEC* d = g_cavld.dec;
  if (d->active_sps == s) return;
  d->active_sps = s;
  d->max_frame_num = 1u << (s->log2_max_frame_num_minus4 + 4);
  d->width_mbs = s->pic_width_in_mbs_minus1 + 1;
  d->height_map_units = s->pic_height_in_map_units_minus1 + 1;
  // Frame-only streams have a factor of 1; with the flag at 0 a map unit would cover two
  // macroblock rows.
  d->height_mbs = (2u - s->frame_mbs_only_flag) * d->height_map_units;
  d->pic_size = d->height_mbs * d->width_mbs;
  d->width = 16 * d->width_mbs;
  d->height = 16 * d->height_mbs;
  d->chroma_format = static_cast<uint32_t>(s->defaults[1]);
  // For format 1 this is 2, and chroma_dc2 is 4; clearing bit 0 turns format 0 into 0 instead of
  // 1.
  d->chroma_dc = (1u << d->chroma_format) & ~1u;
  d->chroma_dc2 = 2 * d->chroma_dc;
  cavld_set_coeff_areas();
}

void cavld_activate(void) {
  cavld_activate_sps(g_cavld.areas.sps);
  g_cavld.dec->active_pps = g_cavld.areas.pps;
}

// ---- work area ----------------------------------------------------------------

void cavld_layout_work_area(void) {
  uint8_t* w = g_cavld.work;
  if (!w || g_cavld.work_size < CAVLD_WORK_FIXED_BYTES + CAVLD_WORK_BYTES_PER_MB) {
    g_cavld.dec = nullptr;
    g_cavld.mb = nullptr;
    return;
  }
  // The pieces sit at fixed offsets, so a record that outgrows its piece would overlap the next;
  // these checks stop the build instead.
  static_assert(sizeof(CAVLD_BITREADER) <= 32, "bit reader piece");
  static_assert(sizeof(CAVLD_SPS) <= CAVLD_AREA_PPS - CAVLD_AREA_SPS - 32,
                "SPS piece (its last 32 bytes are the PPS's)");
  static_assert(sizeof(CAVLD_PPS) <= CAVLD_AREA_MMCO - CAVLD_AREA_PPS, "PPS piece");
  static_assert(sizeof(CAVLD_NAL) <= CAVLD_AREA_SLICE_READER - CAVLD_AREA_NAL, "NAL piece");
  static_assert(sizeof(CAVLD_MB) <= CAVLD_AREA_DEC - CAVLD_AREA_MB, "macroblock piece");
  static_assert(sizeof(CAVLD_DEC) <= CAVLD_AREA_ROW_MAP - CAVLD_AREA_DEC, "decoder context piece");
  // Row map and counts for max_mbs macroblocks (a multiple of 8, so that
  // every piece stays aligned).
  const uint32_t mbs = ((g_cavld.work_size - CAVLD_WORK_FIXED_BYTES) / CAVLD_WORK_BYTES_PER_MB) & ~7u;
  CAVLD_AREAS& a = g_cavld.areas;
  // Records are built in place with placement new, so the work area holds their storage and must
  // outlive them; a new layout resets them.
  a.sps_reader = new (w + CAVLD_AREA_SPS_READER) CAVLD_BITREADER{};
  a.pps_reader = new (w + CAVLD_AREA_PPS_READER) CAVLD_BITREADER{};
  a.sps = new (w + CAVLD_AREA_SPS) CAVLD_SPS{};
  a.pps = new (w + CAVLD_AREA_PPS) CAVLD_PPS{};
  // The 32 bytes in front of the PPS record, which the SPS size check keeps free.
  a.pps->area = w + CAVLD_AREA_PPS - 32;
  a.mmco = w + CAVLD_AREA_MMCO;
  a.nal = new (w + CAVLD_AREA_NAL) CAVLD_NAL{};
  a.slice_reader = new (w + CAVLD_AREA_SLICE_READER) CAVLD_BITREADER{};
  g_cavld.mb = new (w + CAVLD_AREA_MB) CAVLD_MB{};
  CAVLD_DEC* d = new (w + CAVLD_AREA_DEC) CAVLD_DEC{};
  g_cavld.dec = d;
  d->slice_reader = a.slice_reader;
  d->row_map = w + CAVLD_AREA_ROW_MAP;
  // Rounded down: room for 15 macroblocks gives 8, and room for fewer than 8 gives 0, with which
  // cavld_parse_sps refuses each picture.
  d->max_mbs = mbs;
  a.coeff_region = d->row_map + mbs;
  a.end = a.coeff_region + mbs * CAVLD_WORK_COUNT_BYTES_PER_MB;
}
