// Video-output register layer, digital and analog modes, and the video
// encoder, checked on the register images the drivers write.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "src/drivers/dev_table.h"
#include "src/drivers/video/dve.h"
#include "src/drivers/hal_call.h"
#include "src/drivers/video/vout.h"
#include "src/drivers/video/vout_mode.h"
#include "tests/drivers/bus_rig.h"
#include "tests/drivers/video/vout_rig.h"

namespace {

using voutrig::Images;

// Runs body with the video output started up and the capture table in place.
void with_vout(const std::function<void(Images&)>& body) {
  busrig::run([&](busrig::Board&) {
    Images& img = voutrig::install();
    ASSERT_EQ(vout_init(), 0);
    ASSERT_EQ(vout_dev_init(), 0);
    // img refers to the shared capture object, so this drops everything the start-up calls wrote.
    // Checks such as disp_writes == 0 then cover the body alone.
    img = Images{};
    body(img);
  });
}

// Packs two 16-bit halves as the timing registers hold them: pair(3, 9) is 0x00030009. b must stay
// below 0x10000 or it spills into the upper half.
uint32_t pair(uint32_t a, uint32_t b) { return a << 16 | b; }

TEST(VoutRegs, FrameSizeBackgroundAndSyncWords) {
  with_vout([](Images& img) {
    vout_set_frame_size(0, 858, 262, 263);
    // The registers hold the last index, not the count: 858 clocks give 857, and fields of 262 and
    // 263 lines give 261 and 262.
    EXPECT_EQ(img.reg(0, 0x08), (857u << 16) | 261u);
    EXPECT_EQ(img.reg(0, 0x0c) & 0x3fffu, 262u);
    vout_set_bg_color(0, 16, 128, 128);
    EXPECT_EQ(img.at(0x320), 0x108080u);
    vout_set_bg_color(1, 16, 128, 128);
    EXPECT_EQ(img.at(0x620), 0x108080u);
    // Analog and HDMI path syncs live in channel 1's block even when
    // channel 0's record is updated.
    vout_set_hsync(0, VOUT_PATH_HDMI, 3, 9);
    EXPECT_EQ(img.at(0x708), pair(3, 9));
    vout_set_vsync(1, VOUT_PATH_DIGITAL, 1, 445, 3, 449, 3);
    EXPECT_EQ(img.reg(1, 0x34), pair(445, 3));
    EXPECT_EQ(img.reg(1, 0x38), pair(449, 3));
    // Path 3 does not exist, so the call must log and leave the write count where it was.
    const unsigned before = img.disp_writes;
    vout_set_hsync(0, 3, 1, 2);
    EXPECT_EQ(img.disp_writes, before);
    EXPECT_EQ(busrig::log_count("Unknown path: 3"), 1);
    EXPECT_EQ(vout_path_enable(0, 3, 1), -1);
    EXPECT_EQ(busrig::log_count("The path is not supported!"), 1);
    // 0x2fc is the word just below 0x300, where channel 0's block begins, so the write belongs to
    // no channel.
    vout_reg_write(0x2fc, 1);
    EXPECT_EQ(busrig::log_count("FATAL ERROR in vout programming!"), 1);
  });
}

TEST(VoutRegs, ResetClearsTheRecordButTheFlag) {
  with_vout([](Images&) {
    // Fills the record first, so that the reset has something to clear.
    ASSERT_EQ(hdtv_set_mode(1, 3, 0, 0, 2), 0);
    vout_channel_start(1, 1);
    // Read before the reset, because the id has to survive it.
    const int16_t flag = vout_channel(1)->flag_id;
    ASSERT_EQ(vout_channel_reset(1), 0);
    vout_channel_t expect;
    // memset also zeroes any padding, which the memcmp below compares along with the fields.
    std::memset(&expect, 0, sizeof expect);
    expect.initialised = 1;
    expect.flag_id = flag;
    expect.bg_color = 0x108080;
    EXPECT_EQ(std::memcmp(vout_channel(1), &expect, sizeof expect), 0);
    // A zero id would match a wiped record, so this makes the survival check meaningful.
    EXPECT_GT(flag, 0);
  });
}

// A nonzero raw skips the conversion and packs the three bytes as they are: 12, 34, 56 become
// 0x0c2238 under the 0x80 alpha byte. Otherwise word is alpha, Y, Cb, Cr from the top byte down.
struct RgbCase {
  const char* name;
  uint8_t r, g, b;
  uint32_t raw;
  uint32_t word;
};

class VoutRgb : public ::testing::TestWithParam<RgbCase> {};

TEST_P(VoutRgb, Converts) {
  const RgbCase& c = GetParam();
  const uint8_t rgb[3] = {c.r, c.g, c.b};
  EXPECT_EQ(vout_rgb_to_ycbcr(rgb, 0x80, c.raw), c.word);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VoutRgb,
    ::testing::Values(RgbCase{"white", 255, 255, 255, 0, 0x80eb8080u},  // Y 255 by the formula, clamped to 235
                      RgbCase{"black", 0, 0, 0, 0, 0x80108080u}, RgbCase{"raw", 12, 34, 56, 1, 0x800c2238u},
                      // R 255: Y 76, Cb (-76 * 0.565 + 128) = 85, Cr (179 * 0.713 + 128) = 255 -> 240
                      RgbCase{"red", 255, 0, 0, 0, 0x804c55f0u}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(VoutModes, Hdmi1080iOnChannel1) {
  with_vout([](Images& img) {
    ASSERT_EQ(hdtv_set_mode(1, 3, 0, 0, 2), 0);
    // 2200 clocks per line, with 562 lines in one field and 563 in the other (the next check),
    // make up the 1125-line frame.
    EXPECT_EQ(img.reg(1, 0x08), pair(2199, 561));
    EXPECT_EQ(img.reg(1, 0x0c) & 0x3fffu, 562u);
    EXPECT_EQ(img.reg(1, 0x10), pair(234, 21));
    // Both ends are inclusive: 234 to 2153 is 1920 clocks, and 21 to 560 is the 540 lines of one
    // field.
    EXPECT_EQ(img.reg(1, 0x14), pair(2153, 560));
    EXPECT_EQ(img.reg(1, 0x18), pair(234, 21));
    // 74.25 MHz divided by 1.001.
    EXPECT_EQ(vout_pixel_clock(1), 74175824u);
    const vout_mode_info_t* m = dve_get_mode_rec(1);
    EXPECT_STREQ(m->name, "Digital HDTV 1080I");
    EXPECT_EQ(m->field_lines, 540);
    EXPECT_EQ(m->rate, 0);
    EXPECT_EQ(m->width, 1920);
    EXPECT_EQ(m->height, 1080);
    EXPECT_EQ(m->format_id, 0x1009);
    // Bit 2 stands for path 2, the last argument given to hdtv_set_mode().
    EXPECT_TRUE(m->path_mask & 4u);
    const uint32_t ctrl = img.reg(1, 0x00);
    EXPECT_EQ(ctrl & 0x1fu, 7u);
    EXPECT_TRUE(ctrl & VOUT_CTRL_INTERLACED);
    EXPECT_TRUE(ctrl & VOUT_CTRL_PATH(2));
    // Output data format 5 in bits 27-31 of the digital control word.
    EXPECT_EQ(img.reg(1, 0x24) >> 27, 5u);
  });
}

TEST(VoutModes, UnavailableAndUnknownModesTouchNothing) {
  with_vout([](Images& img) {
    // An unavailable mode still returns 0, so only the log line and the untouched images show that
    // nothing was set. An unknown format returns -1.
    EXPECT_EQ(hdtv_set_mode(1, 20, 0, 1, 2), 0);
    EXPECT_EQ(busrig::log_count("Not available for 576p bt656 8bits mode"), 1);
    EXPECT_EQ(hdtv_set_mode(1, 20, 0, 0, 2), 0);
    // The log accumulates over the test, so a count still at 1 means that this second call logged
    // nothing.
    EXPECT_EQ(busrig::log_count("Not available for 576p bt656 8bits mode"), 1);
    EXPECT_EQ(hdtv_set_mode(1, 15, 0, 0, 2), -1);
    EXPECT_EQ(busrig::log_count("Format 15 is not supported"), 1);
    EXPECT_EQ(vout_dev_op(DVE_DEVICE_NUMBER, 0, 9, 0, 0, 0), -1);
    EXPECT_EQ(busrig::log_count("Unsupported TVE mode"), 1);
    EXPECT_EQ(img.disp_writes, 0u);
    EXPECT_TRUE(img.dve.empty());
  });
}

TEST(VoutModes, LcdPixelClockDefaultsTo27MHz) {
  with_vout([](Images&) {
    // Mode -1 selects the default clock. get_lcd_freq_hz() reports the same value as channel 0's
    // pixel clock.
    EXPECT_EQ(vout_set_pixel_clock(0, -1, 0), 0);
    EXPECT_EQ(vout_pixel_clock(0), 27000000u);
    EXPECT_EQ(get_lcd_freq_hz(), 27000000u);
    EXPECT_EQ(vout_set_pixel_clock(1, 10, 0), 0);
    EXPECT_EQ(vout_pixel_clock(1), 74250000u);
  });
}

struct TvCase {
  const char* name;
  uint32_t mode;
  uint16_t width, height, field_lines;
  uint8_t rate;
  const char* text;
  // Expected words of channel 1's registers 0x08 and 0x10, each packed by pair().
  uint32_t frame, active_top_start;
  uint8_t subcarrier[4];  // encoder registers 0x20..0x23
};

class VoutTv : public ::testing::TestWithParam<TvCase> {};

TEST_P(VoutTv, ModeInformationAndEncoder) {
  const TvCase& c = GetParam();
  with_vout([&](Images& img) {
    // The encoder's modes land in channel 1, which is why the record and registers checked below
    // are that channel's.
    ASSERT_EQ(vout_dev_op(DVE_DEVICE_NUMBER, 0, c.mode, 0x0, 0, 0), 0);
    const vout_mode_info_t* m = dve_get_mode_rec(1);
    EXPECT_EQ(m->width, c.width);
    EXPECT_EQ(m->height, c.height);
    EXPECT_EQ(m->field_lines, c.field_lines);
    EXPECT_EQ(m->rate, c.rate);
    // Two clocks carry one pixel, so NTSC's 1716-clock line is 858 pixels long and PAL's
    // 1728-clock line is 864.
    EXPECT_EQ(m->clocks_per_pixel, 2);
    EXPECT_STREQ(m->name, c.text);
    EXPECT_TRUE(m->path_mask & 2u);
    EXPECT_EQ(m->mode_id, c.mode);
    EXPECT_EQ(img.reg(1, 0x08), c.frame);
    EXPECT_EQ(img.reg(1, 0x10), c.active_top_start);
    EXPECT_TRUE(img.reg(1, 0x00) & VOUT_CTRL_PATH(1));
    // operator[] yields 0 for a register that was never written. The expected values here are all
    // nonzero, so a missing write fails the check.
    for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(img.dve[0x20 + i], c.subcarrier[i]) << "register " << 0x20 + i;
    EXPECT_EQ(img.dve[0x3d], 3u);
    EXPECT_EQ(img.dve[0x58], 0x80u);
    EXPECT_EQ(img.dve[0x6f], 0x10000u);
    // SD levels of the analog path (format id 0, not the digital 0x403).
    EXPECT_EQ(img.at(0x690) & ~(1u << 27), c.mode == 5 ? 0x03caa0fcu : 0x002aa0fcu);
  });
}

INSTANTIATE_TEST_SUITE_P(
    Standards, VoutTv,
    ::testing::Values(
        TvCase{"NTSC", 5, 720, 480, 240, 0, "NTSC TV", pair(1715, 262), pair(273, 22), {0x1f, 0x7c, 0xf0, 0x21}},
        TvCase{"PAL", 6, 720, 576, 288, 25, "PAL TV", pair(1727, 312), pair(286, 23), {0xcb, 0x8a, 0x09, 0x2a}}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(VoutClut, LoadsConvertedEntries) {
  with_vout([](Images& img) {
    uint8_t pal[256 * 3] = {};
    uint8_t alpha[256] = {};
    // Entries are three bytes apart, so this makes entry 1 white and leaves entry 0 black.
    // Different alphas, 0xff and 0, show that each entry gets its own.
    pal[3 * 1 + 0] = pal[3 * 1 + 1] = pal[3 * 1 + 2] = 255;
    alpha[1] = 0xff;
    vout_load_clut(0, pal, alpha, 0);
    EXPECT_EQ(img.clut[0], 0x00108080u);
    EXPECT_EQ(img.clut[1], 0xffeb8080u);
  });
}

TEST(VoutClockLoop, LcdLoopWaitsForTheTvLoopAndRestoresTheClockItFound) {
  with_vout([](Images&) {
    ASSERT_EQ(set_lcd_freq_hz(27051402), 0);
    // Before anything was captured a reset leaves the clock alone.
    vout_swpll_reset(0);
    EXPECT_EQ(get_lcd_freq_hz(), 27051402u);
    vout_channel_start(0, 1);
    // The LCD loop stays idle through ten TV-loop interrupts, and the eleventh, below, lets it
    // start. Its frequency therefore still reads 0 after this loop.
    for (int i = 0; i < 10; ++i) vout_tv_loop_isr(0);
    vout_lcd_loop_isr(0);
    EXPECT_EQ(vout_lcd_loop_freq(), 0u);  // ten channel 1 interrupts: nothing yet
    vout_tv_loop_isr(0);
    vout_lcd_loop_isr(0);                           // first counted interrupt: the base clock is taken
    // Moves the clock 825 Hz off the captured base, so the reset has a visible change to undo.
    ASSERT_EQ(set_lcd_freq_hz(27051402 + 825), 0);  // as the loop would move it
    vout_swpll_reset(0);
    EXPECT_EQ(get_lcd_freq_hz(), 27051402u);
    // Both resets log, including the first one, which had no captured clock to restore.
    EXPECT_EQ(busrig::log_count("reset swpll 0"), 2);
  });
}

}  // namespace
