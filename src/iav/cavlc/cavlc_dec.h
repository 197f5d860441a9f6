// CAVLC decoder glue: the decoder context and its buffers, the decode
// service (a task woken every 16 ms that converts one coded picture at a
// time from the decode bitstream FIFO into the output IAV object and
// announces it to the DSP with 0x5006), the player's synchronous batch
// feed and the in-place conversion of thumbnails.
//
// A picture whose conversion failed (any error flag of the picture
// decoder, or bounds outside the input ring) is never announced to the
// DSP nor counted by the feed: its input is released, the entry popped and
// the picture counted as dropped.
#pragma once

#include <stdint.h>

#include "kernel.h"
#include "src/iav/cavlc/cavld.h"

#define CAVLC_DEC_FIFO_ENTRIES 128u
// Free bytes the output object must have before a picture is converted;
// this bounds the largest converted picture.
#define CAVLC_DEC_OUT_RESERVE 393216u
// The output buffers (video and thumbnails) hold that largest conversion,
// and the linear buffer a coded picture of that size across the input
// ring's end (large I pictures of 720p and 1080p recordings exceed 64 KiB
// coded and 136 KiB converted, and were dropped with smaller buffers).
#define CAVLC_DEC_LINEAR_BYTES CAVLC_DEC_OUT_RESERVE
#define CAVLC_DEC_OUT_BYTES CAVLC_DEC_OUT_RESERVE
#define CAVLC_THUMB_OUT_BYTES CAVLC_DEC_OUT_RESERVE
// Work buffer: TotalCoeff tables for the largest recorded picture
// (1920x1088), so the camera's own recordings are never refused for size.
#define CAVLC_DEC_WORK_BYTES CAVLD_WORK_BYTES

// One coded picture in the decode bitstream ring (end inclusive).
struct DEC_BITS_FIFO_ENTRY {
  uint32_t player[2];  // the player's side, not used here
  uint32_t start;
  uint32_t end;
  uint32_t pts;
};

// The decode service; also the control block of the decode bitstream FIFO.
struct CAVLC_DEC_SERVICE {
  int32_t sem;
  int32_t cyc;
  int32_t pool;
  void* stack;
  uint32_t stack_size;
  int32_t mq;
  int32_t mtx;
  int32_t tsk;
  uint16_t in_obj;
  int32_t flg;
  uint32_t rd, wr, count;
  uint32_t running;
  int (*start)(CAVLC_DEC_SERVICE*);
  int (*stop)(CAVLC_DEC_SERVICE*);
};

// ---- set-up and service ----
// The current service record (NULL before cavlc_dec_init and after
// cavlc_dec_deinit).
extern CAVLC_DEC_SERVICE* cavlc_dec_svc;
// The 16 ms cyclic handler (interrupt context; its extended information is
// the record): releases the record's semaphore, one decode step each.
void cavlc_dec_cyc_handler(VP_INT rec);
// The same release from a task, for the current record.
void cavlc_dec_signal(void);
// The end word of the newest FIFO entry (the one before the write index,
// entry 127 when it is 0): the end of sequence appended behind the last
// picture. No lock.
void dec_bits_fifo_set_last_end(uint32_t end);
void cavlc_dec_init(void);
int cavlc_decode_service_create(CAVLC_DEC_SERVICE* s, int32_t pool);
int cavlc_decode_service_delete(CAVLC_DEC_SERVICE* s, int32_t pool);
void cavlc_dec_deinit(void);
int cavlc_dec_start(void);
int cavlc_dec_stop(void);
// 1 when the service is already in the requested state, else 0.
int cavlc_decode_start(CAVLC_DEC_SERVICE* s);
int cavlc_decode_stop(CAVLC_DEC_SERVICE* s);
// 2: one work step in 8 ticks, 4: one in 4, 8: one in 2, else every tick;
// the first tick after a change works.
void cavlc_dec_set_speed(uint32_t code);
// One work step (the service task runs it after each tick).
void cavlc_decode_work(void);

// ---- video playback ----
uint32_t cavlc_dec_create_out_obj(uint32_t size);
// 0, or 1..4: the output, linear, work buffer or FIFO entries failed.
int cavlc_dec_alloc(void);
void cavlc_dec_start_stream(uint32_t in_obj);
// rec {start, end, count} in; out {output ring's first byte, the output
// object's last byte written, pictures converted}.
void cavlc_dec_feed(uint32_t rec[3]);
void cavlc_dec_lib_reset(void);
void cavlc_dec_free(void);
// Copies the converted picture to pos in the output ring, the bytes of each
// word reversed (most significant first), split at the ring's end; sets
// out_len, out_start and out_end.
void cavlc_dec_copy_out(uint8_t* pos);

// ---- thumbnails ----
int cavlc_thumb_alloc(void);
void cavlc_thumb_start(uint32_t obj);
// The decode format written over the picture from start; its length, 0
// when the picture was not converted or its conversion is larger than the
// ring (it would wrap over its own start).
uint32_t cavlc_thumb_decode(uint32_t start, uint32_t length);
void cavlc_thumb_reset(void);
void cavlc_thumb_free(void);

// ---- decode bitstream FIFO (the service's entries) ----
void dec_bits_fifo_reset(void);
uint32_t dec_bits_fifo_count(void);
uint32_t dec_bits_fifo_space(void);
void dec_bits_fifo_put(uint32_t start, uint32_t end, uint32_t pts);
DEC_BITS_FIFO_ENTRY* dec_bits_fifo_peek(void);
// Rewrites the start, end and count words of the entry at the read index
// (the next one taken); no check of the count.
void dec_bits_fifo_rewrite_head(uint32_t start, uint32_t end, uint32_t pts);
void dec_bits_fifo_pop(void);

// ---- state (player, tests) ----
CAVLC_DEC_CTX* cavlc_dec_ctx(void);
CAVLC_DEC_SERVICE* cavlc_dec_service(void);
uint32_t cavlc_dec_out_obj(void);
// Pictures of the stream (since cavlc_dec_start_stream) not announced
// because their conversion failed.
uint32_t cavlc_dec_dropped(void);
