// The debug agent's link (see agent_link.h).
#include "src/comsvc/agent/agent_link.h"

#include <string.h>

#include "kernel_port.h"
#include "src/arch/arch.h"
#include "src/base/mem_map.h"
#include "src/base/osal.h"
#include "src/base/byteorder.h"

namespace {

constexpr uint32_t kTxBuf = 1500;  // one frame being written
constexpr uint32_t kFrameOverhead = 20;
constexpr uint32_t kWindowSize = 0x01000000u;  // each peripheral window

// ---- the word channel's waiting state ----

struct chan_state {
  uint32_t reader_spin;
  uint32_t writer_spin;
  uint32_t timer_step;  // free-running timer increment per handler period
  uint32_t wakeups;
  ID write_sem;
  volatile int16_t reader;  // -1 nobody waits
  volatile int16_t writer;
};

chan_state g_chan;
uint8_t g_tx[kTxBuf];
uint8_t g_rx[AGENT_LINK_HEADER + AGENT_FRAME_MAX_PAYLOAD + 3 + 8];

// The free-running timer and its frequency: the camcorder has no timer
// for the agent, so waiting tasks sleep at once.
uint32_t agent_timer_hz() { return 0; }
uint32_t agent_timer_read() { return 0; }

// ---- the link state ----

struct waiter_rec {
  volatile uint32_t flags;  // bit 0 waits, bit 1 acknowledged, bit 2 timed out
  volatile int16_t task;
  volatile int32_t tmo;  // ms left; -1 expired
};

struct link_rec {
  volatile uint32_t ack_state;  // 0x40 waiting for an acknowledgement, 0x20 released
  uint32_t retries;
  int32_t ack_tmo;
  uint32_t period;
  int32_t last_error;
  uint8_t seq;          // next link sequence byte (incremented before use)
  uint8_t pending_seq;  // the data packet waiting for its acknowledgement
  uint8_t frame[AGENT_LINK_HEADER + AGENT_LINK_MAX_MESSAGE];
};

link_rec g_link;
link_rec* g_link_ptr;
volatile uint8_t g_busy;
ID g_ack_sem, g_send_sem, g_waiter_sem, g_xmit_sem;
waiter_rec g_waiter;
uint8_t g_last_delivered = 0xff;
uint8_t g_bounce[AGENT_LINK_MTU];

void put_header(uint8_t* p, uint32_t type, uint8_t seq, uint32_t len, uint32_t addr) {
  p[0] = static_cast<uint8_t>(type);
  p[1] = seq;
  p[2] = 0;
  p[3] = 0;
  store_le32(p + 4, len);
  store_le32(p + 8, addr);
}

int16_t self_id() { return osal_get_tid(); }

// Waits for one of the status bits to reach the wanted state: polls for the
// spin limit, then records the task as the waiter and sleeps until the poll
// handler sees the channel ready.
void chan_wait(uint32_t bit, bool want_set, bool reader) {
  for (;;) {
    const bool set = (agent_chan_status() & bit) != 0;
    if (set == want_set) return;
    if (g_chan.wakeups != 0) {
      const uint32_t limit = reader ? g_chan.reader_spin : g_chan.writer_spin;
      const uint32_t t0 = agent_timer_read();
      bool ready = false;
      while (!ready && agent_timer_read() - t0 < limit) ready = ((agent_chan_status() & bit) != 0) == want_set;
      if (ready) return;
    }
    if (reader)
      g_chan.reader = self_id();
    else
      g_chan.writer = self_id();
    if (((agent_chan_status() & bit) != 0) == want_set) {
      if (reader)
        g_chan.reader = -1;
      else
        g_chan.writer = -1;
      return;
    }
    (void)tslp_tsk(TMO_FEVR);
    (void)can_wup(TSK_SELF);
  }
}

uint32_t chan_get() {
  chan_wait(1u, true, true);
  return agent_chan_read();
}

void chan_put(uint32_t w) {
  chan_wait(2u, false, false);
  agent_chan_write(w);
}

bool sem_take(ID sem) { return sem > 0 && wai_sem(sem) == E_OK; }
void sem_give(ID sem) {
  if (sem > 0) sig_sem(sem);
}

ID make_sem() {
  const int s = osal_sem_create(1, 1);
  return s > 0 ? static_cast<ID>(s) : 0;
}

// ---- waiting for an acknowledgement ----

constexpr int kTimedOut = -14;

// Waits for the acknowledgement of the pending data packet: 0 or -14.
int wait_ack() {
  if (!sem_take(g_waiter_sem)) return kTimedOut;
  g_busy = 1;
  if (g_waiter.flags & 2u) {
    g_waiter.flags = 0;
    g_busy = 0;
    sem_give(g_waiter_sem);
    return 0;
  }
  g_waiter.task = self_id();
  g_waiter.tmo = g_link.ack_tmo;
  g_waiter.flags = 1;
  g_busy = 0;
  sem_give(g_waiter_sem);
  while ((g_waiter.flags & 6u) == 0) (void)slp_tsk();
  (void)can_wup(TSK_SELF);  // none left over for the task's later sleeps
  (void)sem_take(g_waiter_sem);
  g_busy = 1;
  const uint32_t f = g_waiter.flags;
  const int r = (f & 4u) ? kTimedOut : 0;
  g_waiter.flags = (f & 6u) == 6u ? 2u : 0u;
  g_waiter.task = 0;
  g_waiter.tmo = 0;
  g_busy = 0;
  sem_give(g_waiter_sem);
  return r;
}

// An acknowledgement or a release arrived: wakes a waiting sender.
void ack_arrived(uint32_t new_state) {
  const bool locked = sem_take(g_waiter_sem);
  g_busy = 1;
  g_link.ack_state = new_state;
  g_waiter.flags = g_waiter.flags | 2u;
  const bool wake = (g_waiter.flags & 1u) && !(g_waiter.flags & 4u) && g_waiter.task > 0;
  const int16_t task = g_waiter.task;
  g_busy = 0;
  if (locked) sem_give(g_waiter_sem);
  if (wake) (void)wup_tsk(task);
}

void handle_ack(const uint8_t* pkt) {
  if (pkt[1] == g_link.pending_seq && g_link.ack_state == AGENT_PKT_ACK) ack_arrived(0);
}

bool send_small(uint32_t type, uint8_t seq, uint32_t len, uint32_t addr) {
  uint8_t p[AGENT_LINK_HEADER];
  put_header(p, type, seq, len, addr);
  if (agent_frame_write(p, sizeof p) != 0) {
    g_link.last_error = AGENT_LINK_EWRITE;
    return false;
  }
  return true;
}

uint8_t next_chunk(uint8_t n) { return static_cast<uint8_t>(n % AGENT_CHUNK_CYCLE + 1); }

// ---- host-driven memory transfers ----

void memory_write(uint8_t seq, uint32_t count, uint32_t addr) {
  if (!agent_mem_allowed(addr, count)) return;  // refused: not answered
  const uint32_t start = addr, total = count;
  if (!send_small(AGENT_PKT_MEMW_READY, seq, 0, 0)) return;
  uint8_t expect = 1, last_ok = 0;
  uint32_t remaining = count;
  while (remaining > 0) {
    const uint32_t part = remaining > AGENT_MEMW_CHUNK ? AGENT_MEMW_CHUNK : remaining;
    g_bounce[part] = 0xff;
    const int got = agent_frame_read(g_bounce, part + 1, 1);
    if (got == static_cast<int>(part + 1) && g_bounce[part] == expect) {
      (void)agent_mem_write(addr, g_bounce, part);
      remaining -= part;
      addr += part;
      last_ok = expect;
      expect = next_chunk(expect);
      if (!send_small(AGENT_PKT_MEMW_CHUNK_OK, seq, 0, last_ok)) return;
      continue;
    }
    if (got == static_cast<int>(part + 1) && last_ok && g_bounce[part] == last_ok) {
      if (!send_small(AGENT_PKT_MEMW_CHUNK_OK, seq, 0, last_ok)) return;
      continue;
    }
    if (got == static_cast<int>(AGENT_LINK_HEADER)) {
      if (g_bounce[0] == AGENT_PKT_MEMW_START && g_bounce[1] == seq && expect == 1) {
        if (!send_small(AGENT_PKT_MEMW_READY, seq, 0, 0)) return;
        continue;
      }
      if (g_bounce[0] == AGENT_PKT_ACK && load_le32(g_bounce + 4) == 0 && load_le32(g_bounce + 8) == 0) {
        handle_ack(g_bounce);
        continue;
      }
    }
    agent_cache_sync(start, total - remaining);
    return;  // anything else ends the transfer
  }
  // All in: wait for the end; repeats of the last chunk are answered again.
  const uint32_t last_part = total == 0 ? 0 : (total - 1) % AGENT_MEMW_CHUNK + 1;
  for (;;) {
    const int got = agent_frame_read(g_bounce, sizeof g_bounce, 1);
    if (got >= static_cast<int>(AGENT_LINK_HEADER) && g_bounce[0] == AGENT_PKT_MEMW_END && g_bounce[1] == seq) break;
    if (total && got == static_cast<int>(last_part + 1) && g_bounce[last_part] == last_ok) {
      if (!send_small(AGENT_PKT_MEMW_CHUNK_OK, seq, 0, last_ok)) break;
      continue;
    }
    break;
  }
  agent_cache_sync(start, total);
}

bool send_read_chunk(uint8_t seq, uint32_t addr, uint32_t len, uint8_t number) {
  static uint8_t pkt[AGENT_LINK_HEADER + AGENT_MEMR_ADVANCE];
  put_header(pkt, AGENT_PKT_MEMR_CHUNK, seq, len, number);
  if (agent_mem_read(addr, pkt + AGENT_LINK_HEADER, len) != 0) return false;
  if (agent_frame_write(pkt, AGENT_LINK_HEADER + len) != 0) {
    g_link.last_error = AGENT_LINK_EWRITE;
    return false;
  }
  return true;
}

void memory_read(uint8_t seq, uint32_t count, uint32_t addr) {
  for (;;) {
    if (!agent_mem_allowed(addr, count)) return;  // refused: not answered
    if (!send_small(AGENT_PKT_MEMR_READY, seq, 0, 0)) return;
    uint8_t current = 1;
    uint32_t remaining = count;
    const uint32_t start = addr;
    bool restart = false;
    for (;;) {
      const int got = agent_frame_read(g_bounce, sizeof g_bounce, 1);
      if (got < static_cast<int>(AGENT_LINK_HEADER)) continue;
      const uint8_t type = g_bounce[0];
      if (type == AGENT_PKT_ACK) {
        if (got == static_cast<int>(AGENT_LINK_HEADER)) handle_ack(g_bounce);
        continue;
      }
      // Another packet of a host that gave this transfer up (or of a new
      // host) ends it; a data packet or probe is sent again by its host.
      if (g_bounce[1] != seq) return;
      if (type == AGENT_PKT_MEMR_START) {
        // The same start again is answered again; a start of another area
        // begins that read.
        const uint32_t n = load_le32(g_bounce + 4), a = load_le32(g_bounce + 8);
        if (n != count || a != start) {
          count = n;
          addr = a;
          restart = true;
          break;
        }
        if (!send_small(AGENT_PKT_MEMR_READY, seq, 0, 0)) return;
        continue;
      }
      if (type != AGENT_PKT_MEMR_ASK) return;  // 0x0b or anything else ends it
      const uint32_t len = load_le32(g_bounce + 4);
      const uint32_t number = load_le32(g_bounce + 8);
      if (number == next_chunk(current)) {
        addr += AGENT_MEMR_ADVANCE;
        remaining = remaining > AGENT_MEMR_ADVANCE ? remaining - AGENT_MEMR_ADVANCE : 0;
        if (remaining == 0) return;
        current = next_chunk(current);
      } else if (number != current) {
        return;
      }
      // A chunk never reaches past the transfer's bytes.
      if (len > AGENT_MEMR_ADVANCE || len > remaining) return;
      if (!send_read_chunk(seq, addr, len, current)) return;
    }
    if (!restart) return;
  }
}

bool in_dram(uint32_t a, uint32_t n) {
  return a >= DRAM_BASE && a - DRAM_BASE <= DRAM_SIZE && n <= DRAM_SIZE - (a - DRAM_BASE);
}

bool in_window(uint32_t base, uint32_t a, uint32_t n) {
  return a >= base && a - base <= kWindowSize && n <= kWindowSize - (a - base);
}

}  // namespace

extern "C" {

uint32_t agent_chan_status(void) { return dcc_status(); }
uint32_t agent_chan_read(void) { return dcc_read(); }
void agent_chan_write(uint32_t word) { dcc_write(word); }
// The host build runs no fetched instructions from memory; written code is
// seen as it is.
void agent_cache_sync(uint32_t address, uint32_t count) {
  (void)address;
  (void)count;
}

int agent_chan_init(void) {
  memset(&g_chan, 0, sizeof g_chan);
  g_chan.reader = -1;
  g_chan.writer = -1;
  g_chan.reader_spin = agent_timer_hz() / 1000u * 750u / 1000u;
  g_chan.writer_spin = g_chan.reader_spin;
  g_chan.timer_step = 1;
  g_chan.write_sem = make_sem();
  if (!g_chan.write_sem) return -1;
  const int cyc = osal_cyc_create(0, agent_chan_poll, 1);
  if (cyc <= 0 || osal_cyc_start(static_cast<int16_t>(cyc)) != E_OK) return -1;
  return 0;
}

void agent_chan_poll(VP_INT unused) {
  (void)unused;
  const uint32_t st = agent_chan_status();
  auto first_wakeup = [] {
    if (g_chan.wakeups == 0) {
      const uint32_t t0 = agent_timer_read();
      uint32_t step = 0;
      for (int i = 0; i < 20 && step == 0; ++i) step = agent_timer_read() - t0;
      g_chan.timer_step = step ? step : 1;
    }
    ++g_chan.wakeups;
  };
  if (g_chan.reader != -1 && (st & 1u)) {
    first_wakeup();
    (void)iwup_tsk(g_chan.reader);
    g_chan.reader = -1;
  }
  if (g_chan.writer != -1 && !(st & 2u)) {
    first_wakeup();
    (void)iwup_tsk(g_chan.writer);
    g_chan.writer = -1;
  }
}

int agent_frame_write(const void* bytes, uint32_t length) {
  if (length > kTxBuf - kFrameOverhead || (length && !bytes)) return -1;
  if (!sem_take(g_chan.write_sem)) return -1;
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  memcpy(g_tx, "DEP_HEAD", 8);
  uint8_t sum = 0;
  for (uint32_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + p[i]);
  g_tx[8] = static_cast<uint8_t>(length >> 8);
  g_tx[9] = static_cast<uint8_t>(length);
  g_tx[10] = sum;
  g_tx[11] = static_cast<uint8_t>(g_tx[8] + g_tx[9] + g_tx[10]);
  if (length) memcpy(g_tx + 12, p, length);
  const uint32_t pad = (4u - length % 4u) % 4u;
  memset(g_tx + 12 + length, 0, pad);
  memcpy(g_tx + 12 + length + pad, "END_DATA", 8);
  const uint32_t words = (length + pad + kFrameOverhead) / 4u;
  for (uint32_t i = 0; i < words; ++i) chan_put(load_le32(g_tx + 4 * i));
  sem_give(g_chan.write_sem);
  return 0;
}

int agent_frame_read(void* buffer, uint32_t capacity, uint32_t minimum) {
  if (capacity < minimum || !buffer) return 0;
  constexpr uint32_t kDep = 'D' | 'E' << 8 | 'P' << 16 | static_cast<uint32_t>('_') << 24;
  constexpr uint32_t kHead = 'H' | 'E' << 8 | 'A' << 16 | static_cast<uint32_t>('D') << 24;
  for (;;) {
    int state = 0;
    uint32_t header = 0;
    while (state != 3) {
      const uint32_t w = chan_get();
      if (state == 0) {
        state = w == kDep ? 1 : 0;
      } else if (state == 1) {
        state = w == kHead ? 2 : (w == kDep ? 1 : 0);
      } else {
        const uint8_t b0 = static_cast<uint8_t>(w), b1 = static_cast<uint8_t>(w >> 8),
                      b2 = static_cast<uint8_t>(w >> 16), b3 = static_cast<uint8_t>(w >> 24);
        const uint32_t len = static_cast<uint32_t>(b0) << 8 | b1;
        // An over-long length would run the words past the receive buffer:
        // such a header is garbage, and the search starts again.
        if (static_cast<uint8_t>(b0 + b1 + b2) == b3 && len <= AGENT_FRAME_MAX_PAYLOAD) {
          header = w;
          state = 3;
        } else {
          state = w == kDep ? 1 : 0;
        }
      }
    }
    const uint32_t len = (header & 0xffu) << 8 | (header >> 8 & 0xffu);
    const uint8_t psum = static_cast<uint8_t>(header >> 16);
    const uint32_t pad = (4u - len % 4u) % 4u;
    const uint32_t words = (len + pad + 8u) / 4u;
    for (uint32_t i = 0; i < words; ++i) store_le32(g_rx + 4 * i, chan_get());
    if (memcmp(g_rx + len + pad, "END_DATA", 8) != 0) continue;
    uint8_t sum = 0;
    for (uint32_t i = 0; i < len; ++i) sum = static_cast<uint8_t>(sum + g_rx[i]);
    if (sum != psum) continue;
    const uint32_t n = len < capacity ? len : capacity;
    memcpy(buffer, g_rx, n);
    return n < minimum ? 0 : static_cast<int>(n);
  }
}

int agent_link_init(void) {
  const int r = agent_chan_init();
  if (r != 0) return r;
  memset(&g_link, 0, sizeof g_link);
  g_link_ptr = &g_link;
  g_busy = 0;
  g_link.retries = AGENT_ACK_RETRIES;
  g_link.ack_tmo = AGENT_ACK_TIMEOUT_MS;
  g_link.period = AGENT_LINK_PERIOD_MS;
  g_link.seq = 1;
  memset(&g_waiter, 0, sizeof g_waiter);
  g_last_delivered = 0xff;
  const int cyc = osal_cyc_create(0, agent_link_timer, AGENT_LINK_PERIOD_MS);
  if (cyc <= 0 || osal_cyc_start(static_cast<int16_t>(cyc)) != E_OK) return -1;
  g_ack_sem = make_sem();
  g_send_sem = make_sem();
  g_waiter_sem = make_sem();
  g_xmit_sem = make_sem();
  return g_ack_sem && g_send_sem && g_waiter_sem && g_xmit_sem ? 0 : -1;
}

uint32_t agent_link_mtu(void) { return AGENT_LINK_MTU; }

int32_t agent_link_last_error(void) { return g_link.last_error; }

void agent_link_timer(VP_INT unused) {
  (void)unused;
  if (g_waiter.flags != 1u || g_waiter.tmo == -1) return;
  const int32_t period = static_cast<int32_t>(g_link.period);
  if (g_waiter.tmo < period || (g_waiter.tmo == period && !g_busy)) {
    g_waiter.flags = g_waiter.flags | 4u;
    g_waiter.tmo = -1;
    if (g_waiter.task > 0) (void)iwup_tsk(g_waiter.task);
  } else if (g_waiter.tmo > period) {
    g_waiter.tmo = g_waiter.tmo - period;
  }
}

int agent_link_send(const void* header, uint32_t header_len, const void* data, uint32_t data_len) {
  const uint32_t total = header_len + data_len;
  if (total == 0 || total > AGENT_LINK_MAX_MESSAGE || (header_len && !header) || (data_len && !data)) {
    g_link.last_error = AGENT_LINK_EARG;
    return AGENT_LINK_EARG;
  }
  if (!sem_take(g_send_sem)) return -1;
  g_link.seq = static_cast<uint8_t>(g_link.seq + 1);
  const uint8_t seq = g_link.seq;
  put_header(g_link.frame, AGENT_PKT_DATA, seq, total, 0);
  if (header_len) memcpy(g_link.frame + AGENT_LINK_HEADER, header, header_len);
  if (data_len) memcpy(g_link.frame + AGENT_LINK_HEADER + header_len, data, data_len);
  int result = -1;
  for (uint32_t round = 0; round < g_link.retries; ++round) {
    (void)sem_take(g_xmit_sem);
    (void)sem_take(g_ack_sem);
    g_link.pending_seq = seq;
    g_link.ack_state = AGENT_PKT_ACK;
    const int w = agent_frame_write(g_link.frame, AGENT_LINK_HEADER + total);
    sem_give(g_ack_sem);
    sem_give(g_xmit_sem);
    if (w != 0) {
      result = w;
      break;
    }
    if (wait_ack() == 0) {
      result = 0;
      break;
    }
    if (g_link.ack_state == AGENT_PKT_ACK) {
      g_link.ack_state = 0;  // send the same packet again
      continue;
    }
    // An acknowledgement or a release came just after the time-out: it
    // counts (the packet was taken); only a second time-out fails the send.
    result = wait_ack() == 0 ? 0 : -1;
    break;
  }
  if (g_link.ack_state == AGENT_PKT_ACK) g_link.ack_state = 0;
  sem_give(g_send_sem);
  return result;
}

int agent_link_send_direct(uint32_t unused, const void* data, uint32_t length, void* scratch) {
  (void)unused;
  (void)scratch;
  if (length == 0 || length > AGENT_LINK_MAX_MESSAGE || !data) {
    g_link.last_error = AGENT_LINK_EARG;
    return AGENT_LINK_EARG;
  }
  // The receiving task must not wait behind a sender that waits for an
  // acknowledgement only this task can read: it takes the frame
  // transmission alone and leaves the data packet in flight its sequence.
  static uint8_t frame[AGENT_LINK_HEADER + AGENT_LINK_MAX_MESSAGE];
  (void)sem_take(g_xmit_sem);
  g_link.seq = static_cast<uint8_t>(g_link.seq + 1);
  const uint8_t seq = g_link.seq;
  put_header(frame, AGENT_PKT_DATA, seq, length, 0);
  memcpy(frame + AGENT_LINK_HEADER, data, length);
  int result = -1;
  for (uint32_t round = 0; round < g_link.retries && result != 0; ++round) {
    if (agent_frame_write(frame, AGENT_LINK_HEADER + length) != 0) continue;
    for (;;) {
      uint8_t in[AGENT_LINK_HEADER];
      const int got = agent_frame_read(in, sizeof in, AGENT_LINK_HEADER);
      if (got < static_cast<int>(AGENT_LINK_HEADER)) continue;
      if (in[0] == AGENT_PKT_ACK && in[1] == seq) {
        result = 0;
      } else if (in[0] == AGENT_PKT_ACK) {
        handle_ack(in);  // the other sender's acknowledgement
        continue;
      }
      break;  // anything else: a failed round
    }
  }
  sem_give(g_xmit_sem);
  return result;
}

int agent_link_recv(uint32_t, uint32_t, uint32_t, void* buffer, uint32_t capacity) {
  uint8_t* buf = static_cast<uint8_t*>(buffer);
  if (!buf || capacity <= AGENT_LINK_HEADER) return AGENT_LINK_EARG;
  for (;;) {
    const int got = agent_frame_read(buf, capacity, 1);
    if (got < static_cast<int>(AGENT_LINK_HEADER)) continue;
    const uint8_t type = buf[0], seq = buf[1];
    const uint32_t len = load_le32(buf + 4);
    const uint32_t addr = load_le32(buf + 8);
    switch (type) {
      case AGENT_PKT_DATA: {
        // Only a message that is wholly in the frame and fits the buffer is
        // taken; any other is not acknowledged, so the host sees it fail.
        if (len == 0 || len > capacity - AGENT_LINK_HEADER || len > static_cast<uint32_t>(got) - AGENT_LINK_HEADER)
          break;
        memmove(buf, buf + AGENT_LINK_HEADER, len);
        (void)send_small(AGENT_PKT_ACK, seq, 0, 0);
        if (seq == g_last_delivered) break;  // a repeat
        g_last_delivered = seq;
        return static_cast<int>(len);
      }
      case AGENT_PKT_ACK: handle_ack(buf); break;
      case AGENT_PKT_RELEASE: ack_arrived(AGENT_PKT_RELEASE); break;
      case AGENT_PKT_PROBE: (void)send_small(AGENT_PKT_PROBE_ANSWER, seq, 0, 0); break;
      case AGENT_PKT_MEMW_START: memory_write(seq, len, addr); break;
      case AGENT_PKT_MEMR_START: memory_read(seq, len, addr); break;
      default: break;
    }
  }
}

int agent_mem_allowed(uint32_t address, uint32_t count) {
  if (count == 0) return 1;
  if (in_dram(address, count)) return 1;
  return in_window(AHB_VIRT_BASE, address, count) || in_window(APB_VIRT_BASE, address, count) ? 1 : 0;
}

int agent_mem_read(uint32_t address, void* out, uint32_t count) {
  if (!agent_mem_allowed(address, count) || (count && !out)) return -1;
  if (count == 0) return 0;
  uint8_t* o = static_cast<uint8_t*>(out);
  if (in_dram(address, count)) {
    const void* p = dram_ptr(address);
    if (!p) return -1;
    memcpy(o, p, count);
    return 0;
  }
  for (uint32_t i = 0; i < count;) {
    const uint32_t a = address + i;
    if ((a & 3u) == 0 && count - i >= 4) {
      store_le32(o + i, reg_read32(a));
      i += 4;
    } else {
      o[i++] = reg_read8(a);
    }
  }
  return 0;
}

int agent_mem_write(uint32_t address, const void* in, uint32_t count) {
  if (!agent_mem_allowed(address, count) || (count && !in)) return -1;
  if (count == 0) return 0;
  const uint8_t* p = static_cast<const uint8_t*>(in);
  if (in_dram(address, count)) {
    void* d = dram_ptr(address);
    if (!d) return -1;
    memcpy(d, p, count);
    return 0;
  }
  for (uint32_t i = 0; i < count;) {
    const uint32_t a = address + i;
    if ((a & 3u) == 0 && count - i >= 4) {
      reg_write32(a, load_le32(p + i));
      i += 4;
    } else {
      reg_write8(a, p[i++]);
    }
  }
  return 0;
}

}  // extern "C"
