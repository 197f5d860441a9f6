// Refresh of a card with 10,000 DCF files (11 folders made with mcopy): the
// DCF database's drive initialisation with its background refresh, waited
// for, against mtools listing the same folders (mdir -/) in the same run.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/clock.h"
#include "src/mw/dmf/dcf.h"
#include "tests/fio/fs_tool.h"
#include "tests/mw/dmf/dcf_rig.h"

using namespace benchclock;

namespace {

constexpr int kFiles = 10000;
// 10,000 files at 910 each fill ten folders, 100 to 109, and leave 900 for folder 110.
constexpr int kPerFolder = 910;

}  // namespace

int main() {
  std::vector<dcfrig::File> files;
  for (int i = 0; i < kFiles; ++i) {
    char name[64];
    // The number starts again at 1 in each folder: i = 909 gives folder 100, number 910, and i =
    // 910 gives folder 101, number 1, so no path occurs twice.
    const int folder = 100 + i / kPerFolder, number = i % kPerFolder + 1;
    std::snprintf(name, sizeof name, "DCIM/%03dMEDIA/IMAG%04d.%s", folder, number, i % 10 == 0 ? "MP4" : "JPG");
    files.push_back({name, 512});
  }
  const std::string img = dcfrig::make_card("dcf_refresh_bench.img", files, {}, 256);
  dcfrig::Setup setup;
  setup.init = false;
  double ours = 0, again = 0;
  // Stays -1 if the count below is never reached, and the exit status then reports failure.
  int count = -1;
  dcfrig::boot(img, setup, [&] {
    char16_t drive[3] = u"D:";
    auto t0 = std::chrono::steady_clock::now();
    dcfrig::cmd_value(0xbc00105e, 0, dcfrig::a(drive));
    ours = seconds(t0);
    count = dcfrig::count(3);
    // The same command on the unchanged card, timed apart; the printed ratio uses the first run
    // only.
    t0 = std::chrono::steady_clock::now();
    dcfrig::cmd_value(0xbc00105e, 0, dcfrig::a(drive));
    again = seconds(t0);
  });
  const auto t0 = std::chrono::steady_clock::now();
  const auto peer = fstest::run("mdir -/ -i '" + img + "' ::/DCIM > /dev/null");
  const double mdir = seconds(t0);
  std::printf("DCF refresh of a card with %d DCF files in %d folders\n", kFiles,
              (kFiles + kPerFolder - 1) / kPerFolder);
  std::printf("  database refresh (first):   %8.1f ms, %d objects\n", ours * 1e3, count);
  std::printf("  database refresh (again):   %8.1f ms\n", again * 1e3);
  std::printf("  mdir -/ of the same folders: %7.1f ms (status %d)\n", mdir * 1e3, peer.status);
  std::printf("  ratio database / mdir:      %8.2f\n", mdir > 0 ? ours / mdir : 0.0);
  // Only the object count, JPG and MP4 together, decides the exit status; the times and the status
  // of mdir are just printed.
  return count == kFiles ? 0 : 1;
}
