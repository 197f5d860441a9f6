// Device layer: one-line wrappers of the USB module's (0xc3) and the
// PictBridge module's (0xc4) commands, so that the application never builds
// a command call itself, and the routing of the USB stack's events into the
// application's message queue.
//
// Each wrapper calls QMV_usb_cmd / QMV_pictbridge_cmd with its fixed code, a
// handle of 0 and one parameter word: 0, the caller's word, the address of
// a block of the caller's words (on the wrapper's stack, valid during the
// call) or of one 32-bit result cell. Words are machine words (32 bits on
// the camcorder), so that a record or result address passes whole. The result is the entry's (0 success, -1
// failure or no module registered) unless said otherwise. Caller's task.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- USB module: class starts (refused with -1 while a class runs) ----
int hxc_usb_start_aaa(void);         // 0xc3001001, class 2
int hxc_usb_start_bitstream(void);   // 0xc3001002, class 3
int hxc_usb_start_simple(void);      // 0xc3001003, class 5
int hxc_usb_start_pccam(void);       // 0xc3001004, class 7
int hxc_usb_start_class6(void);      // 0xc3001005
int hxc_usb_start_pictbridge(void);  // 0xc3001006, class 4
// Manufacturer, product and serial strings of class 1 / 4 / 7 from a record.
int hxc_usb_set_msc_strings(uintptr_t record);         // 0xc3001008
int hxc_usb_set_pictbridge_strings(uintptr_t record);  // 0xc3001009
int hxc_usb_set_pccam_strings(uintptr_t record);       // 0xc300100a
// ---- controller ----
int hxc_usb_reset_controller(void);   // 0xc300100c
int hxc_usb_check_connection(void);   // 0xc300100d: -1 no connection, else the stack's answer
int hxc_usb_release_step(void);       // 0xc300100e
int hxc_usb_query_f(void);            // 0xc300100f
int hxc_usb_query_state(void);        // 0xc3001010: 0 or 1, -1 otherwise
int hxc_usb_query_state_inv(void);    // 0xc3001029
int hxc_usb_switch(uintptr_t value);  // 0xc300102a
// ---- mass-storage drives (slots 0-13) ----
int hxc_usb_mount_mask(uintptr_t mask);  // 0xc3001011
// 0xc3001012: the mask of the mounted slots, as the module left it in the
// cell (the entry's result is dropped); 0 when no module fills it.
uint32_t hxc_usb_mounted_mask(void);
int hxc_usb_mount_slot(uintptr_t slot);                                      // 0xc3001013
int hxc_usb_unmount_slot(uintptr_t slot);                                    // 0xc3001014
int hxc_usb_unmount_all(void);                                               // 0xc3001015
int hxc_usb_set_lun(uintptr_t slot, uintptr_t a, uintptr_t b, uintptr_t c);  // 0xc3001016
int hxc_usb_set_lun_record(uintptr_t slot, uintptr_t record);                // 0xc3001017
int hxc_usb_get_lun_state(uintptr_t slot, uintptr_t result);                 // 0xc3001018
int hxc_usb_lun_op_19(uintptr_t a, uintptr_t b);                             // 0xc3001019
int hxc_usb_lun_op_1a(uintptr_t a, uintptr_t b);                             // 0xc300101a
int hxc_usb_lun_op_1b(uintptr_t a, uintptr_t b);                             // 0xc300101b
int hxc_usb_class_op_1c(void);                                               // 0xc300101c: always 0
int hxc_usb_slot_switch_on(uintptr_t slot);                                  // 0xc300101d
int hxc_usb_slot_switch_off(uintptr_t slot);                                 // 0xc300101e
int hxc_usb_class_op_1f(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d, uintptr_t e, uintptr_t f,
                        uintptr_t g);                            // 0xc300101f
int hxc_usb_class_op_20(uintptr_t v);                            // 0xc3001020
int hxc_usb_print_version(void);                                 // 0xc3001021: always 0
int hxc_usb_set_flash_byte(uintptr_t v);                         // 0xc3001022
int hxc_usb_class_op_23(uintptr_t a, uintptr_t b);               // 0xc3001023
int hxc_usb_class_op_24(uintptr_t a, uintptr_t b, uintptr_t c);  // 0xc3001024
int hxc_usb_class_op_25(uintptr_t v);                            // 0xc3001025
int hxc_usb_class_op_26(void);                                   // 0xc3001026
int hxc_usb_class_op_27(void);                                   // 0xc3001027
int hxc_usb_class_op_28(uintptr_t v);                            // 0xc3001028

// ---- PictBridge module (the module gives each code its meaning) ----
int hxc_pictbridge_cmd_01(uintptr_t v);                                         // 0xc4001001
int hxc_pictbridge_cmd_02(void);                                                // 0xc4001002
int hxc_pictbridge_cmd_03(uintptr_t v);                                         // 0xc4001003
int hxc_pictbridge_cmd_04(uintptr_t v);                                         // 0xc4001004
int hxc_pictbridge_cmd_05(uintptr_t a, uintptr_t b, uintptr_t c);               // 0xc4001005
int hxc_pictbridge_cmd_06(uintptr_t v);                                         // 0xc4001006
int hxc_pictbridge_cmd_07(uintptr_t v);                                         // 0xc4001007
int hxc_pictbridge_cmd_08(uintptr_t v);                                         // 0xc4001008
int hxc_pictbridge_cmd_09(uintptr_t v);                                         // 0xc4001009
int hxc_pictbridge_cmd_0a(void);                                                // 0xc400100a
int hxc_pictbridge_get_info(uintptr_t index, uintptr_t result);                 // 0xc400100b
int hxc_pictbridge_get_info2(uintptr_t index, uintptr_t result);                // 0xc400100b
int hxc_pictbridge_cmd_0d(uintptr_t v);                                         // 0xc400100d
int hxc_pictbridge_cmd_0e(uintptr_t v);                                         // 0xc400100e
int hxc_pictbridge_cmd_10(uintptr_t v);                                         // 0xc4001010
int hxc_pictbridge_cmd_11(uintptr_t v);                                         // 0xc4001011
int hxc_pictbridge_cmd_12(uintptr_t a, uintptr_t b, uintptr_t c);               // 0xc4001012
int hxc_pictbridge_cmd_13(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d);  // 0xc4001013
int hxc_pictbridge_cmd_14(uintptr_t v);                                         // 0xc4001014
int hxc_pictbridge_cmd_15(uintptr_t v);                                         // 0xc4001015
int hxc_pictbridge_cmd_16(uintptr_t v);                                         // 0xc4001016
int hxc_pictbridge_cmd_17(void);                                                // 0xc4001017
int hxc_pictbridge_cmd_18(uintptr_t v);                                         // 0xc4001018
int hxc_pictbridge_cmd_19(void);                                                // 0xc4001019
int hxc_pictbridge_cmd_1a(uintptr_t v);                                         // 0xc400101a
int hxc_pictbridge_cmd_1b(void);                                                // 0xc400101b
int hxc_pictbridge_cmd_1c(uintptr_t v);                                         // 0xc400101c

// ---- USB events ----
// Posts code as one application message word (p1, p2 dropped): that
// post's result. Any context.
int usb_event_to_app_msg(uint32_t code, uint32_t p1, uint32_t p2);
// Registers the routing in the USB event callback table: 0, -1 when its
// four slots are taken (each registration takes a slot).
int usb_event_hook_install(void);

#ifdef __cplusplus
}
#endif
