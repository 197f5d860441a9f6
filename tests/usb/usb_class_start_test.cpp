// The classes of the class table that start without their own protocol
// yet (AAA tuning, video, PictBridge, ISO): each start selects its
// descriptor set, applies its identity where it has one, and the host
// enumerates and configures the device; the video variants choose the
// chain and the identity; the handlers of the video and ISO classes are
// installed; the stop command finalizes the video class. Also the cable
// detection's start-up step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/usb/uavc_ctrl.h"
#include "src/usb/usb_cable.h"
#include "src/usb/usb_cable_det.h"
#include "src/usb/usb_class.h"
#include "src/usb/usb_mw.h"
#include "tests/fio/sd_rig.h"
#include "tests/usb/usb_rig.h"

namespace {

struct Case {
  const char* name;
  void (*select)(void);   // a video variant chosen first, or none
  std::uint32_t command;  // the USB command that starts it, 0: usb_class_init(class_id)
  std::uint8_t class_id;
  std::uint16_t vendor, product_id, bcd_device;
  std::uint16_t total;  // wTotalLength
  std::uint8_t attributes, max_power, serial_index;
  const char* manufacturer;
  const char* product;
  const char* serial;
  std::uint8_t flag_a, flag_b;
};

const Case kCases[] = {
    {"Aaa", nullptr, 0xc3001001u, 2, 0x4255, 0x0001, 0, 32, 0xc0, 2, 3, "TSRA", "PrUSB Sample Class", "123456789ABC", 1,
     0},
    {"PictBridge", nullptr, 0xc3001006u, 4, 0x4256, 0x0006, 0, 39, 0xc0, 2, 3, "", "PictBridge", "123456789ABC", 1, 0},
    {"Iso", nullptr, 0, 8, 0x4256, 0x0005, 0, 78, 0xc0, 2, 3, "TSRA", "Tsra ISO Class", "123456789ABC", 1, 0},
    {"VideoAsStarted", nullptr, 0xc3001004u, 7, 0x4256, 0x0007, 0, 171, 0xc0, 2, 3, "", "Video", "123456789ABC", 1, 0},
    {"VideoWebCam", usb_vc_select_webcam, 0xc3001004u, 7, 0x4255, 0x0008, 0, 41, 0x80, 0xfa, 3, "Tessarine", "WebCam",
     "20080811", 1, 0},
    {"VideoPcCamera", usb_vc_select_pc_camera, 0xc3001004u, 7, 0x4255, 0x0003, 0, 171, 0x80, 0xfa, 0, "Tessarine",
     "PC Camera", "", 0, 0},
    {"VideoUvc", usb_vc_select_uvc, 0xc3001004u, 7, 0x4255, 0x0011, 0x0200, 266, 0x80, 0xfa, 3, "Tessarine",
     "UVC 1.0 Device", "0776", 0, 1},
    {"VideoIpCamera", usb_vc_select_ip_camera, 0xc3001004u, 7, 0x4255, 0x0001, 0, 46, 0x80, 0xfa, 3, "Tessarine",
     "IP Camera", "123456789", 1, 0},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ClassStart : public ::testing::TestWithParam<Case> {};

TEST_P(ClassStart, HostEnumeratesTheClassSet) {
  const Case& c = GetParam();
  usbtest::Rig rig;
  rig.boot(nullptr);
  int r = -2, flag_a = -1, flag_b = -1;
  rig.job([&] {
    if (c.select) c.select();
    flag_a = usb_vc_get_flag_a();
    flag_b = usb_vc_get_flag_b();
    r = c.command ? usb_mw_cmd(c.command, 0, 0) : usb_class_init(c.class_id);
  });
  ASSERT_EQ(r, 0) << sdtest::log();
  EXPECT_EQ(flag_a, c.flag_a);
  EXPECT_EQ(flag_b, c.flag_b);
  board::UsbHost& h = rig.host();
  ASSERT_TRUE(h.attach()) << h.error() << "\n" << sdtest::log();
  const auto& d = h.device();
  ASSERT_EQ(d.device.size(), 18u);
  EXPECT_EQ(d.vendor, c.vendor);
  EXPECT_EQ(d.product_id, c.product_id);
  EXPECT_EQ(d.device[12] | d.device[13] << 8, c.bcd_device);
  EXPECT_EQ(d.device[16], c.serial_index);
  ASSERT_GE(d.config.size(), 9u);
  EXPECT_EQ(d.config.size(), c.total);
  EXPECT_EQ(d.config[7], c.attributes);
  EXPECT_EQ(d.config[8], c.max_power);
  ASSERT_GE(d.other_speed.size(), 9u);
  EXPECT_EQ(d.other_speed[7], c.attributes) << "both speeds carry the identity's power";
  EXPECT_EQ(d.other_speed[8], c.max_power);
  EXPECT_EQ(d.manufacturer, c.manufacturer);
  EXPECT_EQ(d.product, c.product);
  EXPECT_EQ(d.serial, c.serial);
  // The host configured the device: the class record's start handler ran.
  int configured = 0;
  rig.job([&] { configured = usb_mw_cmd(0xc300100fu, 0, 0); });
  EXPECT_EQ(configured, 1);
  if (c.command) {
    int stop = -2;
    rig.job([&] { stop = usb_mw_cmd(0xc3001007u, 0, 0); });
    EXPECT_EQ(stop, 0) << sdtest::log();
  } else {
    rig.job([] { usb_device_stop(); });
  }
}

INSTANTIATE_TEST_SUITE_P(Classes, ClassStart, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// The video class: its control objects and tasks exist while it runs; a
// class request is taken by its set-up handler and answered by the unit
// it addresses, and SET_INTERFACE reaches its interface handler; the stop
// command finalizes it and the objects and tasks are gone.
TEST(VideoClass, HandlersAndObjects) {
  usbtest::Rig rig;
  rig.boot(nullptr);
  int r = -2;
  rig.job([&] { r = usb_mw_cmd(0xc3001004u, 0, 0); });
  ASSERT_EQ(r, 0) << sdtest::log();
  for (unsigned i = 0; i < UAVC_MAILBOXES; ++i) EXPECT_GT(uavc_mailbox_id(i), 0) << "mailbox " << i;
  EXPECT_GT(uavc_flag_id(0), 0);
  EXPECT_GT(uavc_flag_id(1), 0);
  board::UsbHost& h = rig.host();
  ASSERT_TRUE(h.attach()) << h.error();
  for (unsigned i = 0; i < 6; ++i) EXPECT_GT(uavc_task_id(i), 0) << "task " << i;
  // GET_CUR of the processing unit's brightness (unit 5, interface 0).
  const board::UsbHost::Result cur = h.control(0xa1, 0x81, 0x0200, 0x0500, 2);
  ASSERT_TRUE(cur.ok()) << sdtest::log();
  EXPECT_EQ(cur.data, (std::vector<std::uint8_t>{0, 0}));
  const std::uint8_t* s = uavc_last_setup();
  EXPECT_EQ(std::vector<std::uint8_t>(s, s + 8), (std::vector<std::uint8_t>{0xa1, 0x81, 0x00, 0x02, 0x00, 0x05, 2, 0}));
  EXPECT_TRUE(h.control(0x01, 0x0b, 0, 1, 0).ok()) << "SET_INTERFACE 1, alternate setting 0";
  rig.run(20 * sim::kMs);
  EXPECT_EQ(sdtest::log_count("---- set interface to 1, alternate setting = 0 ----"), 1);
  EXPECT_EQ(sdtest::log_count("[Warning] Not in UVC mode, do nothing."), 1);
  int stop = -2;
  rig.job([&] { stop = usb_mw_cmd(0xc3001007u, 0, 0); });
  EXPECT_EQ(stop, 0) << sdtest::log();
  EXPECT_EQ(sdtest::log_count("Finalize USB Tessarine Video Class"), 1);
  for (unsigned i = 0; i < UAVC_MAILBOXES; ++i) EXPECT_EQ(uavc_mailbox_id(i), UAVC_NO_ID);
  for (unsigned i = 0; i < 6; ++i) EXPECT_EQ(uavc_task_id(i), UAVC_NO_ID) << "task " << i;
  EXPECT_EQ(uavc_flag_id(0), UAVC_NO_ID);
  EXPECT_EQ(uavc_flag_id(1), UAVC_NO_ID);
}

// The IP-camera variant enumerates with the SIMPLE class's set and its own
// identity; the SIMPLE class started afterwards is still itself.
TEST(VideoClass, IpCameraLeavesTheSimpleClassAsItIs) {
  usbtest::Rig rig;
  rig.boot(nullptr);
  int video = -2, stop = -2, simple = -2;
  rig.job([&] {
    usb_vc_select_ip_camera();
    video = usb_mw_cmd(0xc3001004u, 0, 0);
  });
  ASSERT_EQ(video, 0) << sdtest::log();
  board::UsbHost& h = rig.host();
  ASSERT_TRUE(h.attach()) << h.error();
  EXPECT_EQ(h.device().product, "IP Camera");
  rig.job([&] { stop = usb_mw_cmd(0xc3001007u, 0, 0); });
  ASSERT_EQ(stop, 0);
  h.detach();
  rig.job([&] { simple = usb_mw_cmd(0xc3001003u, 0, 0); });
  ASSERT_EQ(simple, 0) << sdtest::log();
  ASSERT_TRUE(h.attach()) << h.error();
  EXPECT_EQ(h.device().product, "Tsra Simple Class");
  EXPECT_EQ(h.device().manufacturer, "TSRA");
  EXPECT_EQ(h.device().serial, "123456789ABC");
  EXPECT_EQ(h.device().vendor, 0x4255);
  ASSERT_GE(h.device().config.size(), 9u);
  EXPECT_EQ(h.device().config[7], 0xc0);
  EXPECT_EQ(h.device().config[8], 2);
  rig.job([&] { usb_mw_cmd(0xc3001007u, 0, 0); });
}

// The ISO class: the controller in transfer mode 2, its configuration and
// interface handlers installed in slots 10 and 12.
TEST(IsoClass, HandlersInstalled) {
  usbtest::Rig rig;
  rig.boot(nullptr);
  int r = -2;
  rig.job([&] { r = usb_class_init(8); });
  ASSERT_EQ(r, 0) << sdtest::log();
  EXPECT_NE(usb_handler_table[0][USB_HEV_SET_CONFIG], nullptr);
  EXPECT_NE(usb_handler_table[0][USB_HEV_SET_INTERFACE], nullptr);
  board::UsbHost& h = rig.host();
  ASSERT_TRUE(h.attach()) << h.error();
  EXPECT_TRUE(h.control(0x01, 0x0b, 0, 0, 0).ok());
  rig.run(20 * sim::kMs);
  EXPECT_EQ(sdtest::log_count("Select alt = 0x0"), 1);
  rig.job([] { usb_device_stop(); });
}

// The start-up's detection step: a handler id, and the flag follows the
// cable.
TEST(UsbCable, DetectStartKeepsTheHandlerIdAndFollowsTheCable) {
  usbtest::Rig rig;
  rig.boot(nullptr);
  int r = -2;
  rig.job([&] { r = usb_cable_detect_start(); });
  ASSERT_EQ(r, 0);
  EXPECT_GT(usb_cable_cyc_id(), 0);
  EXPECT_EQ(usb_cable_is_inserted(), 0u);
  rig.udc().plug(true);
  rig.run(400 * sim::kMs);
  EXPECT_EQ(usb_cable_is_inserted(), 1u);
  rig.udc().unplug();
  rig.run(400 * sim::kMs);
  EXPECT_EQ(usb_cable_is_inserted(), 0u);
}

// The shell's class start by hand: the bitstream class, then mass storage
// over it (the running class stopped first): the host sees each in turn.
TEST(UsbClassByHand, EachStartStopsTheRunningClassAndEnumeratesItsOwn) {
  usbtest::Rig rig;
  rig.boot(nullptr);
  int first = -2, second = -2;
  uint16_t first_pid = 0, second_class = 0;
  rig.job([&] { first = usb_mw_class_restart(3); });
  ASSERT_EQ(first, 0) << sdtest::log();
  board::UsbHost& h = rig.host();
  ASSERT_TRUE(h.attach()) << h.error() << "\n" << sdtest::log();
  first_pid = h.device().product_id;
  h.detach();
  rig.job([&] { second = usb_mw_class_restart(1); });
  ASSERT_EQ(second, 0) << sdtest::log();
  ASSERT_TRUE(h.attach()) << h.error() << "\n" << sdtest::log();
  ASSERT_GE(h.device().config.size(), 16u);
  second_class = h.device().config[9 + 5];  // the interface's class
  EXPECT_NE(first_pid, h.device().product_id);
  EXPECT_EQ(second_class, 0x08) << "mass storage";
  rig.job([] { usb_device_stop(); });
}

}  // namespace
