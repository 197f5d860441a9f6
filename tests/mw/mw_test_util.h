// Helpers of the middleware core tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "src/mw/core/dbos.h"
#include "src/mw/core/mw_dmf.h"
#include "src/mw/core/mw_format.h"
#include "src/mw/core/mw_registry.h"
#include "src/mw/core/mw_stream.h"

namespace mwtest {

// Every registry table, context pool and instance list back to power-on.
inline void reset_core() {
  mw_registry_reset();
  mw_stream_reset();
  mw_format_reset();
  mw_dmf_reset();
}

// One recorded call of a test operation.
struct Call {
  std::string op;
  std::uint32_t code;
  mw_arg a, b, c;
  bool operator==(const Call&) const = default;
};

std::vector<Call>& calls();

}  // namespace mwtest
