// The vendor extension unit's encoding and stream controls: encode format,
// sizes, frame rate, MJPEG quality, H.264 bit rate and VBR parameters, the
// video input and output devices, the video system, the stream words and
// the start and stop of encoding. The values live in HOST_DATA; the
// PC-camera mode reads them when it configures and starts the encoder.
//
// A host MJPEG size outside the eight rows of the PC-camera size tables is
// refused (status -9 and a stall) and the stored size kept.
#include <string.h>

#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/usb/uvc_xu.h"

namespace {

constexpr uint32_t kMjpegSizes = 8;  // rows of the PC-camera size tables

uavc_host_data& hd() { return *uavc_get_host_data(); }

// The controls that only acknowledge and raise their message, whatever
// the request code.
void xu_boot_dsp(const uint8_t*) {
  uavc_raise(0xe0000001u);
  xu_ack();
  printk("boot dsp - enable preview");
}
void xu_start_encode(const uint8_t*) {
  uavc_raise(0xe0000006u);
  xu_ack();
}
void xu_stop_encode(const uint8_t*) {
  uavc_raise(0xe0000007u);
  xu_ack();
}
void xu_param_35(const uint8_t*) {
  uavc_raise(0xe000000bu);
  xu_ack();
}

// A word stored unchanged whatever wLength.
void word_control(const uint8_t* setup, uint32_t& field, uint32_t message) {
  const XuRequest r = xu_request(setup);
  if (r.request == UAVC_GET_CUR) return xu_answer_word(r, field);
  if (r.request != UAVC_SET_CUR) return;
  field = r.word(0);
  uavc_raise(message);
  xu_ack();
}
void xu_encode_param1(const uint8_t* s) { word_control(s, hd().encode_param1, 0xe0000003u); }
void xu_encode_param2(const uint8_t* s) { word_control(s, hd().encode_param2, 0xe0000003u); }

void xu_encode_format(const uint8_t* setup) {
  const XuRequest r = xu_request(setup);
  if (r.request == UAVC_GET_CUR) return xu_answer_word(r, hd().encode_format);
  if (r.request != UAVC_SET_CUR) return xu_ack();
  uint32_t f = r.word(0);
  if (f > 10) {
    printk("[Warning] xu_encode_format(): format(%d) > 10, set to 0.", static_cast<int>(f));
    f = 0;
  }
  hd().encode_format = f;
  uavc_raise(0xe0000003u);
  xu_ack();
}

void xu_frame_rate(const uint8_t* setup) {
  const XuRequest r = xu_request(setup);
  if (r.request == UAVC_GET_CUR) return xu_answer_word(r, hd().frame_rate);
  if (r.request != UAVC_SET_CUR) return;
  uint32_t f = r.length == 0 ? 30u : r.word(0);
  if (f > 30) f = 30;
  hd().frame_rate = f;
  uavc_raise(0xe0000004u);
  xu_ack();
}

void xu_mjpeg_quality(const uint8_t* setup) {
  const XuRequest r = xu_request(setup);
  if (r.request == UAVC_GET_CUR) return xu_answer_word(r, hd().mjpeg_quality);
  if (r.request != UAVC_SET_CUR) return;
  uint32_t q = r.length == 0 ? 50u : r.word(0);
  if (q < 10) {
    printk("[Warning] xu_mjpeg_quality(): mjpeg quality(%d) < 10, set to 10.", static_cast<int>(q));
    q = 10;
  } else if (q > 100) {
    printk("[Warning] xu_mjpeg_quality(): mjpeg quality(%d) > 100, set to 100.", static_cast<int>(q));
    q = 100;
  }
  hd().mjpeg_quality = q;
  uavc_raise(0xe000001fu);
  xu_ack();
}

void xu_encode_text(const uint8_t* setup) {
  const XuRequest r = xu_request(setup);
  uavc_host_data& h = hd();
  if (r.request == UAVC_GET_CUR) {
    memcpy(xu_reply_clear(), h.encode_text, sizeof h.encode_text);
    return xu_answer(r, sizeof h.encode_text);
  }
  if (r.request != UAVC_SET_CUR) return;
  if (r.length != 0) memcpy(h.encode_text, r.data, sizeof h.encode_text);
  if (r.length != 0) uavc_raise(0xe000001eu);
  xu_ack();
}

void xu_h264_bitrate(const uint8_t* setup) {
  const XuRequest r = xu_request(setup);
  uavc_host_data& h = hd();
  if (r.request == UAVC_GET_CUR) {
    uint8_t* b = xu_reply_clear();
    store_le32(b, h.bit_rate);
    store_le32(b + 4, h.h264_quality);
    store_le16(b + 8, h.max_factor);
    b[10] = h.min_factor;
    return xu_answer(r, 11);
  }
  if (r.request != UAVC_SET_CUR) return;
  if (r.length == 0) {
    xu_status_length(r, "H264 Bitrate: Length(%d) is not acceptable, set to CBR, 8Mb.");
    h.bit_rate = 8000;
    h.h264_quality = 0;
  } else {
    h.bit_rate = r.word(0);
    h.h264_quality = r.length <= 4 ? 0u : r.word(1);
    if (r.length >= 11) {
      h.max_factor = r.half(8);
      h.min_factor = r.data[10];
      if (h.min_factor < 5 || h.min_factor > 100) {
        printk("[Warning] xu_h264_bitrate(): h264_vbr_min_factor(%d) should be 5 ~ 100.", h.min_factor);
        h.min_factor = 5;
      }
      h.max_factor &= 0x1ffu;
    }
  }
  uavc_raise(0xe0000045u);
  xu_ack();
  printk("set bit rate = %d, quality to %d, max_factor = %d, min_factor = %d.", static_cast<int>(h.bit_rate),
         static_cast<int>(h.h264_quality), h.max_factor, h.min_factor);
}

void xu_h264_vbr_control(const uint8_t* setup) {
  const XuRequest r = xu_request(setup);
  uavc_host_data& h = hd();
  if (r.request == UAVC_GET_CUR) {
    uint8_t* b = xu_reply_clear();
    for (unsigned i = 0; i < 6; ++i) store_le16(b + 2 * i, h.vbr_params[i]);
    return xu_answer(r, 12);
  }
  if (r.request != UAVC_SET_CUR) return;
  if (r.length == 12) {
    for (unsigned i = 0; i < 6; ++i) h.vbr_params[i] = r.half(2 * i);
  } else {
    xu_status_length(r, "xu_h264_vbr_control: Length(%d) is not acceptable.");
  }
  if (r.length == 12) uavc_raise(0xe0000032u);
  xu_ack();
}

void xu_encode_param3(const uint8_t* setup) {
  const XuRequest r = xu_request(setup);
  uint32_t* p = hd().encode_param3;
  if (r.request == UAVC_GET_CUR) {
    uint8_t* b = xu_reply_clear();
    store_le32(b, p[0]);
    store_le32(b + 4, p[1]);
    return xu_answer(r, 8);
  }
  if (r.request != UAVC_SET_CUR) return;
  switch (r.length) {
    case 4:
      p[0] = r.word(0);
      p[1] = 0;
      break;
    case 8:
      p[0] = r.word(0);
      p[1] = r.word(1);
      p[2] = 1;
      break;
    case 12:
      for (unsigned i = 0; i < 3; ++i) p[i] = r.word(i);
      break;
    default: p[0] = p[1] = p[2] = 0; break;
  }
  uavc_raise(0xe0000003u);
  xu_ack();
}

void xu_encode_size(const uint8_t* setup) {
  const XuRequest r = xu_request(setup);
  uavc_host_data& h = hd();
  if (r.request == UAVC_GET_CUR) {
    uint8_t* b = xu_reply_clear();
    store_le32(b, h.h264_size);
    store_le32(b + 4, h.mjpeg_size);
    return xu_answer(r, 8);
  }
  if (r.request != UAVC_SET_CUR) return;
  if (h.vin_device == 0) {
    const uint32_t mjpeg = r.length == 8 ? r.word(1) : 0u;
    // The MJPEG size indexes the PC camera's size tables: a size beyond
    // their rows is refused and nothing changes.
    if (mjpeg >= kMjpegSizes) {
      printk("[Error] xu_encode_size(): mjpeg encode size %d > %d, refused.", static_cast<int>(mjpeg),
             static_cast<int>(kMjpegSizes - 1));
      xu_status_length(r, "Encode Size: mjpeg size is not acceptable (length %d).");
      uavc_stall();
      return;
    }
    uint32_t h264 = r.length == 0 ? 2u : r.word(0);
    if (r.length != 0 && h264 <= 1) {
      printk("[Warning] xu_encode_size(): Sensor does not support 1080p, set to 720p.");
      h264 = 2;
    } else if (h264 > 12) {
      printk("[Warning] xu_encode_size(): h264 encode size %d > 12, set to 2.", static_cast<int>(h264));
      h264 = 2;
    }
    h.h264_size = h264;
    h.mjpeg_size = mjpeg;
  }
  h.size_mark = 0;
  uavc_raise(0xe0000004u);
  xu_ack();
  printk("set h264 size to %d, mjpeg size to %d.", static_cast<int>(h.h264_size), static_cast<int>(h.mjpeg_size));
}

void xu_vin_device(const uint8_t* setup) {
  const XuRequest r = xu_request(setup);
  if (r.request == UAVC_GET_CUR) return xu_answer_word(r, hd().vin_device);
  if (r.request != UAVC_SET_CUR) return;
  uint32_t v = r.word(0);
  if (v > 10) {
    printk("[Warning] vin_device(%d)can not > 10.", static_cast<int>(v));
    v = 0;
  }
  hd().vin_device = v;
  uavc_raise(0xe0000004u);
  xu_ack();
}

void xu_vout_device(const uint8_t* setup) {
  const XuRequest r = xu_request(setup);
  uint32_t* v = hd().vout_device;
  if (r.request == UAVC_GET_CUR) {
    uint8_t* b = xu_reply_clear();
    for (unsigned i = 0; i < 4; ++i) store_le32(b + 4 * i, v[i]);
    return xu_answer(r, 16);
  }
  if (r.request != UAVC_SET_CUR) return;
  if (r.length == 16) {
    for (unsigned i = 0; i < 4; ++i) v[i] = r.word(i);
  } else {
    xu_status_length(r, "Vout Device accept 16 bytes, not %d.");
    printk("Incorrect vout device parameter length.");
  }
  if (r.length == 16) uavc_raise(0xe0000005u);
  xu_ack();
}

void xu_param_1d(const uint8_t* setup) {
  const XuRequest r = xu_request(setup);
  if (r.request == UAVC_GET_CUR) return xu_answer_word(r, hd().param_1d);
  if (r.request != UAVC_SET_CUR) return;
  hd().param_1d = r.data[0] == 0 ? 0 : 1;
  uavc_raise(r.data[0] == 0 ? 0xe0000009u : 0xe000000au);
  xu_ack();
}

void xu_stream_state(const uint8_t* setup) {
  const XuRequest r = xu_request(setup);
  if (r.request == UAVC_GET_CUR) return xu_answer_word(r, hd().stream_state);
  if (r.request != UAVC_SET_CUR) return;
  hd().stream_state = r.length == 4 ? r.word(0) : 0u;
  xu_ack();
}

void xu_stream_control(const uint8_t* setup) {
  const XuRequest r = xu_request(setup);
  if (r.request == UAVC_GET_CUR) return xu_answer_word(r, hd().stream_control);
  if (r.request != UAVC_SET_CUR) return;
  if (r.length == 4) hd().stream_control = r.word(0);
  xu_ack();
}

void xu_video_system(const uint8_t* setup) {
  const XuRequest r = xu_request(setup);
  if (r.request == UAVC_GET_CUR) return xu_answer_word(r, hd().video_system);
  if (r.request != UAVC_SET_CUR) return;
  uint32_t v = r.length == 0 ? 0u : r.word(0);
  if (v > 1) {
    printk("[Warning] video system(%d) > 1, set to 1.", static_cast<int>(v));
    v = 1;
  }
  hd().video_system = v;
  uavc_raise(0xe0000004u);
  xu_ack();
}

void xu_frame_latency(const uint8_t* setup) {
  const XuRequest r = xu_request(setup);
  uavc_host_data& h = hd();
  if (r.request == UAVC_GET_CUR) {
    uint8_t* b = xu_reply_clear();
    store_le32(b, static_cast<uint32_t>(h.latency_result[0]));
    store_le32(b + 4, static_cast<uint32_t>(h.latency_result[1]));
    store_le16(b + 8, h.latency_threshold[0]);
    store_le16(b + 10, h.latency_threshold[1]);
    for (unsigned i = 0; i < 3; ++i) store_le32(b + 12 + 4 * i, h.latency_stats[i]);
    return xu_answer(r, 24);
  }
  if (r.request != UAVC_SET_CUR) return;
  if (r.length < 4) {
    h.latency_threshold[0] = h.latency_threshold[1] = 50;
  } else {
    h.latency_threshold[0] = r.half(0);
    h.latency_threshold[1] = r.half(2);
  }
  h.latency_result[0] = h.latency_result[1] = -1;
  printk("    threshold for frame latency: %d, %d.", h.latency_threshold[0], h.latency_threshold[1]);
  uavc_raise(0xe0000033u);
  xu_ack();
}

void xu_video_control(const uint8_t* setup) {
  const XuRequest r = xu_request(setup);
  if (r.request == UAVC_GET_CUR) return xu_answer_word(r, hd().video_control);
  if (r.request != UAVC_SET_CUR) return;
  if (r.length != 4) {
    printk("[Error] xu_video_control(): length %d != 4.", r.length);
  } else if (r.word(0) == hd().video_control) {
    printk("xu_video_control(): video control (%d) is the same.", static_cast<int>(r.word(0)));
  } else {
    hd().video_control = r.word(0);
  }
  xu_ack();
}

}  // namespace

void uvc_xu_encoding_controls(xu_handler t[UVC_XU_SELECTORS]) {
  t[0x06] = xu_boot_dsp;
  t[0x07] = xu_start_encode;
  t[0x08] = xu_stop_encode;
  t[0x09] = xu_encode_param1;
  t[0x0a] = xu_encode_param2;
  t[0x0b] = xu_encode_format;
  t[0x0c] = xu_frame_rate;
  t[0x0d] = xu_mjpeg_quality;
  t[0x0e] = xu_encode_text;
  t[0x10] = xu_h264_bitrate;
  t[0x12] = xu_h264_vbr_control;
  t[0x13] = xu_encode_param3;
  t[0x15] = xu_encode_size;
  t[0x16] = xu_vin_device;
  t[0x1a] = xu_vout_device;
  t[0x1d] = xu_param_1d;
  t[0x35] = xu_param_35;
  t[0x39] = xu_stream_state;
  t[0x3f] = xu_stream_control;
  t[0x44] = xu_video_system;
  t[0x50] = xu_frame_latency;
  t[0x59] = xu_video_control;
}
