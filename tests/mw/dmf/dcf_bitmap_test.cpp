// DCF folder bitmaps, root-group folders, object bookkeeping, the update
// ring and the pending list.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "src/mwcore/wstr.h"
#include "src/mw/dmf/dcf.h"
#include "src/mw/dmf/dcf_bitmap.h"
#include "src/mw/dmf/dcf_util.h"

namespace {

// Builds an empty still-picture group with its bitmaps and folder counts held in the fixture, so
// each test starts from fresh state. The module is published through G_dcf: dcfu_next_folder() is
// given only r, yet its result follows m.flags. The tests then set numbers in single bitmaps, or
// add objects through r, which updates bitmaps, counts and totals together.
struct Bitmaps : ::testing::Test {
  dcf_module m{};
  dcfr r{};
  // Backing bytes of the bitmaps. They must not be resized after SetUp(), because bits points into
  // them.
  std::vector<uint8_t> store[DCF_BM_COUNT];
  dcf_bitmap bms[DCF_BM_COUNT]{};
  // Files per folder, indexed by folder number minus 100: entry 1 is folder 101 and entry 899 is
  // folder 999.
  uint16_t counts[DCF_FOLDERS]{};
  void SetUp() override {
    m.flags = DCF_FLAGS_DEFAULT;
    m.max_dir_num = 999;
    m.min_dir_num = 100;
    G_dcf = &m;
    r.type = DCF_STILL;
    r.ddig = 3;
    r.fdig = 4;
    r.max_idx = dcfu_make_idx(999, 9999);
    // One above the highest index marks the group as empty, so the first object added is lower and
    // becomes the first.
    r.first_idx = r.max_idx + 1;
    r.fcount = counts;
    for (int k = 0; k < DCF_BM_COUNT; ++k) {
      // 1250 bytes are 10000 bits, enough for files 1 to 9999 at bit N-1.
      store[k].assign(1250, 0);
      bms[k].length = 1250;
      bms[k].bits = store[k].data();
      r.bm[k] = &bms[k];
    }
  }
  // The module dies with the fixture, so the global pointer must not outlive it.
  void TearDown() override { G_dcf = nullptr; }
};

TEST_F(Bitmaps, BitSearchesOverFourDigitNumbers) {
  dcf_bitmap* b = r.bm[DCF_BM_MAIN];
  b->folder = 100;
  // The search starts after the given number, so 0 asks for the lowest free file.
  EXPECT_EQ(dcfu_bitmap_next_free(b, 0), 1);
  for (uint32_t n : {1u, 2u, 3u, 9u, 17u, 9999u}) EXPECT_EQ(dcfu_bitmap_set(b, dcfu_make_idx(100, n)), 0);
  EXPECT_EQ(dcfu_bitmap_set(b, dcfu_make_idx(100, 3)), -1);  // already there
  EXPECT_EQ(dcfu_bitmap_set(b, dcfu_make_idx(100, 0)), -1);  // file 0
  EXPECT_EQ(dcfu_bitmap_set(b, dcfu_make_idx(100, 10000)), -1);
  EXPECT_EQ(dcfu_bitmap_next_free(b, 0), 4);
  EXPECT_EQ(dcfu_bitmap_next_free(b, 9), 10);
  EXPECT_EQ(dcfu_bitmap_next_used(b, 3), 9);
  EXPECT_EQ(dcfu_bitmap_next_used(b, 17), 9999);
  EXPECT_EQ(dcfu_bitmap_next_used(b, 9999), -1);
  EXPECT_EQ(dcfu_bitmap_prev_used(b, 9999), 17);
  EXPECT_EQ(dcfu_bitmap_prev_used(b, 1), -1);
  // A start one past the last file is accepted and includes 9999 in the search.
  EXPECT_EQ(dcfu_bitmap_prev_used(b, 10000), 9999);
  EXPECT_EQ(dcfu_bitmap_last_idx(b), dcfu_make_idx(100, 9999));
  EXPECT_EQ(dcfu_bitmap_test(b, dcfu_make_idx(100, 17)), 1);
  EXPECT_EQ(dcfu_bitmap_test(b, dcfu_make_idx(101, 17)), 0);  // another folder
  // Only 9999 is left after 9998 and it is taken, so nothing is free.
  EXPECT_EQ(dcfu_bitmap_next_free_idx(b, dcfu_make_idx(100, 9998)), -1);
  // File N is bit N-1, most significant first.
  EXPECT_EQ(store[DCF_BM_MAIN][0], 0xe0);
  EXPECT_EQ(store[DCF_BM_MAIN][1], 0x80);
  EXPECT_EQ(store[DCF_BM_MAIN][2], 0x80);
}

TEST_F(Bitmaps, FoldersOfAGroup) {
  dcf_root_group g{};
  // An empty group gives -1 for the first folder but 0 for the last, so callers must test the two
  // differently.
  EXPECT_EQ(dcfu_folder_first_used(&g), -1);
  EXPECT_EQ(dcfu_folder_last_used(&g), 0);
  for (uint32_t f : {100u, 108u, 999u}) dcfu_folder_set(&g, f);
  dcfu_folder_set(&g, 99);  // ignored
  // Folder F is bit F-100, most significant first: 100 is the top bit of byte 0 and 108 that of
  // byte 1.
  EXPECT_EQ(g.bitmap[0], 0x80);
  EXPECT_EQ(g.bitmap[1], 0x80);
  EXPECT_EQ(dcfu_folder_count(&g), 3);
  EXPECT_EQ(dcfu_folder_next_used(&g, 100), 108);
  EXPECT_EQ(dcfu_folder_prev_used(&g, 108), 100);
  EXPECT_EQ(dcfu_folder_prev_used(&g, 100), -1);
  EXPECT_EQ(dcfu_folder_next_used(&g, 999), -1);
  EXPECT_EQ(dcfu_folder_last_used(&g), 999);
  dcfu_folder_clear(&g, 999);
  EXPECT_EQ(dcfu_folder_last_used(&g), 108);
}

TEST_F(Bitmaps, ObjectsAddedOnceWithTotals) {
  r.bm[DCF_BM_MAIN]->folder = 101;
  EXPECT_EQ(dcfu_object_add(&r, dcfu_make_idx(101, 5), 0, 1000, 3), 0);
  EXPECT_EQ(dcfu_object_add(&r, dcfu_make_idx(101, 2), DCF_OBJ_RO, 500, 3), 0);
  EXPECT_EQ(dcfu_object_add(&r, dcfu_make_idx(101, 5), 0, 1000, 3), 1);  // again: no change
  // A segment of object 5: only bytes.
  EXPECT_EQ(dcfu_object_add(&r, dcfu_make_idx(101, 5), DCF_OBJ_PART, 250, 3), 1);
  EXPECT_EQ(dcfu_object_add(&r, dcfu_make_idx(101, 0), 0, 1, 3), -1);
  EXPECT_EQ(r.file_count, 2u);
  EXPECT_EQ(r.ro_count, 1u);
  // 1000 + 500 + 250: the repeated add contributes nothing, while the segment adds its bytes but
  // no file.
  EXPECT_EQ(r.total, 1750u);
  EXPECT_EQ(counts[1], 2);
  EXPECT_EQ(r.first_idx, dcfu_make_idx(101, 2));
  EXPECT_EQ(r.last_idx, dcfu_make_idx(101, 5));
  EXPECT_EQ(r.bm[DCF_BM_MAIN]->count, 2u);
  EXPECT_EQ(r.bm[DCF_BM_MAIN]->bytes, 1750u);
  // Selector 9 stores the folder in the current cache and counts.
  EXPECT_EQ(dcfu_object_add(&r, dcfu_make_idx(105, 1), 0, 10, 9), 0);
  EXPECT_EQ(r.bm[DCF_BM_CUR]->folder, 105u);
  EXPECT_EQ(r.file_count, 3u);
  // Selector 1 fills the main bitmap without totals.
  EXPECT_EQ(dcfu_object_add(&r, dcfu_make_idx(101, 9), 0, 10, 1), 0);
  EXPECT_EQ(r.file_count, 3u);
  // Positions count set bits and the folders below.
  dcfu_bitmap_copy(r.bm[DCF_BM_CUR], r.bm[DCF_BM_MAIN]);
  EXPECT_EQ(dcfu_idx_position(&r, dcfu_make_idx(101, 2)), 0);
  EXPECT_EQ(dcfu_idx_position(&r, dcfu_make_idx(101, 5)), 1);
  dcfu_object_sub_size(&r, dcfu_make_idx(101, 5), 250);
  // 1750, plus 10 from selector 9, minus 250. The selector 1 object never entered the total.
  EXPECT_EQ(r.total, 1510u);
}

TEST_F(Bitmaps, FolderOrderWraps) {
  counts[0] = 2;    // 100
  counts[899] = 1;  // 999
  EXPECT_EQ(dcfu_next_folder(&r, 100), 999u);
  EXPECT_EQ(dcfu_next_folder(&r, 999), 100u);
  EXPECT_EQ(dcfu_prev_folder(&r, 100), 999u);
  EXPECT_EQ(dcfu_prev_folder(&r, 999), 100u);
  // With one folder in use, the search wraps round to the folder it started from.
  counts[899] = 0;
  EXPECT_EQ(dcfu_next_folder(&r, 100), 100u);
  // With no files at all the result is the lowest folder, 100, unless DCF_F_KEEP_FNUM keeps the
  // number passed in.
  counts[0] = 0;
  EXPECT_EQ(dcfu_next_folder(&r, 345), 100u);
  m.flags |= DCF_F_KEEP_FNUM;
  EXPECT_EQ(dcfu_next_folder(&r, 345), 345u);
}

TEST_F(Bitmaps, UpdateRingHoldsFifteen) {
  dcf_ring ring{};
  for (uint32_t i = 1; i <= 15; ++i) EXPECT_EQ(dcfu_ring_push(&ring, i), 0);
  EXPECT_EQ(dcfu_ring_push(&ring, 16), -1);
  EXPECT_EQ(dcfu_ring_remove(&ring, 1), 0);   // oldest
  EXPECT_EQ(dcfu_ring_remove(&ring, 15), 0);  // newest
  // Entries leave only at the two ends. The refused removal frees nothing, so 13 remain and
  // exactly two more fit.
  EXPECT_EQ(dcfu_ring_remove(&ring, 7), -1);  // in the middle
  EXPECT_EQ(dcfu_ring_push(&ring, 20), 0);
  EXPECT_EQ(dcfu_ring_push(&ring, 21), 0);
  EXPECT_EQ(dcfu_ring_push(&ring, 22), -1);
}

}  // namespace
