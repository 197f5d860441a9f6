// Cards in the whole camcorder through the application: a card put in at
// run time becomes the active storage ("Card inserted: D"), and a firmware
// file in its root starts the update flow (the firmware-update screen);
// the card pulled again falls back to the internal storage.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "sim/board/sd_card.h"
#include "sim/harness/camcorder.h"
#include "tests/system/system_util.h"

namespace {

using systest::sh;

TEST(AppCardSystem, CardAtRunTimeBecomesActiveAndItsFirmwareFileStartsTheUpdate) {
  ASSERT_TRUE(sh("command -v mkfs.fat >/dev/null && command -v mcopy >/dev/null"))
      << "mkfs.fat (dosfstools) and mcopy (mtools) are needed for this test";
  const std::string img = systest::scratch("vireo_appcard_", "card.img");
  const std::string fw = systest::scratch("vireo_appcard_", "fw.bin");
  unlink(img.c_str());
  ASSERT_TRUE(sh("mkfs.fat -F 16 -s 32 -C " + img + " 262144 >/dev/null"));
  ASSERT_TRUE(sh("head -c 4096 /dev/urandom > " + fw + " && MTOOLS_SKIP_CHECK=1 mcopy -i " + img + " " + fw +
                 " ::/vireofwh.bin"));
  unlink(fw.c_str());
  sim::SdCard::Config cfg;
  cfg.kind = sim::SdCard::Kind::kSdsc;
  cfg.capacity = 256ull << 20;
  cfg.image = img;
  auto card = std::make_unique<sim::SdCard>(cfg);
  ASSERT_TRUE(card->ok());
  harness::Camcorder cam;
  ASSERT_TRUE(cam.power_on()) << cam.load_error();
  ASSERT_TRUE(cam.wait_for("DemoApp load calib done", 40 * sim::kSec)) << cam.transcript();
  ASSERT_TRUE(cam.wait_for("Card inserted: A", 20 * sim::kSec)) << cam.transcript();
  const std::size_t from = cam.transcript().size();
  cam.insert_card(0, card.get());
  ASSERT_TRUE(cam.wait_for("Card inserted: D", 20 * sim::kSec, from)) << cam.transcript().substr(from);
  EXPECT_TRUE(cam.wait_for("App_FWUpdate_Start()", 10 * sim::kSec, from)) << cam.transcript().substr(from);
  const std::size_t pulled = cam.transcript().size();
  cam.insert_card(0, nullptr);
  EXPECT_TRUE(cam.wait_for("Card removed: D", 10 * sim::kSec, pulled)) << cam.transcript().substr(pulled);
  EXPECT_TRUE(cam.wait_for("app_card_insert(0)", 10 * sim::kSec, pulled)) << cam.transcript().substr(pulled);
  cam.power_cut();
  card.reset();
  unlink(img.c_str());
}

}  // namespace
