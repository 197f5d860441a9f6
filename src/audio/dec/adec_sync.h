/*
 * Audio/video synchronisation of playback: the decode task's descriptor
 * fetch (start search against the first shown video frame, one-frame skip
 * and repeat, the normal fetch), the bookkeeping of the last audio times
 * and the start offset, and the player-side calls around them.
 *
 * The fetches run in the decode task only; the bitstream object's read
 * pointer is advanced only by it.
 */
#pragma once

#include <stdint.h>

#include "src/audio/dec/adec_task.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ADEC_SYNC_READS 128u

/* Fills the record from descriptor words (its eos flag is kept); a time
 * step from the last audio time above the frame duration logs
 * " APTS from IAV Drift[%u,%u]". */
void adec_desc_to_frame(adec_frame_desc_t* f, const uint32_t* desc);
void adec_frame_invalidate(adec_frame_desc_t* f);
/* Advances the object's read pointer: 0, -1 when it held no frame. */
int adec_frame_consume(aenc_bits_t* obj);

/* The decode task's fetch into f: 0 with a valid record, -1 without. */
int adec_get_sync_frame(aenc_bits_t* obj, adec_frame_desc_t* f);
int adec_sync_start(aenc_bits_t* obj, adec_frame_desc_t* f);
int SkipFrame(aenc_bits_t* obj, adec_frame_desc_t* f);
int Repeat(aenc_bits_t* obj, adec_frame_desc_t* f);
int Normal(aenc_bits_t* obj, adec_frame_desc_t* f);

/* Posts 0xc0001806 (0, 0) to the decoder's middleware queue. */
void adec_notify_player(void);
/* Task context: the first shown video frame's time (decode mutex). */
void adec_set_video_start_pts(uint32_t pts);
/* "[ADEC] Last Valid PTS = %x", "[ADEC] Frame Count = %d",
 * "[AOUT] Last Valid PTS = %x". */
void adec_aout_dump_pts(void);

/* The last time read from the object and the last handed to the decoder. */
uint32_t adec_last_iav_pts(void);
uint32_t adec_last_valid_pts(void);
void adec_sync_clear_last(void);

/* The A/V start offset of the flow (first audio minus first video time). */
uint32_t audio_av_offset(void);
void audio_set_av_offset(uint32_t v);
/* The flow's decoder end-of-stream word. */
uint32_t* audio_dec_eos_word(void);

#ifdef __cplusplus
}
#endif
