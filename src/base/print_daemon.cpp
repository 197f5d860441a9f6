// The print daemon: starts the log and empties the text ring to the console
// output hook; each pass first turns new DSP log records into text.
#include "src/base/print_daemon.h"

#include <string.h>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/base/log_state.h"
#include "src/base/task_name.h"

namespace {

// The daemon's stack and the chunk it copies out of the ring under the
// lock before sending it (so that a writer never changes bytes while they
// are being sent).
alignas(8) uint8_t g_daemon_stack[PRINT_DAEMON_STACK];
char g_chunk[256];

// Sends queued text until the ring is empty; drops it while rtos mesg is
// off; leaves it while no output hook is plugged in.
void drain_text();
// The daemon's body.
void print_daemon_task(VP_INT exinf);
// Undoes a failed start.
void start_failed(const char* what, ER er, ID flag);

void drain_text() {
  for (;;) {
    const unsigned how = printk_lock();
    if (g_print.rtos_off) {
      log_ring_drop(&g_print.ring);
      printk_unlock(how);
      return;
    }
    const printk_output_fn out = g_print.output;
    const char* p = nullptr;
    uint32_t n = out ? log_ring_segment(&g_print.ring, &p) : 0;
    if (n == 0) {
      printk_unlock(how);
      return;
    }
    if (n > sizeof g_chunk) n = sizeof g_chunk;
    memcpy(g_chunk, p, n);
    log_ring_consume(&g_print.ring, n);
    printk_unlock(how);
    out(g_chunk, n);
  }
}

void print_daemon_task(VP_INT) {
  // The first pass sends what was queued before the start.
  for (;;) {
    dsp_log_poll();
    drain_text();
    FLGPTN ptn = 0;
    // A time-out counts as a wake: lines queued from handlers go out then.
    twai_flg(g_print.flag_id, 0x1, TWF_ORW, &ptn, PRINT_DAEMON_PERIOD_MS);
  }
}

void start_failed(const char* what, ER er, ID flag) {
  if (flag > 0) del_flg(flag);
  const unsigned how = printk_lock();
  g_print.starting = 0;
  printk_unlock(how);
  printk("print_daemon_init: %s failed (%d)", what, er);
}

}  // namespace

int print_daemon_init(void) {
  if (sns_ctx()) return E_CTX;
  unsigned how = printk_lock();
  const bool busy = g_print.starting != 0;
  g_print.starting = 1;
  printk_unlock(how);
  if (busy) return E_OK;

  void* area = dram_ptr(DSP_LOG_BUS_BASE);
  if (area) memset(area, 0, DSP_LOG_RECORDS * DSP_LOG_RECORD_SIZE);

  const T_CFLG cflg = {TA_TFIFO | TA_WSGL | TA_CLR, 0};
  const ER_ID flag = acre_flg(&cflg);
  if (flag <= 0) {
    start_failed("acre_flg", flag, 0);
    return flag;
  }
  const T_CTSK ctsk = {
      TA_HLNG,       0, reinterpret_cast<FP>(&print_daemon_task), PRINT_DAEMON_PRIORITY, sizeof g_daemon_stack,
      g_daemon_stack};
  // Publish the flag before the task can run.
  how = printk_lock();
  g_print.flag_id = static_cast<int16_t>(flag);
  g_print.dsp_read_index = 0;
  g_print.dsp_next_seq = 1;
  g_print.consumer = nullptr;
  g_print.consumer_arg = nullptr;
  printk_unlock(how);
  const ER_ID tid = acre_tsk(&ctsk);
  if (tid <= 0) {
    start_failed("acre_tsk", tid, flag);
    return tid;
  }
  task_set_name(tid, "print_daemon_task");
  how = printk_lock();
  g_print.daemon_id = static_cast<int16_t>(tid);
  g_print.level = 1;
  g_print.started = 1;
  printk_unlock(how);
  const ER er = act_tsk(tid);
  return er < 0 ? er : E_OK;
}

int print_daemon_started(void) { return g_print.started ? 1 : 0; }
