// The test command registry (see test_cmd.h).
#include "src/comsvc/testcmd/test_cmd.h"

#include <string.h>

#include "kernel.h"
#include "src/base/printk.h"
#include "src/comsvc/testcmd/test_peri.h"
#include "src/comsvc/testcmd/test_spi.h"
#include "src/comsvc/testcmd/motor_test.h"

namespace {

// Keeps one linked list of test commands in which the static records come first and records taken
// from the pool follow. Registration puts a new record at `newest` and points the last static
// record at it, so a walk from the first static record runs on into the dynamic part. Registration
// and removal change these links under loc_cpu because both have to move together.
// test_cmd_table_link must run before the first registration, which looks up last_static once and
// remembers it. Commands whose handler arrives late go through small forwarding functions that
// test a handler pointer at call time.
constexpr ID kPool = 1;

// Tests whose modules are not built yet answer that they are missing; each
// module's own handler replaces its stand-in when the module lands.
int missing_test(const char* name);
int help_test(void*, int, char**) { return missing_test("help"); }
// Tested at call time, so handing a handler over or taking it back needs no change to the record
// in static_cmds.
test_cmd_fn g_audio_lib_info = nullptr;  // the audio module's, once handed over
int audio_lib_test(void* env, int argc, char** argv) {
  return g_audio_lib_info ? g_audio_lib_info(env, argc, argv) : missing_test("report_audio_lib_info");
}
int audio_status_test(void*, int, char**) { return missing_test("report_audio_status"); }
test_cmd_fn g_stepper = nullptr;  // the stepper driver's test, once handed over
int stepper_test(void* env, int argc, char** argv) {
  return g_stepper ? g_stepper(env, argc, argv) : missing_test("stepper_motor");
}
test_cmd_fn g_iavinfo = nullptr;  // the IAV layer's, once handed over
int iavinfo_test(void* env, int argc, char** argv) {
  return g_iavinfo ? g_iavinfo(env, argc, argv) : missing_test("iavinfo");
}
test_cmd_fn g_cal = nullptr;  // the calibration tools, once handed over
int cal_test(void* env, int argc, char** argv) { return g_cal ? g_cal(env, argc, argv) : missing_test("cal"); }
test_cmd_fn g_ddr = nullptr;  // the DRAM tuner, once handed over
int ddr_test(void* env, int argc, char** argv) { return g_ddr ? g_ddr(env, argc, argv) : missing_test("ddr"); }

int missing_test(const char* name) {
  printk("%s: test not available in this build", name);
  return -1;
}

// The static part, ended by a record whose signature is 0.
test_cmd_t static_cmds[] = {
    {TEST_CMD_MAGIC, "help", help_test, nullptr},
    {TEST_CMD_MAGIC, "report_audio_lib_info", audio_lib_test, nullptr},
    {TEST_CMD_MAGIC, "report_audio_status", audio_status_test, nullptr},
    {TEST_CMD_MAGIC, "iavinfo", iavinfo_test, nullptr},
    {TEST_CMD_MAGIC, "cal", cal_test, nullptr},
    {TEST_CMD_MAGIC, "ddr", ddr_test, nullptr},
    {0, nullptr, nullptr, nullptr},
};
// Counts the closing record too: seven entries, six of them commands.
constexpr unsigned kStaticCount = sizeof static_cmds / sizeof static_cmds[0];

// Ends the dynamic part: the oldest dynamic record links here and the zero signature fails
// valid(). Since `newest` starts here, the first registration needs no special case.
test_cmd_t sentinel = {0, nullptr, nullptr, nullptr};
test_cmd_t* newest = &sentinel;
test_cmd_t* last_static = nullptr;

bool valid(const test_cmd_t* r) { return r && r->signature == TEST_CMD_MAGIC; }

// The last static record reachable from the first (run with the CPU locked,
// before the first registration, so only static records are linked).
test_cmd_t* find_last_static() {
  // With the table linked the walk ends at "ddr"; unlinked, "help" itself is the last.
  test_cmd_t* last = &static_cmds[0];
  for (test_cmd_t* r = static_cmds[0].next; valid(r); r = r->next) last = r;
  return last;
}

}  // namespace

void test_cmd_set_iavinfo(test_cmd_fn handler) { g_iavinfo = handler; }
void test_cmd_set_audio_lib_info(test_cmd_fn handler) { g_audio_lib_info = handler; }
void test_cmd_set_stepper_test(test_cmd_fn handler) { g_stepper = handler; }
void test_cmd_set_ddr(test_cmd_fn handler) { g_ddr = handler; }
void test_cmd_set_cal(test_cmd_fn handler) { g_cal = handler; }

void test_cmd_table_link(void) {
  // i runs from 0 to 5, so "ddr" is linked to the closing record until a registration overwrites
  // that link. Linking after a registration would cut the dynamic records off.
  for (unsigned i = 0; i + 1 < kStaticCount && valid(&static_cmds[i]); ++i) static_cmds[i].next = &static_cmds[i + 1];
}

int test_cmd_register(const char* name, test_cmd_fn handler) {
  if (!name) return -1;
  if (!handler) return -2;
  VP rec = nullptr;
  VP copy = nullptr;
  const size_t len = strlen(name) + 1;
  if (pget_mpl(kPool, sizeof(test_cmd_t), &rec) != E_OK || pget_mpl(kPool, static_cast<UINT>(len), &copy) != E_OK) {
    if (rec) rel_mpl(kPool, rec);
    printk("test_cmd_register: no memory for \"%s\"", name);
    return -3;
  }
  // The record owns this copy, so the caller's string need not outlive the call.
  memcpy(copy, name, len);
  test_cmd_t* r = static_cast<test_cmd_t*>(rec);
  r->signature = TEST_CMD_MAGIC;
  r->name = static_cast<const char*>(copy);
  r->handler = handler;
  loc_cpu();
  r->next = newest;
  if (!last_static) last_static = find_last_static();
  newest = r;
  last_static->next = r;
  unl_cpu();
  return 0;
}

int test_cmd_unregister(const char* name, test_cmd_fn handler) {
  if (!name) return -1;
  loc_cpu();
  test_cmd_t* prev = nullptr;
  test_cmd_t* r = newest;
  // Name and handler must both match; among duplicates the most recently registered goes first.
  while (valid(r) && !(r->handler == handler && strcmp(r->name, name) == 0)) {
    prev = r;
    r = r->next;
  }
  if (!valid(r)) {
    unl_cpu();
    return -1;
  }
  if (prev) {
    prev->next = r->next;
  } else {
    // The newest record is referred to twice, by `newest` and by the last static record, and both
    // must skip it.
    newest = r->next;
    last_static->next = r->next;
  }
  unl_cpu();
  r->signature = 0;
  rel_mpl(kPool, const_cast<char*>(r->name));
  rel_mpl(kPool, r);
  return 0;
}

const test_cmd_t* test_cmd_list(void) { return &static_cmds[0]; }

void peri_test_register(void) {
  struct Row {
    const char* name;
    test_cmd_fn handler;
  };
  static const Row rows[] = {{"adc", ::adc_test},   {"gpio", ::gpio_test},
                             {"pwm", ::pwm_test},   {"stepper_motor", stepper_test},
                             {"uart", ::uart_test}, {"spi", ::spi_test}};
  // Later rows land in front, so the list shows "spi" first and "adc" last of these six.
  for (const Row& r : rows) test_cmd_register(r.name, r.handler);
}

void test_cmd_reset(void) {
  for (test_cmd_t& r : static_cmds) r.next = nullptr;
  sentinel = test_cmd_t{0, nullptr, nullptr, nullptr};
  newest = &sentinel;
  last_static = nullptr;
}

int host_ctrl_init(const char* name, test_cmd_fn handler) { return test_cmd_register(name, handler); }
