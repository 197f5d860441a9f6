// The card drive's medium switch: "cardmgr switch sd2" brings drive D: up
// from the second card position of the SD host, "cardmgr switch cf" back
// from the card slot, each time with D:'s files read from the card in that
// position (cards made by mkfs.fat and mcopy); refused while the SDIO drive
// has its card in the second position.
#include <gtest/gtest.h>

#include <string>

#include "kernel.h"
#include "src/fio/fs/ff.h"
#include "src/fio/scardmgr.h"
#include "tests/comsvc/shell/shell_rig.h"
#include "tests/fio/fs_tool.h"
#include "tests/fio/sd_rig.h"

namespace {

using sdtest::kMiB;
using Kind = sim::SdCard::Kind;

// A FAT32 card image holding NAME.TXT with text.
std::string card_with(const std::string& name, const std::string& file, const std::string& text) {
  const std::string img = fstest::scratch(name + ".img");
  EXPECT_TRUE(sdtest::mkfs_card(img, 64, "32", false));
  const std::string host = fstest::scratch(name + ".txt");
  fstest::write_file(host, text);
  const auto r = fstest::run("MTOOLS_SKIP_CHECK=1 mcopy -i " + img + " " + host + " ::/" + file);
  EXPECT_EQ(r.status, 0) << r.output;
  fstest::run("rm -f " + host);
  return img;
}

std::string read_d(const char* path) {
  FF_FILE* f = ff_fopen(path, "r");
  if (!f) return "(none)";
  char buf[64] = {};
  const size_t n = ff_fread(buf, 1, sizeof buf - 1, f);
  ff_fclose(f);
  return std::string(buf, n);
}

// Runs a shell line; true when its output holds want.
bool shell_says(const std::string& line, const std::string& want) {
  const std::string out = shtest::cmd(line);
  EXPECT_NE(out.find(want), std::string::npos) << line << ": " << out;
  return out.find(want) != std::string::npos;
}

struct SdSwitch : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(fstest::have_tool("mcopy")) << "mcopy (mtools) is needed for this test";
    ASSERT_TRUE(fstest::have_tool("mkfs.fat")) << "mkfs.fat (dosfstools) is needed for this test";
    first = card_with("switch_first", "FIRST.TXT", "in the card slot");
    second = card_with("switch_second", "SECOND.TXT", "in the second position");
  }
  void TearDown() override { fstest::run("rm -f " + first + " " + second); }
  std::string first, second;
};

TEST_F(SdSwitch, MovesTheCardDriveBetweenPositions) {
  sdtest::Rig rig;
  auto a = sdtest::card_on_image(Kind::kSdsc, 64 * kMiB, first);
  auto b = sdtest::card_on_image(Kind::kSdsc, 64 * kMiB, second);
  rig.insert(0, a.get());
  sdtest::BootOptions o;
  o.storage = true;
  o.cmdline = "sdio=enable";
  rig.boot(
      [&] {
        ASSERT_TRUE(sdtest::wait_event(3, SCM_EVENT_READY, 10000)) << sdtest::log();
        ASSERT_TRUE(sdtest::wait_event(11, SCM_EVENT_UNAVAILABLE, 10000)) << "L: has no card at start";
        EXPECT_EQ(read_d("D:\\FIRST.TXT"), "in the card slot");
        shtest::attach_console();
        shtest::start_shell();
        // A card goes into the second position (it has no card-detect input).
        rig.insert(1, b.get());
        sdtest::clear_events();
        FF_FILE* open_before = ff_fopen("D:\\FIRST.TXT", "r");
        ASSERT_NE(open_before, nullptr);
        ASSERT_TRUE(shell_says("cardmgr switch sd2", "ok (media should be ejected)"));
        ASSERT_TRUE(sdtest::wait_event(3, SCM_EVENT_READY, 10000)) << sdtest::log();
        EXPECT_EQ(read_d("D:\\SECOND.TXT"), "in the second position");
        EXPECT_EQ(read_d("D:\\FIRST.TXT"), "(none)");
        // The file opened on the first card was dropped with its medium.
        char c = 0;
        EXPECT_EQ(ff_fread(&c, 1, 1, open_before), 0u);
        sdtest::clear_events();
        ASSERT_TRUE(shell_says("cardmgr switch cf", "ok (media should be ejected)"));
        ASSERT_TRUE(sdtest::wait_event(3, SCM_EVENT_READY, 10000)) << sdtest::log();
        EXPECT_EQ(read_d("D:\\FIRST.TXT"), "in the card slot");
        // Switching to where D: already is changes nothing.
        EXPECT_EQ(scardmgr_switch(0), 0);
        EXPECT_EQ(scardmgr_switch(2), -1);
        EXPECT_EQ(read_d("D:\\FIRST.TXT"), "in the card slot");
      },
      o);
}

TEST_F(SdSwitch, RefusedWhileTheSdioDriveHoldsTheSecondPosition) {
  sdtest::Rig rig;
  auto a = sdtest::card_on_image(Kind::kSdsc, 64 * kMiB, first);
  auto b = sdtest::card_on_image(Kind::kSdsc, 64 * kMiB, second);
  rig.insert(0, a.get());
  rig.insert(1, b.get());
  sdtest::BootOptions o;
  o.storage = true;
  o.cmdline = "sdio=enable";
  rig.boot(
      [&] {
        ASSERT_TRUE(sdtest::wait_event(3, SCM_EVENT_READY, 10000)) << sdtest::log();
        ASSERT_TRUE(sdtest::wait_event(11, SCM_EVENT_READY, 10000)) << sdtest::log();
        EXPECT_EQ(read_d("L:\\SECOND.TXT"), "in the second position");
        shtest::attach_console();
        shtest::start_shell();
        ASSERT_TRUE(shell_says("cardmgr switch sd2", "failed!"));
        EXPECT_EQ(read_d("D:\\FIRST.TXT"), "in the card slot");
        EXPECT_EQ(read_d("L:\\SECOND.TXT"), "in the second position");
      },
      o);
}

}  // namespace
