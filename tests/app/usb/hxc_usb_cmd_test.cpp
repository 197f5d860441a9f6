// The device layer's USB and PictBridge command wrappers against modules
// that record what reaches them, and the USB event routing into the
// application's messages.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "src/init/app_main.h"
#include "src/app/hxc/hxc_usb_cmd.h"
#include "src/iav/iav_cmd.h"
#include "src/mwcore/mw_registry.h"
#include "tests/mw/mw_test_util.h"

namespace {

// What a module's command operation saw: code, handle, parameter word and,
// for a block, the words at the parameter's address.
struct Seen {
  uint32_t code = 0;
  // Both start at 1 because the checks expect 0 for the handle and for a missing parameter: a
  // first call that never reaches record() can't pass on the defaults.
  mw_arg handle = 1, param = 1;
  // Copied while the command runs, so the comparison afterwards doesn't depend on how long the
  // wrapper keeps its block.
  std::vector<uintptr_t> block;
};
Seen g_seen;
size_t g_block_words;  // words the case's block has (0: no block)
int g_answer;

// Takes the place of a module's command operation. It can't tell from the parameter whether it is
// a plain word or an address, so it relies on g_block_words, which has to be set before the call:
// a count above 0 makes it read that many words at p.
int record(uint32_t code, mw_arg h, mw_arg p) {
  g_seen = Seen{code, h, p, {}};
  const uintptr_t* w = mw_ptr<const uintptr_t>(p);
  for (size_t i = 0; i < g_block_words; ++i) g_seen.block.push_back(w[i]);
  // The mounted-drive query answers in its cell.
  if (code == 0xc3001012u) *mw_ptr<uint32_t>(p) = 0x2a5u;
  return g_answer;
}
int init_ok() { return 0; }
// Registered for both the USB and the PictBridge cell, so the calls of both groups end in record()
// and the same g_seen.
const MW_MODULE kModule = {init_ok, nullptr, nullptr, nullptr, nullptr, record, nullptr};

// How the parameter is judged: kNone expects 0, kWord the value itself, kBlock the address of
// consecutive pointer-sized words.
enum Form { kNone, kWord, kBlock, kCell };
struct Case {
  const char* name;
  uint32_t code;
  Form form;
  // Holds the wrapper together with its fixed arguments, so one row can be run with the answer 7,
  // with -1 and with no module registered.
  std::function<int()> call;
  std::vector<uintptr_t> words;  // the word, or the block's words in order
  // Set for wrappers that return 0 whatever the module answers, and also when there is no module.
  bool always_zero = false;
};

// The words within a block differ from each other, so a swapped or dropped argument shows: set_lun
// must deliver 3, 11, 22, 33 in that order. Values such as 0x7000 stand where an address would go
// but are only copied and compared, never followed. The query 0xc3001012 has no row here, since
// its result comes back through a cell and not as the return value; the forwarding test checks it
// by itself.
const std::vector<Case>& usb_cases() {
  static const std::vector<Case> c = {
      {"start_aaa", 0xc3001001, kNone, [] { return hxc_usb_start_aaa(); }, {}},
      {"start_bitstream", 0xc3001002, kNone, [] { return hxc_usb_start_bitstream(); }, {}},
      {"start_simple", 0xc3001003, kNone, [] { return hxc_usb_start_simple(); }, {}},
      {"start_pccam", 0xc3001004, kNone, [] { return hxc_usb_start_pccam(); }, {}},
      {"start_class6", 0xc3001005, kNone, [] { return hxc_usb_start_class6(); }, {}},
      {"start_pictbridge", 0xc3001006, kNone, [] { return hxc_usb_start_pictbridge(); }, {}},
      {"msc_strings", 0xc3001008, kWord, [] { return hxc_usb_set_msc_strings(0x1008); }, {0x1008}},
      {"pb_strings", 0xc3001009, kWord, [] { return hxc_usb_set_pictbridge_strings(0x1009); }, {0x1009}},
      {"pccam_strings", 0xc300100a, kWord, [] { return hxc_usb_set_pccam_strings(0x100a); }, {0x100a}},
      {"reset", 0xc300100c, kNone, [] { return hxc_usb_reset_controller(); }, {}},
      {"connection", 0xc300100d, kNone, [] { return hxc_usb_check_connection(); }, {}},
      {"release", 0xc300100e, kNone, [] { return hxc_usb_release_step(); }, {}},
      {"query_f", 0xc300100f, kNone, [] { return hxc_usb_query_f(); }, {}},
      {"query_state", 0xc3001010, kNone, [] { return hxc_usb_query_state(); }, {}},
      {"mount_mask", 0xc3001011, kWord, [] { return hxc_usb_mount_mask(0x3003); }, {0x3003}},
      {"mount_slot", 0xc3001013, kWord, [] { return hxc_usb_mount_slot(13); }, {13}},
      {"unmount_slot", 0xc3001014, kWord, [] { return hxc_usb_unmount_slot(12); }, {12}},
      {"unmount_all", 0xc3001015, kNone, [] { return hxc_usb_unmount_all(); }, {}},
      {"set_lun", 0xc3001016, kBlock, [] { return hxc_usb_set_lun(3, 11, 22, 33); }, {3, 11, 22, 33}},
      {"lun_record", 0xc3001017, kBlock, [] { return hxc_usb_set_lun_record(4, 0x7000); }, {4, 0x7000}},
      {"lun_state", 0xc3001018, kBlock, [] { return hxc_usb_get_lun_state(5, 0x7100); }, {5, 0x7100}},
      {"lun_19", 0xc3001019, kBlock, [] { return hxc_usb_lun_op_19(1, 2); }, {1, 2}},
      {"lun_1a", 0xc300101a, kBlock, [] { return hxc_usb_lun_op_1a(3, 4); }, {3, 4}},
      {"lun_1b", 0xc300101b, kBlock, [] { return hxc_usb_lun_op_1b(5, 6); }, {5, 6}},
      {"op_1c", 0xc300101c, kNone, [] { return hxc_usb_class_op_1c(); }, {}, true},
      {"switch_on", 0xc300101d, kWord, [] { return hxc_usb_slot_switch_on(2); }, {2}},
      {"switch_off", 0xc300101e, kWord, [] { return hxc_usb_slot_switch_off(9); }, {9}},
      {"op_1f",
       0xc300101f,
       kBlock,
       [] { return hxc_usb_class_op_1f(1, 2, 3, 4, 0x12345678, 6, 0xbeef); },
       {1, 2, 3, 4, 0x12345678, 6, 0xbeef}},
      {"op_20", 0xc3001020, kWord, [] { return hxc_usb_class_op_20(0x20); }, {0x20}},
      {"version", 0xc3001021, kNone, [] { return hxc_usb_print_version(); }, {}, true},
      {"flash_byte", 0xc3001022, kWord, [] { return hxc_usb_set_flash_byte(0x1ff); }, {0x1ff}},
      {"op_23", 0xc3001023, kBlock, [] { return hxc_usb_class_op_23(7, 8); }, {7, 8}},
      {"op_24", 0xc3001024, kBlock, [] { return hxc_usb_class_op_24(7, 8, 9); }, {7, 8, 9}},
      {"op_25", 0xc3001025, kWord, [] { return hxc_usb_class_op_25(0x25); }, {0x25}},
      {"op_26", 0xc3001026, kNone, [] { return hxc_usb_class_op_26(); }, {}},
      {"op_27", 0xc3001027, kNone, [] { return hxc_usb_class_op_27(); }, {}},
      {"op_28", 0xc3001028, kWord, [] { return hxc_usb_class_op_28(0x28); }, {0x28}},
      {"query_inv", 0xc3001029, kNone, [] { return hxc_usb_query_state_inv(); }, {}},
      {"switch", 0xc300102a, kWord, [] { return hxc_usb_switch(0); }, {0}},
  };
  return c;
}

// The two info wrappers share the code 0xc400100b and differ here only in their arguments. No row
// sets always_zero, which is why the test without modules can expect -1 from the whole list.
const std::vector<Case>& pb_cases() {
  static const std::vector<Case> c = {
      {"01", 0xc4001001, kWord, [] { return hxc_pictbridge_cmd_01(0x101); }, {0x101}},
      {"02", 0xc4001002, kNone, [] { return hxc_pictbridge_cmd_02(); }, {}},
      {"03", 0xc4001003, kWord, [] { return hxc_pictbridge_cmd_03(3); }, {3}},
      {"04", 0xc4001004, kWord, [] { return hxc_pictbridge_cmd_04(4); }, {4}},
      {"05", 0xc4001005, kBlock, [] { return hxc_pictbridge_cmd_05(5, 6, 7); }, {5, 6, 7}},
      {"06", 0xc4001006, kWord, [] { return hxc_pictbridge_cmd_06(6); }, {6}},
      {"07", 0xc4001007, kWord, [] { return hxc_pictbridge_cmd_07(7); }, {7}},
      {"08", 0xc4001008, kWord, [] { return hxc_pictbridge_cmd_08(8); }, {8}},
      {"09", 0xc4001009, kWord, [] { return hxc_pictbridge_cmd_09(9); }, {9}},
      {"0a", 0xc400100a, kNone, [] { return hxc_pictbridge_cmd_0a(); }, {}},
      {"info", 0xc400100b, kBlock, [] { return hxc_pictbridge_get_info(2, 0x8000); }, {2, 0x8000}},
      {"info2", 0xc400100b, kBlock, [] { return hxc_pictbridge_get_info2(3, 0x8100); }, {3, 0x8100}},
      {"0d", 0xc400100d, kWord, [] { return hxc_pictbridge_cmd_0d(13); }, {13}},
      {"0e", 0xc400100e, kWord, [] { return hxc_pictbridge_cmd_0e(14); }, {14}},
      {"10", 0xc4001010, kWord, [] { return hxc_pictbridge_cmd_10(16); }, {16}},
      {"11", 0xc4001011, kWord, [] { return hxc_pictbridge_cmd_11(17); }, {17}},
      {"12", 0xc4001012, kBlock, [] { return hxc_pictbridge_cmd_12(1, 2, 3); }, {1, 2, 3}},
      {"13", 0xc4001013, kBlock, [] { return hxc_pictbridge_cmd_13(1, 2, 3, 4); }, {1, 2, 3, 4}},
      {"14", 0xc4001014, kWord, [] { return hxc_pictbridge_cmd_14(20); }, {20}},
      {"15", 0xc4001015, kWord, [] { return hxc_pictbridge_cmd_15(21); }, {21}},
      {"16", 0xc4001016, kWord, [] { return hxc_pictbridge_cmd_16(22); }, {22}},
      {"17", 0xc4001017, kNone, [] { return hxc_pictbridge_cmd_17(); }, {}},
      {"18", 0xc4001018, kWord, [] { return hxc_pictbridge_cmd_18(24); }, {24}},
      {"19", 0xc4001019, kNone, [] { return hxc_pictbridge_cmd_19(); }, {}},
      {"1a", 0xc400101a, kWord, [] { return hxc_pictbridge_cmd_1a(26); }, {26}},
      {"1b", 0xc400101b, kNone, [] { return hxc_pictbridge_cmd_1b(); }, {}},
      {"1c", 0xc400101c, kWord, [] { return hxc_pictbridge_cmd_1c(28); }, {28}},
  };
  return c;
}

// Calls each wrapper twice. The first call, answered with 7, checks code, handle, parameter and
// result; the second, answered with -1, checks that a module's failure also comes back unchanged,
// or as 0 for the always_zero rows.
void check_forwarding(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Must come before the call and be 0 for the other forms: with a count left from a block,
    // record() would take a word such as 13 for an address and read there.
    g_block_words = c.form == kBlock ? c.words.size() : 0;
    g_answer = 7;
    const int r = c.call();
    EXPECT_EQ(g_seen.code, c.code);
    EXPECT_EQ(g_seen.handle, 0u);
    if (c.form == kNone) {
      EXPECT_EQ(g_seen.param, 0u);
    } else if (c.form == kWord) {
      EXPECT_EQ(g_seen.param, c.words[0]);
    } else if (c.form == kBlock) {
      EXPECT_EQ(g_seen.block, c.words) << "the caller's words in order";
    }
    EXPECT_EQ(r, c.always_zero ? 0 : 7) << "the entry's result";
    g_answer = -1;
    EXPECT_EQ(c.call(), c.always_zero ? 0 : -1);
  }
  // The mounted-drive query that follows passes the address of a cell, not a block, so no count
  // may remain, whichever row ends the list.
  g_block_words = 0;
}

TEST(UsbCommands, WrappersForwardTheirCodeAndArguments) {
  mwtest::reset_core();
  int id = -1;
  ASSERT_EQ(mw_module_register_cell(MW_CELL_USB, &kModule, &id), 0);
  ASSERT_EQ(mw_module_register_cell(MW_CELL_PICTBRIDGE, &kModule, &id), 0);
  check_forwarding(usb_cases());
  check_forwarding(pb_cases());
  // The cell-form query gives what the module stored, not the entry's 7.
  g_answer = 7;
  EXPECT_EQ(hxc_usb_mounted_mask(), 0x2a5u);
  EXPECT_EQ(g_seen.code, 0xc3001012u);
  // Later tests start without these registrations.
  mwtest::reset_core();
}

// Runs the same rows with nothing registered: the refusal has to come from the device layer
// itself, as -1, or as 0 for the always_zero rows.
TEST(UsbCommands, WithoutModulesTheEntriesRefuse) {
  mwtest::reset_core();
  for (const Case& c : usb_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), c.always_zero ? 0 : -1);
  }
  for (const Case& c : pb_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), -1);
  }
  // Here the missing module shows as 0 and not as -1, so a caller can't tell it from a mask with
  // no drive set.
  EXPECT_EQ(hxc_usb_mounted_mask(), 0u) << "nothing filled the cell";
  const std::string log = mwtest::log_take();
  // The USB message ends with the refused command's code in hex; c300100d is the connection row.
  EXPECT_NE(log.find("No USB mw was registered. c300100d"), std::string::npos);
  EXPECT_NE(log.find("No PictBridge MW was registered."), std::string::npos);
}

// Collects the words in posting order. It keeps growing until cleared, so each step below clears
// it before raising its event.
std::vector<uint32_t> g_posted;
void observe(uint32_t word) { g_posted.push_back(word); }

TEST(UsbEvents, ReachTheApplicationAsTheBareCode) {
  app_msg_set_observer(observe);
  // Nothing else in this program registers in the event table.
  g_posted.clear();
  // Calls the routing directly, without the event table. The arguments 5 and 6 don't reach the
  // application: one word is posted, the code.
  EXPECT_EQ(usb_event_to_app_msg(0xe0000012u, 5, 6), 0);
  EXPECT_EQ(g_posted, std::vector<uint32_t>{0xe0000012u});
  g_posted.clear();
  // From here the event goes the whole way: the table runs the installed hook, which posts the
  // code to the observer.
  ASSERT_EQ(usb_event_hook_install(), 0);
  iav_cmd_cb_run(0xe7000203u, 1, 2);
  EXPECT_EQ(g_posted, std::vector<uint32_t>{0xe7000203u});
  // A second registration takes a second slot: each event is posted twice.
  ASSERT_EQ(usb_event_hook_install(), 0);
  g_posted.clear();
  iav_cmd_cb_run(0xe1000005u, 0, 0);
  EXPECT_EQ(g_posted, (std::vector<uint32_t>{0xe1000005u, 0xe1000005u}));
  // These two take the third and fourth slots, so the next attempt finds the table full.
  EXPECT_EQ(usb_event_hook_install(), 0);
  EXPECT_EQ(usb_event_hook_install(), 0);
  EXPECT_EQ(usb_event_hook_install(), -1) << "four slots";
  g_posted.clear();
  iav_cmd_cb_run(0xe2000001u, 0, 0);
  EXPECT_EQ(g_posted.size(), 4u) << "the fifth left the table unchanged";
  // Stops the recording only. The test doesn't take its hooks out of the table, so a test added
  // after it can't count on an empty one.
  app_msg_set_observer(nullptr);
}

}  // namespace
