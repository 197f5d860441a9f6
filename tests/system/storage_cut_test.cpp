// Nothing finished is lost at a power cut, on the internal drive A: and on
// the card D:, seen through the camcorder's shell: each file operation, then
// the power goes after a while, and after power-on the change is there, the
// card passes fsck.fat -n, and the move of a file across folders leaves it
// under exactly one name. A seeded soak mixes writes on A:, D: and G: with
// power cuts and card pulls and checks every file that was closed before,
// and after cuts the internal drives as a computer reads them over USB:
// 12 cuts and 6 pulls here, 1,000 cuts and 300 pulls with VIREO_STORAGE_SOAK=1
// (VIREO_STORAGE_SOAK_SEED picks another seed).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sim/board/sd_card.h"
#include "sim/board/usb_host.h"
#include "sim/soc/udc.h"
#include "sim/harness/camcorder.h"
#include "tests/system/disk_image.h"
#include "tests/system/system_util.h"

namespace {

using systest::sh;

std::string scratch(const std::string& name) { return systest::scratch("vireo_cut_", name); }

// {d} in a text becomes the drive letter.
std::string on(std::string s, char d) {
  for (std::size_t at; (at = s.find("{d}")) != std::string::npos;) s.replace(at, 3, std::string(1, d));
  return s;
}

class StorageCut : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sh("command -v mkfs.fat >/dev/null && command -v fsck.fat >/dev/null"))
        << "mkfs.fat and fsck.fat (dosfstools) are needed for this test";
    image_ = scratch("card.img");
    unlink(image_.c_str());
    ASSERT_TRUE(sh("mkfs.fat -F 32 -C " + image_ + " " + std::to_string(kCardBytes / 1024) + " >/dev/null"));
    sim::SdCard::Config cfg;
    cfg.kind = sim::SdCard::Kind::kSdsc;
    cfg.capacity = kCardBytes;
    cfg.image = image_;
    card_ = std::make_unique<sim::SdCard>(cfg);
    ASSERT_TRUE(card_->ok());
    cam_.insert_card(0, card_.get());
  }
  void TearDown() override {
    card_.reset();
    unlink(image_.c_str());
  }

  // Powers on and waits until A: and D: are up (the prompt, the blank NAND's
  // first format of A: and G:, the card's settle time).
  void boot() {
    ASSERT_TRUE(cam_.power_on()) << cam_.load_error();
    ASSERT_TRUE(cam_.wait_for(kPrompt, 30 * sim::kSec)) << cam_.transcript();
    cam_.run_for(5 * sim::kSec);
  }
  void cut_after(sim::Time t) {
    cam_.run_for(t);
    cam_.power_cut();
  }

  // Types a line; what the console shows after the echo up to the prompt.
  std::string cmd(const std::string& line) {
    const std::size_t from = cam_.transcript().size();
    cam_.type(line + "\r");
    for (int i = 0; i < 4000; ++i) {
      cam_.run_for(5 * sim::kMs);
      const std::string s = cam_.transcript().substr(from);
      const std::size_t p = s.rfind("\\> ");
      if (p != std::string::npos && p + 3 == s.size() && p >= 2) {
        std::string out = s.substr(0, p - 2);
        const std::size_t e = out.find("\r\n");
        out = e == std::string::npos ? std::string() : out.substr(e + 2);
        for (std::size_t at; (at = out.find('\r')) != std::string::npos;) out.erase(at, 1);
        return out;
      }
    }
    ADD_FAILURE() << "no prompt after '" << line << "'\n" << cam_.transcript().substr(from);
    return {};
  }

  // fsck.fat -n on the card: nothing but what a cut leaves by nature.
  void expect_card_clean(const std::string& when) {
    std::string out;
    EXPECT_TRUE(systest::fsck_clean_but_for_a_pull(image_, &out)) << when << ":\n" << out;
  }

  // The internal drives A: and G: as a computer reads them over the USB
  // cable after the camcorder's own start: each volume passes fsck.fat -n
  // with nothing to say (no lost clusters, equal FATs, a clean dirty bit).
  // False, with the reason, when one does not.
  bool internal_drives_clean(std::string* why) {
    board::UsbHost host(cam_.udc(),
                        [&](const std::function<bool()>& done, sim::Time limit) { cam_.run_for(limit, done); });
    const std::size_t from = cam_.transcript().size();
    cam_.udc().plug(true);
    bool ok = cam_.wait_for("Initialize USB Mass Storage Class", 10 * sim::kSec, from) && host.attach();
    if (!ok) *why = "the computer did not see the drives: " + host.error();
    for (const std::uint8_t lun : {std::uint8_t(0), std::uint8_t(2)}) {
      if (!ok) break;
      const std::string img = scratch("lun.img"), vol = scratch("vol.img");
      if (!host.dump_lun(lun, img)) {
        *why = "LUN " + std::to_string(lun) + " could not be read: " + host.error();
        ok = false;
        break;
      }
      systest::copy_volume(img, vol);
      const std::string rep = scratch("fsck.txt");
      const bool st = sh("fsck.fat -n " + vol + " >" + rep + " 2>&1");
      const std::string out = systest::read_file(rep);
      unlink(rep.c_str());
      unlink(img.c_str());
      unlink(vol.c_str());
      if (!st || out.find("Dirty bit") != std::string::npos || out.find("differ") != std::string::npos) {
        *why = (lun == 0 ? "A:" : "G:") + std::string(" is not clean:\n") + out;
        ok = false;
      }
    }
    cam_.udc().unplug();
    cam_.run_for(5 * sim::kSec);
    return ok;
  }

  static constexpr std::uint64_t kCardBytes = 64ull << 20;
  const std::string kPrompt = "a:\\> ";
  std::string image_;
  std::unique_ptr<sim::SdCard> card_;
  harness::Camcorder cam_;
};

// One shell operation: commands that prepare it, the operation, and after
// the cut and power-on the commands whose output must (or must not) hold
// a text.
struct Check {
  const char* command;
  const char* holds;
  bool present;
};
struct OpCase {
  const char* id;
  std::vector<const char*> prepare;
  const char* op;
  sim::Time cut_after;
  std::vector<Check> checks;
};

const OpCase kOps[] = {
    {"mkdir", {}, "mkdir {d}:\\NEWDIR", 0, {{"ls {d}:\\", "NEWDIR", true}}},
    {"rename_in_folder",
     {"mkdir {d}:\\R", "echo renamed text > {d}:\\R\\OLD.TXT"},
     "mv {d}:\\R\\OLD.TXT {d}:\\R\\Renamed.With.A.Long.Name.txt",
     1 * sim::kSec,
     {{"ls {d}:\\R\\", "Renamed.With.A.Long.Name.txt", true},
      {"ls {d}:\\R\\", "OLD.TXT", false},
      {"cat {d}:\\R\\Renamed.With.A.Long.Name.txt", "renamed text", true}}},
    {"move_across_folders",
     {"mkdir {d}:\\M1", "mkdir {d}:\\M2", "echo moved text > {d}:\\M1\\F.TXT"},
     "mv {d}:\\M1\\F.TXT {d}:\\M2\\F.TXT",
     0,
     {{"ls {d}:\\M2\\", "F.TXT", true},
      {"ls {d}:\\M1\\", "F.TXT", false},
      {"cat {d}:\\M2\\F.TXT", "moved text", true}}},
    {"rm", {"echo doomed > {d}:\\DEL.TXT"}, "rm {d}:\\DEL.TXT", 3 * sim::kSec, {{"ls {d}:\\", "DEL.TXT", false}}},
    {"echo",
     {"mkdir {d}:\\D36"},
     "echo line352786 > {d}:\\D36\\T390.TXT",
     0,
     {{"cat {d}:\\D36\\T390.TXT", "line352786", true}}},
    {"cp",
     {"echo a copied file > {d}:\\SRC.TXT"},
     "cp {d}:\\SRC.TXT {d}:\\DST.TXT",
     2 * sim::kSec,
     {{"cat {d}:\\DST.TXT", "a copied file", true}, {"cat {d}:\\SRC.TXT", "a copied file", true}}},
};

TEST_F(StorageCut, AFinishedShellOperationSurvivesAPowerCut) {
  boot();
  for (const OpCase& c : kOps) {
    SCOPED_TRACE(c.id);
    for (char d : {'a', 'd'}) {
      for (const char* p : c.prepare) cmd(on(p, d));
      const std::string out = cmd(on(c.op, d));
      EXPECT_EQ(out, "") << on(c.op, d);
    }
    cut_after(c.cut_after);
    expect_card_clean(std::string("after the cut of ") + c.id);
    boot();
    for (char d : {'a', 'd'}) {
      for (const Check& k : c.checks) {
        const std::string out = cmd(on(k.command, d));
        EXPECT_EQ(out.find(k.holds) != std::string::npos, k.present) << on(k.command, d) << " after the cut:\n" << out;
      }
    }
  }
  cut_after(0);
  expect_card_clean("at the end");
}

// The seeded soak: file operations on A:, D: and G: in a few folders, then
// a power cut after a random time (or in the middle of a move, removal or
// copy) or a card pulled (now and then in the middle of a write to it) and
// put back; after each, every file closed before reads back as it was
// written, a file cut in its move is under one name, and the card passes
// fsck.
TEST_F(StorageCut, SeededSoakOfCutsAndPulls) {
  const bool full = std::getenv("VIREO_STORAGE_SOAK") != nullptr;
  const char* seed_text = std::getenv("VIREO_STORAGE_SOAK_SEED");
  const unsigned seed = seed_text ? static_cast<unsigned>(std::strtoul(seed_text, nullptr, 10)) : 20261228u;
  const int cuts = full ? 1000 : 12, pulls = full ? 300 : 6;
  std::mt19937 g(seed);
  std::map<std::string, std::string> files;  // closed files and their text
  int made = 0, damaged = 0, lost = 0, checks = 0;
  const char drives[] = {'a', 'd', 'g'};
  auto pick = [&](int n) { return static_cast<int>(g() % static_cast<unsigned>(n)); };
  auto folder = [&](char d) { return std::string(1, d) + ":\\S" + std::to_string(pick(3)); };
  auto any_file = [&]() -> std::string {
    if (files.empty()) return {};
    auto it = files.begin();
    std::advance(it, pick(static_cast<int>(files.size())));
    return it->first;
  };
  boot();
  for (char d : drives)
    for (int k = 0; k < 3; ++k) cmd("mkdir " + std::string(1, d) + ":\\S" + std::to_string(k));
  // One operation; the model follows what the shell reported as done.
  auto operate = [&]() {
    const int kind = files.size() > 40 ? 3 : pick(4);
    if (kind <= 1 || files.empty()) {  // echo a new file
      const std::string path = folder(drives[pick(3)]) + "\\W" + std::to_string(++made) + ".TXT";
      const std::string text = "s" + std::to_string(seed) + "_" + std::to_string(made);
      if (cmd("echo " + text + " > " + path) == "") files[path] = text;
    } else if (kind == 2) {  // cp or mv a file within its drive
      const std::string from = any_file();
      const std::string to = folder(from[0]) + "\\C" + std::to_string(++made) + ".TXT";
      const bool mv = pick(2) == 0;
      if (cmd(std::string(mv ? "mv " : "cp ") + from + " " + to) == "") {
        files[to] = files[from];
        if (mv) files.erase(from);
      }
    } else {  // rm
      const std::string path = any_file();
      if (cmd("rm " + path) == "") files.erase(path);
    }
  };
  auto verify = [&](const std::string& when) {
    for (const auto& [path, text] : files) {
      ++checks;
      const std::string out = cmd("cat " + path);
      if (out.find(text) == std::string::npos) {
        ++lost;
        ADD_FAILURE() << when << ": " << path << " should hold \"" << text << "\", cat shows:\n" << out;
      }
    }
    std::string fsck;
    if (!systest::fsck_clean_but_for_a_pull(image_, &fsck)) {
      ++damaged;
      ADD_FAILURE() << when << ": the card is damaged:\n" << fsck;
    }
  };
  int done_cuts = 0, done_pulls = 0;
  // The internal drives after every third cut here, after every cut in
  // the full soak.
  auto check_internal = [&](const std::string& when) {
    if (!full && done_cuts % 3 != 0) return;
    std::string why;
    if (!internal_drives_clean(&why)) {
      ++damaged;
      ADD_FAILURE() << when << ": " << why;
    }
  };
  for (int event = 0; done_cuts < cuts || done_pulls < pulls; ++event) {
    for (int n = 1 + pick(4); n > 0; --n) operate();
    const std::string when = "event " + std::to_string(event) + " (seed " + std::to_string(seed) + ")";
    const bool pull = done_pulls < pulls && (done_cuts >= cuts || pick(4) == 0);
    if (pull) {
      ++done_pulls;
      if (pick(2) == 0) {
        // Pulled while a copy to the card is being written: that file is
        // not closed, the others must stay as they are.
        const std::string path = "d:\\S0\\P" + std::to_string(++made) + ".TXT";
        cam_.type("echo pulled" + std::to_string(made) + " > " + path + "\r");
        cam_.run_for(static_cast<sim::Time>(pick(30)) * sim::kMs);
        cam_.insert_card(0, nullptr);
        cam_.run_for(300 * sim::kMs);
        files.erase(path);
      } else {
        cam_.insert_card(0, nullptr);
        cam_.run_for(static_cast<sim::Time>(100 + pick(900)) * sim::kMs);
      }
      cam_.insert_card(0, card_.get());
      cam_.run_for(4 * sim::kSec);
      cmd("");
      verify(when + " after a card pull");
    } else if (pick(2) == 0 || files.empty()) {
      ++done_cuts;
      cut_after(static_cast<sim::Time>(pick(3000)) * sim::kMs);
      boot();
      verify(when + " after a power cut");
      check_internal(when + " after a power cut");
    } else {
      // The power goes while a command runs: a file being written is not
      // closed (left out), a file being moved is under exactly one of its
      // names, a file being removed is there whole or gone.
      ++done_cuts;
      const std::string from = any_file(), text = files[from];
      const std::string to = folder(from[0]) + "\\C" + std::to_string(++made) + ".TXT";
      const int kind = pick(3);
      const std::string line = kind == 0 ? "mv " + from + " " + to : kind == 1 ? "rm " + from : "cp " + from + " " + to;
      cam_.type(line + "\r");
      cut_after(static_cast<sim::Time>(pick(40)) * sim::kMs);
      boot();
      const bool at_from = cmd("cat " + from).find(text) != std::string::npos;
      const bool at_to = kind == 0 && cmd("cat " + to).find(text) != std::string::npos;
      if (kind == 0) {
        if (at_from == at_to) {
          ++lost;
          ADD_FAILURE() << when << ": cut during '" << line << "': the file is under " << (at_from ? "both" : "neither")
                        << " name";
        }
        if (at_to) {
          files.erase(from);
          files[to] = text;
        }
      } else if (kind == 1) {
        if (!at_from) files.erase(from);
      } else if (!at_from) {
        ++lost;
        ADD_FAILURE() << when << ": cut during '" << line << "': the copy's source is gone";
      }
      verify(when + " after a power cut during '" + line + "'");
      check_internal(when + " after a power cut during '" + line + "'");
    }
  }
  std::printf("soak seed %u: %d cuts, %d pulls, %d files made, %zu closed files at the end, %d checks\n", seed,
              done_cuts, done_pulls, made, files.size(), checks);
  EXPECT_EQ(damaged, 0);
  EXPECT_EQ(lost, 0);
  EXPECT_GT(made, cuts);
}

}  // namespace
