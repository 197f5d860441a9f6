// The application framework: the application main loop, its message queue,
// the asynchronous-operation task and the application's button task.
//
// Only what the start-up sequence calls is here yet; the framework itself
// is not there yet.
#pragma once

#include <stdint.h>

// Posts one application message word (task or interrupt context); 0.
int app_msg_send(uint32_t word);
// The application main loop; does not return in normal operation.
void app_IOMGR_tsk(void);
// The "APP Async Operation Manager" and "APP Button Task" start-up steps.
int app_async_op_init(void);
int app_button_task_init(void);
