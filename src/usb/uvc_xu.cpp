// The vendor extension unit's task "xu_control": its selector table, the
// answers for selectors without a control, and the helpers its controls
// answer with (see uvc_xu.h).
#include "src/usb/uvc_xu.h"

#include <stdio.h>
#include <string.h>

#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/usb/uvc_units.h"

namespace {

constexpr uint8_t kLastStatus = 0x17;

struct XuState {
  xu_handler table[UVC_XU_SELECTORS];
  bool built;
  uint8_t reply[UVC_XU_REPLY];
  char text[256];  // formatting area of the status texts
} g_xu;

void build_table() {
  if (g_xu.built) return;
  memset(g_xu.table, 0, sizeof g_xu.table);
  uvc_xu_encoding_controls(g_xu.table);
  uvc_xu_image_controls(g_xu.table);
  uvc_xu_audio_controls(g_xu.table);
  uvc_xu_system_controls(g_xu.table);
  g_xu.built = true;
}

void xu_request_one(const uavc_request* req) {
  const uint8_t* setup = req->setup;
  const uint16_t value = load_le16(setup + 2);
  const unsigned sel = value >> 8;
  const xu_handler h = sel < UVC_XU_SELECTORS ? g_xu.table[sel] : nullptr;
  if (h) {
    if (sel != kLastStatus) uavc_set_status(0, value, nullptr);
    h(setup);
    return;
  }
  uavc_set_status(-8, value, "Unknown command.");
  if (setup[1] == UAVC_SET_CUR) {
    uavc_ack();
  } else if (setup[1] == UAVC_GET_CUR) {
    memset(g_xu.reply, 0, 4);
    uavc_reply(setup, g_xu.reply, 4, nullptr);
  }
  // Other request codes: refused (uavc_request_done).
}

}  // namespace

uint32_t XuRequest::word(unsigned i) const { return load_le32(data + 4 * i); }
uint16_t XuRequest::half(unsigned at) const { return load_le16(data + at); }

XuRequest xu_request(const uint8_t* setup) {
  XuRequest r;
  r.setup = setup;
  r.request = setup[1];
  r.value = load_le16(setup + 2);
  r.length = load_le16(setup + 6);
  r.data = uavc_current_request()->data;
  return r;
}

uint8_t* xu_reply_clear(uint32_t clear) {
  memset(g_xu.reply, 0, clear < UVC_XU_REPLY ? clear : UVC_XU_REPLY);
  return g_xu.reply;
}

void xu_answer(const XuRequest& r, uint32_t device_length) { uavc_reply(r.setup, g_xu.reply, device_length, nullptr); }

void xu_answer_word(const XuRequest& r, uint32_t value) {
  store_le32(xu_reply_clear(), value);
  xu_answer(r, 4);
}

void xu_ack(void) { uavc_ack(); }

void xu_status_length(const XuRequest& r, const char* fmt) {
  snprintf(g_xu.text, sizeof g_xu.text, fmt, static_cast<int>(r.length));
  uavc_set_status(-9, r.value, g_xu.text);
}

extern "C" uint8_t* uvc_xu_reply_buffer(void) { return g_xu.reply; }

void xu_control(VP_INT) {
  printk("Start to run xu control task");
  build_table();
  for (;;) {
    const uavc_request* r = uavc_unit_receive(UAVC_MBX_XU);
    if (!r) return;
    xu_request_one(r);
    uavc_request_done();
  }
}

void uvc_xu_reset_state(void) {
  memset(g_xu.reply, 0, sizeof g_xu.reply);
  uvc_xu_reset_last_read();
}
