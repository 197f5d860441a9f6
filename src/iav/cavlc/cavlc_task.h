// The CAVLC encode task: cavlc_task codes the DSP's frames of a CAVLC
// stream (descriptors and header bytes in the CAVLC input object, pjpeg
// words in the DSP's pjpeg FIFO) with the CAVLC encoder into the output
// object, the recorder's video object, reports each frame's bits to the
// DSP (0x4011) and notifies the recorder through the output object's
// frame-threshold record.
//
// The DSP message side hands the period's new frames to
// cavlc_dsp_frames, which moves those of the CAVLC stream from the video
// object (with two streams: copies them, the video object keeps its
// frames for its reader) into the input
// object and sends the task one message per batch (command 0, count) and
// one at the end of the stream (command 1).
#pragma once

#include <stdint.h>

#include "src/iav/cavlc/cavlc_enc.h"

#define CAVLC_CMD_CODE 0u
#define CAVLC_CMD_DRAIN 1u

// Created during IAV start-up: queue (64 entries), message pool (2816
// bytes), mutex, the task (priority 47, 8 KiB stack). 0, or -1.
int cavlc_task_init(void);
// A message to the task's queue (waits for room in the queue, not for a
// pool block). 0, or -1 ("Send CAVLC message Error").
int cavlc_send_msg(int16_t dtq, int16_t pool, uint16_t command, uint32_t count, uint32_t obj_id);
// The task's own queue and pool.
int16_t cavlc_task_dtq(void);
int16_t cavlc_task_pool(void);

void cavlc_set_objs(CAVLC_ENC_CTX** where, uint32_t out_id, uint32_t in_id);
void cavlc_set_pjpeg_fifo(uint32_t first, uint32_t last);
void cavlc_enable(uint32_t flag);
uint32_t cavlc_is_enabled(void);
void cavlc_reset(void);
// 1 a frame was coded, -1 the end of stream was forwarded, 0 coding is
// disabled or the input object holds no frame.
int cavlc_encode_one(void);

// The alternative set-up with a header FIFO of the general pool.
uint32_t cavlc_flag_get(void);
void cavlc_flag_set(void);
int cavlc_create_objs(uint32_t* out_id, uint32_t* in_id, uint32_t desc_len, uint32_t bits_len);
void cavlc_set_header_fifo(uint32_t first, uint32_t last);
int cavlc_alloc_header_fifo(uint32_t size);
void cavlc_free_fifos(void);
void cavlc_free_header_fifo(void);

// The message side's consumer of a period's new encoded frames while the
// CAVLC path is set up: gives the end-of-stream markers among them.
uint32_t cavlc_dsp_frames(uint32_t frames);
// Frames coded and results reports sent since cavlc_reset (tests).
uint32_t cavlc_frames_coded(void);
uint32_t cavlc_reports_sent(void);
