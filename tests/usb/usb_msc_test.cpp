// Mass storage end to end: the class started through the USB component,
// a host that enumerates it and reads and writes its logical units, the
// images checked with fsck.fat and mtools.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "src/usb/msc_mount.h"
#include "src/usb/usb_class.h"
#include "src/usb/usb_mw.h"
#include "tests/fio/sd_rig.h"
#include "tests/usb/usb_rig.h"

namespace {

using usbtest::RamMedium;

// A FAT volume labelled "DV" with a camera folder and one movie, as an
// image in memory.
RamMedium fat_medium(const std::string& name, std::uint32_t kib = 8192) {
  RamMedium m;
  const std::string img = fstest::scratch(name + ".img");
  if (!usbtest::need_tool("mkfs.fat", "dosfstools") || !usbtest::need_tool("mcopy", "mtools")) return m;
  const std::string movie = fstest::scratch(name + "_movie.bin");
  std::string bytes(300000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  fstest::write_file(movie, bytes);
  const auto r =
      fstest::run("rm -f " + img + " && mkfs.fat -C -n DV " + img + " " + std::to_string(kib) + " && mmd -i " + img +
                  " ::/DCIM ::/DCIM/100MEDIA && mcopy -i " + img + " " + movie + " ::/DCIM/100MEDIA/MOV_0001.MP4");
  EXPECT_EQ(r.status, 0) << r.output;
  const std::string data = fstest::read_file(img);
  m.blocks.assign(data.begin(), data.end());
  return m;
}

std::string md5(const std::string& path) {
  const auto r = fstest::run("md5sum " + path + " | cut -d' ' -f1");
  return r.output;
}

class Msc : public ::testing::Test {
 protected:
  void start(RamMedium* a, RamMedium* g = nullptr, bool g_wp = true) {
    rig.boot(a, g);
    int r = -2;
    rig.job([&] {
      msc_unmount_all();
      if (a) msc_mount(0);
      if (g) {
        msc_set_drive_wp(6, g_wp ? 1 : 0);
        msc_mount(6);
      }
      r = usb_mw_cmd(0xc3001000u, 0, 0);
    });
    ASSERT_EQ(r, 0) << sdtest::log();
  }
  usbtest::Rig rig;
};

TEST_F(Msc, EnumeratesWithTheMassStorageDescriptors) {
  RamMedium a = fat_medium("enum");
  start(&a);
  ASSERT_TRUE(rig.host().attach()) << rig.host().error() << "\n" << sdtest::log();
  const auto& d = rig.host().device();
  const std::vector<std::uint8_t> device = {0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, 0x56,
                                            0x42, 0x17, 0xa2, 0x00, 0x00, 0x01, 0x02, 0x03, 0x01};
  EXPECT_EQ(d.device, device);
  const std::vector<std::uint8_t> config = {0x09, 0x02, 0x20, 0x00, 0x01, 0x01, 0x00, 0xc0, 0x02, 0x09, 0x04,
                                            0x00, 0x00, 0x02, 0x08, 0x06, 0x50, 0x00, 0x07, 0x05, 0x01, 0x02,
                                            0x00, 0x02, 0x00, 0x07, 0x05, 0x81, 0x02, 0x00, 0x02, 0x00};
  EXPECT_EQ(d.config, config);
  ASSERT_EQ(d.other_speed.size(), 32u);
  EXPECT_EQ(d.other_speed[1], 0x07);
  EXPECT_EQ(d.other_speed[22], 0x40) << "full-speed bulk packets of 64 bytes";
  EXPECT_EQ(d.product, "Storage");
  EXPECT_EQ(d.serial, "123456789ABC");
  EXPECT_EQ(d.manufacturer, "");
  EXPECT_EQ(rig.host().max_lun(), 0);
  EXPECT_NE(rig.host().describe().find("bInterfaceClass 8"), std::string::npos) << rig.host().describe();
  // The class driver started when the host selected the configuration.
  EXPECT_EQ(std::count(rig.messages().begin(), rig.messages().end(), 0xe7000202u), 1);
}

TEST_F(Msc, ImageOfLunZeroIsTheVolumeAndWritesComeBack) {
  if (!usbtest::need_tool("fsck.fat", "dosfstools")) return;
  RamMedium a = fat_medium("dump");
  start(&a);
  ASSERT_TRUE(rig.host().attach()) << rig.host().error();
  const std::string img = fstest::scratch("lun0.img");
  ASSERT_TRUE(rig.host().dump_lun(0, img)) << rig.host().error() << sdtest::log();
  auto fsck = fstest::run("fsck.fat -n " + img);
  EXPECT_EQ(fsck.status, 0) << fsck.output;
  auto dir = fstest::run("mdir -i " + img + " ::/DCIM/100MEDIA");
  EXPECT_EQ(dir.status, 0) << dir.output;
  EXPECT_NE(dir.output.find("MOV_0001 MP4"), std::string::npos) << dir.output;
  auto label = fstest::run("mlabel -i " + img + " -s ::");
  EXPECT_NE(label.output.find("DV"), std::string::npos) << label.output;

  // A file added on the host side goes back by WRITE(10), only the blocks
  // that changed.
  const std::string extra = fstest::scratch("note.txt");
  fstest::write_file(extra, std::string(70000, 'n') + "end\n");
  ASSERT_EQ(fstest::run("mcopy -i " + img + " " + extra + " ::/NOTE.TXT").status, 0);
  const long written = rig.host().write_back(0, img);
  ASSERT_GT(written, 0) << rig.host().error() << sdtest::log();
  EXPECT_LT(written, 400) << "only changed blocks";
  const std::string back = fstest::scratch("medium_after.img");
  fstest::write_file(back, std::string(a.blocks.begin(), a.blocks.end()));
  EXPECT_EQ(md5(back), md5(img));
  auto copy = fstest::run("mtype -i " + back + " ::/NOTE.TXT | md5sum");
  EXPECT_EQ(copy.output, fstest::run("md5sum < " + extra).output);
}

}  // namespace

namespace {

std::vector<std::uint8_t> tur() { return {0x00, 0, 0, 0, 0, 0}; }

class MscUnits : public Msc {
 protected:
  // The first command after the class start reports the new medium once.
  void settle(std::uint8_t lun) {
    for (int i = 0; i < 3; ++i) {
      auto s = rig.host().scsi(lun, tur(), false, 0);
      if (s.transport_ok && s.status == 0) return;
      rig.host().request_sense(lun);
    }
    ADD_FAILURE() << "LUN " << int(lun) << " never became ready";
  }
};

TEST_F(MscUnits, MediumChangesAnswerNotReadyThenUnitAttention) {
  RamMedium a = fat_medium("change", 2048);
  start(&a);
  ASSERT_TRUE(rig.host().attach()) << rig.host().error();
  settle(0);
  // Pulled: every command says no medium.
  a.present = false;
  rig.card_event(0, 2);
  for (int i = 0; i < 2; ++i) {
    auto s = rig.host().scsi(0, tur(), false, 0);
    ASSERT_TRUE(s.transport_ok);
    EXPECT_EQ(s.status, 1);
    const auto se = rig.host().request_sense(0);
    EXPECT_EQ(se.key, 0x02);
    EXPECT_EQ(se.asc, 0x3a);
  }
  std::uint32_t blocks = 0, bs = 0;
  EXPECT_FALSE(rig.host().read_capacity(0, &blocks, &bs));
  // Back in: the next command reports the change, then the unit is ready.
  a.present = true;
  rig.card_event(0, 1);
  auto s = rig.host().scsi(0, tur(), false, 0);
  EXPECT_EQ(s.status, 1);
  const auto se = rig.host().request_sense(0);
  EXPECT_EQ(se.key, 0x06);
  EXPECT_EQ(se.asc, 0x28);
  s = rig.host().scsi(0, tur(), false, 0);
  EXPECT_EQ(s.status, 0);
  EXPECT_TRUE(rig.host().read_capacity(0, &blocks, &bs));
  EXPECT_EQ(blocks, 2048u * 2);
  EXPECT_EQ(bs, 512u);
}

TEST_F(MscUnits, ThreeDrivesAndAWriteProtectedG) {
  RamMedium a = fat_medium("three_a", 1024);
  RamMedium g = fat_medium("three_g", 1024);
  rig.boot(&a, &g);
  int r = -2;
  rig.job([&] {
    msc_unmount_all();
    msc_mount(0);
    msc_mount(3);  // the card slot, no card in it
    msc_set_drive_wp(6, 1);
    msc_mount(6);
    r = usb_mw_cmd(0xc3001000u, 0, 0);
  });
  ASSERT_EQ(r, 0);
  ASSERT_TRUE(rig.host().attach()) << rig.host().error();
  EXPECT_EQ(rig.host().max_lun(), 2);
  // Get Max LUN with wLength 2 is not the request: stalled.
  EXPECT_EQ(rig.host().control(0xa1, 0xfe, 0, 0, 2).r, sim::UsbResult::kStall);
  settle(2);
  auto mode = rig.host().scsi(2, {0x1a, 0, 0x3f, 0, 192, 0}, true, 192);
  ASSERT_TRUE(mode.transport_ok);
  ASSERT_EQ(mode.status, 0);
  ASSERT_GE(mode.data.size(), 4u);
  EXPECT_EQ(mode.data[2] & 0x80, 0x80) << "write-protected";
  auto mode_a = rig.host().scsi(0, {0x1a, 0, 0x3f, 0, 192, 0}, true, 192);
  settle(0);
  mode_a = rig.host().scsi(0, {0x1a, 0, 0x3f, 0, 192, 0}, true, 192);
  ASSERT_GE(mode_a.data.size(), 4u);
  EXPECT_EQ(mode_a.data[2] & 0x80, 0);
  const std::vector<std::uint8_t> before = g.blocks;
  std::vector<std::uint8_t> junk(512, 0xee);
  EXPECT_FALSE(rig.host().write_blocks(2, 0, junk.data(), 1, 512));
  const auto se = rig.host().request_sense(2);
  EXPECT_EQ(se.key, 0x07);
  EXPECT_EQ(se.asc, 0x27);
  EXPECT_TRUE(g.blocks == before) << "G: was written";
  // LUN 1 is the empty card slot.
  auto s = rig.host().scsi(1, tur(), false, 0);
  EXPECT_EQ(s.status, 1);
  EXPECT_EQ(rig.host().request_sense(1).asc, 0x3a);
  const std::string luns = rig.host().list_luns();
  EXPECT_NE(luns.find("LUN 2: disk removable \"\" \"Storage\" \"v1.0\", 2048 blocks of 512 bytes"), std::string::npos)
      << luns;
}

TEST_F(MscUnits, SecondStartIsRefusedAndStopGivesTheDrivesBack) {
  RamMedium a = fat_medium("restart", 1024);
  start(&a);
  int again = 0, running = 0, stop = -2, after = -2, stop2 = 0;
  rig.job([&] {
    again = usb_mw_cmd(0xc3001000u, 0, 0);
    running = usb_mw_cmd(0xc300100bu, 0, 0);
  });
  EXPECT_EQ(again, -1);
  EXPECT_EQ(running, 1);
  EXPECT_EQ(sdtest::log_count("Please stop running class before start MSC class"), 1);
  ASSERT_TRUE(rig.host().attach()) << rig.host().error();
  rig.host().detach();
  rig.run(100 * sim::kMs);
  rig.job([&] {
    stop = usb_mw_cmd(0xc3001007u, 0, 0);
    after = usb_mw_cmd(0xc300100bu, 0, 0);
    stop2 = usb_mw_cmd(0xc3001007u, 0, 0);
  });
  EXPECT_EQ(stop, 0) << sdtest::log();
  EXPECT_EQ(after, 0);
  EXPECT_EQ(stop2, -1);
  EXPECT_EQ(sdtest::log_count("Finalize USB Mass Storage Class"), 1);
  // The class terminated when the cable went.
  EXPECT_EQ(std::count(rig.messages().begin(), rig.messages().end(), 0xe7000203u), 1);
}

}  // namespace

#include "kit/kernel/include/kernel.h"
#include "src/usb/usb_cable_det.h"
#include "src/usb/usb_class.h"
#include "src/usb/usb_os.h"

namespace {

std::size_t count_of(const std::vector<std::uint32_t>& v, std::uint32_t w) {
  return static_cast<std::size_t>(std::count(v.begin(), v.end(), w));
}

TEST(UsbCable, APlugOfAtLeastThePollPeriodGivesOneInAndOneOut) {
  usbtest::Rig rig;
  rig.boot(nullptr);
  int r = -2;
  rig.job([&] { r = usb_cable_init(); });
  ASSERT_EQ(r, 0);
  rig.run(50 * sim::kMs);
  rig.udc().plug(true);
  rig.run(310 * sim::kMs);
  rig.udc().unplug();
  rig.run(700 * sim::kMs);
  EXPECT_EQ(count_of(rig.messages(), 0xe1000001u), 1u);
  EXPECT_EQ(count_of(rig.messages(), 0xe1000000u), 1u);
  EXPECT_EQ(sdtest::log_count("usb cable is inserted"), 1);
  EXPECT_EQ(sdtest::log_count("usb cable is removed"), 1);
}

// A transfer submitted at bus-speed code 0 (high speed) waits 1 ms before
// the stack starts it; at full speed (code 1) it does not wait. The pipe
// is the bulk OUT pipe, whose command-block receive the storage task keeps
// pending, so that the stack refuses this second one after the wait.
TEST_F(MscUnits, SubmissionWaitsOneMillisecondAtHighSpeedOnly) {
  struct Row {
    bool high;
    int speed_code;
    std::uint32_t min_ms, max_ms;
  };
  for (const Row& row : {Row{true, 0, 1, 2}, Row{false, 1, 0, 0}}) {
    SCOPED_TRACE(row.high ? "high speed" : "full speed");
    usbtest::Rig r2;
    RamMedium a = fat_medium(row.high ? "wait_hs" : "wait_fs", 2048);
    r2.boot(&a);
    int started = -2;
    r2.job([&] {
      msc_unmount_all();
      msc_mount(0);
      started = usb_mw_cmd(0xc3001000u, 0, 0);
    });
    ASSERT_EQ(started, 0) << sdtest::log();
    ASSERT_TRUE(r2.host().attach(row.high)) << r2.host().error();
    for (int i = 0; i < 3; ++i) {
      auto st = r2.host().scsi(0, tur(), false, 0);
      if (st.transport_ok && st.status == 0) break;
      r2.host().request_sense(0);
    }
    int code = -2, rc = 0;
    SYSTIM t0{}, t1{};
    r2.job([&] {
      code = usb_mw_cmd(0xc3001010u, 0, 0);
      alignas(32) static std::uint8_t buf[512];
      std::uint8_t st = 0;
      std::uint32_t n = 0;
      usb_xfer_req req{};
      req.pipe = 2;
      req.buffer = buf;
      req.length = sizeof buf;
      req.status = &st;
      req.transferred = &n;
      get_tim(&t0);
      rc = usb_xfer_submit(&req);
      get_tim(&t1);
    });
    EXPECT_EQ(code, row.speed_code);
    EXPECT_EQ(rc, USB_ERR_PARAM) << "the pipe's own receive is pending";
    EXPECT_GE(t1.ltime - t0.ltime, row.min_ms);
    EXPECT_LE(t1.ltime - t0.ltime, row.max_ms);
  }
}

// Host input that does not follow the standards: stalls and SCSI errors,
// and the unit goes on serving afterwards.
TEST_F(MscUnits, BadHostInput) {
  RamMedium a = fat_medium("bad", 2048);
  const std::vector<std::uint8_t> pristine = a.blocks;
  start(&a);
  board::UsbHost& h = rig.host();
  ASSERT_TRUE(h.attach()) << h.error();
  settle(0);
  // Descriptor requests longer than any buffer give the descriptor.
  auto cfg = h.control(0x80, 6, 0x0200, 0, 0xffff);
  ASSERT_TRUE(cfg.ok());
  EXPECT_EQ(cfg.data.size(), 32u);
  auto str = h.control(0x80, 6, 0x0302, 0x0409, 0xffff);
  ASSERT_TRUE(str.ok());
  EXPECT_EQ(str.data.size(), 16u);
  EXPECT_EQ(h.control(0x80, 6, 0x0304, 0x0409, 255).r, sim::UsbResult::kStall) << "no string 4";
  // Class and vendor requests it does not know, with data larger than
  // endpoint 0's buffers: stalled.
  EXPECT_EQ(h.control(0x21, 0x01, 0, 0, 4096, std::vector<std::uint8_t>(4096, 1)).r, sim::UsbResult::kStall);
  EXPECT_EQ(h.control(0xc0, 0x33, 0, 0, 0xffff).r, sim::UsbResult::kStall);
  EXPECT_EQ(h.control(0x21, 0xff, 1, 0, 0).r, sim::UsbResult::kStall) << "reset with wValue 1";

  // Command blocks with a wrong signature or length: both bulk endpoints
  // halt and stay halted until the Bulk-Only reset.
  for (const std::size_t len : {31u, 32u, 30u}) {
    std::vector<std::uint8_t> cbw(len, 0);
    const std::uint32_t sig = len == 31 ? 0x43425356u : 0x43425355u;
    for (int i = 0; i < 4; ++i) cbw[i] = static_cast<std::uint8_t>(sig >> (8 * i));
    cbw[14] = 6;
    ASSERT_TRUE(h.bulk_out(0x01, cbw).ok());
    EXPECT_EQ(h.bulk_in(0x81, 13).r, sim::UsbResult::kStall) << len;
    // A clear of the halt alone does not end it.
    EXPECT_TRUE(h.control(0x02, 1, 0, 0x81, 0).ok());
    EXPECT_EQ(h.bulk_in(0x81, 13).r, sim::UsbResult::kStall) << len;
    EXPECT_TRUE(h.reset_recovery());
    auto inq = h.scsi(0, {0x12, 0, 0, 0, 36, 0}, true, 36);
    EXPECT_TRUE(inq.transport_ok) << len;
    EXPECT_EQ(inq.status, 0);
    EXPECT_EQ(inq.data.size(), 36u);
  }
  // Blocks past the end.
  std::vector<std::uint8_t> data;
  EXPECT_FALSE(h.read_blocks(0, 4095, 2, 512, &data));
  auto se = h.request_sense(0);
  EXPECT_EQ(se.key, 0x05);
  EXPECT_EQ(se.asc, 0x21);
  EXPECT_FALSE(h.write_blocks(0, 0xffffffffu, pristine.data(), 1, 512));
  EXPECT_EQ(h.request_sense(0).asc, 0x21);
  // A host that asks for less than the command moves: phase error.
  auto s = h.scsi(0, {0x28, 0, 0, 0, 0, 0, 0, 0, 8, 0}, true, 1024);
  EXPECT_EQ(s.status, 2);
  // An unknown command, a LUN that is not there.
  s = h.scsi(0, {0xd9, 0, 0, 0, 0, 0}, false, 0);
  EXPECT_EQ(s.status, 1);
  EXPECT_EQ(h.request_sense(0).asc, 0x20);
  s = h.scsi(5, tur(), false, 0);
  EXPECT_EQ(s.status, 1);
  // A read given up in the middle: the host takes part of the data, resets,
  // and the unit serves the next command.
  std::vector<std::uint8_t> cbw(31, 0);
  const std::uint8_t head[] = {0x55, 0x53, 0x42, 0x43, 7, 0, 0, 0, 0, 0, 1,   0, 0x80,
                               0,    10,   0x28, 0,    0, 0, 0, 0, 0, 0, 128, 0};
  std::copy(std::begin(head), std::end(head), cbw.begin());
  ASSERT_TRUE(h.bulk_out(0x01, cbw).ok());
  auto part = h.bulk_in(0x81, 4096);
  EXPECT_EQ(part.data.size(), 4096u);
  EXPECT_TRUE(h.reset_recovery());
  settle(0);
  // A write given up in the middle, likewise.
  const std::uint8_t whead[] = {0x55, 0x53, 0x42, 0x43, 8, 0, 0, 0, 0, 0, 1,   0, 0x00,
                                0,    10,   0x2a, 0,    0, 0, 0, 0, 0, 0, 128, 0};
  std::copy(std::begin(whead), std::end(whead), cbw.begin());
  ASSERT_TRUE(h.bulk_out(0x01, cbw).ok());
  ASSERT_TRUE(h.bulk_out(0x01, std::vector<std::uint8_t>(pristine.begin(), pristine.begin() + 4096)).ok());
  EXPECT_TRUE(h.reset_recovery());
  settle(0);
  // The volume is whole.
  const std::string img = fstest::scratch("bad_after.img");
  ASSERT_TRUE(h.dump_lun(0, img)) << h.error();
  auto fsck = fstest::run("fsck.fat -n " + img);
  EXPECT_EQ(fsck.status, 0) << fsck.output;
}

// The unit's identity set again after the class started: INQUIRY answers
// with the new texts (the old ones went back to the pool).
TEST_F(MscUnits, InquiryTextsSetAgainAfterTheStartAreAnswered) {
  RamMedium a = fat_medium("inq_again", 1024);
  rig.boot(&a);
  const char* first[4] = {"FIRSTVND", "First product", "1.00", ""};
  const char* second[4] = {"SECONDVN", "Second product of a longer name", "2.00 long revision", ""};
  int r = -2;
  rig.job([&] {
    const mw_arg rec[2] = {0, reinterpret_cast<mw_arg>(first)};
    usb_mw_cmd(USB_CMD_SET_INQUIRY_TEXTS, 0, reinterpret_cast<mw_arg>(rec));
    msc_unmount_all();
    msc_mount(0);
    r = usb_mw_cmd(0xc3001000u, 0, 0);
  });
  ASSERT_EQ(r, 0);
  ASSERT_TRUE(rig.host().attach()) << rig.host().error();
  settle(0);
  EXPECT_NE(rig.host().list_luns().find("\"FIRSTVND\""), std::string::npos);
  rig.job([&] {
    const mw_arg again[2] = {0, reinterpret_cast<mw_arg>(second)};
    usb_mw_cmd(USB_CMD_SET_INQUIRY_TEXTS, 0, reinterpret_cast<mw_arg>(again));
    // The pool hands the freed texts out again.
    char* reuse[4];
    for (int i = 0; i < 4; ++i) reuse[i] = usb_strdup_pool(std::string(std::strlen(first[i]), 'X').c_str());
    for (char* c : reuse) usb_release_text(c);
  });
  const std::string luns = rig.host().list_luns();
  EXPECT_NE(luns.find("\"SECONDVN\" \"Second product o\" \"2.00\""), std::string::npos) << luns;
}

// A controller that reports more bytes than the data chunk it was given
// does not make the class take bytes that never came: the blocks are
// written as sent.
TEST_F(MscUnits, ACountAboveTheChunkIsTakenAsTheChunk) {
  RamMedium a = fat_medium("overcount", 1024);
  start(&a);
  ASSERT_TRUE(rig.host().attach()) << rig.host().error();
  settle(0);
  int out_pipe = -1;
  for (unsigned ep = 1; ep < 16 && out_pipe < 2; ++ep) out_pipe = rig.udc().pipe_of(ep, false);
  ASSERT_GE(out_pipe, 2);
  for (const uint32_t blocks : {1u, 8u}) {
    // The command wrapper's transfer passes; the data's reports too much.
    rig.udc().overcount_next(unsigned(out_pipe), 64, 1);
    std::vector<std::uint8_t> data(512 * blocks);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + blocks);
    EXPECT_TRUE(rig.host().write_blocks(0, 100, data.data(), blocks, 512)) << blocks;
    std::vector<std::uint8_t> back;
    ASSERT_TRUE(rig.host().read_blocks(0, 100, blocks, 512, &back)) << blocks;
    EXPECT_TRUE(back == data) << blocks;
    EXPECT_TRUE(std::equal(data.begin(), data.end(), a.blocks.begin() + 100 * 512)) << blocks;
  }
}

// A host reading a file reads on where its last read ended: the class has
// that chunk read while the status and the next command cross the bus.
// What it answers is the medium's all the same: the chunk after a read,
// the blocks a write changed after the read before, a read that starts
// elsewhere.
TEST_F(MscUnits, ReadsThatFollowEachOtherReadTheMediumAsItIs) {
  RamMedium a = fat_medium("readahead", 2048);
  start(&a);
  ASSERT_TRUE(rig.host().attach()) << rig.host().error();
  settle(0);
  for (std::size_t i = 0; i < a.blocks.size(); ++i) a.blocks[i] = static_cast<std::uint8_t>(i * 13 + (i >> 9));
  struct Step {
    bool write;
    std::uint32_t lba, count;
  };
  const Step steps[] = {
      {false, 0, 128},    {false, 128, 128}, {false, 256, 64},   {false, 320, 128},  {true, 448, 8},
      {false, 448, 128},  {false, 576, 128}, {true, 704, 1},     {false, 700, 128},  {false, 1000, 100},
      {false, 3000, 128}, {true, 3128, 128}, {false, 3128, 128}, {false, 3256, 128},
  };
  int gen = 0;
  for (const Step& st : steps) {
    SCOPED_TRACE((st.write ? "write " : "read ") + std::to_string(st.lba) + "+" + std::to_string(st.count));
    if (st.write) {
      std::vector<std::uint8_t> data(512 * st.count);
      ++gen;
      for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31 + gen);
      ASSERT_TRUE(rig.host().write_blocks(0, st.lba, data.data(), st.count, 512));
      continue;
    }
    std::vector<std::uint8_t> back;
    ASSERT_TRUE(rig.host().read_blocks(0, st.lba, st.count, 512, &back));
    EXPECT_TRUE(std::equal(back.begin(), back.end(), a.blocks.begin() + st.lba * 512));
  }
}

// A unit whose blocks are larger than the class's 32 KiB data chunk is not
// served: a read and a write end at once with "medium not present".
class MscBigBlocks : public MscUnits, public ::testing::WithParamInterface<bool> {};

TEST_P(MscBigBlocks, AreRefused) {
  const bool write = GetParam();
  RamMedium a;
  a.sector = 40960;
  a.blocks.assign(16 * a.sector, 0x5a);
  start(&a);
  ASSERT_TRUE(rig.host().attach()) << rig.host().error();
  std::vector<std::uint8_t> out(a.sector, 0x11);
  board::UsbHost::Sense se;
  for (int i = 0; i < 2; ++i) {  // the first command reports the new medium
    const bool ok = write ? rig.host().write_blocks(0, 0, out.data(), 1, a.sector)
                          : rig.host().read_blocks(0, 0, 1, a.sector, &out);
    EXPECT_FALSE(ok);
    se = rig.host().request_sense(0);
  }
  EXPECT_EQ(se.key, 0x02);
  EXPECT_EQ(se.asc, 0x3a);
  EXPECT_TRUE(a.blocks == std::vector<std::uint8_t>(16 * a.sector, 0x5a));
}

INSTANTIATE_TEST_SUITE_P(ReadAndWrite, MscBigBlocks, ::testing::Bool(),
                         [](const auto& i) { return std::string(i.param ? "Write" : "Read"); });

TEST_F(MscUnits, IdentityRewrite) {
  RamMedium a = fat_medium("ident", 1024);
  rig.boot(&a);
  const std::string maker(200, 'M');
  usb_class_identity id{0x1234, 0x5678, 0x0102, 0x0409, maker.c_str(), 200, "Camcorder", 9, "", 0, 0x32, 0x00, {0, 0}};
  int r = -2;
  rig.job([&] {
    usb_mw_cmd(0xc3001008u, 0, reinterpret_cast<mw_arg>(&id));
    msc_unmount_all();
    msc_mount(0);
    r = usb_mw_cmd(0xc3001000u, 0, 0);
  });
  ASSERT_EQ(r, 0);
  board::UsbHost& h = rig.host();
  ASSERT_TRUE(h.attach()) << h.error();
  const auto& d = h.device();
  EXPECT_EQ(d.vendor, 0x1234);
  EXPECT_EQ(d.product_id, 0x5678);
  EXPECT_EQ(d.device[12], 0x02);
  EXPECT_EQ(d.device[13], 0x01);
  EXPECT_EQ(d.device[16], 0) << "no serial string";
  EXPECT_EQ(d.config[7], 0x80) << "bit 7 set";
  EXPECT_EQ(d.config[8], 0x32);
  auto m = h.control(0x80, 6, 0x0301, 0x0409, 255);
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m.data.size(), 254u);
  EXPECT_EQ(m.data[0], 254);
  EXPECT_EQ(d.manufacturer, std::string(126, 'M'));
  EXPECT_EQ(d.product, "Camcorder");
}

TEST(UsbEventArea, RingOneOverflowKeepsWhatItHolds) {
  usb_event_clear();
  EXPECT_EQ(usb_event_take(1), USB_EV_EMPTY);
  EXPECT_EQ(usb_event_pending(), 0u);
  for (unsigned i = 0; i < USB_RING1_SIZE; ++i) usb_event_post(static_cast<std::uint8_t>(i % 29), 1);
  EXPECT_EQ(usb_glue.marks & USB_MARK_FULL, USB_MARK_FULL);
  EXPECT_EQ(usb_ring_overflowed(1), 0u);
  usb_event_post(7, 1);
  EXPECT_EQ(usb_ring_overflowed(1), 1u);
  EXPECT_EQ(usb_glue.marks & USB_MARK_OVERFLOW, USB_MARK_OVERFLOW);
  unsigned n = 0;
  for (std::uint8_t v; (v = usb_event_take(1)) != USB_EV_EMPTY; ++n) EXPECT_EQ(v, n % 29);
  EXPECT_EQ(n, USB_RING1_SIZE) << "every event the ring held";
  // Ring 3 keeps its own marks.
  for (int i = 0; i < 4; ++i) usb_event_post(3, 3);
  EXPECT_EQ(usb_ring_overflowed(3), 0u);
  EXPECT_EQ(usb_event_pending(), 3u);
  usb_event_clear();
}

}  // namespace

namespace {

// The PictBridge set (its class is not started by this build): the still
// image class with its three endpoints.
TEST(UsbDescriptors, PictBridgeSet) {
  const usb_device_config* c = usb_pictbridge_config();
  const std::vector<std::uint8_t> want = {0x09, 0x02, 0x27, 0x00, 0x01, 0x01, 0x00, 0xc0, 0x02, 0x09, 0x04, 0x00, 0x00,
                                          0x03, 0x06, 0x01, 0x01, 0x00, 0x07, 0x05, 0x01, 0x02, 0x00, 0x02, 0x00, 0x07,
                                          0x05, 0x81, 0x02, 0x00, 0x02, 0x00, 0x07, 0x05, 0x82, 0x03, 0x40, 0x00, 0x10};
  EXPECT_EQ(std::vector<std::uint8_t>(c->config_hs, c->config_hs + 39), want);
  EXPECT_EQ(c->config_fs[2], 39);
  EXPECT_EQ(c->config_fs[22], 0x40) << "full-speed bulk packets of 64 bytes";
  EXPECT_EQ(c->device[10], 0x06);
  EXPECT_EQ(c->qualifier[0], 10);
  EXPECT_EQ(c->qualifier[1], 6);
  // The class table: seven rows; the ones whose class is not built start nothing.
  const usb_class_entry* t = usb_class_table();
  const std::uint8_t ids[USB_CLASS_ROWS] = {1, 2, 3, 5, 7, 4, 8};
  for (unsigned i = 0; i < USB_CLASS_ROWS; ++i) EXPECT_EQ(t[i].class_id, ids[i]);
  EXPECT_EQ(t[0].options, 0x15u);
  EXPECT_EQ(t[2].chunk_len, 0xfff0u);
  EXPECT_EQ(t[6].kind, 1);
}

}  // namespace

namespace {

TEST(UsbClassTable, RowsAndTheirControllerSettings) {
  usbtest::Rig rig;
  rig.boot(nullptr);
  int none = 0, iso = 0, c5 = 0, running = -1, unknown = 0, ms17 = 0;
  std::uint32_t mode_iso = 9, flags_before = 0, flags_after = 0;
  rig.job([&] {
    none = usb_class_init(6);
    flags_before = udc_get_flags();
    iso = usb_class_init(8);
    mode_iso = udc_get_xfer_mode();
    flags_after = udc_get_flags();
    usb_device_stop();
    c5 = usb_mw_cmd(0xc3001005u, 0, 0);
    running = usb_mw_cmd(0xc300100bu, 0, 0);
    unknown = usb_mw_cmd(0xc300102eu, 0, 0);
    const std::uint8_t desc[17] = {};
    const uintptr_t rec[6] = {reinterpret_cast<uintptr_t>(desc), 17, 0, 0, 0, 0};
    ms17 = usb_mw_cmd(0xc300102cu, 0, reinterpret_cast<mw_arg>(&rec[0]));
  });
  EXPECT_EQ(none, -1);
  EXPECT_EQ(sdtest::log_count("Initialize USB"), 1) << "only the ISO row logs";
  EXPECT_EQ(iso, 0) << "the ISO row starts its class";
  EXPECT_EQ(mode_iso, 2u);
  EXPECT_EQ(flags_after, flags_before) << "an isochronous-mode row leaves the other settings";
  EXPECT_EQ(c5, -1) << "no row for class 6: the failure is told";
  EXPECT_EQ(running, 0);
  EXPECT_EQ(unknown, -1);
  EXPECT_EQ(sdtest::log_count("TSRA_USB: unknown command C300102E"), 1);
  EXPECT_EQ(ms17, -1);
  EXPECT_EQ(sdtest::log_count("[ERROR]MicroSoft OS Descriptor Length must be : 0x12"), 1);
}

}  // namespace

namespace {

// G: as a CD-ROM: 2048-byte blocks over the drive's 512-byte ones, the
// table of contents and the CD-ROM profile, no writes.
TEST_F(MscUnits, CdRomEmulation) {
  RamMedium g = fat_medium("cdrom", 1024);
  for (std::size_t i = 0; i < g.blocks.size(); ++i) g.blocks[i] = static_cast<std::uint8_t>(i / 2048);
  rig.boot(nullptr, &g);
  int r = -2;
  rig.job([&] {
    msc_unmount_all();
    msc_set_drive_cdrom(6, 1);
    msc_mount(6);
    r = usb_mw_cmd(0xc3001000u, 0, 0);
  });
  ASSERT_EQ(r, 0);
  board::UsbHost& h = rig.host();
  ASSERT_TRUE(h.attach()) << h.error();
  settle(0);
  auto inq = h.scsi(0, {0x12, 0, 0, 0, 36, 0}, true, 36);
  ASSERT_EQ(inq.data.size(), 36u);
  EXPECT_EQ(inq.data[0], 5) << "a CD-ROM unit";
  std::uint32_t blocks = 0, bs = 0;
  ASSERT_TRUE(h.read_capacity(0, &blocks, &bs));
  EXPECT_EQ(bs, 2048u);
  EXPECT_EQ(blocks, 1024u * 1024 / 2048);
  std::vector<std::uint8_t> data;
  ASSERT_TRUE(h.read_blocks(0, 3, 2, 2048, &data));
  ASSERT_EQ(data.size(), 4096u);
  EXPECT_EQ(data[0], 3);
  EXPECT_EQ(data[2048], 4);
  auto toc = h.scsi(0, {0x43, 0, 0, 0, 0, 0, 0, 0x03, 0x24, 0}, true, 804);
  ASSERT_TRUE(toc.transport_ok);
  ASSERT_EQ(toc.data.size(), 20u);
  EXPECT_EQ(toc.data[1], 18);
  EXPECT_EQ(toc.data[2], 1);
  EXPECT_EQ(toc.data[14], 0xaa) << "lead-out";
  EXPECT_EQ(toc.data[18] << 8 | toc.data[19], 512);
  auto conf = h.scsi(0, {0x46, 0, 0, 0, 0, 0, 0, 0, 16, 0}, true, 16);
  ASSERT_EQ(conf.data.size(), 16u);
  EXPECT_EQ(conf.data[7], 0x08) << "current profile CD-ROM";
  std::vector<std::uint8_t> block(2048, 1);
  EXPECT_FALSE(h.write_blocks(0, 0, block.data(), 1, 2048));
  EXPECT_EQ(h.request_sense(0).key, 0x07);
}

}  // namespace

namespace {

// A read-only fixed disk with an MBR but no disk signature gets one before
// the host sees it, different from unit to unit; a volume without an MBR
// (whose bytes 440-443 are boot code) is left alone.
TEST_F(MscUnits, DiskSignatureRepair) {
  auto mbr_disk = [](std::uint8_t fill) {
    RamMedium m;
    m.blocks.assign(1 << 20, fill);
    for (int i = 440; i < 444; ++i) m.blocks[i] = 0;
    m.blocks[510] = 0x55;
    m.blocks[511] = 0xaa;
    return m;
  };
  RamMedium a = mbr_disk(0x11), g = mbr_disk(0x22);
  RamMedium plain = fat_medium("nosig", 1024);
  for (int i = 440; i < 444; ++i) plain.blocks[i] = 0;
  const std::vector<std::uint8_t> plain_before = plain.blocks;
  rig.boot(&a, &g);
  int r = -2;
  rig.job([&] {
    msc_unmount_all();
    for (std::uint32_t d : {0u, 6u}) {
      msc_set_drive_removable(d, 0);
      msc_set_drive_wp(d, 1);
      msc_mount(d);
    }
    r = usb_mw_cmd(0xc3001000u, 0, 0);
  });
  ASSERT_EQ(r, 0);
  auto sig = [](const RamMedium& m) {
    return m.blocks[440] | std::uint32_t(m.blocks[441]) << 8 | std::uint32_t(m.blocks[442]) << 16 |
           std::uint32_t(m.blocks[443]) << 24;
  };
  EXPECT_NE(sig(a), 0u);
  EXPECT_NE(sig(g), 0u);
  EXPECT_NE(sig(a), sig(g)) << "each unit its own signature";
  EXPECT_EQ(a.blocks[439], 0x11) << "nothing else of block 0 changed";
  // The superfloppy volume.
  usbtest::Rig rig2;
  rig2.boot(&plain);
  rig2.job([&] {
    msc_unmount_all();
    msc_set_drive_removable(0, 0);
    msc_set_drive_wp(0, 1);
    msc_mount(0);
    usb_mw_cmd(0xc3001000u, 0, 0);
  });
  EXPECT_TRUE(plain.blocks == plain_before);
}

// A read-only fixed disk of blocks larger than the repair's 512-byte
// sector buffer is not looked at: its block 0 stays as it is (no disk
// signature, nothing read past the buffer) and the host reads it whole.
class MscLargeBlockDisk : public MscUnits, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(MscLargeBlockDisk, KeepsItsBlockZero) {
  const std::uint32_t sector = GetParam();
  RamMedium a;
  a.sector = sector;
  a.blocks.assign(64 * sector, 0x33);
  for (int i = 440; i < 444; ++i) a.blocks[i] = 0;
  a.blocks[510] = 0x55;
  a.blocks[511] = 0xaa;
  const std::vector<std::uint8_t> before = a.blocks;
  rig.boot(&a);
  int started = -2;
  rig.job([&] {
    msc_unmount_all();
    msc_set_drive_removable(0, 0);
    msc_set_drive_wp(0, 1);
    msc_mount(0);
    started = usb_mw_cmd(0xc3001000u, 0, 0);
  });
  ASSERT_EQ(started, 0) << sdtest::log();
  EXPECT_TRUE(a.blocks == before) << "block 0 unchanged";
  ASSERT_TRUE(rig.host().attach()) << rig.host().error();
  settle(0);
  std::vector<std::uint8_t> back;
  ASSERT_TRUE(rig.host().read_blocks(0, 0, 1, sector, &back)) << rig.host().error() << sdtest::log();
  EXPECT_TRUE(back.size() == sector && std::equal(back.begin(), back.end(), before.begin()));
}

INSTANTIATE_TEST_SUITE_P(Sizes, MscLargeBlockDisk, ::testing::Values(1024u, 4096u));

// The class manager keeps four class records: a fifth is refused.
TEST(UsbClassTable, FifthClassRecordIsRefused) {
  usbtest::Rig rig;
  rig.boot(nullptr);
  int results[5] = {};
  rig.job([&] {
    static usb_class_info info{};
    info.config_value = 1;
    info.start = [] { return 0; };
    info.terminate = [] { return 0; };
    for (int& x : results) x = usb_class_register(&info);
    udf_class_clear_info();
  });
  EXPECT_EQ(results[3], 0);
  EXPECT_EQ(results[4], -1);
  EXPECT_EQ(sdtest::log_count("[USB_CLASS] udf_class_register_info(): class number(5) > 4."), 1);
  int missing = 0;
  rig.job([&] {
    usb_class_info bad{};
    missing = usb_class_register(&bad);
  });
  EXPECT_EQ(missing, -1);
}

}  // namespace
