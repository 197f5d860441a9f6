// The application timers: eight classes of fixed period (0 10 s, 1 1 s,
// 2 500 ms, 3 250 ms, 4 100 ms, 5 2 s, 6 30 s, 7 none), eight handler
// slots each. A class with handlers has one kernel cyclic handler that only
// posts HMSG_TIMER + class to the application queue; the main loop then
// calls app_timer_dispatch, so every timer handler runs in the application
// main task, one message at a time.
//
// Handler contract: a handler takes 1 for a tick and 2 when it has just
// been unregistered (it resets its own counters then).
//
// Registration, unregistration and dispatch: the application main task.
// app_timer_cyclic_start / _stop: any task (a semaphore serialises them).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define APP_TIMER_CLASSES 8
#define APP_TIMER_HANDLERS 8

typedef void (*app_timer_handler_t)(int event);

/* Logs "app_init_timer_service()"; empties every class and sets the
 * periods. 0. */
int app_init_timer_service(void);
/* Logs "app_timer_register(%d)". 0 when the handler is in the class (a
 * handler already there logs "timer_handler already active!!"); -1 for a
 * class of 8 or above, a NULL handler, or a class whose eight slots are
 * taken (logged "timer handler table full"). The first handler of a class
 * starts its cyclic. */
int app_timer_register(int cls, app_timer_handler_t handler);
/* Logs "app_timer_unregister(%d)". Clears the handler's slot and calls it
 * with 2; the last handler's removal stops the class's cyclic. 0; -1 for a
 * class of 8 or above, a NULL handler or a class without handlers; a
 * handler not in the class logs "no timer_handler actived!" and gives 0. */
int app_timer_unregister(int cls, app_timer_handler_t handler);
/* Empties classes 1 to 7 (their handlers are not called) and stops their
 * cyclics; class 0 keeps its handlers. 0. */
int app_timer_unregister_all(void);
/* Calls every handler of the class in slot order with 1 (a slot cleared
 * during the dispatch is skipped). 0; -1 for a class of 8 or above or a
 * class without handlers. */
int app_timer_dispatch(int cls);
/* (Re)creates the class's cyclic: cycle and phase = period, extended
 * information = class. 0, -1 for a class of 8 or above or a refused
 * creation (a period of 0). */
int app_timer_cyclic_start(int cls, uint32_t period);
/* Stops and deletes the class's cyclic. 0, -1 for a class of 8 or above. */
int app_timer_cyclic_stop(int cls);

/* The number of handlers of a class (0 for a bad class). */
int app_timer_count(int cls);
/* The class's period in ms. */
uint32_t app_timer_period(int cls);
/* The id of the class's cyclic, 0 when it has none. */
int16_t app_timer_cyclic_id(int cls);
/* Empties the cyclic table and creates its semaphore (app_msg_init). */
void app_timer_cyclic_table_init(void);

#ifdef __cplusplus
}
#endif
