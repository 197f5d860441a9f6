// The SD host controller and card models: the card protocol of each card
// kind (identification, capacity in the CSD, addressing, R1 status bits,
// SDIO registers), the fault table, and the host's registers with its
// command and transfer interrupts, SDMA boundaries, card detect and a card
// pulled in the middle of a transfer, in virtual time.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sim/board/sd_card.h"
#include "sim/core/machine.h"
#include "sim/soc/gpio.h"
#include "sim/soc/sd_host.h"
#include "sim/soc/vic.h"

namespace {

using sim::SdCard;
using sim::SdResponse;
using Kind = SdCard::Kind;

constexpr uint64_t kMiB = 1ull << 20;
constexpr uint64_t kGiB = 1ull << 30;

std::string scratch(const std::string& name) {
  const char* dir = getenv("TMPDIR");
  std::string p = std::string(dir ? dir : "/tmp") + "/sdmodel_" + std::to_string(getpid()) + "_" + name;
  unlink(p.c_str());
  return p;
}

// Bits [start, start + size) of a 136-bit answer as the response registers
// hold it (words[0] = bits 39-8 ... words[3] = bits 127-104), at the
// register's own bit positions.
uint32_t bits(const SdResponse& r, unsigned start, unsigned size) {
  uint32_t v = 0;
  for (unsigned i = 0; i < size; ++i) {
    const unsigned b = start + i - 8;  // the CRC byte is not kept
    if ((r.words[b / 32] >> (b % 32)) & 1u) v |= 1u << i;
  }
  return v;
}

// Capacity decoded from a CSD the way the SD and MMC standards define it.
uint64_t csd_capacity(const SdResponse& csd) {
  if (bits(csd, 126, 2) == 1) return (uint64_t(bits(csd, 48, 22)) + 1) * 512 * 1024;
  const uint64_t c_size = bits(csd, 62, 12), mult = bits(csd, 47, 3), bl = bits(csd, 80, 4);
  return (c_size + 1) << (mult + 2 + bl);
}

uint32_t r1_state(uint32_t r1) { return (r1 >> 9) & 0xfu; }

// ---- the card protocol -------------------------------------------------------

struct KindCase {
  const char* name;
  Kind kind;
  uint64_t capacity;
  bool cmd8;           // answers CMD8
  bool block_address;  // addresses are block numbers
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class SdCardKind : public ::testing::TestWithParam<KindCase> {};

// Identification as a host makes it: CMD0, CMD8, ACMD41 (or CMD1) until
// ready, CMD2, CMD3, CMD9, CMD7; then a block written and read back at its
// card address lands at its place in the image file.
TEST_P(SdCardKind, IdentifiesAndMovesBlocksAtItsAddressing) {
  const KindCase& c = GetParam();
  const std::string img = scratch(std::string(c.name) + ".img");
  SdCard::Config cfg;
  cfg.kind = c.kind;
  cfg.capacity = c.capacity;
  cfg.image = img;
  cfg.answers_cmd8 = c.cmd8;
  SdCard card(cfg);
  ASSERT_TRUE(card.ok());
  card.power(true);
  const bool mmc = c.kind == Kind::kMmc;
  EXPECT_EQ(card.command(0, 0).kind, SdResponse::kNone);
  const SdResponse r8 = card.command(8, 0x1aa);
  if (mmc) {
    EXPECT_EQ(r8.kind, SdResponse::kTimeout);  // MMC: CMD8 is SEND_EXT_CSD, not in idle
  } else if (c.cmd8) {
    ASSERT_EQ(r8.kind, SdResponse::kShort);
    EXPECT_EQ(r8.words[0], 0x1aau);
  } else {
    EXPECT_EQ(r8.kind, SdResponse::kTimeout);
    card.command(0, 0);
  }
  uint32_t ocr = 0;
  int polls = 0;
  if (mmc) {
    EXPECT_EQ(card.command(55, 0).kind, SdResponse::kTimeout);  // no ACMD41: that is how MMC is told
    for (; polls < 10 && !(ocr >> 31); ++polls) ocr = card.command(1, 0x40ff8000u).words[0];
  } else {
    for (; polls < 10 && !(ocr >> 31); ++polls) {
      ASSERT_EQ(card.command(55, 0).kind, SdResponse::kShort);
      ocr = card.command(41, 0x00ff8000u | (c.cmd8 ? 1u << 30 : 0)).words[0];
    }
  }
  ASSERT_TRUE(ocr >> 31) << "never ready";
  EXPECT_EQ(((ocr >> 30) & 1u) != 0, c.block_address) << "capacity status";
  ASSERT_EQ(card.command(2, 0).kind, SdResponse::kLong);
  const SdResponse r3 = card.command(3, mmc ? 0x00020000u : 0);
  ASSERT_EQ(r3.kind, SdResponse::kShort);
  const uint16_t rca = mmc ? 2 : static_cast<uint16_t>(r3.words[0] >> 16);
  EXPECT_NE(rca, 0);
  EXPECT_EQ(card.state(), SdCard::kStby);
  const SdResponse csd = card.command(9, uint32_t(rca) << 16);
  ASSERT_EQ(csd.kind, SdResponse::kLong);
  if (mmc && c.block_address)  // sector mode: the size is in EXT_CSD, C_SIZE says "more"
    EXPECT_EQ(bits(csd, 62, 12), 0xfffu);
  else
    EXPECT_EQ(csd_capacity(csd), c.capacity);
  EXPECT_EQ(r1_state(card.command(7, uint32_t(rca) << 16).words[0]), 3u);  // answered from stby
  EXPECT_EQ(card.state(), SdCard::kTran);

  // One block at sector 5.
  const uint32_t addr = c.block_address ? 5 : 5 * 512;
  std::vector<uint8_t> out(512), in(512);
  for (int i = 0; i < 512; ++i) out[i] = static_cast<uint8_t>(i * 7 + 1);
  ASSERT_EQ(card.command(24, addr).kind, SdResponse::kShort);
  sim::Time busy = 0;
  ASSERT_EQ(card.write_block(out.data(), 512, busy), sim::SdDataStatus::kOk);
  EXPECT_GT(busy, 0u);
  EXPECT_EQ(card.state(), SdCard::kTran);
  ASSERT_EQ(card.command(17, addr).kind, SdResponse::kShort);
  ASSERT_EQ(card.read_block(in.data(), 512), sim::SdDataStatus::kOk);
  EXPECT_EQ(in, out);
  FILE* f = fopen(img.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  fseek(f, 5 * 512, SEEK_SET);
  std::vector<uint8_t> file(512);
  ASSERT_EQ(fread(file.data(), 1, 512, f), 512u);
  fclose(f);
  EXPECT_EQ(file, out);
  // Sparse: the image is as large as the card without taking its space.
  struct stat st {};
  ASSERT_EQ(stat(img.c_str(), &st), 0);
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), c.capacity);
  EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, 1 * kMiB);
  unlink(img.c_str());
}

INSTANTIATE_TEST_SUITE_P(Kinds, SdCardKind,
                         ::testing::Values(KindCase{"sdsc_1gib", Kind::kSdsc, 1 * kGiB, true, false},
                                           KindCase{"sdsc_v1_no_cmd8", Kind::kSdsc, 256 * kMiB, false, false},
                                           KindCase{"sdhc_8gib", Kind::kSdhc, 8 * kGiB, true, true},
                                           KindCase{"sdxc_64gib_sparse", Kind::kSdxc, 64 * kGiB, true, true},
                                           KindCase{"mmc_byte_mode_1gib", Kind::kMmc, 1 * kGiB, true, false},
                                           KindCase{"mmc_sector_mode_4gib", Kind::kMmc, 4 * kGiB, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Brings a powered SD card to the transfer state; its address.
uint16_t identify(SdCard* card) {
  card->command(0, 0);
  card->command(8, 0x1aa);
  for (int i = 0; i < 10; ++i) {
    card->command(55, 0);
    if (card->command(41, 0x40ff8000u).words[0] >> 31) break;
  }
  card->command(2, 0);
  const uint16_t rca = static_cast<uint16_t>(card->command(3, 0).words[0] >> 16);
  card->command(7, uint32_t(rca) << 16);
  return rca;
}

// A card in the transfer state, for the status and fault tests.
std::unique_ptr<SdCard> tran_card(SdCard::Config cfg, uint16_t* rca_out) {
  auto card = std::make_unique<SdCard>(cfg);
  card->power(true);
  *rca_out = identify(card.get());
  return card;
}

TEST(SdCardModel, StatusBitsForRangeProtectionAndIllegalCommands) {
  SdCard::Config cfg;
  cfg.kind = SdCard::Kind::kSdsc;
  cfg.capacity = 64 * kMiB;
  cfg.image = scratch("status.img");
  uint16_t rca = 0;
  auto card = tran_card(cfg, &rca);
  ASSERT_EQ(card->state(), SdCard::kTran);
  // Misaligned byte address: ADDRESS_ERROR in the answer.
  EXPECT_TRUE(card->command(17, 100).words[0] & (1u << 30));
  // Past the end: OUT_OF_RANGE.
  EXPECT_TRUE(card->command(17, 64 * kMiB).words[0] & (1u << 31));
  // An illegal command is not answered; the next status tells it once.
  EXPECT_EQ(card->command(11, 0).kind, SdResponse::kTimeout);
  EXPECT_TRUE(card->command(13, uint32_t(rca) << 16).words[0] & (1u << 22));
  EXPECT_FALSE(card->command(13, uint32_t(rca) << 16).words[0] & (1u << 22));
  // The application-command bit after CMD55.
  EXPECT_TRUE(card->command(55, uint32_t(rca) << 16).words[0] & (1u << 5));
  card->command(13, 0);  // an ACMD13 without data: back to normal commands
  // Write protect: WP_VIOLATION and nothing written.
  card->set_write_protect(true);
  EXPECT_TRUE(card->command(24, 0).words[0] & (1u << 26));
  EXPECT_EQ(card->blocks_written(), 0u);
  // Losing power forgets the address and the state.
  card->power(false);
  card->power(true);
  EXPECT_EQ(card->state(), SdCard::kIdle);
  EXPECT_EQ(card->rca(), 0);
  unlink(cfg.image.c_str());
}

// An erase zeroes its range of blocks but the write-protected groups'
// (1 MiB each) and keeps the blocks around it: a range over three groups,
// the middle one protected.
TEST(SdCardModel, EraseZeroesItsRangeButTheProtectedGroups) {
  SdCard::Config cfg;
  cfg.kind = SdCard::Kind::kSdhc;
  cfg.capacity = 8 * kMiB;
  cfg.image = scratch("erase.img");
  {
    std::FILE* f = std::fopen(cfg.image.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::vector<uint8_t> full(cfg.capacity, 0x5a);
    ASSERT_EQ(std::fwrite(full.data(), 1, full.size(), f), full.size());
    std::fclose(f);
  }
  uint16_t rca = 0;
  auto card = tran_card(cfg, &rca);
  ASSERT_EQ(card->state(), SdCard::kTran);
  card->command(28, 2048);  // the second group (block addresses)
  card->command(32, 2000);
  card->command(33, 4200);
  card->command(38, 0);
  EXPECT_EQ(card->blocks_erased(), 48u + 105u);
  card.reset();
  std::FILE* f = std::fopen(cfg.image.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::vector<uint8_t> image(cfg.capacity);
  ASSERT_EQ(std::fread(image.data(), 1, image.size(), f), image.size());
  std::fclose(f);
  const struct {
    uint32_t first, last;
    uint8_t value;
  } kRuns[] = {{0, 1999, 0x5a}, {2000, 2047, 0}, {2048, 4095, 0x5a}, {4096, 4200, 0}, {4201, 16383, 0x5a}};
  for (const auto& r : kRuns)
    for (uint32_t b = r.first; b <= r.last; ++b) {
      const auto at = image.begin() + std::ptrdiff_t(b) * 512;
      ASSERT_TRUE(std::all_of(at, at + 512, [&](uint8_t v) { return v == r.value; })) << "block " << b;
    }
  unlink(cfg.image.c_str());
}

TEST(SdCardModel, MmcExtCsdBusTestAndSwitch) {
  SdCard::Config cfg;
  cfg.kind = SdCard::Kind::kMmc;
  cfg.capacity = 4 * kGiB;
  SdCard card(cfg);
  card.power(true);
  card.command(0, 0);
  for (int i = 0; i < 10; ++i)
    if (card.command(1, 0x40ff8000u).words[0] >> 31) break;
  card.command(2, 0);
  card.command(3, 0x00010000u);
  card.command(7, 0x00010000u);
  ASSERT_EQ(card.state(), SdCard::kTran);
  ASSERT_EQ(card.command(8, 0).kind, SdResponse::kShort);
  std::vector<uint8_t> ext(512);
  ASSERT_EQ(card.read_block(ext.data(), 512), sim::SdDataStatus::kOk);
  EXPECT_EQ(ext[196] & 0x2, 0x2);  // 52 MHz card type
  const uint32_t sec = ext[212] | ext[213] << 8 | ext[214] << 16 | uint32_t(ext[215]) << 24;
  EXPECT_EQ(uint64_t(sec) * 512, 4 * kGiB);
  // Bus test: the card answers the pattern inverted.
  std::vector<uint8_t> pat(512, 0), back(512);
  pat[0] = pat[1] = 0x5a;
  ASSERT_EQ(card.command(19, 0).kind, SdResponse::kShort);
  sim::Time busy = 0;
  card.write_block(pat.data(), 512, busy);
  card.command(14, 0);
  card.read_block(back.data(), 512);
  EXPECT_EQ(back[0], 0xa5);
  EXPECT_EQ(back[1], 0xa5);
  // CMD6 writes EXT_CSD bytes: BUS_WIDTH 2 (8 bits), HS_TIMING 1; R1b busy.
  const SdResponse sw = card.command(6, 3u << 24 | 183u << 16 | 2u << 8);
  EXPECT_GT(sw.busy_us, 0u);
  card.command(6, 3u << 24 | 185u << 16 | 1u << 8);
  EXPECT_EQ(card.bus_width(), 8u);
  EXPECT_TRUE(card.high_speed_on());
}

TEST(SdCardModel, SdioOpCondDirectAndExtendedAccess) {
  SdCard::Config cfg;
  cfg.kind = SdCard::Kind::kSdio;
  cfg.sdio_functions = 3;
  SdCard card(cfg);
  card.power(true);
  uint32_t r = card.command(5, 0).words[0];
  EXPECT_EQ((r >> 28) & 7u, 3u);                              // functions
  EXPECT_EQ((r >> 27) & 1u, 0u);                              // no memory
  EXPECT_EQ(card.command(55, 0).kind, SdResponse::kTimeout);  // no memory commands
  for (int i = 0; i < 10 && !(r >> 31); ++i) r = card.command(5, r & 0xffffffu).words[0];
  ASSERT_TRUE(r >> 31);
  const uint16_t rca = static_cast<uint16_t>(card.command(3, 0).words[0] >> 16);
  ASSERT_NE(rca, 0);
  card.command(7, uint32_t(rca) << 16);
  // CMD52 read of the common CIS pointer (CCCR 0x09-0x0b), then of
  // function 2's FBR pointer.
  auto rd52 = [&](unsigned fn, uint32_t reg) {
    const SdResponse a = card.command(52, fn << 28 | reg << 9);
    EXPECT_EQ(a.kind, SdResponse::kShort);
    return a.words[0];
  };
  const uint32_t cis0 = (rd52(0, 9) & 0xff) | (rd52(0, 10) & 0xff) << 8 | (rd52(0, 11) & 0xff) << 16;
  EXPECT_EQ(card.sdio_reg(0, cis0), 0x20u);  // CISTPL_MANFID first
  const uint32_t cis2 = (rd52(0, 0x209) & 0xff) | (rd52(0, 0x20a) & 0xff) << 8 | (rd52(0, 0x20b) & 0xff) << 16;
  EXPECT_NE(cis2, 0u);
  EXPECT_NE(cis2, cis0);
  // Function 5 does not exist: FUNCTION_NUMBER flag.
  EXPECT_TRUE(rd52(5, 0) & 0x0200u);
  // CMD52 write with read-back (RAW) into function 1.
  const uint32_t w = card.command(52, 1u << 31 | 1u << 28 | 1u << 27 | 0x40u << 9 | 0x5c).words[0];
  EXPECT_EQ(w & 0xffu, 0x5cu);
  EXPECT_EQ(card.sdio_reg(1, 0x40), 0x5cu);
  // CMD53 byte write of 8 bytes at 0x100 of function 1, incrementing.
  ASSERT_EQ(card.command(53, 1u << 31 | 1u << 28 | 1u << 26 | 0x100u << 9 | 8).kind, SdResponse::kShort);
  const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  sim::Time busy = 0;
  ASSERT_EQ(card.write_block(data, 8, busy), sim::SdDataStatus::kOk);
  for (unsigned i = 0; i < 8; ++i) EXPECT_EQ(card.sdio_reg(1, 0x100 + i), data[i]);
}

TEST(SdCardModel, FaultTableFiresItsCountThenLetsGo) {
  SdCard::Config cfg;
  cfg.kind = SdCard::Kind::kSdhc;
  cfg.capacity = 8 * kGiB;
  uint16_t rca = 0;
  auto card = tran_card(cfg, &rca);
  ASSERT_EQ(card->state(), SdCard::kTran);
  card->set_fault(13, {SdCard::Fault::kCmdCrc, 2});
  EXPECT_EQ(card->command(13, uint32_t(rca) << 16).kind, SdResponse::kCrcError);
  EXPECT_EQ(card->command(13, uint32_t(rca) << 16).kind, SdResponse::kCrcError);
  const SdResponse ok = card->command(13, uint32_t(rca) << 16);
  ASSERT_EQ(ok.kind, SdResponse::kShort);
  EXPECT_TRUE(ok.words[0] & (1u << 23)) << "COM_CRC_ERROR of the bad command in the next status";
  // A data fault of a read command.
  card->set_fault(17, {SdCard::Fault::kDataCrc, 1});
  std::vector<uint8_t> b(512);
  card->command(17, 0);
  EXPECT_EQ(card->read_block(b.data(), 512), sim::SdDataStatus::kCrcError);
  // Busy after every command, for ever (-1: every opcode).
  card->set_fault(-1, {SdCard::Fault::kBusy, -1, 250'000});
  EXPECT_EQ(card->command(13, uint32_t(rca) << 16).busy_us, 250'000u);
  EXPECT_EQ(card->command(16, 512).busy_us, 250'000u);
  card->clear_faults();
  EXPECT_EQ(card->command(13, uint32_t(rca) << 16).busy_us, 0u);
  // An application-command fault hits ACMD6 only, not CMD6.
  card->set_fault(6, {SdCard::Fault::kCmdTimeout, -1}, true);
  card->command(55, uint32_t(rca) << 16);
  EXPECT_EQ(card->command(6, 2).kind, SdResponse::kTimeout);
  EXPECT_EQ(card->command(6, 0x00fffff1u).kind, SdResponse::kShort);
}

// ---- the host controller ------------------------------------------------------

enum : uint32_t {
  kSdma = 0x00,
  kBlkSize = 0x04,
  kBlkCount = 0x06,
  kArg = 0x08,
  kXferMode = 0x0c,
  kCommand = 0x0e,
  kResp = 0x10,
  kPresent = 0x24,
  kPower = 0x29,
  kClock = 0x2c,
  kReset = 0x2f,
  kNormStat = 0x30,
  kErrStat = 0x32,
  kNormEn = 0x34,
  kErrEn = 0x36,
  kNormSig = 0x38,
  kErrSig = 0x3a,
};

class SdHostModel : public ::testing::Test {
 protected:
  SdHostModel() : vics(m), gpio(vics), host(m, vics, &gpio) {
    EXPECT_TRUE(vics.map(m.bus()));
    EXPECT_TRUE(gpio.map(m.bus()));
    EXPECT_TRUE(host.map(m.bus()));
    host.set_slot_selector([this] { return route; });
    wr(kNormEn, 2, 0xcf);
    wr(kErrEn, 2, 0x1ff);
    wr(kNormSig, 2, 0x1cf);
    wr(kErrSig, 2, 0x1ff);
    wr(kPower, 1, 0x81);
    wr(kClock, 2, 0x8005);
  }
  uint32_t rd(uint32_t off, unsigned w) {
    uint32_t v = 0;
    EXPECT_TRUE(m.bus().read(sim::SdHost::kBase + off, w, v));
    return v;
  }
  void wr(uint32_t off, unsigned w, uint32_t v) { EXPECT_TRUE(m.bus().write(sim::SdHost::kBase + off, w, v)); }
  // Sends a command; the register value is built as the firmware does.
  void send(unsigned op, uint32_t arg, uint16_t rsp, bool data = false, uint16_t mode = 0) {
    wr(kArg, 4, arg);
    wr(kXferMode, 2, mode);
    wr(kCommand, 2, static_cast<uint16_t>(op << 8 | (data ? 0x20u : 0u) | rsp));
  }
  // Runs the clock until a status bit is set (or the limit); acknowledges
  // nothing.
  void run_to(sim::Time t) {
    while (m.clock().step(t)) {
    }
  }
  bool run_until(uint16_t normal_bits, sim::Time limit = 1'000'000) {
    const sim::Time end = m.now() + limit;
    while (!(rd(kNormStat, 2) & normal_bits))
      if (!m.clock().step(end)) return false;
    return true;
  }
  void ack() {
    wr(kNormStat, 2, 0xffff);
    wr(kErrStat, 2, 0xffff);
  }
  std::unique_ptr<SdCard> identified_card(uint64_t capacity) {
    SdCard::Config cfg;
    cfg.kind = SdCard::Kind::kSdhc;
    cfg.capacity = capacity;
    cfg.image = scratch("host.img");
    image = cfg.image;
    auto c = std::make_unique<SdCard>(cfg);
    host.insert(0, c.get());  // the bus power reaches it
    rca = identify(c.get());
    return c;
  }
  ~SdHostModel() override {
    if (!image.empty()) unlink(image.c_str());
  }

  sim::Machine m;
  sim::VicPair vics;
  sim::GpioBanks gpio;
  sim::SdHost host;
  unsigned route = 0;
  uint16_t rca = 0;
  std::string image;
};

TEST_F(SdHostModel, CommandCompleteTakesTheCardsTimeAndRaisesLine18) {
  SdCard::Config cfg;
  cfg.kind = SdCard::Kind::kSdhc;
  cfg.capacity = 8 * kGiB;
  cfg.command_us = 300;
  SdCard card(cfg);
  host.insert(0, &card);
  ack();
  EXPECT_FALSE(vics.line_level(sim::SdHost::kLine));
  const sim::Time t0 = m.now();
  send(8, 0x1aa, 0x1a);
  EXPECT_TRUE(rd(kPresent, 4) & 1u) << "command inhibit while it runs";
  ASSERT_TRUE(run_until(0x0001));
  EXPECT_EQ(m.now() - t0, 300u);
  EXPECT_TRUE(vics.line_level(sim::SdHost::kLine));
  EXPECT_EQ(rd(kResp, 4), 0x1aau);
  EXPECT_EQ(rd(kPresent, 4) & 1u, 0u);
  ack();
  EXPECT_FALSE(vics.line_level(sim::SdHost::kLine));
  // The slot that the flash I/O route does not select has no card: time-out.
  route = 1;
  send(8, 0x1aa, 0x1a);
  ASSERT_TRUE(run_until(0x8000));
  EXPECT_EQ(rd(kErrStat, 2) & 1u, 1u);
  ASSERT_EQ(host.sent().size(), 2u);
  EXPECT_EQ(host.sent()[1].slot, 1u);
  // Clock off: no card answers either.
  route = 0;
  ack();
  wr(kClock, 2, 0x8001);
  send(8, 0x1aa, 0x1a);
  ASSERT_TRUE(run_until(0x8000));
  EXPECT_EQ(rd(kErrStat, 2) & 1u, 1u);
}

TEST_F(SdHostModel, SdmaReadStopsAtEachBufferBoundaryUntilTheAddressIsWritten) {
  auto card = identified_card(8 * kGiB);
  ASSERT_EQ(card->state(), SdCard::kTran);
  // Eight known blocks on the card.
  std::vector<uint8_t> blocks(8 * 512);
  for (size_t i = 0; i < blocks.size(); ++i) blocks[i] = static_cast<uint8_t>(i * 31 + i / 512);
  for (int b = 0; b < 8; ++b) {
    card->command(24, 100 + b);
    sim::Time busy = 0;
    card->write_block(&blocks[b * 512], 512, busy);
  }
  ack();
  // 8 blocks into DRAM at 1.5 KiB before a 4 KiB boundary (boundary field 0).
  const uint32_t dst = sim::Dram::kBase + 0x10000 - 3 * 512;
  wr(kSdma, 4, dst);
  wr(kBlkSize, 2, 0x0000 | 512);
  wr(kBlkCount, 2, 8);
  send(18, 100, 0x1a, true, 0x37);
  ASSERT_TRUE(run_until(0x0008)) << "DMA boundary interrupt";
  EXPECT_EQ(rd(kSdma, 4), sim::Dram::kBase + 0x10000);
  EXPECT_EQ(rd(kNormStat, 2) & 0x2u, 0u);
  // Nothing more happens until the SDMA address is written again.
  const size_t sent = host.sent().size();
  run_to(m.now() + 100'000);
  EXPECT_EQ(rd(kNormStat, 2) & 0x2u, 0u);
  wr(kNormStat, 2, 0x0008);
  wr(kSdma, 4, rd(kSdma, 4));
  ASSERT_TRUE(run_until(0x0002)) << "transfer complete";
  EXPECT_EQ(host.sent().size(), sent);
  EXPECT_EQ(std::memcmp(m.dram().to_ptr(dst, blocks.size()), blocks.data(), blocks.size()), 0);
  EXPECT_EQ(card->state(), SdCard::kTran) << "the automatic CMD12 ended the transfer";
  EXPECT_EQ(rd(kPresent, 4) & 2u, 0u);
}

TEST_F(SdHostModel, CardDetectSwitchesLine24AndGpio67BothWays) {
  SdCard::Config cfg;
  cfg.capacity = 8 * kGiB;
  SdCard card(cfg);
  EXPECT_TRUE(vics.line_level(sim::SdHost::kDetectLine)) << "high without a card";
  EXPECT_TRUE(gpio.level(sim::SdHost::kDetectGpio));
  EXPECT_EQ(rd(kPresent, 4) & (1u << 18), 0u);
  host.insert(0, &card);
  EXPECT_FALSE(vics.line_level(sim::SdHost::kDetectLine));
  EXPECT_FALSE(gpio.level(sim::SdHost::kDetectGpio));
  EXPECT_TRUE(rd(kPresent, 4) & (1u << 18));
  EXPECT_TRUE(rd(kNormStat, 2) & 0x40u) << "insertion status";
  card.set_write_protect(true);
  EXPECT_TRUE(rd(kPresent, 4) & (1u << 19));
  host.remove(0);
  EXPECT_TRUE(vics.line_level(sim::SdHost::kDetectLine));
  EXPECT_TRUE(rd(kNormStat, 2) & 0x80u) << "removal status";
  // The SDIO slot has no detect switch.
  host.insert(1, &card);
  EXPECT_TRUE(vics.line_level(sim::SdHost::kDetectLine));
}

TEST_F(SdHostModel, CardPulledDuringAWriteNeverCompletesIt) {
  auto card = identified_card(8 * kGiB);
  ack();
  const uint32_t src = sim::Dram::kBase + 0x20000;
  wr(kSdma, 4, src);
  wr(kBlkSize, 2, 0x7000 | 512);
  wr(kBlkCount, 2, 64);
  send(25, 0, 0x1a, true, 0x27);
  ASSERT_TRUE(run_until(0x0001));
  run_to(m.now() + 1000);  // a few blocks in
  const uint64_t written = card->blocks_written();
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, 64u);
  host.remove(0);
  EXPECT_FALSE(run_until(0x0002, 1'000'000));
  EXPECT_TRUE(rd(kPresent, 4) & 2u) << "the data line stays inhibited until the firmware resets it";
  EXPECT_EQ(card->blocks_written(), written);
  wr(kReset, 1, 4);
  EXPECT_EQ(rd(kPresent, 4) & 2u, 0u);
}

TEST_F(SdHostModel, FaultsShowAsErrorStatusBits) {
  auto card = identified_card(8 * kGiB);
  struct Case {
    SdCard::Fault fault;
    uint16_t err;
    bool data;
  };
  for (const Case& c : {Case{SdCard::Fault::kCmdCrc, 0x0002, false}, Case{SdCard::Fault::kCmdTimeout, 0x0001, false},
                        Case{SdCard::Fault::kDataCrc, 0x0020, true}, Case{SdCard::Fault::kDataTimeout, 0x0010, true}}) {
    ack();
    card->clear_faults();
    card->set_fault(17, {c.fault, 1});
    wr(kSdma, 4, sim::Dram::kBase + 0x30000);
    wr(kBlkSize, 2, 512);
    send(17, 0, 0x1a, true, 0x11);
    ASSERT_TRUE(run_until(0x8000)) << int(c.fault);
    EXPECT_EQ(rd(kErrStat, 2), c.err);
    EXPECT_EQ((rd(kNormStat, 2) & 1u) != 0, c.data) << "command complete only before a data fault";
    wr(kReset, 1, 6);
  }
  // A card that stays busy after R1b holds the command line that long.
  ack();
  card->clear_faults();
  card->set_fault(7, {SdCard::Fault::kBusy, 1, 2'000'000});
  const sim::Time t0 = m.now();
  send(7, uint32_t(rca) << 16, 0x1b);
  ASSERT_TRUE(run_until(0x0001, 5'000'000));
  EXPECT_GE(m.now() - t0, 2'000'000u);
}

}  // namespace
