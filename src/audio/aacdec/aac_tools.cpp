/*
 * Reads the parts of an AAC channel stream in bitstream order and applies the spectral tools that
 * need no entropy decoding. A channel's syntax goes into aac_channel_data_t first; M/S and
 * intensity stereo then work on it with one exponent per band, and aac_channel_tools aligns the
 * bands and runs TNS. The parsers return 0 or an error code that ends the read early, leaving
 * earlier fields filled in. The last two functions decode the AudioSpecificConfig that selects the
 * object type, rate and channel layout.
 */
#include "aac_tools.h"

#include "aac_spectral.h"
#include "aac_tables.h"
#include "acodec_fft.h"
#include "acodec_fixpt.h"

namespace aacdec {

using namespace acodec;

namespace {

// Shared body of the long and short readers. The order is fixed by the bitstream: the sections
// supply the codebooks that scale factors and spectral data are decoded with, and ch->ics must
// already be filled in because every step depends on the window sequence. Pulses are parsed early
// but added last, since they correct quantised lines that aac_spectral_read has yet to write.
int32_t ics_common(acodec_bits_t* bs, aac_channel_data_t* ch, int global_gain) {
  int32_t err = aac_section_data(bs, ch);
  if (err) return err;
  err = aac_scalefactors(bs, ch, global_gain);
  if (err) return err;
  err = aac_pulse_parse(bs, ch);
  if (err) return err;
  ch->tns.tns_data_present = static_cast<int8_t>(bs_read_bit(bs));
  if (ch->tns.tns_data_present) {
    err = aac_tns_parse(bs, &ch->ics, &ch->tns);
    if (err) return err;
  }
  if (bs_read_bit(bs)) return AAC_DEC_UNIMPLEMENTED_GAIN_CONTROL_DATA;
  err = aac_spectral_read(bs, ch);
  if (err) return err;
  if (ch->pulse.pulse_data_present)
    return aac_pulse_apply(&ch->pulse, aac_ics_band_offsets(&ch->ics), ch->ics.num_swb, ch->spec);
  return 0;
}

// a x k for a Q32 value a (|a| < 2^42) and a Q31 k, in Q32.
int64_t mul_q32_q31(int64_t a, int32_t k) { return ((a >> 16) * k >> 15) + (((a & 0xffff) * k) >> 31); }

// All-pole filter run in place: each output is the input minus the weighted previous outputs, held
// in state with the newest first. Coefficients a[1..order] are in Q(30 - shift). With them below
// 2^30 and the state clamped to 2^29, twelve products sum to less than 2^63, so acc cannot
// overflow. A negative inc starts at the last line and runs downwards.
void tns_filter(int32_t* x, int n, int inc, const int32_t* a, int order, int shift) {
  int q = 30 - shift;
  int32_t state[12] = {0};
  int32_t* p = inc > 0 ? x : x + n - 1;
  for (int i = 0; i < n; ++i, p += inc) {
    int64_t acc = static_cast<int64_t>(*p) << q;
    for (int k = 0; k < order; ++k) acc -= static_cast<int64_t>(a[k + 1]) * state[k];
    int64_t y = acc >> q;
    // The clamp keeps an unstable filter from growing without bound, and its results go back into
    // state, so the bound on acc holds for the next line too.
    const int64_t lim = 1 << 29;
    if (y > lim) y = lim;
    if (y < -lim) y = -lim;
    for (int k = order - 1; k > 0; --k) state[k] = state[k - 1];
    state[0] = static_cast<int32_t>(y);
    *p = static_cast<int32_t>(y);
  }
}

int min3(int a, int b, int c) {
  int m = a < b ? a : b;
  return m < c ? m : c;
}

}  // namespace

int32_t aac_ics_long(acodec_bits_t* bs, aac_channel_data_t* ch, int global_gain) {
  return ics_common(bs, ch, global_gain);
}

int32_t aac_ics_short(acodec_bits_t* bs, aac_channel_data_t* ch, int global_gain) {
  return ics_common(bs, ch, global_gain);
}

int32_t aac_pulse_parse(acodec_bits_t* bs, aac_channel_data_t* ch) {
  aac_pulse_t* p = &ch->pulse;
  p->pulse_data_present = static_cast<int8_t>(bs_read_bit(bs));
  if (!p->pulse_data_present) return 0;
  // Pulses are not allowed in eight-short sequences.
  if (aac_ics_is_short(&ch->ics)) return AAC_DEC_DECODE_FRAME_ERROR;
  // The field holds the count minus one, hence the <= in the loops here and in aac_pulse_apply: a
  // value of 0 means one pulse.
  p->number_pulse = static_cast<int8_t>(bs_read_bits(bs, 2));
  p->pulse_start_sfb = static_cast<int8_t>(bs_read_bits(bs, 6));
  for (int i = 0; i <= p->number_pulse; ++i) {
    p->offset[i] = static_cast<int8_t>(bs_read_bits(bs, 5));
    p->amp[i] = static_cast<int8_t>(bs_read_bits(bs, 4));
  }
  if (p->pulse_start_sfb >= ch->ics.num_swb) return AAC_DEC_DECODE_FRAME_ERROR;
  return 0;
}

int32_t aac_pulse_apply(const aac_pulse_t* pulse, const uint16_t* swb_offset, int num_swb, int32_t* spec) {
  if (pulse->pulse_start_sfb >= num_swb) return AAC_DEC_DECODE_FRAME_ERROR;
  int k = swb_offset[pulse->pulse_start_sfb];
  for (int i = 0; i <= pulse->number_pulse; ++i) {
    k += pulse->offset[i];
    if (k >= swb_offset[num_swb]) return AAC_DEC_DECODE_FRAME_ERROR;
    // The amplitude moves a line away from zero, and a zero line goes negative: 4 with amplitude 3
    // becomes 7, 0 becomes -3.
    if (spec[k] > 0)
      spec[k] += pulse->amp[i];
    else
      spec[k] -= pulse->amp[i];
    if (spec[k] > 8191 || spec[k] < -8191) return AAC_DEC_DECODE_FRAME_ERROR;
  }
  return 0;
}

int32_t aac_tns_parse(acodec_bits_t* bs, const aac_ics_info_t* ics, aac_tns_t* tns) {
  int is_short = aac_ics_is_short(ics);
  int windows = aac_ics_num_windows(ics);
  for (int w = 0; w < windows; ++w) {
    tns->n_filt[w] = static_cast<int8_t>(bs_read_bits(bs, is_short ? 1 : 2));
    if (!tns->n_filt[w]) continue;
    int coef_res = static_cast<int>(bs_read_bit(bs));
    // Filters are stacked from the highest band down, each starting where the one before ended.
    // With 49 bands and lengths 20 and 40, the first covers bands 29 to 49 and the second 0 to 29
    // after clamping. A filter of order 0 still uses up its bands.
    int top = ics->num_swb;
    for (int f = 0; f < tns->n_filt[w]; ++f) {
      aac_tns_filter_t* t = &tns->filt[w][f];
      t->length = static_cast<int8_t>(bs_read_bits(bs, is_short ? 4 : 6));
      t->top = static_cast<int8_t>(top);
      int bottom = top - t->length;
      if (bottom < 0) bottom = 0;  // the standard clamps a filter that reaches below band 0
      t->bottom = static_cast<int8_t>(bottom);
      top = bottom;
      int order = static_cast<int>(bs_read_bits(bs, is_short ? 3 : 5));
      t->order = static_cast<int8_t>(order > 12 ? 12 : order);
      t->coef_res = static_cast<int8_t>(coef_res + 3);
      if (!order) continue;
      t->direction = static_cast<int8_t>(bs_read_bit(bs) ? -1 : 1);
      int compress = static_cast<int>(bs_read_bit(bs));
      // Compression drops one bit per coefficient but leaves coef_res alone, so aac_tns_lpc still
      // picks the table by the uncompressed resolution.
      int bits = coef_res + 3 - compress;
      for (int i = 0; i < order; ++i) {
        int v = static_cast<int>(bs_read_bits(bs, bits));
        // Sign extension: with 3 bits, a raw 6 becomes -2.
        if (v & (1 << (bits - 1))) v -= 1 << bits;
        // Coefficients past the twelfth are read and dropped, which keeps the reader in step while
        // coef stays within its 12 entries.
        if (i < 12) t->coef[i] = static_cast<int8_t>(v);
      }
    }
  }
  return bs->overrun ? AAC_DEC_TNS_RANGE_ERROR : 0;
}

int aac_tns_lpc(const aac_tns_filter_t* f, int32_t* a, int* shift) {
  const int32_t* tab = f->coef_res == 4 ? aac_tns_coef_res4 : aac_tns_coef_res3;
  // The bias maps signed coefficients to table indices: -8..7 to 0..15 at 4 bits, -4..3 to 0..7 at
  // 3 bits.
  int bias = f->coef_res == 4 ? 8 : 4;
  int order = f->order;
  int64_t lpc[13] = {0};
  int64_t tmp[13];
  for (int m = 1; m <= order; ++m) {
    int32_t k = tab[f->coef[m - 1] + bias];
    for (int i = 1; i < m; ++i) tmp[i] = lpc[i] + mul_q32_q31(lpc[m - i], k);
    for (int i = 1; i < m; ++i) lpc[i] = tmp[i];
    lpc[m] = static_cast<int64_t>(k) << 1;
  }
  int64_t mx = 0;
  for (int i = 1; i <= order; ++i) {
    int64_t v = lpc[i] < 0 ? -lpc[i] : lpc[i];
    if (v > mx) mx = v;
  }
  // Finds the smallest shift that brings the largest coefficient below 2^30, as tns_filter
  // requires. A largest value of 1.5 gives s = 1 and coefficients in Q29.
  int s = 0;
  while (s < 14 && (mx >> (2 + s)) >= (1ll << 30)) ++s;
  for (int i = 1; i <= order; ++i) a[i] = static_cast<int32_t>(lpc[i] >> (2 + s));
  *shift = s;
  return order;
}

// Expects the lines of a window to share one exponent, because a filter runs across band borders.
void aac_tns_apply(aac_channel_data_t* ch) {
  const aac_ics_info_t* ics = &ch->ics;
  if (!ch->tns.tns_data_present) return;
  const uint16_t* off = aac_ics_band_offsets(ics);
  int lim = aac_ics_tns_max_bands(ics);
  int windows = aac_ics_num_windows(ics);
  for (int w = 0; w < windows; ++w) {
    int32_t* s = ch->spec + w * 128;
    for (int f = 0; f < ch->tns.n_filt[w]; ++f) {
      const aac_tns_filter_t* t = &ch->tns.filt[w][f];
      if (!t->order) continue;
      // Band limits are cut to the TNS maximum for the rate and to max_sfb; a range left empty by
      // this is skipped.
      int start = off[min3(t->bottom, lim, ics->max_sfb)];
      int end = off[min3(t->top, lim, ics->max_sfb)];
      if (end <= start) continue;
      int32_t a[13];
      int shift = 0;
      int order = aac_tns_lpc(t, a, &shift);
      int h = acodec_headroom(s + start, end - start);
      if (h >= 31) continue;
      // Scaling to 2^26 leaves a factor of eight for filter gain before the 2^29 clamp. Small
      // spectra are shifted up to keep precision: headroom 8 gives up = 3, headroom 2 gives -3.
      int up = h - 5;  // largest magnitude just below 2^26
      for (int k = start; k < end; ++k) s[k] = up >= 0 ? s[k] << up : s[k] >> -up;
      tns_filter(s + start, end - start, t->direction, a, order, shift);
      // Undoing a downward shift can exceed 32 bits after filter gain, so that direction
      // saturates.
      for (int k = start; k < end; ++k) s[k] = up >= 0 ? s[k] >> up : shl_sat(s[k], -up);
    }
  }
}

// Alignment comes first because TNS combines lines of neighbouring bands, whose mantissas must
// then be on the same scale.
void aac_channel_tools(aac_channel_data_t* ch) {
  if (aac_ics_is_short(&ch->ics))
    aac_align_short(ch);
  else
    aac_align_long(ch);
  aac_tns_apply(ch);
}

// Bit g of used[b] stands for group g. Mode 2 sets all bits without reading more, mode 1 reads one
// flag per group and band, and other values leave the mask empty.
void aac_ms_parse(acodec_bits_t* bs, aac_ms_mask_t* ms, int groups, int max_sfb) {
  ms->ms_mask_present = static_cast<int8_t>(bs_read_bits(bs, 2));
  for (int b = 0; b < 64; ++b) ms->used[b] = ms->ms_mask_present == 2 ? 0xff : 0;
  if (ms->ms_mask_present != 1) return;
  for (int g = 0; g < groups; ++g)
    for (int b = 0; b < max_sfb; ++b)
      if (bs_read_bit(bs)) ms->used[b] = static_cast<uint8_t>(ms->used[b] | (1u << g));
}

// Replaces the pair (l, r) by l + r and l - r. Window layout and max_sfb are taken from l alone,
// so both channels must share them. Noise and intensity bands are left out, so this and
// aac_is_apply never touch the same band.
void aac_ms_apply(aac_channel_data_t* l, aac_channel_data_t* r, const aac_ms_mask_t* ms) {
  if (!ms->ms_mask_present) return;
  const aac_ics_info_t* ics = &l->ics;
  const uint16_t* off = aac_ics_band_offsets(ics);
  int win = 0;
  for (int g = 0; g < ics->num_window_groups; ++g) {
    int glen = ics->window_group_length[g];
    for (int b = 0; b < ics->max_sfb; ++b) {
      int ci = g * 16 + b;
      if (!((ms->used[b] >> g) & 1) || l->cb[ci] >= AAC_NOISE_HCB || r->cb[ci] >= AAC_NOISE_HCB) continue;
      for (int w = 0; w < glen; ++w) {
        int idx = aac_ics_is_short(ics) ? (win + w) * 16 + b : b;
        int el = l->band_exp[idx], er = r->band_exp[idx];
        if (el == kAacZeroBandExp && er == kAacZeroBandExp) continue;
        // The common exponent is one above the larger: exponents 3 and 1 give e = 4 and shifts of
        // 1 and 3. An empty side gets the marker 32, which the branches below test so that no such
        // shift is carried out.
        int e = (el > er ? el : er) + 1;
        int sl = el == kAacZeroBandExp ? 32 : e - el;
        int sr = er == kAacZeroBandExp ? 32 : e - er;
        int32_t* ls = l->spec + (win + w) * 128;
        int32_t* rs = r->spec + (win + w) * 128;
        // Both shifts are at least 1 (e is above both exponents): the
        // halved values cannot overflow their sum. A side shifted by 31 or
        // more (an empty band, mostly) counts as zero.
        if (sl < 31 && sr < 31) {
          for (int k = off[b]; k < off[b + 1]; ++k) {
            const int32_t a = ls[k] >> sl, c = rs[k] >> sr;
            ls[k] = a + c;
            rs[k] = a - c;
          }
        } else if (sr < 31) {
          for (int k = off[b]; k < off[b + 1]; ++k) {
            const int32_t c = rs[k] >> sr;
            ls[k] = c;
            rs[k] = -c;
          }
        } else if (sl < 31) {
          for (int k = off[b]; k < off[b + 1]; ++k) {
            const int32_t a = ls[k] >> sl;
            ls[k] = a;
            rs[k] = a;
          }
        } else {
          for (int k = off[b]; k < off[b + 1]; ++k) ls[k] = rs[k] = 0;
        }
        l->band_exp[idx] = static_cast<int16_t>(e);
        r->band_exp[idx] = static_cast<int16_t>(e);
      }
    }
    win += glen;
  }
}

// Builds the right channel's intensity bands from the left. The gain is 2^(v/4) with v the negated
// position, split into a table factor for v & 3 and an exponent for v >> 2. Position 5 is stored
// as -95, so v = -5, the index is 3 and the exponent part -2.
void aac_is_apply(aac_channel_data_t* l, aac_channel_data_t* r, const aac_ms_mask_t* ms) {
  const aac_ics_info_t* ics = &r->ics;
  const uint16_t* off = aac_ics_band_offsets(ics);
  int win = 0;
  for (int g = 0; g < ics->num_window_groups; ++g) {
    int glen = ics->window_group_length[g];
    for (int b = 0; b < ics->max_sfb; ++b) {
      int ci = g * 16 + b;
      int cb = r->cb[ci];
      if (cb != AAC_INTENSITY_HCB && cb != AAC_INTENSITY_HCB2) continue;
      int v = -(r->sf[ci] + 100);
      int32_t factor = aac_is_factor_table[v & 3];
      int neg = cb == AAC_INTENSITY_HCB2;
      // M/S is not applied to intensity bands, so their mask bit flips the sign instead. Mode 2 is
      // excluded because its mask is filled with ones and would flip every intensity band.
      if (ms->ms_mask_present == 1 && ((ms->used[b] >> g) & 1)) neg = !neg;
      if (neg) factor = -factor;
      for (int w = 0; w < glen; ++w) {
        int idx = aac_ics_is_short(ics) ? (win + w) * 16 + b : b;
        int32_t* ls = l->spec + (win + w) * 128;
        int32_t* rs = r->spec + (win + w) * 128;
        int el = l->band_exp[idx];
        for (int k = off[b]; k < off[b + 1]; ++k) rs[k] = el == kAacZeroBandExp ? 0 : mul_q31(ls[k], factor);
        // The extra 1 doubles the product, since a Q31 factor cannot reach 1.0. An empty left band
        // passes its marker on.
        r->band_exp[idx] = static_cast<int16_t>(el == kAacZeroBandExp ? el : el + (v >> 2) + 1);
      }
    }
    win += glen;
  }
}

int32_t aac_ga_config(aac_asc_t* asc, acodec_bits_t* bs, aac_pce_t* pce) {
  int type = asc->audio_object_type;
  asc->frame_length = bs_read_bit(bs) ? 960 : 1024;
  if (bs_read_bit(bs)) bs_skip_bits(bs, 14);  // coreCoderDelay
  int ext = static_cast<int>(bs_read_bit(bs));
  // Configuration 0 means the channel layout is given in a program config element at this point,
  // so it has to be read before the fields that follow.
  if (asc->channel_configuration == 0) {
    if (aac_pce_read(bs, pce, 0) < 0) return AAC_DEC_UNSUPPORTED_FORMAT;
  }
  if (type == 6 || type == 20) bs_skip_bits(bs, 3);  // layerNr
  if (ext) {
    if (type == 22) bs_skip_bits(bs, 16);
    if (type == 17 || type == 19 || type == 20 || type == 23) bs_skip_bits(bs, 3);
    bs_skip_bits(bs, 1);  // extensionFlag3
  }
  return 0;
}

// Reads the object type and rates, then returns 0 for types 1 to 4, 6 and 7 if aac_ga_config
// succeeds; other types give AAC_DEC_UNSUPPORTED_FORMAT.
int32_t aac_asc_parse(aac_asc_t* asc, acodec_bits_t* bs, aac_pce_t* pce) {
  asc->sbr_present = 0;
  asc->audio_object_type = static_cast<int>(bs_read_bits(bs, 5));
  // Type 31 is an escape: six more bits are added to 32, so a following 3 gives type 35.
  if (asc->audio_object_type == 31) asc->audio_object_type = 32 + static_cast<int>(bs_read_bits(bs, 6));
  asc->sampling_frequency_index = static_cast<int>(bs_read_bits(bs, 4));
  asc->sampling_frequency =
      asc->sampling_frequency_index == 15 ? bs_read_bits(bs, 24) : aac_sample_rates[asc->sampling_frequency_index];
  asc->channel_configuration = static_cast<int>(bs_read_bits(bs, 4));
  // Explicit SBR: an extension rate and the core's object type follow.
  if (asc->audio_object_type == 5 || asc->audio_object_type == 29) {
    asc->sbr_present = 1;
    asc->extension_sampling_frequency_index = static_cast<int>(bs_read_bits(bs, 4));
    asc->extension_sampling_frequency = asc->extension_sampling_frequency_index == 15
                                            ? bs_read_bits(bs, 24)
                                            : aac_sample_rates[asc->extension_sampling_frequency_index];
    // The core's type replaces 5 or 29, so the checks below judge the core codec, while
    // sbr_present remembers the extension. sampling_frequency remains the rate read first.
    asc->audio_object_type = static_cast<int>(bs_read_bits(bs, 5));
  }
  int type = asc->audio_object_type;
  if (bs->overrun) return AAC_DEC_UNSUPPORTED_FORMAT;
  if (type >= 1 && type <= 7 && type != 5) return aac_ga_config(asc, bs, pce);
  if (type == 8 || type == 9 || (type >= 12 && type <= 16)) return AAC_DEC_UNSUPPORTED_FORMAT;
  if (type == 17 || (type >= 19 && type <= 23)) {
    // The result is unsupported whatever this returns; the call still fills in frame_length, which
    // type 23 then halves to 480 or 512.
    aac_ga_config(asc, bs, pce);
    if (type == 23) asc->frame_length = asc->frame_length == 960 ? 480 : 512;
    return AAC_DEC_UNSUPPORTED_FORMAT;
  }
  if (type >= 24 && type <= 27) return AAC_DEC_UNSUPPORTED_FORMAT;
  return AAC_DEC_UNSUPPORTED_FORMAT;
}

}  // namespace aacdec
