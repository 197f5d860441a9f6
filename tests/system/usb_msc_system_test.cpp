// The camcorder connected to a computer: the cable poll sees it, the
// framework switches to the mass-storage application, and the host reads
// the camera's internal storage as LUN 0.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/board/usb_host.h"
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
  board::UsbHost host(cam_.udc(), [&](const std::function<bool()>& done, sim::Time limit) {
    cam_.run_for(limit, done);
  });
  const std::size_t from = cam_.transcript().size();
  cam_.udc().plug(true);
  ASSERT_TRUE(cam_.wait_for("Initialize USB Mass Storage Class", 10 * sim::kSec, from))
      << cam_.transcript().substr(from);
  ASSERT_TRUE(host.attach()) << host.error() << cam_.transcript().substr(from);
  EXPECT_EQ(host.max_lun(), 2) << "A:, D: and G:";
  const std::string img = ::testing::TempDir() + "usb_sys_lun0.img";
  ASSERT_TRUE(host.dump_lun(0, img)) << host.error() << cam_.transcript().substr(from);
  // The internal storage is a disk with one partition: the volume is the
  // partition's blocks.
  const std::string vol = img + "@@" + std::to_string(systest::first_partition_offset(img));
  const std::string part = ::testing::TempDir() + "usb_sys_part.img";
  run("dd if=" + img + " of=" + part + " bs=512 skip=" + std::to_string(systest::first_partition_offset(img) / 512) + " status=none");
  const std::string fsck = run("fsck.fat -n " + part);
  EXPECT_EQ(fsck.find("[exit"), std::string::npos) << fsck;
  std::remove(part.c_str());
  EXPECT_NE(run("mlabel -i " + vol + " -s ::").find("DV"), std::string::npos);
  const std::string dir = run("mdir -i " + vol + " ::/DCIM/100MEDIA");
  EXPECT_NE(dir.find("MOV_0001 MP4"), std::string::npos) << dir;

  // A file added on the computer is on the camera's storage after the
  // cable is pulled (the camera then switches itself off).
  const std::string note = ::testing::TempDir() + "usb_sys_note.txt";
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

}  // namespace
