// Cards that do not play by the rules: master boot records and boot
// sectors with values that point off the card or into the wrong place, the
// exFAT volume-dirty repair, a card that answers every command with a CRC
// error and a card that stays busy. Each ends in a clear result in bounded
// virtual time, and the rest of the system goes on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kernel.h"
#include "src/fio/fs/ff.h"
#include "src/fio/scardmgr.h"
#include "src/fio/sd/sd.h"
#include "tests/fio/fs_tool.h"
#include "tests/fio/sd_rig.h"

namespace {

using fstest::have_tool;
using fstest::run;
using sdtest::kMiB;
using Kind = sim::SdCard::Kind;

constexpr uint32_t kMib = 2304;  // FAT32 cards

void patch(const std::string& img, uint64_t sector, const std::function<void(uint8_t*)>& f) {
  uint8_t s[512];
  const int fd = ::open(img.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pread(fd, s, 512, static_cast<off_t>(sector * 512)), 512);
  f(s);
  ASSERT_EQ(pwrite(fd, s, 512, static_cast<off_t>(sector * 512)), 512);
  ::close(fd);
}

void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

std::vector<uint8_t> sector_of(const std::string& img, uint64_t sector) {
  std::vector<uint8_t> s(512);
  const int fd = ::open(img.c_str(), O_RDONLY);
  if (fd >= 0) {
    if (pread(fd, s.data(), 512, static_cast<off_t>(sector * 512)) != 512) s.clear();
    ::close(fd);
  }
  return s;
}

struct VolumeCase {
  const char* name;
  bool mbr;         // made with a master boot record (volume at 2048)
  uint32_t hidden;  // mkfs.fat -h for a card without one
  // Changes the image: (image, volume start).
  std::function<void(const std::string&, uint32_t)> spoil;
  int fs_type;    // what the volume check must find
  bool readable;  // the file on it can be read
  bool fsinfo;    // write with the FSINFO cache on, then fsck
};

void PrintTo(const VolumeCase& c, std::ostream* os) { *os << c.name; }

class DamagedVolume : public ::testing::TestWithParam<VolumeCase> {};

TEST_P(DamagedVolume, IsClassifiedWithoutLeavingTheCard) {
  ASSERT_TRUE(have_tool("mkfs.fat") && have_tool("mcopy") && have_tool("fsck.fat"))
      << "mkfs.fat, fsck.fat (dosfstools) and mcopy (mtools) are needed for this test";
  const VolumeCase& c = GetParam();
  const std::string img = sdtest::image_path(c.name);
  if (c.mbr) {
    ASSERT_TRUE(sdtest::mkfs_card(img, kMib, "32", true));
  } else {
    unlink(img.c_str());
    const auto r = run("mkfs.fat -F 32 -h " + std::to_string(c.hidden) + " -C " + img + " " +
                       std::to_string(kMib * 1024) + " 2>&1");
    ASSERT_EQ(r.status, 0) << r.output;
  }
  const std::string text = fstest::scratch("text.txt");
  fstest::write_file(text, "still here\n");
  ASSERT_EQ(
      run("MTOOLS_SKIP_CHECK=1 mcopy -i " + sdtest::mtools_target(img, c.mbr) + " " + text + " ::/TEXT.TXT").status, 0);
  const uint32_t vol = c.mbr ? 2048 : 0;
  if (c.spoil) c.spoil(img, vol);
  const std::vector<uint8_t> far_before = sector_of(img, vol + 0x7fff);
  sdtest::Rig rig;
  auto card = sdtest::card_on_image(Kind::kSdhc, uint64_t(kMib) * kMiB, img);
  rig.insert(0, card.get());
  sdtest::BootOptions o;
  o.storage = true;
  rig.boot(
      [&] {
        ASSERT_TRUE(sdtest::wait_event(3, SCM_EVENT_READY, 10000)) << sdtest::log();
        EXPECT_EQ(sdmmc_get_card(0)->slots[0].fs_type, c.fs_type);
        FF_FILE* f = ff_fopen("D:\\TEXT.TXT", "r");
        EXPECT_EQ(f != nullptr, c.readable);
        if (f) {
          char buf[16] = {};
          EXPECT_EQ(ff_fread(buf, 1, sizeof buf, f), 11u);
          EXPECT_EQ(std::string(buf), "still here\n");
          ff_fclose(f);
        }
        if (c.fsinfo) {
          ASSERT_EQ(scardmgr_fsi_cache_set(3, 2), 0);
          f = ff_fopen("D:\\NEW.BIN", "w");
          ASSERT_NE(f, nullptr);
          std::vector<char> data(100000, 'n');
          EXPECT_EQ(ff_fwrite(data.data(), 1, static_cast<uint32_t>(data.size()), f), data.size());
          EXPECT_EQ(ff_fclose(f), 0);
          EXPECT_EQ(ff_sync_drive('D', 0), 0);
          EXPECT_EQ(scardmgr_fsi_cache_set(3, 0), 0);  // the FSINFO sector goes out now
        }
      },
      o);
  EXPECT_EQ(sector_of(img, vol + 0x7fff), far_before) << "nothing written where a bad FSINFO field points";
  if (c.fsinfo) {
    const std::string part = sdtest::extract_volume(img, fstest::scratch(std::string(c.name) + "_vol.img"));
    const auto fsck = run("fsck.fat -n " + part + " 2>&1");
    EXPECT_EQ(fsck.status, 0) << fsck.output;
    EXPECT_EQ(fsck.output.find("Free cluster summary"), std::string::npos) << fsck.output;
    unlink(part.c_str());
  }
  unlink(img.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Cards, DamagedVolume,
    ::testing::Values(
        VolumeCase{"mbr_start_zero", true, 0,
                   [](const std::string& i, uint32_t) { patch(i, 0, [](uint8_t* s) { put32(s + 454, 0); }); }, 0, false,
                   false},
        VolumeCase{"mbr_start_beyond_the_card", true, 0,
                   [](const std::string& i, uint32_t) { patch(i, 0, [](uint8_t* s) { put32(s + 454, 0xfffffff0u); }); },
                   0, false, false},
        VolumeCase{
            "mbr_start_on_an_empty_sector", true, 0,
            [](const std::string& i, uint32_t) { patch(i, 0, [](uint8_t* s) { put32(s + 454, kMib * 2048 - 1); }); }, 0,
            false, false},
        VolumeCase{"boot_sector_without_signature", true, 0,
                   [](const std::string& i, uint32_t v) { patch(i, v, [](uint8_t* s) { s[510] = 0; }); }, 0, false,
                   false},
        VolumeCase{"bytes_per_sector_garbage", true, 0,
                   [](const std::string& i, uint32_t v) { patch(i, v, [](uint8_t* s) { put16(s + 11, 3); }); }, 0,
                   false, false},
        // FSINFO field past the reserved sectors: the driver keeps no
        // FSINFO sector and writes nothing there.
        VolumeCase{"fsinfo_field_past_reserved", true, 0,
                   [](const std::string& i, uint32_t v) { patch(i, v, [](uint8_t* s) { put16(s + 48, 0x7fff); }); }, 11,
                   true, false},
        // A card without a master boot record whose boot sector claims 63
        // hidden sectors: FSINFO is still at the volume's sector 1.
        VolumeCase{"no_mbr_hidden_63", false, 63, nullptr, 11, true, true},
        VolumeCase{"fat32_with_mbr_fsinfo_cache", true, 0, nullptr, 11, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- exFAT volume-dirty repair ---------------------------------------------------

struct FlagsCase {
  const char* name;
  uint16_t flags;
  uint16_t after;
};

void PrintTo(const FlagsCase& c, std::ostream* os) { *os << c.name; }

class ExfatFlags : public ::testing::TestWithParam<FlagsCase> {};

TEST_P(ExfatFlags, OnlyAPlainDirtyFlagIsCleared) {
  ASSERT_TRUE(have_tool("mkfs.exfat")) << "mkfs.exfat (exfatprogs) is needed for this test";
  const FlagsCase& c = GetParam();
  const std::string img = sdtest::image_path(c.name);
  unlink(img.c_str());
  {
    const int fd = ::open(img.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 256 * kMiB), 0);
    ::close(fd);
  }
  const auto r = run("mkfs.exfat " + img + " 2>&1");
  ASSERT_EQ(r.status, 0) << r.output;
  patch(img, 0, [&](uint8_t* s) { put16(s + 106, c.flags); });
  sdtest::Rig rig;
  auto card = sdtest::card_on_image(Kind::kSdsc, 256 * kMiB, img);
  rig.insert(0, card.get());
  sdtest::BootOptions o;
  o.storage = true;
  rig.boot(
      [&] {
        ASSERT_TRUE(sdtest::wait_event(3, SCM_EVENT_READY, 10000)) << sdtest::log();
        EXPECT_EQ(sdmmc_get_card(0)->slots[0].fs_type, 13);
      },
      o);
  const std::vector<uint8_t> s = sector_of(img, 0);
  ASSERT_EQ(s.size(), 512u);
  EXPECT_EQ(s[106] | s[107] << 8, c.after);
  if (c.after == 0) {
    const auto fsck = run("fsck.exfat -n " + img + " 2>&1");
    EXPECT_EQ(fsck.status, 0) << "a cleared flag leaves a clean volume\n" << fsck.output;
  }
  unlink(img.c_str());
}

INSTANTIATE_TEST_SUITE_P(Cards, ExfatFlags,
                         ::testing::Values(FlagsCase{"dirty_cleared", 2, 0},
                                           FlagsCase{"dirty_and_media_failure_kept", 3, 3},
                                           FlagsCase{"clean_untouched", 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- cards that fail every command -------------------------------------------------

struct FaultCase {
  const char* name;
  sim::SdCard::Fault fault;
  sim::Time busy_us;
  const char* error_text;  // in the card manager's error log of D:
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class HopelessCard : public ::testing::TestWithParam<FaultCase> {};

// The storage task gives up after its 20 retries, reports D: unavailable
// (not ready), logs why, and the system goes on.
TEST_P(HopelessCard, IsGivenUpWithAClearError) {
  const FaultCase& c = GetParam();
  sdtest::Rig rig;
  auto card = sdtest::make_card(Kind::kSdhc, 4096 * kMiB, c.name);
  card->set_fault(-1, {c.fault, -1, c.busy_us});
  card->set_fault(-1, {c.fault, -1, c.busy_us}, true);
  rig.insert(0, card.get());
  sdtest::BootOptions o;
  o.storage = true;
  o.limit = 600 * sim::kSec;
  rig.boot(
      [&] {
        ASSERT_TRUE(sdtest::wait_event(3, SCM_EVENT_UNAVAILABLE, 400000)) << sdtest::log();
        EXPECT_FALSE(sdtest::wait_event(3, SCM_EVENT_READY, 0));
        EXPECT_EQ(sdtest::log_count("sdmmc_init_card - SD_CARD fail"), 1);
        EXPECT_EQ(sdmmc_get_card(0)->slots[0].fs_type, -2);
        EXPECT_EQ(sdmmc_get_card(0)->slots[0].attempts, 21u);
        scardmgr_log_entry log[5] = {};
        ASSERT_EQ(scardmgr_get_event_log(3, log, 5), 0);
        EXPECT_EQ(std::string(log[0].text), std::string(c.error_text).substr(0, 31));
        if (c.busy_us) {
          EXPECT_GT(sdtest::log_count("sdtsr_request wait failed"), 0) << "the busy card is waited for no longer";
        }
        EXPECT_EQ(ff_fopen("D:\\ANY.TXT", "w"), nullptr);
        // Everything else still runs: the kernel ticks, tasks are served.
        const uint32_t t = sdtest::now_ms();
        dly_tsk(100);
        EXPECT_GE(sdtest::now_ms() - t, 100u);
      },
      o);
}

INSTANTIATE_TEST_SUITE_P(Cards, HopelessCard,
                         ::testing::Values(FaultCase{"crc_error_on_every_command", sim::SdCard::Fault::kCmdCrc, 0,
                                                     "CRC error in SD I/O."},
                                           // Busy for 10 s after every command, longer than any wait.
                                           FaultCase{"busy_after_every_command", sim::SdCard::Fault::kBusy,
                                                     10 * sim::kSec, "Timeout in SD I/O."}),
                         [](const auto& info) { return std::string(info.param.name); });

// A card that works until it is written and then never finishes
// programming: the write fails within bounded time and the drive stays
// usable for reads.
TEST(BusyCard, WritesThatNeverFinishFailAndReadsGoOn) {
  ASSERT_TRUE(have_tool("mkfs.fat") && have_tool("mcopy")) << "mkfs.fat and mcopy are needed for this test";
  const std::string img = sdtest::image_path("busy_writes");
  ASSERT_TRUE(sdtest::mkfs_card(img, kMib, "32", true));
  const std::string text = fstest::scratch("text.txt");
  fstest::write_file(text, "still here\n");
  ASSERT_EQ(
      run("MTOOLS_SKIP_CHECK=1 mcopy -i " + sdtest::mtools_target(img, true) + " " + text + " ::/TEXT.TXT").status, 0);
  sdtest::Rig rig;
  auto card = sdtest::card_on_image(Kind::kSdhc, uint64_t(kMib) * kMiB, img);
  rig.insert(0, card.get());
  sdtest::BootOptions o;
  o.storage = true;
  o.limit = 900 * sim::kSec;
  rig.boot(
      [&] {
        ASSERT_TRUE(sdtest::wait_event(3, SCM_EVENT_READY, 10000)) << sdtest::log();
        card->set_fault(24, {sim::SdCard::Fault::kBusy, -1, 100 * sim::kSec});
        card->set_fault(25, {sim::SdCard::Fault::kBusy, -1, 100 * sim::kSec});
        const uint32_t t0 = sdtest::now_ms();
        FF_FILE* f = ff_fopen("D:\\W.BIN", "w");
        bool ok = f != nullptr;
        if (f) {
          std::vector<char> data(64 * 1024, 'w');
          ok = ff_fwrite(data.data(), 1, static_cast<uint32_t>(data.size()), f) == data.size();
          ok = ff_fclose(f) == 0 && ok;
        }
        if (ok) ok = ff_sync_drive('D', 0) == 0;
        EXPECT_FALSE(ok) << "a write that never finishes is reported as failed";
        EXPECT_LT(sdtest::now_ms() - t0, 600000u);
        card->clear_faults();
        f = ff_fopen("D:\\TEXT.TXT", "r");
        ASSERT_NE(f, nullptr) << sdtest::log();
        char buf[16] = {};
        EXPECT_EQ(ff_fread(buf, 1, sizeof buf, f), 11u);
        ff_fclose(f);
      },
      o);
}

}  // namespace
