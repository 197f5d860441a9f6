// The tuning class's task, its checks and its pipe helpers (see usb_aaa.h).
#include "src/usb/usb_aaa.h"

#include <string.h>

#include "kit/kernel/include/kernel.h"
#include "kit/usb/include/usb_kit.h"
#include "kit/usb/include/usb_kit_port.h"
#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/base/task_name.h"

namespace {

constexpr uint8_t kPipeOut = 2, kPipeIn = 3;
constexpr uint32_t kStackSize = 0x2000;
constexpr PRI kPriority = 37;
// A data phase the host does not serve ends after this; the command
// receive waits without a limit (the terminate handler cancels it).
constexpr uint32_t kPhaseTimeoutMs = 5000;

alignas(8) uint8_t g_stack[kStackSize];
uint8_t g_cmd_buf[32];
uint8_t g_ack[8];
usrp_reply_t g_reply;  // zero at power-up, kept from command to command
int16_t g_task;

int xfer(uint8_t pipe, void* buf, uint32_t len, uint32_t* n, bool timed) {
  uint8_t st = 0;
  uint32_t got = 0;
  usb_xfer_req r{};
  r.pipe = pipe;
  r.buffer = static_cast<uint8_t*>(buf);
  r.length = len;
  r.status = &st;
  r.transferred = &got;
  r.flags = timed ? 4u : 0u;
  r.timeout_ms = kPhaseTimeoutMs;
  const int e = pipe == kPipeIn ? USBSendWait(&r) : usb_xfer_wait(&r);
  if (e != 0) return -1;
  if (n) *n = got;
  return st == USB_XFER_DONE ? 0 : -1;
}

void reply_bytes(uint8_t out[16]) {
  for (unsigned i = 0; i < 4; ++i) store_le32(out + 4 * i, g_reply.w[i]);
}

void send_reply() {
  uint8_t b[16];
  reply_bytes(b);
  uint32_t n = 0;
  const int r = xfer(kPipeIn, b, 16, &n, true);
  if (r != 0 || n != 16) printk("USB Rsp failure: rval:%d bytes:%d", r, static_cast<int>(n));
}

// The checks of one command block; the status of the acknowledgement.
uint32_t check(const usrp_cmd_t& c, const aaa_cmd_entry** entry) {
  if (c.signature != USRP_CMD_SIG) return STS_CMD_WRONG_SIGNATURE;
  const uint32_t gid = (c.command >> 8) & 0xfu;
  if (gid > 3) {
    printk("[STS_CMD_WRONG_GID]gid:0x%x", static_cast<unsigned>(gid));
    return STS_CMD_WRONG_GID;
  }
  const aaa_group& g = aaa_groups[gid];
  const uint32_t id = c.command & 0xffu;
  if (id > g.max_id) {
    printk("[STS_CMD_WRONG_ID]cmd_id:0x%x", static_cast<unsigned>(id));
    return STS_CMD_WRONG_ID;
  }
  const aaa_cmd_entry& e = g.cmds[id];
  if (e.handler == usrp_not_supported) return STS_CMD_NOT_SUPPORTED;
  const uint32_t count = c.command >> 16;
  if (count > 4 || count != e.phases) {
    printk("[STS_DATA_WRONG_COUNT]cmd_id:0x%x ARM:%d HOST:%d", static_cast<unsigned>(id), static_cast<int>(e.phases),
           static_cast<int>(count));
    return STS_DATA_WRONG_COUNT;
  }
  uint32_t status = STS_OK;
  for (uint32_t i = 0; i < count; ++i) {
    if (e.size[i] != -1 && static_cast<uint32_t>(e.size[i]) != c.size[i]) {
      printk("[STS_DATA_WRONG_SIZE]cmd_id:0x%x ARM:%d HOST:%d", static_cast<unsigned>(id), static_cast<int>(e.size[i]),
             static_cast<int>(c.size[i]));
      status = STS_DATA_WRONG_SIZE;
    }
  }
  *entry = &e;
  return status;
}

void task(VP_INT) {
  for (;;) {
    uint32_t n = 0;
    if (xfer(kPipeOut, g_cmd_buf, 32, &n, false) != 0 || n != 32) continue;
    usrp_cmd_t c{};
    c.signature = load_le32(g_cmd_buf);
    c.command = load_le32(g_cmd_buf + 4);
    c.param = load_le32(g_cmd_buf + 8);
    c.reserved = load_le32(g_cmd_buf + 12);
    for (unsigned i = 0; i < 4; ++i) c.size[i] = load_le32(g_cmd_buf + 16 + 4 * i);
    if (c.command == USRP_REPLY_AGAIN) {
      dly_tsk(10);
      send_reply();
      dly_tsk(10);
      continue;
    }
    const aaa_cmd_entry* e = nullptr;
    const uint32_t status = check(c, &e);
    const usrp_ack_t ack = {USRP_ACK_SIG, status};
    store_le32(g_ack, ack.signature);
    store_le32(g_ack + 4, ack.status);
    (void)xfer(kPipeIn, g_ack, 8, nullptr, true);
    dly_tsk(10);
    if (status != STS_OK) {
      printk("USB Ack failure, ignore command:0x%X", static_cast<unsigned>(c.command));
      continue;
    }
    (void)e->handler(&c, &g_reply);
    dly_tsk(10);
    send_reply();
    dly_tsk(10);
  }
}

}  // namespace

extern "C" {

int usb_aaa_send(uint8_t pipe, const void* buf, uint32_t len, uint32_t* n) {
  return xfer(pipe, const_cast<void*>(buf), len, n, true);
}

int usb_aaa_recv(uint8_t pipe, void* buf, uint32_t len, uint32_t* n) { return xfer(pipe, buf, len, n, true); }

uint8_t usb_aaa_mode(const usrp_cmd_t* cmd) {
  switch (cmd->param & 0xffu) {
    case 2: return 0;
    case 1: return 1;
    default: return 0xff;
  }
}

void usrp_reply_ok(usrp_reply_t* r) {
  memset(r, 0, sizeof *r);
  r->w[0] = USRP_REPLY_SIG;
}

void usrp_reply_err(usrp_reply_t* r) {
  memset(r, 0, sizeof *r);
  r->w[0] = USRP_REPLY_SIG;
  r->w[1] = 0xffffffffu;
  r->w[2] = 16;
}

int usrp_reply_by_flag(usrp_reply_t* r, uint8_t flag) {
  if (flag == 1) {
    usrp_reply_ok(r);
    return 0;
  }
  usrp_reply_err(r);
  return 254;
}

int usrp_not_supported(const usrp_cmd_t*, usrp_reply_t*) { return 0; }

int usb_aaa_class_start(void) {
  const T_CTSK t{TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(task), kPriority, kStackSize, g_stack};
  const ER_ID id = acre_tsk(&t);
  if (id < 0) return USB_ERR_STACK;
  g_task = static_cast<int16_t>(id);
  task_set_name(id, "usb_aaa_task");
  return 0;
}

int usb_aaa_class_terminate(void) {
  dly_tsk(100);
  usb_pipe_cancel(kPipeIn);
  usb_pipe_cancel(kPipeOut);
  if (g_task <= 0) return 0;
  os_tsk_terminate(g_task);
  if (os_tsk_delete(g_task) != 0) return USB_ERR_STACK;
  g_task = 0;
  return 0;
}

int16_t usb_aaa_task_id(void) { return g_task; }

}  // extern "C"
