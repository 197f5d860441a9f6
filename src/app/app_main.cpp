#include "src/app/app_main.h"

#include "kernel.h"
#include "src/app/app_init.h"

namespace {
app_msg_observer_fn g_msg_observer = nullptr;
}  // namespace

// Until the application framework exists, messages have no reader; an
// observer may watch them.
int app_msg_send(uint32_t word) {
  if (g_msg_observer) g_msg_observer(word);
  return 0;
}

void app_msg_set_observer(app_msg_observer_fn fn) { g_msg_observer = fn; }

// The application's start-up registers the middleware's implementations;
// without application records there is nothing to dispatch: the loop waits.
void app_IOMGR_tsk(void) {
  app_init_util_lib();
  App_Init_FileFormat();
  App_Init_FileSystem();
  for (;;) slp_tsk();
}

int app_async_op_init(void) { return 0; }
int app_button_task_init(void) { return 0; }
