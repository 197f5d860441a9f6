// The storage estimates: seconds of movie and photos left for a table of
// free spaces and rates (the 12 MB reserve, rates below 8 KB/s, estimates
// of 1 or 2 seconds reported as 0), computed independently here; on a
// mkfs.fat card the photo count equals the one from mdir's free bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "src/app/storage/app_storage.h"
#include "src/app/framework/hxc_pref.h"
#include "src/fio/scardmgr.h"
#include "src/mwcore/mw_slot.h"
#include "tests/app/card_rig.h"
#include "tests/fio/fs_tool.h"
#include "tests/fio/sd_rig.h"

namespace {

// The arithmetic in 64 bits, from bytes.
long long seconds(long long free_kb, long long bps) {
  const long long usable = free_kb - 12 * 1024;
  const long long kb_per_s = bps / 8 / 1024;
  if (usable <= 0 || kb_per_s == 0) return 0;
  return usable / kb_per_s;
}

TEST(StorageEstimates, SecondsAndPhotosForATableOfCases) {
  const long long frees[] = {0, 12287, 12288, 12289, 12300, 40000, 1048576, 3906250, 62500000};
  const unsigned rates[] = {0, 8191, 8192, 4000000, 12000000, 700000};
  const unsigned res[] = {0, 5, 6, 7, 8, 9, 10};
  const unsigned sizes[] = {1700, 1700, 1200, 4000, 4300, 3800, 1700};
  for (long long f : frees) {
    for (unsigned r : rates) {
      EXPECT_EQ(hxc_storage_video_seconds(static_cast<int>(f), r), seconds(f, r)) << f << " KB at " << r;
    }
    for (unsigned i = 0; i < sizeof res / sizeof res[0]; ++i) {
      const long long usable = f > 12288 ? f - 12288 : 0;
      EXPECT_EQ(hxc_storage_still_count(static_cast<int>(f), res[i]), usable / sizes[i]) << f << " KB res " << res[i];
    }
  }
}

TEST(StorageEstimates, PhotosLeftOnACardFromItsFreeBytes) {
  for (const char* t : {"mkfs.fat", "mdir"}) ASSERT_TRUE(fstest::have_tool(t)) << t << " (dosfstools, mtools)";
  const std::string img = sdtest::image_path("estimate_card");
  ASSERT_TRUE(sdtest::mkfs_card(img, 64, "32", false));
  sdtest::Rig rig;
  auto card = sdtest::card_on_image(sim::SdCard::Kind::kSdsc, 64 * sdtest::kMiB, img);
  rig.insert(0, card.get());
  int photos = -1, space = -1, video = -1;
  rig.boot(
      [&] {
        cardtest::start();
        ASSERT_TRUE(sdtest::wait_event(3, SCM_EVENT_READY, 20000)) << sdtest::log();
        gsSysCardStatus.cur_slot = 4;
        photos = HXC_Storage_Get_Free_Still();
        space = HXC_Storage_Get_Free_Space();
        video = HXC_Storage_Get_Free_Video();
        cardtest::stop();
      },
      cardtest::options());
  card.reset();
  // mdir's last line: "N bytes free".
  const std::string dir = cardtest::out("MTOOLS_SKIP_CHECK=1 mdir -i " + img + " ::");
  const std::size_t at = dir.rfind(" bytes free");
  ASSERT_NE(at, std::string::npos) << dir;
  std::size_t b = dir.rfind('\n', at);
  std::string num = dir.substr(b + 1, at - b - 1);
  std::string digits;
  for (char c : num)
    if (c >= '0' && c <= '9') digits += c;
  const long long free_kb = std::atoll(digits.c_str()) / 1024;
  EXPECT_EQ(space, free_kb - 12288);
  EXPECT_EQ(photos, (free_kb - 12288) / 1700) << "the default photo size";
  // Resolution 0's table rate of 4 Mbit/s, with 0.4 Mbit/s for the sound
  // and the container, before any movie was measured.
  EXPECT_EQ(video, seconds(free_kb, 4400000)) << "at the 4 Mbit/s rate of resolution 0 and the movie's overhead";
  std::remove(img.c_str());
}

}  // namespace
