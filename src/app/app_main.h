// The application framework: the application main loop, its message queue,
// the asynchronous-operation task and the application's button task.
//
// Only what the start-up sequence calls is here yet; the framework itself
// is not there yet.
#pragma once

#include <stdint.h>

// Posts one application message word (task or interrupt context); 0.
int app_msg_send(uint32_t word);
// Until the application queue exists: every posted word is handed to the
// observer (any context, as the poster's); NULL drops them again. For the
// tests of the layers that post.
typedef void (*app_msg_observer_fn)(uint32_t word);
void app_msg_set_observer(app_msg_observer_fn fn);
// The application main loop; does not return in normal operation.
void app_IOMGR_tsk(void);
// The "APP Async Operation Manager" and "APP Button Task" start-up steps.
int app_async_op_init(void);
int app_button_task_init(void);
