// The debug agent's message ports and start-up (see agent_port.h).
#include "src/comsvc/agent/agent_port.h"
#include "src/comsvc/agent/dbg_server.h"
#include "src/comsvc/trace_rec.h"

#include <string.h>

#include "kernel_port.h"
#include "src/arch/arch.h"
#include "src/comsvc/agent/agent_brs.h"
#include "src/comsvc/agent/agent_link.h"
#include "src/comsvc/agent/agent_vtty.h"
#include "src/base/printk.h"
#include "src/base/osal.h"
#include "src/base/byteorder.h"

namespace {

constexpr ID kAgentPool = 1;  // the general memory pool
constexpr uint32_t kNameMax = 31;

struct fragment {
  fragment* next;
  uint16_t type;
  uint16_t port;
  uint16_t len;
  uint16_t field3;  // largest reply (request) or answered sequence (reply)
  uint16_t seq;
  uint32_t node;
  uint32_t following;
  uint16_t msgid;
  uint8_t data[1];
};

struct port_rec {
  port_rec* next;
  uint16_t number;
  char name[kNameMax + 1];
  fragment* queue;
  int16_t waiter;  // 0 none
  uint16_t assembling;
};

struct pending_call {
  pending_call* next;
  uint16_t port;
  uint16_t seq;
  int16_t task;
  fragment* replies;
  int8_t kind;  // 0 reply, 1 error reply, -1 no such port
  volatile uint8_t done;
  volatile uint8_t dropped;  // ended by a peer restart
};

struct reply_rec {
  reply_rec* next;
  uint16_t port;
  uint16_t seq;
  uint16_t largest;
  uint32_t node;
};

struct port_table {
  uint32_t frag_size;
  uint32_t node;
  uint16_t seq;
  uint16_t msgid;
  pending_call* pending;
  reply_rec* replies;
  port_rec* ports;
  int32_t last_error;
  ID list_sem;
  ID call_sem;
};

port_table g_pt;
agent_hook g_hooks[AGENT_HOOKS];
uint8_t g_shared_area[AGENT_SHARED_SIZE];
uint8_t* g_shared;

struct dup_entry {
  uint32_t node;
  uint16_t seq;
  uint8_t used;
};

void put_msg_header(uint8_t* h, uint32_t type, uint32_t port, uint32_t len, uint32_t field3, uint32_t seq,
                    uint32_t following, uint32_t msgid) {
  memset(h, 0, AGENT_MSG_HEADER_LEN);
  store_le16(h, type);
  store_le16(h + 2, port);
  store_le16(h + 4, len);
  store_le16(h + 6, field3);
  store_le16(h + 8, seq);
  store_le32(h + 12, g_pt.node);
  store_le32(h + 16, following);
  store_le16(h + 20, msgid);
}

int fail(int code) {
  g_pt.last_error = code;
  return code;
}

bool take(ID sem) { return sem > 0 && wai_sem(sem) == E_OK; }
void give(ID sem) {
  if (sem > 0) sig_sem(sem);
}

port_rec* find_port(uint32_t number) {
  for (port_rec* p = g_pt.ports; p; p = p->next)
    if (p->number == number) return p;
  return nullptr;
}

port_rec* find_port_name(const char* name) {
  for (port_rec* p = g_pt.ports; p; p = p->next)
    if (strcmp(p->name, name) == 0) return p;
  return nullptr;
}

bool seq_in_use(uint16_t s) {
  for (pending_call* c = g_pt.pending; c; c = c->next)
    if (c->seq == s) return true;
  return false;
}

// The next packet sequence number not used by a pending call.
uint16_t next_seq() {
  uint16_t s = g_pt.seq;
  for (uint32_t tries = 0; tries < 65535u && seq_in_use(s); ++tries) s = static_cast<uint16_t>(s + 1);
  g_pt.seq = static_cast<uint16_t>(s + 1);
  return s;
}

fragment* new_fragment(uint32_t len) {
  fragment* f = static_cast<fragment*>(agent_alloc(sizeof(fragment) + len));
  if (f) memset(f, 0, sizeof(fragment));
  return f;
}

void free_fragments(fragment* f) {
  while (f) {
    fragment* n = f->next;
    agent_free(f);
    f = n;
  }
}

void append(fragment** list, fragment* f) {
  f->next = nullptr;
  while (*list) list = &(*list)->next;
  *list = f;
}

// Queues a request fragment at its port and wakes a receiver that waits
// for it. Under the list semaphore. The fragment is the port's (or freed).
void deliver_request(port_rec* p, fragment* f) {
  append(&p->queue, f);
  if (p->waiter && (p->assembling == 0 || p->assembling == f->msgid)) {
    const int16_t task = p->waiter;
    if (f->following == 0) {
      p->waiter = 0;
      p->assembling = 0;
    } else {
      p->assembling = f->msgid;
    }
    (void)wup_tsk(task);
  }
}

// Hands a reply fragment to its pending call. Under the list semaphore.
void deliver_reply(fragment* f) {
  const int8_t kind = f->type == AGENT_MSG_REPLY ? 0 : (f->type == AGENT_MSG_ERROR ? 1 : -1);
  for (pending_call* c = g_pt.pending; c; c = c->next) {
    if (c->port != f->port || c->seq != f->field3 || c->done) continue;
    append(&c->replies, f);
    c->kind = kind;
    if (f->following == 0) {
      c->done = 1;
      if (c->task > 0) (void)wup_tsk(c->task);
    }
    return;
  }
  agent_free(f);  // matches nothing
}

void unlink_pending(pending_call* pc) {
  for (pending_call** pp = &g_pt.pending; *pp; pp = &(*pp)->next) {
    if (*pp == pc) {
      *pp = pc->next;
      return;
    }
  }
}

// The peer restarted: every reply record and pending call goes.
void peer_restart() {
  while (g_pt.replies) {
    reply_rec* r = g_pt.replies;
    g_pt.replies = r->next;
    agent_free(r);
  }
  for (pending_call* c = g_pt.pending; c; c = c->next) {
    c->dropped = 1;
    c->done = 1;
    if (c->task > 0) (void)wup_tsk(c->task);
  }
  g_pt.pending = nullptr;
}

// Sends one reply fragment to the host. 0 or -6.
int send_reply_fragment(uint32_t type, const reply_rec* r, const uint8_t* data, uint32_t len, uint32_t following) {
  uint8_t h[AGENT_MSG_HEADER_LEN];
  take(g_pt.list_sem);
  const uint16_t seq = next_seq();
  give(g_pt.list_sem);
  put_msg_header(h, type, r->port, len, r->seq, seq, following, 0);
  return agent_link_send(h, sizeof h, data, len) == 0 ? 0 : AGENT_ELINK;
}

uint32_t fragment_count(uint32_t len, uint32_t size) { return len == 0 ? 1 : (len + size - 1) / size; }

int reply_common(uint32_t type, uint32_t node, uint32_t seq, uint32_t length, const void* data) {
  if (length && !data) return fail(AGENT_EARG);
  if (!take(g_pt.list_sem)) return fail(AGENT_ELOCK);
  reply_rec* r = g_pt.replies;
  while (r && !(r->node == node && r->seq == (seq & 0xffffu))) r = r->next;
  if (!r || length > r->largest) {
    give(g_pt.list_sem);
    return fail(AGENT_ENOREPLY);
  }
  // Taken off the list while it is answered.
  for (reply_rec** pp = &g_pt.replies; *pp; pp = &(*pp)->next) {
    if (*pp == r) {
      *pp = r->next;
      break;
    }
  }
  give(g_pt.list_sem);
  const uint8_t* d = static_cast<const uint8_t*>(data);
  const uint32_t n = fragment_count(length, g_pt.frag_size);
  int result = 0;
  if (r->node == AGENT_NODE_LOCAL) {
    take(g_pt.list_sem);
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t off = i * g_pt.frag_size;
      const uint32_t len = length - off < g_pt.frag_size ? length - off : g_pt.frag_size;
      fragment* f = new_fragment(len);
      if (!f) {
        result = fail(AGENT_ENOMEM);
        break;
      }
      f->type = static_cast<uint16_t>(type);
      f->port = r->port;
      f->len = static_cast<uint16_t>(len);
      f->field3 = r->seq;
      f->node = AGENT_NODE_LOCAL;
      f->following = n - 1 - i;
      if (len) memcpy(f->data, d + off, len);
      deliver_reply(f);
    }
    give(g_pt.list_sem);
  } else {
    for (int attempt = 0; attempt < 2; ++attempt) {
      result = 0;
      for (uint32_t i = 0; i < n && result == 0; ++i) {
        const uint32_t off = i * g_pt.frag_size;
        const uint32_t len = length - off < g_pt.frag_size ? length - off : g_pt.frag_size;
        result = send_reply_fragment(type, r, d + off, len, n - 1 - i);
      }
      if (result == 0) break;
    }
    if (result) fail(result);
  }
  agent_free(r);
  return result;
}

// Waits until the pending call is done (a reply, or a peer restart).
// Wake-ups that came while the task did not sleep are cancelled after it,
// so that none is left over for the task's own later sleeps.
void wait_done(pending_call* pc) {
  while (!pc->done) (void)slp_tsk();
  (void)can_wup(TSK_SELF);
}

}  // namespace

extern "C" {

void* agent_alloc(uint32_t size) {
  VP blk = nullptr;
  if (size == 0 || pget_mpl(kAgentPool, size, &blk) != E_OK) return nullptr;
  return blk;
}

void agent_free(void* block) {
  if (block) rel_mpl(kAgentPool, block);
}

int agent_ports_init(uint32_t unused) {
  (void)unused;
  memset(&g_pt, 0, sizeof g_pt);
  memset(g_hooks, 0, sizeof g_hooks);
  g_pt.node = AGENT_NODE;
  if (agent_link_init() != 0) return -1;
  g_pt.frag_size = agent_link_mtu();
  if (g_pt.frag_size == 0) return -1;
  const int a = osal_sem_create(1, 1), b = osal_sem_create(1, 1);
  if (a <= 0 || b <= 0) return -1;
  g_pt.list_sem = static_cast<ID>(a);
  g_pt.call_sem = static_cast<ID>(b);
  return 0;
}

int agent_port_open(uint32_t number, const char* name) {
  if (number > AGENT_PORT_MAX || !name || !*name) return fail(AGENT_EARG), 0;
  if (!take(g_pt.list_sem)) return fail(AGENT_ELOCK), 0;
  int result = 0;
  if (number == 0) {
    uint32_t n = 1;
    while (n <= AGENT_PORT_MAX && find_port(n)) ++n;
    if (n > AGENT_PORT_MAX) result = AGENT_ELOCK;
    number = n;
  } else if (find_port(number)) {
    result = AGENT_ENOPORT;
  }
  if (result == 0 && find_port_name(name)) result = AGENT_EARG;
  port_rec* p = nullptr;
  if (result == 0) {
    p = static_cast<port_rec*>(agent_alloc(sizeof(port_rec)));
    if (!p) result = AGENT_ENOMEM;
  }
  if (result == 0) {
    memset(p, 0, sizeof *p);
    p->number = static_cast<uint16_t>(number);
    strncpy(p->name, name, kNameMax);
    port_rec** pp = &g_pt.ports;
    while (*pp) pp = &(*pp)->next;
    *pp = p;
  }
  give(g_pt.list_sem);
  if (result) return fail(result), 0;
  return static_cast<int>(number);
}

int agent_port_close(uint32_t number) {
  if (number > AGENT_PORT_MAX) return fail(AGENT_EARG);
  if (!take(g_pt.list_sem)) return fail(AGENT_ELOCK);
  for (port_rec** pp = &g_pt.ports; *pp; pp = &(*pp)->next) {
    port_rec* p = *pp;
    if (p->number != number) continue;
    *pp = p->next;
    const int16_t waiter = p->waiter;
    free_fragments(p->queue);
    agent_free(p);
    give(g_pt.list_sem);
    if (waiter) (void)wup_tsk(waiter);
    return 0;
  }
  give(g_pt.list_sem);
  return fail(AGENT_ENOPORT);
}

int agent_port_number(const char* name) {
  if (!name || !take(g_pt.list_sem)) return 0;
  const port_rec* p = find_port_name(name);
  const int n = p ? p->number : 0;
  give(g_pt.list_sem);
  return n;
}

int agent_port_name(uint32_t number, char* name) {
  if (!name || !take(g_pt.list_sem)) return -1;
  const port_rec* p = find_port(number);
  if (p) strcpy(name, p->name);
  give(g_pt.list_sem);
  return p ? 0 : -1;
}

int32_t agent_last_error(void) { return g_pt.last_error; }
uint32_t agent_max_message(void) { return g_pt.frag_size; }

int agent_call(uint32_t destination, uint32_t req_len, const void* req, uint32_t reply_cap, void* reply) {
  if (!req || (reply_cap > 0 && !reply)) return fail(AGENT_EARG);
  const uint32_t kind = destination & 0xffff0000u;
  const uint32_t port = destination & 0xffffu;
  if (port == 0 || port > 32768) return fail(AGENT_ENOPORT);
  if (kind != 0 && kind != AGENT_DEST_TARGET) return fail(AGENT_EDEST);
  if (!take(g_pt.call_sem)) return fail(AGENT_ELOCK);
  const uint8_t* data = static_cast<const uint8_t*>(req);
  const uint32_t n = fragment_count(req_len, g_pt.frag_size);
  take(g_pt.list_sem);
  const uint16_t msgid = g_pt.msgid;
  g_pt.msgid = static_cast<uint16_t>(g_pt.msgid + 1 == 0x10000 ? 1 : g_pt.msgid + 1);
  if (g_pt.msgid == 0) g_pt.msgid = 1;
  give(g_pt.list_sem);
  int result = 0;
  bool failed = false;
  for (uint32_t i = 0; i < n && !failed; ++i) {
    const uint32_t off = i * g_pt.frag_size;
    const uint32_t len = req_len - off < g_pt.frag_size ? req_len - off : g_pt.frag_size;
    const uint32_t following = n - 1 - i;
    const uint16_t largest = static_cast<uint16_t>(reply_cap > 0xffffu ? 0xffffu : reply_cap);
    bool answered = false;
    int8_t got_kind = 0;
    result = AGENT_EANSWER;
    for (int attempt = 0; attempt < 2; ++attempt) {
      pending_call* pc = static_cast<pending_call*>(agent_alloc(sizeof(pending_call)));
      if (!pc) {
        result = AGENT_ENOMEM;
        break;
      }
      memset(pc, 0, sizeof *pc);
      pc->port = static_cast<uint16_t>(port);
      pc->task = osal_get_tid();
      take(g_pt.list_sem);
      pc->seq = next_seq();
      pc->next = g_pt.pending;
      g_pt.pending = pc;
      bool sent = true;
      if (kind == AGENT_DEST_TARGET) {
        port_rec* p = find_port(port);
        fragment* f = p ? new_fragment(len) : nullptr;
        if (!f) {
          unlink_pending(pc);
          give(g_pt.list_sem);
          agent_free(pc);
          result = AGENT_ENOMEM;
          break;
        }
        f->type = AGENT_MSG_REQUEST;
        f->port = static_cast<uint16_t>(port);
        f->len = static_cast<uint16_t>(len);
        f->field3 = largest;
        f->seq = pc->seq;
        f->node = AGENT_NODE_LOCAL;
        f->following = following;
        f->msgid = msgid;
        if (len) memcpy(f->data, data + off, len);
        deliver_request(p, f);
        give(g_pt.list_sem);
      } else {
        give(g_pt.list_sem);
        uint8_t h[AGENT_MSG_HEADER_LEN];
        put_msg_header(h, AGENT_MSG_REQUEST, port, len, largest, pc->seq, following, msgid);
        sent = agent_link_send(h, sizeof h, data + off, len) == 0;
      }
      if (sent) wait_done(pc);
      take(g_pt.list_sem);
      if (!pc->dropped) unlink_pending(pc);
      give(g_pt.list_sem);
      const bool dropped = pc->dropped;
      answered = sent && !dropped && pc->kind >= 0 && pc->replies;
      if (answered) {
        // The reply to the last fragment carries the answer; those to the
        // others are empty acknowledgements.
        const fragment* r = pc->replies;
        const uint32_t copy = r->len < reply_cap ? r->len : reply_cap;
        if (following == 0 && copy) memcpy(reply, r->data, copy);
        result = pc->kind == 1 ? -static_cast<int>(r->len) : static_cast<int>(r->len);
        got_kind = pc->kind;
      }
      free_fragments(pc->replies);
      agent_free(pc);
      if (answered) break;
      if (dropped) {
        result = AGENT_ELINK;  // the peer restarted: the call is gone
        break;
      }
      result = AGENT_EANSWER;  // a send failure or no such port: once more
    }
    if (!answered) {
      failed = true;
      g_pt.last_error = result;
    } else if (got_kind == 1) {
      failed = true;  // an error reply ends the call
    }
  }
  give(g_pt.call_sem);
  return result;
}

int agent_recv(uint32_t port, uint32_t capacity, void* buffer, uint32_t* largest_reply, uint32_t reply_addr[2]) {
  if (capacity < 1 || !buffer || !largest_reply || !reply_addr) return fail(AGENT_EARG);
  uint8_t* out = static_cast<uint8_t*>(buffer);
  if (!take(g_pt.list_sem)) return fail(AGENT_ELOCK);
  port_rec* p = find_port(port);
  if (!p) {
    give(g_pt.list_sem);
    return fail(AGENT_ENOPORT);
  }
  if (p->waiter) {
    give(g_pt.list_sem);
    return fail(AGENT_EBUSY);
  }
  uint32_t total = 0;
  uint16_t assembling = 0;
  bool have_msg = false;
  for (;;) {
    reply_rec* rr = static_cast<reply_rec*>(agent_alloc(sizeof(reply_rec)));
    if (!rr) {
      give(g_pt.list_sem);
      return fail(AGENT_ENOMEM);
    }
    fragment* f = nullptr;
    for (;;) {
      fragment** fp = &p->queue;
      while (*fp && have_msg && (*fp)->msgid != assembling) fp = &(*fp)->next;
      if (*fp) {
        f = *fp;
        *fp = f->next;
        break;
      }
      p->waiter = osal_get_tid();
      p->assembling = have_msg ? assembling : 0;
      give(g_pt.list_sem);
      (void)slp_tsk();
      (void)can_wup(TSK_SELF);
      take(g_pt.list_sem);
      p = find_port(port);
      if (!p) {
        give(g_pt.list_sem);
        agent_free(rr);
        return fail(AGENT_ENOPORT);
      }
      p->waiter = 0;
      p->assembling = 0;
    }
    have_msg = true;
    assembling = f->msgid;
    const uint32_t room = capacity - total;
    const uint32_t copy = f->len < room ? f->len : room;
    if (copy) memcpy(out + total, f->data, copy);
    total += copy;
    rr->port = f->port;
    rr->seq = f->seq;
    rr->largest = f->field3;
    rr->node = f->node;
    rr->next = g_pt.replies;
    g_pt.replies = rr;
    reply_addr[0] = f->node;
    reply_addr[1] = f->seq;
    const uint32_t following = f->following;
    const uint16_t largest = f->field3;
    agent_free(f);
    if (following == 0) {
      give(g_pt.list_sem);
      *largest_reply = largest;
      return static_cast<int>(total);
    }
    // More follow: this fragment is answered at once with an empty reply.
    give(g_pt.list_sem);
    (void)agent_reply(reply_addr[0], reply_addr[1], 0, nullptr);
    take(g_pt.list_sem);
    p = find_port(port);
    if (!p) {
      give(g_pt.list_sem);
      return fail(AGENT_ENOPORT);
    }
  }
}

int agent_reply(uint32_t node, uint32_t seq, uint32_t length, const void* data) {
  return reply_common(AGENT_MSG_REPLY, node, seq, length, data);
}

int agent_reply_error(uint32_t node, uint32_t seq, uint32_t length, const void* data) {
  return reply_common(AGENT_MSG_ERROR, node, seq, length, data);
}

void agent_comm_lock(void) {
  take(g_pt.call_sem);
  take(g_pt.list_sem);
}

void agent_comm_unlock(void) {
  give(g_pt.call_sem);
  give(g_pt.list_sem);
}

int agent_hook_register(int id, agent_hook_fn fn) {
  for (agent_hook& h : g_hooks) {
    if (h.fn == nullptr || h.id == id) {
      h.id = id;
      h.fn = fn;
      return 0;
    }
  }
  return -1;
}

const agent_hook* agent_hook_find(int id) {
  for (const agent_hook& h : g_hooks)
    if (h.fn && h.id == id) return &h;
  return nullptr;
}

void agent_receiver_task(VP_INT unused) {
  (void)unused;
  const uint32_t cap = g_pt.frag_size + 36u;
  uint8_t* buf = static_cast<uint8_t*>(agent_alloc(cap));
  while (!buf) {
    (void)dly_tsk(100);
    buf = static_cast<uint8_t*>(agent_alloc(cap));
  }
  dup_entry window[AGENT_DUP_WINDOW] = {};
  uint32_t oldest = 0;
  for (;;) {
    const int n = agent_link_recv(0, 0, 0, buf, cap);
    if (n < 0) {
      g_pt.last_error = AGENT_ELINK;
      continue;
    }
    if (n < static_cast<int>(AGENT_MSG_HEADER_LEN)) continue;
    const uint16_t type = load_le16(buf), port = load_le16(buf + 2), field3 = load_le16(buf + 6),
                   seq = load_le16(buf + 8);
    uint16_t len = load_le16(buf + 4);
    const uint32_t node = load_le32(buf + 12), following = load_le32(buf + 16);
    const uint16_t msgid = load_le16(buf + 20);
    if (len > static_cast<uint32_t>(n) - AGENT_MSG_HEADER_LEN) len = static_cast<uint16_t>(n - AGENT_MSG_HEADER_LEN);
    take(g_pt.list_sem);
    if (seq == 0) {
      peer_restart();
      memset(window, 0, sizeof window);
      oldest = 0;
    }
    bool dup = false;
    for (const dup_entry& d : window) dup = dup || (d.used && d.node == node && d.seq == seq);
    if (dup) {
      g_pt.last_error = AGENT_EANSWER;
      give(g_pt.list_sem);
      continue;
    }
    uint32_t slot = AGENT_DUP_WINDOW;
    for (uint32_t i = 0; i < AGENT_DUP_WINDOW && slot == AGENT_DUP_WINDOW; ++i)
      if (!window[i].used) slot = i;
    if (slot == AGENT_DUP_WINDOW) {
      slot = oldest;
      oldest = (oldest + 1) % AGENT_DUP_WINDOW;
    }
    window[slot] = dup_entry{node, seq, 1};
    fragment* f = new_fragment(len);
    if (!f) {
      g_pt.last_error = AGENT_ENOMEM;
      give(g_pt.list_sem);
      continue;
    }
    f->type = type;
    f->port = port;
    f->len = len;
    f->field3 = field3;
    f->seq = seq;
    f->node = node;
    f->following = following;
    f->msgid = msgid;
    if (len) memcpy(f->data, buf + AGENT_MSG_HEADER_LEN, len);
    if (type == AGENT_MSG_REQUEST) {
      port_rec* p = find_port(port);
      if (p) {
        deliver_request(p, f);
        give(g_pt.list_sem);
        continue;
      }
      agent_free(f);
      g_pt.last_error = AGENT_ENOMEM;
      uint16_t s = g_pt.seq;
      g_pt.seq = static_cast<uint16_t>(s + 1 == 0x10000 ? 1 : s + 1);
      if (g_pt.seq == 0) g_pt.seq = 1;
      give(g_pt.list_sem);
      uint8_t h[AGENT_MSG_HEADER_LEN];
      put_msg_header(h, AGENT_MSG_NO_PORT, port, 0, seq, s, 0, 0);
      for (int i = 0; i < 6 && agent_link_send_direct(0, h, sizeof h, nullptr) != 0; ++i) {
      }
      continue;
    }
    if (type == AGENT_MSG_REPLY || type == AGENT_MSG_ERROR || type == AGENT_MSG_NO_PORT) {
      deliver_reply(f);
    } else {
      agent_free(f);
    }
    give(g_pt.list_sem);
  }
}

int agent_start(void) {
  trace_attach();
  if (agent_ports_init(0) != 0) {
    printk("debug agent: set-up failed");
    return -1;
  }
  int ok = 0;
  const int rx = abs_prktask(1, agent_receiver_task, 3, 0x600);
  if (rx <= 0) ok = -1;
  const int brs = abs_prktask(0, brs_server, 5, 0x700);
  const int vt = abs_prktask(0, vtty_agent_server, 5, 0x400);
  const int dbg = abs_prktask(0, dbg_server, 5, 0x800);
  if (dbg <= 0 || osal_task_start(static_cast<int16_t>(dbg)) != 0) ok = -1;
  if (brs <= 0 || osal_task_start(static_cast<int16_t>(brs)) != 0) ok = -1;
  if (vt <= 0 || osal_task_start(static_cast<int16_t>(vt)) != 0) ok = -1;
  if (ok) printk("debug agent: a task could not be started");
  return ok;
}

void agent_shared_init(void) {
  g_shared = g_shared_area;
  memset(g_shared, 0, sizeof g_shared_area);
}

uint8_t* agent_shared_buffer(void) { return g_shared; }

void agent_exc_handler(EXCNO excno, const T_EXCINF* info) {
  // With a host debugger connected a task's exception goes to it.
  if (dbg_exception_hook(static_cast<unsigned>(excno), info) == 0) return;
  printk("debug agent: CPU exception %u at 0x%08x", static_cast<unsigned>(excno),
         static_cast<unsigned>(info ? info->pc : 0u));
  printk_flush();
  arch_halt();
}

}  // extern "C"
