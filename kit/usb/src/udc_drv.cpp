// Controller driver of the USB device kit: the controller's registers, its
// interrupt handler, the stack task udc_drv_tsk that runs every command and
// controller event, the pipes' transfers (in DMA chunks, through a bounce
// buffer when the caller's buffer is outside DRAM) and the alarm task that
// ends transfers whose time-out ran out.
#include <string.h>

#include "kit/usb/include/usb_kit.h"
#include "kit/usb/include/usb_kit_port.h"
#include "kit/usb/src/usb_core.h"
#include "src/arch/arch.h"
#include "src/arch/soc_map.h"

// Moves data through the controller's pipes and runs nearly all of the work in one task, drv_task.
// udc_isr and alarm_task post event values into rings and raise task_flag; drv_task takes them out
// and hands them to udc_run_handler. A transfer is claimed by udc_xfer_prepare, started by a
// command, carried on chunk by chunk between start_chunk and pipe_done, and ended by complete(),
// which stores the result and wakes the waiter. The state is in g and the kernel object ids in
// usb_glue. The numbered steps of udc_module_init and udc_module_stop build it up and take it
// down.
usb_glue_state usb_glue;

namespace {

constexpr uint32_t kBase = SOC_UDC_BASE;
constexpr uint32_t kCtrl = 0x000, kStatus = 0x004, kIntStat = 0x008, kIntEn = 0x00c, kAddr = 0x010, kChunk = 0x014;
// Each pipe has a block of 0x20 bytes from 0x100: the length register of pipe 3 is at 0x100 + 0x60
// + 0x08 = 0x168.
constexpr uint32_t pipe_reg(unsigned p, uint32_t r) { return 0x100u + 0x20u * p + r; }
constexpr uint32_t kPCfg = 0x00, kPAddr = 0x04, kPLen = 0x08, kPCmd = 0x0c, kPStat = 0x10, kPCount = 0x14;
constexpr uint32_t kCmdStart = 1, kCmdAbort = 2, kCmdStall = 4, kCmdClear = 8, kCmdZlp = 0x10;
constexpr uint32_t kPsShort = 0x10;

constexpr uint32_t kBounce = 16384;  // bytes of a pipe's bounce buffer
constexpr uint32_t kTaskStack = 2048, kAlarmStack = 512;

uint32_t rd(uint32_t r) { return reg_read32(kBase + r); }
void wr(uint32_t r, uint32_t v) { reg_write32(kBase + r, v); }

// busy marks ownership: it is set when a transfer is claimed and cleared in complete(). done
// counts the bytes of finished chunks, and chunk is the length of the one the controller has now.
struct Pipe {
  bool busy = false;
  bool in = false;
  usb_xfer_desc d{};
  usb_xfer_cpl c{};
  uint32_t done = 0;
  uint32_t chunk = 0;
  bool bounced = false;
  uint64_t deadline = 0;                            // 0: no time-out
  void (*internal_done)(uint32_t count) = nullptr;  // transfers of the stack itself
};

struct Driver {
  Pipe pipe[USB_PIPES];
  uint8_t* bounce[USB_PIPES] = {};
  // A copy of the settings, changed first and then written whole, so each setter leaves the
  // others' bits alone.
  uint32_t ctrl = 0;   // the control register's settings (connect bit included)
  uint32_t mode = 0;   // transfer mode
  uint32_t chunk = 0;  // DMA chunk length (0: the bounce size)
  uint32_t hal[3] = {};
  bool started = false;
  bool stopping = false;
  // Keeps alarm_task from posting the event again on every round until the stack task has handled
  // it.
  bool timeout_posted = false;
} g;

// Ring values: 0-9 command kinds (ring 2), then the controller's events.
constexpr uint8_t kEvReset = 10, kEvSetup = 11, kEvVbus = 12, kEvSuspend = 13, kEvResume = 14, kEvPipe = 16,
                  kEvTimeout = 24;

uint32_t mps_of(unsigned p) {
  const uint32_t v = (rd(pipe_reg(p, kPCfg)) >> 16) & 0x7ffu;
  // The fallback also keeps start_chunk from dividing by zero when the field isn't set.
  return v ? v : 64u;
}

void start_chunk(unsigned p) {
  Pipe& x = g.pipe[p];
  const uint32_t left = x.d.length - x.done;
  uint8_t* src = x.d.buffer ? x.d.buffer + x.done : nullptr;
  uint32_t cap = g.chunk ? g.chunk : kBounce;
  uint32_t bus = src ? dram_bus(src) : 0;
  // Both the first and the last byte left must be in DRAM for direct DMA. A null buffer counts as
  // outside, so a zero-length transfer gets the bounce buffer's address.
  x.bounced = bus == 0 || dram_bus(src + (left ? left - 1 : 0)) == 0;
  if (x.bounced && cap > kBounce) cap = kBounce;
  const uint32_t m = mps_of(p);
  // With packets of 64 a cap of 1000 becomes 960. Otherwise a middle chunk would end in a short
  // packet, which the other side takes for the end of the transfer.
  if (cap > m) cap -= cap % m;  // chunks end on packet boundaries
  const uint32_t n = left < cap ? left : cap;
  if (x.bounced) {
    bus = dram_bus(g.bounce[p]);
    // Outgoing data has to be in the bounce buffer before the start; incoming data is copied out
    // in pipe_done.
    if (x.in && n) memcpy(g.bounce[p], src, n);
  }
  x.chunk = n;
  const bool last = x.done + n == x.d.length;
  wr(pipe_reg(p, kPAddr), bus);
  wr(pipe_reg(p, kPLen), n);
  // The start comes after address and length. The zero-length packet, asked for by flag 8, goes
  // with the last chunk only.
  wr(pipe_reg(p, kPCmd), kCmdStart | ((last && (x.d.flags & 8u)) ? kCmdZlp : 0u));
}

void complete(unsigned p, uint8_t status) {
  Pipe& x = g.pipe[p];
  // An aborted or timed-out transfer may still have a pipe event queued; this makes the second
  // ending do nothing.
  if (!x.busy) return;
  x.busy = false;
  if (x.internal_done) {
    auto fn = x.internal_done;
    // The callback is taken out and busy is already clear before the call, because it may start
    // the next transfer on this same pipe.
    x.internal_done = nullptr;
    fn(x.done);
    return;
  }
  if (x.c.status) *x.c.status = status;
  if (x.c.count) *x.c.count = x.done;
  // The flag comes last, since the waiter may read status and count as soon as it wakes.
  if (x.c.flag_id > 0) os_flg_set(x.c.flag_id, x.c.pattern);
}

void pipe_done(unsigned p) {
  Pipe& x = g.pipe[p];
  if (!x.busy) return;
  // The controller's count is trusted only up to the chunk it was given.
  uint32_t count = rd(pipe_reg(p, kPCount));
  if (count > x.chunk) count = x.chunk;
  const bool short_pkt = (rd(pipe_reg(p, kPStat)) & kPsShort) != 0;
  if (!x.in && x.bounced && count && x.d.buffer) memcpy(x.d.buffer + x.done, g.bounce[p], count);
  x.done += count;
  // Goes on only after a full chunk. A 40000-byte receive runs as 16384, 16384 and 7232 with the
  // default chunk; if the second brings only 1000 bytes, it ends with 17384 done.
  if (x.done < x.d.length && !(short_pkt && !x.in) && count == x.chunk) {
    start_chunk(p);
    return;
  }
  complete(p, USB_XFER_DONE);
}

void abort_pipe(unsigned p) { wr(pipe_reg(p, kPCmd), kCmdAbort); }

void handle_timeouts() {
  // Cleared before the scan, so a deadline that passes during it can be posted again.
  g.timeout_posted = false;
  const uint64_t now = os_time_ms();
  for (unsigned p = 0; p < USB_PIPES; ++p) {
    Pipe& x = g.pipe[p];
    if (x.busy && x.deadline && now >= x.deadline) {
      abort_pipe(p);
      complete(p, USB_XFER_TIMEOUT);
    }
  }
}

void vbus_change() {
  if (udc_vbus()) {
    if (g.started) udc_connect(1);
  } else {
    udf_bus_lost();
  }
}

void drv_task(intptr_t) {
  for (;;) {
    const unsigned ring = usb_event_pending();
    if (ring == 0) {
      uint32_t got = 0;
      const os_flg_req req{&got, usb_glue.task_flag, 0x7u, 1u};
      if (os_flg_wait(&req) != 0) return;
      continue;
    }
    const uint8_t v = usb_event_take(ring);
    // The handler runs before stopping is tested, so the stop command still reports its completion
    // to the waiting caller.
    if (v != USB_EV_EMPTY) udc_run_handler(v);
    if (g.stopping) return;
  }
}

void alarm_task(intptr_t) {
  for (;;) {
    os_tsk_delay(10);
    if (g.stopping) return;
    const uint64_t now = os_time_ms();
    bool due = false;
    // A look without the lock that merely decides whether to post; handle_timeouts tests each pipe
    // again in the stack task.
    for (const Pipe& x : g.pipe) due |= x.busy && x.deadline && now >= x.deadline;
    if (due && !g.timeout_posted) {
      g.timeout_posted = true;
      // The interrupt handler posts to the same ring, so the post must not be interrupted.
      os_cpu_lock();
      usb_event_post(kEvTimeout, 3);
      os_cpu_unlock();
      os_flg_set(usb_glue.task_flag, 0x4u);
    }
  }
}

}  // namespace

// ---- settings ----------------------------------------------------------------------

extern "C" {

void udc_set_xfer_mode(uint32_t mode) {
  g.mode = mode & 3u;
  g.ctrl = (g.ctrl & ~0x30u) | (g.mode << 4);
  wr(kCtrl, g.ctrl);
}
void udc_set_desc_dma(uint32_t on, uint32_t chunk_len) {
  g.ctrl = on ? (g.ctrl | 0x40u) : (g.ctrl & ~0x40u);
  // A length of 0 keeps the earlier one, and switching off doesn't clear it, so start_chunk goes
  // on using it.
  if (on && chunk_len) {
    g.chunk = chunk_len;
    wr(kChunk, chunk_len);
  }
  wr(kCtrl, g.ctrl);
}
void udc_set_flag(unsigned which, uint32_t on) {
  if (which < 1 || which > 3) return;
  const uint32_t bit = 0x100u << (which - 1);
  g.ctrl = on ? (g.ctrl | bit) : (g.ctrl & ~bit);
  wr(kCtrl, g.ctrl);
}
void udc_set_hal_version(uint32_t series, uint32_t revision, uint32_t third) {
  g.hal[0] = series;
  g.hal[1] = revision;
  g.hal[2] = third;
}
void udc_set_self_powered(uint32_t on) {
  g.ctrl = on ? (g.ctrl | 4u) : (g.ctrl & ~4u);
  wr(kCtrl, g.ctrl);
}
uint32_t udc_get_xfer_mode(void) { return g.mode; }
// Bit 0 is the descriptor DMA setting and bits 1 to 3 are the three flags: a control value of
// 0x540 gives 1 | 5 << 1 = 0xb.
uint32_t udc_get_flags(void) { return ((g.ctrl >> 6) & 1u) | (((g.ctrl >> 8) & 7u) << 1); }
uint32_t udc_get_chunk_len(void) { return g.chunk; }

uint32_t udc_vbus(void) { return rd(kStatus) & 1u; }
void udc_reset(void) {
  wr(kCtrl, 2u);
  // The connect bit is dropped while the other settings are written back, so the device stays
  // detached until udc_connect. The pipes are cleared without complete(), so no waiter is woken
  // from here.
  g.ctrl &= ~1u;
  wr(kCtrl, g.ctrl);
  for (Pipe& x : g.pipe) x = Pipe{};
}
void udc_controller_reset(void) { udc_reset(); }
uint32_t udc_active(void) { return (rd(kStatus) & 0x10u) ? 1u : 0u; }
int udc_speed(void) { return (rd(kStatus) & 8u) ? 1 : 0; }
void udc_connect(uint32_t on) {
  g.ctrl = on ? (g.ctrl | 1u) : (g.ctrl & ~1u);
  wr(kCtrl, g.ctrl);
}
uint32_t udc_connected(void) { return g.ctrl & 1u; }
uint32_t udc_dev_state(void) {
  const uint32_t s = rd(kStatus);
  uint32_t v = (s & 2u) ? USB_DEV_ATTACHED : 0u;
  if (s & 4u) v |= USB_DEV_SUSPENDED;
  if (udf_cur_config_desc() != nullptr) v |= USB_DEV_CONFIGURED;
  return v;
}

void udc_isr(uintptr_t) {
  const uint32_t st = rd(kIntStat) & rd(kIntEn);
  if (!st) return;
  // Acknowledges exactly the bits read, so an event that arises meanwhile stays pending.
  wr(kIntStat, st);
  uint32_t flags = 0;
  if (st & 1u) usb_event_post(kEvReset, 1), flags |= 1u;
  if (st & 2u) usb_event_post(kEvSetup, 1), flags |= 1u;
  // Pipe 3 has status bit 0x800 and is posted as value 19. Ring 1 goes with flag 1 and ring 3 with
  // flag 4.
  for (unsigned p = 0; p < USB_PIPES; ++p)
    if (st & (0x100u << p)) usb_event_post(static_cast<uint8_t>(kEvPipe + p), 1), flags |= 1u;
  if (st & 4u) usb_event_post(kEvVbus, 3), flags |= 4u;
  if (st & 8u) usb_event_post(kEvSuspend, 3), flags |= 4u;
  if (st & 0x10u) usb_event_post(kEvResume, 3), flags |= 4u;
  if (usb_glue.task_flag > 0) os_flg_iset(usb_glue.task_flag, flags);
}

// ---- pipes ---------------------------------------------------------------------------

int udc_xfer_prepare(unsigned pipe, const usb_xfer_desc* desc, const usb_xfer_cpl* cpl) {
  if (pipe >= USB_PIPES) return USB_ERR_BAD_PIPE;
  if (!desc || !cpl || !g.started) return USB_ERR_PARAM;
  // Testing and setting busy must be one step, or two callers could claim the pipe. This only
  // fills in the transfer; the stack task starts it on command 1 or 2.
  os_cpu_lock();
  Pipe& x = g.pipe[pipe];
  if (x.busy) {
    os_cpu_unlock();
    return USB_ERR_PARAM;
  }
  x = Pipe{};
  x.busy = true;
  x.d = *desc;
  x.c = *cpl;
  // Pipes 0 and 1 are endpoint 0's two directions; the others take theirs from bit 3 of their
  // configuration.
  x.in = pipe == 1 || (pipe >= 2 && (rd(pipe_reg(pipe, kPCfg)) & 8u) != 0);
  // The time runs from here, not from the first chunk. Without flag 4, or with a time of 0, there
  // is no limit.
  x.deadline = (desc->flags & 4u) && desc->timeout_ms ? os_time_ms() + desc->timeout_ms : 0;
  os_cpu_unlock();
  return 0;
}

void udc_pipe_configure(unsigned pipe, uint32_t cfg) {
  if (pipe >= 2 && pipe < USB_PIPES) wr(pipe_reg(pipe, kPCfg), cfg);
}

int udc_pipe_for_ep(uint8_t ep) {
  for (unsigned p = 2; p < USB_PIPES; ++p) {
    const uint32_t c = rd(pipe_reg(p, kPCfg));
    // Matches an enabled pipe by number and direction: endpoint 0x81 needs bit 0 set, bit 3 set
    // and 1 in bits 4 to 7.
    if ((c & 1u) && ((c >> 4) & 0xfu) == (ep & 0xfu) && ((c & 8u) != 0) == ((ep & 0x80u) != 0))
      return static_cast<int>(p);
  }
  return -1;
}

void udc_pipe_set_max_packet(unsigned pipe, uint32_t mps) {
  if (pipe < 2 || pipe >= USB_PIPES) return;
  const uint32_t c = rd(pipe_reg(pipe, kPCfg));
  wr(pipe_reg(pipe, kPCfg), (c & ~(0x7ffu << 16)) | (mps & 0x7ffu) << 16);
}

uint32_t udc_pipe_max_packet(unsigned pipe) { return pipe < USB_PIPES ? mps_of(pipe) : 0u; }

void udc_set_address(uint32_t addr) { wr(kAddr, addr & 0x7fu); }

uint32_t udc_pipe_stalled(unsigned pipe) { return pipe < USB_PIPES ? (rd(pipe_reg(pipe, kPStat)) >> 2) & 1u : 0u; }

void udc_pipe_stall(unsigned pipe, uint32_t on) {
  if (pipe >= USB_PIPES) return;
  if (on) {
    wr(pipe_reg(pipe, kPCmd), kCmdStall);
  } else {
    wr(pipe_reg(pipe, kPCmd), kCmdClear);
  }
}

// A transfer of the stack itself on endpoint 0 (descriptors, status).
void udc_ep0_xfer(unsigned pipe, uint8_t* buf, uint32_t len, bool zlp, void (*done)(uint32_t)) {
  Pipe& x = g.pipe[pipe];
  // What the pipe still had is replaced without its callback being called.
  if (x.busy) abort_pipe(pipe);
  x = Pipe{};
  x.busy = true;
  x.in = pipe == 1;
  // Outgoing data is copied at once, so the caller's buffer may go after the call; for receiving,
  // buf must last until done is called. Both are cut to the bounce size.
  if (x.in && len) memcpy(g.bounce[pipe], buf, len > kBounce ? kBounce : len);
  x.d.buffer = x.in ? g.bounce[pipe] : buf;
  x.d.length = len > kBounce ? kBounce : len;
  x.d.flags = zlp ? 8u : 0u;
  x.internal_done = done;
  start_chunk(pipe);
}

void udc_run_handler(unsigned v) {
  const uint8_t pipe = usb_cur_cmd_pipe();
  const uint8_t wait = usb_cur_cmd_wait_mode();
  switch (v) {
    case 0:  // stop
      g.stopping = true;
      usb_cmd_complete(0, wait);
      return;
    case 1:
    case 2:
      // A transfer cancelled before its start command is no longer busy and isn't started. The
      // waiter hears from complete(), so no command completion is sent.
      if (pipe < USB_PIPES && g.pipe[pipe].busy) start_chunk(pipe);
      return;
    case 3:
      if (pipe < USB_PIPES) {
        abort_pipe(pipe);
        complete(pipe, USB_XFER_CANCELLED);
      }
      usb_cmd_complete(3, wait);
      return;
    case 5:
      if (pipe < USB_PIPES) {
        abort_pipe(pipe);
        udc_pipe_stall(pipe, 1);
      }
      usb_cmd_complete(5, wait);
      return;
    case 6:
      if (pipe < USB_PIPES) udc_pipe_stall(pipe, 0);
      usb_cmd_complete(6, wait);
      return;
    case 7:
      // Bit 0x1000 isn't kept in g.ctrl, so the next write of the settings leaves it out.
      wr(kCtrl, g.ctrl | 0x1000u);
      usb_cmd_complete(7, wait);
      return;
    case 4:
    case 8:
    case 9: usb_cmd_complete(static_cast<uint8_t>(v), wait); return;
    case kEvReset:
      for (unsigned p = 0; p < USB_PIPES; ++p) {
        if (g.pipe[p].busy) complete(p, USB_XFER_CANCELLED);
      }
      udf_bus_reset();
      return;
    case kEvSetup: {
      uint8_t setup[8];
      // The eight set-up bytes come as two little-endian words: 0x01000680 unpacks to 80 06 00 01.
      const uint32_t a = rd(0x020), b = rd(0x024);
      for (int i = 0; i < 4; ++i) {
        setup[i] = static_cast<uint8_t>(a >> (8 * i));
        setup[4 + i] = static_cast<uint8_t>(b >> (8 * i));
      }
      // A new set-up ends what endpoint 0 still had.
      for (unsigned p = 0; p < 2; ++p)
        if (g.pipe[p].busy) complete(p, USB_XFER_CANCELLED);
      udf_setup(setup);
      return;
    }
    case kEvVbus: vbus_change(); return;
    case kEvSuspend:
    case kEvResume: return;
    case kEvTimeout: handle_timeouts(); return;
    default:
      if (v >= kEvPipe && v < kEvPipe + USB_PIPES) pipe_done(v - kEvPipe);
      return;
  }
}

// ---- start and stop ---------------------------------------------------------------------

int udc_module_init(unsigned n) {
  switch (n) {
    case 0:  // bounce buffers
      for (unsigned p = 0; p < USB_PIPES; ++p) {
        // A buffer that is already there is kept, so a repeated start doesn't allocate it again.
        if (!g.bounce[p]) g.bounce[p] = static_cast<uint8_t*>(os_dma_alloc(kBounce));
        if (!g.bounce[p]) return -1;
      }
      return 0;
    case 1: {  // objects
      const os_sem_pkt s{0, 1, 1};
      const os_flg_pkt f{0x02u, 0};
      const int sem = os_sem_create(&s), tf = os_flg_create(&f), xf = os_flg_create(&f), cf = os_flg_create(&f);
      if (sem <= 0 || tf <= 0 || xf <= 0 || cf <= 0) return -1;
      usb_glue.cmd_sem = static_cast<int16_t>(sem);
      usb_glue.task_flag = static_cast<int16_t>(tf);
      usb_glue.xfer_flag = static_cast<int16_t>(xf);
      usb_glue.cpl_flag = static_cast<int16_t>(cf);
      return 0;
    }
    case 2:  // pipes
      for (Pipe& x : g.pipe) x = Pipe{};
      g.stopping = false;
      g.timeout_posted = false;
      return 0;
    case 3: {  // the stack task
      const os_task_pkt t{0, 0, drv_task, 35, kTaskStack, nullptr};
      const int id = os_tsk_create(&t);
      if (id <= 0) return -1;
      usb_glue.task_id = static_cast<int16_t>(id);
      return 0;
    }
    case 4: {  // the alarm task
      const os_task_pkt t{0, 0, alarm_task, 34, kAlarmStack, nullptr};
      const int id = os_tsk_create(&t);
      if (id <= 0) return -1;
      usb_glue.alarm_id = static_cast<int16_t>(id);
      return 0;
    }
    case 5: return os_tsk_activate(usb_glue.task_id);
    case 6: return os_tsk_activate(usb_glue.alarm_id);
    case 7:  // interrupts of the controller
      // Old status bits are cleared before the enable, which covers the five bus events (0x1f) and
      // the pipe bits from 0x100 up.
      wr(kIntStat, 0xffffffffu);
      wr(kIntEn, 0xff1fu);
      return 0;
    case 8: g.started = true; return 0;
    case 9:  // attach when the cable is there
      // A cable plugged in earlier raises no new event, so it is looked at once here.
      if (udc_vbus()) udc_connect(1);
      return 0;
    default: return -1;
  }
}

int udc_module_stop(unsigned n) {
  switch (n) {
    case 0:
      udc_connect(0);
      wr(kIntEn, 0);
      return 0;
    case 1:
      for (unsigned p = 0; p < USB_PIPES; ++p) {
        if (g.pipe[p].busy) {
          abort_pipe(p);
          // Wakes the waiters while the event flags still exist; steps 5 to 7 delete them.
          complete(p, USB_XFER_CANCELLED);
        }
      }
      return 0;
    case 2:
    case 3:  // the tasks ended themselves (stop command, g.stopping)
    {
      int16_t& id = n == 2 ? usb_glue.task_id : usb_glue.alarm_id;
      if (id > 0) {
        os_tsk_terminate(id);
        os_tsk_delete(id);
        id = 0;
      }
      return 0;
    }
    case 4:
    case 5:
    case 6:
    case 7: {
      int16_t* ids[] = {&usb_glue.cmd_sem, &usb_glue.task_flag, &usb_glue.xfer_flag, &usb_glue.cpl_flag};
      // Step 4 is the semaphore and 5 to 7 are the flags in the order of the array. Clearing the
      // id makes a repeated step do nothing.
      int16_t& id = *ids[n - 4];
      if (id > 0) {
        if (n == 4)
          os_sem_delete(id);
        else
          os_flg_delete(id);
        id = 0;
      }
      return 0;
    }
    case 8: udf_reset_state(); return 0;
    case 9: g.started = false; return 0;
    case 10:
      for (unsigned p = 0; p < USB_PIPES; ++p) {
        if (g.bounce[p]) os_dma_free(g.bounce[p]);
        g.bounce[p] = nullptr;
      }
      return 0;
    default: return -1;
  }
}

void usb_kit_reset(void) {
  // The pointers and ids are forgotten here, not freed or deleted.
  for (unsigned p = 0; p < USB_PIPES; ++p) g.bounce[p] = nullptr;
  g = Driver{};
  usb_glue = usb_glue_state{};
  udf_kit_reset();
  umsc_kit_reset();
}

int udc_stack_start(void) {
  usb_stack_ctx_clear();
  if (usb_stack_modules_init() != 0) return USB_ERR_STACK;
  usb_event_clear();
  return 0;
}

int udc_stack_stop(void) {
  if (!g.started) return 0;
  // The stack task can't wait for itself to run the stop command, so a call from it skips the
  // queue and relies on stopping being set below.
  if (os_tsk_get_id() != usb_glue.task_id && usb_glue.task_id > 0) {
    usb_cmd_queue(0, 0, 0);
    uint32_t got = 0;
    const os_flg_req req{&got, usb_glue.cpl_flag, 0x20u, 1u};
    os_flg_wait(&req);
  }
  g.stopping = true;
  const int r = usb_stack_modules_stop();
  usb_stack_ctx_clear();
  return r;
}

}  // extern "C"
