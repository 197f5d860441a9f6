// The camcorder on a PC's image-tuning tool: the cable in (mass storage),
// the developer's shell takes it into the tuning mode, whose USB class the
// tool (vireo-usb tuning, and the control socket's usb tuning) then talks
// to: the camera's version facts, a tone curve written and read back, the
// preview picture and a raw still picture from the DSP, bounded by their
// pictures, the 3A switched off for the raw still and restored; leaving
// the mode ends the class. The pictures are checked with ffmpeg against
// the colour bars the camcorder shows and the photo the raw still wrote
// (exiftool, mcopy).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/system/journey.h"

namespace {

using journey::Camcorder;
using Bytes = std::vector<std::uint8_t>;

// The still photo size of a new camcorder (5 M), the raw still's size.
constexpr unsigned kStillW = 2592, kStillH = 1944;

Bytes bytes_of(const std::string& path) {
  const std::string s = systest::read_file(path);
  return Bytes(s.begin(), s.end());
}
bool put_file(const std::string& path, const Bytes& b) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  return static_cast<bool>(f);
}
unsigned le16(const Bytes& b, std::size_t at) { return b[at] | unsigned(b[at + 1]) << 8; }

class Tuning {
 public:
  explicit Tuning(Camcorder& cam) : cam_(cam) {}
  // A get of one IN phase of `size` bytes: the bytes, empty when the reply
  // was not the success reply (*answer: the control answer).
  Bytes get(const std::string& code, std::uint32_t size, const std::string& mode = "2", std::string* answer = nullptr) {
    const std::string file = cam_.home() + "/tuning.in";
    std::remove(file.c_str());
    const std::string n = std::to_string(size);
    const std::string a = cam_.control("usb tuning cmd " + code + " " + mode + " " + n + " i" + n + " " + file);
    if (answer) *answer = a;
    return a == "ok 0 ok " + n ? bytes_of(file) : Bytes{};
  }
  // A set of one OUT phase: the control answer.
  std::string set(const std::string& code, const Bytes& b, const std::string& mode = "2") {
    const std::string file = cam_.home() + "/tuning.out";
    if (!put_file(file, b)) return "no file";
    const std::string n = std::to_string(b.size());
    return cam_.control("usb tuning cmd " + code + " " + mode + " " + n + " o" + n + " " + file);
  }

 private:
  Camcorder& cam_;
};

// vireo-usb, the PC's front end, on the control socket the journey gives
// up meanwhile: its output (exit status in *status). The simulator takes
// the next client once it has seen the last one go.
std::string vireo_usb(Camcorder& cam, const std::string& args, int* status) {
  std::string out;
  for (int i = 0; i < 100; ++i) {
    *status = cam.program(std::string(VIREO_USB_TOOL) + " " + cam.socket_path() + " " + args, &out);
    if (out.find("another client is connected") == std::string::npos) break;
    usleep(50000);
  }
  return out;
}

// The colour of the bar around column x of a picture in rgb24 (a mean
// over a few pixels of the middle row).
struct Rgb {
  int r = 0, g = 0, b = 0;
};
Rgb rgb_at(const Bytes& rgb, unsigned w, unsigned h, unsigned x) {
  Rgb c;
  const unsigned y = h / 2;
  for (unsigned i = 0; i < 4; ++i) {
    const std::size_t at = (std::size_t(y) * w + x + i) * 3;
    c.r += rgb[at];
    c.g += rgb[at + 1];
    c.b += rgb[at + 2];
  }
  c.r /= 4;
  c.g /= 4;
  c.b /= 4;
  return c;
}

TEST(TuningJourney, ThePcToolTunesTheCamcorderInTheTuningMode) {
  ASSERT_EQ(journey::missing_tools({"ffmpeg", "exiftool", "mcopy", "mdir"}), "");
  Camcorder cam;
  ASSERT_TRUE(cam.ready()) << cam.tail();
  const std::size_t plug = cam.mark();
  ASSERT_EQ(cam.control("usb cable in"), "ok");
  ASSERT_TRUE(cam.wait_for("enter Play mode complete!!", plug, 20)) << cam.since(plug);

  // Mass storage owns the cable: the shell's switch ends it and changes
  // to the tuning mode, which starts the tuning class.
  const std::size_t sw = cam.mark();
  cam.shell("t app switch 10");
  ASSERT_TRUE(cam.wait_for("Initialize USB AAA Class", sw, 20)) << cam.since(sw);
  ASSERT_TRUE(cam.wait_for("aaa_start()", sw, 1)) << cam.since(sw);
  cam.run_for(1);
  // "Mode AAA" on the LCD, top left.
  const journey::Screen lcd = cam.screen(0);
  EXPECT_GT(journey::mean_level(lcd, {16, 6, 300, 24}), 20) << "no title on the LCD";
  const std::string ls = cam.home() + "/lsusb.txt";
  ASSERT_EQ(cam.control("usb lsusb " + ls), "ok");
  const std::string desc = systest::read_file(ls);
  EXPECT_NE(desc.find("bInterfaceClass 255"), std::string::npos) << desc;
  EXPECT_NE(desc.find("bEndpointAddress 0x01 EP 1 OUT"), std::string::npos) << desc;
  EXPECT_NE(desc.find("bEndpointAddress 0x81 EP 1 IN"), std::string::npos) << desc;

  // Before any command the kept reply is sixteen zero bytes.
  EXPECT_EQ(cam.control("usb tuning again"), "ok 0x00000000 0x00000000 0x00000000 0x00000000");
  // A block one byte short is dropped without an answer; a whole one with
  // another signature is refused by its acknowledgement.
  const std::string blk = cam.home() + "/block.bin";
  ASSERT_TRUE(put_file(blk, Bytes(31, 0)));
  EXPECT_EQ(cam.control("usb tuning block " + blk), "ok none");
  ASSERT_TRUE(put_file(blk, Bytes(32, 0x11)));
  EXPECT_EQ(cam.control("usb tuning block " + blk), "ok 2");

  // The camera's facts, through the PC's front end.
  int st = -1;
  const std::string facts = cam.home() + "/facts.bin";
  std::string out = vireo_usb(cam, "tuning get 0x100 4 " + facts, &st);
  EXPECT_EQ(st, 0) << out;
  EXPECT_NE(out.find("ack 0\nreply ok\nbytes 4"), std::string::npos) << out;
  EXPECT_EQ(bytes_of(facts), (Bytes{0xec, 0x13, 0, 0}));
  out = vireo_usb(cam, "tuning cmd 0x101 2 4,4 i4,i4 " + facts, &st);
  EXPECT_EQ(st, 0) << out;
  EXPECT_EQ(bytes_of(facts), (Bytes{0x04, 0, 0x02, 0, 0x01, 0, 0, 0}));
  // The last reply again: the success reply.
  EXPECT_EQ(cam.control("usb tuning again"), "ok 0x55525350 0x00000000 0x00000000 0x00000000");
  // A size the command does not declare is refused by its acknowledgement.
  out = vireo_usb(cam, "tuning get 0x100 8 " + facts, &st);
  EXPECT_EQ(st, 1) << out;
  EXPECT_NE(out.find("ack 6"), std::string::npos) << out;

  // The video tone curve written and read back; the still one stays; an
  // image mode that is neither is refused by the manager.
  Tuning tool(cam);
  const Bytes still_before = tool.get("0x30a", 1540, "1");
  ASSERT_EQ(still_before.size(), 1540u);
  Bytes curve(1540);
  for (std::size_t i = 0; i < curve.size(); ++i) curve[i] = static_cast<std::uint8_t>(i * 7 + 3 + (i >> 8));
  EXPECT_EQ(tool.set("0x30b", curve), "ok 0 ok 1540");
  EXPECT_EQ(tool.get("0x30a", 1540), curve);
  EXPECT_EQ(tool.get("0x30a", 1540, "1"), still_before);
  EXPECT_EQ(tool.set("0x30b", Bytes(1540, 0x55), "0"), "ok 0 failure 1540");
  EXPECT_EQ(tool.get("0x30a", 1540), curve);

  // The preview picture the DSP shows: its size and pitch from the
  // video-input status (0x103), its two buffers (0x004), each at most the
  // pitch times the height.
  const Bytes status = tool.get("0x103", 40);
  ASSERT_EQ(status.size(), 40u);
  const unsigned pw = le16(status, 20), ph = le16(status, 22), pitch = le16(status, 26);
  ASSERT_GE(pw, 640u);
  ASSERT_GE(ph, 360u);
  ASSERT_GE(pitch, pw);
  const std::string yuv = cam.home() + "/preview.yuv";
  const std::string y_size = std::to_string(pitch * ph), uv_size = std::to_string(pitch * ph / 2);
  ASSERT_EQ(
      cam.control("usb tuning cmd 0x004 2 " + y_size + "," + uv_size + " i" + y_size + ",i" + uv_size + " " + yuv),
      "ok 0 ok " + std::to_string(pitch * ph * 3 / 2));
  const std::string rgb = cam.home() + "/preview.rgb";
  ASSERT_TRUE(journey::sh("ffmpeg -nostdin -loglevel error -y -f rawvideo -pix_fmt nv12 -s " + std::to_string(pitch) +
                          "x" + std::to_string(ph) + " -i " + yuv + " -frames:v 1 -pix_fmt rgb24 -f rawvideo " + rgb));
  const Bytes pic = bytes_of(rgb);
  ASSERT_EQ(pic.size(), std::size_t(pitch) * ph * 3);
  // The eight colour bars: white, yellow, cyan, green, magenta, red, blue,
  // black, as each colour's channels are high or low.
  const int kBars[8][3] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0}, {1, 0, 1}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}};
  for (unsigned i = 0; i < 8; ++i) {
    const Rgb c = rgb_at(pic, pitch, ph, pw * (2 * i + 1) / 16);
    const int got[3] = {c.r, c.g, c.b};
    for (int k = 0; k < 3; ++k) EXPECT_EQ(got[k] > 100, kBars[i][k] == 1) << "bar " << i << " channel " << k;
  }
  // One byte past the picture: no data, the failure reply in its place.
  const std::string past = std::to_string(pitch * ph + 1);
  EXPECT_EQ(cam.control("usb tuning cmd 0x004 2 " + past + ",16 i" + past + ",i16 " + yuv), "ok 0 failure 0");
  EXPECT_EQ(cam.control("usb tuning again"), "ok 0x55525350 0xffffffff 0x00000010 0x00000000");

  // A raw still: the 3A switched off while it is taken, the raw picture
  // (0x003) of the still's size, 14-bit samples in 16 bits; then the 3A
  // back as it was.
  const Bytes aaa_before = tool.get("0x200", 8);
  ASSERT_EQ(aaa_before.size(), 8u);
  const std::size_t raw_at = cam.mark();
  cam.shell("t app hmi 0xf6000002");
  ASSERT_TRUE(cam.wait_for("RAW_IMAGE_CAPTURE_START", raw_at, 20)) << cam.since(raw_at);
  ASSERT_TRUE(cam.wait_for("aaa_on_message(BA000001)", raw_at, 30)) << cam.since(raw_at);
  const Bytes aaa_off = tool.get("0x200", 8);
  ASSERT_EQ(aaa_off.size(), 8u);
  EXPECT_EQ(Bytes(aaa_off.begin(), aaa_off.begin() + 4), Bytes(4, 0));
  const std::uint32_t raw_size = 2 * kStillW * kStillH;
  const Bytes raw = tool.get("0x003", raw_size);
  ASSERT_EQ(raw.size(), raw_size);
  // Rows are padded to less than 32 bytes more than the samples: a length
  // past that has no data.
  const std::string too_long = std::to_string((2 * kStillW + 32) * kStillH);
  EXPECT_EQ(cam.control("usb tuning cmd 0x003 2 " + too_long + " i" + too_long + " " + cam.home() + "/raw.bin"),
            "ok 0 failure 0");
  cam.shell("t app hmi 0xf6000008");
  cam.run_for(0.5);
  EXPECT_EQ(tool.get("0x200", 8), aaa_before);

  // Leaving the mode ends the tuning class: the tool's commands are no
  // longer taken.
  const std::size_t leave = cam.mark();
  cam.shell("t app chgmode 4");
  ASSERT_TRUE(cam.wait_for("Finalize USB AAA Class", leave, 20)) << cam.since(leave);
  EXPECT_NE(cam.since(leave).find("aaa_stop()"), std::string::npos) << cam.since(leave);
  EXPECT_EQ(cam.control("usb tuning cmd 0x100 2 4 i4 " + facts).rfind("error: ", 0), 0u);
  ASSERT_EQ(cam.control("usb cable out"), "ok");
  ASSERT_EQ(cam.quit(), 0);

  // The raw still's photo has the still's size; the raw picture's middle
  // row is its light, bar by bar.
  const journey::Card card = cam.card();
  const std::vector<std::string> photos = card.files("/DCIM/100MEDIA", "JPG");
  ASSERT_FALSE(photos.empty());
  const std::string jpg = cam.home() + "/raw_still.jpg";
  ASSERT_TRUE(card.copy_out("/DCIM/100MEDIA/" + photos.back(), jpg));
  EXPECT_EQ(journey::output_of("exiftool -s3 -ImageWidth -ImageHeight " + jpg),
            std::to_string(kStillW) + "\n" + std::to_string(kStillH) + "\n");
  const std::string gray = cam.home() + "/raw_still.gray";
  ASSERT_TRUE(journey::sh("ffmpeg -nostdin -loglevel error -y -i " + jpg + " -pix_fmt gray -f rawvideo " + gray));
  const Bytes luma = bytes_of(gray);
  ASSERT_EQ(luma.size(), std::size_t(kStillW) * kStillH);
  const std::size_t row = std::size_t(kStillH / 2);
  for (unsigned i = 0; i < 8; ++i) {
    const std::size_t x = kStillW * (2 * i + 1) / 16;
    const unsigned sample = le16(raw, row * 2 * kStillW + 2 * x);
    EXPECT_EQ(sample & 0x3fu, 0u) << "bar " << i;
    EXPECT_NEAR(int(sample >> 6), int(luma[row * kStillW + x]), 12) << "bar " << i;
  }
}

}  // namespace
