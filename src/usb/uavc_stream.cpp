// The video class's interface handler and the isochronous test class (see
// uavc_stream.h).
#include "src/usb/uavc_stream.h"

#include <string.h>

#include "kit/kernel/include/kernel.h"
#include "kit/usb/include/usb_kit.h"
#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/base/task_name.h"
#include "src/usb/uavc_ctrl.h"
#include "src/usb/usb_class.h"
#include "src/usb/usb_os.h"
#include "src/usb/uvc_units.h"

namespace {

uint16_t word(const uint8_t* p) { return load_le16(p); }

// ---- the video stream ----

constexpr uint8_t kVideoPipe = 3, kRxPipe = 2;
constexpr uint32_t kDefaultTimeoutMs = 200;
constexpr uint32_t kWindowMs = 1000;

constexpr uint32_t kPipes = 16;

// A pipe whose host stopped reading: after a transfer on it timed out,
// the frames handed to it for the next time-out's length are dropped at
// once, as a camera drops the frames its host does not read, instead of
// each waiting out a time-out of its own. What was queued while the host
// was away goes, the queue does not grow behind a host that reads no
// more, and a stop after a pause does not wait for it; the first frame
// after the window is sent again.
struct Away {
  bool on = false;
  uint32_t until_ms = 0;
};

struct StreamState {
  Away away[kPipes];
  uint32_t dropped = 0;  // frames dropped while their pipe's host was away
} g_stream;

uint32_t now_ms() {
  SYSTIM t{};
  get_tim(&t);
  return static_cast<uint32_t>(t.ltime);
}

// ---- the isochronous test class ----

constexpr int kIsoError = -10437;
constexpr uint32_t kIsoPool = 1;
constexpr uint32_t kIsoAlign = 8;
constexpr uint8_t kIsoPipeIn = 7, kIsoPipeOut = 6;  // endpoints 0x83 and 0x03
constexpr PRI kIsoPriority = 100;
constexpr uint32_t kIsoStack = 1024;
constexpr uint32_t kIsoRetryMs = 1000;    // after a send that did not complete
constexpr uint32_t kIsoReadyPollMs = 10;  // while the controller is not configured

struct iso_state {
  int16_t flag = 0;
  int16_t task = 0;
  uint8_t* buf = nullptr;  // ISO_TEST_BYTES, aligned
  void* raw = nullptr;     // the pool block
  uint32_t started = 0;
} g_iso;

// Streams the test buffer on the isochronous IN endpoint, one transfer of
// the whole buffer after the other.
void usb_iso_tsk(VP_INT) {
  FLGPTN p = 0;
  wai_flg(g_iso.flag, 1u, TWF_ORW, &p);
  while ((udc_dev_state() & USB_DEV_CONFIGURED) == 0) dly_tsk(kIsoReadyPollMs);
  for (;;) {
    uint8_t st = 0;
    uint32_t n = 0;
    usb_xfer_req r{};
    r.pipe = kIsoPipeIn;
    r.buffer = g_iso.buf;
    r.length = ISO_TEST_BYTES;
    r.status = &st;
    r.transferred = &n;
    if (USBSendWait(&r) != 0 || st != USB_XFER_DONE) dly_tsk(kIsoRetryMs);
  }
}

}  // namespace

extern "C" {

void uavc_set_interface(const uint8_t* setup) {
  if (!setup) return;
  const uint16_t alt = word(setup + 2);
  printk("---- set interface to %d, alternate setting = %d ----", word(setup + 4), alt);
  if (!usb_vc_get_flag_b()) {
    printk("[Warning] Not in UVC mode, do nothing.");
    return;
  }
  uavc_host_data* h = uavc_get_host_data();
  if (alt != 0) {
    uavc_get_state()->saved_stream_state = h->stream_state;
    h->stream_state = 2;
    uavc_raise(0xe0000006u);
  } else {
    h->stream_state = uavc_get_state()->saved_stream_state;
    uavc_raise(0xe0000007u);
  }
}

int uavc_tx(uint8_t pipe, const uint8_t* buffer, uint32_t length, uint32_t* count_out, uint32_t timeout_ms) {
  Away& away = g_stream.away[pipe % kPipes];
  if (away.on && static_cast<int32_t>(away.until_ms - now_ms()) > 0) {
    ++g_stream.dropped;
    return -1;
  }
  away.on = false;
  uint8_t st = 0;
  uint32_t n = 0;
  usb_xfer_req r{};
  r.pipe = pipe;
  r.buffer = const_cast<uint8_t*>(buffer);
  r.length = length;
  r.status = &st;
  r.transferred = &n;
  // A transfer of whole packets ends with a zero-length packet (an empty
  // one is just that packet): the host takes each frame as one transfer.
  r.flags = static_cast<uint16_t>(4u | 8u);
  r.timeout_ms = timeout_ms ? timeout_ms : kDefaultTimeoutMs;
  const int e = USBSendWait(&r);
  if (e != 0) {
    printk("USBSendWait() return 0x%X.", static_cast<unsigned>(e));
  } else if (count_out) {
    *count_out = n;
  }
  if (e == 0 && st == USB_XFER_DONE) return 0;
  if (st == USB_XFER_TIMEOUT) {
    uavc_count_timeout();
    printk("uavc_tx : timeout(%d).", static_cast<int>(uavc_timeout_count()));
    away.on = true;
    away.until_ms = now_ms() + r.timeout_ms;
    printk("uavc_tx : the host does not read pipe %d, its frames are dropped for %d ms.", static_cast<int>(pipe),
           static_cast<int>(r.timeout_ms));
    return -1;
  }
  printk("USBSendWait() return status = 0x%X", st);
  return -1;
}

int uavc_tx_counted(const uint8_t* buffer, uint32_t length, uint32_t timeout_ms) {
  uavc_state* st = uavc_get_state();
  const uint32_t now = now_ms();
  if (now - st->last_tx_ms > kWindowMs) st->tx_count = 0;
  st->last_tx_ms = now;
  ++st->tx_count;
  return uavc_tx(kVideoPipe, buffer, length, nullptr, timeout_ms);
}

uint32_t uavc_tx_window_count(void) { return uavc_get_state()->tx_count; }

uint32_t uavc_tx_dropped_count(void) { return g_stream.dropped; }

uint32_t uavc_rx(uint8_t* buffer, uint32_t length) {
  uint8_t st = 0;
  uint32_t n = 0;
  usb_xfer_req r{};
  r.pipe = kRxPipe;
  r.buffer = buffer;
  r.length = length;
  r.status = &st;
  r.transferred = &n;
  if (usb_xfer_wait(&r) != 0) return 0;
  return n;
}

// The controller has no FIFO of its own to drain: what waits on the video
// pipe is what the FIFO would hold, and it is given up.
void uavc_flush_video_fifo(void) { usb_pipe_cancel(kVideoPipe); }

void uavc_stream_reset_state(void) { g_stream = StreamState{}; }

int iso_class_start(void) {
  VP blk = nullptr;
  if (get_mpl(kIsoPool, ISO_TEST_BYTES + kIsoAlign - 1, &blk) != E_OK || !blk) return kIsoError;
  g_iso.raw = blk;
  g_iso.buf =
      reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(blk) + kIsoAlign - 1) & ~uintptr_t(kIsoAlign - 1));
  const T_CFLG cflg{TA_TFIFO | TA_WMUL | TA_CLR, 0};
  const ER_ID f = acre_flg(&cflg);
  if (f <= 0) {
    printk("Create flag failed");
    rel_mpl(kIsoPool, g_iso.raw);
    g_iso.raw = nullptr;
    return kIsoError;
  }
  g_iso.flag = static_cast<int16_t>(f);
  const T_CTSK ctsk{TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(&usb_iso_tsk), kIsoPriority, kIsoStack, nullptr};
  const ER_ID t = acre_tsk(&ctsk);
  if (t <= 0) {
    del_flg(g_iso.flag);
    rel_mpl(kIsoPool, g_iso.raw);
    g_iso = iso_state{};
    return kIsoError;
  }
  g_iso.task = static_cast<int16_t>(t);
  task_set_name(t, "usb_iso_tsk");
  memset(g_iso.buf, 0, ISO_TEST_BYTES);
  g_iso.started = 1;
  return 0;
}

int iso_class_terminate(void) {
  if (!g_iso.started) return 0;
  usb_pipe_cancel(kIsoPipeIn);
  usb_pipe_cancel(kIsoPipeOut);
  del_flg(g_iso.flag);
  ter_tsk(g_iso.task);
  del_tsk(g_iso.task);
  rel_mpl(kIsoPool, g_iso.raw);
  g_iso = iso_state{};
  return 0;
}

void iso_set_config(const uint8_t*) {
  if (g_iso.started) set_flg(g_iso.flag, 1u);
}

void iso_set_interface(const uint8_t* setup) {
  if (!setup) return;
  const uint16_t alt = word(setup + 2);
  printk("Select alt = 0x%x", static_cast<unsigned>(alt));
  const uint32_t mps = alt == 1 ? 256u : alt == 2 ? 128u : 0u;
  if (mps) {
    udc_pipe_set_max_packet(kIsoPipeIn, mps);
    udc_pipe_set_max_packet(kIsoPipeOut, mps);
  }
  if (g_iso.started) set_flg(g_iso.flag, 1u);
}

uint32_t iso_class_started(void) { return g_iso.started; }

}  // extern "C"
