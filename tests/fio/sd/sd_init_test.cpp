// Card initialisation and identification on the simulated SD host: the
// clock, bus width and speed chosen for each kind of card, the capacity and
// addressing found, the retries with their lowered clock, the reported bus
// clock, MMC addresses, and a card pulled while it is being initialised.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "kernel.h"
#include "src/fio/scardmgr.h"
#include "src/arch/arch.h"
#include "src/fio/sd/sd.h"
#include "src/drivers/sys_timer.h"
#include "tests/fio/sd_rig.h"

namespace {

using sdtest::kGiB;
using sdtest::kMiB;
using Kind = sim::SdCard::Kind;

struct InitCase {
  const char* name;
  Kind kind;
  uint64_t capacity;
  unsigned slot;
  const char* cmdline;
  int cmd8;  // 0 answers, 1 does not answer (version 1.x), 2 answers with a wrong pattern
  int rc;
  uint32_t card_type;  // card manager's type bits
  unsigned bus_width;
  uint32_t clock_khz;
  bool high_speed;
  bool block_addr;
  int attempts;
};

void PrintTo(const InitCase& c, std::ostream* os) { *os << c.name; }

class CardInit : public ::testing::TestWithParam<InitCase> {};

TEST_P(CardInit, ChoosesClockWidthAndAddressing) {
  const InitCase& c = GetParam();
  sdtest::Rig rig;
  auto card = sdtest::make_card(c.kind, c.capacity, c.name, [&](sim::SdCard::Config& cfg) {
    cfg.answers_cmd8 = c.cmd8 != 1;
    cfg.cmd8_bad_pattern = c.cmd8 == 2;
    cfg.sdio_functions = 3;
  });
  rig.insert(c.slot, card.get());
  sdtest::BootOptions o;
  o.cmdline = c.cmdline;
  rig.boot(
      [&] {
        SD_HOST* h = sdmmc_get_card(0);
        ASSERT_NE(h, nullptr);
        rig.host().clear_sent();
        const int rc = sdmmc_init_card(h, static_cast<int>(c.slot), 20, 0);
        ASSERT_EQ(rc, c.rc) << sdtest::log();
        const SD_SLOT& sl = h->slots[c.slot];
        EXPECT_EQ(static_cast<int>(sl.attempts), c.attempts);
        if (c.rc != 0) {
          // A wrong CMD8 answer ends each attempt before ACMD41.
          for (const auto& s : rig.host().sent()) EXPECT_NE(s.opcode, 41u);
          EXPECT_EQ(sl.initialised, 0);
          return;
        }
        EXPECT_EQ(sl.initialised, 1);
        scardmgr_status st{};
        ASSERT_EQ(sdmmc_get_card_info(h, static_cast<int>(c.slot), &st), 0);
        EXPECT_EQ(st.card_type, c.card_type);
        EXPECT_EQ(st.bus_width, c.bus_width);
        EXPECT_EQ(sl.bus_width, c.bus_width);
        EXPECT_EQ(sl.clock_khz, c.clock_khz);
        EXPECT_EQ(sl.high_speed != 0, c.high_speed);
        EXPECT_EQ(sl.block_addr != 0, c.block_addr);
        // The bus runs at the chosen clock (the HAL's rate, no divider).
        EXPECT_EQ(h->ios.actual_hz, c.clock_khz * 1000u);
        EXPECT_EQ(rig.host().clock_control() >> 8, 0u);
        if (c.kind == Kind::kSdio) {
          EXPECT_EQ(sl.sdio_funcs, 3u);
          for (int f = 0; f <= 3; ++f) EXPECT_NE(sl.cis_ptr[f], 0u) << "function " << f;
          EXPECT_EQ(sl.cis_ptr[4], 0u);
          return;
        }
        EXPECT_EQ(sl.capacity, c.capacity);
        EXPECT_EQ(st.total_sectors, static_cast<uint32_t>(c.capacity / 512));
        // What the card itself took.
        EXPECT_EQ(card->bus_width(), c.bus_width);
        EXPECT_EQ(card->high_speed_on(), c.high_speed);
        EXPECT_EQ(card->state(), sim::SdCard::kTran);
        // The last data transfer (the test reads) used the bus width.
        const uint8_t width_bits = c.bus_width == 8 ? 0x08 : c.bus_width == 4 ? 0x02 : 0;
        EXPECT_EQ(rig.host().host_control() & 0x0a, width_bits);
      },
      o);
}

constexpr uint32_t kSdMem = SCM_CARD_MEMORY | SCM_CARD_SD;

INSTANTIATE_TEST_SUITE_P(
    Cards, CardInit,
    ::testing::Values(
        InitCase{"sdsc_1gib", Kind::kSdsc, 1 * kGiB, 0, "", 0, 0, kSdMem, 4, 24000, false, false, 1},
        InitCase{"sdhc_8gib", Kind::kSdhc, 8 * kGiB, 0, "", 0, 0, kSdMem | SCM_CARD_HC, 4, 24000, false, true, 1},
        InitCase{"sdxc_64gib_sparse", Kind::kSdxc, 64 * kGiB, 0, "", 0, 0, kSdMem | SCM_CARD_HC, 4, 24000, false, true,
                 1},
        // High speed asked for: 50 MHz, held at the host's 44 MHz.
        InitCase{"sdhc_8gib_sdspeed_high", Kind::kSdhc, 8 * kGiB, 0, "sdspeed=high", 0, 0, kSdMem | SCM_CARD_HC, 4,
                 44000, true, true, 1},
        InitCase{"sdhc_8gib_sdbus_1", Kind::kSdhc, 8 * kGiB, 0, "sdbus=1", 0, 0, kSdMem | SCM_CARD_HC, 1, 24000, false,
                 true, 1},
        InitCase{"sd_v1_no_cmd8", Kind::kSdsc, 256 * kMiB, 0, "", 1, 0, kSdMem, 4, 24000, false, false, 1},
        // MMC 4.x at 52 MHz (held at 44 MHz), HS_TIMING and the eight-bit bus.
        InitCase{"mmc4_sector_mode_4gib", Kind::kMmc, 4 * kGiB, 0, "", 0, 0, SCM_CARD_MEMORY | SCM_CARD_MMC, 8, 44000,
                 true, true, 1},
        InitCase{"mmc4_mmc8_disabled", Kind::kMmc, 4 * kGiB, 0, "mmc8=disable", 0, 0, SCM_CARD_MEMORY | SCM_CARD_MMC, 4,
                 44000, true, true, 1},
        InitCase{"sdio_three_functions", Kind::kSdio, 0, 1, "sdio=enable", 0, 0, SCM_CARD_IO, 1, 24000, false, false,
                 1},
        // 20 retries: 21 attempts, each ending at CMD8.
        InitCase{"cmd8_wrong_pattern", Kind::kSdhc, 8 * kGiB, 0, "", 2, SDERR_UNUSABLE, 0, 1, 0, false, false, 21}),
    [](const auto& info) { return std::string(info.param.name); });

// A card whose test reads keep failing: one attempt per retry, each at a
// clock 2,000 kHz lower; the clock never drops below 400 kHz, and 0 retries
// means one attempt.
struct RetryCase {
  const char* name;
  int retries;
  int attempts;
  uint32_t clock_after;
};

void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }

class CardInitRetries : public ::testing::TestWithParam<RetryCase> {};

TEST_P(CardInitRetries, LowerTheClockPerAttempt) {
  const RetryCase& c = GetParam();
  sdtest::Rig rig;
  auto card = sdtest::make_card(Kind::kSdhc, 8 * kGiB, c.name);
  card->set_fault(18, {sim::SdCard::Fault::kDataCrc, -1});
  rig.insert(0, card.get());
  rig.boot([&] {
    SD_HOST* h = sdmmc_get_card(0);
    const uint32_t t0 = sdtest::now_ms();
    EXPECT_LT(sdmmc_init_card(h, 0, c.retries, 0), 0);
    EXPECT_EQ(static_cast<int>(h->slots[0].attempts), c.attempts);
    EXPECT_EQ(h->slots[0].clock_khz, c.clock_after);
    // Each failed attempt power-cycles the card for 300 ms.
    EXPECT_GE(sdtest::now_ms() - t0, 300u * c.attempts);
  });
}

INSTANTIATE_TEST_SUITE_P(Cards, CardInitRetries,
                         ::testing::Values(RetryCase{"no_retry", 0, 1, 22000}, RetryCase{"one_retry", 1, 2, 20000},
                                           RetryCase{"storage_twenty", 20, 21, 400}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CardInit, ReportedClockIsTheBusRateAfterTheDivider) {
  sdtest::Rig rig;
  rig.boot([&] {
    SD_HOST* h = sdmmc_get_card(0);
    SD_IOS ios = h->ios;
    ios.clock_khz = 100;
    ios.vdd = 0x17;
    ios.power_mode = 2;
    sdtsr_set_ios(h, 0, &ios);
    EXPECT_EQ(ios.actual_hz, 171875u);  // 44 MHz / 256
    EXPECT_EQ(rig.host().clock_control() >> 8, 128u);
    EXPECT_TRUE(rig.host().clock_control() & 4u) << "card clock on";
    ios.clock_khz = 0;
    sdtsr_set_ios(h, 0, &ios);
    EXPECT_EQ(rig.host().clock_control(), 0u);
  });
}

// A change of the core clock resets the host and applies its settings
// again; the initialised card goes on working.
TEST(CardInit, CoreClockChangeResetsTheHostAndTheCardGoesOn) {
  sdtest::Rig rig;
  auto card = sdtest::make_card(Kind::kSdhc, 8 * kGiB, "clock_change");
  rig.insert(0, card.get());
  rig.boot([&] {
    SD_HOST* h = sdmmc_get_card(0);
    ASSERT_EQ(sdmmc_init_card(h, 0, 0, 0), 0);
    const unsigned resets = rig.host().resets_all();
    const uint16_t clock = rig.host().clock_control();
    clk_notify(CLK_EVENT_CORE, 0);  // the same core clock: no change, nothing happens
    EXPECT_EQ(rig.host().resets_all(), resets);
    rig.machine().poke(0x70170000u + 0x118, 4, 2);  // core PLL post divider 2
    clk_notify(CLK_EVENT_CORE, 66000000u);
    EXPECT_EQ(rig.host().resets_all(), resets + 1);
    EXPECT_EQ(rig.host().clock_control() & 0xff00u, clock & 0xff00u) << "the divider as before";
    EXPECT_TRUE(rig.host().clock_control() & 1u) << "internal clock on again";
    uint8_t* buf = static_cast<uint8_t*>(dram_ptr(0xc0040000u));
    EXPECT_EQ(sd_cmd17_read_block(h, 0, 0, buf), 0);
    EXPECT_EQ(card->state(), sim::SdCard::kTran);
  });
}

TEST(CardInit, MmcCardsGetAddressesInTurn) {
  sdtest::Rig rig;
  auto a = sdtest::make_card(Kind::kMmc, 1 * kGiB, "mmc_a");
  auto b = sdtest::make_card(Kind::kMmc, 1 * kGiB, "mmc_b");
  rig.insert(0, a.get());
  rig.boot([&] {
    SD_HOST* h = sdmmc_get_card(0);
    ASSERT_EQ(sdmmc_init_card(h, 0, 0, 0), 0);
    const uint16_t first = h->slots[0].rca;
    EXPECT_EQ(a->rca(), first);
    sdmmc_card_removed(0);
    rig.insert(0, b.get());
    ASSERT_EQ(sdmmc_init_card(h, 0, 0, 0), 0);
    EXPECT_EQ(h->slots[0].rca, first + 1);
    EXPECT_EQ(b->rca(), first + 1);
    EXPECT_EQ(h->slots[0].block_addr, 0u) << "byte mode below 2 GiB";
  });
}

TEST(CardInit, PullingTheCardEndsTheRetries) {
  sdtest::Rig rig;
  auto card = sdtest::make_card(Kind::kSdhc, 8 * kGiB, "pulled_in_init");
  card->set_fault(18, {sim::SdCard::Fault::kDataCrc, -1});
  rig.insert(0, card.get());
  rig.boot([&] {
    SD_HOST* h = sdmmc_get_card(0);
    // Out after about one and a half attempts.
    rig.machine().clock().schedule_in(450 * sim::kMs, [&] { rig.insert(0, nullptr); });
    const uint32_t t0 = sdtest::now_ms();
    EXPECT_NE(sdmmc_init_card(h, 0, 20, 0), 0);
    EXPECT_LE(h->slots[0].attempts, 2u);
    EXPECT_LT(sdtest::now_ms() - t0, 1000u);
    EXPECT_EQ(rig.host().clock_control(), 0u) << "bus off: the other slot has no card";
  });
}

}  // namespace
