// SPI driver on the simulated ports and shift-register devices: every mode
// of a chip select (frame format, clock polarity and phase, Microwire
// handshake and sequential transfers), transmit, full duplex and receive,
// ports that stop moving, clock changes and the interrupt-driven slave
// port.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/arch/arch.h"
#include "src/drivers/peri_task.h"
#include "src/drivers/bus/spi.h"
#include "tests/drivers/bus_rig.h"

namespace {

using busrig::Board;

// The mask cuts the words to the frame's data width, so that they can be compared with what the
// device received. With a mask of 0xff, 0x1357 and a step of 0x0b1d give 0x57, 0x74, 0x91.
std::vector<uint16_t> ramp(uint32_t n, uint16_t start, uint16_t step, uint16_t mask) {
  std::vector<uint16_t> v(n);
  for (uint32_t i = 0; i < n; ++i) v[i] = static_cast<uint16_t>((start + i * step) & mask);
  return v;
}

// One driver mode with the frame size to ask for and the settings the chip select must end up
// with.
struct ModeCase {
  const char* name;
  uint8_t mode;
  uint8_t frames;  // control word bits - 1 << 4 | data bits - 1
  unsigned frf, cpol, cpha;
  bool handshake, sequential;
};

// The widths vary along with the modes. In 0x3b the high digit gives 3 + 1 = 4 control bits and
// the low one 11 + 1 = 12 data bits. The high digit matters just for Microwire, frame format 2.
const ModeCase kModes[] = {
    {"mode0_moto_16", 0, 0x0f, 0, 0, 0, false, false},
    {"mode1_moto_cpha", 1, 0x07, 0, 0, 1, false, false},
    {"mode2_moto_cpol", 2, 0x0b, 0, 1, 0, false, false},
    {"mode3_moto_both", 3, 0x0f, 0, 1, 1, false, false},
    {"mode4_ti", 4, 0x0f, 1, 0, 0, false, false},
    {"mode5_microwire", 5, 0x77, 2, 0, 1, false, false},
    {"mode6_microwire_seq", 6, 0x77, 2, 1, 0, false, true},
    {"mode7_microwire_hs", 7, 0x7f, 2, 1, 1, true, false},
    {"mode8_microwire_hs_seq", 8, 0x3b, 2, 0, 0, true, true},
};

class SpiMode : public ::testing::TestWithParam<ModeCase> {};

// Every frame the device saw has the chip select's format.
void expect_format(const sim::SpiShiftDevice& dev, const ModeCase& tc) {
  for (const auto& f : dev.frames()) {
    EXPECT_EQ(f.fmt.frf, tc.frf);
    EXPECT_EQ(f.fmt.cpol, tc.cpol);
    EXPECT_EQ(f.fmt.cpha, tc.cpha);
    // Microwire control words have a width of their own, so the expected size depends on the kind
    // of frame.
    EXPECT_EQ(f.fmt.bits, f.fmt.control ? (tc.frames >> 4) + 1u : (tc.frames & 0xfu) + 1u);
    if (tc.frf == 2) {
      EXPECT_EQ(f.fmt.handshake, tc.handshake);
      EXPECT_EQ(f.fmt.sequential, tc.sequential);
    }
  }
}

TEST_P(SpiMode, ConfiguresAndTransfersInTheMode) {
  const ModeCase& tc = GetParam();
  busrig::run([&](Board& b) {
    ASSERT_EQ(spi_init(), 0);
    ASSERT_EQ(spi_config(SPI_PORT_0, 0, tc.mode, tc.frames, 500'000), SPI_OK);
    const SPI_CS_CFG* c = spi_cs_info(SPI_PORT_0, 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->frame_format, tc.frf);
    EXPECT_EQ(c->cpol, tc.cpol);
    EXPECT_EQ(c->cpha, tc.cpha);
    EXPECT_EQ(c->mw_handshake, tc.handshake);
    EXPECT_EQ(c->mw_sequential, tc.sequential);
    // 16.5 MHz / 500 kHz is 33; adding 1 gives 34, which is already even.
    EXPECT_EQ(c->divider, 34);  // 16.5 MHz SSI clock / 500 kHz + 1, even
    // As many ones as there are data bits: a low digit of 7 gives 0xff, 0xf gives 0xffff.
    const uint16_t mask = static_cast<uint16_t>((1u << ((tc.frames & 0xfu) + 1u)) - 1u);
    sim::SpiShiftDevice& dev = *b.spi0_cs0;

    // Transmit more than a FIFO's worth.
    const std::vector<uint16_t> out = ramp(40, 0x1357, 0x0b1d, mask);
    ASSERT_EQ(spi_write(SPI_PORT_0, 0, out.data(), 40), SPI_OK);
    EXPECT_EQ(dev.data_words(), out);
    EXPECT_TRUE(dev.control_words().empty());
    // After a transfer no device may stay selected and the port must be off; the same is checked
    // after a timeout in SpiStuck.
    EXPECT_EQ(b.spi->master[0]->slave_select(), 0u);
    EXPECT_FALSE(b.spi->master[0]->enabled());
    expect_format(dev, tc);

    // Receive: the device's answers, in the mode's way.
    dev.clear();
    const std::vector<uint16_t> answers = ramp(20, 0x0a0b, 0x0203, mask);
    dev.queue_answers(answers);
    // For Microwire this buffer works both ways: spi_read takes the control words from it and puts
    // the answers in their place.
    std::vector<uint16_t> in(20, 0);
    if (tc.frf == 2) {
      for (uint32_t i = 0; i < 20; ++i) in[i] = static_cast<uint16_t>(0x40 + i);  // control words
    }
    ASSERT_EQ(spi_read(SPI_PORT_0, 0, in.data(), 20), SPI_OK);
    EXPECT_EQ(in, answers);
    if (tc.frf == 2) {
      const std::vector<uint16_t> controls = dev.control_words();
      // A sequential transfer sends one control word and then reads all 20 answers; otherwise each
      // answer needs its own.
      ASSERT_EQ(controls.size(), tc.sequential ? 1u : 20u);
      const unsigned cmask = (1u << ((tc.frames >> 4) + 1u)) - 1u;
      // The control word is cut to its width: with 4 control bits, 0x40 goes out as 0.
      for (std::size_t i = 0; i < controls.size(); ++i) EXPECT_EQ(controls[i], (0x40 + i) & cmask);
    } else {
      // Outside Microwire the clock runs only while something is sent, so a read of 20 words sends
      // 20 zeros.
      EXPECT_EQ(dev.data_words(), std::vector<uint16_t>(20, 0));
    }
    expect_format(dev, tc);

    // Full duplex: Motorola and TI only.
    dev.clear();
    const std::vector<uint16_t> w = ramp(5, 0x21, 0x11, mask);
    std::vector<uint16_t> r(8, 0xeeee);
    const int fd = spi_write_read(SPI_PORT_0, 0, w.data(), r.data(), 5, 8);
    if (tc.frf == 2) {
      EXPECT_EQ(fd, SPI_ERR);
      // The refusal has to come before anything reaches the wire.
      EXPECT_TRUE(dev.frames().empty());
    } else {
      ASSERT_EQ(fd, SPI_OK);
      // Zeros are clocked out after the data; the shift register answers
      // with the frame before.
      std::vector<uint16_t> sent = w;
      sent.resize(8, 0);
      EXPECT_EQ(dev.data_words(), sent);
      // (the frame before the first is the read's last zero)
      const std::vector<uint16_t> expect = {0, w[0], w[1], w[2], w[3], w[4], 0, 0};
      EXPECT_EQ(r, expect);
    }
    EXPECT_EQ(busrig::log_count("SPI at"), 0);
  });
}

INSTANTIATE_TEST_SUITE_P(Modes, SpiMode, ::testing::ValuesIn(kModes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Spi, FullDuplexDropsAnswersBeyondTheReadCount) {
  busrig::run([](Board& b) {
    ASSERT_EQ(spi_init(), 0);
    ASSERT_EQ(spi_config(SPI_PORT_1, 2, 0, 0x0f, 1'000'000), SPI_OK);
    const std::vector<uint16_t> w = ramp(30, 0x100, 0x101, 0xffff);
    std::vector<uint16_t> r(3, 0);
    ASSERT_EQ(spi_write_read(SPI_PORT_1, 2, w.data(), r.data(), 30, 3), SPI_OK);
    EXPECT_EQ(b.spi1_cs2->data_words(), w);
    // The first answer is what the device's register held before any frame came; the next two are
    // the first words sent. The other 27 answers must be taken in and dropped without being
    // written past r.
    EXPECT_EQ(r, (std::vector<uint16_t>{0xa5a5, w[0], w[1]}));
    EXPECT_TRUE(b.spi1_cs0->frames().empty());
    // The port's pins are on their hardware function.
    uint32_t afsel = 0;
    busrig::machine().peek(0x7000e018u, 4, afsel);
    // The shift by 24 brings down the bits of pins 88 to 91; all four must be set.
    EXPECT_EQ((afsel >> (88 - 64)) & 0xfu, 0xfu);
  });
}

TEST(Spi, ChipSelectsKeepTheirOwnConfiguration) {
  busrig::run([](Board& b) {
    ASSERT_EQ(spi_init(), 0);
    ASSERT_EQ(spi_config(SPI_PORT_0, 0, 3, 0x07, 500'000), SPI_OK);
    ASSERT_EQ(spi_config(SPI_PORT_0, 1, 4, 0x0f, 2'000'000), SPI_OK);
    // 16.5 / 2 is 8.25, cut to 8; adding 1 gives 9, and the even number below is 8.
    EXPECT_EQ(spi_cs_info(SPI_PORT_0, 1)->divider, 8);  // 16.5 MHz / 2 MHz + 1, even
    const uint16_t a[2] = {0x12, 0x34};
    const uint16_t c[2] = {0x5678, 0x9abc};
    // The chip selects are used in the opposite order to their configuration, so each write has to
    // load its own format; keeping the last one configured would give the second transfer the
    // wrong frame size.
    ASSERT_EQ(spi_write(SPI_PORT_0, 1, c, 2), SPI_OK);
    ASSERT_EQ(spi_write(SPI_PORT_0, 0, a, 2), SPI_OK);
    ASSERT_EQ(b.spi0_cs0->frames().size(), 2u);
    ASSERT_EQ(b.spi0_cs1->frames().size(), 2u);
    EXPECT_EQ(b.spi0_cs0->frames()[0].fmt.bits, 8u);
    EXPECT_EQ(b.spi0_cs0->frames()[0].fmt.cpol, 1u);
    EXPECT_EQ(b.spi0_cs1->frames()[1].fmt.frf, 1u);
    EXPECT_EQ(b.spi0_cs1->frames()[1].mosi, 0x9abc);
  });
}

struct DividerCase {
  uint32_t baud;
  uint16_t divider;
};

TEST(Spi, DividersAndClockChanges) {
  busrig::run([](Board&) {
    ASSERT_EQ(spi_init(), 0);
    // The divider is the quotient plus 1 with its lowest bit cleared: 6.75 MHz gives 2 + 1 = 3, so
    // 2, and 1 MHz gives 16 + 1 = 17, so 16. For 100 baud the result would not fit 16 bits and
    // stays at 0xfffe. SPI_BAUD_NONE gives 0, which SpiStuck uses to stop the clock.
    const DividerCase rows[] = {
        // The SSI clock is 16.5 MHz (the 66 MHz apb clock / 4 for the 13.5 MHz asked).
        {500'000, 34}, {13'500'000, 2}, {6'750'000, 2}, {1'000'000, 16}, {100, 0xfffe}, {SPI_BAUD_NONE, 0},
    };
    for (const DividerCase& row : rows) {
      ASSERT_EQ(spi_config(SPI_PORT_0, 3, 0, 0x0f, row.baud), SPI_OK);
      EXPECT_EQ(spi_cs_info(SPI_PORT_0, 3)->divider, row.divider) << row.baud;
    }
    ASSERT_EQ(spi_config(SPI_PORT_0, 3, 0, 0x0f, 500'000), SPI_OK);
    // The clock has not really changed, so working the divider out again must give the same 34.
    spi_clock_changed(nullptr, 1, 0);
    EXPECT_EQ(spi_cs_info(SPI_PORT_0, 3)->divider, 34);
    // A baud of 0 would divide by zero: refused, the configuration stays.
    EXPECT_EQ(spi_config(SPI_PORT_0, 3, 0, 0x0f, 0), SPI_ERR);
    EXPECT_EQ(spi_cs_info(SPI_PORT_0, 3)->divider, 34);
    // The port, chip select and mode are tried one past the end: the ports are 0 and 1 and the
    // modes 0 to 8.
    EXPECT_EQ(spi_config(SPI_PORT_0, 8, 0, 0x0f, 500'000), SPI_ERR);
    EXPECT_EQ(spi_config(2, 0, 0, 0x0f, 500'000), SPI_ERR);
    EXPECT_EQ(spi_config(SPI_PORT_0, 0, 9, 0x0f, 500'000), SPI_ERR);
    uint16_t w = 0;
    EXPECT_EQ(spi_write(2, 0, &w, 1), SPI_ERR);
    EXPECT_EQ(spi_read(SPI_PORT_0, 0, nullptr, 1), SPI_ERR);
  });
}

// A port whose serial clock never runs: the transfer gives up in time,
// returns the error, and leaves the port and the system usable.
struct StuckCase {
  const char* name;
  int op;  // 0 write, 1 read, 2 write_read, 3 Microwire read
  uint32_t count;
};

// The write needs 40 words because a short one would fit in the FIFO and have nothing to wait for.
// The others wait for answers, so 4 are enough.
const StuckCase kStuck[] = {
    {"write_beyond_fifo", 0, 40},
    {"read", 1, 4},
    {"write_read", 2, 4},
    {"microwire_read", 3, 4},
};

class SpiStuck : public ::testing::TestWithParam<StuckCase> {};

TEST_P(SpiStuck, GivesUpWithinTheTimeout) {
  const StuckCase& tc = GetParam();
  busrig::run([&](Board& b) {
    ASSERT_EQ(spi_init(), 0);
    // Operation 3 makes the same call as operation 1; the Microwire mode chosen here is what sets
    // them apart.
    const uint8_t mode = tc.op == 3 ? 5 : 0;
    ASSERT_EQ(spi_config(SPI_PORT_0, 0, mode, 0x0f, SPI_BAUD_NONE), SPI_OK);
    std::vector<uint16_t> buf(tc.count, 0x77);
    SYSTIM t0{}, t1{};
    get_tim(&t0);
    int r = SPI_OK;
    switch (tc.op) {
      case 0: r = spi_write(SPI_PORT_0, 0, buf.data(), tc.count); break;
      case 1:
      case 3: r = spi_read(SPI_PORT_0, 0, buf.data(), tc.count); break;
      case 2: r = spi_write_read(SPI_PORT_0, 0, buf.data(), buf.data(), tc.count, tc.count); break;
    }
    get_tim(&t1);
    EXPECT_EQ(r, SPI_ERR);
    EXPECT_EQ(busrig::log_count("SPI at"), 1);
    EXPECT_EQ(busrig::log_count("SPI hanged!"), 0);
    // The wait was bounded in time, and the CPU lock ended with it (the
    // kernel's tick caught up).
    const uint64_t ms = t1.ltime - t0.ltime;
    // Both ends matter: giving up sooner would fail slow but working transfers, and the 20 ms
    // above the limit allow for the work around the wait.
    EXPECT_GE(ms, SPI_WAIT_TIMEOUT_MS);
    EXPECT_LE(ms, SPI_WAIT_TIMEOUT_MS + 20u);
    EXPECT_FALSE(b.spi->master[0]->enabled());
    EXPECT_EQ(b.spi->master[0]->slave_select(), 0u);
    // The port works again once the chip select has a clock.
    ASSERT_EQ(spi_config(SPI_PORT_0, 0, 0, 0x0f, 500'000), SPI_OK);
    const uint16_t w[2] = {0xabcd, 0x1234};
    b.spi0_cs0->clear();
    EXPECT_EQ(spi_write(SPI_PORT_0, 0, w, 2), SPI_OK);
    EXPECT_EQ(b.spi0_cs0->data_words(), (std::vector<uint16_t>{0xabcd, 0x1234}));
  });
}

INSTANTIATE_TEST_SUITE_P(Ports, SpiStuck, ::testing::ValuesIn(kStuck),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Spi, AuxBitsAndSemaphores) {
  busrig::run([](Board& b) {
    ASSERT_EQ(spi_init(), 0);
    // The last argument works upside down: 0 sets the bit and 1 clears it. Bits 5 and 0 give 0x21,
    // and clearing bit 5 leaves 0x01. 99 is no port number, and the bits change all the same.
    spi_aux_bit(99, 5, 0);
    spi_aux_bit(99, 0, 0);
    EXPECT_EQ(b.spi->aux->aux, 0x21u);
    spi_aux_bit(99, 5, 1);
    EXPECT_EQ(b.spi->aux->aux, 0x01u);
    ASSERT_EQ(spi_config(SPI_PORT_0, 0, 0, 0x0f, 500'000), SPI_OK);
    EXPECT_EQ(b.spi->aux->aux, 0x00u);  // configuring clears bits 0 and 1
  });
}

// ---- the slave port ----------------------------------------------------------------------

unsigned g_notified = 0;
void slave_notify(VP_INT) { ++g_notified; }

// A ring of 0 stands for a transfer that receives nothing. finishes tells whether the port must
// have turned itself off once the frames are through.
struct SlaveCase {
  const char* name;
  uint16_t mode;
  uint32_t tx_count;
  uint32_t ring;
  uint32_t frames;  // clocked by the outside master
  bool finishes;
};

// A transfer with words to send ends when they are gone. Receiving alone has no end, so the last
// row leaves the port on, and its 6 frames overrun a ring of 4.
const SlaveCase kSlave[] = {
    {"txrx", SPI_TMODE_TXRX, 4, 4, 4, true},
    {"txrx_beyond_fifo", SPI_TMODE_TXRX, 24, 24, 24, true},
    {"tx_only", SPI_TMODE_TX, 3, 0, 3, true},
    {"rx_ring_wraps", SPI_TMODE_RX, 0, 4, 6, false},
};

class SpiSlave : public ::testing::TestWithParam<SlaveCase> {};

TEST_P(SpiSlave, ServesTheOutsideMaster) {
  const SlaveCase& tc = GetParam();
  // The count is a global shared by the cases, so it starts over for each.
  g_notified = 0;
  busrig::run([&](Board& b) {
    ASSERT_EQ(peri_task_start(), 0);
    ASSERT_EQ(spi_init(), 0);
    ASSERT_EQ(spi_slave_config(0, 0x0f), SPI_OK);
    std::vector<uint16_t> tx = ramp(tc.tx_count, 0x3000, 7, 0xffff);
    // At least one element, so that the ring pointer is valid even when the ring size passed on is
    // 0.
    std::vector<uint16_t> ring(tc.ring ? tc.ring : 1, 0);
    SPI_SLAVE_DESC d{};
    d.mode = tc.mode;
    d.tx_count = tc.tx_count;
    d.rx_size = tc.ring;
    d.rx_ring = ring.data();
    d.tx_buf = tx.data();
    d.notify = tc.mode == SPI_TMODE_TX ? nullptr : slave_notify;
    ASSERT_EQ(spi_slave_start(&d), SPI_OK);
    const std::vector<uint16_t> mosi = ramp(tc.frames, 0x9000, 3, 0xffff);
    b.spi->slave->master_transfer(mosi, 20);
    // A frame takes 20 microseconds. The division drops the part below a millisecond (24 frames
    // give 480 / 1000 = 0), so the extra 5 ms cover the transfer itself as well as the handling
    // after it.
    dly_tsk(static_cast<RELTIM>(tc.frames * 20 / 1000 + 5));
    const std::vector<uint16_t>& got = b.spi->slave->master_received();
    ASSERT_EQ(got.size(), tc.frames);
    if (tc.mode != SPI_TMODE_RX) {
      EXPECT_EQ(got, tx);
    }
    const SPI_SLAVE_STATE* s = spi_slave_info();
    if (tc.mode != SPI_TMODE_TX) {
      EXPECT_EQ(s->rx_count, tc.frames);
      EXPECT_EQ(g_notified, tc.frames);
      // The ring holds the newest words; the oldest were dropped.
      for (uint32_t k = 0; k < tc.ring && k < tc.frames; ++k) {
        // Walks back from the newest word; adding the ring size first keeps the unsigned index
        // from going below 0. With 6 frames in a ring of 4, writing from slot 0, rx_write is 2 and
        // the newest word, number 5, is in slot (2 + 4 - 1) % 4 = 1.
        const uint32_t idx = (s->rx_write + tc.ring - 1 - k) % tc.ring;
        EXPECT_EQ(ring[idx], mosi[tc.frames - 1 - k]) << k;
      }
      if (tc.frames > tc.ring) {
        // After an overrun the read index sits one slot past the write index, so 3 words of a ring
        // of 4 count as unread. The slot in between is the next to be overwritten.
        EXPECT_EQ(s->rx_read, (s->rx_write + 1) % tc.ring);
      }
    }
    EXPECT_EQ(b.spi->slave->enabled(), !tc.finishes);
  });
}

INSTANTIATE_TEST_SUITE_P(Modes, SpiSlave, ::testing::ValuesIn(kSlave),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Spi, SlaveStartReplacesAnActiveTransfer) {
  busrig::run([](Board& b) {
    ASSERT_EQ(peri_task_start(), 0);
    ASSERT_EQ(spi_init(), 0);
    ASSERT_EQ(spi_slave_config(0, 0x0f), SPI_OK);
    std::vector<uint16_t> ring(4, 0);
    // A receive without an end, so it is still active when the second start comes.
    SPI_SLAVE_DESC rx{SPI_TMODE_RX, 0, 4, ring.data(), nullptr, nullptr};
    ASSERT_EQ(spi_slave_start(&rx), SPI_OK);
    b.spi->slave->master_transfer({1, 2}, 20);
    dly_tsk(2);
    EXPECT_EQ(spi_slave_info()->rx_count, 2u);
    std::vector<uint16_t> tx = {0x0a, 0x0b};
    SPI_SLAVE_DESC t{SPI_TMODE_TX, 2, 0, nullptr, tx.data(), nullptr};
    ASSERT_EQ(spi_slave_start(&t), SPI_OK);
    // The new start clears the count of the transfer it replaces.
    EXPECT_EQ(spi_slave_info()->rx_count, 0u);
    b.spi->slave->master_transfer({0, 0}, 20);
    dly_tsk(2);
    const auto& got = b.spi->slave->master_received();
    // The master's record runs on over both transfers: two words from the receive, then the two
    // sent, which is why those are looked for at 2 and 3.
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[2], 0x0a);
    EXPECT_EQ(got[3], 0x0b);
    EXPECT_FALSE(b.spi->slave->enabled());
    EXPECT_EQ(spi_slave_start(nullptr), SPI_ERR);
    // Receiving with neither a ring nor a size leaves no place for the words and is refused.
    SPI_SLAVE_DESC bad{SPI_TMODE_RX, 0, 0, nullptr, nullptr, nullptr};
    EXPECT_EQ(spi_slave_start(&bad), SPI_ERR);
  });
}

}  // namespace
