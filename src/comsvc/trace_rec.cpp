// The system trace recorder (see trace_rec.h).
#include "src/comsvc/trace_rec.h"

#include <string.h>

#include "kernel.h"
#include "kernel_port.h"
#include "src/arch/arch.h"
#include "src/comsvc/agent/agent_port.h"

extern "C" {

trace_ctl* trace_pointer = nullptr;

namespace {

trace_ctl g_ctl;
trace_hook_fn g_hook_table[TRACE_HOOKS];

struct CtxEntry {
  uint8_t kind;
  uint32_t id;
};
struct CtxStack {
  uint32_t count;
  CtxEntry e[TRACE_CTX_DEPTH];
} g_ctx;

constexpr uint8_t kCtxTask = 3;

// Command side.
struct Service {
  uint32_t port;
  uint32_t max_message;
  uint32_t waiter[2];
  uint32_t waiter_largest;
  uint32_t flags;  // kDouble, kAllocated, kWaiter
  uint32_t buffer, size, second;
  int ring[TRACE_RING];
  uint32_t ring_count, ring_read, ring_write;
  uint8_t* staging;
} g_svc;

constexpr uint32_t kDouble = 0x1, kAllocated = 0x2, kWaiter = 0x4;
constexpr uint32_t kStagingBytes = 8 * 16;

// ---- records in the DRAM buffer ------------------------------------------------------------

void put8(uint32_t bus, uint8_t v) {
  if (uint8_t* p = static_cast<uint8_t*>(dram_ptr(bus))) *p = v;
}
void put16(uint32_t bus, uint16_t v) {
  put8(bus, static_cast<uint8_t>(v));
  put8(bus + 1, static_cast<uint8_t>(v >> 8));
}
void put32(uint32_t bus, uint32_t v) {
  put16(bus, static_cast<uint16_t>(v));
  put16(bus + 2, static_cast<uint16_t>(v >> 16));
}

uint64_t timestamp() {
  SYSTIM t{};
  kernel_time(&t);
  return static_cast<uint64_t>(t.utime) << 32 | t.ltime;
}

void empty_list(trace_list& l) {
  memset(&l, 0, sizeof l);
  for (trace_filter& f : l.entry) f.armed = 1;
}

void empty_recorder(trace_ctl& c) {
  c.count = 0;
  c.read_pos = c.base;
  c.write_pos = c.base;
}

uint32_t next_pos(const trace_ctl& c, uint32_t pos) {
  pos += TRACE_RECORD;
  return pos >= c.base + c.capacity * TRACE_RECORD ? c.base : pos;
}

void notify(int code) {
  if (!g_ctl.hooks) return;
  for (int i = 0; i < TRACE_HOOKS; ++i)
    if (g_ctl.hooks[i]) g_ctl.hooks[i](code);
}

void start_(int code) {
  empty_recorder(g_ctl);
  g_ctl.flags |= TRACE_RUNNING;
  notify(code);
}

void stop_(int code) {
  g_ctl.flags &= ~TRACE_RUNNING;
  notify(code);
}

bool field_match(uint32_t want, uint32_t have, uint32_t any) { return want == any || want == have; }

}  // namespace

// Entries in list order, armed ones only; the first that fires.
static trace_filter* trace_match(trace_list& l, const trace_filter& key) {
  for (uint32_t i = 0; i < l.count && i < TRACE_FILTERS; ++i) {
    trace_filter& f = l.entry[i];
    if (!(f.armed & 1u)) continue;
    if (!field_match(f.kind, key.kind, 0) || !field_match(f.field1, key.field1, 0) ||
        !field_match(f.ctx_kind, key.ctx_kind, 0) || !field_match(f.field3, key.field3, 0) ||
        !field_match(f.word4, key.word4, 0xffffffffu) || !field_match(f.word8, key.word8, 0xffffffffu) ||
        !field_match(f.field12, key.field12, 0))
      continue;
    if (f.hits < f.limit) ++f.hits;
    if (f.hits == f.limit) return &f;
  }
  return nullptr;
}

// The record for an event, or 0 (bus address).
static uint32_t trace_record_alloc(const trace_filter& key) {
  trace_ctl& c = g_ctl;
  if (!(c.flags & TRACE_RUNNING)) {
    trace_filter* f = trace_match(c.lists[TRACE_LIST_START], key);
    if (!f) return 0;
    f->armed &= ~1u;
    start_(TRACE_EV_START_LIST);
  } else if (trace_filter* f = trace_match(c.lists[TRACE_LIST_STOP], key)) {
    f->armed &= ~1u;
    stop_(TRACE_EV_STOP_LIST);
  }
  if (trace_match(c.lists[TRACE_LIST_EXCLUDE], key)) return 0;
  if (c.capacity == 0) return 0;
  if (c.count < c.capacity) {
    ++c.count;
    if (c.count == c.capacity && (c.flags & TRACE_STOP_FULL)) stop_(TRACE_EV_STOP_FULL);
  } else {
    c.read_pos = next_pos(c, c.read_pos);
  }
  const uint32_t rec = c.write_pos;
  c.write_pos = next_pos(c, c.write_pos);
  put8(rec, key.kind);
  const uint64_t t = timestamp();
  put32(rec + 24, static_cast<uint32_t>(t));
  put32(rec + 28, static_cast<uint32_t>(t >> 32));
  return rec;
}

namespace {

bool recording() {
  return trace_pointer && (trace_pointer->flags & TRACE_ENABLED) && !(trace_pointer->flags & TRACE_PAUSED);
}

void ctx_top(uint8_t* kind, uint32_t* id) {
  if (g_ctx.count) {
    *kind = g_ctx.e[g_ctx.count - 1].kind;
    *id = g_ctx.e[g_ctx.count - 1].id;
    return;
  }
  ID tid = 0;
  if (!kernel_in_isr()) (void)get_tid(&tid);
  *kind = kCtxTask;
  *id = static_cast<uint32_t>(tid);
}

void ctx_push(uint8_t kind, uint32_t id) {
  if (g_ctx.count < TRACE_CTX_DEPTH) g_ctx.e[g_ctx.count++] = CtxEntry{kind, id};
}

void ctx_pop() {
  if (g_ctx.count) --g_ctx.count;
}

uint32_t stack_pointer() {
  uint32_t here = 0;
  return dram_bus(&here);
}

trace_filter make_key(uint8_t kind, uint8_t f1, uint8_t ck, uint8_t f3, uint32_t w4, uint32_t w8, uint16_t f12) {
  trace_filter k{};
  k.kind = kind;
  k.field1 = f1;
  k.ctx_kind = ck;
  k.field3 = f3;
  k.word4 = w4;
  k.word8 = w8;
  k.field12 = f12;
  return k;
}

// Handler entry (kinds 3 and 5): push class cls.
void handler_enter(uint8_t kind, uint8_t cls, uint32_t a, uint32_t b) {
  const uint32_t m = arch_irq_save();
  if (recording()) {
    uint8_t ck = 0;
    uint32_t id = 0;
    ctx_top(&ck, &id);
    if (uint32_t r = trace_record_alloc(make_key(kind, 0, cls, 0, a, 0xffffffffu, 0))) {
      put16(r + 2, static_cast<uint16_t>(g_ctx.count));
      put16(r + 4, ck);
      put32(r + 8, a);
      put32(r + 12, id);
      put32(r + 16, b);
      put32(r + 20, stack_pointer());
    }
  }
  ctx_push(cls, a);
  arch_irq_restore(m);
}

void handler_exit(uint8_t kind, uint8_t cls, uint32_t a) {
  const uint32_t m = arch_irq_save();
  ctx_pop();
  if (recording()) {
    uint8_t ck = 0;
    uint32_t id = 0;
    ctx_top(&ck, &id);
    if (uint32_t r = trace_record_alloc(make_key(kind, 0, cls, 0, a, 0xffffffffu, 0))) {
      put16(r + 2, static_cast<uint16_t>(g_ctx.count));
      put16(r + 4, ck);
      put32(r + 8, a);
      put32(r + 12, id);
      put32(r + 20, stack_pointer());
    }
  }
  arch_irq_restore(m);
}

void point_event(uint8_t kind, const uint32_t point[4]) {
  const uint32_t m = arch_irq_save();
  if (recording() && point) {
    uint8_t ck = 0;
    uint32_t id = 0;
    ctx_top(&ck, &id);
    if (uint32_t r = trace_record_alloc(make_key(kind, 0, ck, 0, id, 0xffffffffu, 0))) {
      put16(r + 2, ck);
      put32(r + 4, id);  // 32 bits over fields 4 and 6
      put32(r + 8, point[0]);
      put32(r + 12, point[2]);
      put32(r + 16, point[3]);
      put32(r + 20, point[1]);
    }
  }
  arch_irq_restore(m);
}

// Kinds 7 and 9: events of task class.
void task_event(uint8_t kind, uint32_t a, uint32_t b, const uint32_t* c) {
  const uint32_t m = arch_irq_save();
  if (recording()) {
    if (uint32_t r = trace_record_alloc(make_key(kind, 0, kCtxTask, 0, a, 0xffffffffu, 0))) {
      put32(r + 8, a);
      put32(r + 12, b);
      if (c) put32(r + 16, *c);
      put32(r + 20, stack_pointer());
    }
  }
  arch_irq_restore(m);
}

}  // namespace

void trace_attach(void) {
  memset(&g_ctl, 0, sizeof g_ctl);
  memset(&g_ctx, 0, sizeof g_ctx);
  trace_pointer = &g_ctl;
}

// ---- entry points --------------------------------------------------------------------------

void trace_ev1(uint32_t a, uint32_t b, uint32_t c) {
  const uint32_t m = arch_irq_save();
  if (recording()) {
    uint8_t ck = 0;
    uint32_t id = 0;
    ctx_top(&ck, &id);
    const trace_filter k =
        make_key(1, static_cast<uint8_t>(a), ck, static_cast<uint8_t>(a >> 8), id, b, static_cast<uint16_t>(a >> 16));
    if (uint32_t r = trace_record_alloc(k)) {
      put8(r + 1, static_cast<uint8_t>(a));
      put16(r + 2, static_cast<uint16_t>(a >> 16));
      put16(r + 4, ck);
      put16(r + 6, static_cast<uint16_t>((a >> 8) & 0xffu));
      put32(r + 8, id);
      put32(r + 12, b);
      put32(r + 16, c);
      put32(r + 20, stack_pointer());
    }
  }
  arch_irq_restore(m);
}

void trace_ev2(uint32_t a, uint32_t b, uint32_t c) {
  const uint32_t m = arch_irq_save();
  if (recording()) {
    uint8_t ck = 0;
    uint32_t id = 0;
    ctx_top(&ck, &id);
    const trace_filter k = make_key(2, static_cast<uint8_t>(a), ck, 0, id, 0xffffffffu, static_cast<uint16_t>(b));
    if (uint32_t r = trace_record_alloc(k)) {
      put8(r + 1, static_cast<uint8_t>(a));
      put16(r + 2, static_cast<uint16_t>(b));
      put16(r + 4, ck);
      put32(r + 8, id);
      put32(r + 12, c);
      put32(r + 20, stack_pointer());
    }
  }
  arch_irq_restore(m);
}

void trace_ev3(uint32_t a, uint32_t b) { handler_enter(3, 1, a, b); }
void trace_ev4(uint32_t a) { handler_exit(4, 1, a); }
void trace_ev5(uint32_t a, uint32_t b) { handler_enter(5, 2, a, b); }
void trace_ev6(uint32_t a) { handler_exit(6, 2, a); }
void trace_ev7(uint32_t a, uint32_t b, uint32_t c) { task_event(7, a, b, &c); }

void trace_ev8(uint32_t a) {
  const uint32_t m = arch_irq_save();
  if (recording()) {
    uint8_t ck = 0;
    uint32_t id = 0;
    ctx_top(&ck, &id);
    if (uint32_t r = trace_record_alloc(make_key(8, 0, ck, 0, id, 0xffffffffu, 0))) {
      put16(r + 2, ck);
      put32(r + 8, id);
      put32(r + 12, a);
      put32(r + 20, stack_pointer());
    }
  }
  arch_irq_restore(m);
}

void trace_ev9(uint32_t a, uint32_t b) { task_event(9, a, b, nullptr); }
void trace_point_event(const uint32_t point[4]) { point_event(10, point); }
void trace_ev11(const uint32_t point[4]) { point_event(11, point); }

// ---- control operations --------------------------------------------------------------------

namespace {

// Capacity of an area: whole multiples of 64 bytes, two records each.
uint32_t capacity_of(uint32_t size) { return 2u * (size / 64u); }

struct IrqLock {
  uint32_t m = arch_irq_save();
  ~IrqLock() { arch_irq_restore(m); }
};

}  // namespace

int trace_enable(uint32_t size, uint32_t buffer) {
  IrqLock l;
  trace_ctl* c = trace_pointer;
  if (!c || !buffer || !dram_ptr(buffer) || capacity_of(size) < 2) return TRACE_ENOPTR;
  if (c->flags & TRACE_ENABLED) return TRACE_EENABLED;
  for (trace_list& li : c->lists) empty_list(li);
  memset(g_hook_table, 0, sizeof g_hook_table);
  c->hooks = g_hook_table;
  c->capacity = capacity_of(size);
  c->base = buffer;
  empty_recorder(*c);
  c->flags = TRACE_ENABLED;
  return TRACE_OK;
}

int trace_set_buffer(uint32_t size, uint32_t buffer) {
  IrqLock l;
  trace_ctl* c = trace_pointer;
  if (!c || !buffer || !dram_ptr(buffer) || capacity_of(size) < 2) return TRACE_ENOPTR;
  if (!(c->flags & TRACE_ENABLED)) return TRACE_EDISABLED;
  c->capacity = capacity_of(size);
  c->base = buffer;
  empty_recorder(*c);
  return TRACE_OK;
}

int trace_set_list(int list, uint32_t count, const trace_filter* entries) {
  IrqLock l;
  trace_ctl* c = trace_pointer;
  if (!c || (count && !entries) || list < 0 || list > 2) return TRACE_ENOPTR;
  if (count > TRACE_FILTERS) return TRACE_ECOUNT;
  if (!(c->flags & TRACE_ENABLED)) return TRACE_EDISABLED;
  if (c->flags & TRACE_PAUSED) return TRACE_EPAUSED;
  trace_list& li = c->lists[list];
  empty_list(li);
  for (uint32_t i = 0; i < count; ++i) {
    li.entry[i] = entries[i];
    li.entry[i].hits = 0;
    li.entry[i].armed = 1;
  }
  li.count = count;
  return TRACE_OK;
}

namespace {

// The enabled-and-not-paused precondition shared by most operations.
int usable(const trace_ctl* c) {
  if (!c || !(c->flags & TRACE_ENABLED)) return TRACE_EDISABLED;
  if (c->flags & TRACE_PAUSED) return TRACE_EPAUSED;
  return TRACE_OK;
}

}  // namespace

int trace_stop_when_full(int flag) {
  IrqLock l;
  if (int e = usable(trace_pointer)) return e;
  if (flag)
    trace_pointer->flags |= TRACE_STOP_FULL;
  else
    trace_pointer->flags &= ~TRACE_STOP_FULL;
  return TRACE_OK;
}

int trace_pause(void) {
  IrqLock l;
  if (int e = usable(trace_pointer)) return e;
  trace_pointer->flags |= TRACE_PAUSED;
  return TRACE_OK;
}

int trace_resume(void) {
  IrqLock l;
  trace_ctl* c = trace_pointer;
  if (!c || !(c->flags & TRACE_ENABLED)) return TRACE_EDISABLED;
  if (!(c->flags & TRACE_PAUSED)) return TRACE_ENOTPAUSED;
  c->flags &= ~TRACE_PAUSED;
  return TRACE_OK;
}

int trace_clear(void) {
  IrqLock l;
  if (int e = usable(trace_pointer)) return e;
  if (!(trace_pointer->flags & TRACE_RUNNING)) return TRACE_ESTATE;
  empty_recorder(*trace_pointer);
  return TRACE_OK;
}

int trace_start(int code) {
  IrqLock l;
  if (int e = usable(trace_pointer)) return e;
  if (trace_pointer->flags & TRACE_RUNNING) return TRACE_ESTATE;
  start_(code);
  return TRACE_OK;
}

int trace_stop(int code) {
  IrqLock l;
  if (int e = usable(trace_pointer)) return e;
  if (!(trace_pointer->flags & TRACE_RUNNING)) return TRACE_ENOTRUN;
  stop_(code);
  return TRACE_OK;
}

void trace_disable(void) {
  IrqLock l;
  trace_ctl* c = trace_pointer;
  if (!c) return;
  c->flags = 0;
  for (trace_list& li : c->lists) empty_list(li);
  c->hooks = nullptr;
}

int trace_hook_add(trace_hook_fn hook) {
  IrqLock l;
  trace_ctl* c = trace_pointer;
  if (!c || !hook || !c->hooks) return TRACE_ENOPTR;
  if (!(c->flags & TRACE_ENABLED)) return TRACE_EDISABLED;
  int free_slot = -1;
  for (int i = 0; i < TRACE_HOOKS; ++i) {
    if (c->hooks[i] == hook) return TRACE_EHOOKDUP;
    if (!c->hooks[i] && free_slot < 0) free_slot = i;
  }
  if (free_slot < 0) return TRACE_EHOOKFULL;
  c->hooks[free_slot] = hook;
  return TRACE_OK;
}

int trace_hook_remove(trace_hook_fn hook) {
  IrqLock l;
  trace_ctl* c = trace_pointer;
  if (!c || !hook || !c->hooks) return TRACE_ENOPTR;
  if (!(c->flags & TRACE_ENABLED)) return TRACE_EDISABLED;
  for (int i = 0; i < TRACE_HOOKS; ++i) {
    if (c->hooks[i] == hook) {
      c->hooks[i] = nullptr;
      return TRACE_OK;
    }
  }
  return TRACE_EHOOKNONE;
}

int trace_status(trace_state* out) {
  IrqLock l;
  const trace_ctl* c = trace_pointer;
  if (!c || !out) return TRACE_ENOPTR;
  out->enabled = (c->flags & TRACE_ENABLED) ? 1 : 0;
  out->paused = (c->flags & TRACE_PAUSED) ? 1 : 0;
  out->running = (c->flags & TRACE_RUNNING) ? 1 : 0;
  out->capacity = c->capacity;
  out->count = c->count;
  out->read_pos = c->read_pos;
  out->write_pos = c->write_pos;
  out->base = c->base;
  return TRACE_OK;
}

int trace_start_by_breakpoint(void) { return trace_start(TRACE_EV_START_BREAK); }
int trace_stop_by_breakpoint(void) { return trace_stop(TRACE_EV_STOP_BREAK); }

// ---- command side --------------------------------------------------------------------------

namespace {

int32_t status_of(int raw) {
  switch (raw) {
    case TRACE_OK: return 0;
    case TRACE_ENOPTR: return -17;
    case TRACE_ECOUNT: return -3;
    case TRACE_EENABLED: return -19;
    case TRACE_EDISABLED: return -13;
    case TRACE_ESTATE: return -12;
    case TRACE_ENOTRUN: return -18;
    case TRACE_EPAUSED: return -20;
    case TRACE_ENOTPAUSED: return -21;
    default: return -22;  // hook table
  }
}

constexpr int32_t kNoMemory = -11;
constexpr int32_t kUnknown = -4;
constexpr int32_t kStaging = -131;

// The event-ring hook: stores the code while fewer than 16 are queued.
void ring_hook(int code) {
  if (g_svc.ring_count >= TRACE_RING) return;
  g_svc.ring[g_svc.ring_write] = code;
  g_svc.ring_write = (g_svc.ring_write + 1) % TRACE_RING;
  ++g_svc.ring_count;
}

void ring_empty() {
  const uint32_t m = arch_irq_save();
  g_svc.ring_count = g_svc.ring_read = g_svc.ring_write = 0;
  arch_irq_restore(m);
}

void send20(const uint32_t addr[2], uint32_t largest, int32_t status, const uint32_t v[4]) {
  uint8_t r[20];
  const uint32_t w[5] = {static_cast<uint32_t>(status), v[0], v[1], v[2], v[3]};
  for (int i = 0; i < 5; ++i)
    for (int b = 0; b < 4; ++b) r[4 * i + b] = static_cast<uint8_t>(w[i] >> (8 * b));
  (void)agent_reply(addr[0], addr[1], largest < sizeof r ? largest : sizeof r, r);
}

void free_own_buffer() {
  if ((g_svc.flags & kAllocated) && g_svc.buffer) agent_free(dram_ptr(g_svc.buffer));
  g_svc.flags &= ~kAllocated;
  g_svc.buffer = g_svc.size = g_svc.second = 0;
}

// Sizes an area as configure and resize do: the buffer (allocated when
// address is 0) and its half. Returns 0 or the status.
int32_t take_buffer(uint32_t address, uint32_t size, uint32_t* buf, uint32_t* half, bool* allocated) {
  *half = (size / 2u) & ~31u;
  *allocated = false;
  *buf = address;
  if (address == 0) {
    void* p = *half ? agent_alloc(2u * *half) : nullptr;
    if (!p) return kNoMemory;
    *buf = dram_bus(p);
    *allocated = true;
  }
  return 0;
}

int32_t cmd_configure(const uint32_t* w) {
  uint32_t buf = 0, half = 0;
  bool allocated = false;
  if (int32_t s = take_buffer(w[1], w[2], &buf, &half, &allocated)) return s;
  const bool dbl = (w[4] & 0xffu) != 0;
  int raw = trace_enable(dbl ? half : 2u * half, buf);
  if (raw == TRACE_OK) raw = trace_stop_when_full(static_cast<int>(w[3] & 0xffu));
  if (raw == TRACE_OK) raw = trace_hook_add(ring_hook);
  if (raw != TRACE_OK) {
    if (allocated) agent_free(dram_ptr(buf));
    return status_of(raw);
  }
  free_own_buffer();
  g_svc.buffer = buf;
  g_svc.size = 2u * half;
  g_svc.second = buf + half;
  if (allocated) g_svc.flags |= kAllocated;
  if (dbl)
    g_svc.flags |= kDouble;
  else
    g_svc.flags &= ~kDouble;
  ring_empty();
  return 0;
}

int32_t cmd_resize(const uint32_t* w) {
  uint32_t buf = 0, half = 0;
  bool allocated = false;
  if (int32_t s = take_buffer(w[1], w[2], &buf, &half, &allocated)) return s;
  const int raw = trace_set_buffer((g_svc.flags & kDouble) ? half : 2u * half, buf);
  if (raw != TRACE_OK) {
    if (allocated) agent_free(dram_ptr(buf));
    return status_of(raw);
  }
  free_own_buffer();
  g_svc.buffer = buf;
  g_svc.size = 2u * half;
  g_svc.second = buf + half;
  if (allocated) g_svc.flags |= kAllocated;
  return 0;
}

int32_t cmd_double(const uint32_t* w) {
  const bool dbl = (w[1] & 0xffu) != 0;
  const int raw = trace_set_buffer(dbl ? g_svc.size / 2u : g_svc.size, g_svc.buffer);
  if (raw != TRACE_OK) return status_of(raw);
  if (dbl)
    g_svc.flags |= kDouble;
  else
    g_svc.flags &= ~kDouble;
  return 0;
}

int32_t cmd_pause_report(uint32_t v[4]) {
  int raw = trace_pause();
  if (raw != TRACE_OK) return status_of(raw);
  trace_state st{};
  raw = trace_status(&st);
  if (raw == TRACE_OK && (g_svc.flags & kDouble)) {
    const uint32_t other = st.base == g_svc.buffer ? g_svc.second : g_svc.buffer;
    raw = trace_set_buffer(g_svc.size / 2u, other);
  }
  if (raw != TRACE_OK) {
    const uint32_t m = arch_irq_save();
    if (trace_pointer) trace_pointer->flags &= ~TRACE_PAUSED;
    arch_irq_restore(m);
    return status_of(raw);
  }
  const uint32_t end = st.base + st.capacity * TRACE_RECORD;
  if (st.read_pos + st.count * TRACE_RECORD > end) {
    v[0] = st.read_pos;
    v[1] = (end - st.read_pos) / TRACE_RECORD;
    v[2] = st.base;
    v[3] = st.count - v[1];
  } else {
    v[0] = st.read_pos;
    v[1] = st.count;
    v[2] = 0;
    v[3] = 0;
  }
  return 0;
}

int32_t cmd_set_filters(const uint32_t* w) {
  const uint32_t count = w[1];
  const uint32_t list = w[2];
  if (count > TRACE_FILTERS) return status_of(TRACE_ECOUNT);
  if (list > 2) return 0;
  trace_filter f[TRACE_FILTERS];
  memset(f, 0, sizeof f);
  const uint8_t* s = g_svc.staging;
  if (!s) return status_of(TRACE_ENOPTR);
  for (uint32_t i = 0; i < count; ++i, s += 16) {
    f[i].kind = s[0];
    f[i].field1 = s[1];
    f[i].ctx_kind = s[2];
    f[i].field3 = s[3];
    f[i].word4 = static_cast<uint32_t>(s[4]) | s[5] << 8 | s[6] << 16 | static_cast<uint32_t>(s[7]) << 24;
    f[i].word8 = static_cast<uint32_t>(s[8]) | s[9] << 8 | s[10] << 16 | static_cast<uint32_t>(s[11]) << 24;
    f[i].field12 = static_cast<uint16_t>(s[12] | s[13] << 8);
    f[i].limit = s[15];
  }
  return status_of(trace_set_list(static_cast<int>(list), count, f));
}

}  // namespace

void trace_service_init(uint32_t port, uint32_t max_message) {
  memset(&g_svc, 0, sizeof g_svc);
  g_svc.port = port;
  g_svc.max_message = max_message;
  g_svc.staging = static_cast<uint8_t*>(agent_alloc(kStagingBytes));
  if (g_svc.staging) memset(g_svc.staging, 0, kStagingBytes);
  (void)agent_hook_register(2, trace_reset);
}

uint32_t trace_staging_address(void) { return dram_bus(g_svc.staging); }

void trace_command(const uint32_t* req, uint32_t words, const uint32_t reply_addr[2], uint32_t largest) {
  uint32_t w[5] = {0, 0, 0, 0, 0};
  for (uint32_t i = 0; i < words && i < 5; ++i) w[i] = req[i];
  uint32_t v[4] = {0, 0, 0, 0};
  int32_t status = 0;
  switch (w[0]) {
    case TRACE_CMD_CLEAR: status = status_of(trace_clear()); break;
    case TRACE_CMD_RESUME: status = status_of(trace_resume()); break;
    case TRACE_CMD_RESET:
      trace_disable();
      ring_empty();
      break;
    case TRACE_CMD_GET_COUNT: v[0] = trace_pointer ? trace_pointer->count : 0; break;
    case TRACE_CMD_GET_CAPACITY: v[0] = trace_pointer ? trace_pointer->capacity : 0; break;
    case TRACE_CMD_GET_TIMER_FREQ: status = -3; break;  // the kernel has no fine timer: frequency 0
    case TRACE_CMD_CONFIGURE: status = cmd_configure(w); break;
    case TRACE_CMD_GET_ZERO: break;
    case TRACE_CMD_RESIZE: status = cmd_resize(w); break;
    case TRACE_CMD_STAGING_ADDR:
    case TRACE_CMD_STAGING_ADDR2:
    case TRACE_CMD_STAGING_ADDR3:
      v[0] = trace_staging_address();
      status = kStaging;
      break;
    case TRACE_CMD_DOUBLE: status = cmd_double(w); break;
    case TRACE_CMD_START: status = status_of(trace_start(TRACE_EV_START_CMD)); break;
    case TRACE_CMD_STOP: status = status_of(trace_stop(TRACE_EV_STOP_CMD)); break;
    case TRACE_CMD_STOP_WHEN_FULL: status = status_of(trace_stop_when_full(static_cast<int>(w[1] & 0xffu))); break;
    case TRACE_CMD_PAUSE_REPORT: status = cmd_pause_report(v); break;
    case TRACE_CMD_SET_FILTERS: status = cmd_set_filters(w); break;
    case TRACE_CMD_WAIT:
      // The reply comes with the next event; a later wait replaces this one.
      g_svc.waiter[0] = reply_addr[0];
      g_svc.waiter[1] = reply_addr[1];
      g_svc.waiter_largest = largest;
      g_svc.flags |= kWaiter;
      return;
    default: status = kUnknown; break;
  }
  send20(reply_addr, largest, status, v);
}

int trace_reset(int full) {
  trace_disable();
  free_own_buffer();
  ring_empty();
  g_svc.flags &= ~kDouble;
  if (full) g_svc.flags &= ~kWaiter;
  return 0;
}

uint32_t trace_event_count(void) { return g_svc.ring_count; }

void trace_event_deliver(void) {
  if (!(g_svc.flags & kWaiter) || g_svc.ring_count == 0) return;
  const uint32_t m = arch_irq_save();
  const int code = g_svc.ring[g_svc.ring_read];
  g_svc.ring_read = (g_svc.ring_read + 1) % TRACE_RING;
  --g_svc.ring_count;
  g_svc.flags &= ~kWaiter;
  arch_irq_restore(m);
  const uint32_t v[4] = {static_cast<uint32_t>(code), 0, 0, 0};
  send20(g_svc.waiter, g_svc.waiter_largest, 0, v);
}

}  // extern "C"
