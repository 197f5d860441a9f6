// The video class's interface handler (class handler slot 12) and the
// isochronous test class (class 8: its record's start and terminate
// handlers, and class handler slots 10 and 12).
//
// What is here so far: the handlers log the interface the host selects;
// the class starts and terminates succeed. The video stream (probe and
// commit, the streaming alternate setting) and the isochronous test task
// with its buffer are not there yet.
//
// The handlers run in the USB kit's class manager task.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Class handler slot 12 of the video class: SET_INTERFACE. */
void uavc_set_interface(const uint8_t* setup);

/* The isochronous test class: start and terminate handlers (0), and its
 * SET_CONFIGURATION (slot 10) and SET_INTERFACE (slot 12) handlers. */
int iso_class_start(void);
int iso_class_terminate(void);
void iso_set_config(const uint8_t* data);
void iso_set_interface(const uint8_t* setup);

#ifdef __cplusplus
}
#endif
