// SBR payload reading: CRC, header and its reset rule, grids, delta
// directions, inverse-filtering modes, envelope and noise values, sinusoid
// flags and extended data; the frequency tables, patches and limiter bands
// rebuilt on a reset. Every read is bounded by the payload: a reader past
// its end returns zeros and the frame is refused.
#include "sbr_dec.h"

namespace aacdec {

using namespace acodec;

// One value of a difference code: bits are taken one at a time until a code
// of the table matches. 0 and *ok = 0 for a code the table lacks.
int sbr_huff_read(acodec_bits_t* bs, int which, int* ok) {
  // The table is searched linearly for each code length, and the position of the match is the
  // value less t->min. *ok is only ever cleared here, so a caller sets it to 1 once and can test
  // it after a whole run of values.
  const sbr_huff* t = sbr_huff_table(which);
  int n = t->max - t->min + 1;
  uint32_t v = 0;
  for (int len = 1; len <= 24; ++len) {
    v = (v << 1) | bs_read_bit(bs);
    // A reader that has run dry leaves the loop at once and ends as an unknown code, so zeros
    // delivered past the end cannot match an entry.
    if (bs->overrun) break;
    for (int i = 0; i < n; ++i)
      if (t->len[i] == len && t->code[i] == v) return t->min + i;
  }
  *ok = 0;
  return 0;
}

namespace {

// Bits needed to hold v: 1 gives 1, 2 and 3 give 2, 4 and 5 give 3. The grid reader takes this as
// the width of a pointer that must be able to reach the envelope count.
int bit_length(int v) {
  int n = 0;
  while (v) {
    ++n;
    v >>= 1;
  }
  return n;
}

// Builds f_lim from h->t and h->patch, so both must already belong to the current header. Returns
// -1 when the borders left do not make 1 to 12 bands, 12 being what the 13 entries of f_lim can
// delimit.
int limiter_tables(sbr_header* h) {
  const sbr_freq_tables& t = h->t;
  // Setting 0 makes one limiter band of the whole SBR range. It has to leave here because the
  // setting less one indexes kPerOctave below.
  if (h->limiter_bands == 0) {
    h->n_lim = 1;
    h->f_lim[0] = t.kx;
    h->f_lim[1] = t.k2;
    return 0;
  }
  // Candidates: the low-resolution borders and the patch borders.
  uint8_t b[SBR_MAX_LOW + 8];
  uint8_t patch[SBR_MAX_LOW + 8] = {0};
  int n = 0;
  for (int i = 0; i <= t.n_low; ++i) b[n++] = t.f_low[i];
  const sbr_patch_set& ps = h->patch;
  // Patch 0 is left out since its target is kx, the lower edge of the range.
  for (int p = 1; p < ps.num; ++p) b[n++] = ps.target[p];
  sbr_sort_bytes(b, n);
  // The flags are set by value after the sort, which would otherwise separate them from their
  // borders. Equal borders therefore carry the same flag, and k2 counts as a patch border so that
  // thinning cannot remove the upper edge.
  for (int i = 0; i < n; ++i) {
    for (int p = 0; p < ps.num; ++p)
      if (b[i] == ps.target[p]) patch[i] = 1;
    if (b[i] == t.k2) patch[i] = 1;
  }
  // Bands per octave 1.2, 2, 3 (Q16); a pair closer than 0.49 band drops one.
  static const int32_t kPerOctave[3] = {78643, 131072, 196608};
  // Example with setting 2 (2 bands per octave): borders 10 and 12 are about 0.263 octave apart,
  // which is 0.53 band, and both stay; 10 and 11 are about 0.138 octave apart, 0.28 band, and one
  // goes.
  int32_t per = kPerOctave[h->limiter_bands - 1];
  int i = 1;
  while (i < n) {
    int lo = b[i - 1], hi = b[i];
    int drop = hi == lo;
    if (!drop && lo > 0) {
      int64_t oct = sbr_log2_int_q16(hi) - sbr_log2_int_q16(lo);
      drop = (oct * per) >> 16 <= 32113;  // 0.49 in Q16
    }
    // Two distinct patch borders both stay however close they are, while of two equal borders the
    // second goes even if both are flagged.
    if (drop) {
      // Keep a patch border when one of the two is.
      int gone = (patch[i] && !patch[i - 1]) ? i - 1 : i;
      if (patch[i] && patch[i - 1]) gone = -1;
      if (hi == lo) gone = i;
      if (gone >= 0) {
        // After a removal i stays put, so the surviving border is compared with its new upper
        // neighbour. When the lower one went, the gap below the survivor has only grown and needs
        // no second look.
        for (int j = gone; j + 1 < n; ++j) {
          b[j] = b[j + 1];
          patch[j] = patch[j + 1];
        }
        --n;
        continue;
      }
    }
    ++i;
  }
  if (n - 1 < 1 || n - 1 > 12) return -1;
  h->n_lim = static_cast<uint8_t>(n - 1);
  for (int j = 0; j < n; ++j) h->f_lim[j] = b[j];
  return 0;
}

}  // namespace

int sbr_sinusoidal_read(acodec_bits_t* bs, const sbr_header* h, sbr_frame_data* f) {
  f->add_harmonic_flag = static_cast<uint8_t>(bs_read_bit(bs));
  // All entries are cleared first, so flags of an earlier frame do not survive above n_high or
  // when the flag bit is 0.
  for (int i = 0; i < SBR_MAX_HIGH; ++i) f->add_harmonic[i] = 0;
  if (f->add_harmonic_flag)
    for (int i = 0; i < h->t.n_high; ++i) f->add_harmonic[i] = static_cast<uint8_t>(bs_read_bit(bs));
  return !bs->overrun;
}

int sbr_dtdf_read(acodec_bits_t* bs, sbr_frame_data* f) {
  // A 1 selects the time-direction tables in the value readers; a 0 selects the frequency
  // direction, whose first value is a plain number rather than a code. The counts come from the
  // grid, which must have been read and checked before.
  for (int e = 0; e < f->grid.num_env; ++e) f->df_env[e] = static_cast<uint8_t>(bs_read_bit(bs));
  for (int q = 0; q < f->grid.num_noise; ++q) f->df_noise[q] = static_cast<uint8_t>(bs_read_bit(bs));
  return !bs->overrun;
}

namespace {

void invf_read(acodec_bits_t* bs, const sbr_header* h, sbr_frame_data* f) {
  // Returns no status: an overrun here is noticed by the envelope read that follows.
  for (int q = 0; q < h->t.n_noise; ++q) f->invf[q] = static_cast<uint8_t>(bs_read_bits(bs, 2));
}

// A single channel element may carry parametric stereo (mode 4).
int mono_mode(const sbr_header* h) { return h->channel_mode == 1 || h->channel_mode == 4; }

}  // namespace

int sbr_envelope_read(acodec_bits_t* bs, const sbr_header* h, sbr_frame_data* f) {
  int amp = f->grid.frame_class == 0 && f->grid.num_env == 1 ? 0 : h->amp_res;
  f->amp_res = static_cast<uint8_t>(amp);
  int bal = f->coupling == 2;
  int shift = bal ? 1 : 0;
  // The start value has 7 bits in fine steps and 6 in coarse ones, one fewer for a balance channel
  // because its values are doubled: a balance value coded as 20 is stored as 40.
  int start_bits = (amp ? 6 : 7) - shift;
  int t_tab = amp ? (bal ? SBR_HUFF_T_BAL_30 : SBR_HUFF_T_ENV_30) : (bal ? SBR_HUFF_T_BAL_15 : SBR_HUFF_T_ENV_15);
  int f_tab = amp ? (bal ? SBR_HUFF_F_BAL_30 : SBR_HUFF_F_ENV_30) : (bal ? SBR_HUFF_F_BAL_15 : SBR_HUFF_F_ENV_15);
  int ok = 1, total = 0;
  for (int e = 0; e < f->grid.num_env; ++e) {
    int n = f->grid.freq_res[e] ? h->t.n_high : h->t.n_low;
    total += n;
    // Checked before the envelope's values are read, so a refused frame stops without storing
    // them.
    if (total > SBR_MAX_ENV_VALUES) return 0;
    for (int b = 0; b < n; ++b) {
      int v;
      if (f->df_env[e] == 0 && b == 0)
        v = static_cast<int>(bs_read_bits(bs, start_bits));
      else
        v = sbr_huff_read(bs, f->df_env[e] ? t_tab : f_tab, &ok);
      f->env[e][b] = static_cast<int16_t>(v << shift);
    }
  }
  // An unknown code does not stop the loops; it clears ok, and the values stored until then are
  // refused as a whole.
  return ok && !bs->overrun;
}

int sbr_noise_read(acodec_bits_t* bs, const sbr_header* h, sbr_frame_data* f) {
  int bal = f->coupling == 2;
  int shift = bal ? 1 : 0;
  int ok = 1;
  for (int q = 0; q < f->grid.num_noise; ++q)
    for (int b = 0; b < h->t.n_noise; ++b) {
      int v;
      if (f->df_noise[q] == 0 && b == 0)
        v = static_cast<int>(bs_read_bits(bs, 5));
      else if (f->df_noise[q] == 0)
        v = sbr_huff_read(bs, bal ? SBR_HUFF_F_BAL_30 : SBR_HUFF_F_ENV_30, &ok);
      else
        v = sbr_huff_read(bs, bal ? SBR_HUFF_T_NOISE_BAL_30 : SBR_HUFF_T_NOISE_30, &ok);
      f->noise[q][b] = static_cast<int16_t>(v << shift);
    }
  return ok && !bs->overrun;
}

// Elements of a 2-bit id within the data's byte budget; anything after an
// element that is not read is skipped with the rest of the budget.
int sbr_extended_data_read(acodec_bits_t* bs, sbr_header* h, ps_data* ps) {
  if (!bs_read_bit(bs)) return 1;
  int size = static_cast<int>(bs_read_bits(bs, 4));
  // A size of 15 is an escape: a further byte of 20 gives 35 bytes, a budget of 280 bits.
  if (size == 15) size += static_cast<int>(bs_read_bits(bs, 8));
  int bits = 8 * size;
  if (bits > bs_bits_left(bs)) return 0;
  int ps_read = 0;
  // Fewer than 8 bits left are treated as padding, not as another element.
  while (bits > 7) {
    int id = static_cast<int>(bs_read_bits(bs, 2));
    bits -= 2;
    // Tested before the ps pointer, so a pair element's parametric stereo refuses the frame
    // although its ps is null and nothing would be read into it.
    if (id == 2 && (ps_read || !mono_mode(h))) return 0;
    if (id != 2 || !ps) break;
    bits -= ps_data_read(ps, bs, bits);
    // The mode stays 4 in the header, and mono_mode accepts it for the following frames, until the
    // next header sets it to 1 again.
    h->channel_mode = 4;
    ps_read = 1;
  }
  // A negative budget means the element took more bits than the data declared.
  if (bits < 0) return 0;
  while (bits > 0) {
    int k = bits > 16 ? 16 : bits;
    bs_skip_bits(bs, k);
    bits -= k;
  }
  return !bs->overrun;
}

int sbr_single_channel_element(sbr_header* h, sbr_frame_data* f, acodec_bits_t* bs, ps_data* ps) {
  if (!mono_mode(h)) {
    // State 1 makes the payload reader return without setting the error flag, and makes the next
    // header count as a reset whatever its fields are.
    h->state = 1;
    return 0;
  }
  if (bs_read_bit(bs)) bs_skip_bits(bs, 4);
  f->coupling = 0;
  // The order is that of the bitstream, and the short-circuit keeps it: the grid has to pass its
  // check before its counts drive the reads that follow.
  if (!sbr_grid_read(bs, &f->grid) || !sbr_grid_check(&f->grid, h->time_slots) || !sbr_dtdf_read(bs, f)) return 0;
  invf_read(bs, h, f);
  if (!sbr_envelope_read(bs, h, f) || !sbr_noise_read(bs, h, f) || !sbr_sinusoidal_read(bs, h, f)) return 0;
  return sbr_extended_data_read(bs, h, ps);
}

int sbr_channel_pair_element(sbr_header* h, sbr_frame_data* l, sbr_frame_data* r, acodec_bits_t* bs) {
  if (h->channel_mode != 2) {
    h->state = 1;
    return 0;
  }
  if (bs_read_bit(bs)) bs_skip_bits(bs, 8);
  int coupled = static_cast<int>(bs_read_bit(bs));
  l->coupling = coupled ? 1 : 0;
  r->coupling = coupled ? 2 : 0;
  if (!sbr_grid_read(bs, &l->grid) || !sbr_grid_check(&l->grid, h->time_slots)) return 0;
  // The grid is copied before the directions are read, because the second channel's own envelope
  // and noise counts are needed there.
  if (coupled)
    r->grid = l->grid;
  else if (!sbr_grid_read(bs, &r->grid) || !sbr_grid_check(&r->grid, h->time_slots))
    return 0;
  if (!sbr_dtdf_read(bs, l) || !sbr_dtdf_read(bs, r)) return 0;
  invf_read(bs, h, l);
  if (coupled)
    for (int q = 0; q < SBR_MAX_NOISE; ++q) r->invf[q] = l->invf[q];
  else
    invf_read(bs, h, r);
  // The bitstream interleaves differently: coupled, each channel's envelopes are followed by its
  // noise floors; uncoupled, both channels' envelopes come before both noise floors.
  if (coupled) {
    if (!sbr_envelope_read(bs, h, l) || !sbr_noise_read(bs, h, l) || !sbr_envelope_read(bs, h, r) ||
        !sbr_noise_read(bs, h, r))
      return 0;
  } else {
    if (!sbr_envelope_read(bs, h, l) || !sbr_envelope_read(bs, h, r) || !sbr_noise_read(bs, h, l) ||
        !sbr_noise_read(bs, h, r))
      return 0;
  }
  if (!sbr_sinusoidal_read(bs, h, l) || !sbr_sinusoidal_read(bs, h, r)) return 0;
  return sbr_extended_data_read(bs, h, nullptr);
}

int sbr_patches(sbr_patch_set* p, const sbr_freq_tables* t, uint32_t rate) {
  int n = 0;
  if (sbr_patch_table(t, rate, p->src, p->bands, &n) < 0) return -1;
  p->num = static_cast<uint8_t>(n);
  // Targets stack up from kx: with kx 20 and patches of 12 and 8 bands they are 20 and 32, and end
  // is 40. With k2 at 44, bands 40 to 43 get no patch.
  int k = t->kx, lowest = t->kx;
  for (int i = 0; i < n; ++i) {
    p->target[i] = static_cast<uint8_t>(k);
    k += p->bands[i];
    if (p->src[i] < lowest) lowest = p->src[i];
  }
  p->lowest = static_cast<uint8_t>(lowest);
  p->end = static_cast<uint8_t>(k < t->k2 ? k : t->k2);
  return 0;
}

int sbr_hf_channel_init(sbr_channel* ch, sbr_patch_set* p, const sbr_freq_tables* t, uint32_t rate, int time_slots,
                        int channel) {
  if (time_slots != 16) return 1;
  for (int j = 0; j < 2; ++j)
    for (int k = 0; k < 64; ++k) ch->x[j][k][0] = ch->x[j][k][1] = 0;
  // The patch set is shared by both channels, so only channel 0 writes it.
  if (channel != 0) return 0;
  if (t->k2 == 0) {  // no header has given tables yet
    *p = sbr_patch_set{};
    return 0;
  }
  return sbr_patches(p, t, rate) < 0 ? 1 : 0;
}

int sbr_header_reset_channel(sbr_channel* ch, sbr_header* h, int index) {
  if (sbr_hf_channel_init(ch, &h->patch, &h->t, h->rate, h->time_slots, index)) return -1;
  // Runs after the HF set-up because the limiter borders include the patch targets just computed.
  if (index == 0 && limiter_tables(h) < 0) return -1;
  return 0;
}

int sbr_crc_check(acodec_bits_t* bs, int bits) {
  uint32_t want = bs_read_bits(bs, 10);
  // The caller's length is computed from the byte count and may exceed what is left or be negative
  // for a tiny payload; it is clamped to what can be read.
  int left = bs_bits_left(bs);
  if (bits > left) bits = left;
  if (bits < 0) bits = 0;
  // The sum runs over a copy of the reader, so bs itself moves past the 10 check bits only and the
  // payload can then be parsed from its start.
  acodec_bits_t c = *bs;
  uint32_t crc = 0;
  for (int i = 0; i < bits; ++i) {
    uint32_t bit = bs_read_bit(&c);
    // Starting from 0, a first bit of 1 gives 0x233; a following 0 shifts that to 0x066 and, as
    // the top bit was set, ends at 0x255.
    uint32_t top = (crc >> 9) & 1;
    crc = (crc << 1) & 0x3ff;
    if (top ^ bit) crc ^= 0x233;
  }
  return crc == want;
}

int sbr_header_read(sbr_header* h, acodec_bits_t* bs, int pair) {
  // Fields are gathered in a copy so that the old ones are still there for the comparison below;
  // everything not read, such as the rate, the state and the tables, carries over.
  sbr_header n = *h;
  n.amp_res = static_cast<uint8_t>(bs_read_bit(bs));
  n.start_freq = static_cast<uint8_t>(bs_read_bits(bs, 4));
  n.stop_freq = static_cast<uint8_t>(bs_read_bits(bs, 4));
  n.xover_band = static_cast<uint8_t>(bs_read_bits(bs, 3));
  bs_skip_bits(bs, 2);
  int extra1 = static_cast<int>(bs_read_bit(bs));
  int extra2 = static_cast<int>(bs_read_bit(bs));
  // Defaults are assigned for every header, so an omitted optional group returns to them and does
  // not keep the previous header's values.
  n.freq_scale = 2;
  n.alter_scale = 1;
  n.noise_bands = 2;
  if (extra1) {
    n.freq_scale = static_cast<uint8_t>(bs_read_bits(bs, 2));
    n.alter_scale = static_cast<uint8_t>(bs_read_bit(bs));
    n.noise_bands = static_cast<uint8_t>(bs_read_bits(bs, 2));
  }
  n.limiter_bands = 2;
  n.limiter_gains = 2;
  n.interpol_freq = 1;
  n.smoothing_mode = 1;
  if (extra2) {
    n.limiter_bands = static_cast<uint8_t>(bs_read_bits(bs, 2));
    n.limiter_gains = static_cast<uint8_t>(bs_read_bits(bs, 2));
    n.interpol_freq = static_cast<uint8_t>(bs_read_bit(bs));
    n.smoothing_mode = static_cast<uint8_t>(bs_read_bit(bs));
  }
  n.channel_mode = static_cast<uint8_t>(pair ? 2 : 1);
  // Only fields that shape the frequency tables count. A change of amplitude resolution, limiter
  // gains, interpolation or smoothing takes effect without a reset.
  int reset = h->state != 2 || n.start_freq != h->start_freq || n.stop_freq != h->stop_freq ||
              n.xover_band != h->xover_band || n.freq_scale != h->freq_scale || n.alter_scale != h->alter_scale ||
              n.noise_bands != h->noise_bands;
  // The limiter band table follows the patches: rebuilt whenever its
  // setting changes, without a reset of the rest.
  int limiter_changed = n.limiter_bands != h->limiter_bands;
  *h = n;
  // Without a reset the present patches still apply, so the limiter bands can be rebuilt from them
  // directly; a failure drops SBR back to waiting for a header.
  if (!reset && limiter_changed && limiter_tables(h) < 0) h->state = 0;
  return reset;
}

int sbr_tables_reset(sbr_header* h) {
  sbr_band_setup s{h->rate, h->start_freq, h->stop_freq, h->xover_band, h->freq_scale, h->alter_scale, h->noise_bands};
  // These limits protect the fixed arrays indexed with the counts later on. The tables in h->t may
  // already hold the refused values at this point, which is why the state goes to 0 and the next
  // header must rebuild them.
  if (sbr_start_band(h->rate, h->start_freq) == 255 || sbr_derived_tables(&h->t, &s) < 0 || h->t.n_low < 1 ||
      h->t.n_low > SBR_MAX_LOW || h->t.kx > 32 || h->t.kx >= h->t.k2 || h->t.n_high > SBR_MAX_HIGH ||
      h->t.n_noise < 1 || h->t.n_noise > SBR_MAX_NOISE) {
    h->state = 0;
    return -1;
  }
  return 0;
}

int sbr_grid_read(acodec_bits_t* bs, sbr_grid* g) {
  int cls = static_cast<int>(bs_read_bits(bs, 2));
  int lead = 0, trail = 16, n_lead = 0, n_trail = 0, pointer = 0;
  uint8_t rel_lead[4] = {0}, rel_trail[4] = {0};
  g->frame_class = static_cast<uint8_t>(cls);
  int n = 1;
  switch (cls) {
    case 0: {  // FIXFIX
      // Gives 1, 2, 4 or 8 envelopes, and 8 is refused. For 4 the spacing is 16 / 4, so the
      // borders become 0, 4, 8, 12 and 16.
      n = 1 << bs_read_bits(bs, 2);
      if (n > SBR_MAX_ENV) return 0;
      int res = static_cast<int>(bs_read_bit(bs));
      for (int e = 0; e < n; ++e) g->freq_res[e] = static_cast<uint8_t>(res);
      n_lead = n - 1;
      for (int i = 0; i < n_lead; ++i) rel_lead[i] = static_cast<uint8_t>(16 / n);
      break;
    }
    case 1: {  // FIXVAR
      trail = 16 + static_cast<int>(bs_read_bits(bs, 2));
      n_trail = static_cast<int>(bs_read_bits(bs, 2));
      n = n_trail + 1;
      // Relative borders are 2, 4, 6 or 8 slots, counted backwards from the trailing border.
      for (int i = 0; i < n_trail; ++i) rel_trail[i] = static_cast<uint8_t>(2 * bs_read_bits(bs, 2) + 2);
      pointer = static_cast<int>(bs_read_bits(bs, bit_length(n)));
      // In this class the resolutions arrive from the last envelope to the first, unlike in the
      // other two variable classes.
      for (int e = 0; e < n; ++e) g->freq_res[n - 1 - e] = static_cast<uint8_t>(bs_read_bit(bs));
      break;
    }
    case 2: {  // VARFIX
      lead = static_cast<int>(bs_read_bits(bs, 2));
      n_lead = static_cast<int>(bs_read_bits(bs, 2));
      n = n_lead + 1;
      for (int i = 0; i < n_lead; ++i) rel_lead[i] = static_cast<uint8_t>(2 * bs_read_bits(bs, 2) + 2);
      pointer = static_cast<int>(bs_read_bits(bs, bit_length(n)));
      for (int e = 0; e < n; ++e) g->freq_res[e] = static_cast<uint8_t>(bs_read_bit(bs));
      break;
    }
    default: {  // VARVAR
      lead = static_cast<int>(bs_read_bits(bs, 2));
      trail = 16 + static_cast<int>(bs_read_bits(bs, 2));
      n_lead = static_cast<int>(bs_read_bits(bs, 2));
      n_trail = static_cast<int>(bs_read_bits(bs, 2));
      n = n_lead + n_trail + 1;
      // Up to 7 envelopes can be coded here; refusing them now keeps the resolution writes within
      // the array.
      if (n > SBR_MAX_ENV) return 0;
      for (int i = 0; i < n_lead; ++i) rel_lead[i] = static_cast<uint8_t>(2 * bs_read_bits(bs, 2) + 2);
      for (int i = 0; i < n_trail; ++i) rel_trail[i] = static_cast<uint8_t>(2 * bs_read_bits(bs, 2) + 2);
      pointer = static_cast<int>(bs_read_bits(bs, bit_length(n)));
      for (int e = 0; e < n; ++e) g->freq_res[e] = static_cast<uint8_t>(bs_read_bit(bs));
      break;
    }
  }
  // The pointer's width can hold more than the envelope count: with 4 envelopes it has 3 bits and
  // can read 7.
  if (bs->overrun || pointer > n) return 0;
  g->num_env = static_cast<uint8_t>(n);
  int t = lead;
  g->t_e[0] = static_cast<uint8_t>(lead);
  for (int l = 1; l <= n_lead && l < n; ++l) {
    t += rel_lead[l - 1];
    g->t_e[l] = static_cast<uint8_t>(t);
  }
  // Trailing borders are found backwards: trail 18 with distances 2 and 4 gives 16 and 12, so the
  // grid is 0, 12, 16, 18. A negative result becomes 0, which cannot lie above the border before
  // it and so fails sbr_grid_check.
  for (int l = n_lead + 1; l < n; ++l) {
    int s = trail;
    for (int i = 0; i < n - l; ++i) s -= rel_trail[i];
    g->t_e[l] = static_cast<uint8_t>(s < 0 ? 0 : s);
  }
  g->t_e[n] = static_cast<uint8_t>(trail);
  if (cls == 0)
    g->transient = -1;
  else if (cls == 2)
    g->transient = static_cast<int8_t>(pointer <= 1 ? -1 : pointer - 1);
  else
    g->transient = static_cast<int8_t>(pointer == 0 ? -1 : n + 1 - pointer);
  g->num_noise = static_cast<uint8_t>(n > 1 ? 2 : 1);
  g->t_q[0] = g->t_e[0];
  g->t_q[g->num_noise] = g->t_e[n];
  // The two noise floors meet at an envelope border: a FIXFIX grid 0, 4, 8, 12, 16 is split at
  // index 2, giving 0, 8, 16.
  if (g->num_noise == 2) {
    int mid;
    if (cls == 0)
      mid = n / 2;
    else if (cls == 2)
      mid = pointer == 0 ? 1 : (pointer == 1 ? n - 1 : pointer - 1);
    else
      mid = pointer > 1 ? n + 1 - pointer : n - 1;
    if (mid < 0 || mid > n) return 0;
    g->t_q[1] = g->t_e[mid];
  }
  return 1;
}

int sbr_grid_check(const sbr_grid* g, int time_slots) {
  int n = g->num_env;
  if (n < 1 || n > SBR_MAX_ENV || g->num_noise > 2 || time_slots != 16) return 0;
  if (g->t_e[0] >= g->t_e[n] || g->t_e[0] > 3 || g->t_e[n] < 16 || g->t_e[n] > 19) return 0;
  // Strictly rising borders rule out empty envelopes and also leading and trailing borders that
  // cross each other in a VARVAR grid.
  for (int l = 0; l < n; ++l)
    if (g->t_e[l] >= g->t_e[l + 1]) return 0;
  if (g->transient > n) return 0;
  if (n == 1 && g->num_noise != 1) return 0;
  if (g->t_q[0] != g->t_e[0] || g->t_q[g->num_noise] != g->t_e[n]) return 0;
  for (int q = 0; q < g->num_noise; ++q)
    if (g->t_q[q] >= g->t_q[q + 1]) return 0;
  // Every noise border must coincide with some envelope border, so no envelope straddles two noise
  // floors.
  for (int q = 0; q <= g->num_noise; ++q) {
    int found = 0;
    for (int l = 0; l <= n; ++l) found |= g->t_e[l] == g->t_q[q];
    if (!found) return 0;
  }
  return 1;
}

int sbr_payload_read(sbr_decoder* d, const uint8_t* bytes, int count, int pair) {
  acodec_bits_t bs;
  bs_init(&bs, bytes, static_cast<uint32_t>(count));
  int type = static_cast<int>(bs_read_bits(&bs, 4));
  // Cleared before anything can fail, so an early return leaves no flag of the previous frame
  // standing.
  d->data_valid = 0;
  d->reset = 0;
  d->ps.valid = 0;
  // The 14 bits taken off are the 4-bit type just read and the 10 check bits.
  if (type == 14 && !sbr_crc_check(&bs, count * 8 - 14)) {
    d->h.error = 1;
    return 0;
  }
  if (bs_read_bit(&bs) && sbr_header_read(&d->h, &bs, pair)) {
    d->reset = 1;
    if (sbr_tables_reset(&d->h) < 0) return 0;
    // Channel 0 goes first and builds the patches and limiter bands for both. State 2 is set only
    // after both channels have succeeded, and element data is read in no other state.
    for (int c = 0; c < 2; ++c)
      if (sbr_header_reset_channel(&d->ch[c], &d->h, c) < 0) {
        d->h.state = 0;
        return 0;
      }
    d->h.state = 2;
  }
  if (d->h.state != 2 || bs.overrun) return 0;
  int ok = pair ? sbr_channel_pair_element(&d->h, &d->fd[0], &d->fd[1], &bs)
                : sbr_single_channel_element(&d->h, &d->fd[0], &bs, &d->ps);
  if (d->h.state != 2) return 0;  // the element does not fit the header's channel mode
  // The element must use up the payload to within 7 bits of padding; a whole byte left over counts
  // as a misread.
  if (!ok || bs.overrun || bs_bits_left(&bs) > 7) {
    d->h.error = 1;
    return 0;
  }
  d->data_valid = 1;
  return 1;
}

}  // namespace aacdec
