// The "spi" bench test through the shell's "t": set-up lines and results,
// transfers on the masters and the slave port, the one-board loop-back
// (master 0 chip select 1 wired to the slave), both halves of the
// two-board loop-back against a model of the other board, comparisons,
// chip-select polarity, and the buffers given back to the pool.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "kernel.h"
#include "src/drivers/bus/spi.h"
#include "tests/comsvc/shell/shell_rig.h"
#include "tests/comsvc/testcmd/test_cmd_rig.h"

namespace {

using tcrig::t;

std::string lf(std::string s) {
  std::string out;
  for (char c : s)
    if (c != '\r') out.push_back(c);
  return out;
}

// The words of the log lines "<prefix>%x", in order.
std::vector<uint16_t> logged(const std::string& prefix) {
  std::vector<uint16_t> out;
  const std::string l = busrig::log();
  for (std::size_t p = l.find(prefix); p != std::string::npos; p = l.find(prefix, p + 1))
    out.push_back(static_cast<uint16_t>(std::stoul(l.substr(p + prefix.size()), nullptr, 16)));
  return out;
}

// Free bytes of pool 1.
uint32_t pool_free() {
  T_RMPL r{};
  EXPECT_EQ(ref_mpl(1, &r), E_OK);
  return static_cast<uint32_t>(r.fmplsz);
}

TEST(SpiTestCmd, NothingMovesBeforeTheSetUpAndAnUnknownInstanceIsRefused) {
  tcrig::run([](busrig::Board& b) {
    int32_t st = 0;
    EXPECT_EQ(t({"spi", "0", "write", "1", "4", "0"}, &st), "");
    EXPECT_EQ(st, 0);
    EXPECT_EQ(b.spi->master[0]->frames(), 0u);
    EXPECT_EQ(t({"spi", "compare", "4"}, &st), "");
    EXPECT_EQ(st, -1);
    EXPECT_EQ(lf(t({"spi", "2", "config", "1", "3", "15", "20000", "0"}, &st)),
              "spi_inst:2 spi_id:1 spi_mode:3spi_dfs:15 spi_baud_rate:20000 tssi_mode:0 \n");
    EXPECT_EQ(st, -1);
    // Marked configured all the same: compare now runs (and finds nothing).
    t({"spi", "compare", "0"}, &st);
    EXPECT_EQ(st, 0);
  });
}

TEST(SpiTestCmd, SetUpProgramsTheChipSelectOrTheSlave) {
  tcrig::run([](busrig::Board&) {
    int32_t st = 0;
    EXPECT_EQ(lf(t({"spi", "1", "config", "2", "1", "7", "1000000", "0xa"}, &st)),
              "spi_inst:1 spi_id:2 spi_mode:1spi_dfs:7 spi_baud_rate:1000000 tssi_mode:a \n");
    EXPECT_EQ(st, 0);
    const SPI_CS_CFG* c = spi_cs_info(1, 2);
    EXPECT_EQ(c->mode, 1);
    EXPECT_EQ(c->select_code, 0xa);  // tssi in the mode's high nibble
    EXPECT_EQ(c->dfs, 7);
    EXPECT_EQ(c->baud, 1000000u);
    t({"spi", "128", "config", "0", "3", "15", "0", "0"}, &st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(spi_cs_info(SPI_PORT_SLAVE, 0)->mode, 3);
    EXPECT_EQ(spi_cs_info(SPI_PORT_SLAVE, 0)->dfs, 15);
  });
}

TEST(SpiTestCmd, MasterWriteReadAndFullDuplexWithTheirDumps) {
  tcrig::run([](busrig::Board& b) {
    int32_t st = 0;
    t({"spi", "0", "config", "0", "0", "15", "2000000", "0"}, &st);
    ASSERT_EQ(st, 0);
    t({"spi", "0", "write", "0", "6", "3"}, &st);  // seq_num: 0 1 2 ...
    EXPECT_EQ(st, 0);
    EXPECT_EQ(b.spi0_cs0->data_words(), (std::vector<uint16_t>{0, 1, 2, 3, 4, 5}));
    b.spi0_cs0->clear();
    t({"spi", "0", "write", "0", "3", "0"}, &st);  // rand, each word logged
    const std::vector<uint16_t> sent = logged("Master data :");
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(b.spi0_cs0->data_words(), sent);
    b.spi0_cs0->queue_answers({0x1111, 0x2222, 0x3333, 0x4444});
    t({"spi", "0", "read", "0", "4", "0"}, &st);
    EXPECT_EQ(logged("Master rx data :"), (std::vector<uint16_t>{0x1111, 0x2222, 0x3333, 0x4444}));
    // rdata: the received words go out again; the full-duplex answers are dumped.
    b.spi0_cs0->clear();
    b.spi0_cs0->queue_answers({0xaaaa, 0xbbbb, 0xcccc, 0xdddd});
    t({"spi", "0", "write_read", "0", "4", "1", "0"}, &st);
    EXPECT_EQ(b.spi0_cs0->data_words(), (std::vector<uint16_t>{0x1111, 0x2222, 0x3333, 0x4444}));
    const std::vector<uint16_t> rx = logged("Master rx data :");
    ASSERT_EQ(rx.size(), 8u);
    EXPECT_EQ(std::vector<uint16_t>(rx.begin() + 4, rx.end()), (std::vector<uint16_t>{0xaaaa, 0xbbbb, 0xcccc, 0xdddd}));
    // Master 1 reads without a dump.
    t({"spi", "1", "config", "0", "0", "15", "2000000", "0"}, &st);
    const std::size_t dumped = logged("Master rx data :").size();
    t({"spi", "1", "read", "0", "2", "0"}, &st);
    EXPECT_EQ(logged("Master rx data :").size(), dumped);
    EXPECT_EQ(b.spi->master[1]->frames(), 2u);
  });
}

TEST(SpiTestCmd, CompareListsEachDifferingWord) {
  tcrig::run([](busrig::Board& b) {
    int32_t st = 0;
    t({"spi", "0", "config", "0", "0", "15", "2000000", "0"}, &st);
    t({"spi", "0", "write", "0", "5", "3"}, &st);  // tx 0 1 2 3 4
    b.spi0_cs0->queue_answers({0, 1, 2, 3, 4});
    t({"spi", "0", "read", "0", "5", "0"}, &st);
    EXPECT_EQ(lf(t({"spi", "compare", "5"}, &st)), "Loop back test Success!!. \nspi tx rx comparison done\n");
    EXPECT_EQ(st, 0);
    b.spi0_cs0->queue_answers({0, 1, 2, 0x77, 4});
    t({"spi", "0", "read", "0", "5", "0"}, &st);
    EXPECT_EQ(lf(t({"spi", "compare", "5"}, &st)),
              "RX[3] = 0x77\nTX[3] = 0x3\nLoop back test Error. \nspi tx rx comparison done\n");
    // More words than either buffer holds cannot have come back.
    EXPECT_EQ(lf(t({"spi", "compare", "9"}, &st)),
              "RX[3] = 0x77\nTX[3] = 0x3\nLoop back test Error. \nspi tx rx comparison done\n");
  });
}

TEST(SpiTestCmd, OneBoardLoopBackThroughTheSlavePort) {
  tcrig::run([](busrig::Board& b) {
    sim::SpiSlaveWire wire(*b.spi->slave);
    b.spi->master[0]->attach(1, wire);
    int32_t st = 0;
    EXPECT_EQ(lf(t({"spi", "loop_back", "64"}, &st)), "Loop back test Success!!. \nspi tx rx comparison done\n");
    EXPECT_EQ(st, 0);
    EXPECT_EQ(logged("Master data :").size(), 64u);
    EXPECT_EQ(spi_slave_info()->rx_count, 64u);
    EXPECT_EQ(spi_slave_info()->desc, nullptr);  // the request ended and let go of the port
    EXPECT_FALSE(b.spi->slave->enabled());
  });
}

TEST(SpiTestCmd, TwoBoardMasterSendsTheBlockThenDataThenReadsItBack) {
  tcrig::run([](busrig::Board& b) {
    int32_t st = 0;
    // The other board answers the read with the words it was sent: between
    // the data (after 2 s) and the read (after 4 s).
    shtest::spawn(5, [&b] {
      dly_tsk(3000);
      const std::vector<uint16_t> w = b.spi0_cs1->data_words();
      if (w.size() >= 69) b.spi0_cs1->queue_answers(std::vector<uint16_t>(w.begin() + 5, w.begin() + 69));
    });
    const uint64_t before = busrig::now_us();
    const std::string out = lf(t({"spi", "loop_back_master", "3", "15", "1000000", "64"}, &st));
    const uint64_t after = busrig::now_us();
    const std::vector<uint16_t> words = b.spi0_cs1->data_words();
    ASSERT_GE(words.size(), 5u + 64u);
    EXPECT_EQ(std::vector<uint16_t>(words.begin(), words.begin() + 5),
              (std::vector<uint16_t>{3, 15, 0x4240, 0x000f, 64}));
    EXPECT_EQ(std::vector<uint16_t>(words.begin() + 5, words.begin() + 69), logged("Master data :"));
    EXPECT_EQ(out, "Loop back test Success!!. \nspi tx rx comparison done\n");
    EXPECT_EQ(st, 0);
    EXPECT_GE(after - before, 4'000'000u);  // two waits of 2 s for the other board
    EXPECT_EQ(spi_cs_info(0, 1)->mode, 3);
    EXPECT_EQ(spi_cs_info(0, 1)->baud, 1000000u);
  });
}

TEST(SpiTestCmd, TwoBoardSlaveTakesTheBlockThenTheDataAndSendsItBack) {
  tcrig::run([](busrig::Board& b) {
    int32_t st = 0;
    const std::vector<uint16_t> data = {0x1234, 0xfedc, 0x0001, 0x8000, 0x5a5a, 0x0ff0};
    // The master board: the block, the data, then six frames to clock the
    // words back, each after the slave board's wait for it.
    shtest::spawn(5, [&b, &data] {
      dly_tsk(100);
      b.spi->slave->master_transfer({3, 15, 0x4240, 0x000f, 6}, 20);
      dly_tsk(1100);
      b.spi->slave->master_transfer(data, 20);
      dly_tsk(1100);
      b.spi->slave->master_transfer(std::vector<uint16_t>(6, 0), 20);
    });
    EXPECT_EQ(t({"spi", "loop_back_slave"}, &st), "");
    EXPECT_EQ(st, 0);
    EXPECT_EQ(spi_cs_info(SPI_PORT_SLAVE, 0)->mode, 3);
    EXPECT_EQ(spi_cs_info(SPI_PORT_SLAVE, 0)->dfs, 15);
    dly_tsk(400);
    const std::vector<uint16_t>& back = b.spi->slave->master_received();
    ASSERT_EQ(back.size(), 17u);
    EXPECT_EQ(std::vector<uint16_t>(back.end() - 6, back.end()), data);
    EXPECT_EQ(logged("Master data :"), data);  // the rdata source dumps what it sends
  });
}

TEST(SpiTestCmd, SlaveTransfersInEachDirectionAndTheConfigurationArea) {
  tcrig::run([](busrig::Board& b) {
    int32_t st = 0;
    t({"spi", "128", "config", "0", "0", "15", "0", "0"}, &st);
    // Receive into the configuration area: never more than its five words.
    t({"spi", "128", "read", "0", "9", "1"}, &st);
    EXPECT_EQ(spi_slave_info()->desc->rx_size, 5u);
    b.spi->slave->master_transfer({1, 2, 3, 4, 5}, 20);
    dly_tsk(2);
    EXPECT_EQ(spi_slave_info()->desc, nullptr);
    // Full duplex: the slave's words out while the master's come in.
    t({"spi", "128", "write_read", "0", "4", "3", "0"}, &st);
    b.spi->slave->master_transfer({0xa, 0xb, 0xc, 0xd}, 20);
    dly_tsk(2);
    const std::vector<uint16_t>& got = b.spi->slave->master_received();
    ASSERT_EQ(got.size(), 9u);
    EXPECT_EQ(std::vector<uint16_t>(got.begin() + 5, got.end()), (std::vector<uint16_t>{0, 1, 2, 3}));
    EXPECT_EQ(lf(t({"spi", "compare", "4"}, &st)),
              "RX[0] = 0xa\nTX[0] = 0x0\nRX[1] = 0xb\nTX[1] = 0x1\nRX[2] = 0xc\nTX[2] = 0x2\nRX[3] = 0xd\nTX[3] = 0x3\n"
              "Loop back test Error. \nspi tx rx comparison done\n");
    EXPECT_EQ(spi_slave_info()->desc, nullptr);
  });
}

TEST(SpiTestCmd, ReplacedBuffersGoBackToThePoolOnlyOnceTheSlaveLetsGo) {
  tcrig::run([](busrig::Board& b) {
    int32_t st = 0;
    t({"spi", "0", "config", "0", "0", "15", "2000000", "0"}, &st);
    t({"spi", "0", "write_read", "0", "64", "3", "0"}, &st);
    const uint32_t held = pool_free();
    for (int i = 0; i < 20; ++i) t({"spi", "0", "write_read", "0", "64", "3", "0"}, &st);
    EXPECT_EQ(pool_free(), held);
    // A receive still pending on the slave keeps its buffer when a master
    // read replaces it in the state; it goes back once the slave is done.
    t({"spi", "128", "config", "0", "0", "15", "0", "0"}, &st);
    t({"spi", "128", "read", "0", "4", "0"}, &st);
    t({"spi", "0", "read", "0", "4", "0"}, &st);
    const SPI_SLAVE_STATE* s = spi_slave_info();
    ASSERT_NE(s->desc, nullptr);
    const uint16_t* slave_buf = s->desc->rx_ring;
    b.spi->slave->master_transfer({9, 8, 7, 6}, 20);
    dly_tsk(2);
    EXPECT_EQ(spi_slave_info()->desc, nullptr);
    EXPECT_EQ(slave_buf[0], 9);                    // still ours while the slave wrote into it
    t({"spi", "0", "write", "0", "4", "3"}, &st);  // the next command gives it back
    t({"spi", "0", "write", "0", "64", "3"}, &st);
    t({"spi", "0", "write_read", "0", "64", "3", "0"}, &st);
    EXPECT_EQ(pool_free(), held);
  });
}

TEST(SpiTestCmd, PolarityFormSetsAndClearsTheChipSelectsBit) {
  tcrig::run([](busrig::Board& b) {
    int32_t st = 0;
    t({"spi", "1", "polarity", "3", "1"}, &st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(b.spi->aux->cs_polarity[1], 1u << 3);
    EXPECT_FALSE(b.spi->cs_pin_high(1, 3));  // active high: the idle pin rests low
    EXPECT_TRUE(b.spi->cs_pin_high(1, 4));   // active low: it rests high
    t({"spi", "1", "polarity", "5", "1"}, &st);
    t({"spi", "1", "polarity", "3", "0"}, &st);
    EXPECT_EQ(b.spi->aux->cs_polarity[1], 1u << 5);
    EXPECT_EQ(b.spi->aux->cs_polarity[0], 0u);
    t({"spi", "0", "polarity", "9", "1"}, &st);  // no chip select 9: nothing changes
    t({"spi", "0", "polarity", "1", "2"}, &st);
    EXPECT_EQ(b.spi->aux->cs_polarity[0], 0u);
  });
}

TEST(SpiTestCmd, OtherFormsPrintTheUsageAndBadNumbersAreRefused) {
  tcrig::run([](busrig::Board& b) {
    int32_t st = 0;
    const std::string u = lf(t({"spi", "0", "spin"}, &st));
    EXPECT_EQ(st, 0);
    EXPECT_EQ(u.rfind("Usage: spi [inst] config", 0), 0u) << u;
    for (const char* line :
         {"\tspi [inst] write [", "\tspi [inst] read [", "\tspi [inst] write_read [", "\tspi loop_back_master [",
          "\tspi loop_back_slave\n", "\tspi loop_back [", "\tspi compare ["})
      EXPECT_NE(u.find(line), std::string::npos) << line;
    EXPECT_NE(u.find("Example: spi 0 config"), std::string::npos);
    t({"spi", "0", "config", "0", "0", "15", "2000000", "0"}, &st);
    EXPECT_EQ(lf(t({"spi", "0", "write", "0", "0", "0"}, &st)), "spi: size 0 out of range (1 - 65536)\n");
    EXPECT_EQ(st, -1);
    EXPECT_EQ(lf(t({"spi", "0", "write", "0", "70000", "0"}, &st)), "spi: size 70000 out of range (1 - 65536)\n");
    EXPECT_EQ(lf(t({"spi", "0", "write", "0", "4", "4"}, &st)),
              "spi: no source 4 (0 rand, 1 rdata, 2 config, 3 seq_num)\n");
    EXPECT_EQ(lf(t({"spi", "128", "read", "0", "4", "2"}, &st)),
              "spi: no receive target 2 (0 buffer, 1 configuration area)\n");
    EXPECT_EQ(b.spi->master[0]->frames(), 0u);
  });
}

}  // namespace
