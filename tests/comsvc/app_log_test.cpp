// The application log's categories, colours and mask.
#include <gtest/gtest.h>

#include <string>

#include "src/base/app_log.h"
#include "src/base/print_daemon.h"
#include "src/base/printk.h"
#include "tests/comsvc/log_rig.h"
#include "tests/support/param_name.h"

using logtest::console;

namespace {

struct CategoryCase {
  uint32_t category;
  const char* colour;  // nullptr: nothing printed
};

std::string case_name(const CategoryCase& c) { return "category_" + vtest::hex(c.category); }
VIREO_PARAM_PRINTER(CategoryCase)

class AppLogCategory : public ::testing::TestWithParam<CategoryCase> {};

// Four pieces make up the expected line: the colour sequence, the text in square brackets, the
// colour reset, then a tab and CR LF. Category 0x1 thus gives "\033[31m[msg 5]\033[m\t\r\n". A row
// without a colour expects an empty console, so even a stray bracket or reset would fail.
TEST_P(AppLogCategory, ExactlyOneKnownBitPrintsInItsColour) {
  const CategoryCase c = GetParam();
  logtest::run([&] {
    ASSERT_EQ(print_daemon_init(), E_OK);
    app_dbg_printf(c.category, "msg %d", 5);
    logtest::settle();
    EXPECT_EQ(console(), c.colour ? std::string(c.colour) + "[msg 5]\033[m\t\r\n" : "");
  });
}

// The four null rows cover two known bits at once (0x3), single bits without a colour (0x20 and
// 0x80000000) and no bit at all. Colours repeat, for instance 0x8 and 0x80000 are both "\033[32m",
// so a colour does not identify its category.
INSTANTIATE_TEST_SUITE_P(
    Log, AppLogCategory,
    ::testing::Values(CategoryCase{0x1, "\033[31m"}, CategoryCase{0x2, "\033[33m"}, CategoryCase{0x4, "\033[35m"},
                      CategoryCase{0x8, "\033[32m"}, CategoryCase{0x10, "\033[34m"}, CategoryCase{0x10000, "\033[36m"},
                      CategoryCase{0x20000, "\033[45;32m"}, CategoryCase{0x40000, "\033[47;41m"},
                      CategoryCase{0x80000, "\033[32m"}, CategoryCase{0x100000, "\033[30;42m"},
                      CategoryCase{0x200000, "\033[30;43m"}, CategoryCase{0x400000, "\033[45;32m"},
                      CategoryCase{0x800000, "\033[30;43m"}, CategoryCase{0x1000000, "\033[45;32m"},
                      CategoryCase{0x2000000, "\033[47;41m"}, CategoryCase{0x3, nullptr}, CategoryCase{0x20, nullptr},
                      CategoryCase{0, nullptr}, CategoryCase{0x80000000u, nullptr}),
    vtest::CaseName());

TEST(AppLog, MaskOperations) {
  logtest::run([] {
    ASSERT_EQ(print_daemon_init(), E_OK);
    EXPECT_EQ(app_dbg_get_mask(), 0xffffffffu);
    app_dbg_disable(0x4);
    app_dbg_printf(0x4, "trace()");
    app_dbg_printf(0x1, "error");
    // With bit 0x1 off, 0x3 leaves exactly 0x2.
    app_dbg_set_mask(0x2);
    // The mask is applied before the one-bit choice: 0x3 & 0x2 = 0x2 prints in the colour of 0x2,
    // while an unmasked 0x3 prints nothing.
    app_dbg_printf(0x3, "info");
    app_dbg_printf(0x1, "hidden");
    app_dbg_enable(0x4);
    // Enabling adds to the mask rather than replacing it: 0x2 | 0x4 = 0x6.
    EXPECT_EQ(app_dbg_get_mask(), 0x6u);
    app_dbg_printf(0x4, "f(1, 2)");
    logtest::settle();
    EXPECT_EQ(console(), "\033[31m[error]\033[m\t\r\n\033[33m[info]\033[m\t\r\n\033[35m[f(1, 2)]\033[m\t\r\n");
  });
}

TEST(AppLog, LongMessageIsCutAt255Characters) {
  logtest::run([] {
    ASSERT_EQ(print_daemon_init(), E_OK);
    const std::string big(600, 'm');
    app_dbg_printf(0x2, "%s", big.c_str());
    // The same cut must hold for a message logged from a handler. The limit counts the message
    // alone; colour, brackets and line end come on top of the 255 characters.
    logtest::in_handler([&] { app_dbg_printf(0x1, "%s", big.c_str()); });
    logtest::settle(600);
    EXPECT_EQ(console(), "\033[33m[" + std::string(255, 'm') + "]\033[m\t\r\n" + "\033[31m[" + std::string(255, 'm') +
                             "]\033[m\t\r\n");
  });
}

}  // namespace
