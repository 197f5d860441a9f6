// I2C (IDC) driver on the simulated controllers and bus devices: the bytes
// every transfer type puts on the wire, write-then-read of register
// devices, FIFO writes, E-DDC reads, speed modes, and devices that never
// acknowledge.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "src/arch/arch.h"
#include "src/drivers/hal_call.h"
#include "src/drivers/bus/idc.h"
#include "tests/drivers/bus_rig.h"

namespace {

using busrig::Board;

// The bus trace as text: S<byte> start, W write, R read, P stop; + or -
// for the acknowledge.
std::string trace_text(const sim::I2cBus& bus) {
  std::string s;
  for (const sim::I2cEvent& e : bus.trace()) {
    char buf[16];
    if (e.kind == sim::I2cEvent::Stop) {
      s += "P ";
      continue;
    }
    const char k = e.kind == sim::I2cEvent::Start ? 'S' : e.kind == sim::I2cEvent::Write ? 'W' : 'R';
    std::snprintf(buf, sizeof buf, "%c%02x%c ", k, e.byte, e.ack ? '+' : '-');
    s += buf;
  }
  // The last event leaves a space behind it that the tables do not have. An empty trace has none,
  // and pop_back() on an empty string is undefined.
  if (!s.empty()) s.pop_back();
  return s;
}

uint32_t pin36_afsel() {
  uint32_t v = 0;
  busrig::machine().peek(0x7000a018u, 4, v);
  return (v >> 4) & 1u;
}

// ---- wire encoding of every transfer type ---------------------------------------------

struct WireCase {
  const char* name;
  bool read;
  uint8_t type;
  uint16_t address;
  uint16_t sub;
  std::vector<uint16_t> data;  // written units, or the count of units to read
  const char* wire;
};

// Even types carry one byte per unit, odd types two with the high byte first. Types 0 and 1 send
// no sub-address, 2 and 3 only its low byte (0x1234 goes out as 34), 4 and 5 both bytes; 6 to 11
// repeat this pattern with a two-byte address: 0x54a becomes f5 (0xf0 plus the top bits, 5), then
// 4a. The reads expect 00, so the registers they touch must be zero when a case starts.
const WireCase kWireCases[] = {
    {"t0_write", false, 0, 0xa0, 0x1234, {0x11, 0x22}, "Sa0+ W11+ W22+ P"},
    {"t1_write", false, 1, 0xa0, 0x1234, {0xbeef}, "Sa0+ Wbe+ Wef+ P"},
    {"t2_write", false, 2, 0xa0, 0x1234, {0x5a}, "Sa0+ W34+ W5a+ P"},
    {"t3_write", false, 3, 0xa0, 0x0012, {0x0102, 0x0304}, "Sa0+ W12+ W01+ W02+ W03+ W04+ P"},
    {"t4_write", false, 4, 0xa2, 0x1234, {0x77}, "Sa2+ W12+ W34+ W77+ P"},
    {"t5_write", false, 5, 0xa2, 0x0100, {0xcafe}, "Sa2+ W01+ W00+ Wca+ Wfe+ P"},
    {"t6_write", false, 6, 0x54a, 0x1234, {0x99}, "Sf5+ W4a+ W99+ P"},
    {"t7_write", false, 7, 0x54a, 0x1234, {0xabcd}, "Sf5+ W4a+ Wab+ Wcd+ P"},
    {"t8_write", false, 8, 0x54a, 0x0030, {0x42}, "Sf5+ W4a+ W30+ W42+ P"},
    {"t9_write", false, 9, 0x54a, 0x0030, {0x4243}, "Sf5+ W4a+ W30+ W42+ W43+ P"},
    // A 16-bit sub-address on the 8-bit pointer device: the device takes the
    // high byte as its pointer and stores from there.
    {"t10_write", false, 10, 0x54a, 0x0031, {0x55}, "Sf5+ W4a+ W00+ W31+ W55+ P"},
    {"t11_write", false, 11, 0x54a, 0x0031, {0x5566}, "Sf5+ W4a+ W00+ W31+ W55+ W66+ P"},
    // Reads: write phase with address - 1, repeated start with the read form;
    // every byte acknowledged except the very last one.
    {"t2_read_one", true, 2, 0xa1, 0x0040, {1}, "Sa0+ W40+ Sa1+ R00- P"},
    {"t2_read_three", true, 2, 0xa1, 0x0040, {3}, "Sa0+ W40+ Sa1+ R00+ R00+ R00- P"},
    {"t3_read_two", true, 3, 0xa1, 0x0040, {2}, "Sa0+ W40+ Sa1+ R00+ R00+ R00+ R00- P"},
    {"t0_read_no_sub", true, 0, 0xa1, 0x0040, {1}, "Sa0+ Sa1+ R00- P"},
    {"t4_read", true, 4, 0xa3, 0x0102, {1}, "Sa2+ W01+ W02+ Sa3+ R00- P"},
    {"t8_read", true, 8, 0x54b, 0x0007, {1}, "Sf5+ W4a+ W07+ Sf5+ W4b+ R00- P"},
};

class IdcWire : public ::testing::TestWithParam<WireCase> {};

TEST_P(IdcWire, PutsTheTypesBytesOnTheWire) {
  const WireCase& tc = GetParam();
  busrig::run([&](Board& b) {
    ASSERT_EQ(idc_init(), 0);
    b.idc->bus[0].clear_trace();
    std::vector<uint16_t> buf = tc.data;
    int r;
    if (tc.read) {
      std::vector<uint16_t> in(tc.data[0], 0xffff);
      r = idc_read(0, tc.type, tc.address, tc.sub, in.data(), tc.data[0]);
    } else {
      r = idc_write(0, tc.type, tc.address, tc.sub, buf.data(), static_cast<uint32_t>(buf.size()));
    }
    EXPECT_EQ(r, IDC_OK);
    EXPECT_EQ(trace_text(b.idc->bus[0]), tc.wire);
  });
}

INSTANTIATE_TEST_SUITE_P(Types, IdcWire, ::testing::ValuesIn(kWireCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- write, then read back --------------------------------------------------------------

struct RoundTrip {
  const char* name;
  uint32_t bus;
  uint8_t type;
  uint16_t write_addr;
  uint16_t sub;
  std::vector<uint16_t> data;
};

// Word rows take two registers per unit, high byte first. The wrapping row puts 0a at 0xfffe, 0b
// at 0xffff, 0c at 0x0000 and 0d at 0x0001, and the read has to wrap the same way to match.
const RoundTrip kRoundTrips[] = {
    {"bus0_sub8_bytes", 0, 2, 0xa0, 0x10, {0x01, 0x80, 0xff, 0x00, 0x7e}},
    {"bus2_sub8_words", 2, 3, 0xa0, 0xf0, {0x1234, 0xfedc, 0x0001}},
    {"bus0_sub16_bytes", 0, 4, 0xa2, 0x8123, {0xaa, 0x55}},
    {"bus0_sub16_words", 0, 5, 0xa2, 0xfffe, {0x0a0b, 0x0c0d}},  // wraps the pointer
    {"bus0_10bit_sub8", 0, 8, 0x54a, 0x20, {0x31, 0x32, 0x33}},
    {"bus0_10bit_sub8_words", 0, 9, 0x54a, 0x40, {0x4142, 0x4344}},
    {"bus1_sub8_bytes", 1, 2, 0x34, 0x00, {0x10, 0x20}},
};

class IdcRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(IdcRoundTrip, ReadsBackWhatItWrote) {
  const RoundTrip& tc = GetParam();
  busrig::run([&](Board& b) {
    ASSERT_EQ(idc_init(), 0);
    ASSERT_EQ(idc_write(tc.bus, tc.type, tc.write_addr, tc.sub, tc.data.data(), static_cast<uint32_t>(tc.data.size())),
              IDC_OK);
    // No row contains 0xeeee, so a unit the driver fails to store shows up as a mismatch; in the
    // byte rows a high byte left unwritten does too.
    std::vector<uint16_t> back(tc.data.size(), 0xeeee);
    ASSERT_EQ(idc_read(tc.bus, tc.type, static_cast<uint16_t>(tc.write_addr + 1), tc.sub, back.data(),
                       static_cast<uint32_t>(back.size())),
              IDC_OK);
    EXPECT_EQ(back, tc.data);
    EXPECT_EQ(pin36_afsel(), tc.bus == 2 ? 1u : 0u);
    EXPECT_EQ(busrig::log_count("IDC bus failure"), 0);
    (void)b;
  });
}

INSTANTIATE_TEST_SUITE_P(Devices, IdcRoundTrip, ::testing::ValuesIn(kRoundTrips),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Idc, RawReadStartsWithTheCallersAddress) {
  busrig::run([](Board& b) {
    ASSERT_EQ(idc_init(), 0);
    for (int i = 0; i < 4; ++i) b.reg8->set_reg(i, static_cast<uint8_t>(0xc0 + i));
    b.idc->bus[0].clear_trace();
    uint16_t words[2] = {0, 0};
    // No write phase and no sub-address: the transfer opens with a1 as given and reads from where
    // the device's pointer stands, here register 0. The bytes c0 and c1 join into the word 0xc0c1,
    // first byte on top.
    ASSERT_EQ(idc_read_raw(0, IDC_TYPE_A7_NOSUB_D16, 0xa1, words, 2), IDC_OK);
    EXPECT_EQ(words[0], 0xc0c1);
    EXPECT_EQ(words[1], 0xc2c3);
    EXPECT_EQ(trace_text(b.idc->bus[0]), "Sa1+ Rc0+ Rc1+ Rc2+ Rc3- P");
  });
}

// ---- devices that do not answer ---------------------------------------------------------

struct NackCase {
  const char* name;
  bool read;
  uint8_t type;
  uint16_t address;
  const char* wire;
};

// The trace ends at the first refused byte. A read already fails in its write phase, so 0x61 shows
// as S60-. 0x7fe is refused at its first byte, f7, while 0x5fe shares f5 with the device at 0x54a
// and is refused only at fe.
const NackCase kNackCases[] = {
    {"silent_write", false, 2, 0x60, "S60- P"},           {"silent_read", true, 2, 0x61, "S60- P"},
    {"absent_write", false, 0, 0x7e, "S7e- P"},           {"absent_10bit", false, 8, 0x7fe, "Sf7- P"},
    {"absent_10bit_low", false, 8, 0x5fe, "Sf5+ Wfe- P"},
};

class IdcNack : public ::testing::TestWithParam<NackCase> {};

TEST_P(IdcNack, FailsWithinTheByteTimeoutAndFreesTheBus) {
  const NackCase& tc = GetParam();
  busrig::run([&](Board& b) {
    ASSERT_EQ(idc_init(), 0);
    b.idc->bus[0].clear_trace();
    uint16_t data[2] = {0x12, 0x34};
    const uint64_t t0 = busrig::now_us();
    const int r =
        tc.read ? idc_read(0, tc.type, tc.address, 0x05, data, 2) : idc_write(0, tc.type, tc.address, 0x05, data, 2);
    const uint64_t took = busrig::now_us() - t0;
    EXPECT_EQ(r, IDC_ERR_BUS);
    // The driver waits one second for the byte before giving up. The upper bound leaves room for a
    // single such wait, so a retry, or another wait for the remaining data, would fail the test.
    EXPECT_GE(took, 1000u * 1000u);
    EXPECT_LE(took, 1003u * 1000u);
    EXPECT_EQ(busrig::log_count("IDC bus failure"), 1);
    EXPECT_EQ(trace_text(b.idc->bus[0]), tc.wire);
    // The controller is free again and works for the next device.
    const uint16_t v = 0x66;
    EXPECT_EQ(idc_write(0, 2, 0xa0, 0x01, &v, 1), IDC_OK);
    EXPECT_EQ(b.reg8->reg(1), 0x66);
  });
}

INSTANTIATE_TEST_SUITE_P(Devices, IdcNack, ::testing::ValuesIn(kNackCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Idc, DisabledControllerTimesOutInsteadOfHanging) {
  busrig::run([](Board&) {
    ASSERT_EQ(idc_init(), 0);
    reg_write32(0xd9007000u, 0);  // controller 1 off: no byte ever completes
    uint16_t v = 0;
    // kRoundTrips has a device answering at 0x34 on this bus, so the failure comes from the
    // controller being off and not from a missing acknowledge.
    EXPECT_EQ(idc_read(1, 2, 0x35, 0, &v, 1), IDC_ERR_BUS);
    EXPECT_EQ(busrig::log_count("IDC bus failure"), 1);
  });
}

TEST(Idc, BadArgumentsSendNothing) {
  busrig::run([](Board& b) {
    ASSERT_EQ(idc_init(), 0);
    b.idc->bus[0].clear_trace();
    uint16_t v = 0;
    // Buses run from 0 to 2 and types from 0 to 11, so 3 and 12 are the first values out of range.
    // The speed calls take a controller instead, 0 or 1, which makes 2 invalid there although it
    // is a valid bus.
    EXPECT_EQ(idc_write(3, 2, 0xa0, 0, &v, 1), IDC_ERR_ARG);
    EXPECT_EQ(idc_read(0, 12, 0xa1, 0, &v, 1), IDC_ERR_ARG);
    EXPECT_EQ(idc_read(0, 2, 0xa1, 0, nullptr, 1), IDC_ERR_ARG);
    EXPECT_EQ(idc_set_speed(2, 1), IDC_ERR_ARG);
    EXPECT_EQ(idc_get_speed(5), IDC_ERR_ARG);
    EXPECT_TRUE(b.idc->bus[0].trace().empty());
  });
}

// ---- FIFO writes ------------------------------------------------------------------------

struct FifoCase {
  const char* name;
  uint8_t type;
  uint16_t address;
  uint16_t sub;
  uint32_t count;
  bool wide;
};

// The first chunk also carries the address and sub-address. 100 bytes plus 2 make 102, which needs
// two chunks of 61; 70 words plus 2 make 142, more than 2 x 61 = 122, hence three. The last two
// rows each have 3 header bytes and 80 data bytes, 83 in all.
const FifoCase kFifoCases[] = {
    {"one_byte", 2, 0xa0, 0x00, 1, false},      {"first_chunk_full", 2, 0xa0, 0x00, 59, false},  // 61 - 2 header bytes
    {"two_chunks", 2, 0xa0, 0x10, 100, false},  {"words_three_chunks", 3, 0xa0, 0x00, 70, true},
    {"sub16_words", 5, 0xa2, 0x0400, 40, true}, {"ten_bit", 8, 0x54a, 0x00, 80, false},
};

class IdcFifo : public ::testing::TestWithParam<FifoCase> {};

TEST_P(IdcFifo, WritesEveryUnitInChunks) {
  const FifoCase& tc = GetParam();
  busrig::run([&](Board& b) {
    ASSERT_EQ(idc_init(), 0);
    std::vector<uint16_t> data(tc.count);
    // Neighbouring units differ, so a chunk that is lost, repeated or shifted is noticed. Words
    // run 0x1000, 0x1003, 0x1006 and keep a high byte of 0x10, which exposes swapped halves; bytes
    // run 1, 8, 15 and wrap at 256.
    for (uint32_t i = 0; i < tc.count; ++i)
      data[i] = static_cast<uint16_t>(tc.wide ? 0x1000 + 3 * i : (7 * i + 1) & 0xff);
    b.idc->bus[0].clear_trace();
    ASSERT_EQ(idc_write_fifo(0, tc.type, tc.address, tc.sub, data.data(), tc.count), IDC_OK);
    sim::I2cRegisterSlave* dev = tc.address == 0x54a ? b.ten : tc.address == 0xa2 ? b.reg16 : b.reg8;
    // Only the device with 16-bit sub-addresses uses the upper byte. The longest write to the
    // others, 70 words from 0, ends at register 139, so no row runs past 255.
    const uint32_t base = tc.address == 0xa2 ? tc.sub : (tc.sub & 0xff);
    for (uint32_t i = 0; i < tc.count; ++i) {
      if (tc.wide) {
        ASSERT_EQ(dev->reg(base + 2 * i), data[i] >> 8) << i;
        ASSERT_EQ(dev->reg(base + 2 * i + 1), data[i] & 0xff) << i;
      } else {
        ASSERT_EQ(dev->reg(base + i), data[i]) << i;
      }
    }
    // One start and one stop for the whole write.
    int starts = 0, stops = 0;
    for (const auto& e : b.idc->bus[0].trace()) {
      // Each comparison adds 0 or 1. The bus must be held across chunk boundaries: after a stop or
      // a new start the device would take the next data byte as an address.
      starts += e.kind == sim::I2cEvent::Start;
      stops += e.kind == sim::I2cEvent::Stop;
    }
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(stops, 1);
  });
}

INSTANTIATE_TEST_SUITE_P(Chunks, IdcFifo, ::testing::ValuesIn(kFifoCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Idc, FifoWriteToASilentDeviceFails) {
  busrig::run([](Board&) {
    ASSERT_EQ(idc_init(), 0);
    const uint16_t data[3] = {1, 2, 3};
    EXPECT_EQ(idc_write_fifo(0, 2, 0x60, 0, data, 3), IDC_ERR_BUS);
    EXPECT_EQ(busrig::log_count("IDC bus failure"), 1);
    const uint16_t v = 9;
    EXPECT_EQ(idc_write(0, 2, 0xa0, 0x02, &v, 1), IDC_OK);
  });
}

// ---- E-DDC ------------------------------------------------------------------------------

TEST(Idc, DdcReadUsesSegmentAndRestoresTheSpeed) {
  busrig::run([](Board& b) {
    ASSERT_EQ(idc_init(), 0);
    for (int i = 0; i < 256; ++i) b.edid->set_reg(i, static_cast<uint8_t>(i ^ 0x5a));
    // This mode differs from the one idc_init() leaves, so a driver that ended in the default mode
    // would be caught by the checks at the end.
    ASSERT_EQ(idc_set_speed(1, IDC_SPEED_FAST), IDC_OK);
    b.idc->bus[1].clear_trace();
    uint16_t out[4] = {};
    ASSERT_EQ(idc_ddc_read(1, 1, 0x80, out, 4), IDC_OK);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], (0x80 + i) ^ 0x5a);
    // Segment 1 goes to address 0x60, then offset 0x80 to 0xa0, then the read follows. Repeated
    // starts join the three parts, because in E-DDC a stop would set the segment back to 0.
    EXPECT_EQ(trace_text(b.idc->bus[1]), "S60+ W01+ Sa0+ W80+ Sa1+ Rda+ Rdb+ Rd8+ Rd9- P");
    EXPECT_EQ(b.ddc_segment->pointer(), 1u);
    EXPECT_EQ(idc_get_speed(1), IDC_SPEED_FAST);
    // With APB at 66 MHz this is 41 - 1 = 40, the fraction of 41.25 being cut off. Mode and
    // register are checked separately, since one could be restored without the other.
    const uint32_t fast = get_apb_bus_freq_hz() / 1'600'000u - 1u;
    EXPECT_EQ(b.idc->ctrl[1]->prescaler(), fast);
  });
}

TEST(Idc, DdcSegmentZeroWithoutSegmentPointer) {
  busrig::Options o;
  o.segment_pointer = false;
  busrig::run(
      [](Board& b) {
        ASSERT_EQ(idc_init(), 0);
        for (int i = 0; i < 8; ++i) b.edid->set_reg(i, static_cast<uint8_t>(0x10 + i));
        uint16_t out[2] = {};
        // Segment 0 is what a display without the pointer shows anyway, so the missing device must
        // not fail the read.
        EXPECT_EQ(idc_ddc_read(1, 0, 0x00, out, 2), IDC_OK);
        EXPECT_EQ(out[0], 0x10);
        EXPECT_EQ(out[1], 0x11);
        // A second segment cannot be reached without the pointer.
        EXPECT_EQ(idc_ddc_read(1, 1, 0x00, out, 2), IDC_ERR_BUS);
        EXPECT_EQ(idc_get_speed(1), IDC_SPEED_NORMAL);
      },
      o);
}

// ---- speed modes and clock changes --------------------------------------------------------

TEST(Idc, SpeedModesProgramThePrescaler) {
  busrig::run([](Board& b) {
    ASSERT_EQ(idc_init(), 0);
    const uint32_t apb = get_apb_bus_freq_hz();
    ASSERT_GT(apb, 0u);
    struct Row {
      uint8_t mode;
      uint32_t div;
    };
    // With APB at 66 MHz the prescaler values are 164, 40 and 1649. Mode 7 gets the same divisor
    // as mode 0, yet idc_get_speed() returns the 7 as it was given.
    const Row rows[] = {{1, 400'000u}, {2, 1'600'000u}, {0, 40'000u}, {7, 40'000u}};
    for (const Row& row : rows) {
      for (uint32_t c = 0; c < 2; ++c) {
        ASSERT_EQ(idc_set_speed(c, row.mode), IDC_OK);
        EXPECT_EQ(idc_get_speed(c), row.mode);
        EXPECT_EQ(b.idc->ctrl[c]->prescaler(), apb / row.div - 1) << int(row.mode);
      }
    }
    // After a clock change both controllers are enabled with the stored mode.
    b.idc->ctrl[0]->write(0x10, 4, 0);
    idc_clock_changed(nullptr, 1, 0);
    EXPECT_EQ(b.idc->ctrl[0]->prescaler(), apb / 40'000u - 1);
    EXPECT_TRUE(b.idc->ctrl[0]->enabled());
    EXPECT_TRUE(b.idc->ctrl[1]->enabled());
  });
}

TEST(Idc, InitCreatesSingleCountSemaphores) {
  busrig::run([](Board&) {
    ASSERT_EQ(idc_init(), 0);
    for (uint32_t c = 0; c < 2; ++c) {
      const IDC_CTRL* ctrl = idc_ctrl_info(c);
      ASSERT_NE(ctrl, nullptr);
      T_RSEM rs{};
      ASSERT_EQ(ref_sem(ctrl->sem, &rs), E_OK);
      // One free unit right after idc_init() means nobody holds the controller and the first
      // transfer can take it.
      EXPECT_EQ(rs.semcnt, 1u);
      // A stray release cannot admit a second holder.
      EXPECT_EQ(sig_sem(ctrl->sem), E_QOVR);
      EXPECT_EQ(idc_get_speed(c), IDC_SPEED_NORMAL);
    }
  });
}

}  // namespace
