// An engineer at the console of a running camcorder changes and reads back
// image settings with `t is2`, dumps the 3A statistics onto the card and
// switches the DSP layer's command logging: what the settings send is seen
// in the DSP's own log (dmesg dsp), the dumps on the card with mtools. Each
// journey is a row of a table.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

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
  // Text the console must show after them.
  std::vector<const char*> shown;
  // DSP commands the DSP must have taken meanwhile.
  std::vector<const char*> commands;
  // Files the card must hold afterwards, with their sizes.
  std::vector<CardFile> files;
};

void PrintTo(const Is2Session& s, std::ostream* os) { *os << s.name; }

class Is2Journey : public ::testing::TestWithParam<Is2Session> {};

TEST_P(Is2Journey, AtTheConsole) {
  const Is2Session& s = GetParam();
  Camcorder::Options o;
  o.dc_in = true;
  Camcorder cam(o);
  ASSERT_TRUE(cam.ready()) << cam.tail();
  cam.run_for(2);
  cam.shell("dsputil set_debug 0 2");
  const std::size_t from = cam.mark();
  for (const char* line : s.lines) cam.shell(line);
  cam.run_for(1);
  const std::string console = cam.since(from);
  for (const char* text : s.shown) EXPECT_NE(console.find(text), std::string::npos) << text << "\n" << console;
  if (!s.commands.empty()) {
    const std::string log = cam.shell("dmesg dsp -400");
    for (const char* code : s.commands)
      EXPECT_NE(log.find(std::string("cmd ") + code + " seq"), std::string::npos) << code << "\n" << log;
  }
  EXPECT_EQ(cam.quit(), 0) << cam.tail();
  for (const CardFile& f : s.files) {
    const std::string host = cam.home() + "/card_file.bin";
    ASSERT_TRUE(cam.card().copy_out(f.path, host)) << f.path;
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
        // The option list of a bare `t is2`.
        Is2Session{"OptionList",
                   {"t is2"},
                   {"Usage: t is2 [OPTION] VALUE...", "\t-stat\t: aaa statistics setup",
                    "Try 't is2 [OPTION] --help' for more information."},
                   {},
                   {}}),
    [](const ::testing::TestParamInfo<Is2Session>& i) { return std::string(i.param.name); });

}  // namespace
