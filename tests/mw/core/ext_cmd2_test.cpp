// The EXT module's second command entry.
#include <gtest/gtest.h>

#include <string>

#include "tests/mw/mw_test_util.h"
#include "src/mwcore/mw_ext_player.h"
#include "src/mwcore/mw_registry.h"

namespace {

// Checks that the EXT module's second entry refuses calls while no module is registered, and
// afterwards hands the code and both arguments through and returns the module's own answer. A stub
// module keeps what it received in three file globals and writes a size through p1, so a test can
// compare the call as sent with the call as it arrived. Both tests start from a reset core,
// because the first needs the EXT cell empty.
uint32_t g_code;
mw_arg g_p1, g_p2;
// The player's buffer-size query: the size of stream p2 into the cell at
// p1; any other code is unknown to this module.
int ext_cmd(uint32_t code, mw_arg p1, mw_arg p2) {
  // Stored before the code is checked, so that a refused code such as 0xc6001099 can still be
  // compared.
  g_code = code;
  g_p1 = p1;
  g_p2 = p2;
  if (code != 0xc6001015u) return -5;
  *mw_ptr<uint32_t>(p1) = p2 == 0 ? 0x40000u : 0x8000u;
  return 0;
}
int init_ok() { return 0; }
const MW_MODULE kExt = {init_ok, nullptr, nullptr, nullptr, nullptr, ext_cmd, nullptr};

TEST(ExtCmd2, UnregisteredRefusesEveryCall) {
  mwtest::reset_core();
  uint32_t cell = 0;
  EXPECT_EQ(mw_ext_cmd2(0xc6001015u, mw_arg_of(&cell), 0), -1);
  EXPECT_EQ(mw_ext_cmd2(0xc600100du, 0, 0), -1);
  const std::string log = mwtest::log_take();
  size_t n = 0;
  for (size_t p = log.find("No EXT was registered."); p != std::string::npos;
       p = log.find("No EXT was registered.", p + 1))
    ++n;
  EXPECT_EQ(n, 2u) << "once per call";
  EXPECT_EQ(log.find("c6001015"), std::string::npos) << "without the code";
  EXPECT_EQ(cell, 0u);
}

TEST(ExtCmd2, ForwardsToTheModuleUnchanged) {
  mwtest::reset_core();
  int id = -1;
  ASSERT_EQ(mw_module_register_cell(MW_CELL_EXT, &kExt, &id), 0);
  uint32_t cell = 0;
  EXPECT_EQ(mw_ext_cmd2(0xc6001015u, mw_arg_of(&cell), 1), 0);
  EXPECT_EQ(cell, 0x8000u);
  EXPECT_EQ(g_p1, mw_arg_of(&cell));
  EXPECT_EQ(g_p2, 1u);
  EXPECT_EQ(mw_ext_cmd2(0xc6001015u, mw_arg_of(&cell), 0), 0);
  EXPECT_EQ(cell, 0x40000u);
  EXPECT_EQ(mw_ext_cmd2(0xc6001099u, 3, 4), -5) << "the module's answer to a code it does not know";
  EXPECT_EQ(g_code, 0xc6001099u);
  mwtest::reset_core();
}

}  // namespace
