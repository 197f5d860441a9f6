// AAC decoder: individual channel stream sequence, pulses, TNS, M/S and
// intensity stereo, and the AudioSpecificConfig / GASpecificConfig parsers.
#pragma once
#include <cstdint>

#include "aac_syntax.h"

namespace aacdec {

struct aac_ms_mask_t {
  int8_t ms_mask_present;
  uint8_t used[64];  // bit g: ms_used of window group g
};

struct aac_asc_t {
  int audio_object_type;
  int sampling_frequency_index;  // 15: explicit rate
  uint32_t sampling_frequency;
  int channel_configuration;
  int frame_length;
  // Explicit SBR signalling (object type 5).
  int sbr_present;
  int extension_sampling_frequency_index;
  uint32_t extension_sampling_frequency;
};

// individual_channel_stream after global_gain and ics_info: section data,
// scale factors, pulse data, TNS data, gain control flag, spectral data.
int32_t aac_ics_long(acodec_bits_t* bs, aac_channel_data_t* ch, int global_gain);
int32_t aac_ics_short(acodec_bits_t* bs, aac_channel_data_t* ch, int global_gain);
// pulse_data: 0, or 0x1006 when it does not fit the window's bands.
int32_t aac_pulse_parse(acodec_bits_t* bs, aac_channel_data_t* ch);
// Applies the pulses to the quantised values: 0 or 0x1006 out of range.
int32_t aac_pulse_apply(const aac_pulse_t* pulse, const uint16_t* swb_offset, int num_swb, int32_t* spec);
int32_t aac_tns_parse(acodec_bits_t* bs, const aac_ics_info_t* ics, aac_tns_t* tns);
// The filter's reflection coefficients (inverse-quantised through the
// coef_res table) turned into direct-form coefficients a[1..order] in
// Q(30 - shift), shift (0..14) the smallest that keeps every stored word
// below 2^30 in magnitude; returns the order.
int aac_tns_lpc(const aac_tns_filter_t* f, int32_t* a, int* shift);
// TNS filtering of an aligned channel.
void aac_tns_apply(aac_channel_data_t* ch);
// The per-channel tools once the pair's stereo tools have run (noise bands
// are filled with the dequantisation, so intensity bands can take a noise
// band of the left channel): alignment of the bands to the channel's
// (long) or each window's (short) exponent, then TNS.
void aac_channel_tools(aac_channel_data_t* ch);
void aac_ms_parse(acodec_bits_t* bs, aac_ms_mask_t* ms, int groups, int max_sfb);
// M/S on the dequantised pair (band exponent form, before alignment).
void aac_ms_apply(aac_channel_data_t* l, aac_channel_data_t* r, const aac_ms_mask_t* ms);
// Intensity bands of the right channel from the left.
void aac_is_apply(aac_channel_data_t* l, aac_channel_data_t* r, const aac_ms_mask_t* ms);
// AudioSpecificConfig: 0, or 0x1005 for object types this decoder cannot
// decode. pce receives a program config element when the channel
// configuration is 0.
int32_t aac_asc_parse(aac_asc_t* asc, acodec_bits_t* bs, aac_pce_t* pce);
int32_t aac_ga_config(aac_asc_t* asc, acodec_bits_t* bs, aac_pce_t* pce);

}  // namespace aacdec
