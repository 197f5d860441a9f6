// The batch files of `t app batch`: which lines become which steps, and
// what the steps do in time (a fake clock that the 100 ms after each step
// and the file's sleeps advance).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "src/init/app_test_cmd.h"

namespace {

struct ParseCase {
  const char* name;
  std::string text;
  int count;  // the command lines counted
  std::vector<AppBatchStep> steps;
};

std::string show(const std::vector<AppBatchStep>& steps) {
  std::string s;
  for (const AppBatchStep& st : steps)
    s += "{" + std::to_string(st.code) + "," + std::to_string(st.p1) + "," + std::to_string(st.p2) + "} ";
  return s;
}

const ParseCase kParse[] = {
    {"loop_key_end", "loop 3\nkey 1 0\nend\n", 3, {{201, 3, 0}, {2, 1, 0}, {202, 0, 0}}},
    {"comments_are_neither_counted_nor_run", "# key 5 5\nsleep 20\n#end\n", 1, {{1, 20, 0}}},
    // The last line needs no line end: all its digits are read.
    {"no_final_line_end_keeps_the_last_digit", "key 2 1\nsleep 10", 2, {{2, 2, 1}, {1, 10, 0}}},
    {"an_empty_file_has_no_steps", "", 0, {}},
    {"crlf_and_lfcr_line_ends", "hmi 0x10\r\nsleep 7\n\rend\r\n", 3, {{3, 0x10, 0}, {1, 7, 0}, {202, 0, 0}}},
    {"numbers_in_any_base", "sleep 010\nhmi 0xf0000000\nkey 0x1a 2\n", 3, {{1, 8, 0}, {3, 0xf0000000u, 0}, {2, 26, 2}}},
    // Unknown lines count (the step table has room for them) but are not run.
    {"unknown_lines_are_skipped", "zoom 4\nkey 3 0\n", 2, {{2, 3, 0}}},
    {"short_lines_neither_count_nor_run", "ke\n\n\nend", 1, {{202, 0, 0}}},
    // A keyword without its number: 0, nothing read beyond the line.
    {"a_bare_keyword_reads_no_further", "sleep\nloop\nkey 9 1\n", 3, {{1, 0, 0}, {201, 0, 0}, {2, 9, 1}}},
};

class BatchParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(BatchParse, LinesBecomeSteps) {
  const ParseCase& c = GetParam();
  // The text exactly as long as the file, no end mark after it.
  std::vector<char> file(c.text.begin(), c.text.end());
  const char* data = file.empty() ? "" : file.data();
  EXPECT_EQ(app_batch_count(data, file.size()), c.count);
  std::vector<AppBatchStep> steps(16);
  steps.resize(static_cast<size_t>(app_batch_parse(data, file.size(), steps.data(), 16)));
  EXPECT_EQ(show(steps), show(c.steps));
}

INSTANTIATE_TEST_SUITE_P(Files, BatchParse, ::testing::ValuesIn(kParse),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BatchParse, NeverFillsMoreThanTheTable) {
  const char text[] = "key 1 0\nkey 2 0\nkey 3 0\n";
  AppBatchStep steps[3] = {{0, 0, 0}, {0, 0, 0}, {-1, 7, 7}};
  EXPECT_EQ(app_batch_parse(text, strlen(text), steps, 2), 2);
  EXPECT_EQ(steps[2].code, -1);
}

// What a run did: events with the fake clock's time.
struct Event {
  uint32_t at;
  std::string what;
};
uint32_t g_now = 0;
std::vector<Event> g_events;
void fake_sleep(uint32_t ms) { g_now += ms; }
void fake_key(int code, int state) {
  g_events.push_back({g_now, "key " + std::to_string(code) + " " + std::to_string(state)});
}
int fake_hmi(uint32_t w) {
  g_events.push_back({g_now, "hmi " + std::to_string(w)});
  return 0;
}
void fake_log(const char* text) { g_events.push_back({g_now, std::string("log ") + text}); }

std::vector<Event> run(const std::string& text) {
  g_now = 0;
  g_events.clear();
  std::vector<AppBatchStep> steps(32);
  steps.resize(static_cast<size_t>(app_batch_parse(text.data(), text.size(), steps.data(), 32)));
  const AppBatchOps ops = {fake_sleep, fake_key, fake_hmi, fake_log};
  app_batch_run(steps.data(), static_cast<int>(steps.size()), &ops);
  g_events.push_back({g_now, "done"});
  return g_events;
}

std::string trace(const std::vector<Event>& ev) {
  std::string s;
  for (const Event& e : ev) s += std::to_string(e.at) + " " + e.what + "\n";
  return s;
}

struct RunCase {
  const char* name;
  std::string text;
  std::string trace;
};

const RunCase kRuns[] = {
    // The key three times, every step followed by 100 ms.
    {"loop_3_key_end", "loop 3\nkey 1 0\nend\n", "100 key 1 0\n300 key 1 0\n500 key 1 0\n700 done\n"},
    {"loop_0_and_1_run_once", "loop 0\nhmi 5\nend\nloop 1\nhmi 6\nend\n", "100 hmi 5\n400 hmi 6\n600 done\n"},
    // A loop inside a loop is told and replaces the outer one.
    {"a_nested_loop_restarts_the_count", "loop 5\nloop 2\nkey 4 1\nend\n",
     "100 log t app didn't support nest loop\n200 key 4 1\n400 key 4 1\n600 done\n"},
    // A finished loop leaves no count behind: the next loop is not nested.
    {"loops_one_after_another", "loop 0\nend\nloop 2\nhmi 1\nend\n", "300 hmi 1\n500 hmi 1\n700 done\n"},
    {"sleeps_add_to_the_steps_pause", "sleep 10\nkey 7 0\nsleep 250\nkey 7 1", "110 key 7 0\n560 key 7 1\n660 done\n"},
    {"an_end_without_loop_is_one_step", "end\nhmi 2\n", "100 hmi 2\n200 done\n"},
};

class BatchRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(BatchRun, StepsInTime) { EXPECT_EQ(trace(run(GetParam().text)), GetParam().trace); }

INSTANTIATE_TEST_SUITE_P(Files, BatchRun, ::testing::ValuesIn(kRuns),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
