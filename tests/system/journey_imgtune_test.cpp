// A tuning file from the PC's image-tuning tool changes what the camcorder
// records: the camcorder records the simulator's evenly lit grey chart,
// white-balanced to grey; a tuning file put on the card stops the white
// balance and sets red-heavy white-balance gains, and the calibration
// shell's `t cal -imgtune load` applies it; the next movie is red (ffmpeg's
// signalstats: V above grey, U below). `t cal -imgtune save` then writes the
// running tuning back to the card, which mtools reads: the system REG first,
// the gains as the file set them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/system/journey.h"

namespace {

using journey::Camcorder;

struct Chroma {
  double u = 0, v = 0;
};
// The mean U and V over a movie's pictures (n = 0 when ffmpeg cannot read
// it).
struct MovieChroma {
  Chroma mean;
  std::size_t n = 0;
};
MovieChroma chroma(const std::string& file, const std::string& dir) {
  MovieChroma m;
  const std::string stats = dir + "/uv.txt";
  if (!journey::sh("ffmpeg -nostdin -loglevel error -i " + file +
                   " -map 0:v:0 -vf signalstats,metadata=print:file=" + stats + " -f null -"))
    return m;
  const std::string text = systest::read_file(stats);
  for (std::size_t at = text.find("UAVG="); at != std::string::npos; at = text.find("UAVG=", at + 5)) {
    const std::size_t v = text.find("VAVG=", at);
    if (v == std::string::npos) break;
    m.mean.u += std::strtod(text.c_str() + at + 5, nullptr);
    m.mean.v += std::strtod(text.c_str() + v + 5, nullptr);
    ++m.n;
  }
  if (m.n != 0) {
    m.mean.u /= double(m.n);
    m.mean.v /= double(m.n);
  }
  return m;
}

// A short movie of the chart.
void record(Camcorder& cam, double seconds) {
  const std::size_t from = cam.mark();
  cam.key("RECORD", 0.2);
  EXPECT_TRUE(cam.wait_for("created", from, 10)) << cam.since(from);
  cam.run_for(seconds);
  const std::size_t stop = cam.mark();
  cam.key("RECORD", 0.2);
  EXPECT_TRUE(cam.wait_for(" closed (", stop, 30)) << cam.tail();
  EXPECT_TRUE(cam.wait_for("App_Rec_On_Mode_Preview()", stop, 30)) << cam.tail();
}

TEST(ImgtuneJourney, ATuningFileOnTheCardChangesTheMovieAndIsSavedBack) {
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mcopy", "mdir", "ffmpeg"}), "");
  const std::string dir = systest::new_dir("vireo_journey_imgtune_");
  ASSERT_FALSE(dir.empty());
  const std::string img = dir + "/card.img";
  ASSERT_TRUE(journey::sh("mkfs.fat -F 32 -C " + img + " 524288 >/dev/null"));
  // The tool's file: the white balance stopped (the other algorithms run),
  // red twice and blue half the green gain; CR LF lines and a comment.
  std::ofstream(dir + "/tune.txt", std::ios::binary) << "# red tuning\r\n"
                                                        "aaa_function.ae_op 1\r\n"
                                                        "aaa_function.awb_op 0\r\n"
                                                        "aaa_function.af_op 1\r\n"
                                                        "aaa_function.adj_op 1\r\n"
                                                        "wb_gains.r_gain 2048\r\n"
                                                        "wb_gains.g_gain 1024\r\n"
                                                        "wb_gains.b_gain 512\r\n";
  ASSERT_TRUE(journey::sh("MTOOLS_SKIP_CHECK=1 mcopy -i " + img + " " + dir + "/tune.txt ::TUNE.TXT"));
  Camcorder::Options o;
  o.card = img;
  o.home = dir + "/home";
  ASSERT_TRUE(journey::sh("mkdir -p " + o.home));
  {
    Camcorder cam(o);
    ASSERT_TRUE(cam.ready()) << cam.tail();
    ASSERT_EQ(cam.control("scene picture flat"), "ok");
    cam.run_for(20);
    record(cam, 3);
    const std::size_t from = cam.mark();
    const std::string out = cam.shell("t cal -imgtune load d:\\tune.txt");
    EXPECT_EQ(out.find("Usage"), std::string::npos) << out;
    ASSERT_TRUE(cam.wait_for("[EXEC]wb_gains", from, 10)) << cam.since(from);
    EXPECT_NE(cam.since(from).find("[EXEC]aaa_function"), std::string::npos);
    EXPECT_NE(cam.since(from).find("[SKIP]tone_curve"), std::string::npos);
    cam.run_for(2);
    record(cam, 3);
    const std::size_t saved = cam.mark();
    cam.shell("t cal -imgtune save d:\\saved.txt");
    ASSERT_TRUE(cam.wait_for("file to save:d:\\saved.txt", saved, 10)) << cam.since(saved);
    cam.run_for(1);
    ASSERT_EQ(cam.quit(), 0) << cam.tail();
  }
  const journey::Card card(img);
  const std::vector<std::string> movies = card.files("/DCIM/100MEDIA", "AVI");
  ASSERT_EQ(movies.size(), 2u) << ::testing::PrintToString(card.list("/DCIM/100MEDIA"));
  MovieChroma c[2];
  for (int i = 0; i < 2; ++i) {
    const std::string host = dir + "/m" + std::to_string(i) + ".avi";
    ASSERT_TRUE(card.copy_out("/DCIM/100MEDIA/" + movies[i], host));
    c[i] = chroma(host, dir);
    ASSERT_GE(c[i].n, 60u) << movies[i];
  }
  // Before: the grey chart grey. After: red (V up) and, with blue at a
  // quarter of red, far from blue (U well down).
  const std::string uv = std::to_string(c[0].mean.u) + "," + std::to_string(c[0].mean.v) + " then " +
                         std::to_string(c[1].mean.u) + "," + std::to_string(c[1].mean.v);
  EXPECT_LT(std::fabs(c[0].mean.u - 128) + std::fabs(c[0].mean.v - 128), 6.0) << uv;
  EXPECT_GT(c[1].mean.v, c[0].mean.v + 3) << uv;
  EXPECT_LT(c[1].mean.u, c[0].mean.u - 15) << uv;

  // The saved tuning, read off the card.
  const std::string host = dir + "/saved.txt";
  ASSERT_TRUE(card.copy_out("saved.txt", host));
  const std::string t = systest::read_file(host);
  EXPECT_EQ(t.rfind("system.tsracam_rev 2.2.0\nsystem.chip_rev Vireo\n", 0), 0u) << t.substr(0, 400);
  EXPECT_NE(t.find("\nsystem.tuning_mode IMG_MODE_VIDEO\n"), std::string::npos);
  EXPECT_NE(t.find("\naaa_function.awb_op 0\n"), std::string::npos);
  EXPECT_NE(t.find("\nwb_gains.r_gain 2048\nwb_gains.g_gain 1024\nwb_gains.b_gain 512\n"), std::string::npos);
  EXPECT_EQ(t.find("internal."), std::string::npos);
  EXPECT_EQ(t.find("luma_control."), std::string::npos);
  journey::sh("rm -rf " + dir);
}

}  // namespace
