// The simulator program's state directory and the images it makes there.
#include "sim/program/state_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <string>

#include "sim/board/nand_chip.h"

namespace {

// Gives a fresh, empty directory for each test. mkdtemp replaces the six X's inside t's own
// buffer, so t holds the real path once it succeeds; on failure the result is empty. The caller
// removes the directory.
std::string new_dir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string t = std::string(tmp ? tmp : "/tmp") + "/vireo_state_XXXXXX";
  return mkdtemp(t.data()) ? t : std::string();
}

// One environment and the path expected from it. A null pointer removes the variable, while ""
// sets it to an empty value; the two are separate cases.
struct EnvCase {
  const char* name;
  const char* xdg;   // nullptr: unset
  const char* home;  // nullptr: unset
  const char* want;  // "" : no directory
};

// gtest finds this by argument-dependent lookup and names the case in its messages instead of
// dumping the struct's bytes.
void PrintTo(const EnvCase& c, std::ostream* os) { *os << c.name; }

class StateDirEnv : public ::testing::TestWithParam<EnvCase> {};

TEST_P(StateDirEnv, FollowsXdgThenHome) {
  const EnvCase& c = GetParam();
  // Copied into strings before anything changes, because setenv and unsetenv may invalidate the
  // pointers getenv returned.
  const std::string saved_xdg = std::getenv("XDG_STATE_HOME") ? std::getenv("XDG_STATE_HOME") : "";
  const std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  c.xdg ? setenv("XDG_STATE_HOME", c.xdg, 1) : unsetenv("XDG_STATE_HOME");
  c.home ? setenv("HOME", c.home, 1) : unsetenv("HOME");
  std::string error;
  EXPECT_EQ(simprog::state_dir(&error), c.want);
  // Exactly one of the two results is filled: a path with no error text, or no path and an error.
  EXPECT_EQ(error.empty(), *c.want != '\0') << error;
  saved_xdg.empty() ? unsetenv("XDG_STATE_HOME") : setenv("XDG_STATE_HOME", saved_xdg.c_str(), 1);
  saved_home.empty() ? unsetenv("HOME") : setenv("HOME", saved_home.c_str(), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, StateDirEnv,
                         ::testing::Values(EnvCase{"xdg", "/x/state", "/home/u", "/x/state/vireo"},
                                           EnvCase{"home_only", nullptr, "/home/u", "/home/u/.local/state/vireo"},
                                           EnvCase{"xdg_empty", "", "/home/u", "/home/u/.local/state/vireo"},
                                           // A relative XDG_STATE_HOME is not to be used.
                                           EnvCase{"xdg_relative", "state", "/home/u", "/home/u/.local/state/vireo"},
                                           EnvCase{"neither", nullptr, nullptr, ""}),
                         [](const ::testing::TestParamInfo<EnvCase>& i) { return std::string(i.param.name); });

TEST(StateDir, MakesNestedDirectories) {
  const std::string base = new_dir();
  ASSERT_FALSE(base.empty());
  const std::string deep = base + "/a/b/vireo";
  EXPECT_EQ(simprog::make_dirs(deep), "");
  struct stat st {};
  ASSERT_EQ(stat(deep.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(simprog::make_dirs(deep), "") << "an existing directory is fine";
  const std::string file = base + "/file";
  // An empty regular file now holds the name, so make_dirs must fail both for that path itself and
  // for a directory beneath it.
  if (FILE* f = std::fopen(file.c_str(), "w")) std::fclose(f);
  EXPECT_NE(simprog::make_dirs(file), "");
  EXPECT_NE(simprog::make_dirs(file + "/below"), "");
  std::system(("rm -rf " + base).c_str());
}

// A factory-fresh NAND: every block erased but the factory bad blocks,
// which carry the maker's mark in the spare of page 0, as the firmware's
// bad-block scan reads it.
TEST(StateDir, NewNandImageIsErasedWithFactoryBadBlocks) {
  const std::string base = new_dir();
  const std::string path = base + "/nand.img";
  ASSERT_EQ(simprog::create_nand_image(path), "");
  EXPECT_NE(access((path + ".new").c_str(), F_OK), 0) << "no temporary file left";
  sim::NandChip chip;
  // The image is read back through the chip model, so its size and layout must suit the code that
  // will use it.
  ASSERT_EQ(chip.open_image(path), "");
  ASSERT_FALSE(simprog::factory_bad_blocks().empty());
  const auto& bad = simprog::factory_bad_blocks();
  unsigned marked = 0;
  for (std::uint32_t b = 0; b < chip.total_blocks(); ++b) {
    const bool is_bad = std::find(bad.begin(), bad.end(), b) != bad.end();
    // A record holds the page's data followed by its spare, so index page_size is the first spare
    // byte. Anything but 0xff there counts as the mark.
    const std::uint8_t* r = chip.record(b, 0);
    if (r[chip.geometry().page_size] != 0xff) ++marked;
    EXPECT_EQ(r[chip.geometry().page_size] != 0xff, is_bad) << "block " << b;
    // Holds for bad blocks too: the mark must not spill into the page data.
    EXPECT_EQ(r[0], 0xff) << "block " << b;
  }
  // Catches what the loop can't: a listed block past the chip's end, or one listed twice, would
  // leave marked below the list's size.
  EXPECT_EQ(marked, bad.size());
  EXPECT_EQ(std::find(bad.begin(), bad.end(), 0u), bad.end()) << "block 0 is good";
  std::system(("rm -rf " + base).c_str());
}

TEST(StateDir, NewCardImageIsSparseAndSizesAreChecked) {
  const std::string base = new_dir();
  const std::string card = base + "/card.img";
  ASSERT_EQ(simprog::create_card_image(card, 4ull << 30), "");
  struct stat st {};
  ASSERT_EQ(stat(card.c_str(), &st), 0);
  EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), 4ull << 30);
  // st_blocks counts 512-byte units, so less than 1 MiB may be allocated for the 4 GiB file.
  EXPECT_LT(static_cast<std::uint64_t>(st.st_blocks) * 512, 1ull << 20) << "sparse";
  EXPECT_EQ(simprog::check_card_image(card), "");
  EXPECT_NE(simprog::create_card_image(card, 1ull << 30), "") << "an existing image is not replaced";
  EXPECT_NE(simprog::create_card_image(base + "/tiny.img", 4096), "");
  // One byte over 8 MiB leaves a remainder of 1 in 512-byte sectors.
  EXPECT_NE(simprog::create_card_image(base + "/odd.img", (8ull << 20) + 1), "");
  // Zero divides evenly by 512, so it has to be refused for being empty; 1000 and 3 MiB + 100
  // leave remainders of 488 and 100.
  for (const std::uint64_t bad : {std::uint64_t{0}, std::uint64_t{1000}, std::uint64_t{(3u << 20) + 100}}) {
    ASSERT_EQ(truncate(card.c_str(), static_cast<off_t>(bad)), 0);
    // Matches the text, so that a refusal for some other reason doesn't pass.
    EXPECT_NE(simprog::check_card_image(card).find("wrong size"), std::string::npos) << bad;
  }
  EXPECT_NE(simprog::check_card_image(base + "/missing.img"), "");
  EXPECT_NE(simprog::check_card_image(base), "") << "a directory is no card";
  std::system(("rm -rf " + base).c_str());
}

TEST(StateDir, AnImageIsLockedForOneRun) {
  const std::string base = new_dir();
  const std::string card = base + "/card.img";
  ASSERT_EQ(simprog::create_card_image(card, 8ull << 20), "");
  std::string error;
  const int fd = simprog::lock_image(card, &error);
  ASSERT_GE(fd, 0) << error;
  // This second try comes from the same process, so the lock must conflict between two separate
  // opens. A POSIX fcntl record lock belongs to the process and would let it through.
  EXPECT_LT(simprog::lock_image(card, &error), 0);
  EXPECT_NE(error.find("in use"), std::string::npos) << error;
  // Closing the descriptor gives up the lock, so a run has to keep it open for as long as it uses
  // the image.
  close(fd);
  const int again = simprog::lock_image(card, &error);
  EXPECT_GE(again, 0) << "free once the first run has ended";
  close(again);
  std::system(("rm -rf " + base).c_str());
}

}  // namespace
