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

#include "src/mwcore/mw_types.h"

// The component's command codes.
enum : uint32_t {
  USB_CMD_START_MSC = 0xc3001000,         // class 1, mass storage (refused while a class runs)
  USB_CMD_START_AAA = 0xc3001001,         // class 2
  USB_CMD_START_BITSTREAM = 0xc3001002,   // class 3
  USB_CMD_START_SIMPLE = 0xc3001003,      // class 5
  USB_CMD_START_VIDEO = 0xc3001004,       // class 7, the PC camera
  USB_CMD_START_CLASS6 = 0xc3001005,      // class 6 (nothing starts)
  USB_CMD_START_PICTBRIDGE = 0xc3001006,  // class 4
  USB_CMD_STOP_CLASS = 0xc3001007,
  USB_CMD_SET_MSC_STRINGS = 0xc3001008,         // identity template of class 1
  USB_CMD_SET_PICTBRIDGE_STRINGS = 0xc3001009,  // of class 4
  USB_CMD_SET_VIDEO_STRINGS = 0xc300100a,       // of class 7
  USB_CMD_RUNNING_CLASS = 0xc300100b,           // the running class id, 0 none
  USB_CMD_RESET_CONTROLLER = 0xc300100c,
  USB_CMD_CABLE_TEST = 0xc300100d,  // 1 VBUS set, -1 clear
  USB_CMD_ACTIVE_STATE = 0xc300100e,
  USB_CMD_CLASS_DRIVER_RUNNING = 0xc300100f,
  USB_CMD_BUS_SPEED = 0xc3001010,     // 0 or 1, -1 another code
  USB_CMD_MOUNT_MASK = 0xc3001011,    // msc_mount of every bit of a drive mask
  USB_CMD_MOUNTED_MASK = 0xc3001012,  // the mask of the listed drives
  USB_CMD_MOUNT = 0xc3001013,
  USB_CMD_UNMOUNT = 0xc3001014,
  USB_CMD_UNMOUNT_ALL = 0xc3001015,
  USB_CMD_SET_INQUIRY = 0xc3001016,        // record: drive, product, revision, vendor word
  USB_CMD_SET_INQUIRY_TEXTS = 0xc3001017,  // record: drive, four texts
  USB_CMD_DRIVE_CMD_STATE = 0xc3001018,    // record: drive, 12-byte result
  USB_CMD_SET_DRIVE_WP = 0xc3001019,
  USB_CMD_SET_DRIVE_REMOVABLE = 0xc300101a,
  USB_CMD_SET_DRIVE_CDROM = 0xc300101b,
  USB_CMD_MSC_VERSION = 0xc300101c,
  USB_CMD_DRIVE_TO_FIRMWARE = 0xc300101d,  // msc_set_drive_owner (drive, 1)
  USB_CMD_DRIVE_TO_HOST = 0xc300101e,      // msc_set_drive_owner (drive, 0)
  USB_CMD_SET_SENSE = 0xc300101f,          // fixed-format sense data of the current command
  USB_CMD_SET_MSC_HOOK = 0xc3001020,       // the mass-storage class's command hook
  USB_CMD_STACK_VERSION = 0xc3001021,
  USB_CMD_SET_DOWNLOAD_MODE = 0xc3001022,  // the partition table's USB-download byte
  USB_CMD_SEND_DATA = 0xc3001023,          // bulk IN
  USB_CMD_RECEIVE_DATA = 0xc3001024,       // pipe 2
  USB_CMD_SEND_CSW = 0xc3001025,           // the command status wrapper
  USB_CMD_DATA_IN = 0xc3001026,            // 1 when the current command moves data to the host
  USB_CMD_DATA_LENGTH = 0xc3001027,        // the current command's transfer length
  USB_CMD_CURRENT_LUN = 0xc3001028,        // stores the current LUN
  USB_CMD_DISCONNECTED = 0xc3001029,       // the connection flag, inverted
  USB_CMD_SET_CONNECT = 0xc300102a,        // flag 1 for 0, else 0
  USB_CMD_SET_MSC_SETTING = 0xc300102b,
  USB_CMD_SET_OS_DESCRIPTOR = 0xc300102c,
  USB_CMD_SET_LUN_WP = 0xc300102d,  // msc_lun_set_wp on the logical unit
  USB_CMD_FIRST = USB_CMD_START_MSC,
  USB_CMD_LAST = USB_CMD_SET_LUN_WP,
};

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
