// Cards in the whole simulated camcorder: the storage start-up as the
// console shows it with a card in the slot, and a card pulled and put back
// while the camcorder runs, seen through the shell.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "sim/board/sd_card.h"
#include "sim/harness/camcorder.h"
#include "tests/system/system_util.h"

namespace {

const std::string kPrompt = "a:\\> ";

std::string scratch(const std::string& name) { return systest::scratch("vireo_sdsys_", name); }

using systest::sh;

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
      const std::string s = (cam_.transcript().substr(from));
      // The prompt names the working directory: "a:\> ", "d:\> " ...
      const std::size_t p = s.rfind("\\> ");
      if (p != std::string::npos && p + 3 == s.size() && p >= 2) {
        const std::string out = s.substr(0, p - 2);
        const std::size_t e = out.find("\r\n");
        return e == std::string::npos ? out : out.substr(e + 2);
      }
    }
    ADD_FAILURE() << "no prompt after '" << line << "'\n" << (cam_.transcript().substr(from));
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
  const std::string t = (cam_.transcript());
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
  EXPECT_NE(cmd("ls d:\\").find("FROMPC.TXT"), std::string::npos) << (cam_.transcript());
  EXPECT_NE(cmd("cat d:\\FROMPC.TXT").find("made on a PC"), std::string::npos);
}

TEST_F(CardInCamcorder, PulledAndPutBackWhileRunning) {
  ASSERT_TRUE(cam_.power_on()) << cam_.load_error();
  ASSERT_TRUE(cam_.wait_for(kPrompt, 20 * sim::kSec)) << cam_.transcript();
  EXPECT_EQ(cmd("ls d:\\").find("FROMPC.TXT"), std::string::npos) << "no card yet";
  // The blank NAND's first-boot format of A: and G: comes first in the storage task.
  ASSERT_TRUE(cam_.wait_for("G drive is not formatted", 20 * sim::kSec)) << cam_.transcript();
  cam_.insert_card(0, card_.get());
  cam_.run_for(3 * sim::kSec);
  cmd("cd d:\\");
  EXPECT_NE(cmd("ls d:\\").find("FROMPC.TXT"), std::string::npos) << (cam_.transcript());
  cam_.insert_card(0, nullptr);
  cam_.run_for(200 * sim::kMs);
  EXPECT_EQ(cmd("ls d:\\").find("FROMPC.TXT"), std::string::npos) << "the card is gone";
  cam_.insert_card(0, card_.get());
  cam_.run_for(3 * sim::kSec);
  cmd("cd d:\\");
  EXPECT_NE(cmd("ls d:\\").find("FROMPC.TXT"), std::string::npos) << (cam_.transcript());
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
// The test answers what the console shows rather than typing on a timer:
// it types once the card task has made its first pass, and asks again
// until the card is listed, within the run's virtual time, however slowly
// the machine runs the camcorder.
TEST(CardImage, SimulatorProgramPutsTheImageInTheSlot) {
  ASSERT_TRUE(sh("command -v mkfs.fat >/dev/null && command -v mcopy >/dev/null"))
      << "mkfs.fat (dosfstools) and mcopy (mtools) are needed for this test";
  // Names made here, in the test's process: a name made in the forked child
  // would carry the child's process id and never be removed.
  const std::string img = scratch("sim_card.img"), note = scratch("hi.txt"), nand = scratch("sim_nand.img");
  unlink(img.c_str());
  unlink(nand.c_str());
  ASSERT_TRUE(sh("mkfs.fat -F 32 -C " + img + " " + std::to_string(2304 * 1024) + " >/dev/null"));
  ASSERT_TRUE(sh("echo hi > " + note + " && MTOOLS_SKIP_CHECK=1 mcopy -i " + img + " " + note + " ::/HI.TXT"));
  unlink(note.c_str());
  int to_sim[2], from_sim[2];
  ASSERT_EQ(pipe(to_sim), 0);
  ASSERT_EQ(pipe(from_sim), 0);
  signal(SIGPIPE, SIG_IGN);  // the simulator may end first: its input then reports EPIPE
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(to_sim[0], STDIN_FILENO);
    dup2(from_sim[1], STDOUT_FILENO);
    for (int fd : {to_sim[0], to_sim[1], from_sim[0], from_sim[1]}) close(fd);
    execl(VIREO_SIM_PATH, VIREO_SIM_PATH, "--card", img.c_str(), "--nand", nand.c_str(), "--time", "60",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(to_sim[0]);
  close(from_sim[1]);
  std::string shown;
  // Reads the console until what follows `from` ends in a prompt; false
  // when the program ends first.
  auto until_prompt = [&](std::size_t from) {
    for (;;) {
      const std::string s = (shown.substr(from));
      const std::size_t p = s.rfind("\\> ");
      if (p != std::string::npos && p + 3 == s.size()) return true;
      char buf[4096];
      const ssize_t n = read(from_sim[0], buf, sizeof buf);
      if (n <= 0) return false;
      shown.append(buf, static_cast<std::size_t>(n));
    }
  };
  // The card task reports each pass of its loop: the second comes after
  // the card's first look and settle delay. Lines typed before that keep
  // the shell busy and hold the card task off.
  auto until_second_pass = [&]() {
    for (;;) {
      const std::string s = (shown);
      const std::size_t first = s.find("do_sdtsk()");
      // The application's boot splash logs until its second start-up phase
      // has loaded the calibration: typing starts after both.
      if (first != std::string::npos && s.find("do_sdtsk()", first + 1) != std::string::npos &&
          s.find("DemoApp load calib done") != std::string::npos)
        return true;
      char buf[4096];
      const ssize_t n = read(from_sim[0], buf, sizeof buf);
      if (n <= 0) return false;
      shown.append(buf, static_cast<std::size_t>(n));
    }
  };
  bool listed = false;
  if (until_second_pass()) {
    for (int attempt = 0;; ++attempt) {
      std::size_t from = shown.size();
      bool answered = true;
      // The retries are spaced by the camcorder's own clock (the shell's
      // sleep), which leaves the card task its time however fast the host.
      for (const std::string& line :
           {std::string(attempt ? "sleep 0.1\r" : ""), std::string("cd d:\\\r"), std::string("ls\r")}) {
        if (line.empty()) continue;
        from = shown.size();
        answered =
            write(to_sim[1], line.data(), line.size()) == static_cast<ssize_t>(line.size()) && until_prompt(from);
        if (!answered) break;
      }
      if (!answered) break;
      if ((shown.substr(from)).find("HI.TXT") != std::string::npos) {
        listed = true;
        break;
      }
    }
  }
  const char quit = 0x1d;  // Ctrl-] ends the program
  (void)!write(to_sim[1], &quit, 1);
  close(to_sim[1]);
  close(from_sim[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(listed) << (shown);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  unlink(img.c_str());
  unlink(nand.c_str());
  unlink((nand + ".rtc").c_str());
}

}  // namespace
