// The menu's default reset on the preferences in the NVD store of the boot
// NAND: the sixteen items re-applied from the reloaded defaults, the record
// saved (read back from the NVD it equals the defaults), then the clock
// reset to 1 January 2009.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "src/app/screens/app_menu.h"
#include "src/app/screens/app_menu_item.h"
#include "src/app/framework/app_msg.h"
#include "src/app/framework/app_record.h"
#include "src/app/framework/app_timer.h"
#include "src/app/framework/hxc_pref.h"
#include "src/app/framework/hxc_sensor.h"
#include "src/base/app_log.h"
#include "src/drivers/rtc.h"
#include "src/fio/nand/flprf.h"
#include "src/fio/nand/nvd.h"
#include "tests/fio/nand_rig.h"

namespace {

std::vector<uint8_t> stored() {
  std::vector<uint8_t> b(PREF_USER_SIZE);
  if (nvd_api_get_size(0, NVD_ID_PREF) != PREF_USER_SIZE || nvd_api_load(0, NVD_ID_PREF, b.data(), PREF_USER_SIZE) != 0)
    b.clear();
  return b;
}

TEST(MenuDefault, TheResetAppliesTheDefaultsSavesThemAndResetsTheClock) {
  nandtest::Session s;
  std::vector<uint8_t> rec, want;
  TM now{};
  int clock = -1;
  s.boot([&] {
    stg_nand_init_locks();
    app_dbg_set_mask(0);
    HXC_Preference_Init();
    app_record_reset();
    app_sys_status_init(HXC_Preference_Current());
    menu_tree_reset();
    app_menu_reset();
    ASSERT_EQ(app_msg_init(), 0);
    app_init_timer_service();
    // The user's settings.
    for (auto [off, v] : std::vector<std::pair<uint32_t, uint32_t>>{{pref_scene, 3},
                                                                    {PREF_TV_SYSTEM, 1},
                                                                    {PREF_FLICKER, 2},
                                                                    {PREF_COUNTRY, 7},
                                                                    {pref_sys_language, 5},
                                                                    {pref_video_res, 14},
                                                                    {pref_date_print, 3},
                                                                    {PREF_ISO, 12},
                                                                    {pref_wb, 2},
                                                                    {pref_face_smile, 2}})
      hxc_pref_set(off, v);
    HXC_Preference_Save_Curr();
    // The reset's first step puts the resolution to the first menu choice;
    // the reloaded defaults keep it.
    want.assign(HXC_Preference_Current(), HXC_Preference_Current() + PREF_USER_SIZE);
    pref_set_word(want.data(), pref_video_res, HXC_Sensor_Get_Video_Resolution(0));
    HXC_Reload_Default(want.data());
    TM tm{};
    tm.tm_year = 2013, tm.tm_mon = 4, tm.tm_mday = 5, tm.tm_hour = 6;
    sys_set_time(&tm);
    EXPECT_EQ(MENU_Exec(&menu_default, 1), 0) << "the cancelling choice";
    EXPECT_EQ(stored()[pref_scene], 3) << "nothing reset";
    MENU_Exec(&menu_default, 0);
    rec = stored();
    clock = sys_get_time(&now);
  });
  ASSERT_EQ(rec.size(), size_t(PREF_USER_SIZE));
  for (uint32_t o = 0; o < PREF_USER_SIZE; o += 4)
    EXPECT_EQ(pref_word(rec.data(), o), pref_word(want.data(), o)) << "word at 0x" << std::hex << o;
  ASSERT_EQ(clock, 0);
  EXPECT_EQ(now.tm_year, 2009);
  EXPECT_EQ(now.tm_mon, 0);
  EXPECT_EQ(now.tm_mday, 1);
  EXPECT_EQ(now.tm_hour, 0);
}

}  // namespace
