// The tuning class against a tuning host on the cable: the command block's
// checks and their acknowledgements, the reply-again request, the camera
// facts, the image-pipeline parameters' round trips through the
// sensor-image manager, the statistics phases, and host-chosen lengths
// that must not reach past the buffers they name.
#include <gtest/gtest.h>

#include <cstring>

#include "src/arch/arch.h"
#include "src/img/filter/img_dsp.h"
#include "src/img/sensor/img_sensor.h"
#include "src/mwcore/mw_registry.h"
#include "src/usb/usb_aaa.h"
#include "src/usb/usb_mw.h"
#include "tests/fio/sd_rig.h"
#include "tests/usb/usb_rig.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t le32(const Bytes& v, std::size_t at) {
  return v[at] | std::uint32_t(v[at + 1]) << 8 | std::uint32_t(v[at + 2]) << 16 | std::uint32_t(v[at + 3]) << 24;
}
void put32(Bytes& v, std::size_t at, std::uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<std::uint8_t>(x >> (8 * i));
}
Bytes pattern(std::size_t n, unsigned seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 13 + seed + (i >> 7));
  return b;
}

int filter_apply(uint32_t, uint32_t, const void*, uint32_t) { return 0; }
int filter_cc_reg(const void*, uint32_t size) { return size == IS2_CC_REG_SIZE ? 0 : -1; }
const is2_filter_ops kOps = {filter_apply, filter_cc_reg};

const Bytes kOkReply = {0x50, 0x53, 0x52, 0x55, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const Bytes kErrReply = {0x50, 0x53, 0x52, 0x55, 0xff, 0xff, 0xff, 0xff, 16, 0, 0, 0, 0, 0, 0, 0};

class Tune : public ::testing::Test {
 protected:
  void SetUp() override {
    rig.boot(nullptr);
    int r = -2;
    rig.job([&] {
      mw_registry_reset();
      // A fresh boot: the filter layer's block from the last one is gone.
      img_dsp_reset();
      img_sensor_reset();
      int id = -1;
      ASSERT_EQ(mw_module_register_cell(MW_CELL_SENSOR_IMG, &img_sensor_module, &id), 0);
      img_sensor_set_filter_ops(&kOps);
      r = usb_mw_cmd(0xc3001001u, 0, 0);
    });
    ASSERT_EQ(r, 0) << sdtest::log();
    ASSERT_TRUE(rig.host().attach()) << rig.host().error() << sdtest::log();
  }
  void TearDown() override {
    rig.job([] { img_sensor_set_filter_ops(nullptr); });
  }

  static Bytes block(std::uint32_t word1, std::uint32_t param = 2, const std::vector<std::uint32_t>& sizes = {},
                     std::uint32_t sig = USRP_CMD_SIG) {
    Bytes b(32, 0);
    put32(b, 0, sig);
    put32(b, 4, word1);
    put32(b, 8, param);
    for (std::size_t i = 0; i < sizes.size() && i < 4; ++i) put32(b, 16 + 4 * i, sizes[i]);
    return b;
  }
  // A command with as many phases as sizes; the acknowledgement's status
  // (-1 when none came).
  int command(std::uint16_t code, const std::vector<std::uint32_t>& sizes = {}, std::uint32_t param = 2) {
    const std::uint32_t w1 = code | static_cast<std::uint32_t>(sizes.size()) << 16;
    return send_block(block(w1, param, sizes));
  }
  int send_block(const Bytes& b) {
    if (!rig.host().bulk_out(0x01, b).ok()) return -1;
    auto ack = rig.host().bulk_in(0x81, 8);
    if (!ack.ok() || ack.data.size() != 8 || le32(ack.data, 0) != USRP_ACK_SIG) return -1;
    return static_cast<int>(le32(ack.data, 4));
  }
  Bytes in(std::uint32_t n) {
    auto r = rig.host().bulk_in(0x81, n);
    return r.ok() ? r.data : Bytes{};
  }
  bool out(const Bytes& b) { return rig.host().bulk_out(0x01, b).ok(); }
  Bytes reply() { return in(16); }
  // No further transfer from the device within a short while.
  bool silent() {
    rig.host().timeout = 100 * sim::kMs;
    const bool quiet = rig.host().bulk_in(0x81, 16).timed_out;
    rig.host().timeout = 5 * sim::kSec;
    return quiet;
  }

  usbtest::Rig rig;
};

// The reply block is zero at power-up (each test runs in a process of its
// own): a reply-again request before any command gets 16 zero bytes.
TEST_F(Tune, ReplyAgainBeforeAnyCommandIsZero) {
  ASSERT_TRUE(out(block(USRP_REPLY_AGAIN, 0, {}, 0)));
  EXPECT_EQ(reply(), Bytes(16, 0));
}

// The checks in their order, each with its acknowledgement and log line;
// a refused command has no reply.
TEST_F(Tune, ChecksInOrderWithTheirLogLines) {
  struct Case {
    const char* what;
    Bytes blk;
    int status;
    const char* log;
  };
  const Case kCases[] = {
      {"signature", block(0x0100 | 1 << 16, 2, {4}, 0x12345678), STS_CMD_WRONG_SIGNATURE, ""},
      {"group 4", block(0x0400), STS_CMD_WRONG_GID, "[STS_CMD_WRONG_GID]gid:0x4"},
      {"id 6 of group 0", block(0x0006), STS_CMD_WRONG_ID, "[STS_CMD_WRONG_ID]cmd_id:0x6"},
      {"id 0x6e of group 3", block(0x036e), STS_CMD_WRONG_ID, "[STS_CMD_WRONG_ID]cmd_id:0x6e"},
      {"0x202 not supported", block(0x0202), STS_CMD_NOT_SUPPORTED, ""},
      {"count 5", block(0x0100 | 5 << 16, 2, {4}), STS_DATA_WRONG_COUNT,
       "[STS_DATA_WRONG_COUNT]cmd_id:0x0 ARM:1 HOST:5"},
      {"count 0 of 1", block(0x0100, 2, {9}), STS_DATA_WRONG_COUNT, "[STS_DATA_WRONG_COUNT]cmd_id:0x0 ARM:1 HOST:0"},
      {"size", block(0x0100 | 1 << 16, 2, {5}), STS_DATA_WRONG_SIZE, "[STS_DATA_WRONG_SIZE]cmd_id:0x0 ARM:4 HOST:5"},
  };
  for (const Case& c : kCases) {
    sdtest::clear_log();
    EXPECT_EQ(send_block(c.blk), c.status) << c.what;
    EXPECT_TRUE(silent()) << c.what << ": a refused command has no reply";
    if (*c.log) {
      EXPECT_EQ(sdtest::log_count(c.log), 1) << c.what << "\n" << sdtest::log();
    }
    EXPECT_EQ(sdtest::log_count("USB Ack failure, ignore command:0x"), 1) << c.what;
  }
  // Two mismatching sizes: status 6 and two lines.
  sdtest::clear_log();
  EXPECT_EQ(command(0x0101, {5, 6}), STS_DATA_WRONG_SIZE);
  EXPECT_EQ(sdtest::log_count("[STS_DATA_WRONG_SIZE]cmd_id:0x1 ARM:4 HOST:5"), 1);
  EXPECT_EQ(sdtest::log_count("[STS_DATA_WRONG_SIZE]cmd_id:0x1 ARM:4 HOST:6"), 1);
  // Bits 12-15 are ignored: 0x1300 is command 0x300.
  EXPECT_EQ(send_block(block(0x1300 | 1 << 16, 2, {8})), STS_OK);
  EXPECT_EQ(in(8).size(), 8u);
  EXPECT_EQ(reply(), kOkReply);
  // A block of 31 or 33 bytes is never acknowledged; the next one is.
  Bytes b31 = block(0x0100 | 1 << 16, 2, {4});
  b31.resize(31);
  ASSERT_TRUE(out(b31));
  EXPECT_TRUE(silent());
  EXPECT_EQ(command(0x0100, {4}), STS_OK);
  EXPECT_EQ(in(4), (Bytes{0xec, 0x13, 0, 0}));
  EXPECT_EQ(reply(), kOkReply);
}

TEST_F(Tune, ReplyAgainAndCameraFacts) {
  ASSERT_EQ(command(0x0002), STS_OK);  // failure reply
  EXPECT_EQ(reply(), kErrReply);
  ASSERT_TRUE(out(block(USRP_REPLY_AGAIN, 0, {}, 0)));
  EXPECT_EQ(reply(), kErrReply);
  ASSERT_EQ(command(0x0100, {4}), STS_OK);
  EXPECT_EQ(in(4), (Bytes{0xec, 0x13, 0, 0}));
  EXPECT_EQ(reply(), kOkReply);
  ASSERT_EQ(command(0x0101, {4, 4}), STS_OK);
  EXPECT_EQ(in(4), (Bytes{0x04, 0, 0x02, 0}));
  EXPECT_EQ(in(4), (Bytes{0x01, 0, 0, 0}));
  EXPECT_EQ(reply(), kOkReply);
  // 0x102 does nothing: the previous reply goes again.
  ASSERT_EQ(command(0x0002), STS_OK);
  EXPECT_EQ(reply(), kErrReply);
  ASSERT_EQ(command(0x0102, {20}), STS_OK);
  EXPECT_EQ(reply(), kErrReply);
}

// Image-pipeline parameters: what is set comes back from the get; the
// large tables go straight into the manager's own.
TEST_F(Tune, ParameterRoundTrips) {
  struct Case {
    std::uint16_t get, set;
    std::uint32_t size;
  };
  const Case kCases[] = {{0x30a, 0x30b, 1540}, {0x300, 0x301, 8}, {0x30c, 0x30d, 28}, {0x324, 0x325, 518},
                         {0x35e, 0x35f, 256},  {0x320, 0x321, 1}, {0x36c, 0x36d, 1}};
  unsigned seed = 1;
  for (const Case& c : kCases) {
    const Bytes v = pattern(c.size, seed++);
    ASSERT_EQ(command(c.set, {c.size}), STS_OK) << std::hex << c.set;
    ASSERT_TRUE(out(v));
    EXPECT_EQ(reply(), kOkReply) << std::hex << c.set << "\n" << sdtest::log();
    ASSERT_EQ(command(c.get, {c.size}), STS_OK);
    EXPECT_EQ(in(c.size), v) << std::hex << c.get;
    EXPECT_EQ(reply(), kOkReply);
  }
  // 0x36c reads what 0x35b set.
  ASSERT_EQ(command(0x35b, {1}), STS_OK);
  ASSERT_TRUE(out({0x5a}));
  EXPECT_EQ(reply(), kOkReply);
  ASSERT_EQ(command(0x36c, {1}), STS_OK);
  EXPECT_EQ(in(1), Bytes{0x5a});
  EXPECT_EQ(reply(), kOkReply);
  // Mode byte 0 is neither video nor still: the set fails, the get sends
  // an unfilled record with the success reply.
  ASSERT_EQ(command(0x301, {8}, 0), STS_OK);
  ASSERT_TRUE(out(pattern(8, 9)));
  EXPECT_EQ(reply(), kErrReply);
  ASSERT_EQ(command(0x300, {8}, 0), STS_OK);
  EXPECT_EQ(in(8), Bytes(8, 0));
  EXPECT_EQ(reply(), kOkReply);
}

TEST_F(Tune, ColourCorrectionTablesRoundTrip) {
  Bytes regs = pattern(18752, 3);
  put32(regs, 0, 1);
  put32(regs, 4, 1);
  put32(regs, 8, 18752);
  const Bytes table = pattern(17536, 5);
  // The still mode keeps its copy without the DSP.
  ASSERT_EQ(command(0x309, {4, 18752, 17536}, 1), STS_OK);
  ASSERT_TRUE(out({0, 0, 0, 0}));
  ASSERT_TRUE(out(regs));
  ASSERT_TRUE(out(table));
  EXPECT_EQ(reply(), kOkReply) << sdtest::log();
  ASSERT_EQ(command(0x308, {4, 18752, 17536}, 1), STS_OK);
  EXPECT_EQ(in(4).size(), 4u);
  EXPECT_EQ(in(18752), regs);
  EXPECT_EQ(in(17536), table);
  EXPECT_EQ(reply(), kOkReply);
}

TEST_F(Tune, VignetteTablesFollowAnEnabledRecord) {
  Bytes rec(20, 0);
  rec[0] = 1;
  rec[1] = 7;
  ASSERT_EQ(command(0x307, {1, 20}, 1), STS_OK);
  ASSERT_TRUE(out(rec));
  Bytes tables[4];
  for (unsigned i = 0; i < 4; ++i) {
    tables[i] = pattern(2178, 20 + i);
    ASSERT_TRUE(out(tables[i]));
  }
  EXPECT_EQ(reply(), kOkReply) << sdtest::log();
  ASSERT_EQ(command(0x306, {1, 20}, 1), STS_OK);
  const Bytes got = in(20);
  ASSERT_EQ(got.size(), 20u);
  EXPECT_EQ(got[0], 1);
  EXPECT_EQ(got[1], 7);
  for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(in(2178), tables[i]) << i;
  EXPECT_EQ(reply(), kOkReply);
}

// Fixed-pattern noise: the map phase fills the stored map up to its size;
// a longer count from the host is read, dropped and refused, and the
// bytes behind the map stay as they were.
TEST_F(Tune, FixedPatternNoiseMapIsBoundedByTheStoredSize) {
  std::uint32_t map_bus = 0;
  std::uint8_t* map = nullptr;
  constexpr std::uint32_t kMap = 256 * 4;  // mode 1, width 200 (rounded to 256), height 4
  rig.job([&] {
    map = static_cast<std::uint8_t*>(dram_ptr(0xc0000000u + 0x07000000u));
    ASSERT_NE(map, nullptr);
    std::memset(map, 0xee, kMap + 64);
    map_bus = dram_bus(map);
    std::uint8_t rec[16] = {1, 0, 200, 0, 4, 0, 0, 0};
    for (int i = 0; i < 4; ++i) rec[8 + i] = static_cast<std::uint8_t>(map_bus >> (8 * i));
    ASSERT_EQ(QMV_sensor_img_cmd(IS2_CONFIG_FPN_LEVEL, 1, mw_arg_of(rec)), 0);
  });
  const Bytes good = pattern(kMap, 7);
  Bytes head(16, 0);
  head[0] = 1;
  ASSERT_EQ(command(0x323, {16, 1024, kMap}, 1), STS_OK);
  ASSERT_TRUE(out(head));
  ASSERT_TRUE(out(good));
  EXPECT_EQ(reply(), kOkReply) << sdtest::log();
  ASSERT_EQ(command(0x322, {16, 1024, kMap}, 1), STS_OK);
  const Bytes rec = in(16);
  ASSERT_EQ(rec.size(), 16u);
  EXPECT_EQ(rec[0], 1);
  EXPECT_EQ(in(kMap), good);
  EXPECT_EQ(reply(), kOkReply);
  // A count beyond the map.
  ASSERT_EQ(command(0x323, {16, 1024, kMap + 64}, 1), STS_OK);
  ASSERT_TRUE(out(head));
  ASSERT_TRUE(out(pattern(kMap + 64, 1)));
  EXPECT_EQ(reply(), kErrReply);
  EXPECT_TRUE(std::equal(good.begin(), good.end(), map)) << "the map was changed by a refused phase";
  for (unsigned i = 0; i < 64; ++i) ASSERT_EQ(map[kMap + i], 0xee) << "written past the map at " << i;
  // Mode byte 0: correction off, no map phase.
  ASSERT_EQ(command(0x323, {16, 1024, 0}, 1), STS_OK);
  ASSERT_TRUE(out(Bytes(16, 0)));
  EXPECT_EQ(reply(), kOkReply);
  ASSERT_EQ(command(0x322, {16, 1024, 0}, 1), STS_OK);
  EXPECT_EQ(in(16)[0], 0);
  EXPECT_EQ(reply(), kOkReply);
}

TEST_F(Tune, StatisticsAndTransferBufferLengths) {
  ASSERT_EQ(command(0x205, {2048, 12416}), STS_OK);
  EXPECT_EQ(in(2048).size(), 2048u);
  EXPECT_EQ(in(12416).size(), 12416u);
  EXPECT_EQ(reply(), kOkReply);
  // The transfer buffer: at most its 128 KiB; a longer length has no
  // data phase, the failure reply comes in its place.
  ASSERT_EQ(command(0x005, {0x20000}), STS_OK);
  EXPECT_EQ(in(0x20000), Bytes(0x20000, 0));
  EXPECT_EQ(reply(), kOkReply);
  ASSERT_EQ(command(0x005, {0x20001}), STS_OK);
  EXPECT_EQ(in(0x20001), kErrReply);
  // The tuning link goes on.
  ASSERT_EQ(command(0x0100, {4}), STS_OK);
  EXPECT_EQ(in(4), (Bytes{0xec, 0x13, 0, 0}));
  EXPECT_EQ(reply(), kOkReply);
}

// The raw picture (0x003) and the current picture's buffers (0x004) are
// the DSP's only while it encodes: outside that mode there is no data
// phase, the failure reply comes in its place, and the link goes on.
TEST_F(Tune, DspPictureBuffersOnlyWhileEncoding) {
  ASSERT_EQ(command(0x003, {4096}), STS_OK);
  EXPECT_EQ(in(4096), kErrReply);
  ASSERT_EQ(command(0x004, {4096, 2048}), STS_OK);
  EXPECT_EQ(in(4096), kErrReply);
  ASSERT_EQ(command(0x0100, {4}), STS_OK);
  EXPECT_EQ(in(4), (Bytes{0xec, 0x13, 0, 0}));
  EXPECT_EQ(reply(), kOkReply);
}

TEST_F(Tune, StopEndsTheTaskAndAStartMakesANewOne) {
  int16_t first = 0, after = -1;
  rig.job([&] { first = usb_aaa_task_id(); });
  EXPECT_GT(first, 0);
  int r = -2;
  rig.job([&] {
    r = usb_mw_cmd(0xc3001007u, 0, 0);
    after = usb_aaa_task_id();
  });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(after, 0);
}

}  // namespace
