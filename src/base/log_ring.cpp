// The kernel log's text ring (see log_ring.h).
#include "src/base/log_ring.h"

#include <string.h>

void log_ring_reset(log_ring* r) { memset(r, 0, sizeof *r); }

void log_ring_put(log_ring* r, const char* data, uint32_t n) {
  if (n > LOG_RING_SIZE) {
    // Only the last 16 KiB can survive; skip the rest as if written.
    const uint32_t skip = n - LOG_RING_SIZE;
    r->write = (r->write + skip) % LOG_RING_SIZE;
    r->queued += skip;
    data += skip;
    n = LOG_RING_SIZE;
  }
  if (r->write + n > LOG_RING_SIZE) {
    const uint32_t first = LOG_RING_SIZE - r->write;
    memcpy(r->text + r->write, data, first);
    memcpy(r->text, data + first, n - first);
    r->write = n - first;
  } else {
    memcpy(r->text + r->write, data, n);
    r->write += n;
  }
  r->queued += n;
  if (r->queued - r->sent > LOG_RING_SIZE) {
    // The writer lapped the reader: go on from the oldest byte left.
    r->sent = r->queued - LOG_RING_SIZE;
    r->read = r->write % LOG_RING_SIZE;
  }
}

void log_ring_mark_line(log_ring* r, uint32_t pos) {
  r->line_pos[r->line_index] = pos;
  r->line_index = (r->line_index + 1) % LOG_RING_LINES;
  if (r->line_count < LOG_RING_LINES) ++r->line_count;
}

uint32_t log_ring_pending(const log_ring* r) { return r->queued - r->sent; }

uint32_t log_ring_segment(const log_ring* r, const char** p) {
  const uint32_t pending = log_ring_pending(r);
  const uint32_t to_end = LOG_RING_SIZE - r->read;
  *p = r->text + r->read;
  return pending < to_end ? pending : to_end;
}

void log_ring_consume(log_ring* r, uint32_t n) {
  r->read = (r->read + n) % LOG_RING_SIZE;
  r->sent += n;
}

void log_ring_drop(log_ring* r) {
  r->sent = r->queued;
  r->read = r->write % LOG_RING_SIZE;
}

int log_ring_lines(const log_ring* r, int n, const char* out[4]) {
  out[1] = r->text + r->write;
  out[2] = r->text;
  out[3] = r->text + LOG_RING_SIZE;
  out[0] = r->text;
  int found = 0;
  uint32_t idx = r->line_index;
  while (found < n && static_cast<uint32_t>(found) < r->line_count) {
    idx = (idx + LOG_RING_LINES - 1) % LOG_RING_LINES;
    const uint32_t pos = r->line_pos[idx];
    if (r->queued - pos > LOG_RING_SIZE) break;  // overwritten since
    out[0] = r->text + pos % LOG_RING_SIZE;
    ++found;
  }
  return found;
}
