// Journeys through the screens as their owner reads them: each step is
// taken through vireo-sim's outside interfaces (keys, taps on the LCD's
// pixels), and regions of the LCD's picture are then read as a person
// reads them: texts by tesseract against the strings of the resources,
// the recording mark by its red, a gauge or a button by its pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/ocr.h"
#include "tests/system/journey.h"

namespace {

using journey::Camcorder;
using journey::sh;

// The English text of a string id of the resources.
std::string english(unsigned id) {
  std::ifstream in(std::string(VIREO_SOURCE_DIR) + "/gui/demoapp/res/strings/00_english.txt");
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t tab = line.find('\t');
    if (!line.empty() && line[0] != '#' && tab != std::string::npos && std::stoul(line.substr(0, tab)) == id)
      return line.substr(tab + 1);
  }
  return "";
}

// What a region of the screen (in the screen's 480 x 240 layout; the LCD's
// picture has two pixels to a column) shows.
enum class Kind {
  kReads,      // its text in the ink colour reads as `text` ("$N": string N; "#": any digit)
  kRedBlinks,  // red (the recording mark) in some of eight pictures a quarter second apart, not in all
  kNoRed,      // no red
  kDrawn,      // at least `count` pixels of the ink colour (at most `most` when not 0)
  kClock,      // its text in the ink colour reads as a time HH:MM:SS of at least `count` seconds
  kBlank,      // none of the ink colour
};

struct Look {
  Kind kind;
  unsigned x, y, w, h;
  const char* ink;   // "#rrggbb"
  const char* text;  // kReads
  unsigned count;    // kDrawn, kClock
  unsigned most;     // kDrawn: 0 no upper bound
};

// One step: a key's name, "tap X Y" (LCD pixels), "shell LINE" (typed at
// the console), "control COMMAND" (the control socket's, answered "ok")
// or "wait S"; the
// console's text that shows it was taken ("" none); the looks after it.
struct Step {
  const char* action;
  const char* shows;
  std::vector<Look> looks;
};

struct ScreenJourney {
  const char* name;
  bool on_battery;
  bool update_card;  // the card holds the build's firmware file
  std::vector<Step> steps;
};

void PrintTo(const ScreenJourney& j, std::ostream* os) { *os << j.name; }

constexpr const char* kWhite = "#ffffff";
constexpr const char* kBlack = "#000000";
constexpr const char* kPopupText = "#ffa000";    // a popup button's text
constexpr const char* kPopupTextHi = "#ffff78";  // the focused one's
constexpr const char* kButtonBlue = "#283cdc";   // the playback buttons' face

// A time read as "##:##:##" ('#' any digit, others as they are): its
// digits in their places, each colon read as a colon, as one other mark
// or digit, or not at all (tesseract reads the small colon as "7" or
// "."); its seconds in *seconds.
bool time_reads(const std::string& read, const std::string& want, unsigned* seconds = nullptr) {
  std::string pattern = "^";
  for (char c : want) {
    if (c == '#')
      pattern += "([0-9])";
    else if (c == ':')
      pattern += "(?:.)?";
    else if (std::isdigit(static_cast<unsigned char>(c)))
      pattern += std::string("(") + c + ")";
    else
      return false;
  }
  std::string r;
  for (char c : read)
    if (c != ' ') r += c;
  std::smatch m;
  if (!std::regex_match(r, m, std::regex(pattern + "$"))) return false;
  std::string digits;
  for (std::size_t i = 1; i < m.size(); ++i) digits += m.str(i);
  if (digits.size() != 6) return false;
  if (seconds)
    *seconds = unsigned(std::stoul(digits.substr(0, 2)) * 3600 + std::stoul(digits.substr(2, 2)) * 60 +
                        std::stoul(digits.substr(4, 2)));
  return true;
}

// "$N" is string N; '#' in the expected text stands for any digit.
bool text_matches(const std::string& read, const char* want) {
  std::string w = want[0] == '$' ? english(unsigned(std::stoul(want + 1))) : want;
  if (w.find('#') == std::string::npos) return vtest::ocr_reads(read, w);
  if (w.size() == 8 && w[2] == ':' && w[5] == ':') return time_reads(read, w);
  std::string b;
  for (char c : w)
    if (c == '#' || std::isalnum(static_cast<unsigned char>(c))) b += char(std::tolower(static_cast<unsigned char>(c)));
  const std::string a = vtest::ocr_key(read);
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (b[i] == '#' ? !std::isdigit(static_cast<unsigned char>(a[i])) : a[i] != b[i]) return false;
  return true;
}

// LCD pixels of a colour in a layout region of a picture.
unsigned count_colour(const journey::Screen& s, const Look& l, int r, int g, int b, int tol) {
  unsigned n = 0;
  for (unsigned y = l.y; y < l.y + l.h && y < s.h; ++y)
    for (unsigned x = 2 * l.x; x < 2 * (l.x + l.w) && x < s.w; ++x) {
      const uint8_t* p = s.at(x, y);
      n += std::abs(p[0] - r) <= tol && std::abs(p[1] - g) <= tol && std::abs(p[2] - b) <= tol;
    }
  return n;
}

unsigned count_ink(const journey::Screen& s, const Look& l) {
  const unsigned v = unsigned(std::stoul(l.ink + 1, nullptr, 16));
  // The LCD's picture passes the OSD's colours through YUV: a few steps off.
  return count_colour(s, l, int(v >> 16), int((v >> 8) & 0xff), int(v & 0xff), 24);
}

// Red as the recording mark draws it.
unsigned count_red(const journey::Screen& s, const Look& l) { return count_colour(s, l, 220, 30, 30, 30); }

std::string describe(const Look& l) {
  return "region (" + std::to_string(l.x) + ", " + std::to_string(l.y) + ", " + std::to_string(l.w) + ", " +
         std::to_string(l.h) + ")";
}

// The looks of a step, on one picture taken at once (the simulator runs
// on in virtual time while the picture is read); the blinking mark on
// pictures of its own.
void expect_looks(Camcorder& cam, const std::vector<Look>& looks, const std::string& where) {
  if (looks.empty()) return;
  const std::string png = cam.home() + "/look.png";
  ASSERT_EQ(cam.control("screen 0 " + png), "ok") << where;
  journey::Screen s;
  ASSERT_TRUE(dsp::read_png_rgb(png, s.w, s.h, s.rgb)) << where;
  for (const Look& l : looks) {
    switch (l.kind) {
      case Kind::kReads: {
        const std::string read = vtest::ocr(png, int(2 * l.x), int(l.y), int(2 * l.w), int(l.h), l.ink, 0.5);
        EXPECT_TRUE(text_matches(read, l.text))
            << where << ": " << describe(l) << " reads \"" << read << "\", not \""
            << (l.text[0] == '$' ? english(unsigned(std::stoul(l.text + 1))) : l.text) << "\"";
        break;
      }
      case Kind::kRedBlinks: {
        unsigned with = 0, without = 0;
        for (int i = 0; i < 8; ++i) {
          (count_red(cam.screen(0), l) >= 40 ? with : without) += 1;
          cam.run_for(0.25);
        }
        EXPECT_GT(with, 0u) << where << ": no recording mark in " << describe(l);
        EXPECT_GT(without, 0u) << where << ": the recording mark does not blink";
        break;
      }
      case Kind::kNoRed: EXPECT_LT(count_red(s, l), 10u) << where << ": red in " << describe(l); break;
      case Kind::kDrawn: {
        const unsigned n = count_ink(s, l);
        EXPECT_GE(n, l.count) << where << ": too little drawn in " << describe(l);
        if (l.most) {
          EXPECT_LE(n, l.most) << where << ": too much drawn in " << describe(l);
        }
        break;
      }
      case Kind::kClock: {
        const std::string read = vtest::ocr(png, int(2 * l.x), int(l.y), int(2 * l.w), int(l.h), l.ink, 0.5);
        unsigned t = 0;
        const bool clock = time_reads(read, "##:##:##", &t);
        EXPECT_TRUE(clock) << where << ": " << describe(l) << " reads \"" << read << "\", not a time";
        if (clock) {
          EXPECT_GE(t, l.count) << where << ": " << describe(l) << " reads \"" << read << "\"";
        }
        break;
      }
      case Kind::kBlank: EXPECT_LT(count_ink(s, l), 10u) << where << ": drawn in " << describe(l); break;
    }
  }
  if (std::getenv("VIREO_JOURNEY_KEEP") == nullptr) unlink(png.c_str());
}

class ScreenJourneys : public ::testing::TestWithParam<ScreenJourney> {};

TEST_P(ScreenJourneys, TheScreensReadAsTheOwnerExpects) {
  const ScreenJourney& j = GetParam();
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mcopy"}), "");
  const std::string missing = vtest::ocr_missing();
  ASSERT_TRUE(missing.empty()) << missing;
  Camcorder::Options o;
  o.dc_in = !j.on_battery;
  std::string scratch;
  if (j.update_card) {
    scratch = systest::new_dir("vireo_journey_card_");
    o.card = scratch + "/card.img";
    ASSERT_TRUE(sh("mkfs.fat -F 32 -C " + o.card + " 262144 >/dev/null"));
    ASSERT_TRUE(sh("MTOOLS_SKIP_CHECK=1 mcopy -i " + o.card + " " + VIREO_BUILD_DIR + "/vireofwh.bin ::vireofwh.bin"));
  }
  Camcorder cam(o);
  if (j.update_card) {
    ASSERT_TRUE(cam.wait_for("App_FWUpdate_Start()", 0, 60)) << cam.tail();
    cam.run_for(1);
  } else {
    ASSERT_TRUE(cam.ready()) << cam.tail();
  }
  for (std::size_t i = 0; i < j.steps.size(); ++i) {
    const Step& st = j.steps[i];
    const std::string action = st.action, where = "step " + std::to_string(i + 1) + " (" + action + ")";
    const std::size_t from = cam.mark();
    if (action.rfind("tap ", 0) == 0) {
      unsigned x = 0, y = 0;
      ASSERT_EQ(std::sscanf(action.c_str() + 4, "%u %u", &x, &y), 2) << where;
      cam.touch(x, y, 1.0);
    } else if (action.rfind("shell ", 0) == 0) {
      cam.shell(action.substr(6));
    } else if (action.rfind("control ", 0) == 0) {
      ASSERT_EQ(cam.control(action.substr(8)), "ok") << where;
    } else if (action.rfind("wait ", 0) == 0) {
      cam.run_for(std::atof(action.c_str() + 5));
    } else if (!action.empty()) {
      cam.key(action, 1.0);
    }
    if (*st.shows) {
      ASSERT_TRUE(cam.wait_for(st.shows, from, 20)) << where << ": no " << st.shows << "\n" << cam.since(from);
    }
    expect_looks(cam, st.looks, where);
    if (HasFatalFailure()) return;
  }
  cam.quit();
  if (!scratch.empty()) sh("rm -rf " + scratch);
}

// The menu's buttons (normal: white on grey; focused: black on orange),
// inside their frames.
Look button(unsigned x, unsigned y, const char* text, bool focused = false) {
  return {Kind::kReads, x + 3, y + 3, 62, 46, focused ? kBlack : kWhite, text, 0};
}

// The record screen's indications: the recording time, its mark, the
// remaining time and photo count, the battery gauge.
const Look kRecTime{Kind::kReads, 52, 6, 140, 28, kWhite, "00:00:0#", 0};
const Look kRecMark{Kind::kRedBlinks, 30, 10, 21, 20, nullptr, nullptr, 0};
const Look kNoRecMark{Kind::kNoRed, 30, 10, 21, 20, nullptr, nullptr, 0};
const Look kStorageTime{Kind::kReads, 300, 32, 134, 28, kWhite, "##:##:##", 0};
const Look kPhotoCount{Kind::kDrawn, 300, 4, 134, 28, kWhite, nullptr, 100};
const Look kBattery{Kind::kDrawn, 437, 38, 34, 18, kWhite, nullptr, 80};
// The gauge by its bars: the frame and each bar in white (LCD pixels of
// the 34 x 18 picture, two to a column: 484 with one bar, 604 with two,
// 724 with three).
const Look kBattery3{Kind::kDrawn, 437, 38, 34, 18, kWhite, nullptr, 680, 780};
const Look kBattery2{Kind::kDrawn, 437, 38, 34, 18, kWhite, nullptr, 560, 660};
const Look kBattery1{Kind::kDrawn, 437, 38, 34, 18, kWhite, nullptr, 440, 540};
const Look kNoBattery{Kind::kBlank, 437, 38, 34, 18, kWhite, nullptr, 0};

// The playback screen's button bar: return, previous, rewind, play,
// forward, next, delete, each over its touch area.
std::vector<Look> playback_buttons() {
  std::vector<Look> v;
  for (unsigned x : {6u, 75u, 141u, 207u, 273u, 339u, 406u})
    v.push_back({Kind::kDrawn, x, 179, 60, 56, kButtonBlue, nullptr, 3000});
  return v;
}

std::vector<Look> plus(std::vector<Look> a, const std::vector<Look>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const ScreenJourney kJourneys[] = {
    {"menu_buttons_read_as_their_tabs_items_and_options",
     false,
     false,
     {{"KEY_1B",
       "App_Menu_Start()",
       {{Kind::kReads, 80, 8, 340, 28, kWhite, "$45", 0},
        button(125, 58, "$45", true),
        button(197, 58, "$62"),
        button(269, 58, "$77"),
        button(341, 58, "$93")}},
      {"ENTER",
       "App_Menu_Gui_Button(bShow=1, count=5, depth=1)",
       {button(124, 31, "$46", true), button(196, 31, "$54"), button(268, 31, "$55"), button(340, 31, "$56"),
        button(124, 84, "$57")}},
      {"RIGHT",
       "App_Menu_Gui_String_Title(bShow=1, strId=54)",
       {{Kind::kReads, 84, 2, 340, 28, kWhite, "$54", 0},
        {Kind::kReads, 230, 124, 88, 68, kWhite, "$129", 0},
        {Kind::kReads, 338, 124, 88, 68, kWhite, "$130", 0}}},
      {"KEY_1B", "App_Menu_Gui_Button(bShow=1, count=4, depth=0)", {}},
      {"RIGHT", "App_Menu_Gui_String_Title(bShow=1, strId=62)", {button(197, 58, "$62", true)}},
      {"ENTER",
       "App_Menu_Gui_Button(bShow=1, count=5, depth=1)",
       // "Photo": buttons 2 and 4 show each other's pictures, so each reads
       // its own item.
       {button(124, 31, "$63", true), button(196, 31, "$67"), button(268, 31, "$75"), button(340, 31, "$76"),
        button(124, 84, "$71")}},
      {"KEY_1B", "", {}},
      {"KEY_1B", "App_Menu_Stop()", {kStorageTime}}}},
    {"the_remaining_time_comes_back_when_the_menu_closes",
     false,
     false,
     {{"", "", {kStorageTime}},
      {"KEY_1B", "App_Menu_Start()", {}},
      {"KEY_1B", "App_Menu_Stop()", {kStorageTime, kPhotoCount}}}},
    {"the_recording_mark_blinks_beside_the_recording_time",
     false,
     false,
     {{"", "", {kNoRecMark}},
      {"RECORD", "HXC_GUI_Recording(1, ", {kRecTime, kRecMark}},
      {"wait 2", "", {}},
      {"RECORD", "App_Rec_On_Mode_Preview()", {}},
      {"wait 1", "", {kNoRecMark}}}},
    {"the_battery_gauge_on_battery", true, false, {{"", "", {kBattery}}, {"KEY_1B", "App_Menu_Start()", {kBattery}}}},
    // The pack's voltage falls (8 V full, 7 V, 6.8 V): the gauge loses a
    // bar at each step, on the record screen as on the menu.
    {"the_battery_gauge_follows_the_level",
     true,
     false,
     {{"", "", {kBattery3}},
      {"control battery 7000", "", {}},
      {"wait 10", "", {kBattery2}},
      {"KEY_1B", "App_Menu_Start()", {kBattery2}},
      {"KEY_1B", "App_Menu_Stop()", {}},
      {"control battery 6800", "", {}},
      {"wait 10", "", {kBattery1}}}},
    {"no_battery_gauge_on_the_adaptor", false, false, {{"", "", {kNoBattery}}}},
    {"the_update_question_has_its_title_and_buttons",
     false,
     true,
     {{"",
       "",
       {{Kind::kReads, 72, 56, 336, 36, kWhite, "$9", 0},
        {Kind::kReads, 131, 105, 98, 74, kPopupTextHi, "$137", 0},
        {Kind::kReads, 251, 105, 98, 74, kPopupText, "$139", 0}}}}},
    {"the_playback_screen_shows_file_number_time_and_buttons",
     false,
     false,
     // A movie of 20 s: it still plays while the pictures are read (the
     // camcorder runs on meanwhile, the more so on a busy host).
     {{"shell t app muxfmt 3", "app muxfmt: format 0x3", {}},
      {"RECORD", "record pipe BA001043", {}},
      {"wait 20", "", {}},
      {"RECORD", "App_Rec_On_Mode_Preview()", {}},
      {"wait 2", "", {}},
      // The record/play key reviews the last movie (no buttons); the
      // playback key stops it, then goes on to the chooser, whose movie
      // half opens the movie screen, the movie's length on it.
      {"RECPLAY", "PB_Video_Start()", {}},
      {"KEY_1B", "PB_Video_On_Button_Playback", {}},
      {"KEY_1B", "App_PB_Main_Start()", {}},
      {"ENTER", "PB_Video_Start()",
       plus({{Kind::kReads, 53, 4, 140, 28, kWhite, "0001/0001", 0},
             {Kind::kReads, 300, 4, 172, 28, kWhite, "00:00:##", 0}},
            playback_buttons())},
      // Played: the movie's time advances on the screen.
      {"ENTER", "PB_Video_On_Button_Play()", {}},
      {"wait 2", "", {{Kind::kClock, 300, 4, 172, 28, kWhite, nullptr, 2}}},
      {"wait 3", "", {{Kind::kClock, 300, 4, 172, 28, kWhite, nullptr, 5}}}}},
    // A recording zooms at the lens's own speed (900 steps a second; the
    // preview at twice it), its lamp blinks beside the blinking mark, and
    // the preview after it zooms at the preview's speed again.
    {"the_recording_zooms_slower_and_blinks_its_lamp",
     false,
     false,
     {{"RECORD", "oz_max_speed = 900", {kRecMark}},
      {"wait 1.2", "HXC_Led_SetSelf(0)", {}},
      {"wait 1.2", "HXC_Led_SetSelf(1)", {}},
      {"RECORD", "oz_max_speed = 1800", {}},
      {"wait 1", "", {kNoRecMark}}}},
    // Taps at the panel's corner and at the corners of the menu's areas
    // land where they are made: the menu key in the top-left corner (its
    // first LCD pixels), the "Setting" tab at its bottom-right corner
    // (421, 127: LCD pixels 842 and 843), the "Video" tab at its top-left
    // one (100, 38), the exit button on its left column and bottom row; a
    // tap one column right of the "Setting" tab is no tab's.
    {"taps_land_where_they_are_made",
     false,
     false,
     {{"tap 1 1", "App_Menu_Start()", {{Kind::kReads, 80, 8, 340, 28, kWhite, "$45", 0}}},
      {"tap 843 127", "App_Menu_Gui_Button(bShow=1, count=7, depth=1)", {button(124, 31, "$94", true)}},
      {"tap 164 191", "App_Menu_Gui_Button(bShow=1, count=4, depth=0)", {}},
      {"tap 200 38", "App_Menu_Gui_Button(bShow=1, count=5, depth=1)", {button(124, 31, "$46", true)}},
      {"tap 164 191", "App_Menu_Gui_Button(bShow=1, count=4, depth=0)", {}},
      {"tap 845 60", "App_Rec_On_Touch(), x = 422, y = 60", {}},
      {"tap 164 191", "App_Menu_Stop()", {kStorageTime}}}},
};

INSTANTIATE_TEST_SUITE_P(Screens, ScreenJourneys, ::testing::ValuesIn(kJourneys),
                         [](const ::testing::TestParamInfo<ScreenJourney>& i) { return std::string(i.param.name); });

}  // namespace
