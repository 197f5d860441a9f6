// The preferences on the boot NAND's NVD store: a missing record is
// created from the defaults; a record of an older version comes back as the
// defaults with its factory words kept; a record of another size is left
// alone and never read beyond; a change saved survives a restart. The
// stored bytes are read with Python's struct module.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kernel.h"
#include "src/app/framework/app_record.h"
#include "src/app/framework/hxc_pref.h"
#include "src/base/app_log.h"
#include "src/fio/nand/flprf.h"
#include "src/fio/nand/nvd.h"
#include "tests/fio/nand_rig.h"

namespace {

using nandtest::Session;

// The stored object 0 (empty when it cannot be read).
std::vector<uint8_t> stored() {
  std::vector<uint8_t> b(PREF_USER_SIZE);
  if (nvd_api_get_size(0, NVD_ID_PREF) != PREF_USER_SIZE || nvd_api_load(0, NVD_ID_PREF, b.data(), PREF_USER_SIZE) != 0)
    b.clear();
  return b;
}

// Python's reading of little-endian words of the record at the offsets:
// one decimal value a line.
std::string python_words(const std::vector<uint8_t>& rec, const std::vector<unsigned>& offsets) {
  char path[] = "/tmp/vireo_pref_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "no temporary file";
  FILE* f = fdopen(fd, "wb");
  std::fwrite(rec.data(), 1, rec.size(), f);
  std::fclose(f);
  std::string offs;
  for (unsigned o : offsets) offs += std::to_string(o) + ",";
  const std::string cmd = "python3 -c \"import struct,sys; d=open('" + std::string(path) +
                          "','rb').read(); print(len(d)); [print(struct.unpack_from('<i', d, o)[0]) for o in (" + offs +
                          ")]\" 2>&1";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char b[256];
    while (std::fgets(b, sizeof b, p)) out += b;
    if (pclose(p) != 0) out = "python3 failed (install the Debian package python3): " + out;
  }
  std::remove(path);
  return out;
}

void prefs_up() {
  stg_nand_init_locks();
  app_dbg_set_mask(0);
  HXC_Preference_Init();
}

TEST(Preferences, MissingRecordIsCreatedFromTheDefaults) {
  Session s;
  std::vector<uint8_t> rec;
  int32_t touch[4] = {};
  s.boot([&] {
    prefs_up();
    rec = stored();
    for (int i = 0; i < 4; ++i) touch[i] = static_cast<int32_t>(hxc_pref_get(PREF_TOUCH_CALI + 4 * i));
  });
  ASSERT_EQ(rec.size(), 512u);
  // version, movie size (the sensor's first video mode, Full HD, which the
  // resolution menu shows first), EIS, motion, photo size, flash,
  // self-timer, 0x34, volume, TV, flicker, information display, mic gains,
  // touch word, face mode.
  EXPECT_EQ(python_words(rec, {0x00, 0x04, 0x08, 0x0c, 0x1c, 0x20, 0x28, 0x34, 0x44, 0x48, 0x4c, 0x58, 0x60, 0x88, 0x8c,
                               0x90, 0xa0}),
            "512\n833\n2\n1\n1\n5\n2\n1\n3\n48\n1\n2\n1\n0\n256\n256\n0\n0\n");
  // The start-up check puts the touch defaults into the current image only.
  EXPECT_EQ(touch[0], 123);
  EXPECT_EQ(touch[1], -11);
  EXPECT_EQ(touch[2], 65);
  EXPECT_EQ(touch[3], -13);
}

TEST(Preferences, OlderVersionMigratesKeepingTheFactoryWords) {
  Session s;
  std::vector<uint8_t> rec;
  s.boot([&] {
    stg_nand_init_locks();
    std::vector<uint8_t> old(PREF_USER_SIZE, 0);
    pref_set_word(old.data(), PREF_VER, 831);
    pref_set_word(old.data(), pref_sys_volume, 10);  // a user setting: replaced
    for (uint32_t o = PREF_FACTORY_FIRST; o < PREF_FACTORY_END; o += 4) pref_set_word(old.data(), o, 1000 + o);
    pref_set_word(old.data(), pref_face_smile, 2);  // past the factory words: replaced
    ASSERT_EQ(nvd_api_save(0, NVD_ID_PREF, old.data(), PREF_USER_SIZE), 0);
    prefs_up();
    rec = stored();
  });
  ASSERT_EQ(rec.size(), 512u);
  std::vector<unsigned> offs = {0x00, 0x04, 0x44, 0xa0};
  std::string want = "512\n833\n2\n48\n0\n";
  for (unsigned o = PREF_FACTORY_FIRST; o < PREF_FACTORY_END; o += 4) {
    offs.push_back(o);
    want += std::to_string(1000 + o) + "\n";
  }
  EXPECT_EQ(python_words(rec, offs), want);
}

// The still-size index the photographs are taken with follows the stored
// photo resolution from the start (16, 5 and 3 MP are rows 0, 1 and 2).
TEST(Preferences, StillSizeIndexFollowsTheStoredPhotoResolution) {
  struct Case {
    uint32_t code, row;
  };
  const Case kCases[] = {{5, 1}, {6, 2}, {8, 0}, {9, 0}};
  for (const Case& c : kCases) {
    Session s;
    uint32_t fresh = 99, row = 99;
    s.boot([&] {
      prefs_up();
      fresh = gsSysStatus.photo_size_check;  // the default, 5 MP
      hxc_pref_set(pref_photo_res, c.code);
      HXC_Preference_Save_Curr();
    });
    s.boot([&] {
      prefs_up();
      row = gsSysStatus.photo_size_check;
    });
    EXPECT_EQ(fresh, 1u);
    EXPECT_EQ(row, c.row) << "photo resolution " << c.code;
  }
}

TEST(Preferences, ChangeSavedSurvivesARestart) {
  Session s;
  s.boot([] {
    prefs_up();
    hxc_pref_set(pref_sys_language, 9);
    hxc_pref_set(pref_sys_volume, 56);
    HXC_Preference_Save_Curr();
  });
  uint32_t language = 0, volume = 0, scene = 1;
  std::vector<uint8_t> rec;
  s.boot([&] {
    prefs_up();
    language = hxc_pref_get(pref_sys_language);
    volume = hxc_pref_get(pref_sys_volume);
    scene = hxc_pref_get(pref_scene);
    rec = stored();
  });
  EXPECT_EQ(language, 9u);
  EXPECT_EQ(volume, 56u);
  EXPECT_EQ(scene, 0u);
  EXPECT_EQ(python_words(rec, {0x54, 0x44}), "512\n9\n56\n");
}

TEST(Preferences, ObjectOfAnotherSizeIsLeftAloneAndNotOverread) {
  Session s;
  int size_after = 0;
  uint32_t version = 0;
  s.boot([&] {
    stg_nand_init_locks();
    std::vector<uint8_t> big(1024, 0x5a);
    ASSERT_EQ(nvd_api_save(0, NVD_ID_PREF, big.data(), 1024), 0);
    prefs_up();
    version = hxc_pref_get(PREF_VER);
    HXC_Preference_Save_Curr();  // must not write 1024 bytes from the 512-byte image
    size_after = nvd_api_get_size(0, NVD_ID_PREF);
  });
  EXPECT_EQ(version, 833u) << "the camera runs on the defaults";
  EXPECT_EQ(size_after, 1024) << "the object is not replaced";
}

TEST(Preferences, TouchCalibrationBoundsAndRebootSettings) {
  Session s;
  s.boot([] {
    prefs_up();
    uint8_t* p = gsSysStatus.pref;
    const struct {
      int32_t w90, w98;
      bool replaced;
    } cases[] = {{1001, 500, true}, {500, 0, true}, {1000, 1, false}};
    for (const auto& c : cases) {
      pref_set_word(p, PREF_TOUCH_CALI, static_cast<uint32_t>(c.w90));
      pref_set_word(p, PREF_TOUCH_CALI + 8, static_cast<uint32_t>(c.w98));
      touch_cal_check();
      EXPECT_EQ(static_cast<int32_t>(pref_word(p, PREF_TOUCH_CALI)), c.replaced ? 123 : c.w90) << c.w90;
      EXPECT_EQ(static_cast<int32_t>(pref_word(p, PREF_TOUCH_CALI + 8)), c.replaced ? 65 : c.w98) << c.w98;
    }
    for (uint32_t o :
         {pref_scene, pref_wb, PREF_ISO, PREF_MACRO, pref_time_lapse, pref_prerecord, pref_dlight, pref_face_smile})
      pref_set_word(p, o, 2);
    pref_set_word(p, pref_motion_detect, 0);
    pref_set_word(p, pref_info, 2);
    HXC_Reset_Reboot_Settings(p);
    for (uint32_t o :
         {pref_scene, pref_wb, PREF_ISO, PREF_MACRO, pref_time_lapse, pref_prerecord, pref_dlight, pref_face_smile})
      EXPECT_EQ(pref_word(p, o), 0u) << o;
    EXPECT_EQ(pref_word(p, pref_motion_detect), 1u);
    EXPECT_EQ(pref_word(p, pref_selftimer), 1u);
    EXPECT_EQ(pref_word(p, pref_info), 1u);
    EXPECT_EQ(pref_word(p, PREF_SETTING_34), 3u);
  });
}

}  // namespace
