// The test command registry: list order, registration errors, removal.
#include "src/comsvc/testcmd/test_cmd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "src/base/printk.h"
#include "tests/init/init_rig.h"

namespace {

// Checks the command registry as a linked list, comparing both the return codes of the calls and
// the names that a walk then finds. Every run resets the registry in the rig's task before it adds
// anything, and most link the static table next. New records go in right behind the static part,
// so the newest comes first among them. The two handlers differ in address and return value, which
// lets removal and dispatch tell them apart.
int handler_a(void*, int, char**) { return 1; }
int handler_b(void*, int, char**) { return 2; }

// Follows next until a null pointer or a record whose signature is not TEST_CMD_MAGIC, the same
// end condition a caller of the list has to use. Names are copied into strings for comparison
// after the run.
std::vector<std::string> walk() {
  std::vector<std::string> names;
  for (const test_cmd_t* r = test_cmd_list(); r && r->signature == TEST_CMD_MAGIC; r = r->next)
    names.push_back(r->name);
  return names;
}

// The expected order of the linked table; the cases append their dynamic records to it.
const std::vector<std::string> kStatic = {"help", "report_audio_lib_info", "report_audio_status", "iavinfo", "cal",
                                          "ddr"};

// Takes the first list by value, so kStatic itself stays unchanged.
std::vector<std::string> cat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// With link false the static table is left out and the list holds "help" and the dynamic records.
// The steps run in the rig's task, not when the table is built.
struct Case {
  const char* name;
  bool link;
  std::function<std::vector<int>()> steps;  // results of the registry calls
  std::vector<int> results;
  std::vector<std::string> list;
};

TEST(TestCmd, ListOrderAndErrors) {
  const std::vector<Case> cases = {
      {"static part linked", true, [] { return std::vector<int>{}; }, {}, kStatic},
      {"A then B: newest first",
       true,
       [] {
         // Elements of a braced list are evaluated from left to right, so the calls run in the
         // order written. Plain function arguments would not guarantee that.
         return std::vector<int>{test_cmd_register("A", handler_a), test_cmd_register("B", handler_b)};
       },
       {0, 0},
       cat(kStatic, {"B", "A"})},
      {"test=disable: help then the dynamic records",
       false,
       [] {
         return std::vector<int>{test_cmd_register("A", handler_a), test_cmd_register("B", handler_b)};
       },
       {0, 0},
       {"help", "B", "A"}},
      {"NULL name and NULL handler add nothing",
       true,
       [] {
         // The two codes tell the causes apart: -1 for the name, -2 for the handler.
         return std::vector<int>{test_cmd_register(nullptr, handler_a), test_cmd_register("A", nullptr)};
       },
       {-1, -2},
       kStatic},
      {"unregister the newest",
       true,
       [] {
         return std::vector<int>{test_cmd_register("A", handler_a), test_cmd_register("B", handler_b),
                                 test_cmd_unregister("B", handler_b)};
       },
       {0, 0, 0},
       cat(kStatic, {"A"})},
      {"unregister an older one",
       true,
       [] {
         return std::vector<int>{test_cmd_register("A", handler_a), test_cmd_register("B", handler_b),
                                 test_cmd_register("C", handler_a), test_cmd_unregister("B", handler_b)};
       },
       {0, 0, 0, 0},
       cat(kStatic, {"C", "A"})},
      {"unregister needs name and handler",
       true,
       [] {
         // A record is removed when name and handler both match; otherwise the call returns -1 and
         // the list stays as it was.
         return std::vector<int>{test_cmd_register("A", handler_a), test_cmd_unregister("A", handler_b),
                                 test_cmd_unregister("never", handler_a), test_cmd_unregister(nullptr, handler_a)};
       },
       {0, -1, -1, -1},
       cat(kStatic, {"A"})},
      {"unregister all, register again",
       true,
       [] {
         return std::vector<int>{test_cmd_register("A", handler_a), test_cmd_unregister("A", handler_a),
                                 test_cmd_register("B", handler_b)};
       },
       {0, 0, 0},
       cat(kStatic, {"B"})},
      {"peripheral tests",
       true,
       [] {
         peri_test_register();
         return std::vector<int>{};
       },
       {},
       cat(kStatic, {"spi", "uart", "stepper_motor", "pwm", "gpio", "adc"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> results;
    std::vector<std::string> list;
    initrig::StartupRig rig;
    ASSERT_EQ(rig.run([&] {
      // Comes first so that no record of the case before can show up in this one's list.
      test_cmd_reset();
      if (c.link) test_cmd_table_link();
      results = c.steps();
      list = walk();
    }),
              sim::RunResult::Condition);
    EXPECT_EQ(results, c.results);
    EXPECT_EQ(list, c.list);
  }
}

TEST(TestCmd, PoolFullIsReported) {
  initrig::StartupOptions o;
  // Records take their memory from pool 1. At 256 bytes the first registration fits and the eighth
  // does not; how many fit in between is left open, so the test counts the zeros instead of fixing
  // a number.
  o.pool1_size = 256;
  initrig::StartupRig rig(o);
  std::vector<int> results;
  std::vector<std::string> list;
  ASSERT_EQ(rig.run([&] {
    test_cmd_reset();
    test_cmd_table_link();
    for (int i = 0; i < 8; ++i) results.push_back(test_cmd_register("a_rather_long_test_name", handler_a));
    list = walk();
    // The message about the failed allocation has to leave the log's queue before console_text()
    // can return it.
    printk_flush();
  }),
            sim::RunResult::Condition);
  ASSERT_EQ(results.size(), 8u);
  EXPECT_EQ(results.front(), 0);
  EXPECT_EQ(results.back(), -3);
  const std::size_t added = static_cast<std::size_t>(std::count(results.begin(), results.end(), 0));
  // A registration that failed must not leave a partly built record in the list.
  EXPECT_EQ(list.size(), kStatic.size() + added);
  EXPECT_NE(initrig::console_text().find("test_cmd_register: no memory for \"a_rather_long_test_name\""),
            std::string::npos);
}

TEST(TestCmd, HandlersAreCalledThroughTheList) {
  int r = 0;
  initrig::StartupRig rig;
  ASSERT_EQ(rig.run([&] {
    test_cmd_reset();
    test_cmd_table_link();
    test_cmd_register("A", handler_a);
    // Dispatches as a command shell would, by searching for the name and calling through the
    // record. handler_a ignores its arguments, so null ones will do.
    for (const test_cmd_t* t = test_cmd_list(); t && t->signature == TEST_CMD_MAGIC; t = t->next)
      if (std::string(t->name) == "A") r = t->handler(nullptr, 0, nullptr);
  }),
            sim::RunResult::Condition);
  EXPECT_EQ(r, 1);
}

}  // namespace
