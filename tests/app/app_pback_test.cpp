// The application playback layer over the player: a movie on the card
// opened and played by app_pback_open, its position, the stop, and the
// names it refuses; the boot splash from the ROMFS shown by the photo
// player on the LCD until the boot screen's stop.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "kernel.h"
#include "sim/dsp/dsp.h"
#include "src/app/app_boot.h"
#include "src/app/app_init.h"
#include "src/app/app_pback.h"
#include "src/app/app_pback_fx.h"
#include "src/app/app_pipe.h"
#include "src/mw/core/mw_registry.h"
#include "src/mw/dmf/app_tbs.h"
#include "src/mw/dmf/tplist.h"
#include "src/mw/player/plyr.h"
#include "src/mw/player/plyr_photo.h"
#include "src/mw/player/plyr_video.h"
#include "tests/mw/player/plyr_rig.h"

namespace {

TEST(AppPback, OpenPlaysTheMovieToItsEndAndTheStopClosesIt) {
  const plyrig::Movie mv = plyrig::make_movie("pback", "640x480", "30000/1001", 2.0, "-an");
  ASSERT_EQ(mv.why, "");
  int opened = -9, stopped = -9, romfs = -9, romfs2 = -9, kind = -9;
  uint32_t at_a = 0, at_half = 0, at_idle = 9;
  bool eos = false;
  uint32_t state_after = 0;
  std::vector<std::string> shown;
  plyrig::Options o;
  o.files = {{mv.path, "DCIM/100MEDIA/IMAG0001.MP4"}};
  o.pipe = false;
  plyrig::run(o, [&] {
    app_pipe_reset();
    app_pback_reset();
    app_util_handles.fio_stream = plyrig::stream_id();
    at_idle = pback_get_play_time();
    romfs = app_pback_open(u"romfs:\\x.mp4", 2);
    romfs2 = app_pback_open(u"ROMFSX\\x.mp4", 2);
    kind = app_pback_get_file_kind(u"D:\\DCIM\\100MEDIA\\IMAG0001.MP4");
    opened = app_pback_open(u"D:\\DCIM\\100MEDIA\\IMAG0001.MP4", 2);
    dly_tsk(200);
    at_a = pback_get_play_time();
    dly_tsk(300);
    at_half = pback_get_play_time();
    eos = plyrig::wait_event(PLYR_MSG_EOS, 1, 10000);
    shown = plyrig::shown();
    stopped = app_pback_cmd(0x130, 0);
    state_after = plyr_video_state(plyr_video_rec(0));
    QMV_player_cmd(PLYR_TO_IDLE, mw_arg(app_plyr_video_pipe()), PLYR_PARAM_WAIT);
  });
  EXPECT_EQ(at_idle, 0u) << "no pipe: 0, not -1";
  EXPECT_EQ(romfs, -1);
  EXPECT_EQ(romfs2, -1) << "five characters compared";
  EXPECT_EQ(kind, 1);
  EXPECT_EQ(opened, 0) << plyrig::log();
  EXPECT_GT(at_a, 0u);
  EXPECT_NEAR(double(at_half) - double(at_a), 300.0, 40.0) << at_a << " then " << at_half;
  EXPECT_TRUE(eos);
  EXPECT_EQ(shown, mv.md5);
  EXPECT_EQ(stopped, 0);
  EXPECT_EQ(state_after, PLYR_V_CLOSED);
}

// A play list opened through the layer: its kind, the movie pipe playing
// both items to one end of stream, and the segment of a time in the
// second item with that item's name.
TEST(AppPback, PlayListOpensAndPlaysBothItemsAndNamesTheSegmentOfATime) {
  std::vector<plyrig::Movie> items;
  for (int i = 0; i < 2; ++i) {
    items.push_back(plyrig::make_movie("pbitem" + std::to_string(i), "640x480", "30000/1001", 1.0,
                                       std::string(i ? "-vf hflip " : "") + "-an"));
    ASSERT_EQ(items.back().why, "");
  }
  std::vector<std::string> want = items[0].md5;
  want.insert(want.end(), items[1].md5.begin(), items[1].md5.end());
  int kind = -9, opened = -9, seg0 = -9, seg1 = -9;
  bool eos = false;
  std::vector<std::string> shown;
  std::string name0, name1;
  plyrig::Options o;
  o.files = {{items[0].path, "DCIM/100MEDIA/TSRV0001.MP4"}, {items[1].path, "DCIM/100MEDIA/TSRV0002.MP4"}};
  o.dirs = {"DCIM", "DCIM/100MEDIA", "MISC"};
  o.pipe = false;
  o.playlists = true;
  plyrig::run(o, [&] {
    app_pipe_reset();
    app_pback_reset();
    app_util_handles.fio_stream = plyrig::stream_id();
    char16_t list[TPLIST_NAME_UNITS] = {};
    ASSERT_EQ(app_plist_create(list), 0);
    ASSERT_EQ(app_plist_open(list), 0);
    ASSERT_EQ(app_plist_add_file(list, 0, u"D:\\DCIM\\100MEDIA\\TSRV0001.MP4", 0), 0);
    ASSERT_EQ(app_plist_add_file(list, 0, u"D:\\DCIM\\100MEDIA\\TSRV0002.MP4", 0), 0);
    ASSERT_EQ(app_plist_close(0, 0), 0);
    kind = app_pback_get_file_kind(list);
    opened = app_pback_open(list, 2);
    eos = plyrig::wait_event(PLYR_MSG_EOS, 1, 10000);
    shown = plyrig::shown();
    char16_t n[64] = {};
    seg0 = pback_get_plist_seg(500, n);
    for (const char16_t* c = n; *c; ++c) name0.push_back(char(*c));
    seg1 = pback_get_plist_seg(1500, n);
    name1.clear();
    for (const char16_t* c = n; *c; ++c) name1.push_back(char(*c));
    app_pback_cmd(0x130, 0);
    QMV_player_cmd(PLYR_TO_IDLE, mw_arg(app_plyr_video_pipe()), PLYR_PARAM_WAIT);
  });
  EXPECT_EQ(kind, 4);
  EXPECT_EQ(opened, 0) << plyrig::log();
  EXPECT_TRUE(eos);
  EXPECT_EQ(plyrig::count(PLYR_MSG_EOS), 1);
  EXPECT_EQ(shown, want);
  EXPECT_EQ(seg0, 0);
  EXPECT_EQ(name0, "D:\\DCIM\\100MEDIA\\TSRV0001.MP4");
  EXPECT_EQ(seg1, 1);
  EXPECT_EQ(name1, "D:\\DCIM\\100MEDIA\\TSRV0002.MP4");
}

// The boot screen's splash: Z:\power_on_generic.jpg of the ROMFS opened by
// App_Boot_Open_File goes to the photo pipe, which the layer creates; the
// LCD then shows the picture (it fills the 960x540 LCD one to one), and the
// screens' stop (0x130, 0) takes the photo pipe back to PLAY without a
// picture.
TEST(AppPback, BootSplashShowsTheRomPictureUntilTheStop) {
  const std::string splash = std::string(VIREO_SOURCE_DIR) + "/gui/demoapp/romfs/power_on_generic.jpg";
  const std::string png = ::testing::TempDir() + "app_pback_splash_" + std::to_string(getpid()) + ".png";
  int opened = -9, stopped = -9, messages = 0;
  int32_t shown = -1, after = -1;
  bool written = false;
  plyrig::Options o;
  o.pipe = false;
  plyrig::run(o, [&] {
    app_pipe_reset();
    app_pback_reset();
    app_util_handles.fio_stream = plyrig::stream_id();
    plyrig::display_up();
    if (::testing::Test::HasFatalFailure()) return;
    opened = App_Boot_Open_File(APP_BOOT_SPLASH_FILE);
    plyrig::wait_event(PLYR_MSG_PHOTO_OPENED, 1, 10000);
    messages = plyrig::count(PLYR_MSG_PHOTO_OPENED);
    const int32_t pipe = app_plyr_photo_pipe();
    shown = QMV_player_cmd(PLYR_PHOTO_STATE, mw_arg(pipe), 0);
    plyrig::lcd_shows_decoder();
    dly_tsk(40);
    written = plyrig::model().write_png(0, png);
    stopped = app_pback_cmd(0x130, 0);
    after = QMV_player_cmd(PLYR_PHOTO_STATE, mw_arg(pipe), 0);
    QMV_player_cmd(PLYR_TO_IDLE, mw_arg(pipe), PLYR_PARAM_WAIT);
  });
  EXPECT_EQ(opened, 0);
  EXPECT_EQ(messages, 1);
  EXPECT_EQ(shown, PLYR_PH_SHOWN) << plyrig::log();
  ASSERT_TRUE(written);
  std::string why;
  EXPECT_GT(plyrig::screen_psnr(splash, png, "null", "gray", &why), 38.0) << why;
  EXPECT_EQ(stopped, 0);
  EXPECT_EQ(after, PLYR_PH_PLAY);
  if (!std::getenv("PLYR_KEEP")) std::remove(png.c_str());
}

// The picture effects on a photograph shown by the photo pipe: the cross
// fade of the image screen (255, 1000 ms at rate code 0: 29 frames of step
// 8) and its two ways off, a zoom with pan through the position check, the
// picture-in-picture buffers handed over once, the capture size's limit.
TEST(AppPbackFx, CrossFadeZoomPipAndCaptureSize) {
  uint32_t frames = 0, step = 0, off_layer = 9, off_player = 9, zoom = 0, pip = 9, cw = 0, ch = 0;
  int zoomed = -9, pip_r = -9, idle_zoom = -9;
  plyrig::Options o;
  o.pipe = false;
  plyrig::run(o, [&] {
    app_pipe_reset();
    app_pback_reset();
    app_pback_fx_reset();
    app_util_handles.fio_stream = plyrig::stream_id();
    plyrig::display_up();
    if (::testing::Test::HasFatalFailure()) return;
    idle_zoom = pback_zoom(0, 0, 200);
    app_pback_open(u"Z:\\power_on_generic.jpg", 0);
    plyrig::wait_event(PLYR_MSG_PHOTO_OPENED, 1, 10000);
    plyr_photo_t* p = plyr_photo_rec(0);
    pback_cross_effect(255, 1000);
    frames = p->frames;
    step = p->alpha_step;
    pback_cross_effect(0xffffffffu, 0xffffffffu);
    off_layer = p->frames;
    pback_cross_effect(255, 100);
    pback_cross_effect(0, 0);
    off_player = p->frames;
    zoomed = pback_zoom(8, 0, 200);
    zoom = uint32_t(p->zoom);
    pip_r = pback_enable_pip(1);
    pip = p->pip_enable;
    pback_set_capture_size(1920, 1080);
    pback_get_capture_size(&cw, &ch);
    app_pback_cmd(0x130, 0);
    QMV_player_cmd(PLYR_TO_IDLE, mw_arg(app_plyr_photo_pipe()), PLYR_PARAM_WAIT);
    if (app_plyr_video_pipe() >= 0) QMV_player_cmd(PLYR_TO_IDLE, mw_arg(app_plyr_video_pipe()), PLYR_PARAM_WAIT);
  });
  EXPECT_EQ(idle_zoom, 0) << "both pipes idle";
  EXPECT_EQ(frames, 29u);
  EXPECT_EQ(step, 8u);
  EXPECT_EQ(off_layer, 0u) << "(-1, -1) in this layer";
  EXPECT_EQ(off_player, 0u) << "(0, 0) in the photo player";
  EXPECT_EQ(zoomed, 0) << plyrig::log();
  EXPECT_EQ(zoom, 200u);
  EXPECT_EQ(pip_r, 0) << plyrig::log();
  EXPECT_EQ(pip, 1u);
  EXPECT_EQ(cw, 960u);
  EXPECT_EQ(ch, 720u);
}

}  // namespace
