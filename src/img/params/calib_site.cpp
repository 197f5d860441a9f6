// The calibration manager (see calib_site.h).
#include "src/img/params/calib_site.h"

#include <string.h>

#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/devices/gyro.h"
#include "src/devices/lens.h"
#include "src/fio/nand/nvd.h"
#include "src/img/params/calib_af.h"
#include "src/img/params/calib_vignette.h"
#include "src/img/params/fpn_cal.h"

namespace {

// The site buffers, one after the other in id order.
alignas(8) uint8_t g_status_buf[4096];
alignas(8) uint8_t g_af_buf[2048];
alignas(8) uint8_t g_gyro_buf[256];
alignas(8) uint8_t g_mshutter_buf[256];
alignas(8) uint8_t g_iris_buf[256];
alignas(8) uint8_t g_vignette_buf[81920];
alignas(8) uint8_t g_warp_buf[65536];
alignas(8) uint8_t g_fpn_buf[133120];
alignas(8) uint8_t g_sensor_buf[512];
alignas(8) uint8_t g_wb_buf[256];
alignas(8) uint8_t g_iso_buf[256];
alignas(8) uint8_t g_blc_buf[256];
alignas(8) uint8_t g_lenstilt_buf[1024];
alignas(8) uint8_t g_flash_buf[1024];
alignas(8) uint8_t g_audio_buf[16384];

// The gyro's zero offsets and sensitivities: the means first, then the
// sensitivity.
int calib_gyro_load(CAL_SITE* site) {
  gyro_cal_data cal{};
  memcpy(&cal, site->buffer, sizeof cal);
  gyro_init_params(1, &cal);
  gyro_init_params(0, &cal);
  return 0;
}
// Iris and mechanical-shutter data go to the lens driver (this lens acts
// on its AF data only).
int calib_iris_load(CAL_SITE* site) { return lens_load_calib(1, 0, site->buffer); }
int calib_mshutter_load(CAL_SITE* site) { return lens_load_calib(2, 0, site->buffer); }

bool size_ok(const CAL_SITE* s) {
  const int stored = nvd_api_get_size(CAL_NVD_STORE, static_cast<int>(s->id));
  return stored >= 0 && static_cast<uint32_t>(stored) == s->size;
}

// The hooks of the layers above (calib_set_site_hooks).
const CAL_SITE_HOOKS* g_hooks = nullptr;
uint32_t g_hook_count = 0;

void apply_hooks(CAL_SITE* s) {
  for (uint32_t i = 0; i < g_hook_count; ++i) {
    if (g_hooks[i].id != s->id) continue;
    if (g_hooks[i].load != nullptr) s->load = g_hooks[i].load;
    if (g_hooks[i].calibrate != nullptr) s->calibrate = g_hooks[i].calibrate;
  }
}

void load_ids(const uint32_t* ids, unsigned n) {
  for (unsigned i = 0; i < n; ++i) calib_load_site(ids[i]);
}

}  // namespace

extern "C" {

// SENSOR, LENSTILT and AUDIO hand nothing on. The hooks of the layers above
// the image pipeline (the white-balance, ISO, black-level and flash loads,
// the calibrations) come with calib_set_site_hooks; the vignette and warp
// data have no consumer in this firmware yet.
const CAL_SITE cal_site_table[CAL_SITE_COUNT] = {
    {1, CAL_SITE_STATUS, sizeof g_status_buf, 0, "STATUS", g_status_buf, nullptr, nullptr, nullptr},
    {1, CAL_SITE_AF, sizeof g_af_buf, 0x20091005, "AF", g_af_buf, calib_af_load, calib_site_check_version, nullptr},
    {1, CAL_SITE_GYRO, sizeof g_gyro_buf, 0x20091005, "GYRO", g_gyro_buf, calib_gyro_load, calib_site_check_version,
     nullptr},
    {1, CAL_SITE_MSHUTTER, sizeof g_mshutter_buf, 0x20091005, "MSHUTTER", g_mshutter_buf, calib_mshutter_load,
     calib_site_check_version, nullptr},
    {1, CAL_SITE_IRIS, sizeof g_iris_buf, 0x20091005, "IRIS", g_iris_buf, calib_iris_load, calib_site_check_version,
     nullptr},
    {1, CAL_SITE_VIGNETTE, sizeof g_vignette_buf, 0x20091011, "VIGNETTE", g_vignette_buf, calib_vignette_load,
     calib_site_check_version, calib_vignette_calibrate},
    {1, CAL_SITE_WARP, sizeof g_warp_buf, 0x20100208, "WARP", g_warp_buf, calib_warp_load, calib_site_check_version,
     calib_warp_calibrate},
    {1, CAL_SITE_FPN, sizeof g_fpn_buf, 0x20091005, "FPN", g_fpn_buf, calib_fpn_load, calib_site_check_version,
     fpn_cal_command},
    {0, CAL_SITE_SENSOR, sizeof g_sensor_buf, 0x20091005, "SENSOR", g_sensor_buf, nullptr, calib_site_check_version,
     nullptr},
    {1, CAL_SITE_WB, sizeof g_wb_buf, 0x20100121, "WB", g_wb_buf, nullptr, calib_site_check_version, nullptr},
    {1, CAL_SITE_ISO, sizeof g_iso_buf, 0x20091005, "ISO", g_iso_buf, nullptr, calib_site_check_version, nullptr},
    {1, CAL_SITE_BLC, sizeof g_blc_buf, 0x20100201, "BLC", g_blc_buf, nullptr, calib_site_check_version, nullptr},
    {1, CAL_SITE_LENSTILT, sizeof g_lenstilt_buf, 0x20091005, "LENSTILT", g_lenstilt_buf, nullptr,
     calib_site_check_version, nullptr},
    {1, CAL_SITE_FLASH, sizeof g_flash_buf, 0x20091005, "FLASH", g_flash_buf, nullptr, calib_site_check_version,
     nullptr},
    {1, CAL_SITE_AUDIO, sizeof g_audio_buf, 0x20091005, "AUDIO", g_audio_buf, nullptr, calib_site_check_version,
     nullptr},
};

CAL_SITE cal_sites[CAL_SITE_SLOTS];

CAL_SITE* calib_get_site(uint32_t id) { return id < CAL_SITE_SLOTS ? &cal_sites[id] : nullptr; }

CAL_STATUS* calib_get_status(uint32_t id) {
  if (id >= CAL_SITE_SLOTS) return nullptr;
  void* p = g_status_buf + id * CAL_STATUS_BYTES;
  return static_cast<CAL_STATUS*>(p);
}

uint32_t calib_status_word(const CAL_STATUS* s, uint32_t offset) { return load_le32(s->bytes + offset); }
void calib_status_set_word(CAL_STATUS* s, uint32_t offset, uint32_t value) { store_le32(s->bytes + offset, value); }

int calib_clear_status(uint32_t id) {
  CAL_STATUS* s = calib_get_status(id);
  if (s == nullptr) return -1;
  memset(s->bytes, 0, sizeof s->bytes);
  return 0;
}

int calib_load_site(uint32_t id) {
  CAL_SITE* s = calib_get_site(id);
  if (s == nullptr) return -1;
  if (s->enable == 0) return 0;
  if (!size_ok(s)) {
    memset(s->buffer, 0, s->size);
    calib_clear_status(id);
    if (nvd_api_save(CAL_NVD_STORE, static_cast<int>(id), s->buffer, s->size) != 0) return -1;
  }
  if (!size_ok(s) || nvd_api_load(CAL_NVD_STORE, static_cast<int>(id), s->buffer, s->size) != 0) return -1;
  if (s->version_check != nullptr && s->version_check(s, calib_get_status(id)) < 0) return -1;
  if (s->load != nullptr && s->load(s) < 0) return -1;
  return 0;
}

int calib_read_site(uint32_t id) {
  CAL_SITE* s = calib_get_site(id);
  if (s == nullptr || s->buffer == nullptr || !size_ok(s)) return -1;
  return nvd_api_load(CAL_NVD_STORE, static_cast<int>(id), s->buffer, s->size) == 0 ? 0 : -1;
}

int calib_save_site(uint32_t id) {
  CAL_SITE* s = calib_get_site(id);
  if (s == nullptr || s->buffer == nullptr || !size_ok(s)) return -1;
  return nvd_api_save(CAL_NVD_STORE, static_cast<int>(id), s->buffer, s->size) == 0 ? 0 : -1;
}

int calib_save_status_site(void) { return calib_save_site(CAL_SITE_STATUS); }

int calib_reset_site(uint32_t id) {
  CAL_SITE* s = calib_get_site(id);
  if (s == nullptr || s->buffer == nullptr) return -1;
  memset(s->buffer, 0, s->size);
  calib_clear_status(id);
  if (id == CAL_SITE_STATUS) return 0;
  return nvd_api_save(CAL_NVD_STORE, static_cast<int>(id), s->buffer, s->size) == 0 ? 0 : -1;
}

int calib_install_site(uint32_t id) {
  for (const CAL_SITE& t : cal_site_table) {
    if (t.id != id) continue;
    cal_sites[id] = t;
    apply_hooks(&cal_sites[id]);
    return 0;
  }
  return -1;
}

int calib_set_site_hooks(const CAL_SITE_HOOKS* hooks, uint32_t count) {
  g_hooks = count != 0 ? hooks : nullptr;
  g_hook_count = hooks != nullptr ? count : 0;
  return 0;
}

int calib_load_first_sites(void) {
  static const uint32_t kFirst[] = {CAL_SITE_AF, CAL_SITE_STATUS, CAL_SITE_IRIS, CAL_SITE_SENSOR, CAL_SITE_LENSTILT};
  load_ids(kFirst, sizeof kFirst / sizeof kFirst[0]);
  return 0;
}

int calib_load_second_sites(void) {
  static const uint32_t kSecond[] = {CAL_SITE_VIGNETTE, CAL_SITE_WB, CAL_SITE_BLC};
  load_ids(kSecond, sizeof kSecond / sizeof kSecond[0]);
  return 0;
}

int calib_init_sites(uint32_t phase) {
  if (phase != 0) return calib_load_second_sites();
  for (uint32_t id = 0; id < CAL_SITE_COUNT; ++id) calib_install_site(id);
  return calib_load_first_sites();
}

int calib_load_all_sites(void) {
  for (uint32_t id = 0; id < CAL_SITE_SLOTS; ++id) calib_load_site(id);
  return 0;
}

int calib_load_late_sites(void) {
  static const uint32_t kLate[] = {CAL_SITE_GYRO, CAL_SITE_ISO, CAL_SITE_FLASH,
                                   CAL_SITE_WARP, CAL_SITE_FPN, CAL_SITE_MSHUTTER};
  load_ids(kLate, sizeof kLate / sizeof kLate[0]);
  return 0;
}

int calib_site_check_version(CAL_SITE* site, void* status) {
  const uint32_t stored = calib_status_word(static_cast<const CAL_STATUS*>(status), 0);
  if (site->version != stored)
    printk("[CAL] Site %s version mismatch (FW:0x%08X, NAND:0x%08X)", site->name, static_cast<unsigned>(site->version),
           static_cast<unsigned>(stored));
  return 0;
}

void calib_sites_reset(void) {
  memset(cal_sites, 0, sizeof cal_sites);
  g_hooks = nullptr;
  g_hook_count = 0;
  for (const CAL_SITE& t : cal_site_table) memset(t.buffer, 0, t.size);
}

}  // extern "C"
