// The playlist entry's ascending sort of a counted list of play-list
// numbers: a table of cases and ranges, checked against std::sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "src/mwcore/mw_tbs.h"

namespace {

struct SortCase {
  std::vector<uint32_t> list;  // count first
  uint32_t low, high;
  std::vector<uint32_t> want;
};

TEST(PlistHeapSort, SortsTheRangeOfACountedList) {
  const SortCase kCases[] = {
      {{3, 7, 2, 9}, 0, 2, {3, 2, 7, 9}},
      {{3, 7, 2, 9}, 1, 1, {3, 7, 2, 9}},  // one number: nothing
      {{3, 7, 2, 9}, 2, 1, {3, 7, 2, 9}},  // high below low: nothing
      {{4, 5, 9, 1, 3}, 1, 3, {4, 5, 1, 3, 9}},
      {{5, 0xffffffffu, 1, 0x80000000u, 0, 2}, 0, 4, {5, 0, 1, 2, 0x80000000u, 0xffffffffu}},  // unsigned
      {{4, 6, 6, 1, 6}, 0, 3, {4, 1, 6, 6, 6}},
  };
  for (const SortCase& c : kCases) {
    std::vector<uint32_t> v = c.list;
    plist_heap_sort(v.data(), c.low, c.high);
    EXPECT_EQ(v, c.want) << ::testing::PrintToString(c.list) << " " << c.low << ".." << c.high;
  }
}

TEST(PlistHeapSort, AgreesWithStdSortOnSeededLists) {
  std::mt19937 rng(58);
  for (uint32_t n : {2u, 3u, 17u, 100u, 999u}) {
    std::vector<uint32_t> v(n + 1);
    v[0] = n;
    for (uint32_t i = 1; i <= n; ++i) v[i] = rng() % (n * 2);
    std::vector<uint32_t> want = v;
    std::sort(want.begin() + 1, want.end());
    plist_heap_sort(v.data(), 0, n - 1);
    EXPECT_EQ(v, want) << n;
  }
}

}  // namespace
