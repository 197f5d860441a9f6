// The middleware registry: command codes, module slots and cells, command
// entries, the stream, format and index registries with their limits and
// contexts, system callbacks, the hook table, DMF and DBOS slots.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>

#include "tests/mw/mw_test_util.h"

using mwtest::Call;
using mwtest::calls;

// Drives the middleware registries through their command entries and direct functions, and checks
// results, slots and contexts handed out, and the calls that reached the stubs. Many stubs are
// templates numbered N that append a record to one shared call list and answer a value built from
// N, so a result tells which table was reached. The fixture resets the core, that list and the
// init results before its tests, since slot numbers depend on what was registered earlier. The
// list is a function-local static returned by reference, so stubs and tests work on the same
// vector.
std::vector<Call>& mwtest::calls() {
  static std::vector<Call> v;
  return v;
}

namespace {

// ---- Test modules: module N records its calls and answers 1000 + N ----------

std::array<int, 40> init_result{};  // what module N's init returns

// The result is read from init_result[N] at call time, so a test makes one registration fail by
// setting one element first. N must stay below 40, the size of that array; the highest module
// number here is 33.
template <int N>
int mod_init() {
  calls().push_back({"init", N, 0, 0, 0});
  return init_result[N];
}
// The operations have different bases, 10 for start, 20 for set, 30 for get, 40 for status and
// 1000 for cmd, so one number names both operation and module: 23 is set of module 3.
template <int N>
int mod_start() {
  calls().push_back({"start", N, 0, 0, 0});
  return 10 + N;
}
template <int N>
int mod_set(mw_arg a, mw_arg b, mw_arg c) {
  calls().push_back({"set", N, a, b, c});
  return 20 + N;
}
template <int N>
int mod_get(mw_arg a, mw_arg b, mw_arg c) {
  calls().push_back({"get", N, a, b, c});
  return 30 + N;
}
// N goes into the last field here, because code, h and p fill the ones before it; the other module
// stubs put N second. Expected records must follow the same layout.
template <int N>
int mod_cmd(uint32_t code, mw_arg h, mw_arg p) {
  calls().push_back({"cmd", code, h, p, N});
  return 1000 + N;
}
template <int N>
int mod_status(void* p) {
  // The pointer is recorded by address, so a test can compare it with the address of the variable
  // it passed.
  calls().push_back({"status", N, mw_arg_of(p), 0, 0});
  return 40 + N;
}
// The initializers follow the field order of the table. The third entry is null, which lets
// ModuleCmdBySlot ask for operation 2 and expect -1.
template <int N>
constexpr MW_MODULE kModule = {mod_init<N>, mod_start<N>, nullptr, mod_set<N>, mod_get<N>, mod_cmd<N>, mod_status<N>};

// Expands the index pack into the addresses of kModule<0>, kModule<1> and so on. Every N is a
// template instance of its own, so the list has to be built at compile time and not in a run-time
// loop.
template <std::size_t... I>
constexpr std::array<const MW_MODULE*, sizeof...(I)> module_list(std::index_sequence<I...>) {
  return {&kModule<static_cast<int>(I)>...};
}
// Two tables more than the 32 slots: number 32 is refused as a plain registration and number 33 as
// a cell registration.
constexpr auto kModules = module_list(std::make_index_sequence<34>{});

class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    mwtest::reset_core();
    calls().clear();
    // The array is global, so a failure planted by one test would otherwise carry over into the
    // next one.
    init_result.fill(0);
  }
};

}  // namespace

// ---- Command codes --------------------------------------------------------------

TEST(MwCode, DecodesModuleClassNumberAndGroup) {
  struct Case {
    uint32_t code, module, cls, number, group;
  };
  // The top byte is the module, bits 12 to 15 the class and the low 12 bits the number; the group
  // is the highest digit of the number. So 0xb3001204 gives module 0xb3, class 1, number 0x204 and
  // group 2. Bits 16 to 23 are zero in these cases.
  const Case cases[] = {
      {0xba001042, 0xba, 1, 0x042, 0}, {0xb3001001, 0xb3, 1, 0x001, 0}, {0xb3001105, 0xb3, 1, 0x105, 1},
      {0xb3001204, 0xb3, 1, 0x204, 2}, {0xb3003004, 0xb3, 3, 0x004, 0}, {0xb2002018, 0xb2, 2, 0x018, 0},
      {0xba000016, 0xba, 0, 0x016, 0}, {0xc100000c, 0xc1, 0, 0x00c, 0}, {0xbf001017, 0xbf, 1, 0x017, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mw_code_module(c.code), c.module) << std::hex << c.code;
    EXPECT_EQ(mw_code_class(c.code), c.cls) << std::hex << c.code;
    EXPECT_EQ(mw_code_number(c.code), c.number) << std::hex << c.code;
    EXPECT_EQ(mw_code_group(c.code), c.group) << std::hex << c.code;
    // Packs the parts again, so the composing and the decoding helpers must agree on the layout.
    EXPECT_EQ(mw_code(c.module, c.cls, c.number), c.code);
  }
  // Errors are codes of class 3 packed the same way: module 0xb3, class 3 and number 4 give
  // 0xb3003004.
  EXPECT_EQ(mw_err(MW_MOD_FORMAT, MW_ERR_UNKNOWN_FUNC), 0xb3003004u);
  EXPECT_EQ(mw_err(MW_MOD_STREAM, MW_ERR_TOO_MANY), 0xb2003003u);
  // The class number becomes a bit position: class 3 gives 1 << 3 = 0x0008, so a mask can hold
  // several classes at once.
  EXPECT_EQ(mw_code_class_bit(0xb3003004), 0x0008u);
}

// ---- Module command entries ---------------------------------------------------------

struct EntryCase {
  // Also becomes the test name suffix, so names must be unique and made of letters, digits or
  // underscores, as googletest requires.
  const char* name;
  int (*entry)(uint32_t, mw_arg, mw_arg);
  // Index into mw_module_cells, where a cell registration leaves the slot number, or -1 if it
  // failed.
  int cell;
  uint32_t module;  // the module byte of its codes
};

// Registry supplies SetUp and WithParamInterface supplies GetParam, so the core is reset before
// every parameter too, and no entry sees a module registered for an earlier one.
class ModuleEntry : public Registry, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(ModuleEntry, MissingModuleGivesMinusOneThenForwardsUnchanged) {
  const EntryCase& e = GetParam();
  // The number 0x042 needs no meaning for the module, as the stub does not interpret it; it only
  // has to arrive unchanged.
  uint32_t code = mw_cmd(e.module, 0x042);
  EXPECT_EQ(e.entry(code, 7, 0x1234), -1);
  EXPECT_TRUE(calls().empty());

  // Two unrelated modules first, so the entry's module sits in slot 2.
  int id = -1;
  ASSERT_EQ(mw_monitor_register(kModules[0], &id), 0);
  ASSERT_EQ(mw_monitor_register(kModules[1], &id), 0);
  // Module 5 in slot 2 keeps the module number and the slot number apart. The expected answer 1005
  // can then come only from the table just registered, not from modules 0 or 1 in the earlier
  // slots.
  ASSERT_EQ(mw_module_register_cell(e.cell, kModules[5], &id), 0);
  EXPECT_EQ(id, 2);
  EXPECT_EQ(mw_module_cells[e.cell], 2);
  // Drops the init records left by the three registrations, so that the forwarded call is the
  // single entry counted below.
  calls().clear();
  EXPECT_EQ(e.entry(code, 7, 0x1234), 1005);
  ASSERT_EQ(calls().size(), 1u);
  EXPECT_EQ(calls()[0], (Call{"cmd", code, 7, 0x1234, 5}));
}

// The sensor and yuv entries carry the same module byte and differ in their cell, so the route
// follows from the entry called and not from the byte in the code. A new entry needs a row with
// its own cell.
INSTANTIATE_TEST_SUITE_P(
    AllEntries, ModuleEntry,
    ::testing::Values(EntryCase{"recorder", QMV_recorder_cmd, MW_CELL_RECORDER, MW_MOD_RECORDER},
                      EntryCase{"player", QMV_player_cmd, MW_CELL_PLAYER, MW_MOD_PLAYER},
                      EntryCase{"display", QMV_display_cmd, MW_CELL_DISPLAY, MW_MOD_DISPLAY},
                      EntryCase{"usb", QMV_usb_cmd, MW_CELL_USB, MW_MOD_USB},
                      EntryCase{"ext", mw_ext_cmd, MW_CELL_EXT, MW_MOD_EXT},
                      EntryCase{"stmgr", mw_stmgr_cmd, MW_CELL_STMGR, MW_MOD_STMGR},
                      EntryCase{"graphics", gfx_func, MW_CELL_GRAPHICS, MW_MOD_GRAPHICS},
                      EntryCase{"sensor", QMV_sensor_img_cmd, MW_CELL_SENSOR_IMG, MW_MOD_SENSOR_IMG},
                      EntryCase{"algo", QMV_img_algo_cmd, MW_CELL_IMG_ALGO, MW_MOD_IMG_ALGO},
                      EntryCase{"yuv", QMV_yuv_img_cmd, MW_CELL_YUV_IMG, MW_MOD_SENSOR_IMG},
                      EntryCase{"editor", QMV_editor_cmd, MW_CELL_EDITOR, MW_MOD_EDITOR},
                      EntryCase{"pictbridge", QMV_pictbridge_cmd, MW_CELL_PICTBRIDGE, MW_MOD_PICTBRIDGE},
                      EntryCase{"audio", mw_audio_func, MW_CELL_AUDIO, 0xa2}),
    [](const ::testing::TestParamInfo<EntryCase>& i) { return std::string(i.param.name); });

TEST_F(Registry, ModuleCmdBySlot) {
  int id = -1;
  EXPECT_EQ(mw_module_cmd(0xb1001006, 0, 0), -1);  // nothing registered
  ASSERT_EQ(mw_monitor_register(kModules[3], &id), 0);
  ASSERT_EQ(id, 0);
  // 0x100 & 0xff is 0, which selects slot 0, while the module still receives the whole 0x100 as
  // its handle argument.
  EXPECT_EQ(mw_module_cmd(0xb1001006, 0x100, 9), 1003);  // the low byte names the slot
  EXPECT_EQ(calls().back(), (Call{"cmd", 0xb1001006, 0x100, 9, 3}));
  EXPECT_EQ(mw_module_cmd(0xb1001006, 0xff, 9), -1);
  EXPECT_EQ(mw_module_cmd(0xb1001006, 32, 9), -1);  // beyond the 32 slots
  EXPECT_EQ(mw_module_cmd(0xb1001006, 1, 9), -1);   // an empty slot

  // The record holds handle, id and value. The set operation gets them as three separate arguments
  // in that order, as the recorded call shows.
  MW_PARAM_REC rec{0, 0xb1002003, 77};
  EXPECT_EQ(mw_module_call_set(0, &rec), 23);
  EXPECT_EQ(calls().back(), (Call{"set", 3, 0, 0xb1002003, 77}));
  EXPECT_EQ(mw_module_call_get(0, &rec), 33);
  EXPECT_EQ(mw_module_call_set(0xff, &rec), -1);
  // Operation numbers pick a table entry: 1 reaches start, which answers 10 + 3, and 6 reaches
  // status with the pointer, which answers 40 + 3. An entry that is null gives -1 and is not
  // called.
  EXPECT_EQ(mw_module_call_op(0, 1, nullptr), 13);
  EXPECT_EQ(mw_module_call_op(0, 2, nullptr), -1);  // no stop operation in the table
  int word = 0;
  EXPECT_EQ(mw_module_call_op(0, 6, &word), 43);
  EXPECT_EQ(calls().back(), (Call{"status", 3, mw_arg_of(&word), 0, 0}));
}

TEST_F(Registry, ThirtyTwoModuleSlots) {
  int id = -1;
  for (int i = 0; i < 32; ++i) {
    ASSERT_EQ(mw_monitor_register(kModules[i], &id), 0);
    EXPECT_EQ(id, i);
  }
  // With the table full, id is overwritten with -1, so the 31 from the last good registration
  // cannot be mistaken for a new slot.
  EXPECT_EQ(mw_monitor_register(kModules[32], &id), -1);
  EXPECT_EQ(id, -1);
  // A cell registration with no slot left leaves the cell at -1.
  EXPECT_EQ(mw_module_register_cell(MW_CELL_RECORDER, kModules[33], &id), -1);
  EXPECT_EQ(mw_module_cells[MW_CELL_RECORDER], -1);
  // A cell at -1 counts as no module: the entry has to test for it before it uses the value as a
  // slot index.
  EXPECT_EQ(QMV_recorder_cmd(0xba001042, 0, 0), -1);
}

TEST_F(Registry, FailingInitRegistersNothing) {
  // Starts at 5 so that the -1 written on failure can be told from a variable left alone.
  int id = 5;
  init_result[4] = -7;
  // The caller gets init's own result, here -7, and not a general -1.
  EXPECT_EQ(mw_monitor_register(kModules[4], &id), -7);
  EXPECT_EQ(id, -1);
  // Init runs before a slot is filled, so a failure leaves the first slot empty for the next
  // module.
  EXPECT_EQ(mw_registry.module[0], nullptr);
  EXPECT_EQ(mw_module_register_cell(MW_CELL_PLAYER, kModules[4], &id), -7);
  EXPECT_EQ(mw_module_cells[MW_CELL_PLAYER], -1);
  EXPECT_EQ(mw_monitor_register(nullptr, &id), -1);
}

TEST_F(Registry, ReRegistrationKeepsTheSlotAndSwapsOnlyOnSuccess) {
  int id = -1;
  ASSERT_EQ(mw_monitor_register(kModules[0], &id), 0);
  // Module 0 already holds slot 0, so the display cell points to slot 1. The checks that follow
  // can then see whether a later registration moves it to slot 2.
  ASSERT_EQ(mw_module_register_cell(MW_CELL_DISPLAY, kModules[1], &id), 0);
  ASSERT_EQ(id, 1);
  // Makes the replacement fail in its init. The old table may be swapped out only after the new
  // init has succeeded, or a failed attempt would cost the display its working module.
  init_result[2] = -1;
  EXPECT_EQ(mw_module_register_cell(MW_CELL_DISPLAY, kModules[2], &id), -1);
  EXPECT_EQ(QMV_display_cmd(0xb7001008, 0, 0), 1001);  // old table still there
  // Module 3 takes over slot 1, so the number stored in the cell stays valid and the entry's
  // answer changes from 1001 to 1003.
  EXPECT_EQ(mw_module_register_cell(MW_CELL_DISPLAY, kModules[3], &id), 0);
  EXPECT_EQ(id, 1);
  EXPECT_EQ(mw_module_cells[MW_CELL_DISPLAY], 1);
  EXPECT_EQ(QMV_display_cmd(0xb7001008, 0, 0), 1003);
  EXPECT_EQ(mw_registry.module[2], nullptr);  // no new slot was taken
}

// ---- Start-up word ----------------------------------------------------------------------

TEST_F(Registry, StartupWordIsStagedThenAdopted) {
  uint32_t w = 0;
  // Setting only stages the word, and the takeover makes it current. From then on a set is refused
  // with -1 and the adopted word stays as it was.
  EXPECT_EQ(sys_impl_set(0x1234), 0);
  EXPECT_EQ(sys_impl_takeover(), 0);
  sys_impl_get(&w);
  EXPECT_EQ(w, 0x1234u);
  EXPECT_EQ(sys_impl_set(5), -1);  // the middleware has started
  sys_impl_get(&w);
  EXPECT_EQ(w, 0x1234u);

  // Begins a second start within the same test. With nothing staged the word reads back as all
  // ones, not as 0 or the earlier 0x1234.
  mwtest::reset_core();
  sys_impl_takeover();  // nothing staged
  sys_impl_get(&w);
  EXPECT_EQ(w, 0xffffffffu);
}

// ---- Stream registry -------------------------------------------------------------------------

namespace {

// Reads the same init_result array as the module stubs, so an element set to fail applies to
// whichever kind of table number N is registered.
template <int N>
int st_init() {
  calls().push_back({"stream-init", N, 0, 0, 0});
  return init_result[N];
}
template <int N>
int st_set(STREAM_CONTEXT* h, uint32_t id, mw_arg v) {
  calls().push_back({"stream-set", id, mw_arg_of(h), v, N});
  return 0;
}
template <int N>
int st_get(STREAM_CONTEXT* h, uint32_t id, void* out) {
  calls().push_back({"stream-get", id, mw_arg_of(h), mw_arg_of(out), N});
  return 0;
}
// Answers 500 + N, apart from the 1000 range of the modules. The third argument is recorded as
// well, because the test expects the registry to pass 0 there.
template <int N>
int st_func(uint32_t code, mw_arg p, mw_arg third) {
  calls().push_back({"stream-func", code, p, third, N});
  return 500 + N;
}
template <int N>
constexpr STREAM_DESC kStream = {st_init<N>, nullptr, nullptr, st_set<N>, st_get<N>, st_func<N>};

template <std::size_t... I>
constexpr std::array<const STREAM_DESC*, sizeof...(I)> stream_list(std::index_sequence<I...>) {
  return {&kStream<static_cast<int>(I)>...};
}
// Seventeen descriptors: number 0 for the failing init, 1 to 15 to fill the registry, and 16 for
// the one that is refused.
constexpr auto kStreams = stream_list(std::make_index_sequence<17>{});

}  // namespace

TEST_F(Registry, StreamProtocolAndLimit) {
  int id = 99;
  init_result[0] = -1;  // a failing init: id -1, result 0, no slot
  // The result is 0 although init failed, so the id is what tells the caller. Module registration
  // differs: it returns init's value.
  EXPECT_EQ(mw_stream_cmd(0xb2001001, mw_arg_of(kStreams[0]), mw_arg_of(&id)), 0);
  EXPECT_EQ(id, -1);
  EXPECT_EQ(mw_registry.stream_count, 0u);
  for (int i = 1; i <= 15; ++i) {
    ASSERT_EQ(mw_stream_cmd(0xb2001001, mw_arg_of(kStreams[i]), mw_arg_of(&id)), 0);
    // Descriptor 0 took no slot, so the ids run one behind the descriptor numbers: kStreams[1]
    // gets id 0 and kStreams[15] gets id 14. The lookups below rely on this shift.
    EXPECT_EQ(id, i - 1);
  }
  // A marker value: a refusal for lack of room leaves the id untouched, whereas a failing init
  // writes -1 into it.
  id = 99;
  EXPECT_EQ(mw_stream_cmd(0xb2001001, mw_arg_of(kStreams[16]), mw_arg_of(&id)), -1);  // the 16th
  EXPECT_EQ(id, 99);

  const STREAM_DESC* got = nullptr;
  EXPECT_EQ(mw_stream_cmd(0xb2001002, 3, mw_arg_of(&got)), 0);
  EXPECT_EQ(got, kStreams[4]);
  EXPECT_EQ(mw_stream_cmd(0xb2001002, 15, mw_arg_of(&got)), -1);  // id == count
  // This command sets the caller's pointer to null and leaves the registry alone; ids 1 and 2
  // still reach their descriptors further down.
  EXPECT_EQ(mw_stream_cmd(0xb2001003, mw_arg_of(&got), 0), 0);
  EXPECT_EQ(got, nullptr);

  STREAM_CONTEXT ctx{};
  calls().clear();
  // Handle, operation id and value travel in the record, while p1 carries the stream id. Id 1 is
  // kStreams[2], which is why the recorded N is 2.
  MW_PARAM_REC set{mw_arg_of(&ctx), 0xb2002018, 0x80000};
  EXPECT_EQ(mw_stream_cmd(0xb2001004, 1, mw_arg_of(&set)), 0);
  uint32_t out = 0;
  MW_PARAM_REC get{0, 0xb2002015, mw_arg_of(&out)};
  EXPECT_EQ(mw_stream_cmd(0xb2001005, 1, mw_arg_of(&get)), 0);
  // Minus one is tried both at the full width of mw_arg and as a 32-bit value. Where mw_arg is 64
  // bits wide these are two different numbers, and both have to count as not assigned.
  EXPECT_EQ(mw_stream_cmd(0xb2001004, static_cast<mw_arg>(-1), mw_arg_of(&set)), -1);  // not yet assigned
  EXPECT_EQ(mw_stream_cmd(0xb2001004, 0xffffffffu, mw_arg_of(&set)), -1);
  EXPECT_EQ(mw_stream_cmd(0xb2001008, 2, 0x55), 503);  // special functions go to func (code, p2, 0)
  EXPECT_EQ(mw_stream_cmd(0xb2001008, 20, 0x55), -1);
  // Three records, one for each accepted call, show that the refused ids did not reach a
  // descriptor.
  ASSERT_EQ(calls().size(), 3u);
  EXPECT_EQ(calls()[0], (Call{"stream-set", 0xb2002018, mw_arg_of(&ctx), 0x80000, 2}));
  EXPECT_EQ(calls()[1], (Call{"stream-get", 0xb2002015, 0, mw_arg_of(&out), 2}));
  EXPECT_EQ(calls()[2], (Call{"stream-func", 0xb2001008, 0x55, 0, 3}));
}

TEST_F(Registry, SixStreamContexts) {
  STREAM_CONTEXT* c[6];
  for (auto& p : c) {
    p = stream_context_get();
    ASSERT_NE(p, nullptr);
    p->owner = 1;
    // Fills the context with nonzero contents, so that the checks after release and reuse prove it
    // is handed out cleared.
    p->inst = &p;
  }
  EXPECT_EQ(stream_context_get(), nullptr);  // "OUT OF STREAM_CONTEXT"
  // Gives back one from the middle. As it is the only free one, the next request must return this
  // very pointer.
  EXPECT_EQ(stream_context_release(c[2]), 0);
  STREAM_CONTEXT* again = stream_context_get();
  EXPECT_EQ(again, c[2]);
  EXPECT_EQ(again->owner, 0u);
  EXPECT_EQ(again->inst, nullptr);
  // A context that does not belong to the pool must be refused; accepting it would hand out
  // storage the pool does not own.
  STREAM_CONTEXT foreign{};
  EXPECT_EQ(stream_context_release(&foreign), -1);
}

// ---- Format registry -------------------------------------------------------------------------

namespace {

// Does not record its call, unlike the module and stream versions, so registering formats adds
// nothing to the list.
template <int N>
int fm_init() {
  return init_result[N];
}
template <int N>
int fm_func(FMT_CONTEXT* h, uint32_t code, mw_arg p) {
  calls().push_back({"format-func", code, mw_arg_of(h), p, N});
  return 700 + N;
}
template <int N>
int fm_set(FMT_CONTEXT* h, uint32_t id, mw_arg v) {
  calls().push_back({"format-set", id, mw_arg_of(h), v, N});
  return 0;
}
// The fifth entry, get, is null, so that command 0xb3001005 can be seen to answer -1 for a slot
// that is otherwise in use.
template <int N>
constexpr FMT_DESC kFormat = {fm_init<N>, nullptr, nullptr, fm_set<N>, nullptr, fm_func<N>};
// Members without an initializer become null, which gives a table that registers normally but has
// no func to call.
constexpr FMT_DESC kFormatNoFunc = {fm_init<0>};

template <std::size_t... I>
constexpr std::array<const FMT_DESC*, sizeof...(I)> format_list(std::index_sequence<I...>) {
  return {&kFormat<static_cast<int>(I)>...};
}
constexpr auto kFormats = format_list(std::make_index_sequence<33>{});

}  // namespace

TEST_F(Registry, FormatProtocolAndLimit) {
  int id = -1;
  // Thirty-one tables fit, with ids 0 to 30. Here id and table number are equal, so an answer of
  // 704 means slot 4.
  for (int i = 0; i < 31; ++i) {
    ASSERT_EQ(QMV_format_cmd(0xb3001001, mw_arg_of(kFormats[i]), mw_arg_of(&id)), 0);
    EXPECT_EQ(id, i);
  }
  EXPECT_EQ(QMV_format_cmd(0xb3001001, mw_arg_of(kFormats[31]), mw_arg_of(&id)), -1);  // the 32nd

  calls().clear();
  EXPECT_EQ(QMV_format_cmd(0xb3001215, 4, 0x99), 704);  // implementation command: func (0, code, p2)
  EXPECT_EQ(calls().back(), (Call{"format-func", 0xb3001215, 0, 0x99, 4}));
  // A 0 here does not mean that an implementation ran: an empty slot gives the same result as a
  // func that returns 0, and the difference is in the log.
  EXPECT_EQ(QMV_format_cmd(0xb3001215, 31, 0x99), 0);  // no table in that slot: message and 0
  MW_PARAM_REC rec{0, MW_FMT_MAX_CONTEXTS, 3};
  EXPECT_EQ(QMV_format_cmd(0xb3001004, 2, mw_arg_of(&rec)), 0);
  EXPECT_EQ(calls().back(), (Call{"format-set", MW_FMT_MAX_CONTEXTS, 0, 3, 2}));
  EXPECT_EQ(QMV_format_cmd(0xb3001005, 2, mw_arg_of(&rec)), -1);  // no get operation
  EXPECT_EQ(QMV_format_cmd(0xb3001004, 40, mw_arg_of(&rec)), -1);

  const FMT_DESC* cell = nullptr;
  EXPECT_EQ(QMV_format_cmd(0xb3001002, 30, mw_arg_of(&cell)), 0);
  EXPECT_EQ(cell, kFormats[30]);
  EXPECT_EQ(QMV_format_cmd(0xb3001002, 31, mw_arg_of(&cell)), -1);
  EXPECT_EQ(QMV_format_cmd(0xb3001003, mw_arg_of(&cell), 0), 0);
  EXPECT_EQ(cell, nullptr);

  // The group digit decides how a code is treated: 0x107 is in group 1, the general functions, but
  // has no handler there, and 0x300 is in group 3, which is not served. The last code belongs to
  // another module byte.
  EXPECT_EQ(QMV_format_cmd(0xb3001107, 0, 0), -1);  // an unknown general function
  EXPECT_EQ(QMV_format_cmd(0xb3001300, 0, 0), -1);  // not a format command at all
  EXPECT_EQ(QMV_format_cmd(0xb2001001, 0, 0), -1);
}

TEST_F(Registry, FormatSlotWithoutFuncAnswersZero) {
  int id = -1;
  ASSERT_EQ(fmt_register(&kFormatNoFunc, &id), 0);
  EXPECT_EQ(QMV_format_cmd(0xb3001204, 0, 0), 0);
}

TEST_F(Registry, FourFormatContexts) {
  FMT_CONTEXT* c[4];
  for (auto& p : c) {
    ASSERT_EQ(QMV_format_cmd(0xb3001111, mw_arg_of(&p), 0), 0);
    ASSERT_NE(p, nullptr);
  }
  // Starts as a valid pointer, so the null seen afterwards must have been written by the failing
  // command.
  FMT_CONTEXT* fifth = c[0];
  EXPECT_EQ(QMV_format_cmd(0xb3001111, mw_arg_of(&fifth), 0), -1);  // "OUT OF FORMAT_CONTEXT"
  EXPECT_EQ(fifth, nullptr);
  // Set before the release to show that this pool does not clear a context on its way out, unlike
  // the stream pool. Whoever takes one must fill in the fields itself.
  c[1]->kind = FMT_KIND_MOVIE;
  EXPECT_EQ(QMV_format_cmd(0xb3001112, mw_arg_of(c[1]), 0), 0);
  EXPECT_EQ(fmt_context_get(), c[1]);
  EXPECT_EQ(c[1]->kind, FMT_KIND_MOVIE);  // contents are left for the caller to fill
  FMT_CONTEXT foreign{};
  EXPECT_EQ(fmt_context_release(&foreign), -1);
}

// ---- Index registry --------------------------------------------------------------------------

namespace {

template <int N>
int ix_init() {
  return init_result[N];
}
template <int N>
int ix_cmd(uint32_t code, mw_arg p1, mw_arg p2) {
  calls().push_back({"index-cmd", code, p1, p2, N});
  return 600 + N;
}
template <int N>
int ix_set(INDEX_CONTEXT* h, uint32_t id, mw_arg v) {
  calls().push_back({"index-set", id, mw_arg_of(h), v, N});
  return 0;
}
// The command function is the ninth entry, so the six nulls between it and set have to stay in
// place. Null operations are allowed in a registered table.
template <int N>
constexpr MW_INDEX_OPS kIndex = {ix_init<N>, ix_set<N>, nullptr, nullptr,  nullptr,
                                 nullptr,    nullptr,   nullptr, ix_cmd<N>};

}  // namespace

TEST_F(Registry, IndexProtocolBroadcastAndContexts) {
  EXPECT_EQ(mw_index_cmd(0xb4001006, 0, 0), -1);  // "No registered index"
  int id = -1;
  init_result[9] = -3;
  // The failing init's result comes straight back, as with modules; the stream registry would
  // answer 0 at this point. No slot is used, so the next three tables still fit.
  EXPECT_EQ(mw_index_cmd(0xb4001001, mw_arg_of(&kIndex<9>), mw_arg_of(&id)), -3);  // init's result
  EXPECT_EQ(id, -1);
  ASSERT_EQ(mw_index_cmd(0xb4001001, mw_arg_of(&kIndex<0>), mw_arg_of(&id)), 0);
  ASSERT_EQ(mw_index_cmd(0xb4001001, mw_arg_of(&kIndex<1>), mw_arg_of(&id)), 0);
  ASSERT_EQ(mw_index_cmd(0xb4001001, mw_arg_of(&kIndex<2>), mw_arg_of(&id)), 0);
  EXPECT_EQ(id, 2);
  EXPECT_EQ(mw_index_cmd(0xb4001001, mw_arg_of(&kIndex<3>), mw_arg_of(&id)), -1);  // a 4th

  const MW_INDEX_OPS* ops = nullptr;
  EXPECT_EQ(mw_index_cmd(0xb4001002, 0xff, mw_arg_of(&ops)), 0);  // "id is not register ..."
  EXPECT_EQ(ops, nullptr);
  // A table that is found gives a nonzero result, the id 0xff gives 0 and the free slot 3 gives
  // -1. A comparison with zero therefore does not tell success here; the pointer written through
  // p2 does.
  EXPECT_NE(mw_index_cmd(0xb4001002, 1, mw_arg_of(&ops)), 0);
  EXPECT_EQ(ops, &kIndex<1>);
  EXPECT_EQ(mw_index_cmd(0xb4001002, 3, mw_arg_of(&ops)), -1);
  ops = nullptr;
  EXPECT_EQ(mw_index_create(2, &ops), &kIndex<2>);  // the table itself
  EXPECT_EQ(ops, &kIndex<2>);
  // The table is also the return value, so the out pointer may be null.
  EXPECT_EQ(mw_index_create(2, nullptr), &kIndex<2>);
  EXPECT_EQ(mw_index_create(3, &ops), nullptr);
  EXPECT_EQ(mw_index_create(0xff, &ops), nullptr);
  EXPECT_EQ(ops, &kIndex<2>);  // nothing stored

  calls().clear();
  // All three tables receive the code, and the answer is 600 + 2 from the last slot; the results
  // of slots 0 and 1 are not returned.
  EXPECT_EQ(mw_index_cmd(0xb4001007, 0, 0), 602);  // broadcast, in slot order, last result
  ASSERT_EQ(calls().size(), 3u);
  EXPECT_EQ(calls()[0].c, 0u);
  EXPECT_EQ(calls()[2].c, 2u);
  MW_PARAM_REC rec{0, 0xb4002001, 4};
  EXPECT_EQ(mw_index_cmd(0xb4001004, 1, mw_arg_of(&rec)), 0);
  EXPECT_EQ(calls().back(), (Call{"index-set", 0xb4002001, 0, 4, 1}));

  INDEX_CONTEXT* c[4];
  // The assignment sits inside the assertion, so every context is stored and checked for null in
  // one step.
  for (auto& p : c) ASSERT_NE(p = mw_index_context_get(), nullptr);
  EXPECT_EQ(mw_index_context_get(), nullptr);  // "OUT OF INDEX_CONTEXT"
  EXPECT_EQ(mw_index_context_release(c[3]), 0);
  EXPECT_EQ(mw_index_context_get(), c[3]);
  INDEX_CONTEXT foreign{};
  EXPECT_EQ(mw_index_context_release(&foreign), -1);
}

// ---- System callbacks and the YUV hook table ---------------------------------------------

namespace {

// Serves as every callback and hook in the tests below. It takes three arguments and records them
// all, so a hook called with two, such as 3 and 4, shows up as 3, 4, 0.
int hook_fn(mw_arg a, mw_arg b, mw_arg c) {
  calls().push_back({"hook", 0, a, b, c});
  return 77;
}

}  // namespace

TEST_F(Registry, SysCallbacksByIdMap) {
  EXPECT_EQ(QMV_get_raw_picture(1), -1);  // nothing registered
  EXPECT_EQ(QMV_to_record_mode(), -1);
  struct Case {
    int id, word;
    int (*call)(mw_arg, mw_arg, mw_arg);
  };
  // Id and storage word agree up to 3 and then part: id 4 goes to word 7, 5 to 8 and 6 to 9. The
  // words between are reached with ids above 100, for example 101 for word 4 and 103 for word 6.
  const Case cases[] = {{1, 1, QMV_get_raw_picture}, {2, 2, QMV_set_vin_config},  {3, 3, QMV_set_vin_enc_config},
                        {4, 7, QMV_to_play_mode},    {5, 8, QMV_to_preview_mode}, {6, 9, QMV_to_record_mode}};
  for (const Case& c : cases) {
    EXPECT_EQ(mw_register_sys_callback(c.id, reinterpret_cast<mw_arg>(&hook_fn)), 0);
    EXPECT_EQ(mw_sys_callback_word(c.word), reinterpret_cast<mw_arg>(&hook_fn));
    calls().clear();
    EXPECT_EQ(c.call(11, 52, 0), 77);
    EXPECT_EQ(calls().back(), (Call{"hook", 0, 11, 52, 0}));
  }
  EXPECT_EQ(mw_register_sys_callback(101, 0xaaaa), 0);
  EXPECT_EQ(mw_register_sys_callback(103, 0xcccc), 0);
  EXPECT_EQ(mw_sys_callback_word(4), 0xaaaau);
  EXPECT_EQ(mw_sys_callback_word(6), 0xccccu);
  EXPECT_EQ(mw_register_sys_callback(15, 0x1111), 0);  // "Invalid ID (15)": nothing stored
  // The value 0x1111 is stored nowhere else, so scanning the ten words shows that the unknown id
  // did not land in any of them. The result alone cannot show it, being 0 as for a good id.
  for (int w = 0; w < 10; ++w) EXPECT_NE(mw_sys_callback_word(w), 0x1111u);
  mw_set_dsp_info_switch(1);
  EXPECT_EQ(mw_dsp_info_switch(), 1u);
}

TEST_F(Registry, HookTableDefaultsAndCalls) {
  // Without a table the hooks answer a default and do not call through a null word. It is -1 for
  // these four and 0x80 for the status.
  EXPECT_EQ(mw_yuv_hook_get_mode(0), -1);
  EXPECT_EQ(mw_yuv_hook_init_device(1, 2), -1);
  EXPECT_EQ(mw_yuv_hook_read_modes(0), -1);
  EXPECT_EQ(mw_yuv_hook_audio_clock(0), -1);
  EXPECT_EQ(mw_yuv_hook_status(), 0x80);
  EXPECT_EQ(mw_hooks_set(nullptr), -1);
  mw_arg table[MW_HOOK_WORDS] = {};
  // Fills only the words that the calls below go through; the rest of the table stays zero.
  for (int w : {20, 21, 22, 23, 25}) table[w] = reinterpret_cast<mw_arg>(&hook_fn);
  ASSERT_EQ(mw_hooks_set(table), 0);
  EXPECT_EQ(mw_hooks_ready(), 0);
  EXPECT_EQ(yuv_source_get_mode(5), 77);
  EXPECT_EQ(mw_yuv_hook_init_device(3, 4), 77);
  EXPECT_EQ(calls().back(), (Call{"hook", 0, 3, 4, 0}));
  // The hook returns 77, but this wrapper drops that value and answers 0, so its caller cannot
  // learn the hook's result.
  EXPECT_EQ(mw_yuv_hook_read_modes(0x100), 0);  // 0 after the call
  EXPECT_EQ(mw_yuv_hook_status(), 77);
  mw_hooks_clear();
  EXPECT_EQ(mw_yuv_hook_status(), 0x80);
}

TEST_F(Registry, RootDriveIndex) {
  EXPECT_EQ(mw_get_root(), -1);
  int d = 3;
  // The index is passed by address. It counts drives from A, so 3 stands for D, as the path test
  // further down relies on.
  EXPECT_EQ(mw_set_root_index(&d), 0);
  EXPECT_EQ(mw_get_root(), 3);
}

// ---- DBOS slot -------------------------------------------------------------------------------

namespace {

int dbos_init_ok() { return 0; }
// Fills four entries of the table, so a record proves that one of them was called but not which
// one.
int dbos_op(mw_arg a, mw_arg b) {
  calls().push_back({"dbos-op", 0, a, b, 0});
  return 3;
}
// Gets the command code besides the two arguments, and answers 5 so that its route can be told
// from that of dbos_op, which answers 3.
int dbos_five(uint32_t cmd, mw_arg a, mw_arg b) {
  calls().push_back({"dbos-5", cmd, a, b, 0});
  return 5;
}
constexpr DBOS_OPS kDbos = {dbos_init_ok, dbos_op, dbos_op, dbos_op, dbos_op, dbos_five};
// Holds the same functions as kDbos but has its own address, so comparing the registered pointer
// shows which of the two was kept.
constexpr DBOS_OPS kDbos2 = {dbos_init_ok, dbos_op, dbos_op, dbos_op, dbos_op, dbos_five};

}  // namespace

TEST_F(Registry, DbosSlotWithoutProvider) {
  for (uint32_t cmd : {0xbf001017u, 0xbf001018u, 0xbf001019u, 0xbf001002u})
    EXPECT_EQ(dbos_cmd(cmd, 1, 2), -1);  // "No DBOS was registered."
  // The direct function needs the same check as the command entry, because callers can reach it
  // without passing through dbos_cmd.
  EXPECT_EQ(dbos_op3(1, 2), -1);
  EXPECT_TRUE(calls().empty());
}

TEST_F(Registry, DbosRegisterOnceAndRoute) {
  EXPECT_EQ(dbos_cmd(0xbf001001, mw_arg_of(&kDbos), 0), 0);
  // The first table was registered by command and the second is tried by direct call. Both share
  // the one slot, and the first provider stays.
  EXPECT_EQ(dbos_register(&kDbos2), -1);  // "DBOS has been registered."
  EXPECT_EQ(mw_registry.dbos, &kDbos);
  // Code 0xbf001003 goes to an operation that sees just the two arguments, while 0xbf001017 below
  // goes to the function that also receives the code.
  EXPECT_EQ(dbos_cmd(0xbf001003, 8, 9), 3);
  EXPECT_EQ(calls().back(), (Call{"dbos-op", 0, 8, 9, 0}));
  EXPECT_EQ(dbos_cmd(0xbf001017, 8, 9), 5);
  EXPECT_EQ(calls().back(), (Call{"dbos-5", 0xbf001017, 8, 9, 0}));
}

// ---- DMF implementations ---------------------------------------------------------------------

namespace {

// An id of 0xff asks the implementation to choose, and another value is kept. An id of 5 therefore
// gets through this init unchanged and is turned down by the registry.
int dmf_init_choose(int* id) {
  if (*id == 0xff) *id = 0;
  return 0;
}
// Answers 1 and not 0, to show that registration returns init's own result while the id still
// arrives as 2.
int dmf_init_two(int* id) {
  if (*id == 0xff) *id = 2;
  return 1;
}
// Sets the id to 1 whatever the caller passed in.
int dmf_init_avchd(int* id) {
  *id = 1;
  return 0;
}
int dmf_create(const void* req) {
  calls().push_back({"dmf-create", 0, mw_arg_of(req), 0, 0});
  return 0;
}
template <int N>
int dmf_cmd(uint32_t code, mw_arg p) {
  calls().push_back({"dmf-cmd", code, p, 0, N});
  return 800 + N;
}
int dmf_set(mw_arg a, mw_arg b) {
  calls().push_back({"dmf-set", 0, a, b, 0});
  return 4;
}
// Alone among the three tables in having a set function, so the set command is tried on an
// instance that belongs to this one.
constexpr MW_DMF_OPS kDcf = {dmf_init_choose, dmf_create, nullptr, dmf_set, nullptr, dmf_cmd<0>};
constexpr MW_DMF_OPS kAvchd = {dmf_init_avchd, dmf_create, nullptr, nullptr, nullptr, dmf_cmd<1>};
constexpr MW_DMF_OPS kThird = {dmf_init_two, dmf_create, nullptr, nullptr, nullptr, dmf_cmd<2>};

}  // namespace

TEST_F(Registry, DmfRegisterCreateFindAndRoute) {
  int id = 5;
  EXPECT_EQ(mw_dmf_cmd(0xbc001001, mw_arg_of(&kDcf), mw_arg_of(&id)), -1);  // "Invalid DMF id: 5"
  id = 0xff;
  EXPECT_EQ(mw_dmf_cmd(0xbc001001, mw_arg_of(&kDcf), mw_arg_of(&id)), 0);
  EXPECT_EQ(id, 0);
  id = 0xff;
  EXPECT_EQ(mw_dmf_cmd(0xbc001001, mw_arg_of(&kThird), mw_arg_of(&id)), 1);  // init's result
  EXPECT_EQ(id, 2);
  id = 1;
  EXPECT_EQ(mw_dmf_register(&kAvchd, &id), 0);

  // Type 3 on drive A records four instances (types 0-3) and answers the first index.
  int index = -1;
  // The request names drive letter, type and implementation. This one fills instances 0 to 3, so
  // the next successful request gets index 4.
  MW_DMF_CREATE all{u'A', 3, 0, 0};
  EXPECT_EQ(mw_dmf_cmd(0xbc001002, mw_arg_of(&all), mw_arg_of(&index)), 0);
  EXPECT_EQ(index, 0);
  MW_DMF_CREATE avchd_photo{u'D', 0, 1, 0};  // the AVCHD database takes movies only
  EXPECT_EQ(mw_dmf_cmd(0xbc001002, mw_arg_of(&avchd_photo), mw_arg_of(&index)), -1);
  EXPECT_EQ(index, -1);
  MW_DMF_CREATE avchd{u'D', 2, 1, 0};
  EXPECT_EQ(mw_dmf_cmd(0xbc001002, mw_arg_of(&avchd), mw_arg_of(&index)), 0);
  EXPECT_EQ(index, 4);
  // Implementation 3 was not registered; the ids in use are 0, 1 and 2.
  MW_DMF_CREATE bad{u'D', 2, 3, 0};
  EXPECT_EQ(mw_dmf_cmd(0xbc001002, mw_arg_of(&bad), mw_arg_of(&index)), -1);  // "Invalid DMF implementation"

  // The answer is the implementation and not the instance index: type 2 on A is instance 2 but
  // gives 0, and type 2 on D is instance 4 but gives 1. Type 0 on D was not recorded, hence -1.
  EXPECT_EQ(mw_dmf_cmd(0xbc001004, mw_arg_of(u"A:\\DCIM"), 2), 0);
  EXPECT_EQ(mw_dmf_cmd(0xbc001004, mw_arg_of(u"D:"), 2), 1);
  EXPECT_EQ(mw_dmf_cmd(0xbc001004, mw_arg_of(u"D:"), 0), -1);
  EXPECT_EQ(mw_dmf_cmd(0xbc001004, mw_arg_of(mw_dmf_default_path), 2), -1);  // no root drive
  int root = 3;                                                              // D:
  mw_set_root_index(&root);
  EXPECT_EQ(mw_dmf_cmd(0xbc001004, mw_arg_of(mw_dmf_default_path), 2), 1);
  // The lookup writes the root drive's letter into the shared default path, so the string changes
  // for later users as well.
  EXPECT_EQ(mw_dmf_default_path[0], u'D');

  mw_arg words[2] = {6, 7};
  // Here p1 is an instance index. Instance 1 belongs to kDcf, whose set answers 4; index 9 lies
  // past the five recorded instances, 0 to 4.
  EXPECT_EQ(mw_dmf_cmd(0xbc001005, 1, mw_arg_of(words)), 4);
  EXPECT_EQ(mw_dmf_cmd(0xbc001005, 9, mw_arg_of(words)), -1);  // no such instance

  // Routing on root D: (an AVCHD movie instance only).
  DMF_ID_PARAM movie{3, 2}, still{3, 0}, all_types{3, 3};
  calls().clear();
  EXPECT_EQ(mw_dmf_cmd(0xbc001020, mw_arg_of(&movie), 0x42), 801);
  EXPECT_EQ(mw_dmf_cmd(0xbc001020, mw_arg_of(&still), 0x42), -1);
  EXPECT_EQ(mw_dmf_cmd(0xbc001020, mw_arg_of(&all_types), 0x42), 800);  // type 3 falls to the DCF
  EXPECT_EQ(mw_dmf_cmd(0xbc001034, mw_arg_of(&still), 0x42), 800);      // DCF-only codes
  EXPECT_EQ(mw_dmf_cmd(0xbc001031, mw_arg_of(&still), 0x42), 801);      // every implementation on D:
  EXPECT_EQ(mw_dmf_cmd(0xbc001031, 0, 0x42), -1);                       // "Invalid id_param!"
  root = 0;                                                             // A: has DCF instances of all four types
  mw_set_root_index(&root);
  // The parameter still has 3 in its first field, yet the call that failed with root D now
  // succeeds with root A. The current root decides the route.
  EXPECT_EQ(mw_dmf_cmd(0xbc001020, mw_arg_of(&still), 0x42), 800);
  EXPECT_EQ(mw_dmf_cmd(0xbc001061, mw_arg_of(&still), 0x42), 800);
  // Eight calls were made since the list was cleared; the still photo on D and the null parameter
  // were refused before a stub was reached.
  ASSERT_EQ(calls().size(), 6u);
  EXPECT_EQ(calls()[0], (Call{"dmf-cmd", 0xbc001020, 0x42, 0, 1}));
}

TEST_F(Registry, DmfTwentyInstances) {
  int id = 0xff, index = -1;
  ASSERT_EQ(mw_dmf_register(&kDcf, &id), 0);
  MW_DMF_CREATE four{u'A', 3, 0, 0};
  // Four requests of four instances each take indices 0 to 15, and the three single ones 16 to 18.
  // Repeating the same drive and type is accepted and uses up new instances.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(mw_dmf_cmd(0xbc001002, mw_arg_of(&four), mw_arg_of(&index)), 0);
  MW_DMF_CREATE one{u'D', 1, 0, 0};
  ASSERT_EQ(mw_dmf_cmd(0xbc001002, mw_arg_of(&one), mw_arg_of(&index)), 0);
  ASSERT_EQ(mw_dmf_cmd(0xbc001002, mw_arg_of(&one), mw_arg_of(&index)), 0);
  ASSERT_EQ(mw_dmf_cmd(0xbc001002, mw_arg_of(&one), mw_arg_of(&index)), 0);
  EXPECT_EQ(index, 18);
  // The request is taken whole or not at all: no part of it is stored, so the last place, index
  // 19, is still there for the single request that follows.
  EXPECT_EQ(mw_dmf_cmd(0xbc001002, mw_arg_of(&four), mw_arg_of(&index)), -1);  // needs four, one left
  EXPECT_EQ(mw_dmf_cmd(0xbc001002, mw_arg_of(&one), mw_arg_of(&index)), 0);
  EXPECT_EQ(index, 19);
  EXPECT_EQ(mw_dmf_cmd(0xbc001002, mw_arg_of(&one), mw_arg_of(&index)), -1);  // the 21st
  EXPECT_EQ(index, -1);
}

// ---- The log lines of the failures ------------------------------------------------------------

TEST_F(Registry, FailureMessages) {
  struct Case {
    const char* line;
    // A std::function and not a plain function pointer, because some of the cases capture local
    // variables.
    std::function<void()> act;
  };
  int id = -1;
  const STREAM_DESC* sd = nullptr;
  DMF_ID_PARAM handle{0, 0};
  // These cases run in order on a core where nothing has been registered, and none of them
  // registers anything, so the missing-module messages hold throughout. A case that succeeds in
  // registering belongs in the second list.
  const Case cases[] = {
      {"No recorder registered", [] { QMV_recorder_cmd(0xba001042, 0, 0); }},
      {"No player was registered", [] { QMV_player_cmd(0xc0001006, 0, 0); }},
      {"No Display was registered.", [] { QMV_display_cmd(0xb7001008, 0, 0); }},
      {"No USB mw was registered. c300100d", [] { QMV_usb_cmd(0xc300100d, 0, 0); }},
      {"No EXT was registered.", [] { mw_ext_cmd(0xc6001011, 0, 0); }},
      {"No Graphics was registered.", [] { gfx_func(0xb5001101, 0, 0); }},
      {"No Sensor image manager was registered.", [] { QMV_sensor_img_cmd(0xb6001120, 0, 0); }},
      {"No Image algo manager was registered.", [] { QMV_img_algo_cmd(0xc5001e13, 0, 0); }},
      {"No YUV image manager was registered.", [] { QMV_yuv_img_cmd(0xb6001120, 0, 0); }},
      {"No editor was registered", [] { QMV_editor_cmd(0xbb001001, 0, 0); }},
      {"No PictBridge MW was registered.", [] { QMV_pictbridge_cmd(0xc4001001, 0, 0); }},
      {"No audio was registered", [] { mw_audio_func(0xa2001001, 0, 0); }},
      {"MW didn't have such stream implementation -- 0", [&] { mw_stream_cmd(0xb2001002, 0, mw_arg_of(&sd)); }},
      {"MW_STREAM id not yet assign -- -1", [] { mw_stream_cmd(0xb2001008, 0xffffffffu, 0); }},
      {"stream context release fail", [] { stream_context_release(nullptr); }},
      {"MW didn't have such format implementation -- 3", [&] { QMV_format_cmd(0xb3001002, 3, 0); }},
      {"Format: Cannot handle cmd 0xb3001215, the func is NULL. Please CREATE it.",
       [] { QMV_format_cmd(0xb3001215, 0, 0); }},
      {"Format: Unknown cmd 0xb3001300", [] { QMV_format_cmd(0xb3001300, 0, 0); }},
      {"mw_format_func(): Unknown general func cmd 0xb3001107", [] { QMV_format_cmd(0xb3001107, 0, 0); }},
      {"format context release fail", [] { fmt_context_release(nullptr); }},
      {"No registered index", [] { mw_index_cmd(0xb4001006, 0, 0); }},
      {"id is not register in mw_index_create", [] { mw_index_cmd(0xb4001002, 0xff, 0); }},
      {"MW didn't have such index implementation -- 1", [] { mw_index_cmd(0xb4001002, 1, 0); }},
      {"index context release fail", [] { mw_index_context_release(nullptr); }},
      {"mw_register_sys_callback: Invalid ID (15)", [] { mw_register_sys_callback(15, 1); }},
      {"The QMV_get_raw_picture implementation does not exist!!", [] { QMV_get_raw_picture(); }},
      {"The QMV_to_play_mode implementation does not exist!!", [] { QMV_to_play_mode(); }},
      {"No DBOS was registered.", [] { dbos_cmd(0xbf001017, 0, 0); }},
      {"mw_dmf_register: Invalid DMF id: 5",
       [&] {
         // Set right before the call, as id is shared by reference and starts at -1.
         id = 5;
         mw_dmf_register(&kDcf, &id);
       }},
      {"Invalid DMF implementation -- 0",
       [] {
         MW_DMF_CREATE c{u'A', 0, 0, 0};
         int i;
         mw_dmf_cmd(0xbc001002, mw_arg_of(&c), mw_arg_of(&i));
       }},
      {"DMF COMMAND:: Invalid id_param!", [] { mw_dmf_cmd(0xbc001020, 0, 0); }},
      {"@@@======== DCF instance does not exist ========", [&] { mw_dmf_cmd(0xbc001034, mw_arg_of(&handle), 0); }},
  };
  // Taking the log also empties it, so the first comparison sees just the text of its own case.
  mwtest::log_take();
  for (const Case& c : cases) {
    c.act();
    // Compares the whole log, so an extra line or a missing line end fails as much as wrong
    // wording.
    EXPECT_EQ(mwtest::log_take(), std::string(c.line) + "\r\n");
  }
  // Limits and pools running out.
  for (int i = 0; i < 15; ++i) mw_stream_cmd(0xb2001001, mw_arg_of(kStreams[1]), mw_arg_of(&id));
  // The contexts are taken to drain the pools and are not kept; the counts 6, 4 and 4 are the pool
  // sizes checked in the tests above.
  for (int i = 0; i < 6; ++i) stream_context_get();
  for (int i = 0; i < 4; ++i) fmt_context_get();
  for (int i = 0; i < 4; ++i) mw_index_context_get();
  // The same table goes in 32 times. Without a cell, registering a table again does not reuse its
  // slot, so this fills them all.
  for (int i = 0; i < 32; ++i) mw_monitor_register(kModules[0], &id);
  mwtest::log_take();
  const Case limits[] = {
      {"Too many MW stream implementation were registered.",
       [&] { mw_stream_cmd(0xb2001001, mw_arg_of(kStreams[1]), mw_arg_of(&id)); }},
      {"OUT OF STREAM_CONTEXT", [] { stream_context_get(); }},
      {"OUT OF FORMAT_CONTEXT", [] { fmt_context_get(); }},
      {"OUT OF INDEX_CONTEXT", [] { mw_index_context_get(); }},
      {"mw_monitor_register: module register fail", [&] { mw_monitor_register(kModules[0], &id); }},
      {"DBOS has been registered.",
       [] {
         // The first call succeeds and must log nothing, since the text expected is the second
         // call's line alone.
         dbos_register(&kDbos);
         dbos_register(&kDbos);
       }},
  };
  for (const Case& c : limits) {
    c.act();
    EXPECT_EQ(mwtest::log_take(), std::string(c.line) + "\r\n");
  }
}
