// What the record screen says still fits on the card, held against what
// recordings really take, each resolution of the menu a row of a table:
// vireo-sim driven by its keys, the remaining time read from the console's
// log of the on-screen estimate, the card read back with mtools.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/system/journey.h"

namespace {

using journey::Camcorder;

struct Resolution {
  const char* name;
  unsigned downs;  // DOWN presses from the first option of the menu's list
};
void PrintTo(const Resolution& r, std::ostream* os) { *os << r.name; }

// The last remaining time the record screen drew after `from` (seconds),
// -1 when it drew none.
long last_estimate(const std::string& log, std::size_t from) {
  static const std::string kTag = "HXC_Storage_Get_Free_Video()=";
  const std::size_t at = log.rfind(kTag);
  if (at == std::string::npos || at < from) return -1;
  return std::strtol(log.c_str() + at + kTag.size(), nullptr, 10);
}

// The card's free bytes as mtools counts them.
long long free_bytes(const journey::Card& card) {
  const std::string out = journey::output_of("MTOOLS_SKIP_CHECK=1 mdir -i " + card.volume() + " ::/");
  const std::size_t at = out.find(" bytes free");
  if (at == std::string::npos) return -1;
  std::size_t b = out.rfind('\n', at);
  b = b == std::string::npos ? 0 : b + 1;
  std::string digits;
  for (std::size_t i = b; i < at; ++i)
    if (out[i] >= '0' && out[i] <= '9') digits += out[i];
  return digits.empty() ? -1 : std::atoll(digits.c_str());
}

class EstimateJourney : public ::testing::TestWithParam<Resolution> {};

// At each resolution of the menu, on a camcorder that never recorded a
// movie: the remaining time the record screen shows before the first movie
// of it, before the next movie and after that one is what the card's free
// space really holds at the rate such a movie takes (its file's bytes per
// second of its length), within 10 %.
TEST_P(EstimateJourney, RemainingTimeIsWhatARecordingTakes) {
  const Resolution& r = GetParam();
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mdir", "mcopy", "ffprobe"}), "");
  Camcorder cam;
  ASSERT_TRUE(cam.ready()) << cam.tail();
  // Menu, Video, Resolution, the option, and back out of the menu.
  cam.key("KEY_1B");
  cam.key("ENTER");
  cam.key("ENTER");
  for (unsigned i = 0; i < r.downs; ++i) cam.key("DOWN");
  cam.key("ENTER", 2);
  for (int i = 0; i < 3; ++i) cam.key("KEY_1B", 1);
  cam.run_for(2);
  // The estimate of a camcorder that has recorded nothing yet.
  const long first = last_estimate(cam.log(), 0);
  // The first movie at this resolution, then the one measured.
  cam.record(20);
  cam.run_for(2);
  const std::size_t second = cam.mark();
  const long before = last_estimate(cam.log(), 0);
  cam.record(20);
  cam.run_for(2);
  const long after = last_estimate(cam.log(), second);
  ASSERT_EQ(cam.quit(), 0) << cam.tail();
  ASSERT_GT(first, 0) << "no remaining time shown";
  ASSERT_GT(before, 0) << "no remaining time shown";
  ASSERT_GT(after, 0) << "no remaining time shown after the movie";

  const journey::Card card = cam.card();
  const std::vector<std::string> movies = card.files("/DCIM/100MEDIA", "AVI");
  ASSERT_EQ(movies.size(), 2u) << ::testing::PrintToString(card.list("/DCIM/100MEDIA"));
  // Each movie's bytes and its bytes per second of its length.
  double size[2], per_second[2];
  for (int k = 0; k < 2; ++k) {
    const std::string file = cam.home() + "/movie" + std::to_string(k) + ".avi";
    ASSERT_TRUE(card.copy_out("/DCIM/100MEDIA/" + movies[std::size_t(k)], file));
    const journey::Probe p = journey::probe(file);
    ASSERT_TRUE(p.ok) << p.error;
    ASSERT_GT(p.duration, 15);
    size[k] = std::atof(journey::output_of("stat -c %s " + file).c_str());
    per_second[k] = size[k] / p.duration;
  }
  const long long left = free_bytes(card);
  ASSERT_GT(left, 0);
  // What the free space beyond the 12 MiB the camcorder keeps really holds.
  const double reserve = 12.0 * 1048576;
  const double holds_first = (double(left) + size[0] + size[1] - reserve) / per_second[0];
  const double holds_before = (double(left) + size[1] - reserve) / per_second[1];
  const double holds_after = (double(left) - reserve) / per_second[1];
  std::printf(
      "[ estimate ] %s: %.2f and %.2f Mbit/s on the card; first %ld s for %.0f s (%+.1f %%), before %ld s for "
      "%.0f s (%+.1f %%), after %ld s for %.0f s (%+.1f %%)\n",
      r.name, per_second[0] * 8 / 1e6, per_second[1] * 8 / 1e6, first, holds_first,
      100 * (first - holds_first) / holds_first, before, holds_before, 100 * (before - holds_before) / holds_before,
      after, holds_after, 100 * (after - holds_after) / holds_after);
  EXPECT_NEAR(first, holds_first, 0.1 * holds_first)
      << r.name << ": the first estimate, " << per_second[0] * 8 / 1e6 << " Mbit/s on the card";
  EXPECT_NEAR(before, holds_before, 0.1 * holds_before)
      << r.name << ": " << per_second[1] * 8 / 1e6 << " Mbit/s on the card";
  EXPECT_NEAR(after, holds_after, 0.1 * holds_after)
      << r.name << ": " << per_second[1] * 8 / 1e6 << " Mbit/s on the card";
}

const Resolution kResolutions[] = {
    {"full_hd_1080p30", 0},
    {"hd_720p60", 1},
    {"hd_720p30", 2},
    {"vga", 3},
};
INSTANTIATE_TEST_SUITE_P(Resolutions, EstimateJourney, ::testing::ValuesIn(kResolutions),
                         [](const ::testing::TestParamInfo<Resolution>& i) { return std::string(i.param.name); });

}  // namespace
