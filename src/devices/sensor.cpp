// Sensor operations table: registration, the dispatchers and the start-up
// step.
#include "src/devices/sensor.h"

#include "src/base/printk.h"
#include "src/devices/ov5653.h"
#include "src/base/byteorder.h"

namespace {
SENSOR_OPS g_ops;  // all zero until a driver registers

}  // namespace

#define SENSOR_CALL(slot, ...) (g_ops.slot ? g_ops.slot(__VA_ARGS__) : -1)

extern "C" {

int sensor_register(const SENSOR_OPS* ops) {
  if (!ops) return -1;
  g_ops = SENSOR_OPS{};
  g_ops = *ops;
  return 0;
}

int sensor_clear(void) {
  g_ops = SENSOR_OPS{};
  return 0;
}

const SENSOR_OPS* sensor_get_ops(void) { return &g_ops; }

int sensor_get_agc_info(sensor_agc_info* out) { return SENSOR_CALL(get_agc_info, out); }
int sensor_set_agc(uint32_t index) { return SENSOR_CALL(set_agc, index); }
int sensor_get_op2(uint32_t* out) { return SENSOR_CALL(get_op2, out); }
int sensor_set_shutter(uint32_t context, uint32_t index) { return SENSOR_CALL(set_shutter, context, index); }
int sensor_get_shutter_info(sensor_shutter_info* out) { return SENSOR_CALL(get_shutter_info, out); }
int sensor_get_info5(uint32_t index, sensor_shutter_entry* out) { return SENSOR_CALL(get_info5, index, out); }
int sensor_get_shutter(uint16_t* out) { return SENSOR_CALL(get_shutter, out); }
int sensor_get_info6(uint16_t* out) { return SENSOR_CALL(get_shutter, out); }
int sensor_get_name(sensor_name_info* out) { return SENSOR_CALL(get_name, out); }
int sensor_get_status(sensor_status* out) { return SENSOR_CALL(get_status, out); }
int sensor_get_still_info(uint8_t* out13) { return SENSOR_CALL(get_still_info, out13); }
int sensor_get_mode_info(uint32_t mode, sensor_mode_info* out) { return SENSOR_CALL(get_mode_info, mode, out); }
int sensor_init(uint32_t mode) { return SENSOR_CALL(init, mode); }
int sensor_select_still_config(uint32_t index) { return SENSOR_CALL(select_still_config, index); }
int sensor_select_cal_config(int32_t index) { return SENSOR_CALL(select_cal_config, index); }
int sensor_get_cur_geometry(void* out) { return SENSOR_CALL(get_cur_geometry, out); }
int sensor_get_cal_geometry(void* out) { return SENSOR_CALL(get_cal_geometry, out); }
int sensor_get_geometry(uint32_t cal_index, void* out) { return SENSOR_CALL(get_geometry, cal_index, out); }
int sensor_get_frame_timing(sensor_frame_timing* out) { return SENSOR_CALL(get_frame_timing, out); }
int sensor_get_ss_info(sensor_ss_info* out) { return SENSOR_CALL(get_ss_info, out); }
int sensor_set_window(uint32_t mode, uint32_t window) { return SENSOR_CALL(set_window, mode, window); }
int sensor_get_windows(uint32_t mode, sensor_window_list* out) { return SENSOR_CALL(get_windows, mode, out); }
int sensor_apply_hrzoom(uint32_t window) { return SENSOR_CALL(apply_hrzoom, window); }
int sensor_set_hrzoom_vin(uint32_t window) { return SENSOR_CALL(set_hrzoom_vin, window); }
int sensor_get_op23(void) { return g_ops.get_op23 ? g_ops.get_op23() : -1; }
int sensor_get_op24(void) { return g_ops.get_op24 ? g_ops.get_op24() : -1; }
int sensor_set_standby(uint32_t on) { return on != 0 ? sensor_get_op24() : sensor_cmd(0x00020005, 0, 0); }
int sensor_cmd(uint32_t code, uintptr_t arg1, uintptr_t arg2) { return SENSOR_CALL(cmd, code, arg1, arg2); }

void sensor_geometry_store(void* out, const sensor_geometry* g) {
  uint8_t* p = static_cast<uint8_t*>(out);
  const uint32_t w[6] = {g->start_x, g->start_y, g->width, g->height, g->aspect, g->downsample};
  for (int i = 0; i < 6; ++i) store_le32(p + 4 * i, w[i]);
}

int sensor_driver_init(void) {
  const int r = sensor_ov5653_init();
  return r;
}

}  // extern "C"
