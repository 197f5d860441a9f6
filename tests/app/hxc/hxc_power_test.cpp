// The device layer's power, LED, charger and flash functions on the board
// model (ADC levels, the GPIO lines and their log): the battery check at
// start-up at 517 and 518 counts, DC-in at 800 counts, the LED mode
// patterns as a person sees them (the LEDs wired active low), the charger
// mode lines, and the flash: charged on battery whatever the power-source
// word says, refused on DC or an empty battery with its setting switched
// off, ready after its charge time, discharged by a shot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "kernel.h"
#include "sim/board/power_board.h"
#include "sim/harness/harness.h"
#include "sim/soc/board_io.h"
#include "sim/soc/gpio.h"
#include "src/app/screens/app_charge.h"
#include "src/app/screens/app_menu_item.h"
#include "src/app/usb/app_msc.h"
#include "src/app/framework/app_msg.h"
#include "src/app/framework/app_record.h"
#include "src/app/framework/app_timer.h"
#include "src/app/hxc/hxc_flash.h"
#include "src/app/hxc/hxc_led.h"
#include "src/app/hxc/hxc_power.h"
#include "src/app/framework/hxc_pref.h"
#include "src/drivers/adc.h"
#include "src/drivers/gpio.h"
#include "tests/support/param_name.h"

namespace {

using board::PowerBoard;

// Runs body on a machine with the board's ADC and the power board, the
// preferences at their defaults and the status record at its start.
void run_board(const std::function<void(PowerBoard&, sim::GpioBanks&)>& body) {
  harness::KernelRig rig;
  const sim::BoardIo io = sim::add_board_io(rig.machine(), rig.vics(), 66'000'000u);
  PowerBoard& pb = rig.machine().own<PowerBoard>(rig.machine(), *io.pwc, rig.gpio());
  pb.set_level(PowerBoard::kAdcBattery, 620);
  static uint8_t prefs[PREF_USER_SIZE];
  const sim::RunResult r = rig.run_task(
      [&] {
        gpio_init();
        adc_init();
        HXC_Preference_Init_DefaultPref();
        std::memcpy(prefs, HXC_Preference_Default(), PREF_USER_SIZE);
        app_record_reset();
        app_sys_status_init(prefs);
        app_init_timer_service();
        menu_tree_reset();
        HXC_Led_Reset();
        HXC_Flash_Set_Charge(0);
        body(pb, rig.gpio());
      },
      120 * sim::kSec);
  EXPECT_EQ(r, sim::RunResult::Condition) << rig.report();
}
void run(const std::function<void(PowerBoard&)>& body) {
  run_board([&](PowerBoard& pb, sim::GpioBanks&) { body(pb); });
}

struct BootCase {
  const char* name;
  uint32_t adc;
  bool dc;
  int low;
};
std::string case_name(const BootCase& c) { return c.name; }
VIREO_PARAM_PRINTER(BootCase)

const BootCase kBoot[] = {
    {"Adc517IsLow", 517, false, 1},
    {"Adc518IsNot", 518, false, 0},
    {"Adc400OnDcIsNot", 400, true, 0},
};

class BatteryLowBoot : public ::testing::TestWithParam<BootCase> {};

TEST_P(BatteryLowBoot, ChecksWithoutPoweringOff) {
  const BootCase& c = GetParam();
  int low = -1;
  run([&](PowerBoard& pb) {
    pb.set_level(PowerBoard::kAdcBattery, c.adc);
    pb.set_level(PowerBoard::kAdcDcIn, c.dc ? 900 : 0);
    low = HXC_Check_Battery_Low_Boot(0);
  });
  EXPECT_EQ(low, c.low);
}

INSTANTIATE_TEST_SUITE_P(Levels, BatteryLowBoot, ::testing::ValuesIn(kBoot), vtest::CaseName());

TEST(HxcPower, DcInAt800CountsWithGpio47Low) {
  int at800 = -1, at799 = -1, src = -1, level = -1;
  run([&](PowerBoard& pb) {
    pb.set_level(PowerBoard::kAdcDcIn, 799);
    at799 = HXC_Check_DC_In();
    pb.set_level(PowerBoard::kAdcDcIn, 800);
    at800 = HXC_Check_DC_In();
    src = gsSysStatus.power_src;
    level = gsSysStatus.battery_level;
  });
  EXPECT_EQ(at799, 0);
  EXPECT_EQ(at800, 1);
  EXPECT_EQ(src, 1);
  EXPECT_EQ(level, 3);
}

TEST(HxcPower, LedModesAsSeenOnTheBoardAndInTheGpioLog) {
  std::vector<std::string> seen;
  std::string log;
  run([&](PowerBoard& pb) {
    for (int mode : {0, 1, 2, 3, 4, 5}) {
      HXC_Led_Set_Mode(mode);
      seen.push_back(pb.mode_leds());
    }
    HXC_Led_SetSelf(0);
    seen.push_back(pb.led_on(PowerBoard::kLedSelf) ? "self on" : "self off");
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"off", "93 on", "92 on", "both on", "off", "off", "self on"}));
}

TEST(HxcPower, ChargerModeLines) {
  std::vector<int> modes;
  int complete = -1;
  run([&](PowerBoard& pb) {
    for (int m : {HXC_CHARGE_USB_SLOW, HXC_CHARGE_ADAPTER_FAST, HXC_CHARGE_DC_DETECT, HXC_CHARGE_ADAPTER, 9}) {
      HXC_BattCharge_Set_Mode(m);
      modes.push_back(pb.charger_mode());
    }
    pb.set_charge_complete(true);
    complete = HXC_Charge_Get_Status();
  });
  EXPECT_EQ(modes, (std::vector<int>{1, 3, 4, 0, 0})) << "mode 9 changes nothing";
  EXPECT_EQ(complete, 1);
}

// The logical inputs: a key pressed pulls its line low and reads 0, the
// power switch's line is inverted, an id outside the table reads 1.
TEST(HxcPower, LogicalInputsReadTheirLines) {
  struct Case {
    int id;
    unsigned gpio;
    bool line;
    int want;
  };
  const Case cases[] = {{17, 95, false, 0}, {17, 95, true, 1}, {19, 42, false, 0}, {19, 42, true, 1},
                        {27, 74, false, 0}, {22, 30, true, 0}, {22, 30, false, 1}, {40, 0, false, 1}};
  std::vector<int> got, logged;
  run_board([&](PowerBoard&, sim::GpioBanks& gpio) {
    for (const Case& c : cases) {
      gpio.set_input(c.gpio, c.line);
      got.push_back(HXC_GPIO_Get_Status(c.id));
      logged.push_back(HXC_Check_Button_Status(c.id));
    }
  });
  std::vector<int> want;
  for (const Case& c : cases) want.push_back(c.want);
  EXPECT_EQ(got, want);
  EXPECT_EQ(logged, want) << "the switch check reads the same table";
}

// The mass-storage mode's charge timer: 5 s after the start the charger
// is set to USB again and the charge LEDs follow the charger's status
// line every 500 ms (charging: both on; complete: off).
TEST(HxcPower, MassStorageChargeLedsFollowTheCharger) {
  std::vector<std::string> leds;
  int mode_at_start = -1, mode_at_5s = -1, status_charging = -1, status_complete = -1;
  run([&](PowerBoard& pb) {
    HXC_Led_Set_Mode(1);
    HXC_BattCharge_Set_Mode(HXC_CHARGE_DC_DETECT);
    mode_at_start = pb.charger_mode();
    pb.set_charge_complete(false);
    status_charging = HXC_Charger_Get_Status();
    app_msc_timer_reset();
    App_Msc_Timer(2);  // the registration's event: nothing
    for (int tick = 1; tick <= 60; ++tick) {
      if (tick == 55) pb.set_charge_complete(true);
      App_Msc_Timer(0);
      if (tick == 49) mode_at_5s = pb.charger_mode();
      if (tick % 5 == 4) leds.push_back(std::to_string(tick) + " " + pb.mode_leds());
    }
    status_complete = HXC_Charger_Get_Status();
  });
  EXPECT_EQ(mode_at_start, HXC_CHARGE_DC_DETECT);
  EXPECT_EQ(mode_at_5s, HXC_CHARGE_USB);
  EXPECT_EQ(status_charging, 0);
  EXPECT_EQ(status_complete, 1);
  // Counter 50 is tick 49: the USB pattern (93 on) until then.
  EXPECT_EQ(leds, (std::vector<std::string>{"4 93 on", "9 93 on", "14 93 on", "19 93 on", "24 93 on", "29 93 on",
                                            "34 93 on", "39 93 on", "44 93 on", "49 both on", "54 both on", "59 off"}));
}

// On battery the power-source word is 0: the flash charges all the same
// (only DC or an empty battery refuse it).
TEST(HxcFlash, ChargesOnBatteryAndIsReadyAfterItsChargeTime) {
  int before = -1, after = -1, charging = -1, fires = -1, ready_after_shot = -1, timer = -1;
  run([&](PowerBoard& pb) {
    hxc_pref_set(PREF_FLASH_MODE, 0);
    gsSysStatus.power_src = 0;
    gsSysStatus.battery_level = 3;
    HXC_Flash_ReCharge();
    charging = static_cast<int>(HXC_Flash_Charge_State());
    timer = app_timer_count(HXC_FLASH_TIMER_CLASS);
    before = HXC_Flash_Is_Ready(0);
    dly_tsk(2500);
    after = HXC_Flash_Is_Ready(0);
    HXC_Flash_Fire(1);
    HXC_Flash_Fire(0);
    fires = static_cast<int>(pb.flash_fires());
    ready_after_shot = pb.flash_ready() ? 1 : 0;
  });
  EXPECT_EQ(charging, 1);
  EXPECT_EQ(timer, 1) << "the ready poll runs";
  EXPECT_EQ(before, 0);
  EXPECT_EQ(after, 1);
  EXPECT_EQ(fires, 1);
  EXPECT_EQ(ready_after_shot, 0);
}

struct RefuseCase {
  const char* name;
  bool dc;
  uint16_t level;
};
std::string case_name(const RefuseCase& c) { return c.name; }
VIREO_PARAM_PRINTER(RefuseCase)
const RefuseCase kRefuse[] = {{"OnDc", true, 3}, {"EmptyBattery", false, 0}};

class FlashRefused : public ::testing::TestWithParam<RefuseCase> {};

TEST_P(FlashRefused, SettingOffAndNoCharge) {
  const RefuseCase& c = GetParam();
  uint32_t mode = 9, charge = 9;
  run([&](PowerBoard& pb) {
    pb.set_level(PowerBoard::kAdcDcIn, c.dc ? 900 : 0);
    hxc_pref_set(PREF_FLASH_MODE, 0);
    HXC_Check_DC_In();
    gsSysStatus.battery_level = c.level;
    HXC_Flash_ReCharge();
    mode = hxc_pref_get(PREF_FLASH_MODE);
    charge = HXC_Flash_Charge_State();
  });
  EXPECT_EQ(mode, HXC_FLASH_OFF);
  EXPECT_EQ(charge, 0u);
}

INSTANTIATE_TEST_SUITE_P(Ways, FlashRefused, ::testing::ValuesIn(kRefuse), vtest::CaseName());

TEST(HxcFlash, ReadyQuestionWithTheChargeOffLeavesItOff) {
  int ready = -1;
  bool line = true;
  uint32_t state = 9;
  run([&](PowerBoard& pb) {
    pb.set_flash_charge_time(30 * sim::kMs);
    hxc_pref_set(PREF_FLASH_MODE, 0);
    ready = HXC_Flash_Is_Ready(50);
    state = HXC_Flash_Charge_State();
    uint16_t v = 1;
    gpio_get(HXC_FLASH_GPIO_CHARGE, &v);
    line = v != 0;
  });
  EXPECT_EQ(ready, 1);
  EXPECT_EQ(state, 0u);
  EXPECT_FALSE(line);
}

}  // namespace

namespace {

// The battery evaluator on battery: the level falls with the voltage and
// never rises again; an average of exactly 502 is not low; 501 for ten
// evaluations posts the power switch's key word once.
TEST(HxcBattery, LevelOnlyFallsAndTenLowReadingsPowerOff) {
  std::vector<int> levels;
  std::vector<uint32_t> posted;
  static std::vector<uint32_t>* s_posted;
  s_posted = &posted;
  uint32_t flag = 9;
  run([&](PowerBoard& pb) {
    HXC_Battery_Reset();
    app_msg_set_observer([](uint32_t w) { s_posted->push_back(w); });
    gsSysStatus.battery_level = 3;
    auto feed = [&](uint32_t adc, int n) {
      pb.set_level(PowerBoard::kAdcBattery, adc);
      for (int i = 0; i < n; ++i) HXC_Battery_Get_Level();
      levels.push_back(gsSysStatus.battery_level);
    };
    feed(600, 8);  // the first samples carry 24 more; then 600 alone
    feed(540, 5);  // 536 or more: 2
    feed(600, 5);  // up again: stays 2
    feed(525, 5);  // above 518: 1
    feed(502, 5);  // 502 is not low (but not above 518: 0)
    EXPECT_TRUE(posted.empty());
    feed(501, 10);
    flag = bBatteryLowPowerOff;
    feed(501, 5);  // only once
    app_msg_set_observer(nullptr);
  });
  EXPECT_EQ(levels, (std::vector<int>{3, 2, 2, 1, 0, 0, 0}));
  EXPECT_EQ(flag, 1u);
  EXPECT_EQ(std::count(posted.begin(), posted.end(), 0xf0000016u), 1);
}

}  // namespace
