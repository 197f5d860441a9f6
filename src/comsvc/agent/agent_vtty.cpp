// The debug agent's virtual terminal (see agent_vtty.h).
#include "src/comsvc/agent/agent_vtty.h"

#include <string.h>

#include "kernel_port.h"
#include "src/comsvc/agent/agent_port.h"
#include "src/comsvc/agent/hostfs.h"
#include "src/base/osal.h"
#include "src/base/byteorder.h"

namespace {

struct channel {
  channel* next;
  int32_t task;
  uint32_t handle;  // 0: the default terminal
  vtty_request* pending;
  int32_t received;
  volatile uint8_t ended;  // the read ended before its reader slept
  volatile uint8_t sleeping;
};

struct vtty_state {
  volatile uint8_t connected;
  channel recs[VTTY_CHANNELS];
  channel* open;
  channel* free;
  uint32_t largest;
};

vtty_state g_vt;

void put_msg(uint8_t* m, uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3) {
  store_le32(m, w0);
  store_le32(m + 4, w1);
  store_le32(m + 8, w2);
  store_le32(m + 12, w3);
}

// The channel lists are searched with the CPU locked (short).
struct cpu_lock {
  bool locked;
  cpu_lock() : locked(!sns_loc() && loc_cpu() == E_OK) {}
  ~cpu_lock() {
    if (locked) unl_cpu();
  }
};

channel* find_handle(uint32_t handle) {
  for (channel* c = g_vt.open; c; c = c->next)
    if (c->handle == handle) return c;
  return nullptr;
}

channel* find_for_task(int32_t task) {
  for (channel* c = g_vt.open; c; c = c->next)
    if (c->task == task && c->handle != 0) return c;
  return find_handle(0);
}

void all_free() {
  g_vt.open = nullptr;
  g_vt.free = nullptr;
  for (int i = VTTY_CHANNELS - 1; i >= 0; --i) {
    g_vt.recs[i] = channel{g_vt.free, 0, 0, nullptr, 0, 0, 0};
    g_vt.free = &g_vt.recs[i];
  }
}

void unlink_open(channel* c) {
  for (channel** pp = &g_vt.open; *pp; pp = &(*pp)->next) {
    if (*pp == c) {
      *pp = c->next;
      return;
    }
  }
}

// Ends a pending read with count (-1: ended by the host).
void end_read(channel* c, int32_t count) {
  vtty_request* r = c->pending;
  c->pending = nullptr;
  *r->count = count;
  if (c->sleeping) {
    c->sleeping = 0;
    (void)wup_tsk(static_cast<ID>(r->task));
  } else {
    c->ended = 1;
  }
}

uint32_t serve(const uint8_t* msg, uint32_t len) {
  const uint32_t cmd = load_le32(msg), handle = load_le32(msg + 4), task = load_le32(msg + 8),
                 count = load_le32(msg + 12);
  switch (cmd) {
    case VTTY_CMD_CONNECT:
      if (g_vt.connected) return VTTY_CMD_REFUSED;
      g_vt.connected = 1;
      return VTTY_CMD_DONE;
    case VTTY_CMD_DISCONNECT: {
      if (!g_vt.connected) return VTTY_CMD_REFUSED;
      g_vt.connected = 0;
      uint8_t m[AGENT_MSG_HEADER];
      put_msg(m, VTTY_CMD_GONE, 0, 0, 0);
      const int r = agent_call(AGENT_HOST_TERMINAL, sizeof m, m, sizeof m, m);
      return r > 0 && load_le32(m) == VTTY_CMD_DONE ? VTTY_CMD_DONE : VTTY_CMD_REFUSED;
    }
    case VTTY_CMD_OPEN: {
      cpu_lock lock;
      if (find_handle(handle) || !g_vt.free) return VTTY_CMD_REFUSED;
      channel* c = g_vt.free;
      g_vt.free = c->next;
      *c = channel{g_vt.open, static_cast<int32_t>(task), handle, nullptr, 0, 0, 0};
      g_vt.open = c;
      return VTTY_CMD_DONE;
    }
    case VTTY_CMD_CLOSE: {
      cpu_lock lock;
      channel* c = find_handle(handle);
      if (!c) return VTTY_CMD_REFUSED;
      unlink_open(c);
      c->next = g_vt.free;
      g_vt.free = c;
      return VTTY_CMD_DONE;
    }
    case VTTY_CMD_DATA: {
      cpu_lock lock;
      channel* c = find_handle(handle);
      if (!c || !c->pending) return VTTY_CMD_DONE;  // nobody reads: dropped
      const int32_t n = static_cast<int32_t>(len - AGENT_MSG_HEADER);
      const int32_t total = static_cast<int32_t>(count);
      if (total == -1 || c->received + n > total) {
        end_read(c, -1);
      } else {
        memcpy(static_cast<uint8_t*>(c->pending->data) + c->received, msg + AGENT_MSG_HEADER, static_cast<size_t>(n));
        c->received += n;
        if (c->received == total) end_read(c, total);
      }
      return VTTY_CMD_DONE;
    }
    default: return VTTY_CMD_REFUSED;
  }
}

int write_pieces(channel* c, vtty_request* req, uint8_t* msg_in) {
  const int32_t total = *req->count;
  if (total == 0) return VTTY_DONE;
  const uint8_t* data = static_cast<const uint8_t*>(req->data);
  const uint32_t piece_max = g_vt.largest - AGENT_MSG_HEADER;
  // A message of the largest piece: the device's buffer holds one of at
  // most 1400 bytes, so longer writes are built in a buffer of the agent.
  uint8_t* msg = msg_in;
  uint8_t* own = nullptr;
  if (static_cast<uint32_t>(total) > piece_max || static_cast<uint32_t>(total) + AGENT_MSG_HEADER > 1400u) {
    own = static_cast<uint8_t*>(agent_alloc(g_vt.largest));
    if (!own) {
      *req->count = 0;
      return VTTY_NOT_CONNECTED;
    }
    msg = own;
  }
  int32_t done = 0;
  bool ok = true;
  while (done < total) {
    const uint32_t left = static_cast<uint32_t>(total - done);
    const uint32_t piece = left > piece_max ? piece_max : left;
    put_msg(msg, VTTY_CMD_WRITE, c->handle, static_cast<uint32_t>(c->task), static_cast<uint32_t>(total));
    if (piece) memcpy(msg + AGENT_MSG_HEADER, data + done, piece);
    const int r = agent_call(AGENT_HOST_TERMINAL, piece + AGENT_MSG_HEADER, msg, piece + AGENT_MSG_HEADER, msg);
    const uint32_t taken = r >= static_cast<int>(AGENT_MSG_HEADER) ? load_le32(msg + 12) : 0;
    if (r <= 0 || load_le32(msg) != VTTY_CMD_DONE || taken == 0) {
      ok = false;
      break;
    }
    done += static_cast<int32_t>(taken > piece ? piece : taken);
  }
  agent_free(own);
  *req->count = done;
  return ok ? VTTY_DONE : VTTY_NOT_CONNECTED;
}

int read_once(channel* c, vtty_request* req, uint8_t* msg) {
  if (*req->count == 0) return VTTY_DONE;  // nothing to ask for
  {
    cpu_lock lock;
    if (c->pending) return VTTY_FAILED;
    c->pending = req;
    c->received = 0;
    c->ended = 0;
    c->sleeping = 0;
  }
  put_msg(msg, VTTY_CMD_READ, c->handle, static_cast<uint32_t>(c->task), static_cast<uint32_t>(*req->count));
  const int r = agent_call(AGENT_HOST_TERMINAL, AGENT_MSG_HEADER, msg, AGENT_MSG_HEADER, msg);
  if (r > 0 && load_le32(msg) == VTTY_CMD_DONE) {
    for (;;) {
      {
        cpu_lock lock;
        if (c->ended || !c->pending) break;
        c->sleeping = 1;
      }
      (void)slp_tsk();
    }
    (void)can_wup(TSK_SELF);
    if (*req->count == -1) *req->count = 0;
    return VTTY_DONE;
  }
  {
    cpu_lock lock;
    c->pending = nullptr;
  }
  *req->count = 0;
  return VTTY_FAILED;
}

}  // namespace

extern "C" {

int vtty_io(vtty_request* req, void* msg) {
  if (!req || !req->count || !msg || *req->count < 0 || (*req->count > 0 && !req->data)) return VTTY_FAILED;
  if (!g_vt.connected || g_vt.largest <= AGENT_MSG_HEADER) return VTTY_NOT_CONNECTED;
  channel* c = nullptr;
  {
    cpu_lock lock;
    c = find_for_task(req->task);
  }
  if (!c) return VTTY_FAILED;
  uint8_t* m = static_cast<uint8_t*>(msg);
  switch (req->op) {
    case VTTY_OP_WRITE: return write_pieces(c, req, m);
    case VTTY_OP_READ: return read_once(c, req, m);
    default: return VTTY_FAILED;
  }
}

int vtty_reset(int unused) {
  (void)unused;
  cpu_lock lock;
  while (g_vt.open) {
    channel* c = g_vt.open;
    g_vt.open = c->next;
    if (c->pending) end_read(c, -1);
    c->next = g_vt.free;
    g_vt.free = c;
  }
  return 0;
}

void vtty_agent_server(VP_INT unused) {
  (void)unused;
  g_vt.connected = 0;
  all_free();
  (void)agent_hook_register(4, vtty_reset);
  uint8_t* buf = nullptr;
  for (;;) {
    if (agent_port_open(VTTY_PORT, "vtty_agent_server") == static_cast<int>(VTTY_PORT)) {
      g_vt.largest = agent_max_message();
      if (g_vt.largest > AGENT_MSG_HEADER) buf = static_cast<uint8_t*>(agent_alloc(g_vt.largest));
      if (buf) break;
      (void)agent_port_close(VTTY_PORT);
    }
    (void)slp_tsk();
  }
  for (;;) {
    uint32_t largest = 0, addr[2] = {0, 0};
    const int n = agent_recv(VTTY_PORT, g_vt.largest, buf, &largest, addr);
    if (n < 0) continue;
    uint8_t answer[AGENT_MSG_HEADER];
    uint32_t result = VTTY_CMD_REFUSED;
    if (n >= static_cast<int>(AGENT_MSG_HEADER)) {
      const bool connect = load_le32(buf) == VTTY_CMD_CONNECT;
      memcpy(answer, buf, sizeof answer);
      result = serve(buf, static_cast<uint32_t>(n));
      store_le32(answer, result);
      (void)agent_reply(addr[0], addr[1], largest < sizeof answer ? largest : sizeof answer, answer);
      // A host that connects its terminal gets the host files mounted too.
      if (connect && result == VTTY_CMD_DONE) (void)hostfs_mount(nullptr);
      continue;
    }
    memset(answer, 0, sizeof answer);
    store_le32(answer, result);
    (void)agent_reply(addr[0], addr[1], largest < sizeof answer ? largest : sizeof answer, answer);
  }
}

}  // extern "C"
