// The DRAM tuner (t ddr) typed at the console and run from the card's
// start-up script: what the console shows and the result file it leaves
// on the card (read with mtools).
#include <cstdio>
#include <string>

#include "tests/system/journey.h"

namespace {

using journey::Camcorder;

// The DRAM tuner from the shell: a bad option answers its usage, an
// import without a blank before "=" its syntax error; a run with the
// current settings records a movie for 3 s through the record screen's
// keys, reviews it to its end and leaves its pass line in the result file
// on the card.
TEST(DdrTunerJourney, ARunRecordsReviewsAndWritesItsResultOnTheCard) {
  Camcorder cam;
  ASSERT_TRUE(cam.ready()) << cam.tail();
  std::string out = cam.shell("t ddr tuner -a 8");
  EXPECT_NE(out.find("Usage: tuner [options]"), std::string::npos) << out;
  out = cam.shell("t ddr");
  EXPECT_NE(out.find("valid test targets for ddr are:"), std::string::npos) << out;
  out = cam.shell("t ddr dump");
  EXPECT_NE(out.find("dram_pad_term =\t0x"), std::string::npos) << out;
  EXPECT_NE(out.find("(dds = "), std::string::npos) << out;

  const std::size_t from = cam.mark();
  out = cam.shell("t ddr tuner -z -t 3 -m keep -o d:\\ddr.txt");
  EXPECT_NE(out.find("tddr: end of ddr tuner..."), std::string::npos) << out;
  const std::string log = cam.since(from);
  for (const char* line : {"tddr: keep video clips...", "tddr: record start", "tddr: record end", "tddr: decode clip",
                           "tddr: get_app_msg(): HMSG_PLY_EOS", "tddr: decode done"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << cam.tail();
  EXPECT_EQ(log.find("timeout error"), std::string::npos) << log;
  ASSERT_EQ(cam.quit(), 0) << cam.tail();

  const std::string host = cam.home() + "/ddr.txt";
  ASSERT_TRUE(cam.card().copy_out("/DDR.TXT", host)) << journey::missing_tools({"mcopy"});
  const std::string result = systest::read_file(host);
  EXPECT_EQ(result.rfind("seq_no = 0x00000000\n", 0), 0u) << result;
  EXPECT_NE(result.find("\n" + std::string(80, '=') + "\nseq_no_cur =\t0\nseq_no_max =\t1\nenc_time_sec =\t3\n"),
            std::string::npos)
      << result;
  EXPECT_NE(result.find("results =\n\tloop no.0: pass\n"), std::string::npos) << result;
  // The movie it recorded stays on the card.
  EXPECT_FALSE(cam.card().files("/DCIM/100MEDIA", "AVI").empty());
}

// A drive of the DRAM pads too weak for the board's DRAM hangs the video
// DSP: the run appends its "vdsp lost" lines, cannot reach the record
// screen and leaves its fail line.
TEST(DdrTunerJourney, ASilentDspIsReportedAndTheRunFails) {
  Camcorder cam;
  ASSERT_TRUE(cam.ready()) << cam.tail();
  const std::string out = cam.shell("t ddr tuner -a 1 -t 3 -m keep -o d:\\weak.txt");
  EXPECT_NE(out.find("tddr: end of ddr tuner..."), std::string::npos) << out;
  EXPECT_NE(out.find("dram_pad_term =\t\t0x"), std::string::npos) << out;
  ASSERT_EQ(cam.quit(), 0) << cam.tail();
  const std::string host = cam.home() + "/weak.txt";
  ASSERT_TRUE(cam.card().copy_out("/WEAK.TXT", host)) << journey::missing_tools({"mcopy"});
  const std::string result = systest::read_file(host);
  EXPECT_NE(result.find("(dds = 1, "), std::string::npos) << result;
  EXPECT_NE(result.find("results =\n\tloop no.0: fail\n\t\ttddr: vdsp lost\n"), std::string::npos) << result;
  // Nothing records or plays: a wait or the playback runs out of time.
  EXPECT_NE(result.find("\t\ttddr(0): "), std::string::npos) << result;
  EXPECT_NE(result.find(" timeout error"), std::string::npos) << result;
  EXPECT_EQ(result.find("pass"), std::string::npos) << result;
}

// A campaign from the card's start-up script, as a factory runs it: every
// start of the camcorder runs the next set of the range (the DRAM drive at
// 100 % and at 60 %) with a chip reset between them; the script is found
// on the card however late the card comes up after the reset. The result file
// on the card holds both sets with their pass lines, and once the campaign
// is over a further start refuses to run past its last set.
TEST(DdrTunerJourney, ACampaignFromTheCardsScriptGoesOnAcrossTheReset) {
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mcopy"}), "");
  const std::string home = systest::new_dir("vireo_journey_");
  ASSERT_FALSE(home.empty());
  const std::string image = home + "/card.img";
  ASSERT_TRUE(systest::sh("mkfs.fat -F 32 -C " + image + " 1048576 >/dev/null"));
  const std::string script = home + "/autoexec.ash";
  {
    FILE* f = std::fopen(script.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("t ddr tuner -r d -t 3 -m keep -o d:\\ddr.txt\n", f);
    std::fclose(f);
  }
  ASSERT_TRUE(journey::Card(image).copy_in(script, "/AUTOEXEC.ASH"));
  Camcorder::Options o;
  o.card = image;
  Camcorder cam(o);
  const std::string end = "tddr: end of ddr tuner...";
  ASSERT_TRUE(cam.wait_for("execute script: d:\\autoexec.ash", 0, 60)) << cam.tail();
  ASSERT_TRUE(cam.wait_for(end, 0, 120)) << cam.tail();
  const std::size_t first = cam.log().find(end);
  // The chip reset and the second start: the script again, the last set.
  ASSERT_TRUE(cam.wait_for("#tddr: the last seq_no", first, 120)) << cam.tail();
  const std::size_t second = cam.log().find("#tddr: the last seq_no", first);
  ASSERT_TRUE(cam.wait_for(end, second, 120)) << cam.tail();
  const std::string log = cam.log();
  EXPECT_EQ(log.find("tddr_process_seq_no() failed"), std::string::npos) << log;
  EXPECT_NE(log.find("#seq_no_max = 2, seq_no_cur = 1"), std::string::npos) << log;
  // After the last set the same script asks for a set past the range.
  ASSERT_TRUE(cam.ok("power cut"));
  const std::size_t again = cam.mark();
  ASSERT_TRUE(cam.ok("power on"));
  EXPECT_TRUE(cam.wait_for("tddr: wrong seq_no = 2/2", again, 60)) << cam.tail();
  ASSERT_TRUE(cam.ready(60, again)) << cam.tail();
  ASSERT_EQ(cam.quit(), 0) << cam.tail();

  const std::string host = home + "/ddr.txt";
  ASSERT_TRUE(cam.card().copy_out("/DDR.TXT", host)) << journey::missing_tools({"mcopy"});
  const std::string result = systest::read_file(host);
  EXPECT_EQ(result.rfind("seq_no = 0x00000001\n" + std::string(80, '=') + "\nseq_no_cur =\t0\nseq_no_max =\t2\n", 0),
            0u)
      << result;
  const std::size_t set1 = result.find("\nseq_no_cur =\t1\nseq_no_max =\t2\n");
  ASSERT_NE(set1, std::string::npos) << result;
  const std::string first_set = result.substr(0, set1), second_set = result.substr(set1);
  EXPECT_NE(first_set.find("(dds = 100%, "), std::string::npos) << result;
  EXPECT_NE(first_set.find("results =\n\tloop no.0: pass\n"), std::string::npos) << result;
  EXPECT_NE(second_set.find("(dds = 60%, "), std::string::npos) << result;
  EXPECT_NE(second_set.find("results =\n\tloop no.0: pass\n"), std::string::npos) << result;
  EXPECT_EQ(result.find("fail"), std::string::npos) << result;
  // Each run left its movie on the card.
  EXPECT_EQ(cam.card().files("/DCIM/100MEDIA", "AVI").size(), 2u);
  systest::sh("rm -rf " + home);
}

}  // namespace
