// The Imgtune tuning file over the REG table: the reader's grammar, the
// writer's text (byte for byte, and against a golden file), the system
// REG's defaults and its processing after a load. Files live in a file API
// of the test's own.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/harness/harness.h"
#include "src/base/printk.h"
#include "src/img/params/imgtune.h"
#include "src/img/params/imgtune_data.h"
#include "tests/fio/mem_fs.h"

namespace {

// Shared by the tests through run(): log_output appends to it and log_take empties it, so each
// check sees only what was logged since the last take.
std::string g_log;
void log_output(const char* s, unsigned n) { g_log.append(s, n); }
// Flushes printk first so that lines still held in its buffer are counted, then hands over the
// text and clears it. Calling it for its effect alone drops what earlier steps logged.
std::string log_take() {
  printk_flush();
  std::string t = g_log;
  g_log.clear();
  return t;
}

// Widens byte by byte, which is right for the plain ASCII paths used here but is no UTF-8
// conversion.
std::u16string w(const std::string& s) { return std::u16string(s.begin(), s.end()); }
// The pointer is into the string's own storage. In wp(w("...")) the temporary lives until the end
// of the full expression, so the result may be passed to a call but not kept in a variable.
const uint16_t* wp(const std::u16string& s) { return reinterpret_cast<const uint16_t*>(s.c_str()); }

void put(const std::string& name, const std::string& text) {
  memfs::g_files[name] = std::vector<uint8_t>(text.begin(), text.end());
}
std::string get(const std::string& name) {
  const auto it = memfs::g_files.find(name);
  return it == memfs::g_files.end() ? "<none>" : std::string(it->second.begin(), it->second.end());
}

// Loads the text with a fresh REG table and saves what it set: the saved
// text.
std::string round_trip(const std::string& text) {
  // Registering again before each load clears what the previous text set; otherwise its REGs would
  // turn up in this save too.
  EXPECT_EQ(imgtune_register_all(), 0);
  put("d:\\in.txt", text);
  EXPECT_EQ(imgtune_load(wp(w("d:\\in.txt"))), 0);
  EXPECT_EQ(imgtune_save(wp(w("d:\\out.txt"))), 0);
  return get("d:\\out.txt");
}

// Runs the body as a task of a fresh rig, with the log and the memory files emptied first. An
// ASSERT in the body leaves only the body, so done still becomes true; it stays false when the
// task never got to the end of the body.
void run(const std::function<void()>& body) {
  harness::KernelRig rig;
  printk_reset();
  printk_set_output(log_output);
  g_log.clear();
  memfs::reset_files();
  bool done = false;
  const sim::RunResult res = rig.run_task([&] {
    body();
    done = true;
  });
  EXPECT_EQ(res, sim::RunResult::Condition) << rig.report();
  EXPECT_TRUE(done);
}

// Values joined by single blanks with none at either end: zeros(3) is "0 0 0".
std::string zeros(unsigned n) {
  std::string s;
  for (unsigned i = 0; i < n; ++i) s += i == 0 ? "0" : " 0";
  return s;
}

// The numeric PARAMs that close a saved system REG, all zero when the file sets only strings.
const char kSystemTail[] =
    "system.raw_width 0\nsystem.raw_height 0\nsystem.raw_pitch 0\nsystem.raw_resolution 0\n"
    "system.raw_bayer 0\nsystem.main_width 0\nsystem.main_height 0\n";

TEST(ImgtuneFile, ReaderFollowsTheGrammarAndWriterWritesItBack) {
  struct Case {
    const char* what;
    std::string in;
    std::string out;
    std::string log;  // a line the load must log ("" none)
  };
  const std::string long_path(100, 'p');
  // A whole curve has 256 values. The red line has the three given ones and 253 zeros, and the
  // insert puts the blank between the 3 and the first zero.
  const std::string kCurve = "tone_curve.curve_red 1 2 3" + zeros(253).insert(0, " ") + "\ntone_curve.curve_green " +
                             zeros(256) + "\ntone_curve.curve_blue " + zeros(256) + "\n";
  // One PARAM set, or even an unknown PARAM name, makes the save write the whole REG, with zeros
  // for the rest. Values are cut to the field's width: 200 in an s8 is 200 - 256 = -56, and -1 in
  // a u16 is 65535. A u32 is written as signed, so 4294967295 comes out as -1, which reads back to
  // the same bits.
  const Case kCases[] = {
      {"a string verbatim", "system.tuning_mode IMG_MODE_STILL\n",
       std::string("system.tsracam_rev \nsystem.chip_rev \nsystem.sensor_id \nsystem.user_mode \n"
                   "system.tuning_mode IMG_MODE_STILL\nsystem.raw_path \n") +
           kSystemTail,
       ""},
      {"extra tokens ignored", "wb_gains.r_gain 300 7\n", "wb_gains.r_gain 300\nwb_gains.g_gain 0\nwb_gains.b_gain 0\n",
       ""},
      {"an s8 keeps 8 bits", "cfa_leakage_filter.alpha_rr 200\r\n",
       "cfa_leakage_filter.enable 0\ncfa_leakage_filter.alpha_rr -56\ncfa_leakage_filter.alpha_rb 0\n"
       "cfa_leakage_filter.alpha_br 0\ncfa_leakage_filter.alpha_bb 0\ncfa_leakage_filter.saturation_level 0\n",
       ""},
      {"comments and no dot", "# wb_gains.r_gain 5\nwb_gains r_gain 5\n\n", "", ""},
      {"unknown REG", "nosuch.x 1\n", "", "[Imgtune]Unknown REG:nosuch"},
      {"unknown PARAM marks its REG", "anti_aliasing.nosuch 1\n", "anti_aliasing.enable 0\n",
       "[Imgtune]Unknown PARAM:nosuch"},
      {"tab separator, u16 cut", "wb_gains.g_gain\t-1\n",
       "wb_gains.r_gain 0\nwb_gains.g_gain 65535\nwb_gains.b_gain 0\n", ""},
      {"last line without an end", "anti_aliasing.enable 3", "anti_aliasing.enable 3\n", ""},
      {"u32 above 0x7fffffff", "global_dgain.gain 4294967295\n", "global_dgain.gain -1\n", ""},
      {"u32 written negative reads back", "global_dgain.gain -1\n", "global_dgain.gain -1\n", ""},
      {"the last line wins", "anti_aliasing.enable 1\nanti_aliasing.enable 2\n", "anti_aliasing.enable 2\n", ""},
      {"an array's first elements", "tone_curve.curve_red 1 2 3\n", kCurve, ""},
      {"no PARAM separator", "anti_aliasing.enable\n", "", ""},
      {"a string cut to its field", "color_correction.reg_path " + long_path + "\n",
       "color_correction.reg_path " + long_path.substr(0, 63) + "\ncolor_correction.three_d_path \n", ""},
      {"an over-long line skipped", std::string(3500, 'x') + "\nanti_aliasing.enable 4\n", "anti_aliasing.enable 4\n",
       "[Imgtune]Line too long, skipped"},
      {"the internal REG is never saved", "internal.internal_s32_0 5\n", "", ""},
      {"high-ISO filter record", "first_chroma_filter.max_change_bright 7\nfirst_chroma_filter.strength_dark 300\n",
       "first_chroma_filter.strength_bright 0\nfirst_chroma_filter.adaptation_bright 0\n"
       "first_chroma_filter.max_change_bright 7\nfirst_chroma_filter.strength_dark 300\n"
       "first_chroma_filter.adaptation_dark 0\nfirst_chroma_filter.max_change_dark 0\n",
       ""},
  };
  run([&] {
    for (const Case& c : kCases) {
      log_take();
      std::string out = round_trip(c.in);
      const std::string log = log_take();
      // The internal REG is marked present by its line but never written.
      EXPECT_EQ(out, c.out) << c.what;
      // A load always logs its version and file name, so the log is never empty; a case without an
      // expected line can only rule out the "Unknown" messages.
      if (!c.log.empty()) {
        EXPECT_NE(log.find(c.log), std::string::npos) << c.what << ": " << log;
      } else {
        EXPECT_EQ(log.find("Unknown"), std::string::npos) << c.what << ": " << log;
      }
      EXPECT_NE(log.find("Imgtune ver. 1.0\r\n"), std::string::npos) << c.what;
      EXPECT_NE(log.find("file to load:d:\\in.txt"), std::string::npos) << c.what;
    }
  });
}

// Reads from the host's disk, not from the memory files. Binary mode keeps the line ends as they
// are, which a byte for byte comparison needs. A file that can't be opened gives "".
std::string read_host(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// A small tuning file loaded and saved again is the golden text, byte for
// byte (lines in registration and PARAM order, whatever the file's order).
TEST(ImgtuneFile, SavedTextIsTheGolden) {
  // The macro must be a string literal, as it is joined to the file name at compile time.
  const std::string in = read_host(VIREO_IMGTUNE_DATA "/imgtune_in.txt");
  const std::string golden = read_host(VIREO_IMGTUNE_DATA "/imgtune_golden.txt");
  // Without these two checks a wrong data path would give two empty texts, and the comparison
  // could pass without testing anything.
  ASSERT_FALSE(in.empty());
  ASSERT_FALSE(golden.empty());
  run([&] {
    EXPECT_EQ(round_trip(in), golden);
    // The saved text loads to the same text again.
    EXPECT_EQ(round_trip(golden), golden);
  });
}

TEST(ImgtuneFile, DefaultsSaveTheSystemRegFirstAndNeverInternal) {
  run([] {
    ASSERT_EQ(imgtune_register_all(), 0);
    // Tool mode 2 is what the defaults turn into IMG_MODE_LOW_ISO_STILL, so it has to be set
    // before them.
    imgtune_set_tool_state(2, 0);
    ASSERT_EQ(imgtune_set_defaults("d:\\raw.bin", nullptr), 0);
    ASSERT_EQ(imgtune_save(wp(w("d:\\all.txt"))), 0);
    const std::string t = get("d:\\all.txt");
    // rfind with position 0 tries only the start of the text, so a result of 0 means that the file
    // begins with these lines.
    EXPECT_EQ(t.rfind("system.tsracam_rev 2.2.0\nsystem.chip_rev Vireo\nsystem.sensor_id MT9J001_ID\n"
                      "system.user_mode Normal\nsystem.tuning_mode IMG_MODE_LOW_ISO_STILL\n"
                      "system.raw_path d:\\raw.bin\n",
                      0),
              0u)
        << t.substr(0, 300);
    EXPECT_NE(t.find("system.raw_resolution 14\n"), std::string::npos);
    EXPECT_EQ(t.find("internal."), std::string::npos);
    // Every other REG with PARAMs is there, in table order.
    size_t at = 0;
    for (const char* reg :
         {"aaa_function.ae_op", "ae_info.agc_index", "warp_compensation.warp_table_path", "tone_curve.curve_blue",
          "sharpening_level_overall.high_strength", "vin_sensor_info.readout_mode", "hiso_special_r2y_fix.enable"}) {
      // The line end before and the blank after make this match a whole name at the start of a
      // line. Searching from the previous hit checks the order: a REG written too early is not
      // found.
      const size_t p = t.find(std::string("\n") + reg + " ", at);
      EXPECT_NE(p, std::string::npos) << reg;
      // After a miss the search position stays, so the remaining names are still checked from the
      // last one found.
      at = p == std::string::npos ? at : p;
    }
    // A raw capture's description gives the sizes.
    const imgtune_raw_info raw = {3840, 1920, 1080, 1920, 1080};
    // A second call replaces the first one's values; the tuning mode still comes from the tool
    // state set above.
    ASSERT_EQ(imgtune_set_defaults("", &raw), 0);
    imgtune_system s{};
    imgtune_get_system(&s);
    EXPECT_EQ(s.raw_pitch, 3840);
    EXPECT_EQ(s.raw_width, 1920);
    EXPECT_EQ(s.main_height, 1080);
    EXPECT_STREQ(s.tuning_mode, "IMG_MODE_LOW_ISO_STILL");
  });
}

TEST(ImgtuneFile, ProcessingTheSystemReg) {
  struct Case {
    const char* what;
    std::string file;
    uint32_t raw;
    int result;
    const char* log;
  };
  // The tool state is mode 0 in all cases, which is IMG_MODE_VIDEO. Only one blank is taken as the
  // separator, so with two the value is " IMG_MODE_STILL" and matches no mode. A differing but
  // known mode only warns and returns 0. The raw path is looked at in the case with raw set to 1.
  const Case kCases[] = {
      {"no system REG", "anti_aliasing.enable 1\n", 0, -1, "[Imgtune]no system REG found. Process abort."},
      {"two spaces keep a blank", "system.tuning_mode  IMG_MODE_STILL\n", 0, -1,
       "[Imgtune]Unknown tuning mode. Process abort."},
      {"raw path missing", "system.tuning_mode IMG_MODE_VIDEO\nsystem.raw_path d:\\none.raw\n", 1, -1,
       "[Imgtune]RAW path is invalid. Process abort."},
      {"mode differs: a warning", "system.tuning_mode IMG_MODE_STILL\n", 0, 0,
       "[Imgtune]Warning:tuning mode(1) of configuration file is different with Imgtune(0)"},
      {"same mode", "system.tuning_mode IMG_MODE_VIDEO\n", 0, 0, ""},
  };
  run([&] {
    for (const Case& c : kCases) {
      ASSERT_EQ(imgtune_register_all(), 0);
      put("d:\\p.txt", c.file);
      ASSERT_EQ(imgtune_load(wp(w("d:\\p.txt"))), 0);
      imgtune_set_tool_state(0, c.raw);
      // Drops the lines of the load, so that the same-mode case can demand an entirely empty log
      // from the processing.
      log_take();
      EXPECT_EQ(imgtune_process_system(), c.result) << c.what;
      const std::string log = log_take();
      if (c.log[0] != 0) {
        EXPECT_NE(log.find(c.log), std::string::npos) << c.what << ": " << log;
      } else {
        EXPECT_EQ(log, "") << c.what;
      }
    }
  });
}

// A raw reprocessing through the still pipe's hooks: a request the
// recorder refuses (or a raw format it does not take) aborts the processing,
// so the caller starts no capture that would wait for a picture never coded;
// a taken request goes on to the raw format and the PARAMs' log.
namespace {
// The hooks are plain function pointers and can't capture, so their answers and call counts are
// kept in globals that the test sets before each processing.
int g_reprocess_answer = 0, g_format_answer = 0;
int g_reprocess_calls = 0, g_format_calls = 0;
int reprocess_hook(const imgtune_raw_request*) {
  ++g_reprocess_calls;
  return g_reprocess_answer;
}
int format_hook(uint16_t, uint16_t, uint8_t) {
  ++g_format_calls;
  return g_format_answer;
}
const imgtune_hooks kHooks = {reprocess_hook, format_hook};
}  // namespace

TEST(ImgtuneFile, ARawReprocessingTheStillPipeRefusesAbortsTheProcessing) {
  struct Case {
    const char* what;
    int reprocess, format;
    int result, format_calls;
    const char* log;
  };
  // The request comes before the format: a refused request leaves format_calls at 0, a refused
  // format has both called once. The hook's own code is not passed on, as -3 still ends in -1.
  const Case kCases[] = {
      {"taken", 0, 0, 0, 1, "raw_path d:\\r.raw"},
      {"request refused", -1, 0, -1, 0, "[Imgtune]RAW reprocessing request fails. Process abort."},
      {"format refused", 0, -3, -1, 1, "[Imgtune]RAW input format fails. Process abort."},
  };
  run([&] {
    for (const Case& c : kCases) {
      ASSERT_EQ(imgtune_register_all(), 0);
      imgtune_set_hooks(&kHooks);
      // The path must exist or the processing stops before the hooks. The 64 bytes are the pitch
      // of 16 times the height of 4.
      put("d:\\r.raw", std::string(64, '\0'));
      put("d:\\p.txt",
          "system.tuning_mode IMG_MODE_VIDEO\nsystem.raw_path d:\\r.raw\nsystem.raw_width 4\n"
          "system.raw_height 4\nsystem.raw_pitch 16\n");
      ASSERT_EQ(imgtune_load(wp(w("d:\\p.txt"))), 0);
      imgtune_set_tool_state(0, 1);
      g_reprocess_answer = c.reprocess;
      g_format_answer = c.format;
      g_reprocess_calls = g_format_calls = 0;
      log_take();
      EXPECT_EQ(imgtune_process_system(), c.result) << c.what;
      const std::string log = log_take();
      EXPECT_EQ(g_reprocess_calls, 1) << c.what;
      EXPECT_EQ(g_format_calls, c.format_calls) << c.what;
      EXPECT_NE(log.find(c.log), std::string::npos) << c.what << ": " << log;
      // The PARAMs are logged only for a processing that went through.
      EXPECT_EQ(log.find("tuning_mode IMG_MODE_VIDEO") != std::string::npos, c.result == 0) << c.what << ": " << log;
      // The hooks are taken out again so that they don't stay set for later tests.
      imgtune_set_hooks(nullptr);
    }
  });
}

TEST(ImgtuneFile, RegistryLimitsAndLookups) {
  run([] {
    ASSERT_EQ(imgtune_init(), 0);
    EXPECT_EQ(imgtune_load(wp(w("d:\\x.txt"))), -1);  // nothing registered
    // Static because the registry keeps the pointers it is given, as the lookup of r63 below
    // shows, and they must outlive this body. The extra element is the one to be refused.
    static IMGTUNE_REG regs[IMGTUNE_MAX_REGS + 1] = {};
    for (unsigned i = 0; i < IMGTUNE_MAX_REGS; ++i) {
      std::snprintf(regs[i].name, sizeof regs[i].name, "r%u", i);
      ASSERT_EQ(imgtune_register_reg(&regs[i]), 0);
    }
    // The first two are completed as system and internal.
    EXPECT_EQ(regs[0].param_count, 13u);
    EXPECT_EQ(regs[1].param_count, 8u);
    log_take();
    EXPECT_EQ(imgtune_register_reg(&regs[IMGTUNE_MAX_REGS]), -1);
    EXPECT_NE(log_take().find("[Imgtune]Exceed maximum REG number"), std::string::npos);
    // With 64 places the names run from r0 to r63, so r64 is the first one unknown.
    EXPECT_EQ(imgtune_find_reg("r63"), &regs[63]);
    EXPECT_EQ(imgtune_find_reg("r64"), nullptr);
    EXPECT_NE(log_take().find("[Imgtune]Unknown REG:r64"), std::string::npos);
    EXPECT_EQ(imgtune_load(wp(w("d:\\missing.txt"))), -1);
    EXPECT_NE(log_take().find("[Imgtune]File open fails!"), std::string::npos);
    // Mode 3 is the last one accepted here; 4 is refused.
    EXPECT_EQ(imgtune_set_still_proc(3, 7), 0);
    EXPECT_EQ(imgtune_set_still_proc(4, 7), -1);
    EXPECT_EQ(imgtune_mode_index("IMG_MODE_HIGH_ISO_STILL"), 3);
    // Mode names are compared with their case, so the lower-case ending is no match.
    EXPECT_EQ(imgtune_mode_index("IMG_MODE_video"), -1);
  });
}

}  // namespace
