// The factory PCBA board test: from the version screen with tele and
// record held, keys, cables and the recorder's and player's notifications
// walk its steps 0 -> ... -> 101 with their texts on the screen's text
// slots (the GUI calls the console shows with the GUI trace on); the power
// switch skips the tests its table allows, waits out the button test's
// first second, and switches the camcorder off at the end.
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/system/journey.h"

namespace {

using journey::Camcorder;

// The steps the loop logged with its messages, each once in a row.
std::vector<int> steps_of(const std::string& log) {
  std::vector<int> steps;
  for (std::size_t at = log.find("nPcbaStep="); at != std::string::npos; at = log.find("nPcbaStep=", at + 1)) {
    const int n = std::atoi(log.c_str() + at + 10);
    if (steps.empty() || steps.back() != n) steps.push_back(n);
  }
  return steps;
}

std::string text_of(const std::vector<int>& v) {
  std::string s;
  for (int n : v) s += std::to_string(n) + " ";
  return s;
}

// The camcorder powered on again with playback held, tele on its record
// screen (the version screen), then tele and record held: the board test.
bool enter_pcba(Camcorder& cam) {
  const std::size_t from = cam.mark();
  cam.ok("power cut");
  cam.control_together({"power on", "key press KEY_1B"});
  if (!cam.ready(60, from)) return false;
  cam.shell("t app debug 0x820004");
  cam.key("TELE", 1.0);
  cam.release("KEY_1B");
  if (!cam.wait_for("HXC_Version_Show()", from, 10)) return false;
  cam.run_for(1);
  cam.press("TELE");
  cam.run_for(0.3);
  cam.press("RECORD");
  cam.run_for(0.3);
  cam.release("RECORD");
  cam.release("TELE");
  return cam.wait_for("HXC_PCBA_Start()", from, 10);
}

// The line (0-4) or item text the mode put on the screen.
std::string action(const std::string& text, int line) {
  return "HXC_PCBA_Gui_Action(" + text + ", " + std::to_string(line) + ")";
}
std::string item(const std::string& text) { return "HXC_PCBA_Gui_Item(" + text + ")"; }

TEST(PcbaJourney, KeysCablesAndNotificationsWalkTheStepsToTheEnd) {
  Camcorder::Options o;
  o.no_card = true;  // a board on the line: the internal drive only
  Camcorder cam(o);
  ASSERT_TRUE(cam.ready()) << cam.tail();
  const std::size_t start = cam.mark();
  ASSERT_TRUE(enter_pcba(cam)) << cam.since(start);
  std::size_t from = start;
  auto shows = [&](const std::string& call, double seconds = 30) {
    const bool seen = cam.wait_for(call, from, seconds);
    EXPECT_TRUE(seen) << call << "\n" << cam.tail();
    return seen;
  };

  // The main screen with its key guide once the internal drive is formatted.
  ASSERT_TRUE(shows("HXC_PCBA_Gui_Title(PCBA Test Program)"));
  ASSERT_TRUE(shows(action("wait storage ready...", 1)));
  ASSERT_TRUE(shows(item("LCD/Led Test:")));
  ASSERT_TRUE(shows("HXC_PCBA_On_Async_Opr_Finish()"));
  for (const char* line :
       {"*Power to next >>", "*Playback to KLens >>", "*Record to DPC >>", "*PreRec to FastLCD >>", "*Pause to WB >>"})
    EXPECT_NE(cam.since(from).find(line), std::string::npos) << line;
  cam.run_for(5);  // the pictures cycle: logo, black, white
  for (const char* jpg : {"pcba_white.jpg", "pcba_black.jpg", "pcba_logo.jpg"})
    EXPECT_NE(cam.since(from).find(jpg), std::string::npos) << jpg;

  // Storage passes on by itself; zoom and focus wait for the power switch.
  from = cam.mark();
  cam.key("POWER", 0.5);
  shows(item("MLC Test:"));
  shows("storage is ");
  shows(action("Result OK", 2));
  shows(item("Zoom/AF Test:"));
  shows(action("Zoom Test...", 0), 30);
  shows(action("AF Test...", 0), 30);
  ASSERT_TRUE(shows(action("*pwr to next...", 1), 30));

  // The strobe fires at the second shutter stage's release once charged.
  from = cam.mark();
  cam.key("POWER", 0.5);
  shows(item("Strobe Test:"));
  ASSERT_TRUE(shows(action("*Shutter to fire", 0)));
  // The keys: the power switch in the test's first second (at a set point
  // of virtual time after the test's start) does nothing, a key without a
  // button (the macro word, posted as the key layer would) is refused
  // without a look past the table, a key out of order starts the test
  // again, then the eleven in order pass it.
  from = cam.mark();
  const std::vector<std::string> fire = cam.control_together(
      {"key press SHUT2", "run 300", "key release SHUT2", Camcorder::until_command(item("Button Test:"), 30), "run 300",
       "key press POWER", "run 200", "key release POWER"});
  ASSERT_GE(Camcorder::time_of(fire[3]), 0) << fire[3];
  ASSERT_TRUE(shows(item("Button Test:")));
  cam.run_for(1);
  EXPECT_EQ(cam.since(from).find(item("Record Test:")), std::string::npos) << "the power switch skipped the keys";
  from = cam.mark();
  cam.shell("t app hmi 0xf0000015");
  shows("real_index error", 5);
  cam.key("TELE", 0.3);
  shows("sPcbaTestButton[10] : 1, 15, 225, 75, Pause, 0, 10", 5);
  from = cam.mark();
  for (const char* k :
       {"COVER", "ROTATE", "TELE", "WIDE", "SHUT1", "SHUT2", "RECORD", "RECPLAY", "KEY_1B", "KEY_1C", "KEY_1D"})
    cam.key(k, 0.3);
  EXPECT_EQ(cam.since(from).find("sPcbaTestButton[0] :"), std::string::npos) << "the test started again";

  // A 6 s recording and its playback.
  ASSERT_TRUE(shows(item("Record Test:")));
  shows(action("Record :", 0));
  for (const char* s : {"Record : 01", "Record : 03", "Record : 05"}) shows(action(s, 0));
  ASSERT_TRUE(shows(item("Play Test:"), 30));
  shows(action("playing...", 0));
  shows("app_pback_open(A:\\DCIM\\100MEDIA\\");
  ASSERT_TRUE(shows(item("TV Test:"), 30));
  shows(action("Connect TV Cable", 0));

  // No AV cable: the power switch skips the TV test; HDMI plugged plays
  // the movie again, and its removal ends the test.
  from = cam.mark();
  cam.key("POWER", 0.5);
  ASSERT_TRUE(shows(action("Connect HDMI Cable", 0)));
  const std::string edid = cam.home() + "/tv.edid";
  const std::vector<uint8_t> e = systest::edid_with({0x80 | 16, 5, 4, 2, 6});
  if (FILE* f = std::fopen(edid.c_str(), "wb")) {
    std::fwrite(e.data(), 1, e.size(), f);
    std::fclose(f);
  }
  ASSERT_EQ(cam.control("hdmi plug " + edid), "ok");
  shows(item("HDMI Test:"));
  shows(action("playing...", 0), 30);
  ASSERT_TRUE(shows(action("Remove HDMI cable", 0), 30));
  from = cam.mark();
  ASSERT_EQ(cam.control("hdmi unplug"), "ok");

  // The clock: two 5-second checks from two reference times.
  ASSERT_TRUE(shows(item("RTC Test:"), 30));
  shows(action("2010-01-01=00:00:05", 0), 10);
  shows(action("2008-07-31=00:00:05", 1), 10);
  EXPECT_EQ(cam.since(from).find("RTC Error"), std::string::npos);

  // USB: the PC sees the drive; the cable out ends the sequence.
  ASSERT_TRUE(shows(item("USB Test:"), 30));
  ASSERT_TRUE(shows(action("connect USB cable", 0)));
  from = cam.mark();
  ASSERT_EQ(cam.control("usb cable in"), "ok");
  shows("App_Msc_Start()", 10);
  cam.run_for(3);
  ASSERT_EQ(cam.control("usb cable out"), "ok");
  ASSERT_TRUE(shows(action("*Power to Finish", 0), 30));
  from = cam.mark();
  // The switch-off is waited for by its line (a run of time after the key
  // would wait out the wall-time bound of a camcorder that is off).
  cam.key("POWER", 0);
  EXPECT_TRUE(cam.wait_for("switched itself off", from, 30)) << cam.tail();

  // The steps the messages met, in order (the storage test and the clock's
  // checks, shown above by their texts, may see no message but the tick,
  // which is not logged).
  const std::vector<int> want = {0, 1, 3, 4, 5, 6, 7, 8, 9, 11, 13, 15, 16, 17, 20, 101};
  const std::vector<int> met = steps_of(cam.since(start));
  std::vector<int> left = met;
  std::erase_if(left, [](int n) { return n == 2 || n == 18 || n == 19; });
  EXPECT_EQ(text_of(left), text_of(want)) << text_of(met);
  const std::string in_mode = cam.since(cam.log().find("HXC_PCBA_Start()", start));
  EXPECT_EQ(in_mode.find("App_Rec_Start()"), std::string::npos) << "another application took over";
  EXPECT_EQ(in_mode.find("App_PB_"), std::string::npos) << "another application took over";
}

// The fast-LCD loop from the main screen's PreRecord: black and white
// pictures, a 6 s recording, its playback and its deletion, then the start
// screen again; the power switch does nothing inside the loop.
TEST(PcbaJourney, TheFastLcdLoopRecordsPlaysAndDeletesAMovie) {
  Camcorder::Options o;
  o.no_card = true;
  Camcorder cam(o);
  ASSERT_TRUE(cam.ready()) << cam.tail();
  const std::size_t start = cam.mark();
  ASSERT_TRUE(enter_pcba(cam)) << cam.since(start);
  std::size_t from = start;
  auto shows = [&](const std::string& call, double seconds = 30) {
    const bool seen = cam.wait_for(call, from, seconds);
    EXPECT_TRUE(seen) << call << "\n" << cam.tail();
    return seen;
  };
  ASSERT_TRUE(shows("HXC_PCBA_On_Async_Opr_Finish()"));
  from = cam.mark();
  cam.key("KEY_1C", 0.5);
  ASSERT_TRUE(shows(item("Fast Lcd Test:")));
  ASSERT_TRUE(shows(action("*PreRec to start...", 0)));
  from = cam.mark();
  cam.run_for(1);
  EXPECT_EQ(cam.since(from).find("LCD check..."), std::string::npos) << "the key that started the loop ran it";
  cam.key("POWER", 0.5);
  cam.key("KEY_1C", 0.5);
  ASSERT_TRUE(shows(action("LCD check...", 0)));
  shows("pcba_black.jpg");
  shows("pcba_white.jpg");
  ASSERT_TRUE(shows(action("record...", 0)));
  shows(action("Record : 05", 0));
  ASSERT_TRUE(shows(action("playback...", 0)));
  shows("app_pback_open(A:\\DCIM\\100MEDIA\\");
  ASSERT_TRUE(shows(action("delete...", 0), 30));
  ASSERT_TRUE(shows("HXC_PCBA_TestFLCDFinish()", 30));
  ASSERT_TRUE(shows(action("*PreRec to start...", 0)));
  EXPECT_EQ(cam.since(start).find("switched itself off"), std::string::npos);
  EXPECT_EQ(cam.since(start).find("File error..."), std::string::npos);
  const std::string in_mode = cam.since(cam.log().find("HXC_PCBA_Start()", start));
  EXPECT_EQ(in_mode.find("App_Rec_Start()"), std::string::npos) << "another application took over";
  // The steps the messages met, in order (the announced playback sees
  // only ticks; the start screen again perhaps a message more).
  const std::vector<int> want = {0, 1, 21, 22, 8, 9, 25, 26, 27, 28, 29};
  std::vector<int> met = steps_of(cam.since(start));
  std::erase(met, 24);
  if (met.size() > want.size() && met.back() == 21) met.pop_back();
  EXPECT_EQ(text_of(met), text_of(want));
  // The movie is gone from the internal drive.
  const std::string ls = cam.shell("ls a:\\DCIM\\100MEDIA");
  EXPECT_EQ(ls.find(".AVI"), std::string::npos) << ls;
  cam.ok("power cut");
}

// The power switch's table: past their first second it skips the strobe
// and the key tests, at once the TV, HDMI and clock tests, and during the
// USB test it switches the camcorder off.
TEST(PcbaJourney, ThePowerSwitchSkipsWhatItsTableAllows) {
  Camcorder::Options o;
  o.no_card = true;
  Camcorder cam(o);
  ASSERT_TRUE(cam.ready()) << cam.tail();
  const std::size_t start = cam.mark();
  ASSERT_TRUE(enter_pcba(cam)) << cam.since(start);
  std::size_t from = start;
  auto shows = [&](const std::string& call, double seconds = 30) {
    const bool seen = cam.wait_for(call, from, seconds);
    EXPECT_TRUE(seen) << call << "\n" << cam.tail();
    return seen;
  };
  ASSERT_TRUE(shows("HXC_PCBA_On_Async_Opr_Finish()"));
  from = cam.mark();
  cam.key("POWER", 0.5);
  ASSERT_TRUE(shows(action("*pwr to next...", 1), 60));
  from = cam.mark();
  cam.key("POWER", 0.5);
  ASSERT_TRUE(shows(item("Strobe Test:")));
  cam.run_for(1.2);
  from = cam.mark();
  cam.key("POWER", 0.5);
  ASSERT_TRUE(shows(item("Button Test:")));
  EXPECT_EQ(cam.since(from).find("!Capture!"), std::string::npos) << "the strobe fired";
  cam.run_for(1.2);
  from = cam.mark();
  cam.key("POWER", 0.5);
  ASSERT_TRUE(shows(item("Record Test:")));
  ASSERT_TRUE(shows(item("TV Test:"), 60));
  from = cam.mark();
  cam.key("POWER", 0.5);
  ASSERT_TRUE(shows(action("Connect HDMI Cable", 0)));
  // HDMI skipped at once, the clock 1 s into its first check (at set
  // points of virtual time).
  from = cam.mark();
  cam.control_together({"key press POWER", "run 300", "key release POWER", "run 1000", "key press POWER", "run 300",
                        "key release POWER"});
  ASSERT_TRUE(shows(item("RTC Test:")));
  ASSERT_TRUE(shows(action("connect USB cable", 0)));
  EXPECT_EQ(cam.since(from).find("2010-01-01=00:00:05"), std::string::npos) << "the clock test went on";
  from = cam.mark();
  // The switch-off is waited for by its line (a run of time after the key
  // would wait out the wall-time bound of a camcorder that is off).
  cam.key("POWER", 0);
  EXPECT_TRUE(cam.wait_for("switched itself off", from, 30)) << cam.tail();
  const std::string in_mode = cam.since(cam.log().find("HXC_PCBA_Start()", start));
  for (const char* never : {"HXC_PCBA_TestHDMIHandle()", "HXC_PCBA_TestUSBHandle()", "RTC Error", "App_Rec_Start()"})
    EXPECT_EQ(in_mode.find(never), std::string::npos) << never;
}

// The main screen's calibrations, each in a new start of the camcorder
// (the mode set its clock back) on the same internal drive: the lens
// (Play) writes its script for the calibration module, runs it and judges
// the AF site and the lens map; the defective pixels (Record) under the lens
// cap find the sensor's hot pixels and store their map; the white balance
// (Pause) measures the grey chart. Each result is on the screen, the
// scripts' output on the internal drive, and the main screen of the next
// start shows the calibrations done.
TEST(PcbaJourney, TheMainScreensCalibrationsRunTheirScriptsAndJudgeTheirSites) {
  const std::string dir = systest::new_dir("vireo_journey_pcbacal_");
  ASSERT_FALSE(dir.empty());
  Camcorder::Options o;
  o.no_card = true;
  o.home = dir;
  // One calibration: into the mode, its key on the main screen, its key
  // again on its own screen; the console from there on.
  auto calibrate = [&](const std::vector<std::string>& scene, const char* key, const std::string& screen,
                       const std::string& begun, double seconds) {
    Camcorder cam(o);
    EXPECT_TRUE(cam.ready()) << cam.tail();
    std::size_t from = cam.mark();
    if (!enter_pcba(cam) || !cam.wait_for("HXC_PCBA_On_Async_Opr_Finish()", from, 60)) {
      ADD_FAILURE() << cam.since(from);
      return std::string();
    }
    for (const std::string& c : scene) EXPECT_EQ(cam.control(c), "ok") << c;
    from = cam.mark();
    cam.key(key, 0.5);
    EXPECT_TRUE(cam.wait_for(screen, from, 30)) << screen << "\n" << cam.since(from);
    cam.run_for(3);
    from = cam.mark();
    cam.key(key, 0.5);
    EXPECT_TRUE(cam.wait_for(begun, from, 30)) << begun << "\n" << cam.since(from);
    const bool ended = cam.wait_for("Power to Finish", from, seconds) || cam.wait_for("power to finish", from, 1);
    EXPECT_TRUE(ended) << cam.since(from);
    std::string log = cam.since(from);
    log += "\nOUT:" + cam.shell("cat a:\\cal_out.txt");
    cam.ok("power cut");
    return log;
  };

  // The lens, the chart 1.2 m in front of it: the built-in script, as the
  // calibration module ran it.
  const std::string lens = calibrate({"scene picture detailed", "scene distance 120"}, "KEY_1B",
                                     item("Calibration Lens:"), action("Please wait...", 0), 300);
  for (const char* line : {"file is not exist : A:\\cal.txt", "HXC_PCBA_Cali_FileOperate(11, 1, 0)",
                           "[CALMGR CLI][OK] Load calib 0 from NAND", "[CALMGR CLI][OK] Save calib 1 to NAND",
                           "[CALMGR CLI][OK] Save calib 0 to NAND"})
    EXPECT_NE(lens.find(line), std::string::npos) << line << "\n" << lens;
  const std::size_t out = lens.find("OUT:Load calib 0 from NAND");
  EXPECT_NE(out, std::string::npos) << lens;
  EXPECT_NE(lens.find("Save calib 0 to NAND", out), std::string::npos) << lens;
  const bool lens_ok = lens.find(action("Complete...", 0)) != std::string::npos;
  EXPECT_TRUE(lens_ok || lens.find(action("NG!", 0)) != std::string::npos) << lens;

  // The defective pixels under the lens cap.
  const std::string dpc =
      calibrate({"scene picture dark"}, "RECORD", item("DPC:"), "HXC_PCBA_CaliDPC_Exec(flag=52)", 600);
  EXPECT_NE(dpc.find(action("DPC Complete", 0)), std::string::npos) << dpc;
  // The figures on the screen are those the calibration found, as its
  // output on the drive says too.
  const std::size_t found = dpc.find("FPN correction result: ");
  ASSERT_NE(found, std::string::npos) << dpc;
  int x1 = -1, x2 = -1, x4 = -1;
  ASSERT_EQ(std::sscanf(dpc.c_str() + found, "FPN correction result: 1x:%d, 2x:%d, 4x:%d", &x1, &x2, &x4), 3);
  EXPECT_GT(x1, 0);
  const std::string figures = std::to_string(x1) + "/" + std::to_string(x2) + "/" + std::to_string(x4);
  EXPECT_NE(dpc.find(action(figures, 2)), std::string::npos) << figures << "\n" << dpc;
  EXPECT_NE(dpc.find("FPN correction result: ", dpc.find("OUT:")), std::string::npos) << dpc;

  // The white balance of the grey chart.
  const std::string wb = calibrate({"scene picture flat"}, "KEY_1D", item("WB:"), "HXC_PCBA_CaliWBFinish()", 300);
  EXPECT_NE(wb.find(action("WB Complete", 0)), std::string::npos) << wb;
  EXPECT_NE(wb.find("[OK]WB Calibration(LCT)", wb.find("OUT:")), std::string::npos) << wb;

  // The next start's main screen.
  Camcorder cam(o);
  ASSERT_TRUE(cam.ready()) << cam.tail();
  const std::size_t from = cam.mark();
  ASSERT_TRUE(enter_pcba(cam)) << cam.since(from);
  ASSERT_TRUE(cam.wait_for("HXC_PCBA_On_Async_Opr_Finish()", from, 60)) << cam.since(from);
  const std::string main = cam.since(from);
  EXPECT_NE(main.find(action(lens_ok ? "*Playback to KLens(Done)" : "*Playback to KLens >>", 1)), std::string::npos)
      << main;
  EXPECT_NE(main.find(action("*Record to DPC(Done)", 2)), std::string::npos) << main;
  EXPECT_NE(main.find(action("*Pause to WB(Done) >>", 4)), std::string::npos) << main;
  cam.ok("power cut");
  systest::sh("rm -rf " + dir);
}

// The factory test menu: from the version screen (playback held at power
// on, tele on its record screen) the second shutter stage once the part
// number is shown.
bool enter_menu(Camcorder& cam) {
  const std::size_t from = cam.mark();
  cam.ok("power cut");
  cam.control_together({"power on", "key press KEY_1B"});
  if (!cam.ready(60, from)) return false;
  cam.shell("t app debug 0x820006");
  cam.key("TELE", 1.0);
  cam.release("KEY_1B");
  if (!cam.wait_for("HXC_Version_Show()", from, 10)) return false;
  cam.run_for(1);
  cam.key("SHUT2", 0.3);
  return cam.wait_for("HXC_PCBA_Menu_Start(), curapp=15", from, 10);
}

std::string shown(int slot, const std::string& text) {
  return "HXC_PCBA_Menu_Show(" + std::to_string(slot) + ", " + text + ")";
}

// The number after `key` in the last line of the log holding it (INT_MIN
// when there is none).
int last_number(const std::string& log, const std::string& key) {
  const std::size_t at = log.rfind(key);
  return at == std::string::npos ? INT_MIN : std::atoi(log.c_str() + at + key.size());
}

// The list keys wrap at both ends; the microphone test's averages follow
// what the microphone hears (a tone, then nothing: a dead microphone); the
// motor noise passes with a steady sound; the focus check at infinity
// passes on the simulated lens and fails with its focus motor stalled
// away from the subject; the power switch asks for the shutdown.
TEST(PcbaJourney, TheFactoryMenuRunsItsMicrophoneAndLensChecks) {
  Camcorder::Options o;
  o.no_card = true;
  Camcorder cam(o);
  ASSERT_TRUE(cam.ready()) << cam.tail();
  const std::size_t start = cam.mark();
  ASSERT_TRUE(enter_menu(cam)) << cam.since(start);
  std::size_t from = start;
  auto shows = [&](const std::string& text, double seconds = 30) {
    const bool seen = cam.wait_for(text, from, seconds);
    EXPECT_TRUE(seen) << text << "\n" << cam.tail();
    return seen;
  };
  ASSERT_TRUE(shows(shown(0, "PCBA Menu")));
  ASSERT_TRUE(shows(shown(18, "18.Lens life")));
  // Up on the first entry highlights the last (drawn again after the
  // list), down on the last the first.
  from = cam.mark();
  cam.key("WIDE", 0.3);
  ASSERT_TRUE(shows("HXC_PCBA_Menu_BtnUp()"));
  cam.run_for(0.5);
  std::string drawn = cam.since(from);
  EXPECT_NE(drawn.find(shown(18, "18.Lens life"), drawn.find(shown(18, "18.Lens life")) + 1), std::string::npos)
      << drawn;
  EXPECT_EQ(drawn.find(shown(1, "1.Mfg"), drawn.find(shown(18, "18.Lens life"))), std::string::npos) << drawn;
  from = cam.mark();
  cam.key("TELE", 0.3);
  ASSERT_TRUE(shows("HXC_PCBA_Menu_BtnDown()"));
  cam.run_for(0.5);
  drawn = cam.since(from);
  EXPECT_NE(drawn.find(shown(1, "1.Mfg"), drawn.find(shown(18, "18.Lens life"))), std::string::npos) << drawn;
  // A key release and a key without a place in the menu do nothing.
  from = cam.mark();
  cam.key("KEY_1D", 0.3);
  cam.run_for(0.5);
  EXPECT_EQ(cam.since(from).find("HXC_PCBA_Menu_"), std::string::npos) << cam.since(from);

  // "12.Mic Test": 51 readings of a tone, then of silence.
  for (int i = 0; i < 11; ++i) cam.key("TELE", 0.2);
  ASSERT_EQ(cam.control("mic tone:1000"), "ok");
  auto mic_test = [&]() {
    from = cam.mark();
    cam.key("RECORD", 0.3);
    EXPECT_TRUE(shows("HXC_PCBA_Menu_DoMicTest()", 10));
    EXPECT_TRUE(shows("HXC_PCBA_Gui_Title(Mic Test:)", 10));
    if (!shows("HXC_PCBA_Gui_Action(Complete..., 0)", 60)) return INT_MIN;
    // The recording it made is closed before the next check starts one.
    EXPECT_TRUE(shows(" closed (", 60));
    const std::string log = cam.since(from);
    std::size_t readings = 0;
    for (std::size_t at = log.find("HXC_PCBA_Menu_MicTimer = 1"); at != std::string::npos;
         at = log.find("HXC_PCBA_Menu_MicTimer = 1", at + 1))
      ++readings;
    EXPECT_EQ(readings, 51u);
    return last_number(log, "HXC_PCBA_Gui_Item(AvgL=");
  };
  const int loud = mic_test();
  ASSERT_NE(loud, INT_MIN);
  EXPECT_GT(loud, -30) << "a -12 dBFS tone";
  ASSERT_EQ(cam.control("mic off"), "ok");
  const int dead = mic_test();
  ASSERT_NE(dead, INT_MIN);
  EXPECT_LT(dead, loud - 20) << "the silent microphone";
  ASSERT_EQ(cam.control("mic tone:1000"), "ok");

  // "11.Motor Noise" with a steady sound: OK.
  from = cam.mark();
  cam.key("WIDE", 0.3);
  cam.key("RECORD", 0.3);
  ASSERT_TRUE(shows("HXC_PCBA_Gui_Item(Motor Test:)", 10));
  ASSERT_TRUE(shows("HXC_PCBA_Gui_Action(Zoom In..., 0)", 30));
  ASSERT_TRUE(shows("HXC_PCBA_Gui_Action(Vol=B(", 60));
  ASSERT_TRUE(shows("HXC_PCBA_Gui_Action(OK, Diff=(", 10));
  ASSERT_TRUE(shows(" closed (", 60));

  // "9.Lens verify" (infinity, wide): the contrast search, then the judge
  // every half second.
  // The chart is lit one EV above the exposure the camcorder settled on
  // (the search holds the exposure), as the line's chart is.
  auto lens_check = [&]() {
    from = cam.mark();
    cam.key("RECORD", 0.3);
    EXPECT_TRUE(shows(shown(1, "Lens INF (Wide)"), 30));
    EXPECT_TRUE(shows(shown(2, "Wait AF converge (1)"), 30));
    EXPECT_TRUE(shows(shown(2, "Start AF..."), 30));
    EXPECT_EQ(cam.control("scene ev 1"), "ok");
    EXPECT_TRUE(shows("HXC_PCBA_Menu_FindBestFocusStep (100, 3, 1)", 60));
    if (!shows("focus value ", 30)) return std::string();
    cam.run_for(2);
    const std::string log = cam.since(from);
    const std::size_t at = log.rfind("focus value ");
    EXPECT_EQ(cam.control("scene ev 0"), "ok");
    return log.substr(at, log.find('\n', at) - at);
  };
  for (int i = 0; i < 2; ++i) cam.key("WIDE", 0.2);
  ASSERT_EQ(cam.control("scene picture detailed"), "ok");
  const std::string pass = lens_check();

  EXPECT_NE(pass.find(": pass"), std::string::npos) << pass;
  from = cam.mark();
  cam.key("KEY_1B", 0.3);
  ASSERT_TRUE(shows("HXC_PCBA_Menu_Init(), TotalTestMenuItemNum = 18"));
  ASSERT_TRUE(shows(shown(9, "9.Lens verify")));
  // The focus motor stalled, the subject 10 cm in front of the lens.
  ASSERT_EQ(cam.control("lens stall focus"), "ok");
  ASSERT_EQ(cam.control("scene distance 10"), "ok");
  const std::string fail = lens_check();
  EXPECT_NE(fail.find(": fail"), std::string::npos) << fail;
  ASSERT_EQ(cam.control("lens free"), "ok");
  from = cam.mark();
  cam.key("KEY_1B", 0.3);
  ASSERT_TRUE(shows("HXC_PCBA_Menu_Init(), TotalTestMenuItemNum = 18"));

  // The power switch in the list: the shutdown.
  from = cam.mark();
  // The switch-off is waited for by its line (a run of time after the key
  // would wait out the wall-time bound of a camcorder that is off).
  cam.key("POWER", 0);
  EXPECT_TRUE(cam.wait_for("switched itself off", from, 30)) << cam.tail();
  const std::string in_menu = cam.since(cam.log().find("HXC_PCBA_Menu_Start()", start));
  EXPECT_EQ(in_menu.find("App_Rec_Start()"), std::string::npos) << "another application took over";
}

// The shell's lens test on the record screen: the zoom home, the 5 x 5
// layout's four corner tiles and centre on the screen, the coarse-to-fine
// search, then the scan around its result; a lens without tilt or field
// curvature (the simulated one) is sharpest at the same step in every
// tile, so the corners' results relative to the centre are 0.
TEST(PcbaJourney, TheShellsLensTestReportsEachTilesSharpestFocus) {
  Camcorder cam;
  ASSERT_TRUE(cam.ready()) << cam.tail();
  const std::size_t start = cam.mark();
  cam.shell("t app debug 0x820006");
  cam.run_for(3);
  auto run = [&](int relative) {
    const std::size_t from = cam.mark();
    cam.shell("t app lens 7 " + std::to_string(relative) + " 0 900 100 2");
    const std::string log = cam.since(from);
    for (const char* line : {"HXC_Motor_CheckLens()", "zoom_total_step=2851, zpi=", "rect0_sx=24, rect0_sy=18",
                             "rect1_sx=368, rect1_sy=18", "rect2_sx=24, rect2_sy=180", "rect3_sx=368, rect3_sy=180",
                             "rect4_sx=196, rect4_sy=98", "rect_dx=86, rect_dy=38", "zoom_pps=900, pre_zoom=0"})
      EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    // The three searches in their order, then the scan's result.
    std::size_t at = 0;
    for (const char* s :
         {"HXC_PCBA_Menu_FindBestFocusStep (1200, 200, 10)", "HXC_PCBA_Menu_FindBestFocusStep (400, 10, 4)",
          "HXC_PCBA_Menu_FindBestFocusStep (100, 5, 1)", "focus_pt=", "lens test best: "}) {
      at = log.find(s, at);
      EXPECT_NE(at, std::string::npos) << s << "\n" << log;
      if (at == std::string::npos) return std::vector<int>{};
    }
    std::vector<int> best(5);
    std::sscanf(log.c_str() + at, "lens test best: %d %d %d %d %d", &best[0], &best[1], &best[2], &best[3], &best[4]);
    return best;
  };
  const std::vector<int> absolute = run(0);
  ASSERT_EQ(absolute.size(), 5u);
  for (int b : absolute) EXPECT_EQ(b, absolute[4]) << text_of(absolute);
  EXPECT_GT(absolute[4], 0) << text_of(absolute);
  const std::vector<int> relative = run(1);
  ASSERT_EQ(relative.size(), 5u);
  EXPECT_EQ(text_of(relative), "0 0 0 0 0 ");
  EXPECT_EQ(cam.since(start).find("homing failed"), std::string::npos);
}

}  // namespace
