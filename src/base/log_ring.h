// The kernel log's text ring: 16 KiB of queued text, the offsets of the
// pieces queued into it, and the reader's position.
//
// Pure bookkeeping without locks: the log (printk.cpp) calls these under its
// CPU lock. The writer never waits for the reader; when queued text laps
// the reader, the oldest unsent text is overwritten and the reader goes on
// from the oldest text still in the ring, so what comes out is always a run
// of the newest text in order.
#pragma once

#include <stdint.h>

constexpr uint32_t LOG_RING_SIZE = 16384;
constexpr uint32_t LOG_RING_LINES = 1024;

struct log_ring {
  char text[LOG_RING_SIZE];
  uint32_t read;    // offset of the next byte to send, 0..size-1
  uint32_t write;   // offset behind the last byte queued, 0..size (size right after a piece that ends there)
  uint32_t queued;  // bytes queued since reset, modulo 2^32
  uint32_t sent;    // bytes sent or dropped since reset, modulo 2^32
  uint32_t line_pos[LOG_RING_LINES];  // value of `queued` where each piece began
  uint32_t line_index;                // next line slot to fill, wraps at 1024
  uint32_t line_count;                // slots filled so far, at most 1024
};

// Empties the ring (all fields 0: a zero-filled ring is an empty one).
void log_ring_reset(log_ring* r);

// Copies n bytes at the write offset, wrapping at the end (only the last
// 16 KiB of a longer run are kept). Takes no line slot.
void log_ring_put(log_ring* r, const char* data, uint32_t n);

// Records a piece that began when `queued` was `pos` (the value before its
// log_ring_put) in the next line slot.
void log_ring_mark_line(log_ring* r, uint32_t pos);

// Bytes queued and not yet sent.
uint32_t log_ring_pending(const log_ring* r);

// The contiguous run of unsent bytes at the read offset: its start in *p,
// its length as the result (0 when nothing is pending).
uint32_t log_ring_segment(const log_ring* r, const char** p);

// Marks the first n pending bytes as sent (n at most the pending count).
void log_ring_consume(log_ring* r, uint32_t n);

// Drops everything pending.
void log_ring_drop(log_ring* r);

// The window over the newest n pieces: out[0] = start of the oldest of them,
// out[1] = text + write, out[2] = text start, out[3] = text + size. Walks the
// line slots back from the newest and stops at a slot never used or at a
// piece already overwritten. Returns the number of pieces found (0 when
// n <= 0, out[0] is then the text start).
int log_ring_lines(const log_ring* r, int n, const char* out[4]);
