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
// ch->spec, after the pulses) and fills the noise bands (aac_pns_apply,
// same arguments); sets band_exp.
void aac_dequant(aac_channel_data_t* ch, uint32_t* seed, uint32_t* band_seed, const uint8_t* shared);
// Fills the noise bands of the channel (of one element), each band with its
// own exponent, in the order of the groups, bands and windows. seed is the
// decoder-wide noise generator state. In a pair both channels pass
// band_seed (128 entries, index window * 16 + band; null for a single
// channel): the first records each noise band's seed there, the second
// passes the map of the bands whose noise the two share (shared, index
// group * 16 + band) and reuses the recorded seed in those bands, so both
// channels get the same noise before scaling.
void aac_pns_apply(aac_channel_data_t* ch, uint32_t* seed, uint32_t* band_seed, const uint8_t* shared);
// Fills lines [start, end) of spec with noise of total energy 2^(energy/2);
// returns the band exponent of the lines.
int aac_pns_noise(int32_t* spec, int start, int end, int energy, uint32_t* seed);
// Brings all bands of a long block to the channel's exponent (the largest
// band exponent, 0 when every band is empty), 2 higher when TNS is present; sets
// window_exp[0]. Lines shifted by 31 or more become 0.
void aac_align_long(aac_channel_data_t* ch);
// The same for each of the eight windows of a short block, each keeping its
// own exponent in window_exp[w].
void aac_align_short(aac_channel_data_t* ch);

}  // namespace aacdec
