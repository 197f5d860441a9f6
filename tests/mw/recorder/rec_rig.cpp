/*
 * Gives recorder tests a freshly reset rig and eight scriptable recorder kinds. run wraps
 * run_bare, which clears the shared state, starts the message manager with the collecting listener
 * and then calls the body. The templated tables send instance handling through the real rec_kind
 * functions on g_kinds, while g_fake holds the test's script and the recorded commands. A test
 * registers a fake first, then passes the index it got to create_pipe.
 */
#include "tests/mw/recorder/rec_rig.h"

#include <gtest/gtest.h>

#include "kernel.h"
#include "tests/mw/mw_rig.h"
#include "tests/mw/mw_test_util.h"
#include "src/mwcore/mw_msgmgr.h"
#include "src/mw/system/mw_resmgr.h"
#include "src/mw/recorder/core/rec_kind.h"

namespace recrig {

namespace {

std::vector<uint32_t> g_events;
int collect(uint32_t code, uint32_t, uint32_t) {
  g_events.push_back(code);
  return 0;
}
const MW_MSG_LISTENER kListener = {0xff, 0xffff, collect};

FakeKind g_fake[8];

struct fake_ctx {
  rec_inst_hdr_t hdr;
};

rec_kind_t g_kinds[8];

// The table holds plain function pointers with no context argument, so N is baked into each
// instantiation to tell the kinds apart.
template <int N>
struct ops {
  static rec_kind_t* k() { return &g_kinds[N]; }
  static int init() {
    k()->max_inst = N == 0 ? 16 : 2;
    k()->ctx_size = sizeof(fake_ctx);
    k()->text = {"fake has too many instances", "fake context NULL", "STM wait flag failed ErrorCode: %d %x", "refer"};
    return rec_kind_startup(k(), "fake mutex", "fake alloc");
  }
  static int create(uint32_t pipe) {
    // Refuses before rec_kind_create is reached, so a scripted failure takes up no instance.
    if (g_fake[N].create_result < 0) return -1;
    return rec_kind_create(k(), pipe);
  }
  static int release(int h) { return rec_kind_release(k(), h); }
  static int set(int, uint32_t, mw_arg) { return -1; }
  static int get(int, uint32_t, mw_arg) { return -1; }
  static int mux(uint32_t code, uint32_t param, void* slot) {
    return g_fake[N].on_mux ? g_fake[N].on_mux(code, param, slot) : 0;
  }
  static int transit(uint32_t code, uint32_t param, int h) {
    if (g_fake[N].on_transit) g_fake[N].on_transit(code, param, h);
    return 0;
  }
  static int wait(int h, uint32_t mask, int32_t tmo) { return rec_kind_wait_flag(k(), h, mask, tmo); }
  static int signal(int h, uint32_t mask) { return rec_kind_signal_flag(k(), h, mask); }
  static int cmd(uint32_t code, int h, mw_arg p) {
    // State queries are answered from the script and not recorded in calls; the range check keeps
    // h inside the 16 entries of state.
    if (code == MW_REC_GET_STATE) return h >= 0 && h < 16 ? g_fake[N].state[h] : -1;
    g_fake[N].calls.push_back({code, h, p});
    // The answer names the kind and handle that were reached: kind 3 with handle 2 gives 1302.
    return 1000 + N * 100 + h;
  }
  static constexpr rec_impl_t table = {init, create, release, set, get, mux, transit, wait, signal, cmd};
};

const rec_impl_t* const kTables[8] = {&ops<0>::table, &ops<1>::table, &ops<2>::table, &ops<3>::table,
                                      &ops<4>::table, &ops<5>::table, &ops<6>::table, &ops<7>::table};

void prepare() {
  g_events.clear();
  // Also drops the hooks of the previous run, whose captured references may no longer be valid.
  for (auto& f : g_fake) f = FakeKind{};
  for (auto& k : g_kinds) k = rec_kind_t{};
  rec_module_reset();
  mw_resmgr_reset();
}

}  // namespace

std::vector<uint32_t>& events() { return g_events; }
void settle(uint32_t ms) { dly_tsk(ms); }
std::string log() { return mwtest::log_take(); }
int count(uint32_t code) {
  int n = 0;
  for (uint32_t c : g_events) n += c == code;
  return n;
}

void run_bare(const std::function<void()>& body) {
  prepare();
  mwrig::run([&] {
    // A failed assertion returns from this lambda only, so body is skipped.
    ASSERT_EQ(mw_msgmgr_init(), 0);
    ASSERT_GE(mw_msgmgr_add_listener(&kListener), 0);
    body();
  });
}

void run(const std::function<void()>& body) {
  run_bare([&] {
    ASSERT_EQ(mw_recorder_init(), 0);
    body();
  });
}

const rec_impl_t* fake_impl(int n) { return kTables[n]; }
FakeKind& fake(int n) { return g_fake[n]; }

int register_fake(int n) {
  // A recognisable filler: success without a written index would return 57005 instead of a
  // plausible 0.
  uint32_t index = 0xdead;
  const int r = rec_module_cmd(MW_REC_REGISTER_IMPL, mw_arg_of(fake_impl(n)), mw_arg_of(&index));
  return r == 0 ? static_cast<int>(index) : -1;
}

int create_pipe(uint32_t impl_index) {
  uint32_t id = 0xdead;
  const int r = rec_module_cmd(MW_REC_CREATE_PIPE, impl_index, mw_arg_of(&id));
  return r == 0 ? static_cast<int>(id) : -1;
}

}  // namespace recrig
