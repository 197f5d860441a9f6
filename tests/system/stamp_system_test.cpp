// Date printing on the whole camcorder (its DSP and ROMFS partitions in
// NAND, a FAT card in the slot): with "Full HD (1080p30)" and date printing
// chosen in the menu, a movie recorded with the record key carries the date
// at (1436, 896) and the time at (1436, 952) of its 1920 x 1080 pictures;
// a photograph taken with the shutter carries them in its bottom right
// corner, one without date printing does not. Frames and photographs are
// decoded and cropped with ffmpeg; the drawn pixels of the crops are those
// of the stamp planes the firmware handed to the DSP.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "sim/board/nand_chip.h"
#include "sim/board/sd_card.h"
#include "sim/dsp/dsp.h"
#include "sim/dsp/dsp_mem.h"
#include "sim/dsp/dsp_nand.h"
#include "sim/dsp/osd_blend.h"
#include "sim/dsp/still_unit.h"
#include "sim/harness/camcorder.h"
#include "sim/program/control.h"
#include "tests/support/shell_out.h"
#include "tests/system/system_util.h"

namespace {

std::vector<uint8_t> build_file(const std::string& name) {
  std::ifstream in(std::string(VIREO_BUILD_DIR) + "/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string out_of(const std::string& cmd, int* rc) { return vtest::shell_out(cmd, rc, vtest::Stderr::kKeep); }

// The luma and alpha of one stamp as the DSP blends it.
struct Stamp {
  uint32_t x = 0, y = 0, width = 0, height = 0, pitch = 0;
  std::vector<uint8_t> luma, alpha;
  bool operator==(const Stamp& o) const {
    return x == o.x && y == o.y && width == o.width && height == o.height && luma == o.luma && alpha == o.alpha;
  }
};

// A crop's agreement with a stamp blended over the picture under it (the
// same columns higher up: the test scene's columns are uniform there):
// the PSNR over the window, and how many pixels are drawn (alpha below
// 128: the overlay outweighs the picture).
struct Match {
  double psnr = 0;
  size_t drawn = 0;
};
Match match(const std::vector<uint8_t>& crop, const std::vector<uint8_t>& picture, const Stamp& s) {
  double se = 0;
  Match m;
  for (uint32_t r = 0; r < s.height; ++r)
    for (uint32_t c = 0; c < s.width; ++c) {
      const double a = s.alpha[r * s.pitch + c] / 255.0;
      const double want = a * picture[r * s.width + c] + (1 - a) * s.luma[r * s.pitch + c];
      const double d = crop[r * s.width + c] - want;
      se += d * d;
      if (a < 0.5) ++m.drawn;
    }
  m.psnr = se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(s.width) * s.height / se);
  return m;
}

class StampOnCamcorder : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"ffmpeg", "ffprobe", "mkfs.fat", "mcopy", "mdir"})
      ASSERT_TRUE(systest::sh(std::string("command -v ") + tool + " >/dev/null"))
          << tool << " is needed (Debian packages ffmpeg, dosfstools, mtools)";
    img_ = systest::scratch("vireo_stamp_", "card.img");
    unlink(img_.c_str());
    ASSERT_TRUE(systest::sh("mkfs.fat -F 32 -C " + img_ + " 524288 >/dev/null"));
    sim::SdCard::Config cfg;
    cfg.kind = sim::SdCard::Kind::kSdhc;
    cfg.capacity = 512ull << 20;
    cfg.image = img_;
    card_ = std::make_unique<sim::SdCard>(cfg);
    ASSERT_TRUE(card_->ok());
    const std::vector<uint8_t> dsp_part = build_file("dsp.bin"), rom = build_file("romfs.bin");
    ASSERT_FALSE(dsp_part.empty());
    ASSERT_FALSE(rom.empty());
    ASSERT_EQ(dsp::program_dsp_partition(cam_.nand(), dsp_part), "");
    ASSERT_EQ(dsp::program_fw_partition(cam_.nand(), 9, rom), "");
    cam_.insert_card(0, card_.get());
    ASSERT_TRUE(cam_.power_on()) << cam_.load_error();
    ASSERT_TRUE(cam_.wait_for("App_Rec_Start()", 40 * sim::kSec)) << cam_.transcript();
    ASSERT_TRUE(cam_.wait_for("boot to App_Rec time", 20 * sim::kSec)) << cam_.transcript();
    cam_.run_for(2 * sim::kSec);
  }
  void TearDown() override {
    cam_.power_cut();
    card_.reset();
    unlink(img_.c_str());
    for (const std::string& f : files_) unlink(f.c_str());
  }
  void key(const std::string& name) {
    EXPECT_EQ(ctl_.execute("key press " + name), "ok");
    cam_.run_for(100 * sim::kMs);
    EXPECT_EQ(ctl_.execute("key release " + name), "ok");
    cam_.run_for(700 * sim::kMs);
  }
  // Setting -> Date printing -> On (or Off); the menu opens on the page it
  // was left on, `pages` above the setting page, and a page on the item it
  // was left on, `items` above date printing.
  void date_printing(bool on = true, int pages = 3, int items = 4) {
    key("KEY_1B");
    for (int i = 0; i < pages; ++i) key("DOWN");
    key("ENTER");
    for (int i = 0; i < items; ++i) key("DOWN");
    for (const char* k : {on ? "LEFT" : "RIGHT", "KEY_1B", "KEY_1B"}) key(k);
  }
  // From the setting page: Photo -> Resolution -> the third choice (2048
  // x 1536).
  void photo_resolution() {
    for (const char* k : {"KEY_1B", "UP", "UP", "ENTER", "ENTER", "DOWN", "ENTER", "KEY_1B", "KEY_1B", "KEY_1B"})
      key(k);
  }
  // The stamps stream 0's pictures get now.
  std::vector<Stamp> stamps() { return stamps_of(cam_.dsp().osd_blend().stream_set(0)); }
  std::vector<Stamp> stamps_of(const dsp::BlendSet& set) {
    std::vector<Stamp> out;
    if (!set.on) return out;
    for (const dsp::BlendArea& a : set.area) {
      if (!a.enabled) continue;
      Stamp s;
      s.x = a.x, s.y = a.y, s.width = a.width, s.height = a.height, s.pitch = a.pitch;
      const uint8_t* y = cam_.dsp().mem().ptr(a.y_addr, size_t(a.pitch) * a.height);
      const uint8_t* al = cam_.dsp().mem().ptr(a.alpha_addr, size_t(a.pitch) * a.height);
      if (!y || !al) continue;
      s.luma.assign(y, y + size_t(a.pitch) * a.height);
      s.alpha.assign(al, al + size_t(a.pitch) * a.height);
      out.push_back(std::move(s));
    }
    return out;
  }
  // A photograph half pressed, then fully pressed, and written.
  void photograph() {
    const std::size_t from = cam_.transcript().size();
    EXPECT_EQ(ctl_.execute("key press SHUT1"), "ok");
    ASSERT_TRUE(cam_.wait_for("App_Rec_On_Mode_FLock()", 5 * sim::kSec, from)) << cam_.transcript().substr(from);
    const std::size_t locked = cam_.transcript().size();
    EXPECT_EQ(ctl_.execute("key press SHUT2"), "ok");
    cam_.run_for(100 * sim::kMs);
    EXPECT_EQ(ctl_.execute("key release SHUT2"), "ok");
    EXPECT_EQ(ctl_.execute("key release SHUT1"), "ok");
    ASSERT_TRUE(cam_.wait_for("App_Rec_On_Mode_Capture_Complete()", 10 * sim::kSec, locked))
        << cam_.transcript().substr(from);
    ASSERT_TRUE(cam_.wait_for("App_Rec_On_Mode_Preview()", 10 * sim::kSec, locked));
    cam_.run_for(2 * sim::kSec);
  }
  // File n of the card's DCF folder copied off it ("" when missing).
  std::string copy_off(const std::string& name) {
    const std::string path = systest::scratch("vireo_stamp_", name);
    files_.push_back(path);
    int rc = 0;
    out_of("MTOOLS_SKIP_CHECK=1 mcopy -o -i " + img_ + " ::DCIM/100MEDIA/" + name + " " + path, &rc);
    return rc == 0 ? path : "";
  }
  // Every luma crop of a stamp's window in the movie, in display order.
  std::vector<std::vector<uint8_t>> crops(const std::string& movie, const Stamp& s) {
    const std::string raw =
        systest::scratch("vireo_stamp_", "crop" + std::to_string(s.x) + "_" + std::to_string(s.y) + ".gray");
    files_.push_back(raw);
    int rc = 0;
    const std::string err = out_of("ffmpeg -v error -y -i " + movie + " -vf crop=" + std::to_string(s.width) + ":" +
                                       std::to_string(s.height) + ":" + std::to_string(s.x) + ":" +
                                       std::to_string(s.y) + " -f rawvideo -pix_fmt gray " + raw,
                                   &rc);
    EXPECT_EQ(rc, 0) << err;
    std::ifstream in(raw, std::ios::binary);
    const std::vector<uint8_t> all((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::vector<uint8_t>> out;
    const size_t n = size_t(s.width) * s.height;
    for (size_t at = 0; n && at + n <= all.size(); at += n)
      out.emplace_back(all.begin() + long(at), all.begin() + long(at + n));
    return out;
  }

  harness::Camcorder cam_{harness::CamcorderOptions{}};
  simprog::Control ctl_{cam_};
  std::unique_ptr<sim::SdCard> card_;
  std::string img_;
  std::vector<std::string> files_;
};

TEST_F(StampOnCamcorder, AMovieWithDatePrintingShowsTheDateAndTimeStamps) {
  // Video -> Resolution -> the second choice, then "Full HD (1080p30)"
  // (the first; the power-on preference is none of the four); Setting ->
  // Date printing -> On.
  for (const char* k : {"KEY_1B", "ENTER", "ENTER", "DOWN", "ENTER", "UP", "ENTER", "KEY_1B", "KEY_1B", "KEY_1B"})
    key(k);
  date_printing();
  const std::size_t from = cam_.transcript().size();
  key("RECORD");
  ASSERT_TRUE(cam_.wait_for("App_Rec_On_Button_Record(0)", 2 * sim::kSec, from)) << cam_.transcript().substr(from);
  // The stamps as they change, every 100 ms of the recording.
  std::vector<Stamp> dates, times;
  for (int i = 0; i < 45; ++i) {
    cam_.run_for(100 * sim::kMs);
    const std::vector<Stamp> now = stamps();
    for (const Stamp& s : now) {
      std::vector<Stamp>& seen = s.y < 952 ? dates : times;
      if (seen.empty() || !(seen.back() == s)) seen.push_back(s);
    }
  }
  const std::size_t stop = cam_.transcript().size();
  key("RECORD");
  ASSERT_TRUE(cam_.wait_for(".AVI closed", 20 * sim::kSec, stop)) << cam_.transcript().substr(from);
  ASSERT_TRUE(cam_.wait_for("App_Rec_On_Mode_Preview()", 10 * sim::kSec, stop));
  cam_.run_for(1 * sim::kSec);
  EXPECT_FALSE(cam_.dsp().osd_blend().stream_set(0).on) << "the preview switches the stamps off";
  const std::string t = cam_.transcript().substr(from);
  ASSERT_FALSE(dates.empty()) << t;
  ASSERT_FALSE(times.empty()) << t;
  EXPECT_EQ(dates.front().x, 1436u);
  EXPECT_EQ(dates.front().y, 896u);
  EXPECT_EQ(times.front().x, 1436u);
  EXPECT_EQ(times.front().y, 952u);
  EXPECT_GE(times.size(), 3u) << "the time is drawn anew every second";

  int rc = 0;
  const std::string listing = out_of("MTOOLS_SKIP_CHECK=1 mdir -b -i " + img_ + " ::DCIM/100MEDIA", &rc);
  ASSERT_EQ(rc, 0) << listing;
  const std::size_t at = listing.find("IMAG0001.");
  ASSERT_NE(at, std::string::npos) << listing;
  const std::string name = listing.substr(at, listing.find_first_of("\r\n ", at) - at);
  const std::string movie = systest::scratch("vireo_stamp_", name);
  files_.push_back(movie);
  out_of("MTOOLS_SKIP_CHECK=1 mcopy -o -i " + img_ + " ::DCIM/100MEDIA/" + name + " " + movie, &rc);
  ASSERT_EQ(rc, 0);
  const std::string probe =
      out_of("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of default=nw=1 " + movie, &rc);
  ASSERT_NE(probe.find("width=1920"), std::string::npos) << probe;

  // Each stamp's window in every picture, and the same window 480 rows
  // higher, where nothing is drawn.
  auto above = [](Stamp st) {
    st.y -= 480;
    return st;
  };
  const std::vector<std::vector<uint8_t>> date_crops = crops(movie, dates.back());
  const std::vector<std::vector<uint8_t>> date_bare = crops(movie, above(dates.back()));
  const std::vector<std::vector<uint8_t>> time_crops = crops(movie, times.front());
  const std::vector<std::vector<uint8_t>> time_bare = crops(movie, above(times.front()));
  ASSERT_GT(date_crops.size(), 60u);
  ASSERT_EQ(date_bare.size(), date_crops.size());
  ASSERT_EQ(time_crops.size(), date_crops.size());
  ASSERT_EQ(time_bare.size(), date_crops.size());
  // The date: every picture shows it, and a picture without it would not
  // match.
  for (size_t i = 0; i < date_crops.size(); ++i) {
    const Match m = match(date_crops[i], date_bare[i], dates.back());
    EXPECT_GT(m.drawn, dates.back().width * dates.back().height / 20) << "a date of digits";
    EXPECT_GT(m.psnr, 28.0) << "picture " << i;
    EXPECT_LT(match(date_bare[i], date_bare[i], dates.back()).psnr, 15.0) << "picture " << i;
  }
  // The time: each picture shows one of the times drawn, and the pictures
  // go through them in order.
  size_t which = 0;
  for (size_t i = 0; i < time_crops.size(); ++i) {
    size_t best = 0;
    double best_psnr = 0;
    for (size_t k = 0; k < times.size(); ++k) {
      const double p = match(time_crops[i], time_bare[i], times[k]).psnr;
      if (p > best_psnr) best_psnr = p, best = k;
    }
    EXPECT_GT(best_psnr, 28.0) << "picture " << i;
    EXPECT_GE(best, which) << "picture " << i << " shows an earlier time";
    which = best;
  }
  EXPECT_EQ(which, times.size() - 1) << "the last time drawn is in the last pictures";
}

// A photograph with date printing on carries the date and, one line
// below, the time in its bottom right corner: ffmpeg's crops of the JPEG
// match the firmware's planes blended over the picture; the next
// photograph, with date printing off, carries nothing there.
TEST_F(StampOnCamcorder, APhotographWithDatePrintingCarriesTheDateAndTime) {
  const std::size_t from = cam_.transcript().size();
  date_printing();
  photo_resolution();
  ASSERT_NE(cam_.transcript().find("real resolution(6)", from), std::string::npos) << cam_.transcript().substr(from);
  ASSERT_NO_FATAL_FAILURE(photograph());
  const std::vector<Stamp> st = stamps_of(cam_.dsp().stills().capture_areas()[0]);
  ASSERT_EQ(st.size(), 2u) << "the date and the time" << cam_.transcript();
  const Stamp &date = st[0], &time = st[1];
  EXPECT_LT(date.y, time.y);
  EXPECT_LE(time.y - date.y, date.height) << "the date one line above the time";
  EXPECT_FALSE(cam_.dsp().osd_blend().still_set().on) << "the preview switches the stamp off";
  date_printing(false, 2, 0);
  ASSERT_NO_FATAL_FAILURE(photograph());
  EXPECT_FALSE(cam_.dsp().stills().capture_areas()[0].on) << "no stamp without date printing";

  const std::string with = copy_off("IMAG0001.JPG"), without = copy_off("IMAG0002.JPG");
  ASSERT_FALSE(with.empty());
  ASSERT_FALSE(without.empty());
  int rc = 0;
  const std::string probe = out_of("ffprobe -v error -show_entries stream=width,height -of default=nw=1 " + with, &rc);
  ASSERT_EQ(rc, 0) << probe;
  const uint32_t w = uint32_t(std::atoi(probe.substr(probe.find("width=") + 6).c_str()));
  const uint32_t h = uint32_t(std::atoi(probe.substr(probe.find("height=") + 7).c_str()));
  EXPECT_EQ(w, 2048u) << probe;
  EXPECT_EQ(h, 1536u) << probe;
  EXPECT_LE(time.x + time.width, w);
  EXPECT_LE(time.y + time.height, h);
  EXPECT_GT(time.y, h * 3 / 4) << "the bottom of the picture";
  auto above = [](Stamp s) {
    s.y -= 480;
    return s;
  };
  for (const Stamp& s : st) {
    const std::vector<std::vector<uint8_t>> c1 = crops(with, s), bare = crops(with, above(s)), c2 = crops(without, s);
    ASSERT_EQ(c1.size(), 1u);
    ASSERT_EQ(bare.size(), 1u);
    ASSERT_EQ(c2.size(), 1u);
    const Match m = match(c1[0], bare[0], s);
    EXPECT_GT(m.drawn, s.width * s.height / 20) << "digits drawn at " << s.x << "," << s.y;
    EXPECT_GT(m.psnr, 38.0) << "the stamp at " << s.x << "," << s.y;
    EXPECT_LT(match(bare[0], bare[0], s).psnr, 15.0) << "a picture without the stamp would not match";
    EXPECT_LT(match(c2[0], bare[0], s).psnr, 15.0) << "the photograph without date printing";
  }
}

}  // namespace
