// The button module: three handler slots that receive every key report
// (key code, kind: 0 pressed, 1 released, 2 held) of the key layer, and
// "button_task", which delivers words of its own 32-word queue to the same
// handlers (nothing posts to that queue in this system).
//
// Reports come from the key poll (cyclic context) and the IR callback
// (task context of the peripheral task): the handlers run there.
#pragma once

#include <stdint.h>

#include "src/base/key_codes.h"  // the report kinds BUTTON_KIND_*

#ifdef __cplusplus
extern "C" {
#endif

#define BUTTON_HANDLERS 3

typedef void (*button_handler_t)(int key, int kind);

/* Task context, once (the module start-up): zeroes the module and creates
 * "button_task" (priority 101, 1280-byte stack) and its 32-word queue. 0,
 * or the kernel's error. */
int button_module_start(void);
/* A non-NULL handler into the first free slot (a full table ignores it). */
void button_register_handler(button_handler_t fn);
/* Clears every slot holding fn. */
void button_unregister_handler(button_handler_t fn);
/* Any context: calls each handler in slot order with (key, kind). */
void button_report(int key, int kind);
/* The same report under the name the application's test command uses. */
void button_key_dispatch(int key, int kind);
/* The receive time-out of "button_task" in ms (0 waits forever). */
void button_set_timeout(uint32_t ms);
/* The queue of "button_task" (0 before the start). */
int16_t button_queue_id(void);

#ifdef __cplusplus
}
#endif
