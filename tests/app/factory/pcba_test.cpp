// The PCBA board test's key map (every key of the loop to its button, the
// power switch, or nothing; the keys without a button never index past the
// button table).
#include <gtest/gtest.h>

#include "src/app/factory/hxc_pcba_mode.h"
#include "src/base/key_codes.h"

namespace {

TEST(PcbaKeyMap, EveryKeyHasItsButtonOrNone) {
  struct Case {
    uint32_t code;
    int index;
  };
  const Case kCases[] = {
      {HXC_KEY_COVER, 0},
      {HXC_KEY_LCD_ROTATE, 1},
      {HXC_KEY_TELE, 2},
      {HXC_KEY_WIDE, 3},
      {HXC_KEY_SHUT1, 4},
      {HXC_KEY_SHUT2, 5},
      {HXC_KEY_RECORD, 6},
      {HXC_KEY_RECPLAY, 7},
      {HXC_KEY_PLAYBACK, 8},
      {HXC_KEY_EIS, 9},
      {HXC_KEY_PAUSE, 10},
      {HXC_KEY_MODE, PCBA_KEY_NO_BUTTON},
      {HXC_KEY_MACRO_DELAY, PCBA_KEY_NO_BUTTON},  // was 17, past the 12-record table
      {HXC_KEY_POWER, PCBA_KEY_POWER},
      {HXC_KEY_REC_ENTER, PCBA_KEY_IGNORED},
      {HXC_KEY_UP, PCBA_KEY_IGNORED},
      {HXC_KEY_IR_DELETE, PCBA_KEY_IGNORED},
  };
  for (const Case& c : kCases) EXPECT_EQ(HXC_PCBA_Key_Index(c.code), c.index) << "key 0x" << std::hex << c.code;
  // The button of each index is the table's record of that index, and the
  // table ends with its twelfth, empty record.
  for (uint32_t i = 0; i < PCBA_BUTTON_RECORDS - 1; ++i) {
    EXPECT_EQ(sPcbaTestButton[i].enable, 1u) << i;
    EXPECT_EQ(sPcbaTestButton[i].key_index, i) << i;
  }
  EXPECT_EQ(sPcbaTestButton[PCBA_BUTTON_RECORDS - 1].enable, 0u);
  EXPECT_EQ(static_cast<uint32_t>(PCBA_KEY_NO_BUTTON), PCBA_BUTTON_RECORDS - 1);
}

}  // namespace
