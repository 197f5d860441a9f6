// Audio message helpers and the application test task.
#include "src/audio/audio_msg.h"

#include <string.h>

#include "kernel_port.h"
#include "src/audio/audio_event.h"
#include "src/base/printk.h"
#include "src/base/task_name.h"

namespace {

// The interrupt-context senders' static records.
audio_msg_t g_isend_a[2];
audio_msg_t g_isend_b[2];
audio_msg_t g_isend_c[2];
audio_msg_t g_isend_d[2];
audio_msg_t g_isend_e;
audio_msg_t g_isend_f;
audio_msg_t g_isend_g;

// The static records of the interrupt-context senders: a record is busy
// from its send until the receiver releases it.
struct IrqSet {
  audio_msg_t rec[AUDIO_MSG_IRQ_RECORDS];
  // One flag per record, under the same index. Volatile because irq_send tests it in interrupt
  // context while audio_msg_release clears it from the receiving side.
  volatile uint8_t busy[AUDIO_MSG_IRQ_RECORDS];
  unsigned n;
};
// The order ties each set to its entry in kSetSize; kSets is the number of sets and must stay
// last.
enum { kSetIn, kSetOut, kSetDec, kSetEnc, kSetTick, kSetExt, kSets };
IrqSet g_irq[kSets];
uint32_t g_irq_lost;
// How many records of each set irq_send may use; the storage is AUDIO_MSG_IRQ_RECORDS for every
// set. A size of 1 also marks a set whose messages coalesce and are not counted when dropped.
constexpr unsigned kSetSize[kSets] = {AUDIO_MSG_IRQ_RECORDS, AUDIO_MSG_IRQ_RECORDS, 1, 1, 1, AUDIO_MSG_IRQ_RECORDS};

// Takes the first free record of the set, fills it and posts its address. On success the record
// belongs to the receiver until audio_msg_release.
int irq_send(unsigned set, ID queue, uint16_t code, uint32_t param, uintptr_t ptr) {
  IrqSet& s = g_irq[set];
  const unsigned n = kSetSize[set];
  for (unsigned i = 0; i < n; ++i) {
    if (s.busy[i]) continue;
    // Marked before the send, because a mark set afterwards could undo the release of a receiver
    // that has already handled the message.
    s.busy[i] = 1;
    s.rec[i].code = code;
    s.rec[i].param = param;
    s.rec[i].ptr = ptr;
    if (ipsnd_dtq(queue, reinterpret_cast<VP_INT>(&s.rec[i])) == E_OK) return 0;
    // The kernel refused the word, so no receiver will release this record and it is freed here.
    // Trying another record would meet the same queue, hence the break.
    s.busy[i] = 0;
    break;
  }
  // Reached both when no record is free and when the send was refused, so either case counts as
  // lost for the larger sets.
  if (n > 1) ++g_irq_lost;  // a tick that is still queued is simply not repeated
  return -1;
}

// The test task's context, one block from pool 1.
struct DdceAppTest {
  uint8_t stack[DDCE_APPTEST_STACK];
  int16_t task;
  VP_INT queue[DDCE_APPTEST_QUEUE];
  int16_t dtq;
  T_CMTX cmtx;
  int16_t mtx;
  audio_msg_t msg;
};

DdceAppTest* g_ddce;
ID g_ddce_task;  // kept apart from the context: it tells whether g_ddce is valid

// Fills rec and sends its address without waiting: 0 or -1.
int isend(audio_msg_t* rec, ID queue, uint16_t code, uint32_t param, uintptr_t ptr);
// Deletes what ddce_apptest_init made of ctx and gives the block back.
void ddce_teardown(DdceAppTest* ctx);
// The context while its task exists (not a context of an earlier boot or
// one whose task was deleted): g_ddce or NULL.
DdceAppTest* ddce_ctx();

DdceAppTest* ddce_ctx() {
  T_RTSK_EXT x{};
  // Kernel ids can be reused, so an existing task is not enough: its entry point must also be
  // ddce_apptest_task. A stale g_ddce is thus never followed.
  if (!g_ddce || g_ddce_task <= 0 || kernel_ref_tsk_ext(g_ddce_task, &x) != E_OK ||
      x.task != reinterpret_cast<FP>(&ddce_apptest_task))
    return nullptr;
  return g_ddce;
}

// One of the older senders' records (never returned to a pool).
bool audio_msg_is_static_legacy(const audio_msg_t* m) {
  return (m >= g_isend_a && m < g_isend_a + 2) || (m >= g_isend_b && m < g_isend_b + 2) ||
         (m >= g_isend_c && m < g_isend_c + 2) || (m >= g_isend_d && m < g_isend_d + 2) || m == &g_isend_e ||
         m == &g_isend_f || m == &g_isend_g;
}

// Keeps no busy mark, unlike irq_send: the record is rewritten even if its previous message is
// still queued.
int isend(audio_msg_t* rec, ID queue, uint16_t code, uint32_t param, uintptr_t ptr) {
  rec->code = code;
  rec->param = param;
  rec->ptr = ptr;
  return ipsnd_dtq(queue, reinterpret_cast<VP_INT>(rec)) == E_OK ? 0 : -1;
}

// Works on a half-built context, since ids of 0 are skipped. The task goes first because it uses
// the queue and runs on the stack in this block; the block goes last.
void ddce_teardown(DdceAppTest* ctx) {
  if (ctx->task > 0) {
    // A task must be dormant to be deleted. For one that was never started this call merely fails,
    // and the deletion still works.
    ter_tsk(ctx->task);
    del_tsk(ctx->task);
  }
  if (ctx->mtx > 0) del_mtx(ctx->mtx);
  if (ctx->dtq > 0) del_dtq(ctx->dtq);
  rel_mpl(DDCE_APPTEST_POOL, ctx);
}

}  // namespace

extern "C" {

// The wait flag affects only the queue; taking the record never waits. After a successful send the
// record is the receiver's and must not be touched here.
static int send_record(ID queue, ID pool, uint16_t code, uint32_t param, uintptr_t ptr, bool wait) {
  VP blk = nullptr;
  if (pget_mpl(pool, sizeof(audio_msg_t), &blk) != E_OK || !blk) {
    printk("Send Audio message Error");
    return -1;
  }
  audio_msg_t* m = static_cast<audio_msg_t*>(blk);
  m->code = code;
  m->param = param;
  m->ptr = ptr;
  const VP_INT word = reinterpret_cast<VP_INT>(m);
  if ((wait ? snd_dtq(queue, word) : psnd_dtq(queue, word)) != E_OK) {
    rel_mpl(pool, blk);  // nobody will receive it
    printk("Send Audio message Error");
    return -1;
  }
  return 0;
}

int audio_msg_send(ID queue, ID pool, uint16_t code, uint32_t param, uintptr_t ptr) {
  return send_record(queue, pool, code, param, ptr, true);
}

int audio_msg_psend(ID queue, ID pool, uint16_t code, uint32_t param, uintptr_t ptr) {
  return send_record(queue, pool, code, param, ptr, false);
}

int audio_msg_isend_a(ID queue, ID, uint16_t code, uint32_t param, uintptr_t ptr) {
  const bool first = code == 0x5401 || code == 0x5301 || code == 0x5701;
  return isend(&g_isend_a[first ? 0 : 1], queue, code, param, ptr);
}

int audio_msg_isend_b(ID queue, ID, uint16_t code, uint32_t param, uintptr_t ptr) {
  return isend(&g_isend_b[code == 0x5401 ? 0 : 1], queue, code, param, ptr);
}

int audio_msg_isend_c(ID queue, ID, uint16_t code, uint32_t param, uintptr_t ptr) {
  return isend(&g_isend_c[code == 0x5301 ? 0 : 1], queue, code, param, ptr);
}

int audio_msg_isend_d(ID queue, ID, uint16_t code, uint32_t param, uintptr_t ptr) {
  return isend(&g_isend_d[code == 0x5801 ? 0 : 1], queue, code, param, ptr);
}

int audio_msg_isend_e(ID queue, ID, uint16_t code, uint32_t param, uintptr_t ptr) {
  return isend(&g_isend_e, queue, code, param, ptr);
}

int audio_msg_isend_f(ID queue, ID, uint16_t code, uint32_t param, uintptr_t ptr) {
  return isend(&g_isend_f, queue, code, param, ptr);
}

int audio_msg_isend_g(ID queue, ID, uint16_t code, uint32_t param, uintptr_t ptr) {
  return isend(&g_isend_g, queue, code, param, ptr);
}

int audio_msg_send_irq_in(ID queue, ID, uint16_t code, uint32_t param, uintptr_t ptr) {
  return irq_send(kSetIn, queue, code, param, ptr);
}
int audio_msg_send_irq_out(ID queue, ID, uint16_t code, uint32_t param, uintptr_t ptr) {
  return irq_send(kSetOut, queue, code, param, ptr);
}
int audio_msg_send_irq_dec(ID queue, ID, uint16_t code, uint32_t param, uintptr_t ptr) {
  return irq_send(kSetDec, queue, code, param, ptr);
}
int audio_msg_send_irq_enc(ID queue, ID, uint16_t code, uint32_t param, uintptr_t ptr) {
  return irq_send(kSetEnc, queue, code, param, ptr);
}
// With a single record in the set, a further tick returns -1 until the receiver has released the
// last one, and audio_msg_irq_lost does not change.
int audio_msg_send_irq_tick(ID queue, ID, uint16_t code, uint32_t param, uintptr_t ptr) {
  return irq_send(kSetTick, queue, code, param, ptr);
}
int audio_msg_send_irq_ext(ID queue, ID, uint16_t code, uint32_t param, uintptr_t ptr) {
  return irq_send(kSetExt, queue, code, param, ptr);
}

// Looks only at the sets in g_irq; for the records of the audio_msg_isend functions it returns 0.
int audio_msg_is_static(const audio_msg_t* m) {
  for (const IrqSet& s : g_irq)
    if (m >= s.rec && m < s.rec + AUDIO_MSG_IRQ_RECORDS) return 1;
  return 0;
}

// The address alone decides where a record goes, so a receiver can pass every message here without
// knowing its sender. Null is ignored.
void audio_msg_release(ID pool, audio_msg_t* m) {
  if (!m) return;
  for (IrqSet& s : g_irq)
    if (m >= s.rec && m < s.rec + AUDIO_MSG_IRQ_RECORDS) {
      // The offset in the record array is the flag's index: &s.rec[5] clears busy[5].
      s.busy[m - s.rec] = 0;
      return;
    }
  // These records have no busy mark and came from no pool, so they must not reach rel_mpl.
  if (audio_msg_is_static_legacy(m)) return;
  rel_mpl(pool, m);
}

uint32_t audio_msg_irq_lost(void) { return g_irq_lost; }

void audio_msg_irq_reset(void) {
  for (IrqSet& s : g_irq)
    for (volatile uint8_t& b : s.busy) b = 0;
  g_irq_lost = 0;
}

int audio_msg_recv(ID queue, audio_msg_t** msg, VP_INT* word) { return audio_msg_trecv(queue, msg, word, TMO_FEVR); }

int audio_msg_trecv(ID queue, audio_msg_t** msg, VP_INT* word, TMO timeout) {
  // Checked before receiving, so a bad call does not take a word off the queue and lose it.
  if (!msg || !word) return -1;
  // A time-out also ends here as -1, with *msg left unchanged.
  if (trcv_dtq(queue, word, timeout) != E_OK) return -1;
  *msg = reinterpret_cast<audio_msg_t*>(*word);
  return 0;
}

int audio_msg_count(ID queue) {
  T_RDTQ r{};
  if (ref_dtq(queue, &r) != E_OK) return -1;
  return static_cast<int>(r.sdtqcnt);
}

// Builds everything in one pool block: queue, mutex, task, then the globals, then the start. Each
// failure path returns the block through ddce_teardown.
int ddce_apptest_init(void) {
  if (ddce_ctx()) return 0;  // already running: nothing changes
  VP blk = nullptr;
  if (pget_mpl(DDCE_APPTEST_POOL, sizeof(DdceAppTest), &blk) != E_OK || !blk) {
    printk("ddce app task memory error 1");
    return -1;
  }
  DdceAppTest* ctx = static_cast<DdceAppTest*>(blk);
  // The zeroed ids let ddce_teardown tell which objects exist if a later step fails.
  memset(ctx, 0, sizeof(*ctx));
  // The queue and the mutex come first, and the task is started only once
  // the context is complete: it receives on the queue as soon as it runs.
  const T_CDTQ cdtq{TA_NULL, DDCE_APPTEST_QUEUE, ctx->queue};
  const ER_ID dtq = acre_dtq(&cdtq);
  ctx->dtq = static_cast<int16_t>(dtq > 0 ? dtq : 0);
  ctx->cmtx = T_CMTX{TA_INHERIT, 0};
  // Skipped steps leave E_OK, which is 0 and not a valid id, so the one check below catches a
  // failure at any step. If the queue fails, the mutex and task values are both 0 in the log.
  const ER_ID mtx = dtq > 0 ? acre_mtx(&ctx->cmtx) : E_OK;
  ctx->mtx = static_cast<int16_t>(mtx > 0 ? mtx : 0);
  ER_ID tsk = E_OK;
  if (dtq > 0 && mtx > 0) {
    const T_CTSK ctsk{TA_HLNG,   0, reinterpret_cast<FP>(&ddce_apptest_task), DDCE_APPTEST_PRI, DDCE_APPTEST_STACK,
                      ctx->stack};
    // Created without the activate attribute, so the task stays dormant until act_tsk.
    tsk = acre_tsk(&ctsk);
  }
  if (dtq <= 0 || mtx <= 0 || tsk <= 0) {
    printk("ddce app task create error (queue %d, mutex %d, task %d)", dtq, mtx, tsk);
    ddce_teardown(ctx);
    return -1;
  }
  ctx->task = static_cast<int16_t>(tsk);
  task_set_name(tsk, "ddce_apptest_task");
  // Published before the start: the new task may run at once, and its receive finds the queue
  // through ddce_ctx, which needs both globals.
  g_ddce = ctx;
  g_ddce_task = tsk;
  const ER er = act_tsk(tsk);
  if (er != E_OK) {
    printk("ddce app task create error (start %d)", er);
    // Withdrawn before the block is released, so that ddce_ctx cannot hand out freed memory.
    g_ddce = nullptr;
    g_ddce_task = 0;
    ddce_teardown(ctx);
    return -1;
  }
  return 0;
}

void ddce_apptest_exit(void) {
  DdceAppTest* ctx = ddce_ctx();
  if (!ctx) return;
  // Cleared first, so calls made during the teardown already see the test task as not initialised.
  g_ddce = nullptr;
  g_ddce_task = 0;
  ddce_teardown(ctx);
}

int ddce_apptest_send(uint16_t code, uint32_t param, uintptr_t ptr) {
  DdceAppTest* ctx = ddce_ctx();
  if (!ctx) return -1;
  ctx->msg.code = code;
  ctx->msg.param = param;
  ctx->msg.ptr = ptr;
  // Waits while the queue is full. Every word carries the address of the same ctx->msg, not a copy
  // of the message.
  return snd_dtq(ctx->dtq, reinterpret_cast<VP_INT>(&ctx->msg)) == E_OK ? 0 : -1;
}

int ddce_apptest_recv(VP_INT* msg) {
  DdceAppTest* ctx = ddce_ctx();
  if (!ctx || !msg) return -1;
  return rcv_dtq(ctx->dtq, msg) == E_OK ? 0 : -1;
}

int ddce_apptest_receive(VP_INT* msg) { return ddce_apptest_recv(msg); }

void ddce_apptest_start(void) {}

void ddce_apptest_hook(VP_INT) { ddce_apptest_start(); }

// Only the arrival of a word matters: its value is not read, and each one raises the event once,
// in this task's context. Callbacks therefore run on this task's stack and delay the next receive.
void ddce_apptest_task(VP_INT exinf) {
  ddce_apptest_hook(exinf);
  for (;;) {
    VP_INT word = 0;
    if (ddce_apptest_receive(&word) == 0)
      aud_event_notify(AUDIO_EVENT_TEST_CMD, 0, 0);
    else
      printk("DDCE_APPT Receiving Command error !!!");
  }
}

// Goes through ddce_ctx, so the id of a task that no longer exists is reported as 0.
ID ddce_apptest_task_id(void) { return ddce_ctx() ? g_ddce_task : 0; }

}  // extern "C"
