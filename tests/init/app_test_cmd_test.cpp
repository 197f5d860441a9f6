// The adjustment store's hooks of `t app nvd`: without them each operation
// says which hook the firmware lacks; with them the module word becomes
// its number, the address its 16 bits and the value its width, and "rd"
// prints the value read; missing numbers give the usage line and an
// unknown operation does nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel.h"
#include "src/comsvc/shell/shell.h"
#include "src/comsvc/shell/shell_job.h"
#include "src/init/app_test_cmd.h"
#include "tests/init/init_rig.h"

namespace {

std::string g_out;
int32_t out_putc(void*, uint8_t c, int32_t) {
  if (c != 0 && c != '\r') g_out.push_back(static_cast<char>(c));
  return 1;
}

// "t app WORDS..." in a shell context of the calling task: its output.
std::string t_app(std::vector<std::string> words) {
  words.insert(words.begin(), "app");
  tsrsh_env* e = shell_job_create(nullptr, nullptr);
  EXPECT_NE(e, nullptr);
  if (e == nullptr) return "";
  ID self = 0;
  get_tid(&self);
  const ID was = e->task;
  e->task = self;
  e->putc = out_putc;
  e->flush = nullptr;
  e->out_flags = TSRSH_IO_CONSOLE;
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  g_out.clear();
  app_test_cmd(e, static_cast<int>(words.size()), argv.data());
  e->task = was;
  shell_job_destroy(e);
  return g_out;
}

// What the hooks of the test were called with.
std::vector<std::string> g_calls;
std::string call_text(const char* op, std::initializer_list<long> args) {
  std::string s = op;
  for (long a : args) s += " " + std::to_string(a);
  return s;
}
int adj_rd(int m, uint16_t a) {
  g_calls.push_back(call_text("rd", {m, a}));
  return 0x5a;
}
int adj_wr(int m, uint16_t a, uint8_t v) { return g_calls.push_back(call_text("wr", {m, a, v})), 0; }
int adj_run(int m, uint16_t a) { return g_calls.push_back(call_text("run", {m, a})), 0; }
int adj_reload(int m, uint16_t a, uint32_t v) { return g_calls.push_back(call_text("reload", {m, a, long(v)})), 0; }
int adj_save(int m) { return g_calls.push_back(call_text("save", {m})), 0; }
int adj_dump(int m) { return g_calls.push_back(call_text("dump", {m})), 0; }

void set_hooks(bool on) {
  app_adj_rd = on ? adj_rd : nullptr;
  app_adj_wr = on ? adj_wr : nullptr;
  app_adj_run = on ? adj_run : nullptr;
  app_adj_reload = on ? adj_reload : nullptr;
  app_adj_save = on ? adj_save : nullptr;
  app_adj_dump = on ? adj_dump : nullptr;
}

struct Case {
  std::vector<std::string> words;
  std::string without;  // the shell's answer without the hooks
  std::string with;     // with them
  std::vector<std::string> calls;
};

TEST(AppTestCmdNvd, TheAdjustmentStoresHooks) {
  const Case kCases[] = {
      {{"rd", "lens", "16"},
       "The FW didn't contain app_adj_rd implementation.\n",
       "rd addr 0x010 value = 0x5A\n",
       {"rd 2 16"}},
      {{"rd", "pref", "0x12345"},
       "The FW didn't contain app_adj_rd implementation.\n",
       "rd addr 0x2345 value = 0x5A\n",
       {"rd 1 9029"}},
      {{"wr", "sensor", "16", "0x1ff"}, "The FW didn't contain app_adj_wr implementation.\n", "", {"wr 3 16 255"}},
      {{"run", "aaa", "5"}, "The FW didn't contain app_adj_run implementation.\n", "", {"run 4 5"}},
      {{"reload", "pref", "7", "0x10000"},
       "The FW didn't contain app_adj_reload implementation.\n",
       "",
       {"reload 1 7 65536"}},
      {{"save", "iris"}, "The FW didn't contain app_adj_save implementation.\n", "", {"save -1"}},
      {{"dump", "lens"}, "The FW didn't contain app_adj_dump implementation.\n", "", {"dump 2"}},
      {{"erase", "lens", "1"}, "", "", {}},
      {{"rd", "lens"}, "usage: t app nvd OP MODULE", "usage: t app nvd OP MODULE", {}},
      {{"wr", "lens", "1"}, "usage: t app nvd OP MODULE", "usage: t app nvd OP MODULE", {}},
      {{"run", "lens", "x"}, "usage: t app nvd OP MODULE", "usage: t app nvd OP MODULE", {}},
  };
  const sim::RunResult r = initrig::run([&] {
    ASSERT_EQ(shell_init(), 0);
    for (const Case& c : kCases) {
      std::vector<std::string> words = {"nvd"};
      words.insert(words.end(), c.words.begin(), c.words.end());
      const std::string line = ::testing::PrintToString(c.words);
      set_hooks(false);
      g_calls.clear();
      std::string out = t_app(words);
      EXPECT_EQ(out.substr(0, c.without.size()), c.without) << line;
      EXPECT_TRUE(c.without.empty() || out.size() == c.without.size() || c.without.rfind("usage", 0) == 0)
          << line << ": " << out;
      if (c.without.empty()) {
        EXPECT_EQ(out, "") << line;
      }
      EXPECT_TRUE(g_calls.empty()) << line;
      set_hooks(true);
      out = t_app(words);
      EXPECT_EQ(out.substr(0, c.with.size()), c.with) << line;
      if (c.with.empty()) {
        EXPECT_EQ(out, "") << line;
      }
      EXPECT_EQ(g_calls, c.calls) << line;
    }
    set_hooks(false);
  });
  EXPECT_EQ(r, sim::RunResult::Condition);
}

}  // namespace
