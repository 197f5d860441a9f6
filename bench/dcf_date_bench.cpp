// Date index of a card with 10,000 DCF files on 30 recording days (11
// folders made with mcopy): the drive refresh with the date index built
// (scan notes, per-day sort into the day files) against the same refresh
// without it, and mtools listing the same folders (mdir -/) in the same run.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/clock.h"
#include "src/mw/dmf/dcf.h"
#include "tests/fio/fs_tool.h"
#include "tests/mw/dmf/dcf_rig.h"

using namespace benchclock;

namespace {

constexpr int kFiles = 10000;
constexpr int kPerFolder = 910;
constexpr int kDays = 30;

}  // namespace

int main() {
  std::vector<dcfrig::File> files;
  for (int i = 0; i < kFiles; ++i) {
    char name[64], day[16];
    const int folder = 100 + i / kPerFolder, number = i % kPerFolder + 1;
    std::snprintf(name, sizeof name, "DCIM/%03dMEDIA/IMAG%04d.JPG", folder, number);
    std::snprintf(day, sizeof day, "2012-03-%02d", 1 + (i * 7) % kDays);
    files.push_back({name, 512, false, day});
  }
  const std::string img = dcfrig::make_card("dcf_date_bench.img", files, {}, 256);
  dcfrig::Setup setup;
  setup.init = false;
  double plain = 0, dated = 0;
  uint32_t days = 0;
  dcfrig::boot(img, setup, [&] {
    char16_t drive[3] = u"D:";
    auto t0 = std::chrono::steady_clock::now();
    dcfrig::cmd_value(0xbc00105e, 0, dcfrig::a(drive));
    plain = seconds(t0);
    t0 = std::chrono::steady_clock::now();
    dcfrig::cmd(0xbc001040, {1, 'D'});  // re-initialises the drive with the date index
    dated = seconds(t0);
    dcfrig::cmd(0xbc001048, {3, dcfrig::a(&days)});
  });
  const auto t0 = std::chrono::steady_clock::now();
  const auto peer = fstest::run("mdir -/ -i '" + img + "' ::/DCIM > /dev/null");
  const double mdir = seconds(t0);
  std::printf("Date index of a card with %d DCF files on %d days\n", kFiles, kDays);
  std::printf("  refresh without date index:  %8.1f ms\n", plain * 1e3);
  std::printf("  refresh with date index:     %8.1f ms, %u days\n", dated * 1e3, days);
  std::printf("  date index share:            %8.1f ms\n", (dated - plain) * 1e3);
  std::printf("  mdir -/ of the same folders: %8.1f ms (status %d)\n", mdir * 1e3, peer.status);
  std::printf("  ratio (with date index) / mdir: %5.2f\n", mdir > 0 ? dated / mdir : 0.0);
  return days == kDays ? 0 : 1;
}
