// The SD command layer and the host driver's data path on the simulated
// card: error texts, card-status bits to error codes, the read of a card's
// last blocks, buffers at odd addresses and across the DMA window.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/base/align_buf.h"
#include "src/fio/scardmgr.h"
#include "src/fio/sd/sd.h"
#include "tests/fio/sd_rig.h"

namespace {

using sdtest::kMiB;
using Kind = sim::SdCard::Kind;

constexpr uint32_t kWindow = 0x80000;

TEST(SdErrors, TextsAsTheTableHasThem) {
  EXPECT_STREQ(sd_strerror(0), "No error.");
  EXPECT_STREQ(sd_strerror(-13), "No card.");
  EXPECT_STREQ(sd_strerror(-214), "Resvered (17th bit)");
  EXPECT_STREQ(sd_strerror(-300), "Update SD/MMC status error");
  const char* t200 = sd_strerror(-200);
  ASSERT_NE(t200, nullptr);
  EXPECT_NE(std::string(t200).find("command\x92s argument"), std::string::npos) << "Windows-1252 apostrophe";
  EXPECT_EQ(sd_strerror(-230), nullptr);
  EXPECT_EQ(sd_strerror(-14), nullptr);
}

// Fields of a 512-bit register in the card's byte order, also across a
// word boundary; fields outside the register give 0.
TEST(SdRegister, FieldsOfTheSdStatus) {
  uint8_t ssr[64] = {};
  ssr[0] = 0x80;                                               // bus width 2 (bits 511-510)
  ssr[4] = 0x00, ssr[5] = 0x01, ssr[6] = 0x23, ssr[7] = 0x45;  // protected area (bits 479-448)
  ssr[8] = 0x04;                                               // speed class (bits 447-440)
  ssr[63] = 0xa5;                                              // bits 7-0
  uint32_t reg[16];
  std::memcpy(reg, ssr, sizeof reg);
  EXPECT_EQ(sdmmc_unstuff_bits_512(reg, 510, 2), 2u);
  EXPECT_EQ(sdmmc_unstuff_bits_512(reg, 448, 32), 0x00012345u);
  EXPECT_EQ(sdmmc_unstuff_bits_512(reg, 440, 8), 4u);
  EXPECT_EQ(sdmmc_unstuff_bits_512(reg, 444, 8), 0x50u) << "straddles the words of bytes 4-7 and 8-11";
  EXPECT_EQ(sdmmc_unstuff_bits_512(reg, 0, 8), 0xa5u);
  EXPECT_EQ(sdmmc_unstuff_bits_512(reg, 508, 8), 0u) << "beyond bit 511";
  EXPECT_EQ(sdmmc_unstuff_bits_512(reg, 0, 33), 0u);
}

// A card in the transfer state and a DRAM buffer pair around a window
// boundary for each test.
class SdCommands : public ::testing::Test {
 protected:
  void run(const std::function<void(SD_HOST*, uint8_t* window_end)>& body) {
    card_ = sdtest::make_card(Kind::kSdhc, 64 * kMiB, "cmd");
    // Known contents: sector n holds bytes of n.
    const int fd = ::open(sdtest::image_path("cmd").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    for (uint32_t s = 0; s < 64; ++s) {
      std::vector<uint8_t> b(512);
      for (int i = 0; i < 512; ++i) b[i] = static_cast<uint8_t>(s * 7 + i);
      ASSERT_EQ(pwrite(fd, b.data(), 512, off_t(s) * 512), 512);
    }
    ::close(fd);
    rig_.insert(0, card_.get());
    rig_.boot([&] {
      SD_HOST* h = sdmmc_get_card(0);
      ASSERT_EQ(sdmmc_init_card(h, 0, 0, 0), 0);
      void *raw = nullptr, *aligned = nullptr;
      ASSERT_EQ(get_align_buf(&aligned, &raw, 2 * kWindow, kWindow, ALIGN_BUF_POOL_GENERAL), 0);
      body(h, static_cast<uint8_t*>(aligned) + kWindow);
      rel_align_buf(raw, ALIGN_BUF_POOL_GENERAL);
    });
  }
  static std::vector<uint8_t> sector(uint32_t s) {
    std::vector<uint8_t> b(512);
    for (int i = 0; i < 512; ++i) b[i] = static_cast<uint8_t>(s * 7 + i);
    return b;
  }
  sdtest::Rig rig_;
  std::unique_ptr<sim::SdCard> card_;
};

TEST_F(SdCommands, ReadOfTheLastTwoBlocksIgnoresTheOutOfRangeBit) {
  run([&](SD_HOST* h, uint8_t* w) {
    const uint32_t last = 64 * 2048 - 2;
    EXPECT_EQ(sd_cmd18_read_blocks(h, 0, last, 2, w - 4096), 0);
    // Two blocks that are not the last: the same read gives no error either.
    EXPECT_EQ(sd_cmd18_read_blocks(h, 0, 10, 2, w - 4096), 0);
    EXPECT_EQ(std::memcmp(w - 4096, sector(10).data(), 512), 0);
  });
}

TEST_F(SdCommands, CardStatusBitsBecomeErrorCodes) {
  run([&](SD_HOST* h, uint8_t* w) {
    // An illegal command gets no answer; the card reports it (bit 22) in
    // the next status, which the next command turns into -209.
    SD_CMD c{};
    c.opcode = 11;
    c.rsp_type = SD_RSP_R1;
    c.retries = 1;
    c.timeout_ms = 100;
    EXPECT_EQ(sdmmc_no_data_cmd(h, 0, &c), SDERR_TIMEOUT);
    EXPECT_EQ(sd_cmd16_set_blocklen(h, 0, 512), -209);
    EXPECT_EQ(sd_cmd16_set_blocklen(h, 0, 512), 0) << "read once, the bit is gone";
    // A write to a protected card fails and writes nothing.
    card_->set_write_protect(true);
    EXPECT_LT(sd_cmd24_write_block(h, 0, 5, w - 4096), 0);
    EXPECT_EQ(card_->blocks_written(), 0u);
    scardmgr_log_entry log[5] = {};
    ASSERT_EQ(scardmgr_get_event_log(3, log, 5), 0);
    EXPECT_NE(log[0].text[0], 0) << "the failure is in the card manager's log of D:";
  });
}

TEST_F(SdCommands, EraseRangeAndWriteProtectGroups) {
  run([&](SD_HOST* h, uint8_t* w) {
    uint8_t* b = w - 4096;
    // Blocks 10-12 erased (zeros on this card), their neighbours kept.
    EXPECT_EQ(sd_cmd32_erase_start(h, 0, 10), 0);
    EXPECT_EQ(sd_cmd33_erase_end(h, 0, 12), 0);
    EXPECT_EQ(sd_cmd38_erase(h, 0), 0);
    EXPECT_EQ(card_->blocks_erased(), 3u);
    ASSERT_EQ(sd_cmd18_read_blocks(h, 0, 9, 5, b), 0);
    EXPECT_EQ(std::memcmp(b, sector(9).data(), 512), 0);
    for (int i = 1; i <= 3; ++i)
      EXPECT_EQ(std::vector<uint8_t>(b + 512 * i, b + 512 * (i + 1)), std::vector<uint8_t>(512, 0)) << i;
    EXPECT_EQ(std::memcmp(b + 2048, sector(13).data(), 512), 0);
    // An erase without its range is a sequence error.
    EXPECT_EQ(sd_cmd38_erase(h, 0), -203);
    EXPECT_EQ(card_->blocks_erased(), 3u);
    // The group of block 5 protected: its bit reads back (also through a
    // buffer that crosses the DMA window), a write there is refused, and
    // after clearing it the write goes through.
    EXPECT_EQ(sd_cmd28_set_write_prot(h, 0, 5), 0);
    uint8_t* bits = w - 2;
    EXPECT_EQ(sd_cmd30_send_write_prot(h, 0, 0, bits), 0);
    EXPECT_EQ(bits[0] | bits[1] | bits[2], 0);
    EXPECT_EQ(bits[3], 1);
    EXPECT_LT(sd_cmd24_write_block(h, 0, 5, b), 0);
    EXPECT_EQ(card_->blocks_written(), 0u);
    EXPECT_EQ(sd_cmd29_clr_write_prot(h, 0, 5), 0);
    EXPECT_EQ(sd_cmd24_write_block(h, 0, 5, b), 0);
    EXPECT_EQ(card_->blocks_written(), 1u);
    // The answer-only commands of the card.
    EXPECT_EQ(sd_cmd27_program_csd(h, 0), 0);
    EXPECT_EQ(sd_cmd42_lock_unlock(h, 0), 0);
    EXPECT_EQ(sd_acmd13_sd_status(h, 0), 0);
    EXPECT_EQ(sd_acmd22_num_wr_blocks(h, 0), 0);
    // The MMC erase-group commands and CMD20 are not an SD card's.
    EXPECT_LT(mmc_cmd35_erase_group_start(h, 0, 10), 0);
    EXPECT_LT(mmc_cmd36_erase_group_end(h, 0, 12), 0);
    EXPECT_LT(mmc_cmd20(h, 0, 1), 0);
  });
}

TEST_F(SdCommands, OddAddressAndWindowCrossingBuffersArriveIntact) {
  run([&](SD_HOST* h, uint8_t* w) {
    // A read into an odd address goes through the bounce buffer.
    uint8_t* odd = w - 4096 + 1;
    ASSERT_EQ(sd_cmd17_read_block(h, 0, 3, odd), 0);
    EXPECT_EQ(std::memcmp(odd, sector(3).data(), 512), 0);
    // A single block across the window boundary is read and written
    // through an aligned buffer.
    uint8_t* across = w - 256;
    ASSERT_EQ(sd_cmd17_read_block(h, 0, 4, across), 0);
    EXPECT_EQ(std::memcmp(across, sector(4).data(), 512), 0);
    std::vector<uint8_t> pattern(512, 0x3c);
    std::memcpy(across, pattern.data(), 512);
    ASSERT_EQ(sd_cmd24_write_block(h, 0, 20, across), 0);
    std::memset(w - 4096, 0, 512);
    ASSERT_EQ(sd_cmd17_read_block(h, 0, 20, w - 4096), 0);
    EXPECT_EQ(std::memcmp(w - 4096, pattern.data(), 512), 0);
    // Eight blocks across the boundary are refused before the card sees them.
    rig_.host().clear_sent();
    sdtest::clear_log();
    EXPECT_EQ(sd_cmd18_read_blocks(h, 0, 0, 8, w - 1024), SDERR_INVALID);
    for (const auto& s : rig_.host().sent()) EXPECT_NE(s.opcode, 18u);
    EXPECT_EQ(sdtest::log_count("WARNING: sdtsr_request() crosses 512KB DMA boundary!"), 3) << "once per try";
  });
}

// ---- SDIO access -----------------------------------------------------------

struct SdioCase {
  const char* name;
  unsigned functions;
};

void PrintTo(const SdioCase& c, std::ostream* os) { *os << c.name; }

class SdioAccess : public ::testing::TestWithParam<SdioCase> {};

TEST_P(SdioAccess, CisPointersDirectAndExtendedTransfers) {
  const SdioCase& c = GetParam();
  sdtest::Rig rig;
  auto card =
      sdtest::make_card(Kind::kSdio, 0, c.name, [&](sim::SdCard::Config& cfg) { cfg.sdio_functions = c.functions; });
  rig.insert(1, card.get());
  sdtest::BootOptions o;
  o.cmdline = "sdio=enable";
  rig.boot(
      [&] {
        SD_HOST* h = sdmmc_get_card(0);
        ASSERT_EQ(sdmmc_init_card(h, 1, 0, 0), 0);
        const SD_SLOT& sl = h->slots[1];
        for (unsigned f = 0; f < 8; ++f) EXPECT_EQ(sl.cis_ptr[f] != 0, f <= c.functions) << "function " << f;
        for (unsigned f = 0; f <= c.functions; ++f) EXPECT_EQ(card->sdio_reg(0, sl.cis_ptr[f]), f == 0 ? 0x20 : 0x21);
        // Write and read back in one CMD52.
        uint8_t v = 0x5c;
        EXPECT_EQ(sdio_cmd52_rw_direct(h, 1, 2, 1, 0x40, &v), 0);
        EXPECT_EQ(v, 0x5c);
        EXPECT_EQ(card->sdio_reg(1, 0x40), 0x5c);
        v = 0;
        EXPECT_EQ(sdio_cmd52_rw_direct(h, 1, 0, 1, 0x40, &v), 0);
        EXPECT_EQ(v, 0x5c);
        // A function the card does not have.
        if (c.functions < 7) {
          EXPECT_EQ(sdio_cmd52_rw_direct(h, 1, 0, c.functions + 1, 0, &v), -233);
        }
        // 512 blocks of 4 bytes: the count field carries 0.
        uint8_t* buf = static_cast<uint8_t*>(dram_ptr(0xc0040000u));
        for (int i = 0; i < 2048; ++i) buf[i] = static_cast<uint8_t>(i * 3);
        rig.host().clear_sent();
        EXPECT_EQ(sdio_cmd53_rw_extended(h, 1, 1, 1, 1, 1, 0x100, 512, 4, buf), 0);
        ASSERT_FALSE(rig.host().sent().empty());
        EXPECT_EQ(rig.host().sent().back().opcode, 53u);
        EXPECT_EQ(rig.host().sent().back().arg & 0x1ffu, 0u);
        EXPECT_EQ(rig.host().sent().back().blocks, 512u);
        for (int i = 0; i < 2048; ++i) ASSERT_EQ(card->sdio_reg(1, 0x100 + i), static_cast<uint8_t>(i * 3)) << i;
      },
      o);
}

INSTANTIATE_TEST_SUITE_P(Cards, SdioAccess,
                         ::testing::Values(SdioCase{"three_functions", 3}, SdioCase{"seven_functions", 7}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
