// The sensor-image component's hooks on the camcorder (see
// app_sensor_img.h).
#include "src/app/image/app_sensor_img.h"

#include "src/devices/sensor.h"
#include "src/iav/dsp/dsp_ctl.h"
#include "src/iav/dsp/dsp_cmd_fields_enc.h"
#include "src/iav/iav_cmd.h"
#include "src/iav/iav_enc_api.h"
#include "src/iav/iav_task.h"
#include "src/iav/img_dsp_color.h"
#include "src/iav/img_dsp_link.h"
#include "src/img/filter/img_dsp.h"
#include "src/img/sensor/img_sensor.h"

namespace {

// The video input for the encode size at the mode's frame rate, and the
// DSP's video mode; the preview picture is drawn at the encode size. While
// the DSP layer collects its default commands the DSP runs another mode (or
// none yet): the video mode comes with the collected commands at its next
// mode start, there is nothing to wait for now.
int program_vin(uint16_t rate_code, uint16_t width, uint16_t height) {
  dsp_video_preprocessing_rec pre{};
  pre.vin_rate_code = pre.main_rate_code = rate_code;
  pre.vidcap_w = pre.main_w = pre.encode_w = pre.preview_w_A = width;
  pre.vidcap_h = pre.main_h = pre.encode_h = pre.preview_h_A = height;
  pre.vdsp_int_factor = 1;
  if (set_video_preproc(&pre) < 0) return -1;
  if (dsp_default_cmd_mode == 1) return 0;
  return polling_dsp_enc_op_mode(VIDEO_MODE);
}

// The DSP layer's command logging: the IDSP module's switch for the image
// commands, the command switch for the others, both for all; level 0 turns
// it off. The thread mask has no meaning for the command layer.
int dsp_log(uint8_t module, uint8_t level, uint8_t) {
  if (module > 5 || level > 3) return -1;
  const int on = level != 0;
  if (module == 0 || module == 3) iav_idsp_log_set(on);
  if (module != 3) iav_dsp_log_set(on);
  return 0;
}

// The video source selection starts the sensor in the source's mode
// through the driver's init operation.
const is2_hooks kHooks = {program_vin, img_dsp_cc_reg_op, nullptr, nullptr, sensor_init, dsp_log};

}  // namespace

void app_sensor_img_install() {
  img_sensor_set_hooks(&kHooks);
  // The filter layer reaches the DSP command layer through the IAV layer.
  iav_img_dsp_link();
}

void app_sensor_img_reset() {
  img_sensor_reset();
  img_dsp_reset();
  img_dsp_cc_reset();
}
