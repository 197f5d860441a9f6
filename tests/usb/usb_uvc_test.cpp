// The video class's control plane against a UVC host on the cable: the
// class requests reach their unit tasks and are answered (probe/commit,
// processing unit, camera terminal, interface controls, SET_INTERFACE),
// every request ends on the wire (data, status or stall, never the host's
// time-out), and the bounds of the request and reply buffers hold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/kernel/include/kernel.h"
#include "src/usb/uavc_ctrl.h"
#include "src/usb/uavc_stream.h"
#include "src/usb/usb_class.h"
#include "src/usb/usb_mw.h"
#include "tests/fio/fs_tool.h"
#include "tests/fio/sd_rig.h"
#include "tests/usb/usb_rig.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint8_t kPu = 5, kIt = 1;

// The class started in a variant and the host attached to it.
class Uvc : public ::testing::Test {
 protected:
  void start(void (*select)(void) = usb_vc_select_webcam) {
    rig.boot(nullptr);
    int r = -2;
    rig.job([&] {
      select();
      r = usb_mw_cmd(0xc3001004u, 0, 0);
    });
    ASSERT_EQ(r, 0) << sdtest::log();
    ASSERT_TRUE(rig.host().attach()) << rig.host().error();
    // A unit that does not answer is refused well before this.
    rig.host().timeout = 3 * sim::kSec;
    rig.run(20 * sim::kMs);
    rig.codes().clear();
  }
  board::UsbHost& host() { return rig.host(); }
  uavc_host_data& hd() { return *uavc_get_host_data(); }
  bool raised(std::uint32_t code) {
    for (std::uint32_t m : rig.codes())
      if (m == code) return true;
    return false;
  }
  usbtest::Rig rig;
};

// ---- the processing unit and the camera terminal ----

struct PuCase {
  const char* name;
  std::uint8_t code, selector;
  std::uint16_t length;
  Bytes answer;  // empty with stall: refused
  bool stall;
};

const PuCase kPuCases[] = {
    {"BrightnessMin", 0x82, 0x02, 2, {0x00, 0xff}, false},
    {"BrightnessMax", 0x83, 0x02, 2, {0x00, 0x01}, false},
    {"BrightnessRes", 0x84, 0x02, 2, {0x01, 0x00}, false},
    {"ContrastDef", 0x87, 0x03, 2, {64, 0}, false},
    {"SaturationDef", 0x87, 0x07, 2, {64, 0}, false},
    {"HueMin", 0x82, 0x06, 2, {0x80, 0xff}, false},
    {"SharpnessMax", 0x83, 0x08, 2, {5, 0}, false},
    {"HueInfo", 0x86, 0x06, 1, {3}, false},
    // Only the control's own two bytes, however many the host asks for.
    {"ContrastDefLong", 0x87, 0x03, 64, {64, 0}, false},
    {"GainUnsupported", 0x81, 0x04, 2, {}, true},
    {"UnknownSelector", 0x81, 0x13, 2, {}, true},
    {"HueGetLen", 0x85, 0x06, 2, {}, true},
};

class PuTable : public Uvc, public ::testing::WithParamInterface<PuCase> {};

TEST_P(PuTable, Answers) {
  start();
  const PuCase& c = GetParam();
  const board::UsbHost::Result r = host().uvc_get(c.code, kPu, c.selector, c.length);
  EXPECT_FALSE(r.timed_out) << "every request is answered";
  if (c.stall) {
    EXPECT_EQ(r.r, sim::UsbResult::kStall);
  } else {
    ASSERT_TRUE(r.ok()) << sdtest::log();
    EXPECT_EQ(r.data, c.answer);
  }
}

INSTANTIATE_TEST_SUITE_P(Pu, PuTable, ::testing::ValuesIn(kPuCases),
                         [](const ::testing::TestParamInfo<PuCase>& i) { return std::string(i.param.name); });

TEST_F(Uvc, ProcessingUnitSetCurStoresAndAnswersItsStatus) {
  start();
  const board::UsbHost::Result set = host().uvc_set(kPu, 0x06, {0x80, 0xff});
  ASSERT_TRUE(set.ok()) << "SET_CUR ends with its zero-length status";
  EXPECT_EQ(static_cast<std::uint32_t>(hd().hue), 0xff80u);
  EXPECT_TRUE(raised(0xe0000011u));
  const board::UsbHost::Result get = host().uvc_get(0x81, kPu, 0x06, 2);
  ASSERT_TRUE(get.ok());
  EXPECT_EQ(get.data, (Bytes{0x80, 0xff}));
  EXPECT_EQ(sdtest::log_count("Hue Control : UAVC_SET_CUR."), 1);
}

TEST_F(Uvc, CameraTerminalRefusesEveryControl) {
  start();
  for (std::uint8_t sel : {0x02, 0x0c, 0x12}) {
    const board::UsbHost::Result r = host().uvc_get(0x81, kIt, sel, 4);
    EXPECT_EQ(r.r, sim::UsbResult::kStall) << "selector " << int(sel);
    EXPECT_FALSE(r.timed_out);
  }
  EXPECT_EQ(sdtest::log_count("Unknown Control Selector(0xC)"), 1);
}

// ---- probe and commit ----

struct ProbeCase {
  const char* name;
  std::uint16_t quality;
  std::uint32_t expect;
  const char* warning;  // or nullptr
};

const ProbeCase kProbeCases[] = {
    {"Low", 800, 10, "[Warning] config_uvc_probe_control(): mjpeg quality(8) < 10, set to 10."},
    {"Middle", 3000, 30, nullptr},
    {"AboveFifty", 7000, 50, nullptr},
    {"AboveHundred", 20000, 50, "[Warning] config_uvc_probe_control(): mjpeg quality(200) > 100, set to 100."},
};

class ProbeTable : public Uvc, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(ProbeTable, QualityBecomesTheMjpegQuality) {
  start();
  const ProbeCase& c = GetParam();
  board::UsbHost::Probe p;
  p.wCompQuality = c.quality;
  ASSERT_TRUE(host().uvc_probe_set(1, p).ok());
  EXPECT_EQ(hd().mjpeg_quality, c.expect);
  EXPECT_TRUE(raised(0xe000001fu));
  if (c.warning) {
    EXPECT_EQ(sdtest::log_count(c.warning), 1) << sdtest::log();
  }
  const board::UsbHost::Result cur = host().uvc_probe_get(1, 0x81);
  ASSERT_TRUE(cur.ok());
  EXPECT_EQ(board::UsbHost::Probe::parse(cur.data).wCompQuality, c.quality);
}

INSTANTIATE_TEST_SUITE_P(Probe, ProbeTable, ::testing::ValuesIn(kProbeCases),
                         [](const ::testing::TestParamInfo<ProbeCase>& i) { return std::string(i.param.name); });

TEST_F(Uvc, ProbeRecordsAndCommit) {
  start();
  // The device's records.
  struct Rec {
    std::uint8_t code, frame;
    std::uint16_t quality;
    std::uint32_t max_frame, payload;
  };
  for (const Rec& e : {Rec{0x82, 1, 2000, 230400, 512}, Rec{0x83, 2, 10000, 921600, 512},
                       Rec{0x87, 1, 10000, 230400, 192}, Rec{0x81, 1, 5000, 921600, 512}}) {
    const board::UsbHost::Result r = host().uvc_probe_get(1, e.code);
    ASSERT_TRUE(r.ok()) << int(e.code);
    ASSERT_EQ(r.data.size(), 26u);
    const auto p = board::UsbHost::Probe::parse(r.data);
    EXPECT_EQ(p.bFormatIndex, 1);
    EXPECT_EQ(p.bFrameIndex, e.frame) << int(e.code);
    EXPECT_EQ(p.dwFrameInterval, 333333u);
    EXPECT_EQ(p.wCompQuality, e.quality) << int(e.code);
    EXPECT_EQ(p.dwMaxVideoFrameSize, e.max_frame) << int(e.code);
    EXPECT_EQ(p.dwMaxPayloadTransferSize, e.payload) << int(e.code);
  }
  // A UVC 1.1 host asks for 34 bytes: it gets the 26 of the device.
  EXPECT_EQ(host().uvc_probe_get(1, 0x81, 34).data.size(), 26u);
  // The commit control's GET_CUR answers what the probe encoded last.
  const Bytes probe = host().uvc_probe_get(1, 0x81).data;
  EXPECT_EQ(host().uvc_probe_get(2, 0x81).data, probe);
  // An unsupported frame stays out of the current record.
  board::UsbHost::Probe p;
  p.bFrameIndex = 3;
  ASSERT_TRUE(host().uvc_probe_set(1, p).ok());
  EXPECT_EQ(sdtest::log_count("[Warning] Unsupported Frame Index(3)."), 1);
  EXPECT_EQ(board::UsbHost::Probe::parse(host().uvc_probe_get(1, 0x81).data).bFrameIndex, 1);
  // Commit of frame 1 at 30 fps, then frame 2 at 15.
  board::UsbHost::Probe got;
  ASSERT_TRUE(host().uvc_negotiate(board::UsbHost::Probe{}, &got)) << host().error();
  EXPECT_EQ(hd().frame_rate, 30u);
  EXPECT_EQ(hd().mjpeg_size, 7u);
  EXPECT_EQ(hd().encode_format, 1u);
  EXPECT_EQ(hd().h264_size, 2u);
  EXPECT_TRUE(raised(0xe0000003u));
  board::UsbHost::Probe slow;
  slow.bFrameIndex = 2;
  slow.dwFrameInterval = 666666;
  ASSERT_TRUE(host().uvc_negotiate(slow)) << host().error();
  EXPECT_EQ(hd().frame_rate, 15u);
  EXPECT_EQ(hd().mjpeg_size, 0u);
}

TEST_F(Uvc, InterfaceControls) {
  start();
  struct Row {
    std::uint8_t code, selector, iface;
    Bytes answer;
    bool stall;
  };
  const Row rows[] = {
      {0x81, 0x01, 0, {0x80}, false}, {0x86, 0x01, 0, {3}, false}, {0x81, 0x02, 0, {0x80}, false},
      {0x86, 0x02, 0, {1}, false},    {0x82, 0x02, 0, {}, true},   {0x81, 0x03, 0, {}, true},
      {0x81, 0x03, 1, {}, true},      {0x81, 0x01, 2, {}, true},
  };
  for (const Row& w : rows) {
    const board::UsbHost::Result r = host().uvc_get(w.code, 0, w.selector, 1, w.iface);
    EXPECT_FALSE(r.timed_out);
    if (w.stall) {
      EXPECT_EQ(r.r, sim::UsbResult::kStall) << int(w.code) << "/" << int(w.selector) << "/" << int(w.iface);
    } else {
      EXPECT_EQ(r.data, w.answer) << int(w.code) << "/" << int(w.selector);
    }
  }
  EXPECT_TRUE(host().uvc_set(0, 0x01, {0}).ok()) << "power mode SET_CUR gets its status";
  // The output terminal (entity 3) goes to the interface task too.
  EXPECT_EQ(host().uvc_get(0x81, 3, 0x01, 1).data, (Bytes{0x80}));
}

// ---- the bounds and the framework ----

TEST_F(Uvc, OutRequestLongerThanTheBufferIsRefused) {
  start();
  const Bytes big(4096, 0x5a);
  const board::UsbHost::Result r = host().uvc_set(kPu, 0x02, big);
  EXPECT_EQ(r.r, sim::UsbResult::kStall);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(hd().brightness, 0) << "nothing reached the unit";
  EXPECT_FALSE(raised(0xe000000eu));
  // The class goes on serving.
  EXPECT_TRUE(host().uvc_set(kPu, 0x02, {0x10, 0x00}).ok());
  EXPECT_EQ(hd().brightness, 0x10);
}

TEST_F(Uvc, ShortDataStageIsNotDispatched) {
  start();
  board::UsbHost::Probe p;
  p.wCompQuality = 800;
  Bytes data = p.bytes();
  data.pop_back();
  const board::UsbHost::Result r = host().uvc_set(0, 0x01, data, 1, 0, 26);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(hd().mjpeg_quality, 50u) << "the probe was not applied";
}

TEST_F(Uvc, AUnitThatDoesNotAnswerIsRefusedAndTheClassGoesOn) {
  start();
  // The processing unit's task is gone: its requests cannot complete.
  rig.job([] { ter_tsk(uavc_task_id(2)); });
  const board::UsbHost::Result r = host().uvc_get(0x81, kPu, 0x02, 2);
  EXPECT_EQ(r.r, sim::UsbResult::kStall);
  EXPECT_FALSE(r.timed_out) << "refused within the host's patience";
  // The next request to another unit is served.
  EXPECT_EQ(host().uvc_get(0x81, 0, 0x01, 1).data, (Bytes{0x80}));
}

TEST_F(Uvc, SetInterfaceStartsAndStopsTheStreamInUvcMode) {
  start(usb_vc_select_uvc);
  hd().stream_state = 5;
  ASSERT_TRUE(host().control(0x01, 0x0b, 1, 1, 0).ok());
  rig.run(20 * sim::kMs);
  EXPECT_EQ(hd().stream_state, 2u);
  EXPECT_TRUE(raised(0xe0000006u));
  ASSERT_TRUE(host().control(0x01, 0x0b, 0, 1, 0).ok());
  rig.run(20 * sim::kMs);
  EXPECT_EQ(hd().stream_state, 5u);
  EXPECT_TRUE(raised(0xe0000007u));
}

TEST_F(Uvc, SetInterfaceInTheWebCamVariantOnlyLogs) {
  start();
  hd().stream_state = 5;
  ASSERT_TRUE(host().control(0x01, 0x0b, 0, 1, 0).ok());
  rig.run(20 * sim::kMs);
  EXPECT_EQ(sdtest::log_count("[Warning] Not in UVC mode, do nothing."), 1);
  EXPECT_FALSE(raised(0xe0000007u));
  EXPECT_EQ(hd().stream_state, 5u);
}

TEST_F(Uvc, RestartInTheWebCamVariantResetsTheSettings) {
  start();
  ASSERT_TRUE(host().uvc_set(kPu, 0x03, {0x20, 0}).ok());
  EXPECT_EQ(hd().contrast, 0x20u);
  int r = -2;
  rig.job([&] { r = usb_mw_cmd(0xc3001007u, 0, 0); });
  ASSERT_EQ(r, 0);
  rig.job([&] {
    usb_vc_select_webcam();
    r = usb_mw_cmd(0xc3001004u, 0, 0);
  });
  ASSERT_EQ(r, 0);
  ASSERT_TRUE(host().attach()) << host().error();
  rig.run(20 * sim::kMs);
  EXPECT_EQ(hd().contrast, 0u);
  EXPECT_EQ(hd().mjpeg_quality, 50u);
  EXPECT_TRUE(raised(0xe0000041u));
  EXPECT_EQ(host().uvc_get(0x87, kPu, 0x03, 2).data, (Bytes{64, 0}));
}

// The "PC Camera" variant keeps its tasks and settings across a
// deconfiguration; a stop of the class ends them and the next start makes
// them again.
TEST_F(Uvc, PcCameraVariantKeepsItsTasksUntilTheClassStops) {
  start(usb_vc_select_pc_camera);
  ASSERT_TRUE(host().uvc_set(kPu, 0x03, {0x20, 0}).ok());
  const std::int16_t task = uavc_task_id(2);
  ASSERT_GT(task, 0);
  ASSERT_TRUE(host().attach()) << host().error();  // reset and configure again
  rig.run(20 * sim::kMs);
  EXPECT_EQ(uavc_task_id(2), task);
  EXPECT_EQ(hd().contrast, 0x20u) << "kept";
  EXPECT_EQ(sdtest::log_count("uavc_task_terminate(): don't terminate all tasks in PCCAM mode."), 1);
  int r = -2;
  rig.job([&] { r = usb_mw_cmd(0xc3001007u, 0, 0); });
  ASSERT_EQ(r, 0);
  for (unsigned i = 0; i < 6; ++i) EXPECT_EQ(uavc_task_id(i), UAVC_NO_ID) << "task " << i;
  rig.job([&] {
    usb_vc_select_pc_camera();
    r = usb_mw_cmd(0xc3001004u, 0, 0);
  });
  ASSERT_EQ(r, 0);
  ASSERT_TRUE(host().attach()) << host().error();
  rig.run(20 * sim::kMs);
  const board::UsbHost::Result cur = host().uvc_get(0x81, kPu, 0x03, 2);
  ASSERT_TRUE(cur.ok()) << "the tasks are there again";
  EXPECT_EQ(cur.data, (Bytes{0, 0})) << "a fresh HOST_DATA";
}

// ---- the stream's transmit helpers ----

// Coded frames go out whole on the video pipe, one transfer each, and the
// host's capture keeps them as they were sent: a frame whose length is a
// multiple of the packet size too (its transfer ends with a zero-length
// packet, else the host would take the next frame into the same transfer).
TEST_F(Uvc, FramesGoOutWholeOnTheVideoPipe) {
  if (!usbtest::need_tool("ffmpeg", "ffmpeg") || !usbtest::need_tool("djpeg", "libjpeg-turbo-progs")) return;
  start();
  const std::string src = fstest::scratch("frame.jpg");
  ASSERT_EQ(fstest::run("ffmpeg -loglevel error -y -f lavfi -i testsrc=size=320x240 -frames:v 1 " + src).status, 0);
  const std::string jpeg = fstest::read_file(src);
  ASSERT_GT(jpeg.size(), 1000u);
  ASSERT_NE(jpeg.size() % 512, 0u);
  // The picture, the picture padded behind its end to whole 512-byte
  // packets, the picture again.
  const std::string padded = jpeg + std::string(512 - jpeg.size() % 512, '\0');
  const std::string sends[3] = {jpeg, padded, jpeg};
  int sent[3] = {-2, -2, -2};
  rig.job_async([&] {
    for (int i = 0; i < 3; ++i)
      sent[i] = uavc_tx(3, reinterpret_cast<const std::uint8_t*>(sends[i].data()), sends[i].size(), nullptr, 0);
  });
  const auto frames = host().uvc_capture(0x81, 3, 512 * 1024);
  rig.run(10 * sim::kMs);
  ASSERT_EQ(frames.size(), 3u) << host().error();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(sent[i], 0);
    ASSERT_EQ(frames[i].size(), sends[i].size()) << i;
    const std::string out = fstest::scratch("captured" + std::to_string(i) + ".jpg");
    fstest::write_file(out, std::string(frames[i].begin(), frames[i].end()));
    const fstest::ToolResult d = fstest::run("djpeg -pnm " + out + " | head -c 16");
    EXPECT_EQ(d.status, 0) << d.output;
    EXPECT_NE(d.output.find("320 240"), std::string::npos) << d.output;
  }
}

// A frame nobody reads ends after the time-out, which is counted.
TEST_F(Uvc, UnreadFrameTimesOut) {
  start();
  static const std::uint8_t kData[100] = {};
  int r = -2;
  const std::uint32_t before = uavc_timeout_count();
  rig.job([&] { r = uavc_tx(3, kData, sizeof kData, nullptr, 50); });
  EXPECT_EQ(r, -1);
  EXPECT_EQ(uavc_timeout_count(), before + 1);
  EXPECT_EQ(sdtest::log_count("uavc_tx : timeout(" + std::to_string(before + 1) + ")."), 1) << sdtest::log();
}

// A host that stops reading costs the stream one time-out, not one per
// frame: the frames queued behind the one that timed out are dropped at
// once (no time-out of their own) on that pipe alone, and once the window
// has passed the host that reads again gets the next frame whole.
TEST_F(Uvc, FramesQueuedBehindATimeOutAreDropped) {
  start();
  static const std::uint8_t kData[1000] = {1, 2, 3};
  constexpr int kQueued = 12;
  int first = -2, others = 0;
  const std::uint32_t timeouts = uavc_timeout_count(), dropped = uavc_tx_dropped_count();
  rig.job([&] {
    first = uavc_tx(3, kData, sizeof kData, nullptr, 50);
    for (int i = 0; i < kQueued; ++i) others += uavc_tx(3, kData, sizeof kData, nullptr, 50) == -1 ? 1 : 0;
  });
  EXPECT_EQ(first, -1);
  EXPECT_EQ(others, kQueued);
  EXPECT_EQ(uavc_timeout_count(), timeouts + 1) << sdtest::log();
  EXPECT_EQ(uavc_tx_dropped_count(), dropped + kQueued);
  EXPECT_EQ(sdtest::log_count("uavc_tx : the host does not read pipe 3, its frames are dropped for 50 ms."), 1)
      << sdtest::log();
  // The audio pipe is not the one the host left: its frame is sent (and
  // times out in its turn, nobody reads it either).
  int audio = -2;
  rig.job([&] { audio = uavc_tx(5, kData, sizeof kData, nullptr, 20); });
  EXPECT_EQ(audio, -1);
  EXPECT_EQ(uavc_timeout_count(), timeouts + 2);
  // Past the window the host reads again and gets the next frame whole.
  rig.run(60 * sim::kMs);
  int sent = -2;
  rig.job_async([&] { sent = uavc_tx(3, kData, sizeof kData, nullptr, 0); });
  const auto frames = host().uvc_capture(0x81, 1, 64 * 1024);
  rig.run(10 * sim::kMs);
  EXPECT_EQ(sent, 0);
  ASSERT_EQ(frames.size(), 1u) << host().error();
  EXPECT_EQ(frames[0], std::vector<std::uint8_t>(kData, kData + sizeof kData));
  EXPECT_EQ(uavc_tx_dropped_count(), dropped + kQueued);
}

}  // namespace
