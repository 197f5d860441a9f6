// The PC-camera application's USB side: its start presents the video
// class in the "WebCam" variant with the PC camera's identity, the host's
// first configuration is taken once per connection and the video system
// chooses the flicker mode, the cable's going leaves the other
// applications' flags alone, the PC-camera stream's frames reach the host
// whole, and the stop ends the class.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "src/app/framework/app_record.h"
#include "src/arch/arch.h"
#include "src/app/framework/app_util.h"
#include "src/app/record/app_pccam.h"
#include "src/mw/streams/mw_stream.h"
#include "src/mw/streams/str_aio.h"
#include "src/mw/streams/str_pccam.h"
#include "src/mw/system/mw_system.h"
#include "src/mwcore/mw_registry.h"
#include "src/usb/uavc_ctrl.h"
#include "src/usb/usb_mw.h"
#include "tests/fio/fs_tool.h"
#include "tests/fio/sd_rig.h"
#include "tests/usb/usb_rig.h"

namespace {

class Pccam : public ::testing::Test {
 protected:
  void SetUp() override {
    rig.boot(nullptr);
    rig.job([] {
      int id = -1;
      QMV_system_cmd(MW_SYS_REG_USB, mw_arg_of(usb_mw_module()), mw_arg_of(&id));
      app_record_reset();
      usb_webcam_reset();
      // The recorders are selected elsewhere in these tests.
      app_record_get(APP_PCCAM)->gflags |= 0x2u;
    });
  }
  int on_message(std::uint32_t msg) {
    int r = -2;
    rig.job([&] { r = usb_webcam_on_message(msg); });
    return r;
  }
  usbtest::Rig rig;
};

TEST_F(Pccam, MessagesBeforeTheStartAreRefused) {
  EXPECT_EQ(on_message(0xe0000001u), -1);
  EXPECT_EQ(sdtest::log_count("USB handles message for other application!"), 1);
  EXPECT_EQ(usb_webcam_configured(), 0);
}

TEST_F(Pccam, StartPresentsThePcCameraAndStopEndsTheClass) {
  int r = -2;
  rig.job([&] { r = usb_webcam_start(); });
  ASSERT_EQ(r, 0) << sdtest::log();
  const std::uint32_t flags = app_record_get(APP_PCCAM)->gflags;
  EXPECT_EQ(flags & 0x104u, 0x104u) << "set up and running";
  board::UsbHost& h = rig.host();
  ASSERT_TRUE(h.attach()) << h.error();
  EXPECT_EQ(h.device().product, "DV Webcam");
  EXPECT_EQ(h.device().manufacturer, "DV");
  EXPECT_EQ(h.device().serial, "20080811");
  EXPECT_EQ(h.device().product_id, 0x0008);
  EXPECT_EQ(h.device().device[12] | h.device().device[13] << 8, 0x0200);
  EXPECT_EQ(h.device().config.size(), 41u) << "the WebCam chain";
  EXPECT_EQ(h.device().config[7], 0xc0);
  EXPECT_EQ(h.device().config[8], 2);
  int running = -2;
  rig.job([&] { running = QMV_usb_cmd(0xc300100bu, 0, 0); });
  EXPECT_EQ(running, 7);
  // The host's first configuration, once per connection: flicker mode 1
  // for video system 0.
  EXPECT_EQ(on_message(0xe0000001u), 0);
  EXPECT_EQ(on_message(0xe0000001u), 0);
  EXPECT_EQ(usb_webcam_configured(), 1);
  EXPECT_EQ(sdtest::log_count("set flick mode to 1"), 1);
  EXPECT_EQ(usb_webcam_flicker_mode(), 1);
  // The host chooses the other video system through the extension unit.
  ASSERT_TRUE(h.uvc_set(0xf0, 0x44, {1, 0, 0, 0}).ok());
  EXPECT_EQ(on_message(0xe0000004u), 0);
  EXPECT_EQ(usb_webcam_flicker_mode(), 2);
  // Stop: the class ends, the next connection configures again; with no
  // PC-software drive in this rig its flag is cleared.
  gsSysStatus.pcsw_flag = 1;
  rig.job([&] { r = usb_webcam_stop(); });
  EXPECT_EQ(gsSysStatus.pcsw_flag, 0);
  EXPECT_EQ(r, 0);
  rig.job([&] { running = QMV_usb_cmd(0xc300100bu, 0, 0); });
  EXPECT_EQ(running, 0) << sdtest::log();
  EXPECT_EQ(usb_webcam_configured(), 0);
  for (unsigned i = 0; i < 6; ++i) EXPECT_EQ(uavc_task_id(i), UAVC_NO_ID) << "task " << i;
  EXPECT_EQ(app_record_get(APP_PCCAM)->gflags & 0x104u, 0u);
}

// In the mode the PC-camera stream sends through the video class: a JPEG
// lying in place and one wrapping round the end of its ring each reach the
// host as one whole transfer that decodes as the picture.
TEST_F(Pccam, StreamFramesReachTheHostWhole) {
  if (!usbtest::need_tool("ffmpeg", "ffmpeg") || !usbtest::need_tool("djpeg", "libjpeg-turbo-progs")) return;
  const std::string src = fstest::scratch("pccam.jpg");
  ASSERT_EQ(fstest::run("ffmpeg -loglevel error -y -f lavfi -i testsrc=size=320x240 -frames:v 1 " + src).status, 0);
  const std::string jpeg = fstest::read_file(src);
  ASSERT_GT(jpeg.size(), 1000u);
  int r = -2;
  rig.job([&] {
    str_pccam_reset();
    r = usb_webcam_start();
  });
  ASSERT_EQ(r, 0);
  ASSERT_TRUE(rig.host().attach()) << rig.host().error();
  rig.run(20 * sim::kMs);
  // Two rings in DRAM (bus addresses of the first and the last byte, as
  // the muxer gives them): the picture from 500 bytes before the end of one
  // round to its start, and in place at the start of the other.
  const std::size_t ring_bytes = jpeg.size() + 1000;
  const std::size_t at = ring_bytes - 500;
  constexpr std::uint32_t kRingBus = 0xc6000000u, kInPlaceBus = 0xc6100000u;
  int sent[2] = {-2, -2};
  rig.job_async([&] {
    auto* ring = static_cast<std::uint8_t*>(dram_ptr(kRingBus));
    auto* in_place = static_cast<std::uint8_t*>(dram_ptr(kInPlaceBus));
    for (std::size_t i = 0; i < ring_bytes; ++i) ring[i] = 0;
    for (std::size_t i = 0; i < jpeg.size(); ++i) {
      ring[(at + i) % ring_bytes] = static_cast<std::uint8_t>(jpeg[i]);
      in_place[i] = static_cast<std::uint8_t>(jpeg[i]);
    }
    const STREAM_DESC* s = str_pccam_desc();
    s->init();
    STREAM_CONTEXT* h = stream_context_get();
    s->open(h, nullptr, nullptr);
    PCCAM_CONFIG c{};
    c.kind = PCCAM_KIND_PICTURE;
    c.ring_start = kRingBus;
    c.ring_end = kRingBus + static_cast<std::uint32_t>(ring_bytes) - 1;
    s->func(MW_STREAM_PCCAM_CONFIG, mw_arg_of(h), mw_arg_of(&c));
    sent[0] = s->write(h, static_cast<std::uint32_t>(jpeg.size()), ring + at);
    c.ring_start = kInPlaceBus;
    c.ring_end = kInPlaceBus + static_cast<std::uint32_t>(jpeg.size());
    s->func(MW_STREAM_PCCAM_CONFIG, mw_arg_of(h), mw_arg_of(&c));
    sent[1] = s->write(h, static_cast<std::uint32_t>(jpeg.size()), in_place);
    s->close(h);
    stream_context_release(h);
  });
  const auto frames = rig.host().uvc_capture(0x81, 2, 512 * 1024);
  rig.run(10 * sim::kMs);
  ASSERT_EQ(frames.size(), 2u) << rig.host().error() << " sent " << sent[0] << " " << sent[1];
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(sent[i], 0) << i;
    ASSERT_EQ(frames[i].size(), jpeg.size()) << i;
    EXPECT_TRUE(std::equal(frames[i].begin(), frames[i].end(), jpeg.begin(), [](std::uint8_t a, char b) {
      return a == static_cast<std::uint8_t>(b);
    })) << i;
    const std::string out = fstest::scratch("pccam_captured" + std::to_string(i) + ".jpg");
    fstest::write_file(out, std::string(frames[i].begin(), frames[i].end()));
    const fstest::ToolResult d = fstest::run("djpeg -pnm " + out + " | head -c 16");
    EXPECT_EQ(d.status, 0) << d.output;
    EXPECT_NE(d.output.find("320 240"), std::string::npos) << d.output;
  }
  rig.job([] { usb_webcam_stop(); });
}

// The host's streaming alternate setting before the mode runs starts no
// encoder; alternate setting 0 without an encoder does nothing.
TEST_F(Pccam, EncodeRequestsOutsideTheRunningModeStartNothing) {
  app_record_t* me = app_record_get(APP_PCCAM);
  me->gflags |= 0x4u;  // set up, not running
  EXPECT_EQ(on_message(0xe0000006u), 0);
  EXPECT_EQ(sdtest::log_count("usb webcam is not running."), 1) << sdtest::log();
  EXPECT_EQ(me->gflags & 0x1u, 0u);
  EXPECT_EQ(me->aflags & 0x2u, 0u);
  EXPECT_EQ(on_message(0xe0000007u), 0);
  EXPECT_EQ(sdtest::log_count("usb_stop_encode()."), 0);
}

TEST_F(Pccam, CableOutLeavesTheMassStorageRecordAlone) {
  rig.job([] { usb_webcam_start(); });
  app_record_t* msc = app_record_get(APP_MSC);
  app_record_t* me = app_record_get(APP_PCCAM);
  msc->gflags |= 0x81u;
  me->gflags |= 0x81u;
  EXPECT_EQ(on_message(0xe1000000u), 0);
  EXPECT_EQ(msc->gflags & 0x81u, 0x81u) << "another application's flags";
  EXPECT_EQ(me->gflags & 0x81u, 0u);
  rig.job([] { usb_webcam_stop(); });
}

TEST_F(Pccam, RestartRequestStartsTheVideoClassAgain) {
  rig.job([] { usb_webcam_start(); });
  int before = -2, after = -2;
  rig.job([&] {
    QMV_usb_cmd(0xc3001007u, 0, 0);
    before = QMV_usb_cmd(0xc300100bu, 0, 0);
  });
  EXPECT_EQ(before, 0);
  EXPECT_EQ(on_message(0xe1000005u), 0);
  rig.job([&] { after = QMV_usb_cmd(0xc300100bu, 0, 0); });
  EXPECT_EQ(after, 7);
  rig.job([] { usb_webcam_stop(); });
}

// The preview window follows the host's MJPEG size through the preview's
// eleven rows; a size past them places nothing.
TEST_F(Pccam, PreviewWindowFollowsTheHostsSize) {
  int r = -2;
  rig.job([&] { r = usb_webcam_start(); });
  ASSERT_EQ(r, 0);
  struct Row {
    std::uint32_t size;
    int result;
    const char* log;
  };
  const Row rows[] = {{7, 0, "--- set preview window to 320x240 ---"},
                      {0, 0, "--- set preview window to 640x480 ---"},
                      {10, 0, "--- set preview window to 704x480 ---"},
                      {11, -1, nullptr},
                      {0xffffffffu, -1, nullptr}};
  for (const Row& row : rows) {
    const int before = sdtest::log_count("--- set preview window to ");
    rig.job([&] {
      uavc_get_host_data()->mjpeg_size = row.size;
      r = usb_set_preview_window();
    });
    EXPECT_EQ(r, row.result) << row.size;
    if (row.log != nullptr) {
      EXPECT_EQ(sdtest::log_count(row.log), 1) << row.size << sdtest::log();
    } else {
      EXPECT_EQ(sdtest::log_count("--- set preview window to "), before) << row.size;
    }
  }
  rig.job([] { usb_webcam_stop(); });
}

// The host's sharpness goes to the image pipeline as a row of the
// sharpness table; one past the table is refused.
TEST_F(Pccam, SharpnessPastTheTableIsRefused) {
  rig.job([] { usb_webcam_start(); });
  for (std::uint32_t v : {5u, 6u, 0x80000000u}) {
    rig.job([&] { uavc_get_host_data()->sharpness = v; });
    EXPECT_EQ(on_message(0xe000000cu), 0);
  }
  EXPECT_EQ(sdtest::log_count("usb_set_image_sharpness(): sharpness("), 2) << sdtest::log();
  rig.job([] { usb_webcam_stop(); });
}

// The host's extension-unit command 0x35 gives the asynchronous file
// stream the module-wide setting {0, 0, 1}: the stream has no setting 0,
// refuses it and keeps its settings; without that stream nothing is sent.
TEST_F(Pccam, StorageReportSettingLeavesTheAsynchronousStreamAsItWas) {
  rig.job([] { usb_webcam_start(); });
  static int aio = -1;  // the registry outlives the rig: one place
  std::uint32_t attr_before = 0, attr_after = 0, stat_before = 0, stat_after = 0;
  const auto read = [](std::uint32_t id, std::uint32_t* out) {
    mw_arg v = 0;
    str_aio_desc()->get(nullptr, id, &v);
    *out = static_cast<std::uint32_t>(v);
  };
  rig.job([&] {
    str_aio_reset();
    const STREAM_DESC* got = nullptr;
    if (aio >= 0 && mw_stream_cmd(MW_STREAM_GET, static_cast<mw_arg>(aio), mw_arg_of(&got)) == 0 &&
        got == str_aio_desc()) {
      str_aio_desc()->init();
    } else {
      mw_stream_cmd(MW_STREAM_REGISTER, mw_arg_of(str_aio_desc()), mw_arg_of(&aio));
    }
    app_rec_ids.io[APP_IO_ASYNC] = aio;
    read(MW_STREAM_GET_ATTR, &attr_before);
    read(MW_STREAM_AIO_STAT_ENABLE, &stat_before);
  });
  ASSERT_GE(aio, 0);
  EXPECT_EQ(on_message(0xe000000bu), 0);
  EXPECT_EQ(sdtest::log_count("TSRA asyncIO set: unknown parameter"), 1) << sdtest::log();
  rig.job([&] {
    read(MW_STREAM_GET_ATTR, &attr_after);
    read(MW_STREAM_AIO_STAT_ENABLE, &stat_after);
  });
  EXPECT_EQ(attr_after, attr_before);
  EXPECT_EQ(attr_before, 0x00030b01u);
  EXPECT_EQ(stat_after, stat_before);
  // No asynchronous stream: nothing is sent.
  app_rec_ids.io[APP_IO_ASYNC] = -1;
  EXPECT_EQ(on_message(0xe000000bu), 0);
  EXPECT_EQ(sdtest::log_count("TSRA asyncIO set: unknown parameter"), 1);
  rig.job([] { usb_webcam_stop(); });
}

}  // namespace
