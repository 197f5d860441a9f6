// The mass-storage application's reader of "G:\VARE.set" (the PC tool's
// version), over a file API of the test's own.
#include <gtest/gtest.h>

#include <string>

#include "src/app/usb/app_msc.h"
#include "tests/fio/mem_fs.h"

namespace {

// Feeds made-up "VARE.set" contents to the version reader and to its line reader, and checks the
// text, lengths and positions they give back. version_of() is the path for the whole reader: it
// resets the in-memory files, stores the text under the lower-case name and returns the answer up
// to its NUL. Empty text stores nothing, so it stands for a missing file. Eight '#' bytes behind
// out_size catch a write past the size the caller gave.
std::string version_of(const std::string& text, uint32_t out_size = 64) {
  memfs::reset_files();
  if (!text.empty()) memfs::g_files["g:\\vare.set"] = std::vector<std::uint8_t>(text.begin(), text.end());
  std::string out(out_size + 8, '#');
  App_Msc_VARE_GetVersion(out.data(), out_size);
  EXPECT_EQ(out.substr(out_size), std::string(8, '#')) << "written past the caller's buffer";
  return std::string(out.c_str());
}

TEST(AppMscVare, VersionLines) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  std::string sixty;
  for (int i = 0; i < 59; ++i) sixty += "line\r\n";
  const Case cases[] = {
      {"no file", "", "AP:null"},
      {"equals", "[Info]\nName=tool\n[Version]\nVersion=2.1\n", "AP 2.1"},
      {"blank and CR LF", "[Version]\r\nBuild x\r\nVersion 1.2.3\r\n", "AP 1.2.3"},
      {"section without a version line", "[Version]\nBuild=7\n", "AP:0000"},
      {"another section first", "[Version]\n[Other]\nVersion=9\n", "AP:null"},
      {"section past line 52", sixty + "[Version]\nVersion=1\n", "AP:null"},
      {"the word and its separator", "[Version]\nVersion=\n", "AP "},
      {"the bare word", "[Version]\nVersion\n", "AP "},
      {"CR only", "[Version]\rVersion=3.0\r", "AP 3.0"},
  };
  for (const Case& c : cases) EXPECT_EQ(version_of(c.text), c.want) << c.name;
}

TEST(AppMscVare, LongLinesAndSmallBuffers) {
  // A line of 300 characters is cut, terminated, and the next line still
  // read as a line of its own.
  const std::string text = "[Version]\n" + std::string(300, 'x') + "\nVersion=" + std::string(250, '7') + "\n";
  const std::string v = version_of(text, 300);
  EXPECT_EQ(v.substr(0, 3), "AP ");
  // "Version=" takes 8 of the 255 characters kept, which leaves 247 sevens after the three of "AP
  // ".
  EXPECT_EQ(v.size(), 3u + 247u) << "the version of a 255-character line";
  // The caller's buffer bounds the answer.
  EXPECT_EQ(version_of("[Version]\nVersion=1.2.3.4.5\n", 8), "AP 1.2.");
}

TEST(AppMscVare, LineReaderLeavesThePositionAtTheNextLine) {
  memfs::reset_files();
  const std::string text = "ab\r\n\r\ncd";
  memfs::g_files["g:\\t.txt"] = std::vector<std::uint8_t>(text.begin(), text.end());
  FF_FILE* f = ff_fopen("G:\\t.txt", "r");
  ASSERT_NE(f, nullptr);
  char line[256];
  int32_t pos = 0;
  EXPECT_EQ(App_Msc_VARE_FReadLine(line, &pos, f), 2);
  EXPECT_STREQ(line, "ab");
  EXPECT_EQ(pos, 6);
  EXPECT_EQ(App_Msc_VARE_FReadLine(line, &pos, f), 2);
  EXPECT_STREQ(line, "cd");
  EXPECT_EQ(App_Msc_VARE_FReadLine(line, &pos, f), -1);
  ff_fclose(f);
}

}  // namespace
