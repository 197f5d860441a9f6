// The clock and reset block across resets and power cuts.
#include <gtest/gtest.h>

#include "sim/core/machine.h"
#include "sim/soc/rct.h"

namespace {

TEST(RctModel, ResetCauseSurvivesAChipResetButNotAPowerCut) {
  sim::Machine m;
  auto& rct = m.own<sim::Rct>(m);
  rct.map(m.bus());
  m.power_on([] {});
  rct.set_reg(sim::Rct::kResetCause, 1);
  rct.set_reg(sim::Rct::kPowerCtrl, 0x12);
  m.request_reset();  // as the watchdog or the soft-reset register would
  m.power_on([] {});
  EXPECT_TRUE(m.warm_boot());
  EXPECT_EQ(rct.reg(sim::Rct::kResetCause), 1u);
  EXPECT_EQ(rct.reg(sim::Rct::kPowerCtrl), 0u);  // everything else starts afresh
  m.power_cut();
  m.power_on([] {});
  EXPECT_FALSE(m.warm_boot());
  EXPECT_EQ(rct.reg(sim::Rct::kResetCause), 0u);
}

}  // namespace
