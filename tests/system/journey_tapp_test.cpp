// The application's test command at the console's shell (`t app ...`): a
// batch file put on the card with mtools drives the keys of the running
// camcorder, every sub-command answers its usage line for missing or bad
// numbers, the display, key, panel and lens pokes show on the screen, the
// panel and the console, and the bit rate and rate control set at the
// shell show in the movies recorded next.
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/system/journey.h"

namespace {

using journey::Camcorder;
using journey::sh;

// A card image with the given files (name, text) in its root.
std::string card_with(const std::string& dir, std::initializer_list<std::pair<const char*, const char*>> files) {
  const std::string img = dir + "/card.img";
  if (!sh("mkfs.fat -F 32 -C " + img + " 262144 >/dev/null")) return "";
  for (const auto& [name, text] : files) {
    const std::string host = dir + "/" + name;
    std::ofstream(host, std::ios::binary) << text;
    if (!sh("MTOOLS_SKIP_CHECK=1 mcopy -i " + img + " " + host + " ::" + name)) return "";
  }
  return img;
}

// The record/play key pressed and released from a batch file whose last
// line has no line end (its last digit, the release, still counts); a
// comment line and a loop around a sleep. The camcorder goes to playback.
TEST(TappJourney, ABatchFileOnTheCardTakesTheCamcorderToPlayback) {
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mcopy"}), "");
  const std::string dir = systest::new_dir("vireo_journey_tapp_");
  Camcorder::Options o;
  o.card = card_with(
      dir, {{"TOPLAY.TXT", "# to playback\nloop 2\nsleep 50\nend\nkey 0x1a 0\nkey 0x1a 1"}, {"EMPTY.TXT", ""}});
  ASSERT_FALSE(o.card.empty());
  Camcorder cam(o);
  ASSERT_TRUE(cam.ready()) << cam.tail();

  std::string out = cam.shell("t app batch d:\\NOFILE.TXT");
  EXPECT_NE(out.find("Fatal error! d:\\NOFILE.TXT does not exist ("), std::string::npos) << out;
  // An empty file: nothing to run, nothing written outside its buffer.
  out = cam.shell("t app batch d:\\EMPTY.TXT");
  EXPECT_NE(out.find("batch d:\\EMPTY.TXT has 0 lines"), std::string::npos) << out;
  EXPECT_NE(out.find("batch d:\\EMPTY.TXT completed"), std::string::npos) << out;

  const std::size_t from = cam.mark();
  out = cam.shell("t app batch d:\\TOPLAY.TXT");
  EXPECT_NE(out.find("batch d:\\TOPLAY.TXT has 5 lines"), std::string::npos) << out;
  EXPECT_NE(out.find("batch d:\\TOPLAY.TXT is starting"), std::string::npos) << out;
  ASSERT_TRUE(cam.wait_for("App_PB_Main_Start()", from, 20)) << cam.since(from);
  ASSERT_TRUE(cam.wait_for("batch d:\\TOPLAY.TXT completed", from, 20)) << cam.since(from);
  // The key went up again: a second batch brings the camcorder back.
  const std::size_t back = cam.mark();
  out = cam.shell("t app batch d:\\TOPLAY.TXT");
  EXPECT_TRUE(cam.wait_for("App_Rec_On_Mode_Preview()", back, 20)) << cam.since(back);
  EXPECT_EQ(cam.quit(), 0) << cam.tail();
  sh("rm -rf " + dir);
}

// Missing or bad numbers: the sub-command's own usage line and nothing
// done; an application index outside the table is refused.
TEST(TappJourney, EverySubCommandAnswersItsUsageForMissingOrBadNumbers) {
  Camcorder cam;
  ASSERT_TRUE(cam.ready()) << cam.tail();
  struct Bad {
    const char* line;
    const char* usage;
  };
  const Bad kBad[] = {
      {"t app sleep", "usage: t app sleep MS"},
      {"t app sleep x", "usage: t app sleep MS"},
      {"t app key 27", "usage: t app key CODE KIND"},
      {"t app key 27 7", "usage: t app key CODE KIND"},
      {"t app hmi", "usage: t app hmi WORD"},
      {"t app hmi 12q", "usage: t app hmi WORD"},
      {"t app batch", "usage: t app batch PATH"},
      {"t app nvd rd", "usage: t app nvd OP MODULE"},
      {"t app profile -1", "usage: t app profile MS"},
      {"t app focus", "usage: t app focus INDEX"},
      {"t app pb_stl_cap 1 2 3 4 5", "usage: t app pb_stl_cap V1 V2 V3 V4 W H"},
      {"t app display 0", "usage: t app display WHICH VALUE"},
      {"t app mirror 1", "usage: t app mirror - MODE"},
      {"t app lcdset 0 1", "usage: t app lcdset CS REGISTER DATA"},
      {"t app guitest 0 1", "usage: t app guitest OP P0 P1"},
      {"t app ptk_lv", "usage: t app ptk_lv LEVEL"},
      {"t app switch", "usage: t app switch INDEX"},
      {"t app switch one", "usage: t app switch INDEX"},
      {"t app configgpio 5", "usage: t app configgpio LINE OUT"},
      {"t app setgpio 5 0x1", "usage: t app setgpio LINE LEVEL"},
      {"t app getgpio", "usage: t app getgpio LINE"},
      {"t app lens 3", "usage: t app lens OP P1"},
      {"t app lens 3 1", "usage: t app lens OP P1"},
      {"t app lcdreg 1", "usage: t app lcdreg REGISTER DATA"},
      {"t app tv", "usage: t app tv MODE"},
      {"t app debug z", "usage: t app debug MASK"},
      {"t app chgmode", "usage: t app chgmode INDEX"},
      {"t app aebias 1.5", "usage: t app aebias BIAS"},
      {"t app rwe 0 300a", "usage: t app rwe MODE ADDRESS VALUE"},
      {"t app guibmp 1", "usage: t app guibmp ID BITMAP"},
      {"t app touchcali 1", "usage: t app touchcali"},
      {"t app rtc", "usage: t app rtc OP"},
      {"t app write 0x10", "usage: t app write REGISTER DATA"},
      {"t app read", "usage: t app read REGISTER"},
      {"t app muxfmt", "usage: t app muxfmt FORMAT"},
      {"t app thumb 3", "usage: t app thumb KIND"},
      {"t app edit divide D:/A.MP4", "usage: t app edit OP PATH"},
      {"t app edit divide D:/A.MP4 100 3", "usage: t app edit OP PATH"},
      {"t app edit crop D:/A.MP4 100", "usage: t app edit OP PATH"},
      {"t app edit merge D:/A.MP4", "usage: t app edit OP PATH"},
      {"t app edit spin D:/A.MP4 100", "usage: t app edit OP PATH"},
      {"t app stream_thruput file", "usage: t app stream_thruput TARGET SLOT BS"},
      {"t app stream_thruput disk a 512", "usage: t app stream_thruput TARGET SLOT BS"},
      {"t app stream_thruput file a", "usage: t app stream_thruput TARGET SLOT BS"},
      {"t app stream_thruput file a 0", "usage: t app stream_thruput TARGET SLOT BS"},
      {"t app stream_thruput file h 512", "Usage: app [slot] [bs]"},
      {"t app csc 0", "usage: t app csc CHANNEL MODE"},
      {"t app csc 0 1 2", "usage: t app csc CHANNEL MODE"},
      {"t app flash 30", "usage: t app flash DURATION_US DELAY_US"},
      {"t app mdly 0", "usage: t app mdly MS"},
      {"t app lcdr", "usage: t app lcdr MODE"},
      {"t app bitrate 9.5", "usage: t app bitrate TENTHS"},
      {"t app rc_mode RCTL_CBR 1", "usage: t app rc_mode MODE A B"},
      {"t app vdspmon", "usage: t app vdspmon on|off"},
      {"t app gyro 0 1", "usage: t app gyro OP P1 P2"},
      {"t app lcdflip 12 0", "usage: t app lcdflip OPERATION VALUE"},
      {"t app lcdflip 6", "usage: t app lcdflip OPERATION VALUE"},
      {"t app dzoom 1 2 3 4", "usage: t app dzoom A B C D E"},
      {"t app afcfg", "usage: t app afcfg OP [REGION]"},
      {"t app afcfg 1", "usage: t app afcfg OP [REGION]"},
      {"t app aecfg 1 x", "usage: t app aecfg OP [REGION]"},
      {"t app guilayout 540 1 2 3", "usage: t app guilayout ID X Y W H"},
      {"t app cmd", "usage: t app cmd OP"},
      {"t app cmd 1", "usage: t app cmd OP"},
  };
  for (const Bad& b : kBad) {
    const std::string out = cam.shell(b.line);
    EXPECT_NE(out.find(b.usage), std::string::npos) << b.line << "\n" << out;
  }
  std::string out = cam.shell("t app");
  EXPECT_NE(out.find("t app command parameters"), std::string::npos) << out;
  for (const char* line : {"t app switch 16", "t app switch -1", "t app chgmode 0x10", "t app chgmode 99"}) {
    out = cam.shell(line);
    EXPECT_NE(out.find("app: no application "), std::string::npos) << line << "\n" << out;
  }
  EXPECT_EQ(cam.quit(), 0) << cam.tail();
}

}  // namespace

namespace {

// Sub-commands whose effect the console shows: the clock set and read
// back, the sensor register written and read back, a GPIO line driven and
// read, the printk level refused, the adjustment store's absent hooks.
TEST(TappJourney, TheSubCommandsReachTheirDevices) {
  Camcorder cam;
  ASSERT_TRUE(cam.ready()) << cam.tail();
  struct Case {
    const char* line;
    const char* shows;
  };
  const Case kCases[] = {
      {"t app debug 0x6", "t_app_system_debug(00000006)"},
      {"t app rtc 0", "t_app_rtc(0)"},
      {"t app rtc 1", "Curr time(2009, 1, 2, 3, 4, "},
      {"t app rwe 0 3a0f 5f", "write addr(3a0f) value(5f)"},
      {"t app rwe 1 3a0f 00", "read addr(3a0f) value(5f)"},
      {"t app rwe 1 30G0 00", "read addr(3000) value("},
      {"t app setgpio 30 1", "t_app_gpio_set(30, 1)"},
      {"t app getgpio 30", "t_app_gpio_get(30) = "},
      {"t app ptk_lv 5", " Don't have this level!"},
      {"t app display 1 3", "t_app_vout_display(1 3)"},
      {"t app mirror x 0", "t_app_vout_mirror(0)"},
      {"t app nvd rd lens 16", "The FW didn't contain app_adj_rd implementation."},
      {"t app flash 40 600", "======> flash duriation:40 us  delay:600 us"},
      {"t app bitrate 95", "Set video bitrate:9.5 Mbps"},
      {"t app lcdr 1", "rotate lcd : (1)"},
      {"t app lcdr 0", "rotate lcd : (0)"},
      {"t app lens 0 0", "Lens Init"},
      {"t app gyro 0 0 0", "movx="},
      {"t app csc 0 2", "======> csc user define csc"},
      {"t app csc 0 1 3 4", "======> csc ch:0 f_cs:3 t_cs:4"},
      {"t app dzoom 1 2 3 4 5", "t_app_system_dzoom(1, 2, 3, 4, 5)"},
      // The statistics tiles go to the sensor-image manager and come back.
      {"t app afcfg 1 5", "af tile region(1 1)"},
      {"t app afcfg 0", "af tile column_start(1028)"},
      {"t app afcfg 0", "af tile fv2_v_shift(4)"},
      {"t app afcfg 2", "t_app_afcfg(2)"},
      {"t app afcfg 0", "af tile active_height(816)"},
      {"t app aecfg 1 6", "ae tile region(2 1)"},
      {"t app aecfg 0", "ae tile ae_tile_col_start(2048)"},
      {"t app aecfg 0", "ae tile ae_tile_height(127)"},
      {"t app aecfg 3", "ae info shutter_index("},
      {"t app guilayout 540 10 20 100 30", "t_app_guilayout(x=10, y=20, w=100, h=30)"},
      {"t app cmd 3", "t_app_command(3)"},
      {"t app lcdflip 6 0", "t_app_vout_lcdflip(6 0)"},
      {"t app mdly 50", "t_app_motion_dly:50 ms 20.000000 fps"},
      {"t app nosuch", "unknown command!"},
  };
  for (const Case& c : kCases) {
    const std::size_t from = cam.mark();
    cam.shell(c.line);
    EXPECT_TRUE(cam.wait_for(c.shows, from, 5)) << c.line << "\n" << cam.since(from);
  }
  EXPECT_EQ(cam.quit(), 0) << cam.tail();
}

// The stream throughput test on the card's slot writes for 20 s, reads
// for 20 s and removes its file.
TEST(TappJourney, StreamThroughputWritesReadsAndRemovesItsFile) {
  ASSERT_EQ(journey::missing_tools({"mdir"}), "");
  Camcorder cam;
  ASSERT_TRUE(cam.ready()) << cam.tail();
  const std::size_t from = cam.mark();
  cam.shell("t app stream_thruput file D 65536");
  ASSERT_TRUE(cam.wait_for("(bs=65536) read throughput : ", from, 60)) << cam.since(from);
  const std::string out = cam.since(from);
  EXPECT_NE(out.find("--- file write size=65536 ---"), std::string::npos) << out;
  EXPECT_NE(out.find("(bs=65536) write throughput : "), std::string::npos) << out;
  EXPECT_EQ(out.find("open file fail"), std::string::npos) << out;
  EXPECT_EQ(cam.quit(), 0) << cam.tail();
  for (const std::string& name : cam.card().list(""))
    EXPECT_EQ(name.find("hroughput"), std::string::npos) << name << " is left on the card";
}

}  // namespace

namespace {

// What the sub-commands did as the owner sees it: the LCD's picture (the
// OSD mirrored, the video turned, the screen's geometry of another output
// mode, the playback screen a key brought), the panel's direction, the
// lens driver's reset, the colour conversion's and the rotation table's
// refusals, the adjustment store's absent hooks.
TEST(TappJourney, TheDisplayKeyPanelAndLensPokesShowOutside) {
  Camcorder cam;
  ASSERT_TRUE(cam.ready()) << cam.tail();
  const journey::Screen base = cam.screen(0);
  ASSERT_EQ(base.w, 960u);
  // The record screen's icon in the top left corner (the OSD) and the
  // colour bars' first and last columns (the video).
  const journey::Rect icon{0, 0, 100, 32};
  auto left = [](const journey::Screen& s) { return journey::mean_level(s, {0, s.h / 3, s.w / 8, s.h / 3}); };
  auto right = [](const journey::Screen& s) {
    return journey::mean_level(s, {s.w - s.w / 8, s.h / 3, s.w / 8, s.h / 3});
  };
  ASSERT_GT(left(base) - right(base), 100) << "the bars: light at the left, black at the right";
  auto after = [&](const std::string& line) {
    cam.shell(line);
    cam.run_for(1);
    return cam.screen(0);
  };
  // The OSD mirrored: by the rotation of the LCD's channel, the display
  // mirror and the command's mirror; each put back.
  for (const auto& [on, off] : {std::pair<const char*, const char*>{"t app lcdr 1", "t app lcdr 0"},
                                {"t app mirror x 1", "t app mirror x 0"},
                                {"t app cmd 0 1", "t app cmd 0 0"}}) {
    const journey::Screen turned = after(on);
    EXPECT_GT(journey::pixels_differ(turned, base, icon, 40), 300u) << on;
    EXPECT_GT(left(turned) - right(turned), 100) << on << ": the video is not mirrored";
    const journey::Screen back = after(off);
    EXPECT_LT(journey::pixels_differ(back, base, icon, 40), 30u) << off;
  }
  // A quarter turn of the video: the bars run across the screen.
  journey::Screen s = after("t app lcdr 2");
  EXPECT_LT(std::abs(left(s) - right(s)), 30) << left(s) << " " << right(s);
  s = after("t app lcdr 0");
  EXPECT_GT(left(s) - right(s), 100);
  // This chip has no rotation 6: refused, the screen kept.
  std::size_t from = cam.mark();
  s = after("t app lcdr 6");
  EXPECT_TRUE(cam.wait_for("ERR: V3 does not support screen rotation mode 6 !", from, 5)) << cam.since(from);
  EXPECT_LT(journey::pixels_differ(s, base, icon, 40), 30u);

  // The LCD's channel in another output mode (the panel's 360 x 240 mode,
  // four clocks a pixel) and back in the camcorder's own (34).
  s = after("t app cmd 2 36");
  EXPECT_EQ(s.w, 1440u);
  s = after("t app cmd 2 34");
  EXPECT_EQ(s.w, 960u);
  EXPECT_GT(left(s) - right(s), 100);

  // The panel's turn-round operation: the panel's own direction.
  cam.shell("t app lcdflip 6 0");
  EXPECT_EQ(cam.control("lcd"), "ok direction normal display on");
  cam.shell("t app lcdflip 6 1");
  EXPECT_EQ(cam.control("lcd"), "ok direction turned display on");

  // The record/play key pressed and released at the shell: the playback
  // screen; again: the record screen's preview. The release is typed once
  // the screen's change has been told on the console, whose lines would
  // otherwise fall inside the typed line.
  from = cam.mark();
  cam.shell("t app key 0x1a 0");
  ASSERT_TRUE(cam.wait_for("App_PB_Main_Start()", from, 20)) << cam.since(from);
  cam.run_for(2);
  cam.shell("t app key 0x1a 1");
  cam.run_for(1);
  EXPECT_GT(journey::pixels_differ(cam.screen(0), base, journey::whole(base), 40), 100000u) << "the playback screen";
  from = cam.mark();
  cam.shell("t app key 0x1a 0");
  ASSERT_TRUE(cam.wait_for("App_Rec_On_Mode_Preview()", from, 20)) << cam.since(from);
  cam.run_for(2);
  cam.shell("t app key 0x1a 1");
  cam.run_for(1);
  EXPECT_GT(left(cam.screen(0)) - right(cam.screen(0)), 100) << "the preview's bars again";

  // The lens driver initialised: both motors go back to their
  // photo-interrupters.
  from = cam.mark();
  cam.shell("t app lens 0 0");
  EXPECT_TRUE(cam.wait_for("zoom reset done", from, 20)) << cam.since(from);
  EXPECT_TRUE(cam.wait_for("focus reset done", from, 20)) << cam.since(from);
  cam.run_for(1);

  struct Answer {
    const char* line;
    const char* shows;  // on the console; nullptr: no refusal
  };
  const Answer kAnswers[] = {
      {"t app csc 0 2", nullptr},
      {"t app csc 0 1 0 2", nullptr},
      {"t app csc 0 1 1 2", nullptr},
      {"t app csc 0 1 2 0", "ERR: csc: no conversion from 2 to 0 on device 0"},
      {"t app nvd rd lens 16", "The FW didn't contain app_adj_rd implementation."},
      {"t app nvd wr aaa 16 1", "The FW didn't contain app_adj_wr implementation."},
      {"t app nvd run sensor 3", "The FW didn't contain app_adj_run implementation."},
      {"t app nvd reload pref 3 4", "The FW didn't contain app_adj_reload implementation."},
      {"t app nvd save lens", "The FW didn't contain app_adj_save implementation."},
      {"t app nvd dump lens", "The FW didn't contain app_adj_dump implementation."},
  };
  for (const Answer& a : kAnswers) {
    from = cam.mark();
    cam.shell(a.line);
    cam.run_for(0.5);
    if (a.shows != nullptr) {
      EXPECT_TRUE(cam.wait_for(a.shows, from, 5)) << a.line << "\n" << cam.since(from);
    } else {
      EXPECT_EQ(cam.since(from).find("ERR: csc"), std::string::npos) << a.line << "\n" << cam.since(from);
    }
  }
  EXPECT_EQ(cam.quit(), 0) << cam.tail();
}

// The video bit rate and the rate control set at the shell, in the movies
// recorded next (ffprobe's bit rate of the video stream): constant rate
// control keeps the rate set (2 and 12 Mbit/s), the variable one at 12
// Mbit/s stays below its peak of 13.5; the recorder confirms each.
TEST(TappJourney, TheBitRateAndRateControlShowInTheRecordedMovies) {
  ASSERT_EQ(journey::missing_tools({"ffprobe", "mcopy"}), "");
  Camcorder cam;
  ASSERT_TRUE(cam.ready()) << cam.tail();
  struct Movie {
    std::vector<const char*> lines;
    const char* recorder;  // what the recorder says of the rate control
    double low, high;      // the video stream's bit rate, Mbit/s
  };
  const Movie kMovies[] = {
      {{"t app bitrate 20", "t app rc_mode RCTL_CBR 7 9"}, "max_brate 0 < average_bitrate 2000000.", 1.6, 2.4},
      {{"t app bitrate 120"}, "max_brate 0 < average_bitrate 12000000.", 9.6, 14.4},
      {{"t app rc_mode RCTL_VBR 0 0"}, "VBR min=9000000  max =13500000 avg=12000000", 0.1, 13.5 * 1.05},
  };
  const char* const kDir = "/DCIM/100MEDIA";
  const std::string dir = systest::new_dir("vireo_journey_tapp_");
  std::size_t n = 0;
  for (const Movie& m : kMovies) {
    for (const char* line : m.lines) cam.shell(line);
    const std::string rec = cam.record(4);
    EXPECT_NE(rec.find(m.recorder), std::string::npos) << m.lines.back() << "\n" << rec;
    const std::vector<std::string> movies = cam.card().files(kDir, "AVI");
    ASSERT_EQ(movies.size(), ++n) << ::testing::PrintToString(cam.card().list(kDir));
    const std::string file = dir + "/" + movies.back();
    ASSERT_TRUE(cam.card().copy_out(std::string(kDir) + "/" + movies.back(), file));
    const std::string rate = journey::output_of(
        "ffprobe -v error -select_streams v:0 -show_entries stream=bit_rate -of default=nw=1:nk=1 " + file);
    const double mbps = std::strtod(rate.c_str(), nullptr) / 1e6;
    EXPECT_GE(mbps, m.low) << m.lines.back() << ": " << rate;
    EXPECT_LE(mbps, m.high) << m.lines.back() << ": " << rate;
  }
  EXPECT_EQ(cam.quit(), 0) << cam.tail();
  sh("rm -rf " + dir);
}

}  // namespace
