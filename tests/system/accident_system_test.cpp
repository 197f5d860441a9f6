// Accidents during a recording on the whole camcorder, driven from outside
// only (the control commands: keys, the card slot, the power; the console's
// log; the card image read by fsck.fat and mtools): the card pulled at a
// point of a movie and put back, or the power cut at a point of a movie and
// switched on again. Afterwards the card is taken again, a new movie is
// recorded on it, and the volume is clean for fsck.fat -n: no lost
// clusters, both FATs equal, no chain longer than its file, a right free
// count. The movie under way at the accident is not deleted while it holds
// what was recorded, and once the camcorder has it back it plays in ffmpeg
// (ffprobe reads it, ffmpeg -xerror decodes it to its end) up to at most
// 2 s before the accident.
//
// A fixed table runs here; VIREO_ACCIDENT_SWEEP=N runs N seeded accidents
// (pulls and cuts at random points of movies in each container), with
// VIREO_ACCIDENT_SWEEP_SEED for another seed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "sim/board/nand_chip.h"
#include "sim/board/sd_card.h"
#include "sim/dsp/dsp_nand.h"
#include "sim/harness/camcorder.h"
#include "sim/program/control.h"
#include "tests/support/param_name.h"
#include "tests/support/shell_out.h"
#include "tests/system/system_util.h"

namespace {

std::vector<uint8_t> build_file(const std::string& name) {
  std::ifstream in(std::string(VIREO_BUILD_DIR) + "/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string out_of(const std::string& cmd, int* rc) { return vtest::shell_out(cmd, rc, vtest::Stderr::kKeep); }

// The containers the recorder offers: the shell's muxer code and the
// file's extension.
struct Container {
  const char* muxfmt;
  const char* ext;
};
constexpr Container kAvi{"25", "AVI"}, kMp4{"3", "MP4"}, kMov{"2", "MOV"}, kIso{"1", "MP4"};
const Container kContainers[] = {kAvi, kMp4, kMov, kIso};

enum class Accident { kPull, kCut };

struct Row {
  const char* id;
  Container container;
  Accident accident;
  sim::Time at;  // into the recording
  // The card filled beforehand until this many bytes are free (0: as
  // formatted).
  int64_t leave = 0;
};

// fsck.fat -n on an image: true when it reports nothing but its banner, the
// summary and (when allowed: the volume is still mounted in the camcorder)
// the dirty bit of a volume not unmounted. Lost clusters, a free count that
// is wrong, FATs that differ, a chain longer or shorter than its file or
// any other damage make it false. Its report in *out.
bool fsck_strictly_clean(const std::string& img, bool allow_dirty, std::string* out) {
  int rc = 0;
  *out = out_of("export PATH=\"$PATH:/sbin:/usr/sbin\"; fsck.fat -n " + img, &rc);
  bool summary = false;
  std::istringstream in(*out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line.rfind("fsck.fat ", 0) == 0 || line == "Leaving filesystem unchanged.") continue;
    if (line.rfind(img + ": ", 0) == 0 && line.find(" files, ") != std::string::npos) {
      summary = true;
      continue;
    }
    if (allow_dirty && (line.rfind("Dirty bit is set.", 0) == 0 || line == " Automatically removing dirty bit."))
      continue;
    return false;
  }
  return summary;
}

class AccidentOnCamcorder : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"mkfs.fat", "fsck.fat", "mdir", "mcopy", "mdel", "ffprobe", "ffmpeg"})
      ASSERT_TRUE(systest::sh(std::string("command -v ") + tool + " >/dev/null"))
          << tool << " is needed (Debian packages dosfstools, mtools, ffmpeg)";
    img_ = systest::scratch("vireo_accident_", "card.img");
    unlink(img_.c_str());
    // A 4 GiB card as the camcorder formats one: FAT32, 32 KiB clusters.
    // A card that is to be filled is a small one (FAT32 with 4 KiB
    // clusters): filling it writes every byte of the image on the host.
    const uint64_t bytes = small_card() ? kSmallCardBytes : kCardBytes;
    ASSERT_TRUE(systest::sh("mkfs.fat -F 32 -s " + std::string(small_card() ? "8" : "64") + " -C " + img_ + " " +
                            std::to_string(bytes >> 10) + " >/dev/null"));
    sim::SdCard::Config cfg;
    cfg.kind = sim::SdCard::Kind::kSdhc;
    cfg.capacity = bytes;
    cfg.image = img_;
    ctl_.set_card(std::make_unique<sim::SdCard>(cfg), img_, false);
    ASSERT_TRUE(ctl_.card()->ok());
    const std::vector<uint8_t> dsp_part = build_file("dsp.bin"), rom = build_file("romfs.bin");
    ASSERT_FALSE(dsp_part.empty());
    ASSERT_FALSE(rom.empty());
    ASSERT_EQ(dsp::program_dsp_partition(cam_.nand(), dsp_part), "");
    ASSERT_EQ(dsp::program_fw_partition(cam_.nand(), 9, rom), "");
    ASSERT_EQ(ctl_.execute("card insert"), "ok");
    cam_.set_dc_in(true);
    power_on();
  }
  virtual bool small_card() const { return false; }
  void TearDown() override {
    if (cam_.machine().powered()) cam_.power_cut();
    unlink(img_.c_str());
    unlink(copy_.c_str());
  }

  // Powers on and waits for the record screen's preview.
  void power_on() {
    ASSERT_EQ(ctl_.execute("power on"), "ok");
    ASSERT_TRUE(cam_.wait_for("boot to App_Rec time", 60 * sim::kSec)) << cam_.transcript();
    cam_.run_for(2 * sim::kSec);
  }
  // A key press of 0.2 s through the control commands.
  void key(const std::string& name) {
    EXPECT_EQ(ctl_.execute("key press " + name), "ok");
    cam_.run_for(200 * sim::kMs);
    EXPECT_EQ(ctl_.execute("key release " + name), "ok");
  }
  // The log from `from` on (all of it after a power-on, which starts it anew).
  std::string since(std::size_t from) const {
    const std::string& t = cam_.transcript();
    return from <= t.size() ? t.substr(from) : t;
  }

  // Chooses the container and starts a movie: true when its recording runs.
  bool start_movie(const Container& c) {
    std::size_t from = cam_.transcript().size();
    cam_.type(std::string("t app muxfmt ") + c.muxfmt + "\r");
    if (!cam_.wait_for("app muxfmt: format ", 2 * sim::kSec, from)) return false;
    from = cam_.transcript().size();
    key("RECORD");
    return cam_.wait_for("record pipe BA001043 (0)", 3 * sim::kSec, from);
  }
  // Records a movie of about `length` and stops it: true when it was closed
  // and the screen is back in preview.
  bool record_movie(const Container& c, sim::Time length) {
    if (!start_movie(c)) return false;
    cam_.run_for(length);
    const std::size_t stop = cam_.transcript().size();
    key("RECORD");
    if (!cam_.wait_for(std::string(".") + c.ext + " closed", 20 * sim::kSec, stop)) return false;
    if (!cam_.wait_for("App_Rec_On_Mode_Preview()", 10 * sim::kSec, stop)) return false;
    cam_.run_for(2 * sim::kSec);
    return true;
  }
  // The volume's free bytes as mtools counts them (-1 when it cannot).
  int64_t free_bytes() {
    int rc = 0;
    const std::string out = out_of("MTOOLS_SKIP_CHECK=1 mdir -i " + img_ + " ::", &rc);
    const std::size_t at = out.find(" bytes free");
    if (rc != 0 || at == std::string::npos) return -1;
    std::size_t b = out.rfind('\n', at);
    b = b == std::string::npos ? 0 : b + 1;
    std::string digits;
    for (std::size_t i = b; i < at; ++i)
      if (out[i] >= '0' && out[i] <= '9') digits += out[i];
    return digits.empty() ? -1 : std::atoll(digits.c_str());
  }
  // The card taken out of the slot, changed on the PC by `change` (mtools
  // on the image) and put back, until the camcorder has it again.
  void with_card_out(const std::function<void()>& change) {
    ASSERT_EQ(ctl_.execute("card eject"), "ok");
    cam_.run_for(3 * sim::kSec);
    change();
    const std::size_t back = cam_.transcript().size();
    ASSERT_EQ(ctl_.execute("card insert"), "ok");
    ASSERT_TRUE(cam_.wait_for("card insert done", 10 * sim::kSec, back)) << since(back);
    cam_.run_for(3 * sim::kSec);
  }
  // The card filled on the PC with one file of zeros until `leave` bytes
  // are free.
  void fill_card(int64_t leave) {
    with_card_out([&] {
      const int64_t free = free_bytes();
      ASSERT_GT(free, leave) << listing();
      ASSERT_TRUE(systest::sh("head -c " + std::to_string(free - leave) + " /dev/zero | MTOOLS_SKIP_CHECK=1 mcopy -i " +
                              img_ + " - ::FILLER.BIN"));
      const int64_t left = free_bytes();
      EXPECT_LE(left, leave + (64 << 10));
    });
  }
  // The names and sizes of the movie folder's files.
  std::string listing() {
    int rc = 0;
    return out_of("MTOOLS_SKIP_CHECK=1 mdir -i " + img_ + " ::DCIM/100MEDIA", &rc);
  }
  void expect_clean(const std::string& when, bool allow_dirty) {
    std::string out;
    EXPECT_TRUE(fsck_strictly_clean(img_, allow_dirty, &out)) << when << ":\n" << out << "\n" << listing();
  }

  // The movie file the recorder created last ("IMAG0001 AVI" as mdir
  // lists it), or "".
  std::string last_created() const {
    const std::string& t = cam_.transcript();
    const std::string dir = "\\DCIM\\100MEDIA\\";
    for (std::size_t at = t.rfind(dir); at != std::string::npos;
         at = at == 0 ? std::string::npos : t.rfind(dir, at - 1)) {
      // Its line ends in " created" (a later line may close it).
      const std::size_t eol = t.find('\n', at), end = t.find(" created", at);
      if (end != std::string::npos && end < eol) {
        std::string name = t.substr(at + dir.size(), end - at - dir.size());
        const std::size_t dot = name.find('.');
        if (dot == std::string::npos) return "";
        return name.substr(0, dot) + " " + name.substr(dot + 1);
      }
    }
    return "";
  }

  // The movie of an accident ("IMAG0001 MP4" as mdir lists it), copied off
  // the card, against the `recorded` seconds before the accident: ffprobe
  // reads its length, ffmpeg -xerror decodes it to its end, and it lasts at
  // least up to kWindow before the accident (at most half a second more).
  // Its length, or -1.
  double expect_plays(const std::string& movie, double recorded, const std::string& when) {
    const std::size_t sp = movie.find(' ');
    if (sp == std::string::npos) return -1;
    const std::string name = movie.substr(0, sp) + "." + movie.substr(sp + 1);
    copy_ = img_ + "." + movie.substr(sp + 1);
    unlink(copy_.c_str());
    int rc = 0;
    out_of("MTOOLS_SKIP_CHECK=1 mcopy -n -i " + img_ + " ::DCIM/100MEDIA/" + name + " " + copy_, &rc);
    EXPECT_EQ(rc, 0) << when << ": " << name << " not copied off the card";
    if (rc != 0) return -1;
    const std::string dur =
        out_of("ffprobe -v error -show_entries format=duration -of csv=p=0 " + copy_ + " 2>&1", &rc);
    EXPECT_EQ(rc, 0) << when << ": ffprobe cannot read " << name << ": " << dur;
    const std::string err = out_of("ffmpeg -nostdin -v error -xerror -i " + copy_ + " -f null - 2>&1", &rc);
    EXPECT_TRUE(rc == 0 && err.empty()) << when << ": " << name << " does not decode to its end: " << err;
    const double d = std::atof(dur.c_str());
    EXPECT_GE(d, recorded - kWindow) << when << ": " << name << " recorded " << recorded << " s";
    EXPECT_LE(d, recorded + 0.5) << when << ": " << name << " recorded " << recorded << " s";
    std::printf("[ window ] %s %s: %.2f s recorded, %.2f s kept, %.2f s lost\n", when.c_str(), name.c_str(), recorded,
                d, recorded - d);
    std::fflush(stdout);
    return d;
  }

  // The last movie the recorder closed in the log from `from` on, as mdir
  // lists it ("IMAG0001 AVI"), with its pictures and the close's result
  // (0 when it was finished whole); "" when none was closed.
  std::string last_closed(std::size_t from, int* frames, int* result) const {
    const std::string t = since(from);
    const std::string dir = "\\DCIM\\100MEDIA\\";
    const std::size_t end = t.rfind(" closed (");
    const std::size_t at = end == std::string::npos ? end : t.rfind(dir, end);
    if (at == std::string::npos || t.find('\n', at) < end) return "";
    const std::string name = t.substr(at + dir.size(), end - at - dir.size());
    const std::size_t dot = name.find('.');
    if (dot == std::string::npos || std::sscanf(t.c_str() + end, " closed (%d frames, %d)", frames, result) != 2)
      return "";
    return name.substr(0, dot) + " " + name.substr(dot + 1);
  }

  // One accident: a movie in the container, the accident `at` into it, the
  // way back (the card put back, or the power on again). The card is taken
  // again (no waiting for an internal storage that is long there), the
  // movie of the accident is still on it when it held a second or more, a
  // new movie is recorded and closed, and fsck.fat finds the card clean.
  //
  // With `fills` the card is full before the accident: the camcorder ends
  // the recording itself, its movie finished whole and playing to its end,
  // with the card's last space kept for that close; it has nothing to
  // repair afterwards and starts no new movie on the full card.
  void accident(const Container& c, Accident kind, sim::Time at, const std::string& when, bool fills = false) {
    SCOPED_TRACE(when);
    std::size_t from = cam_.transcript().size();
    ASSERT_TRUE(start_movie(c)) << since(from);
    const sim::Time began = cam_.machine().now();
    cam_.run_for(at);
    double recorded = static_cast<double>(cam_.machine().now() - began) / sim::kSec;
    std::string movie = last_created();
    if (fills) {
      int frames = 0, result = -1;
      movie = last_closed(from, &frames, &result);
      ASSERT_FALSE(movie.empty()) << "the recording did not end on the full card:\n" << since(from);
      EXPECT_EQ(result, 0) << movie << " not finished whole:\n" << since(from);
      // Its pictures at 29.97 a second; it plays already, before the
      // accident (the card read while still in the slot).
      recorded = frames * 1001.0 / 30000.0;
      expect_plays(movie, recorded, when + ", ended on the full card");
    }
    const bool repair = at >= kKeptFrom && !fills;
    if (kind == Accident::kPull) {
      ASSERT_EQ(ctl_.execute("card eject"), "ok");
      cam_.run_for(3 * sim::kSec);
      const std::size_t back = cam_.transcript().size();
      ASSERT_EQ(ctl_.execute("card insert"), "ok");
      ASSERT_TRUE(cam_.wait_for("card insert done", 10 * sim::kSec, back)) << since(from);
      // The card's mount finds the movie cut off and the record screen has
      // it repaired (0xbb000000 done, 0xbb000001 failed).
      if (repair) {
        EXPECT_TRUE(cam_.wait_for("App_Rec_On_Message(BB00000", 60 * sim::kSec, back)) << since(back);
      }
      cam_.run_for(3 * sim::kSec);
      EXPECT_EQ(since(back).find("SD/SDIO card msg arrives before NAND msg!"), std::string::npos) << since(from);
    } else {
      ASSERT_EQ(ctl_.execute("power cut"), "ok");
      power_on();
      // The repair of the movie answers (0xbb000000 done, 0xbb000001
      // failed) once the record screen runs.
      if (repair) {
        EXPECT_TRUE(cam_.wait_for("App_Rec_On_Message(BB00000", 60 * sim::kSec, 0)) << since(0);
      }
      cam_.run_for(5 * sim::kSec);
    }
    const std::string after = listing();
    if (std::getenv("VIREO_ACCIDENT_VERBOSE")) std::printf("%s: %s\n%s\n", when.c_str(), movie.c_str(), after.c_str());
    if (at >= kKeptFrom) {
      // What was recorded is on the card for the recorder's repair.
      EXPECT_FALSE(movie.empty()) << since(0);
      EXPECT_NE(after.find(movie), std::string::npos) << movie << " is gone:\n" << after;
      if (!movie.empty() && after.find(movie) != std::string::npos) expect_plays(movie, recorded, when);
    }
    // Clean before the new movie: the repair at the mount (or at the
    // power-on) left nothing behind.
    expect_clean(when + ", taken back", true);
    from = cam_.transcript().size();
    if (fills) {
      EXPECT_FALSE(start_movie(c)) << "a movie started on the full card:\n" << since(from);
      cam_.run_for(2 * sim::kSec);
      expect_clean(when + ", after the refused movie", true);
      return;
    }
    ASSERT_TRUE(record_movie(c, 3 * sim::kSec)) << since(from);
    const std::string made = last_created();
    EXPECT_NE(listing().find(made), std::string::npos) << made;
    expect_clean(when + ", after the new movie", true);
  }

  // A movie holding a second or more is kept through its accident, and
  // plays up to at most this many seconds before it.
  static constexpr sim::Time kKeptFrom = 1 * sim::kSec;
  static constexpr double kWindow = 2.0;
  static constexpr uint64_t kCardBytes = 4ull << 30;
  static constexpr uint64_t kSmallCardBytes = 512ull << 20;
  // The sweep's card is emptied of its movies when less is free.
  static constexpr int64_t kSweepRoom = 512ll << 20;
  // VIREO_TEST_CONSOLE=1: the camcorder's console on standard error.
  static harness::CamcorderOptions options() {
    harness::CamcorderOptions o;
    if (std::getenv("VIREO_TEST_CONSOLE") != nullptr) o.console = [](char c) { std::fputc(c, stderr); };
    return o;
  }
  harness::Camcorder cam_{options()};
  simprog::Control ctl_{cam_};
  std::string img_, copy_;
};

std::string case_name(const Row& r) { return r.id; }
VIREO_PARAM_PRINTER(Row)

const Row kRows[] = {
    {"avi_pull_6_5s", kAvi, Accident::kPull, 6500 * sim::kMs},
    {"avi_cut_8s", kAvi, Accident::kCut, 8 * sim::kSec},
    {"avi_cut_1_2s", kAvi, Accident::kCut, 1200 * sim::kMs},
    {"mp4_pull_11s", kMp4, Accident::kPull, 11 * sim::kSec},
    {"mp4_cut_8s", kMp4, Accident::kCut, 8 * sim::kSec},
    {"mp4_pull_1_5s", kMp4, Accident::kPull, 1500 * sim::kMs},
    {"mov_pull_4s", kMov, Accident::kPull, 4 * sim::kSec},
    {"mov_cut_13s", kMov, Accident::kCut, 13 * sim::kSec},
    {"iso_pull_9s", kIso, Accident::kPull, 9 * sim::kSec},
    {"iso_cut_2_5s", kIso, Accident::kCut, 2500 * sim::kMs},
    // Cards with 20 MiB free: the movie fills them (in about 13 s) before
    // the accident.
    {"avi_cut_24_5s_card_fills", kAvi, Accident::kCut, 24500 * sim::kMs, 20ll << 20},
    {"mp4_pull_20s_card_fills", kMp4, Accident::kPull, 20 * sim::kSec, 20ll << 20},
};

class AccidentRows : public AccidentOnCamcorder, public ::testing::WithParamInterface<Row> {
 protected:
  bool small_card() const override { return GetParam().leave > 0; }
};

TEST_P(AccidentRows, CardTakenBackRecordsAgainAndTheVolumeIsClean) {
  const Row& r = GetParam();
  if (r.leave > 0) fill_card(r.leave);
  accident(r.container, r.accident, r.at, r.id, r.leave > 0);
  // On battery (the adapter unplugged; on the adapter the switch goes to
  // charging), switched off with its power switch, the card in; then read
  // elsewhere.
  const std::size_t from = cam_.transcript().size();
  cam_.set_dc_in(false);
  cam_.run_for(1 * sim::kSec);
  ASSERT_EQ(ctl_.execute("key press POWER"), "ok");
  ASSERT_EQ(cam_.run_for(30 * sim::kSec), sim::RunResult::PoweredOff) << since(from);
  ASSERT_EQ(ctl_.execute("card eject"), "ok");
  std::string out;
  EXPECT_TRUE(fsck_strictly_clean(img_, false, &out)) << out << "\n" << since(from);
}

INSTANTIATE_TEST_SUITE_P(Table, AccidentRows, ::testing::ValuesIn(kRows), vtest::CaseName());

// The seeded sweep: accidents one after the other on the same card, each a
// pull or a cut at a random point of a movie (up to 40 s) in a random
// container. 5 here; VIREO_ACCIDENT_SWEEP=200 runs 200,
// VIREO_ACCIDENT_SWEEP_SEED another seed. When the card runs short, the
// movies checked so far are deleted on the PC (the card taken out between
// two accidents), so that any number of accidents fits.
TEST_F(AccidentOnCamcorder, SeededSweepOfPullsAndCuts) {
  const char* n_text = std::getenv("VIREO_ACCIDENT_SWEEP");
  const char* seed_text = std::getenv("VIREO_ACCIDENT_SWEEP_SEED");
  const int n = n_text ? std::atoi(n_text) : 5;
  const unsigned seed = seed_text ? static_cast<unsigned>(std::strtoul(seed_text, nullptr, 10)) : 20261229u;
  std::mt19937 g(seed);
  int pulls = 0, cuts = 0;
  for (int i = 0; i < n && !HasFatalFailure(); ++i) {
    const Container& c = kContainers[g() % 4];
    const Accident kind = g() % 2 == 0 ? Accident::kPull : Accident::kCut;
    const sim::Time at = static_cast<sim::Time>(300 + g() % 39700) * sim::kMs;
    (kind == Accident::kPull ? pulls : cuts)++;
    char when[160];
    std::snprintf(when, sizeof when, "accident %d of seed %u: %s %s at %.1f s", i, seed,
                  kind == Accident::kPull ? "pull" : "cut", c.ext, static_cast<double>(at) / sim::kSec);
    std::printf("%s\n", when);
    std::fflush(stdout);
    if (free_bytes() < kSweepRoom) {
      with_card_out([&] {
        EXPECT_TRUE(systest::sh("MTOOLS_SKIP_CHECK=1 mdel -i " + img_ + " '::DCIM/100MEDIA/*'")) << listing();
      });
      std::printf("%s: the movies checked so far deleted, %lld bytes free\n", when,
                  static_cast<long long>(free_bytes()));
    }
    accident(c, kind, at, when);
  }
  std::printf("accident sweep seed %u: %d pulls, %d cuts\n", seed, pulls, cuts);
}

}  // namespace
