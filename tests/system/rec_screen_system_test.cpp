// The record screen on the whole camcorder (its DSP and ROMFS partitions in
// NAND, a FAT card in the slot): the record key pressed through the
// control channel starts a movie (0xba001055, then 0xba001043), a press
// later stops it (0xba001042), and the movie on the card plays in ffprobe.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sim/board/hdmi_sink.h"
#include "sim/board/nand_chip.h"
#include "sim/board/sd_card.h"
#include "sim/dsp/dsp_nand.h"
#include "sim/harness/camcorder.h"
#include "sim/program/control.h"
#include "tests/drivers/video/edid_fixtures.h"
#include "tests/support/shell_out.h"
#include "tests/system/system_util.h"

namespace {

std::vector<uint8_t> build_file(const std::string& name) {
  std::ifstream in(std::string(VIREO_BUILD_DIR) + "/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The camera's identity in its photographs.
constexpr const char* kMake = "Tessarine";
constexpr const char* kModel = "DV";

std::string out_of(const std::string& cmd, int* rc) { return vtest::shell_out(cmd, rc, vtest::Stderr::kKeep); }

class RecScreenOnCamcorder : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"ffprobe", "mkfs.fat", "mcopy", "mdir"})
      ASSERT_TRUE(systest::sh(std::string("command -v ") + tool + " >/dev/null"))
          << tool << " is needed (Debian packages ffmpeg, dosfstools, mtools)";
    img_ = systest::scratch("vireo_recscreen_", "card.img");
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
    before_power_on();
    ASSERT_TRUE(cam_.power_on()) << cam_.load_error();
    ASSERT_TRUE(cam_.wait_for("App_Rec_Start()", 40 * sim::kSec)) << cam_.transcript();
    ASSERT_TRUE(cam_.wait_for("boot to App_Rec time", 20 * sim::kSec)) << cam_.transcript();
    cam_.run_for(2 * sim::kSec);
  }
  // What a fixture attaches before the camcorder starts.
  virtual void before_power_on() {}
  void TearDown() override {
    cam_.power_cut();
    card_.reset();
    unlink(img_.c_str());
    unlink(movie_.c_str());
    for (const std::string& p : photos_) unlink(p.c_str());
  }
  // A key press and release through the control channel.
  void key(const std::string& name) {
    EXPECT_EQ(ctl_.execute("key press " + name), "ok");
    cam_.run_for(100 * sim::kMs);
    EXPECT_EQ(ctl_.execute("key release " + name), "ok");
  }
  // The log from `from` on.
  std::string since(std::size_t from) const { return cam_.transcript().substr(from); }
  // Pre-record on in the menu: the Video page, its second item, the left
  // (On) control; out again (the screen's return presses record: the
  // pre-record starts).
  void prerecord_on() {
    for (const char* k : {"KEY_1B", "ENTER", "DOWN", "LEFT", "KEY_1B", "KEY_1B"}) {
      key(k);
      cam_.run_for(700 * sim::kMs);
    }
  }
  // The movie copied off the card: its path, or "".
  std::string copy_movie(const std::string& name) {
    movie_ = systest::scratch("vireo_recscreen_", name);
    int rc = 0;
    out_of("MTOOLS_SKIP_CHECK=1 mcopy -o -i " + img_ + " ::DCIM/100MEDIA/" + name + " " + movie_, &rc);
    return rc == 0 ? movie_ : "";
  }

  std::string card_listing() {
    int rc = 0;
    return out_of("MTOOLS_SKIP_CHECK=1 mdir -b -i " + img_ + " ::DCIM/100MEDIA", &rc);
  }
  // Photo number n (IMAGnnnn.JPG) copied off the card: its path, or "".
  std::string copy_photo(int n) {
    char name[16];
    std::snprintf(name, sizeof name, "IMAG%04d.JPG", n);
    const std::string path = systest::scratch("vireo_recscreen_", name);
    photos_.push_back(path);
    int rc = 0;
    out_of("MTOOLS_SKIP_CHECK=1 mcopy -o -i " + img_ + " ::DCIM/100MEDIA/" + name + " " + path, &rc);
    return rc == 0 ? path : "";
  }
  // exiftool's tags of a file (-s -n: tag names, numeric values).
  static std::map<std::string, std::string> tags(const std::string& file) {
    int rc = 0;
    std::map<std::string, std::string> m;
    std::istringstream in(out_of("exiftool -s -n " + file, &rc));
    std::string line;
    while (std::getline(in, line)) {
      const std::size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string k = line.substr(0, colon), v = line.substr(colon + 1);
      while (!k.empty() && k.back() == ' ') k.pop_back();
      while (!v.empty() && v.front() == ' ') v.erase(v.begin());
      while (!v.empty() && v.back() == ' ') v.pop_back();
      m[k] = v;
    }
    return m;
  }
  // A photograph of the camcorder read by exiftool: valid, with the image
  // pipeline's exposure information and the camera's identity.
  static void expect_camera_photo(const std::string& file) {
    int rc = 0;
    // No warning: every exposure field has its value, the exposure index
    // too.
    const std::string v = out_of("exiftool -validate -warning -a " + file, &rc);
    std::istringstream lines(v);
    std::string line;
    while (std::getline(lines, line)) EXPECT_NE(line.rfind("Warning", 0), 0u) << file << "\n" << v;
    auto t = tags(file);
    EXPECT_EQ(t["FileType"], "JPEG");
    EXPECT_EQ(t["Make"], kMake);
    EXPECT_EQ(t["Model"], kModel);
    for (const char* k : {"ExposureTime", "FNumber", "FocalLength", "FocalLengthIn35mmFormat", "ISO", "Flash",
                          "WhiteBalance", "DigitalZoomRatio", "ExposureProgram"})
      EXPECT_EQ(t.count(k), 1u) << k << " missing in " << file;
    EXPECT_GT(std::atof(t["ExposureTime"].c_str()), 0.0) << t["ExposureTime"];
    EXPECT_GT(std::atof(t["FNumber"].c_str()), 0.0) << t["FNumber"];
    EXPECT_GT(std::atof(t["FocalLength"].c_str()), 0.0) << t["FocalLength"];
    EXPECT_EQ(t["ExposureProgram"], "2");
    EXPECT_EQ(t["DigitalZoomRatio"], "1");
    // No flash fired; the still path's record knows whether the camera has one.
    EXPECT_EQ(std::atoi(t["Flash"].c_str()) & 1, 0) << t["Flash"];
  }

  static harness::CamcorderOptions options() {
    harness::CamcorderOptions o;
    if (std::getenv("VIREO_TEST_CONSOLE") != nullptr) o.console = [](char c) { std::fputc(c, stderr); };
    return o;
  }
  harness::Camcorder cam_{options()};
  simprog::Control ctl_{cam_};
  std::unique_ptr<sim::SdCard> card_;
  std::string img_, movie_;
  std::vector<std::string> photos_;
};

// Record, five seconds, record again: the start and stop commands in order,
// the screen back in preview, and a movie of that length on the card.
TEST_F(RecScreenOnCamcorder, RecordKeyStartsAndStopsAMovieThatFfprobeReads) {
  const std::size_t from = cam_.transcript().size();
  key("RECORD");
  ASSERT_TRUE(cam_.wait_for("App_Rec_On_Button_Record(0)", 2 * sim::kSec, from)) << cam_.transcript().substr(from);
  cam_.run_for(5 * sim::kSec);
  const std::size_t stop = cam_.transcript().size();
  key("RECORD");
  // The movie is closed, then the recorder is back in preview (0xba000001).
  ASSERT_TRUE(cam_.wait_for(".AVI closed", 20 * sim::kSec, stop)) << cam_.transcript().substr(from);
  ASSERT_TRUE(cam_.wait_for("App_Rec_On_Mode_Preview()", 10 * sim::kSec, stop)) << cam_.transcript().substr(from);
  cam_.run_for(2 * sim::kSec);
  const std::string t = cam_.transcript().substr(from);
  // The record pipe's commands: audio mode 0, record, and at the stop
  // back to preview.
  std::size_t at_cmd = 0;
  for (const char* want : {"record pipe BA001055 (0)", "record pipe BA001043 (0)", "record pipe BA001042 (0)"}) {
    at_cmd = t.find(want, at_cmd);
    ASSERT_NE(at_cmd, std::string::npos) << "missing or out of order: " << want << "\n" << t;
  }
  int rc = 0;
  const std::string listing = out_of("MTOOLS_SKIP_CHECK=1 mdir -b -i " + img_ + " ::DCIM/100MEDIA", &rc);
  ASSERT_EQ(rc, 0) << listing << "\n" << t;
  const std::size_t at = listing.find("IMAG0001.");
  ASSERT_NE(at, std::string::npos) << listing << "\n" << t;
  const std::string name = listing.substr(at, listing.find_first_of("\r\n ", at) - at);
  const std::string file = copy_movie(name);
  ASSERT_FALSE(file.empty()) << listing;
  const std::string probe = out_of(
      "ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height,duration -of "
      "default=nw=1 " +
          file,
      &rc);
  ASSERT_EQ(rc, 0) << probe;
  EXPECT_NE(probe.find("codec_name=h264"), std::string::npos) << probe;
  // A new camcorder records the size the resolution menu shows first: Full
  // HD, 1920 x 1080.
  EXPECT_NE(probe.find("width=1920"), std::string::npos) << probe;
  EXPECT_NE(probe.find("height=1080"), std::string::npos) << probe;
  const std::size_t d = probe.find("duration=");
  ASSERT_NE(d, std::string::npos) << probe;
  const double seconds = std::atof(probe.c_str() + d + 9);
  EXPECT_GT(seconds, 4.0) << probe;
  EXPECT_LT(seconds, 7.0) << probe;
}

// The shell's "t app muxfmt" binds the movie files to each container the
// camcorder writes: AVI with ADPCM (the start-up's), MP4, MOV and the first
// ISO variant with AAC, and AVI with AC-3. A movie of about four seconds in each is read by
// ffprobe (container, H.264 1920 x 1080 at 30 frames/s in groups of 15
// pictures with two B pictures between references, a bit rate inside the
// record mode's band, the audio stream) and by mediainfo.
TEST_F(RecScreenOnCamcorder, EachContainerIsReadByFfprobeAndMediainfo) {
  ASSERT_TRUE(systest::sh("command -v mediainfo >/dev/null")) << "mediainfo is needed (Debian package mediainfo)";
  struct Row {
    const char* format;
    const char* ext;
    const char* probe_format;  // ffprobe's format_name holds it
    const char* audio;         // ffprobe's audio codec_name
    const char* mediainfo;     // mediainfo's General Format|Format_Profile|CodecID (the brand)
    const char* answer;        // the shell's answer
  };
  const Row rows[] = {
      {"25", "AVI", "avi", "adpcm_ima_wav", "AVI||", "0x19, audio 0x60: 0"},
      {"3", "MP4", "mp4", "aac", "MPEG-4|JVT|avc1", "0x3, audio 0x20: 0"},
      {"2", "MOV", "mov", "aac", "MPEG-4|QuickTime|qt", "0x2, audio 0x20: 0"},
      {"1", "MP4", "mp4", "aac", "MPEG-4|Sony PSP|MSNV", "0x1, audio 0x20: 0"},
      {"25 ac3", "AVI", "avi", "ac3", "AVI||", "0x19, audio 0x50: 0"},
  };
  // Refused: a sound format, sounds the containers' layouts cannot hold
  // (an ISO movie's AC-3, an AVCHD clip's AAC), a sound the camcorder does
  // not record.
  for (const auto& [line, answer] :
       {std::pair<const char*, const char*>{"t app muxfmt 22\r", "is not a movie container"},
        {"t app muxfmt 0x1002 aac\r", "app muxfmt: format 0x1002 holds no aac sound"},
        {"t app muxfmt 3 ac3\r", "app muxfmt: format 0x3 holds no ac3 sound"},
        {"t app muxfmt 25 mp3\r", "app muxfmt: no movie sound mp3"}}) {
    const std::size_t at = cam_.transcript().size();
    cam_.type(line);
    EXPECT_TRUE(cam_.wait_for(answer, 2 * sim::kSec, at)) << since(at);
  }
  int number = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("format ") + row.format);
    ++number;
    std::size_t from = cam_.transcript().size();
    cam_.type(std::string("t app muxfmt ") + row.format + "\r");
    ASSERT_TRUE(cam_.wait_for(std::string("app muxfmt: format ") + row.answer, 2 * sim::kSec, from)) << since(from);
    from = cam_.transcript().size();
    key("RECORD");
    ASSERT_TRUE(cam_.wait_for("record pipe BA001043 (0)", 3 * sim::kSec, from)) << since(from);
    if (number == 1) {
      // The movie under way keeps its container.
      const std::size_t at = cam_.transcript().size();
      cam_.type("t app muxfmt 3\r");
      EXPECT_TRUE(cam_.wait_for("app muxfmt: a movie is being recorded, stop it first", 2 * sim::kSec, at))
          << since(at);
    }
    cam_.run_for(4 * sim::kSec);
    const std::size_t stop = cam_.transcript().size();
    key("RECORD");
    ASSERT_TRUE(cam_.wait_for(std::string(".") + row.ext + " closed", 20 * sim::kSec, stop)) << since(from);
    ASSERT_TRUE(cam_.wait_for("App_Rec_On_Mode_Preview()", 10 * sim::kSec, stop)) << since(from);
    cam_.run_for(2 * sim::kSec);
    char name[16];
    std::snprintf(name, sizeof name, "IMAG%04d.%s", number, row.ext);
    const std::string file = copy_movie(name);
    ASSERT_FALSE(file.empty()) << name << "\n" << since(from);
    int rc = 0;
    const std::string probe = out_of(
        "ffprobe -v error -show_entries format=format_name,bit_rate:stream=codec_type,codec_name,width,height,"
        "r_frame_rate,has_b_frames -of default=nw=1 " +
            file,
        &rc);
    ASSERT_EQ(rc, 0) << probe;
    EXPECT_NE(probe.find("format_name="), std::string::npos) << probe;
    EXPECT_NE(probe.substr(probe.find("format_name=")).find(row.probe_format), std::string::npos) << probe;
    EXPECT_NE(probe.find("codec_name=h264"), std::string::npos) << probe;
    EXPECT_NE(probe.find("width=1920"), std::string::npos) << probe;
    EXPECT_NE(probe.find("height=1080"), std::string::npos) << probe;
    EXPECT_NE(probe.find(std::string("codec_name=") + row.audio), std::string::npos) << probe;
    // A new camcorder's size, Full HD: 1920 x 1080 at 29.97 frames/s.
    EXPECT_NE(probe.find("r_frame_rate=30000/1001"), std::string::npos) << probe;
    // The picture types in display order: groups of 15 pictures (N), each
    // an I picture, then references three apart (M) with two B pictures
    // between; the group is closed, so its last two pictures are P.
    const std::string types =
        out_of("ffprobe -v error -select_streams v:0 -show_entries frame=pict_type -of csv=p=0 " + file, &rc);
    ASSERT_EQ(rc, 0) << types;
    std::string seq;
    for (char c : types)
      if (c == 'I' || c == 'P' || c == 'B') seq += c;
    ASSERT_GE(seq.size(), 100u) << types;
    EXPECT_EQ(seq.substr(0, 31), "IBBPBBPBBPBBPPPIBBPBBPBBPBBPPPI") << seq;
    for (std::size_t i = 0; i + 1 < seq.size(); i += 15) EXPECT_EQ(seq[i], 'I') << i << " " << seq;
    // The video bit rate over the movie: quality 0 of Full HD is 12 Mbit/s,
    // the rate control keeps it within 75 % .. 112.5 %.
    const std::string sizes =
        out_of("ffprobe -v error -select_streams v:0 -show_entries packet=size -of csv=p=0 " + file, &rc);
    ASSERT_EQ(rc, 0) << sizes;
    double bytes = 0;
    int packets = 0;
    for (std::size_t at = 0; at < sizes.size();) {
      const std::size_t nl = sizes.find('\n', at);
      const std::string line = sizes.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
      if (!line.empty()) {
        bytes += std::atof(line.c_str());
        ++packets;
      }
      if (nl == std::string::npos) break;
      at = nl + 1;
    }
    ASSERT_GT(packets, 0) << sizes;
    const double bps = bytes * 8 * 30000 / 1001 / packets;
    EXPECT_GE(bps, 9.0e6) << packets << " packets";
    EXPECT_LE(bps, 13.5e6) << packets << " packets";
    const std::string info = out_of("mediainfo --Inform='General;%Format%|%Format_Profile%|%CodecID%' " + file, &rc);
    EXPECT_EQ(rc, 0) << info;
    EXPECT_NE(info.find(row.mediainfo), std::string::npos) << info;
    const std::string vinfo = out_of("mediainfo --Inform='Video;%Format% %Width%x%Height%' " + file, &rc);
    EXPECT_NE(vinfo.find("AVC 1920x1080"), std::string::npos) << vinfo;
    if (std::getenv("VIREO_KEEP_MOVIES") == nullptr) unlink(file.c_str());
  }
}

// A second press at 2 recording seconds does nothing; at 3 it stops the
// movie. The one-second timer shows the count before it adds the second.
TEST_F(RecScreenOnCamcorder, TheStopNeedsThreeRecordingSeconds) {
  const std::size_t from = cam_.transcript().size();
  key("RECORD");
  ASSERT_TRUE(cam_.wait_for("record pipe BA001043 (0)", 2 * sim::kSec, from)) << since(from);
  ASSERT_TRUE(cam_.wait_for("HXC_GUI_String_VideoTime(95, 1)", 3 * sim::kSec, from)) << since(from);
  key("RECORD");
  cam_.run_for(300 * sim::kMs);
  EXPECT_EQ(since(from).find("record pipe BA001042"), std::string::npos) << since(from);
  ASSERT_TRUE(cam_.wait_for("HXC_GUI_String_VideoTime(95, 2)", 3 * sim::kSec, from)) << since(from);
  key("RECORD");
  ASSERT_TRUE(cam_.wait_for("record pipe BA001042 (0)", 2 * sim::kSec, from)) << since(from);
  ASSERT_TRUE(cam_.wait_for("App_Rec_On_Mode_Preview()", 20 * sim::kSec, from)) << since(from);
}

// Pre-record from the menu: the recorder buffers (0xba001048); a press
// about 1.5 s later records with the counter at the buffered seconds; the
// card pulled during the next pre-record cancels it and switches the
// option off.
TEST_F(RecScreenOnCamcorder, PreRecordStartsTheCounterAtTheBufferedSeconds) {
  const std::size_t from = cam_.transcript().size();
  prerecord_on();
  ASSERT_TRUE(cam_.wait_for("pre record try to start...", 2 * sim::kSec, from)) << since(from);
  ASSERT_TRUE(cam_.wait_for("record pipe BA001048 (0)", 2 * sim::kSec, from)) << since(from);
  const std::size_t buffering = cam_.transcript().size();
  cam_.run_for(1300 * sim::kMs);
  key("RECORD");
  ASSERT_TRUE(cam_.wait_for("record pipe BA001043 (0)", 3 * sim::kSec, buffering)) << since(buffering);
  ASSERT_TRUE(cam_.wait_for("HXC_GUI_Recording(1, ", 3 * sim::kSec, buffering)) << since(buffering);
  const std::string started = since(buffering);
  const std::size_t t = started.find("app_video_get_prerecord_time() = ");
  ASSERT_NE(t, std::string::npos) << started;
  const int ms = std::atoi(started.c_str() + t + 33);
  EXPECT_GE(ms, 1000) << started;
  EXPECT_LT(ms, 2500) << started;
  // The counter starts at the buffered time in whole seconds, rounded
  // (1.4 s shows 1 s, 1.8 s shows 2 s).
  const std::string shown = "HXC_GUI_Recording(1, " + std::to_string((ms + 500) / 1000) + ")";
  EXPECT_NE(started.find(shown), std::string::npos) << shown << "\n" << started;
  cam_.run_for(4 * sim::kSec);
  key("RECORD");
  ASSERT_TRUE(cam_.wait_for("record pipe BA001042 (0)", 2 * sim::kSec, buffering)) << since(buffering);
  // Back in preview the pre-record starts again.
  const std::size_t again = cam_.transcript().size();
  ASSERT_TRUE(cam_.wait_for("record pipe BA001048 (0)", 20 * sim::kSec, again)) << since(again);
  cam_.run_for(sim::kSec);
  const std::size_t pulled = cam_.transcript().size();
  cam_.insert_card(0, nullptr);
  ASSERT_TRUE(cam_.wait_for("App_Rec_On_Card_Removed()", 10 * sim::kSec, pulled)) << since(pulled);
  cam_.run_for(2 * sim::kSec);
  const std::string out = since(pulled);
  EXPECT_NE(out.find("HXC_Vin_Set_PreRecord(0)"), std::string::npos) << out;
  EXPECT_NE(out.find("Menu_PreRecord_Set(idx = 1)"), std::string::npos) << out;
  cam_.insert_card(0, card_.get());
}

// A full press in preview without a half press runs the whole two-stage
// sequence: the posted half press asks the recorder to lock focus
// (0xba001044), the full press behind it waits for the lock, and the lock
// (0xba000003, once the image pipeline's still 3A is done) serves it: the
// photograph is taken (0xba021045) and lands on the card.
TEST_F(RecScreenOnCamcorder, AFullPressAloneRunsTheTwoStageSequence) {
  const std::size_t from = cam_.transcript().size();
  key("SHUT2");
  ASSERT_TRUE(cam_.wait_for("no two-shuuter mode", 2 * sim::kSec, from)) << since(from);
  ASSERT_TRUE(cam_.wait_for("record pipe BA001044 (0)", 3 * sim::kSec, from)) << since(from);
  ASSERT_TRUE(cam_.wait_for("focus not lock", 3 * sim::kSec, from)) << since(from);
  ASSERT_TRUE(cam_.wait_for("App_Rec_On_Mode_FLock()", 5 * sim::kSec, from)) << since(from);
  ASSERT_TRUE(cam_.wait_for("record pipe BA021045 (0)", 3 * sim::kSec, from)) << since(from);
  ASSERT_TRUE(cam_.wait_for("App_Rec_On_Mode_Capture_Complete()", 10 * sim::kSec, from)) << since(from);
  const std::string t = since(from);
  std::size_t at = 0;
  for (const char* want : {"App_Rec_On_Message(F0000012)", "App_Rec_On_Message(F0000013)",
                           "App_Rec_On_Message(F0000812)", "App_Rec_On_Message(F0000813)"}) {
    at = t.find(want, at);
    ASSERT_NE(at, std::string::npos) << "missing or out of order: " << want << "\n" << t;
  }
  // Focusing, the lock, then the capture the pending full press asked for.
  at = 0;
  for (const char* want :
       {"App_Rec_On_Message(BA000002)", "App_Rec_On_Message(BA000003)", "!Capture!", "record pipe BA021045 (0)"}) {
    at = t.find(want, at);
    ASSERT_NE(at, std::string::npos) << "missing or out of order: " << want << "\n" << t;
  }
  EXPECT_EQ(t.find("focus not locked in time"), std::string::npos) << t;
  ASSERT_TRUE(cam_.wait_for("App_Rec_On_Mode_Preview()", 10 * sim::kSec, from)) << since(from);
  cam_.run_for(2 * sim::kSec);
  EXPECT_FALSE(copy_photo(1).empty()) << card_listing() << "\n" << since(from);
}

// The two-stage shutter held as a person holds it: the half press locks
// focus and exposure (the focus frame turns to its locked bitmap), the full
// press under it takes the photograph, and the card holds one DCF JPEG
// that exiftool reads valid, with the image pipeline's exposure
// information and the camera's make and model.
TEST_F(RecScreenOnCamcorder, HalfThenFullPressWritesAPhotoExiftoolReads) {
  ASSERT_TRUE(systest::sh("command -v exiftool >/dev/null"))
      << "exiftool is needed (Debian package libimage-exiftool-perl)";
  const std::size_t from = cam_.transcript().size();
  EXPECT_EQ(ctl_.execute("key press SHUT1"), "ok");
  ASSERT_TRUE(cam_.wait_for("App_Rec_On_Mode_FLock()", 5 * sim::kSec, from)) << since(from);
  const std::size_t locked = cam_.transcript().size();
  EXPECT_NE(since(from).find("---- G_pipe_still_ctrl : OK----"), std::string::npos) << since(from);
  EXPECT_EQ(ctl_.execute("key press SHUT2"), "ok");
  cam_.run_for(100 * sim::kMs);
  EXPECT_EQ(ctl_.execute("key release SHUT2"), "ok");
  EXPECT_EQ(ctl_.execute("key release SHUT1"), "ok");
  ASSERT_TRUE(cam_.wait_for("record pipe BA021045 (0)", 3 * sim::kSec, locked)) << since(from);
  ASSERT_TRUE(cam_.wait_for("App_Rec_On_Mode_Capture_Complete()", 10 * sim::kSec, locked)) << since(from);
  ASSERT_TRUE(cam_.wait_for("App_Rec_On_Mode_Preview()", 10 * sim::kSec, locked)) << since(from);
  cam_.run_for(2 * sim::kSec);
  const std::string t = since(from);
  EXPECT_EQ(t.find("focus not lock"), std::string::npos) << t;
  const std::string photo = copy_photo(1);
  ASSERT_FALSE(photo.empty()) << card_listing() << "\n" << t;
  expect_camera_photo(photo);
  // One photograph: the next DCF number is free.
  EXPECT_EQ(card_listing().find("IMAG0002."), std::string::npos) << card_listing();
}

// A full press while a movie records takes a picture in the video: the
// JPEG beside the movie reads valid in exiftool with the video pipe's
// exposure information, and the movie stays valid.
TEST_F(RecScreenOnCamcorder, AFullPressDuringARecordingWritesAPivExiftoolReads) {
  ASSERT_TRUE(systest::sh("command -v exiftool >/dev/null"))
      << "exiftool is needed (Debian package libimage-exiftool-perl)";
  const std::size_t from = cam_.transcript().size();
  key("RECORD");
  ASSERT_TRUE(cam_.wait_for("HXC_GUI_Recording(1, ", 3 * sim::kSec, from)) << since(from);
  cam_.run_for(2 * sim::kSec);
  const std::size_t piv = cam_.transcript().size();
  key("SHUT2");
  ASSERT_TRUE(cam_.wait_for("App_Func_Piv()", 2 * sim::kSec, piv)) << since(piv);
  cam_.run_for(3 * sim::kSec);
  const std::size_t stop = cam_.transcript().size();
  key("RECORD");
  ASSERT_TRUE(cam_.wait_for(".AVI closed", 20 * sim::kSec, stop)) << since(from);
  ASSERT_TRUE(cam_.wait_for("App_Rec_On_Mode_Preview()", 10 * sim::kSec, stop)) << since(from);
  cam_.run_for(2 * sim::kSec);
  const std::string listing = card_listing();
  const std::string photo = copy_photo(2);
  ASSERT_FALSE(photo.empty()) << listing << "\n" << since(from);
  expect_camera_photo(photo);
  const std::string movie = copy_movie("IMAG0001.AVI");
  ASSERT_FALSE(movie.empty()) << listing;
  int rc = 0;
  const std::string probe = out_of("ffprobe -v error -show_entries stream=codec_name -of default=nw=1 " + movie, &rc);
  EXPECT_EQ(rc, 0) << probe;
  EXPECT_NE(probe.find("codec_name=h264"), std::string::npos) << probe;
}

// The picture types of a movie's video stream in display order (I, P, B).
std::string picture_types(const std::string& file) {
  int rc = 0;
  const std::string types =
      out_of("ffprobe -v error -select_streams v:0 -show_entries frame=pict_type -of csv=p=0 " + file, &rc);
  std::string seq;
  if (rc != 0) return seq;
  for (char c : types)
    if (c == 'I' || c == 'P' || c == 'B') seq += c;
  return seq;
}

// Slow motion on in the menu (the Video page's fourth item, its On
// control): the sensor's high-frame-rate mode. The movie recorded in it is
// coded in groups of 49 pictures with references seven apart (six B
// pictures between), as ffprobe reads it; the group is closed, so its
// last six pictures are P.
TEST_F(RecScreenOnCamcorder, ASlowMotionMovieHasTheHighFrameRateGroups) {
  std::size_t from = cam_.transcript().size();
  for (const char* k : {"KEY_1B", "ENTER", "DOWN", "DOWN", "DOWN", "LEFT", "KEY_1B", "KEY_1B"}) {
    key(k);
    cam_.run_for(700 * sim::kMs);
  }
  ASSERT_TRUE(cam_.wait_for("Menu_SlowMotion_Set(idx = 0)", 2 * sim::kSec, from)) << since(from);
  cam_.run_for(sim::kSec);
  from = cam_.transcript().size();
  key("RECORD");
  ASSERT_TRUE(cam_.wait_for("record pipe BA001043 (0)", 3 * sim::kSec, from)) << since(from);
  EXPECT_NE(since(from).find("High frame-rate mode. Set GOP structure (7, 49, 196)"), std::string::npos) << since(from);
  cam_.run_for(5 * sim::kSec);
  const std::size_t stop = cam_.transcript().size();
  key("RECORD");
  ASSERT_TRUE(cam_.wait_for(".AVI closed", 20 * sim::kSec, stop)) << since(from);
  ASSERT_TRUE(cam_.wait_for("App_Rec_On_Mode_Preview()", 10 * sim::kSec, stop)) << since(from);
  cam_.run_for(sim::kSec);
  const std::string file = copy_movie("IMAG0001.AVI");
  ASSERT_FALSE(file.empty()) << since(from);
  int rc = 0;
  const std::string probe = out_of(
      "ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height,r_frame_rate -of "
      "default=nw=1 " +
          file,
      &rc);
  ASSERT_EQ(rc, 0) << probe;
  EXPECT_NE(probe.find("codec_name=h264"), std::string::npos) << probe;
  EXPECT_NE(probe.find("width=432"), std::string::npos) << probe;
  EXPECT_NE(probe.find("height=240"), std::string::npos) << probe;
  const std::string seq = picture_types(file);
  ASSERT_GE(seq.size(), 98u) << probe;
  const std::string group = "IBBBBBBPBBBBBBPBBBBBBPBBBBBBPBBBBBBPBBBBBBPPPPPPP";
  ASSERT_EQ(group.size(), 49u);
  EXPECT_EQ(seq.substr(0, 49), group) << seq;
  EXPECT_EQ(seq.substr(49, 49), group) << seq;
  for (std::size_t i = 0; i < seq.size(); ++i) EXPECT_EQ(seq[i] == 'I', i % 49 == 0) << i << " " << seq;
}

// An MP4 movie long enough for its muxer to keep the sample index in NAND
// (1024 pictures, 34 s) is closed whole: its tables are read back from
// there, and ffprobe reads every picture.
TEST_F(RecScreenOnCamcorder, AnMp4MovieWhoseIndexWentToNandIsClosedWhole) {
  std::size_t from = cam_.transcript().size();
  cam_.type("t app muxfmt 3\r");
  ASSERT_TRUE(cam_.wait_for("app muxfmt: format 0x3, audio 0x20: 0", 2 * sim::kSec, from)) << since(from);
  from = cam_.transcript().size();
  key("RECORD");
  ASSERT_TRUE(cam_.wait_for("record pipe BA001043 (0)", 3 * sim::kSec, from)) << since(from);
  cam_.run_for(38 * sim::kSec);
  const std::size_t stop = cam_.transcript().size();
  key("RECORD");
  ASSERT_TRUE(cam_.wait_for(".MP4 closed", 30 * sim::kSec, stop)) << since(stop);
  ASSERT_TRUE(cam_.wait_for("App_Rec_On_Mode_Preview()", 10 * sim::kSec, stop)) << since(stop);
  const std::string file = copy_movie("IMAG0001.MP4");
  ASSERT_FALSE(file.empty()) << since(stop);
  int rc = 0;
  const std::string probe = out_of("ffprobe -v error -show_entries format=duration -of default=nw=1 " + file, &rc);
  ASSERT_EQ(rc, 0) << probe;
  const std::size_t d = probe.find("duration=");
  ASSERT_NE(d, std::string::npos) << probe;
  EXPECT_GT(std::atof(probe.c_str() + d + 9), 37.0) << probe;
  EXPECT_GE(picture_types(file).size(), 1110u) << probe;
}

// A movie cut by a power cut while it records is offered to the editor at
// the next start (its index is kept in NAND) and rebuilt: ffprobe, which
// cannot read the cut file, reads the repaired one. A second start finds
// nothing left to repair.
TEST_F(RecScreenOnCamcorder, AMovieCutByAPowerCutIsRepairedAtTheNextStart) {
  std::size_t from = cam_.transcript().size();
  cam_.type("t app muxfmt 3\r");
  ASSERT_TRUE(cam_.wait_for("app muxfmt: format 0x3, audio 0x20: 0", 2 * sim::kSec, from)) << since(from);
  from = cam_.transcript().size();
  key("RECORD");
  ASSERT_TRUE(cam_.wait_for("record pipe BA001043 (0)", 3 * sim::kSec, from)) << since(from);
  // The muxer writes its index to NAND every 1024 pictures (34 s).
  cam_.run_for(38 * sim::kSec);
  ASSERT_EQ(ctl_.execute("power cut"), "ok");
  std::string file = copy_movie("IMAG0001.MP4");
  ASSERT_FALSE(file.empty()) << "the cut movie is on the card\n" << since(from);
  int rc = 0;
  out_of("ffprobe -v error -show_entries stream=codec_name " + file, &rc);
  EXPECT_NE(rc, 0) << "the cut movie has no index";
  cam_.clear_transcript();
  ASSERT_EQ(ctl_.execute("power on"), "ok");
  ASSERT_TRUE(cam_.wait_for("app_video_unsaved_movie_recover()", 40 * sim::kSec)) << cam_.transcript();
  // The editor tells the end of its work with 0xbb000000 (0xbb000001 is a
  // failure).
  ASSERT_TRUE(cam_.wait_for("(BB00000", 60 * sim::kSec)) << cam_.transcript();
  EXPECT_EQ(cam_.transcript().find("(BB000001)"), std::string::npos) << cam_.transcript();
  cam_.run_for(2 * sim::kSec);
  file = copy_movie("IMAG0001.MP4");
  ASSERT_FALSE(file.empty()) << cam_.transcript();
  const std::string probe = out_of(
      "ffprobe -v error -show_entries stream=codec_type,codec_name,width,height:format=duration -of default=nw=1 " +
          file,
      &rc);
  ASSERT_EQ(rc, 0) << probe;
  EXPECT_NE(probe.find("codec_name=h264"), std::string::npos) << probe;
  EXPECT_NE(probe.find("width=1920"), std::string::npos) << probe;
  EXPECT_NE(probe.find("height=1080"), std::string::npos) << probe;
  EXPECT_NE(probe.find("codec_name=aac"), std::string::npos) << probe;
  const std::size_t d = probe.find("duration=");
  ASSERT_NE(d, std::string::npos) << probe;
  const double seconds = std::atof(probe.c_str() + d + 9);
  // The editor keeps the movie up to the last group whose pictures and
  // sound the saved index holds (it reached NAND at 1024 pictures, the
  // sound's entries at 1024 frames, 21.8 s).
  EXPECT_GT(seconds, 15.0) << probe;
  EXPECT_LT(seconds, 39.0) << probe;
  EXPECT_GE(picture_types(file).size(), 450u) << probe;
  // Nothing is offered again.
  ASSERT_EQ(ctl_.execute("power cut"), "ok");
  cam_.clear_transcript();
  ASSERT_EQ(ctl_.execute("power on"), "ok");
  ASSERT_TRUE(cam_.wait_for("boot to App_Rec time", 40 * sim::kSec)) << cam_.transcript();
  cam_.run_for(5 * sim::kSec);
  EXPECT_EQ(cam_.transcript().find("app_video_unsaved_movie_recover()"), std::string::npos) << cam_.transcript();
}

// The first preview after start-up ends the boot mode: a TV plugged in
// later is switched to at once (its plug handler no longer holds back).
TEST_F(RecScreenOnCamcorder, AnHdmiPlugAfterStartUpSwitchesToTheTv) {
  EXPECT_NE(cam_.transcript().find("gsSysStatus.ComeFromBootMode!= 0"), std::string::npos) << cam_.transcript();
  const std::size_t from = cam_.transcript().size();
  cam_.hdmi_sink().plug(edidfix::tv_1080p_audio());
  ASSERT_TRUE(cam_.wait_for("HXC_Vout_Set_Device(3)", 5 * sim::kSec, from)) << since(from);
  ASSERT_TRUE(cam_.wait_for("gsSysStatus.HDMIDevice = 1", 5 * sim::kSec, from)) << since(from);
}

// A TV already on the HDMI connector at power-on: the first preview finds
// it and switches the outputs to it, then shows the saved display mode.
class RecScreenWithTvAttached : public RecScreenOnCamcorder {
 protected:
  void before_power_on() override { cam_.hdmi_sink().plug(edidfix::tv_1080p_audio()); }
};

TEST_F(RecScreenWithTvAttached, TheFirstPreviewSwitchesToTheTv) {
  const std::string t = cam_.transcript();
  const std::size_t boot = t.find("gsSysStatus.ComeFromBootMode!= 0");
  ASSERT_NE(boot, std::string::npos) << t;
  std::size_t at = boot;
  for (const char* want : {"HXC_Vout_Check_Device() = 3", "HXC_Vout_Set_Device(3)", "gsSysStatus.HDMIDevice = 1",
                           "HXC_Vout_Change_Display(mode=", "HXC_Vout_LCD_Power(1)"}) {
    at = t.find(want, at);
    ASSERT_NE(at, std::string::npos) << "missing or out of order: " << want << "\n" << t.substr(boot);
  }
}

}  // namespace
