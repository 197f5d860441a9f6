/*
 * Audio control interface, the calls of the external audio codec task: the
 * recorder's start, commands, stop and state waits (made in the caller's
 * task), and the task's descriptor calls and middleware notifications.
 *
 * The descriptors still come from a small static ring of frame slots here,
 * which a test reads back, not from the recording's IAV bitstream object.
 */
#ifndef VIREO_AUDIO_AUDIO_CTRL_H
#define VIREO_AUDIO_AUDIO_CTRL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define EXTAUD_FRAME_SLOTS 16u
#define EXTAUD_FRAME_BYTES 4096u /* room of one frame slot */

/* A frame descriptor of the recording's bitstream. */
typedef struct extaud_desc {
  uint32_t frame_no; /* word 0 */
  uint32_t size;     /* bytes of the frame */
  uint8_t* addr;     /* where the frame goes */
  uint32_t room;     /* bytes available at addr */
  uint8_t eos;       /* end-of-stream marker */
} extaud_desc_t;

/* Task context. 0 with *desc a free descriptor; -1 when none is free. */
int extaud_get_desc(extaud_desc_t** desc);
/* Task context. Commits a descriptor with its frame number and size. */
void extaud_commit_desc(extaud_desc_t* desc, uint32_t frame_no, uint32_t size);
void extaud_put_eos_desc(void);

/* Task context: middleware notifications. After every notify_interval
 * committed frames 0xa2000006 (interval, interval x frame bytes) goes to
 * the queue of extaud_set_mw_queue; the flush reports the frames committed
 * since the last report (frames, frames x frame bytes). Nothing is posted
 * without a queue; an interval of 0 counts as 1. */
void extaud_notify_frame(void);
void extaud_notify_flush(void);

struct extaud_start;

/* Caller's task. Copies the start record (its n, mode, option, use_dai,
 * rate, slot_units, fourth word and IAV object) into the context, allocates
 * the external-codec flow of n slots of 8 x slot_units bytes, whose slots
 * become the ring's buffers (its 64-byte table the DMA descriptors, its
 * 44-byte table the report words), prepares the task and posts 0x0700.
 * 0; -1 with nothing posted when the record is refused, the flow cannot be
 * had, or the task is not idle, set up or refused (a flow whose ring may
 * still run is never replaced). */
int extaud_start(const struct extaud_start* rec);
/* Post 0x0701 (make ready), 0x0702 (stream), 0x0703 (stop), 0x0706 (reset
 * to idle). A message that cannot be had is lost (logged). */
void extaud_cmd1(void);
void extaud_cmd2(void);
void extaud_cmd3(void);
void extaud_cmd6(void);
/* Posts 0x0704 (to idle) and waits for idle (10 ms, 100 tries); then the
 * flow is released: 0. An idle task (which would refuse 0x0704) is not
 * posted to; its flow is released at once. When the task does not reach idle (it refused, its
 * ring may still be writing) the flow is kept: 1. */
int extaud_stop(void);
/* Wait until the state is ready (2) / stream (3): 10 ms, 100 tries; 0 when
 * it is, 1 after the last try. */
int extaud_wait_state2(void);
int extaud_wait_state3(void);
/* The queue of the notifications and frames per notification. */
void extaud_set_mw_queue(uint32_t queue, uint32_t frames);

/* Committed frames since the last reset of the stand-in ring, and frame i
 * of them (oldest first); for the stand-in's readers. */
uint32_t extaud_committed(void);
const extaud_desc_t* extaud_committed_frame(uint32_t i);
/* Frees every slot (a reader took the frames); limit caps how many slots
 * are free (0: all), to play a full bitstream buffer. */
void extaud_frames_reset(uint32_t limit);

#ifdef __cplusplus
}
#endif

#endif /* VIREO_AUDIO_AUDIO_CTRL_H */
