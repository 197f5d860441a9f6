// The video class's extension units against a UVC host: the vendor unit
// (entity 0xF0) with its encoding, image, audio and system controls and
// the status report, the UVC extension unit (entity 10), and the requests
// a hostile host may send: sizes and selectors out of range, wLength
// beyond the buffers, a GET with side effects, memory outside the
// debugging window.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "src/arch/arch.h"
#include "src/iav/dsp/dsp_ctl.h"
#include "src/usb/uavc_ctrl.h"
#include "src/usb/usb_class.h"
#include "src/usb/usb_mw.h"
#include "tests/fio/sd_rig.h"
#include "tests/usb/usb_rig.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint8_t kXu = 0xf0, kUxu = 0x0a;

// Packs each value as four little-endian bytes, the order word_at() undoes: words({300}) gives
// 0x2c, 0x01, 0, 0.
Bytes words(std::initializer_list<std::uint32_t> w) {
  Bytes b;
  for (std::uint32_t v : w)
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return b;
}
// A reply shorter than at + 4 yields 0xdeadbeef, so a truncated answer fails the comparison
// instead of being read past its end. The top byte is widened to unsigned first because shifting
// it by 24 as an int could reach the sign bit.
std::uint32_t word_at(const Bytes& b, std::size_t at) {
  return b.size() < at + 4 ? 0xdeadbeefu : b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24;
}

class Xu : public ::testing::Test {
 protected:
  // The order matters: the firmware boots, the webcam variant is selected before the class command
  // runs in the same job, and the host attaches after the command has returned 0. The ASSERTs end
  // the test here, since no control can be exercised without an attached device.
  void SetUp() override {
    rig.boot(nullptr);
    // Starts at a value other than 0, so a job that never ran cannot pass for success.
    int r = -2;
    rig.job([&] {
      usb_vc_select_webcam();
      r = usb_mw_cmd(0xc3001004u, 0, 0);
    });
    ASSERT_EQ(r, 0) << sdtest::log();
    ASSERT_TRUE(rig.host().attach()) << rig.host().error();
    rig.host().timeout = 3 * sim::kSec;
    rig.run(20 * sim::kMs);
    // Drops the messages posted during start-up, so that count() and the checks on an empty list
    // see what the test itself caused.
    rig.codes().clear();
  }
  board::UsbHost& host() { return rig.host(); }
  uavc_host_data& hd() { return *uavc_get_host_data(); }
  // Counts since the end of SetUp. Nothing clears the list afterwards, so the expected numbers add
  // up over the steps of a test.
  int count(std::uint32_t code) {
    int n = 0;
    for (std::uint32_t m : rig.codes()) n += m == code;
    return n;
  }
  // SET_CUR to the vendor unit; true when its status came back.
  bool set(std::uint8_t sel, const Bytes& data, std::uint8_t low = 0) {
    // The selector and low travel as the high and low byte of one value, which the status report
    // later echoes. A true result means the transfer was acknowledged, not that the control
    // accepted the data; status() tells that.
    return host().uvc_set(kXu, sel, data, 0, low).ok();
  }
  // A failed request is recorded without ending the test, and the data is returned whatever its
  // size. A caller that indexes the result relies on the reply having arrived in full.
  Bytes get(std::uint8_t sel, std::uint16_t length, std::uint8_t low = 0) {
    const board::UsbHost::Result r = host().uvc_get(0x81, kXu, sel, length, 0, low);
    EXPECT_TRUE(r.ok()) << "GET_CUR of 0x" << std::hex << int(sel);
    return r.data;
  }
  // The status report: code and value.
  std::pair<std::int32_t, std::uint32_t> status() {
    const Bytes b = get(0x17, 8);
    return {static_cast<std::int32_t>(word_at(b, 0)), word_at(b, 4)};
  }
  usbtest::Rig rig;
};

// ---- status report ----

TEST_F(Xu, SelectorWithoutAControlReportsUnknownCommand) {
  EXPECT_EQ(get(0x00, 4), (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(status(), (std::pair<std::int32_t, std::uint32_t>{-8, 0x0000}));
  EXPECT_TRUE(set(0x5a, {1, 2, 3, 4}, 0x07)) << "acknowledged";
  // The value names the request that failed: selector 0x5a in the high byte and the low byte 0x07
  // give 0x5a07.
  EXPECT_EQ(status(), (std::pair<std::int32_t, std::uint32_t>{-8, 0x5a07}));
  // Another request code to such a selector is refused at once.
  const board::UsbHost::Result r = host().uvc_get(0x82, kXu, 0x0f, 4);
  // Checking for a stall and for no time-out separates a prompt refusal from a device that just
  // stays silent for the 3 seconds SetUp allows.
  EXPECT_EQ(r.r, sim::UsbResult::kStall);
  EXPECT_FALSE(r.timed_out);
  // A request that reached a control resets the report.
  get(0x14, 4);
  EXPECT_EQ(status(), (std::pair<std::int32_t, std::uint32_t>{0, 0x1400}));
}

TEST_F(Xu, LengthMessageAndItsText) {
  // Three bytes go to a control that takes one. The transfer still completes, so the host learns
  // of the error from the report alone.
  EXPECT_TRUE(set(0x4e, {1, 2, 3}));
  EXPECT_EQ(status(), (std::pair<std::int32_t, std::uint32_t>{-9, 0x4e00}));
  // Asked for the whole report the host also gets the text.
  const Bytes b = get(0x17, 264);
  // Has to be fatal: the next check builds a string from byte 8 on, which needs the full reply.
  // The text follows the two status words, so 264 is 8 + 256.
  ASSERT_EQ(b.size(), 264u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[8])), "USB App: Length(3) is not acceptable, should be 1.");
  // One warning, from the 264-byte request; the earlier status() asked for exactly 8 bytes and
  // adds none.
  EXPECT_EQ(sdtest::log_count("[Warning] USB host expects data(264) more than device(8)."), 1);
}

// ---- encoding ----

TEST_F(Xu, H264BitRateByLength) {
  EXPECT_TRUE(set(0x10, {}));
  // An empty transfer is not ignored: it sets the rate to 8000 and the quality to 0, and the
  // report says so with -9.
  EXPECT_EQ(hd().bit_rate, 8000u);
  EXPECT_EQ(hd().h264_quality, 0u);
  EXPECT_EQ(status(), (std::pair<std::int32_t, std::uint32_t>{-9, 0x1000}));
  EXPECT_STREQ(hd().status_text, "H264 Bitrate: Length(0) is not acceptable, set to CBR, 8Mb.");
  // 11 bytes: the factors, the minimum brought back to 5, the maximum to 9 bits.
  EXPECT_TRUE(set(0x10, {0x10, 0x27, 0, 0, 7, 0, 0, 0, 0x00, 0x03, 4}));
  // The fields are little-endian, so 0x10, 0x27 is 0x2710, or 10000.
  EXPECT_EQ(hd().bit_rate, 10000u);
  EXPECT_EQ(hd().h264_quality, 7u);
  EXPECT_EQ(hd().min_factor, 5);
  // The maximum was sent as 0x0300, or 768. Keeping its low nine bits leaves 0x100; it is masked,
  // not clamped to the largest value.
  EXPECT_EQ(hd().max_factor, 0x100);
  EXPECT_EQ(sdtest::log_count("[Warning] xu_h264_bitrate(): h264_vbr_min_factor(4) should be 5 ~ 100."), 1);
  // 4 bytes: the rate, quality 0, the factors kept.
  EXPECT_TRUE(set(0x10, {0x40, 0x1f, 0, 0}));
  EXPECT_EQ(hd().bit_rate, 8000u);
  EXPECT_EQ(hd().h264_quality, 0u);
  EXPECT_EQ(hd().min_factor, 5);
  EXPECT_EQ(hd().max_factor, 0x100);
  // The answer has the layout of the 11-byte SET_CUR: rate and quality as 32-bit words, the
  // maximum as 16 bits, then the minimum as one byte.
  EXPECT_EQ(get(0x10, 11), (Bytes{0x40, 0x1f, 0, 0, 0, 0, 0, 0, 0x00, 0x01, 5}));
  // One message for each of the three SET_CURs, the one with no data included. The GET_CUR and the
  // status read post none.
  EXPECT_EQ(count(0xe0000045u), 3);
}

// h264 and mjpeg are the sizes expected after the request, not the ones sent. refused means the
// transfer itself must stall, unlike values that are quietly replaced.
struct SizeCase {
  const char* name;
  std::uint32_t vin_device;
  Bytes data;
  std::uint32_t h264, mjpeg;
  bool refused;
};
// The rows sit on the limits: an MJPEG size of 7 is stored while 8 is refused, and an H264 size of
// 13 falls back to 2. With {1, 3} the H264 size also becomes 2, but the MJPEG size is taken as
// sent.
const SizeCase kSizeCases[] = {
    {"Both", 0, words({5, 7}), 5, 7, false},
    {"NoH264Of1080", 0, words({1, 3}), 2, 3, false},
    {"H264AboveTwelve", 0, words({13, 6}), 2, 6, false},
    {"FourBytesGiveMjpegZero", 0, words({4}), 4, 0, false},
    {"NoDataGivesTwo", 0, {}, 2, 0, false},
    {"OtherInputKeepsBoth", 3, words({5, 5}), 9, 4, false},
    {"MjpegBeyondTheTables", 0, words({5, 8}), 9, 4, true},
    {"MjpegHuge", 0, words({5, 0xffffffffu}), 9, 4, true},
};
class EncodeSize : public Xu, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(EncodeSize, Stored) {
  const SizeCase& c = GetParam();
  hd().vin_device = c.vin_device;
  // The starting sizes 9 and 4 tell a kept value from a stored one or a fallback; they must be
  // written before the request is sent.
  hd().h264_size = 9;
  hd().mjpeg_size = 4;
  const board::UsbHost::Result r = host().uvc_set(kXu, 0x15, c.data);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.r, c.refused ? sim::UsbResult::kStall : sim::UsbResult::kOk);
  EXPECT_EQ(hd().h264_size, c.h264);
  EXPECT_EQ(hd().mjpeg_size, c.mjpeg);
  // An accepted request posts its message even when it changes nothing, as in OtherInputKeepsBoth.
  EXPECT_EQ(count(0xe0000004u), c.refused ? 0 : 1);
  if (c.refused) {
    EXPECT_EQ(status().first, -9);
  }
  // Reads the sizes back over USB. After a refusal this must still be 9 and 4: the valid H264 size
  // 5 in the same request may not be stored on its own.
  EXPECT_EQ(get(0x15, 8), words({c.h264, c.mjpeg}));
}
INSTANTIATE_TEST_SUITE_P(Xu, EncodeSize, ::testing::ValuesIn(kSizeCases),
                         [](const ::testing::TestParamInfo<SizeCase>& i) { return std::string(i.param.name); });

// Word controls: what a SET_CUR stores and GET_CUR answers.
struct WordCase {
  const char* name;
  std::uint8_t selector;
  Bytes data;
  std::uint32_t answer;
  std::uint32_t message;  // 0: none
};
// Out-of-range words end at a limit or a fallback, depending on the control: 500 for the quality
// gives 100, while format 11 gives 0. 0xfffffffb is -5 and ends at 0, which shows the brightness
// is compared as a signed number. A wrong length restores a default in some controls and keeps the
// value in AoutVolume.
const WordCase kWordCases[] = {
    {"FrameRateNoData", 0x0c, {}, 30, 0xe0000004u},
    {"FrameRateAbove30", 0x0c, words({45}), 30, 0xe0000004u},
    {"QualityLow", 0x0d, words({5}), 10, 0xe000001fu},
    {"QualityHigh", 0x0d, words({500}), 100, 0xe000001fu},
    {"FormatAboveTen", 0x0b, words({11}), 0, 0xe0000003u},
    {"VinAboveTen", 0x16, words({11}), 0, 0xe0000004u},
    {"VideoSystem", 0x44, words({7}), 1, 0xe0000004u},
    {"BrightnessMiddle", 0x29, words({200}), 200, 0xe000000eu},
    {"BrightnessHigh", 0x29, words({300}), 255, 0xe000000eu},
    {"BrightnessNegative", 0x29, words({0xfffffffbu}), 0, 0xe000000eu},
    {"BrightnessWrongLength", 0x29, {1, 2}, 128, 0xe000000eu},
    {"HueZero", 0x2b, words({0}), 0, 0xe0000011u},
    {"HueWrongLength", 0x2b, {1, 2}, 128, 0xe0000011u},
    {"ContrastAbove", 0x2a, words({999}), 255, 0xe0000010u},
    {"WbShiftHigh", 0x30, words({40}), 32, 0xe0000012u},
    {"WbShiftWrongLength", 0x30, {1, 2}, 0, 0xe0000012u},
    {"AinVolume", 0x22, words({80}), 64, 0xe000002fu},
    {"AoutVolumeKeptOnWrongLength", 0x26, {9, 9}, 1, 0},
    {"AwbModeAboveFive", 0x45, words({6}), 0, 0xe0000028u},
};
class WordControl : public Xu, public ::testing::WithParamInterface<WordCase> {};

TEST_P(WordControl, StoresAndAnswers) {
  const WordCase& c = GetParam();
  // Every row expects an acknowledgement, wrong lengths included; these controls correct their
  // input rather than stall.
  EXPECT_TRUE(set(c.selector, c.data));
  EXPECT_EQ(word_at(get(c.selector, 4), 0), c.answer);
  // With a message given, that code must appear exactly once, though other codes are not ruled
  // out. With 0 the list must be empty.
  if (c.message) {
    EXPECT_EQ(count(c.message), 1);
  } else {
    EXPECT_TRUE(rig.codes().empty());
  }
}
INSTANTIATE_TEST_SUITE_P(Xu, WordControl, ::testing::ValuesIn(kWordCases),
                         [](const ::testing::TestParamInfo<WordCase>& i) { return std::string(i.param.name); });

TEST_F(Xu, BrightnessOnTheWireScale) {
  EXPECT_TRUE(set(0x29, words({200})));
  // The wire value runs from 0 to 255 around 128, and the stored one is (wire - 128) * 2: 200
  // gives 144. The 300 below is first cut to 255 and gives 254; -5 becomes 0 and gives -256.
  EXPECT_EQ(hd().brightness, 144);
  EXPECT_EQ(get(0x29, 4), words({200}));
  EXPECT_TRUE(set(0x29, words({300})));
  EXPECT_EQ(hd().brightness, 254);
  EXPECT_TRUE(set(0x29, words({0xfffffffbu})));
  EXPECT_EQ(hd().brightness, -256);
}

// ---- image ----

TEST_F(Xu, AaaEnableByLength) {
  // Cleared beforehand because a later step expects 1 here; a 0 after the 12-byte request then
  // proves the fourth flag was left alone.
  hd().aaa_enable[3] = 0;
  EXPECT_TRUE(set(0x28, words({5, 0, 7})));
  // Any nonzero word counts as on, so 5 and 7 are both stored as 1.
  EXPECT_EQ(hd().aaa_enable[0], 1u);
  EXPECT_EQ(hd().aaa_enable[1], 0u);
  EXPECT_EQ(hd().aaa_enable[2], 1u);
  EXPECT_EQ(hd().aaa_enable[3], 0u) << "12 bytes keep adj";
  EXPECT_EQ(hd().aaa_mode, 3u);
  // Eight bytes is not an accepted length. All four flags go back to 1, although both words sent
  // were 0, and the message is posted all the same.
  EXPECT_TRUE(set(0x28, words({0, 0})));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(hd().aaa_enable[i], 1u) << i;
  EXPECT_EQ(status().first, -9);
  EXPECT_EQ(count(0xe0000014u), 2);
  EXPECT_EQ(get(0x28, 20), words({1, 1, 1, 1, 3}));
}

TEST_F(Xu, ImageAdjustRaisesTheSharpnessOnlyWhenItChanges) {
  // The fourth word equals the current sharpness, so its message stays away while four others are
  // posted. The second request differs in that word alone.
  EXPECT_TRUE(set(0x31, words({128, 64, 128, 0, 64})));
  EXPECT_EQ(count(0xe000000cu), 0);
  EXPECT_EQ(rig.codes().size(), 4u);
  EXPECT_TRUE(set(0x31, words({128, 64, 128, 3, 64})));
  EXPECT_EQ(count(0xe000000cu), 1);
  EXPECT_EQ(get(0x31, 20), words({128, 64, 128, 3, 64}));
}

TEST_F(Xu, GammaCurveOfTheWrongLengthIsKept) {
  EXPECT_TRUE(set(0x20, Bytes(1539, 7)));
  EXPECT_EQ(sdtest::log_count("xu_gamma_curve(): length should be 1540, not 1539."), 1);
  // The rejected curve was filled with 7, so a partial copy would show here as 0x0707.
  EXPECT_EQ(hd().gamma_curve.tables[0][0], 0);
  Bytes curve(1540, 0);
  curve[4] = 0x34;
  curve[5] = 0x12;
  EXPECT_TRUE(set(0x20, curve));
  // The tables begin after a 4-byte header, so bytes 4 and 5 form the first entry, low byte first.
  EXPECT_EQ(hd().gamma_curve.tables[0][0], 0x1234);
  EXPECT_EQ(get(0x20, 1540), curve);
}

// ---- audio ----

TEST_F(Xu, AudioInputDeviceAndLoopback) {
  EXPECT_TRUE(set(0x23, {2, 1, 0x30, 0}));
  EXPECT_EQ(sdtest::log_count("ain_device(2) can not > 1."), 1);
  // The bad device number ends as 0, yet the channel and gain from the same request are stored and
  // the message is posted.
  EXPECT_EQ(hd().ain_device, 0);
  EXPECT_EQ(hd().ain_channel, 1);
  EXPECT_EQ(hd().ain_gain, 0x30);
  EXPECT_EQ(count(0xe000003du), 1);
  EXPECT_TRUE(set(0x4f, words({1, 4095, 0})));
  // Byte 10 holds the result as a signed number, 0xfe being -2. The size 4095 posts no message, as
  // the count of 1 after the next request shows.
  EXPECT_EQ(get(0x4f, 12)[10], 0xfe) << "result -2";
  EXPECT_TRUE(set(0x4f, words({1, 2097152, 0})));
  EXPECT_EQ(count(0xe0000037u), 1);
  EXPECT_TRUE(set(0x4f, words({2, 0, 0})));
  EXPECT_EQ(count(0xe0000037u), 2);
}

// ---- system ----

TEST_F(Xu, Command4bStatuses) {
  EXPECT_TRUE(set(0x4b, words({1})));
  EXPECT_EQ(static_cast<std::int32_t>(word_at(get(0x4b, 24), 0)), -2);
  EXPECT_TRUE(set(0x4b, words({9, 0})));
  EXPECT_EQ(static_cast<std::int32_t>(word_at(get(0x4b, 24), 0)), -21);
  EXPECT_TRUE(set(0x4b, words({3, 0})));
  EXPECT_EQ(static_cast<std::int32_t>(word_at(get(0x4b, 24), 0)), -1);
  EXPECT_EQ(count(0xe0000035u), 1);
  EXPECT_TRUE(set(0x4b, words({3, 0})));
  // The same command gives -1 the first time and -3 when repeated, so the answer depends on what
  // the first one left behind.
  EXPECT_EQ(static_cast<std::int32_t>(word_at(get(0x4b, 24), 0)), -3);
}

TEST_F(Xu, DateTimeAndCounters) {
  EXPECT_TRUE(set(0x3b, {31, 11, 112, 0, 59, 59, 23, 0}));
  // The year counts from 1900, so 112 becomes 2012, and the month is stored as sent. The wire
  // order is day, month, year, then seconds, minutes and hours from byte 4.
  EXPECT_EQ(std::vector<std::uint32_t>(hd().host_time, hd().host_time + 6),
            (std::vector<std::uint32_t>{2012, 11, 31, 23, 59, 59}));
  EXPECT_EQ(count(0xe000001au), 1);
  hd().counter_3e = 7;
  EXPECT_EQ(word_at(get(0x3e, 4), 0), 7u);
  // Reading the counter clears it, so the second GET_CUR returns 0.
  EXPECT_EQ(word_at(get(0x3e, 4), 0), 0u);
  EXPECT_EQ(get(0x3b, 8).size(), 8u);
}

TEST_F(Xu, HardwareVersionSurvivesTheReset) {
  Bytes v = words({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
  EXPECT_TRUE(set(0x03, v));
  // The serial number is the fourth to seventh word, printed in reverse order.
  EXPECT_EQ(sdtest::log_count("board_sn = 7-6-5-4"), 1);
  rig.job([] { uavc_host_data_reset(); });
  EXPECT_EQ(get(0x03, 44), v);
  EXPECT_TRUE(set(0x03, words({1})));
  EXPECT_EQ(status().first, -9);
}

// ---- the memory access ----

TEST_F(Xu, MemoryAccessInsideTheDebugWindow) {
  const std::uint32_t addr = DSP_MAIN_CODE_ADDR + 0x100;
  EXPECT_TRUE(set(0x38, words({32, addr, 165}), 2));
  // A write also leaves its value as the last one, which a GET_CUR with low byte 1 returns.
  EXPECT_EQ(word_at(get(0x38, 4, 1), 0), 165u);
  auto* p = static_cast<std::uint8_t*>(dram_ptr(addr));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[0], 165);
  p[1] = 0x12;
  EXPECT_TRUE(set(0x38, words({16, addr, 0}), 1));
  // Little-endian: 0xa5 at addr and 0x12 at addr + 1 read as 0x12a5. The byte read that follows
  // may use the odd address.
  EXPECT_EQ(word_at(get(0x38, 4, 1), 0), 0x12a5u);
  EXPECT_TRUE(set(0x38, words({8, addr + 1, 0}), 1));
  EXPECT_EQ(word_at(get(0x38, 4, 1), 0), 0x12u);
}

struct MemCase {
  const char* name;
  std::uint32_t width, address;
  std::uint8_t op;
};
// The rows probe the edges. WordAcrossTheEnd starts two bytes inside the window but needs four, so
// checking the start address alone would let it through. In TopOfAddressSpace 0xfffffffe + 2 wraps
// to 0 in 32 bits, which defeats a check that compares the sum with the end.
const MemCase kMemCases[] = {
    {"ReadAddressZero", 32, 0, 1},
    {"ReadKernelMemory", 32, 0xc0100000u, 1},
    {"WriteBelowTheWindow", 32, DSP_MAIN_CODE_ADDR - 4, 2},
    {"ReadPastTheWindow", 32, DSP_DEFAULT_BIN_ADDR + DSP_DEFAULT_BIN_SIZE, 1},
    {"WordAcrossTheEnd", 32, DSP_DEFAULT_BIN_ADDR + DSP_DEFAULT_BIN_SIZE - 2, 1},
    {"Unaligned", 32, DSP_MAIN_CODE_ADDR + 2, 1},
    {"PeripheralWrite", 32, 0xe0000000u, 2},
    {"TopOfAddressSpace", 16, 0xfffffffeu, 1},
};
class MemoryRefused : public Xu, public ::testing::WithParamInterface<MemCase> {};

TEST_P(MemoryRefused, Stalled) {
  const MemCase& c = GetParam();
  // A first read leaves 0xa5 as the last value.
  auto* p = static_cast<std::uint8_t*>(dram_ptr(DSP_MAIN_CODE_ADDR));
  ASSERT_NE(p, nullptr);
  p[0] = 0xa5;
  EXPECT_TRUE(set(0x38, words({8, DSP_MAIN_CODE_ADDR, 0}), 1));
  // Words are width, address and value; op goes into the low byte, 1 for a read and 2 for a write.
  // The value differs from 0xa5, so a write that got through would show in the last read.
  const board::UsbHost::Result r = host().uvc_set(kXu, 0x38, words({c.width, c.address, 0x5a5a5a5au}), 0, c.op);
  EXPECT_EQ(r.r, sim::UsbResult::kStall);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(word_at(get(0x38, 4, 1), 0), 0xa5u) << "last_read unchanged";
}
INSTANTIATE_TEST_SUITE_P(Xu, MemoryRefused, ::testing::ValuesIn(kMemCases),
                         [](const ::testing::TestParamInfo<MemCase>& i) { return std::string(i.param.name); });

// ---- bounds ----

TEST_F(Xu, RepliesCarryOnlyTheDevicesData) {
  // A host asking for far more than a control has gets only the control's bytes.
  EXPECT_EQ(get(0x15, 8192).size(), 8u);
  EXPECT_EQ(get(0x10, 4096).size(), 11u);
  EXPECT_EQ(get(0x1e, 0xffff).size(), 2512u);
  // A GET with no data stage gets the status.
  EXPECT_TRUE(host().uvc_get(0x81, kXu, 0x15, 0).ok());
  EXPECT_EQ(sdtest::log_count("USB host expects no data in."), 1);
  // A request code a control does not answer is refused and the next served.
  const board::UsbHost::Result min = host().uvc_get(0x82, kXu, 0x0d, 4);
  EXPECT_EQ(min.r, sim::UsbResult::kStall);
  EXPECT_FALSE(min.timed_out);
  // The stall does not stick: the next request on the same control is answered, with the quality
  // of 50 this test never changed.
  EXPECT_EQ(word_at(get(0x0d, 4), 0), 50u);
  // A SET_CUR longer than the request buffer never reaches the control.
  const board::UsbHost::Result big = host().uvc_set(kXu, 0x20, Bytes(3000, 1));
  EXPECT_EQ(big.r, sim::UsbResult::kStall);
}

// ---- the UVC extension unit ----

struct UxuCase {
  const char* name;
  std::uint8_t code, selector;
  std::uint16_t length;
  Bytes answer;
};
// Selectors 7 and 9 show the default answers: a length of 10, an information byte of 3 and zeros
// as the current value. The AAA value 15 has one bit for each of the four enables.
// LongAnswerBounded asks for 200 bytes and gets 64.
const UxuCase kUxuCases[] = {
    {"RebootInfo", 0x86, 5, 1, {2}},           {"FirmwareInfo", 0x86, 3, 1, {1}},
    {"FirmwareLen", 0x85, 3, 1, {10}},         {"FirmwareMax", 0x83, 3, 4, {0xff, 0xff, 0xff, 0xff}},
    {"AaaMax", 0x83, 1, 4, {15, 0, 0, 0}},     {"AaaCur", 0x81, 1, 4, {15, 0, 0, 0}},
    {"AppDef", 0x87, 4, 4, {0, 0, 0, 0}},      {"RebootDef", 0x87, 5, 4, {0, 0, 0, 0}},
    {"DefaultLen", 0x85, 7, 4, {10, 0, 0, 0}}, {"DefaultInfo", 0x86, 7, 4, {3, 0, 0, 0}},
    {"DefaultCur", 0x81, 9, 2, {0, 0}},        {"LongAnswerBounded", 0x81, 2, 200, Bytes(64, 0)},
};
class UvcXu : public Xu, public ::testing::WithParamInterface<UxuCase> {};

TEST_P(UvcXu, Answers) {
  const UxuCase& c = GetParam();
  const board::UsbHost::Result r = host().uvc_get(c.code, kUxu, c.selector, c.length);
  ASSERT_TRUE(r.ok()) << sdtest::log();
  EXPECT_EQ(r.data, c.answer);
}
INSTANTIATE_TEST_SUITE_P(Xu, UvcXu, ::testing::ValuesIn(kUxuCases),
                         [](const ::testing::TestParamInfo<UxuCase>& i) { return std::string(i.param.name); });

TEST_F(Xu, UvcExtensionUnitControls) {
  EXPECT_TRUE(host().uvc_set(kUxu, 1, {0x05, 0, 0, 0}).ok());
  // The mask 0x05 has bits 0 and 2 set, so flags 0 and 2 turn on and the others off.
  EXPECT_EQ(hd().aaa_enable[0], 1u);
  EXPECT_EQ(hd().aaa_enable[1], 0u);
  EXPECT_EQ(hd().aaa_enable[2], 1u);
  EXPECT_EQ(hd().aaa_enable[3], 0u);
  EXPECT_EQ(host().uvc_get(0x81, kUxu, 1, 4).data, (Bytes{5, 0, 0, 0}));
  EXPECT_EQ(sdtest::log_count("AAA Control : UAVC_SET_CUR."), 1);
  // Set to 1 so that the two zero bytes, if wrongly stored, would change it.
  hd().video_system = 1;
  EXPECT_TRUE(host().uvc_set(kUxu, 2, {0, 0}).ok());
  EXPECT_EQ(sdtest::log_count("uvc_xu_video_system(): wLength should be 4, not 2."), 1);
  EXPECT_EQ(hd().video_system, 1u);
  EXPECT_TRUE(host().uvc_set(kUxu, 6, {1, 2, 3, 4}).ok()) << "a selector without a control acknowledges";
  // Entities 11 and 12 reach the same unit.
  EXPECT_EQ(host().uvc_get(0x86, 0x0c, 5, 1).data, (Bytes{2}));
  // An unknown request code is logged and refused.
  const board::UsbHost::Result r = host().uvc_get(0x88, kUxu, 2, 4);
  EXPECT_EQ(r.r, sim::UsbResult::kStall);
  EXPECT_EQ(sdtest::log_count("uvc_xu_video_system() : Unknown bRequest = 0x88"), 1);
  // The firmware version: 36 bytes of the firmware information, then zeros.
  EXPECT_EQ(host().uvc_get(0x81, kUxu, 3, 40).data.size(), 40u);
}

TEST_F(Xu, GetMaxOfTheAppControlHasNoSideEffects) {
  // Sizes and format are set by hand so that any store made while answering would show in the
  // checks below.
  hd().mjpeg_size = 7;
  hd().encode_format = 1;
  hd().h264_size = 5;
  const board::UsbHost::Result r = host().uvc_get(0x83, kUxu, 4, 4);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.data, (Bytes{4, 0, 0, 0}));
  EXPECT_EQ(hd().mjpeg_size, 7u);
  EXPECT_EQ(hd().encode_format, 1u);
  EXPECT_EQ(hd().h264_size, 5u);
  EXPECT_TRUE(rig.codes().empty());
}

}  // namespace
