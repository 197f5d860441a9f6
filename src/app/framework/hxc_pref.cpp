// The preferences (see hxc_pref.h).
#include "src/app/framework/hxc_pref.h"

#include "src/app/framework/hxc_sensor.h"

#include <string.h>

#include "src/app/framework/app_record.h"
#include "src/base/app_log.h"
#include "src/base/byteorder.h"
#include "src/fio/nand/nvd.h"

namespace {

// Builds a default image in RAM, loads the stored record into a current image and falls back to
// the defaults when that record is missing, unreadable or of another version. HXC_Preference_Init
// drives this, and its order matters, because the steps write to both images and later copies
// overwrite earlier writes. Word access goes through pref_word and pref_set_word, which check the
// offset; the hxc_ forms apply them to the image behind gsSysStatus.pref. Setters and resets
// change RAM only, so a change lasts over a restart only after one of the save functions has run.
uint8_t aDefaultPrefData[PREF_USER_SIZE];
uint8_t g_current[PREF_USER_SIZE];

// The language names (strings.bin order), 32 bytes each.
const char kLanguages[26][32] = {
    "english",  "german", "french",  "italian", "spanish", "portuguese", "port_brazi", "chinese_s", "chinese_t",
    "japanese", "korean", "russian", "arabic",  "turkish", "dutch",      "swedish",    "greek",     "hungarian",
    "danish",   "czech",  "slovak",  "hebrew",  "polish",  "indonesia",  "thai",       "norwegian"};

// One preference word with the value of a column.
struct PrefRow {
  // Counted in bytes from the start of the image, not in words.
  uint32_t offset;
  uint32_t value;
};

// The factory column (HXC_Reload_Default).
constexpr PrefRow kFactory[] = {
    {PREF_VER, PREF_VERSION},
    {pref_eis, 1},
    {pref_motion_detect, 1},
    {pref_time_lapse, 0},
    {pref_prerecord, 0},
    {pref_photo_res, 5},
    {pref_flash, 2},
    {pref_dlight, 0},
    {pref_selftimer, 1},
    {pref_scene, 0},
    {pref_wb, 0},
    {PREF_SETTING_34, 3},
    {PREF_ISO, 0},
    {PREF_MACRO, 0},
    {PREF_SOUND, 0},
    {pref_sys_volume, 48},
    {PREF_TV_SYSTEM, 1},
    {PREF_FLICKER, 2},
    {PREF_COUNTRY, 0},
    {pref_sys_language, 0},
    {pref_info, 1},
    {PREF_SETTING_5C, 0},
    {PREF_SETTING_60, 0},
    {pref_date_print, 0},
    {pref_face_smile, 0},
};

// The reboot column (HXC_Reset_Reboot_Settings).
constexpr PrefRow kReboot[] = {
    {pref_motion_detect, 1}, {pref_time_lapse, 0}, {pref_prerecord, 0},  {pref_dlight, 0}, {pref_selftimer, 1},
    {pref_scene, 0},         {pref_wb, 0},         {PREF_SETTING_34, 3}, {PREF_ISO, 0},    {PREF_MACRO, 0},
    {pref_info, 1},          {PREF_PER_START, 0},  {pref_face_smile, 0},
};

constexpr int32_t kTouchCali[4] = {123, -11, 65, -13};

// Writes just the listed words; a word without a row keeps what the image held before.
template <size_t N>
void apply(uint8_t* image, const PrefRow (&rows)[N]) {
  for (const PrefRow& r : rows) pref_set_word(image, r.offset, r.value);
}

// Negative values are stored in two's complement, so -11 becomes 0xfffffff5, and touch_cal_check
// casts them back to signed.
void write_touch_defaults(uint8_t* image) {
  for (uint32_t i = 0; i < 4; ++i) pref_set_word(image, PREF_TOUCH_CALI + 4 * i, static_cast<uint32_t>(kTouchCali[i]));
}

// Saves an image over object 0 when the object is there with the image's
// size (an object of another size is not replaced: the save never reads
// beyond the 512-byte image).
void save_image(const uint8_t* image) {
  // A size of 0 or less ends the save, so this path never creates the object;
  // HXC_Preference_Create_Default does that.
  const int size = nvd_api_get_size(PREF_NVD_STORE, PREF_NVD_ID);
  if (size <= 0) {
    app_dbg_printf(APP_DBG_ERR, "nvd_get_size(NVD_ID_PREF) error!");
    return;
  }
  if (size != PREF_USER_SIZE) {
    app_dbg_printf(APP_DBG_ERR, "nvd_get_size(NVD_ID_PREF) is not match with PREF_USER_SIZE!");
    return;
  }
  if (nvd_api_save(PREF_NVD_STORE, PREF_NVD_ID, image, PREF_USER_SIZE) != 0)
    app_dbg_printf(APP_DBG_ERR, "nvd_save error!");
}

}  // namespace

extern "C" {

uint32_t pref_word(const uint8_t* image, uint32_t offset) {
  // The whole word must fit: offset 508 is the last one accepted (508 + 4 = 512), and 509 is
  // refused. A refused read gives 0, which a caller cannot tell from a stored 0.
  if (image == nullptr || offset + 4 > PREF_USER_SIZE) return 0;
  return load_le32(image + offset);
}

void pref_set_word(uint8_t* image, uint32_t offset, uint32_t value) {
  if (image == nullptr || offset + 4 > PREF_USER_SIZE) return;
  store_le32(image + offset, value);
}

uint32_t hxc_pref_get(uint32_t offset) { return pref_word(gsSysStatus.pref, offset); }

void hxc_pref_set(uint32_t offset, uint32_t value) { pref_set_word(gsSysStatus.pref, offset, value); }

uint8_t* HXC_Preference_Default(void) { return aDefaultPrefData; }

uint8_t* HXC_Preference_Current(void) { return g_current; }

// Needs gsSysStatus.pref to be set already, because the touch defaults go to that image and not to
// the default one. The touch words of the default image stay as they were, zero at start.
void HXC_Preference_Init_DefaultPref(void) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Preference_Init_DefaultPref()");
  uint8_t* d = aDefaultPrefData;
  apply(d, kFactory);
  pref_set_word(d, pref_video_res, HXC_Sensor_Get_Video_Resolution(0));
  // The start-up values that differ from the factory column until
  // HXC_Reload_Default runs over them.
  pref_set_word(d, pref_flash, 0);
  pref_set_word(d, pref_info, 0);
  pref_set_word(d, PREF_SETTING_60, 1);
  // This word and pref_pb_mode have no row in kFactory, so HXC_Reload_Default does not change them
  // afterwards.
  pref_set_word(d, PREF_SETTING_68, 0);
  pref_set_word(d, pref_pb_mode, 0);
  // Clears the eight words 0x70 to 0x8c and stops before the touch words, which are handled
  // separately.
  for (uint32_t off = PREF_FACTORY_FIRST; off < PREF_TOUCH_CALI; off += 4) pref_set_word(d, off, 0);
  // 256 is a gain of 1.0 in 8.8 form. It has to follow the loop, which has just cleared both
  // gains; with a gain of 0 HXC_Audio_GetRegSetting reports an error.
  pref_set_word(d, pref_pcba_cali_mic_left_gain, 256);
  pref_set_word(d, pref_pcba_cali_mic_right_gain, 256);
  write_touch_defaults(gsSysStatus.pref);
}

// Leaves the factory words 0x70 to 0x9c and pref_pb_mode alone, so returning the settings to their
// defaults does not lose a calibration. The caller has to save the image.
void HXC_Reload_Default(uint8_t* image) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Reload_Default()");
  apply(image, kFactory);
  // The movie size is the sensor's first video mode, the one the
  // resolution menu shows first.
  pref_set_word(image, pref_video_res, HXC_Sensor_Get_Video_Resolution(0));
}

// Settings without a row in kReboot, such as volume, language and photo resolution, survive this
// reset.
void HXC_Reset_Reboot_Settings(uint8_t* image) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Reset_Reboot_Settings()");
  apply(image, kReboot);
}

int HXC_Preference_Load_Curr(void) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Preference_Load_Curr()");
  const int size = nvd_api_get_size(PREF_NVD_STORE, PREF_NVD_ID);
  if (size <= 0) {
    app_dbg_printf(APP_DBG_ERR, "nvd_get_size(NVD_ID_PREF) error!");
    return 1;
  }
  // Checked before loading, because the buffer holds exactly 512 bytes. On either size error
  // g_current is left untouched. The version is not compared here but in HXC_Preference_Init.
  if (size != PREF_USER_SIZE) {
    app_dbg_printf(APP_DBG_ERR, "nvd_get_size(NVD_ID_PREF) is not match with PREF_USER_SIZE!");
    return 1;
  }
  if (nvd_api_load(PREF_NVD_STORE, PREF_NVD_ID, g_current, PREF_USER_SIZE) != 0) {
    app_dbg_printf(APP_DBG_ERR, "nvd_load error!");
    return 1;
  }
  return 0;
}

void HXC_Preference_Save_Curr(void) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Preference_Save_Curr()");
  save_image(g_current);
}

void HXC_Preference_Save_Default(void) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Preference_Save_Default()");
  save_image(aDefaultPrefData);
}

void HXC_Preference_Create_Default(void) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Preference_Create_Default()");
  // Only a size of exactly 0 counts as free. With an error code or an existing object nothing is
  // written, and HXC_Preference_Init carries on with the defaults in RAM if loading fails again.
  if (nvd_api_get_size(PREF_NVD_STORE, PREF_NVD_ID) == 0) {
    if (nvd_api_save(PREF_NVD_STORE, PREF_NVD_ID, aDefaultPrefData, PREF_USER_SIZE) != 0)
      app_dbg_printf(APP_DBG_ERR, "nvd_save error!");
    return;
  }
  app_dbg_printf(APP_DBG_ERR, "nvd_get_size(NVD_ID_PREF, nvd.id) error!");
  app_dbg_printf(APP_DBG_ERR, "someone occupied this NVD ID in the partition!");
}

void HXC_Preference_Init(void) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Preference_Init()");
  memset(aDefaultPrefData, 0, sizeof aDefaultPrefData);
  memset(g_current, 0, sizeof g_current);
  // Comes before the defaults are built, since HXC_Preference_Init_DefaultPref writes through
  // gsSysStatus.pref.
  app_sys_status_init(g_current);
  HXC_Preference_Init_DefaultPref();
  // Runs over the start-up values: flash goes from 0 to 2, pref_info from 0 to 1 and word 0x60
  // from 1 to 0.
  HXC_Reload_Default(aDefaultPrefData);
  if (HXC_Preference_Load_Curr() == 0) {
    if (pref_word(g_current, PREF_VER) != PREF_VERSION) {
      app_dbg_printf(APP_DBG_INFO, "update version, need to reset aDefaultPrefData");
      // Carries the 48 bytes of calibration (0xa0 - 0x70) into the defaults before they are saved
      // over the old record; the user's settings in that record are dropped.
      memcpy(aDefaultPrefData + PREF_FACTORY_FIRST, g_current + PREF_FACTORY_FIRST,
             PREF_FACTORY_END - PREF_FACTORY_FIRST);
      HXC_Preference_Save_Default();
      // Reads the record back, so that RAM holds what was stored; if that fails the defaults are
      // used directly.
      if (HXC_Preference_Load_Curr() != 0) memcpy(g_current, aDefaultPrefData, sizeof g_current);
    }
  } else {
    HXC_Preference_Create_Default();
    if (HXC_Preference_Load_Curr() != 0) memcpy(g_current, aDefaultPrefData, sizeof g_current);
  }
  // The start values of the status record, with the still-size index of
  // the photo resolution the preferences hold.
  app_sys_status_init(g_current);
  // The factory photo resolution 5 gives index 1.
  gsSysStatus.photo_size_check = HXC_Sensor_Get_Still_Index(hxc_pref_get(pref_photo_res));
  // Has to come last: loading or copying an image into g_current replaces the touch words written
  // earlier, and a record made from fresh defaults holds zeros there.
  touch_cal_check();
}

const char* HXC_Language_Name(uint32_t index) { return index < 26 ? kLanguages[index] : nullptr; }

void touch_cal_check(void) {
  uint8_t* p = gsSysStatus.pref;
  const int32_t a = static_cast<int32_t>(pref_word(p, PREF_TOUCH_CALI));
  const int32_t c = static_cast<int32_t>(pref_word(p, PREF_TOUCH_CALI + 8));
  // The words at 0x94 and 0x9c are not tested, but all four are replaced together so that values
  // of two calibrations never mix. The repair is not saved here.
  if (a == 0 || a > 1000 || c == 0 || c > 1000) write_touch_defaults(p);
}

}  // extern "C"
