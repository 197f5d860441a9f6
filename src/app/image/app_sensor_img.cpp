// The sensor-image manager on the camcorder (see app_sensor_img.h).
#include "src/app/image/app_sensor_img.h"

#include <string.h>

#include "src/base/printk.h"
#include "src/iav/dsp/dsp_cmd_fields_enc.h"
#include "src/iav/iav_enc_api.h"
#include "src/iav/iav_task.h"
#include "src/iav/img_dsp_color.h"
#include "src/iav/img_dsp_link.h"
#include "src/img/sensor/img_sensor.h"
#include "src/img/sensor/sensor_mode_info.h"
#include "src/mw/recorder/core/rec_vin.h"

namespace {

struct State {
  img_sensor_mode_info_t info;
  uint16_t enc_w, enc_h;
  uint8_t preview_flag;
} g;

// The filter layer's operations the manager hands settings to: the
// colour-correction register file (the settings themselves are kept only).
const is2_filter_ops kFilterOps = {nullptr, img_dsp_cc_reg_op};

int init() {
  const int r = img_sensor_init();
  img_sensor_set_filter_ops(&kFilterOps);
  // The filter layer reaches the DSP command layer through the IAV layer.
  iav_img_dsp_link();
  return r;
}
int nop() { return 0; }
int no_status(void*) {
  printk("TSRA_IMG_SENSOR didn't implement status()");
  return -1;
}

// The video input for the encode size at the mode's frame rate, and the
// DSP's video mode.
int program_vin() {
  if (g.enc_w == 0 || g.enc_h == 0) return -1;
  dsp_video_preprocessing_rec pre{};
  pre.vin_rate_code = pre.main_rate_code = g.info.rate_code;
  pre.vidcap_w = pre.main_w = pre.encode_w = g.enc_w;
  pre.vidcap_h = pre.main_h = pre.encode_h = g.enc_h;
  pre.vdsp_int_factor = 1;
  if (set_video_preproc(&pre) < 0) return -1;
  return polling_dsp_enc_op_mode(VIDEO_MODE);
}

int cmd(uint32_t code, mw_arg p1, mw_arg p2) {
  if ((code >> 12) != 0xb6001u) {
    printk("TSRA_IMG_SENSOR2: command ID wrong");
    return -1;
  }
  switch (code) {
    case 0xb6001010:
      if (p1 == 0) return -1;
      memcpy(mw_ptr<img_sensor_mode_info_t>(p1), &g.info, sizeof g.info);
      return 0;
    case 0xb600101a: {
      // The video-input mode: the sensor mode at the requested size and
      // frame rate (the sensor driver keeps its own mode; only the record
      // the video-input path reads is kept here).
      const rec_vin_request_t* r = mw_ptr<const rec_vin_request_t>(p1);
      if (r == nullptr) return -1;
      printk("Select Video Source: 0x%x", static_cast<unsigned>(r->mode));
      g.info.mode = static_cast<uint16_t>(r->mode);
      g.info.mode_byte = static_cast<uint8_t>(r->mode);
      g.info.field = (r->rate_scan >> 16) == 2 ? 1 : 0;
      g.info.rate_code = static_cast<uint16_t>(r->rate_scan & 0xffffu);
      g.info.width = static_cast<uint16_t>(r->size & 0xffffu);
      g.info.height = static_cast<uint16_t>((r->size >> 16) >> g.info.field);
      return 0;
    }
    case 0xb60010e5:
      g.enc_w = static_cast<uint16_t>(p1);
      g.enc_h = static_cast<uint16_t>(p2);
      return 0;
    case 0xb60010e8: g.preview_flag = static_cast<uint8_t>(p1); return 0;
    case 0xb60010ea: return program_vin();
    case 0xb6001120:
    case 0xb6001121: return 0;
    default:
      // The image pipeline's settings: its sensor-image manager.
      return img_sensor_cmd(code, p1, p2);
  }
}

}  // namespace

const MW_MODULE app_sensor_img_module = {init, nop, nop, nullptr, nullptr, cmd, no_status};

void app_sensor_img_reset() {
  memset(&g, 0, sizeof g);
  img_sensor_reset();
  img_dsp_cc_reset();
}
