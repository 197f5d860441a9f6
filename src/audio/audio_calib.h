/*
 * Microphone calibration curve and power meter. The curve store is 4096
 * bytes (four curves of 1024) of NVD object 14 in the calibration store
 * (store 1); the AAC encoder applies or measures it inside its transform,
 * every other type through the input's calibration effect. The power meter
 * is input effect 5; its levels are read as positions in the input's level
 * table.
 */
#pragma once

#include <stdint.h>

#include "src/audio/enc/aenc_task.h"
#include "src/audio/audio_effect.h"

#ifdef __cplusplus
extern "C" {
#endif

#define AUDIO_CALIB_BYTES 4096u
#define AUDIO_CALIB_STORE 1
#define AUDIO_CALIB_OBJECT 14

/* The calibration fields of the encoder set-up record. */
typedef struct aenc_calib_setup {
  uint32_t mode;  /* 0 apply, 1 calibrate */
  uint32_t index; /* curve 0-3 */
  uint32_t enable;
  uint32_t param[2];
} aenc_calib_setup_t;

uint8_t* audio_calib_store(void);
/* The AAC encoder's calibration words. */
aenc_calib_t* aenc_aac_calib(void);

/* Sets the calibration parameters for type (AAC: the encoder's words, else
 * the input's) and, when applying an enabled curve or calibrating, loads
 * the store from NVD. 0; the NVD result when the load failed. */
int aenc_load_calib_curve(uint8_t type, const aenc_calib_setup_t* rec);
/* The calibration effect's completion: status 1 saves the store and raises
 * 0xa1000001, status 2 raises 0xa1000002; the status is then cleared. */
void audio_calib_save(audio_effect_t* e);

/* The calibration's filter bank: a sine-windowed MDCT of 2048 samples
 * into 1024 bins with a block exponent (bins x 2^exp in sample units).
 * The parameter block is the calibration effect's nine words: 0 mode
 * (1 calibrate, 0 apply), 2 status (1 done, 2 failed), 3 curve ready,
 * 4 reference list and 5 limit list (DRAM bus addresses of 1024 signed
 * bytes), 6 curve (offset into the curve store), 7 frame counter, 8 k.
 * Calibrating (channel 0) averages 2^k frames' bin magnitudes and derives
 * the curve; applying shifts each bin by its curve byte. 0. */
int audio_calib_analysis(const int16_t* window, int32_t* work, int32_t* exp, uint32_t ch, uint32_t* prm);
/* The bins back into count (1024) 32-bit output samples (16-bit values in
 * the upper half), overlapped with the previous frame's half kept in the
 * channel's 512-word store (1024 16-bit values). time is scratch of 2048
 * words. */
void audio_calib_synthesis(int32_t* work, int32_t* time, uint32_t* overlap, int32_t* out, const int32_t* exp,
                           uint32_t count);
/* The three work areas of the calibration effect (windows 8192 bytes, the
 * magnitude accumulator and the overlap stores 4096 bytes each). */
void audio_calib_clear_work(void);
/* Input effect 1: the calibration curve on planar 32-bit frames of 1024
 * samples and one or two channels (any other frame is left as it is). */
void audio_eff_spectral(audio_effect_t* e);

void ain_pwr_meter_start(uint32_t period);
void ain_pwr_meter_stop(void);
/* The power meter's post step: the means the effect measured become the
 * input's left and right levels (the peaks stay in the parameter block). */
void ain_pwr_meter_store(audio_effect_t* e);
/* Levels of min(count, 2) channels as the negated level-table positions. */
void ain_pwr_meter_get_level(int32_t* out, uint32_t count);

#ifdef __cplusplus
}
#endif
