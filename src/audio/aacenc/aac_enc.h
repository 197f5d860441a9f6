/*
 * AAC encoder library: 16-bit PCM in, AAC-LC raw data blocks out (1024
 * spectral lines per channel and frame), fixed point throughout. The
 * caller asks for three memory sizes, provides three 32-bit aligned blocks
 * and the library carves all its state out of them; nothing is allocated.
 *
 * Calling order: aac_enc_get_mem_size, lay out the blocks, aac_enc_open,
 * set up a transport (aac_tx.h); then per frame: aac_tx_begin_frame,
 * aac_tx_header_bits, aac_tx_max_frame_bits, aac_enc_encode,
 * aac_enc_get_buffer_fullness, aac_tx_end_frame. aac_enc_reconfig may be
 * called between frames. Calls on one encoder are not reentrant.
 *
 * Error codes: 0 success; 1 a null pointer, or the core refused its
 * configuration; 3 sample rate not supported by the mode; 4 channel count
 * other than 1 or 2; 5 bit rate outside the range of the mode and rate;
 * 6 invalid mode, flag or extra mode, PS for a mono input, or no SBR
 * tuning for the rate, channels and bit rate of an SBR mode.
 *
 * Modes: 0 AAC-LC; 1 AAC-LC at half the input rate with SBR (HE-AAC);
 * 3 the same with parametric stereo (HE-AAC v2, stereo input, one core
 * channel). In the SBR modes a frame is 2048 samples per channel and the
 * SBR payload travels in a fill element of every raw data block.
 */
#pragma once

#include <stdint.h>

typedef struct aac_enc_mem_size_t {
  uint32_t scratch_a; /* 32-bit words */
  uint32_t scratch_b;
  uint32_t instance;
} aac_enc_mem_size_t;

typedef struct aac_enc_handle_t {
  void* scratch_a;
  void* scratch_b;
  void* instance;
} aac_enc_handle_t;

typedef struct aac_enc_build_info_t {
  uint8_t major;
  uint8_t minor;
  uint8_t patch;
  char date[12];
} aac_enc_build_info_t;

/* Output descriptor shared with the transport writers. */
typedef struct aac_enc_out_t {
  uint8_t* data;
  uint32_t capacity; /* bytes, set by the transport writer */
  uint32_t start_bit;
  uint32_t end_bit;
} aac_enc_out_t;

#ifdef __cplusplus
extern "C" {
#endif

int aac_enc_get_build_info(aac_enc_build_info_t* info);
int aac_enc_check_params(uint32_t sample_rate, uint32_t channels, uint32_t bit_rate, uint32_t mode);
int aac_enc_get_mem_size(aac_enc_mem_size_t* sizes, uint32_t sample_rate, uint32_t channels, uint32_t bit_rate,
                         uint32_t mode);
int aac_enc_open(aac_enc_handle_t* handle, uint32_t sample_rate, uint32_t channels, uint32_t bit_rate, uint32_t mode,
                 uint32_t sbr_tuning, uint32_t tns, uint32_t extra_mode);
/* Codes one frame of 1024 samples per channel (2048 in the SBR modes) (interleaved left/right for
 * two channels, consecutive for one); writes from out->start_bit and sets
 * out->end_bit. Returns 0, or 1 for a null pointer. */
int aac_enc_encode(aac_enc_handle_t* handle, const int16_t* pcm, aac_enc_out_t* out, uint32_t header_bits,
                   uint32_t max_frame_bits);
/* Bit-reservoir level / 32 / core channels (the ADTS and LATM fullness). */
uint32_t aac_enc_get_buffer_fullness(aac_enc_handle_t* handle);
int aac_enc_reconfig(aac_enc_handle_t* handle, uint32_t sample_rate, uint32_t channels, uint32_t bit_rate,
                     uint32_t mode, uint32_t sbr_tuning, uint32_t tns, uint32_t extra_mode);
int aac_enc_sfi_from_rate(uint32_t rate);
int32_t aac_enc_rate_from_sfi(uint32_t index);

#ifdef __cplusplus
}
#endif
