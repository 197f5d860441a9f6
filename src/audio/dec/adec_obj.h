/*
 * Audio decoder objects and their operation tables: for every audio type
 * index (type code >> 4) five operations (open, reset, decode, flush,
 * close) that work on the decoder context and the type's object. Linear
 * PCM (little-endian 16/24-bit, index 0; big-endian 16-bit stereo, index
 * 7), G.711 (index 1) and IMA ADPCM (index 6) are here; AAC (2), MPEG
 * audio (3) and AC-3 (5) are glue around their decoder libraries.
 *
 * Decoded 16-bit PCM is one 32-bit word per sample frame (first channel in
 * the low half, a mono stream on both halves); the 32-bit container format
 * (3) is one word per channel sample with the sample in bits 8-31.
 * Decode task context only.
 */
#pragma once

#include <stdint.h>

#include "src/audio/dec/adec_task.h"
#include "src/audio/enc/aenc_ac3.h"

#ifdef __cplusplus
#include "src/audio/aacdec/aac_dec.h"
#include "src/audio/ac3dec/ac3_dec.h"
#include "src/audio/mpadec/mpa_dec.h"
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum { ADEC_OP_OPEN = 0, ADEC_OP_RESET, ADEC_OP_DECODE, ADEC_OP_FLUSH, ADEC_OP_CLOSE, ADEC_OPS };

typedef void (*adec_op_fn)(adec_ctx_t* c);
/* Runs operation op of the context's type (nothing for an empty slot). */
void adec_op(adec_ctx_t* c, uint32_t op);

typedef struct g711_dec_obj {
  uint16_t law; /* 0 A-law, 1 mu-law */
  uint32_t channels;
  uint32_t samples;
  uint32_t progress;
  uint8_t* out;
  const uint8_t* in;
} g711_dec_obj_t;

typedef struct adpcm_dec_obj {
  uint16_t consumed;
  uint32_t samples; /* per block and channel */
  int16_t pred[2];
  uint8_t index[2];
  uint8_t channels;
  uint8_t* out;
  const uint8_t* in;
  audio_lib_version_t version;
  uint32_t avail;
} adpcm_dec_obj_t;

g711_dec_obj_t* adec_g711_obj(void);
adpcm_dec_obj_t* adec_adpcm_obj(void);

/* One IMA ADPCM block of avail bytes into 2 x samples 16-bit samples
 * (left-right interleaved; mono on both channels); a short block is
 * decoded as far as it goes and padded with zeros. The bytes used. */
uint32_t adpcm_dec_block(adpcm_dec_obj_t* o);

/* ITU-T G.711 expansion of one code (law 0 A-law, 1 mu-law). */
int16_t g711_expand(uint8_t code, uint32_t law);

void adpcm_dec_get_version(audio_lib_version_t* v);

/* Copies the AAC stream format, sample rate, extra configuration word and
 * output channels of the decoder context into the AAC object. */
void adec_aac_set_params(void);
/* While the decoder plays AC-3 (type code 0x50): the 13 stream-information
 * words of the last frame parsed (bsid, bsmod, cmixlev, surmixlev, dsurmod,
 * dialnorm, compr, lfeon, audprodie, mixlevel, roomtyp, copyright bit,
 * origbs) into out, under the decode mutex; otherwise out is untouched. */
void adec_get_ac3_info(uint32_t* out);

#ifdef __cplusplus
}

/* The library objects of AAC (index 2), MPEG audio (3) and AC-3 (5). */
aacdec::aac_dec_obj_t* adec_aac_obj(void);
mpadec::mpa_dec_obj_t* adec_mpa_obj(void);
ac3dec::ac3_dec_obj_t* adec_ac3_obj(void);
#endif
