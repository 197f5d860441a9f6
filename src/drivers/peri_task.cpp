// The peripheral task and its event queue.
//
// The dispatchers are the queue's only producers and peri_task its only
// consumer. To post a message whole or not at all the dispatchers keep a
// count of the words they posted and the task a count of the words it took;
// their difference is what the queue holds (one word more while the task
// has been handed a word it has not yet counted, which only errs on the safe
// side). ref_dtq cannot stand in for it: it is a task-context service.
#include "src/drivers/peri_task.h"

#include <string.h>

#include "kernel_port.h"
#include "src/base/printk.h"
#include "src/base/task_name.h"

namespace {

struct PeriTaskArea {
  uint8_t stack[PERI_TASK_STACK];
  VP_INT queue[PERI_QUEUE_WORDS];
  ID task;
  ID dtq;
  uint32_t posted;  // words posted by the dispatchers (under the CPU lock)
  uint32_t taken;   // words received by the task
};

PeriTaskArea g_peri;

// Posts the n words of one message, or none when they do not all fit.
// Returns 0, or -1 when the message was dropped.
int peri_post(const VP_INT* words, uint32_t n);
// Receives one word for the task and counts it; 0 or the kernel's error.
ER peri_take(VP_INT* word);
// Receives the words after a message's type and makes its call.
void peri_deliver(VP_INT type);
void peri_task_body(VP_INT creator);
void peri_task_exception(TEXPTN pattern, VP_INT exinf);
// True while the task of an earlier peri_task_start runs (an id of an
// earlier boot, or of a task deleted since, does not count).
bool peri_task_running();

bool peri_task_running() {
  T_RTSK_EXT x{};
  return g_peri.task > 0 && kernel_ref_tsk_ext(g_peri.task, &x) == E_OK &&
         x.task == reinterpret_cast<FP>(&peri_task_body);
}

int peri_post(const VP_INT* words, uint32_t n) {
  const bool handler = sns_ctx() != FALSE;
  // A caller that already holds the CPU lock (the SPI-slave handler posts
  // under it) keeps it; the lock is taken and given back only here.
  const bool lock = sns_loc() == FALSE;
  if (lock) {
    if (handler)
      iloc_cpu();
    else
      loc_cpu();
  }
  int result = -1;
  if (g_peri.dtq > 0 && PERI_QUEUE_WORDS - (g_peri.posted - g_peri.taken) >= n) {
    result = 0;
    for (uint32_t i = 0; i < n; ++i) {
      const ER er = handler ? ipsnd_dtq(g_peri.dtq, words[i]) : psnd_dtq(g_peri.dtq, words[i]);
      if (er != E_OK) {
        result = -1;  // cannot happen while the count is right
        break;
      }
      ++g_peri.posted;
    }
  }
  if (lock) {
    if (handler)
      iunl_cpu();
    else
      unl_cpu();
  }
  return result;
}

ER peri_take(VP_INT* word) {
  const ER er = rcv_dtq(g_peri.dtq, word);
  // With every posted word taken, this one was put in by someone else and
  // is not counted (the count never goes below empty).
  if (er == E_OK && g_peri.taken != g_peri.posted) ++g_peri.taken;
  return er;
}

void peri_deliver(VP_INT type) {
  VP_INT w[6] = {};
  uint32_t more = 0;
  switch (type) {
    case PERI_MSG_UART: more = PERI_MSG_UART_WORDS - 1; break;
    case PERI_MSG_ADC: more = PERI_MSG_ADC_WORDS - 1; break;
    case PERI_MSG_IR: more = PERI_MSG_IR_WORDS - 1; break;
    case PERI_MSG_SPI_SLAVE: more = PERI_MSG_SPI_SLAVE_WORDS - 1; break;
    default: return;  // not a type: dropped, the next word is read as one
  }
  for (uint32_t i = 0; i < more; ++i)
    if (peri_take(&w[i]) != E_OK) return;
  const auto u32 = [](VP_INT v) { return static_cast<uint32_t>(v); };
  switch (type) {
    case PERI_MSG_UART: reinterpret_cast<peri_uart_fn>(w[0])(u32(w[1]) & 0xffu); break;
    case PERI_MSG_ADC:  // samples were queued word 3 first
      reinterpret_cast<peri_adc_fn>(w[0])(u32(w[1]), u32(w[5]), u32(w[4]), u32(w[3]), u32(w[2]));
      break;
    case PERI_MSG_IR: reinterpret_cast<peri_ir_fn>(w[0])(u32(w[1])); break;
    case PERI_MSG_SPI_SLAVE: reinterpret_cast<peri_spi_slave_fn>(w[0])(w[0]); break;
    default: break;
  }
}

void peri_task_body(VP_INT creator) {
  const T_DTEX dtex{TA_NULL, reinterpret_cast<FP>(&peri_task_exception)};
  def_tex(TSK_SELF, &dtex);
  wup_tsk(static_cast<ID>(creator));
  for (;;) {
    VP_INT type = 0;
    if (peri_take(&type) == E_OK) peri_deliver(type);
  }
}

void peri_task_exception(TEXPTN, VP_INT) { printk("peri task exception!"); }

}  // namespace

extern "C" {

int peri_task_start(void) {
  if (peri_task_running()) return 0;  // a second start changes nothing
  memset(&g_peri, 0, sizeof(g_peri));
  const T_CDTQ cdtq{TA_NULL, PERI_QUEUE_WORDS, g_peri.queue};
  const ER_ID dtq = acre_dtq(&cdtq);
  if (dtq <= 0) {
    printk("peri_task_start(): cannot create the event queue (%d)", dtq);
    return -1;
  }
  g_peri.dtq = dtq;
  ID self = 0;
  get_tid(&self);
  const T_CTSK ctsk{TA_HLNG | TA_ACT, static_cast<VP_INT>(self), reinterpret_cast<FP>(&peri_task_body),
                    PERI_TASK_PRI,    PERI_TASK_STACK,           g_peri.stack};
  const ER_ID tsk = acre_tsk(&ctsk);
  if (tsk <= 0) {
    printk("peri_task_start(): cannot create peri_task (%d)", tsk);
    del_dtq(dtq);
    g_peri.dtq = 0;
    return -1;
  }
  g_peri.task = tsk;
  task_set_name(tsk, "peri_task");
  slp_tsk();
  return 0;
}

void peri_task_dispatch_uart(peri_uart_fn fn, uint32_t byte) {
  if (!fn) return;
  const VP_INT m[PERI_MSG_UART_WORDS] = {PERI_MSG_UART, reinterpret_cast<VP_INT>(fn), static_cast<VP_INT>(byte)};
  if (peri_post(m, PERI_MSG_UART_WORDS) != 0) printk("peri_task_dispatch_uart() queue overflow!");
}

void peri_task_dispatch_adc(peri_adc_fn fn, uint32_t mask, const uint32_t samples[4]) {
  if (!fn || !samples) return;
  const VP_INT m[PERI_MSG_ADC_WORDS] = {PERI_MSG_ADC,
                                        reinterpret_cast<VP_INT>(fn),
                                        static_cast<VP_INT>(mask),
                                        static_cast<VP_INT>(samples[3]),
                                        static_cast<VP_INT>(samples[2]),
                                        static_cast<VP_INT>(samples[1]),
                                        static_cast<VP_INT>(samples[0])};
  if (peri_post(m, PERI_MSG_ADC_WORDS) != 0) printk("peri_task_dispatch_adc() queue overflow!");
}

void peri_task_dispatch_ir(peri_ir_fn fn, uint32_t code) {
  if (!fn) return;
  const VP_INT m[PERI_MSG_IR_WORDS] = {PERI_MSG_IR, reinterpret_cast<VP_INT>(fn), static_cast<VP_INT>(code)};
  if (peri_post(m, PERI_MSG_IR_WORDS) != 0) printk("peri_task_dispatch_ir() queue overflow!");
}

void peri_task_dispatch_spi_slave(peri_spi_slave_fn fn) {
  if (!fn) return;
  const VP_INT m[PERI_MSG_SPI_SLAVE_WORDS] = {PERI_MSG_SPI_SLAVE, reinterpret_cast<VP_INT>(fn)};
  if (peri_post(m, PERI_MSG_SPI_SLAVE_WORDS) != 0) printk("peri_task_dispatch_spi_slave() queue overflow!");
}

ID peri_task_id(void) { return g_peri.task; }
ID peri_task_queue_id(void) { return g_peri.dtq; }

}  // extern "C"
