/*
 * SBR and parametric-stereo bitstream writing (see sbrenc_bits.h).
 */
#include "sbrenc_bits.h"

namespace {

// The clamp keeps d - t->min inside the code and length arrays. The caller is not told when a
// difference was cut, so code that tracks the values a decoder rebuilds has to clamp for itself,
// as psenc_encode_bitstream does.
int put_huff(sbr_bitwriter* w, const sbr_huff* t, int d) {
  if (d < t->min) d = t->min;
  if (d > t->max) d = t->max;
  return sbr_bw_put(w, t->code[d - t->min], t->len[d - t->min]);
}

/* Bits for the pointer of a grid with n envelopes: ceil(log2(n + 1)). */
int pointer_bits(int n) {
  // The pointer takes the n + 1 values 0 to n: one envelope needs 1 bit, two or three need 2, four
  // need 3.
  int b = 0;
  while ((1 << b) < n + 1) b++;
  return b;
}

// Picks the Huffman table by step size (amp_res 0 is 1.5 dB), by level or balance values, and by
// delta direction. The direction must be the one announced in sbrenc_write_dtdf, as a decoder
// selects its table from that flag.
int env_table(int amp_res, int balance, int dt) {
  if (amp_res == 0)
    return balance ? (dt ? SBR_HUFF_T_BAL_15 : SBR_HUFF_F_BAL_15) : (dt ? SBR_HUFF_T_ENV_15 : SBR_HUFF_F_ENV_15);
  return balance ? (dt ? SBR_HUFF_T_BAL_30 : SBR_HUFF_F_BAL_30) : (dt ? SBR_HUFF_T_ENV_30 : SBR_HUFF_F_ENV_30);
}

/* PS quantiser thresholds. */
const int32_t kIidUp[7] = {0xA124AF, 0xFF65BA, 0x1C62457, 0x38A2563, 0x7ECC8DE, 0x13E82D8C, 0x46A12A30};
// Q23 ratios below 1 in falling order, each about the reciprocal of the kIidUp entry at the same
// index: 0.794 against 1.259 for the first. ps_quant_iid relies on both orders to stop at the
// first threshold not reached.
const int32_t kIidDown[7] = {0x65AC6A, 0x4026A8, 0x2413AB, 0x1214BB, 0x81366, 0x33707, 0xE7F9};
// Q31 correlations in falling order. The last entry is the smallest int32_t, so no input lies
// below it and ps_quant_icc never exceeds 7.
const int32_t kIcc[8] = {0x7BFC4C16, 0x6663DD1F,          0x4514F052,          0x1EDA7023,
                         0x04C85254, (int32_t)0xF60E6ABC, (int32_t)0xB06AAD1D, (int32_t)0x80000000};

}  // namespace

extern "C" {

// The area is not cleared here; sbr_bw_put stores zero bits as well as ones, so old contents do
// not leak into written positions.
void sbr_bw_init(sbr_bitwriter* w, uint8_t* buf, int32_t size) {
  w->buf = buf;
  w->size = size;
  w->bits = 0;
}

void sbr_bw_count_only(sbr_bitwriter* w) { sbr_bw_init(w, nullptr, 0); }

// Stores the bits from the highest down. With no area, or past its end, nothing is stored but the
// position still moves on, which lets the same element writers serve for counting and lets
// sbr_payload_end detect an overflow. n = 0 writes nothing.
int sbr_bw_put(sbr_bitwriter* w, uint32_t v, int n) {
  for (int i = n - 1; i >= 0; i--) {
    int32_t byte = w->bits >> 3;
    if (w->buf && byte < w->size) {
      // At bit position 10 this gives byte 1 and mask 0x20, the third bit from the top.
      uint8_t mask = (uint8_t)(0x80 >> (w->bits & 7));
      if ((v >> i) & 1)
        w->buf[byte] |= mask;
      else
        w->buf[byte] &= (uint8_t)~mask;
    }
    w->bits++;
  }
  return n;
}

int sbrenc_write_header(const sbrenc_header_data* h, sbr_bitwriter* w) {
  // Each optional group is left out when its fields equal the values a decoder assumes in its
  // absence. The header is thus 16 bits, plus 5 for the first group and 6 for the second.
  int extra1 = !(h->freq_scale == 2 && h->alter_scale == 1 && h->noise_bands == 2);
  int extra2 = !(h->limiter_bands == 2 && h->limiter_gains == 2 && h->interpol_freq == 1 && h->smoothing_mode == 1);
  int n = 0;
  n += sbr_bw_put(w, h->amp_res, 1);
  n += sbr_bw_put(w, h->start_freq, 4);
  n += sbr_bw_put(w, h->stop_freq, 4);
  n += sbr_bw_put(w, h->xover_band, 3);
  // Reserved bits.
  n += sbr_bw_put(w, 0, 2);
  n += sbr_bw_put(w, (uint32_t)extra1, 1);
  n += sbr_bw_put(w, (uint32_t)extra2, 1);
  if (extra1) {
    n += sbr_bw_put(w, h->freq_scale, 2);
    n += sbr_bw_put(w, h->alter_scale, 1);
    n += sbr_bw_put(w, h->noise_bands, 2);
  }
  if (extra2) {
    n += sbr_bw_put(w, h->limiter_bands, 2);
    n += sbr_bw_put(w, h->limiter_gains, 2);
    n += sbr_bw_put(w, h->interpol_freq, 1);
    n += sbr_bw_put(w, h->smoothing_mode, 1);
  }
  return n;
}

// Each frame class has its own layout, and the envelope count is not sent directly except for
// FIXFIX. In the other classes a decoder derives it from the relative border counts, so n_env must
// agree with n_rel_0 and n_rel_1 or the pointer width will differ.
int sbrenc_write_grid(const sbrenc_env_data* e, sbr_bitwriter* w) {
  const sbr_grid_t* g = &e->grid;
  int n = sbr_bw_put(w, g->frame_class, 2);
  switch (g->frame_class) {
    case SBR_FIXFIX: {
      // Sends the base-2 logarithm of the envelope count, so the count must be a power of two: 1,
      // 2, 4 and 8 become 0 to 3. One resolution bit then serves all envelopes.
      int l = 0;
      while ((1 << l) < g->n_env) l++;
      n += sbr_bw_put(w, (uint32_t)l, 2);
      n += sbr_bw_put(w, g->fixfix_res, 1);
      break;
    }
    case SBR_FIXVAR:
      n += sbr_bw_put(w, g->abs_bord_1, 2);
      n += sbr_bw_put(w, g->n_rel_1, 2);
      // Relative borders are even distances of 2 to 8 slots, sent as 0 to 3; a distance of 6 gives
      // (6 - 2) / 2 = 2.
      for (int i = 0; i < g->n_rel_1; i++) n += sbr_bw_put(w, (uint32_t)(g->rel_1[i] - 2) / 2, 2);
      n += sbr_bw_put(w, g->pointer, pointer_bits(g->n_env));
      // This class sends its resolutions from the last envelope back to the first, the reverse of
      // the other variable classes.
      for (int i = 0; i < g->n_env; i++) n += sbr_bw_put(w, g->freq_res[g->n_env - 1 - i], 1);
      break;
    case SBR_VARFIX:
      n += sbr_bw_put(w, g->abs_bord_0, 2);
      n += sbr_bw_put(w, g->n_rel_0, 2);
      for (int i = 0; i < g->n_rel_0; i++) n += sbr_bw_put(w, (uint32_t)(g->rel_0[i] - 2) / 2, 2);
      n += sbr_bw_put(w, g->pointer, pointer_bits(g->n_env));
      for (int i = 0; i < g->n_env; i++) n += sbr_bw_put(w, g->freq_res[i], 1);
      break;
    // Variable borders at both ends: both absolute borders and both counts come before either list
    // of distances.
    default:
      n += sbr_bw_put(w, g->abs_bord_0, 2);
      n += sbr_bw_put(w, g->abs_bord_1, 2);
      n += sbr_bw_put(w, g->n_rel_0, 2);
      n += sbr_bw_put(w, g->n_rel_1, 2);
      for (int i = 0; i < g->n_rel_0; i++) n += sbr_bw_put(w, (uint32_t)(g->rel_0[i] - 2) / 2, 2);
      for (int i = 0; i < g->n_rel_1; i++) n += sbr_bw_put(w, (uint32_t)(g->rel_1[i] - 2) / 2, 2);
      n += sbr_bw_put(w, g->pointer, pointer_bits(g->n_env));
      for (int i = 0; i < g->n_env; i++) n += sbr_bw_put(w, g->freq_res[i], 1);
      break;
  }
  return n;
}

int sbrenc_write_dtdf(const sbrenc_env_data* e, sbr_bitwriter* w) {
  int n = 0;
  for (int i = 0; i < e->info.n_env; i++) n += sbr_bw_put(w, e->df_env[i], 1);
  for (int i = 0; i < e->info.n_noise; i++) n += sbr_bw_put(w, e->df_noise[i], 1);
  return n;
}

static int write_invf(const sbrenc_env_data* e, sbr_bitwriter* w) {
  int n = 0;
  for (int i = 0; i < e->n_noise_bands; i++) n += sbr_bw_put(w, e->invf[i], 2);
  return n;
}

// In frequency direction the first band is sent as a plain value and the rest as Huffman-coded
// differences; in time direction every band, the first included, is a difference from earlier
// values. The balance flag counts only in a coupled pair.
int sbrenc_write_envelope(const sbrenc_env_data* e, int coupled, sbr_bitwriter* w) {
  int bal = coupled && e->balance;
  int n = 0;
  for (int env = 0; env < e->info.n_env; env++) {
    int dt = e->df_env[env];
    const sbr_huff* t = sbr_huff_table(env_table(e->amp_res, bal, dt));
    int start = 0;
    if (!dt) {
      // The start value takes 7 bits at 1.5 dB steps and 6 at 3 dB, one fewer for balance values.
      int bits = (e->amp_res ? 6 : 7) - bal;
      n += sbr_bw_put(w, (uint32_t)(uint8_t)e->env[env][0], bits);
      start = 1;
    }
    for (int b = start; b < e->n_bands[env]; b++) n += put_huff(w, t, e->env[env][b]);
  }
  return n;
}

int sbrenc_write_noise(const sbrenc_env_data* e, int coupled, sbr_bitwriter* w) {
  int bal = coupled && e->balance;
  int n = 0;
  for (int q = 0; q < e->info.n_noise; q++) {
    int start = 0;
    const sbr_huff* t;
    if (!e->df_noise[q]) {
      n += sbr_bw_put(w, (uint32_t)(uint8_t)e->noise[q][0], 5);
      start = 1;
      // Noise floors have no frequency-direction tables of their own and share the 3 dB envelope
      // ones; only the time direction has separate tables.
      t = sbr_huff_table(bal ? SBR_HUFF_F_BAL_30 : SBR_HUFF_F_ENV_30);
    } else {
      t = sbr_huff_table(bal ? SBR_HUFF_T_NOISE_BAL_30 : SBR_HUFF_T_NOISE_30);
    }
    for (int b = start; b < e->n_noise_bands; b++) n += put_huff(w, t, e->noise[q][b]);
  }
  return n;
}

int sbrenc_write_sinusoids(const sbrenc_env_data* e, sbr_bitwriter* w) {
  int n = sbr_bw_put(w, e->add_harmonic_flag, 1);
  if (e->add_harmonic_flag)
    for (int b = 0; b < e->n_high; b++) n += sbr_bw_put(w, e->add_harmonic[b], 1);
  return n;
}

// Writes the extended-data flag, the byte count, the PS bits and zero padding. With ps set, this
// advances the PS coder's state even if w only counts, so it cannot serve as a repeatable dry run.
int sbrenc_write_extended_data(ps_bitstream_t* ps, int force_header, sbr_bitwriter* w) {
  if (!ps) return sbr_bw_put(w, 0, 1);
  psenc_encode_bitstream(ps, force_header);
  int bits = ps->out.bits - ps->read_out;
  int size = (bits + 7) / 8;
  int n = sbr_bw_put(w, 1, 1);
  // Sizes up to 14 fit the 4-bit field; 15 is an escape followed by the excess in 8 bits, so 20
  // bytes go out as 15 and 5. The largest codable size, 15 + 255 = 270, equals the PS area.
  if (size > 14) {
    n += sbr_bw_put(w, 15, 4);
    n += sbr_bw_put(w, (uint32_t)(size - 15), 8);
  } else {
    n += sbr_bw_put(w, (uint32_t)size, 4);
  }
  // Copied bit by bit because the writer is usually not at a byte boundary here.
  for (int i = 0; i < bits; i++) {
    int p = ps->read_out + i;
    n += sbr_bw_put(w, (uint32_t)(ps->area[p >> 3] >> (7 - (p & 7))) & 1, 1);
  }
  // The size announced is in whole bytes, so the remainder is filled: 45 bits need 6 bytes and 3
  // zero bits.
  n += sbr_bw_put(w, 0, size * 8 - bits);
  /* The payload is read out: the next frame starts empty. */
  sbr_bw_init(&ps->out, ps->area, (int32_t)sizeof ps->area);
  ps->read_out = 0;
  return n;
}

/* Header flag and, when it is set, the header. */
static int write_header_flag(const sbrenc_header_data* h, sbr_bitwriter* w) {
  int n = sbr_bw_put(w, h->send_header, 1);
  if (h->send_header) n += sbrenc_write_header(h, w);
  return n;
}

// The PS coder is told to send its header whenever the SBR header goes out, so a decoder can start
// both at the same frame.
static int write_data_single(const sbrenc_header_data* h, const sbrenc_env_data* e, ps_bitstream_t* ps,
                             sbr_bitwriter* w) {
  int n = sbr_bw_put(w, 0, 1); /* bs_data_extra */
  n += sbrenc_write_grid(e, w);
  n += sbrenc_write_dtdf(e, w);
  n += write_invf(e, w);
  n += sbrenc_write_envelope(e, 0, w);
  n += sbrenc_write_noise(e, 0, w);
  n += sbrenc_write_sinusoids(e, w);
  n += sbrenc_write_extended_data(ps, h->send_header, w);
  return n;
}

// The order of parts differs between the modes. A coupled pair sends one grid and one set of
// inverse-filtering modes, taken from l, so r's envelope and noise counts and resolutions must
// match l's; each channel's noise then follows its envelopes. Uncoupled channels send both
// envelopes before both noise floors.
static int write_data_pair(const sbrenc_env_data* l, const sbrenc_env_data* r, int coupled, sbr_bitwriter* w) {
  int n = sbr_bw_put(w, 0, 1); /* bs_data_extra */
  n += sbr_bw_put(w, (uint32_t)coupled, 1);
  if (coupled) {
    n += sbrenc_write_grid(l, w);
    n += sbrenc_write_dtdf(l, w);
    n += sbrenc_write_dtdf(r, w);
    n += write_invf(l, w);
    n += sbrenc_write_envelope(l, 1, w);
    n += sbrenc_write_noise(l, 1, w);
    n += sbrenc_write_envelope(r, 1, w);
    n += sbrenc_write_noise(r, 1, w);
  } else {
    n += sbrenc_write_grid(l, w);
    n += sbrenc_write_grid(r, w);
    n += sbrenc_write_dtdf(l, w);
    n += sbrenc_write_dtdf(r, w);
    n += write_invf(l, w);
    n += write_invf(r, w);
    n += sbrenc_write_envelope(l, 0, w);
    n += sbrenc_write_envelope(r, 0, w);
    n += sbrenc_write_noise(l, 0, w);
    n += sbrenc_write_noise(r, 0, w);
  }
  n += sbrenc_write_sinusoids(l, w);
  n += sbrenc_write_sinusoids(r, w);
  // A pair never carries PS, so only the cleared flag is written.
  n += sbrenc_write_extended_data(nullptr, 0, w);
  return n;
}

int sbrenc_write_data(int type, const sbrenc_header_data* h, const sbrenc_env_data* l, const sbrenc_env_data* r,
                      int coupled, ps_bitstream_t* ps, sbr_bitwriter* w) {
  switch (type) {
    case SBRENC_ELEMENT_SINGLE: return write_data_single(h, l, ps, w);
    case SBRENC_ELEMENT_PAIR: return write_data_pair(l, r, coupled, w);
    default: return 0;
  }
}

int sbrenc_write_sce(const sbrenc_header_data* h, const sbrenc_env_data* e, sbr_bitwriter* w, ps_bitstream_t* ps,
                     sbrenc_bit_counts* counts) {
  int hb = write_header_flag(h, w);
  int db = sbrenc_write_data(SBRENC_ELEMENT_SINGLE, h, e, nullptr, 0, ps, w);
  if (counts) {
    counts->header_bits = hb;
    counts->data_bits = db;
  }
  return hb + db;
}

int sbrenc_write_cpe(const sbrenc_header_data* h, const sbrenc_env_data* l, const sbrenc_env_data* r, int coupled,
                     sbr_bitwriter* w, sbrenc_bit_counts* counts) {
  int hb = write_header_flag(h, w);
  int db = sbrenc_write_data(SBRENC_ELEMENT_PAIR, h, l, r, coupled, nullptr, w);
  if (counts) {
    counts->header_bits = hb;
    counts->data_bits = db;
  }
  return hb + db;
}

int sbrenc_count_cpe(const sbrenc_header_data* h, const sbrenc_env_data* l, const sbrenc_env_data* r, int coupled,
                     const sbr_bitwriter* w, sbrenc_bit_counts* counts) {
  /* A copy of the writer's state that counts without storing: the
   * writer and its bytes stay as they were. */
  sbr_bitwriter copy = *w;
  // Without an area sbr_bw_put only advances the copy's position. The counts record is still
  // overwritten, so a dry run through sbr_count_cpe replaces the payload's counts until the real
  // write sets them again.
  copy.buf = nullptr;
  return sbrenc_write_cpe(h, l, r, coupled, &copy, counts);
}

/* ---- payload framing ------------------------------------------------------ */

void sbr_payload_init(sbr_payload_t* p, uint8_t* area, int32_t size) {
  sbr_bw_init(&p->w, area, size);
  p->crc = 0;
  p->start = 0;
  p->counts.header_bits = p->counts.data_bits = 0;
  p->fill_bits = 0;
  p->bytes = 0;
}

// Needs sbr_payload_init first, which supplies the area cleared here. The placeholders reserve
// room that sbr_payload_end overwrites once the content is known.
void sbr_payload_begin(sbr_payload_t* p, int crc) {
  for (int32_t i = 0; i < p->w.size; i++) p->w.buf[i] = 0;
  p->w.bits = 0;
  p->crc = crc;
  p->counts.header_bits = p->counts.data_bits = 0;
  sbr_bw_put(&p->w, 0, 4); /* extension type, set at the end */
  if (crc) sbr_bw_put(&p->w, 0, 10);
  // Bit 4 without CRC, bit 14 with it: the first bit the CRC covers.
  p->start = p->w.bits;
}

int32_t sbr_payload_end(sbr_payload_t* p) {
  sbr_bitwriter* w = &p->w;
  // The outer mask turns 8 into 0 for a position already on a byte boundary; position 45 gives 3
  // fill bits and 6 bytes.
  p->fill_bits = (8 - (w->bits & 7)) & 7;
  sbr_bw_put(w, 0, p->fill_bits);
  int32_t size = w->bits / 8;
  /* A payload beyond the limit (or the writer's area) goes out empty. */
  p->bytes = size > SBR_PAYLOAD_MAX || size > w->size ? 0 : size;
  // A second writer on the same area rewrites the reserved head while w keeps its end position,
  // which the CRC loop needs.
  sbr_bitwriter head;
  sbr_bw_init(&head, w->buf, w->size);
  sbr_bw_put(&head, p->crc ? 14 : 13, 4);
  // Skipping a dropped payload also keeps the loop below from reading beyond the area, since
  // w->bits may have counted past it.
  if (p->crc && p->bytes) {
    /* CRC-10 (x^10 + x^9 + x^5 + x^4 + x + 1) over everything after the
     * CRC field, the fill bits included, as a decoder checks it. */
    uint32_t crc = 0;
    for (int32_t i = p->start; i < w->bits; i++) {
      uint32_t bit = (w->buf[i >> 3] >> (7 - (i & 7))) & 1;
      uint32_t top = (crc >> 9) & 1;
      crc = (crc << 1) & 0x3ff;
      // 0x233 holds the polynomial's terms below x^10; the x^10 term is the bit just shifted out.
      // Data bits enter at the top of the register, which starts at 0.
      if (top ^ bit) crc ^= 0x233;
    }
    // The head writer stands at bit 4 after the type, so the CRC lands in its reserved field.
    sbr_bw_put(&head, crc, 10);
  }
  return p->bytes;
}

/* ---- parametric stereo ---------------------------------------------------- */

void ps_bitstream_init(ps_bitstream_t* ps, int bands20) {
  // Zeroing leaves both parameter pointers null, which the coder reads as index 0 in every band,
  // and header_sent clear, so the first frame carries a PS header.
  uint8_t* p = (uint8_t*)ps;
  for (unsigned i = 0; i < sizeof *ps; i++) p[i] = 0;
  ps->bands20 = (uint8_t)(bands20 ? 1 : 0);
  ps->n_bands = bands20 ? 20 : 10;
  sbr_bw_init(&ps->out, ps->area, (int32_t)sizeof ps->area);
}

// Returns an index from -7 to 7, the number of thresholds passed on either side of a ratio of 1. A
// ratio of 2.0 (0x1000000) passes two entries of kIidUp and gives 2; 0.5 gives -2. Zero passes all
// of kIidDown and gives -7.
int ps_quant_iid(int32_t v) {
  if (v >= kIidDown[0] && v <= kIidUp[0]) return 0;
  int k = 0;
  if (v > kIidUp[0]) {
    while (k < 7 && kIidUp[k] <= v) k++;
    return k;
  }
  while (k < 7 && kIidDown[k] >= v) k++;
  return -k;
}

// Counts the thresholds above v, so index 0 is the highest correlation and 7 the lowest:
// 0x7fffffff gives 0, a correlation of 0 gives 5.
int ps_quant_icc(int32_t v) {
  int k = 0;
  for (int i = 0; i < 8; i++)
    if (kIcc[i] > v) k++;
  return k;
}

// Quantises both parameters, prices them in frequency and time direction, then writes header,
// envelope count and the cheaper codes. The previous indices kept in ps must equal those a decoder
// holds, because time differences build on them.
int psenc_encode_bitstream(ps_bitstream_t* ps, int force_header) {
  // Unread bits would otherwise be mixed with this frame's; sbrenc_write_extended_data empties the
  // writer after copying.
  if (ps->out.bits > ps->read_out) return -1;
  int nb = ps->n_bands;
  int8_t iid[PS_MAX_BANDS], icc[PS_MAX_BANDS];
  int iid_off = 1, icc_off = 1;
  const sbr_huff* fi = sbr_huff_table(PS_HUFF_F_IID);
  const sbr_huff* ti = sbr_huff_table(PS_HUFF_T_IID);
  const sbr_huff* fc = sbr_huff_table(PS_HUFF_F_ICC);
  const sbr_huff* tc = sbr_huff_table(PS_HUFF_T_ICC);
  /* Indices within the coarse level range and the correlation range (the
   * difference tables cover every step between them). */
  int iid_lim = fi->max / 2;
  int icc_lim = fc->max;
  for (int b = 0; b < nb; b++) {
    int qi = ps->iid ? ps_quant_iid(ps->iid[b]) : 0;
    int qc = ps->icc ? ps_quant_icc(ps->icc[b]) : 0;
    if (qi > iid_lim) qi = iid_lim;
    if (qi < -iid_lim) qi = -iid_lim;
    if (qc > icc_lim) qc = icc_lim;
    iid[b] = (int8_t)qi;
    icc[b] = (int8_t)qc;
    // A parameter whose indices are zero in every band is switched off in the header and sends no
    // codes.
    if (iid[b]) iid_off = 0;
    if (icc[b]) icc_off = 0;
  }
  int f_iid = 0, t_iid = 0, f_icc = 0, t_icc = 0, all_zero = 1;
  int8_t d_fi[PS_MAX_BANDS], d_ti[PS_MAX_BANDS], d_fc[PS_MAX_BANDS], d_tc[PS_MAX_BANDS];
  for (int b = 0; b < nb; b++) {
    // Frequency differences start from 0: indices 3, 5, 4 become 3, 2, -1.
    d_fi[b] = (int8_t)(b ? iid[b] - iid[b - 1] : iid[b]);
    d_ti[b] = (int8_t)(iid[b] - ps->prev_iid[b]);
    d_fc[b] = (int8_t)(b ? icc[b] - icc[b - 1] : icc[b]);
    d_tc[b] = (int8_t)(icc[b] - ps->prev_icc[b]);
    f_iid += sbr_huff_bits(fi, d_fi[b]);
    t_iid += sbr_huff_bits(ti, d_ti[b]);
    f_icc += sbr_huff_bits(fc, d_fc[b]);
    t_icc += sbr_huff_bits(tc, d_tc[b]);
    if (d_ti[b] || d_tc[b]) all_zero = 0;
  }
  /* The indices sent are the ones the decoder will hold. */
  int iid_dt = !force_header && t_iid < f_iid;
  int icc_dt = !force_header && t_icc < f_icc;
  // The on/off flags exist only in the header, so a change in either one requires a new header.
  int header = !ps->header_sent || force_header || iid_off != ps->prev_iid_off || icc_off != ps->prev_icc_off;
  // When no index changed since the last frame, no envelope is sent and the decoder keeps its
  // values. Such a payload is 6 bits: 2 of extension id, 1 header flag, 1 frame class and 2 of
  // envelope count.
  int hold = !force_header && all_zero && !header;
  sbr_bitwriter* w = &ps->out;
  sbr_bw_put(w, 2, 2); /* EXTENSION_ID_PS */
  sbr_bw_put(w, (uint32_t)header, 1);
  if (header) {
    ps->header_sent = 1;
    /* iid_mode / icc_mode 0 or 1: 10 or 20 bands with the coarse IID
     * steps the quantiser uses (the fine-step modes 3..5 are never coded). */
    sbr_bw_put(w, (uint32_t)!iid_off, 1);
    if (!iid_off) sbr_bw_put(w, ps->bands20, 3);
    sbr_bw_put(w, (uint32_t)!icc_off, 1);
    if (!icc_off) sbr_bw_put(w, ps->bands20, 3);
    sbr_bw_put(w, 0, 1); /* enable_ext */
  }
  sbr_bw_put(w, 0, 1); /* frame_class */
  sbr_bw_put(w, hold ? 0u : 1u, 2);
  if (!hold) {
    int8_t prev;
    if (!iid_off) {
      sbr_bw_put(w, (uint32_t)iid_dt, 1);
      prev = 0;
      for (int b = 0; b < nb; b++) {
        const sbr_huff* t = iid_dt ? ti : fi;
        // In frequency direction the difference is taken from the rebuilt neighbour, not from
        // d_fi, so a clamped step is made up in the next band instead of shifting all later ones.
        int d = iid_dt ? d_ti[b] : iid[b] - prev;
        if (d < t->min) d = t->min;
        if (d > t->max) d = t->max;
        sbr_bw_put(w, t->code[d - t->min], t->len[d - t->min]);
        // Replaces the index with what the decoder rebuilds; this is the value stored for the next
        // frame's time differences.
        iid[b] = (int8_t)((iid_dt ? ps->prev_iid[b] : prev) + d);
        prev = iid[b];
      }
    }
    if (!icc_off) {
      sbr_bw_put(w, (uint32_t)icc_dt, 1);
      prev = 0;
      for (int b = 0; b < nb; b++) {
        const sbr_huff* t = icc_dt ? tc : fc;
        int d = icc_dt ? d_tc[b] : icc[b] - prev;
        if (d < t->min) d = t->min;
        if (d > t->max) d = t->max;
        sbr_bw_put(w, t->code[d - t->min], t->len[d - t->min]);
        icc[b] = (int8_t)((icc_dt ? ps->prev_icc[b] : prev) + d);
        prev = icc[b];
      }
    }
  }
  for (int b = 0; b < nb; b++) {
    if (!hold) {
      // A switched-off parameter counts as 0 in every band, so time coding can resume from 0. A
      // held frame leaves the stored indices alone.
      ps->prev_iid[b] = iid_off ? 0 : iid[b];
      ps->prev_icc[b] = icc_off ? 0 : icc[b];
    }
  }
  // Updated only after the header decision above, which compares against the previous frame's
  // flags.
  ps->prev_iid_off = (uint8_t)iid_off;
  ps->prev_icc_off = (uint8_t)icc_off;
  return ps->out.bits;
}

}  // extern "C"
