// The agent's words straight over the simulated core's debug channel, for
// tests: the host side runs in a firmware task of the test and lets the
// camcorder go on with 1 ms sleeps while it waits.
#pragma once

#include "kernel.h"
#include "sim/core/dcc.h"
#include "sim/core/machine.h"
#include "tools/agent/agent_host.h"

namespace agenthost {

class TaskDccTransport : public Transport {
 public:
  explicit TaskDccTransport(sim::Dcc& dcc) : dcc_(dcc) {}
  void send(const std::vector<uint32_t>& words) override { dcc_.host_send(words.data(), words.size()); }
  bool recv(std::vector<uint32_t>& out, int ms) override {
    for (int i = 0; i <= ms; ++i) {
      if (dcc_.host_pending()) {
        const std::vector<uint32_t> w = dcc_.host_take();
        out.insert(out.end(), w.begin(), w.end());
        return true;
      }
      if (i < ms) dly_tsk(1);
    }
    return true;
  }
  int64_t now_ms() override { return static_cast<int64_t>(sim::Machine::current()->now() / 1000); }

 private:
  sim::Dcc& dcc_;
};

}  // namespace agenthost
