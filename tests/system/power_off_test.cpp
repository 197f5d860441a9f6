// Switching the camcorder off with the shell's poweroff or its power key:
// the volumes are written back and unmounted first, so a FAT16 card is
// clean for the PC (fsck.fat finds no dirty bit) and what was written to A:
// is there at the next start.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "sim/board/sd_card.h"
#include "sim/harness/camcorder.h"
#include "sim/harness/sim_input.h"
#include "tests/system/system_util.h"

namespace {

using systest::sh;

std::string strip_nul(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != '\0') out.push_back(c);
  return out;
}

class PowerOff : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sh("command -v mkfs.fat >/dev/null && command -v fsck.fat >/dev/null && command -v mtype >/dev/null"))
        << "dosfstools and mtools are needed for this test";
    image_ = systest::scratch("vireo_poweroff_", "card16.img");
    unlink(image_.c_str());
    ASSERT_TRUE(sh("mkfs.fat -F 16 -C " + image_ + " 131072 >/dev/null"));
    sim::SdCard::Config cfg;
    cfg.kind = sim::SdCard::Kind::kSdsc;
    cfg.capacity = 128ull << 20;
    cfg.image = image_;
    card_ = std::make_unique<sim::SdCard>(cfg);
    ASSERT_TRUE(card_->ok());
  }
  void TearDown() override {
    card_.reset();
    unlink(image_.c_str());
  }

  void boot() {
    cam_.insert_card(0, card_.get());
    ASSERT_TRUE(cam_.power_on()) << cam_.load_error();
    ASSERT_TRUE(cam_.wait_for("a:\\> ", 20 * sim::kSec)) << cam_.transcript();
    cam_.run_for(4 * sim::kSec);  // the card's first look and settle delay
  }

  std::string cmd(const std::string& line) {
    const std::size_t from = cam_.transcript().size();
    cam_.type(line + "\r");
    for (int i = 0; i < 4000; ++i) {
      cam_.run_for(5 * sim::kMs);
      const std::string s = strip_nul(cam_.transcript().substr(from));
      const std::size_t p = s.rfind("\\> ");
      if (p != std::string::npos && p + 3 == s.size()) return s;
    }
    ADD_FAILURE() << "no prompt after '" << line << "'";
    return {};
  }

  // Files on the card and on A:, then the camcorder switched off by the
  // shell (or by its power key), which must end in power-off.
  void write_then_switch_off(bool by_key) {
    boot();
    cmd("format a");
    cmd("echo on the card > d:\\CARD.TXT");
    cmd("mkdir d:\\DIR1");
    cmd("echo on the nand > a:\\NAND.TXT");
    if (by_key) {
      ASSERT_TRUE(harness::sim_key(cam_, 0x16, 60000));  // the power switch to off
    } else {
      cam_.type("poweroff yes\r");
    }
    EXPECT_EQ(cam_.run_for(30 * sim::kSec), sim::RunResult::PoweredOff) << strip_nul(cam_.transcript());
  }
  void expect_written_back();

  std::string image_;
  std::unique_ptr<sim::SdCard> card_;
  harness::Camcorder cam_;
};

void PowerOff::expect_written_back() {
  cam_.power_cut();
  const std::string rep = systest::scratch("vireo_poweroff_", "fsck.txt");
  EXPECT_TRUE(sh("fsck.fat -n " + image_ + " >" + rep + " 2>&1")) << systest::read_file(rep);
  EXPECT_EQ(systest::read_file(rep).find("Dirty bit"), std::string::npos) << systest::read_file(rep);
  unlink(rep.c_str());
  EXPECT_TRUE(sh("mtype -i " + image_ + " ::/CARD.TXT | grep -q 'on the card'"));
  EXPECT_TRUE(sh("mdir -i " + image_ + " ::/DIR1 >/dev/null"));
  boot();
  EXPECT_NE(cmd("cat a:\\NAND.TXT").find("on the nand"), std::string::npos) << strip_nul(cam_.transcript());
}

TEST_F(PowerOff, PoweroffWritesEveryVolumeBackAndLeavesTheCardClean) {
  write_then_switch_off(false);
  expect_written_back();
}

TEST_F(PowerOff, ThePowerKeyWritesEveryVolumeBackAndLeavesTheCardClean) {
  write_then_switch_off(true);
  expect_written_back();
}

}  // namespace
