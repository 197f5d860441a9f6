// t is2 -dzoom and -warp at the sensor-image component's entry (a stand-in
// that keeps each command with its block): the zoom ratio in Q16.16, the
// warp files loaded once into pool 1 and the warp engine's two blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel.h"
#include "sim/harness/harness.h"
#include "src/arch/arch.h"
#include "src/base/printk.h"
#include "src/comsvc/shell/shell.h"
#include "src/comsvc/testcmd/is2_test.h"
#include "src/fio/fs/ff.h"
#include "tests/fio/mem_fs.h"
#include "tests/support/shell_call.h"

namespace {

std::string g_log, g_out;
void log_output(const char* s, unsigned n) { g_log.append(s, n); }
std::string log_take() {
  printk_flush();
  std::string t = g_log;
  g_log.clear();
  return t;
}
int32_t capture(void*, uint8_t c, int32_t) {
  if (c != 0 && c != '\r') g_out.push_back(static_cast<char>(c));
  return 1;
}
bool has(const std::string& s, const std::string& t) { return s.find(t) != std::string::npos; }

// A warp block as sent, with the heads and data of the two records it
// points at (empty for a null record).
struct Sent {
  uint32_t code;
  uintptr_t p1, p2;
  uint32_t blk[6];
  std::vector<uint8_t> rec[2];
};
std::vector<Sent> g_sent;

int fake_cmd(uint32_t code, uintptr_t p1, uintptr_t p2) {
  Sent s{code, p1, p2, {}, {}};
  if (code == 0xb60010e2) {
    std::memcpy(s.blk, reinterpret_cast<const void*>(p2), sizeof s.blk);
    for (int i = 0; i < 2; ++i) {
      const uint8_t* r = static_cast<const uint8_t*>(dram_ptr(s.blk[1 + i]));
      if (s.blk[1 + i] == 0 || r == nullptr) continue;
      s.rec[i].assign(r, r + 52);
      uint32_t data = 0;
      std::memcpy(&data, r + 64, 4);
      const uint8_t* d = static_cast<const uint8_t*>(dram_ptr(data));
      if (d != nullptr) s.rec[i].insert(s.rec[i].end(), d, d + 4);  // the first data bytes
    }
  }
  g_sent.push_back(s);
  return 0;
}
std::vector<uint32_t> g_masks, g_stats;
int fake_sc(uint32_t a, uint32_t b, uint32_t c) {
  EXPECT_TRUE(a == b && b == c);
  g_stats.push_back(a);
  return 0;
}
int fake_mask(uint32_t m) {
  g_masks.push_back(m);
  return 0;
}
// An IDSP update as handed over: its record and the buffer's bytes then.
struct Update {
  uint8_t rec[12];
  std::vector<uint8_t> data;
};
std::vector<Update> g_updates;
int fake_update(const void* rec) {
  Update u{};
  std::memcpy(u.rec, rec, sizeof u.rec);
  uint32_t addr = 0, size = 0;
  std::memcpy(&addr, u.rec + 4, 4);
  std::memcpy(&size, u.rec + 8, 4);
  const uint8_t* d = static_cast<const uint8_t*>(dram_ptr(addr));
  if (d != nullptr) u.data.assign(d, d + size);
  g_updates.push_back(u);
  return 0;
}
std::vector<std::vector<int32_t>> g_evals;
int fake_eval(const int32_t rec[9]) {
  g_evals.emplace_back(rec, rec + 9);
  return 0;
}
// The verification calls as made: the call, its values and the calling
// task's path mode then.
std::vector<std::string> g_iso;
void iso_call(const std::string& what) {
  ID tid = 0;
  (void)get_tid(&tid);
  g_iso.push_back(what + " mode " + std::to_string(fs_get_task_codemode(tid)));
}
void fake_lowiso_dump() { iso_call("lowiso_dump"); }
int fake_lowiso_exec() {
  iso_call("lowiso_exec");
  return 0;
}
void fake_lowiso_debug(uint8_t m) { iso_call("lowiso_debug " + std::to_string(m)); }
void fake_highiso_dump() { iso_call("highiso_dump"); }
int fake_highiso_prepare() {
  iso_call("highiso_exec_prepare");
  return -1;
}
int fake_highiso_exec() {
  iso_call("highiso_exec");
  return 0;
}
int fake_highiso_debug(uint32_t a, uint32_t b) {
  iso_call("highiso_debug " + std::to_string(a) + " " + std::to_string(b));
  return 0;
}
const is2_test_ops kOps = {fake_cmd,          nullptr,
                           nullptr,           nullptr,
                           nullptr,           fake_lowiso_dump,
                           fake_lowiso_exec,  fake_lowiso_debug,
                           fake_highiso_dump, fake_highiso_prepare,
                           fake_highiso_exec, fake_highiso_debug,
                           fake_sc,           fake_mask,
                           fake_update,       fake_eval};

int is2(std::vector<std::string> words) {
  words.insert(words.begin(), "is2");
  g_out.clear();
  g_sent.clear();
  shtest::Console console;
  console.putc = capture;
  return shtest::call([](tsrsh_env* e, int c, char** v) { return test_is2(e, c, v); }, std::move(words), console);
}

void run(const std::function<void()>& body) {
  harness::KernelRig rig;
  printk_reset();
  printk_set_output(log_output);
  g_log.clear();
  memfs::reset_files();
  is2_test_reset();
  is2_test_set_ops(&kOps);
  bool done = false;
  const sim::RunResult res = rig.run_task([&] {
    body();
    done = true;
  });
  is2_test_set_ops(nullptr);
  EXPECT_EQ(res, sim::RunResult::Condition) << rig.report();
  EXPECT_TRUE(done);
}

// A warp file: 52 head bytes of `head`, then data bytes of `data`.
std::vector<uint8_t> warp_file(uint8_t head, uint8_t data, size_t n) {
  std::vector<uint8_t> f(52 + n, data);
  std::memset(f.data(), head, 52);
  return f;
}

TEST(Is2Warp, DecimalOrHexNumbers) {
  const struct {
    const char* text;
    uint32_t value, pos;
  } kCases[] = {{"0x1ffff", 131071, 7},
                {"1ffffh", 131071, 6},
                {"131071", 131071, 6},
                {"0X10", 0, 4} /* only a small x marks hex */,
                {"x", 0, 1},
                {"", 0xffffffff, 0},
                {",,", 0xffffffff, 2},
                {"12,34", 12, 3},
                {"0xAbC", 0xabc, 5},
                {"7 8", 7, 2}};
  for (const auto& c : kCases) {
    uint32_t pos = 0;
    EXPECT_EQ(parse_dec_hex_number(c.text, &pos), c.value) << c.text;
    EXPECT_EQ(pos, c.pos) << c.text;
  }
  // The second number of a list; a token longer than 255 characters is
  // read as its first 255.
  uint32_t pos = 3;
  EXPECT_EQ(parse_dec_hex_number("12,34", &pos), 34u);
  const std::string big = "0x" + std::string(300, '0') + "1";
  pos = 0;
  EXPECT_EQ(parse_dec_hex_number(big.c_str(), &pos), 0u);
}

TEST(Is2Warp, FilterSwitchMask) {
  run([] {
    for (const char* m : {"0x1ffff", "1ffffh", "131071"}) {
      g_masks.clear();
      g_stats.clear();
      log_take();
      EXPECT_EQ(is2({"-filter_sw", m}), 0);
      EXPECT_EQ(g_masks, std::vector<uint32_t>{0x1ffff}) << m;
      EXPECT_EQ(g_stats, std::vector<uint32_t>{1}) << m;
      EXPECT_TRUE(has(log_take(), "Set filter mask to 0x1ffff")) << m;
    }
    g_masks.clear();
    g_stats.clear();
    EXPECT_EQ(is2({"-filter_sw", "0x1g"}), 0);
    EXPECT_EQ(g_masks, std::vector<uint32_t>{0x10 + ('g' - '0')});
    EXPECT_EQ(g_stats, std::vector<uint32_t>{0});
    EXPECT_TRUE(has(log_take(), "g is not a dec or hex number "));
    g_masks.clear();
    EXPECT_EQ(is2({"-filter_sw"}), 0);
    EXPECT_TRUE(g_masks.empty());
    EXPECT_TRUE(has(g_out, "0x00008000: 3a stats")) << g_out;
  });
}

TEST(Is2Warp, DzoomRatioInQ16) {
  run([] {
    const struct {
      const char* ratio;
      uintptr_t q;
    } kCases[] = {{"2.5", 0x28000}, {"0.5", 0x10000}, {"1", 0x10000}, {"abc", 0x10000}, {"3.25", 0x34000}};
    for (const auto& c : kCases) {
      EXPECT_EQ(is2({"-dzoom", c.ratio}), 0) << c.ratio;
      ASSERT_EQ(g_sent.size(), 2u) << c.ratio;
      EXPECT_EQ(g_sent[0].code, 0xb60010a0u);
      EXPECT_EQ(g_sent[0].p1, c.q) << c.ratio;
      EXPECT_EQ(g_sent[0].p2, c.q) << c.ratio;
      EXPECT_EQ(g_sent[1].code, 0xb60010a1u);
      EXPECT_EQ(g_sent[1].p1 | g_sent[1].p2, 0u);
    }
    EXPECT_EQ(is2({"-dzoom"}), -1);
    EXPECT_TRUE(g_sent.empty());
    EXPECT_TRUE(has(g_out, "Usage: t is2 -dzoom [zoom ratio]:")) << g_out;
  });
}

TEST(Is2Warp, FilesLoadedOnceAndBothBlocksSent) {
  run([] {
    memfs::g_files["a.bin"] = warp_file(0xa1, 0xa2, 40);
    memfs::g_files["b.bin"] = warp_file(0xb1, 0xb2, 80);
    ASSERT_EQ(is2({"-warp", "a.bin", "b.bin", "0.75", "8", "6"}), 0);
    ASSERT_EQ(g_sent.size(), 2u);
    for (int i = 0; i < 2; ++i) {
      const Sent& s = g_sent[i];
      EXPECT_EQ(s.code, 0xb60010e2u);
      EXPECT_EQ(s.p1, 0u);
      EXPECT_EQ(s.blk[0], static_cast<uint32_t>(i));  // phase
      EXPECT_EQ(s.blk[3], 0xc000u);                   // blend 0.75
      EXPECT_EQ(s.blk[4], i == 0 ? 8u : 64u);
      EXPECT_EQ(s.blk[5], 6u);
      ASSERT_EQ(s.rec[0].size(), 56u);
      ASSERT_EQ(s.rec[1].size(), 56u);
      EXPECT_EQ(s.rec[0][0], 0xa1);
      EXPECT_EQ(s.rec[0][52], 0xa2);  // the data behind the head
      EXPECT_EQ(s.rec[1][51], 0xb1);
      EXPECT_EQ(s.rec[1][52], 0xb2);
    }
    log_take();
    // The same files again: nothing reloaded.
    is2({"-warp", "a.bin", "b.bin", "1.0", "8", "6"});
    std::string log = log_take();
    EXPECT_TRUE(has(log, "Warp 1 a.bin remains the same. No need to reload.")) << log;
    EXPECT_TRUE(has(log, "Warp 2 b.bin remains the same. No need to reload.")) << log;
    // One name twice: both records from warp 1.
    is2({"-warp", "a.bin", "a.bin", "1.0", "8", "6"});
    ASSERT_EQ(g_sent.size(), 2u);
    EXPECT_EQ(g_sent[0].blk[1], g_sent[0].blk[2]);
    // A blend above 1 is refused yet remembered with the grid for -warp 1.
    is2({"-warp", "a.bin", "b.bin", "1.5", "4", "3"});
    EXPECT_TRUE(g_sent.empty());
    EXPECT_TRUE(has(log_take(), "blend 1.500000 > 1"));
    ASSERT_EQ(is2({"-warp", "1"}), 0);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].blk[3], 0x18000u);
    EXPECT_EQ(g_sent[0].blk[4], 4u);
    EXPECT_EQ(g_sent[0].blk[5], 3u);
    EXPECT_EQ(g_sent[0].rec[0][0], 0xa1);
    ASSERT_EQ(is2({"-warp", "0"}), 0);
    for (uint32_t w : g_sent[0].blk) EXPECT_EQ(w, 0u);
  });
}

TEST(Is2Warp, RefusedFilesSendNothing) {
  run([] {
    // Never loaded: -warp 1 sends null records.
    ASSERT_EQ(is2({"-warp", "1"}), 0);
    EXPECT_EQ(g_sent[0].blk[1], 0u);
    EXPECT_EQ(g_sent[0].blk[2], 0u);
    memfs::g_files["a.bin"] = warp_file(1, 2, 8);
    memfs::g_files["short.bin"] = std::vector<uint8_t>(20, 1);  // shorter than a record's head
    const std::string longname(80, 'w');                        // more than a name slot holds
    memfs::g_files[longname] = warp_file(3, 4, 8);
    for (const std::string& bad : {std::string("missing.bin"), std::string("short.bin"), longname}) {
      log_take();
      EXPECT_EQ(is2({"-warp", "a.bin", bad, "1", "8", "8"}), -1) << bad;
      EXPECT_TRUE(g_sent.empty()) << bad;
      EXPECT_TRUE(has(log_take(), "ff_fopen " + bad + " fail.")) << bad;
      EXPECT_EQ(is2({"-warp", bad, "a.bin", "1", "8", "8"}), -1) << bad;
      EXPECT_TRUE(g_sent.empty()) << bad;
    }
    EXPECT_EQ(is2({"-warp", "a.bin", "a.bin", "x", "8", "8"}), -1);
    EXPECT_TRUE(g_sent.empty());
    EXPECT_EQ(is2({"-warp", "a.bin", "a.bin"}), -1);
    EXPECT_TRUE(has(g_out, "Usage: t is2 -warp")) << g_out;
  });
}

// t is2 -idsp update: the file read whole into a 32-byte aligned buffer
// whose bus address and size go with the section id's low 8 bits and the
// two 0xff bytes; a file that is missing or empty hands nothing over.
TEST(Is2Warp, IdspUpdateFromAFile) {
  run([] {
    std::vector<uint8_t> section(300);
    for (size_t i = 0; i < section.size(); ++i) section[i] = static_cast<uint8_t>(i * 7 + 1);
    memfs::g_files["sec.bin"] = section;
    memfs::g_files["empty.bin"] = {};
    g_updates.clear();
    EXPECT_EQ(is2({"-idsp", "update", "sec.bin", "258"}), 0);
    ASSERT_EQ(g_updates.size(), 1u);
    const Update& u = g_updates[0];
    EXPECT_EQ(u.rec[0] | u.rec[1] << 8, 2);  // 258's low 8 bits
    EXPECT_EQ(u.rec[2], 0xff);
    EXPECT_EQ(u.rec[3], 0xff);
    uint32_t addr = 0, size = 0;
    std::memcpy(&addr, u.rec + 4, 4);
    std::memcpy(&size, u.rec + 8, 4);
    EXPECT_EQ(addr % 32, 0u);
    EXPECT_EQ(size, 300u);
    EXPECT_EQ(u.data, section);
    for (const char* name : {"none.bin", "empty.bin", ""}) {
      g_updates.clear();
      EXPECT_EQ(is2({"-idsp", "update", name, "1"}), -1) << name;
      EXPECT_TRUE(g_updates.empty()) << name;
      EXPECT_TRUE(has(g_out, std::string("Can't read the file ") + name + " \n")) << g_out;
    }
  });
}

// t is2 -idsp evaluate: the mode when it is a number, the parameters up to
// the first that is empty or no number, the rest 0.
TEST(Is2Warp, IdspEvaluateRecord) {
  run([] {
    const struct {
      std::vector<std::string> words;
      std::vector<int32_t> rec;
    } kCases[] = {
        {{"3", "1", "2", "-4"}, {3, 1, 2, -4, 0, 0, 0, 0, 0}},
        {{"2", "1", "x", "5"}, {2, 1, 0, 0, 0, 0, 0, 0, 0}},
        {{"mode", "7", "8"}, {0, 7, 8, 0, 0, 0, 0, 0, 0}},
        {{"1", "1", "2", "3", "4", "5", "6", "7", "8", "9"}, {1, 1, 2, 3, 4, 5, 6, 7, 8}},
        {{}, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : kCases) {
      std::vector<std::string> w = {"-idsp", "evaluate"};
      w.insert(w.end(), c.words.begin(), c.words.end());
      g_evals.clear();
      EXPECT_EQ(is2(w), 0);
      ASSERT_EQ(g_evals.size(), 1u);
      EXPECT_EQ(g_evals[0], c.rec) << (c.words.empty() ? "" : c.words[0]);
    }
  });
}

// The verification words: each runs its function(s) with the task on
// UTF-16 paths, the path mode restored afterwards; the high-ISO exec runs
// the preparation and then the take-over; other words give the usage.
TEST(Is2Warp, IsoVerificationWords) {
  run([] {
    const struct {
      std::vector<std::string> words;
      int status;
      std::vector<std::string> calls;
    } kCases[] = {
        {{"-lowiso", "dump"}, 0, {"lowiso_dump mode 1"}},
        {{"-lowiso", "exec"}, 0, {"lowiso_exec mode 1"}},
        {{"-lowiso", "debug", "261"}, 0, {"lowiso_debug 5 mode 1"}},
        {{"-highiso", "dump"}, 0, {"highiso_dump mode 1"}},
        {{"-highiso", "exec"}, 0, {"highiso_exec_prepare mode 1", "highiso_exec mode 1"}},
        {{"-highiso", "debug", "2", "3"}, 0, {"highiso_debug 2 3 mode 1"}},
        {{"-lowiso", "help"}, -1, {}},
        {{"-highiso"}, -1, {}},
        {{"-highiso", "run"}, -1, {}},
    };
    ID tid = 0;
    (void)get_tid(&tid);
    for (const auto& c : kCases) {
      g_iso.clear();
      ASSERT_EQ(fs_set_task_codemode(tid, 0), 0);
      EXPECT_EQ(is2(c.words), c.status) << c.words.back();
      EXPECT_EQ(g_iso, c.calls) << c.words.back();
      EXPECT_EQ(fs_get_task_codemode(tid), 0) << c.words.back();
      if (c.status != 0) {
        EXPECT_TRUE(has(g_out, "Usage: t is2 " + c.words[0])) << g_out;
      }
    }
  });
}

}  // namespace
