// AAC decoder: inverse quantisation in block floating point, alignment of a
// channel's bands to one exponent, and perceptual noise substitution.
#pragma once
#include <cstdint>

#include "aac_syntax.h"

namespace aacdec {

// Exponent of the line table entry for a magnitude of bit length l (1..13)
// and b = scale factor & 3.
int aac_dequant_band_shift(int32_t max_q, int b);
// |q|^(4/3) x 2^(b/4) as a Q31 mantissa with top bit at bit 30 for the
// band's largest line; shift is aac_dequant_band_shift of the band.
int32_t aac_dequant_value(int32_t q, int b, int shift);
// Dequantises every band of the channel in place (quantised values in
// ch->spec, after the pulses) and fills the noise bands; sets band_exp.
// seed is the decoder-wide noise generator state; band_seed (128 entries,
// or null) records each noise band's seed, and bands marked in shared reuse
// the recorded seed instead (the noise shared by the two channels of a pair).
void aac_dequant(aac_channel_data_t* ch, uint32_t* seed, uint32_t* band_seed, const uint8_t* shared);
// Fills lines [start, end) of spec with noise of total energy 2^(energy/2);
// returns the band exponent of the lines.
int aac_pns_noise(int32_t* spec, int start, int end, int energy, uint32_t* seed);
// Brings all bands to the channel's (long) or each window's (short)
// exponent, 2 higher when TNS is present; sets window_exp.
void aac_align(aac_channel_data_t* ch);

}  // namespace aacdec
