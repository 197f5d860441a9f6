// The `t ia2` test command at the command layer: the image-algorithm and
// sensor-image manager entries are stand-ins that keep every command with
// its record bytes, so each option is seen sending the codes and records it
// should; the warp files live in the test's own file API.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel.h"
#include "sim/harness/harness.h"
#include "src/arch/arch.h"
#include "src/img/aaa/aaa_ctrl.h"
#include "src/base/printk.h"
#include "src/comsvc/shell/shell.h"
#include "src/devices/lens.h"
#include "src/devices/sensor.h"
#include "src/devices/sof.h"
#include "src/img/aaa/ae_ctrl.h"
#include "src/img/aaa/awb_algo.h"
#include "src/img/aaa/ia2_exp.h"
#include "src/img/aaa/ia2_services.h"
#include "src/img/aaa/still_limits.h"
#include "src/img/manager/img_algo.h"
#include "src/img/manager/img_ia2.h"
#include "src/img/manager/img_store.h"
#include "src/img/params/calib_af.h"
#include "src/mwcore/mw_registry.h"
#include "tests/fio/mem_fs.h"
#include "tests/support/shell_call.h"

namespace {

// Two separate captures: g_log takes what printk sends out, g_out takes the characters of the
// shell console. A test has to look in the right one, since a command may write to either.
std::string g_log, g_out;
void log_output(const char* s, unsigned n) { g_log.append(s, n); }
// Flushes before copying so that text still buffered in printk is included, then empties the log.
// A check therefore sees what was logged since the previous take, and a second call straight after
// finds nothing old.
std::string log_take() {
  printk_flush();
  std::string t = g_log;
  g_log.clear();
  return t;
}
// Drops NUL and carriage return, so expected console text is written with a bare \n, while
// expected log text keeps its \r\n.
int32_t capture(void*, uint8_t c, int32_t) {
  if (c != 0 && c != '\r') g_out.push_back(static_cast<char>(c));
  return 1;
}
bool has(const std::string& s, const std::string& t) { return s.find(t) != std::string::npos; }

// A command one of the managers was sent, with the first bytes of its
// record (p1's for the image-algorithm codes that take one).
struct Sent {
  uint32_t code;
  mw_arg p1, p2;
  std::vector<uint8_t> bytes;
};
// Emptied by ia2() before a command runs, so g_sent[0] is the first code sent by the latest
// command, not by the test as a whole.
std::vector<Sent> g_sent;

uint8_t g_ctrl[sizeof(img_aaa_ctrl)];  // the 3A enable record the manager keeps
uint32_t g_raw = 0, g_vnc_bits = 0;    // the raw-domain switch, the vignette enable bits
uint16_t (*g_vnc_table)[33 * 33];      // four tables in DRAM

// Manager arguments are integers that may carry an address; this turns one back into a pointer.
// The code sent decides whether that is valid, as some codes pass a plain value in the same place.
template <typename T>
T* ptr(mw_arg a) {
  return reinterpret_cast<T*>(a);
}
// Copies the record while the call is still in progress, so later checks do not depend on the
// caller's buffer staying alive or unchanged.
std::vector<uint8_t> bytes_of(mw_arg a, size_t n) {
  const uint8_t* p = ptr<const uint8_t>(a);
  return std::vector<uint8_t>(p, p + n);
}

// Plays the image-algorithm manager: codes that read fill the caller's record, codes that write
// update g_ctrl, g_raw or g_vnc_bits, so a later command reads back what an earlier one set. An
// unlisted code is still recorded and answered with 0.
int algo_cmd(uint32_t code, mw_arg p1, mw_arg p2) {
  Sent s{code, p1, p2, {}};
  switch (code) {
    // The whole record, as the manager copies it.
    case MW_IA_GET_AAA_CTRL: std::memcpy(ptr<void>(p1), g_ctrl, sizeof g_ctrl); break;
    case MW_IA_SET_AAA_CTRL:
      std::memcpy(g_ctrl, ptr<void>(p1), sizeof g_ctrl);
      // Four bytes are enough for the checks: they are the AE, AWB, AF and ADJ switches in that
      // order, so {1, 1, 0, 1} means that AF alone is off.
      s.bytes = bytes_of(p1, 4);
      break;
    // The two raw-domain codes use p1 differently: the read gets the address of a word to fill,
    // the write gets the new value itself.
    case 0xc5001e13: *ptr<uint32_t>(p1) = g_raw; break;
    case 0xc5001e12: g_raw = static_cast<uint32_t>(p1); break;
    case MW_IA_GET_ADJ_VERSION: {
      // The first three words come back as the trunk, AAA and AF release numbers in the output of
      // "-3a version".
      const uint32_t v[4] = {3, 30, 7, 0};
      std::memcpy(ptr<void>(p1), v, sizeof v);
      break;
    }
    case IMG_ALGO_DZ_GET_INFO: {
      // The ratio has 16 fraction bits: 0x30000 / 0x10000 = 3, which "-dzoom info" prints as
      // 3.000000x.
      const uint32_t v[2] = {120, 0x30000};
      std::memcpy(ptr<void>(p1), v, sizeof v);
      break;
    }
    case IMG_ALGO_DZ_GET_STATUS: {
      // Written as bytes to fix the layout: 16-bit region, 16-bit step, then a 32-bit factor, low
      // byte first. 00 80 01 00 is 0x18000, and 0x18000 / 0x10000 = 1.5.
      const uint8_t v[8] = {1, 0, 5, 0, 0x00, 0x80, 0x01, 0x00};  // region 1, step 5, x1.5
      std::memcpy(ptr<void>(p1), v, sizeof v);
      break;
    }
    // The three zoom records differ in size, so each case copies exactly the length its test
    // compares; a longer copy would make the vector comparison fail.
    case IMG_ALGO_DZ_MOVE: s.bytes = bytes_of(p1, 8); break;
    case IMG_ALGO_DZ_ADV_MOVE: s.bytes = bytes_of(p1, 16); break;
    case IMG_ALGO_DZ_JUMP_STEP: s.bytes = bytes_of(p1, 12); break;
    case MW_IA_VIGNETTE_CAL_CMD:
      // With p1 == 2, p2 points to an array whose first element is the address to fill; with p1 ==
      // 1, p2 points straight at the new bits. Other values of p1, such as 0xfe, leave the bits
      // alone and are just recorded.
      if (p1 == 2) *ptr<uint32_t>(ptr<uintptr_t>(p2)[0]) = g_vnc_bits;
      if (p1 == 1) g_vnc_bits = *ptr<uint32_t>(p2);
      break;
    case MW_IA_SET_WARP: {
      const auto* b = ptr<const uint32_t>(p1);
      s.bytes = bytes_of(p1, 4);  // the phase
      // Must match, member for member, the record the command passes, because the argument is
      // reinterpreted as this type. A change of order or width there has to be repeated here.
      struct Block {
        uint32_t phase;
        const ia2_warp_table* t1;
        const ia2_warp_table* t2;
        uint32_t blend;
      };
      const Block* blk = reinterpret_cast<const Block*>(b);
      s.p2 = blk->blend;  // kept in place of p2 (always 0)
      // Appends 16 header bytes for a table that is present and the single marker 0xee for one
      // that is not. With the 4 phase bytes, two tables give 36 bytes and none gives 6, so the
      // size alone tells the cases apart.
      for (const ia2_warp_table* t : {blk->t1, blk->t2}) {
        if (t == nullptr || t->header == nullptr) {
          s.bytes.push_back(0xee);  // no table
          continue;
        }
        // The grid has to begin right after the header, which is 16 words of 4 bytes, or 64 bytes.
        EXPECT_EQ(t->grid, t->header + 64);
        s.bytes.insert(s.bytes.end(), t->header, t->header + 16);
      }
      break;
    }
    default: break;
  }
  // Pushed after the switch, because the cases above fill in s.bytes and, for a warp, replace
  // s.p2.
  g_sent.push_back(s);
  return 0;
}
// Plays the sensor-image manager. For the vignette read it fills five words at p2, one of flags
// and four table addresses, so g_vnc_table has to point at real memory before a -vnc command runs.
int sensor_cmd(uint32_t code, mw_arg p1, mw_arg p2) {
  Sent s{code, p1, p2, {}};
  if (code == 0xb600105d) {
    uint32_t* b = ptr<uint32_t>(p2);
    b[0] = 0x0101;  // enable 1, shift 1
    // The tables are handed over as bus addresses made by dram_bus(), not as pointers, so the
    // command under test has to map them back before it can read them.
    for (int t = 0; t < 4; ++t) b[1 + t] = dram_bus(g_vnc_table[t]);
  }
  if (code == 0xb6001034) s.bytes = bytes_of(p1, 16);
  g_sent.push_back(s);
  return 0;
}
int no_init() { return 0; }
// Fills just the first entry and the command entry; the rest are null. run() registers this module
// and the next in the cells the command sends to.
const MW_MODULE kAlgo = {no_init, nullptr, nullptr, nullptr, nullptr, algo_cmd, nullptr};
const MW_MODULE kSensor = {no_init, nullptr, nullptr, nullptr, nullptr, sensor_cmd, nullptr};

// Runs t ia2 WORDS... in a shell context whose output the test keeps.
int ia2(std::vector<std::string> words) {
  words.insert(words.begin(), "ia2");
  // The console text and the sent commands start afresh here, but the log does not. A test that
  // checks the log calls log_take() first when earlier messages could satisfy the check.
  g_out.clear();
  g_sent.clear();
  shtest::Console console;
  console.putc = capture;
  return shtest::call([](tsrsh_env* e, int c, char** v) { return test_ia2(e, c, v); }, std::move(words), console);
}

// The codes alone, in the order sent, so that one comparison checks which commands went out, how
// many and in what sequence.
std::vector<uint32_t> codes() {
  std::vector<uint32_t> c;
  for (const Sent& s : g_sent) c.push_back(s.code);
  return c;
}

void run(const std::function<void()>& body) {
  harness::KernelRig rig;
  printk_reset();
  printk_set_output(log_output);
  g_log.clear();
  std::memset(g_ctrl, 0, sizeof g_ctrl);
  g_raw = g_vnc_bits = 0;
  mw_registry_reset();
  memfs::reset_files();
  test_ia2_reset();
  // A failed ASSERT in the lambda below returns from that lambda alone. This flag stays false
  // then, or if the task stops before its end, so run() reports it instead of passing silently.
  bool done = false;
  const sim::RunResult res = rig.run_task([&] {
    int id = -1;
    ASSERT_EQ(mw_module_register_cell(MW_CELL_IMG_ALGO, &kAlgo, &id), 0);
    ASSERT_EQ(mw_module_register_cell(MW_CELL_SENSOR_IMG, &kSensor, &id), 0);
    // Throws away whatever registration logged, so the body begins with an empty log.
    log_take();
    body();
    done = true;
  });
  EXPECT_EQ(res, sim::RunResult::Condition) << rig.report();
  EXPECT_TRUE(done);
}

// Compared for equality, not searched, so adding, renaming or reordering an option in the command
// means changing this text too.
const char kOptionList[] =
    "Usage: t ia2 [OPTION] VALUE...\nSupported options:\n\t-3a: AAA function\n\t-fpn: FPN function\n\t-vnc: "
    "Vignette function\n\t-exp: exposure module\n\t-dzoom: digital zoom control\n\t-warp: warp control\n\t-eis: "
    "DIS/EIS control\n\t-sof: SOF function\n\t-ae: AE function\n\t-awb: AWB function\n\t-adj: ADJ function\n\t-af: "
    "AF control\n\t-lens: lens control\n\t-ssh: slow shutter test\n\t-readout: Sensor phase correction\n";

TEST(Ia2Cmd, DispatcherListsItsOptionsAndAnswersZeroForEveryOptionFound) {
  run([] {
    // -1 is the answer when no option was matched: none given, an unknown one, or one in the wrong
    // case. Once an option is matched the answer is 0, even when it refuses its own arguments.
    EXPECT_EQ(ia2({}), -1);
    EXPECT_EQ(g_out, kOptionList);
    EXPECT_EQ(ia2({"-bogus"}), -1);
    EXPECT_EQ(g_out, kOptionList);
    EXPECT_EQ(ia2({"-3A"}), -1);  // names are case-sensitive
    // An option's own refusal is its usage, not a -1 at the t level.
    EXPECT_EQ(ia2({"-fpn", "bogus"}), 0);
    EXPECT_EQ(g_out,
              "t ia2 -fpn debug [0/1] : Set IA2 & CMD-ext FPN debug msg\n"
              "t ia2 -fpn error_handle [0/1] : Set CMD-ext FPN error handle\n");
    EXPECT_EQ(ia2({"-sof", "bogus"}), 0);
    EXPECT_TRUE(has(g_out, "t ia2 -sof op_mode [0|1] : Set sof operation mode; 0: Normal(2D) 1: S3D\n")) << g_out;
  });
}

TEST(Ia2Cmd, ThreeASwitches) {
  run([] {
    ASSERT_EQ(ia2({"-3a", "on"}), 0);
    // The control record is read, changed and written back whole, so the fields behind the four
    // switches keep their values.
    EXPECT_EQ(codes(), (std::vector<uint32_t>{MW_IA_GET_AAA_CTRL, MW_IA_SET_AAA_CTRL}));
    EXPECT_EQ(g_sent[1].bytes, (std::vector<uint8_t>{1, 1, 1, 1}));
    log_take();
    ia2({"-3a", "info"});
    EXPECT_EQ(log_take(), "ae :on\r\nawb:on\r\naf :on\r\nadj:on\r\n");
    ia2({"-3a", "1", "1", "0", "1"});  // only the AF stops
    EXPECT_EQ(g_sent.back().bytes, (std::vector<uint8_t>{1, 1, 0, 1}));
    ia2({"-3a", "off"});
    EXPECT_EQ(g_sent.back().bytes, (std::vector<uint8_t>{0, 0, 0, 0}));
    // "raw" takes no value: it reads the switch and writes the opposite, so the first call gives 1
    // and the second gives 0.
    ia2({"-3a", "raw"});
    EXPECT_EQ(g_raw, 1u);
    EXPECT_EQ(g_sent.back().code, 0xc5001e12u);
    EXPECT_TRUE(has(log_take(), "aaa_raw:on"));
    ia2({"-3a", "raw"});
    EXPECT_EQ(g_raw, 0u);
    EXPECT_TRUE(has(log_take(), "aaa_raw:off"));
    ia2({"-3a", "version"});
    EXPECT_EQ(g_out, "trunk: 3\naaa_release_num: 30\naf_release_num: 7\n");
    // No word, a word it does not know, help: the usage, nothing written.
    for (const char* w : {"", "bogus", "--help"}) {
      std::vector<std::string> words{"-3a"};
      if (*w) words.push_back(w);
      ia2(words);
      EXPECT_EQ(codes(), (std::vector<uint32_t>{MW_IA_GET_AAA_CTRL})) << w;
      EXPECT_TRUE(has(g_out, "Usage: t ia2 -3a  [on|off]:\tturn on/off 3A\n")) << w;
    }
  });
}

TEST(Ia2Cmd, FpnExposureAndSofSwitches) {
  run([] {
    calib_af_reset();
    // Any non-zero value is stored as 1: 5 and 7 both end up as 1. "debug" sets two flags
    // together, one in the fpn record and one for the command extension, and both have to follow
    // when it is cleared.
    ia2({"-fpn", "debug", "5"});
    EXPECT_EQ(fpn.debug, 1u);
    EXPECT_EQ(fpn_cmd_debug, 1u);
    ia2({"-fpn", "error_handle", "7"});
    EXPECT_EQ(fpn_cmd_error_handle, 1u);
    ia2({"-fpn", "debug", "0"});
    EXPECT_EQ(fpn.debug, 0u);
    EXPECT_EQ(fpn_cmd_debug, 0u);

    ia2({"-exp", "debug", "1"});
    EXPECT_EQ(ia2_exp.verbose, 1u);
    // Turned off again, like the lock below, because ia2_exp is a global that run() does not
    // itself reset.
    ia2({"-exp", "debug", "0"});
    ia2({"-exp", "ss_style", "1"});
    EXPECT_EQ(ia2_exp_ss_style, 1);
    ia2({"-exp", "lock", "1"});
    EXPECT_EQ(ia2_exp.locked, 1u);
    ia2({"-exp", "lock", "0"});
    ia2({"-exp", "info"});
    EXPECT_TRUE(has(log_take(), "Video\r\n\tAGC=0, Shutter=0, IRIS=0, dgain=0\r\nVideo initial setting\r\n"));
    EXPECT_EQ(ia2({"-exp", "set", "1", "2"}), 0);  // too few values: the usage
    EXPECT_TRUE(has(g_out, "t ia2 -exp set [mode][agc][shutter][iris][dgain] : Set specified parameter\n"));

    ia2({"-sof", "distance", "40"});
    EXPECT_EQ(sof_cfg.offset1, 40u);
    ia2({"-sof", "distance_s3d", "12"});
    EXPECT_EQ(sof_cfg.offset2, 12u);
  });
}

// The AE and AWB words with a missing, unknown, non-numeric or
// out-of-range argument: the option's usage line, and neither the records
// the words set nor the 3A control are touched.
TEST(Ia2Cmd, AeAndAwbWordsRefuseBadArgumentsAndChangeNothing) {
  run([] {
    const char kAe[] =
        "\tt ia2 -ae [video|still|scene [video|still [n]]|max|test n count|vagc|luma|info|flicker "
        "[auto|50|60]|on|off]\n";
    const char kAwb[] =
        "\tt ia2 -awb [video|still|info|gl_dgain [value]|luma|skip [frames]|prt [0..20]|y|dump|on|off]\n";
    // Starting values chosen so that a stray write shows up: the checks after each refused command
    // expect exactly these numbers.
    ae_state.sweep_mode = 1;
    ae_state.sweep_count = 9;
    ae_ctl.debug = 0;
    ae_still_cfg.debug_still = 0;
    img_store.gain.global_gain = 1024;
    awb_ctl.skip_override = 5;
    // One refused command line and the usage it must print. Several rows sit just past a limit:
    // 256 for an 8-bit mode, 65536 for a 16-bit count or gain, 32768 for a signed 16-bit skip, 21
    // for a print range ending at 20. Others have trailing letters, as in "1x", or one word too
    // many.
    struct Case {
      std::vector<std::string> words;
      const char* usage;
    } cases[] = {
        {{"-ae"}, kAe},
        {{"-ae", "bogus"}, kAe},
        {{"-ae", "test"}, kAe},
        {{"-ae", "test", "4"}, kAe},
        {{"-ae", "test", "x4", "1"}, kAe},
        {{"-ae", "test", "4", "1x"}, kAe},
        {{"-ae", "test", "256", "1"}, kAe},
        {{"-ae", "test", "4", "65536"}, kAe},
        {{"-ae", "test", "-4", "1"}, kAe},
        {{"-ae", "video", "1"}, kAe},
        {{"-ae", "still", "1"}, kAe},
        {{"-ae", "scene", "other"}, kAe},
        {{"-ae", "scene", "video", "x"}, kAe},
        {{"-ae", "scene", "video", "65535"}, kAe},
        {{"-ae", "flicker", "55"}, kAe},
        {{"-ae", "flicker", "50", "60"}, kAe},
        {{"-ae", "on", "1"}, kAe},
        {{"-ae", "off", "0"}, kAe},
        {{"-awb"}, kAwb},
        {{"-awb", "bogus"}, kAwb},
        {{"-awb", "gl_dgain", "x"}, kAwb},
        {{"-awb", "gl_dgain", "0"}, kAwb},
        {{"-awb", "gl_dgain", "65536"}, kAwb},
        {{"-awb", "gl_dgain", "-1"}, kAwb},
        {{"-awb", "gl_dgain", "5", "6"}, kAwb},
        {{"-awb", "skip", "1x"}, kAwb},
        {{"-awb", "skip", "-1"}, kAwb},
        {{"-awb", "skip", "32768"}, kAwb},
        {{"-awb", "prt"}, kAwb},
        {{"-awb", "prt", "21"}, kAwb},
        {{"-awb", "prt", "a"}, kAwb},
        {{"-awb", "luma", "1"}, kAwb},
        {{"-awb", "on", "1"}, kAwb},
        {{"-awb", "off", "0"}, kAwb},
    };
    for (const Case& c : cases) {
      std::string line;
      // Joins the words into the trace text, so a failure names the command line that caused it.
      for (const std::string& w : c.words) line += w + " ";
      SCOPED_TRACE(line);
      ia2(c.words);
      EXPECT_EQ(g_out, c.usage);
      // Reads are allowed here; what must not appear is one of the two codes that would change the
      // 3A control or the flicker setting.
      for (uint32_t code : codes()) EXPECT_NE(code, uint32_t(MW_IA_SET_AAA_CTRL));
      for (uint32_t code : codes()) EXPECT_NE(code, uint32_t(MW_IA_SET_FLICKER));
      EXPECT_EQ(ae_state.sweep_mode, 1);
      EXPECT_EQ(ae_state.sweep_count, 9);
      EXPECT_EQ(ae_ctl.debug, 0);
      EXPECT_EQ(ae_still_cfg.debug_still, 0);
      EXPECT_EQ(img_store.gain.global_gain, 1024);
      EXPECT_EQ(awb_ctl.skip_override, 5);
    }
    // The same words with good arguments do set them.
    ia2({"-ae", "test", "4", "2"});
    EXPECT_EQ(ae_state.sweep_mode, 4);
    EXPECT_EQ(ae_state.sweep_count, 2);
    ia2({"-awb", "gl_dgain", "2048"});
    EXPECT_EQ(img_store.gain.global_gain, 2048);
    ia2({"-awb", "skip", "0"});
    EXPECT_EQ(awb_ctl.skip_override, 0);
    // Puts the globals back so that the values set here do not carry over into another test.
    ae_state.sweep_mode = 0;
    img_store.gain.global_gain = 1024;
    awb_ctl.skip_override = -1;
  });
}

TEST(Ia2Cmd, DigitalZoomRecords) {
  run([] {
    ia2({"-dzoom", "2", "1", "1"});  // stop, whatever speed and distance say
    EXPECT_EQ(g_sent.back().code, IMG_ALGO_DZ_STOP);
    ia2({"-dzoom", "0", "3", "300"});
    EXPECT_EQ(g_sent.back().code, IMG_ALGO_DZ_MOVE);
    // The record is a 16-bit direction, a 16-bit speed and a 32-bit distance, low byte first: 300
    // is 0x12c, stored as 2c 01 00 00.
    EXPECT_EQ(g_sent.back().bytes, (std::vector<uint8_t>{0, 0, 3, 0, 0x2c, 1, 0, 0}));
    // Further values turn a plain move into the advanced one. The negative shift is stored in
    // two's complement: -65536 is 0xffff0000, hence the bytes 00 00 ff ff.
    ia2({"-dzoom", "1", "5", "10", "-65536", "7"});
    EXPECT_EQ(g_sent.back().code, IMG_ALGO_DZ_ADV_MOVE);
    EXPECT_EQ(g_sent.back().bytes, (std::vector<uint8_t>{1, 0, 5, 0, 10, 0, 0, 0, 0, 0, 0xff, 0xff, 7, 0, 0, 0}));
    ia2({"-dzoom", "jump", "9", "4", "5"});
    EXPECT_EQ(g_sent.back().bytes, (std::vector<uint8_t>{9, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0}));
    ia2({"-dzoom", "jump", "9", "4"});  // shifts only with both given
    EXPECT_EQ(g_sent.back().bytes, (std::vector<uint8_t>{9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // A speed that is not a number stops the command before any move is sent, and the usage is
    // printed instead.
    ia2({"-dzoom", "0", "x", "1"});
    EXPECT_EQ(g_sent.size(), 4u);  // the four reads only
    EXPECT_TRUE(has(g_out, "Usage: t ia2 -dzoom")) << g_out;
    ia2({"-dzoom", "info"});
    EXPECT_EQ(g_out, "total steps: 120\nmax ratio: 3.000000x\n");
    ia2({"-dzoom", "status"});
    EXPECT_EQ(g_out, "current step: 5\ncurrent zoom factor: 1.500000\ndigital region: 1\n");
  });
}

// The test warp file as it should be: the header, then 47 rows of 63
// entries {dx, dy}.
std::vector<uint8_t> reference_warp() {
  std::vector<uint8_t> f;
  // Writes low byte first by shifting, so the expected bytes do not depend on the byte order of
  // the machine running the test.
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) f.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto put16 = [&](int v) {
    f.push_back(static_cast<uint8_t>(v & 0xff));
    f.push_back(static_cast<uint8_t>((v >> 8) & 0xff));
  };
  // Sixteen words make the 64-byte header. The 63 and 47 are the columns and rows that the loops
  // below run over.
  for (uint32_t v : {0x20100209u, 63u, 47u, 64u, 64u, 4000u, 3000u, 0u, 0u, 4000u, 3000u, 2u, 1u, 0u, 0u, 0u}) put32(v);
  for (int r = 0; r < 47; ++r) {
    for (int c = 0; c < 63; ++c) {
      // For r = 0, c = 0: a = -23 x 529 = -12167, giving dx = 4055, and b = -23 x 961 = -22103,
      // giving dy = 1381. The largest magnitude is 20631 / 3 = 6877, at column 62 of the first and
      // last rows, so every entry fits in a signed 16-bit value.
      const int a = (c - 23) * (r - 23) * (r - 23), b = (r - 23) * (c - 31) * (c - 31);
      put16(a < 0 ? -a / 3 : -(a / 3));  // divided by -3, truncating toward zero
      put16(b < 0 ? -b / 16 : -(b / 16));
    }
  }
  return f;
}

TEST(Ia2Cmd, WarpTestTableWrittenAndSentToBothPipes) {
  run([] {
    ASSERT_EQ(ia2({"-warp", "1"}), 0);
    const auto it = memfs::g_files.find("l:\\test.warp");
    ASSERT_NE(it, memfs::g_files.end());
    const std::vector<uint8_t> want = reference_warp();
    // 64 header bytes plus 47 x 63 entries of 4 bytes is 11908. Checked before the contents, so a
    // wrong size is reported as such.
    ASSERT_EQ(want.size(), static_cast<size_t>(IA2_TEST_WARP_BYTES));
    EXPECT_EQ(it->second, want);
    // For each pipe the grid is set first and the warp second, with pipe 0 completed before pipe
    // 1.
    ASSERT_EQ(codes(),
              (std::vector<uint32_t>{MW_IA_SET_WARP_GRID, MW_IA_SET_WARP, MW_IA_SET_WARP_GRID, MW_IA_SET_WARP}));
    EXPECT_EQ(g_sent[0].p1, 0u);
    EXPECT_EQ(g_sent[2].p1, 1u);
    // Entries 1 and 3 are the two warp records: 4 bytes of phase, then 16 header bytes of each
    // table. Table 1 therefore starts at byte 4 and table 2 at byte 20.
    for (int i : {1, 3}) {
      const std::vector<uint8_t>& b = g_sent[i].bytes;
      ASSERT_EQ(b.size(), 4u + 32u);
      EXPECT_EQ(b[0], i == 1 ? 0 : 1);                                           // the phase
      EXPECT_TRUE(std::equal(want.begin(), want.begin() + 16, b.begin() + 4));   // table 1
      EXPECT_TRUE(std::equal(want.begin(), want.begin() + 16, b.begin() + 20));  // table 2: the same
      EXPECT_EQ(g_sent[i].p2, 0x10000u);                                         // blend 1.0
    }
    log_take();
    // Again: the file is there and already loaded.
    ia2({"-warp", "1"});
    const std::string log = log_take();
    EXPECT_TRUE(has(log, "l:\\test.warp exist. No need to generate.")) << log;
    EXPECT_TRUE(has(log, "Warp 1 l:\\test.warp remains the same. No need to reload.")) << log;
    // Zero switches the warp off by the same four commands: both tables are absent, seen as two
    // 0xee markers, and the blend is 0.
    ia2({"-warp", "0"});
    ASSERT_EQ(codes().size(), 4u);
    EXPECT_EQ(g_sent[1].bytes, (std::vector<uint8_t>{0, 0, 0, 0, 0xee, 0xee}));
    EXPECT_EQ(g_sent[1].p2, 0u);
  });
}

TEST(Ia2Cmd, WarpTwoFilesBlendAndRefusals) {
  run([] {
    // Just a 64-byte header and a few grid bytes, each file filled with its own value, so a single
    // byte of the record tells which file a table came from.
    std::vector<uint8_t> a(64 + 16, 0xa1), b(64 + 32, 0xb2);
    memfs::g_files["a.warp"] = a;
    memfs::g_files["b.warp"] = b;
    ASSERT_EQ(ia2({"-warp", "a.warp", "b.warp", "0.5", "2"}), 0);
    ASSERT_EQ(codes().size(), 4u);
    EXPECT_EQ(g_sent[0].p2, 2u);  // quality
    // The blend has 16 fraction bits: 0.5 x 0x10000 = 0x8000.
    EXPECT_EQ(g_sent[1].p2, 0x8000u);
    EXPECT_EQ(g_sent[1].bytes[4], 0xa1);
    EXPECT_EQ(g_sent[1].bytes[20], 0xb2);
    log_take();
    // A blend above 1 is refused, not clamped: nothing is sent to either pipe.
    ia2({"-warp", "a.warp", "b.warp", "1.2", "0"});
    EXPECT_TRUE(codes().empty());
    EXPECT_TRUE(has(log_take(), "blend 1.200000 > 1"));
    // One missing file is enough to refuse the pair, even though the first table is already
    // loaded.
    ia2({"-warp", "a.warp", "missing.warp", "1", "0"});
    EXPECT_TRUE(codes().empty());
    std::string log = log_take();
    EXPECT_TRUE(has(log, "ff_fopen missing.warp fail.")) << log;
    EXPECT_TRUE(has(log, "Cannot load warp table a.warp and missing.warp.")) << log;
    // A name longer than the 63 characters a slot holds is refused, the
    // slot untouched.
    const std::string longname(100, 'n');
    // The file does exist under the long name, so the failure has to come from the length of the
    // name and not from a missing file.
    memfs::g_files[longname] = a;
    ia2({"-warp", longname, "", "1", "0"});
    EXPECT_TRUE(codes().empty());
    log = log_take();
    EXPECT_TRUE(has(log, "ff_fopen " + longname + " fail.")) << log;
    // The "remains the same" message proves that slot 1 still holds a.warp after the refused loads
    // above.
    ia2({"-warp", "a.warp", "", "1", "0"});
    EXPECT_TRUE(has(log_take(), "Warp 1 a.warp remains the same. No need to reload."));
    ia2({"-warp", "a.warp", "b.warp", "x", "0"});
    EXPECT_TRUE(codes().empty());
    EXPECT_TRUE(has(g_out, "0: WARP_QLTY_HIGH  1: WARP_QLTY_NORMAL  2: WARP_QLTY_LOW")) << g_out;
  });
}

TEST(Ia2Cmd, ReadoutValueHexOrDecimal) {
  run([] {
    std::vector<uint8_t> rec[2];
    int n = 0;
    // 0x1F and 31 are the same number, so both spellings must give identical 16-byte records, with
    // the value in byte 12.
    for (const char* v : {"0x1F", "31"}) {
      ASSERT_EQ(ia2({"-readout", v}), 0);
      ASSERT_EQ(codes(), (std::vector<uint32_t>{0xb6001034u}));
      EXPECT_EQ(g_sent[0].p2, 0u);
      rec[n++] = g_sent[0].bytes;
      EXPECT_TRUE(has(log_take(), "set sensor_readout_mode to 0x0001F"));
    }
    EXPECT_EQ(rec[0], rec[1]);
    EXPECT_EQ(rec[0][12], 0x1f);
    // White space after the 0x prefix is skipped and reading stops at the first character that is
    // not a hex digit, so this odd word yields 2.
    ia2({"-readout", "0x\t 2g"});
    EXPECT_EQ(g_sent[0].bytes[12], 2);
  });
}

TEST(Ia2Cmd, VignetteEnableBitsAndTables) {
  run([] {
    VP blk = nullptr;
    // Room for four tables of 33 x 33 16-bit entries, 8712 bytes, taken from the simulated kernel
    // because sensor_cmd() has to give out bus addresses for them.
    ASSERT_EQ(pget_mpl(1, 4 * 33 * 33 * 2, &blk), E_OK);
    g_vnc_table = static_cast<uint16_t(*)[33 * 33]>(blk);
    // Still is bit 1 and video is bit 0 of the enable word. Through the next calls it goes 0, 2,
    // 3, 1: still on, video on, still off, and each change leaves the other bit as it was.
    ia2({"-vnc", "s", "1"});
    EXPECT_EQ(g_vnc_bits, 2u);
    ASSERT_FALSE(g_sent.empty());
    EXPECT_EQ(g_sent[0].code, 0xb600105du);
    EXPECT_EQ(g_sent[0].p1, 1u);  // still
    log_take();
    ia2({"-vnc", "x", "1"});  // an unknown mode goes on as video
    EXPECT_TRUE(has(log_take(), "Error: Unknown mode"));
    EXPECT_EQ(g_vnc_bits, 3u);
    ia2({"-vnc", "s", "0"});
    EXPECT_EQ(g_vnc_bits, 1u);
    // With no enable word the usage is printed; the mode alone is not a command.
    ia2({"-vnc", "v"});
    EXPECT_TRUE(has(g_out, "Usage: t img -vnc [mode] [enable] : test vignette function\n"));
    // Column 0 holds 2000 and the other columns 100, so row and column averages come out different
    // and cannot be mistaken for each other.
    for (int t = 0; t < 4; ++t)
      for (int i = 0; i < 33 * 33; ++i) g_vnc_table[t][i] = static_cast<uint16_t>(i % 33 == 0 ? 2000 : 100);
    ia2({"-vnc", "v", "col_avg"});
    EXPECT_EQ(g_sent[1].code, MW_IA_VIGNETTE_CAL_CMD);
    EXPECT_EQ(g_sent[1].p1, 0xfeu);
    const std::string log = log_take();
    // Column 0 sums to 66,000, which wraps in 16 bits to 464: 14.
    EXPECT_TRUE(has(log, "----- BLUE Column average -----\r\n  14  100  100 ")) << log;
    ia2({"-vnc", "v", "row_avg"});
    // Each row: 2000 + 32 x 100 = 5200, 157.
    EXPECT_TRUE(has(log_take(), "----- RED Row average -----\r\n 157  157 "));
  });
}

}  // namespace

namespace {

// The lens operations a -lens word calls, with their values.
std::vector<std::string> g_lens;
// Turns a lens call into a short text with its arguments, so a test can compare the operations
// called, their order and their values in one go.
void note(const std::string& what) { g_lens.push_back(what); }
int l_zoom_in(uint32_t speed, uint32_t steps) {
  note("zi " + std::to_string(speed) + " " + std::to_string(steps));
  return 0;
}
int l_focus_near(uint32_t speed, uint32_t steps) {
  note("fn " + std::to_string(speed) + " " + std::to_string(steps));
  return 0;
}
// The same operation serves both motors: "zpi" arrives with motor 1 and "fpi" with motor 2.
int l_set_pi(uint32_t motor, uint32_t on) {
  note("pi " + std::to_string(motor) + " " + std::to_string(on));
  return 0;
}
int l_mshutter(uint32_t a) {
  note("sh " + std::to_string(a));
  return 0;
}
int l_init(const uint32_t* t) {
  note("init " + std::to_string(t[0]) + " " + std::to_string(t[1]) + " " + std::to_string(t[2]));
  return 0;
}
// One entry with two uses, told apart by b. When b is 0, a is the address of a calibration record;
// otherwise a is a plain value and b is the address of a word that is both read and written.
int l_calib2(uint32_t cmd, uintptr_t a, uintptr_t b) {
  if (b == 0) {  // a calibration run: the record
    const lens_cal_param* p = reinterpret_cast<const lens_cal_param*>(a);
    note("cal " + std::to_string(cmd) + " " + std::to_string(p->p2) + " " + std::to_string(p->p3) + " " +
         std::to_string(p->value));
    return 0;
  }
  uintptr_t* v = reinterpret_cast<uintptr_t*>(b);
  note("iot " + std::to_string(cmd) + " " + std::to_string(a) + " " + std::to_string(*v));
  *v = 99;
  return 0;
}

TEST(Ia2Cmd, LensWordsCallTheirOperations) {
  run([] {
    // Operations not assigned below stay null. The zck and fck rows expect no recorded call at
    // all.
    LENS_OPS ops{};
    ops.zoom_in = l_zoom_in;
    ops.focus_near = l_focus_near;
    ops.focus_set_pi = l_set_pi;
    ops.mshutter = l_mshutter;
    ops.init = l_init;
    ops.af_calib2 = l_calib2;
    ASSERT_EQ(lens_register(&ops), 0);
    // The file reads "key shmsg 42". A calibration that asks for the category "shmsg" gets 42,
    // while one that asks for another category gets 0.
    memfs::g_files["d:\\cat.txt"] = {'k', 'e', 'y', ' ', 's', 'h', 'm', 's', 'g', ' ', '4', '2'};
    // Several values are too wide on purpose, to show what survives: 65541 is 0x10005 and arrives
    // as 5, 65539 arrives as 3, 257 as 1 and 258 as 2.
    const struct {
      std::vector<std::string> words;
      std::vector<std::string> calls;
    } kCases[] = {
        {{"zi", "65541", "30"}, {"zi 5 30"}},  // the speed's low 16 bits
        {{"fn", "2", "7"}, {"fn 2 7"}},
        {{"zpi", "257"}, {"pi 1 1"}},
        {{"fpi", "0"}, {"pi 2 0"}},
        {{"sh", "258"}, {"sh 2"}},
        {{"init", "1", "2", "65539"}, {"init 1 2 3"}},
        {{"zck"}, {}},
        {{"fck"}, {}},
        {{"cal", "3", "10", "20", "1"}, {"cal 3 10 20 42"}},  // index 1: "shmsg"
        {{"cal", "3", "10", "20", "0"}, {"cal 3 10 20 0"}},   // the file names another category
        {{"cal", "3", "10", "20", "12"}, {"cal 3 10 20 0"}},  // no such index
        {{"iot", "4", "5", "6"}, {"iot 4 5 6"}},
    };
    for (const auto& c : kCases) {
      // ia2() does not clear this list, so it is emptied here before each row.
      g_lens.clear();
      std::vector<std::string> words{"-lens"};
      words.insert(words.end(), c.words.begin(), c.words.end());
      EXPECT_EQ(ia2(words), 0) << c.words[0];
      EXPECT_EQ(g_lens, c.calls) << c.words[0];
    }
    // 99 is what l_calib2() wrote back through its pointer, so the command prints the word after
    // the call and not the 6 it was given.
    EXPECT_TRUE(has(log_take(), "val: 99"));
    g_lens.clear();
    ia2({"-lens", "bogus"});
    EXPECT_TRUE(g_lens.empty());
    EXPECT_TRUE(has(g_out, "\tcal:   Calibrate lens\n")) << g_out;
    lens_clear();
  });
}

}  // namespace

namespace {

uint16_t g_fps = 30;
std::vector<uint32_t> g_shutters;
// Zeroes the whole status and sets just the frame rate, so the shutter index the test expects
// follows from g_fps and the upsampling rate.
int s_status(sensor_status* out) {
  *out = sensor_status{};
  out->mode_fps = g_fps;
  return 0;
}
int s_shutter(uint32_t context, uint32_t index) {
  EXPECT_EQ(context, 0u);
  g_shutters.push_back(index);
  return 0;
}
std::vector<std::vector<uint32_t>> g_upsample;  // the recorder's {1, upsmp} records
// Keeps two words of the one code the test looks at; other recorder commands are accepted with 0
// and not kept.
int rec_cmd(uint32_t code, mw_arg, mw_arg p2) {
  if (code == 0xba001061) {
    const uint32_t* r = reinterpret_cast<const uint32_t*>(p2);
    g_upsample.push_back({r[0], r[1]});
  }
  return 0;
}
const MW_MODULE kRecorder = {no_init, nullptr, nullptr, nullptr, nullptr, rec_cmd, nullptr};

TEST(Ia2Cmd, SlowShutterStepTest) {
  run([] {
    SENSOR_OPS ops{};
    ops.get_status = s_status;
    ops.set_shutter = s_shutter;
    ASSERT_EQ(sensor_register(&ops), 0);
    int id = -1;
    // The slow shutter test also talks to the recorder, which run() does not register, so it is
    // added here before the first command.
    ASSERT_EQ(mw_module_register_cell(MW_CELL_RECORDER, &kRecorder, &id), 0);
    // The indices fit 128 steps per doubling of the rate: 60 fps gives 1140, 30 gives 1012 and 15
    // gives 884. Upsampling by 2 at 30 fps lands on 884, while 4 and 0 stay at 1012. The repeated
    // first row shows that a second run gives the same result as the first.
    const struct {
      uint16_t fps;
      const char* upsmp;
      uint32_t index;
    } kCases[] = {{30, "2", 884}, {30, "2", 884}, {60, "1", 1140}, {30, "4", 1012}, {30, "0", 1012}};
    for (const auto& c : kCases) {
      g_fps = c.fps;
      g_shutters.clear();
      g_upsample.clear();
      // The four switches are turned on beforehand, so finding them at 0 afterwards proves that
      // the command itself stopped the 3A.
      g_ctrl[0] = g_ctrl[1] = g_ctrl[2] = g_ctrl[3] = 1;
      log_take();
      EXPECT_EQ(ia2({"-ssh", c.upsmp}), 0);
      EXPECT_EQ(g_shutters, std::vector<uint32_t>{c.index}) << c.fps << " " << c.upsmp;
      ASSERT_EQ(g_upsample.size(), 1u);
      // The recorder gets the rate as typed, even for 4 and 0, where the shutter index is not
      // lowered.
      EXPECT_EQ(g_upsample[0], (std::vector<uint32_t>{1, static_cast<uint32_t>(atoi(c.upsmp))}));
      EXPECT_EQ(std::vector<uint8_t>(g_ctrl, g_ctrl + 4), (std::vector<uint8_t>{0, 0, 0, 0}));  // 3A off
      const std::string log = log_take();
      EXPECT_TRUE(has(log, "test_ia2_ssh start")) << log;
      EXPECT_TRUE(has(log, "ssh_idx " + std::to_string(c.index) + ";")) << log;
      EXPECT_TRUE(has(log, "test_ia2_ssh end")) << log;
    }
    // Without a rate the command just prints its usage, and the shutter must not be touched.
    g_shutters.clear();
    EXPECT_EQ(ia2({"-ssh"}), 0);
    EXPECT_TRUE(g_shutters.empty());
    EXPECT_EQ(g_out, "t ia2 -ssh [upsmp] : Set slow shutter with upsampling rate upsmp.\n");
    sensor_clear();
  });
}

}  // namespace
