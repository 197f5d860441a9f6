// The camcorder connected to a computer: the cable poll sees it, the
// framework switches to the mass-storage application, and the host reads
// the camera's internal storage as LUN 0.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/board/keys.h"
#include "sim/board/power_board.h"
#include "sim/board/usb_host.h"
#include "sim/board/lcd_a030dn01.h"
#include "sim/harness/camcorder.h"
#include "sim/soc/udc.h"
#include "tests/system/disk_image.h"

namespace {

std::string run(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen((cmd + " 2>&1").c_str(), "r")) {
    char buf[512];
    while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    const int st = pclose(p);
    if (st != 0) out += "\n[exit " + std::to_string(st) + "]";
  }
  return out;
}

bool have(const std::string& prog) { return run("command -v " + prog).find('/') != std::string::npos; }

class UsbMscSystem : public ::testing::Test {
 protected:
  void boot() {
    ASSERT_TRUE(cam_.power_on()) << cam_.load_error();
    ASSERT_TRUE(cam_.wait_for("a:\\> ", 40 * sim::kSec)) << cam_.transcript();
    // The application's boot splash logs on the console until its second
    // start-up phase: the shell is typed on after it.
    ASSERT_TRUE(cam_.wait_for("DemoApp load calib done", 40 * sim::kSec)) << cam_.transcript();
    cam_.run_for(2 * sim::kSec);
  }
  std::string cmd(const std::string& line) {
    const std::size_t from = cam_.transcript().size();
    cam_.type(line + "\r");
    for (int i = 0; i < 4000; ++i) {
      cam_.run_for(5 * sim::kMs);
      const std::string s = cam_.transcript().substr(from);
      const std::size_t p = s.rfind("\\> ");
      if (p != std::string::npos && p + 3 == s.size()) return s;
    }
    ADD_FAILURE() << "no prompt after '" << line << "'";
    return {};
  }
  // TEST UNIT READY until the unit is ready (its media-change notice read
  // with REQUEST SENSE), then MODE SENSE(6): the write-protect bit.
  int write_protected(board::UsbHost& host, std::uint8_t lun) {
    for (int i = 0; i < 3; ++i) {
      const board::UsbHost::Scsi t = host.scsi(lun, {0, 0, 0, 0, 0, 0}, false, 0);
      if (t.transport_ok && t.status == 0) break;
      host.request_sense(lun);
    }
    const board::UsbHost::Scsi ms = host.scsi(lun, {0x1a, 0, 0x3f, 0, 192, 0}, true, 192);
    if (!ms.transport_ok || ms.status != 0 || ms.data.size() < 4) return -1;
    return (ms.data[2] & 0x80) ? 1 : 0;
  }
  harness::Camcorder cam_;
};

TEST_F(UsbMscSystem, TheComputerReadsAndWritesTheCameraStorage) {
  for (const char* t : {"fsck.fat", "mdir", "mcopy", "md5sum"}) {
    if (!have(t)) FAIL() << t << " is missing: install the Debian packages dosfstools, mtools and coreutils";
  }
  boot();
  cmd("format a");
  cmd("mkdir a:\\DCIM");
  cmd("mkdir a:\\DCIM\\100MEDIA");
  cmd("echo a movie > a:\\DCIM\\100MEDIA\\MOV_0001.MP4");
  board::UsbHost host(cam_.udc(),
                      [&](const std::function<bool()>& done, sim::Time limit) { cam_.run_for(limit, done); });
  const std::size_t from = cam_.transcript().size();
  cam_.udc().plug(true);
  ASSERT_TRUE(cam_.wait_for("Initialize USB Mass Storage Class", 10 * sim::kSec, from))
      << cam_.transcript().substr(from);
  ASSERT_TRUE(host.attach()) << host.error() << cam_.transcript().substr(from);
  EXPECT_EQ(host.max_lun(), 2) << "A:, D: and G:";
  const std::string img = ::testing::TempDir() + "usb_sys_lun0_" + std::to_string(getpid()) + ".img";
  ASSERT_TRUE(host.dump_lun(0, img)) << host.error() << cam_.transcript().substr(from);
  // The internal storage is a disk with one partition: the volume is the
  // partition's blocks.
  const std::string vol = img + "@@" + std::to_string(systest::first_partition_offset(img));
  const std::string part = ::testing::TempDir() + "usb_sys_part_" + std::to_string(getpid()) + ".img";
  ASSERT_TRUE(systest::copy_volume(img, part));
  const std::string fsck = run("fsck.fat -n " + part);
  EXPECT_EQ(fsck.find("[exit"), std::string::npos) << fsck;
  std::remove(part.c_str());
  EXPECT_NE(run("mlabel -i " + vol + " -s ::").find("DV"), std::string::npos);
  const std::string dir = run("mdir -i " + vol + " ::/DCIM/100MEDIA");
  EXPECT_NE(dir.find("MOV_0001 MP4"), std::string::npos) << dir;

  // A file added on the computer is on the camera's storage after the
  // cable is pulled (the camera then goes back to recording).
  const std::string note = ::testing::TempDir() + "usb_sys_note_" + std::to_string(getpid()) + ".txt";
  run("head -c 90000 /dev/urandom > " + note);
  ASSERT_EQ(run("mcopy -i " + vol + " " + note + " ::/NOTE.TXT"), "");
  ASSERT_GT(host.write_back(0, img), 0) << host.error();
  const std::string want = run("md5sum " + note + " | cut -c1-32");
  cam_.udc().unplug();
  cam_.run_for(20 * sim::kSec);
  cam_.power_cut();
  boot();
  const std::string md5 = cmd("md5 a:\\NOTE.TXT");
  EXPECT_NE(md5.find(want.substr(0, 32)), std::string::npos) << md5 << "\nwanted " << want;
  std::remove(img.c_str());
  std::remove(note.c_str());
}

// While the computer has the drives the camera is quiet: the LCD off, the
// sensor in standby, the USB LED pattern, the charger on USB; 5 s after
// the start the charge LEDs follow the charger (both on while charging,
// off once it reports complete). G: is read-only for the computer unless
// both strap inputs (the record and second shutter keys) read 0 when the
// mode starts.
TEST_F(UsbMscSystem, TheCameraIsQuietAndChargesFromTheBus) {
  boot();
  const bool lcd_before = cam_.lcd_panel().display_on();
  board::UsbHost host(cam_.udc(),
                      [&](const std::function<bool()>& done, sim::Time limit) { cam_.run_for(limit, done); });
  std::size_t from = cam_.transcript().size();
  cam_.udc().plug(true);
  ASSERT_TRUE(cam_.wait_for("enter Play mode complete!!", 10 * sim::kSec, from)) << cam_.transcript().substr(from);
  ASSERT_TRUE(host.attach()) << host.error();
  cam_.run_for(1 * sim::kSec);
  const std::string log = cam_.transcript().substr(from);
  EXPECT_TRUE(lcd_before);
  EXPECT_FALSE(cam_.lcd_panel().display_on()) << "the LCD is powered off";
  EXPECT_NE(log.find("sensor standby"), std::string::npos) << log;
  EXPECT_NE(log.find("FL2 read-only"), std::string::npos) << log;
  EXPECT_EQ(cam_.power_board().mode_leds(), "93 on") << "the USB pattern";
  EXPECT_EQ(cam_.power_board().charger_mode(), 0) << "charging from USB";
  // G: reports write protection in MODE SENSE(6).
  EXPECT_EQ(write_protected(host, 2), 1);

  cam_.power_board().set_charge_complete(false);
  cam_.run_for(5 * sim::kSec);
  EXPECT_EQ(cam_.power_board().mode_leds(), "both on") << "charging";
  cam_.power_board().set_charge_complete(true);
  cam_.run_for(600 * sim::kMs);
  EXPECT_EQ(cam_.power_board().mode_leds(), "off") << "charge complete";
  cam_.power_board().set_charge_complete(false);
  cam_.run_for(600 * sim::kMs);
  EXPECT_EQ(cam_.power_board().mode_leds(), "both on");

  // Again with both straps held at 0: the computer may write to G:.
  cam_.udc().unplug();
  cam_.run_for(20 * sim::kSec);
  cam_.power_cut();
  boot();
  from = cam_.transcript().size();
  cam_.udc().plug(true);
  ASSERT_TRUE(cam_.wait_for("usb cable is inserted", 5 * sim::kSec, from)) << cam_.transcript().substr(from);
  const board::KeyInfo* rec = board::key_by_code(0x11);
  const board::KeyInfo* shut2 = board::key_by_code(0x13);
  ASSERT_TRUE(rec && shut2);
  cam_.keys().set(*rec, true);
  cam_.keys().set(*shut2, true);
  ASSERT_TRUE(cam_.wait_for("enter Play mode complete!!", 10 * sim::kSec, from)) << cam_.transcript().substr(from);
  cam_.keys().set(*rec, false);
  cam_.keys().set(*shut2, false);
  EXPECT_NE(cam_.transcript().substr(from).find("FL2 read-write"), std::string::npos) << cam_.transcript().substr(from);
  ASSERT_TRUE(host.attach()) << host.error();
  EXPECT_EQ(write_protected(host, 2), 0);
}

}  // namespace
