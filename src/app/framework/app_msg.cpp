// The application message queue (see app_msg.h).
#include "src/app/framework/app_msg.h"

#include "kernel.h"
#include "src/app/framework/app_timer.h"

namespace {

constexpr ID kPoolGeneral = 1;
constexpr UINT kQueueBytes = static_cast<UINT>(TSZ_DTQ(APP_MSG_QUEUE_ENTRIES));

int16_t g_queue_id = 0;
app_msg_observer_fn g_observer = nullptr;
void (*g_init_hook)(void) = nullptr;  // the key input's direct handler set-up

}  // namespace

extern "C" {

int app_msg_init(void) {
  VP area = nullptr;
  if (pget_mpl(kPoolGeneral, kQueueBytes, &area) != E_OK) area = nullptr;
  const T_CDTQ c{TA_TFIFO, APP_MSG_QUEUE_ENTRIES, area};
  const ER_ID id = acre_dtq(&c);
  if (id <= 0) {
    if (area) rel_mpl(kPoolGeneral, area);
    return id;
  }
  g_queue_id = static_cast<int16_t>(id);
  app_timer_cyclic_table_init();
  if (g_init_hook) g_init_hook();
  return 0;
}

int app_msg_send(uint32_t word) {
  if (g_observer) g_observer(word);
  // Without a queue a watching observer stands for it (tests of posters).
  if (g_queue_id <= 0) return g_observer ? E_OK : E_NOEXS;
  const VP_INT data = static_cast<VP_INT>(word);
  return sns_ctx() ? ifsnd_dtq(g_queue_id, data) : fsnd_dtq(g_queue_id, data);
}

int app_msg_receive(uint32_t* word) {
  VP_INT data = 0;
  const ER er = rcv_dtq(g_queue_id, &data);
  if (er == E_OK) *word = static_cast<uint32_t>(data);
  return er;
}

int app_msg_receive_timeout(uint32_t* word, int32_t ms) {
  VP_INT data = 0;
  const ER er = trcv_dtq(g_queue_id, &data, ms);
  if (er == E_OK) *word = static_cast<uint32_t>(data);
  return er;
}

int16_t app_msg_queue_id(void) { return g_queue_id; }

void app_msg_set_observer(app_msg_observer_fn fn) { g_observer = fn; }

void app_msg_set_init_hook(void (*hook)(void)) { g_init_hook = hook; }

namespace {
app_msg_hook_fn g_msg_hook = nullptr;
}  // namespace
void app_msg_set_hook(app_msg_hook_fn fn) { g_msg_hook = fn; }
app_msg_hook_fn app_msg_get_hook(void) { return g_msg_hook; }

}  // extern "C"
