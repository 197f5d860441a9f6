// The BITSTREAM vendor class and the usbfile_* file API (see usb_bitstream.h).
#include "src/usb/usb_bitstream.h"

#include <string.h>

#include "kit/kernel/include/kernel.h"
#include "kit/usb/include/usb_kit.h"
#include "src/base/printk.h"
#include "src/base/task_name.h"
#include "src/drivers/hal_call.h"
#include "src/iav/iav_cmd.h"
#include "src/usb/usb_os.h"
#include "src/base/byteorder.h"

namespace {

// Pending operations (and the index + 1 of their flag).
enum : uint32_t { kNone = 0, kOpen = 1, kWrite = 2, kRead = 3, kClose = 4, kSize = 5, kSeek = 6, kStream = 7 };
// Transfer steps.
enum : uint32_t {
  kStepNone = 0,
  kStepOpen = 1,
  kStepClose = 4,
  kStepSize = 5,
  kStepSeek = 6,
  kStepWrite = 0x4002,
  kStepRead = 0x4003,
  kStepStream = 0x4004
};
constexpr uint32_t kXferTimeoutMs = 5000;  // a data phase the host does not serve ends

struct usbfile_state {
  int16_t flag[7] = {};
  int16_t task = 0;
  uint32_t started = 0;
  volatile uint32_t pending = kNone;
  uint32_t step = kStepNone;
  uint8_t* buf = nullptr;
  uint32_t len = 0;
  int32_t fid = 0;
  uint32_t rx = 0, tx = 0;
  int32_t size = 0;
  char mode = 0;
  uint32_t seek = 0;
  int32_t result = -1;
  uint8_t ack[32];
  uint8_t size_buf[8];
  char name[USBFILE_NAME_MAX + 1];
  uint32_t params[6];
  uint32_t allow = 0;
} s;

uint8_t g_cmd[32];
uint8_t g_reply[16];

// One transfer with the class's time-out; true when it ended as done.
bool xfer(uint8_t pipe, uint8_t* buf, uint32_t len, uint32_t* n, bool timed = true) {
  uint8_t st = 0;
  *n = 0;
  usb_xfer_req r{};
  r.pipe = pipe;
  r.buffer = buf;
  r.length = len;
  r.status = &st;
  r.transferred = n;
  r.flags = timed ? 4u : 0u;
  r.timeout_ms = kXferTimeoutMs;
  const int e = pipe == 3 ? USBSendWait(&r) : usb_xfer_wait(&r);
  if (e != 0) {
    if (pipe == 2) printk("USBRecvWait failed");
    return false;
  }
  if (st != USB_XFER_DONE) {
    if (pipe == 2) printk("error in receiving");
    return false;
  }
  return true;
}

void release(uint32_t op, int32_t result) {
  s.result = result;
  set_flg(s.flag[op - 1], 1u);
}

void reply(uint32_t code, uint32_t v1, uint32_t v2) {
  store_le32(g_reply, USB_BITSTREAM_REPLY_SIG);
  store_le32(g_reply + 4, code);
  store_le32(g_reply + 8, v1);
  store_le32(g_reply + 12, v2);
}

void run_step() {
  uint32_t n = 0;
  const uint32_t step = s.step;
  s.step = kStepNone;
  switch (step) {
    case kStepOpen: {
      uint8_t name16[16] = {};
      const size_t len = strlen(s.name);
      memcpy(name16, s.name, len < 16 ? len : 16);
      bool ok = xfer(3, name16, 16, &n);
      if (!ok) printk("fopen send filename failed");
      printk("[USB_TSK]send filename:%s %d", s.name, static_cast<int>(n));
      if (ok && !(ok = xfer(2, s.ack, 32, &n))) printk("fopen filename ack failed");
      dly_tsk(3);
      uint8_t id[4] = {};
      if (ok && !(ok = xfer(2, id, 4, &n) && n == 4)) printk("fopen fileid failed");
      if (ok) s.fid = static_cast<int32_t>(load_le32(id));
      printk("[USB_TSK]fileid: %x %d", static_cast<unsigned>(s.fid), static_cast<int>(n));
      dly_tsk(3);
      if (ok && !(ok = xfer(2, s.ack, 32, &n))) printk("fopen get file id ack failed");
      release(kOpen, ok ? s.fid : -1);
      return;
    }
    case kStepWrite: {
      const bool ok = xfer(3, s.buf, s.len, &n);
      if (!ok) printk("write failed");
      s.tx = n;
      release(kWrite, ok ? static_cast<int32_t>(n) : -1);
      return;
    }
    case kStepRead:
    case kStepStream: {
      const bool ok = xfer(2, s.buf, s.len, &n);
      if (!ok) printk("fread failed");
      s.rx = n;
      release(step == kStepRead ? kRead : kStream, ok ? static_cast<int32_t>(n) : -1);
      return;
    }
    case kStepSize: {
      const bool ok = xfer(2, s.size_buf, 8, &n) && n == 8;
      if (!ok) printk("read file size failed");
      s.size = ok ? static_cast<int32_t>(load_le32(s.size_buf)) : -1;
      printk("[USB_TSK]; %d", static_cast<int>(s.size));
      release(kSize, s.size);
      return;
    }
    case kStepClose:
      release(kClose, 0);
      dly_tsk(3);
      return;
    case kStepSeek: release(kSeek, 0); return;
    default: return;
  }
}

void task(VP_INT) {
  for (;;) {
    dly_tsk(1);
    uint32_t n = 0;
    if (!xfer(2, g_cmd, 32, &n, false) || n != 32 || load_le32(g_cmd) != USB_BITSTREAM_CMD_SIG) continue;
    const uint32_t cmd = load_le32(g_cmd + 4);
    switch (cmd) {
      case 0x1000Fu: break;
      case 0x1000u:
        for (int i = 0; i < 6; ++i) s.params[i] = load_le32(g_cmd + 8 + 4 * i);
        reply(0x1001u, 0, 0);
        iav_cmd_cb_run(0xe2000001u, 0, 0);
        break;
      case 0x2000u:
        if (!s.allow) {
          printk("[USB_TSK]host command %x refused", static_cast<unsigned>(cmd));
          continue;
        }
        printk("System rebooting");
        dly_tsk(1000);
        rct_reset_chip();
        continue;
      case 0x3000u:
        if (!s.allow) {
          printk("[USB_TSK]host command %x refused", static_cast<unsigned>(cmd));
          continue;
        }
        printk("USB emulate set key");
        iav_cmd_cb_run(0xe2000002u, 0, 0);
        break;
      case 0xF000u: reply(0xF001u, 0, 0); break;
      default: continue;
    }
    if (cmd == 0x1000Fu || cmd == 0x3000u) {
      loc_cpu();
      const uint32_t op = s.pending;
      s.pending = kNone;
      unl_cpu();
      switch (op) {
        case kOpen:
          reply(1, static_cast<uint8_t>(s.mode), 0);
          s.step = kStepOpen;
          printk("CMD = FOPEN");
          break;
        case kWrite: reply(2, static_cast<uint32_t>(s.fid), s.len), s.step = kStepWrite; break;
        case kRead: reply(3, static_cast<uint32_t>(s.fid), s.len), s.step = kStepRead; break;
        case kClose:
          reply(4, static_cast<uint32_t>(s.fid), 0);
          s.step = kStepClose;
          printk("CMD = FCLOSE");
          break;
        case kSize:
          reply(5, static_cast<uint32_t>(s.fid), 0);
          s.step = kStepSize;
          printk("CMD = FSIZE");
          break;
        case kSeek:
          reply(6, s.seek, 0);
          s.step = kStepSeek;
          printk("CMD = FSEEK");
          break;
        case kStream: reply(7, static_cast<uint32_t>(s.fid), s.len), s.step = kStepStream; break;
        default: reply(0, 0, 0), s.step = kStepNone; break;
      }
    }
    if (!xfer(3, g_reply, 16, &n)) printk("bitstream action failed");
    dly_tsk(5);
    run_step();
  }
}

// Hands an operation to the class task and waits for the host to serve it.
int32_t call(uint32_t op) {
  if (!s.started) return -1;
  s.result = -1;
  clr_flg(s.flag[op - 1], 0);
  s.pending = op;
  FLGPTN got = 0;
  if (twai_flg(s.flag[op - 1], 1u, TWF_ORW, &got, USBFILE_TIMEOUT_MS) == E_OK) return s.result;
  loc_cpu();
  const bool unserved = s.pending == op;
  if (unserved) s.pending = kNone;
  unl_cpu();
  if (unserved) return -1;
  // Announced: its data phase ends by itself (the transfers are timed).
  wai_flg(s.flag[op - 1], 1u, TWF_ORW, &got);
  return s.result;
}

}  // namespace

extern "C" {

void usb_bitstream_reset_state(void) { s = usbfile_state{}; }
void usb_bitstream_allow_host_control(uint32_t on) { s.allow = on ? 1u : 0u; }
const uint32_t* usb_bitstream_params(void) { return s.params; }

int usb_bitstream_start(void) {
  const T_CTSK t{TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(&task), 7, 1024, nullptr};
  const ER_ID id = acre_tsk(&t);
  if (id <= 0) return USB_ERR_STACK;
  task_set_name(id, "usb_bitstream_tsk");
  s.task = static_cast<int16_t>(id);
  for (int16_t& f : s.flag) {
    const T_CFLG c{TA_CLR, 0};
    const ER_ID fid = acre_flg(&c);
    f = fid > 0 ? static_cast<int16_t>(fid) : 0;
  }
  printk("usb_bitstream_task is started");
  memset(s.params, 0, sizeof s.params);
  s.started = 1;
  return 0;
}

int usb_bitstream_terminate(void) {
  if (!s.started) return 0;
  printk("bitstream task terminated");
  ter_tsk(s.task);
  // A caller still waiting is told the call failed.
  const uint32_t op = s.pending ? s.pending : 0;
  if (op) release(op, -1);
  usb_pipe_cancel(3);
  usb_pipe_cancel(2);
  del_tsk(s.task);
  s.task = 0;
  for (int16_t& f : s.flag) {
    if (f > 0) del_flg(f);
    f = 0;
  }
  s.started = 0;
  s.pending = kNone;
  return 0;
}

int usb_bitstream_suspend(void) {
  if (!s.task || sus_tsk(s.task) != E_OK) {
    printk("[USB_TSK]suspend fail");
    return USB_ERR_STACK;
  }
  return 0;
}

int usb_bitstream_resume(void) { return s.task && rsm_tsk(s.task) == E_OK ? 0 : USB_ERR_STACK; }

int usbfile_open(const char* name, const char* mode) {
  if (!name || !mode || strlen(name) > USBFILE_NAME_MAX) return -1;
  s.mode = mode[0];
  memset(s.name, 0, sizeof s.name);
  memcpy(s.name, name, strlen(name));
  return call(kOpen);
}

int usbfile_write(const void* buf, uint32_t len, int id) {
  if (!buf) return -1;
  s.buf = static_cast<uint8_t*>(const_cast<void*>(buf));
  s.len = len;
  s.fid = id;
  return call(kWrite);
}

int usbfile_read(void* buf, uint32_t len, int id) {
  if (!buf) return -1;
  s.buf = static_cast<uint8_t*>(buf);
  s.len = len;
  s.fid = id;
  return call(kRead);
}

int usbfile_read_stream(void* buf, uint32_t len, int id) {
  if (!buf) return -1;
  s.buf = static_cast<uint8_t*>(buf);
  s.len = len;
  s.fid = id;
  return call(kStream);
}

int32_t usbfile_size(int id) {
  s.fid = id;
  return call(kSize);
}

int usbfile_close(int id) {
  printk("usbfile_close");
  s.fid = id;
  return call(kClose);
}

int usbfile_seek(uint32_t value) {
  printk("usbfile_seek");
  s.seek = value;
  return call(kSeek);
}

}  // extern "C"
