// The USB middleware component (see usb_mw.h).
#include "src/usb/usb_mw.h"

#include <string.h>

#include "kit/kernel/include/kernel.h"
#include "kit/usb/include/usb_kit.h"
#include "src/base/printk.h"
#include "src/drivers/hal_call.h"
#include "src/fio/nand/fw_part.h"
#include "src/mwcore/mw_registry.h"
#include "src/usb/msc_lun.h"
#include "src/usb/msc_mount.h"
#include "src/usb/usb_class.h"
#include "src/usb/usb_bitstream.h"
#include "src/usb/usb_os.h"
#include "src/usb/usb_simple.h"

namespace {

constexpr uint32_t kUsbdlOffset = 928u;  // the USB-download-mode byte of the device parameters

struct usb_mw_state {
  int16_t mutex = 0;
  uint16_t initialised = 0;
  uint16_t active = 0;
  uint32_t running = 0;
} st;

uint8_t g_ptb[FW_PART_TABLE_SIZE];

int usb_mw_set(mw_arg, mw_arg id, mw_arg) {
  printk("TSRA_USB didn't have parameter %d", static_cast<int>(id));
  return -1;
}
int usb_mw_get(mw_arg, mw_arg id, mw_arg) {
  printk("TSRA_USB didn't have parameter %d", static_cast<int>(id));
  return -1;
}
int usb_mw_status(void*) {
  printk("TSRA_USB didn't implement status()");
  return -1;
}

const MW_MODULE kModule = {usb_mw_init, usb_mw_enable, usb_mw_disable, usb_mw_set,
                           usb_mw_get,  usb_mw_cmd,    usb_mw_status};

int start_class(uint8_t id, const char* busy_msg) {
  if (st.running != 0) {
    if (busy_msg) printk("%s", busy_msg);
    return -1;
  }
  // A failed start is told to the caller (and 0xc300100b then answers 0):
  // what it got to start is stopped again.
  if (usb_class_init(id) == 0) {
    st.running = id;
    return 0;
  }
  st.running = 0;
  usb_device_stop();
  udf_class_clear_info();
  usb_device_release_irq();
  udc_reset();
  if (id == USB_CLASS_MSC) msc_release_drives();
  return -1;
}

int stop_class() {
  if (st.running == 0) return -1;
  for (int i = 0; i < 300 && umsc_busy(); ++i) dly_tsk(10);
  if (umsc_busy()) printk("[msc]R/W busy");
  usb_device_stop();
  udf_class_clear_info();
  usb_device_release_irq();
  udc_reset();
  if (udc_active()) {
    printk("Release failed");
    return -1;
  }
  usb_if_state_2();
  usb_class_finalize(static_cast<uint8_t>(st.running));
  st.running = 0;
  return 0;
}

const uintptr_t* rec(mw_arg a) { return reinterpret_cast<const uintptr_t*>(a); }

// Commands whose argument is a record that starts with a drive number.
bool drive_record(uint32_t code) {
  switch (code) {
    case USB_CMD_SET_INQUIRY:
    case USB_CMD_SET_INQUIRY_TEXTS:
    case USB_CMD_DRIVE_CMD_STATE:
    case USB_CMD_SET_DRIVE_WP:
    case USB_CMD_SET_DRIVE_REMOVABLE:
    case USB_CMD_SET_DRIVE_CDROM:
    case USB_CMD_SET_LUN_WP: return true;
    default: return false;
  }
}

}  // namespace

extern "C" {

const MW_MODULE* usb_mw_module(void) { return &kModule; }

int usb_mw_class_restart(uint8_t class_id) {
  if (st.running != 0) stop_class();
  udc_controller_reset();
  udf_class_clear_info();
  return start_class(class_id, nullptr);
}

void usb_mw_reset(void) {
  st = usb_mw_state{};
  usb_class_reset_state();
  msc_mount_reset_state();
  msc_lun_reset_state();
  usb_event_clear();
  usb_simple_reset_state();
  usb_bitstream_reset_state();
  usb_kit_reset();
}

int usb_mw_init(void) {
  if (st.initialised) {
    printk("TSRA_USB_init: Already initialized");
    return 0;
  }
  st = usb_mw_state{};
  st.active = 1;
  const T_CMTX m{TA_TFIFO, 0};
  const ER_ID id = acre_mtx(&m);
  if (id <= 0) {
    printk("TSRA_USB can't create mutex");
    return -1;
  }
  st.mutex = static_cast<int16_t>(id);
  st.initialised = 1;
  return 0;
}

int usb_mw_enable(void) {
  if (st.active == 0) {
    loc_mtx(st.mutex);
    st.active = 1;
    unl_mtx(st.mutex);
  }
  return 0;
}

int usb_mw_disable(void) {
  if (st.active == 1) {
    loc_mtx(st.mutex);
    st.active = 0;
    unl_mtx(st.mutex);
  }
  return 0;
}

uint32_t usb_mw_running_class(void) { return st.running; }

int usb_mw_cmd(uint32_t code, mw_arg, mw_arg arg) {
  if (code < USB_CMD_FIRST || code > USB_CMD_LAST) {
    printk("TSRA_USB: unknown command %X", static_cast<unsigned>(code));
    return -1;
  }
  if (drive_record(code)) {
    if (!arg || rec(arg)[0] >= MSC_DRIVES) return -1;
  }
  const uintptr_t* r = rec(arg);
  switch (code) {
    case USB_CMD_START_MSC: return start_class(USB_CLASS_MSC, "Please stop running class before start MSC class");
    case USB_CMD_START_AAA: return start_class(USB_CLASS_AAA, "Please stop running class before start AAA class");
    case USB_CMD_START_BITSTREAM: return start_class(USB_CLASS_BITSTREAM, nullptr);
    case USB_CMD_START_SIMPLE: return start_class(USB_CLASS_SIMPLE, nullptr);
    case USB_CMD_START_VIDEO: return start_class(USB_CLASS_VIDEO, nullptr);
    case USB_CMD_START_CLASS6: return start_class(6, nullptr);
    case USB_CMD_START_PICTBRIDGE: return start_class(USB_CLASS_PICTBRIDGE, nullptr);
    case USB_CMD_STOP_CLASS: return stop_class();
    case USB_CMD_SET_MSC_STRINGS:
    case USB_CMD_SET_PICTBRIDGE_STRINGS:
    case USB_CMD_SET_VIDEO_STRINGS: {
      const uint32_t cls = code == USB_CMD_SET_MSC_STRINGS ? 1u : code == USB_CMD_SET_PICTBRIDGE_STRINGS ? 4u : 7u;
      if (arg) usb_set_class_strings(cls, reinterpret_cast<const usb_class_identity*>(arg));
      return 0;
    }
    case USB_CMD_RUNNING_CLASS: return static_cast<int>(st.running);
    case USB_CMD_RESET_CONTROLLER: udc_reset(); return 0;
    case USB_CMD_CABLE_TEST: return udc_vbus() ? 1 : -1;
    case USB_CMD_ACTIVE_STATE: {
      const uint32_t a = udc_active();
      return a ? static_cast<int>(a) : -1;
    }
    case USB_CMD_CLASS_DRIVER_RUNNING: return udf_class_running() ? 1 : -1;
    case USB_CMD_BUS_SPEED: {
      const int s = udc_speed();
      return s == 0 || s == 1 ? s : -1;
    }
    case USB_CMD_MOUNT_MASK:
      for (uint32_t d = 0; d < MSC_DRIVES; ++d)
        if (arg & (1u << d)) msc_mount(d);
      return 0;
    case USB_CMD_MOUNTED_MASK:
      if (arg) *reinterpret_cast<uint32_t*>(arg) = msc_mounted_mask();
      return 0;
    case USB_CMD_MOUNT:
      if (arg >= MSC_DRIVES) return -1;
      msc_mount(static_cast<uint32_t>(arg));
      return 0;
    case USB_CMD_UNMOUNT:
      if (arg >= MSC_DRIVES) return -1;
      msc_unmount(static_cast<uint32_t>(arg));
      return 0;
    case USB_CMD_UNMOUNT_ALL: msc_unmount_all(); return 0;
    case USB_CMD_SET_INQUIRY:
      return msc_set_inquiry(static_cast<uint32_t>(r[0]), "", reinterpret_cast<const char*>(r[1]),
                             reinterpret_cast<const char*>(r[2]), reinterpret_cast<const char*>(r[3])) == 0
                 ? 0
                 : -1;
    case USB_CMD_SET_INQUIRY_TEXTS: {
      const char* const* t = reinterpret_cast<const char* const*>(r[1]);
      if (!t) return -1;
      return msc_set_inquiry(static_cast<uint32_t>(r[0]), t[0], t[1], t[2], t[3]) == 0 ? 0 : -1;
    }
    case USB_CMD_DRIVE_CMD_STATE: {
      uint8_t* out = reinterpret_cast<uint8_t*>(r[1]);
      if (!out) return -1;
      const uint32_t s = msc_get_drive_cmd_state(static_cast<uint32_t>(r[0]));
      memcpy(out, &s, 4);
      msc_get_drive_cmd_time(out + 4, static_cast<uint32_t>(r[0]));
      return 0;
    }
    case USB_CMD_SET_DRIVE_WP: return msc_set_drive_wp(static_cast<uint32_t>(r[0]), r[1] ? 1u : 0u);
    case USB_CMD_SET_DRIVE_REMOVABLE: return msc_set_drive_removable(static_cast<uint32_t>(r[0]), r[1] ? 1u : 0u);
    case USB_CMD_SET_DRIVE_CDROM: return msc_set_drive_cdrom(static_cast<uint32_t>(r[0]), r[1] ? 1u : 0u);
    case USB_CMD_MSC_VERSION: umsc_version_banner(); return 0;
    case USB_CMD_DRIVE_TO_FIRMWARE:
      if (arg >= MSC_DRIVES) return -1;
      msc_set_drive_owner(static_cast<uint32_t>(arg), 1);
      return 0;
    case USB_CMD_DRIVE_TO_HOST:
      if (arg >= MSC_DRIVES) return -1;
      msc_set_drive_owner(static_cast<uint32_t>(arg), 0);
      return 0;
    case USB_CMD_SET_SENSE:
      if (!arg) return -1;
      umsc_set_sense(static_cast<uint8_t>(r[1]), static_cast<uint8_t>(r[2]), static_cast<uint8_t>(r[3]));
      return 0;
    case USB_CMD_SET_MSC_HOOK: umsc_set_cmd_hook(reinterpret_cast<umsc_cmd_hook>(arg)); return 0;
    case USB_CMD_STACK_VERSION: udf_version_banner(); return 0;
    case USB_CMD_SET_DOWNLOAD_MODE: {
      if (fw_get_part_table(g_ptb) < 0) {
        printk("Can't get partition information from flash device.");
        return -1;
      }
      g_ptb[kUsbdlOffset] = static_cast<uint8_t>(arg);
      if (fw_set_part_table(g_ptb) < 0) {
        printk("Can't set partition information to flash device.");
        return -1;
      }
      return 0;
    }
    case USB_CMD_SEND_DATA:
    case USB_CMD_RECEIVE_DATA: {
      if (!arg) return -1;
      uint8_t stat = 0;
      uint32_t n = 0;
      usb_xfer_req q{};
      q.pipe = code == USB_CMD_SEND_DATA ? 3 : 2;
      q.buffer = reinterpret_cast<uint8_t*>(r[0]);
      q.length = static_cast<uint32_t>(r[1]);
      q.status = &stat;
      q.transferred = &n;
      return code == USB_CMD_SEND_DATA ? USBSendWait(&q) : usb_xfer_wait(&q);
    }
    case USB_CMD_SEND_CSW: umsc_send_csw(static_cast<uint8_t>(arg)); return 0;
    case USB_CMD_DATA_IN: return static_cast<int>(umsc_cur_data_in());
    case USB_CMD_DATA_LENGTH: return static_cast<int>(umsc_cur_data_length());
    case USB_CMD_CURRENT_LUN:
      if (arg) *reinterpret_cast<uint8_t*>(arg) = umsc_cur_lun();
      return 0;
    case USB_CMD_DISCONNECTED: return udc_connected() ? 0 : 1;
    case USB_CMD_SET_CONNECT: udc_connect(arg == 0 ? 1u : 0u); return 0;
    case USB_CMD_SET_MSC_SETTING: umsc_set_setting(arg == 0 ? 9 : arg == 1 ? 10 : -1); return 0;
    case USB_CMD_SET_OS_DESCRIPTOR: {
      if (!arg) return -1;
      return udf_set_ms_os_desc(reinterpret_cast<const uint8_t*>(r[0]), static_cast<uint16_t>(r[1]),
                                static_cast<uint32_t>(r[2]), static_cast<uint16_t>(r[3]), static_cast<uint32_t>(r[4]),
                                static_cast<uint16_t>(r[5]));
    }
    case USB_CMD_SET_LUN_WP: return msc_lun_set_wp(static_cast<uint32_t>(r[0]), r[1] ? 1 : 0);
    default: return 0;
  }
}

int usb_msg_c3001000(void) { return QMV_usb_cmd(USB_CMD_START_MSC, 0, 0); }
int usb_msg_c3001007(void) { return QMV_usb_cmd(USB_CMD_STOP_CLASS, 0, 0); }
int usb_msg_c300100b(void) { return QMV_usb_cmd(USB_CMD_RUNNING_CLASS, 0, 0); }

}  // extern "C"
