// The OV5653's application glue (see ov5653_app.h).
#include "src/app/image/ov5653_app.h"

#include <string.h>

#include "src/base/app_log.h"
#include "src/mwcore/wstr.h"
#include "src/base/byteorder.h"

namespace {

// One resolution: {1, width, height, aspect y, aspect x, 0, frame-rate code}.
struct Resolution {
  uint32_t one, width, height;
  uint8_t aspect_y, aspect_x;
  uint16_t zero;
  uint32_t fps_code;
};

constexpr Resolution R(uint32_t w, uint32_t h, bool wide, uint32_t fps) {
  return {1, w, h, static_cast<uint8_t>(wide ? 9 : 3), static_cast<uint8_t>(wide ? 16 : 4), 0, fps};
}

const Resolution kResolutions[OV5653_APP_RESOLUTIONS] = {
    R(1920, 1080, true, 0x19),  // 0
    R(1920, 1080, true, 3),     // 1
    R(1920, 1080, true, 1),     // 2
    R(1440, 1080, true, 3),     // 3
    R(1920, 1080, true, 0),     // 4
    R(1440, 1080, true, 1),     // 5
    R(1440, 1080, true, 0),     // 6
    R(1280, 720, true, 3),      // 7
    R(1280, 720, true, 1),      // 8
    R(848, 480, true, 3),       // 9
    R(720, 480, false, 1),      // 10
    R(848, 480, true, 1),       // 11
    R(640, 480, false, 3),      // 12
    R(960, 720, false, 1),      // 13
    R(432, 240, true, 1),       // 14
    R(320, 240, false, 1),      // 15
    R(1920, 1080, true, 0x32),  // 16
    R(1280, 720, true, 0x32),   // 17
    R(848, 480, true, 0x19),    // 18
    R(640, 480, false, 0x19),   // 19
    R(432, 240, true, 0x64),    // 20
    R(432, 240, true, 0x78),    // 21
    R(1280, 720, true, 0x64),   // 22
    R(432, 240, true, 0xc8),    // 23
    R(432, 240, true, 0xf0),    // 24
};

// Group (index into the application's video-input modes) of each
// resolution; -1 where the sensor has no mode for it.
const int8_t kGroup[OV5653_APP_RESOLUTIONS] = {-1, 0, 1, 0,  0,  1,  0,  2, 3, 4,  5, 5, 4,
                                               3,  5, 5, -1, -1, -1, -1, 6, 6, -1, 7, 7};

const ov5653_app_still_res kStillTable[3] = {
    {2, 4608, 3456, 0x0403, 0x0a},
    {2, 2592, 1944, 0x0403, 0x0a},
    {2, 2048, 1536, 0x0403, 0x0a},
};
ov5653_app_video_item g_video_list[4];
ov5653_app_still_item g_still_list[3];

const char kUnsupported[] = "Sensor mt9j001 doesn't support this resolution";

}  // namespace

extern "C" {

int app_status_ov5653_finch(void) {
  app_dbg_printf(APP_DBG_TOUCH, "app_status_ov5653_finch()");
  gsSysStatus.sensor_id = 28;
  gsSysStatus.sensor_caps |= 0x1b7u;
  static const uint32_t kVideo[4] = {2, 7, 8, 14};
  static const uint32_t kStill[3] = {9, 5, 6};
  for (int i = 0; i < 4; ++i) g_video_list[i].b = kVideo[i];
  for (int i = 0; i < 3; ++i) g_still_list[i].b = kStill[i];
  return 0;
}

int app_ov5653_finch_get_mode(uint32_t resolution, void* out) {
  app_dbg_printf(APP_DBG_TOUCH, "app_ov5653_finch_get_mode(res=%d)", static_cast<int>(resolution));
  if (resolution >= OV5653_APP_RESOLUTIONS || !out) {
    app_dbg_printf(APP_DBG_TOUCH, "%s", kUnsupported);
    return 0;
  }
  const Resolution& r = kResolutions[resolution];
  const int group = kGroup[resolution];
  // Stored field by field at the offsets of app_sensor_mode_t.
  uint8_t* p = static_cast<uint8_t*>(out);
  if (group < 0) {
    app_dbg_printf(APP_DBG_TOUCH, "%s", kUnsupported);
  } else {
    p[0] = gsSysStatus.vin_mode[group];
  }
  p[1] = static_cast<uint8_t>(r.fps_code);
  store_le32(p + 4, static_cast<uint32_t>(r.aspect_y) | static_cast<uint32_t>(r.aspect_x) << 8);
  store_le32(p + 8, r.width);
  store_le32(p + 12, r.height);
  app_dbg_printf(APP_DBG_TOUCH, "vin(%d),var(%d),framerate(%d),width(%d),height(%d)", p[0],
                 static_cast<int>(resolution), p[1], static_cast<int>(r.width), static_cast<int>(r.height));
  return 0;
}

int app_ov5653_finch_get_gui(int n) {
  gsSysStatus.gui_code = 56;
  app_dbg_printf(APP_DBG_FUNC, "%d = app_ov5653_finch_get_gui(%d)", 56, n);
  return 56;
}

int app_ov5653_finch_check(int type, int bit) {
  gsSysStatus.sensor_caps |= 0x3000u;
  if (bit < 0 || bit > 31) return 0;
  const uint32_t flags = gsSysStatus.sensor_caps;
  if (type == 1) return (flags >> bit) & 1u;
  if (type == 0) return ((flags >> 12) >> bit) & 1u;
  return 0;
}

int app_ov5653_finch_get_size(uint16_t* width, uint16_t* height) {
  if (width) *width = 848;
  if (height) *height = 640;
  return 0;
}

void* app_ov5653_finch_get_still_table(void) { return const_cast<ov5653_app_still_res*>(kStillTable); }
void* app_ov5653_finch_get_video_list(void) { return g_video_list; }
void* app_ov5653_finch_get_still_list(void) { return g_still_list; }

static int reserved_op(void) { return 0; }

int app_register_sensor_ov5653(void) {
  app_dbg_printf(APP_DBG_DEVINIT, "app_register_sensor_ov5653()");
  app_sensor_t rec;
  memset(&rec, 0, sizeof rec);
  wstr_cpy(rec.name, u"ov5653_finch");
  rec.status = app_status_ov5653_finch;
  rec.reserved1 = reserved_op;
  rec.get_mode = app_ov5653_finch_get_mode;
  rec.get_still_table = app_ov5653_finch_get_still_table;
  rec.get_video_list = app_ov5653_finch_get_video_list;
  rec.get_still_list = app_ov5653_finch_get_still_list;
  rec.reserved6 = reserved_op;
  rec.get_gui = app_ov5653_finch_get_gui;
  rec.reserved8 = reserved_op;
  rec.check = app_ov5653_finch_check;
  rec.get_size = app_ov5653_finch_get_size;
  return app_register_sensor_record(&rec);
}

}  // extern "C"
