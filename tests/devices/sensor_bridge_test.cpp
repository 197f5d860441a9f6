// The sensor's two bridges: the video-input status record that
// get_vin_status fills from the OV5653 driver for the selected video
// source, and the application sensor record of the OV5653 with its
// resolution table, groups and capability checks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kernel.h"
#include "src/app/image/app_sensor.h"
#include "src/img/sensor/img_vin.h"
#include "src/app/image/ov5653_app.h"
#include "src/devices/sensor.h"
#include "tests/devices/sensor_rig.h"

namespace {

// Each byte starts as 0xaa, so a field get_vin_status leaves alone stays recognisable afterwards:
// a byte field reads 0xaa and cap_w reads 0xaaaa. The tests lean on this both for fields that must
// be written and for those that must be kept.
vin_status_record filled_record() {
  vin_status_record r;
  std::memset(&r, 0xaa, sizeof r);
  return r;
}

// The pipeline's mutex is free: this task can take it without waiting.
bool mutex_free() {
  // An id of zero or below means no mutex exists, which counts as not free. ploc_mtx polls instead
  // of blocking, and ITRON mutexes do not nest, so a lock left held by this very task also makes
  // the poll fail rather than hang the test.
  if (img_mutex_id() <= 0) return false;
  if (ploc_mtx(img_mutex_id()) != E_OK) return false;
  unl_mtx(img_mutex_id());
  return true;
}

// Writes the source and the state word together under the pipeline lock, and gives the lock back
// before get_vin_status is called. The state word is fixed at 0x1234 because the tests look for
// its low byte in the record. The function has to stay void, since ASSERT_EQ returns without a
// value.
void set_source(uint8_t source) {
  ASSERT_EQ(img_lock(), 0);
  img_video_source = source;
  img_state_word = 0x1234;
  img_unlock();
}

// Pairs a video source with the sensor mode expected behind it. In the listed cases the mode is
// the source minus one, for example source 8 with mode 7.
struct SourceCase {
  uint8_t source;
  uint32_t mode;
};

TEST(GetVinStatus, FillsTheRecordFromTheSourcesSensorMode) {
  sensorrig::run([](sensorrig::Board&) {
    img_vin_reset();
    ASSERT_EQ(sensor_driver_init(), 0);
    ASSERT_EQ(sensor_init(1), 0);
    sensor_mode_info still{}, mjpeg{};
    // Modes 21 and 23 supply the still and motion-JPEG fields whichever source is selected, so
    // they are read once here and compared unchanged in each round of the loop.
    ASSERT_EQ(sensor_get_mode_info(21, &still), 0);
    ASSERT_EQ(sensor_get_mode_info(23, &mjpeg), 0);
    sensor_status st{};
    ASSERT_EQ(sensor_get_status(&st), 0);
    const SourceCase kCases[] = {{1, 0}, {2, 1}, {8, 7}, {19, 18}};
    for (const SourceCase& c : kCases) {
      SCOPED_TRACE("source " + std::to_string(c.source));
      set_source(c.source);
      sensor_mode_info mi{};
      ASSERT_EQ(sensor_get_mode_info(c.mode, &mi), 0);
      // A new fill in each round keeps values of the previous source from passing as this round's
      // result.
      vin_status_record r = filled_record();
      ASSERT_EQ(get_vin_status(&r), 0);
      EXPECT_EQ(r.zero0, 0);
      EXPECT_EQ(r.zero1, 0);
      // Only the low byte of the state word 0x1234 lands in the record.
      EXPECT_EQ(r.state, 0x34);
      EXPECT_EQ(r.keep[0], 0xaa);
      EXPECT_EQ(r.keep[2], 0xaa);
      EXPECT_EQ(r.reserved[0], 0xaa);
      EXPECT_EQ(r.sensor_id, 28);
      EXPECT_EQ(r.bit_depth, 10);
      EXPECT_EQ(r.format, 1);
      EXPECT_EQ(r.readout, st.readout);
      EXPECT_EQ(r.video_source, c.source);
      EXPECT_EQ(r.aspect, mi.aspect);
      EXPECT_EQ(r.cap_w, mi.cap_w);
      EXPECT_EQ(r.cap_h, mi.cap_h);
      EXPECT_EQ(r.tail[0], mi.five);
      EXPECT_EQ(r.tail[1], mi.zero);
      // The record holds one byte of the frame-rate code, so the driver's wider value is cut to
      // its low byte before the comparison.
      EXPECT_EQ(r.still_fps_code, static_cast<uint8_t>(still.fps_code));
      EXPECT_EQ(r.still_w, still.cap_w);
      EXPECT_EQ(r.still_h, still.cap_h);
      EXPECT_EQ(r.mjpeg_fps_code, static_cast<uint8_t>(mjpeg.fps_code));
      EXPECT_EQ(r.mjpeg_w, mjpeg.cap_w);
      EXPECT_EQ(r.mjpeg_h, mjpeg.cap_h);
      EXPECT_TRUE(mutex_free());
    }
    // Source 2 is sensor mode 1, the 1080-line 29.97 mode.
    set_source(2);
    vin_status_record r = filled_record();
    ASSERT_EQ(get_vin_status(&r), 0);
    // The loop compares the record with the driver's own answers; these literals pin the values
    // themselves. The capture height is 1088 here, while the application's table further down
    // gives 1080 lines for the same width.
    EXPECT_EQ(r.aspect, 0x1009);
    EXPECT_EQ(r.cap_w, 1920);
    EXPECT_EQ(r.cap_h, 1088);
    EXPECT_EQ(r.tail[0], 5);
    // The still size must come from its own mode and not be a copy of the selected video mode's
    // size.
    EXPECT_NE(r.still_w, r.cap_w);
  });
}

// Sources 0, 20 and 21 are accepted as sources but have no preview mode, so the call fails
// halfway: the source is already stored, the capture size is not, and the early return still has
// to unlock.
TEST(GetVinStatus, SourcesWithoutASensorModeFailWithTheMutexReleased) {
  sensorrig::run([](sensorrig::Board&) {
    img_vin_reset();
    ASSERT_EQ(sensor_driver_init(), 0);
    ASSERT_EQ(sensor_init(1), 0);
    for (uint8_t source : {0, 20, 21}) {
      SCOPED_TRACE("source " + std::to_string(source));
      set_source(source);
      // The log grows over the whole run, so each round compares with the count taken just before
      // its own call.
      const int before = sensorrig::log_count("get_vin_status(): Cannot get sensor preview info");
      vin_status_record r = filled_record();
      EXPECT_EQ(get_vin_status(&r), -1);
      EXPECT_EQ(sensorrig::log_count("get_vin_status(): Cannot get sensor preview info"), before + 1);
      EXPECT_EQ(r.video_source, source);
      EXPECT_EQ(r.cap_w, 0xaaaa);  // no preview fields
      EXPECT_TRUE(mutex_free());
    }
  });
}

// Unlike a source that merely lacks a sensor mode, 22 and 255 are refused before anything is
// stored. The whole record is therefore compared with a copy taken before the call, and the error
// text differs too.
TEST(GetVinStatus, AnUnknownSourceFailsAndLeavesTheRecord) {
  sensorrig::run([](sensorrig::Board&) {
    img_vin_reset();
    ASSERT_EQ(sensor_driver_init(), 0);
    for (uint8_t source : {22, 255}) {
      SCOPED_TRACE("source " + std::to_string(source));
      set_source(source);
      const int before = sensorrig::log_count("get_vin_status(): unkndown video source");
      vin_status_record r = filled_record();
      const vin_status_record untouched = r;
      EXPECT_EQ(get_vin_status(&r), -1);
      EXPECT_EQ(sensorrig::log_count("get_vin_status(): unkndown video source"), before + 1);
      EXPECT_EQ(std::memcmp(&r, &untouched, sizeof r), 0);
      EXPECT_TRUE(mutex_free());
    }
  });
}

struct ModeCase {
  uint32_t res;
  bool supported;
  uint8_t vin;  // expected mode byte (0xee = left as it was)
  uint8_t fps;
  uint32_t aspect, width, height;
};

TEST(AppOv5653, GetModeCopiesTheResolutionAndItsGroupsMode) {
  sensorrig::run([](sensorrig::Board&) {
    // Gives each group its own value, 10 plus its index, so the copied mode byte tells which group
    // was read: resolution 7 yields 12, hence index 2, and resolution 24 yields 17, hence index 7.
    for (uint8_t g = 0; g < APP_SENSOR_VIN_GROUPS; ++g) gsSysStatus.vin_mode[g] = static_cast<uint8_t>(10 + g);
    const ModeCase kCases[] = {
        {1, true, 10, 3, 0x1009, 1920, 1080},    // first group, 59.94
        {5, true, 11, 1, 0x1009, 1440, 1080},    // second group, 29.97
        {7, true, 12, 3, 0x1009, 1280, 720},     // third group
        {15, true, 15, 1, 0x0403, 320, 240},     // sixth group
        {24, true, 17, 0xf0, 0x1009, 432, 240},  // eighth group
        {16, false, 0xee, 0x32, 0x1009, 1920, 1080},
    };
    // An unsupported resolution inside the table, here 16, still returns 0 and copies rate, aspect
    // and size. Only the mode byte keeps its 0xee fill, and the message appears once more in the
    // log.
    for (const ModeCase& c : kCases) {
      SCOPED_TRACE("resolution " + std::to_string(c.res));
      app_sensor_mode_t m;
      std::memset(&m, 0xee, sizeof m);
      const int before = sensorrig::log_count("Sensor mt9j001 doesn't support this resolution");
      EXPECT_EQ(app_ov5653_finch_get_mode(c.res, &m), 0);
      EXPECT_EQ(sensorrig::log_count("Sensor mt9j001 doesn't support this resolution"), before + (c.supported ? 0 : 1));
      EXPECT_EQ(m.vin_mode, c.vin);
      EXPECT_EQ(m.fps_code, c.fps);
      EXPECT_EQ(m.aspect, c.aspect);
      EXPECT_EQ(m.width, c.width);
      EXPECT_EQ(m.height, c.height);
    }
    EXPECT_GE(sensorrig::log_count("app_ov5653_finch_get_mode(res=7)"), 1);
    // These numbers belong to the case of resolution 7 above, whose group was given mode 12.
    EXPECT_GE(sensorrig::log_count("vin(12),var(7),framerate(3),width(1280),height(720)"), 1);
    // Past the table: the text, success, and nothing copied.
    app_sensor_mode_t m;
    std::memset(&m, 0xee, sizeof m);
    app_sensor_mode_t untouched = m;
    const int before = sensorrig::log_count("Sensor mt9j001 doesn't support this resolution");
    EXPECT_EQ(app_ov5653_finch_get_mode(25, &m), 0);
    EXPECT_EQ(sensorrig::log_count("Sensor mt9j001 doesn't support this resolution"), before + 1);
    EXPECT_EQ(std::memcmp(&m, &untouched, sizeof m), 0);
  });
}

TEST(AppOv5653, CheckReadsTheCapabilityFlags) {
  gsSysStatus = app_sys_status_t{};
  // Only bit 5 is set at the start, so a 1 for bit 12 or 13 can come only from the check itself.
  gsSysStatus.sensor_caps = 0x1u << 5;
  // Type 1 reads the flags; type 0 the flags above bit 12 (0x3000 is set
  // by every check); other types and bits outside the word give 0.
  struct Case {
    int type, bit, want;
  };
  // Type 0 counts from bit 12: its bit 1 reads bit 13 of 0x3020, which is set, and its bit 2 reads
  // bit 14, which is clear. Bits 40 and -1 must be turned away before any shift, since shifting a
  // 32-bit word by such amounts is undefined.
  const Case kCases[] = {{1, 5, 1}, {1, 4, 0}, {1, 12, 1}, {1, 13, 1}, {1, 14, 0}, {0, 0, 1},
                         {0, 1, 1}, {0, 2, 0}, {0, 5, 0},  {2, 5, 0},  {1, 40, 0}, {1, -1, 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE("type " + std::to_string(c.type) + " bit " + std::to_string(c.bit));
    EXPECT_EQ(app_ov5653_finch_check(c.type, c.bit), c.want);
  }
  // The two bits set by the checks stay in the shared status: 0x20 from the start plus 0x3000.
  EXPECT_EQ(gsSysStatus.sensor_caps, 0x3020u);
}

TEST(AppOv5653, RegistersTheFinchRecordAndItsStatusFillsTheLists) {
  sensorrig::run([](sensorrig::Board&) {
    gsSysStatus = app_sys_status_t{};
    // A null record is refused, whereas an empty one is accepted at the end of this test and fails
    // only when queried.
    EXPECT_EQ(app_register_sensor_record(nullptr), -1);
    EXPECT_EQ(app_register_sensor_ov5653(), 0);
    EXPECT_EQ(sensorrig::log_count("app_register_sensor_ov5653()"), 1);
    const app_sensor_t* rec = app_get_sensor_record();
    EXPECT_EQ(std::u16string(rec->name), u"ov5653_finch");
    EXPECT_EQ(rec->get_mode, &app_ov5653_finch_get_mode);
    EXPECT_EQ(rec->reserved1(), 0);
    // status() comes before the list checks because it fills the lists, the sensor id and the
    // flags. The flags read 0x1b7 without 0x3000, as no capability check has run since the status
    // was cleared.
    EXPECT_EQ(rec->status(), 0);
    EXPECT_EQ(gsSysStatus.sensor_id, 28);
    EXPECT_EQ(gsSysStatus.sensor_caps, 0x1b7u);
    const auto* video = static_cast<const ov5653_app_video_item*>(rec->get_video_list());
    const auto* still = static_cast<const ov5653_app_still_item*>(rec->get_still_list());
    const uint32_t kVideo[4] = {2, 7, 8, 14}, kStill[3] = {9, 5, 6};
    // Entries are compared by position, so the order of the lists counts as well as their content.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(video[i].b, kVideo[i]);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(still[i].b, kStill[i]);
    const auto* table = static_cast<const ov5653_app_still_res*>(rec->get_still_table());
    EXPECT_EQ(table[0].width, 4608u);
    EXPECT_EQ(table[2].height, 1536u);
    // The code is both returned and stored in the shared status, and the call leaves one line in
    // the log.
    EXPECT_EQ(rec->get_gui(3), 56);
    EXPECT_EQ(gsSysStatus.gui_code, 56u);
    EXPECT_EQ(sensorrig::log_count("56 = app_ov5653_finch_get_gui(3)"), 1);
    uint16_t w = 0, h = 0;
    EXPECT_EQ(rec->get_size(&w, &h), 0);
    EXPECT_EQ(w, 848);
    EXPECT_EQ(h, 640);
    // The default operations answer status() with an error and a log line, in contrast to the
    // registered record.
    EXPECT_EQ(img_sensor_default_ops.status(), -1);
    EXPECT_EQ(sensorrig::log_count("TSRA_IMG_SENSOR didn't implement status()"), 1);
    // The video-mode query of the application's record: the size in words
    // 2 and 3; without a registered sensor -1.
    app_sensor_mode_t m{};
    EXPECT_EQ(app_sensor_video_query(2, &m), 0);
    EXPECT_EQ(m.width, 1920u);
    EXPECT_EQ(m.height, 1080u);
    const app_sensor_t none{};
    EXPECT_EQ(app_register_sensor_record(&none), 0);
    EXPECT_EQ(app_sensor_video_query(2, &m), -1);
  });
}

}  // namespace
