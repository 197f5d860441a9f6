// The kernel command line given to the simulator reaches the firmware
// and, through the boot chain, stays with the camcorder: on the command line
// "algo=user" selects the demonstration 3A algorithm, which exposes and
// white-balances the preview and the photos; the next start without the
// option keeps it, and the default line given again brings the built-in
// algorithm back. Only the simulator's options, its keys, the console and
// the card's photos (mtools, exiftool) are used.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/system/journey.h"

namespace {

using journey::Camcorder;

constexpr const char* kDefault = "demoapp=advthm demoapp=disp_dual lcd=a030dn01";

// The start-up of this build: through the boot loader, which keeps the
// command line on the NAND, or (the sanitizer build, whose chips carry no
// boot images) straight into the kernel with the line of this start.
#ifdef VIREO_SANITIZE
constexpr bool kThroughTheLoader = false;
#else
constexpr bool kThroughTheLoader = true;
#endif

TEST(CmdlineJourney, TheDemonstration3aAlgorithmTakesThePhotos) {
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mcopy", "exiftool"}), "");
  const std::string home = systest::new_dir("vireo_journey_cmdline_");
  ASSERT_FALSE(home.empty());
  Camcorder::Options o;
  o.home = home;
  o.args = {"--cmdline", std::string(kDefault) + " algo=user"};
  {
    Camcorder cam(o);
    ASSERT_TRUE(cam.ready()) << cam.tail();
    EXPECT_NE(cam.log().find("Kernel command line: " + std::string(kDefault) + " algo=user"), std::string::npos)
        << cam.tail();
    EXPECT_NE(cam.log().find("[Demo algorithm]"), std::string::npos) << cam.tail();
    cam.run_for(2);
    const std::string shot = cam.photo();
    EXPECT_NE(shot.find(" ---- still_ae_awb_run"), std::string::npos) << shot;
    EXPECT_NE(shot.find(" ---- G_pipe_still_ctrl : OK----"), std::string::npos) << shot;
    ASSERT_EQ(cam.quit(), 0) << cam.tail();
    const journey::Card card = cam.card();
    const std::vector<std::string> jpgs = card.files("/DCIM/100MEDIA", "JPG");
    ASSERT_EQ(jpgs.size(), 1u) << ::testing::PrintToString(card.list("/DCIM/100MEDIA"));
    const std::string file = home + "/" + jpgs[0];
    ASSERT_TRUE(card.copy_out("/DCIM/100MEDIA/" + jpgs[0], file));
    EXPECT_EQ(journey::exif(file, "FileType"), "JPEG") << file;
  }
}

// Through the boot loader the line stays: the next start without the
// option keeps it, and the default line given again brings the built-in
// algorithm back.
TEST(CmdlineJourney, TheLineStaysWithTheCamcorder) {
  if (!kThroughTheLoader) GTEST_SKIP() << "the sanitizer build's chips carry no boot images: no loader keeps the line";
  const std::string home = systest::new_dir("vireo_journey_cmdline_");
  ASSERT_FALSE(home.empty());
  Camcorder::Options o;
  o.home = home;
  o.args = {"--cmdline", std::string(kDefault) + " algo=user"};
  {
    Camcorder cam(o);
    ASSERT_TRUE(cam.ready()) << cam.tail();
    EXPECT_NE(cam.log().find("[Demo algorithm]"), std::string::npos) << cam.tail();
    ASSERT_EQ(cam.quit(), 0) << cam.tail();
  }
  o.args.clear();
  o.card = home + "/card.img";
  {
    Camcorder cam(o);
    ASSERT_TRUE(cam.ready()) << cam.tail();
    EXPECT_NE(cam.log().find("[Demo algorithm]"), std::string::npos) << cam.tail();
    ASSERT_EQ(cam.quit(), 0) << cam.tail();
  }
  // The default line given again: the built-in algorithm.
  o.args = {"--cmdline", kDefault};
  {
    Camcorder cam(o);
    ASSERT_TRUE(cam.ready()) << cam.tail();
    EXPECT_NE(cam.log().find("[Tessarine algorithm]"), std::string::npos) << cam.tail();
    EXPECT_EQ(cam.log().find("[Demo algorithm]"), std::string::npos) << cam.tail();
    ASSERT_EQ(cam.quit(), 0) << cam.tail();
  }
}

// A line longer than the boot loader keeps is refused at the start, with
// its reason, and the stored line stays.
TEST(CmdlineJourney, ALineLongerThanTheLoaderKeepsIsRefused) {
  if (!kThroughTheLoader) GTEST_SKIP() << "the sanitizer build's chips carry no boot images: no loader keeps the line";
  const std::string home = systest::new_dir("vireo_journey_cmdline_");
  ASSERT_FALSE(home.empty());
  Camcorder::Options o;
  o.home = home;
  {
    Camcorder cam(o);
    ASSERT_TRUE(cam.ready()) << cam.tail();
    ASSERT_EQ(cam.quit(), 0) << cam.tail();
  }
  o.card = home + "/card.img";
  int st = 0;
  const std::string refused =
      journey::output_of("XDG_STATE_HOME=" + home + " " + VIREO_SIM_PATH + " --no-pace --time 2 --cmdline " +
                             std::string(1024, 'x') + " </dev/null",
                         &st, true);
  EXPECT_NE(st, 0) << refused;
  EXPECT_NE(refused.find("vireo-sim: command line: longer than the boot loader's 1023 characters"), std::string::npos)
      << refused;
  {
    Camcorder cam(o);
    ASSERT_TRUE(cam.ready()) << cam.tail();
    EXPECT_NE(cam.log().find("Kernel command line: " + std::string(kDefault)), std::string::npos) << cam.tail();
  }
}

}  // namespace
