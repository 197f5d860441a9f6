// The movie playback screen's CAVLC test on the player rig (a FAT card
// image with x264 movies, the media database on it): without the CAVLC
// capability a CAVLC movie is unplayable and the open passes over it to the
// next movie; with the capability (the camcorder's start value) it opens.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kernel.h"
#include "src/app/storage/app_dmf.h"
#include "src/init/app_init.h"
#include "src/app/pback/app_pback.h"
#include "src/app/framework/app_pipe.h"
#include "src/app/framework/app_record.h"
#include "src/app/playback/pb_video.h"
#include "src/mwcore/wstr.h"
#include "tests/mw/player/plyr_rig.h"

namespace {

struct Opened {
  std::string name;  // the movie the screen took, UTF-8
  std::string log;
};

// The screen ready on the list's first movie (a CAVLC movie before a CABAC
// one); then its open with the capability byte given.
Opened open_first(uint8_t capability) {
  const plyrig::Movie cavlc =
      plyrig::make_movie("cavlc", "320x240", "30000/1001", 0.5, "-an -profile:v baseline -coder 0");
  const plyrig::Movie cabac = plyrig::make_movie("cabac", "320x240", "30000/1001", 0.5, "-an");
  EXPECT_EQ(cavlc.why, "");
  EXPECT_EQ(cabac.why, "");
  Opened out;
  if (!cavlc.why.empty() || !cabac.why.empty()) return out;
  plyrig::Options o;
  o.files = {{cavlc.path, "DCIM/100MEDIA/IMAG0001.MP4"}, {cabac.path, "DCIM/100MEDIA/IMAG0002.MP4"}};
  o.pipe = false;
  plyrig::run(o, [&] {
    app_pipe_reset();
    app_pback_reset();
    app_util_handles.fio_stream = plyrig::stream_id();
    app_record_reset();
    pb_video_reset();
    gsSysStatus.codec_limit = capability;
    app_record_get(APP_PB_VIDEO)->gflags |= AFLAGS_INIT | AFLAGS_START | AFLAGS_READY;
    sPBVideoCtrl.browse_dir = 1;
    const char16_t* first = u"D:\\DCIM\\100MEDIA\\IMAG0001.MP4";
    ASSERT_EQ(app_dmf_set_cur_file(2, first), 0);
    wstr_ncpy(sPBVideoStatus.curr_file.filename, first, 63);
    PB_Video_Func_FileOpen(0);
    for (const char16_t* c = sPBVideoStatus.curr_file.filename; *c; ++c) out.name += char(*c);
    PB_Video_Func_FileClose(0);
  });
  out.log = plyrig::log();
  std::remove(cavlc.path.c_str());
  std::remove(cabac.path.c_str());
  return out;
}

TEST(PbVideoCard, WithoutTheCavlcCapabilityACavlcMovieIsPassedOver) {
  const Opened r = open_first(0);
  EXPECT_NE(r.log.find("Not support CAVLC. Cannot playback it"), std::string::npos) << r.log;
  EXPECT_NE(r.log.find("open curr file error, check next/prev file"), std::string::npos) << r.log;
  EXPECT_EQ(r.name, "D:\\DCIM\\100MEDIA\\IMAG0002.MP4") << r.log;
}

TEST(PbVideoCard, WithTheCavlcCapabilityTheCavlcMovieOpens) {
  const Opened r = open_first(1);
  EXPECT_EQ(r.log.find("Not support CAVLC"), std::string::npos) << r.log;
  EXPECT_EQ(r.name, "D:\\DCIM\\100MEDIA\\IMAG0001.MP4") << r.log;
}

// Lists the skip over unplayable movies cannot leave by another movie: none
// at all, one movie cut short (its movie box lost), one CAVLC movie without
// the capability. The open ends at once with "no file" and the record
// screen's preview.
TEST(PbVideoCard, ASkipWithNoOtherMovieToTryEndsInThePreview) {
  const plyrig::Movie cavlc =
      plyrig::make_movie("lone", "320x240", "30000/1001", 0.5, "-an -profile:v baseline -coder 0");
  ASSERT_EQ(cavlc.why, "");
  const std::string cut = std::string(::testing::TempDir()) + "pb_video_card_" + std::to_string(getpid()) + ".mp4";
  ASSERT_EQ(std::system(("head -c 4096 '" + cavlc.path + "' > '" + cut + "'").c_str()), 0);
  struct Case {
    const char* what;
    std::vector<plyrig::CardFile> files;
  } cases[] = {
      {"no movie", {}},
      {"one movie cut short", {{cut, "DCIM/100MEDIA/IMAG0001.MP4"}}},
      {"one CAVLC movie", {{cavlc.path, "DCIM/100MEDIA/IMAG0001.MP4"}}},
  };
  for (const Case& c : cases) {
    plyrig::Options o;
    o.files = c.files;
    o.pipe = false;
    int amount = -9;
    plyrig::run(o, [&] {
      app_pipe_reset();
      app_pback_reset();
      app_util_handles.fio_stream = plyrig::stream_id();
      app_record_reset();
      pb_video_reset();
      gsSysStatus.codec_limit = 0;
      app_record_get(APP_PB_VIDEO)->gflags |= AFLAGS_INIT | AFLAGS_START | AFLAGS_READY;
      sPBVideoCtrl.browse_dir = 1;
      amount = app_dmf_get_file_amount(2);
      const char16_t* first = u"D:\\DCIM\\100MEDIA\\IMAG0001.MP4";
      if (amount > 0) {
        ASSERT_EQ(app_dmf_set_cur_file(2, first), 0);
        wstr_ncpy(sPBVideoStatus.curr_file.filename, first, 63);
      }
      PB_Video_Func_FileOpen(0);
    });
    const std::string log = plyrig::log();
    EXPECT_EQ(amount, int(c.files.size())) << c.what;
    EXPECT_NE(log.find("No valid video files"), std::string::npos) << c.what << "\n" << log;
    EXPECT_NE(log.find("HXC_GUI_Playback_NoFile(1)"), std::string::npos) << c.what << "\n" << log;
    EXPECT_NE(log.find("App_Func_Enter_Preview_Mode()"), std::string::npos) << c.what << "\n" << log;
    EXPECT_EQ(log.find("PB_Video_Func_FileOpen_Play("), std::string::npos) << c.what << "\n" << log;
  }
  std::remove(cavlc.path.c_str());
  std::remove(cut.c_str());
}

}  // namespace
