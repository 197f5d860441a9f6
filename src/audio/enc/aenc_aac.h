/*
 * The AAC encoder object of the audio encode task: lays the AAC encoder
 * library out in the encode flow's work buffer, chooses one of three coding
 * presets, sets up a transport writer (raw, ADTS, ADIF or LATM/LOAS) and
 * brackets every encode call with it; it can re-apply its configuration
 * about once a second while recording. Task context (the encode task), one
 * frame at a time.
 */
#pragma once

#include <stdint.h>

#include "src/audio/aacenc/aac_enc.h"
#include "src/audio/aacenc/aac_tx.h"
#include "src/audio/enc/aenc_ac3.h"
#include "src/audio/enc/aenc_task.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Work-buffer layout (byte offsets) of the AAC object: each block as large
 * as the library reports for the SBR presets (instance 23336 words, scratch
 * A 1024, scratch B 8018), the transport record behind them. */
#define AENC_AAC_INSTANCE 0u
#define AENC_AAC_SCRATCH_A 93344u
#define AENC_AAC_SCRATCH_B 97440u
#define AENC_AAC_TX 129512u
#define AENC_AAC_WORK_BYTES (AENC_AAC_TX + (uint32_t)sizeof(aac_tx_t))

typedef struct aac_enc_obj {
  uint32_t rate;
  uint32_t core_rate;
  uint32_t channels;
  uint32_t core_channels;
  uint32_t bitrate;
  uint8_t reconfig; /* non-zero: re-apply the configuration periodically */
  uint32_t extra_mode;
  uint32_t tns;
  int8_t transport; /* 'r', 't', 'a', 'l' */
  uint32_t mode;
  uint32_t coded_bits;
  uint8_t* out;
  uint8_t* in;
  void* work;
  audio_lib_version_t version;
} aac_enc_obj_t;

typedef struct aenc_aac_preset {
  uint32_t mode;
  uint32_t bit_rate;
  uint32_t extra_mode;
  uint32_t frame_samples;
} aenc_aac_preset_t;

/* The three presets by AAC sub-type (changed at run time). */
extern aenc_aac_preset_t aenc_aac_presets[3];

/* Clamps the bit rate to the preset's range and stores it. */
void aenc_aac_set_preset_bitrate(uint32_t bit_rate, uint32_t preset);

/* With an AAC encoder (type index 2), under the encode mutex: the bit rate
 * the object codes at / its periodic-reconfiguration flag. Other types
 * leave the object alone. */
void aenc_aac_set_bitrate(uint32_t bit_rate);
void aenc_aac_set_mode(uint32_t reconfig);
/* Low-rate coding of preset 0: on resets input effect 10, sets 32000 bit/s
 * and extra mode 2 and enables effect 10 in the input effect table; off
 * sets 128000 and 1 and disables it. */
void aenc_aac_low_rate_on(void);
void aenc_aac_low_rate_off(void);

/* The object's operations (the encode task's table for type 2), on
 * aenc_ctx() and its obj_aac.
 * aenc_aac_setup: object, work-buffer layout and transport. 0; -1 without
 * an object or work buffer.
 * aenc_aac_open: opens the library; 0, or -1 when it refused the
 * configuration: then every frame is refused too and nothing is committed.
 * Presets 1 (HE-AAC) and 2 (HE-AAC v2) take 2048 samples per channel a
 * frame and code at half the rate behind the SBR payload.
 * aenc_aac_encode: codes one frame from in_ptr to out_ptr, advances in_ptr;
 * 0 with coded_bytes the frame size, -1 with coded_bytes 0 when nothing
 * was coded. */
int aenc_aac_setup(void);
int aenc_aac_open(void);
int aenc_aac_encode(void);

/* Frames between reconfigurations (0: never), after set-up. */
uint32_t aenc_aac_reconfig_period(void);

#ifdef __cplusplus
}
#endif
