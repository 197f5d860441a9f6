// The application playback layer over the player: a movie on the card
// opened and played by app_pback_open, its position, the stop, and the
// names it refuses; the boot splash from the ROMFS shown by the photo
// player on the LCD until the boot screen's stop.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kernel.h"
#include "sim/dsp/dsp.h"
#include "src/init/app_boot.h"
#include "src/mw/formats/avi/avidemux.h"
#include "src/init/app_init.h"
#include "src/app/pback/app_pback.h"
#include "src/app/pback/app_pback_fx.h"
#include "src/app/framework/app_pipe.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/dmf/app_tbs.h"
#include "src/mw/dmf/tplist.h"
#include "src/mw/player/plyr.h"
#include "src/mw/formats/iso/iso_demux.h"
#include "src/mw/player/plyr_photo.h"
#include "src/mw/player/plyr_sound.h"
#include "src/mw/player/plyr_thumb.h"
#include "src/mw/player/plyr_video.h"
#include "src/mw/formats/audio/auddemux.h"
#include "src/mw/formats/mw_format.h"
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

// The settings the layer passes through: each creates the pipe it needs
// and its command lands in that player (sound threshold, photo
// post-processing slots, the thumbnail player's fast mode, pictures and
// open flag), the photo stop only with a photo pipe, and the ISO
// demultiplexer's assigned-GOP table (five entries, a sixth refused).
TEST(AppPback, SettingsPassedThroughReachTheirPlayers) {
  int no_photo = -9, thd = -9, slot0 = -9, slot1 = -9, on = -9, off = -9, bad = -9, fast = -9, fail = -9, stop = -9,
      flag = -9, photo_stop = -9;
  int iso[6] = {-9, -9, -9, -9, -9, -9};
  uint32_t threshold = 0, mode = 0, open_flag = 9, on0 = 9, on1 = 9;
  std::string fail_name, stop_name;
  plyrig::Options o;
  o.pipe = false;
  o.assigned_gop = false;
  plyrig::run(o, [&] {
    app_pipe_reset();
    app_pback_reset();
    app_util_handles.fio_stream = plyrig::stream_id();
    plyrig::display_up();
    if (::testing::Test::HasFatalFailure()) return;
    no_photo = pback_photo_trigger_stop();
    EXPECT_LT(app_plyr_photo_pipe(), 0) << "the photo stop creates no pipe";
    thd = pback_set_sound_time_thd(1234);
    EXPECT_GE(app_plyr_sound_pipe(), 0);
    static const plyr_photo_postproc_t impl{};
    slot0 = pback_reg_postproc(reinterpret_cast<uintptr_t>(&impl));
    slot1 = pback_reg_postproc(reinterpret_cast<uintptr_t>(&impl));
    on = pback_enable_postproc(1, 1);
    off = pback_enable_postproc(0, 0);
    bad = pback_enable_postproc(99, 1);
    fast = app_pback_config_thm_fast_mode(5);
    fail = app_pback_set_thm_fail_fn(u"D:\\FAIL.JPG");
    stop = app_pback_set_thm_stop_fn(u"D:\\STOP.JPG");
    flag = app_pback_trigger_thm_stop();
    photo_stop = pback_photo_trigger_stop();
    threshold = plyr_sound_rec(0)->threshold;
    const plyr_photo_t* ph = plyr_photo_rec(0);
    on0 = ph->postproc_on[0];
    on1 = ph->postproc_on[1];
    const plyr_thumb_t* th = plyr_thumb_rec(0);
    mode = th->mode_word;
    open_flag = th->open_flag;
    for (const char16_t* c = th->open_name; *c; ++c) fail_name.push_back(char(*c));
    for (const char16_t* c = th->stop_name; *c; ++c) stop_name.push_back(char(*c));
    iso_udta_info_t e{};
    e.width = e.height = 0xffff;
    e.sample_delta = 1001;
    e.time_scale = 30000;
    e.M = 1;
    e.N = 15;
    e.idr_interval = 1;
    for (int& r : iso) r = pback_iso_func(reinterpret_cast<uintptr_t>(&e));
    for (int32_t pipe : {app_plyr_photo_pipe(), app_plyr_thumb_pipe(), app_plyr_sound_pipe()})
      if (pipe >= 0) QMV_player_cmd(PLYR_TO_IDLE, mw_arg(pipe), PLYR_PARAM_WAIT);
  });
  EXPECT_EQ(no_photo, 0);
  EXPECT_EQ(thd, 0);
  EXPECT_EQ(threshold, 1234u);
  EXPECT_EQ(slot0, 0);
  EXPECT_EQ(slot1, 1);
  EXPECT_EQ(on, 0);
  EXPECT_EQ(off, 0);
  EXPECT_EQ(bad, -1);
  EXPECT_EQ(on0, 0u);
  EXPECT_EQ(on1, 1u);
  EXPECT_EQ(fast, 0);
  EXPECT_EQ(mode, 5u);
  EXPECT_EQ(fail, 0);
  EXPECT_EQ(fail_name, "D:\\FAIL.JPG");
  EXPECT_EQ(stop, 0);
  EXPECT_EQ(stop_name, "D:\\STOP.JPG");
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(open_flag, 1u);
  EXPECT_EQ(photo_stop, 0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(iso[i], 0) << "entry " << i;
  EXPECT_EQ(iso[5], -1) << "a sixth entry";
}

// The photo open with display parameters: the card's picture goes to the
// photo pipe with the display record (the photo player keeps it and shows
// the picture); a movie is not opened this way (0, no pipe made).
TEST(AppPback, OpenWithDisplayGivesThePhotoPlayerItsDisplayRecord) {
  const std::string splash = std::string(VIREO_SOURCE_DIR) + "/gui/demoapp/romfs/power_on_generic.jpg";
  const plyrig::Movie mv = plyrig::make_movie("pbdisp", "320x240", "30", 0.5, "-an");
  ASSERT_EQ(mv.why, "");
  int movie = -9, opened = -9, romfs = -9;
  int32_t photo_after_movie = 0, state = -1;
  plyr_photo_disp_t kept{};
  plyrig::Options o;
  o.files = {{splash, "DCIM/100MEDIA/IMAG0001.JPG"}, {mv.path, "DCIM/100MEDIA/IMAG0002.MP4"}};
  o.pipe = false;
  plyrig::run(o, [&] {
    app_pipe_reset();
    app_pback_reset();
    app_util_handles.fio_stream = plyrig::stream_id();
    plyrig::display_up();
    if (::testing::Test::HasFatalFailure()) return;
    romfs = app_pback_open_with_display(1, 10, 20, 150, u"ROMFS:\\X.JPG", 100);
    movie = app_pback_open_with_display(1, 10, 20, 150, u"D:\\DCIM\\100MEDIA\\IMAG0002.MP4", 100);
    photo_after_movie = app_plyr_photo_pipe();
    opened = app_pback_open_with_display(1, 320, 240, 150, u"D:\\DCIM\\100MEDIA\\IMAG0001.JPG", 100);
    plyrig::wait_event(PLYR_MSG_PHOTO_OPENED, 1, 10000);
    const int32_t pipe = app_plyr_photo_pipe();
    state = QMV_player_cmd(PLYR_PHOTO_STATE, mw_arg(pipe), 0);
    kept = plyr_photo_rec(0)->disp;
    app_pback_cmd(0x130, 0);
    QMV_player_cmd(PLYR_TO_IDLE, mw_arg(pipe), PLYR_PARAM_WAIT);
  });
  EXPECT_EQ(romfs, -1);
  EXPECT_EQ(movie, 0);
  EXPECT_LT(photo_after_movie, 0) << "nothing opened for a movie";
  EXPECT_EQ(opened, 0);
  EXPECT_EQ(state, PLYR_PH_SHOWN) << plyrig::log();
  EXPECT_EQ(kept.mode, 1);
  EXPECT_EQ(kept.x, 320);
  EXPECT_EQ(kept.y, 240);
  EXPECT_EQ(kept.zoom, 150);
}

// While the thumbnail page is up (the thumbnail pipe in MULTI), a movie
// opens its thumbnail companion on the photo pipe; with the no-correlated
// byte set the movie itself opens on the video pipe.
TEST(AppPback, OnTheThumbnailPageAMovieOpensItsThumbnailCompanion) {
  const std::string thm = std::string(VIREO_SOURCE_DIR) + "/gui/demoapp/romfs/power_on_generic.jpg";
  const plyrig::Movie mv = plyrig::make_movie("pbthm", "320x240", "30", 0.5, "-an");
  ASSERT_EQ(mv.why, "");
  int thumb_state = -9, opened = -9, opened_movie = -9;
  int32_t video_at_thm = 0, photo_state = -1, video_after = -1;
  std::u16string shown;
  plyrig::Options o;
  o.files = {{mv.path, "DCIM/100MEDIA/IMAG0002.MP4"}, {thm, "DCIM/100MEDIA/IMAG0002.THM"}};
  o.pipe = false;
  plyrig::run(o, [&] {
    app_pipe_reset();
    app_pback_reset();
    app_util_handles.fio_stream = plyrig::stream_id();
    plyrig::display_up();
    if (::testing::Test::HasFatalFailure()) return;
    const int32_t thumb = app_create_plyr_thumb_pipe();
    thumb_state = QMV_player_cmd(PLYR_FUNC_PIPE_STATE, mw_arg(thumb), 0);
    opened = app_pback_open(u"D:\\DCIM\\100MEDIA\\IMAG0002.MP4", 0);
    plyrig::wait_event(PLYR_MSG_PHOTO_OPENED, 1, 10000);
    video_at_thm = app_plyr_video_pipe();
    photo_state = QMV_player_cmd(PLYR_PHOTO_STATE, mw_arg(app_plyr_photo_pipe()), 0);
    shown = plyr_photo_rec(0)->name;
    app_pback_cmd(0x130, 0);
    QMV_player_cmd(PLYR_TO_IDLE, mw_arg(app_plyr_photo_pipe()), PLYR_PARAM_WAIT);
    app_pback_set_no_correlated(1);
    opened_movie = app_pback_open(u"D:\\DCIM\\100MEDIA\\IMAG0002.MP4", 0);
    video_after = app_plyr_video_pipe();
    if (video_after >= 0) QMV_player_cmd(PLYR_TO_IDLE, mw_arg(video_after), PLYR_PARAM_WAIT);
    QMV_player_cmd(PLYR_TO_IDLE, mw_arg(thumb), PLYR_PARAM_WAIT);
  });
  EXPECT_EQ(thumb_state, int(PLYR_THUMB_STATE_MULTI));
  EXPECT_EQ(opened, 0) << plyrig::log();
  EXPECT_LT(video_at_thm, 0) << "the movie itself is not opened";
  EXPECT_EQ(photo_state, PLYR_PH_SHOWN) << plyrig::log();
  EXPECT_EQ(shown, u"D:\\DCIM\\100MEDIA\\IMAG0002.THM");
  EXPECT_EQ(opened_movie, 0);
  EXPECT_GE(video_after, 0) << "with the no-correlated byte the movie opens";
}

// A host file's bytes, and the same written to a new host file.
std::vector<uint8_t> host_bytes(const std::string& path) {
  std::vector<uint8_t> b;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    for (int c; (c = std::fgetc(f)) != EOF;) b.push_back(uint8_t(c));
    std::fclose(f);
  }
  return b;
}
std::string host_file(const std::string& name, const std::vector<uint8_t>& b) {
  const std::string p = plyrig::tmp(name);
  if (FILE* f = std::fopen(p.c_str(), "wb")) {
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
  }
  return p;
}
uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}
void put_be32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}

// Maker notes: a movie whose moov (ffmpeg writes it last) gets a user-data
// box with a maker-note box 'MKNT' of 12 bytes, and a JPEG with an EXIF
// maker note of 16 bytes and a device-setting description of 8 (the
// splash picture behind a hand-made APP1). Positions are of the bytes in
// the file.
TEST(AppPback, MakerNotesOfMoviesAndPicturesAreFound) {
  const plyrig::Movie mv =
      plyrig::make_movie("pbnote", "320x240", "30", 0.5, "-an -map_metadata -1 -fflags +bitexact -flags +bitexact");
  ASSERT_EQ(mv.why, "");
  std::vector<uint8_t> mp4 = host_bytes(mv.path);
  size_t at = 0, moov = 0;
  while (at + 8 <= mp4.size()) {
    if (be32(mp4, at + 4) == 0x6d6f6f76u) moov = at;  // 'moov'
    at += be32(mp4, at);
  }
  ASSERT_EQ(at, mp4.size());
  ASSERT_EQ(moov + be32(mp4, moov), mp4.size()) << "the moov is last";
  const std::string note = "maker-note-1";
  const uint32_t note_at = uint32_t(mp4.size()) + 16;
  for (uint32_t w : {uint32_t(16 + note.size()), 0x75647461u, uint32_t(8 + note.size()), 0x4d4b4e54u}) {
    mp4.resize(mp4.size() + 4);
    put_be32(mp4, mp4.size() - 4, w);
  }
  mp4.insert(mp4.end(), note.begin(), note.end());
  put_be32(mp4, moov, uint32_t(mp4.size() - moov));
  const std::string movie = host_file("pbnote.mp4", mp4);

  const std::vector<uint8_t> splash =
      host_bytes(std::string(VIREO_SOURCE_DIR) + "/gui/demoapp/romfs/power_on_generic.jpg");
  ASSERT_GT(splash.size(), 2u);
  // SOI, APP1 "Exif": II, IFD0 {ExifIFD at 26}, Exif IFD {MakerNote 16
  // bytes at 56, DeviceSettingDescription 8 bytes at 72}, the data.
  std::vector<uint8_t> tiff = {'I', 'I', 42,   0,    8, 0, 0, 0, 1, 0,    0x69, 0x87, 4, 0,  1, 0, 0, 0,  26,
                               0,   0,   0,    0,    0, 0, 0, 2, 0, 0x7c, 0x92, 7,    0, 16, 0, 0, 0, 56, 0,
                               0,   0,   0x0b, 0xa4, 7, 0, 8, 0, 0, 0,    72,   0,    0, 0,  0, 0, 0, 0};
  for (int i = 0; i < 24; ++i) tiff.push_back(uint8_t('a' + i));
  std::vector<uint8_t> jpg = {0xff, 0xd8, 0xff, 0xe1, 0, uint8_t(2 + 6 + tiff.size()), 'E', 'x', 'i', 'f', 0, 0};
  jpg.insert(jpg.end(), tiff.begin(), tiff.end());
  jpg.insert(jpg.end(), splash.begin() + 2, splash.end());
  const std::string picture = host_file("pbnote.jpg", jpg);

  int r_movie = -9, r_other_box = -9, r_code1 = -9, r_jpg_as_movie = -9, r_mkn = -9, r_dvc = -9, r_plain = -9;
  uint32_t a_movie = 1, s_movie = 1, a_other = 1, s_other = 1, a_mkn = 1, s_mkn = 1, a_dvc = 1, s_dvc = 1, a_plain = 1;
  plyrig::Options o;
  o.files = {{movie, "DCIM/100MEDIA/IMAG0001.MP4"},
             {picture, "DCIM/100MEDIA/IMAG0002.JPG"},
             {std::string(VIREO_SOURCE_DIR) + "/gui/demoapp/romfs/power_on_generic.jpg", "DCIM/100MEDIA/IMAG0003.JPG"}};
  o.pipe = false;
  plyrig::run(o, [&] {
    app_util_handles.fio_stream = plyrig::stream_id();
    plyrig::display_up();  // the EXIF demultiplexer registered
    if (::testing::Test::HasFatalFailure()) return;
    const char16_t* mp = u"D:\\DCIM\\100MEDIA\\IMAG0001.MP4";
    r_movie = app_pback_get_makernote_info(mp, 0x4d4b4e54u, &a_movie, &s_movie, 2);
    r_other_box = app_pback_get_makernote_info(mp, 0x4e4f4e45u, &a_other, &s_other, 2);  // 'NONE'
    r_code1 = app_pback_get_makernote_info(mp, 0x4d4b4e54u, nullptr, nullptr, 1);
    r_jpg_as_movie =
        app_pback_get_makernote_info(u"D:\\DCIM\\100MEDIA\\IMAG0002.JPG", 0x4d4b4e54u, nullptr, nullptr, 2);
    r_mkn = app_pback_get_exif_makernote_info(u"D:\\DCIM\\100MEDIA\\IMAG0002.JPG", &a_mkn, &s_mkn);
    r_dvc = app_pback_get_exif_dvcsetdesc_info(u"D:\\DCIM\\100MEDIA\\IMAG0002.JPG", &a_dvc, &s_dvc);
    r_plain = app_pback_get_exif_makernote_info(u"D:\\DCIM\\100MEDIA\\IMAG0003.JPG", &a_plain, nullptr);
  });
  const std::string log = plyrig::log();
  EXPECT_EQ(r_movie, 0) << log;
  EXPECT_EQ(a_movie, note_at);
  EXPECT_EQ(s_movie, note.size());
  EXPECT_EQ(r_other_box, -1);
  EXPECT_EQ(a_other, 0u);
  EXPECT_EQ(s_other, 0u);
  EXPECT_EQ(r_code1, -1);
  EXPECT_EQ(r_jpg_as_movie, -1);
  EXPECT_EQ(r_mkn, 0) << log;
  EXPECT_EQ(a_mkn, 12u + 56u);  // SOI, APP1 marker and length, "Exif\0\0"
  EXPECT_EQ(s_mkn, 16u);
  EXPECT_EQ(r_dvc, 0);
  EXPECT_EQ(a_dvc, 12u + 72u);
  EXPECT_EQ(s_dvc, 8u);
  EXPECT_EQ(r_plain, -1);
  EXPECT_EQ(a_plain, 0u);
  // The bytes at the positions given are the notes written.
  ASSERT_LE(size_t(a_movie) + s_movie, mp4.size());
  EXPECT_EQ(std::string(mp4.begin() + a_movie, mp4.begin() + a_movie + s_movie), note);
  ASSERT_LE(size_t(a_dvc) + s_dvc, jpg.size());
  EXPECT_EQ(std::string(jpg.begin() + a_mkn, jpg.begin() + a_mkn + s_mkn), "abcdefghijklmnop");
  EXPECT_EQ(std::string(jpg.begin() + a_dvc, jpg.begin() + a_dvc + s_dvc), "qrstuvwx");
}

// The boot screen's splash: Z:\power_on_generic.jpg of the ROMFS opened by
// App_Boot_Open_File goes to the photo pipe, which the layer creates; the
// LCD then shows the picture (it fills the 960x540 LCD one to one), and the
// screens' stop (0x130, 0) takes the photo pipe back to PLAY without a
// picture.
// An AVI's maker data is the INFO list's entry with the tag asked for
// (container code 25): ffmpeg's comment entry 'ICMT' stands in for it; a
// tag the list lacks is not found.
TEST(AppPback, MakerNoteOfAnAviIsItsInfoEntry) {
  const std::string avi = plyrig::tmp("pbnote.avi");
  const std::string note = "maker-note-avi";
  ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=30 -t 0.5 -c:v mjpeg "
                         "-metadata comment=" +
                         note + " -fflags +bitexact " + avi)
                            .c_str()),
            0)
      << "ffmpeg (package ffmpeg) makes the movie";
  const std::vector<uint8_t> bytes = host_bytes(avi);
  int r_note = -9, r_none = -9;
  uint32_t a_note = 1, s_note = 1, a_none = 1, s_none = 1;
  plyrig::Options o;
  o.files = {{avi, "DCIM/100MEDIA/IMAG0001.AVI"}};
  o.pipe = false;
  plyrig::run(o, [&] {
    app_util_handles.fio_stream = plyrig::stream_id();
    plyrig::display_up();
    if (::testing::Test::HasFatalFailure()) return;
    int avi_format = -1;  // the start-up registers the AVI demultiplexer beside the others
    ASSERT_EQ(QMV_format_cmd(0xb3001001, mw_arg_of(&fmt_avidemux_desc), mw_arg_of(&avi_format)), 0);
    const char16_t* mv = u"D:\\DCIM\\100MEDIA\\IMAG0001.AVI";
    r_note = app_pback_get_makernote_info(mv, 0x49434d54u, &a_note, &s_note, 25);  // 'ICMT'
    r_none = app_pback_get_makernote_info(mv, 0x4e4f4e45u, &a_none, &s_none, 25);  // 'NONE'
  });
  const std::string log = plyrig::log();
  ASSERT_EQ(r_note, 0) << log;
  ASSERT_GE(s_note, note.size());
  ASSERT_LE(size_t(a_note) + s_note, bytes.size());
  EXPECT_EQ(std::string(bytes.begin() + a_note, bytes.begin() + a_note + note.size()), note);
  EXPECT_EQ(r_none, -1);
  EXPECT_EQ(a_none, 0u);
  EXPECT_EQ(s_none, 0u);
  EXPECT_NE(log.find("Cannot found makernote"), std::string::npos) << log;
}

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

// Sounds and pictures through the layer: a WAV opened with mode 2 plays on
// the sound pipe; a file that is no picture or no sound under its name is
// refused before any pipe gets it ("Media is not valid").
TEST(AppPback, SoundOpensAndPlaysAndDamagedFilesAreRefused) {
  const std::string wav = ::testing::TempDir() + "pback_tone_" + std::to_string(getpid()) + ".wav";
  const std::string junk = ::testing::TempDir() + "pback_junk_" + std::to_string(getpid()) + ".bin";
  ASSERT_EQ(std::system(
                ("ffmpeg -v error -y -f lavfi -i sine=f=440:r=48000 -ac 2 -t 2 -c:a pcm_s16le '" + wav + "'").c_str()),
            0)
      << "ffmpeg (ffmpeg) makes the sound";
  {
    FILE* f = std::fopen(junk.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    for (int i = 0; i < 4096; ++i) std::fputc('j', f);
    std::fclose(f);
  }
  int sound = -9, bad_jpg = -9, bad_wav = -9;
  uint32_t state = 0;
  plyrig::Options o;
  o.files = {
      {wav, "DCIM/100MEDIA/TONE0001.WAV"}, {junk, "DCIM/100MEDIA/IMAG0009.JPG"}, {junk, "DCIM/100MEDIA/TONE0009.WAV"}};
  o.pipe = false;
  o.audio = true;
  plyrig::run(o, [&] {
    app_pipe_reset();
    app_pback_reset();
    app_util_handles.fio_stream = plyrig::stream_id();
    plyrig::display_up();
    if (::testing::Test::HasFatalFailure()) return;
    auddemux_reset();
    int id = -1;
    ASSERT_EQ(QMV_format_cmd(0xb3001001, mw_arg_of(&fmt_wavdemux_desc), mw_arg_of(&id)), 0);
    bad_jpg = app_pback_open(u"D:\\DCIM\\100MEDIA\\IMAG0009.JPG", 0);
    bad_wav = app_pback_open(u"D:\\DCIM\\100MEDIA\\TONE0009.WAV", 2);
    sound = app_pback_open(u"D:\\DCIM\\100MEDIA\\TONE0001.WAV", 2);
    dly_tsk(300);
    state = uint32_t(QMV_player_cmd(PLYR_SOUND_STATE, mw_arg(app_plyr_sound_pipe()), 0));
    QMV_player_cmd(PLYR_TO_IDLE, mw_arg(app_plyr_sound_pipe()), PLYR_PARAM_WAIT);
  });
  std::remove(wav.c_str());
  std::remove(junk.c_str());
  EXPECT_EQ(sound, 0) << plyrig::log();
  EXPECT_EQ(state, uint32_t{PLYR_S_PLAY});
  EXPECT_EQ(bad_jpg, -1);
  EXPECT_EQ(bad_wav, -1);
  EXPECT_NE(plyrig::log().find("app_pback_open: Media is not valid"), std::string::npos);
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
