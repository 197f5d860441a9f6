// The video class's control plane (see uavc_ctrl.h).
#include "src/usb/uavc_ctrl.h"

#include <string.h>

#include "kit/kernel/include/kernel.h"
#include "kit/usb/include/usb_kit_port.h"
#include "src/base/cmdline.h"
#include "src/base/printk.h"
#include "src/base/task_name.h"
#include "src/iav/iav_cmd.h"
#include "src/usb/uavc_stream.h"
#include "src/usb/usb_class.h"
#include "src/usb/uvc_units.h"

namespace {

constexpr const char* kMailboxNames[UAVC_MAILBOXES] = {"Processing Unit", "eXtension Unit", "uvc eXtension Unit",
                                                       "Output Terminal", "Select Unit",    "Input Terminal",
                                                       "Other Control",   "Int Task"};
constexpr const char* kFlagNames[2] = {"Device Request", "Class Request"};

// The tasks: the control task, then the unit tasks in their creation order.
constexpr unsigned kTasks = 6;
constexpr const char* kTaskNames[kTasks] = {"uavc_ctrl_tsk", "it_control", "pu_control",
                                            "oc_control",    "xu_control", "uvc_xu_control"};
void uavc_ctrl_tsk(VP_INT);
constexpr void (*kTaskBodies[kTasks])(VP_INT) = {uavc_ctrl_tsk, it_control, pu_control,
                                                 oc_control,    xu_control, uvc_xu_control};
// The mailbox each unit task serves (the control task serves none).
constexpr unsigned kTaskMailbox[kTasks] = {UAVC_MAILBOXES, UAVC_MBX_IT, UAVC_MBX_PU,
                                           UAVC_MBX_OC,    UAVC_MBX_XU, UAVC_MBX_UVC_XU};
constexpr PRI kPriority = 10;
constexpr SIZE kStack = 8192;
// How long the control task waits for a unit task before it refuses the
// request itself (a unit that never answers must not hold the class).
constexpr TMO kUnitWaitMs = 2000;
constexpr uint8_t kCtrlOut = 0, kCtrlIn = 1;
constexpr uint32_t kDeviceRequest = 1u, kClassRequest = 2u;

struct Message {
  T_MSG link;
  uavc_request* request;
};

struct Objects {
  int16_t mbx[UAVC_MAILBOXES];
  int16_t flg[2];
  int16_t tsk[kTasks];
  uint8_t setup[8];  // as the USB stack delivered it
  bool answered;     // the request in hand got data, a status or a stall
};

Objects g = {{UAVC_NO_ID, UAVC_NO_ID, UAVC_NO_ID, UAVC_NO_ID, UAVC_NO_ID, UAVC_NO_ID, UAVC_NO_ID, UAVC_NO_ID},
             {UAVC_NO_ID, UAVC_NO_ID},
             {UAVC_NO_ID, UAVC_NO_ID, UAVC_NO_ID, UAVC_NO_ID, UAVC_NO_ID, UAVC_NO_ID},
             {},
             false};
uavc_state g_state;

uavc_request g_request;
Message g_message;
uavc_host_data g_host;
const uint8_t kZero4[4] = {0, 0, 0, 0};

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

void create_task(unsigned i) {
  if (g.tsk[i] != UAVC_NO_ID) return;
  const T_CTSK c{TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(kTaskBodies[i]), kPriority, kStack, nullptr};
  const ER_ID id = acre_tsk(&c);
  if (id <= 0) {
    printk("[Error] Fail to creat %s.", kTaskNames[i]);
    return;
  }
  g.tsk[i] = static_cast<int16_t>(id);
  task_set_name(id, kTaskNames[i]);
}

void end_task(unsigned i) {
  if (g.tsk[i] == UAVC_NO_ID) return;
  ter_tsk(g.tsk[i]);
  del_tsk(g.tsk[i]);
  g.tsk[i] = UAVC_NO_ID;
}

// The unit task that serves a mailbox is there to answer.
bool unit_ready(unsigned mbx) {
  if (g.mbx[mbx] <= 0) return false;
  for (unsigned i = 1; i < kTasks; ++i)
    if (kTaskMailbox[i] == mbx) return g.tsk[i] > 0;
  return false;
}

unsigned route(uint16_t index) {
  switch (index >> 8) {
    case 0x01: return UAVC_MBX_IT;
    case 0x05: return UAVC_MBX_PU;
    case 0x0a:
    case 0x0b:
    case 0x0c: return UAVC_MBX_UVC_XU;
    case 0xf0: return UAVC_MBX_XU;
    default: return UAVC_MBX_OC;
  }
}

void handle_request() {
  const uint8_t type = g.setup[0];
  g.answered = false;
  // Neither an IN, a class nor an interface request: only the status.
  if ((type & 0xa1u) == 0) {
    uavc_ack();
    return;
  }
  memcpy(g_request.setup, g.setup, 8);
  const uint16_t length = le16(g.setup + 6);
  // A control never sees an earlier request's data.
  if (type == 0x21u) memset(g_request.data, 0, sizeof g_request.data);
  if (type == 0x21u && length != 0) {
    // The data stage goes into the request buffer, which holds no more
    // than 2,048 bytes: a longer one is refused before a byte arrives.
    if (length > UAVC_REQUEST_DATA) {
      printk("[Error] class request of %d bytes > %d, refused.", length, static_cast<int>(UAVC_REQUEST_DATA));
      usb_pipe_ctrl(kCtrlOut, 1);
      uavc_stall();
      return;
    }
    uint8_t st = 0;
    uint32_t n = 0;
    usb_xfer_req r{};
    r.pipe = kCtrlOut;
    r.buffer = g_request.data;
    r.length = length;
    r.status = &st;
    r.transferred = &n;
    const int e = usb_xfer_wait(&r);
    dly_tsk(3);
    if (e != 0 || st != USB_XFER_DONE || n != length) {
      uavc_ack();
      return;
    }
  }
  const unsigned mbx = route(le16(g.setup + 4));
  // A unit whose mailbox or task could not be made cannot answer: the
  // request is refused at once rather than waited for.
  if (!unit_ready(mbx)) {
    printk("[Error] no %s task for the request, stalled.", kMailboxNames[mbx]);
    uavc_stall();
    return;
  }
  g_message.link.pk_next = nullptr;
  g_message.request = &g_request;
  clr_flg(g.flg[1], ~kClassRequest);
  if (snd_mbx(g.mbx[mbx], &g_message.link) != E_OK) {
    uavc_stall();
    return;
  }
  FLGPTN p = 0;
  if (twai_flg(g.flg[1], kClassRequest, TWF_ANDW, &p, kUnitWaitMs) != E_OK) {
    printk("[Error] %s did not answer, stalled.", kMailboxNames[mbx]);
    uavc_stall();
    return;
  }
  clr_flg(g.flg[1], ~kClassRequest);
}

// Takes the set-up packets the callback flags, one at a time.
void uavc_ctrl_tsk(VP_INT) {
  printk("Start to run uavc control task");
  for (;;) {
    FLGPTN p = 0;
    if (wai_flg(g.flg[0], kDeviceRequest, TWF_ANDW, &p) != E_OK) return;
    clr_flg(g.flg[0], ~kDeviceRequest);
    handle_request();
  }
}

}  // namespace

extern "C" {

int uavc_create_objects(void) {
  for (unsigned i = 0; i < UAVC_MAILBOXES; ++i) {
    if (g.mbx[i] != UAVC_NO_ID) continue;
    const T_CMBX c{0, 5, nullptr};
    const ER_ID id = acre_mbx(&c);
    if (id > 0) {
      g.mbx[i] = static_cast<int16_t>(id);
    } else {
      printk("[Error] %s mailbox fails to create", kMailboxNames[i]);
    }
  }
  for (unsigned i = 0; i < 2; ++i) {
    if (g.flg[i] != UAVC_NO_ID) continue;
    const T_CFLG c{0, 0};
    const ER_ID id = acre_flg(&c);
    if (id > 0) {
      g.flg[i] = static_cast<int16_t>(id);
    } else {
      printk("[Error] %s Flag fails to create", kFlagNames[i]);
    }
  }
  return 0;
}

int uavc_delete_objects(void) {
  // The tasks kept across restarts end with the class: the next start
  // makes them again.
  for (unsigned i = 0; i < kTasks; ++i) end_task(i);
  g_state.started = 0;
  for (int16_t& id : g.mbx) {
    if (id != UAVC_NO_ID) del_mbx(id);
    id = UAVC_NO_ID;
  }
  for (int16_t& id : g.flg) {
    if (id != UAVC_NO_ID) del_flg(id);
    id = UAVC_NO_ID;
  }
  return 0;
}

int uavc_class_start(void) {
  if (usb_vc_get_flag_a() == 0 && g_state.started) return 0;
  create_task(0);
  uavc_host_data_reset();
  for (unsigned i = 1; i < kTasks; ++i) create_task(i);
  g_state.started = 1;
  uavc_raise(0xe0000041u);
  return 0;
}

int uavc_task_terminate(void) {
  if (usb_vc_get_flag_a() == 0) {
    printk("uavc_task_terminate(): don't terminate all tasks in PCCAM mode.");
    return 0;
  }
  printk("uavc_task_terminate(): terminate all tasks.");
  usb_pipe_cancel(3);
  usb_pipe_cancel(5);
  usb_pipe_cancel(2);
  static const unsigned kOrder[kTasks] = {0, 4, 5, 1, 3, 2};
  for (unsigned i : kOrder) end_task(i);
  return 0;
}

void uavc_setup_callback(const uint8_t* setup) {
  if (!setup) return;
  memcpy(g.setup, setup, sizeof g.setup);
  // Without the control task nothing would answer: refused at once.
  if (g.tsk[0] <= 0 || g.flg[0] <= 0) {
    usb_pipe_ctrl(kCtrlOut, 1);
    usb_pipe_ctrl(kCtrlIn, 1);
    return;
  }
  set_flg(g.flg[0], kDeviceRequest);
}

uavc_request* uavc_current_request(void) { return &g_request; }

namespace {
// A shorter answer than the host asked for that ends on a whole packet is
// closed with a zero-length packet.
int send_in(const uint8_t* buffer, uint32_t length, uint32_t* count_out, bool short_end) {
  g.answered = true;
  uint8_t st = 0;
  uint32_t n = 0;
  usb_xfer_req r{};
  r.pipe = kCtrlIn;
  r.buffer = const_cast<uint8_t*>(buffer ? buffer : kZero4);
  r.length = length;
  r.status = &st;
  r.transferred = &n;
  r.flags = (length == 0 || (short_end && length % 64u == 0)) ? 8u : 0u;
  const int e = USBSendWait(&r);
  if (count_out) *count_out = n;
  return e == 0 && st == USB_XFER_DONE ? 0 : -1;
}
}  // namespace

int uavc_ctrl_send(const uint8_t* buffer, uint32_t length, uint32_t* count_out) {
  return send_in(buffer, length, count_out, false);
}

int uavc_ctrl_send_in(const uint8_t* buffer, uint32_t length, uint32_t wlength, uint32_t* count_out) {
  return send_in(buffer, length, count_out, length < wlength);
}

void uavc_ack(void) { uavc_ctrl_send(nullptr, 0, nullptr); }

void uavc_stall(void) {
  g.answered = true;
  usb_pipe_ctrl(kCtrlIn, 1);
}

void uavc_reply_ext(const uint8_t* setup, const uint8_t* buffer, uint32_t device_length, uint32_t available,
                    uint32_t* count_out) {
  const uint32_t want = le16(setup + 6);
  if (!buffer) buffer = uvc_xu_reply_buffer();
  if (want == 0) {
    printk("USB host expects no data in.");
    uavc_ctrl_send(nullptr, 0, count_out);
    return;
  }
  if (want < device_length) {
    printk("[Warning] USB host expects data(%d) less than device(%d).", static_cast<int>(want),
           static_cast<int>(device_length));
  } else if (want > device_length) {
    printk("[Warning] USB host expects data(%d) more than device(%d).", static_cast<int>(want),
           static_cast<int>(device_length));
  }
  // Never past what the unit holds: a longer wLength gets a short answer.
  const uint32_t limit = available > device_length ? available : device_length;
  const uint32_t n = want < limit ? want : limit;
  send_in(buffer, n, count_out, n < want);
}

void uavc_reply(const uint8_t* setup, const uint8_t* buffer, uint32_t device_length, uint32_t* count_out) {
  uavc_reply_ext(setup, buffer, device_length, device_length, count_out);
}

void uavc_set_status(int32_t code, uint32_t value, const char* text) {
  g_host.status_code = code;
  g_host.status_value = value;
  memset(g_host.status_text, 0, sizeof g_host.status_text);
  if (text) strncpy(g_host.status_text, text, sizeof g_host.status_text - 1);
}

void uavc_raise(uint32_t code) { iav_cmd_cb_run(code, 0, 0); }

void uavc_request_done(void) {
  // A request no control answered is refused, so the host learns at once.
  if (!g.answered) uavc_stall();
  if (g.flg[1] > 0) set_flg(g.flg[1], kClassRequest);
}

uavc_request* uavc_unit_receive(unsigned mailbox) {
  if (mailbox >= UAVC_MAILBOXES || g.mbx[mailbox] <= 0) return nullptr;
  T_MSG* m = nullptr;
  if (rcv_mbx(g.mbx[mailbox], &m) != E_OK || !m) return nullptr;
  return reinterpret_cast<Message*>(m)->request;
}

uavc_host_data* uavc_get_host_data(void) { return &g_host; }

void uavc_host_data_reset(void) {
  uavc_host_data& h = g_host;
  uint32_t hw[3], board[4], sensor[4];
  memcpy(hw, h.hardware_version, sizeof hw);
  memcpy(board, h.board_sn, sizeof board);
  memcpy(sensor, h.sensor_sn, sizeof sensor);
  memset(&h, 0, sizeof h);
  memcpy(h.hardware_version, hw, sizeof hw);
  memcpy(h.board_sn, board, sizeof board);
  memcpy(h.sensor_sn, sensor, sizeof sensor);
  h.mjpeg_quality = 50;
  // The extension units' initial values.
  static const uint32_t kVout[4] = {1, 2, 1, 2};
  memcpy(h.vout_device, kVout, sizeof kVout);
  h.stream_control = 0x00010001u;
  h.video_control = 3;
  for (uint32_t& e : h.aaa_enable) e = 1;
  h.cfa_filter.enable = 1;
  h.cfa_filter.bytes[0] = 12;
  h.cfa_filter.bytes[1] = 18;
  h.cfa_filter.bytes[2] = 12;
  for (uint16_t& w : h.cfa_filter.words) w = 650;
  h.param_41.first = 1;
  h.audio_param[2] = 2;
  h.aout_volume = 1;
  h.boot_partition = strcmp(cmdline_get(), "pri") == 0 ? 0u : 1u;
  h.system_profile[0] = 0xfd;
  SYSTIM t{};
  get_tim(&t);
  h.info_42.time[0] = t.ltime;
  h.info_42.time[1] = t.utime;
  h.command_4b_ready = 1;
  h.task_info.status = -3;
  h.task_info.id = -1;
}

int16_t uavc_mailbox_id(unsigned i) { return i < UAVC_MAILBOXES ? g.mbx[i] : static_cast<int16_t>(UAVC_NO_ID); }
int16_t uavc_flag_id(unsigned i) { return i < 2 ? g.flg[i] : static_cast<int16_t>(UAVC_NO_ID); }
int16_t uavc_task_id(unsigned i) { return i < kTasks ? g.tsk[i] : static_cast<int16_t>(UAVC_NO_ID); }
const uint8_t* uavc_last_setup(void) { return g.setup; }
uint32_t uavc_timeout_count(void) { return g_state.timeouts; }
uavc_state* uavc_get_state(void) { return &g_state; }

// The transmit helpers count their time-outs here.
void uavc_count_timeout(void) { ++g_state.timeouts; }

void uavc_reset_state(void) {
  for (int16_t& id : g.mbx) id = UAVC_NO_ID;
  for (int16_t& id : g.flg) id = UAVC_NO_ID;
  for (int16_t& id : g.tsk) id = UAVC_NO_ID;
  memset(g.setup, 0, sizeof g.setup);
  memset(&g_state, 0, sizeof g_state);
  g.answered = false;
  memset(&g_host, 0, sizeof g_host);
  uvc_units_reset_state();
  uvc_xu_reset_state();
  uavc_stream_reset_state();
}

}  // extern "C"
