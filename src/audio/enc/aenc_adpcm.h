/*
 * The IMA ADPCM encoder object: IMA/DVI ADPCM blocks with 4-bit codes, one
 * 32-bit header word per channel (first sample, step index, 0), then the
 * codes eight to a word (first code in the lowest nibble), left and right
 * words alternating in stereo. A block of 2041 samples is 1024 bytes per
 * channel (the WAV block format 0x11).
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct adpcm_enc_obj {
  uint16_t coded_bytes;
  uint32_t samples;
  int16_t pred[2];
  uint8_t index[2];
  uint8_t* out;
  const uint8_t* in;
  uint8_t channels;
} adpcm_enc_obj_t;

/* The built-in IMA ADPCM encoder object (registered as type index 6). */
adpcm_enc_obj_t* aenc_adpcm_obj(void);
int aenc_adpcm_setup(void);
int aenc_adpcm_init(void);
int aenc_adpcm_encode(void);
int aenc_adpcm_flush(void);

/* Codes one block of samples (channels interleaved) into out: its bytes. */
uint32_t adpcm_encode_block(adpcm_enc_obj_t* o, const int16_t* in, uint8_t* out);
/* Decodes one such block into samples (channels interleaved): samples per
 * channel. The project's own decoder, the reference of the encoder's
 * tests. */
uint32_t adpcm_decode_block(const uint8_t* in, uint32_t bytes, uint32_t channels, int16_t* out);

#ifdef __cplusplus
}
#endif
