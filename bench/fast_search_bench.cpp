// The fast directory search against the FAT kit's own search: every DCF
// number of a folder of 3,000 photos and 100 movies (made with mcopy) looked
// up by its number, as the media database does, through ff_fsfirst /
// ff_fsnext; once with the kit's search, once with the prepared cache.
#include <chrono>
#include <cstdio>
#include <string>

#include "bench/clock.h"
#include "src/fio/fs/fast_search.h"
#include "src/fio/fs/ff.h"
#include "tests/fio/fast_search_fixture.h"
#include "tests/fio/ff_rig.h"

using namespace benchclock;

namespace {

constexpr int kLookups = 200;

// Looks up kLookups numbers; the matches found.
int lookups(FF_DTA* d) {
  int found = 0;
  for (int n = 1; n <= kLookups; ++n) {
    char pattern[64];
    std::snprintf(pattern, sizeof pattern, "%s????%04d*", fastsearch::kDir, n * 13 % 3000 + 1);
    for (int r = ff_fsfirst(pattern, 0x7f, d); r == 0; r = ff_fsnext(d)) ++found;
  }
  return found;
}

}  // namespace

int main() {
  const std::string img = fastsearch::make_dcf_card("fast_search_bench.img", 3000, 40);
  ffrig::reset();
  ffrig::add_image('D', img);
  double kit_s = 0, fast_s = 0;
  int kit_found = 0, fast_found = 0;
  ffrig::boot([&] {
    static FF_DTA d;
    auto t0 = std::chrono::steady_clock::now();
    kit_found = lookups(&d);
    kit_s = seconds(t0);
    ff_search_cache_window(4, 4);
    ff_set_search_cache((std::string(fastsearch::kDir) + "*").c_str(), 1);
    t0 = std::chrono::steady_clock::now();
    fast_found = lookups(&d);
    fast_s = seconds(t0);
    ff_search_cache_invalidate();
  });
  std::printf("fast directory search, %d number lookups in a folder of 3100 entries\n", kLookups);
  std::printf("  FAT kit search:   %8.2f ms (%d matches)\n", kit_s * 1e3, kit_found);
  std::printf("  fast search:      %8.2f ms (%d matches)\n", fast_s * 1e3, fast_found);
  std::printf("  ratio kit / fast: %8.1f\n", fast_s > 0 ? kit_s / fast_s : 0.0);
  return kit_found == fast_found ? 0 : 1;
}
