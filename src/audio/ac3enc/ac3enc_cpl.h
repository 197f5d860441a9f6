// Coupling kernels of the AC-3 encoder: the coupling channel, band
// energies and coupling coordinates and their A/52 coding.
#ifndef VIREO_AUDIO_AC3ENC_AC3ENC_CPL_H
#define VIREO_AUDIO_AC3ENC_AC3ENC_CPL_H

#include <stdint.h>

// out[k] = saturated sum over n channels of (x >> shift), k in start..start+count.
void ac3enc_cpl_sum(const int32_t* const* chans, int n, int32_t* out, int start, int count, int shift);
// Per band (sub-band counts in band_sub, 12 bins each) the energy of the
// coefficients from bin start on.
void ac3enc_cpl_band_energy(const int32_t* coefs, uint64_t* out, const int16_t* band_sub, int nbands, int start);
// Coordinates sqrt(ch / cpl) / 8 as Q31 (clipped just below 8).
void ac3enc_cpl_coord(const uint64_t* ch_energy, const uint64_t* cpl_energy, uint32_t* coord, int nbands);
// Whether a coordinate moved enough since the previous block to resend.
bool ac3enc_cpl_coord_changed(uint32_t cur, uint32_t prev);
// A/52 coding of a channel's coordinates: master exponent, exponents and
// 4-bit mantissas.
void ac3enc_cpl_code_coords(const uint32_t* coord, int nbands, int16_t* mstr, int16_t* exps, int16_t* mants);
// The coordinate a decoder rebuilds from the codes, as Q31 of coord / 8.
uint32_t ac3enc_cpl_decode_coord(int mstr, int exp, int mant);

#endif
