// The UVC extension unit (entity 10 of the "UVC 1.0 Device" chain; 11 and
// 12 reach it too) and its task "uvc_xu_control": the 3A enables, video
// system, firmware version, USB application byte and reboot request, each
// answering every UVC request code. Selectors without a control get the
// class's default answers. A GET is answered with at most wLength bytes of
// the 64-byte reply buffer, cleared before each answer; a GET never
// changes a setting.
#include <string.h>

#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/usb/uvc_units.h"
#include "src/usb/uvc_xu.h"

namespace {

constexpr uint32_t kReply = 64;
constexpr unsigned kSelectors = 32;
uint8_t g_reply[kReply];

uavc_host_data& hd() { return *uavc_get_host_data(); }

const char* code_name(uint8_t code) {
  switch (code) {
    case UAVC_SET_CUR: return "UAVC_SET_CUR";
    case UAVC_GET_CUR: return "UAVC_GET_CUR";
    case UAVC_GET_MIN: return "UAVC_GET_MIN";
    case UAVC_GET_MAX: return "UAVC_GET_MAX";
    case UAVC_GET_RES: return "UAVC_GET_RES";
    case UAVC_GET_LEN: return "UAVC_GET_LEN";
    case UAVC_GET_INFO: return "UAVC_GET_INFO";
    case UAVC_GET_DEF: return "UAVC_GET_DEF";
    default: return nullptr;
  }
}

// Sends wLength bytes of the reply buffer, at most its 64.
void send_reply(const uint8_t* setup) {
  const uint32_t want = load_le16(setup + 6);
  uavc_ctrl_send_in(g_reply, want < kReply ? want : kReply, want, nullptr);
}

// One control's answers: GET values by request code, the SET_CUR action.
struct UxuControl {
  const char* log_name;
  const char* handler;
  uint32_t (*cur)();
  uint32_t min, max, res, def, len, info;
  void (*set)(const uint8_t* setup, const uint8_t* data);
};

uint32_t aaa_cur() {
  const uint32_t* e = hd().aaa_enable;
  return (e[0] ? 1u : 0u) | (e[1] ? 2u : 0u) | (e[2] ? 4u : 0u) | (e[3] ? 8u : 0u);
}
void aaa_set(const uint8_t* setup, const uint8_t* data) {
  const uint16_t len = load_le16(setup + 6);
  if (len != 4) {
    printk("uvc_xu_AE_AWB_AF_func(): wLength should be %d, not %d.", 4, len);
    return;
  }
  const uint32_t w = load_le32(data);
  for (unsigned i = 0; i < 4; ++i) hd().aaa_enable[i] = (w >> i) & 1u;
  uavc_raise(0xe0000014u);
}

uint32_t video_system_cur() { return hd().video_system; }
void video_system_set(const uint8_t* setup, const uint8_t* data) {
  const uint16_t len = load_le16(setup + 6);
  if (len != 4) {
    printk("uvc_xu_video_system(): wLength should be %d, not %d.", 4, len);
    return;
  }
  uint32_t v = load_le32(data);
  if (v > 1) {
    printk("[Warning] video system(%d) > 1, set to 1.", static_cast<int>(v));
    v = 1;
  }
  hd().video_system = v;
  uavc_raise(0xe0000004u);
}

uint32_t usb_app_cur() { return hd().usb_app; }
void usb_app_set(const uint8_t* setup, const uint8_t* data) {
  const uint16_t len = load_le16(setup + 6);
  if (len != 1) {
    printk("uvc_xu_uavc_app(): wLength should be %d, not %d.", 1, len);
    return;
  }
  hd().usb_app = data[0];
  uavc_raise(0xe0000040u);
}

uint32_t zero_cur() { return 0; }
void reboot_set(const uint8_t*, const uint8_t*) { uavc_raise(0xe0000000u); }

const UxuControl kAaa = {"AAA Control", "uvc_xu_AE_AWB_AF_func", aaa_cur, 0, 15, 1, 15, 4, 3, aaa_set};
const UxuControl kVideoSystem = {"Video System Control", "uvc_xu_video_system", video_system_cur, 0, 1, 1, 0, 4, 3,
                                 video_system_set};
const UxuControl kUsbApp = {"UVAC App Control", "uvc_xu_uavc_app", usb_app_cur, 0, 4, 1, 0, 1, 3, usb_app_set};
const UxuControl kReboot = {"Reboot Control", "uvc_xu_reboot", zero_cur, 0, 4, 1, 0, 1, 2, reboot_set};

void word_control(const UxuControl& c, const uint8_t* setup, const uint8_t* data) {
  const uint8_t code = setup[1];
  const char* name = code_name(code);
  if (!name) {
    printk("%s() : Unknown bRequest = 0x%X", c.handler, code);
    return;  // refused
  }
  printk("%s : %s.", c.log_name, name);
  if (code == UAVC_SET_CUR) {
    c.set(setup, data);
    uavc_ack();
    return;
  }
  memset(g_reply, 0, sizeof g_reply);
  uint32_t v = 0;
  switch (code) {
    case UAVC_GET_CUR: v = c.cur(); break;
    case UAVC_GET_MIN: v = c.min; break;
    case UAVC_GET_MAX: v = c.max; break;
    case UAVC_GET_RES: v = c.res; break;
    case UAVC_GET_DEF: v = c.def; break;
    case UAVC_GET_LEN: v = c.len; break;
    default: v = c.info; break;
  }
  if (code == UAVC_GET_LEN || code == UAVC_GET_INFO) {
    g_reply[0] = static_cast<uint8_t>(v);
  } else {
    store_le32(g_reply, v);
  }
  send_reply(setup);
}

void uvc_xu_AE_AWB_AF_func(const uint8_t* s, const uint8_t* d) { word_control(kAaa, s, d); }
void uvc_xu_video_system(const uint8_t* s, const uint8_t* d) { word_control(kVideoSystem, s, d); }
void uvc_xu_uavc_app(const uint8_t* s, const uint8_t* d) { word_control(kUsbApp, s, d); }
void uvc_xu_reboot(const uint8_t* s, const uint8_t* d) { word_control(kReboot, s, d); }

void uvc_xu_firmware_version(const uint8_t* setup, const uint8_t*) {
  const uint8_t code = setup[1];
  const char* name = code_name(code);
  if (!name) {
    printk("uvc_xu_firmware_version() : Unknown bRequest = 0x%X", code);
    return;
  }
  printk("Firmware Version Control : %s.", name);
  if (code == UAVC_SET_CUR) {
    uavc_ack();
    return;
  }
  memset(g_reply, 0, sizeof g_reply);
  switch (code) {
    case UAVC_GET_CUR: {
      uint8_t info[40];
      xu_fw_info_refresh(info);
      memcpy(g_reply, info, 36);
      break;
    }
    case UAVC_GET_MAX: memset(g_reply, 0xff, 36); break;
    case UAVC_GET_RES: g_reply[0] = 1; break;
    case UAVC_GET_LEN: g_reply[0] = 10; break;
    case UAVC_GET_INFO: g_reply[0] = 1; break;
    default: break;  // GET_MIN, GET_DEF: zero bytes
  }
  send_reply(setup);
}

// The answers of a selector without a control.
void uvc_default(const uint8_t* setup) {
  const uint8_t code = setup[1];
  memset(g_reply, 0, sizeof g_reply);
  switch (code) {
    case UAVC_SET_CUR: uavc_ack(); return;
    case UAVC_GET_INFO: g_reply[0] = 3; break;
    case UAVC_GET_LEN: g_reply[0] = 10; break;
    case UAVC_GET_CUR:
    case UAVC_GET_MIN:
    case UAVC_GET_MAX:
    case UAVC_GET_DEF:
    case UAVC_GET_RES: break;
    default: printk("UVC Default() : Unknown bRequest = 0x%X", code); return;
  }
  send_reply(setup);
}

using UxuHandler = void (*)(const uint8_t*, const uint8_t*);
const UxuHandler kTable[kSelectors] = {
    nullptr, uvc_xu_AE_AWB_AF_func, uvc_xu_video_system, uvc_xu_firmware_version, uvc_xu_uavc_app, uvc_xu_reboot};

}  // namespace

void uvc_xu_control(VP_INT) {
  printk("Start to run uvc xu control task");
  for (;;) {
    const uavc_request* r = uavc_unit_receive(UAVC_MBX_UVC_XU);
    if (!r) break;
    uint8_t setup[8];
    memcpy(setup, r->setup, sizeof setup);
    const unsigned sel = setup[3];
    if (sel < kSelectors && kTable[sel]) {
      kTable[sel](setup, r->data);
    } else {
      uvc_default(setup);
    }
    uavc_request_done();
  }
  printk("uvc xu control task terminated.");
}
