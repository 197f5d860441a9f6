// The sensor-image component's warp, window and zoom-factor codes
// (0xb60010e0-0xb60010ef): the warp core's setters and read-outs under the
// window resource bit.
#include <cstring>

#include "src/arch/arch.h"
#include "src/base/printk.h"
#include "src/img/sensor/img_sensor_int.h"
#include "src/img/warp/img_warp_core.h"

namespace {

constexpr uint32_t kLockWarp = 0x80000000u | 0x2000000u;

// The record argument of a code: p2, or p1 when p2 is 0.
template <typename T>
const T* record(mw_arg p1, mw_arg p2) {
  return mw_ptr<const T>(p2 != 0 ? p2 : p1);
}

bool mode_ok(uint32_t mode, const char* name) {
  if (mode < WARP_MODES) return true;
  printk_color(1, "IS2 %s(): mode %d >= WARP_MODES %d", name, static_cast<int>(mode), WARP_MODES);
  return false;
}

// A table word of the warp information: the calibrated table at that bus
// address, none for 0 or a record without version.
const warp_info* table_at(uint32_t bus) {
  if (bus == 0) return nullptr;
  const warp_info* t = static_cast<const warp_info*>(dram_ptr(bus));
  return t != nullptr && t->version != 0 ? t : nullptr;
}

int calc_and_send(uint32_t mode, uint32_t skip) {
  int r = img_warp_core_calc(mode, skip);
  if (r != 0) {
    printk("Calc warp fail.");
    return r;
  }
  r = img_warp_core_send(mode);
  if (r != 0) printk("Issue warp fail.");
  return r;
}

int set_zoom(mw_arg p1, mw_arg p2) {
  if (p1 == 0 && p2 == 0) return -1;
  const is2_zoom_window_t* w = record<is2_zoom_window_t>(p1, p2);
  if (!mode_ok(w->mode, "set_zoom_factor")) return -1;
  return img_warp_core_set_zoom(w->mode, w->zoom_x, w->zoom_y, w->offset_x, w->offset_y, w->skew, w->reserved, w->keep);
}

int set_warp_info(mw_arg p1, mw_arg p2) {
  if (p2 == 0) {
    // The recorder's zeroed record at p1: the pipe in its first word, no
    // tables.
    if (p1 == 0) return -1;
    uint32_t pipe = 0;
    std::memcpy(&pipe, mw_ptr<const void>(p1), sizeof pipe);
    if (!mode_ok(pipe, "set_warp_info")) return -1;
    return img_warp_core_set_table(pipe, nullptr, nullptr, 0, 0, 0);
  }
  const is2_warp_info_t* w = mw_ptr<const is2_warp_info_t>(p2);
  if (!mode_ok(w->pipe, "set_warp_info")) return -1;
  return img_warp_core_set_table(w->pipe, table_at(w->table1), table_at(w->table2), w->ratio, w->grid_w, w->grid_h);
}

int set_default_zf(mw_arg p1, mw_arg p2) {
  if (p1 == 0 && p2 == 0) return -1;
  const uint32_t* f = record<uint32_t>(p1, p2);
  return is2_cmd_ext_set_default_zf(f[0], f[1], f[2]);
}

int warp_op(uint32_t code, mw_arg p1, mw_arg p2) {
  const img_warp_core_ctx_t& c = img_warp_core_ctx;
  switch (code) {
    case IS2_CALC_WARP:
      if (!mode_ok(static_cast<uint32_t>(p1), "calc_warp")) return -1;
      return calc_and_send(static_cast<uint32_t>(p1), static_cast<uint32_t>(p2));
    case IS2_SET_ZOOM_FACTOR: return set_zoom(p1, p2);
    case IS2_SET_WARP_INFO: return set_warp_info(p1, p2);
    case IS2_SET_CAP_GEO:
      if (p2 == 0 || !mode_ok(static_cast<uint32_t>(p1), "set_cap_geo")) return -1;
      return img_warp_core_set_input_win(static_cast<uint32_t>(p1), mw_ptr<const warp_geo_t>(p2));
    case IS2_CHECK_CROP: {
      if (p1 == 0 || p2 == 0) return -1;
      const uint32_t* z = mw_ptr<const uint32_t>(p2);
      return warp_crop_fits(mw_ptr<const warp_geo_t>(p1), z[0], z[1], static_cast<int32_t>(z[2]),
                            static_cast<int32_t>(z[3]), z[4], static_cast<int32_t>(z[5]));
    }
    case IS2_GET_OUTPUT_SIZE: {
      if (p1 == 0) return -1;
      // The video pipe's (the size set last until its first calculation).
      uint32_t* out = mw_ptr<uint32_t>(p1);
      const bool sized = c.pipe_sized[WARP_MODE_VIDEO] != 0;
      out[0] = sized ? c.pipe_w[WARP_MODE_VIDEO] : c.out_w;
      out[1] = sized ? c.pipe_h[WARP_MODE_VIDEO] : c.out_h;
      return 0;
    }
    case IS2_GET_ZOOM_FACTOR: {
      if (p1 == 0) return -1;
      uint32_t* z = mw_ptr<uint32_t>(p1);
      return img_warp_core_get(z[0], &z[1], &z[2]);
    }
    case IS2_SET_EIS_SCALE: {
      if (p1 == 0) return -1;
      const uint32_t* s = mw_ptr<const uint32_t>(p1);
      if (!mode_ok(s[0], "set_eis_scale")) return -1;
      return img_warp_core_set_eis_scale(s[0], s[1], s[2]);
    }
    case IS2_SET_WARP_CONTROL:
      if (p2 == 0) return -1;
      return warp_set_control(0, mw_ptr<const void>(p2));
    case IS2_GET_WARP_CONTROL:
      if (p2 == 0 || !mode_ok(static_cast<uint32_t>(p1), "get_warp_control")) return -1;
      warp_get_control(static_cast<uint32_t>(p1), 0, mw_ptr<uint8_t>(p2));
      return 0;
    case IS2_SET_DEFAULT_ZF: return set_default_zf(p1, p2);
    case IS2_GET_TABLE_IN_USE:
      if (p2 == 0) return -1;
      return img_warp_core_table_in_use(static_cast<uint32_t>(p1), mw_ptr<uint32_t>(p2));
    case IS2_SET_WARP_MARGIN: return img_warp_core_set_margin(static_cast<uint32_t>(p1));
    default: return -1;
  }
}

}  // namespace

int is2_cmd_ext_set_default_zf(uint32_t mode, uint32_t zoom_x, uint32_t zoom_y) {
  if (!mode_ok(mode, "set_default_zf")) return -1;
  const img_warp_core_ctx_t& c = img_warp_core_ctx;
  return img_warp_core_set_zoom(mode, zoom_x, zoom_y, c.offset_x, c.offset_y, c.skew, c.reserved, 1);
}

int is2_warp_cmd(uint32_t code, mw_arg p1, mw_arg p2) {
  const int er = is2_wait_flags(kLockWarp);
  if (er != 0) return er;
  const int r = warp_op(code, p1, p2);
  is2_release_flags(kLockWarp);
  return r;
}

// The encode size, the preview flag and the video input programming also
// reach the warp core: the output size, the vertical warp and the windows
// of the pipe.
int is2_warp_source_cmd(uint32_t code, mw_arg p1, mw_arg p2) {
  int r = is2_source_cmd(code, p1, p2);
  if (is2_wait_flags(kLockWarp) != 0) return r;
  switch (code) {
    case IS2_SET_ENCODE_SIZE:
      img_warp_core_set_output_size(static_cast<uint16_t>(p1), static_cast<uint16_t>(p2));
      break;
    case IS2_SET_PREVIEW_FLAG: img_warp_core_set_warp_flag(static_cast<uint16_t>(p1 & 1u)); break;
    case IS2_PROGRAM_VIN:
      // The video input's result stands; a failed warp is on the console.
      if (p1 < WARP_MODES) (void)calc_and_send(static_cast<uint32_t>(p1), static_cast<uint32_t>(p2));
      break;
    default: break;
  }
  is2_release_flags(kLockWarp);
  return r;
}
