// The vendor extension unit's image and audio controls: the 3A enables,
// the basic image values on their 0..255 wire scale (shared with the
// processing unit), white-balance shift, AGC, AWB and effect modes, the
// CFA noise filter, colour matrix, gamma curve, motion detection and
// parameter words; the audio input device, volumes, parameters and the
// loopback request. The values live in HOST_DATA; the PC-camera mode
// applies the basic image values, the others are stored and reported.
#include <string.h>

#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/usb/uvc_xu.h"

namespace {

uavc_host_data& hd() { return *uavc_get_host_data(); }

int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// ---- the basic image values ----

void xu_brightness(const uint8_t* setup) {
  const XuRequest r = xu_request(setup);
  if (r.request == UAVC_GET_CUR) return xu_answer_word(r, xu_brightness_wire(hd().brightness));
  if (r.request != UAVC_SET_CUR) return;
  hd().brightness = r.length == 4 ? (clamp(r.sword(0), 0, 255) - 128) * 2 : 0;
  uavc_raise(0xe000000eu);
  xu_ack();
}

void set_contrast(uint32_t v) { hd().contrast = v > 255 ? 255u : v; }
void set_saturation(uint32_t v) { hd().saturation = v > 255 ? 255u : v; }
uint32_t contrast_wire() { return hd().contrast > 255 ? 255u : hd().contrast; }
uint32_t saturation_wire() { return hd().saturation > 256 ? 255u : hd().saturation; }

void xu_contrast(const uint8_t* setup) {
  const XuRequest r = xu_request(setup);
  if (r.request == UAVC_GET_CUR) return xu_answer_word(r, contrast_wire());
  if (r.request != UAVC_SET_CUR) return;
  set_contrast(r.length == 4 ? r.word(0) : 64u);
  uavc_raise(0xe0000010u);
  xu_ack();
}

void xu_hue(const uint8_t* setup) {
  const XuRequest r = xu_request(setup);
  if (r.request == UAVC_GET_CUR) return xu_answer_word(r, xu_hue_wire(hd().hue));
  if (r.request != UAVC_SET_CUR) return;
  hd().hue = r.length == 4 ? clamp(r.sword(0), 0, 255) - 128 : 0;
  uavc_raise(0xe0000011u);
  xu_ack();
}

void xu_saturation(const uint8_t* setup) {
  const XuRequest r = xu_request(setup);
  if (r.request == UAVC_GET_CUR) return xu_answer_word(r, saturation_wire());
  if (r.request != UAVC_SET_CUR) return;
  set_saturation(r.length == 4 ? r.word(0) : 64u);
  uavc_raise(0xe000000du);
  xu_ack();
}

void xu_sharpness(const uint8_t* setup) {
  const XuRequest r = xu_request(setup);
  if (r.request == UAVC_GET_CUR) return xu_answer_word(r, hd().sharpness);
  if (r.request != UAVC_SET_CUR) return;
  hd().sharpness = r.length == 4 ? r.word(0) : 0u;
  uavc_raise(0xe000000cu);
  xu_ack();
}

void xu_image_adjust(const uint8_t* setup) {
  const XuRequest r = xu_request(setup);
  uavc_host_data& h = hd();
  if (r.request == UAVC_GET_CUR) {
    uint8_t* b = xu_reply_clear();
    store_le32(b, xu_brightness_wire(h.brightness));
    store_le32(b + 4, contrast_wire());
    store_le32(b + 8, xu_hue_wire(h.hue));
    store_le32(b + 12, h.sharpness);
    store_le32(b + 16, saturation_wire());
    return xu_answer(r, 20);
  }
  if (r.request != UAVC_SET_CUR) return;
  h.brightness = (clamp(r.sword(0), 0, 255) - 128) * 2;
  uavc_raise(0xe000000eu);
  set_contrast(r.word(1));
  uavc_raise(0xe0000010u);
  h.hue = clamp(r.sword(2), 0, 255) - 128;
  uavc_raise(0xe0000011u);
  if (r.word(3) != h.sharpness) {
    h.sharpness = r.word(3);
    uavc_raise(0xe000000cu);
  }
  set_saturation(r.word(4));
  uavc_raise(0xe000000du);
  xu_ack();
}

// ---- 3A, white balance and modes ----

void xu_aaa_enable(const uint8_t* setup) {
  const XuRequest r = xu_request(setup);
  uavc_host_data& h = hd();
  if (r.request == UAVC_GET_CUR) {
    uint8_t* b = xu_reply_clear();
    for (unsigned i = 0; i < 4; ++i) store_le32(b + 4 * i, h.aaa_enable[i]);
    store_le32(b + 16, h.aaa_mode);
    return xu_answer(r, 20);
  }
  if (r.request != UAVC_SET_CUR) return;
  if (r.length == 12 || r.length == 16 || r.length == 20) {
    for (unsigned i = 0; i < 3; ++i) h.aaa_enable[i] = r.word(i);
    if (r.length >= 16) h.aaa_enable[3] = r.word(3);
    h.aaa_mode = r.length == 20 ? r.word(4) : 3u;
    for (uint32_t& e : h.aaa_enable) e = e != 0 ? 1u : 0u;
  } else {
    xu_status_length(r, "Ae/Awb/Af func: Length(%d) is not acceptable, should be 12/16/20.");
    printk("Incorrect setting length(%d)- enable AE/AWB/AF/ADJ.", r.length);
    for (uint32_t& e : h.aaa_enable) e = 1;
  }
  uavc_raise(0xe0000014u);
  xu_ack();
}

void xu_wb_shift(const uint8_t* setup) {
  const XuRequest r = xu_request(setup);
  if (r.request == UAVC_GET_CUR) return xu_answer_word(r, static_cast<uint32_t>(clamp(hd().wb_shift + 16, 0, 32)));
  if (r.request != UAVC_SET_CUR) return;
  int32_t v = 0;
  if (r.length == 4) {
    v = r.sword(0);
    if (v > 32) {
      printk("[Warning] white balance shift(%d) > 32, set to 32.", static_cast<int>(v));
      v = 32;
    }
  }
  hd().wb_shift = clamp(v - 16, -16, 16);
  uavc_raise(0xe0000012u);
  xu_ack();
}

// A word control: any wLength (`exact` 0) or exactly `exact` bytes, else
// kept (or `fallback` when given); `max` clamps with `warn`.
struct WordRule {
  uint32_t uavc_host_data::*field;
  uint32_t exact;  // 0: any length
  bool fallback_on_bad;
  uint32_t fallback;
  uint32_t max;   // 0: none
  uint32_t over;  // stored when above max
  const char* warn;
  uint32_t message;  // 0: none
};

void word_rule(const uint8_t* setup, const WordRule& w) {
  const XuRequest r = xu_request(setup);
  uavc_host_data& h = hd();
  if (r.request == UAVC_GET_CUR) return xu_answer_word(r, h.*w.field);
  if (r.request != UAVC_SET_CUR) return;
  const bool good = w.exact == 0 || r.length == w.exact;
  if (good) {
    uint32_t v = r.word(0);
    if (w.max && v > w.max) {
      if (w.warn) printk(w.warn, static_cast<int>(v));
      v = w.over;
    }
    h.*w.field = v;
  } else if (w.fallback_on_bad) {
    h.*w.field = w.fallback;
  }
  if (w.message && (good || w.fallback_on_bad)) uavc_raise(w.message);
  xu_ack();
}

void xu_param_1c(const uint8_t* s) {
  const XuRequest r = xu_request(s);
  if (r.request == UAVC_SET_CUR && r.length == 0) {
    hd().param_1c = 0;
    uavc_raise(0xe0000022u);
    xu_ack();
    return;
  }
  word_rule(s, {&uavc_host_data::param_1c, 0, false, 0, 0, 0, nullptr, 0xe0000022u});
}
void xu_param_32(const uint8_t* s) {
  word_rule(s, {&uavc_host_data::param_32, 0, false, 0, 0, 0, nullptr, 0xe0000034u});
}
void xu_agc_value(const uint8_t* s) {
  const XuRequest r = xu_request(s);
  if (r.request == UAVC_SET_CUR && r.length != 4)
    printk("[Warning] xu_agc_value(): invalid length(%d), should be 4.", r.length);
  word_rule(s, {&uavc_host_data::agc_value, 4, true, 0, 0, 0, nullptr, 0xe0000013u});
}
void xu_awb_mode(const uint8_t* s) {
  word_rule(s, {&uavc_host_data::awb_mode, 4, false, 0, 5, 0, "[Warning] awb mode(%d) > 5, set to 0.", 0xe0000028u});
}
void xu_param_48(const uint8_t* s) {
  word_rule(s, {&uavc_host_data::param_48, 4, false, 0, 1, 1, nullptr, 0xe000002cu});
}
void xu_param_49(const uint8_t* s) {
  word_rule(s, {&uavc_host_data::param_49, 4, false, 0, 0, 0, nullptr, 0xe000002du});
}

void xu_effect_mode(const uint8_t* setup) {
  const XuRequest r = xu_request(setup);
  if (r.request == UAVC_GET_CUR) return xu_answer_word(r, hd().effect_mode);
  if (r.request != UAVC_SET_CUR) return;
  if (r.length == 4) {
    uint8_t v = r.data[0];
    if (v > 1) {
      printk("[Warning] effect mode(%d) > 1, set to 1.", v);
      v = 1;
    }
    hd().effect_mode = v;
  }
  if (r.length == 4) uavc_raise(0xe0000029u);
  xu_ack();
}

// Words stored whatever wLength (or with exactly `exact` bytes).
void words_control(const uint8_t* setup, uint32_t* words, unsigned count, unsigned first_wire, uint32_t exact,
                   uint32_t message) {
  const XuRequest r = xu_request(setup);
  if (r.request == UAVC_GET_CUR) {
    uint8_t* b = xu_reply_clear();
    for (unsigned i = 0; i < count; ++i) store_le32(b + 4 * (first_wire + i), words[i]);
    return xu_answer(r, 4 * (first_wire + count));
  }
  if (r.request != UAVC_SET_CUR) return;
  const bool good = exact == 0 || r.length == exact;
  if (good)
    for (unsigned i = 0; i < count; ++i) words[i] = r.word(first_wire + i);
  if (good) uavc_raise(message);
  xu_ack();
}
void xu_param_2f(const uint8_t* s) { words_control(s, hd().param_2f, 4, 0, 0, 0xe0000017u); }
void xu_param_33(const uint8_t* s) { words_control(s, hd().param_33, 3, 1, 0, 0xe0000018u); }
void xu_param_4a(const uint8_t* s) { words_control(s, hd().param_4a, 4, 0, 16, 0xe000002eu); }

void xu_param_21(const uint8_t* setup) {
  const XuRequest r = xu_request(setup);
  if (r.request == UAVC_GET_CUR) {
    xu_reply_clear()[0] = static_cast<uint8_t>(hd().param_21);
    return xu_answer(r, 1);
  }
  if (r.request != UAVC_SET_CUR) return;
  if (r.length == 1) hd().param_21 = r.data[0];
  if (r.length == 1) uavc_raise(0xe0000038u);
  xu_ack();
}

void xu_param_41(const uint8_t* setup) {
  const XuRequest r = xu_request(setup);
  uavc_host_data& h = hd();
  if (r.request == UAVC_GET_CUR) {
    uint8_t* b = xu_reply_clear();
    store_le32(b, h.param_41.first);
    b[4] = h.param_41.second;
    b[5] = h.param_41.third;
    store_le32(b + 8, h.param_41.fourth);
    store_le32(b + 12, h.param_41.fifth);
    return xu_answer(r, 20);
  }
  if (r.request != UAVC_SET_CUR) return;
  if (r.length == 20) {
    h.param_41.first = r.word(0);
    h.param_41.second = r.data[4];
    h.param_41.third = r.data[5];
    h.param_41.fourth = r.word(2);
    h.param_41.fifth = r.word(3);
  }
  if (r.length == 20) uavc_raise(0xe0000024u);
  xu_ack();
}

void xu_md(const uint8_t* setup) {
  const XuRequest r = xu_request(setup);
  uint32_t* md = hd().md_params;
  if (r.request == UAVC_GET_CUR) {
    uint8_t* b = xu_reply_clear();
    for (unsigned i = 0; i < 8; ++i) store_le32(b + 4 * i, md[i]);
    return xu_answer(r, 32);
  }
  if (r.request != UAVC_SET_CUR) return;
  if (r.length == 32) {
    md[0] = r.word(0);
    if (md[0] == 3)
      for (unsigned i = 1; i < 8; ++i) md[i] = r.word(i);
  } else {
    xu_status_length(r, "Motion Detection: Length(%d) is not acceptable, should be 32.");
    printk("[Error] xu_md(): length %d != 32.", r.length);
  }
  if (r.length == 32) uavc_raise(0xe000003eu);
  xu_ack();
}

void xu_cc_matrix(const uint8_t* setup) {
  const XuRequest r = xu_request(setup);
  uavc_host_data& h = hd();
  if (r.request == UAVC_GET_CUR) {
    uint8_t* b = xu_reply_clear();
    store_le16(b, h.cc_head);
    for (unsigned i = 0; i < 9; ++i) store_le16(b + 2 + 2 * i, h.cc_matrix[i]);
    return xu_answer(r, 20);
  }
  if (r.request != UAVC_SET_CUR) return;
  if (r.length == 20) {
    h.cc_head = r.data[0];
    for (unsigned i = 0; i < 9; ++i) h.cc_matrix[i] = r.half(2 + 2 * i);
  } else {
    xu_status_length(r, "xu_cc_matrix: Length(%d) is not acceptable.");
  }
  if (r.length == 20) uavc_raise(0xe0000030u);
  xu_ack();
}

constexpr uint32_t kGammaBytes = 4 + 3 * 256 * 2;

void xu_gamma_curve(const uint8_t* setup) {
  const XuRequest r = xu_request(setup);
  uavc_host_data& h = hd();
  if (r.request == UAVC_GET_CUR) {
    uint8_t* b = xu_reply_clear(kGammaBytes);
    store_le32(b, h.gamma_curve.head);
    for (unsigned t = 0; t < 3; ++t)
      for (unsigned i = 0; i < 256; ++i) store_le16(b + 4 + 512 * t + 2 * i, h.gamma_curve.tables[t][i]);
    return xu_answer(r, kGammaBytes);
  }
  if (r.request != UAVC_SET_CUR) return;
  if (r.length == kGammaBytes) {
    h.gamma_curve.head = r.word(0);
    for (unsigned t = 0; t < 3; ++t)
      for (unsigned i = 0; i < 256; ++i) h.gamma_curve.tables[t][i] = r.half(4 + 512 * t + 2 * i);
  } else {
    printk("xu_gamma_curve(): length should be %d, not %d.", static_cast<int>(kGammaBytes), r.length);
  }
  if (r.length == kGammaBytes) uavc_raise(0xe0000031u);
  xu_ack();
}

void xu_cfa_filter(const uint8_t* setup) {
  const XuRequest r = xu_request(setup);
  uavc_host_data& h = hd();
  if (r.request == UAVC_GET_CUR) {
    uint8_t* b = xu_reply_clear();
    memcpy(b + 1, h.cfa_filter.bytes, 3);
    for (unsigned i = 0; i < 3; ++i) store_le16(b + 4 + 2 * i, h.cfa_filter.words[i]);
    return xu_answer(r, 10);
  }
  if (r.request != UAVC_SET_CUR) return;
  if (r.length == 10) {
    printk("Set CFA Noise Filter.");
    h.cfa_filter.enable = r.data[0];
    memcpy(h.cfa_filter.bytes, r.data + 1, 3);
    for (unsigned i = 0; i < 3; ++i) h.cfa_filter.words[i] = r.half(4 + 2 * i);
  }
  if (r.length == 10) uavc_raise(0xe000002bu);
  xu_ack();
}

// ---- audio ----

void xu_ain_volume(const uint8_t* setup) {
  const XuRequest r = xu_request(setup);
  if (r.request == UAVC_GET_CUR) return xu_answer_word(r, hd().ain_volume);
  if (r.request != UAVC_SET_CUR) return;
  if (r.length == 4) {
    uint8_t v = r.data[0];
    if (v > 64) {
      printk("[Warning] audio input volume(%d) > 64, set to 64.", v);
      v = 64;
    }
    hd().ain_volume = v;
  }
  if (r.length == 4) uavc_raise(0xe000002fu);
  xu_ack();
}

void xu_ain_device(const uint8_t* setup) {
  const XuRequest r = xu_request(setup);
  uavc_host_data& h = hd();
  if (r.request == UAVC_GET_CUR) {
    uint8_t* b = xu_reply_clear();
    b[0] = h.ain_device;
    b[1] = h.ain_channel;
    b[2] = h.ain_gain;
    return xu_answer(r, 4);
  }
  if (r.request != UAVC_SET_CUR) return;
  if (r.length == 4) {
    if (r.data[0] <= 1) {
      h.ain_device = r.data[0];
    } else {
      printk("ain_device(%d) can not > 1.", r.data[0]);
    }
    if (r.data[1] <= 2) {
      h.ain_channel = r.data[1];
    } else {
      printk("ain_channel(%d) can not > 2.", r.data[1]);
    }
    h.ain_gain = r.data[2];
    printk("ain_device = %d, ain_channel = %d, ain_gain = 0x%X", h.ain_device, h.ain_channel, h.ain_gain);
  } else {
    printk("No data, set to default ain device");
    h.ain_device = h.ain_channel = 0;
  }
  if (r.length == 4) uavc_raise(0xe000003du);
  xu_ack();
}

void xu_param_24(const uint8_t* s) { word_rule(s, {&uavc_host_data::param_24, 4, true, 0, 0, 0, nullptr, 0}); }
void xu_aout_volume(const uint8_t* s) {
  word_rule(s, {&uavc_host_data::aout_volume, 4, false, 0, 64, 64, "[Warning] audio out volume(%d) > 64, set to 64.",
                0xe0000003u});
}
void xu_param_27(const uint8_t* s) {
  word_rule(s, {&uavc_host_data::param_27, 4, false, 0, 0, 0, nullptr, 0xe0000003u});
}

void xu_audio_parameter(const uint8_t* setup) {
  const XuRequest r = xu_request(setup);
  if (r.request == UAVC_SET_CUR && r.length != 12) {
    xu_status_length(r, "Audio Parameter: Length(%d) is not acceptable, should be 12.");
    printk("Audio Parameter: Incorrect setting length(%d).", r.length);
    return xu_ack();
  }
  words_control(setup, hd().audio_param, 3, 0, 12, 0xe0000003u);
}

void xu_audio_loopback(const uint8_t* setup) {
  const XuRequest r = xu_request(setup);
  uint8_t* lb = hd().loopback;
  if (r.request == UAVC_GET_CUR) {
    memcpy(xu_reply_clear(), lb, 12);
    return xu_answer(r, 12);
  }
  if (r.request != UAVC_SET_CUR) return;
  if (r.length < 12) {
    printk("[Error] xu_audio_loopback(): request size(%d) < %d.", r.length, 12);
    return xu_ack();
  }
  const uint32_t action = r.word(0), size = r.word(1);
  printk("xu_audio_loopback(): action = 0x%X.", static_cast<unsigned>(action));
  printk("xu_audio_loopback(): memory size = 0x%X.", static_cast<unsigned>(size));
  const int16_t rejected = -2;
  if (action >= 3) {
    printk("[Error] xu_audio_loopback(): action(%d) is invalid.", static_cast<int>(action));
    store_le16(lb + 10, static_cast<uint16_t>(rejected));
  } else if (action == 1 && (size < 4096 || size > 2097152)) {
    printk("[Error] xu_audio_loopback(): memory size(%d) should be 4K ~ 2MB.", static_cast<int>(size));
    store_le16(lb + 10, static_cast<uint16_t>(rejected));
  } else {
    memcpy(lb, r.data, 12);
    uavc_raise(0xe0000037u);
  }
  xu_ack();
}

}  // namespace

uint32_t xu_brightness_wire(int32_t brightness) { return static_cast<uint32_t>(clamp(128 + brightness / 2, 0, 255)); }
uint32_t xu_hue_wire(int32_t hue) { return static_cast<uint32_t>(clamp(hue + 128, 0, 255)); }

void uvc_xu_image_controls(xu_handler t[UVC_XU_SELECTORS]) {
  t[0x02] = xu_md;
  t[0x1c] = xu_param_1c;
  t[0x1f] = xu_cc_matrix;
  t[0x20] = xu_gamma_curve;
  t[0x21] = xu_param_21;
  t[0x28] = xu_aaa_enable;
  t[0x29] = xu_brightness;
  t[0x2a] = xu_contrast;
  t[0x2b] = xu_hue;
  t[0x2c] = xu_saturation;
  t[0x2d] = xu_sharpness;
  t[0x2f] = xu_param_2f;
  t[0x30] = xu_wb_shift;
  t[0x31] = xu_image_adjust;
  t[0x32] = xu_param_32;
  t[0x33] = xu_param_33;
  t[0x34] = xu_agc_value;
  t[0x41] = xu_param_41;
  t[0x45] = xu_awb_mode;
  t[0x46] = xu_effect_mode;
  t[0x47] = xu_cfa_filter;
  t[0x48] = xu_param_48;
  t[0x49] = xu_param_49;
  t[0x4a] = xu_param_4a;
}

void uvc_xu_audio_controls(xu_handler t[UVC_XU_SELECTORS]) {
  t[0x22] = xu_ain_volume;
  t[0x23] = xu_ain_device;
  t[0x24] = xu_param_24;
  t[0x25] = xu_audio_parameter;
  t[0x26] = xu_aout_volume;
  t[0x27] = xu_param_27;
  t[0x4f] = xu_audio_loopback;
}
