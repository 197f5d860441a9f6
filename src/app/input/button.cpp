// The button module (see button.h).
#include "src/app/input/button.h"

#include "kernel.h"
#include "src/base/task_name.h"

namespace {

constexpr PRI kTaskPri = 101;
constexpr SIZE kTaskStack = 1280;
constexpr UINT kQueueWords = 32;

struct ButtonState {
  button_handler_t handler[BUTTON_HANDLERS];
  uint32_t running;
  uint32_t timeout_ms;
  ID task;
  ID queue;
};
ButtonState g_btn;

void deliver(uint32_t w) {
  const int key = static_cast<int16_t>(w >> 16);
  const int kind = static_cast<int>(w & 0xfffu);
  if (key >= 10 && key <= 31 && kind <= 2) button_report(key, kind);
}

void button_task(VP_INT) {
  uint32_t last = 0xffffffffu;
  while (g_btn.running) {
    VP_INT data = 0;
    const ER er = g_btn.timeout_ms ? trcv_dtq(g_btn.queue, &data, static_cast<TMO>(g_btn.timeout_ms))
                                   : rcv_dtq(g_btn.queue, &data);
    if (er == E_TMOUT) {
      // A held or pressed key repeats at the time-out interval.
      if (last != 0xffffffffu) deliver(last);
      continue;
    }
    if (er != E_OK) {
      dly_tsk(10);
      continue;
    }
    const uint32_t w = static_cast<uint32_t>(data);
    deliver(w);
    last = (w & 0xfffu) == BUTTON_KIND_RELEASE ? 0xffffffffu : w;
  }
  ext_tsk();
}

}  // namespace

extern "C" {

int button_module_start(void) {
  g_btn = ButtonState{};
  const T_CDTQ q{TA_TFIFO, kQueueWords, nullptr};
  const ER_ID qid = acre_dtq(&q);
  if (qid <= 0) return qid;
  g_btn.queue = qid;
  g_btn.running = 1;
  const T_CTSK c{TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(&button_task), kTaskPri, kTaskStack, nullptr};
  const ER_ID id = acre_tsk(&c);
  if (id <= 0) {
    g_btn.running = 0;
    return id;
  }
  g_btn.task = id;
  task_set_name(id, "button_task");
  return 0;
}

void button_register_handler(button_handler_t fn) {
  if (fn == nullptr) return;
  for (auto& h : g_btn.handler) {
    if (h == nullptr) {
      h = fn;
      return;
    }
  }
}

void button_unregister_handler(button_handler_t fn) {
  for (auto& h : g_btn.handler)
    if (h == fn) h = nullptr;
}

void button_report(int key, int kind) {
  for (auto* h : g_btn.handler)
    if (h) h(key, kind);
}

void button_key_dispatch(int key, int kind) { button_report(key, kind); }

void button_set_timeout(uint32_t ms) { g_btn.timeout_ms = ms; }

int16_t button_queue_id(void) { return static_cast<int16_t>(g_btn.queue); }

}  // extern "C"
