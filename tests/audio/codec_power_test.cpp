// Codec power through the IAV API: the WM8978 on the simulated I2C bus
// goes to sleep with every block off, keeps what the framework asks for
// while it is down (the chip stays down), and comes back with it; every
// installed codec is powered, in slot order.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim/board/wm8978.h"
#include "src/audio/chip/codec_chip.h"
#include "src/audio/iav_audio.h"
#include "tests/audio/audio_board_rig.h"

namespace {

using audiorig::Board;

aucodec_t* wm() { return aucodec_slot(0); }

struct Power {
  uint16_t r1, r2, r3;
};
Power chip(const Board& b) { return {b.codec->reg(1), b.codec->reg(2), b.codec->reg(3)}; }
Power shadow() { return {wm()->regs[1], wm()->regs[2], wm()->regs[3]}; }

TEST(CodecPower, DownKeepsTheChipAsleepAndUpBringsBackWhatWasAskedFor) {
  audiorig::run_board([](Board& b) {
    ASSERT_NE(wm(), nullptr);
    ASSERT_NE(wm()->regs, nullptr);
    const Power up = chip(b);
    // The start-up powered bias, inputs and the outputs it selected.
    ASSERT_NE(up.r1, 0);
    ASSERT_NE(up.r2 & 0x180u, 0u) << "headphone drivers on";
    ASSERT_NE(up.r3 & 0x060u, 0u) << "speaker drivers on";
    b.codec->clear_log();

    EXPECT_EQ(iav_codec_power(0), 0);
    Power now = chip(b);
    EXPECT_EQ(now.r1, 0);
    EXPECT_EQ(now.r2, 0x040) << "every block off, the chip asleep";
    EXPECT_EQ(now.r3, 0);
    EXPECT_EQ(shadow().r1, up.r1);
    EXPECT_EQ(shadow().r2, up.r2);
    EXPECT_EQ(shadow().r3, up.r3);
    EXPECT_EQ(wm()->powered_down, 1);

    // A second power-down writes nothing (and keeps the power words).
    b.codec->clear_log();
    EXPECT_EQ(iav_codec_power(0), 0);
    EXPECT_TRUE(b.codec->log().empty());
    EXPECT_EQ(shadow().r2, up.r2);

    // While down: the outputs switched off and the headphone on again reach
    // the shadow only; a mute (not a power register) reaches the chip.
    aucodec_select_output(4);
    aucodec_mute_all();
    now = chip(b);
    EXPECT_EQ(now.r1, 0);
    EXPECT_EQ(now.r2, 0x040);
    EXPECT_EQ(now.r3, 0);
    EXPECT_EQ(shadow().r3 & 0x060u, 0u);
    EXPECT_EQ(shadow().r2 & 0x180u, 0x180u);
    EXPECT_EQ(b.codec->reg(10) & 0x040u, 0x040u) << "DAC soft mute written";

    // Power-up: R1, R2, R3 from the shadow, in this order, the sleep bit
    // clear.
    b.codec->clear_log();
    EXPECT_EQ(iav_codec_power(1), 0);
    now = chip(b);
    EXPECT_EQ(now.r1, up.r1);
    EXPECT_EQ(now.r2, up.r2);
    EXPECT_EQ(now.r2 & 0x040u, 0u);
    EXPECT_EQ(now.r3, up.r3 & ~0x060u) << "the speaker stays off as selected while down";
    ASSERT_EQ(b.codec->log().size(), 3u);
    EXPECT_EQ(b.codec->log()[0][0] >> 1, 1);
    EXPECT_EQ(b.codec->log()[1][0] >> 1, 2);
    EXPECT_EQ(b.codec->log()[2][0] >> 1, 3);
    EXPECT_EQ(wm()->powered_down, 0);

    // Up again: nothing to write; the outputs are written at once again.
    b.codec->clear_log();
    EXPECT_EQ(iav_codec_power(1), 0);
    EXPECT_TRUE(b.codec->log().empty());
    aucodec_select_output(0xf);
    EXPECT_EQ(chip(b).r3 & 0x060u, 0x060u);
  });
}

std::vector<std::string> g_calls;
int second_on(aucodec_t* c) {
  g_calls.push_back("on " + std::to_string(c->id));
  return 0;
}
int second_off(aucodec_t* c) {
  g_calls.push_back("off " + std::to_string(c->id));
  return 0;
}

TEST(CodecPower, EveryInstalledCodecInSlotOrderAndNoneFree) {
  audiorig::run_board([](Board& b) {
    aucodec_t* second = nullptr;
    aucodec_t* third = nullptr;
    ASSERT_EQ(aucodec_install(&second, 4), 1);
    ASSERT_EQ(aucodec_install(&third, 4), 2);
    second->power = aucodec_power_t{second_on, second_off};
    // A codec whose driver has no power operations is left alone.
    third->power = aucodec_power_t{nullptr, nullptr};
    g_calls.clear();
    EXPECT_EQ(iav_codec_power(0), 0);
    EXPECT_EQ(b.codec->reg(2), 0x040) << "slot 0, the WM8978";
    EXPECT_EQ(iav_codec_power(7), 0);
    EXPECT_EQ(b.codec->reg(2) & 0x040u, 0u);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"off 1", "on 1"}));
    // A free slot is skipped.
    aucodec_uninstall(second);
    g_calls.clear();
    iav_codec_power(0);
    iav_codec_power(1);
    EXPECT_TRUE(g_calls.empty());
    aucodec_uninstall(third);
  });
}

}  // namespace
