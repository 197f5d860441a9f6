// Device-layer wrappers of the USB and PictBridge module commands, and the
// USB event routing.
#include "src/app/hxc/hxc_usb_cmd.h"

#include "src/app/framework/app_msg.h"
#include "src/iav/iav_cmd.h"
#include "src/mwcore/mw_registry.h"
#include "src/usb/usb_mw.h"

namespace {

// Turns plain function calls into commands of the USB and PictBridge modules, and passes USB
// events on to the application. A single value travels in the command's parameter word itself;
// several values are first laid out in an array on the stack, and its address is passed instead.
// The module's result goes back to the caller unchanged, except in three wrappers that drop it. In
// the other direction, usb_event_hook_install registers a callback that posts the event code to
// the application's message queue. No state is kept between calls.
int usb(uint32_t code, mw_arg p) { return QMV_usb_cmd(code, 0, p); }
int pb(uint32_t code, mw_arg p) { return QMV_pictbridge_cmd(code, 0, p); }

// A block of words handed by address: valid while the call runs.
template <unsigned N>
int usb_block(uint32_t code, const uintptr_t (&w)[N]) {
  // N is taken from the array but not sent along: the module sees only an address, so the number
  // of words must match what it reads for this code.
  return usb(code, reinterpret_cast<mw_arg>(&w[0]));
}
template <unsigned N>
int pb_block(uint32_t code, const uintptr_t (&w)[N]) {
  // The same holds for the PictBridge blocks: position and number of the words are the whole
  // agreement with the module.
  return pb(code, reinterpret_cast<mw_arg>(&w[0]));
}

// The event table's callbacks return nothing: the post's result is not
// wanted there.
void usb_event_cb(uint32_t code, uint32_t p1, uint32_t p2) { usb_event_to_app_msg(code, p1, p2); }

}  // namespace

extern "C" {

int hxc_usb_start_aaa(void) { return usb(USB_CMD_START_AAA, 0); }
int hxc_usb_start_bitstream(void) { return usb(USB_CMD_START_BITSTREAM, 0); }
int hxc_usb_start_simple(void) { return usb(USB_CMD_START_SIMPLE, 0); }
// What is called pccam here is the video class on the module's side; its strings are set with
// USB_CMD_SET_VIDEO_STRINGS.
int hxc_usb_start_pccam(void) { return usb(USB_CMD_START_VIDEO, 0); }
int hxc_usb_start_class6(void) { return usb(USB_CMD_START_CLASS6, 0); }
int hxc_usb_start_pictbridge(void) { return usb(USB_CMD_START_PICTBRIDGE, 0); }
int hxc_usb_reset_controller(void) { return usb(USB_CMD_RESET_CONTROLLER, 0); }
int hxc_usb_check_connection(void) { return usb(USB_CMD_CABLE_TEST, 0); }
// Sends the active-state command; the code, not the wrapper's name, tells what is asked.
int hxc_usb_release_step(void) { return usb(USB_CMD_ACTIVE_STATE, 0); }
int hxc_usb_query_f(void) { return usb(USB_CMD_CLASS_DRIVER_RUNNING, 0); }
// Asks for the bus speed, while the next wrapper asks whether the bus is disconnected. They are
// separate commands, so one answer is not the other one negated.
int hxc_usb_query_state(void) { return usb(USB_CMD_BUS_SPEED, 0); }
int hxc_usb_query_state_inv(void) { return usb(USB_CMD_DISCONNECTED, 0); }
int hxc_usb_unmount_all(void) { return usb(USB_CMD_UNMOUNT_ALL, 0); }
int hxc_usb_class_op_26(void) { return usb(USB_CMD_DATA_IN, 0); }
int hxc_usb_class_op_27(void) { return usb(USB_CMD_DATA_LENGTH, 0); }
// The record's address is itself the parameter word, so the record must stay valid at least until
// the call returns. The same goes for the two string wrappers below.
int hxc_usb_set_msc_strings(uintptr_t record) { return usb(USB_CMD_SET_MSC_STRINGS, record); }
int hxc_usb_set_pictbridge_strings(uintptr_t record) { return usb(USB_CMD_SET_PICTBRIDGE_STRINGS, record); }
int hxc_usb_set_pccam_strings(uintptr_t record) { return usb(USB_CMD_SET_VIDEO_STRINGS, record); }
int hxc_usb_switch(uintptr_t value) { return usb(USB_CMD_SET_CONNECT, value); }
// Takes a mask, where the two wrappers below take a slot number. Both are uintptr_t, so the
// compiler does not notice a mix-up.
int hxc_usb_mount_mask(uintptr_t mask) { return usb(USB_CMD_MOUNT_MASK, mask); }
int hxc_usb_mount_slot(uintptr_t slot) { return usb(USB_CMD_MOUNT, slot); }
int hxc_usb_unmount_slot(uintptr_t slot) { return usb(USB_CMD_UNMOUNT, slot); }
// On gives the drive to the firmware, off gives it to the USB host.
int hxc_usb_slot_switch_on(uintptr_t slot) { return usb(USB_CMD_DRIVE_TO_FIRMWARE, slot); }
int hxc_usb_slot_switch_off(uintptr_t slot) { return usb(USB_CMD_DRIVE_TO_HOST, slot); }
int hxc_usb_class_op_20(uintptr_t v) { return usb(USB_CMD_SET_MSC_HOOK, v); }
int hxc_usb_set_flash_byte(uintptr_t v) { return usb(USB_CMD_SET_DOWNLOAD_MODE, v); }
int hxc_usb_class_op_25(uintptr_t v) { return usb(USB_CMD_SEND_CSW, v); }
int hxc_usb_class_op_28(uintptr_t v) { return usb(USB_CMD_CURRENT_LUN, v); }
int hxc_usb_set_lun(uintptr_t slot, uintptr_t a, uintptr_t b, uintptr_t c) {
  // The module finds the words by position, slot first. Another order would still compile but
  // change the command.
  const uintptr_t w[4] = {slot, a, b, c};
  return usb_block(USB_CMD_SET_INQUIRY, w);
}
int hxc_usb_set_lun_record(uintptr_t slot, uintptr_t record) {
  // The second word is an address too, so both this block and the record behind it must be valid
  // during the call.
  const uintptr_t w[2] = {slot, record};
  return usb_block(USB_CMD_SET_INQUIRY_TEXTS, w);
}
int hxc_usb_get_lun_state(uintptr_t slot, uintptr_t result) {
  // The return value is only the command's status; the drive's state goes to the address in
  // result.
  const uintptr_t w[2] = {slot, result};
  return usb_block(USB_CMD_DRIVE_CMD_STATE, w);
}
int hxc_usb_lun_op_19(uintptr_t a, uintptr_t b) {
  // This block and the two below have the same two-word form; only the code selects write
  // protection, removable or CD-ROM.
  const uintptr_t w[2] = {a, b};
  return usb_block(USB_CMD_SET_DRIVE_WP, w);
}
int hxc_usb_lun_op_1a(uintptr_t a, uintptr_t b) {
  const uintptr_t w[2] = {a, b};
  return usb_block(USB_CMD_SET_DRIVE_REMOVABLE, w);
}
int hxc_usb_lun_op_1b(uintptr_t a, uintptr_t b) {
  const uintptr_t w[2] = {a, b};
  return usb_block(USB_CMD_SET_DRIVE_CDROM, w);
}
int hxc_usb_class_op_1f(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d, uintptr_t e, uintptr_t f, uintptr_t g) {
  // Seven words in argument order, so a lands in w[0] and g in w[6].
  const uintptr_t w[7] = {a, b, c, d, e, f, g};
  return usb_block(USB_CMD_SET_SENSE, w);
}
int hxc_usb_class_op_23(uintptr_t a, uintptr_t b) {
  // One word fewer than the receive block below; the two forms are not interchangeable.
  const uintptr_t w[2] = {a, b};
  return usb_block(USB_CMD_SEND_DATA, w);
}
int hxc_usb_class_op_24(uintptr_t a, uintptr_t b, uintptr_t c) {
  const uintptr_t w[3] = {a, b, c};
  return usb_block(USB_CMD_RECEIVE_DATA, w);
}

uint32_t hxc_usb_mounted_mask(void) {
  // A 32-bit cell, unlike the machine-word blocks above. It starts at 0 because the command's
  // result is dropped: if nothing fills it, the caller sees no mounted slot.
  uint32_t cell = 0;
  usb(USB_CMD_MOUNTED_MASK, reinterpret_cast<mw_arg>(&cell));
  return cell;
}

int hxc_usb_class_op_1c(void) {
  usb(USB_CMD_MSC_VERSION, 0);
  // The 0 does not show that the command succeeded, as its result is dropped;
  // hxc_usb_print_version does the same.
  return 0;
}

int hxc_usb_print_version(void) {
  usb(USB_CMD_STACK_VERSION, 0);
  return 0;
}

// In the numbered wrappers the suffix is the low byte of the code: cmd_12 sends 0xc4001012. Keep
// the two in step when adding one.
int hxc_pictbridge_cmd_01(uintptr_t v) { return pb(0xc4001001u, v); }
int hxc_pictbridge_cmd_02(void) { return pb(0xc4001002u, 0); }
int hxc_pictbridge_cmd_03(uintptr_t v) { return pb(0xc4001003u, v); }
int hxc_pictbridge_cmd_04(uintptr_t v) { return pb(0xc4001004u, v); }
int hxc_pictbridge_cmd_05(uintptr_t a, uintptr_t b, uintptr_t c) {
  const uintptr_t w[3] = {a, b, c};
  return pb_block(0xc4001005u, w);
}
int hxc_pictbridge_cmd_06(uintptr_t v) { return pb(0xc4001006u, v); }
int hxc_pictbridge_cmd_07(uintptr_t v) { return pb(0xc4001007u, v); }
int hxc_pictbridge_cmd_08(uintptr_t v) { return pb(0xc4001008u, v); }
int hxc_pictbridge_cmd_09(uintptr_t v) { return pb(0xc4001009u, v); }
int hxc_pictbridge_cmd_0a(void) { return pb(0xc400100au, 0); }
int hxc_pictbridge_get_info(uintptr_t index, uintptr_t result) {
  const uintptr_t w[2] = {index, result};
  return pb_block(0xc400100bu, w);
}
int hxc_pictbridge_get_info2(uintptr_t index, uintptr_t result) {
  const uintptr_t w[2] = {index, result};
  return pb_block(0xc400100bu, w);
}
int hxc_pictbridge_cmd_0d(uintptr_t v) { return pb(0xc400100du, v); }
int hxc_pictbridge_cmd_0e(uintptr_t v) { return pb(0xc400100eu, v); }
int hxc_pictbridge_cmd_10(uintptr_t v) { return pb(0xc4001010u, v); }
int hxc_pictbridge_cmd_11(uintptr_t v) { return pb(0xc4001011u, v); }
int hxc_pictbridge_cmd_12(uintptr_t a, uintptr_t b, uintptr_t c) {
  // Three words here but four for the next command, whose d lands in w[3].
  const uintptr_t w[3] = {a, b, c};
  return pb_block(0xc4001012u, w);
}
int hxc_pictbridge_cmd_13(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) {
  const uintptr_t w[4] = {a, b, c, d};
  return pb_block(0xc4001013u, w);
}
int hxc_pictbridge_cmd_14(uintptr_t v) { return pb(0xc4001014u, v); }
int hxc_pictbridge_cmd_15(uintptr_t v) { return pb(0xc4001015u, v); }
int hxc_pictbridge_cmd_16(uintptr_t v) { return pb(0xc4001016u, v); }
int hxc_pictbridge_cmd_17(void) { return pb(0xc4001017u, 0); }
int hxc_pictbridge_cmd_18(uintptr_t v) { return pb(0xc4001018u, v); }
int hxc_pictbridge_cmd_19(void) { return pb(0xc4001019u, 0); }
int hxc_pictbridge_cmd_1a(uintptr_t v) { return pb(0xc400101au, v); }
int hxc_pictbridge_cmd_1b(void) { return pb(0xc400101bu, 0); }
int hxc_pictbridge_cmd_1c(uintptr_t v) { return pb(0xc400101cu, v); }

// Only the code is posted, so two events that differ just in their parameters look the same to the
// application.
int usb_event_to_app_msg(uint32_t code, uint32_t, uint32_t) { return app_msg_send(code); }

// A repeated call uses up another slot of the callback table, which HXC_Check_Usb_Boot also
// registers in.
int usb_event_hook_install(void) { return iav_cmd_cb_register(usb_event_cb); }

}  // extern "C"
