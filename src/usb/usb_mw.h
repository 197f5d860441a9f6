// The USB middleware component "TSRA_USB": its table of operations (slot 5
// the command handler of the codes 0xc3001000-0xc300102d), the record of
// the running class, and the posting functions the applications use.
//
// Record arguments are blocks of machine words (the caller's, valid during
// the call) as the device layer's wrappers build them; a record's first
// word is its drive number where it has one (14 or more gives -1).
// Commands run in the calling task.
#pragma once

#include <stdint.h>

#include "src/mw/core/mw_types.h"

#ifdef __cplusplus
extern "C" {
#endif

const MW_MODULE* usb_mw_module(void);
int usb_mw_init(void);
int usb_mw_enable(void);
int usb_mw_disable(void);
int usb_mw_cmd(uint32_t code, mw_arg handle, mw_arg arg);
uint32_t usb_mw_running_class(void);
// Back to the power-on state: the component, the class table's state, the
// mount table, the logical units and the kit (tests; a new boot).
void usb_mw_reset(void);
// A class started by hand (the shell's usbclass): a running class is
// stopped, the controller and the class manager's state are reset, then
// the class of the table row starts. 0, or -1 when it did not start.
int usb_mw_class_restart(uint8_t class_id);

int usb_msg_c3001000(void); /* start mass storage */
int usb_msg_c3001007(void); /* stop the running class */
int usb_msg_c300100b(void); /* the running class */

#ifdef __cplusplus
}
#endif
