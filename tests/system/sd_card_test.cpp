// Cards in the whole simulated camcorder: the storage start-up as the
// console shows it with a card in the slot, and a card pulled and put back
// while the camcorder runs, seen through the shell.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "sim/board/sd_card.h"
#include "sim/harness/camcorder.h"

namespace {

const std::string kPrompt = "a:\\> ";

std::string strip_nul(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != '\0') out.push_back(c);
  return out;
}

std::string scratch(const std::string& name) {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp ? tmp : "/tmp") + "/vireo_sdsys_" + std::to_string(getpid()) + "_" + name;
}

bool sh(const std::string& cmd) { return std::system(("export PATH=\"$PATH:/sbin:/usr/sbin\"; " + cmd).c_str()) == 0; }

class CardInCamcorder : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sh("command -v mkfs.fat >/dev/null && command -v mcopy >/dev/null"))
        << "mkfs.fat (dosfstools) and mcopy (mtools) are needed for this test";
    image_ = scratch("card.img");
    const std::string note = scratch("note.txt");
    unlink(image_.c_str());
    ASSERT_TRUE(sh("mkfs.fat -F 32 -C " + image_ + " " + std::to_string(2304 * 1024) + " >/dev/null"));
    ASSERT_TRUE(sh("echo 'made on a PC' > " + note + " && MTOOLS_SKIP_CHECK=1 mcopy -i " + image_ + " " + note +
                   " ::/FROMPC.TXT"));
    unlink(note.c_str());
    sim::SdCard::Config cfg;
    cfg.kind = sim::SdCard::Kind::kSdhc;
    cfg.capacity = 2304ull << 20;
    cfg.image = image_;
    card_ = std::make_unique<sim::SdCard>(cfg);
    ASSERT_TRUE(card_->ok());
  }
  void TearDown() override {
    card_.reset();
    unlink(image_.c_str());
  }

  // Types a line; what the console shows after the echo up to the prompt.
  std::string cmd(const std::string& line) {
    const std::size_t from = cam_.transcript().size();
    cam_.type(line + "\r");
    for (int i = 0; i < 2000; ++i) {
      cam_.run_for(5 * sim::kMs);
      const std::string s = strip_nul(cam_.transcript().substr(from));
      // The prompt names the working directory: "a:\> ", "d:\> " ...
      const std::size_t p = s.rfind("\\> ");
      if (p != std::string::npos && p + 3 == s.size() && p >= 2) {
        const std::string out = s.substr(0, p - 2);
        const std::size_t e = out.find("\r\n");
        return e == std::string::npos ? out : out.substr(e + 2);
      }
    }
    ADD_FAILURE() << "no prompt after '" << line << "'\n" << strip_nul(cam_.transcript().substr(from));
    return {};
  }

  std::string image_;
  std::unique_ptr<sim::SdCard> card_;
  harness::Camcorder cam_;
};

TEST_F(CardInCamcorder, StorageStartsUpInItsOrderAndTheCardIsReadable) {
  cam_.insert_card(0, card_.get());
  ASSERT_TRUE(cam_.power_on()) << cam_.load_error();
  ASSERT_TRUE(cam_.wait_for(kPrompt, 20 * sim::kSec)) << cam_.transcript();
  const std::string t = strip_nul(cam_.transcript());
  std::size_t pos = 0;
  for (const char* want :
       {"Initialize SCM", "Initialize STK task", "Initialize debou task", "Initialize SD0 block driver ...",
        "Initialize SD2 block driver ...", "Initialize TSR SD host controller 0",
        "==========================do_sdtsk()====", "==========================delay first time===="}) {
    const std::size_t at = t.find(want, pos);
    ASSERT_NE(at, std::string::npos) << "missing or out of order: \"" << want << "\"\n--- console ---\n" << t;
    pos = at + std::string(want).size();
  }
  // The first look waits until 1.5 s after start, then the 2 s settle delay.
  cam_.run_for(4 * sim::kSec);
  cmd("cd d:\\");
  EXPECT_NE(cmd("ls d:\\").find("FROMPC.TXT"), std::string::npos) << strip_nul(cam_.transcript());
  EXPECT_NE(cmd("cat d:\\FROMPC.TXT").find("made on a PC"), std::string::npos);
}

TEST_F(CardInCamcorder, PulledAndPutBackWhileRunning) {
  ASSERT_TRUE(cam_.power_on()) << cam_.load_error();
  ASSERT_TRUE(cam_.wait_for(kPrompt, 20 * sim::kSec)) << cam_.transcript();
  EXPECT_EQ(cmd("ls d:\\").find("FROMPC.TXT"), std::string::npos) << "no card yet";
  cam_.insert_card(0, card_.get());
  cam_.run_for(3 * sim::kSec);
  cmd("cd d:\\");
  EXPECT_NE(cmd("ls d:\\").find("FROMPC.TXT"), std::string::npos) << strip_nul(cam_.transcript());
  cam_.insert_card(0, nullptr);
  cam_.run_for(200 * sim::kMs);
  EXPECT_EQ(cmd("ls d:\\").find("FROMPC.TXT"), std::string::npos) << "the card is gone";
  cam_.insert_card(0, card_.get());
  cam_.run_for(3 * sim::kSec);
  cmd("cd d:\\");
  EXPECT_NE(cmd("ls d:\\").find("FROMPC.TXT"), std::string::npos) << strip_nul(cam_.transcript());
  // The shell still answers.
  EXPECT_NE(cmd("ls d:\\").find("FROMPC.TXT"), std::string::npos);
}

TEST(CardImage, SizeKindAndContentsOfTheImageFile) {
  const std::string fresh = scratch("fresh.img");
  unlink(fresh.c_str());
  std::string error;
  auto card = harness::open_card_image(fresh, 3ull << 30, &error);
  ASSERT_TRUE(card) << error;
  EXPECT_EQ(card->config().capacity, 3ull << 30);
  EXPECT_EQ(card->config().kind, sim::SdCard::Kind::kSdhc);
  card.reset();
  // An existing image: its own size, whatever is asked for.
  ASSERT_EQ(truncate(fresh.c_str(), 1ll << 30), 0);
  card = harness::open_card_image(fresh, 3ull << 30, &error);
  ASSERT_TRUE(card) << error;
  EXPECT_EQ(card->config().capacity, 1ull << 30);
  EXPECT_EQ(card->config().kind, sim::SdCard::Kind::kSdsc);
  card.reset();
  ASSERT_EQ(truncate(fresh.c_str(), 64ll << 30), 0);
  card = harness::open_card_image(fresh, 0, &error);
  ASSERT_TRUE(card) << error;
  EXPECT_EQ(card->config().kind, sim::SdCard::Kind::kSdxc);
  card.reset();
  unlink(fresh.c_str());
  EXPECT_FALSE(harness::open_card_image(fresh, 1000, &error));
  EXPECT_NE(error.find("at least 1 MiB"), std::string::npos) << error;
  EXPECT_FALSE(harness::open_card_image("/nonexistent-dir/card.img", 1ull << 30, &error));
}

// The simulator program with --card: the shell lists the card's files.
TEST(CardImage, SimulatorProgramPutsTheImageInTheSlot) {
  ASSERT_TRUE(sh("command -v mkfs.fat >/dev/null && command -v mcopy >/dev/null"))
      << "mkfs.fat (dosfstools) and mcopy (mtools) are needed for this test";
  const std::string img = scratch("sim_card.img"), note = scratch("hi.txt"), out = scratch("sim_out.txt");
  unlink(img.c_str());
  ASSERT_TRUE(sh("mkfs.fat -F 32 -C " + img + " " + std::to_string(2304 * 1024) + " >/dev/null"));
  ASSERT_TRUE(sh("echo hi > " + note + " && MTOOLS_SKIP_CHECK=1 mcopy -i " + img + " " + note + " ::/HI.TXT"));
  // Paced to the wall clock (never ahead of it): the card is up 3.5 s after
  // power-on; the lines are typed three times, a second apart from 3.7 s on, in case a busy
  // machine runs the camcorder slower.
  const std::string typing =
      R"((sleep 3; for i in 1 2 3; do sleep 0.7; printf 'cd d:\\\r'; sleep 0.3; printf 'ls\r'; done; sleep 0.5))";
  const std::string line = typing + " | " + VIREO_SIM_PATH + " --card " + img + " --time 7 > " + out;
  ASSERT_TRUE(sh(line)) << line;
  FILE* f = std::fopen(out.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::string shown;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) shown.append(buf, n);
  std::fclose(f);
  EXPECT_NE(strip_nul(shown).find("HI.TXT"), std::string::npos) << strip_nul(shown);
  unlink(img.c_str());
  unlink(note.c_str());
  unlink(out.c_str());
}

}  // namespace
