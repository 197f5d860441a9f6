// Drive space by letter: cluster size, capacity and free space from the card
// manager's file-system information or the file API's drive information.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/mw/mw_test_util.h"
#include "src/fio/fs/ff.h"
#include "src/fio/scardmgr.h"
#include "src/mwcore/mw_space.h"

namespace {

// The test's media: per slot, attached or not, the file-system information
// and the empty clusters; and what ff_getdev reports.
struct Medium {
  bool attached = false;
  int fs_result = 0;
  scardmgr_fs_info fs{};
  int ecl = 0;
};
// Indexed by drive letter, 'A' at 0, so 27 entries leave room for index 26, which is '[' and is
// accepted too.
Medium media[27];
int getdev_result = 0;
FF_DEVINFO dev_info{};
std::string asked;  // slots the card manager was asked about

// The media and the request record are globals that outlive a test, so every test here starts with
// this call to drop what an earlier one set.
void reset_media() {
  for (Medium& m : media) m = Medium{};
  getdev_result = 0;
  dev_info = FF_DEVINFO{};
  asked.clear();
}

}  // namespace

// The attached flag picks the path: a present card is measured through the card manager, an absent
// one through ff_getdev.
static int standin_scardmgr_get_status(int slot, scardmgr_status* st) {
  *st = scardmgr_status{};
  if (slot < 0 || slot > 26) return -1;
  st->present = media[slot].attached ? 1 : 0;
  return 0;
}

static int standin_scardmgr_get_fs_info(int slot, scardmgr_fs_info* info) {
  // Recorded before the result is decided, so failed requests show up in the record as well.
  asked.push_back(static_cast<char>('A' + slot));
  if (slot < 0 || slot > 26 || media[slot].fs_result != 0) return media[slot].fs_result;
  *info = media[slot].fs;
  return 0;
}

static int standin_scardmgr_get_ecl(int slot) { return media[slot].ecl; }

// The drive number is ignored: every drive gets the same dev_info, and it is filled in even when
// getdev_result is an error.
static int standin_ff_getdev(int, FF_DEVINFO* dev) {
  *dev = dev_info;
  return getdev_result;
}

namespace {

TEST(DriveSpace, LettersOfBothCasesAndTheRefusedOnes) {
  reset_media();
  // 512 bytes times 64 sectors gives the 32768 expected for either case of the letter.
  media[1].fs = {512, 64, 1000000};
  EXPECT_EQ(mw_get_cluster_size('b'), 32768);
  EXPECT_EQ(mw_get_cluster_size('B'), 32768);
  media[26].fs = {4096, 1, 10};
  EXPECT_EQ(mw_get_cluster_size('['), 4096);  // index 26 is accepted
  // The lookups above have already added letters, so the record must be emptied for the check
  // below to mean anything.
  asked.clear();
  // '@' lies just below 'A', and '|' just past '{', the lower-case counterpart of index 26.
  for (int letter : {int{'@'}, int{'|'}, 0, int{'0'}, 200}) EXPECT_EQ(mw_get_cluster_size(letter), -1) << letter;
  EXPECT_EQ(mw_get_free_space('@'), -1);
  EXPECT_EQ(mw_get_drive_size('|'), -1);
  EXPECT_EQ(asked, "");  // refused without asking
  // The card manager's own code is not passed on: -4 comes back as -1.
  media[3].fs_result = -4;
  EXPECT_EQ(mw_get_cluster_size('D'), -1);
}

struct FreeCase {
  const char* name;
  uint32_t bytes_per_sector, sectors_per_cluster;
  int empty;
  int kib;
};

class FreeSpace : public ::testing::TestWithParam<FreeCase> {};

TEST_P(FreeSpace, FromAnAttachedCardAndFromTheDriveInformation) {
  const FreeCase c = GetParam();
  reset_media();
  media[3].attached = true;
  // The last value is the total sector count; it stays the same in all cases because free space
  // must follow from the empty clusters alone.
  media[3].fs = {c.bytes_per_sector, c.sectors_per_cluster, 1u << 24};
  media[3].ecl = c.empty;
  EXPECT_EQ(mw_get_free_space('D'), c.kib);
  // The same drive unattached: the file API's counts.
  media[3].attached = false;
  dev_info.bytes_per_sector = c.bytes_per_sector;
  dev_info.sectors_per_cluster = c.sectors_per_cluster;
  dev_info.empty_clusters = static_cast<uint64_t>(c.empty);
  EXPECT_EQ(mw_get_free_space('d'), c.kib);
}

// Free KiB is empty clusters times cluster bytes over 1024: 1000 * 512 / 1024 = 500, and 3 * (4096
// * 32) / 1024 = 384.
INSTANTIATE_TEST_SUITE_P(Table, FreeSpace,
                         ::testing::Values(FreeCase{"cluster_512", 512, 1, 1000, 500},
                                           FreeCase{"cluster_1k", 512, 2, 7, 7},
                                           FreeCase{"cluster_32k", 512, 64, 1000, 32000},
                                           FreeCase{"cluster_128k_4k_sectors", 4096, 32, 3, 384},
                                           FreeCase{"full", 512, 64, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FreeSpace, UnreadableCardAndUnformattedDrive) {
  mwtest::reset_core();
  reset_media();
  media[4].attached = true;
  media[4].fs_result = -3;
  EXPECT_EQ(mw_get_free_space('E'), -1);
  EXPECT_NE(mwtest::log_take().find("@@@@@@@ mw_get_free_space: scardmgr_get_fs_info return -3 @@@@@@@"),
            std::string::npos);
  // Slot 5 was left unattached, so 'F' goes to ff_getdev, whose error is returned unchanged,
  // unlike the card's -3, which becomes -1.
  getdev_result = -7;
  EXPECT_EQ(mw_get_free_space('F'), -7);
  EXPECT_NE(mwtest::log_take().find("Fail to ff_getdev(), maybe the drive is not formated yet"), std::string::npos);
}

// The capacity is the sectors' bytes in KiB, whatever the cluster size.
TEST(DriveSize, CapacityInKibIndependentOfTheClusterSize) {
  reset_media();
  for (uint32_t spc : {1u, 8u, 64u, 256u}) {
    // 62333952 sectors * 512 / 1024 = 31166976 KiB; sectors per cluster must not enter the result.
    media[2].fs = {512, spc, 62333952};  // a 32 GB card
    EXPECT_EQ(mw_get_drive_size('C'), 31166976) << spc;
  }
  // 30 * 2^30 sectors of 512 bytes are 15 * 2^30 KiB, about 16.1 thousand million, so the result
  // has to be 64 bits wide.
  media[2].fs = {512, 256, 30ull << 30};  // 15 TiB: beyond 32 bits of KiB
  EXPECT_EQ(mw_get_drive_size('c'), static_cast<int64_t>(15ull << 30));
  media[2].fs_result = -1;
  EXPECT_EQ(mw_get_drive_size('C'), -1);
}

}  // namespace

// ---- the recording-duration estimate over the root drive's free space ----
#include "src/mw/formats/fmt_idxfile.h"
#include "src/mwcore/mw_registry.h"
#include "src/fio/fio_standin.h"

namespace {

// The duration and reserved fields count only when result is 0; failing cases carry zeros there
// that are not compared.
struct DurationCase {
  const char* name;
  int free_kib, rate, split, capacity, bps, used;
  int result, duration, reserved;
  const char* message;  // "" = none expected
};

class Duration : public ::testing::TestWithParam<DurationCase> {};

TEST_P(Duration, KeepsTheRecordingWithinSpaceAndIndex) {
  const DurationCase c = GetParam();
  mwtest::reset_core();
  reset_media();
  media[3].attached = true;
  // With 1 KiB clusters the empty-cluster count equals the free KiB, so free_kib can be used
  // directly as ecl.
  media[3].fs = {512, 2, 1u << 24};  // 1 KiB clusters
  media[3].ecl = c.free_kib;
  // The root index must name the slot prepared above, since the estimate takes its free space from
  // the root drive.
  const int root = 3;
  mw_set_root_index(&root);
  // Starting from -1 makes an output that a successful call fails to write show up in the
  // comparisons below.
  int duration = -1, reserved = -1, working = -1;
  EXPECT_EQ(enc_duration_callback(c.rate, c.split, c.capacity, c.bps, c.used, &duration, &reserved, &working),
            c.result);
  if (c.result == 0) {
    EXPECT_EQ(duration, c.duration);
    EXPECT_EQ(reserved, c.reserved);
    EXPECT_EQ(working, 5);
  }
  const std::string log = mwtest::log_take();
  if (c.message[0] != 0) {
    EXPECT_NE(log.find(c.message), std::string::npos) << log;
  }
  // The root index outlives the test, so it is put back to -1 to keep later tests from inheriting
  // drive 3.
  const int none = -1;
  mw_set_root_index(&none);
}

// The tightest limit, less the working duration of 5, gives the result: free space 2000 / 100 =
// 20, so 15; split size 5000 / 100 = 50, so 45; index (1048576 - 0) / 2000 = 524, so 519. A split
// size of 1000 would give 10, is raised to the minimum of 25, and yields 20. The reserve is the
// index capacity in KiB plus 5 seconds of data: 1024 + 500 = 1524, or 2048 + 50 = 2098, which
// exceeds 1500 and fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, Duration,
    ::testing::Values(DurationCase{"short_of_space_keeps_the_working_duration_free", 2000, 100, 0, 1048576, 100, 0, 0,
                                   15, 1524, "splitsz==0. Calculate the duration by freespace."},
                      DurationCase{"nearly_full_card", 1300, 100, 0, 262144, 100, 0, 0, 8, 756, ""},
                      DurationCase{"split_size_below_minimum", 100000, 100, 1000, 1048576, 100, 0, 0, 20, 1524, ""},
                      DurationCase{"below_working", 400, 100, 0, 1048576, 100, 0, -1, 0, 0,
                                   "enc_duration_callback(): duration 4 < working duration 5"},
                      DurationCase{"split_size_limits", 100000, 100, 5000, 1048576, 100, 0, 0, 45, 1524, ""},
                      DurationCase{"index_limits", 100000, 100, 0, 1048576, 2000, 0, 0, 519, 1524, ""},
                      DurationCase{"index_nearly_full", 100000, 100, 0, 1048576, 1000, 1030000, -1, 0, 0,
                                   "enc_duration_callback(): index duration 18 < minimum duration 25"},
                      DurationCase{"reserve_beyond_free", 1500, 10, 0, 2097152, 100, 0, -1, 0, 0,
                                   "enc_duration_callback(): resvsz 2098 > freespace 1500"},
                      DurationCase{"no_card", 0, 100, 0, 1048576, 100, 0, -1, 0, 0, "No card?"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// The doubles above answer in place of the storage modules' own calls.
[[maybe_unused]] const bool kStandinsGiven = [] {
  // Runs during static initialization, so the doubles are in place before main starts any test;
  // members not assigned here stay zero.
  FIO_STANDIN s{};
  s.scardmgr_get_status = standin_scardmgr_get_status;
  s.scardmgr_get_fs_info = standin_scardmgr_get_fs_info;
  s.scardmgr_get_ecl = standin_scardmgr_get_ecl;
  s.ff_getdev = standin_ff_getdev;
  fio_set_standin(s);
  return true;
}();
