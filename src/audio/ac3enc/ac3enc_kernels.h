/*
 * Fixed-point kernels of the AC-3 encoder: exponents and bit allocation,
 * transform stages, the transient detector's filter, mantissa quantisation,
 * the bit writer and reader, CRC-16. They work on arrays their caller owns;
 * the bit writer, the mantissa groups and the error word are encoder-wide.
 */
#pragma once

#include <stdint.h>

// Encoder-wide kernel state.
struct ac3enc_bits_t {
  uint16_t* ptr;  // next output word
  uint16_t acc;   // bits not yet stored, left-aligned
  int16_t used;   // bits in acc, 0..15
};
struct ac3enc_group_t {
  int16_t count;   // members so far
  int16_t code;    // running code
  int16_t* slot;   // output slot of the first member
  uint32_t* word;  // its entry in the write list (ac3enc_mant_norm_quant_list)
};
extern ac3enc_bits_t ac3enc_bits;
extern ac3enc_group_t ac3enc_groups[3];  // bap 1, 2, 4

// ORs bits into the encoder's error word.
void ac3enc_error(uint32_t bits);

// Q31 helpers.
static inline int32_t ac3enc_hi(int32_t a, int32_t b) {
  return static_cast<int32_t>((static_cast<int64_t>(a) * b) >> 32);
}
static inline int32_t ac3enc_sat(int64_t v) {
  // One test for the common case: v already fits.
  const int32_t low = static_cast<int32_t>(v);
  if (low == v) return low;
  return v > 0 ? 0x7fffffff : INT32_MIN;
}
static inline int32_t ac3enc_mulq31(int32_t a, int32_t b) { return ac3enc_sat((static_cast<int64_t>(a) * b) >> 31); }
// Redundant sign bits of x (0..31).
static inline int ac3enc_norm(int32_t x) {
  uint32_t v = static_cast<uint32_t>(x ^ (x >> 31));
  return v == 0 ? 31 : __builtin_clz(v) - 1;
}

// Exponents and bit allocation.
void ac3enc_exp_extract(const int32_t* coefs, int16_t* exps, int count, int emax);
void ac3enc_exp_strategy(int16_t* dc, int16_t* exps, int strategy, int count, int cpl);
void ac3enc_cpl_master_exp(int16_t* exps, int16_t* mstr, int count);
void ac3enc_exp_group(int prev, int16_t* exps, int stride, int count, int ngrps);
int ac3enc_mask(const int16_t* exps, int16_t* psd, int16_t* mask, int start, int end, int bndstart, int sdecay,
                int fdecay, int sgain, int fgain, int dbknee, int16_t* fastleak, int16_t* slowleak, int fscod);
// Bit-allocation pointers of bins start..end-1 and their histogram; a null
// bap keeps the histogram only.
void ac3enc_bap(int16_t* bap, const int16_t* psd, const int16_t* mask, int snroffset, int floor, int skip,
                uint16_t* hist, int start, int end, int bndstart, int bndend);
// Bins start..end-1 of a channel as the offset search counts them: in
// each band the runs of bins of equal psd >> 5 (run: bins << 8 | (psd >> 5
// & 127)), band_end[j] the runs up to the end of the j-th band from the
// first bin's.
struct ac3enc_runs_t {
  uint16_t band_end[50];
  uint16_t run[256];
};
void ac3enc_bap_runs(const int16_t* psd, int start, int end, ac3enc_runs_t* runs);
// The histogram ac3enc_bap keeps (floor -2048, no skip) for those bins,
// added into hist, from their runs.
void ac3enc_bap_count(const ac3enc_runs_t* runs, const int16_t* mask, int snroffset, uint16_t* hist, int start,
                      int end);

// Transform stages and filter.
void ac3enc_fft(int32_t* buf, int n);
void ac3enc_mdct_long(const int32_t* in512, int32_t* out256, int32_t* scratch);
// The long transform from the folded block (256 halved values, as
// ac3enc_mdct_long forms them); scratch 256 words.
void ac3enc_mdct_folded(const int32_t* u256, int32_t* out256, int32_t* scratch);
// The LFE channel's long transform: bins 0..6 of ac3enc_mdct_folded (to
// within rounding) by a direct evaluation of the seven FFT values they
// take, bins 7..255 (never coded) set to 0; scratch 256 words.
void ac3enc_mdct_lfe(const int32_t* u256, int32_t* out256, int32_t* scratch);
void ac3enc_mdct_short(const int32_t* in512, int32_t* out256, int32_t* scratch);
// The transform's stages as separate kernels (the encoder runs the fused
// ac3enc_mdct_* forms). Q31 products, sums of two doubled and saturated.
// Input folding of a 256-word block with the window pairs tw (64 x wr0,
// wi0, wr1, wi1); save (128 words) hands the previous block's half in and
// keeps this block's.
void ac3enc_rot64(int32_t* buf, int32_t* save, const int32_t* tw);
// 128 complex values: lower k = -conj(x[64 + k] tw[k]), upper k =
// -conj(x[k] tw[64 + k]); tw 128 (re, im) pairs.
void ac3enc_prerot_long(int32_t* buf, const int32_t* tw);
// Short pair, halves x and y (64 complex each): lower k = (x.im + j y.re)
// (tw.im + j tw.re), upper k = (y.im + j x.re)(tw.im + j tw.re); tw 64 pairs.
void ac3enc_prerot_short(int32_t* buf, const int32_t* tw);
// FFT output z read through the 7-bit bit reversal, v = z conj(tw[j]):
// Im(v) to out[2j], Re(v) to out[255 - 2j]; tw 128 pairs.
void ac3enc_postrot_long(const int32_t* fft, int32_t* out, const int32_t* tw);
// Two 64-point FFT outputs (words 0..127 and 128..255), tw 64 pairs:
// point m of transform t to out[4m + t] (Im) and out[254 - 4m + t] (Re),
// the interleaving of the two short blocks' coefficients.
void ac3enc_postrot_short(const int32_t* fft, int32_t* out, const int32_t* tw);
void ac3enc_biquad(const int32_t* in, int32_t* out, int32_t* state, const int32_t* coef, int nsect);
// Two sections (state 8 words) over 256 samples keeping only, for each
// 64-sample quarter q, the largest output (peaks[2q], at least 0) and the
// smallest (peaks[2q + 1], at most 0); scratch 256 words. in_peak: the
// largest |in[i]| (INT32_MAX when not known), with which the detector's
// own sections skip saturation where it cannot act.
void ac3enc_biquad_peaks(const int32_t* in, int32_t* state, const int32_t* coef, int32_t* peaks, int32_t* scratch,
                         int32_t in_peak);
// The transient detector's high-pass at 48 kHz: two sections, each
// coefficient within one step of a multiple of 2^16.
inline constexpr int32_t ac3enc_hp_coef[10] = {
    static_cast<int32_t>(0xCD7E0000), 0x17E10000, 0x2CD1FFFF, static_cast<int32_t>(0xD3680000), 0x2CD1FFFF,
    static_cast<int32_t>(0xBF3A0000), 0x47D40001, 0x3B160001, static_cast<int32_t>(0xC6A2FFFF), 0x3B160001,
};
// Bounds of its output over a block (Q15), by which it leaves out
// saturation that cannot act.
struct ac3enc_hp_bounds_t {
  int64_t h1, h12, h2, g2max, round1, round2;
};
extern const ac3enc_hp_bounds_t ac3enc_hp_bounds;

// Mantissas.
void ac3enc_mant_norm(int32_t* coefs, const int16_t* exps, int start, int end);
void ac3enc_mant_quant(const int32_t* mant, const int16_t* bap, int16_t* out, int start, int end);
// ac3enc_mant_norm followed by ac3enc_mant_quant in one pass (coefs left
// unchanged).
void ac3enc_mant_norm_quant(const int32_t* coefs, const int16_t* exps, const int16_t* bap, int16_t* out, int start,
                            int end);
// ac3enc_mant_norm_quant that also lists the slots to be written, one
// word each at *list (advanced): value (right-aligned) << 5 | width, bap-0
// and later group members left out; a group's word is placed with its
// first member and filled in when the group is complete.
void ac3enc_mant_norm_quant_list(const int32_t* coefs, const int16_t* exps, const int16_t* bap, int16_t* out, int start,
                                 int end, uint32_t** list);
// The same for mantissas already normalised.
void ac3enc_mant_quant_list(const int32_t* mant, const int16_t* bap, int16_t* out, int start, int end, uint32_t** list);
// Completes the open groups with the quantisers' zero codes (their slots
// and list words) and clears them.
void ac3enc_group_close(void);
// Writes count listed slots through the bit writer (the bits
// ac3enc_mant_pack writes for the same slots).
void ac3enc_mant_write_list(const uint32_t* list, int count);
void ac3enc_group_mark(int16_t* out, const int16_t* bap, int from, int to);
void ac3enc_mant_pack(const int16_t* mant, const int16_t* bap, int start, int end);

// Bit writer and reader (MSB first, 16-bit words).
void ac3enc_bits_start(uint16_t* p);
void ac3enc_put(uint32_t v, int nbits);  // one right-aligned value
void ac3enc_put_bits(const uint16_t* vals, int count, int nbits);
void ac3enc_put_bits_r(const uint16_t* vals, int count, int nbits);
void ac3enc_put_repeat(uint16_t val, int count, int nbits);
void ac3enc_put_wide(const uint32_t* vals, int count, int nbits);
void ac3enc_get_bits(uint16_t* out, int count, int nbits);
void ac3enc_get_bits_r(uint16_t* out, int count, int nbits);
void ac3enc_get_wide(uint32_t* out, int count, int nbits);

// CRC-16 of A/52 (x^16 + x^15 + x^2 + 1) over 16-bit words in stream order.
uint16_t ac3enc_crc16(const uint16_t* words, int n);
uint16_t ac3enc_crc16_rev(const uint16_t* words, int n);
