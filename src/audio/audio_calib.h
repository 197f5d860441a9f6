/*
 * Microphone calibration curve and power meter. The curve store is 4096
 * bytes (four curves of 1024) of NVD object 14 in the calibration store
 * (store 1); the AAC encoder applies or measures it inside its transform,
 * every other type through the input's calibration effect. The power meter
 * is input effect 5; its levels are read as positions in the input's level
 * table.
 */
#ifndef VIREO_AUDIO_AUDIO_CALIB_H
#define VIREO_AUDIO_AUDIO_CALIB_H

#include <stdint.h>

#include "src/audio/aenc_task.h"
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

void ain_pwr_meter_start(uint32_t period);
void ain_pwr_meter_stop(void);
/* Levels of min(count, 2) channels as the negated level-table positions. */
void ain_pwr_meter_get_level(int32_t* out, uint32_t count);

#ifdef __cplusplus
}
#endif

#endif /* VIREO_AUDIO_AUDIO_CALIB_H */
