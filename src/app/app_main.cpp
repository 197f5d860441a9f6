#include "src/app/app_main.h"

#include "kernel.h"

// Until the application framework exists, messages have no reader.
int app_msg_send(uint32_t word) {
  (void)word;
  return 0;
}

// Without application records there is nothing to dispatch: the loop waits.
void app_IOMGR_tsk(void) {
  for (;;) slp_tsk();
}

int app_async_op_init(void) { return 0; }
int app_button_task_init(void) { return 0; }
