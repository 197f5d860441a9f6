// The video class's control plane (class 7, "Tessarine Video"): its
// control objects (the mailboxes of the unit tasks and the two request
// flags), the class record's start and terminate handlers and the set-up
// callback of class requests on endpoint 0.
//
// What is here so far: the control objects are created and deleted (ids
// back to -34); the start and terminate handlers let the host configure
// and deconfigure the device; a class request is copied and, as no control
// task answers it yet, stalled on endpoint 0. The control task, the unit
// tasks, HOST_DATA and the reply helpers are not there yet.
//
// The handlers run in the USB kit's class manager task; the objects are
// made and deleted by the class start and finalize of the class table.
#pragma once

#include <stdint.h>

#define UAVC_NO_ID (-34) /* an object id that was never created or was deleted */
#define UAVC_MAILBOXES 8

#ifdef __cplusplus
extern "C" {
#endif

/* Each mailbox and flag whose id is still -34 (mailboxes in their order,
 * then "Device Request", then "Class Request"); a failure is logged with
 * the object's name and the rest go on. 0. */
int uavc_create_objects(void);
/* Deletes every mailbox and flag that exists; their ids become -34. 0. */
int uavc_delete_objects(void);
/* The class record's start and terminate handlers: 0. */
int uavc_class_start(void);
int uavc_task_terminate(void);
/* Class handler slot 1: a class request's set-up packet. */
void uavc_setup_callback(const uint8_t* setup);

/* The ids of mailbox i (0..7, the creation order) and of the flags
 * (0 "Device Request", 1 "Class Request"); -34 when not created. */
int16_t uavc_mailbox_id(unsigned i);
int16_t uavc_flag_id(unsigned i);
/* Power-on state: no objects (ids -34), not started. */
void uavc_reset_state(void);
/* The last set-up packet the callback took (8 bytes). */
const uint8_t* uavc_last_setup(void);

#ifdef __cplusplus
}
#endif
