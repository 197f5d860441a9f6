// Coupling kernels of the AC-3 encoder: the coupling channel, band
// energies and coupling coordinates and their A/52 coding.
#pragma once

#include <stdint.h>

// out[k] = saturated sum over n channels of ((x << pre_shift) >> shift),
// k in start..start+count; out is none of the channels' rows.
void ac3enc_cpl_sum(const int32_t* const* chans, int n, int32_t* out, int start, int count, int shift,
                    int pre_shift = 0);
// Per band (sub-band counts in band_sub, 12 bins each) the energy of the
// coefficients from bin start on.
void ac3enc_cpl_band_energy(const int32_t* coefs, uint64_t* out, const int16_t* band_sub, int nbands, int start);
// Coordinates sqrt(ch / cpl) / 8 as Q31 (clipped just below 8).
void ac3enc_cpl_coord(const uint64_t* ch_energy, const uint64_t* cpl_energy, uint32_t* coord, int nbands);
// Per band the largest one's-complement magnitude (x ^ (x >> 31)) of its
// coefficients over n_rows rows (blocks) from first_row; bands and
// coefficients advance by their sub-band counts from first_band and
// first_coef.
void ac3enc_cpl_band_peak(const int32_t* const* rows, uint32_t* out, const int16_t* band_sub, int nbands, int n_rows,
                          int first_row, int first_band, int first_coef);
// Gains from sign-magnitude words a and b (bit 31 a sign flag, cleared in
// place): 0x80000000 (-1.0) when b <= a >> 6 with equal signs or a >= b >> 10
// with a positive and b negative; 0 for a zero a; else -sqrt(a / b) scaled
// by 2^-3 (equal signs), 2^-11 (a negative) or of (a << 10) / b (b
// negative). A gain whose product with limit[i] exceeds 0x10000000 becomes
// -(0x10000000 / limit[i]).
void ac3enc_cpl_coord_signed(uint32_t* a, uint32_t* b, int32_t* coord, const uint32_t* limit, int nbands);
// Scales every coefficient of each band in n_rows rows by -coords[i]
// (Q31) times 2^(3 - shift), with saturation.
void ac3enc_cpl_apply(int32_t* const* rows, const int32_t* coords, const int16_t* band_sub, int nbands, int n_rows,
                      int first_row, int first_band, int first_coef, int shift);
// Whether a coordinate moved enough since the previous block to resend.
bool ac3enc_cpl_coord_changed(uint32_t cur, uint32_t prev);
// A/52 coding of a channel's coordinates: master exponent, exponents and
// 4-bit mantissas.
void ac3enc_cpl_code_coords(const uint32_t* coord, int nbands, int16_t* mstr, int16_t* exps, int16_t* mants);
// The coordinate a decoder rebuilds from the codes, as Q31 of coord / 8.
uint32_t ac3enc_cpl_decode_coord(int mstr, int exp, int mant);
