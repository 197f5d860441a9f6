// The test-script player: a card holding SCRIPT\TestScript.txt (made with
// mtools) drives the camcorder when its menu's Enter switch is held at the
// start; ScriptResult.csv, read back with mtools, holds one line per script
// line with the handlers' results and errors, and its times show the
// player's 100 ms tick timing.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/system/journey.h"

namespace {

using journey::Camcorder;
using journey::sh;

const char kScript[] =
    "// factory script\n"
    "LCD2 hello\n"
    "lcd2 Hi\n"
    "READ fwversion\n"
    "WAIT 3\n"
    "LOOP 2 // twice\n"
    "Button Up\n"
    "LOOP END\n"
    "BUTTON REC\n"
    "RECWAIT 5\n"
    "Wait 0\n"
    "WAIT\n"
    "LOOP 1\n"
    "LOOP 1\n"
    "LOOP 1\n"
    "LOOP 1\n"
    "LOOP END\n"
    "LOOP END\n"
    "LOOP END\n"
    "LOOP END\n"
    "LOOP x\n"
    "BOGUS 1\n"
    "BUTTON jump\n"
    "BUTTON\n"
    "\n"
    "EXIT\n"
    "LCD1 never\n";

// A card with SCRIPT/TestScript.txt holding text (in dir).
std::string script_card(const std::string& dir, const std::string& text) {
  const std::string img = dir + "/card.img";
  if (!sh("mkfs.fat -F 32 -C " + img + " 262144 >/dev/null")) return "";
  std::ofstream(dir + "/TestScript.txt", std::ios::binary) << text;
  if (!sh("MTOOLS_SKIP_CHECK=1 mmd -i " + img + " ::SCRIPT")) return "";
  if (!sh("MTOOLS_SKIP_CHECK=1 mcopy -i " + img + " " + dir + "/TestScript.txt ::SCRIPT/TestScript.txt")) return "";
  return img;
}

// The lines of the result file on the card ("" lines kept).
std::vector<std::string> result_lines(const std::string& img, const std::string& dir) {
  std::vector<std::string> lines;
  const std::string out = dir + "/result.csv";
  if (!journey::Card(img).copy_out("SCRIPT/ScriptResult.csv", out)) return lines;
  std::ifstream in(out);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

struct Row {
  std::string time, cmd, param, result, comment;
  int seconds = -1;  // of the day
};

std::string trim(const std::string& s) {
  const std::size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

// "Time,(2026-01- 1)   9 -  0 - 12,  wait,         3,  ,// c": its fields
// (the comment may hold commas); other lines are the error lines.
bool parse_row(const std::string& line, Row* r) {
  if (line.rfind("Time,", 0) != 0) return false;
  std::vector<std::string> f;
  std::size_t at = 0;
  for (int i = 0; i < 5; ++i) {
    const std::size_t c = line.find(',', at);
    if (c == std::string::npos) return false;
    f.push_back(line.substr(at, c - at));
    at = c + 1;
  }
  r->time = f[1];
  r->cmd = trim(f[2]);
  r->param = trim(f[3]);
  r->result = trim(f[4]);
  r->comment = line.substr(at);
  int h = 0, m = 0, s = 0;
  const std::size_t p = r->time.find(')');
  if (p != std::string::npos && std::sscanf(r->time.c_str() + p + 1, " %d - %d - %d", &h, &m, &s) == 3)
    r->seconds = h * 3600 + m * 60 + s;
  return true;
}

TEST(ScriptJourney, ATestScriptOnTheCardDrivesTheCamcorderAndWritesItsResults) {
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mcopy", "mmd", "ffprobe"}), "");
  const std::string dir = systest::new_dir("vireo_journey_script_");
  const std::string img = script_card(dir, kScript);
  ASSERT_FALSE(img.empty());

  Camcorder::Options o;
  o.card = img;
  Camcorder cam(o);
  // The script menu's Enter switch held through the start; then the
  // virtual times of the lines' effects, one after the other.
  ASSERT_TRUE(cam.press("KEY_1B"));
  auto until = [](const char* text, double s = 20) { return Camcorder::until_command(text, s); };
  const std::vector<std::string> a = cam.control_together({
      until("exit StartScript", 60),
      "key release KEY_1B",
      until("DoWait function called!"),        // WAIT 3
      until("cmd IR_DATA_BUTTON_UP called!"),  // in the loop, twice
      until("cmd IR_DATA_BUTTON_UP called!"),
      until("cmd IR_DATA_BUTTON_RECORD called!"),  // BUTTON REC
      until("DoWait function called!"),            // RECWAIT 5
      until("App_Rec_On_Message(F0000011)"),       // the record key again
      until("DoWait function called!"),            // Wait 0
      until("---------------Final", 5),
  });
  std::vector<double> t;
  for (const std::string& s : a) t.push_back(Camcorder::time_of(s));
  ASSERT_GE(t[0], 0) << a[0] << cam.tail();
  for (std::size_t i = 2; i < t.size(); ++i) ASSERT_GE(t[i], 0) << i << ": " << a[i] << cam.tail();
  ASSERT_TRUE(cam.wait_for("DoExit function called!", 0, 10));
  // WAIT 3: 30 ticks held, the loop's lines in the 31st; one line with a key
  // per tick; RECWAIT 5 posts the record key again after 40 ticks and goes
  // on after 50.
  // Ticks that come while the application is busy (starting the
  // recording) wait in its queue and are taken one after the other, so the
  // wait counts ticks: from BUTTON REC, 1 + 40 and 1 + 50 of them.
  EXPECT_NEAR(t[3] - t[2], 3.1, 0.1);
  EXPECT_NEAR(t[4] - t[3], 0.1, 0.05);
  EXPECT_NEAR(t[5] - t[4], 0.1, 0.05);
  EXPECT_NEAR(t[7] - t[5], 4.1, 0.15);
  EXPECT_NEAR(t[8] - t[5], 5.1, 0.15);
  const std::string log = cam.log();
  EXPECT_EQ(cam.quit(), 0) << cam.tail();

  // Two up keys from the loop, the record key twice (start and stop).
  std::size_t ups = 0, recs = 0;
  for (std::size_t at = 0; (at = log.find("cmd IR_DATA_BUTTON_UP called!", at)) != std::string::npos; ++at) ++ups;
  for (std::size_t at = 0; (at = log.find("cmd IR_DATA_BUTTON_RECORD called!", at)) != std::string::npos; ++at) ++recs;
  EXPECT_EQ(ups, 2u);
  EXPECT_EQ(recs, 1u);

  const std::vector<std::string> lines = result_lines(img, dir);
  ASSERT_FALSE(lines.empty()) << "no ScriptResult.csv on the card";
  EXPECT_EQ(lines[0], ",,,,,");

  struct Expect {
    const char* cmd;
    const char* param;
    const char* result;
    const char* comment;
    const char* error;  // the line under it ("" none; a text ending in a
                        // line end leaves an empty line after it)
  };
  const Expect kRows[] = {
      {"", "", "", "// factory script", ""},
      {"lcd2", "hello", "", "", ""},
      {"lcd2", "hi", "", "", ""},
      {"read", "fwversion", "VIREO_A7_20261230.833", "", ""},
      {"wait", "3", "", "", ""},
      {"loop", "2", "2", "// twice", ""},
      {"button", "up", "", "", ""},
      {"loop", "end", "1", "", ""},
      {"button", "up", "", "", ""},
      {"loop", "end", "0", "", ""},
      {"button", "rec", "", "", ""},
      {"recwait", "5", "", "", ""},
      {"wait", "0", "", "", "ERROR: Zero or bad delay value=0 for WAIT"},
      {"wait", "", "", "", "ERROR: No delay value for WAIT"},
      {"loop", "1", "1", "", ""},
      {"loop", "1", "1", "", ""},
      {"loop", "1", "1", "", ""},
      {"loop", "1", "", "", "ERROR: Maximum number of LOOP constructs is 3"},
      {"loop", "end", "0", "", ""},
      {"loop", "end", "0", "", ""},
      {"loop", "end", "0", "", ""},
      {"loop", "end", "", "", "ERROR: No LOOP NN command before LOOP END"},
      {"loop", "x", "", "", "ERROR: Bad NN value for number of loops"},
      {"bogus", "1", "", "", "ERROR: CMD=bogus is UNKNOWN"},
      {"button", "jump", "", "", "ERROR: unknown BUTTON paramter=jump\n"},
      {"button", "", "", "", "ERROR: no string specified with BUTTON command\n"},
      {"", "", "", "", ""},
      {"exit", "", "", "", ""},
  };
  std::vector<Row> rows;
  std::size_t at = 1;
  for (const Expect& e : kRows) {
    ASSERT_LT(at, lines.size()) << "the result file ends before " << e.cmd << " " << e.param;
    Row r;
    ASSERT_TRUE(parse_row(lines[at], &r)) << lines[at];
    EXPECT_EQ(r.cmd, e.cmd) << lines[at];
    EXPECT_EQ(r.param, e.param) << lines[at];
    EXPECT_EQ(r.result, e.result) << lines[at];
    EXPECT_EQ(r.comment, e.comment) << lines[at];
    ++at;
    if (*e.error) {
      ASSERT_LT(at, lines.size());
      std::string err = e.error;
      const bool ends = err.back() == '\n';
      if (ends) err.pop_back();
      EXPECT_EQ(lines[at], err);
      ++at;
      if (ends) {
        ASSERT_LT(at, lines.size());
        EXPECT_EQ(lines[at], "");
        ++at;
      }
    }
    rows.push_back(r);
  }
  // Nothing after EXIT.
  EXPECT_EQ(at, lines.size()) << lines.back();

  // The clock's seconds agree: the loop 3 s after WAIT 3, the lines after
  // RECWAIT 5 some 5 s after BUTTON REC, the others within a second.
  auto gap = [&](int a, int b) { return rows[b].seconds - rows[a].seconds; };
  EXPECT_GE(gap(4, 5), 3);
  EXPECT_LE(gap(4, 5), 4);
  EXPECT_GE(gap(10, 12), 5);
  EXPECT_LE(gap(10, 12), 6);
  EXPECT_LE(gap(1, 4), 1);
  EXPECT_LE(gap(12, 27), 1);

  // The record key again 1 s before the wait ends: a movie of some 3.5 s
  // (the recording starts a little after its key).
  const std::string movies = journey::output_of("MTOOLS_SKIP_CHECK=1 mdir -/ -b -i " + img + " ::/DCIM");
  std::string movie;
  std::istringstream ms(movies);
  for (std::string l; std::getline(ms, l);)
    if (l.size() > 4 && (l.compare(l.size() - 4, 4, ".MP4") == 0 || l.compare(l.size() - 4, 4, ".AVI") == 0 ||
                         l.compare(l.size() - 4, 4, ".MOV") == 0))
      movie = l;
  ASSERT_FALSE(movie.empty()) << movies;
  ASSERT_TRUE(sh("MTOOLS_SKIP_CHECK=1 mcopy -n -i " + img + " '" + movie + "' " + dir + "/movie.bin"));
  const double seconds = std::strtod(
      journey::output_of("ffprobe -v error -show_entries format=duration -of csv=p=0 " + dir + "/movie.bin").c_str(),
      nullptr);
  EXPECT_GT(seconds, 3.0) << movie;
  EXPECT_LT(seconds, 4.3) << movie;
  sh("rm -rf " + dir);
}

// READ and FUNCTION words and their errors; FUNCTION deletescript removes
// the script from the card and ends the run (the line after it never runs).
// The verification is refused while no microphone calibration is recorded.
TEST(ScriptJourney, ReadsFunctionsAndTheScriptDeletingItself) {
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mcopy", "mmd", "mdir"}), "");
  const std::string dir = systest::new_dir("vireo_journey_script_");
  const std::string img = script_card(dir,
                                      "READ battery\r\n"
                                      "read LUMA\r\n"
                                      "READ\r\n"
                                      "READ nope\r\n"
                                      "FUNCTION enablemicveri\r\n"
                                      "FUNCTION nothing\r\n"
                                      "FUNCTION\r\n"
                                      "FUNCTION DeleteScript\r\n"
                                      "LCD1 never\r\n");
  ASSERT_FALSE(img.empty());
  Camcorder::Options o;
  o.card = img;
  Camcorder cam(o);
  ASSERT_TRUE(cam.press("KEY_1B"));
  ASSERT_TRUE(cam.wait_for("exit StartScript", 0, 60)) << cam.tail();
  ASSERT_TRUE(cam.release("KEY_1B"));
  ASSERT_TRUE(cam.wait_for("after delete D:\\SCRIPT\\TestScript.txt", 0, 30)) << cam.tail();
  cam.run_for(1);
  const std::string log = cam.log();
  EXPECT_EQ(cam.quit(), 0) << cam.tail();
  EXPECT_NE(log.find("DoButton TSCIPT_DO_funcEnableMicVeri called!, MicCali is NG"), std::string::npos);
  EXPECT_EQ(log.find("DoLcd1 function called!"), std::string::npos);

  const std::vector<std::string> lines = result_lines(img, dir);
  // Each result line after its time: command, parameter, result and
  // comment (a result ending in "*" is compared up to it); the error lines.
  auto row = [](const char* cmd, const char* param, const char* result) {
    char b[160];
    std::snprintf(b, sizeof b, "%6s,%10s,%2s,", cmd, param, result);
    return std::string(b);
  };
  const std::vector<std::string> want = {
      ",,,,,",
      row("read", "battery", "Bat : *").substr(0, 25),
      row("read", "luma", ""),
      row("read", "", ""),
      "ERROR: no string specified with READ command",
      "",
      row("read", "nope", ""),
      "ERROR: unknown READ paramter=nope",
      "",
      row("function", "enablemicveri", ""),
      row("function", "nothing", ""),
      "ERROR: unknown FUNCTION paramter=nothing",
      "",
      row("function", "", ""),
      "ERROR: no string specified with Function command",
      "",
      row("function", "deletescript", ""),
  };
  ASSERT_EQ(lines.size(), want.size()) << (lines.empty() ? "no ScriptResult.csv" : lines.back());
  for (std::size_t i = 0; i < want.size(); ++i) {
    std::string got = lines[i];
    if (got.rfind("Time,(", 0) == 0) got = got.substr(got.find(',', got.find(')')) + 1);
    const std::string& w = want[i];
    if (!w.empty() && w.back() == '*')
      EXPECT_EQ(got.substr(0, w.size() - 1), w.substr(0, w.size() - 1)) << lines[i];
    else
      EXPECT_EQ(got, w) << lines[i];
  }
  // The script is gone, its result file stays.
  const std::string names = journey::output_of("MTOOLS_SKIP_CHECK=1 mdir -b -i " + img + " ::SCRIPT");
  EXPECT_EQ(names.find("TestScript.txt"), std::string::npos) << names;
  EXPECT_NE(names.find("ScriptResult.csv"), std::string::npos) << names;
  sh("rm -rf " + dir);
}

// Without the menu's Enter switch held at the start the menu only shows:
// nothing runs and no result file is written.
TEST(ScriptJourney, WithoutEnterHeldTheScriptDoesNotRun) {
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mcopy", "mmd", "mdir"}), "");
  const std::string dir = systest::new_dir("vireo_journey_script_");
  const std::string img = script_card(dir, "BUTTON REC\nWAIT 1\n");
  ASSERT_FALSE(img.empty());
  Camcorder::Options o;
  o.card = img;
  Camcorder cam(o);
  ASSERT_TRUE(cam.wait_for("D:\\SCRIPT\\TestScript.txt exist", 0, 60)) << cam.tail();
  cam.run_for(3);
  const std::string log = cam.log();
  EXPECT_EQ(cam.quit(), 0) << cam.tail();
  EXPECT_EQ(log.find("exit StartScript"), std::string::npos);
  EXPECT_EQ(log.find("DoButton function called!"), std::string::npos);
  const std::string names = journey::output_of("MTOOLS_SKIP_CHECK=1 mdir -b -i " + img + " ::SCRIPT");
  EXPECT_NE(names.find("TestScript.txt"), std::string::npos) << names;
  EXPECT_EQ(names.find("ScriptResult.csv"), std::string::npos) << names;
  sh("rm -rf " + dir);
}

}  // namespace
