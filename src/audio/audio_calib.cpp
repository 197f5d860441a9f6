// Microphone calibration curve and power meter.
#include "src/audio/audio_calib.h"

#include <string.h>

#include "src/audio/ain_task.h"
#include "src/audio/audio_event.h"
#include "src/comsvc/printk.h"
#include "src/fio/nvd.h"

namespace {

uint8_t g_store[AUDIO_CALIB_BYTES];
aenc_calib_t g_aac_calib;
uint32_t g_pwr_cfg[2];
uint32_t g_pwr_param[11];
audio_effect_stage_t g_pwr_stage;

constexpr uint32_t kMethodAac = 5, kMethodInput = 3;

}  // namespace

extern "C" {

uint8_t* audio_calib_store(void) { return g_store; }
aenc_calib_t* aenc_aac_calib(void) { return &g_aac_calib; }

int aenc_load_calib_curve(uint8_t type, const aenc_calib_setup_t* rec) {
  if (!rec) return -1;
  const bool aac = type == 0x20;
  const uint32_t index = rec->index & 3u;
  const uint32_t enable = rec->mode == 0 ? rec->enable : 0;
  const bool active = enable == 1 || rec->mode == 1;
  if (aac) {
    aenc_calib_t& k = g_aac_calib;
    k = aenc_calib_t{};
    k.mode = rec->mode;
    k.index = index;
    k.enable = enable;
    if (active) {
      k.param[0] = reinterpret_cast<const void*>(static_cast<uintptr_t>(rec->param[0]));
      k.param[1] = reinterpret_cast<const void*>(static_cast<uintptr_t>(rec->param[1]));
      k.curve = g_store + index * 1024u;
      k.method = kMethodAac;
    }
    aenc_ctx()->calib = &g_aac_calib;
  } else {
    uint32_t* c = ain_ctx()->cal_params;
    memset(c, 0, 9 * sizeof(uint32_t));
    c[0] = rec->mode;
    c[1] = index;
    c[3] = enable;
    if (active) {
      c[4] = rec->param[0];
      c[5] = rec->param[1];
      c[6] = index * 1024u;  // offset of the curve in the store
      c[8] = kMethodInput;
    }
  }
  if (!active) return 0;
  printk_color(1, "load audio calibre curve.........................");
  const int r = nvd_api_load(AUDIO_CALIB_STORE, AUDIO_CALIB_OBJECT, g_store, AUDIO_CALIB_BYTES);
  return r < 0 ? r : 0;
}

void audio_calib_save(audio_effect_t* e) {
  uint32_t* w = e ? static_cast<uint32_t*>(e->param) : nullptr;
  if (!w) return;
  if (w[2] == 1) {
    nvd_info info{};
    nvd_api_get_info(AUDIO_CALIB_STORE, &info);
    printk_color(1, "save audio calibre curve.........................");
    nvd_api_save(AUDIO_CALIB_STORE, AUDIO_CALIB_OBJECT, g_store, AUDIO_CALIB_BYTES);
    w[2] = 0;
    ain_ctx()->cal_params[2] = 0;
    audio_event_notify(0xa1000001u, 0, 0);
    printk("[CALIBRATION] ..........DONE!!");
  } else if (w[2] == 2) {
    audio_event_notify(0xa1000002u, 0, 0);
    printk("[CALIBRATION] ..........FAIL!!");
    w[2] = 0;  // reported once
  }
}

void ain_pwr_meter_start(uint32_t period) {
  if (!ain_effect_table()->fx[AIN_FX_PWR]) {
    printk("please install AIN_Effect_Pwr_Meter");
    return;
  }
  g_pwr_cfg[0] = ain_ctx()->frame_samples / 512u;
  g_pwr_cfg[1] = period;
  memset(g_pwr_param, 0, sizeof(g_pwr_param));
  g_pwr_param[0] = g_pwr_cfg[0];  // the meter's block count
  g_pwr_stage.hdr = audio_effect_hdr_t{};
  g_pwr_stage.param = g_pwr_param;
  ain_effect_config(AIN_FX_PWR, &g_pwr_stage);
  ain_effect_on(AIN_FX_PWR);
}

void ain_pwr_meter_stop(void) { ain_effect_off(AIN_FX_PWR); }

void ain_pwr_meter_get_level(int32_t* out, uint32_t count) {
  for (uint32_t c = 0; c < count && c < 2; ++c) out[c] = -static_cast<int32_t>(ain_level_index(c));
}

}  // extern "C"
