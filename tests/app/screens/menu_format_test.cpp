// "Format" from the menu on a card image of the file API's rig: the menu
// item's confirming choice formats the card through the asynchronous
// operation (fsck.fat -n finds the volume clean and the old file gone),
// the processing bar runs until the completion message; a write-protected
// card gets the card warning (twice, then it stops with the touch lock)
// and is left as it was.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "src/mwcore/mw_slot.h"
#include "src/app/framework/app_async.h"
#include "src/app/screens/app_menu.h"
#include "src/app/screens/app_menu_item.h"
#include "src/app/framework/app_msg.h"
#include "src/app/record/app_func.h"
#include "src/app/framework/app_record.h"
#include "src/app/hxc/hxc_flash.h"
#include "src/app/framework/app_timer.h"
#include "src/app/hxc/hxc_audio.h"
#include "src/app/input/hxc_button.h"
#include "src/app/screens/hxc_gui.h"
#include "src/app/framework/hxc_pref.h"
#include "src/fio/fs/ff.h"
#include "src/mwcore/mqueue.h"
#include "tests/fio/ff_rig.h"

namespace {

std::string run_cmd(const std::string& cmd, int* status) {
  std::string out;
  if (FILE* p = popen((cmd + " 2>&1").c_str(), "r")) {
    char b[256];
    while (std::fgets(b, sizeof b, p)) out += b;
    *status = pclose(p);
  }
  return out;
}

bool file_on_card(const char* path) {
  FF_FILE* f = ff_fopen(path, "r");
  if (!f) return false;
  ff_fclose(f);
  return true;
}

// The menu screen current over the record screen, on the card of drive D:.
void menu_up() {
  static uint8_t image[PREF_USER_SIZE];
  HXC_Preference_Init_DefaultPref();
  std::memcpy(image, HXC_Preference_Default(), PREF_USER_SIZE);
  app_record_reset();
  app_sys_status_init(image);
  menu_tree_reset();
  app_menu_reset();
  hxc_gui_reset();
  HXC_Audio_Reset();
  ASSERT_EQ(app_msg_init(), 0);
  app_init_timer_service();
  // The asynchronous operation manager runs the format in its own task.
  mqueue_table_init();
  app_async_op_reset();
  ASSERT_EQ(app_async_op_init(), 0);
  app_set_cur_index(APP_MAIN);
  App_Change_Mode(APP_REC);
  // The record screen's flash-charge poll (the flash never gets ready
  // here) is not part of these tests' timers.
  app_timer_unregister(HXC_FLASH_TIMER_CLASS, App_Func_Timer_Flash);
  App_Change_Mode(APP_MENU);
  ASSERT_EQ(app_get_cur_index(), APP_MENU);
  gsSysCardStatus.cur_slot = 4;  // D:
}

std::string card_with_a_file() {
  ffrig::reset();
  const std::string img = ffrig::mkfs("menu_format.img", 16, "16");
  ffrig::add_image('D', img, "16");
  return img;
}

TEST(MenuFormat, ConfirmFormatsTheCardWithTheProcessingBar) {
  ASSERT_EQ(std::system("command -v fsck.fat >/dev/null"), 0) << "needs fsck.fat (Debian package dosfstools)";
  const std::string img = card_with_a_file();
  ffrig::boot([] {
    FF_FILE* f = ff_fopen("D:\\OLD.TXT", "w");
    ASSERT_NE(f, nullptr);
    ff_fwrite("old", 1, 3, f);
    ff_fclose(f);
    menu_up();
    EXPECT_EQ(MENU_Exec(&menu_format, 1), 0) << "the cancelling choice does nothing";
    EXPECT_TRUE(file_on_card("D:\\OLD.TXT"));
    EXPECT_EQ(MENU_Exec(&menu_format, 0), 0);
    EXPECT_EQ(HXC_GUI_ProcessingBar_State()->show, 1);
    EXPECT_EQ(app_timer_count(4), 1) << "the bar turns on timer class 4";
    app_timer_dispatch(4);
    EXPECT_EQ(HXC_GUI_ProcessingBar_State()->frame, GUI_PBAR_FIRST + 1);
    uint32_t w = 0;
    ASSERT_EQ(app_msg_receive_timeout(&w, 1000), 0);
    EXPECT_EQ(w, HMSG_ASYNC_OPR_FINISH);
    EXPECT_EQ(App_Menu_On_Message(w), 0);
    EXPECT_EQ(HXC_GUI_ProcessingBar_State()->show, 0) << "hidden at the completion";
    EXPECT_EQ(app_timer_count(4), 0);
    EXPECT_FALSE(file_on_card("D:\\OLD.TXT"));
    ff_sync_drive('D', 0);
  });
  int status = 0;
  const std::string out = run_cmd("fsck.fat -n '" + img + "'", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out.find("OLD"), std::string::npos) << out;
}

TEST(MenuFormat, AWriteProtectedCardShowsCardLockedTwiceAndIsNotFormatted) {
  card_with_a_file();
  ffrig::slots['D' - 'A'].write_protect = false;
  ffrig::boot([] {
    FF_FILE* f = ff_fopen("D:\\OLD.TXT", "w");
    ASSERT_NE(f, nullptr);
    ff_fclose(f);
    ffrig::slots['D' - 'A'].write_protect = true;
    menu_up();
    gsSysStatus.card_wp = 1;
    EXPECT_EQ(MENU_Exec(&menu_format, 0), -1);
    EXPECT_EQ(HXC_Audio_Played(4), 1u);
    EXPECT_EQ(app_timer_count(2), 1) << "the card warning blinks";
    EXPECT_EQ(app_timer_count(4), 1) << "touch stays off until it ends";
    for (int i = 0; i < 6; ++i) app_timer_dispatch(2);
    // The record screen, current again, polls its flash in the same class.
    app_timer_unregister(HXC_FLASH_TIMER_CLASS, App_Func_Timer_Flash);
    EXPECT_EQ(app_timer_count(2), 0);
    EXPECT_EQ(app_timer_count(4), 0);
    EXPECT_TRUE(file_on_card("D:\\OLD.TXT"));
    // The asynchronous format itself refuses the locked card as a failure.
    gsSysStatus.card_wp = 0;
    EXPECT_EQ(MENU_Exec(&menu_format, 0), 0);
    uint32_t w = 0;
    ASSERT_EQ(app_msg_receive_timeout(&w, 1000), 0);
    EXPECT_EQ(w, HMSG_ASYNC_OPR_FAILED);
    EXPECT_TRUE(file_on_card("D:\\OLD.TXT"));
  });
}

// The card format screen (record 11): its popup answered "Yes" with the
// keys formats the card and shows the bar until the completion, then goes
// back to the screen it was opened from.
TEST(MenuFormat, TheFormatScreensPopupFormatsOnYes) {
  ASSERT_EQ(std::system("command -v fsck.fat >/dev/null"), 0) << "needs fsck.fat (Debian package dosfstools)";
  const std::string img = card_with_a_file();
  ffrig::boot([] {
    FF_FILE* f = ff_fopen("D:\\OLD.TXT", "w");
    ASSERT_NE(f, nullptr);
    ff_fclose(f);
    menu_up();
    App_Change_Mode(APP_FORMAT_PBAR);
    ASSERT_EQ(app_get_cur_index(), APP_FORMAT_PBAR);
    app_record_t* fmt = app_record_get(APP_FORMAT_PBAR);
    EXPECT_EQ(fmt->on_message(HMSG_KEY_DOWN + HXC_KEY_LEFT), 0);
    EXPECT_EQ(fmt->on_message(HMSG_KEY_DOWN + HXC_KEY_ENTER), 0);  // "Yes"
    EXPECT_EQ(HXC_GUI_ProcessingBar_State()->show, 1);
    EXPECT_NE(fmt->gflags & APP_GFLAG_BUSY, 0u) << "busy while formatting";
    uint32_t w = 0;
    ASSERT_EQ(app_msg_receive_timeout(&w, 1000), 0);
    EXPECT_EQ(w, HMSG_ASYNC_OPR_FINISH);
    EXPECT_EQ(fmt->on_message(w), 0);
    EXPECT_EQ(app_get_cur_index(), APP_MENU);
    EXPECT_EQ(HXC_GUI_ProcessingBar_State()->show, 0);
    EXPECT_FALSE(file_on_card("D:\\OLD.TXT"));
    ff_sync_drive('D', 0);
  });
  int status = 0;
  const std::string out = run_cmd("fsck.fat -n '" + img + "'", &status);
  EXPECT_EQ(status, 0) << out;
}

}  // namespace
