// Capture from playback through the application playback layer: the
// shown photograph held by the photo player written as a new DCF JPEG,
// a paused movie's picture as a JPEG of quality 90 and as the movie's
// "THM" companion, the refusals, and a recorder that never finishes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kernel.h"
#include "src/fio/fs/ff.h"
#include "src/init/app_init.h"
#include "src/app/record/app_mux_format.h"
#include "src/app/pback/app_pback.h"
#include "src/app/pback/app_pback_fx.h"
#include "src/app/framework/app_pipe.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/dmf/app_tbs.h"
#include "src/mw/formats/exif/exifmux.h"
#include "src/mw/formats/fmt_media_info.h"
#include "src/mw/formats/iso/iso_demux.h"
#include "src/mw/formats/ts/avchddemux.h"
#include "src/mw/formats/mw_format.h"
#include "src/mw/player/plyr.h"
#include "src/mw/player/plyr_photo.h"
#include "src/mw/player/plyr_video.h"
#include "src/mw/recorder/av/rec_av.h"
#include "src/mw/recorder/core/rec_code.h"
#include "src/mw/recorder/core/rec_module.h"
#include "src/mw/recorder/photo/rec_pbcap.h"
#include "tests/mw/player/plyr_rig.h"
#include "tests/mw/formats/iso/iso_rig.h"
#include "tests/mw/formats/ts/ts_rig.h"
#include "tests/mw/recorder/still_algo_fake.h"
#include "tests/support/shell_out.h"

namespace {

std::string sh(const std::string& cmd, int* rc) { return vtest::shell_out(cmd, rc, vtest::Stderr::kKeep); }

bool have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}
bool have_tools() {
  for (const char* t : {"exiftool", "djpeg", "cjpeg", "identify", "ffmpeg", "mcopy"})
    if (!have(t)) return false;
  return true;
}
const char* kTools =
    "needs exiftool (libimage-exiftool-perl), djpeg and cjpeg (libjpeg-turbo-progs), identify (imagemagick), "
    "ffmpeg (ffmpeg) and mcopy (mtools)";

std::string tmp(const std::string& tag) {
  return ::testing::TempDir() + "pbcap_" + tag + "_" + std::to_string(getpid());
}

// A w x h photograph of ffmpeg's test pattern coded by cjpeg ("" on failure).
std::string make_jpeg(const std::string& tag, int w, int h) {
  const std::string ppm = tmp(tag) + ".ppm", jpg = tmp(tag) + ".jpg";
  int rc = 0;
  sh("ffmpeg -v error -y -f lavfi -i testsrc2=size=" + std::to_string(w) + "x" + std::to_string(h) + " -frames:v 1 '" +
         ppm + "' && cjpeg -quality 92 '" + ppm + "' > '" + jpg + "'",
     &rc);
  std::remove(ppm.c_str());
  return rc == 0 ? jpg : "";
}

// The playback-capture recorder as the application's start-up leaves it:
// the recorder module with the kind's one pipe, the EXIF muxer and the
// file stream in the application's ids.
void capture_recorder_up() {
  int id = -1;
  ASSERT_EQ(mw_module_register_cell(MW_CELL_IMG_ALGO, &stillfake::kAlgo, &id), 0);
  rec_module_reset();
  rec_pbcap_reset();
  ASSERT_EQ(mw_module_register_cell(MW_CELL_RECORDER, &rec_mw_module, &id), 0);
  uint32_t kind = 0, pipe = 0;
  ASSERT_EQ(QMV_recorder_cmd(MW_REC_REGISTER_IMPL, mw_arg_of(&rec_pbcap_impl), mw_arg_of(&kind)), 0);
  ASSERT_EQ(QMV_recorder_cmd(MW_REC_CREATE_PIPE, kind, mw_arg_of(&pipe)), 0);
  exifmux_reset();
  int fmt = -1;
  ASSERT_EQ(QMV_format_cmd(0xb3001001, mw_arg_of(fmt_exifmux_desc()), mw_arg_of(&fmt)), 0);
  ASSERT_EQ(fmt_exifmux_func(nullptr, MW_FMT_EXIF_SET_MPF_MODE, 2), 0);
  app_rec_ids_reset();
  app_rec_ids.pbcap = pipe;
  app_rec_ids.fmt[APP_FMT_EXIF] = fmt;
  app_rec_ids.io[APP_IO_FILE] = plyrig::stream_id();
}

void layer_up() {
  app_pipe_reset();
  app_pback_reset();
  app_pback_fx_reset();
  app_util_handles.fio_stream = plyrig::stream_id();
}

// Copies a card file out through the file API (inside the run): its host
// path, or "" when the card has no such file.
std::string copy_out(const char16_t* name, const std::string& tag) {
  FF_FILE* in = ff_fopen(name, "r");
  if (in == nullptr) return "";
  const std::string f = tmp(tag) + ".jpg";
  FILE* out = std::fopen(f.c_str(), "wb");
  std::vector<uint8_t> buf(65536);
  for (uint32_t n; (n = ff_fread(buf.data(), 1, uint32_t(buf.size()), in)) > 0;) std::fwrite(buf.data(), 1, n, out);
  std::fclose(out);
  ff_fclose(in);
  return f;
}

std::string djpeg_size(const std::string& f) {
  int rc = 0;
  return sh("djpeg -pnm '" + f + "' | head -c 20 | head -2 | tail -1", &rc);
}

// Luma PSNR of two pictures of one size (ffmpeg's psnr filter), 0 when
// ffmpeg failed.
double luma_psnr(const std::string& a, const std::string& b) {
  int rc = 0;
  const std::string out = sh("ffmpeg -v info -i '" + a + "' -i '" + b +
                                 "' -lavfi '[0:v]format=gray[x];[1:v]format=gray[y];[x][y]psnr' -f null - 2>&1 | "
                                 "grep -o 'average:[0-9.inf]*' | tail -1 | cut -d: -f2",
                             &rc);
  if (out.rfind("inf", 0) == 0) return 99.0;
  return std::atof(out.c_str());
}

}  // namespace

// The shown photograph (held by the photo player, as with picture-in-
// picture) captured at its own size: a new DCF JPEG next to it that
// exiftool validates, with a 160 x 120 thumbnail and the screennail of
// the capture size, the picture that was shown (luma PSNR against the
// original), and the photo shown again afterwards.
TEST(AppPbackCapture, StillCaptureOfTheShownPhotographWritesADcfJpeg) {
  ASSERT_TRUE(have_tools()) << kTools;
  const std::string src = make_jpeg("photo", 1600, 1200);
  ASSERT_FALSE(src.empty()) << "ffmpeg and cjpeg make the photograph";
  int pip = -9, opened = -9, cap = -9;
  int32_t state_after = -1;
  std::string out, size, validate, thumb, preview;
  plyrig::Options o;
  o.files = {{src, "DCIM/100MEDIA/IMAG0001.JPG"}};
  o.pipe = false;
  plyrig::run(o, [&] {
    layer_up();
    plyrig::display_up();
    if (::testing::Test::HasFatalFailure()) return;
    capture_recorder_up();
    if (::testing::Test::HasFatalFailure()) return;
    pip = pback_enable_pip(1);
    opened = app_pback_open(u"D:\\DCIM\\100MEDIA\\IMAG0001.JPG", 0);
    dly_tsk(300);
    pback_set_capture_size(640, 480);
    cap = pback_still_capture(0, 0, 0, 0, 1600, 1200);
    state_after = QMV_player_cmd(PLYR_PHOTO_STATE, mw_arg(app_plyr_photo_pipe()), 0);
    dly_tsk(100);
    out = copy_out(u"D:\\DCIM\\100MEDIA\\IMAG0002.JPG", "still");
    QMV_player_cmd(PLYR_TO_IDLE, mw_arg(app_plyr_photo_pipe()), PLYR_PARAM_WAIT);
  });
  EXPECT_EQ(pip, 0);
  EXPECT_EQ(opened, 0) << plyrig::log();
  EXPECT_EQ(cap, 0) << plyrig::log();
  EXPECT_EQ(state_after, PLYR_PH_SHOWN) << "the photo player is released after the capture";
  ASSERT_FALSE(out.empty()) << "IMAG0002.JPG written\n" << plyrig::log();
  EXPECT_EQ(djpeg_size(out), "1600 1200\n");
  int rc = 0;
  validate = sh("exiftool -validate -warning -a '" + out + "'", &rc);
  EXPECT_NE(validate.find("Validate                        : OK"), std::string::npos) << validate;
  thumb = sh("exiftool -b -ThumbnailImage '" + out + "' | djpeg -pnm | head -c 20 | head -2 | tail -1", &rc);
  EXPECT_EQ(thumb, "160 120\n");
  preview = sh("exiftool -b -MPImage2:PreviewImage '" + out + "' | djpeg -pnm | head -c 20 | head -2 | tail -1", &rc);
  EXPECT_EQ(preview, "640 480\n");
  const double psnr = luma_psnr(src, out);
  EXPECT_GT(psnr, 40.0) << "the capture is the shown photograph";
  std::remove(out.c_str());
  std::remove(src.c_str());
}

namespace {

struct MovieCap {
  int result = -9;
  std::string file;  // the file written, copied out
};

// A stand-in for the MTS demultiplexer: the ISO demultiplexer answering
// for names with the "MTS" extension, so that an MP4 movie of any size
// plays under an MTS name (RecordedAvchdClipGivesItsTdt plays a recorded
// clip through the AVCHD demultiplexer itself).
bool g_mts_standin = false;  // the stand-in answers (its registration outlives the run)
int mts_func(FMT_CONTEXT* h, uint32_t code, mw_arg param) {
  if (h == nullptr && code == MW_FMT_CHECK_EXT) {
    if (!g_mts_standin) return -1;
    const char16_t* n = mw_ptr<const char16_t>(param);
    size_t k = 0;
    while (n != nullptr && n[k] != 0) ++k;
    const bool mts = k >= 4 && n[k - 4] == u'.' && (n[k - 3] | 0x20) == u'm' && (n[k - 2] | 0x20) == u't' &&
                     (n[k - 1] | 0x20) == u's';
    return mts ? int(MEDIA_TYPE_MOVIE) : -1;
  }
  return fmt_isodemux_desc.func(h, code, param);
}
FMT_DESC g_mts_desc;
int g_mts_id = -1;

void mts_demux_up() {
  g_mts_standin = true;
  g_mts_desc = fmt_isodemux_desc;
  g_mts_desc.init = [] { return 0; };  // the ISO demultiplexer is set up already
  g_mts_desc.func = mts_func;
  if (g_mts_id < 0 || mw_registry.format[g_mts_id] != &g_mts_desc) {
    ASSERT_EQ(QMV_format_cmd(0xb3001001, mw_arg_of(&g_mts_desc), mw_arg_of(&g_mts_id)), 0);
  }
}

// A movie (w x h) on the card as `card` (under DCIM/100MEDIA) opened paused
// on its first picture through the layer, then the captures of the kinds
// given; the written files are fetched from the names given.
std::vector<MovieCap> capture_movie(const std::vector<uint32_t>& kinds, const std::vector<const char16_t*>& names,
                                    bool paused, std::string* log, const char* size = "640x480",
                                    const std::string& card = "IMAG0001.MP4") {
  std::vector<MovieCap> out(kinds.size());
  const plyrig::Movie mv = plyrig::make_movie("pbcap", size, "30000/1001", 2.0, "-an");
  EXPECT_EQ(mv.why, "");
  if (!mv.why.empty()) return out;
  plyrig::Options o;
  o.files = {{mv.path, "DCIM/100MEDIA/" + card}};
  o.pipe = false;
  std::u16string name = u"D:\\DCIM\\100MEDIA\\";
  for (char c : card) name += char16_t(c);
  plyrig::run(o, [&] {
    layer_up();
    capture_recorder_up();
    mts_demux_up();
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_EQ(app_pback_open(name.c_str(), paused ? 1 : 2), 0) << plyrig::log();
    dly_tsk(300);
    for (size_t i = 0; i < kinds.size(); ++i) {
      out[i].result = pback_capture(kinds[i]);
      dly_tsk(50);
      out[i].file = copy_out(names[i], "movie" + std::to_string(i));
    }
    app_pback_cmd(0x130, 0);
    QMV_player_cmd(PLYR_TO_IDLE, mw_arg(app_plyr_video_pipe()), PLYR_PARAM_WAIT);
  });
  g_mts_standin = false;
  *log = plyrig::log();
  std::remove(mv.path.c_str());
  return out;
}

}  // namespace

// A paused movie's picture: kind 0 writes a new JPEG of the movie's size
// at quality 90 (ImageMagick's estimate) that exiftool validates, with
// its thumbnail and screennail; kind 1 writes the movie's "THM" companion,
// a 160 x 120 JPEG that exiftool reads.
TEST(AppPbackCapture, PausedMovieGivesAJpegOfQuality90AndItsThm) {
  ASSERT_TRUE(have_tools()) << kTools;
  std::string log;
  const std::vector<MovieCap> r =
      capture_movie({0, 1}, {u"D:\\DCIM\\100MEDIA\\IMAG0002.JPG", u"D:\\DCIM\\100MEDIA\\IMAG0001.THM"}, true, &log);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].result, 0) << log;
  EXPECT_EQ(r[1].result, 0) << log;
  ASSERT_FALSE(r[0].file.empty()) << log;
  ASSERT_FALSE(r[1].file.empty()) << log;
  int rc = 0;
  EXPECT_EQ(djpeg_size(r[0].file), "640 480\n");
  EXPECT_EQ(sh("identify -format '%Q' '" + r[0].file + "'", &rc), "90");
  const std::string v = sh("exiftool -validate -warning -a '" + r[0].file + "'", &rc);
  EXPECT_NE(v.find("Validate                        : OK"), std::string::npos) << v;
  EXPECT_EQ(sh("exiftool -b -ThumbnailImage '" + r[0].file + "' | djpeg -pnm | head -c 20 | head -2 | tail -1", &rc),
            "160 120\n");
  EXPECT_EQ(djpeg_size(r[1].file), "160 120\n");
  EXPECT_EQ(sh("exiftool -s3 -FileType -ImageSize '" + r[1].file + "'", &rc), "JPEG\n160x120\n");
  for (const MovieCap& c : r) std::remove(c.file.c_str());
}

// The thumbnail file of an MTS movie is its "TDT" companion: a 16:9
// movie gives a 416 x 240 JPEG, which a second capture appends to (the
// file then holds both pictures, one after the other); exiftool reads it.
TEST(AppPbackCapture, PausedMtsMovieGivesItsTdtAndASecondCaptureAppends) {
  ASSERT_TRUE(have_tools()) << kTools;
  std::string log;
  const char16_t* tdt = u"D:\\DCIM\\100MEDIA\\IMAG0001.TDT";
  const std::vector<MovieCap> r = capture_movie({1, 1}, {tdt, tdt}, true, &log, "640x360", "IMAG0001.MTS");
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].result, 0) << log;
  EXPECT_EQ(r[1].result, 0) << log;
  ASSERT_FALSE(r[0].file.empty()) << log;
  ASSERT_FALSE(r[1].file.empty()) << log;
  int rc = 0;
  EXPECT_EQ(djpeg_size(r[0].file), "416 240\n");
  EXPECT_EQ(sh("exiftool -s3 -FileType -ImageSize '" + r[0].file + "'", &rc), "JPEG\n416x240\n");
  // The second capture's file: the first picture, then a second whole JPEG.
  std::ifstream a(r[0].file, std::ios::binary), b(r[1].file, std::ios::binary);
  const std::string one((std::istreambuf_iterator<char>(a)), {}), two((std::istreambuf_iterator<char>(b)), {});
  ASSERT_GT(two.size(), one.size());
  EXPECT_EQ(two.compare(0, one.size(), one), 0) << "the first picture stays in front";
  const std::string second = tmp("tdt_second") + ".jpg";
  std::ofstream(second, std::ios::binary) << two.substr(one.size());
  EXPECT_EQ(djpeg_size(second), "416 240\n");
  std::remove(second.c_str());
  for (const MovieCap& c : r) std::remove(c.file.c_str());
}

// An AVCHD clip as the camcorder records it (its AVCHD muxer fed from the
// encoder's rings with H.264 and AC-3, the clip information file beside it), opened paused by
// the real AVCHD demultiplexer: the capture writes the clip's "TDT"
// companion, a JPEG that djpeg and exiftool read back.
TEST(AppPbackCapture, RecordedAvchdClipGivesItsTdt) {
  ASSERT_TRUE(have_tools()) << kTools;
  const isorig::Video v = isorig::make_video("pbcap_mts", 60, 160, 96, 15, 2);
  ASSERT_FALSE(v.frames.empty()) << "x264 makes the pictures";
  const std::vector<std::vector<uint8_t>> ac3 = tsrig::make_ac3("pbcap_mts", 2.0, 48000, 2, 192);
  ASSERT_FALSE(ac3.empty()) << "ffmpeg makes the AC-3 frames";
  tsrig::Rec rec;
  rec.video = &v;
  rec.audio = &ac3;
  const tsrig::Result clip = tsrig::record(rec);
  ASSERT_EQ(clip.open_result, 0) << clip.log;
  ASSERT_EQ(clip.close_result, 0) << clip.log;
  ASSERT_FALSE(clip.bytes.empty());
  ASSERT_FALSE(clip.clpi.empty()) << "the clip information file";
  const std::string mts = tmp("clip") + ".MTS", ifo = tmp("clip") + ".IFO";
  std::ofstream(mts, std::ios::binary) << clip.bytes;
  std::ofstream(ifo, std::ios::binary) << clip.clpi;
  int result = -9;
  std::string out;
  plyrig::Options o;
  o.files = {{mts, "DCIM/100MEDIA/IMAG0001.MTS"}, {ifo, "DCIM/100MEDIA/IMAG0001.IFO"}};
  o.pipe = false;
  o.audio = true;
  plyrig::run(o, [&] {
    layer_up();
    capture_recorder_up();
    if (::testing::Test::HasFatalFailure()) return;
    fmt_avchddemux_reset();
    int id = -1;
    ASSERT_EQ(QMV_format_cmd(0xb3001001, mw_arg_of(&fmt_avchddemux_desc), mw_arg_of(&id)), 0) << plyrig::log();
    ASSERT_EQ(app_pback_open(u"D:\\DCIM\\100MEDIA\\IMAG0001.MTS", 1), 0) << plyrig::log();
    dly_tsk(300);
    result = pback_capture(1);
    dly_tsk(50);
    out = copy_out(u"D:\\DCIM\\100MEDIA\\IMAG0001.TDT", "mts_tdt");
    app_pback_cmd(0x130, 0);
    QMV_player_cmd(PLYR_TO_IDLE, mw_arg(app_plyr_video_pipe()), PLYR_PARAM_WAIT);
  });
  const std::string log = plyrig::log();
  EXPECT_NE(log.find("AVCHDDEMUX open"), std::string::npos) << log;
  EXPECT_EQ(result, 0) << log;
  ASSERT_FALSE(out.empty()) << "IMAG0001.TDT written\n" << log;
  int rc = 0;
  EXPECT_EQ(sh("exiftool -s3 -FileType '" + out + "'", &rc), "JPEG\n");
  const std::string size = djpeg_size(out);
  EXPECT_FALSE(size.empty()) << "djpeg decodes the companion";
  std::remove(out.c_str());
  std::remove(mts.c_str());
  std::remove(ifo.c_str());
}

// A movie that plays (not paused) cannot be captured: after 100 polls of
// 10 ms the call says so and writes nothing.
TEST(AppPbackCapture, PlayingMovieIsRefused) {
  std::string log;
  const std::vector<MovieCap> r = capture_movie({0}, {u"D:\\DCIM\\100MEDIA\\IMAG0002.JPG"}, false, &log);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].result, -1);
  EXPECT_TRUE(r[0].file.empty());
  EXPECT_NE(log.find("Player is not in video paused state"), std::string::npos) << log;
}

namespace {

// A recorder that takes the capture and stays busy for ever.
int stuck_cmd(uint32_t code, mw_arg, mw_arg) { return code == MW_REC_GET_STATE ? int(PBCAP_STATE_CAPTURE) : 0; }
int stuck_ok() { return 0; }
const MW_MODULE kStuckRecorder = {stuck_ok, nullptr, nullptr, nullptr, nullptr, stuck_cmd, nullptr};

}  // namespace

// The wait for the recorder is bounded: a capture that never finishes
// ends the call with -1 after 15 s, and the photo player is released.
TEST(AppPbackCapture, RecorderThatNeverFinishesEndsTheWait) {
  const std::string src = make_jpeg("stuck", 640, 480);
  ASSERT_FALSE(src.empty()) << "ffmpeg and cjpeg make the photograph";
  int cap = -9;
  int32_t state_after = -1;
  uint32_t waited = 0;
  plyrig::Options o;
  o.files = {{src, "DCIM/100MEDIA/IMAG0001.JPG"}};
  o.pipe = false;
  plyrig::run(o, [&] {
    layer_up();
    plyrig::display_up();
    if (::testing::Test::HasFatalFailure()) return;
    int id = -1;
    ASSERT_EQ(mw_module_register_cell(MW_CELL_RECORDER, &kStuckRecorder, &id), 0);
    app_rec_ids_reset();
    app_rec_ids.pbcap = 0;
    pback_enable_pip(1);
    ASSERT_EQ(app_pback_open(u"D:\\DCIM\\100MEDIA\\IMAG0001.JPG", 0), 0);
    dly_tsk(300);
    SYSTIM t0{}, t1{};
    get_tim(&t0);
    cap = pback_still_capture(0, 0, 0, 0, 640, 480);
    get_tim(&t1);
    waited = uint32_t(t1.ltime - t0.ltime);
    state_after = QMV_player_cmd(PLYR_PHOTO_STATE, mw_arg(app_plyr_photo_pipe()), 0);
    QMV_player_cmd(PLYR_TO_IDLE, mw_arg(app_plyr_photo_pipe()), PLYR_PARAM_WAIT);
  });
  EXPECT_EQ(cap, -1);
  EXPECT_GE(waited, 15000u);
  EXPECT_LT(waited, 17000u);
  EXPECT_EQ(state_after, PLYR_PH_SHOWN);
  EXPECT_NE(plyrig::log().find("pback_still_capture: the capture did not finish in 15000 ms"), std::string::npos)
      << plyrig::log();
  std::remove(src.c_str());
}
