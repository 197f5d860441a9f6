// An engineer at the console of a running camcorder changes and reads back
// image settings with `t is2`, dumps the 3A statistics onto the card,
// switches the DSP layer's command logging and the pipeline's filters,
// updates and evaluates IDSP sections from files on the card and runs the
// low- and high-ISO verification: what the settings send is seen in the
// DSP's own log (dmesg dsp) and the DSP layer's field listing, the dumps on
// the card with mtools. Each journey is a row of a table.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/system/journey.h"

namespace {

using journey::Camcorder;

struct CardFile {
  const char* path;
  long size;
};

struct Is2Session {
  const char* name;
  // Lines typed at the console, in order.
  std::vector<const char*> lines;
  // Text the console must show after them, in this order.
  std::vector<const char*> shown;
  // DSP commands the DSP must have taken meanwhile.
  std::vector<const char*> commands;
  // Files the card must hold afterwards, with their sizes.
  std::vector<CardFile> files;
  // Files put on the card before the power-on: name and size (bytes of a
  // fixed pattern).
  std::vector<CardFile> put = {};
  // DSP commands the DSP must not have taken meanwhile.
  std::vector<const char*> not_sent = {};
};

void PrintTo(const Is2Session& s, std::ostream* os) { *os << s.name; }

class Is2Journey : public ::testing::TestWithParam<Is2Session> {};

TEST_P(Is2Journey, AtTheConsole) {
  const Is2Session& s = GetParam();
  Camcorder::Options o;
  o.dc_in = true;
  // A card of the PC's own with the files the session reads.
  const std::string pc = systest::new_dir("vireo_journey_");
  ASSERT_FALSE(pc.empty());
  // Removed however the session ends (it holds the card image).
  struct Remove {
    const std::string& dir;
    ~Remove() { systest::sh("rm -rf " + dir); }
  } remove{pc};
  if (!s.put.empty()) {
    o.card = pc + "/card.img";
    ASSERT_TRUE(systest::sh("mkfs.fat -F 32 -C " + o.card + " 262144 >/dev/null"))
        << journey::missing_tools({"mkfs.fat"});
    for (const CardFile& f : s.put) {
      std::string bytes(static_cast<std::size_t>(f.size), '\0');
      for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13 + 5);
      const std::string host = pc + "/put.bin";
      FILE* fp = std::fopen(host.c_str(), "wb");
      ASSERT_NE(fp, nullptr);
      ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), fp), bytes.size());
      std::fclose(fp);
      ASSERT_TRUE(journey::Card(o.card).copy_in(host, f.path)) << journey::missing_tools({"mcopy"}) << f.path;
    }
  }
  Camcorder cam(o);
  ASSERT_TRUE(cam.ready()) << cam.tail();
  cam.run_for(2);
  cam.shell("dsputil set_debug 0 2");
  const std::size_t from = cam.mark();
  for (const char* line : s.lines) cam.shell(line);
  cam.run_for(1);
  const std::string console = cam.since(from);
  std::size_t at = 0;
  for (const char* text : s.shown) {
    const std::size_t found = console.find(text, at);
    EXPECT_NE(found, std::string::npos) << text << "\n" << console.substr(at);
    if (found != std::string::npos) at = found + std::strlen(text);
  }
  if (!s.commands.empty() || !s.not_sent.empty()) {
    const std::string log = cam.shell("dmesg dsp -400");
    for (const char* code : s.commands)
      EXPECT_NE(log.find(std::string("cmd ") + code + " seq"), std::string::npos) << code << "\n" << log;
    for (const char* code : s.not_sent)
      EXPECT_EQ(log.find(std::string("cmd ") + code + " seq"), std::string::npos) << code << "\n" << log;
  }
  EXPECT_EQ(cam.quit(), 0) << cam.tail();
  for (const CardFile& f : s.files) {
    const std::string host = cam.home() + "/card_file.bin";
    ASSERT_TRUE(cam.card().copy_out(f.path, host)) << f.path << "\n" << console;
    struct stat st {};
    ASSERT_EQ(stat(host.c_str(), &st), 0) << f.path;
    EXPECT_EQ(st.st_size, f.size) << f.path;
    unlink(host.c_str());
  }
  std::string fsck;
  EXPECT_TRUE(cam.card().fsck_clean(&fsck)) << fsck;
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, Is2Journey,
    ::testing::Values(
        // Bad-pixel correction switched on at strengths 10 and read back.
        Is2Session{"BadPixelCorrection",
                   {"t is2 -dpc 1 10 10", "t is2 -dpc"},
                   {"current dynamic bad pixel correction setting: enable:1 hot_str:10 dark_str:10"},
                   {"0x200a"},
                   {}},
        // The latest statistics blocks as the DSP wrote them, on the card.
        Is2Session{"StatisticsDump",
                   {"t is2 -stat dump d:\\RGB.BIN d:\\CFA.BIN"},
                   {"Write RGB statistics to d:\\RGB.BIN", "Write CFA statistics to d:\\CFA.BIN"},
                   {},
                   {{"/RGB.BIN", 2048}, {"/CFA.BIN", 12416}}},
        // The IDSP module's logging on: the next image setting is listed
        // field by field on the console.
        Is2Session{"IdspLogging", {"t is2 -idsp debug 3 1 0", "t is2 -wb 300 256 280"}, {"DSP_LOG: "}, {"0x2002"}, {}},
        // An IDSP section loaded from a file on the card and updated, then
        // an evaluation: both reach the DSP, listed field by field with
        // the IDSP module's logging on.
        Is2Session{"IdspSectionUpdateAndEvaluate",
                   {"t is2 -idsp debug 3 1 0", "t is2 -idsp update d:\\SEC.BIN 259", "t is2 -idsp evaluate 2 5 -6 x 7"},
                   {"DSP_LOG: cmd_code\t\t\t= 0xff09", "DSP_LOG: section_id\t", "= 0x3", "DSP_LOG: mode\t", "= 0xff",
                    "DSP_LOG: table_sel\t", "= 0xff", "DSP_LOG: dram_addr\t", "DSP_LOG: data_size\t", "= 0x12c",
                    "DSP_LOG: cmd_code\t\t\t= 0xff08", "DSP_LOG: mode\t", "= 0x2", "DSP_LOG: param1\t", "= 0x5",
                    "DSP_LOG: param2\t", "= 0xfffffffa", "DSP_LOG: param3\t", "= 0x0"},
                   {"0xff09", "0xff08"},
                   {},
                   {{"/SEC.BIN", 300}}},
        // A section file that is not on the card: the line, nothing sent.
        Is2Session{"IdspUpdateWithoutItsFile",
                   {"t is2 -idsp update d:\\NONE.BIN 3"},
                   {"Can't read the file d:\\NONE.BIN"},
                   {},
                   {},
                   {},
                   {"0xff09"}},
        // Bad pixels switched on, then every filter but them: the bad-pixel
        // command goes again with its enable cleared, the setting itself
        // stays as made.
        Is2Session{"FilterSwitches",
                   {"t is2 -dpc 1 10 10", "t is2 -idsp debug 3 1 0", "t is2 -filter_sw 0x1fffe", "t is2 -dpc"},
                   {"Set filter mask to 0x1fffe", "DSP_LOG: cmd_code\t\t\t= 0x200a",
                    "DSP_LOG: dynamic_bad_pixel_enable\t= 0x0",
                    "current dynamic bad pixel correction setting: enable:1 hot_str:10 dark_str:10"},
                   {"0x200a"},
                   {}},
        // The low-ISO record calculated with a debug mode, listed, and its
        // tables written into the card's bins directory.
        Is2Session{"LowIsoVerification",
                   {"mkdir d:\\bins", "t is2 -lowiso debug 5", "t is2 -lowiso exec", "t is2 -lowiso dump"},
                   {"debug_mode: 5", "use_dynamic_bad_pixel_correction: "},
                   {},
                   {{"/bins/L01.bin", 2304}, {"/bins/L02.bin", 16384}, {"/bins/L11.bin", 528}}},
        // The high-ISO debug steps and the verification without the
        // high-ISO colour file: its request, the parameters listed.
        Is2Session{"HighIsoVerification",
                   {"t is2 -highiso debug 2 3", "t is2 -highiso exec", "t is2 -highiso dump"},
                   {"Please input VIREO highISO color correction 3D data before running highISO!!!",
                    "-----   Dumping HighISO Params Start  ------"},
                   {},
                   {}},
        // A horizontal vignette test pattern: the ramp logged column by
        // column up to 1023, the vignette command sent.
        Is2Session{"VignetteTestPattern",
                   {"t is2 -vnc 1 0 1"},
                   {"column 0 gain = 0", "column 1 gain = 32", "column 32 gain = 1023"},
                   {"0x2003"},
                   {}},
        // Values an option cannot take: its usage line each time.
        Is2Session{"BadArguments",
                   {"t is2 -wb abc", "t is2 -vnc 1 9 1", "t is2 -idsp nosuch", "t is2 -dzoom", "t is2 -lowiso run",
                    "t is2 -shp"},
                   {"Usage: t is2 -wb [r_gain] [g_gain] [b_gain]", "Usage: t is2 -vnc [enable] [gain_shift] [pattern]",
                    "Usage: t is2 -idsp dump [drv] [prefix] [id]", "Usage: t is2 -dzoom [zoom ratio]:",
                    "Usage: t is2 -lowiso dump, exec, or debug [mode]", "Usage: t is2 -shp mode [mode]"},
                   {},
                   {},
                   {},
                   {"0x2003"}},
        // The option list of a bare `t is2`.
        Is2Session{"OptionList",
                   {"t is2"},
                   {"Usage: t is2 [OPTION] VALUE...", "\t-vnc\t: Vignette compensation setup",
                    "\t-stat\t: aaa statistics setup", "Try 't is2 [OPTION] --help' for more information."},
                   {},
                   {}}),
    [](const ::testing::TestParamInfo<Is2Session>& i) { return std::string(i.param.name); });

// The vignette test patterns seen on the screen of the grey chart without
// a lens fall-off: the horizontal ramp at the gain shift 3 (gains 0 to 1x
// from left to right) darkens the picture towards its left, the black-line pattern draws a dark cross through
// its middle.
TEST(Is2VignetteJourney, TestPatternsShowOnTheScreen) {
  Camcorder cam;
  ASSERT_TRUE(cam.ready()) << cam.tail();
  ASSERT_TRUE(cam.ok("scene picture flat"));
  ASSERT_TRUE(cam.ok("scene shading 100"));
  cam.run_for(2);
  // The mean luma of a small square around (fx, fy) of the picture.
  auto luma = [](const journey::Screen& s, double fx, double fy) {
    const unsigned cx = unsigned(fx * s.w), cy = unsigned(fy * s.h);
    double sum = 0;
    unsigned n = 0;
    for (unsigned y = cy - 2; y <= cy + 2; ++y)
      for (unsigned x = cx - 2; x <= cx + 2; ++x, ++n) {
        const uint8_t* p = s.at(x, y);
        sum += 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
      }
    return sum / n;
  };
  std::size_t from = cam.mark();
  cam.shell("t is2 -vnc 1 3 1");
  ASSERT_TRUE(cam.wait_for("column 32 gain = 1023", from, 10)) << cam.since(from);
  cam.run_for(1);
  journey::Screen ramp = cam.screen(0);
  ASSERT_GT(ramp.w, 100u);
  const double left = luma(ramp, 0.08, 0.6), middle = luma(ramp, 0.5, 0.6), right = luma(ramp, 0.92, 0.6);
  EXPECT_LT(left + 20, middle) << left << " " << middle << " " << right;
  EXPECT_LT(middle + 20, right) << left << " " << middle << " " << right;
  from = cam.mark();
  cam.shell("t is2 -vnc 1 0 0");
  cam.run_for(1);
  journey::Screen cross = cam.screen(0);
  ASSERT_GT(cross.w, 100u);
  const double on_line = luma(cross, 0.5, 0.3), beside = luma(cross, 0.3, 0.3);
  EXPECT_LT(on_line + 40, beside) << on_line << " " << beside;
  EXPECT_EQ(cam.quit(), 0) << cam.tail();
}

}  // namespace
