// The SIMPLE vendor class (see usb_simple.h).
#include "src/usb/usb_simple.h"

#include <string.h>

#include "kit/kernel/include/kernel.h"
#include "kit/usb/include/usb_kit.h"
#include "src/base/printk.h"
#include "src/base/task_name.h"
#include "src/usb/usb_class.h"
#include "src/usb/usb_os.h"
#include "src/base/byteorder.h"

namespace {

constexpr ID kPool = 1;
constexpr uint32_t kBlock = 16415;  // the buffer and room to align it to 32 bytes

struct usb_simple_state {
  int16_t task = 0, ctrl_task = 0, flag = 0;
  uint8_t* data = nullptr;  // USB_SIMPLE_MAX bytes, 32-byte aligned inside raw
  void* raw = nullptr;
  uint32_t started = 0;
  uint8_t setup[8];
} s;

uint32_t g_cmd[4];                // the command block, reused for the response
uint8_t g_ctrl[USB_SIMPLE_CTRL];  // the control buffer
uint32_t g_data_empty = 1;        // 1 until the host's first write

// One transfer; -1 when the call failed, else the status byte (count in *n).
int xfer(uint8_t pipe, uint8_t* buf, uint32_t len, uint32_t* n, uint16_t flags = 0) {
  uint8_t st = 0;
  *n = 0;
  usb_xfer_req r{};
  r.pipe = pipe;
  r.buffer = buf;
  r.length = len;
  r.status = &st;
  r.transferred = n;
  r.flags = flags;
  const int e = (pipe == 1 || pipe == 3) ? USBSendWait(&r) : usb_xfer_wait(&r);
  return e != 0 ? -1 : st;
}

void ctrl_task(VP_INT) {
  for (;;) {
    FLGPTN got = 0;
    if (wai_flg(s.flag, 1u, TWF_ORW, &got) != E_OK) return;
    const uint8_t* p = s.setup;
    const uint16_t value = static_cast<uint16_t>(p[2] | p[3] << 8), index = static_cast<uint16_t>(p[4] | p[5] << 8),
                   length = static_cast<uint16_t>(p[6] | p[7] << 8);
    printk("[Simple Ctrl] Vendor Request:");
    printk("bmRequestType:\t%02xh", p[0]);
    printk("bRequest:\t%02xh", p[1]);
    printk("wValue:\t\t%d", value);
    printk("wIndex:\t\t%d", index);
    printk("wLength:\t%d", length);
    uint32_t n = 0;
    if (p[0] & 0x80u) {
      if (length) {
        // At most the control buffer; a shorter answer of whole packets
        // ends with a zero-length packet.
        const uint32_t want = length < USB_SIMPLE_CTRL ? length : USB_SIMPLE_CTRL;
        xfer(1, g_ctrl, want, &n, want < length ? 8u : 0u);
        printk("[Simple Ctrl] Send %d bytes.", static_cast<int>(n));
      } else {
        // No data stage: the status stage is the device's zero-length packet.
        xfer(1, nullptr, 0, &n);
      }
    } else if (length > USB_SIMPLE_CTRL) {
      // More than the control buffer holds: refused.
      usb_pipe_ctrl(0, 1);
      usb_pipe_ctrl(1, 1);
    } else {
      if (length) {
        xfer(0, g_ctrl, length, &n);
        printk("[Simple Ctrl] Receive %d bytes.", static_cast<int>(n));
      }
      xfer(1, nullptr, 0, &n);
    }
    printk("[Simple Ctrl] Vendor Request END");
  }
}

void bulk_task(VP_INT) {
  uint8_t* cmd = reinterpret_cast<uint8_t*>(g_cmd);
  for (;;) {
    uint32_t n = 0;
    const int st = xfer(2, cmd, 16, &n);
    if (st < 0) {
      printk("USBRecvWait failed");
      dly_tsk(1);
      continue;
    }
    if (st != USB_XFER_DONE && st != USB_XFER_CANCELLED) {
      printk("error in receiving");
      return;
    }
    if (st != USB_XFER_DONE || n != 16) continue;
    if (load_le32(cmd) != USB_SIMPLE_SIG && load_le32(cmd + 12) != USB_SIMPLE_SIG_INV) continue;
    const uint32_t code = load_le32(cmd + 4), len = load_le32(cmd + 8);
    if (len > USB_SIMPLE_MAX) {
      printk("You request too much data");
      continue;
    }
    if (code == 0xABCu) {
      if (g_data_empty) {
        printk("No data in buffer now");
        continue;
      }
      xfer(3, s.data, len, &n);
      if (n < len) printk("Send failed %d/%d", static_cast<int>(n), static_cast<int>(len));
      store_le32(cmd, USB_SIMPLE_SIG);
      store_le32(cmd + 4, 0x123u);
      store_le32(cmd + 12, USB_SIMPLE_SIG_INV);
      xfer(3, cmd, 16, &n);
      if (n < 16) printk("Response failed");
    } else if (code == 0x123u) {
      const int r = xfer(2, s.data, len, &n);
      if (r < 0)
        printk("USBRecvWait failed");
      else if (r != USB_XFER_DONE)
        printk("error in receiving");
      if (n < len) printk("Recv failed %d/%d", static_cast<int>(n), static_cast<int>(len));
      store_le32(cmd, USB_SIMPLE_SIG);
      store_le32(cmd + 4, 0xABCu);
      store_le32(cmd + 12, USB_SIMPLE_SIG_INV);
      xfer(3, cmd, 16, &n);
      g_data_empty = 0;
    }
    memset(cmd, 0, 16);
  }
}

int16_t make_task(void (*entry)(VP_INT), ATR act, const char* name) {
  const T_CTSK t{TA_HLNG | act, 0, reinterpret_cast<FP>(entry), 10, 1024, nullptr};
  const ER_ID id = acre_tsk(&t);
  if (id <= 0) return 0;
  task_set_name(id, name);
  return static_cast<int16_t>(id);
}

}  // namespace

extern "C" {

void usb_simple_reset_state(void) {
  s = usb_simple_state{};
  g_data_empty = 1;
  memset(g_cmd, 0, sizeof g_cmd);
  memset(g_ctrl, 0, sizeof g_ctrl);
}

void usb_simple_setup_callback(const uint8_t* setup) {
  if (!setup) return;
  memcpy(s.setup, setup, 8);
  if (s.flag > 0) set_flg(s.flag, 1u);
}

int usb_simple_start(void) {
  VP blk = nullptr;
  if (pget_mpl(kPool, kBlock, &blk) != E_OK || !blk) return USB_ERR_STACK;
  s.raw = blk;
  s.data = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(blk) + 31u) & ~uintptr_t{31});
  s.task = make_task(bulk_task, TA_ACT, "usb_simple_tsk");
  if (!s.task) {
    rel_mpl(kPool, s.raw);
    return USB_ERR_STACK;
  }
  s.ctrl_task = make_task(ctrl_task, 0, "usb_simple_ctrl_tsk");
  const T_CFLG f{TA_CLR, 0};
  const ER_ID flag = acre_flg(&f);
  if (!s.ctrl_task || flag <= 0) {
    if (s.ctrl_task) del_tsk(s.ctrl_task);
    return USB_ERR_STACK;
  }
  s.flag = static_cast<int16_t>(flag);
  act_tsk(s.ctrl_task);
  if (usb_set_class_handler(0, USB_HEV_VENDOR_SETUP, usb_simple_setup_callback) != 0) {
    ter_tsk(s.ctrl_task);
    del_tsk(s.ctrl_task);
    del_flg(s.flag);
    return USB_ERR_STACK;
  }
  memset(g_ctrl, 0, sizeof g_ctrl);
  memset(s.data, 0, USB_SIMPLE_MAX);
  s.started = 1;
  return 0;
}

int usb_simple_terminate(void) {
  if (!s.started) return 0;
  usb_set_class_handler(0, USB_HEV_VENDOR_SETUP, nullptr);
  // The task first: a cancelled receive must not be submitted again.
  ter_tsk(s.task);
  usb_pipe_cancel(3);
  usb_pipe_cancel(2);
  del_tsk(s.task);
  rel_mpl(kPool, s.raw);
  ter_tsk(s.ctrl_task);
  del_tsk(s.ctrl_task);
  del_flg(s.flag);
  const uint32_t empty = g_data_empty;
  s = usb_simple_state{};
  g_data_empty = empty;
  return 0;
}

}  // extern "C"
