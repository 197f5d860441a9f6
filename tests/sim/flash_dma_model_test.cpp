// The flash I/O controller's FIFO and the DMA channel that moves its bytes:
// the controller paces the channel with its DMA request, so a channel
// started before the controller is armed for the transfer (the driver's
// order) waits for it however much virtual time passes in between (another
// task may run there), also after another transfer whose control word the
// driver's next selection writes back with new route bits (a program after
// a program: that must not open a transfer the channel then feeds before
// the controller is armed), and a page programmed or read that
// way holds the bytes the buffer held or receives the page's bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "sim/board/nand_chip.h"
#include "sim/core/machine.h"
#include "sim/soc/dma.h"
#include "sim/soc/flash_io.h"
#include "sim/soc/vic.h"

namespace {

// The controller's registers the transfers use, and the DMA channel's.
constexpr uint32_t kDmaCtrl = 0x080, kNandCtrl = 0x120, kNandCmd = 0x124, kDone = 0x150, kDmaStatus = 0x08c;
constexpr uint32_t kChCtrl = 0x300, kChSrc = 0x304, kChDst = 0x308, kChStatus = 0x30c;
constexpr uint32_t kBuf = sim::Dram::kBase + 0x100000u;
constexpr uint32_t kPage = 2048;
constexpr uint32_t kBlock = 5, kPageNo = 3;
constexpr uint32_t kAddr = (kBlock * 64 + kPageNo) * kPage;  // byte address of the page
constexpr uint32_t kOtherAddr = (kBlock * 64 + kPageNo + 1) * kPage;

struct Case {
  const char* name;
  bool program;
  bool channel_first;  // the channel started before the controller is armed
  sim::Time gap;       // virtual time between the channel's start and the rest
  int before = 0;      // a whole transfer of another page first: 1 a program, 2 a read
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class FlashDma : public ::testing::TestWithParam<Case> {
 protected:
  FlashDma() : vics(m), dma(m, vics, 1), fio(m, vics, chip) {
    EXPECT_TRUE(vics.map(m.bus()));
    EXPECT_TRUE(dma.map(m.bus()));
    EXPECT_TRUE(fio.map(m.bus(), dma));
    fio.reset();
    fio.set_write_enable([] { return true; });
  }
  void wr_fio(uint32_t off, uint32_t v) { EXPECT_TRUE(m.bus().write(sim::FlashIo::kBase + off, 4, v)); }
  uint32_t rd_fio(uint32_t off) {
    uint32_t v = 0;
    EXPECT_TRUE(m.bus().read(sim::FlashIo::kBase + off, 4, v));
    return v;
  }
  void wr_ch(uint32_t off, uint32_t v) { EXPECT_TRUE(m.bus().write(sim::DmaController::kBase1 + off, 4, v)); }
  uint32_t rd_ch(uint32_t off) {
    uint32_t v = 0;
    EXPECT_TRUE(m.bus().read(sim::DmaController::kBase1 + off, 4, v));
    return v;
  }
  void start_channel(bool program) {
    wr_ch(kChStatus, 0);
    wr_ch(kChSrc, program ? kBuf : sim::FlashIo::kFifo);
    wr_ch(kChDst, program ? sim::FlashIo::kFifo : kBuf);
    wr_ch(kChCtrl, kPage | (program ? 0x1e800000u : 0x2e800000u) | 0x80000000u);
  }
  void arm_and_command(bool program, uint32_t addr = kAddr) {
    wr_fio(kDone, 0);
    wr_fio(kDmaStatus, 0);
    wr_fio(kDmaCtrl, kPage | (program ? 0xc0000000u : 0x80000000u) | 0x06800000u);
    wr_fio(kNandCtrl, 0);  // main area, no ECC
    wr_fio(kNandCmd, addr | (program ? 0xfu : 0xeu));
  }
  void run_for(sim::Time t) {
    const sim::Time end = m.now() + t;
    while (m.clock().step(end)) {
    }
  }
  uint8_t* buf() { return static_cast<uint8_t*>(m.dram().to_ptr(kBuf, kPage)); }

  sim::Machine m;
  sim::NandChip chip;
  sim::VicPair vics;
  sim::DmaController dma;
  sim::FlashIo fio;
};

TEST_P(FlashDma, TheChannelWaitsForTheControllersRequest) {
  const Case& c = GetParam();
  std::vector<uint8_t> pattern(kPage);
  for (uint32_t i = 0; i < kPage; ++i) pattern[i] = uint8_t(i * 7 + 3);
  std::vector<uint8_t> rec(chip.record_size(), 0xff);
  if (c.program) {
    std::memcpy(buf(), pattern.data(), kPage);
  } else {
    std::memcpy(rec.data(), pattern.data(), kPage);
    ASSERT_FALSE(chip.program_page(kBlock, kPageNo, rec.data(), true) & sim::NandChip::kStatusFail);
    std::memset(buf(), 0, kPage);
  }
  if (c.before) {
    // The transfer before, in the driver's order, on the next page; the
    // controller's registers stay as it leaves them.
    const bool program = c.before == 1;
    std::vector<uint8_t> keep(buf(), buf() + kPage);
    std::memset(buf(), 0x5a, kPage);
    start_channel(program);
    arm_and_command(program, kOtherAddr);
    run_for(20000);
    ASSERT_EQ(rd_fio(kDone) & 1u, 1u) << "the transfer before ended";
    std::memcpy(buf(), keep.data(), kPage);
    // The next selection rewrites the control word's route bits over what
    // it reads back.
    wr_fio(kDmaCtrl, (rd_fio(kDmaCtrl) & ~(3u << 28)) | (1u << 28));
  }
  if (c.channel_first) {
    start_channel(c.program);
    run_for(c.gap);
    EXPECT_EQ(rd_ch(kChStatus), 0u) << "the channel moved bytes the controller did not ask for";
    arm_and_command(c.program);
  } else {
    arm_and_command(c.program);
    run_for(c.gap);
    start_channel(c.program);
  }
  run_for(20000);
  EXPECT_EQ(rd_fio(kDone) & 1u, 1u) << "the command ended";
  EXPECT_EQ(rd_fio(kDmaStatus), sim::FlashIo::kDmaDone);
  EXPECT_EQ(rd_ch(kChStatus), sim::DmaController::kDoneSingle);
  if (c.program) {
    ASSERT_TRUE(chip.read_page(kBlock, kPageNo, rec.data()));
    EXPECT_EQ(std::memcmp(rec.data(), pattern.data(), kPage), 0) << "the page holds the buffer's bytes";
  } else {
    EXPECT_EQ(std::memcmp(buf(), pattern.data(), kPage), 0) << "the buffer holds the page's bytes";
  }
}

const Case kCases[] = {
    {"program_channel_first_no_gap", true, true, 0},          {"program_channel_first_1ms_gap", true, true, 1000},
    {"program_channel_after_command", true, false, 500},      {"read_channel_first_no_gap", false, true, 0},
    {"read_channel_first_1ms_gap", false, true, 1000},        {"read_channel_after_command", false, false, 500},
    {"program_after_a_program_1ms_gap", true, true, 1000, 1}, {"program_after_a_read_1ms_gap", true, true, 1000, 2},
    {"read_after_a_read_1ms_gap", false, true, 1000, 2},      {"read_after_a_program_1ms_gap", false, true, 1000, 1},
};

INSTANTIATE_TEST_SUITE_P(Orders, FlashDma, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
