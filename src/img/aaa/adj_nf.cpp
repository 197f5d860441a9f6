// The noise-indexed image-adjust pass, the black level and the zoom
// strengths (see adj_tables.h).
#include <string.h>

#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/img/aaa/adj_param.h"
#include "src/img/aaa/adj_tables.h"
#include "src/img/aaa/adj_zoom.h"
#include "src/img/manager/img_store.h"

namespace {

int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Entries follow the three header bytes and are 34 bytes apart, so colour point 2 starts at 3 + 34
// x 2 = 71 from the block start. The fields are unaligned, hence the byte loads by the callers.
const uint8_t* point(const uint8_t* colour, unsigned i) {
  return colour + ADJ_COLOUR_ENTRIES + ADJ_COLOUR_ENTRY_BYTES * i;
}

// The reference illuminants A (colour point 0) and B (point 2) and the
// frame's normalised gains: r, b and q = r x 1024 / b. A point with a zero
// blue gain gives q 0.
struct Illum {
  int32_t ar, ab, br, bb, qa, qb;
  int32_t r, b, q;
};
// The product is taken unsigned; a 16-bit gain times 1024 stays below 2^26, so gains read from the
// table cannot overflow. For example r 512 and b 1024 give q 512.
int32_t ratio_q(int32_t r, int32_t b) {
  return b != 0 ? static_cast<int32_t>(static_cast<uint32_t>(r) * 1024u / b) : 0;
}
// Normalises the frame's gains first and returns false if that fails, leaving `o` untouched; each
// caller then has to supply its own fallback. The table gains are used as stored.
bool illum(const adj_wb_t* wb, const uint8_t* colour, const char* tag, Illum* o) {
  adj_wb_t n{};
  if (adj_wb_normalize(wb, &n, tag) != 0) return false;
  o->ar = load_le16(point(colour, 0) + ADJ_CE_R_GAIN);
  o->ab = load_le16(point(colour, 0) + ADJ_CE_B_GAIN);
  o->br = load_le16(point(colour, 2) + ADJ_CE_R_GAIN);
  o->bb = load_le16(point(colour, 2) + ADJ_CE_B_GAIN);
  o->qa = ratio_q(o->ar, o->ab);
  o->qb = ratio_q(o->br, o->bb);
  o->r = n.r;
  o->b = n.b;
  o->q = ratio_q(n.r, n.b);
  return true;
}
// By r (A at or below A's red gain), by b (A at or above A's blue gain) and
// by q (A at or below qA).
int32_t by_r(const Illum& l, int32_t a, int32_t b) {
  if (l.r <= l.ar) return a;
  if (l.r >= l.br) return b;
  return adj_interp(l.r, l.ar, l.br, a, b);
}
// Blue runs the other way from red, falling from A to B. The span is therefore passed in ascending
// order (bb, ab) with the two values swapped to match.
int32_t by_b(const Illum& l, int32_t a, int32_t b) {
  if (l.b >= l.ab) return a;
  if (l.b <= l.bb) return b;
  return adj_interp(l.b, l.bb, l.ab, b, a);
}
// A frame with zero blue gain has q 0, which is never above qA, so it takes A's value.
int32_t by_q(const Illum& l, int32_t a, int32_t b) {
  if (l.q <= l.qa) return a;
  if (l.q >= l.qb) return b;
  return adj_interp(l.q, l.qa, l.qb, a, b);
}

// `n` counts s16 values, not bytes.
bool differs(const int16_t* a, const int16_t* b, unsigned n) { return memcmp(a, b, 2 * n) != 0; }

// One staggered group: item k is due when it changed and the phase is k, or
// when forced; an item not sent at its turn passes the turn on at once.
struct Group {
  uint8_t* phase;
  bool force;
  // Force ignores both the change test and the phase, so one forced pass can send the whole group.
  bool due(unsigned k, bool changed) const { return (changed && *phase == k) || force; }
  // A sent item leaves the phase where it is, which keeps later items from becoming due in the
  // same pass.
  void passed(unsigned k, bool sent) {
    if (!sent && *phase == k) *phase = static_cast<uint8_t>(k + 1);
  }
  // The next pass starts at the next item; a pass whose turn ran past the
  // last item starts again at the first, so the first item keeps its turn.
  void end(unsigned size) { *phase = static_cast<uint8_t>(*phase >= size ? 0 : (*phase + 1) % size); }
};

void log_bytes(const char* head, uint16_t nf, const uint8_t* v, unsigned n) {
  printk("nf_index:%5d, %s:", nf, head);
  for (unsigned i = 0; i < n; ++i) printk("%5d", v[i]);
}

}  // namespace

extern "C" {

// Blends `count` values between the row at A and the row at B by the gain ratio. If the gains
// cannot be normalised the row at A is used unblended.
void adj_wb_blend(const adj_wb_t* wb, const uint8_t* colour, const int16_t* row_a, const int16_t* row_b, unsigned count,
                  int16_t* out, const char* tag) {
  Illum l{};
  if (!illum(wb, colour, tag, &l)) {
    memcpy(out, row_a, 2 * count);
    return;
  }
  for (unsigned i = 0; i < count; ++i) out[i] = static_cast<int16_t>(by_q(l, row_a[i], row_b[i]));
}

// The first twelve values are four triples: the first of each follows the red gain, the second the
// ratio q, the third the blue gain. Values 12 and 13 also follow q. A failed normalisation copies
// the 14 values at A.
void adj_cfa_wb_blend(const adj_wb_t* wb, const uint8_t* colour, const int16_t* a, const int16_t* b, int16_t* out) {
  Illum l{};
  if (!illum(wb, colour, "CFA Control", &l)) {
    memcpy(out, a, 2 * 14);
    return;
  }
  for (unsigned i = 0; i < 14; ++i) {
    int32_t v;
    if (i < 12 && i % 3 == 0) {
      v = by_r(l, a[i], b[i]);
    } else if (i < 12 && i % 3 == 2) {
      v = by_b(l, a[i], b[i]);
    } else {
      v = by_q(l, a[i], b[i]);
    }
    out[i] = static_cast<int16_t>(v);
  }
}

// Each interpolated row holds four levels at A, then four at B. Level 0 is blended by red, 1 and 2
// by the ratio, 3 by blue. A return of 1 means the gains could not be normalised and `out` was not
// written.
int adj_black_level_wb(const adj_interp_desc* d, const adj_wb_t* wb, const uint8_t* colour, const uint8_t* noise,
                       int32_t* out) {
  int16_t v[16] = {};
  adj_interp_bytes(d, noise[ADJ_N_NF_ROWS], noise + ADJ_N_BLACK_TABLE, v, 8);
  // A first override value below 1000 switches the override on. It replaces table values before
  // the blend, so overridden levels still pass through the white-balance step. The override array
  // must fit in `v`.
  if (adj_ovr_blc[0] < 1000) memcpy(v, adj_ovr_blc, sizeof adj_ovr_blc);
  Illum l{};
  if (!illum(wb, colour, "Black Level Control", &l)) return 1;
  out[0] = by_r(l, v[0], v[4]);
  out[1] = by_q(l, v[1], v[5]);
  out[2] = by_q(l, v[2], v[6]);
  out[3] = by_b(l, v[3], v[7]);
  return 0;
}

void adj_black_level(uint16_t nf_index, const adj_wb_t* wb, uint16_t shutter_index, const uint8_t* colour,
                     const uint8_t* noise, int16_t* out) {
  const adj_interp_desc d = adj_interp_make(nf_index, 0, 10);
  int32_t lv[4];
  if (adj_black_level_wb(&d, wb, colour, noise, lv) != 0) {
    // With no usable gains the four levels come from the parameter block instead. The cast to s16
    // before widening keeps negative levels negative: 0xFFF0 becomes -16, not 65520.
    const uint8_t* base = (adj_work.param != nullptr ? adj_work.param : img_store.img_param) + 4;
    for (unsigned i = 0; i < 4; ++i) lv[i] = static_cast<int16_t>(load_le16(base + 2 * i));
  }
  // The shutter correction has its own row count and starting index in the table. It is added to
  // the fallback levels as well as to the blended ones.
  const adj_interp_desc s = adj_interp_make(shutter_index, load_le16(noise + ADJ_N_SHUTTER_BASE), 7);
  int16_t sv[16] = {};
  adj_interp_bytes(&s, noise[ADJ_N_SHUTTER_ROWS], noise + ADJ_N_SHUTTER_TABLE, sv, 4);
  for (unsigned i = 0; i < 4; ++i) out[i] = static_cast<int16_t>(lv[i] + sv[i]);
}

// All five outputs share one row count and one descriptor. With no rows nothing is written, so the
// caller must initialise the buffers; adj_apply_nf_tables passes zeros.
void adj_interp_rows4(const adj_interp_desc* d, const uint8_t* noise, int16_t* sf, int16_t* lmin, int16_t* overall,
                      int16_t* eleven, uint8_t* coring) {
  const uint8_t rows = noise[ADJ_N_SHARP_ROWS];
  if (rows == 0) return;
  adj_interp_bytes(d, rows, noise + ADJ_N_SF_TABLE, sf, 3);
  adj_interp_bytes(d, rows, noise + ADJ_N_LMIN_TABLE, lmin, 7);
  adj_interp_bytes(d, rows, noise + ADJ_N_OVERALL_TABLE, overall, 7);
  adj_interp_bytes(d, rows, noise + ADJ_N_ELEVEN_TABLE, eleven, 11);
  const uint8_t* ct = noise + ADJ_N_CORING_TABLE;
  // Coring rows are 256 single bytes and are blended here by hand. A disabled descriptor takes row
  // 0, and a position at or past the last row takes the last row, so row `hi` is never read beyond
  // the table.
  if (d->enable == 0 || d->lo >= rows - 1u) {
    memcpy(coring, ct + ADJ_CORING_ROW_BYTES * (d->enable == 0 ? 0 : rows - 1u), ADJ_CORING_ROW_BYTES);
    return;
  }
  for (unsigned i = 0; i < ADJ_CORING_ROW_BYTES; ++i) {
    // The weights are in 1/1024 parts: bytes 8 and 16 with weights 768 and 256 give (6144 + 4096)
    // >> 10 = 10.
    const int32_t v =
        (d->w_lo * ct[ADJ_CORING_ROW_BYTES * d->lo + i] + d->w_hi * ct[ADJ_CORING_ROW_BYTES * d->hi + i]) >> 10;
    coring[i] = static_cast<uint8_t>(clamp(v & 0xff, 0, 32));
  }
}

// Sends the black level only when it differs from the last one sent or when forced. The return
// value is 0 on every path, so it does not tell whether anything was sent.
int adj_apply_black_corr(uint16_t shutter_index, uint16_t nf_index, adj_wb_t wb, adj_param_t* param) {
  ++adj_tables_seen.black_calls;
  adj_tables_seen.last_shutter = shutter_index;
  adj_tables_seen.force_black = 0;
  if (param == nullptr) return 0;
  const uint8_t* t = reinterpret_cast<const uint8_t*>(param);
  const uint8_t* noise = t + ADJ_P_NOISE;
  if (noise[ADJ_N_BLACK_ENABLE] == 0) return 0;
  int16_t out[4];
  adj_black_level(nf_index, &wb, shutter_index, t + ADJ_P_COLOUR, noise, out);
  if (!differs(out, adj_work.black, 4) && adj_ctl.force_black != 1) return 0;
  memcpy(adj_work.black, out, sizeof out);
  uint8_t* block = reinterpret_cast<uint8_t*>(&img_store.video);
  for (unsigned i = 0; i < 4; ++i) store_le16(block + VB_BLACK_LEVEL_DATA + 2 * i, static_cast<uint16_t>(out[i]));
  block[VB_BLACK_LEVEL] = 1;
  // Cleared only after a send, so a force request outlives passes that leave early for a null
  // table or a disabled black level.
  adj_ctl.force_black = 0;
  if (adj_work.video_print)
    printk(" nf_index:%5d, black_corr:%5d,%5d,%5d,%5d", nf_index, out[0], out[1], out[2], out[3]);
  return 0;
}

// Returns 1 when `out` was recalculated, and 0, with `out` untouched, when the step is the same
// and nothing forces it. `out` needs room for seven values, set beforehand: entries beyond the
// table's curve count are not written, yet the debug print reads all seven.
int adj_zoom_strengths(uint8_t force, int16_t step, const uint8_t* record, int32_t* out) {
  if (step == adj_ctl.dzoom_last_step && adj_ctl.force_nf == 0 && force == 0) return 0;
  adj_ctl.dzoom_last_step = step;
  // The cap keeps a larger count in the table from writing past the seven outputs.
  const unsigned count = record[ADJ_ZC_COUNT] > unsigned{ADJ_ZC_MAX} ? unsigned{ADJ_ZC_MAX} : record[ADJ_ZC_COUNT];
  const int16_t start = static_cast<int16_t>(load_le16(record + ADJ_ZC_START));
  const int16_t end = static_cast<int16_t>(load_le16(record + ADJ_ZC_END));
  for (unsigned i = 0; i < count; ++i) {
    adj_curve c;
    adj_curve_load(&c, record + ADJ_ZC_CURVES + ADJ_ZC_CURVE_BYTES * i, ADJ_CURVE_SEGMENTS - 1);
    out[i] = adj_zoom_curve(step, start, end, &c);
  }
  if (adj_work.dzoom_print)
    printk("curr_step : %d, dzoom:%5d, %5d, %5d, %5d, %5d, %5d, %5d,", step, static_cast<int>(out[0]),
           static_cast<int>(out[1]), static_cast<int>(out[2]), static_cast<int>(out[3]), static_cast<int>(out[4]),
           static_cast<int>(out[5]), static_cast<int>(out[6]));
  return 1;
}

// Runs one noise pass: every row is first interpolated for `nf_index`, then compared with the
// values last sent, which adj_work keeps. What is due is clamped into the video block and its
// change byte set. The staggering spreads a change of noise index over several passes, so a single
// call does not bring the block fully up to date unless forced.
int adj_apply_nf_tables(uint16_t nf_index, adj_record6_t, uint16_t dzoom_step, adj_wb_t wb, adj_param_t* param) {
  if (adj_tables_step_hook) adj_tables_step_hook(1);
  ++adj_tables_seen.nf_calls;
  adj_tables_seen.last_noise = nf_index;
  adj_tables_seen.last_wb = wb;
  if (param == nullptr) {
    // A null table consumes the force request; it is not kept for the next call.
    adj_ctl.force_nf = 0;
    adj_tables_seen.force_nf = 0;
    return 0;
  }
  const uint8_t* t = reinterpret_cast<const uint8_t*>(param);
  const uint8_t* colour = t + ADJ_P_COLOUR;
  const uint8_t* noise = t + ADJ_P_NOISE;
  adj_work.still_table = colour[ADJ_COLOUR_KIND];
  const bool print = adj_work.video_print != 0;
  uint8_t* block = reinterpret_cast<uint8_t*>(&img_store.video);

  // 1-2. The noise row: the nearest row, then values 0..6 interpolated.
  const adj_interp_desc d = adj_interp_make(nf_index, 0, 10);
  const uint8_t rows = noise[ADJ_N_NF_ROWS];
  int16_t n[16] = {};
  if (rows > 0) {
    // Rows are 1024 index units apart, and adding half a row rounds to the nearest: 1500 gives row
    // 1, 1600 gives row 2. The next line holds it to the last row.
    uint32_t near = (static_cast<uint32_t>(nf_index) + 512) >> 10;
    if (near > rows - 1u) near = rows - 1u;
    memcpy(n, noise + ADJ_N_BPCM_TABLE + ADJ_ROW_BYTES * near, ADJ_ROW_BYTES);
    adj_interp_bytes(&d, rows, noise + ADJ_N_BPCM_TABLE, n, 7);
  }
  // 3. The chroma median pair by white balance.
  int16_t cm[2];
  // Values 3 and 4 of the row are the pair at A, 5 and 6 the pair at B.
  adj_wb_blend(&wb, colour, n + 3, n + 5, 2, cm, " High ISO Control ");
  n[3] = cm[0];
  n[4] = cm[1];
  // 4. CFA.
  int16_t ca[16] = {}, cb[16] = {}, cfa[14];
  adj_interp_bytes(&d, rows, noise + ADJ_N_CFA_A, ca, 14);
  adj_interp_bytes(&d, rows, noise + ADJ_N_CFA_B, cb, 14);
  adj_cfa_wb_blend(&wb, colour, ca, cb, cfa);
  // 5. MCTF.
  int16_t mctf[16] = {};
  adj_interp_bytes(&d, noise[ADJ_N_MCTF_ROWS], noise + ADJ_N_MCTF_TABLE, mctf, 6);
  // 6. Sharpening.
  int16_t sf[16] = {}, lmin[16] = {}, overall[16] = {}, eleven[16] = {};
  uint8_t coring[ADJ_CORING_ROW_BYTES] = {};
  adj_interp_rows4(&d, noise, sf, lmin, overall, eleven, coring);

  // 7. Zoom strengths: new multipliers re-send the filters they scale.
  const uint8_t* zoom = t + ADJ_P_ZOOM;
  if (zoom[ADJ_ZC_ENABLE] == 1 && adj_ctl.dzoom_enable == 1) {
    int32_t z[ADJ_ZC_MAX] = {};
    // This must come before force_nf is cleared at the end, because adj_zoom_strengths reads that
    // flag to recalculate at an unchanged step.
    if (adj_zoom_strengths(0, static_cast<int16_t>(dzoom_step), zoom, z) == 1) {
      for (unsigned i = 1; i <= 7; ++i) img_strength_set_a(i, static_cast<uint16_t>(z[i - 1]));
      // Bumping a cached value makes a cache that matched its row differ from it, so the change
      // tests below see these filters as changed. They still wait for their turn in the group.
      ++adj_work.cfa[0];
      ++adj_work.spatial[0];
      ++adj_work.level_minimum[0];
      ++adj_work.level_overall[0];
      ++adj_work.high_freq;
      ++adj_work.fir_strength;
    }
  }

  // 8. Group A: bad pixel, chroma median, CFA, MCTF, spatial filter.
  const bool force = adj_ctl.force_nf == 1;
  Group a{&adj_work.nf_phase_a, force};
  {
    // The cache holds the row before clamping, so the test sees changes the clamp hides: a first
    // value going from 5 to 6 is sent again although both are written as 4. A disabled item counts
    // as not sent and hands on its turn.
    const bool sent = load_le16(noise + ADJ_N_BP_ENABLE) == 1 && a.due(0, differs(n, adj_work.bad_pixel, 3));
    if (sent) {
      memcpy(adj_work.bad_pixel, n, sizeof adj_work.bad_pixel);
      uint8_t* o = block + VB_BAD_PIXEL_DATA;
      o[0] = static_cast<uint8_t>(clamp(n[0], 0, 4));
      o[1] = static_cast<uint8_t>(clamp(n[1], 0, 10));
      o[2] = static_cast<uint8_t>(clamp(n[2], 0, 10));
      block[VB_BAD_PIXEL] = 1;
      if (print) printk("nf_index:%5d, bad_pixel:%5d,%5d,%5d", nf_index, o[0], o[1], o[2]);
    }
    a.passed(0, sent);
  }
  {
    const bool sent = load_le16(noise + ADJ_N_CM_ENABLE) == 1 && a.due(1, differs(cm, adj_work.chroma_median, 2));
    if (sent) {
      memcpy(adj_work.chroma_median, cm, sizeof cm);
      uint8_t* o = block + VB_CHROMA_MEDIAN_DATA;
      store_le16(o + 4, static_cast<uint16_t>(clamp(cm[0], 0, 256)));
      store_le16(o + 6, static_cast<uint16_t>(clamp(cm[1], 0, 256)));
      block[VB_CHROMA_MEDIAN] = 1;
      if (print) printk("nf_index:%5d, chroma_median:%5d,%5d", nf_index, load_le16(o + 4), load_le16(o + 6));
    }
    a.passed(1, sent);
  }
  {
    const bool sent = noise[ADJ_N_CFA_ENABLE] == 1 && a.due(2, differs(cfa, adj_work.cfa, 14));
    if (sent) {
      memcpy(adj_work.cfa, cfa, sizeof cfa);
      // The CFA record: bytes 0-3, u16 at 4-11, bytes 12-14, u32 from 16.
      uint8_t* o = block + VB_CFA_NOISE_DATA;
      int c[14];
      // The row order is not the record order: values 0-5 go to the u32 fields at 16-36, 6-8 to
      // bytes 12-14, 9-12 to the u16 fields at 4-10, and 13 to the u32 at 40. `c` keeps the
      // clamped values for the print.
      for (unsigned i = 0; i < 3; ++i) store_le32(o + 16 + 4 * i, static_cast<uint32_t>(c[i] = clamp(cfa[i], 1, 240)));
      for (unsigned i = 3; i < 6; ++i)
        store_le32(o + 16 + 4 * i, static_cast<uint32_t>(c[i] = clamp(cfa[i], 0, 16383)));
      for (unsigned i = 6; i < 9; ++i) o[12 + i - 6] = static_cast<uint8_t>(c[i] = clamp(cfa[i], 1, 240));
      for (unsigned i = 9; i < 13; ++i)
        store_le16(o + 4 + 2 * (i - 9), static_cast<uint16_t>(c[i] = clamp(cfa[i], 0, 16383)));
      store_le32(o + 40, static_cast<uint32_t>(c[13] = clamp(cfa[13], 0, 16383)));
      block[VB_CFA_NOISE] = 1;
      if (print)
        printk("nf_index:%5d, cfa:%5d%5d%5d%5d%5d%5d%5d%5d%5d%5d%5d%5d%5d%5d", nf_index, c[0], c[1], c[2], c[3], c[4],
               c[5], c[6], c[7], c[8], c[9], c[10], c[11], c[12], c[13]);
    }
    a.passed(2, sent);
  }
  {
    const bool sent = noise[ADJ_N_MCTF_ENABLE] == 1 && a.due(3, differs(mctf, adj_work.mctf, 6));
    if (sent) {
      memcpy(adj_work.mctf, mctf, sizeof adj_work.mctf);
      uint8_t* o = block + VB_SETTING_1100_DATA;
      // The values start at byte 1; byte 0 of this record is left as it was.
      for (unsigned i = 0; i < 6; ++i) o[1 + i] = static_cast<uint8_t>(clamp(mctf[i], 0, 255));
      block[VB_SETTING_1100] = 1;
      if (print) printk("nf_index:%5d, mctf:%5d%5d%5d %5d%5d%5d", nf_index, o[1], o[2], o[3], o[4], o[5], o[6]);
    }
    a.passed(3, sent);
  }
  {
    const bool sent = noise[ADJ_N_SF_ENABLE] == 1 && a.due(4, differs(sf, adj_work.spatial, 3));
    if (sent) {
      memcpy(adj_work.spatial, sf, sizeof adj_work.spatial);
      uint8_t* o = block + VB_SPATIAL_DATA;
      o[0] = static_cast<uint8_t>(clamp(sf[0], 0, 255));
      o[1] = static_cast<uint8_t>(clamp(sf[1], 0, 255));
      store_le16(o + 2, static_cast<uint16_t>(clamp(sf[2], 0, 255)));
      block[VB_SPATIAL] = 1;
      if (print) printk("nf_index:%5d, spatial_filter:%5d%5d%5d", nf_index, o[0], o[1], load_le16(o + 2));
    }
    a.passed(4, sent);
  }
  // The size must equal the number of items tried above, or the phase would skip or overrun an
  // item.
  a.end(5);

  // Group B: the sharpening items, all under sharp_enable.
  Group b{&adj_work.nf_phase_b, force};
  // While sharpening is disabled the phase still moves on by one per pass. The caches stay as they
  // are, so differences are found once it is enabled again.
  if (noise[ADJ_N_SHARP_ENABLE] == 1) {
    static const int32_t kLevelMax[7] = {255, 7, 255, 255, 255, 7, 255};
    // Shared by the two level items, which have the same seven-value form and limits. `cache` must
    // hold seven s16 (14 bytes); `changed_at` and `data_at` are offsets into the video block.
    auto level = [&](unsigned k, const int16_t* v, int16_t* cache, unsigned changed_at, unsigned data_at,
                     const char* head) {
      const bool sent = b.due(k, differs(v, cache, 7));
      if (sent) {
        memcpy(cache, v, 14);
        uint8_t* o = block + data_at;
        for (unsigned i = 0; i < 7; ++i) o[i] = static_cast<uint8_t>(clamp(v[i], 0, kLevelMax[i]));
        block[changed_at] = 1;
        if (print) log_bytes(head, nf_index, o, 7);
      }
      b.passed(k, sent);
    };
    level(0, lmin, adj_work.level_minimum, VB_LEVEL_MINIMUM, VB_LEVEL_MINIMUM_DATA, "level_minimum");
    level(1, overall, adj_work.level_overall, VB_LEVEL_OVERALL, VB_LEVEL_OVERALL_DATA, "sharp_level_overall");
    {
      // The 11-value row is split over four items: value 0 here, 1 for retain, 2-3 for the maximum
      // change, and 4-10 for the FIR strength and its six coefficients.
      const bool sent = b.due(2, eleven[0] != adj_work.high_freq);
      if (sent) {
        adj_work.high_freq = eleven[0];
        block[VB_LUMA_HF_NOISE_DATA] = static_cast<uint8_t>(clamp(eleven[0], 0, 255));
        block[VB_LUMA_HF_NOISE] = 1;
        if (print) printk("nf_index:%5d, high_freq:%5d", nf_index, block[VB_LUMA_HF_NOISE_DATA]);
      }
      b.passed(2, sent);
    }
    {
      const bool sent = b.due(3, eleven[1] != adj_work.retain);
      if (sent) {
        adj_work.retain = eleven[1];
        block[VB_RETAIN_DATA] = static_cast<uint8_t>(clamp(eleven[1], 0, 255));
        block[VB_RETAIN] = 1;
        if (print) printk("nf_index:%5d, sharp_retain:%5d", nf_index, block[VB_RETAIN_DATA]);
      }
      b.passed(3, sent);
    }
    {
      const bool sent = b.due(4, differs(eleven + 2, adj_work.max_change, 2));
      if (sent) {
        memcpy(adj_work.max_change, eleven + 2, sizeof adj_work.max_change);
        block[VB_MAX_CHANGE_DATA] = static_cast<uint8_t>(clamp(eleven[2], 0, 255));
        block[VB_MAX_CHANGE_DATA + 1] = static_cast<uint8_t>(clamp(eleven[3], 0, 255));
        block[VB_MAX_CHANGE] = 1;
        if (print)
          printk("nf_index:%5d, sharp_max_change:%5d%5d", nf_index, block[VB_MAX_CHANGE_DATA],
                 block[VB_MAX_CHANGE_DATA + 1]);
      }
      b.passed(4, sent);
    }
    {
      // Coefficients are not compared themselves. At strength -1 they are sent again whenever the
      // noise index differs from the one last sent; at other strengths only a change of strength
      // sends them.
      const bool changed = eleven[4] != adj_work.fir_strength || (eleven[4] == -1 && nf_index != adj_ctl.fir_nf);
      const bool sent = b.due(5, changed);
      if (sent) {
        // The lower limit is -max - 1, giving the ranges -32..31 (three times), -64..63, -128..127
        // and -256..255. Negative coefficients are stored as 16-bit two's complement.
        static const int16_t kCoeffMax[6] = {31, 31, 31, 63, 127, 255};
        adj_work.fir_strength = eleven[4];
        uint8_t* o = block + VB_FIR_DATA;
        // A strength of -1 is written as 0, while the cache keeps the -1.
        store_le32(o, static_cast<uint32_t>(clamp(eleven[4], 0, 192)));
        int c[6];
        for (unsigned i = 0; i < 6; ++i) {
          c[i] = clamp(eleven[5 + i], -kCoeffMax[i] - 1, kCoeffMax[i]);
          store_le16(o + 4 + 2 * i, static_cast<uint16_t>(c[i]));
        }
        block[VB_FIR] = 1;
        adj_ctl.fir_nf = nf_index;
        if (print)
          printk("nf_index:%5d, fir_strength:%5d  fir:%5d%5d%5d%5d%5d%5d", nf_index, static_cast<int>(load_le32(o)),
                 c[0], c[1], c[2], c[3], c[4], c[5]);
      }
      b.passed(5, sent);
    }
    {
      // The 256 bytes have no cache to compare; a noise index other than the one last sent stands
      // for a change.
      const bool sent = b.due(6, nf_index != adj_ctl.coring_nf);
      if (sent) {
        memcpy(block + VB_CORING_DATA, coring, sizeof coring);
        block[VB_CORING] = 1;
        adj_ctl.coring_nf = nf_index;
        if (print) log_bytes("coring", nf_index, coring, 12);
      }
      b.passed(6, sent);
    }
    b.end(7);
  } else {
    *b.phase = static_cast<uint8_t>((*b.phase + 1) % 7);
  }

  // 9.
  adj_ctl.force_nf = 0;
  adj_tables_seen.force_nf = 0;
  return 0;
}

}  // extern "C"
