// EXIF image information (see img_exif.h).
#include "src/img/manager/img_exif.h"

#include <cstring>

#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/devices/lens.h"
#include "src/devices/sensor.h"
#include "src/img/manager/img_dz.h"
#include "src/img/manager/img_store.h"

uint16_t img_exif_focal_35mm = 0;

namespace {

struct Table {
  img_exif_compute_fn fn[IMG_EXIF_KINDS];
  uint8_t record[IMG_EXIF_RECORDS][IMG_EXIF_RECORD_SIZE];
};
constexpr img_exif_compute_fn kDefaults[IMG_EXIF_KINDS] = {img_exif_compute_still, img_exif_compute_piv,
                                                           img_exif_compute_pb};
Table g = {{img_exif_compute_still, img_exif_compute_piv, img_exif_compute_pb}, {}};

void put_rational(uint8_t* r, unsigned off, uint32_t num, uint32_t den) {
  store_le32(r + off, num);
  store_le32(r + off + 4, den);
}

// Light source of the AWB mode byte 4.
constexpr uint16_t kLightSource[12] = {0, 3, 255, 23, 9, 10, 255, 255, 4, 15, 14, 13};

void fill_playback(uint8_t* r) {
  put_rational(r, EXIF_OFF_EXPOSURE, 1, 60);
  put_rational(r, EXIF_OFF_FNUMBER, 28, 10);
  store_le32(r + EXIF_OFF_PROGRAM, 2);
  put_rational(r, EXIF_OFF_FOCAL, 670, 100);
  put_rational(r, EXIF_OFF_DISTANCE, 0, 100);
  store_le16(r + EXIF_OFF_WHITE_BALANCE, 0);
  store_le16(r + 44, 0);
  put_rational(r, EXIF_OFF_SHUTTER, 5906, 1000);
  put_rational(r, EXIF_OFF_APERTURE, 297, 100);
  store_le16(r + EXIF_OFF_BIAS, 0);
  store_le16(r + EXIF_OFF_BIAS + 2, 32);
  store_le16(r + EXIF_OFF_METERING, 0);
  store_le16(r + EXIF_OFF_LIGHT_SOURCE, 0);
  std::memcpy(r + EXIF_OFF_FLASHPIX, "0100", 4);
  store_le16(r + EXIF_OFF_COLOR_SPACE, 1);
  store_le16(r + EXIF_OFF_SENSING, 2);
  store_le16(r + EXIF_OFF_SCENE_TYPE, 1);
  store_le16(r + EXIF_OFF_FLASH, 32);
  store_le16(r + EXIF_OFF_ISO, 100);
  store_le32(r + EXIF_OFF_PAIR, 0);
  store_le32(r + EXIF_OFF_PAIR + 4, 0);
}

// floor(a / b) for b > 0.
int32_t floor_div(int32_t a, int32_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// The exposure time of a shutter index: the sensor's table; when it has
// no usable value, 2^(3 - index / steps) s rounded to a power of two (an
// EXIF exposure time is never written as 0/x).
void put_exposure(uint8_t* r, int32_t index, int32_t steps) {
  sensor_shutter_entry e{};
  if (index >= 0 && sensor_get_info5(static_cast<uint32_t>(index), &e) == 0 && e.num != 0 && e.den != 0) {
    put_rational(r, EXIF_OFF_EXPOSURE, e.num, e.den);
    return;
  }
  const int32_t tv = steps > 0 ? floor_div(index + steps / 2, steps) - 3 : 6;  // 1/64 s when nothing is known
  if (tv >= 0) {
    put_rational(r, EXIF_OFF_EXPOSURE, 1, 1u << (tv > 30 ? 30 : tv));
  } else {
    put_rational(r, EXIF_OFF_EXPOSURE, 1u << (-tv > 30 ? 30 : -tv), 1);
  }
}

// The 35 mm focal length (as the recorder's EXIF writer takes it): S =
// cell x width x sensor cell x binning / 10^8, value = ((F x 43.3 x (zoom
// >> 6)) / S / 100) >> 10; 0 when S is 0.
uint16_t focal_35mm(bool still, uint32_t focal, uint32_t zoom) {
  sensor_geometry geo{};
  const int gr = still ? sensor_get_cal_geometry(&geo) : sensor_get_cur_geometry(&geo);
  sensor_name_info name{};
  if (gr != 0 || sensor_get_name(&name) != 0) return 0;
  uint32_t cell = 0;
  switch (geo.aspect) {
    case 0x403: cell = 1250; break;
    case 0x1009: cell = 1147; break;
    case 0x302: cell = 1202; break;
    default: break;
  }
  const uint32_t binning = geo.downsample > 0xffff ? (geo.downsample >> 8) & 0xff : geo.downsample & 0xff;
  const double s = static_cast<double>(cell) * geo.width * name.cell_w * binning / 1e8;
  if (s <= 0.0) return 0;
  const double v = static_cast<double>(focal) * 43.3 * static_cast<double>(zoom >> 6) / s / 100.0;
  const uint64_t t = static_cast<uint64_t>(v);
  return static_cast<uint16_t>(t >> 10);
}

int compute_capture(uint32_t index, uint8_t* r, bool still) {
  if (r == nullptr) return -1;
  const uint8_t* ae_cfg = img_store.aaa.ae_cfg;
  const uint8_t flash_mode = ae_cfg[still ? 14 : 12];
  // The exposure of the picture: a still's own record once the still AE has
  // given it one, otherwise (and for a picture taken during video) the
  // video exposure the 3A loop set for the frame.
  const ae_info* own = still ? img_store_still_ae(index) : nullptr;
  const bool exposed = own != nullptr && (own->shutter_index != 0 || own->iso != 0);
  const ae_info& ae = exposed ? *own : *img_store_video_ae();

  sensor_shutter_info si{};
  const int32_t steps = sensor_get_shutter_info(&si) == 0 ? si.w[1] : 0;
  put_exposure(r, ae.shutter_index, steps);

  lens_iris_status iris{};
  lens_zoom_status zs{};
  lens_focus_status fs{};
  LENS_INFO li{};
  const bool have_iris = lens_get_iris_status(&iris) == 0;
  const bool have_zoom = lens_get_zoom_status(&zs) == 0;
  const bool have_focus = lens_get_focus_status(&fs) == 0;
  const bool have_info = lens_get_info(&li) == 0;
  put_rational(r, EXIF_OFF_FNUMBER, have_iris ? iris.fno : 0, 100);
  store_le32(r + EXIF_OFF_PROGRAM, 2);
  if (have_zoom && zs.focal != 0) put_rational(r, EXIF_OFF_FOCAL, zs.focal, 100);
  put_rational(r, EXIF_OFF_DISTANCE, have_focus ? fs.point : 0, 100);
  store_le16(r + 36, 0);
  store_le16(r + 38, 0);
  const uint8_t awb = img_store.aaa_param[AAA_OFF_AWB_MODE + 4];
  store_le16(r + EXIF_OFF_WHITE_BALANCE, awb != 0 ? 1 : 0);
  for (unsigned off = 44; off < 56; off += 2) store_le16(r + off, 0);

  // Shutter speed value Tv = index / steps - 3 in 1/1000 (for 16, 32, 64
  // and 128 steps the shift of the index; other step counts divide).
  const int32_t tv1000 = steps > 0 ? floor_div(1000 * ae.shutter_index, steps) - 3000 : 0;
  store_le32(r + EXIF_OFF_SHUTTER, static_cast<uint32_t>(tv1000));
  store_le32(r + EXIF_OFF_SHUTTER + 4, 1000);
  put_rational(r, EXIF_OFF_APERTURE, have_iris ? iris.av : 0, 100);
  store_le16(r + EXIF_OFF_BIAS, load_le16(ae_cfg + 10));
  store_le16(r + EXIF_OFF_BIAS + 2, 32);
  put_rational(r, EXIF_OFF_MAX_APERTURE, have_info ? li.av_max : 0, 100);
  const uint32_t zoom = img_dz_get_factor(still ? 1 : 0);
  put_rational(r, EXIF_OFF_ZOOM, zoom >> 6, 1024);
  static constexpr uint16_t kMetering[3] = {2, 1, 3};
  store_le16(r + EXIF_OFF_METERING, ae_cfg[8] < 3 ? kMetering[ae_cfg[8]] : 0);
  store_le16(r + EXIF_OFF_LIGHT_SOURCE, awb < 12 ? kLightSource[awb] : 0);
  std::memcpy(r + EXIF_OFF_FLASHPIX, "0100", 4);
  store_le16(r + EXIF_OFF_COLOR_SPACE, 1);
  store_le16(r + EXIF_OFF_SENSING, 2);
  // Exposure index: the ISO speed the exposure was set for.
  put_rational(r, EXIF_OFF_EXPOSURE_INDEX, ae.iso, 1);
  store_le16(r + EXIF_OFF_FILE_SOURCE, 3);
  store_le16(r + EXIF_OFF_SCENE_TYPE, 1);

  uint16_t flash = 32;  // no flash function
  if (still && have_info && li.flash != 0) {
    static constexpr uint16_t kMode[3] = {0x10, 0x18, 0x08};
    flash = static_cast<uint16_t>((ae.flash != 0 ? 1 : 0) | (flash_mode < 3 ? kMode[flash_mode] : 0));
  }
  store_le16(r + EXIF_OFF_FLASH, flash);
  store_le16(r + EXIF_OFF_ISO, ae.iso);
  r[128] = 0;

  const uint16_t f35 = have_zoom ? focal_35mm(still, zs.focal, zoom) : 0;
  store_le16(r + EXIF_OFF_FOCAL_35MM, f35);
  img_exif_focal_35mm = f35;
  return 0;
}

int sample(const char* name, uint16_t iso, uint8_t* r) {
  if (r == nullptr) return -1;
  printk_color(3, "%s is called", name);
  fill_playback(r);
  store_le16(r + EXIF_OFF_ISO, iso);
  return 0;
}

}  // namespace

int img_exif_compute_still(uint32_t index, uint8_t* record) { return compute_capture(index, record, true); }
int img_exif_compute_piv(uint32_t index, uint8_t* record) { return compute_capture(index, record, false); }
int img_exif_compute_pb(uint32_t index, uint8_t* record) {
  (void)index;
  if (record == nullptr) return -1;
  fill_playback(record);
  return 0;
}

int img_exif_my_compute_func_still(uint32_t, uint8_t* record) {
  return sample("img_exif_my_compute_func_still", 101, record);
}
int img_exif_my_compute_func_piv(uint32_t, uint8_t* record) {
  return sample("img_exif_my_compute_func_piv", 111, record);
}
int img_exif_my_compute_func_pb(uint32_t, uint8_t* record) {
  return sample("img_exif_my_compute_func_pb", 121, record);
}

int img_exif_reg_func(uint32_t kind, img_exif_compute_fn fn) {
  if (kind >= IMG_EXIF_KINDS) return -1;
  if (fn == nullptr) {
    g.fn[kind] = kDefaults[kind];
    return -1;
  }
  g.fn[kind] = fn;
  return 0;
}

int img_exif_compute(uint32_t kind, uint32_t index) {
  if (kind >= IMG_EXIF_KINDS || index >= IMG_EXIF_RECORDS || g.fn[kind] == nullptr) return -1;
  g.fn[kind](index, g.record[index]);
  return 0;
}

int img_exif_get_info(uint32_t index, void* out) {
  if (index >= IMG_EXIF_RECORDS || out == nullptr) return -1;
  std::memcpy(out, g.record[index], IMG_EXIF_RECORD_SIZE);
  return 0;
}

int img_exif_set_pair(uint32_t index, const uint32_t* pair) {
  if (index >= IMG_EXIF_RECORDS || pair == nullptr) return -1;
  store_le32(g.record[index] + EXIF_OFF_PAIR, pair[0]);
  store_le32(g.record[index] + EXIF_OFF_PAIR + 4, pair[1]);
  return 0;
}

void img_exif_reset(void) {
  for (unsigned k = 0; k < IMG_EXIF_KINDS; ++k) g.fn[k] = kDefaults[k];
  std::memset(g.record, 0, sizeof g.record);
  img_exif_focal_35mm = 0;
}
