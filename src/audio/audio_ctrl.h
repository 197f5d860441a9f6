/*
 * Audio control interface, the calls of the external audio codec task: the
 * recorder's start, commands, stop and state waits (made in the caller's
 * task), and the task's descriptor calls on the recording's IAV audio
 * object and its middleware notifications.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Task context: the descriptor calls on the IAV audio object of the
 * context (iav_obj, purpose 2, descriptors of 32 bytes with little-endian
 * words: 0 frame number, 2 frame address, 3 frame size << 8).
 *
 * extaud_get_desc takes the next free descriptor and its frame slot into
 * the context (desc, write_addr, room: the slot's bytes): 0; -1 when the
 * context has no audio object or every descriptor or every frame slot
 * holds a frame the recorder has not taken. A descriptor taken and not
 * committed keeps its slot for the next call.
 * extaud_commit_desc writes the context's frame_no and frame_bytes into the
 * held descriptor and counts it: 0; -1 when nothing is held or the frame is
 * larger than its slot.
 * extaud_put_eos_desc writes the end of stream (frame number 0xffffffff,
 * size 0xffffff) once per stream: a second call after a written end does
 * nothing, a call that found no free descriptor is made good by the next.
 * Either way the context holds no descriptor afterwards. */
int extaud_get_desc(void);
int extaud_commit_desc(void);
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
 * 0; -1 with nothing posted when the record is refused (no buffers, or its
 * IAV object is not an audio object with a frame slot), the flow cannot be
 * had, or the task is not idle, set up or refused (a flow whose ring may
 * still run is never replaced). */
int extaud_start(const struct extaud_start* rec);
/* Post 0x0701 (make ready), 0x0702 (stream), 0x0703 (stop), 0x0706 (reset
 * to idle). A message that cannot be had is lost (logged). */
void extaud_cmd1(void);
void extaud_cmd2(void);
void extaud_cmd3(void);
void extaud_cmd6(void);
/* Posts 0x0704 (to idle) and waits for idle (10 ms, 100 tries); an idle
 * task (which would refuse 0x0704) is not posted to. A DMA ring still
 * running at idle (sent there from ready, or reset) is stopped and waited
 * for (10 ms, 100 tries). Then the flow is released: 0. When the task does
 * not reach idle (it refused, its ring may still be writing) or its ring
 * does not stop, the flow is kept: 1. */
int extaud_stop(void);
/* Wait until the state is ready (2) / stream (3): 10 ms, 100 tries; 0 when
 * it is, 1 after the last try. */
int extaud_wait_state2(void);
int extaud_wait_state3(void);
/* The queue of the notifications and frames per notification. */
void extaud_set_mw_queue(uint32_t queue, uint32_t frames);

#ifdef __cplusplus
}
#endif
