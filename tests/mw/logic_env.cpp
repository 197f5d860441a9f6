// The logic tests run without the kernel, but the firmware's log reaches the
// CPU's interrupt mask: a machine (not powered on) stands behind it.
#include <gtest/gtest.h>

#include "sim/core/machine.h"

namespace {

class MachineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    machine_ = new sim::Machine();
    machine_->make_current();
  }
  void TearDown() override {
    delete machine_;
    machine_ = nullptr;
  }

 private:
  sim::Machine* machine_ = nullptr;
};

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new MachineEnvironment);

}  // namespace
