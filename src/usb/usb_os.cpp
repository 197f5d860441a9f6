// The operating-system layer of the USB device kit and the pipe helpers of
// the classes (see usb_os.h).
#include "src/usb/usb_os.h"

#include <stdarg.h>
#include <string.h>

#include "kit/kernel/include/kernel.h"
#include "kit/usb/include/usb_kit.h"
#include "src/arch/arch.h"
#include "src/base/mem_map.h"
#include "src/base/printk.h"

namespace {

constexpr ID kPool = 1;

// Rings of the stack task. Rings 1 and 3 keep their own full and overflow
// marks: a ring that overflowed says so, and the entries it holds stay
// readable (the newest event is dropped instead of the whole ring).
struct Ring {
  uint16_t w = 0, r = 0;
  bool full = false;
  bool overflow = false;
};
struct usb_event_area {
  uint8_t ring1[USB_RING1_SIZE];
  Ring r1;
  uint8_t kind[USB_RING2_SIZE], pipe[USB_RING2_SIZE], wait[USB_RING2_SIZE];
  uint8_t cur_pipe, cur_wait;
  uint8_t w2, r2;
  uint8_t ring3[USB_RING3_SIZE];
  Ring r3;
} ev;

// The 44-byte stack context: the stack's task and object ids.
uint8_t stack_ctx[44];

// Completion bits of the command kinds (kinds 1 and 2 have none).
constexpr uint32_t kCplBit[10] = {0x20, 0, 0, 0x01, 0x08, 0x10, 0x10, 0x04, 0x02, 0x40};

bool in_stack_task() {
  ID id = 0;
  return get_tid(&id) == E_OK && id == usb_glue.task_id && id > 0;
}

void wait_cpl(uint32_t bit) {
  uint32_t got = 0;
  const os_flg_req req{&got, usb_glue.cpl_flag, bit, 1u};
  os_flg_wait(&req);
}

void post_ring(uint8_t* data, unsigned size, Ring& r, uint8_t value) {
  if (r.full) {
    // The ring holds `size` events nobody took: this one is lost.
    r.overflow = true;
    usb_glue.marks |= USB_MARK_OVERFLOW;
    return;
  }
  data[r.w] = value;
  r.w = static_cast<uint16_t>((r.w + 1) % size);
  if (r.w == r.r) {
    r.full = true;
    usb_glue.marks |= USB_MARK_FULL;
  }
}

uint8_t take_ring(const uint8_t* data, unsigned size, Ring& r) {
  if (r.r == r.w && !r.full) return USB_EV_EMPTY;
  const uint8_t v = data[r.r];
  r.r = static_cast<uint16_t>((r.r + 1) % size);
  r.full = false;
  if (!ev.r1.full && !ev.r3.full) usb_glue.marks &= static_cast<uint16_t>(~USB_MARK_FULL);
  return v;
}

}  // namespace

extern "C" {

// ---- kernel wrappers ---------------------------------------------------------------------

static int ok(ER e) { return e == E_OK ? 0 : -1; }
static int id_or_fail(ER_ID id) { return id > 0 ? id : -1; }

static T_CTSK ctsk(const os_task_pkt* p) {
  T_CTSK c{};
  c.tskatr = TA_HLNG | p->attr;
  c.exinf = p->exinf;
  c.task = reinterpret_cast<FP>(p->entry);
  c.itskpri = p->priority;
  c.stksz = p->stack_size;
  c.stk = p->stack;
  return c;
}

int os_tsk_create_id(int16_t id, const os_task_pkt* p) {
  if (!p) return -1;
  const T_CTSK c = ctsk(p);
  return ok(cre_tsk(id, &c));
}
int os_tsk_create(const os_task_pkt* p) {
  if (!p) return -1;
  const T_CTSK c = ctsk(p);
  return id_or_fail(acre_tsk(&c));
}
int os_tsk_activate(int16_t id) { return ok(act_tsk(id)); }
int os_tsk_terminate(int16_t id) { return ok(ter_tsk(id)); }
int os_tsk_delete(int16_t id) { return ok(del_tsk(id)); }
int os_tsk_sleep(void) { return ok(slp_tsk()); }
int os_tsk_delay(uint32_t ms) { return ok(dly_tsk(ms)); }
int os_tsk_wakeup(int16_t id) { return ok(wup_tsk(id)); }
int os_tsk_get_id(void) {
  ID id = 0;
  return get_tid(&id) == E_OK && id > 0 ? id : -1;
}
int os_flg_create_id(int16_t id, const os_flg_pkt* p) {
  if (!p) return -1;
  const T_CFLG c{p->attr, p->pattern};
  return ok(cre_flg(id, &c));
}
int os_flg_create(const os_flg_pkt* p) {
  if (!p) return -1;
  const T_CFLG c{p->attr, p->pattern};
  return id_or_fail(acre_flg(&c));
}
int os_flg_delete(int16_t id) { return ok(del_flg(id)); }
int os_flg_wait(const os_flg_req* q) {
  if (!q) return -1;
  FLGPTN got = 0;
  if (wai_flg(q->flag_id, q->pattern, q->mode & 0xffu, &got) != E_OK) return -1;
  if (q->result) *q->result = got;
  // The bits that released the wait are consumed.
  clr_flg(q->flag_id, ~(got & q->pattern));
  return 0;
}
int os_flg_poll(const os_flg_req* q) {
  if (!q) return -1;
  FLGPTN got = 0;
  if (pol_flg(q->flag_id, q->pattern, q->mode & 0xffu, &got) != E_OK) return -1;
  if (q->result) *q->result = got;
  return 0;
}
int os_flg_set(int16_t id, uint32_t pattern) { return ok(set_flg(id, pattern)); }
int os_flg_iset(int16_t id, uint32_t pattern) { return ok(iset_flg(id, pattern)); }
int os_flg_clear(int16_t id, uint32_t keep) { return ok(clr_flg(id, keep)); }
int os_sem_create_id(int16_t id, const os_sem_pkt* p) {
  if (!p) return -1;
  const T_CSEM c{p->attr, p->count, p->max};
  return ok(cre_sem(id, &c));
}
int os_sem_create(const os_sem_pkt* p) {
  if (!p) return -1;
  const T_CSEM c{p->attr, p->count, p->max};
  return id_or_fail(acre_sem(&c));
}
int os_sem_delete(int16_t id) { return ok(del_sem(id)); }
int os_sem_wait(int16_t id) { return ok(wai_sem(id)); }
int os_sem_signal(int16_t id) { return ok(sig_sem(id)); }
int os_int_enable(uint32_t line) { return ok(ena_int(line)); }
int os_int_disable(uint32_t line) { return ok(dis_int(line)); }
static T_CCYC ccyc(const os_cyc_pkt* p) {
  T_CCYC c{};
  c.cycatr = TA_HLNG | p->attr;
  c.exinf = p->exinf;
  c.cychdr = reinterpret_cast<FP>(p->handler);
  c.cyctim = p->cycle_ms;
  c.cycphs = p->phase_ms;
  return c;
}
int os_cyc_create_id(int16_t id, const os_cyc_pkt* p) {
  if (!p) return -1;
  const T_CCYC c = ccyc(p);
  return ok(cre_cyc(id, &c));
}
int os_cyc_create(const os_cyc_pkt* p) {
  if (!p) return -1;
  const T_CCYC c = ccyc(p);
  return id_or_fail(acre_cyc(&c));
}
int os_cyc_delete(int16_t id) { return ok(del_cyc(id)); }
int os_cyc_start(int16_t id) { return ok(sta_cyc(id)); }
int os_cyc_stop(int16_t id) { return ok(stp_cyc(id)); }
int os_cpu_lock(void) { return ok(sns_ctx() ? iloc_cpu() : loc_cpu()); }
int os_cpu_unlock(void) { return ok(sns_ctx() ? iunl_cpu() : unl_cpu()); }

void* os_dma_alloc(uint32_t size) {
  VP p = nullptr;
  if (pget_mpl(kPool, size, &p) != E_OK) return nullptr;
  return p;
}
void os_dma_free(void* p) {
  if (p) rel_mpl(kPool, p);
}
void os_dcache_clean_flush(const void* p, uint32_t size) {
  const uint32_t bus = dram_bus(p);
  clean_flush_d_cache(bus ? bus : 0, size);
}
uint64_t os_time_ms(void) {
  SYSTIM t{};
  get_tim(&t);
  return (uint64_t(t.utime) << 32) | t.ltime;
}
void os_log(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vprintk(fmt, ap);
  va_end(ap);
}

// ---- event area ------------------------------------------------------------------------------

void usb_event_clear(void) {
  ev = usb_event_area{};
  usb_glue.marks = 0;
}

void usb_event_commit(unsigned ring) {
  // The entry is stored by usb_event_post; rings 1 and 3 advance there.
  if (ring == 2) {
    os_cpu_lock();
    ev.w2 = static_cast<uint8_t>((ev.w2 + 1) % USB_RING2_SIZE);
    os_cpu_unlock();
  }
}

void usb_event_post(uint8_t value, unsigned ring) {
  switch (ring) {
    case 1: post_ring(ev.ring1, USB_RING1_SIZE, ev.r1, value); return;
    case 3: post_ring(ev.ring3, USB_RING3_SIZE, ev.r3, value); return;
    default: return;
  }
}

uint8_t usb_event_take(unsigned ring) {
  switch (ring) {
    case 1: return take_ring(ev.ring1, USB_RING1_SIZE, ev.r1);
    case 2: {
      if (ev.r2 == ev.w2) return USB_EV_EMPTY;
      const uint8_t k = ev.kind[ev.r2];
      ev.cur_pipe = ev.pipe[ev.r2];
      ev.cur_wait = ev.wait[ev.r2];
      ev.r2 = static_cast<uint8_t>((ev.r2 + 1) % USB_RING2_SIZE);
      return k;
    }
    case 3: return take_ring(ev.ring3, USB_RING3_SIZE, ev.r3);
    default: return USB_EV_EMPTY;
  }
}

unsigned usb_event_pending(void) {
  if (ev.r1.r != ev.r1.w || ev.r1.full) return 1;
  if (ev.r2 != ev.w2) return 2;
  if (ev.r3.r != ev.r3.w || ev.r3.full) return 3;
  return 0;
}

uint8_t usb_cur_cmd_pipe(void) { return ev.cur_pipe; }
uint8_t usb_cur_cmd_wait_mode(void) { return ev.cur_wait; }
uint32_t usb_ring_overflowed(unsigned ring) { return ring == 1 ? ev.r1.overflow : ring == 3 ? ev.r3.overflow : 0u; }

// ---- commands -------------------------------------------------------------------------------

void usb_cmd_queue(uint8_t kind, uint8_t pipe, uint8_t wait_mode) {
  const bool sem = usb_glue.cmd_sem > 0 && !in_stack_task();
  if (sem) os_sem_wait(usb_glue.cmd_sem);
  ev.kind[ev.w2] = kind;
  ev.pipe[ev.w2] = pipe;
  ev.wait[ev.w2] = wait_mode;
  usb_event_commit(2);
  if (usb_glue.task_flag > 0) os_flg_set(usb_glue.task_flag, 0x2u);
  if (sem) os_sem_signal(usb_glue.cmd_sem);
}

void usb_cmd_complete(uint8_t kind, uint8_t wait_mode) {
  if (wait_mode == 1 || kind >= 10 || kCplBit[kind] == 0) return;
  if (usb_glue.cpl_flag > 0) os_flg_set(usb_glue.cpl_flag, kCplBit[kind]);
}

void usb_cmd_release(void) {
  if (usb_glue.cmd_sem <= 0) return;
  // Free afterwards, whether it was free or taken.
  pol_sem(usb_glue.cmd_sem);
  sig_sem(usb_glue.cmd_sem);
}

// ---- pipe helpers -------------------------------------------------------------------------------

int usb_pipe_cancel(uint8_t pipe) {
  if (pipe >= USB_PIPES) return USB_ERR_BAD_PIPE;
  if (in_stack_task()) {
    usb_cmd_queue(3, pipe, 1);
    return 0;
  }
  usb_cmd_queue(3, pipe, 0);
  wait_cpl(0x01u);
  return 0;
}

int usb_pipe_ctrl(uint8_t pipe, uint8_t stall) {
  if (pipe >= USB_PIPES) return USB_ERR_BAD_PIPE;
  const uint8_t kind = stall ? 5 : 6;
  if (in_stack_task()) {
    usb_cmd_queue(kind, pipe, 1);
    return 0;
  }
  usb_cmd_queue(kind, pipe, 0);
  wait_cpl(0x10u);
  return 0;
}

static int submit(usb_xfer_req* r, bool send) {
  if (!r) return USB_ERR_PARAM;
  if (r->pipe >= USB_PIPES) return USB_ERR_BAD_PIPE;
  if (!r->buffer && (!send || r->length != 0)) return USB_ERR_PARAM;
  const uint32_t st = udc_dev_state();
  // Endpoint 0 works before the configuration; the others need one.
  if (!(st & USB_DEV_CONFIGURED) && r->pipe >= 2) return USB_ERR_NOT_CONFIGURED;
  if (st & USB_DEV_SUSPENDED) {
    const int w = usb_remote_wakeup();
    if (w != 0) return w;
  }
  const usb_xfer_desc d{r->length, r->buffer, r->flags, r->timeout_ms};
  const usb_xfer_cpl c{static_cast<int16_t>(r->flag_id), r->pattern, r->status, r->transferred};
  const int e = udc_xfer_prepare(r->pipe, &d, &c);
  // Speed code 0 (high speed): 1 ms before the stack starts the transfer.
  // The stack task itself never waits here (it runs the stack's events).
  if (udc_speed() == 0 && !in_stack_task()) dly_tsk(1);
  if (e == 0) usb_cmd_queue(send ? 1 : 2, r->pipe, 1);
  return e;
}

int usb_send_submit(usb_xfer_req* r) {
  clean_flush_d_cache(0, 0x10000u);  // the whole data cache: DMA reads what the CPU wrote
  return submit(r, true);
}

int usb_xfer_submit(usb_xfer_req* r) { return submit(r, false); }

static int xfer_wait(usb_xfer_req* r, bool send) {
  if (!r) return USB_ERR_PARAM;
  if (r->pipe >= USB_PIPES) return USB_ERR_BAD_PIPE;
  r->flag_id = static_cast<uint16_t>(usb_glue.xfer_flag);
  r->pattern = 1u << r->pipe;
  const int e = send ? usb_send_submit(r) : usb_xfer_submit(r);
  if (e != 0) return e;
  uint32_t got = 0;
  const os_flg_req req{&got, usb_glue.xfer_flag, r->pattern, 1u};
  os_flg_wait(&req);
  if (!send) clean_flush_d_cache(0, 0x10000u);
  return 0;
}

int USBSendWait(usb_xfer_req* r) { return xfer_wait(r, true); }
int usb_xfer_wait(usb_xfer_req* r) { return xfer_wait(r, false); }

int usb_remote_wakeup(void) {
  if (!(udc_dev_state() & USB_DEV_CONFIGURED)) return USB_ERR_NOT_CONFIGURED;
  const uint8_t* cfg = udf_cur_config_desc();
  if (!cfg) return USB_ERR_NO_CONFIG;
  if (!(cfg[7] & 0x20u)) return USB_ERR_NO_WAKEUP;
  if (in_stack_task()) {
    usb_cmd_queue(7, 0, 1);
    return 0;
  }
  usb_cmd_queue(7, 0, 0);
  wait_cpl(0x04u);
  return 0;
}

// ---- stack glue -----------------------------------------------------------------------------

void usb_stack_ctx_clear(void) { memset(stack_ctx, 0, sizeof stack_ctx); }

int usb_stack_modules_init(void) {
  for (unsigned i = 0; i < UDC_MODULES_INIT; ++i)
    if (udc_module_init(i) != 0) return USB_ERR_STACK;
  return 0;
}

int usb_stack_modules_stop(void) {
  for (unsigned i = 0; i < UDC_MODULES_STOP; ++i)
    if (udc_module_stop(i) != 0) return USB_ERR_STACK;
  return 0;
}

}  // extern "C"
