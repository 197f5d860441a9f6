// The mount of a volume that was not unmounted repairs what a cut in the
// middle of a growing file leaves: a movie-like file written in 32 KiB pieces
// and synced every 256 KiB (as the recorder's stream does), beside a file
// closed before, is cut at a seeded sample of its sector writes. After the
// next mount and a clean unmount fsck.fat -n finds nothing at all (no lost
// clusters, no chain longer than its file, a right free count, equal FATs),
// the closed file is whole, and the growing file holds at least what its
// last finished sync gave it, its bytes as written. Without the repair the
// clusters the file took after its last sync stay taken by no entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/kit/fat/fat_util.h"
#include "tests/support/param_name.h"

namespace fat_test {
namespace {

struct RepairVol {
  const char* id;
  int fat;
  uint64_t bytes;
  uint32_t spc;
  uint16_t fat_pages;  // a small FAT cache writes FAT sectors out while the file grows
};
const RepairVol kVols[] = {
    {"fat16", 16, 24u << 20, 4, 4},
    {"fat32", 32, 48u << 20, 1, 4},
    {"fat32_large_cache", 32, 48u << 20, 1, 256},
};
std::string case_name(const RepairVol& v) { return v.id; }
VIREO_PARAM_PRINTER(RepairVol)

constexpr uint32_t kPiece = 32u << 10, kSyncEvery = 256u << 10, kMovieBytes = 3u << 20;
const char* const kMovie = "A:\\DCIM\\100MEDIA\\IMAG0002.AVI";
const char* const kKept = "A:\\DCIM\\100MEDIA\\IMAG0001.AVI";

// fsck.fat -n finds nothing: its banner and summary only.
bool fsck_finds_nothing(const std::string& img, std::string* out) {
  const Cmd c = fsck(img);
  *out = c.out;
  std::istringstream in(c.out);
  std::string line;
  bool summary = false;
  while (std::getline(in, line)) {
    if (line.empty() || line.rfind("fsck.fat ", 0) == 0) continue;
    if (line.find(" files, ") != std::string::npos && line.find(" clusters") != std::string::npos) {
      summary = true;
      continue;
    }
    return false;
  }
  return c.status == 0 && summary;
}

// The work: the closed file, then the growing one with its syncs. *synced
// gets (sector writes when a sync ended, the size it gave the file).
void workload(pf_img::ImageDrive& drive, const std::vector<uint8_t>& movie, const std::vector<uint8_t>& kept,
              std::vector<std::pair<uint64_t, uint32_t>>* synced) {
  pf_drvmode('A', PF_DRVMODE_WRITE_BACK);
  pf_mkdir("A:\\DCIM");
  pf_mkdir("A:\\DCIM\\100MEDIA");
  put(kKept, kept);
  pf_file* f = pf_fopen(kMovie, "w");
  if (!f) return;
  for (uint32_t at = 0; at < movie.size(); at += kPiece) {
    pf_fwrite(movie.data() + at, 1, kPiece, f);
    if ((at + kPiece) % kSyncEvery == 0 && pf_fsync(f) == 0 && synced)
      synced->push_back({drive.sector_writes(), at + kPiece});
  }
  pf_fclose(f);
}

class Repair : public ::testing::TestWithParam<RepairVol> {};

TEST_P(Repair, AMountAfterACutLeavesACleanVolumeAndKeepsWhatWasSynced) {
  require_tools({"mkfs.fat", "fsck.fat"});
  const RepairVol& rv = GetParam();
  const std::string img = temp_dir() + "/repair.img";
  const std::vector<uint8_t> movie = pattern(kMovieBytes, 7), kept = pattern(300000, 8);
  pf_img::Options opt;
  opt.fat_pages = rv.fat_pages;
  auto fresh = [&] {
    make_image(img, rv.bytes);
    return run("mkfs.fat -F " + std::to_string(rv.fat) + " -s " + std::to_string(rv.spc) + " '" + img + "'").status;
  };
  // The uncut run: how many sector writes the work takes, and its syncs.
  ASSERT_EQ(fresh(), 0);
  std::vector<std::pair<uint64_t, uint32_t>> synced;
  uint64_t total = 0, base = 0;
  {
    Kit kit(img, opt);
    ASSERT_TRUE(kit.ok());
    base = kit.drive().sector_writes();
    workload(kit.drive(), movie, kept, &synced);
    total = kit.drive().sector_writes();
  }
  ASSERT_GT(synced.size(), 4u);
  const char* n_text = std::getenv("FAT_REPAIR_CUTS");
  const int cuts = n_text ? std::atoi(n_text) : 24;
  std::mt19937 g(20261229u);
  for (int k = 0; k < cuts; ++k) {
    // Cut points over the growing file's writes (after the closed file).
    const uint64_t from = synced.front().first - base;
    const uint64_t at = from + g() % (total - base - from);
    SCOPED_TRACE("cut after " + std::to_string(at) + " of " + std::to_string(total - base) + " writes");
    ASSERT_EQ(fresh(), 0);
    {
      Kit kit(img, opt);
      ASSERT_TRUE(kit.ok());
      kit.drive().cut_after(at);
      workload(kit.drive(), movie, kept, nullptr);
    }
    uint32_t want = 0;  // the size of the last sync finished before the cut
    for (const auto& [w, size] : synced)
      if (w - base <= at) want = size;
    {
      Kit kit(img, opt);
      ASSERT_TRUE(kit.ok());
      ASSERT_EQ(pf_mount('A'), 0);
      std::vector<uint8_t> got;
      ASSERT_TRUE(get(kKept, &got));
      EXPECT_TRUE(got == kept) << "the closed file changed";
      ASSERT_TRUE(get(kMovie, &got));
      EXPECT_GE(got.size(), want);
      EXPECT_TRUE(std::equal(got.begin(), got.end(), movie.begin())) << "the file's bytes differ from those written";
      ASSERT_EQ(pf_unmount('A', 0), 0);
    }
    std::string out;
    EXPECT_TRUE(fsck_finds_nothing(img, &out)) << out;
  }
}

INSTANTIATE_TEST_SUITE_P(Vols, Repair, ::testing::ValuesIn(kVols), vtest::CaseName());

}  // namespace
}  // namespace fat_test
