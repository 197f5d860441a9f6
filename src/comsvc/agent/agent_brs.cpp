// The debug agent's kernel object browser (see agent_brs.h).
#include "src/comsvc/agent/agent_brs.h"

#include <string.h>

#include "kernel_port.h"
#include "src/arch/arch.h"
#include "src/base/byteorder.h"
#include "src/comsvc/agent/agent_port.h"
#include "src/comsvc/trace_rec.h"

namespace {

constexpr uint32_t kCmdState = 0x20001, kCmdPrepare = 0x20002, kCmdClose = 0x20003, kCmdAvail = 0x20004,
                   kCmdSnapshot = 0x20005, kCmdFree = 0x20006;

volatile uint32_t g_state;  // 0 idle, 1 serving a provider command, 2 resetting
uint32_t g_kobj_state[KOBJ_STATE_WORDS];

void nothing() {}
uint32_t always() { return 1; }

brs_provider g_kobj = {0, 0, g_kobj_state, sizeof g_kobj_state, nothing, kobj_prepare, always, nothing, kobj_snapshot};
brs_provider* g_slots[BRS_PROVIDERS] = {&g_kobj, nullptr, nullptr, nullptr};

// The ten object kinds, in kind order.
enum kind { K_TSK, K_SEM, K_FLG, K_DTQ, K_MBX, K_MTX, K_MPF, K_MPL, K_CYC, K_ALM, K_KINDS };
const ID kMaxId[K_KINDS] = {TMAX_TSKID, TMAX_SEMID, TMAX_FLGID, TMAX_DTQID, TMAX_MBXID,
                            TMAX_MTXID, TMAX_MPFID, TMAX_MPLID, TMAX_CYCID, TMAX_ALMID};
// Bytes a record of each kind may take beyond its waiting tasks.
const uint32_t kAllowance[K_KINDS] = {116, 28, 20, 32, 28, 20, 32, 36, 36, 28};

// Snapshot buffers handed to the host and not freed yet: only these are
// given back on its request.
constexpr int kBuffers = 4;
uint8_t* g_buffers[kBuffers];

// The largest existing id of each kind, read at prepare.
ID g_largest[K_KINDS];

bool exists(int k, ID id) {
  switch (k) {
    case K_TSK: {
      T_RTSK r;
      return ref_tsk(id, &r) == E_OK;
    }
    case K_SEM: {
      T_RSEM r;
      return ref_sem(id, &r) == E_OK;
    }
    case K_FLG: {
      T_RFLG r;
      return ref_flg(id, &r) == E_OK;
    }
    case K_DTQ: {
      T_RDTQ r;
      return ref_dtq(id, &r) == E_OK;
    }
    case K_MBX: {
      T_RMBX r;
      return ref_mbx(id, &r) == E_OK;
    }
    case K_MTX: {
      T_RMTX r;
      return ref_mtx(id, &r) == E_OK;
    }
    case K_MPF: {
      T_RMPF r;
      return ref_mpf(id, &r) == E_OK;
    }
    case K_MPL: {
      T_RMPL r;
      return ref_mpl(id, &r) == E_OK;
    }
    case K_CYC: {
      T_RCYC r;
      return ref_cyc(id, &r) == E_OK;
    }
    default: {
      T_RALM r;
      return ref_alm(id, &r) == E_OK;
    }
  }
}

struct out {
  uint8_t* p;
  void w(uint32_t v) {
    store_le32(p, v);
    p += 4;
  }
};

// The tasks waiting for an object (wait reason `why`, object id), by id.
uint32_t waiters(STAT why, ID obj, ID* ids) {
  uint32_t n = 0;
  for (ID t = 1; t <= g_largest[K_TSK]; ++t) {
    T_RTSK r;
    if (ref_tsk(t, &r) != E_OK || !(r.tskstat & TTS_WAI) || r.tskwait != why || r.wobjid != obj) continue;
    ids[n++] = t;
  }
  return n;
}

void put_waiters(out& o, STAT why, ID obj) {
  static ID ids[TMAX_TSKID];  // the browser task's alone
  const uint32_t n = waiters(why, obj, ids);
  o.w(n);
  for (uint32_t i = 0; i < n; ++i) o.w(static_cast<uint32_t>(ids[i]));
}

uint32_t bus_of(const void* p) { return p ? dram_bus(p) : 0; }

uint32_t kind_number(STAT why) {
  switch (why) {
    case TTW_SEM: return 5;
    case TTW_FLG: return 6;
    case TTW_SDTQ:
    case TTW_RDTQ: return 7;
    case TTW_MBX: return 8;
    case TTW_MTX: return 9;
    case TTW_MPF: return 10;
    case TTW_MPL: return 11;
    default: return 0;
  }
}

// Deepest use of a stack: from its lowest address, words still 0xffffffff
// were never reached.
uint32_t deepest(const uint8_t* low, uint32_t size, const uint8_t* limit) {
  if (!low || size == 0) return 0;
  const uint8_t* top = low + size;
  const uint8_t* p = low;
  while (p + 4 <= top && p < limit) {
    uint32_t w;
    memcpy(&w, p, 4);
    if (w != 0xffffffffu) break;
    p += 4;
  }
  return static_cast<uint32_t>(top - p);
}

bool task_record(out& o, ID id) {
  T_RTSK r;
  T_RTSK_EXT x;
  if (ref_tsk(id, &r) != E_OK || kernel_ref_tsk_ext(id, &x) != E_OK) return false;
  ID self = 0;
  get_tid(&self);
  const bool dormant = (r.tskstat & TTS_DMT) != 0;
  const bool waiting = (r.tskstat & TTS_WAI) != 0;
  const uint8_t* top = static_cast<const uint8_t*>(x.stk_top);
  const uint8_t* sp = static_cast<const uint8_t*>(x.saved_sp);
  uint8_t here = 0;
  if (id == self) sp = &here;  // the live stack pointer of the running task
  o.w(static_cast<uint32_t>(id));
  o.w(x.tskatr & 0xffu);
  o.w(0);  // extended information: not a value of the device's width here
  o.w(0);  // start address: host code has none
  o.w(static_cast<uint32_t>(x.itskpri));
  o.w(static_cast<uint32_t>(x.stksz));
  o.w(bus_of(top));
  o.w(top && sp && sp <= top && sp >= static_cast<const uint8_t*>(x.stk) ? static_cast<uint32_t>(top - sp) : 0);
  o.w(deepest(static_cast<const uint8_t*>(x.stk), static_cast<uint32_t>(x.stksz), sp ? sp : top));
  o.w(0);
  o.w(0);
  o.w(r.tskstat & TTS_RUN ? 1u : (r.tskstat & 0x0e1fu));
  o.w(static_cast<uint32_t>(dormant ? x.itskpri : r.tskpri));
  o.w(static_cast<uint32_t>(dormant ? x.itskpri : r.tskbpri));
  o.w(waiting ? r.tskwait : 0u);
  o.w(waiting ? kind_number(r.tskwait) : 0u);
  o.w(waiting && kind_number(r.tskwait) ? static_cast<uint32_t>(r.wobjid) : 0u);
  o.w(waiting && r.lefttmo > 0 ? static_cast<uint32_t>(r.lefttmo) : 0u);
  o.w(dormant ? 0u : 1u);
  o.w(r.actcnt);
  o.w(0);
  o.w(r.wupcnt);
  o.w(r.suscnt);
  o.w(x.switches & 0xffu);
  o.w(0);
  o.w(0);
  o.w(0);
  return true;
}

bool record(out& o, int k, ID id) {
  switch (k) {
    case K_TSK: return task_record(o, id);
    case K_SEM: {
      T_RSEM r;
      if (ref_sem(id, &r) != E_OK) return false;
      o.w(static_cast<uint32_t>(id)), o.w(0), o.w(0), o.w(0), o.w(r.semcnt), o.w(0);
      put_waiters(o, TTW_SEM, id);
      return true;
    }
    case K_FLG: {
      T_RFLG r;
      if (ref_flg(id, &r) != E_OK) return false;
      o.w(static_cast<uint32_t>(id)), o.w(0), o.w(0), o.w(r.flgptn);
      put_waiters(o, TTW_FLG, id);
      return true;
    }
    case K_DTQ: {
      T_RDTQ r;
      if (ref_dtq(id, &r) != E_OK) return false;
      o.w(static_cast<uint32_t>(id)), o.w(0), o.w(0), o.w(0), o.w(r.sdtqcnt), o.w(0);
      put_waiters(o, TTW_SDTQ, id);
      put_waiters(o, TTW_RDTQ, id);
      return true;
    }
    case K_MBX: {
      T_RMBX r;
      if (ref_mbx(id, &r) != E_OK) return false;
      o.w(static_cast<uint32_t>(id)), o.w(0), o.w(0), o.w(0), o.w(r.pk_msg ? 1u : 0u), o.w(0);
      put_waiters(o, TTW_MBX, id);
      return true;
    }
    case K_MTX: {
      T_RMTX r;
      if (ref_mtx(id, &r) != E_OK) return false;
      o.w(static_cast<uint32_t>(id)), o.w(0), o.w(0), o.w(static_cast<uint32_t>(r.htskid));
      put_waiters(o, TTW_MTX, id);
      return true;
    }
    case K_MPF: {
      T_RMPF r;
      if (ref_mpf(id, &r) != E_OK) return false;
      o.w(static_cast<uint32_t>(id)), o.w(0), o.w(0), o.w(0), o.w(0), o.w(r.fblkcnt), o.w(0);
      put_waiters(o, TTW_MPF, id);
      return true;
    }
    case K_MPL: {
      T_RMPL r;
      T_RMPL_EXT x{};
      if (ref_mpl(id, &r) != E_OK) return false;
      (void)kernel_ref_mpl_ext(id, &x);
      o.w(static_cast<uint32_t>(id)), o.w(0), o.w(bus_of(x.start)), o.w(static_cast<uint32_t>(x.size));
      o.w(static_cast<uint32_t>(r.fmplsz)), o.w(r.fblksz), o.w(0), o.w(0);
      put_waiters(o, TTW_MPL, id);
      return true;
    }
    case K_CYC: {
      T_RCYC r;
      if (ref_cyc(id, &r) != E_OK) return false;
      o.w(static_cast<uint32_t>(id)), o.w(0), o.w(0), o.w(0), o.w(0), o.w(0);
      o.w(r.cycstat & TCYC_STA ? 1u : 0u);
      o.w(static_cast<uint32_t>(r.lefttim));
      return true;
    }
    default: {
      T_RALM r;
      if (ref_alm(id, &r) != E_OK) return false;
      o.w(static_cast<uint32_t>(id)), o.w(0), o.w(0), o.w(0);
      o.w(r.almstat & TALM_STA ? 1u : 0u);
      o.w(static_cast<uint32_t>(r.lefttim));
      return true;
    }
  }
}

// One section: a count, then the records.
void kobj_section(out& o, int k) {
  uint8_t* count_at = o.p;
  o.w(0);
  uint32_t n = 0;
  for (ID id = 1; id <= g_largest[k]; ++id)
    if (record(o, k, id)) ++n;
  out c{count_at};
  c.w(n);
}

void reply12(const uint32_t addr[2], uint32_t largest, int32_t status, uint32_t v1, uint32_t v2) {
  uint8_t r[12];
  out o{r};
  o.w(static_cast<uint32_t>(status));
  o.w(v1);
  o.w(v2);
  (void)agent_reply(addr[0], addr[1], largest < sizeof r ? largest : sizeof r, r);
}

}  // namespace

extern "C" {

void kobj_prepare(void) {
  for (int k = 0; k < K_KINDS; ++k) {
    g_largest[k] = 0;
    for (ID id = 1; id <= kMaxId[k]; ++id)
      if (exists(k, id)) g_largest[k] = id;
  }
  uint32_t size = 124 + 116u * static_cast<uint32_t>(g_largest[K_TSK]);
  for (int k = K_SEM; k < K_KINDS; ++k) size += 4 + kAllowance[k] * static_cast<uint32_t>(g_largest[k]);
  // Waiting tasks: a task waits for one object at a time, so all waiting
  // lists together hold at most every task once.
  size += 4u * static_cast<uint32_t>(g_largest[K_TSK]);
  size += 1640 + 4;
  g_kobj.size = size;
}

uint8_t* kobj_snapshot(uint8_t* buffer) {
  out o{buffer};
  o.w(1), o.w(1), o.w(0);
  for (int i = 0; i < 8; ++i) o.w(0);  // the system stack is the host's here
  for (int k = 0; k < K_KINDS; ++k) o.w(static_cast<uint32_t>(g_largest[k]));
  o.w(sns_ctx() ? 1u : 0u);
  o.w(sns_loc() ? 1u : 0u);
  o.w(sns_dsp() ? 0u : 1u);
  o.w(sns_ctx() || sns_loc() || sns_dsp() ? 1u : 0u);
  SYSTIM now{};
  get_tim(&now);
  o.w(static_cast<uint32_t>(now.ltime));
  o.w(static_cast<uint32_t>(now.utime));
  // The ready queue in dispatch order (the browser task's buffers).
  static ID ids[TMAX_TSKID];
  const INT nr = kernel_ready_list(ids, TMAX_TSKID);
  o.w(static_cast<uint32_t>(nr > 0 ? nr : 0));
  for (INT i = 0; i < nr; ++i) o.w(static_cast<uint32_t>(ids[i]));
  // Tasks with a time-out, soonest first.
  uint32_t nt = 0;
  static TMO left[TMAX_TSKID];
  for (ID t = 1; t <= g_largest[K_TSK]; ++t) {
    T_RTSK r;
    if (ref_tsk(t, &r) != E_OK || !(r.tskstat & TTS_WAI) || r.lefttmo < 0) continue;
    uint32_t at = nt++;
    while (at > 0 && left[at - 1] > r.lefttmo) {
      left[at] = left[at - 1];
      ids[at] = ids[at - 1];
      --at;
    }
    left[at] = r.lefttmo;
    ids[at] = t;
  }
  o.w(nt);
  for (uint32_t i = 0; i < nt; ++i) o.w(static_cast<uint32_t>(ids[i]));
  // Cyclic and alarm handlers that are running.
  static const int kHandlers[] = {K_CYC, K_ALM};
  for (int k : kHandlers) {
    uint8_t* count_at = o.p;
    o.w(0);
    uint32_t n = 0;
    for (ID id = 1; id <= g_largest[k]; ++id) {
      STAT st = 0;
      if (k == K_CYC) {
        T_RCYC r;
        if (ref_cyc(id, &r) == E_OK) st = r.cycstat & TCYC_STA;
      } else {
        T_RALM r;
        if (ref_alm(id, &r) == E_OK) st = r.almstat & TALM_STA;
      }
      if (st) o.w(static_cast<uint32_t>(id)), ++n;
    }
    out c{count_at};
    c.w(n);
  }
  for (int k = 0; k < K_KINDS; ++k) kobj_section(o, k);
  // Interrupt handlers (128) and CPU exception handlers (8): host code has
  // no handler addresses of the device's width.
  o.w(128);
  for (uint32_t i = 0; i < 128; ++i) o.w(i), o.w(0), o.w(0);
  o.w(8);
  for (uint32_t i = 0; i < 8; ++i) o.w(i), o.w(0), o.w(0);
  o.w(0);  // no extended service calls
  return o.p;
}

void brs_provider_init(void) {
  memset(g_buffers, 0, sizeof g_buffers);
  (void)agent_hook_register(3, brs_provider_reset);
  g_state = 0;
}

int brs_provider_reset(int unused) {
  (void)unused;
  if (g_state == 1) return -1;
  g_state = 2;
  for (brs_provider* p : g_slots)
    if (p && p->reset) p->reset();
  g_state = 0;
  return 0;
}

void brs_provider_command(const uint32_t* req, uint32_t words, const uint32_t reply_addr[2], uint32_t largest) {
  const uint32_t cmd = req[0];
  const uint32_t index = words > 1 ? req[1] : 0;
  if (g_state == 2) return reply12(reply_addr, largest, BRS_ERESET, 0, 0);
  if (index == 0 || index > BRS_PROVIDERS) return reply12(reply_addr, largest, BRS_EINDEX, 0, 0);
  brs_provider* p = g_slots[index - 1];
  if (!p) return reply12(reply_addr, largest, BRS_EEMPTY, 0, 0);
  g_state = 1;
  int32_t status = 0;
  uint32_t v1 = 0, v2 = 0;
  switch (cmd) {
    case kCmdState: v1 = bus_of(p->state); break;
    case kCmdPrepare:
      p->prepare();
      p->active = 1;
      break;
    case kCmdClose:
      p->close();
      p->active = 0;
      break;
    case kCmdAvail: v1 = p->available(); break;
    case kCmdSnapshot: {
      int slot = 0;
      while (slot < kBuffers && g_buffers[slot]) ++slot;
      uint8_t* buf = p->size && slot < kBuffers ? static_cast<uint8_t*>(agent_alloc(p->size)) : nullptr;
      if (!buf) {
        status = BRS_ENOMEM;
        break;
      }
      g_buffers[slot] = buf;
      const uint8_t* end = p->snapshot(buf);
      v1 = dram_bus(buf);
      v2 = static_cast<uint32_t>(end - buf);
      break;
    }
    case kCmdFree: {
      void* blk = words > 2 ? dram_ptr(req[2]) : nullptr;
      for (uint8_t*& b : g_buffers) {
        if (blk && b == blk) {
          agent_free(b);
          b = nullptr;
        }
      }
      break;
    }
    default: status = BRS_ECMD; break;
  }
  g_state = 0;
  reply12(reply_addr, largest, status, v1, v2);
}

void brs_server(VP_INT unused) {
  (void)unused;
  if (agent_port_open(BRS_PORT, "brs") != static_cast<int>(BRS_PORT)) ext_tsk();
  brs_provider_init();
  trace_service_init(BRS_PORT, agent_max_message());
  for (;;) {
    uint8_t buf[20];
    uint32_t largest = 0, addr[2] = {0, 0};
    const int n = agent_recv(BRS_PORT, sizeof buf, buf, &largest, addr);
    if (n < 0) continue;
    uint32_t req[5] = {0, 0, 0, 0, 0};
    const uint32_t words = static_cast<uint32_t>(n) / 4u;
    for (uint32_t i = 0; i < words && i < 5; ++i)
      req[i] = static_cast<uint32_t>(buf[4 * i]) | static_cast<uint32_t>(buf[4 * i + 1]) << 8 |
               static_cast<uint32_t>(buf[4 * i + 2]) << 16 | static_cast<uint32_t>(buf[4 * i + 3]) << 24;
    if (words >= 1 && (req[0] & 0xffff0000u) == 0x20000u) {
      brs_provider_command(req, words, addr, largest);
      continue;
    }
    if (words >= 1 && (req[0] & 0xffff0000u) == 0x10000u) {
      trace_command(req, words, addr, largest);
      continue;
    }
    uint8_t none[4] = {0, 0, 0, 0};
    (void)agent_reply_error(addr[0], addr[1], largest < 4 ? largest : 4, none);
  }
}

}  // extern "C"
