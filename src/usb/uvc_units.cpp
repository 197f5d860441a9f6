// The video class's input-terminal, processing-unit and interface-level
// unit tasks: "it_control" (the camera terminal, which has no controls of
// its own), "pu_control" (brightness, contrast, hue, saturation and
// sharpness, kept in HOST_DATA) and "oc_control" (the video control
// interface's power mode and request error code, the streaming
// interface's probe and commit).
//
// Every request ends on the wire: a GET gets at most the control's own
// bytes, a SET_CUR its zero-length status, and a selector or request code
// without a control a stall (uavc_request_done).
#include <string.h>

#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/usb/uavc_ctrl.h"
#include "src/usb/uvc_units.h"

namespace {

uint16_t le16(const uint8_t* p) { return load_le16(p); }

struct Setup {
  uint8_t type, request;
  uint16_t value, index, length;
};
Setup decode(const uavc_request* r) {
  return {r->setup[0], r->setup[1], le16(r->setup + 2), le16(r->setup + 4), le16(r->setup + 6)};
}

const char* request_name(uint8_t code) {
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

// ---- input terminal ----

void it_request(const uavc_request* r) {
  const Setup s = decode(r);
  const unsigned sel = s.value >> 8;
  if ((sel >= 0x01 && sel <= 0x0b) || (sel >= 0x0d && sel <= 0x11)) {
    uavc_stall();  // defined by the class, not implemented by the camera
  } else {
    printk("Unknown Control Selector(0x%X)", sel);
  }
}

// ---- processing unit ----

struct PuControl {
  uint8_t selector;
  const char* name;     // "Brightness Control"
  const char* handler;  // for the unknown-request message
  uint16_t min, max, res, def;
  uint32_t message;
  uint32_t uavc_host_data::*field_u;
  int32_t uavc_host_data::*field_s;
};

const PuControl kPu[] = {
    {0x02, "Brightness", "uvc_pu_process_brightness_control", 0xff00, 256, 1, 0, 0xe000000eu, nullptr,
     &uavc_host_data::brightness},
    {0x03, "Contrast", "uvc_pu_process_contrast_control", 0, 256, 1, 64, 0xe0000010u, &uavc_host_data::contrast,
     nullptr},
    {0x06, "Hue", "uvc_pu_process_hue_control", 0xff80, 128, 1, 0, 0xe0000011u, nullptr, &uavc_host_data::hue},
    {0x07, "Saturation", "uvc_pu_process_saturation_control", 0, 256, 1, 64, 0xe000000du, &uavc_host_data::saturation,
     nullptr},
    {0x08, "Sharpness", "uvc_pu_process_sharpness_control", 0, 5, 1, 0, 0xe000000cu, &uavc_host_data::sharpness,
     nullptr},
};

uint8_t g_pu_reply[2];

void pu_handle(const PuControl& c, const uavc_request* r) {
  const Setup s = decode(r);
  uavc_host_data* h = uavc_get_host_data();
  const char* code = request_name(s.request);
  if (code) printk("%s Control : %s.", c.name, code);
  uint16_t v = 0;
  uint32_t n = 2;
  switch (s.request) {
    case UAVC_SET_CUR: {
      const uint32_t cur = static_cast<uint32_t>(r->data[0] | r->data[1] << 8);
      if (c.field_u) h->*c.field_u = cur;
      if (c.field_s) h->*c.field_s = static_cast<int32_t>(cur);
      uavc_raise(c.message);
      uavc_ack();
      return;
    }
    case UAVC_GET_CUR:
      v = static_cast<uint16_t>(c.field_u ? h->*c.field_u : static_cast<uint32_t>(h->*c.field_s));
      break;
    case UAVC_GET_MIN: v = c.min; break;
    case UAVC_GET_MAX: v = c.max; break;
    case UAVC_GET_RES: v = c.res; break;
    case UAVC_GET_DEF: v = c.def; break;
    case UAVC_GET_INFO:
      v = 3;
      n = 1;
      break;
    default: printk("%s() : Unknown bRequest = 0x%X", c.handler, s.request); return;
  }
  store_le16(g_pu_reply, v);
  uavc_reply(r->setup, g_pu_reply, n, nullptr);
}

void pu_request(const uavc_request* r) {
  const unsigned sel = decode(r).value >> 8;
  for (const PuControl& c : kPu) {
    if (c.selector != sel) continue;
    printk("%s Control Selector.", c.name);
    pu_handle(c, r);
    return;
  }
  if (sel == 0x01 || sel == 0x04 || sel == 0x05 || (sel >= 0x09 && sel <= 0x12)) {
    printk("Unsupported PU Control Selector(0x%X)", sel);
    uavc_stall();
  } else {
    printk("Unknown PU Control Selector(0x%X)", sel);
  }
}

// ---- probe and commit ----

struct uvc_probe {
  uint16_t bmHint;
  uint8_t bFormatIndex, bFrameIndex;
  uint32_t dwFrameInterval;
  uint16_t wKeyFrameRate, wPFrameRate, wCompQuality, wCompWindowSize, wDelay;
  uint32_t dwMaxVideoFrameSize, dwMaxPayloadTransferSize;
};
constexpr uint32_t kProbeBytes = 26;
constexpr uvc_probe kProbeCurInit = {0, 1, 1, 333333, 0, 0, 5000, 0, 0, 921600, 512};
constexpr uvc_probe kProbeMin = {0, 1, 1, 333333, 0, 0, 2000, 0, 0, 230400, 512};
constexpr uvc_probe kProbeMax = {0, 1, 2, 333333, 0, 0, 10000, 0, 0, 921600, 512};
constexpr uvc_probe kProbeDef = {0, 1, 1, 333333, 0, 0, 10000, 0, 0, 230400, 192};
uvc_probe g_probe_cur = kProbeCurInit;
uint8_t g_oc_reply[kProbeBytes];
const uint8_t kInterfaceStatus = 0x80;

void encode_probe(const uvc_probe& p, uint8_t* b) {
  store_le16(b, p.bmHint);
  b[2] = p.bFormatIndex;
  b[3] = p.bFrameIndex;
  store_le32(b + 4, p.dwFrameInterval);
  store_le16(b + 8, p.wKeyFrameRate);
  store_le16(b + 10, p.wPFrameRate);
  store_le16(b + 12, p.wCompQuality);
  store_le16(b + 14, p.wCompWindowSize);
  store_le16(b + 16, p.wDelay);
  store_le32(b + 18, p.dwMaxVideoFrameSize);
  store_le32(b + 22, p.dwMaxPayloadTransferSize);
}

void log_probe(const uint8_t* b) {
  printk("UVC_Probe_Control : ");
  printk("\t bmHint : 0x%X", le16(b));
  printk("\t bFormatIndex : %d", b[2]);
  printk("\t bFrameIndex : %d", b[3]);
  printk("\t dwFrameInterval : %d", static_cast<int>(load_le32(b + 4)));
  printk("\t wCompQuality : %d", le16(b + 12));
  printk("\t dwMaxVideoFrameSize : %d", static_cast<int>(load_le32(b + 18)));
  printk("\t dwMaxPayloadTransferSize : 0x%X", static_cast<unsigned>(load_le32(b + 22)));
}

// Applies a received probe or commit block; a field the data stage did not
// reach is not taken.
void config_uvc_probe_control(const uint8_t* data, uint32_t length) {
  if (!data || length == 0) return;
  uavc_host_data* h = uavc_get_host_data();
  if (length >= 3 && data[2] != 0 && data[2] != 1) {
    printk("[Warning] probe_control(): bFormatIndex(%d) should be %d.", data[2], 1);
    return;
  }
  if (length >= 4) {
    const uint8_t frame = data[3];
    if (frame == 1 || frame == 2) {
      g_probe_cur.bFrameIndex = frame;
    } else if (frame != 0) {
      printk("[Warning] Unsupported Frame Index(%d).", frame);
    }
  }
  if (length >= 8) {
    const uint32_t interval = load_le32(data + 4);
    if (interval != 0 && interval != g_probe_cur.dwFrameInterval) g_probe_cur.dwFrameInterval = interval;
  }
  if (length >= 14) {
    const uint16_t q = le16(data + 12);
    if (q != g_probe_cur.wCompQuality) {
      g_probe_cur.wCompQuality = q;
      uint32_t quality = q / 100u;
      if (quality < 10) {
        printk("[Warning] config_uvc_probe_control(): mjpeg quality(%d) < 10, set to 10.", static_cast<int>(quality));
        quality = 10;
      } else if (quality > 100) {
        printk("[Warning] config_uvc_probe_control(): mjpeg quality(%d) > 100, set to 100.", static_cast<int>(quality));
        quality = 100;
      }
      if (quality > 50) quality = 50;
      h->mjpeg_quality = quality;
      uavc_raise(0xe000001fu);
    }
  }
  if (length >= 22) {
    const uint32_t size = load_le32(data + 18);
    if (size != 0) g_probe_cur.dwMaxVideoFrameSize = size;
  }
}

void process_probe_control(const uavc_request* r) {
  const Setup s = decode(r);
  const char* code = request_name(s.request);
  switch (s.request) {
    case UAVC_SET_CUR:
      printk("Probe Control : UAVC_SET_CUR.");
      printk("Length of Probe Control = %d.", s.length);
      if (s.length) log_probe(r->data);
      config_uvc_probe_control(r->data, s.length < kProbeBytes ? s.length : kProbeBytes);
      uavc_ack();
      return;
    case UAVC_GET_CUR:
    case UAVC_GET_MIN:
    case UAVC_GET_MAX:
    case UAVC_GET_DEF: {
      printk("Probe Control : %s.", code);
      const uvc_probe& p = s.request == UAVC_GET_CUR   ? g_probe_cur
                           : s.request == UAVC_GET_MIN ? kProbeMin
                           : s.request == UAVC_GET_MAX ? kProbeMax
                                                       : kProbeDef;
      encode_probe(p, g_oc_reply);
      log_probe(g_oc_reply);
      uavc_reply(r->setup, g_oc_reply, kProbeBytes, nullptr);
      return;
    }
    case UAVC_GET_INFO:
      g_oc_reply[0] = 3;
      uavc_reply(r->setup, g_oc_reply, 1, nullptr);
      return;
    case UAVC_GET_RES:
    case UAVC_GET_LEN:
      printk("Probe Control : %s.", code);
      uavc_reply(r->setup, g_oc_reply, kProbeBytes, nullptr);
      return;
    default: printk("process_probe_control() : Unknown VS request (0x%X)", s.request); return;
  }
}

void process_commit_control(const uavc_request* r) {
  const Setup s = decode(r);
  const char* code = request_name(s.request);
  if (s.request == UAVC_SET_CUR) {
    printk("Commit Control : UAVC_SET_CUR.");
    printk("Length of Commit Control = %d.", s.length);
    if (s.length) log_probe(r->data);
    config_uvc_probe_control(r->data, s.length < kProbeBytes ? s.length : kProbeBytes);
    uavc_host_data* h = uavc_get_host_data();
    if (g_probe_cur.bFrameIndex == 1) h->mjpeg_size = 7;
    if (g_probe_cur.bFrameIndex == 2) h->mjpeg_size = 0;
    h->frame_rate = g_probe_cur.dwFrameInterval ? 10000000u / g_probe_cur.dwFrameInterval : 0u;
    h->h264_size = 2;
    h->encode_format = 1;
    uavc_raise(0xe0000003u);
    uavc_ack();
    return;
  }
  if (!code) {
    printk("process_probe_control() : Unknown VS request (0x%X)", s.request);
    return;
  }
  printk("Commit Control : %s.", code);
  uavc_reply(r->setup, g_oc_reply, s.request == UAVC_GET_INFO ? 1u : kProbeBytes, nullptr);
}

void oc_request(const uavc_request* r) {
  const Setup s = decode(r);
  const unsigned iface = s.index & 0xffu, sel = s.value >> 8;
  if (iface == 0) {
    if (sel == 1) {
      if (s.request == UAVC_SET_CUR) {
        printk("Power Mode Control : UAVC_SET_CUR.");
        uavc_ack();
      } else if (s.request == UAVC_GET_CUR || s.request == UAVC_GET_INFO) {
        g_oc_reply[0] = s.request == UAVC_GET_CUR ? kInterfaceStatus : 3;
        uavc_reply(r->setup, g_oc_reply, 1, nullptr);
      } else {
        printk("process_power_mode_control() : Unknown VC request (0x%X)", s.request);
      }
    } else if (sel == 2) {
      if (s.request == UAVC_GET_CUR || s.request == UAVC_GET_INFO) {
        g_oc_reply[0] = s.request == UAVC_GET_CUR ? kInterfaceStatus : 1;
        uavc_reply(r->setup, g_oc_reply, 1, nullptr);
      } else {
        printk("process_request_error_code_control() : Unknown VC request (0x%X)", s.request);
      }
    } else {
      printk("process_video_control_request() : Unknown VS Control Selector(0x%X)", sel);
    }
  } else if (iface == 1) {
    if (sel == 1) {
      process_probe_control(r);
    } else if (sel == 2) {
      process_commit_control(r);
    } else {
      printk("process_video_streaming_request() : Unknown VS Control Selector(0x%X)", sel);
    }
  } else {
    printk("Unknown interface ID 0x%X.", iface);
  }
}

}  // namespace

void it_control(VP_INT) {
  printk("Start to run it control task");
  for (;;) {
    const uavc_request* r = uavc_unit_receive(UAVC_MBX_IT);
    if (!r) break;
    printk("Received IT mailbox message");
    it_request(r);
    uavc_request_done();
  }
  printk("it control task terminated.");
}

void pu_control(VP_INT) {
  printk("Start to run pu control task");
  for (;;) {
    const uavc_request* r = uavc_unit_receive(UAVC_MBX_PU);
    if (!r) break;
    printk("Received PU mailbox message");
    pu_request(r);
    uavc_request_done();
  }
  printk("pu control task terminated.");
}

void oc_control(VP_INT) {
  printk("Start to run oc control task");
  for (;;) {
    const uavc_request* r = uavc_unit_receive(UAVC_MBX_OC);
    if (!r) break;
    printk("Received OC mailbox message");
    oc_request(r);
    uavc_request_done();
  }
  printk("oc control task terminated.");
}

void uvc_units_reset_state(void) {
  g_probe_cur = kProbeCurInit;
  memset(g_oc_reply, 0, sizeof g_oc_reply);
  memset(g_pu_reply, 0, sizeof g_pu_reply);
}
