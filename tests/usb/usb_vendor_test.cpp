// The vendor classes against the host: the SIMPLE loop-back class and the
// BITSTREAM class with its file transfers.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "src/usb/usb_bitstream.h"
#include "src/usb/usb_mw.h"
#include "tests/fio/sd_rig.h"
#include "tests/usb/usb_rig.h"

namespace {

// Does no bounds check, unlike a reader that tolerates short replies; callers must first assert
// that the reply has its 16 bytes.
std::uint32_t le32(const std::vector<std::uint8_t>& v, std::size_t at) {
  return v[at] | std::uint32_t(v[at + 1]) << 8 | std::uint32_t(v[at + 2]) << 16 | std::uint32_t(v[at + 3]) << 24;
}
// Commands and responses share this form of four little-endian words. A len of 16384, or 0x4000,
// puts 0x00, 0x40, 0, 0 at offset 8.
std::vector<std::uint8_t> block(std::uint32_t w0, std::uint32_t code, std::uint32_t len, std::uint32_t w3) {
  std::vector<std::uint8_t> b(16);
  const std::uint32_t w[4] = {w0, code, len, w3};
  for (int i = 0; i < 16; ++i) b[i] = static_cast<std::uint8_t>(w[i / 4] >> (8 * (i % 4)));
  return b;
}

class Vendor : public ::testing::Test {
 protected:
  // The code picks the class to start. A failed ASSERT here returns from start() alone, so the
  // calling test still runs on after recording the failure.
  void start(std::uint32_t code) {
    rig.boot(nullptr);
    int r = -2;
    rig.job([&] { r = usb_mw_cmd(code, 0, 0); });
    ASSERT_EQ(r, 0) << sdtest::log();
    ASSERT_TRUE(rig.host().attach()) << rig.host().error() << sdtest::log();
  }
  usbtest::Rig rig;
};

TEST_F(Vendor, SimpleClassDescriptorsAndLoopBack) {
  start(0xc3001003u);
  board::UsbHost& h = rig.host();
  const std::vector<std::uint8_t> config = {0x09, 0x02, 0x2e, 0x00, 0x01, 0x01, 0x00, 0xc0, 0x02, 0x09, 0x04, 0x00,
                                            0x00, 0x04, 0xff, 0xff, 0x00, 0x00, 0x07, 0x05, 0x01, 0x02, 0x00, 0x02,
                                            0x00, 0x07, 0x05, 0x81, 0x02, 0x00, 0x02, 0x00, 0x07, 0x05, 0x02, 0x03,
                                            0x40, 0x00, 0x10, 0x07, 0x05, 0x82, 0x03, 0x40, 0x00, 0x10};
  // The total length 0x2e is 46: 9 for the configuration, 9 for the interface and 7 for each of
  // four endpoints. 0x01 and 0x81 are bulk with 512-byte packets, 0x02 and 0x82 interrupt with 64.
  EXPECT_EQ(h.device().config, config);
  EXPECT_EQ(h.device().product, "Tsra Simple Class");
  EXPECT_EQ(h.device().manufacturer, "TSRA");
  EXPECT_EQ(h.device().product_id, 0x0001);

  // A read before any write gets nothing.
  ASSERT_TRUE(h.bulk_out(0x01, block(0x67023A45u, 0xABC, 16, 0x98FDC5BAu)).ok());
  // No reply is expected, so the wait is cut to 20 ms and put back afterwards for the real
  // transfers.
  h.timeout = 20 * sim::kMs;
  EXPECT_TRUE(h.bulk_in(0x81, 16).timed_out);
  h.timeout = 5 * sim::kSec;
  EXPECT_EQ(sdtest::log_count("No data in buffer now"), 1);

  std::vector<std::uint8_t> data(16384);
  // i * 7 alone repeats every 256 bytes; adding i >> 8 makes each of the 64 stretches different,
  // so swapped or repeated packets are noticed.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
  ASSERT_TRUE(h.bulk_out(0x01, block(0x67023A45u, 0x123, 16384, 0x98FDC5BAu)).ok());
  ASSERT_TRUE(h.bulk_out(0x01, data).ok());
  auto resp = h.bulk_in(0x81, 16);
  ASSERT_TRUE(resp.ok());
  // The codes are crossed: a write sent with 0x123 is answered with 0xABC, and the read below,
  // sent with 0xABC, with 0x123.
  EXPECT_EQ(resp.data, block(0x67023A45u, 0xABC, 16384, 0x98FDC5BAu));
  // Word 0 damaged, word 3 right: still a command.
  ASSERT_TRUE(h.bulk_out(0x01, block(0x11111111u, 0xABC, 16384, 0x98FDC5BAu)).ok());
  // On a read the data comes first and the response block after it, so the two bulk-in calls
  // cannot change places.
  auto back = h.bulk_in(0x81, 16384);
  ASSERT_TRUE(back.ok());
  EXPECT_TRUE(back.data == data) << "the bytes came back changed";
  resp = h.bulk_in(0x81, 16);
  ASSERT_TRUE(resp.ok());
  EXPECT_EQ(resp.data, block(0x67023A45u, 0x123, 16384, 0x98FDC5BAu));
  // Too long.
  ASSERT_TRUE(h.bulk_out(0x01, block(0x67023A45u, 0xABC, 16385, 0x98FDC5BAu)).ok());
  // With no response to wait for, the device needs this time to handle the command before the log
  // is checked. 16385 is one more than the length accepted above.
  rig.run(20 * sim::kMs);
  EXPECT_EQ(sdtest::log_count("You request too much data"), 1);

  // Vendor requests on endpoint 0: up to 256 bytes of the control buffer.
  std::vector<std::uint8_t> eight = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_TRUE(h.control(0x40, 0x01, 0, 0, 8, eight).ok());
  auto four = h.control(0xc0, 0x02, 0, 0, 4);
  ASSERT_TRUE(four.ok());
  EXPECT_EQ(four.data, std::vector<std::uint8_t>({1, 2, 3, 4}));
  EXPECT_TRUE(h.control(0xc0, 0x02, 0, 0, 0).ok());
  // More than the control buffer: refused, nothing written past it.
  EXPECT_EQ(h.control(0x40, 0x01, 0, 0, 300, std::vector<std::uint8_t>(300, 9)).r, sim::UsbResult::kStall);
  auto big = h.control(0xc0, 0x02, 0, 0, 1024);
  ASSERT_TRUE(big.ok());
  // An oversized read is cut to the 256-byte buffer, where an oversized write stalls. The first
  // byte is still 1, so the refused 300 bytes of 9 did not overwrite it.
  EXPECT_EQ(big.data.size(), 256u);
  EXPECT_EQ(big.data[0], 1);
}

TEST_F(Vendor, BitstreamClassServesTheFileCalls) {
  start(0xc3001002u);
  board::UsbHost& h = rig.host();
  const std::vector<std::uint8_t> config = {0x09, 0x02, 0x20, 0x00, 0x01, 0x01, 0x00, 0xc0, 0x02, 0x09, 0x04,
                                            0x00, 0x00, 0x02, 0xff, 0xff, 0x00, 0x00, 0x07, 0x05, 0x01, 0x02,
                                            0x00, 0x02, 0x00, 0x07, 0x05, 0x81, 0x02, 0x00, 0x02, 0x00};
  EXPECT_EQ(h.device().config, config);
  EXPECT_EQ(h.device().product, "PrUSB Sample Class");
  // A poll with nothing pending; the parameters; the check.
  auto r = h.bitstream_cmd(0x1000Fu);
  ASSERT_EQ(r.size(), 16u);
  EXPECT_EQ(le32(r, 0), 0x55525350u);
  // Word 1 is the reply's code, and 0 means no file call is pending. For the two commands below it
  // is the command plus one: 0x1000 gives 0x1001.
  EXPECT_EQ(le32(r, 4), 0u);
  r = h.bitstream_cmd(0x1000u, {1, 2, 3, 4, 5, 6});
  ASSERT_EQ(r.size(), 16u);
  EXPECT_EQ(le32(r, 4), 0x1001u);
  EXPECT_EQ(usb_bitstream_params()[5], 6u);
  EXPECT_EQ(std::count(rig.messages().begin(), rig.messages().end(), 0xe2000001u), 0)
      << "the rig's table is the notification table; the class posts through the system callbacks";
  r = h.bitstream_cmd(0xF000u);
  ASSERT_EQ(r.size(), 16u);
  EXPECT_EQ(le32(r, 4), 0xF001u);
  // Unknown commands, a 31-byte block, a block with one bit off, and the
  // reboot and key commands the firmware did not allow: no reply.
  EXPECT_TRUE(h.bitstream_cmd(0x4000u).empty());
  EXPECT_TRUE(h.bitstream_cmd(0x2000u).empty());
  EXPECT_TRUE(h.bitstream_cmd(0x3000u).empty());
  EXPECT_EQ(sdtest::log_count("System rebooting"), 0);
  // Carries the code 0x1000F at offset 4, the poll answered above, but is one byte short of 32.
  // The 32-byte block after it has the same code and one flipped signature bit.
  std::vector<std::uint8_t> b31(31, 0);
  const std::uint8_t sig[4] = {0x44, 0x4d, 0x43, 0x55};
  std::memcpy(b31.data(), sig, 4);
  b31[4] = 0x0f;
  b31[6] = 0x01;
  ASSERT_TRUE(h.bulk_out(0x01, b31).ok());
  h.timeout = 30 * sim::kMs;
  EXPECT_TRUE(h.bulk_in(0x81, 16).timed_out);
  std::vector<std::uint8_t> bad(32, 0);
  std::memcpy(bad.data(), sig, 4);
  bad[0] ^= 0x01;
  bad[4] = 0x0f;
  bad[6] = 0x01;
  ASSERT_TRUE(h.bulk_out(0x01, bad).ok());
  EXPECT_TRUE(h.bulk_in(0x81, 16).timed_out);
  h.timeout = 5 * sim::kSec;

  // The file calls, served from a temporary directory.
  const std::string dir = fstest::scratch("usbfile");
  std::filesystem::create_directories(dir);
  std::vector<std::uint8_t> payload(50000);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i ^ (i >> 7));
  // -5 is neither a result the calls are expected to give nor their failure value -1, so a step
  // that never ran is recognisable.
  int wid = -5, wrote = -5, closed = -5, rid = -5, got = -5;
  std::int32_t size = -5;
  std::vector<std::uint8_t> readback(payload.size(), 0);
  // Must not block the test thread: the file calls wait for the host, and serve_usbfile() below
  // plays the host from this thread until the job is done.
  rig.job_async([&] {
    wid = usbfile_open("clip.bin", "w");
    wrote = usbfile_write(payload.data(), static_cast<std::uint32_t>(payload.size()), wid);
    closed = usbfile_close(wid);
    rid = usbfile_open("clip.bin", "r");
    size = usbfile_size(rid);
    got = usbfile_read(readback.data(), static_cast<std::uint32_t>(readback.size()), rid);
    usbfile_close(rid);
  });
  const int served = h.serve_usbfile(
      dir, [&] { return rig.job_done(); }, 20 * sim::kSec);
  // One request per call, the 50000-byte write and read included: open, write, close, open, size,
  // read, close.
  EXPECT_EQ(served, 7);
  ASSERT_TRUE(rig.job_done());
  EXPECT_GT(wid, 0);
  EXPECT_EQ(wrote, 50000);
  EXPECT_EQ(closed, 0);
  EXPECT_GT(rid, 0);
  EXPECT_EQ(size, 50000);
  EXPECT_EQ(got, 50000);
  EXPECT_TRUE(readback == payload);
  const std::string on_host = fstest::read_file(dir + "/clip.bin");
  // Compares the host's copy directly, since the read-back alone would also match if both
  // directions altered the bytes in a way that cancels out.
  EXPECT_EQ(on_host, std::string(payload.begin(), payload.end()));

  // A call nobody serves comes back with -1 within its time-out; a name
  // longer than 127 characters is refused at once.
  int lone = 0, longname = 0;
  // Run as a plain job because nobody serves the host side here; the first call has to end by its
  // own time-out. The 128-character name is one over the limit.
  rig.job([&] {
    lone = usbfile_open("nobody.bin", "r");
    longname = usbfile_open(std::string(128, 'x').c_str(), "r");
  });
  EXPECT_EQ(lone, -1);
  EXPECT_EQ(longname, -1);
}

}  // namespace
