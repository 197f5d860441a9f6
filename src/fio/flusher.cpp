// The flusher task and its idle check (see flusher.h).
#include "src/fio/flusher.h"

#include <string.h>

#include "kernel.h"
#include "kernel_port.h"
#include "src/base/align_buf.h"
#include "src/base/printk.h"
#include "src/fio/nand/flprf.h"
#include "src/fio/scardmgr.h"
#include "src/fio/sd/sdprf.h"
#include "src/base/task_name.h"

namespace {

constexpr uint32_t kStack = 4096;
constexpr RELTIM kPeriod = 1000;
constexpr uint32_t kIdleMs = 1000;
// The NAND drives' blocks freed by moves are erased once the drive has been
// idle this long (the writes of a stream never wait for such an erase).
constexpr uint32_t kEraseIdleMs = 100;

struct FlusherSlot {
  volatile uint32_t stamp;
  int (*flush)(int from_isr);
};

struct FlusherState {
  char tag[8];
  void* stack;
  void* stack_raw;
  intptr_t queue[10];
  FlusherSlot slots[FLUSHER_SLOTS];
  int16_t dtq;
  int16_t cyc;
  int16_t tsk;
  // The request for the NAND drives' idle erases, and whether it waits in
  // the queue or is being served.
  flusher_request erase_req;
  volatile uint8_t erase_posted;
};

FlusherState fl;

uint32_t now_ms() {
  SYSTIM t{};
  kernel_time(&t);
  return t.ltime;
}

int flush_d(int from_isr) { return sdprf_fsi_flush(0, from_isr); }
int flush_l(int from_isr) { return sdprf_fsi_flush(2, from_isr); }
int flush_a(int from_isr) { return flprf_fsi_flush(0, from_isr); }
int flush_g(int from_isr) { return flprf_fsi_flush(1, from_isr); }

// Every second: flush each slot that has been idle for more than a second.
void flusher_cyclic(VP_INT) {
  const uint32_t now = now_ms();
  for (int i = 0; i < FLUSHER_SLOTS; ++i) {
    FlusherSlot& s = fl.slots[i];
    if (s.stamp == 0 || now - s.stamp <= kIdleMs) continue;
    if (s.flush) s.flush(1);
    s.stamp = 0;
  }
  bool due = false;
  for (int i = 0; i < FLPRF_INSTANCES; ++i) due = due || flprf_erase_due(i);
  if (due && !fl.erase_posted) {
    fl.erase_posted = 1;
    // Never pushes a write out of a full queue.
    if (ipsnd_dtq(fl.dtq, reinterpret_cast<VP_INT>(&fl.erase_req)) != E_OK) fl.erase_posted = 0;
  }
}

void serve(const flusher_request* r);

// Erases the NAND drives' freed blocks one at a time while they stay idle;
// writes posted meanwhile go first.
void erase_ahead() {
  for (;;) {
    int n = 0;
    for (int i = 0; i < FLPRF_INSTANCES; ++i) n += flprf_erase_ahead(i, kEraseIdleMs);
    if (n == 0) break;
    VP_INT v = 0;
    while (prcv_dtq(fl.dtq, &v) == E_OK) serve(reinterpret_cast<const flusher_request*>(v));
  }
  fl.erase_posted = 0;
}

void serve(const flusher_request* r) {
  if (r == &fl.erase_req) return;  // taken while erasing: the loop goes on
  if (r && r->count) scardmgr_pwrite_locked(r->slot, r->buf, r->first, r->count);  // 0: withdrawn
}

void flusher_task(VP_INT) {
  for (;;) {
    VP_INT v = 0;
    const ER er = rcv_dtq(fl.dtq, &v);
    if (er != E_OK) {
      printk("rcv_dtq returned %d", static_cast<int>(er));
      continue;
    }
    const flusher_request* r = reinterpret_cast<const flusher_request*>(v);
    if (r == &fl.erase_req)
      erase_ahead();
    else
      serve(r);
  }
}

}  // namespace

void flusher_init(void) {
  memset(&fl, 0, sizeof fl);
  memcpy(fl.tag, "DEADBEEF", 8);
  const T_CDTQ cd = {TA_TPRI, 10, fl.queue};
  const ER_ID q = acre_dtq(&cd);
  fl.dtq = static_cast<int16_t>(q > 0 ? q : 0);
  fl.slots[0].flush = flush_a;
  fl.slots[6].flush = flush_g;
  fl.slots[3].flush = flush_d;
  fl.slots[11].flush = flush_l;
  const T_CCYC cc = {TA_HLNG | TA_STA, 0, reinterpret_cast<FP>(&flusher_cyclic), kPeriod, 0};
  const ER_ID c = acre_cyc(&cc);
  fl.cyc = static_cast<int16_t>(c > 0 ? c : 0);
  if (get_align_buf(&fl.stack, &fl.stack_raw, kStack, 32, ALIGN_BUF_POOL_GENERAL) < 0) {
    printk("flusher_init() - get_align_buf failed!");
    return;
  }
  const T_CTSK ct = {TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(&flusher_task), 60, kStack, fl.stack};
  const ER_ID t = acre_tsk(&ct);
  if (t > 0) {
    fl.tsk = static_cast<int16_t>(t);
    task_set_name(t, "flusher_task");
  }
}

void flusher_mark(int slot, int clear) {
  if (slot < 0 || slot >= FLUSHER_SLOTS) return;
  const uint32_t now = now_ms();
  fl.slots[slot].stamp = clear ? 0 : (now ? now : 1);
}

int flusher_post(flusher_request* req, int from_isr) {
  const VP_INT v = reinterpret_cast<VP_INT>(req);
  return from_isr ? ifsnd_dtq(fl.dtq, v) : fsnd_dtq(fl.dtq, v);
}

uint32_t flusher_stamp(int slot) { return slot >= 0 && slot < FLUSHER_SLOTS ? fl.slots[slot].stamp : 0; }
