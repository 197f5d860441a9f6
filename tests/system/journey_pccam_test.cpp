// The camcorder as a PC camera: with the cable in, the developer's shell
// switches it to the PC-camera mode; the computer finds the "DV Webcam",
// boots its encoder and negotiates the picture through the video class,
// starts the stream through the vendor extension unit and captures it with
// vireo-usb: every transfer is one 320 x 240 JPEG (djpeg, ffprobe), the
// sound read meanwhile is the microphone's tone as 48 kHz stereo PCM as
// long as the capture (sox). Leaving the mode, by the computer stopping
// the stream and the cable going or by the cable pulled mid-stream, stops
// the encoder and the class: the record key records again and the next
// cable finds the mass-storage device.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/system/journey.h"

namespace {

using journey::Camcorder;

// How the owner leaves the PC-camera mode.
struct Leave {
  const char* name;
  bool host_stops_first;  // the computer stops the stream, then the cable goes (else pulled mid-stream)
};
void PrintTo(const Leave& l, std::ostream* os) { *os << l.name; }

class PccamJourney : public ::testing::TestWithParam<Leave> {};

// A number that follows `key` in `text` (NAN when it is not there).
double number_after(const std::string& text, const std::string& key) {
  const std::size_t at = text.find(key);
  if (at == std::string::npos) return NAN;
  return std::strtod(text.c_str() + at + key.size(), nullptr);
}

// What a capture directory holds, checked with the outside tools: each of
// `frames` transfers one 320 x 240 JPEG (djpeg), all of them one after
// the other a motion-JPEG stream of as many pictures (ffprobe), and the
// sound the microphone's 1 kHz tone (sox, left channel): its length.
struct Captured {
  double seconds = 0;
  std::string stat;
};
Captured captured(const std::string& dir, int frames) {
  Captured c;
  for (int i = 1; i <= frames; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/frame%03d.jpg", i);
    const std::string pnm = dir + "/frame.pnm";
    int st = -1;
    const std::string said = journey::output_of("djpeg -pnm -outfile " + pnm + " " + dir + name, &st, true);
    EXPECT_EQ(st, 0) << name << ": " << said;
    EXPECT_EQ(systest::read_file(pnm).substr(0, 11), "P6\n320 240\n") << dir << name;
  }
  EXPECT_TRUE(journey::sh("cat " + dir + "/frame*.jpg > " + dir + "/stream.mjpeg"));
  const std::string probed = journey::output_of(
      "ffprobe -v error -f mjpeg -count_frames -show_entries stream=codec_name,width,height,nb_read_frames -of "
      "compact=p=0 " +
          dir + "/stream.mjpeg",
      nullptr, true);
  EXPECT_EQ(probed, "codec_name=mjpeg|width=320|height=240|nb_read_frames=" + std::to_string(frames) + "\n") << dir;
  int st = -1;
  c.stat =
      journey::output_of("sox -t raw -r 48000 -c 2 -e signed -b 16 " + dir + "/audio.pcm -n remix 1 stat", &st, true);
  EXPECT_EQ(st, 0) << c.stat;
  c.seconds = number_after(c.stat, "Length (seconds):");
  EXPECT_NEAR(number_after(c.stat, "Rough   frequency:"), 1000, 60) << dir << c.stat;
  EXPECT_GT(number_after(c.stat, "Maximum amplitude:"), 0.1) << dir << c.stat;
  return c;
}

TEST_P(PccamJourney, TheComputerStreamsPicturesAndSoundUntilTheModeEnds) {
  const Leave& leave = GetParam();
  ASSERT_EQ(journey::missing_tools({"ffprobe"}), "");
  ASSERT_TRUE(journey::sh("command -v djpeg >/dev/null 2>&1")) << "djpeg (package libjpeg-turbo-progs) is needed";
  ASSERT_TRUE(journey::sh("command -v sox >/dev/null 2>&1")) << "sox (package sox) is needed";
  Camcorder::Options o;
  o.args = {"--mic", "tone:1000"};
  Camcorder cam(o);
  ASSERT_TRUE(cam.ready()) << cam.tail();
  const std::size_t plug = cam.mark();
  ASSERT_EQ(cam.control("usb cable in"), "ok");
  ASSERT_TRUE(cam.wait_for("Initialize USB Mass Storage Class", plug, 10)) << cam.since(plug);
  // The developer's way into the PC-camera mode while the cable is in.
  const std::size_t sw = cam.mark();
  cam.shell("t app switch 9");
  ASSERT_TRUE(cam.wait_for("usb_webcam_start check #5", sw, 20)) << cam.since(sw);
  const std::string lsusb = cam.home() + "/lsusb.txt";
  ASSERT_EQ(cam.control("usb lsusb " + lsusb), "ok") << cam.since(sw);
  const std::string described = systest::read_file(lsusb);
  EXPECT_NE(described.find("idProduct 0x0008"), std::string::npos) << described;
  EXPECT_NE(described.find("iProduct 2 DV Webcam"), std::string::npos) << described;

  // The computer boots the encoder (the first configuration of the
  // connection), selects an interface's setting, which starts nothing in
  // this variant, and negotiates 320 x 240 at 30 frames a second.
  const std::size_t boot = cam.mark();
  ASSERT_EQ(cam.control("usb uvc set 0xf0 6 00000000"), "ok");
  ASSERT_TRUE(cam.wait_for("set flick mode to 1", boot, 10)) << cam.since(boot);
  const std::size_t alt = cam.mark();
  ASSERT_EQ(cam.control("usb uvc interface 1 0"), "ok");
  ASSERT_TRUE(cam.wait_for("[Warning] Not in UVC mode, do nothing.", alt, 5)) << cam.since(alt);
  EXPECT_EQ(cam.since(alt).find("usb_start_encode"), std::string::npos) << cam.since(alt);
  EXPECT_EQ(cam.control("usb uvc probe 1 333333 5000"), "ok 1 333333 5000 921600");
  // The extension unit's command 0x35 reaches the asynchronous file
  // stream as a setting it does not have: refused, and the stream below
  // goes on as before.
  const std::size_t x35 = cam.mark();
  ASSERT_EQ(cam.control("usb uvc set 0xf0 0x35"), "ok");
  ASSERT_TRUE(cam.wait_for("TSRA asyncIO set: unknown parameter", x35, 10)) << cam.since(x35);

  // vireo-usb starts the stream through the extension unit and reads it
  // from that instant on.
  const std::size_t start = cam.mark();
  const std::string dir = cam.home() + "/capture";
  std::string printed;
  const int rc = cam.program(std::string(VIREO_USB_TOOL) + " " + cam.socket_path() + " uvc stream 30 " + dir, &printed);
  ASSERT_EQ(rc, 0) << printed << cam.since(start);
  ASSERT_NE(printed.find("frames 30 audio "), std::string::npos) << printed;
  EXPECT_NE(cam.since(start).find("MJPEG + PCM encoding."), std::string::npos) << cam.since(start);
  // The sound goes with the pictures: as long as the 30 pictures at 30 a
  // second and the few 21 ms blocks coded before the first picture went
  // out.
  const Captured c = captured(dir, 30);
  EXPECT_GT(c.seconds, 1.0 - 0.05) << c.stat << printed;
  EXPECT_LT(c.seconds, 1.0 + 0.15) << c.stat << printed;

  // Leaving the mode.
  const std::size_t end = cam.mark();
  const std::string last = cam.home() + "/last";
  if (leave.host_stops_first) {
    // The computer reads a little more, then stops the stream.
    const std::vector<std::string> stop =
        cam.control_together({"usb uvc capture 5 " + last, "usb uvc set 0xf0 8 00000000"});
    EXPECT_EQ(stop[0].rfind("ok 5 ", 0), 0u) << stop[0];
    ASSERT_EQ(stop[1], "ok");
    // The frames queued while the computer was not reading (between the
    // two programs) cost the stop one transfer time-out: the camcorder
    // drops what was queued behind it instead of waiting out a time-out
    // for each, however long the gap was.
    ASSERT_TRUE(cam.wait_for("[Warning] Unmark DEV_STATUS_ENCODING.", end, 20)) << cam.since(end);
    // Nothing more comes.
    const std::string more = cam.control("usb uvc capture 1 " + last);
    EXPECT_EQ(more.rfind("error: usb uvc capture: capture ended: time-out", 0), 0u) << more;
    ASSERT_EQ(cam.control("usb cable out"), "ok");
  } else {
    const std::vector<std::string> pull = cam.control_together({"usb uvc capture 5 " + last, "usb cable out"});
    EXPECT_EQ(pull[0].rfind("ok 5 ", 0), 0u) << pull[0];
    ASSERT_EQ(pull[1], "ok");
  }
  ASSERT_TRUE(cam.wait_for("App_Rec_On_Mode_Preview()", end, 30)) << cam.since(end);
  const std::string left = cam.since(end);
  EXPECT_NE(left.find("usb_webcam_stop()"), std::string::npos) << left;
  EXPECT_NE(left.find("[Warning] Unmark DEV_STATUS_ENCODING."), std::string::npos) << "the encoder stops" << left;
  EXPECT_NE(left.find("Finalize USB Tessarine Video Class"), std::string::npos) << "the class stops" << left;
  EXPECT_EQ(left.find("the record pipe stays closed"), std::string::npos) << left;
  // The camcorder records again, and the next cable finds the mass-storage
  // device: the video class is gone.
  cam.record(2);
  const std::size_t again = cam.mark();
  ASSERT_EQ(cam.control("usb cable in"), "ok");
  ASSERT_TRUE(cam.wait_for("Initialize USB Mass Storage Class", again, 10)) << cam.since(again);
  ASSERT_EQ(cam.control("usb lsusb " + lsusb), "ok");
  EXPECT_NE(systest::read_file(lsusb).find("iProduct 2 Storage"), std::string::npos) << systest::read_file(lsusb);
  ASSERT_EQ(cam.control("usb cable out"), "ok");
  ASSERT_TRUE(cam.wait_for("App_Rec_On_Mode_Preview()", again, 30)) << cam.since(again);
  ASSERT_EQ(cam.quit(), 0) << cam.tail();
  EXPECT_EQ(cam.card().files("/DCIM/100MEDIA", "AVI").size(), 1u) << "the movie recorded after the mode";
}

const Leave kLeaves[] = {{"host_stops_then_cable_out", true}, {"cable_pulled_mid_stream", false}};
INSTANTIATE_TEST_SUITE_P(Leave, PccamJourney, ::testing::ValuesIn(kLeaves),
                         [](const ::testing::TestParamInfo<Leave>& i) { return std::string(i.param.name); });

}  // namespace
