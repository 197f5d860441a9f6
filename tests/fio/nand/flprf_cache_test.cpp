// The NAND block driver's FAT32 FSINFO cache (cached writes, the 101st
// written through, reads of the cached sector, the free count, nothing lost
// at switch-off, the flusher's write-back), the piece of a translation block
// it holds written back once the drive is idle, and its two statistics sets.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kernel.h"
#include "src/fio/nand/flprf.h"
#include "src/fio/nand/flprf_drv.h"
#include "src/fio/flusher.h"
#include "src/fio/fs/fs_glue.h"
#include "src/fio/nand/nftl.h"
#include "src/fio/scardmgr.h"
#include "tests/fio/nand_rig.h"

namespace {

uint8_t* dram_buf(uint32_t n) {
  void* p = nullptr;
  EXPECT_EQ(get_mpl(1, n + 64, &p), E_OK);
  return static_cast<uint8_t*>(p);
}

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The free count the translation layer holds in sector s.
uint32_t flash_free_count(uint32_t s) {
  uint8_t* b = dram_buf(512);
  EXPECT_EQ(nftl_api_read(2, b, s, 1), 0);
  const uint32_t v = le32(b + 488);
  rel_mpl(1, b);
  return v;
}

TEST(FlprfFsiCache, CachesTheFsinfoSectorAndLosesNothing) {
  nandtest::Session s;
  s.boot([&] {
    stg_nand_init_locks();
    ASSERT_EQ(nftl_api_init(2, 1), 0);
    fs_glue_init();
    flusher_init();
    ASSERT_EQ(flprf2_format_drive("FAT32"), 0) << nandtest::log();
    ASSERT_TRUE(flprf_partition_type(0) == 0x0b || flprf_partition_type(0) == 0x0c) << flprf_partition_type(0);
    scardmgr_slot_driver d{};
    flprf_fill_slot_ops(0, &d);
    uint8_t* boot = dram_buf(512);
    ASSERT_EQ(d.boot_sector(boot), 0);
    const uint32_t fs = le32(boot + 28) + 1;
    uint8_t* img = dram_buf(512);
    uint32_t done = 0;
    ASSERT_EQ(flprf_pread(0, img, fs, 1, &done), 0);
    ASSERT_EQ(le32(img), 0x41615252u) << "the FSINFO sector";
    const uint32_t on_flash = le32(img + 488);
    EXPECT_EQ(d.fast_ecl(), -1) << "cache off";
    ASSERT_EQ(d.fsi_cache_set(1), 0);
    EXPECT_EQ(d.fsi_cache_status(), 1);
    // 100 cached writes reach no flash; each read sees the last one.
    for (uint32_t k = 1; k <= 100; ++k) {
      put32(img + 488, 1000 + k);
      ASSERT_EQ(flprf_pwrite(0, img, fs, 1, &done), 0);
      EXPECT_EQ(done, 1u);
    }
    EXPECT_EQ(flash_free_count(fs), on_flash);
    uint8_t* back = dram_buf(1024);
    ASSERT_EQ(flprf_pread(0, back, fs, 1, &done), 0);
    EXPECT_EQ(le32(back + 488), 1100u);
    ASSERT_EQ(flprf_pread(0, back, fs - 1, 2, &done), 0);
    EXPECT_EQ(le32(back + 512 + 488), 1100u) << "a longer read holds the cached sector";
    EXPECT_EQ(d.fast_ecl(), 1100);
    // The 101st goes to the flash as well.
    put32(img + 488, 1101);
    ASSERT_EQ(flprf_pwrite(0, img, fs, 1, &done), 0);
    EXPECT_EQ(flash_free_count(fs), 1101u);
    // A dirty image reaches the flash through the flusher once A: is idle.
    put32(img + 488, 1102);
    ASSERT_EQ(flprf_pwrite(0, img, fs, 1, &done), 0);
    EXPECT_NE(flusher_stamp(0), 0u);
    // The flusher writes through the card manager's slot 0.
    scardmgr_register_slot(0, &d);
    dly_tsk(2500);
    EXPECT_EQ(flash_free_count(fs), 1102u) << nandtest::log();
    // Switching off writes a dirty image at once.
    put32(img + 488, 1103);
    ASSERT_EQ(flprf_pwrite(0, img, fs, 1, &done), 0);
    ASSERT_EQ(d.fsi_cache_set(0), 0);
    EXPECT_EQ(flash_free_count(fs), 1103u);
    EXPECT_EQ(d.fast_ecl(), -1);
    EXPECT_EQ(d.pwrite_locked(img, fs, 1), -1) << "only while the cache is on";
    scardmgr_unregister_slot(0);
    // On a FAT16 volume there is no free count to give.
    ASSERT_EQ(flprf2_format_drive("FAT16"), 0);
    ASSERT_EQ(d.fsi_cache_set(1), 0);
    EXPECT_EQ(d.fast_ecl(), -1);
    rel_mpl(1, back);
    rel_mpl(1, img);
    rel_mpl(1, boot);
  });
}

// A piece of a translation block held by the driver (a computer's write over
// USB that stops short of the block's end) reaches the flash through the
// flusher once drive A: has been idle for a second; until then reads give it.
TEST(FlprfHold, AHeldPieceReachesTheFlashOnceTheDriveIsIdle) {
  nandtest::Session s;
  s.boot([&] {
    stg_nand_init_locks();
    ASSERT_EQ(nftl_api_init(2, 1), 0);
    fs_glue_init();
    flusher_init();
    ASSERT_EQ(flprf2_format_drive(""), 0) << nandtest::log();
    scardmgr_slot_driver d{};
    flprf_fill_slot_ops(0, &d);
    scardmgr_register_slot(0, &d);
    const uint32_t spb = nftl_get_partition(2)->sectors_per_block, n = spb / 2;
    const uint32_t at = (static_cast<uint32_t>(nftl_api_get_total_sectors(2)) - 2 * spb) / spb * spb;
    uint8_t* w = dram_buf(n * 512);
    uint8_t* r = dram_buf(n * 512);
    for (uint32_t i = 0; i < n * 512; ++i) w[i] = static_cast<uint8_t>(i * 5 + 1);
    ASSERT_EQ(d.pwrite(w, at, n), 0);
    EXPECT_EQ(flprf_hold_pending(0), 1);
    ASSERT_EQ(nftl_api_read(2, r, at, n), 0);
    EXPECT_NE(std::memcmp(w, r, n * 512), 0) << "held, not yet on the flash";
    ASSERT_EQ(d.pread(r, at, n), 0);
    EXPECT_EQ(std::memcmp(w, r, n * 512), 0) << "a read gives the held sectors";
    EXPECT_NE(flusher_stamp(0), 0u);
    dly_tsk(2500);
    EXPECT_EQ(flprf_hold_pending(0), 0);
    ASSERT_EQ(nftl_api_read(2, r, at, n), 0);
    EXPECT_EQ(std::memcmp(w, r, n * 512), 0) << "written by the flusher";
    scardmgr_unregister_slot(0);
    rel_mpl(1, r);
    rel_mpl(1, w);
  });
}

// The piece that completes a held block returns before the flash has the
// block: the flusher writes it behind (a computer's next commands come in
// meanwhile). A read of the block right after gives it from the flash, and
// a second block completed before the flusher took the first has both
// written in their order. Both ways the flash ends with the data.
TEST(FlprfHold, ACompletedBlockIsWrittenBehindAndReadBackWhole) {
  for (const bool second : {false, true}) {
    SCOPED_TRACE(second ? "a second block completed at once" : "read at once");
    nandtest::Session s;
    s.boot([&] {
      stg_nand_init_locks();
      ASSERT_EQ(nftl_api_init(2, 1), 0);
      fs_glue_init();
      flusher_init();
      ASSERT_EQ(flprf2_format_drive(""), 0) << nandtest::log();
      scardmgr_slot_driver d{};
      flprf_fill_slot_ops(0, &d);
      scardmgr_register_slot(0, &d);
      const uint32_t spb = nftl_get_partition(2)->sectors_per_block, n = spb / 2;
      const uint32_t at = (static_cast<uint32_t>(nftl_api_get_total_sectors(2)) - 4 * spb) / spb * spb;
      uint8_t* w = dram_buf(4 * n * 512);
      uint8_t* r = dram_buf(2 * spb * 512);
      for (uint32_t i = 0; i < 4 * n * 512; ++i) w[i] = static_cast<uint8_t>(i * 5 + 1 + i / 9973);
      const uint64_t p0 = s.chip().programs();
      ASSERT_EQ(d.pwrite(w, at, n), 0);
      ASSERT_EQ(d.pwrite(w + n * 512, at + n, n), 0);
      EXPECT_EQ(s.chip().programs(), p0) << "the completed block is not written by its caller";
      EXPECT_EQ(flprf_hold_pending(0), 1);
      const uint32_t blocks = second ? 2 : 1;
      if (second) {
        ASSERT_EQ(d.pwrite(w + 2 * n * 512, at + 2 * n, n), 0);
        ASSERT_EQ(d.pwrite(w + 3 * n * 512, at + 3 * n, n), 0);
      }
      ASSERT_EQ(d.pread(r, at, blocks * spb), 0);
      EXPECT_EQ(std::memcmp(w, r, blocks * spb * 512), 0) << "read back";
      dly_tsk(100);
      EXPECT_EQ(flprf_hold_pending(0), 0);
      EXPECT_EQ(s.chip().programs() - p0, uint64_t(blocks) * spb * 512 / s.chip().geometry().page_size);
      ASSERT_EQ(nftl_api_read(2, r, at, blocks * spb), 0);
      EXPECT_EQ(std::memcmp(w, r, blocks * spb * 512), 0) << "on the flash";
      scardmgr_unregister_slot(0);
      rel_mpl(1, r);
      rel_mpl(1, w);
    });
  }
}

TEST(FlprfStats, TwoIndependentSets) {
  nandtest::Session s;
  s.boot([&] {
    stg_nand_init_locks();
    ASSERT_EQ(nftl_api_init(2, 1), 0);
    fs_glue_init();
    scardmgr_slot_driver d{};
    flprf_fill_slot_ops(0, &d);
    uint8_t* b = dram_buf(64 * 512);
    uint64_t rb = 0, wb = 0;
    uint32_t rm = 0, wm = 0, rh[16] = {}, wh[16] = {};
    EXPECT_EQ(d.iostat_get(&rb, &wb, &rm, &wm, rh, wh), -1) << "off";
    EXPECT_EQ(d.iostat2_get(&rb, &wb, &rm, &wm, rh, wh), -1);
    ASSERT_EQ(d.iostat_enable(1), 0);
    ASSERT_EQ(d.pread(b, 0, 8), 0);
    ASSERT_EQ(d.iostat2_enable(1), 0);
    ASSERT_EQ(d.pread(b, 0, 1), 0);
    ASSERT_EQ(d.pwrite(b, 100, 64), 0);
    ASSERT_EQ(d.iostat_get(&rb, &wb, &rm, &wm, rh, wh), 0);
    EXPECT_EQ(rb, 9u * 512);
    EXPECT_EQ(wb, 64u * 512);
    EXPECT_EQ(rh[3], 1u);  // 8 sectors
    EXPECT_EQ(rh[0], 1u);  // 1 sector
    EXPECT_EQ(wh[6], 1u);  // 64 sectors
    ASSERT_EQ(d.iostat2_get(&rb, &wb, &rm, &wm, rh, wh), 0);
    EXPECT_EQ(rb, 512u) << "set 2 started after the first read";
    EXPECT_EQ(rh[3], 0u);
    // Switching set 1 on again clears it; off answers -1.
    ASSERT_EQ(d.iostat_enable(1), 0);
    ASSERT_EQ(d.iostat_get(&rb, &wb, &rm, &wm, rh, wh), 0);
    EXPECT_EQ(rb, 0u);
    ASSERT_EQ(d.iostat2_enable(0), 0);
    EXPECT_EQ(d.iostat2_get(&rb, &wb, &rm, &wm, rh, wh), -1);
    rel_mpl(1, b);
  });
}

}  // namespace
