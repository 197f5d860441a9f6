// The capture's maker note (see app_makernote.h).
#include "src/app/record/app_makernote.h"

#include <cstdio>
#include <cstring>

#include "src/app/framework/hxc_pref.h"
#include "src/app/record/app_rec_select.h"
#include "src/app/screens/app_setting.h"
#include "src/base/byteorder.h"
#include "src/devices/lens.h"
#include "src/img/manager/app_img.h"
#include "src/img/manager/img_store.h"

namespace {

// The focus statistics record: columns, rows, the tile count, then the
// tile value arrays, the first one's 40 values from byte 6.
constexpr unsigned kAfTiles = 40, kAfArrays = 6, kAfFirst = 6;
// The image-algorithm manager's still exposure record (its pipelines are
// 0 video and 1 still).
constexpr uint32_t kStillPipeline = 1;

// The text handed to the muxer: it copies the 256 bytes when the tag is
// set, so one buffer serves every photograph.
char g_text[APP_MAKERNOTE_SIZE];

}  // namespace

extern "C" {

int app_makernote_write_capture(void) {
  ae_info ae{};
  app_img_get_ae_info(mw_arg_of(&ae), kStillPipeline);
  lens_focus_status focus{};
  lens_get_focus_status(&focus);
  uint8_t af[kAfFirst + 2 * kAfTiles * kAfArrays] = {};
  app_img_get_af_stat(mw_arg_of(af));
  uint32_t sum = 0;
  for (unsigned i = 0; i < kAfTiles; ++i) sum += load_le16(af + kAfFirst + 2 * i);
  lens_zoom_status zoom{};
  lens_get_zoom_status(&zoom);
  std::memset(g_text, 0, sizeof g_text);
  std::snprintf(g_text, sizeof g_text, "%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d", static_cast<int>(PREF_VERSION),
                static_cast<int>(ae.ev_index), static_cast<int>(ae.nf_index), static_cast<int>(ae.shutter_index),
                static_cast<int>(ae.agc_index), static_cast<int>(ae.dgain), static_cast<int>(focus.point),
                static_cast<int>(focus.far_pt), static_cast<int>(focus.near_pt), static_cast<int>(sum),
                static_cast<int>(zoom.point));
  return app_fmt_set_makernote(APP_MAKERNOTE_ITEM, APP_MAKERNOTE_SIZE, 0, g_text);
}

const char* app_makernote_text(void) { return g_text; }

void HXC_Set_Makernote_Identity(void) {
  char make[32] = {}, model[32] = {};
  std::strncpy(make, HXC_VERSION_MAKER, sizeof make - 1);
  std::strncpy(model, "DV", sizeof model - 1);
  app_fmt_set_makernote(0x10f, sizeof make, 0, make);
  app_fmt_set_makernote(0x110, sizeof model, 0, model);
}

}  // extern "C"
