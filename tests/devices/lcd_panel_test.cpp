// The A030DN01 panel driver against the panel model on SPI master 0, chip
// select 0, and the channel 0 register image it programs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/board/lcd_a030dn01.h"
#include "src/devices/lcd_dev.h"
#include "src/devices/lcd_panel.h"
#include "src/drivers/bus/spi.h"
#include "src/drivers/video/vout.h"
#include "tests/drivers/bus_rig.h"
#include "tests/drivers/video/vout_rig.h"

namespace {

using voutrig::Images;

// Runs the body with the panel attached and the SPI, video output and device table set up in that
// order. A failed ASSERT leaves the lambda early, so the body never runs on a half-built setup.
void with_panel(const std::function<void(sim::LcdA030dn01&, Images&)>& body) {
  sim::LcdA030dn01* panel = nullptr;
  busrig::Options o;
  // The machine owns the panel; the pointer is only borrowed and is filled before the run's body
  // dereferences it.
  o.prepare = [&](sim::Machine& m, harness::KernelRig&) { panel = &m.own<sim::LcdA030dn01>(m.clock()); };
  busrig::run(
      [&](busrig::Board& b) {
        b.spi->master[0]->attach(0, *panel);
        ASSERT_EQ(spi_init(), 0);
        Images& img = voutrig::install();
        ASSERT_EQ(vout_init(), 0);
        ASSERT_EQ(lcd_dev_reset(), 0);
        // Drops what the setup wrote, so register values and write counts seen by the body come
        // from its own calls.
        img = Images{};
        body(*panel, img);
      },
      o);
}

std::vector<uint16_t> words(const sim::LcdA030dn01& p) {
  std::vector<uint16_t> w;
  for (const auto& x : p.words()) w.push_back(x.word);
  return w;
}

struct BalanceCase {
  const char* name;
  uint32_t level;
  // Whole SPI words: register number in the high byte, value in the low byte.
  uint16_t w0f, w11;
};

class LcdBalance : public ::testing::TestWithParam<BalanceCase> {};

TEST_P(LcdBalance, WritesBothRegistersInOneTransfer) {
  const BalanceCase c = GetParam();
  with_panel([&](sim::LcdA030dn01& p, Images&) {
    ASSERT_EQ(lcd_dev_call5(0, c.level, 0), 0);
    EXPECT_EQ(words(p), (std::vector<uint16_t>{c.w0f, c.w11}));
    EXPECT_EQ(p.reg(0x0f), c.w0f & 0xff);
    EXPECT_EQ(p.reg(0x11), c.w11 & 0xff);
    // The register number goes in the high byte, and the result carries it too, so it is compared
    // with the full word.
    uint32_t q = 0x0f00;
    EXPECT_EQ(a030dn01_read_reg(lcd_dev_get(0), &q), c.w0f);
  });
}

// Level 128 leaves both registers at 0x40. Higher levels raise only 0x0f and lower ones only 0x11.
// Level 200 fits 72 * 63 / 127 = 35 after truncation, and 0x40 + 35 = 0x63.
INSTANTIATE_TEST_SUITE_P(Levels, LcdBalance,
                         ::testing::Values(BalanceCase{"neutral", 128, 0x0f40, 0x1140},
                                           BalanceCase{"full", 255, 0x0f7f, 0x1140},
                                           BalanceCase{"zero", 0, 0x0f40, 0x117f},
                                           BalanceCase{"above", 200, 0x0f63, 0x1140}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(LcdPanel, Mode960x240ProgramsChannel0) {
  with_panel([](sim::LcdA030dn01&, Images& img) {
    ASSERT_EQ(lcd_dev_call2(0, 0x22, 0x1009), 0);
    const vout_mode_info_t* m = dve_get_mode_rec(0);
    EXPECT_EQ(m->width, 960);
    EXPECT_EQ(m->height, 240);
    EXPECT_EQ(m->rate, 1);
    EXPECT_EQ(m->mode_id, 0x22);
    EXPECT_STREQ(m->name, "AUO_A030DN01_UPS051");
    EXPECT_EQ(img.reg(0, 0x08), (1715u << 16) | 262u);
    // Together with the next register this bounds the picture, ends included: 241 to 1200 is 960
    // pixels, 21 to 260 is 240 lines.
    EXPECT_EQ(img.reg(0, 0x10), (241u << 16) | 21u);
    EXPECT_EQ(img.reg(0, 0x14), (1200u << 16) | 260u);
    EXPECT_EQ(img.reg(0, 0x20), 0x108080u);
    EXPECT_EQ((img.reg(0, 0x24) >> 24) & 7u, 3u);  // a = 3
    EXPECT_EQ(busrig::log_count("init_a030dn01_960_240()"), 1);
  });
}

TEST(LcdPanel, UnknownModeLeavesTheChannel) {
  with_panel([](sim::LcdA030dn01& p, Images& img) {
    EXPECT_EQ(lcd_dev_call2(0, 0x23, 0x1009), -1);
    EXPECT_EQ(img.disp_writes, 0u);
    EXPECT_TRUE(p.words().empty());
    uint32_t q = 0x2b00;
    // 0xffff differs from the 255 of an empty operation 11, so the panel's own operation answered.
    EXPECT_EQ(lcd_dev_call11(0, q, 0), 0xffff);
  });
}

TEST(LcdPanel, DirectionFlipsThePanelAndTheOutputFormat) {
  with_panel([](sim::LcdA030dn01& p, Images& img) {
    ASSERT_EQ(lcd_dev_call2(0, 0x22, 0x1009), 0);
    // Removes the words sent by the mode change, leaving just the direction's word to compare.
    p.clear_log();
    ASSERT_EQ(lcd_dev_call7(0, 1, 0), 0);
    EXPECT_EQ(words(p), (std::vector<uint16_t>{0x0408}));
    EXPECT_TRUE(p.flipped());
    EXPECT_EQ((img.reg(0, 0x24) >> 21) & 7u, 1u);  // b = 1
    // This field was 3 after the mode change, so the flip reprograms the channel as well as the
    // panel.
    EXPECT_EQ((img.reg(0, 0x24) >> 24) & 7u, 5u);  // a = 5
    ASSERT_EQ(lcd_dev_call7(0, 0, 0), 0);
    EXPECT_FALSE(p.flipped());
    ASSERT_EQ(lcd_dev_call9(0, 0, 0), 0);
    // Only the last word is compared, since the log still holds those of the earlier direction
    // calls.
    EXPECT_EQ(p.words().back().word, 0x040b);
  });
}

TEST(LcdPanel, ApplyConfigWithUnknownBackgroundIsBlack) {
  with_panel([](sim::LcdA030dn01&, Images& img) {
    lcd_config_t c{};
    c.frame_clocks = 100;
    c.frame_lines0 = c.frame_lines1 = 50;
    c.scan = 2;
    c.bg_ycbcr = 0x123456;
    ASSERT_EQ(lcd_apply_config(0, &c), 0);
    EXPECT_EQ(img.reg(0, 0x20), 0x108080u);
    c.bg_ycbcr = 0x913622;
    ASSERT_EQ(lcd_apply_config(0, &c), 0);
    EXPECT_EQ(img.reg(0, 0x20), 0x913622u);
    // Scan 2 was accepted twice above; it is refused only in combination with this style. The
    // single log line also shows that the earlier calls did not report it.
    c.tv_style = 1;
    c.scan = 2;
    EXPECT_EQ(lcd_apply_config(0, &c), -1);
    EXPECT_EQ(busrig::log_count("The format 2 is not supported"), 1);
  });
}

}  // namespace
