// The playback screens on the whole camcorder (its DSP and ROMFS partitions
// in NAND, a card with movies made by ffmpeg): the play key of the record
// screen opens the chooser, Left and Enter the video playback screen,
// which opens the list's movie on its first frame; the play toggle plays
// it through the video player to its end, and the screen shows its first
// frame again. Keys go through the control channel's key command; what the
// screens do is read from the camcorder's log.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "sim/dsp/dec_unit.h"
#include "sim/dsp/dsp.h"
#include "sim/dsp/dsp_nand.h"
#include "sim/dsp/png_io.h"
#include "sim/harness/camcorder.h"
#include "sim/program/control.h"
#include "sim/soc/dai.h"
#include "tests/system/system_util.h"

namespace {

using systest::sh;

std::vector<uint8_t> build_file(const std::string& name) {
  std::ifstream in(std::string(VIREO_BUILD_DIR) + "/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

uint32_t be32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8 |
         uint8_t(b[at + 3]);
}
void put32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = char(v >> (24 - 8 * i));
}

// Gives an ffmpeg MP4 (its movie box last) the camcorder's maker box, as
// the camcorder's own recordings carry it: the GOP (M 1, N 15, an IDR each
// GOP), the scan (1 frames) and the frame clock of 29.97 fps.
// The demuxer takes the GOP of other makers' files from a table the
// camcorder's start-up does not fill. False when the file is not so.
bool tag_as_camcorder(const std::string& path, uint8_t scan) {
  std::string b = systest::read_file(path);
  size_t at = 0, moov = std::string::npos;
  while (at + 8 <= b.size()) {
    const uint32_t size = be32(b, at);
    if (size < 8 || at + size > b.size()) return false;
    if (b.compare(at + 4, 4, "moov") == 0) moov = at;
    at += size;
  }
  if (moov == std::string::npos || moov + be32(b, moov) != b.size()) return false;
  std::string box(8 + 36, '\0');
  put32(box, 0, 8 + 36);
  box.replace(4, 4, "udta");
  put32(box, 8, 36);
  box.replace(12, 4, "TSRA");
  box[16] = 0, box[17] = 16, box[18] = 0, box[19] = 9;  // aspect 16:9
  box[20] = char(scan), box[21] = 1, box[22] = 15, box[23] = 0;
  put32(box, 24, 1);       // IDR interval
  put32(box, 28, 6006);    // frame tick
  put32(box, 32, 180000);  // clock
  put32(box, 36, 0);
  put32(box, 40, 0);
  // Right behind the movie header, before the tracks that need the GOP;
  // the media data in front keeps its offsets.
  const size_t mvhd = moov + 8;
  if (b.compare(mvhd + 4, 4, "mvhd") != 0) return false;
  b.insert(mvhd + be32(b, mvhd), box);
  put32(b, moov, be32(b, moov) + uint32_t(box.size()));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(b.data(), std::streamsize(b.size()));
  return bool(out);
}

// A FAT card image with the movies as DCIM/100MEDIA/IMAG0001.MP4 and on.
// Each movie is an ffmpeg command's output arguments (x264 in MP4).
std::string make_card(const std::string& img, const std::vector<std::string>& movies) {
  if (!sh("command -v ffmpeg >/dev/null")) return "ffmpeg (package ffmpeg) is needed for this test";
  if (!sh("command -v mkfs.fat >/dev/null && command -v mcopy >/dev/null"))
    return "mkfs.fat (dosfstools) and mcopy (mtools) are needed for this test";
  unlink(img.c_str());
  if (!sh("mkfs.fat -F 16 -s 32 -C " + img + " 262144 >/dev/null")) return "mkfs.fat failed";
  if (!sh("MTOOLS_SKIP_CHECK=1 mmd -i " + img + " ::/DCIM ::/DCIM/100MEDIA")) return "mmd failed";
  for (size_t i = 0; i < movies.size(); ++i) {
    const std::string mp4 = systest::scratch("vireo_pbsys_", std::to_string(i) + ".mp4");
    char name[32];
    std::snprintf(name, sizeof name, "IMAG%04zu.MP4", i + 1);
    if (!movies[i].empty()) {
      // Silent unless the arguments name their own audio codec.
      const std::string audio = movies[i].find("-c:a") == std::string::npos ? " -an" : "";
      if (!sh("ffmpeg -loglevel error -y " + movies[i] + audio +
              " -c:v libx264 -pix_fmt yuv420p -bf 0 -g 15 -keyint_min 15 -sc_threshold 0 " + mp4))
        return "ffmpeg failed for: " + movies[i];
      if (!tag_as_camcorder(mp4, 1)) return "not an MP4 with its movie box last: " + movies[i];
    }
    if (movies[i].empty() && !sh(": > " + mp4)) return "cannot make an empty file";
    if (!sh("MTOOLS_SKIP_CHECK=1 mcopy -i " + img + " " + mp4 + " ::/DCIM/100MEDIA/" + name))
      return std::string("mcopy failed for ") + name;
    unlink(mp4.c_str());
  }
  return "";
}

// A photo of the card: its size and whether it is protected (read-only).
struct Photo {
  unsigned w, h;
  bool protect = false;
};

// A FAT card image with the photos as DCIM/100MEDIA/IMAG0001.JPG and on:
// ffmpeg's test picture coded by cjpeg, copied with mcopy, protection set
// with mattrib +r.
std::string make_photo_card(const std::string& img, const std::vector<Photo>& photos) {
  if (!sh("command -v ffmpeg >/dev/null")) return "ffmpeg (package ffmpeg) is needed for this test";
  if (!sh("command -v cjpeg >/dev/null")) return "cjpeg (package libjpeg-turbo-progs) is needed for this test";
  if (!sh("command -v mkfs.fat >/dev/null && command -v mcopy >/dev/null && command -v mattrib >/dev/null"))
    return "mkfs.fat (dosfstools) and mcopy, mattrib (mtools) are needed for this test";
  unlink(img.c_str());
  if (!sh("mkfs.fat -F 16 -s 32 -C " + img + " 262144 >/dev/null")) return "mkfs.fat failed";
  if (!sh("MTOOLS_SKIP_CHECK=1 mmd -i " + img + " ::/DCIM ::/DCIM/100MEDIA")) return "mmd failed";
  for (size_t i = 0; i < photos.size(); ++i) {
    const std::string ppm = systest::scratch("vireo_pbsys_", std::to_string(i) + ".ppm");
    const std::string jpg = systest::scratch("vireo_pbsys_", std::to_string(i) + ".jpg");
    const std::string size = std::to_string(photos[i].w) + "x" + std::to_string(photos[i].h);
    if (!sh("ffmpeg -loglevel error -y -f lavfi -i testsrc=size=" + size + " -frames:v 1 " + ppm))
      return "ffmpeg failed for " + size;
    if (!sh("cjpeg -quality 85 -outfile " + jpg + " " + ppm)) return "cjpeg failed for " + size;
    unlink(ppm.c_str());
    char name[32];
    std::snprintf(name, sizeof name, "IMAG%04zu.JPG", i + 1);
    if (!sh("MTOOLS_SKIP_CHECK=1 mcopy -i " + img + " " + jpg + " ::/DCIM/100MEDIA/" + name))
      return std::string("mcopy failed for ") + name;
    unlink(jpg.c_str());
    if (photos[i].protect && !sh("MTOOLS_SKIP_CHECK=1 mattrib -i " + img + " +r ::/DCIM/100MEDIA/" + name))
      return std::string("mattrib failed for ") + name;
  }
  return "";
}

class PlaybackOnCamcorder : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::vector<uint8_t> dsp_part = build_file("dsp.bin"), rom = build_file("romfs.bin");
    ASSERT_FALSE(dsp_part.empty());
    ASSERT_FALSE(rom.empty());
    ASSERT_EQ(dsp::program_dsp_partition(cam_.nand(), dsp_part), "");
    ASSERT_EQ(dsp::program_fw_partition(cam_.nand(), 9, rom), "");
  }
  void TearDown() override {
    if (const char* dump = std::getenv("VIREO_PB_TRANSCRIPT")) {
      std::ofstream(dump) << cam_.transcript();
    }
    if (cam_.machine().powered()) cam_.power_cut();
    unlink(img_.c_str());
  }
  // Boots with the card in the slot.
  void boot_with(const std::vector<std::string>& movies) {
    const std::string why = make_card(img_, movies);
    ASSERT_EQ(why, "");
    boot();
  }
  void boot_with_photos(const std::vector<Photo>& photos) {
    const std::string why = make_photo_card(img_, photos);
    ASSERT_EQ(why, "");
    boot();
  }
  void boot() {
    ASSERT_TRUE(cam_.power_on()) << cam_.load_error();
    ASSERT_TRUE(cam_.wait_for("App_Rec_Start()", 40 * sim::kSec)) << cam_.transcript();
    ASSERT_EQ(ctl_.execute("card insert " + img_), "ok");
    ASSERT_TRUE(cam_.wait_for("Card inserted: D", 20 * sim::kSec)) << cam_.transcript();
    ASSERT_TRUE(systest::wait_touch_after_first_preview(cam_, 10 * sim::kSec)) << cam_.transcript();
    key("ROTATE");
  }
  // A key press and release; the log it caused.
  std::string key(const std::string& name, sim::Time after = 750 * sim::kMs) {
    const size_t from = cam_.transcript().size();
    EXPECT_EQ(ctl_.execute("key press " + name), "ok");
    cam_.run_for(150 * sim::kMs);
    EXPECT_EQ(ctl_.execute("key release " + name), "ok");
    cam_.run_for(after);
    return cam_.transcript().substr(from);
  }
  bool wait(const std::string& text, size_t from, sim::Time limit = 20 * sim::kSec) {
    return cam_.wait_for(text, limit, from);
  }
  // Makes a file read-only behind the database's back: through the file
  // system, with the shell's chmod (the camcorder keeps the mounted card's
  // directory in its caches, so a change written into the card image from
  // outside would not be seen).
  void make_read_only(const std::string& path) {
    const size_t from = cam_.transcript().size();
    cam_.type("chmod +R " + path + "\r");
    ASSERT_TRUE(wait("\\> ", from, 5 * sim::kSec)) << cam_.transcript().substr(from);
  }
  // Delete and the question's Yes (Left twice from No); the log it caused.
  std::string delete_yes(sim::Time after = 750 * sim::kMs) {
    const size_t from = cam_.transcript().size();
    key("IR_DELETE");
    key("LEFT");
    key("LEFT");
    key("ENTER", after);
    return cam_.transcript().substr(from);
  }
  // The card taken out, its write-protect switch set and put back.
  void reinsert_write_protected() {
    ASSERT_EQ(ctl_.execute("card eject"), "ok");
    cam_.run_for(2 * sim::kSec);
    ASSERT_EQ(ctl_.execute("card write-protect on"), "ok");
    const size_t from = cam_.transcript().size();
    ASSERT_EQ(ctl_.execute("card insert"), "ok");
    ASSERT_TRUE(wait("Card inserted: D", from)) << cam_.transcript().substr(from);
    cam_.run_for(2 * sim::kSec);
  }

  // The chooser's Left and Enter: the movie screen with the list's movie
  // opened.
  void open_movie_screen() {
    size_t from = cam_.transcript().size();
    key("IR_RETURN");
    ASSERT_TRUE(wait("App_PB_Main_Start()", from)) << cam_.transcript().substr(from);
    key("LEFT");
    from = cam_.transcript().size();
    key("ENTER");
    ASSERT_TRUE(wait("PB_Video_Func_FileOpen(nMode=0)", from)) << cam_.transcript().substr(from);
    cam_.run_for(2 * sim::kSec);
  }
  // The chooser's Right and Enter: the photo screen with the list's photo
  // decoded and shown.
  void open_photo_screen() {
    size_t from = cam_.transcript().size();
    key("IR_RETURN");
    ASSERT_TRUE(wait("App_PB_Main_Start()", from)) << cam_.transcript().substr(from);
    key("RIGHT");
    from = cam_.transcript().size();
    key("ENTER");
    ASSERT_TRUE(wait("PB_Image_Start()", from)) << cam_.transcript().substr(from);
    ASSERT_TRUE(wait("PB_Image_On_Message_JPEG_OPEN_COMPLETE()", from)) << cam_.transcript().substr(from);
    cam_.run_for(1 * sim::kSec);
  }
  // Channel 0's picture (960 x 240, kept in shot_) against ffmpeg's decode
  // of an input (its arguments) with a filter of ref_w x 240, placed at
  // column x0, over the rows from `top` to above `rows`: the PSNR in dB (0
  // when it cannot be had).
  double screen_psnr(const std::string& input, const std::string& filter, unsigned x0, unsigned rows,
                     unsigned ref_w = 960, unsigned top = 0) {
    const std::string shot = systest::scratch("vireo_pbsys_", "shot.png");
    const std::string ref = systest::scratch("vireo_pbsys_", "ref.rgb");
    EXPECT_EQ(ctl_.execute("screen 0 " + shot), "ok");
    EXPECT_TRUE(
        sh("ffmpeg -loglevel error -y " + input + " -frames:v 1 -vf " + filter + " -pix_fmt rgb24 -f rawvideo " + ref))
        << "ffmpeg (package ffmpeg) is needed for this test";
    unsigned w = 0, h = 0;
    std::vector<uint8_t>& rgb = shot_;
    rgb.clear();
    const bool read = dsp::read_png_rgb(shot, w, h, rgb);
    const std::string want = systest::read_file(ref);
    if (std::getenv("VIREO_PB_KEEP_SHOT") == nullptr) unlink(shot.c_str());
    unlink(ref.c_str());
    if (!read || w != 960 || h != 240 || want.size() != size_t(ref_w) * 240 * 3) return 0;
    double err = 0;
    for (unsigned y = top; y < rows; ++y)
      for (unsigned x = 0; x < ref_w; ++x)
        for (unsigned c = 0; c < 3; ++c) {
          const double d =
              double(rgb[(size_t(y) * w + x0 + x) * 3 + c]) - uint8_t(want[(size_t(y) * ref_w + x) * 3 + c]);
          err += d * d;
        }
    const double mse = err / (double(ref_w) * (rows - top) * 3);
    const double psnr = mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99;
    std::printf("%s on the panel: %.1f dB against ffmpeg's decode\n", input.c_str(), psnr);
    return psnr;
  }
  // The lines of a piece of the log that begin with a text, in order.
  static std::vector<std::string> lines(const std::string& log, const std::string& head) {
    std::vector<std::string> out;
    for (size_t p = 0; (p = log.find("[" + head, p)) != std::string::npos;) {
      const size_t e = log.find(']', p);
      out.push_back(log.substr(p + 1, e - p - 1));
      p = e;
    }
    return out;
  }

  std::string img_ = systest::scratch("vireo_pbsys_", "card.img");
  std::vector<uint8_t> shot_;  // the last screen (RGB, 960 x 240)
  harness::Camcorder cam_;
  simprog::Control ctl_{cam_};
};

// The play key, the chooser's Left and Enter: the video playback screen
// opens the movie on its first frame; Enter plays it to its end and the
// screen shows the first frame again.
TEST_F(PlaybackOnCamcorder, ChooserOpensTheMovieScreenWhichPlaysTheCardsMovieToItsEnd) {
  boot_with({"-f lavfi -i testsrc=size=1280x720:rate=30000/1001:duration=2"});
  size_t from = cam_.transcript().size();
  key("IR_RETURN");
  ASSERT_TRUE(wait("App_PB_Main_Start()", from)) << cam_.transcript().substr(from);
  key("LEFT", 2 * sim::kSec);
  // The language folder's background with the video half chosen fills the
  // panel (above the return button).
  const double bg =
      screen_psnr("-i " + std::string(VIREO_SOURCE_DIR) + "/gui/demoapp/romfs/english/app_pb_main_video.jpg",
                  "scale=960:240", 0, 170);
  EXPECT_GT(bg, 24.0) << "the chooser's background against ffmpeg's scaling";
  from = cam_.transcript().size();
  key("ENTER");
  ASSERT_TRUE(wait("PB_Video_Start()", from)) << cam_.transcript().substr(from);
  ASSERT_TRUE(wait("PB_Video_Func_FileOpen_Play(nMode= 0)", from)) << cam_.transcript().substr(from);
  cam_.run_for(2 * sim::kSec);
  from = cam_.transcript().size();
  key("ENTER");
  ASSERT_TRUE(wait("PB_Video_On_Button_Play(), sPBVideoStatus.curr_file.mode=3", from))
      << cam_.transcript().substr(from);
  ASSERT_TRUE(wait("PB_Video_On_Message(C0000003)", from, 30 * sim::kSec)) << cam_.transcript().substr(from);
  EXPECT_TRUE(wait("SYSTEM_MOVIE_OPTION_ONE", from)) << cam_.transcript().substr(from);
}

// Stepping through a list with an empty file and a movie cut short (its
// movie box lost) among good movies: the step passes over the unplayable
// ones, and each movie asks for the output mode of its width and scan.
TEST_F(PlaybackOnCamcorder, StepsPassOverUnplayableMoviesAndTheOutputFollowsTheWidth) {
  const std::string src = "-f lavfi -i testsrc=size=";
  ASSERT_EQ(
      make_card(img_,
                {src + "1280x720:rate=30000/1001:duration=0.5", "", src + "1920x1080:rate=30000/1001:duration=0.5",
                 src + "1024x576:rate=30000/1001:duration=0.5", src + "1280x720:rate=30000/1001:duration=0.5"}),
      "");
  const std::string cut = systest::scratch("vireo_pbsys_", "cut.mp4");
  ASSERT_TRUE(sh("MTOOLS_SKIP_CHECK=1 mcopy -o -i " + img_ + " ::/DCIM/100MEDIA/IMAG0005.MP4 " + cut +
                 " && truncate -s 4096 " + cut + " && MTOOLS_SKIP_CHECK=1 mcopy -o -i " + img_ + " " + cut +
                 " ::/DCIM/100MEDIA/IMAG0005.MP4"));
  unlink(cut.c_str());
  boot();
  open_movie_screen();
  const size_t from = cam_.transcript().size();
  // Each step closes and opens a movie on the player (several seconds).
  for (int i = 0; i < 4; ++i) key("RIGHT", 12 * sim::kSec);
  const std::string log = cam_.transcript().substr(from);
  const std::vector<std::string> checks = lines(log, "PB_Video_Do_Video_Width_Check(");
  const std::vector<std::string> modes = lines(log, "vout_mode=");
  ASSERT_GE(checks.size(), 3u) << log;
  ASSERT_EQ(modes.size(), checks.size()) << log;
  std::string seen;
  for (size_t i = 0; i < checks.size(); ++i) seen += checks[i] + " -> " + modes[i] + "\n";
  EXPECT_NE(seen.find("PB_Video_Do_Video_Width_Check(width=1920, mode=1) -> vout_mode=0,"), std::string::npos)
      << seen;  // 1080p
  EXPECT_NE(seen.find("PB_Video_Do_Video_Width_Check(width=1280, mode=1) -> vout_mode=1,"), std::string::npos)
      << seen;  // 720p
  // 1024 keeps the current mode.
  const size_t k = seen.find("PB_Video_Do_Video_Width_Check(width=1024, mode=1) -> vout_mode=");
  ASSERT_NE(k, std::string::npos) << seen;
  const std::string keep = seen.substr(k, seen.find('\n', k) - k);
  const size_t v = keep.find("vout_mode="), f = keep.find("fchan_mode=");
  EXPECT_EQ(std::atoi(keep.c_str() + v + 10), std::atoi(keep.c_str() + f + 11)) << keep;
  // The movie cut short and the empty file are passed over.
  EXPECT_NE(log.find("open curr file error, check next/prev file"), std::string::npos) << log;
  EXPECT_EQ(log.find("No valid video files"), std::string::npos) << log;
}

// The chooser opens with the movies in focus: Enter takes them at once;
// the movie screen's Playback key comes back to it, where a touch on the
// video half acts as Left then Enter and opens the movie screen.
TEST_F(PlaybackOnCamcorder, ChooserOpensOnTheMoviesAndATouchOnTheVideoHalfOpensTheMovieScreen) {
  boot_with({"-f lavfi -i testsrc=size=1280x720:rate=30000/1001:duration=0.5"});
  size_t from = cam_.transcript().size();
  key("IR_RETURN");
  ASSERT_TRUE(wait("App_PB_Main_Start()", from)) << cam_.transcript().substr(from);
  cam_.run_for(2 * sim::kSec);
  from = cam_.transcript().size();
  key("ENTER");
  std::string log = cam_.transcript().substr(from);
  EXPECT_NE(log.find("App_PB_Main_On_Button_Enter"), std::string::npos) << log;
  ASSERT_TRUE(wait("PB_Video_Start()", from)) << cam_.transcript().substr(from);
  cam_.run_for(2 * sim::kSec);
  from = cam_.transcript().size();
  key("KEY_1B");
  ASSERT_TRUE(wait("App_PB_Main_Start()", from)) << cam_.transcript().substr(from);
  cam_.run_for(2 * sim::kSec);
  from = cam_.transcript().size();
  ASSERT_EQ(ctl_.execute("touch 200 80"), "ok");  // screen (100, 80): the video half
  ASSERT_TRUE(wait("PB_Video_Start()", from)) << cam_.transcript().substr(from);
  log = cam_.transcript().substr(from);
  // The tap lands where it was made: the video half.
  const size_t t = log.find("App_PB_Main_On_Touch(x=");
  ASSERT_NE(t, std::string::npos) << log;
  EXPECT_EQ(log.compare(log.find(']', t) - 7, 7, "area=1)"), 0) << log;
  const size_t l = log.find("App_PB_Main_On_Button_Left"), e = log.find("App_PB_Main_On_Button_Enter");
  EXPECT_TRUE(t < l && l < e && e != std::string::npos) << log;
  EXPECT_NE(log.find("App_Change_Mode(6)"), std::string::npos) << log;
}

// The movie files on the card image (mdir's names), and fsck.fat -n on it.
std::string card_movies(const std::string& img) {
  const std::string out = systest::scratch("vireo_pbsys_", "mdir.txt");
  systest::sh("MTOOLS_SKIP_CHECK=1 mdir -b -i " + img + " ::/DCIM/100MEDIA >" + out + " 2>&1");
  std::string t = systest::read_file(out);
  unlink(out.c_str());
  return t;
}

// Delete, Left twice to Yes, Enter: the movie is gone from the card and the
// screen shows the list's movie on its first frame; the card checks clean.
TEST_F(PlaybackOnCamcorder, DeleteYesRemovesTheMovieFromTheCard) {
  ASSERT_TRUE(sh("command -v mdir >/dev/null && command -v fsck.fat >/dev/null"))
      << "mdir (mtools) and fsck.fat (dosfstools) are needed for this test";
  const std::string src = "-f lavfi -i testsrc=size=1280x720:rate=30000/1001:duration=0.5";
  boot_with({src, src, src});
  open_movie_screen();
  const size_t from = cam_.transcript().size();
  delete_yes(12 * sim::kSec);
  const std::string log = cam_.transcript().substr(from);
  ASSERT_NE(log.find("PB_Video_Do_Delete_Yes"), std::string::npos) << log;
  EXPECT_NE(log.find("HMSG_ASYNC_OPR_FINISH, n_PBVideo_Deleting=0"), std::string::npos) << log;
  EXPECT_NE(log.find("PB_Video_Func_FileOpen_Play(nMode= 0)"), std::string::npos) << log;
  cam_.power_cut();
  const std::string names = card_movies(img_);
  EXPECT_EQ(std::count(names.begin(), names.end(), '\n'), 2) << names;
  std::string fsck;
  EXPECT_TRUE(systest::fsck_clean_but_for_a_pull(img_, &fsck)) << fsck;
}

// On a write-protected card Delete blinks "CARD LOCKED" for about 2.5 s
// (the warning's ticks end with its unregistration) and removes nothing.
TEST_F(PlaybackOnCamcorder, DeleteOnALockedCardOnlyBlinksTheWarning) {
  const std::string src = "-f lavfi -i testsrc=size=1280x720:rate=30000/1001:duration=0.5";
  boot_with({src, src});
  reinsert_write_protected();
  open_movie_screen();
  const size_t from = cam_.transcript().size();
  key("IR_DELETE", 4 * sim::kSec);
  const std::string log = cam_.transcript().substr(from);
  EXPECT_NE(log.find("PB_Video_Func_Delete(0)"), std::string::npos) << log;
  EXPECT_NE(log.find("PB_Video_Timer_handler_Card_Warning(2)"), std::string::npos) << log;  // the blink ended
  EXPECT_EQ(log.find("HXC_Popup_On("), std::string::npos) << log;
  EXPECT_EQ(log.find("PB_Video_Do_Delete_Yes"), std::string::npos) << log;
  cam_.power_cut();
  const std::string names = card_movies(img_);
  EXPECT_EQ(std::count(names.begin(), names.end(), '\n'), 2) << names;
}

}  // namespace

namespace {

// The photo files on the card image with their attributes (mattrib's
// listing, one line a file).
std::string card_photos(const std::string& img) {
  const std::string out = systest::scratch("vireo_pbsys_", "mattrib.txt");
  systest::sh("MTOOLS_SKIP_CHECK=1 mattrib -i " + img + " ::/DCIM/100MEDIA/*.JPG >" + out + " 2>&1");
  std::string t = systest::read_file(out);
  unlink(out.c_str());
  return t;
}

// The files of mattrib's listing (its lines with a path; "not found" when none).
size_t line_count(const std::string& t) {
  size_t n = 0;
  for (size_t p = 0; (p = t.find("  ::/", p)) != std::string::npos; ++p) ++n;
  return n;
}

// The photo screen on three photos of the three shapes: each opening picks
// the configuration and display size of its shape and the 720p output, and
// Right steps through them.
TEST_F(PlaybackOnCamcorder, PhotoScreenFitsEachShapeAndStepsThroughTheList) {
  boot_with_photos({{1920, 1080}, {1500, 1000}, {2592, 1944}});
  const size_t from = cam_.transcript().size();
  open_photo_screen();
  for (int i = 0; i < 3; ++i) {
    const size_t at = cam_.transcript().size();
    key("RIGHT");
    ASSERT_TRUE(wait("PB_Image_On_Message_JPEG_OPEN_COMPLETE()", at)) << cam_.transcript().substr(at);
  }
  const std::string log = cam_.transcript().substr(from);
  EXPECT_NE(log.find("App_Func_Set_Photo_Config(4105)"), std::string::npos) << log;  // 0x1009, 16:9
  EXPECT_NE(log.find("App_Func_Set_Photo_Config(770)"), std::string::npos) << log;   // 0x302, 3:2
  EXPECT_NE(log.find("App_Func_Set_Photo_Config(1027)"), std::string::npos) << log;  // 0x403, 4:3
  EXPECT_EQ(log.find("JPEG_OPEN_FAIL"), std::string::npos) << log;
  EXPECT_GE(lines(log, "PB_Image_OSD_FileInfo()").size(), 3u) << log;
  // The 4:3 photo shown last fills the panel's height, keeps its shape on
  // the 16:9 panel (960 x 240 pixels: a 4:3 picture is 720 of them wide)
  // and is centred with black beside it: the screen against ffmpeg's
  // scaling, between the file index along the top and the button bar along
  // the bottom.
  const double psnr = screen_psnr("-f lavfi -i testsrc=size=2592x1944", "scale=720:240", 120, 175, 720, 36);
  EXPECT_GT(psnr, 22.0) << "the photo's part of the screen against ffmpeg's scaling";
  ASSERT_EQ(shot_.size(), size_t(960) * 240 * 3);
  double side = 0;
  for (unsigned y = 36; y < 175; ++y)
    for (unsigned x = 0; x < 960; ++x)
      if (x < 120 || x >= 840)
        for (unsigned c = 0; c < 3; ++c) side += shot_[(size_t(y) * 960 + x) * 3 + c];
  EXPECT_LT(side / (240.0 * 139 * 3), 20.0) << "black beside the photo";
}

// Tele zooms the shown photo in steps of 5/4 and Wide back out to the
// whole picture; zoomed, Left pans instead of stepping to another photo.
TEST_F(PlaybackOnCamcorder, PhotoZoomInPanAndOutOnTheCamcorder) {
  boot_with_photos({{2592, 1944}, {1920, 1080}});
  open_photo_screen();
  size_t from = cam_.transcript().size();
  key("TELE", 150 * sim::kMs);
  std::string log = cam_.transcript().substr(from);
  ASSERT_NE(log.find("PB_Image_Do_Zoom(0, 0, 125)"), std::string::npos) << log;
  EXPECT_NE(log.find("PB_Image_OSD_Zoom()"), std::string::npos) << log;
  from = cam_.transcript().size();
  key("LEFT");
  log = cam_.transcript().substr(from);
  EXPECT_NE(log.find("PB_Image_Do_Zoom(-1, 0, "), std::string::npos) << log;
  EXPECT_EQ(log.find("PB_Image_Do_Open_File(2)"), std::string::npos) << log;
  from = cam_.transcript().size();
  // Wide held until the zoom is back at the whole picture.
  EXPECT_EQ(ctl_.execute("key press WIDE"), "ok");
  cam_.run_for(2 * sim::kSec);
  EXPECT_EQ(ctl_.execute("key release WIDE"), "ok");
  cam_.run_for(500 * sim::kMs);
  log = cam_.transcript().substr(from);
  EXPECT_NE(log.find("PB_Image_Do_Zoom(0, 0, 100)"), std::string::npos) << log;
  from = cam_.transcript().size();
  key("LEFT");
  ASSERT_TRUE(wait("PB_Image_Do_Open_File(2)", from)) << cam_.transcript().substr(from);
}

// The remote's Return starts the slide show: the cross fade goes on and a
// new photo comes every 5 s; Playback stops it.
TEST_F(PlaybackOnCamcorder, PhotoSlideShowStepsEveryFiveSeconds) {
  boot_with_photos({{1920, 1080}, {1920, 1080}, {1920, 1080}});
  open_photo_screen();
  size_t from = cam_.transcript().size();
  key("IR_RETURN", 500 * sim::kMs);
  ASSERT_TRUE(wait("PB_Image_Do_Slide(1)", from)) << cam_.transcript().substr(from);
  from = cam_.transcript().size();
  cam_.run_for(11 * sim::kSec);
  const std::string log = cam_.transcript().substr(from);
  EXPECT_EQ(lines(log, "PB_Image_Do_Open_File(1)").size(), 2u) << log;
  EXPECT_EQ(lines(log, "PB_Image_On_Message_JPEG_OPEN_COMPLETE()").size(), 2u) << log;
  from = cam_.transcript().size();
  key("KEY_1B");
  EXPECT_TRUE(wait("PB_Image_Do_Slide(0)", from)) << cam_.transcript().substr(from);
  EXPECT_NE(cam_.transcript().find("PB_Image_Set_Cross_Effect(duration=0)", from), std::string::npos);
}

// Delete, Left twice to Yes, Enter: the photo is gone from the card, the
// card checks clean and the list's photo is shown.
TEST_F(PlaybackOnCamcorder, PhotoDeleteYesRemovesThePhoto) {
  ASSERT_TRUE(sh("command -v fsck.fat >/dev/null")) << "fsck.fat (dosfstools) is needed for this test";
  boot_with_photos({{1920, 1080}, {1920, 1080}, {1920, 1080}});
  open_photo_screen();
  const size_t from = cam_.transcript().size();
  delete_yes(5 * sim::kSec);
  const std::string log = cam_.transcript().substr(from);
  ASSERT_NE(log.find("PB_Image_Do_Delete_Yes()"), std::string::npos) << log;
  EXPECT_NE(log.find("HMSG_ASYNC_OPR_FINISH, n_PBImage_Deleting=0"), std::string::npos) << log;
  EXPECT_NE(log.find("PB_Image_On_Message_JPEG_OPEN_COMPLETE()", log.find("HMSG_ASYNC_OPR_FINISH")), std::string::npos)
      << log;
  cam_.power_cut();
  EXPECT_EQ(line_count(card_photos(img_)), 2u) << card_photos(img_);
  std::string fsck;
  EXPECT_TRUE(systest::fsck_clean_but_for_a_pull(img_, &fsck)) << fsck;
}

// The last remaining photo: Yes removes it and the screen ends in "no
// file" and the record screen's preview.
TEST_F(PlaybackOnCamcorder, PhotoDeleteOfTheLastPhotoEndsInThePreview) {
  boot_with_photos({{1920, 1080}});
  open_photo_screen();
  const size_t from = cam_.transcript().size();
  delete_yes();
  ASSERT_TRUE(wait("HMSG_ASYNC_OPR_FINISH, n_PBImage_Deleting=0", from)) << cam_.transcript().substr(from);
  ASSERT_TRUE(wait("App_Rec_Start()", from)) << cam_.transcript().substr(from);
  EXPECT_NE(cam_.transcript().find("HXC_GUI_Playback_NoFile(1)", from), std::string::npos);
  cam_.run_for(2 * sim::kSec);
  cam_.power_cut();
  EXPECT_EQ(line_count(card_photos(img_)), 0u) << card_photos(img_);
}

// A protected photo: Yes deletes nothing and the screen stays in delete
// mode (Wide asks again); Delete All removes the others and keeps it.
TEST_F(PlaybackOnCamcorder, PhotoDeleteKeepsProtectedPhotosEvenForDeleteAll) {
  ASSERT_TRUE(sh("command -v fsck.fat >/dev/null")) << "fsck.fat (dosfstools) is needed for this test";
  // The list opens on its last photo: the protected one.
  boot_with_photos({{1920, 1080}, {1920, 1080}, {1920, 1080, true}});
  open_photo_screen();
  size_t from = cam_.transcript().size();
  delete_yes(2 * sim::kSec);
  std::string log = cam_.transcript().substr(from);
  ASSERT_NE(log.find("PB_Image_Do_Delete_Yes()"), std::string::npos) << log;
  EXPECT_NE(log.find("the photo is protected"), std::string::npos) << log;
  EXPECT_EQ(log.find("PB_Image_On_Message_PBar("), std::string::npos) << log;
  // Still in delete mode: Tele asks about all photos; All, then Yes.
  from = cam_.transcript().size();
  key("TELE");
  key("LEFT");
  key("ENTER", 10 * sim::kSec);
  log = cam_.transcript().substr(from);
  ASSERT_NE(log.find("PB_Image_Do_Delete(1)"), std::string::npos) << log;
  ASSERT_NE(log.find("PB_Image_Do_Delete_Yes()"), std::string::npos) << log;
  EXPECT_NE(log.find("delete all: 3 photos, 1 protected kept"), std::string::npos) << log;
  EXPECT_NE(log.find("HMSG_ASYNC_OPR_FINISH, n_PBImage_Deleting=0"), std::string::npos) << log;
  cam_.power_cut();
  const std::string left = card_photos(img_);
  ASSERT_EQ(line_count(left), 1u) << left;
  EXPECT_NE(left.find("IMAG0003.JPG"), std::string::npos) << left;
  EXPECT_EQ(left.substr(0, left.find("::")).find('R') != std::string::npos, true) << "still read-only: " << left;
  std::string fsck;
  EXPECT_TRUE(systest::fsck_clean_but_for_a_pull(img_, &fsck)) << fsck;
}

// On a write-protected card Delete blinks "CARD LOCKED" for about 3 s and
// removes nothing.
TEST_F(PlaybackOnCamcorder, PhotoDeleteOnALockedCardOnlyBlinksTheWarning) {
  boot_with_photos({{1920, 1080}, {1920, 1080}});
  reinsert_write_protected();
  open_photo_screen();
  const size_t from = cam_.transcript().size();
  key("IR_DELETE", 4 * sim::kSec);
  const std::string log = cam_.transcript().substr(from);
  EXPECT_NE(log.find("PB_Image_Do_Delete(0)"), std::string::npos) << log;
  EXPECT_NE(log.find("PB_Image_Timer_Handler_Card_Warning(2)"), std::string::npos) << log;  // the blink ended
  EXPECT_EQ(log.find("HXC_Popup_On("), std::string::npos) << log;
  cam_.power_cut();
  EXPECT_EQ(line_count(card_photos(img_)), 2u) << card_photos(img_);
}

}  // namespace

namespace {

// A photo made read-only behind the database's back (with the shell's
// chmod while the camcorder runs): the removal fails, the screen says so and
// shows a photo again, and keys work.
TEST_F(PlaybackOnCamcorder, PhotoDeleteThatFailsEndsWithAMessageAndAUsableScreen) {
  boot_with_photos({{1920, 1080}, {1920, 1080}});
  open_photo_screen();
  make_read_only("d:\\DCIM\\100MEDIA\\IMAG0002.JPG");
  size_t from = cam_.transcript().size();
  delete_yes(5 * sim::kSec);
  std::string log = cam_.transcript().substr(from);
  ASSERT_NE(log.find("PB_Image_Do_Delete_Yes()"), std::string::npos) << log;
  EXPECT_NE(log.find("HMSG_ASYNC_OPR_FAILED, n_PBImage_Deleting=0"), std::string::npos) << log;
  EXPECT_NE(log.find("HXC_GUI_FileError(1)"), std::string::npos) << log;
  EXPECT_NE(log.find("PB_Image_On_Message_JPEG_OPEN_COMPLETE()", log.find("HMSG_ASYNC_OPR_FAILED")), std::string::npos)
      << log;
  from = cam_.transcript().size();
  key("RIGHT");
  ASSERT_TRUE(wait("PB_Image_On_Message_JPEG_OPEN_COMPLETE()", from)) << cam_.transcript().substr(from);
  EXPECT_EQ(cam_.transcript().find("deleting...", from), std::string::npos);
  cam_.power_cut();
  EXPECT_EQ(line_count(card_photos(img_)), 2u) << card_photos(img_);
}

}  // namespace

namespace {

// An interlaced 1920 x 1080 movie (x264 with interlaced coding, top field
// first) asks for the 1080i output; a progressive one for 1080p.
TEST_F(PlaybackOnCamcorder, AnInterlaced1920MovieAsksForThe1080iOutput) {
  const std::string src = "-f lavfi -i testsrc=size=1920x1080:rate=30000/1001:duration=0.5";
  boot_with({src + " -flags +ildct+ilme -x264-params tff=1"});
  const size_t from = cam_.transcript().size();
  open_movie_screen();
  const std::string log = cam_.transcript().substr(from);
  const std::vector<std::string> checks = lines(log, "PB_Video_Do_Video_Width_Check(");
  const std::vector<std::string> modes = lines(log, "vout_mode=");
  ASSERT_EQ(checks.size(), 1u) << log;
  ASSERT_EQ(modes.size(), 1u) << log;
  EXPECT_EQ(checks[0], "PB_Video_Do_Video_Width_Check(width=1920, mode=2)") << log;
  EXPECT_EQ(modes[0].substr(0, modes[0].find(',')), "vout_mode=3") << log;  // 1080i of NTSC
}

}  // namespace

namespace {

// The last remaining movie: Yes removes it and the screen ends in "no
// file" and the record screen's preview.
TEST_F(PlaybackOnCamcorder, DeleteOfTheLastMovieEndsInThePreview) {
  boot_with({"-f lavfi -i testsrc=size=1280x720:rate=30000/1001:duration=0.5"});
  open_movie_screen();
  const size_t from = cam_.transcript().size();
  delete_yes();
  ASSERT_TRUE(wait("HMSG_ASYNC_OPR_FINISH, n_PBVideo_Deleting=0", from)) << cam_.transcript().substr(from);
  ASSERT_TRUE(wait("App_Rec_Start()", from)) << cam_.transcript().substr(from);
  EXPECT_NE(cam_.transcript().find("HXC_GUI_Playback_NoFile(1)", from), std::string::npos);
  cam_.run_for(2 * sim::kSec);
  cam_.power_cut();
  const std::string names = card_movies(img_);
  EXPECT_EQ(names.find(".MP4"), std::string::npos) << names;
}

// A movie made read-only behind the database's back: the removal fails,
// the screen says so, shows a movie again and steps on.
TEST_F(PlaybackOnCamcorder, DeleteThatFailsEndsWithAMessageAndAUsableMovieScreen) {
  const std::string src = "-f lavfi -i testsrc=size=1280x720:rate=30000/1001:duration=0.5";
  boot_with({src, src});
  open_movie_screen();
  make_read_only("d:\\DCIM\\100MEDIA\\IMAG0002.MP4");
  size_t from = cam_.transcript().size();
  delete_yes(12 * sim::kSec);
  const std::string log = cam_.transcript().substr(from);
  ASSERT_NE(log.find("PB_Video_Do_Delete_Yes"), std::string::npos) << log;
  const size_t failed = log.find("HMSG_ASYNC_OPR_FAILED, n_PBVideo_Deleting=0");
  ASSERT_NE(failed, std::string::npos) << log;
  EXPECT_NE(log.find("HXC_GUI_FileError(1)", failed), std::string::npos) << log;
  EXPECT_NE(log.find("PB_Video_Func_FileOpen_Play(nMode= 0)", failed), std::string::npos) << log;
  from = cam_.transcript().size();
  key("RIGHT", 12 * sim::kSec);
  const std::string after = cam_.transcript().substr(from);
  EXPECT_NE(after.find("PB_Video_Func_NextIndex(1)"), std::string::npos) << after;
  EXPECT_EQ(after.find("deleting..."), std::string::npos) << after;
  cam_.power_cut();
  const std::string names = card_movies(img_);
  EXPECT_EQ(std::count(names.begin(), names.end(), '\n'), 2) << names;
}

}  // namespace

namespace {

// Delete All with a protected movie on the card: All, then Yes, removes
// the others and keeps it (read-only still); the screen shows it.
TEST_F(PlaybackOnCamcorder, DeleteAllKeepsTheProtectedMovie) {
  ASSERT_TRUE(sh("command -v fsck.fat >/dev/null")) << "fsck.fat (dosfstools) is needed for this test";
  const std::string src = "-f lavfi -i testsrc=size=1280x720:rate=30000/1001:duration=0.5";
  ASSERT_EQ(make_card(img_, {src, src, src}), "");
  ASSERT_TRUE(sh("MTOOLS_SKIP_CHECK=1 mattrib -i " + img_ + " +r ::/DCIM/100MEDIA/IMAG0002.MP4"));
  boot();
  open_movie_screen();
  const size_t from = cam_.transcript().size();
  key("IR_DELETE");
  key("LEFT");  // All
  key("ENTER");
  key("LEFT");  // Yes of the Delete All question
  key("ENTER", 15 * sim::kSec);
  const std::string log = cam_.transcript().substr(from);
  ASSERT_NE(log.find("PB_Video_Func_Delete(1)"), std::string::npos) << log;
  ASSERT_NE(log.find("PB_Video_Do_Delete_Yes"), std::string::npos) << log;
  EXPECT_NE(log.find("HMSG_ASYNC_OPR_FINISH, n_PBVideo_Deleting=0"), std::string::npos) << log;
  EXPECT_NE(log.find("PB_Video_Func_FileOpen_Play(nMode= 0)", log.find("HMSG_ASYNC_OPR_FINISH")), std::string::npos)
      << log;
  cam_.power_cut();
  const std::string out = systest::scratch("vireo_pbsys_", "mattrib.txt");
  sh("MTOOLS_SKIP_CHECK=1 mattrib -i " + img_ + " ::/DCIM/100MEDIA/*.MP4 >" + out + " 2>&1");
  const std::string left = systest::read_file(out);
  unlink(out.c_str());
  ASSERT_EQ(line_count(left), 1u) << left;
  EXPECT_NE(left.find("IMAG0002.MP4"), std::string::npos) << left;
  EXPECT_NE(left.substr(0, left.find("::")).find('R'), std::string::npos) << "still read-only: " << left;
  std::string fsck;
  EXPECT_TRUE(systest::fsck_clean_but_for_a_pull(img_, &fsck)) << fsck;
}

}  // namespace

namespace {

// The photo screen's touch buttons: a tap on the next-photo button steps
// to the next photo; a tap on the slide-show button starts the slide show
// and a second one stops it.
TEST_F(PlaybackOnCamcorder, PhotoTouchButtonsStepAndToggleTheSlideShow) {
  boot_with_photos({{1920, 1080}, {1920, 1080}, {1920, 1080}});
  open_photo_screen();
  size_t from = cam_.transcript().size();
  ASSERT_EQ(ctl_.execute("touch 340 200"), "ok");  // screen (170, 200): the next button
  ASSERT_TRUE(wait("PB_Image_On_Button_Right(0)", from)) << cam_.transcript().substr(from);
  ASSERT_TRUE(wait("PB_Image_On_Message_JPEG_OPEN_COMPLETE()", from)) << cam_.transcript().substr(from);
  cam_.run_for(1 * sim::kSec);
  from = cam_.transcript().size();
  ASSERT_EQ(ctl_.execute("touch 460 200"), "ok");  // screen (230, 200): the slide show
  ASSERT_TRUE(wait("PB_Image_Do_Slide(1)", from)) << cam_.transcript().substr(from);
  cam_.run_for(2 * sim::kSec);
  from = cam_.transcript().size();
  ASSERT_EQ(ctl_.execute("touch 460 200"), "ok");
  ASSERT_TRUE(wait("PB_Image_Do_Slide(0)", from)) << cam_.transcript().substr(from);
}

}  // namespace

namespace {

// The MD5s of a movie's pictures in presentation order from ffmpeg's
// framemd5 (the digest of each picture's planar 4:2:0 bytes).
std::vector<std::string> ffmpeg_framemd5(const std::string& movie) {
  const std::string out = systest::scratch("vireo_pbsys_", "framemd5.txt");
  std::vector<std::string> md5s;
  if (!sh("ffmpeg -loglevel error -y -i " + movie + " -an -f framemd5 " + out)) return md5s;
  std::ifstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    md5s.push_back(line.substr(line.rfind(',') + 2));
  }
  unlink(out.c_str());
  return md5s;
}

// A CAVLC movie (x264's baseline profile) played on the movie screen: the
// camcorder supports CAVLC decoding from its start-up, so the movie is
// playable, decodes through the CAVLC decode service and every picture the
// DSP shows equals ffmpeg's decode of the file on the card.
TEST_F(PlaybackOnCamcorder, ACavlcMovieShowsThePicturesFfmpegDecodes) {
  boot_with({"-f lavfi -i testsrc=size=1280x720:rate=30000/1001:duration=1 -profile:v baseline -coder 0"});
  const std::string movie = systest::scratch("vireo_pbsys_", "cavlc.mp4");
  ASSERT_TRUE(sh("MTOOLS_SKIP_CHECK=1 mcopy -o -i " + img_ + " ::/DCIM/100MEDIA/IMAG0001.MP4 " + movie));
  const std::vector<std::string> want = ffmpeg_framemd5(movie);
  unlink(movie.c_str());
  ASSERT_EQ(want.size(), 30u) << "ffmpeg (package ffmpeg) is needed for this test";
  open_movie_screen();
  size_t from = cam_.transcript().size();
  key("ENTER");
  ASSERT_TRUE(wait("PB_Video_On_Message(C0000003)", from, 30 * sim::kSec)) << cam_.transcript().substr(from);
  const std::string log = cam_.transcript();
  EXPECT_EQ(log.find("Not support CAVLC. Cannot playback it"), std::string::npos) << log;
  // Each picture once (the paused open showed the first one), as many as
  // the movie has (the screen opens the movie again after its end).
  std::vector<std::string> shown;
  for (const dsp::DecodeRecord& r : cam_.dsp().decoder().decode_log())
    if ((shown.empty() || shown.back() != r.md5) && shown.size() < want.size()) shown.push_back(r.md5);
  EXPECT_EQ(shown, want);
}

}  // namespace

namespace {

// On a TV (HDMI) the movie screen plays the card's movies one after
// another: at the end of a movie started by the play toggle the next one
// opens and plays, and after the last the first.
TEST_F(PlaybackOnCamcorder, OnAnExternalDisplayTheEndOfAMovieStartsTheNext) {
  const std::string src = "-f lavfi -i testsrc=size=1280x720:rate=30000/1001:duration=0.5";
  boot_with({src, src});
  const std::string edid = systest::scratch("vireo_pbsys_", "tv.edid");
  const std::vector<uint8_t> e = systest::edid_with({34, 5, 4, 2, 6});  // 1080p30, 1080i, 720p, 480p, 480i
  std::ofstream(edid, std::ios::binary).write(reinterpret_cast<const char*>(e.data()), std::streamsize(e.size()));
  size_t from = cam_.transcript().size();
  ASSERT_EQ(ctl_.execute("hdmi plug " + edid), "ok");
  unlink(edid.c_str());
  ASSERT_TRUE(wait("app_disp_set_device(vout_s(2)", from)) << cam_.transcript().substr(from);
  cam_.run_for(2 * sim::kSec);
  open_movie_screen();
  from = cam_.transcript().size();
  key("ENTER");
  ASSERT_TRUE(wait("PB_Video_On_Message(C0000003)", from, 30 * sim::kSec)) << cam_.transcript().substr(from);
  ASSERT_TRUE(wait("REPEAT_ALL / OPTION_ONE", from)) << cam_.transcript().substr(from);
  const size_t end1 = cam_.transcript().find("REPEAT_ALL / OPTION_ONE", from);
  ASSERT_TRUE(wait("app_pback_open(D:\\DCIM\\100MEDIA\\IMAG0002.MP4)", end1)) << cam_.transcript().substr(end1);
  // The second movie plays to its end, and the first follows it.
  ASSERT_TRUE(wait("PB_Video_On_Message(C0000003)", end1 + 1, 30 * sim::kSec)) << cam_.transcript().substr(end1);
  const size_t end2 = cam_.transcript().find("PB_Video_On_Message(C0000003)", end1);
  ASSERT_TRUE(wait("app_pback_open(D:\\DCIM\\100MEDIA\\IMAG0001.MP4)", end2)) << cam_.transcript().substr(end2);
  EXPECT_EQ(cam_.transcript().find("SYSTEM_MOVIE_OPTION_ONE", from), std::string::npos)
      << cam_.transcript().substr(from);
}

}  // namespace

namespace {

// The card pulled while Delete All removes the movies: the screen tells the
// delete failed and leaves for the one before it, nothing hangs, and with
// the card back the movie screen opens and steps again (no delete left
// pending).
TEST_F(PlaybackOnCamcorder, ACardPulledDuringAMovieDeleteEndsWithAMessageAndAUsableScreen) {
  const std::string src = "-f lavfi -i testsrc=size=1280x720:rate=30000/1001:duration=0.5";
  boot_with({src, src, src, src, src, src});
  open_movie_screen();
  size_t from = cam_.transcript().size();
  key("IR_DELETE");
  key("LEFT");  // All
  key("ENTER");
  key("LEFT");  // Yes of the Delete All question
  ASSERT_EQ(ctl_.execute("key press ENTER"), "ok");
  ASSERT_TRUE(wait("PB_Video_Do_Delete_Yes", from)) << cam_.transcript().substr(from);
  ASSERT_EQ(ctl_.execute("card eject"), "ok");
  ASSERT_EQ(ctl_.execute("key release ENTER"), "ok");
  ASSERT_TRUE(wait("PB_Video_On_Message_CARD_REMOVED", from)) << cam_.transcript().substr(from);
  ASSERT_TRUE(wait("App_PB_Main_Start()", from)) << cam_.transcript().substr(from);
  cam_.run_for(3 * sim::kSec);
  const std::vector<std::string> removals = lines(cam_.transcript().substr(from), "PB_Video_On_Message_CARD_REMOVED");
  EXPECT_EQ(removals.size(), 2u) << "the removal and the framework's notice from inside it";
  const std::string pulled = cam_.transcript().substr(from);
  const size_t cut = pulled.find("card removed during the delete, n_PBVideo_Deleting=");
  ASSERT_NE(cut, std::string::npos) << pulled;
  EXPECT_NE(pulled.find("HXC_GUI_FileError(1)", cut), std::string::npos) << pulled;
  EXPECT_LT(pulled.find("HXC_GUI_FileError(1)", cut), pulled.find("App_PB_Main_Start()")) << pulled;
  from = cam_.transcript().size();
  ASSERT_EQ(ctl_.execute("card insert"), "ok");
  ASSERT_TRUE(wait("Card inserted: D", from)) << cam_.transcript().substr(from);
  cam_.run_for(3 * sim::kSec);
  // Back in the chooser: Left and Enter open the movie screen again.
  key("LEFT");
  from = cam_.transcript().size();
  key("ENTER");
  ASSERT_TRUE(wait("PB_Video_Func_FileOpen(nMode=0)", from)) << cam_.transcript().substr(from);
  cam_.run_for(2 * sim::kSec);
  from = cam_.transcript().size();
  key("RIGHT", 8 * sim::kSec);
  const std::string log = cam_.transcript().substr(from);
  EXPECT_EQ(log.find("deleting..."), std::string::npos) << log;
  EXPECT_NE(log.find("PB_Video_Func_NextIndex(1)"), std::string::npos) << log;
}

}  // namespace

namespace {

// The card pulled while Delete All removes the photos: the screen tells the
// delete failed, leaves for the chooser, nothing hangs, and with the card
// back the photo screen opens and steps again (no delete left pending).
TEST_F(PlaybackOnCamcorder, ACardPulledDuringAPhotoDeleteEndsWithAMessageAndAUsableScreen) {
  boot_with_photos({{1920, 1080}, {1920, 1080}, {1920, 1080}, {1920, 1080}, {1920, 1080}, {1920, 1080}});
  open_photo_screen();
  size_t from = cam_.transcript().size();
  key("IR_DELETE");
  key("LEFT");  // All
  key("ENTER");
  key("LEFT");  // Yes of the Delete All question
  ASSERT_EQ(ctl_.execute("key press ENTER"), "ok");
  ASSERT_TRUE(wait("PB_Image_Do_Delete_Yes()", from)) << cam_.transcript().substr(from);
  ASSERT_EQ(ctl_.execute("card eject"), "ok");
  ASSERT_EQ(ctl_.execute("key release ENTER"), "ok");
  ASSERT_TRUE(wait("PB_Image_On_Message_CARD_REMOVED()", from)) << cam_.transcript().substr(from);
  ASSERT_TRUE(wait("App_PB_Main_Start()", from)) << cam_.transcript().substr(from);
  cam_.run_for(3 * sim::kSec);
  const std::string pulled = cam_.transcript().substr(from);
  const size_t cut = pulled.find("card removed during the delete, n_PBImage_Deleting=");
  ASSERT_NE(cut, std::string::npos) << pulled;
  EXPECT_NE(pulled.find("HXC_GUI_FileError(1)", cut), std::string::npos) << pulled;
  EXPECT_LT(pulled.find("HXC_GUI_FileError(1)", cut), pulled.find("App_PB_Main_Start()")) << pulled;
  from = cam_.transcript().size();
  ASSERT_EQ(ctl_.execute("card insert"), "ok");
  ASSERT_TRUE(wait("Card inserted: D", from)) << cam_.transcript().substr(from);
  cam_.run_for(3 * sim::kSec);
  // Back in the chooser: Right and Enter open the photo screen again.
  key("RIGHT");
  from = cam_.transcript().size();
  key("ENTER");
  ASSERT_TRUE(wait("PB_Image_On_Message_JPEG_OPEN_COMPLETE()", from)) << cam_.transcript().substr(from);
  cam_.run_for(1 * sim::kSec);
  from = cam_.transcript().size();
  key("RIGHT", 3 * sim::kSec);
  const std::string log = cam_.transcript().substr(from);
  EXPECT_EQ(log.find("deleting..."), std::string::npos) << log;
  EXPECT_NE(log.find("PB_Image_On_Message_JPEG_OPEN_COMPLETE()"), std::string::npos) << log;
}

}  // namespace

namespace {

// A TV plugged in (HDMI through the control socket) while a movie plays:
// the player's output change brings the movie back to playing on the new
// output from the time it had reached, not from its beginning, and it
// plays on to its end.
TEST_F(PlaybackOnCamcorder, AnHdmiPlugWhileAMoviePlaysGoesOnFromTheSavedTime) {
  boot_with({"-f lavfi -i testsrc=size=1280x720:rate=30000/1001:duration=4"});
  open_movie_screen();
  size_t from = cam_.transcript().size();
  key("ENTER");
  ASSERT_TRUE(wait("PB_Video_On_Button_Play()", from)) << cam_.transcript().substr(from);
  cam_.run_for(1500 * sim::kMs);
  const auto& log = cam_.dsp().decoder().decode_log();
  ASSERT_FALSE(log.empty());
  const size_t before = log.size();
  const uint32_t at_plug = log.back().pts;
  const std::string edid = systest::scratch("vireo_pbsys_", "tv2.edid");
  const std::vector<uint8_t> e = systest::edid_with({34, 5, 4, 2, 6});  // 1080p30, 1080i, 720p, 480p, 480i
  std::ofstream(edid, std::ios::binary).write(reinterpret_cast<const char*>(e.data()), std::streamsize(e.size()));
  from = cam_.transcript().size();
  ASSERT_EQ(ctl_.execute("hdmi plug " + edid), "ok");
  unlink(edid.c_str());
  ASSERT_TRUE(wait("app_disp_set_device(vout_s(2)", from)) << cam_.transcript().substr(from);
  ASSERT_TRUE(wait("PB_Video_On_Message(C0000003)", from, 30 * sim::kSec)) << cam_.transcript().substr(from);
  // The pictures shown after the plug: the first within a few frames of
  // the time reached, then on to the movie's last picture.
  std::vector<uint32_t> after;
  for (size_t i = before; i < log.size(); ++i) after.push_back(log[i].pts);
  ASSERT_FALSE(after.empty()) << cam_.transcript().substr(from);
  EXPECT_GE(after.front() + 3 * 3003, at_plug) << "at the plug " << at_plug << "\n" << cam_.transcript().substr(from);
  EXPECT_LE(after.front(), at_plug + 10 * 3003) << cam_.transcript().substr(from);
  EXPECT_GE(after.back(), 115u * 3003) << "played on to the end";
}

}  // namespace

namespace {

// The HDMI transmitter's audio clock regeneration value N (register 0x108).
uint32_t hdmi_audio_n(harness::Camcorder& cam) {
  uint32_t v = 0;
  cam.machine().bus().read(0x60013108u, 4, v);
  return v;
}

// The level of a tone of `hz` in 16-bit samples at `rate` against what is
// not that tone, in dB (the tone's phase and amplitude fitted).
double tone_snr_db(const std::vector<int16_t>& s, double hz, double rate) {
  double cc = 0, ss = 0, cs = 0, xc = 0, xs = 0, xx = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const double c = std::cos(2 * M_PI * hz * double(i) / rate), n = std::sin(2 * M_PI * hz * double(i) / rate);
    const double x = s[i];
    cc += c * c;
    ss += n * n;
    cs += c * n;
    xc += x * c;
    xs += x * n;
    xx += x * x;
  }
  const double det = cc * ss - cs * cs;
  if (det <= 0 || xx <= 0) return -99;
  const double a = (xc * ss - xs * cs) / det, b = (xs * cc - xc * cs) / det;
  const double tone = a * xc + b * xs;  // the fitted tone's energy
  return xx - tone > 0 ? 10 * std::log10(tone / (xx - tone)) : 99;
}

// On a TV (HDMI, 1080i at 74.25/1.001 MHz) a movie with 44.1 kHz sound:
// while it plays the HDMI audio runs at 44.1 kHz (N 17836), before it and
// once the movie screen is left for the preview at 48 kHz (N 11648). What
// the link carries, written to a WAV file, is the movie's 440 Hz tone at
// 44.1 kHz for its three seconds (then the link's silence until the movie
// screen closes).
TEST_F(PlaybackOnCamcorder, OnHdmiAMoviesSoundRateIsAnnouncedAndGivenBackAtTheClose) {
  boot_with(
      {"-f lavfi -i testsrc=size=1280x720:rate=30000/1001:duration=3 -f lavfi -i "
       "sine=frequency=440:sample_rate=44100:duration=3 -c:a aac -ac 2"});
  const std::string edid = systest::scratch("vireo_pbsys_", "tv3.edid");
  const std::vector<uint8_t> e = systest::edid_with({34, 5, 4, 2, 6});  // 1080p30, 1080i, 720p, 480p, 480i
  std::ofstream(edid, std::ios::binary).write(reinterpret_cast<const char*>(e.data()), std::streamsize(e.size()));
  size_t from = cam_.transcript().size();
  ASSERT_EQ(ctl_.execute("hdmi plug " + edid), "ok");
  unlink(edid.c_str());
  ASSERT_TRUE(wait("app_disp_set_device(vout_s(2)", from)) << cam_.transcript().substr(from);
  cam_.run_for(2 * sim::kSec);
  const uint32_t before = hdmi_audio_n(cam_);
  const std::string wav = systest::scratch("vireo_pbsys_", "hdmi.wav");
  ASSERT_EQ(ctl_.execute("hdmi audio " + wav), "ok");
  open_movie_screen();
  from = cam_.transcript().size();
  key("ENTER");
  ASSERT_TRUE(wait("PB_Video_On_Button_Play()", from)) << cam_.transcript().substr(from);
  cam_.run_for(1 * sim::kSec);
  const uint32_t playing = hdmi_audio_n(cam_);
  ASSERT_TRUE(wait("PB_Video_On_Message(C0000003)", from, 30 * sim::kSec)) << cam_.transcript().substr(from);
  cam_.run_for(1 * sim::kSec);
  from = cam_.transcript().size();
  key("RECORD", 3 * sim::kSec);
  const uint32_t after = hdmi_audio_n(cam_);
  ASSERT_EQ(ctl_.execute("hdmi audio off"), "ok");
  EXPECT_EQ(before, 11648u);
  EXPECT_EQ(playing, 17836u) << cam_.transcript();
  EXPECT_EQ(after, 11648u) << cam_.transcript().substr(from);
  // The part of the WAV file at 44.1 kHz (a change of rate starts the next
  // part): the movie's tone.
  std::string movie_part;
  for (const std::string& part :
       {wav, wav.substr(0, wav.size() - 4) + "-2.wav", wav.substr(0, wav.size() - 4) + "-3.wav"}) {
    const std::string rate = systest::read_file(part).size() > 44 ? systest::read_file(part).substr(24, 4) : "";
    if (rate.size() == 4 && uint8_t(rate[0]) == 0x44 && uint8_t(rate[1]) == 0xac) movie_part = part;
  }
  ASSERT_FALSE(movie_part.empty()) << "no 44.1 kHz part of " << wav;
  const std::string raw = systest::scratch("vireo_pbsys_", "hdmi.raw");
  ASSERT_TRUE(sh("ffmpeg -nostdin -loglevel error -y -i " + movie_part + " -ac 1 -f s16le " + raw));
  const std::string b = systest::read_file(raw);
  std::vector<int16_t> pcm(b.size() / 2);
  std::memcpy(pcm.data(), b.data(), pcm.size() * 2);
  // The three seconds, and the link's silence until the movie screen
  // closed (the key press is 1 s after the end).
  EXPECT_GE(double(pcm.size()) / 44100, 2.9) << movie_part;
  EXPECT_LE(double(pcm.size()) / 44100, 5.0) << movie_part;
  ASSERT_GT(pcm.size(), 44100u * 2);
  const std::vector<int16_t> middle(pcm.begin() + 22050, pcm.begin() + 22050 + 44100);
  EXPECT_GE(tone_snr_db(middle, 440, 44100), 30.0) << movie_part;
  for (const char* suffix : {".wav", "-2.wav", "-3.wav"}) unlink((wav.substr(0, wav.size() - 4) + suffix).c_str());
  unlink(raw.c_str());
}

}  // namespace

namespace {

// A movie with sound that ffmpeg makes: its container (the extension on the
// card), its arguments (x264 video is added) and its length.
struct SoundMovie {
  const char* name;
  const char* ext;
  const char* args;
  double seconds;
};

const SoundMovie kSoundMovies[] = {
    {"Mp4Aac48k", "MP4",
     "-f lavfi -i testsrc=size=1280x720:rate=30000/1001:duration=12 -f lavfi -i "
     "sine=frequency=440:sample_rate=48000:duration=12 -c:a aac -ac 2",
     12},
    {"Mp4Aac44k", "MP4",
     "-f lavfi -i testsrc=size=1280x720:rate=30000/1001:duration=12 -f lavfi -i "
     "sine=frequency=440:sample_rate=44100:duration=12 -c:a aac -ac 2",
     12},
    {"Small3gp", "3GP",
     "-f lavfi -i testsrc=size=320x240:rate=30000/1001:duration=6 -f lavfi -i "
     "sine=frequency=440:sample_rate=48000:duration=6 -c:a aac -ac 2",
     6},
};

void PrintTo(const SoundMovie& m, std::ostream* os) { *os << m.name; }

class SoundMovieOnCamcorder : public PlaybackOnCamcorder, public ::testing::WithParamInterface<SoundMovie> {
 protected:
  // A card with the movie as DCIM/100MEDIA/IMAG0001.<ext>.
  std::string make_sound_card(const SoundMovie& m) {
    if (!sh("command -v ffmpeg >/dev/null")) return "ffmpeg (package ffmpeg) is needed for this test";
    if (!sh("command -v mkfs.fat >/dev/null && command -v mcopy >/dev/null"))
      return "mkfs.fat (dosfstools) and mcopy (mtools) are needed for this test";
    const std::string f = systest::scratch("vireo_pbsys_", std::string("sound.") + m.ext);
    if (!sh(std::string("ffmpeg -loglevel error -y ") + m.args +
            " -c:v libx264 -threads 1 -pix_fmt yuv420p -bf 0 -g 15 -keyint_min 15 -sc_threshold 0 " + f))
      return std::string("ffmpeg failed for ") + m.name;
    if (!tag_as_camcorder(f, 1)) return std::string("not a movie with its movie box last: ") + m.name;
    unlink(img_.c_str());
    const bool ok = sh("mkfs.fat -F 16 -s 32 -C " + img_ + " 262144 >/dev/null") &&
                    sh("MTOOLS_SKIP_CHECK=1 mmd -i " + img_ + " ::/DCIM ::/DCIM/100MEDIA") &&
                    sh("MTOOLS_SKIP_CHECK=1 mcopy -i " + img_ + " " + f + " ::/DCIM/100MEDIA/IMAG0001." + m.ext);
    unlink(f.c_str());
    return ok ? "" : "the card could not be made";
  }
};

// A movie with sound played with the play toggle: it plays to its end in
// virtual time within 5 % of its length, the time on the screen counts up
// through every second of it, and the speaker's line carries the movie's
// sound for about as long.
TEST_P(SoundMovieOnCamcorder, PlaysToItsEndWithItsSound) {
  const SoundMovie& m = GetParam();
  ASSERT_EQ(make_sound_card(m), "");
  boot();
  open_movie_screen();
  auto* dai = dynamic_cast<sim::Dai*>(cam_.machine().bus().find(sim::Dai::kBase));
  ASSERT_NE(dai, nullptr);
  const uint64_t heard_before = dai->line_out_total();
  const size_t from = cam_.transcript().size();
  key("ENTER", 0);
  ASSERT_TRUE(wait("PB_Video_On_Button_Play()", from)) << cam_.transcript().substr(from);
  const sim::Time start = cam_.machine().now();
  const bool ended = wait("PB_Video_On_Message(C0000003)", from, sim::Time(2 * m.seconds * sim::kSec));
  const double took = double(cam_.machine().now() - start) / sim::kSec;
  const std::string log = cam_.transcript().substr(from);
  ASSERT_TRUE(ended) << "still playing after " << took << " s\n"
                     << log.substr(log.size() - std::min<size_t>(log.size(), 4000));
  EXPECT_NEAR(took, m.seconds, 0.05 * m.seconds) << log.substr(log.size() - std::min<size_t>(log.size(), 4000));
  // The shown time: every second from 0 to the last whole one, in order.
  std::vector<int> shown;
  for (const std::string& l : lines(log, "HXC_GUI_String_VideoTime(115, ")) {
    const int t = std::atoi(l.c_str() + std::string("HXC_GUI_String_VideoTime(115, ").size());
    if (shown.empty() || shown.back() != t) shown.push_back(t);
  }
  std::vector<int> want;
  for (int t = 0; t < int(m.seconds); ++t) want.push_back(t);
  ASSERT_GE(shown.size(), want.size()) << ::testing::PrintToString(shown);
  EXPECT_TRUE(std::equal(want.begin(), want.end(), shown.begin())) << ::testing::PrintToString(shown);
  // The sound: two channels at the movie's rate for its length (the link
  // runs at the rate of the movie's sound).
  const double heard = double(dai->line_out_total() - heard_before) / 2 / dai->sample_rate();
  EXPECT_NEAR(heard, m.seconds, 0.05 * m.seconds) << "seconds on the line out at " << dai->sample_rate() << " Hz";
}

INSTANTIATE_TEST_SUITE_P(Movies, SoundMovieOnCamcorder, ::testing::ValuesIn(kSoundMovies),
                         [](const ::testing::TestParamInfo<SoundMovie>& i) { return std::string(i.param.name); });

}  // namespace
