// Helpers of the middleware core tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "src/base/printk.h"
#include "src/mw/formats/fmt_cache.h"
#include "src/mw/mw.h"

namespace mwtest {

// The kernel log's text, sent to this output by printk_flush.
inline std::string& log_text() {
  static std::string text;
  return text;
}
inline void log_output(const char* s, unsigned n) { log_text().append(s, n); }
// Everything logged since the last call (the log is flushed into it).
inline std::string log_take() {
  printk_flush();
  std::string t = log_text();
  log_text().clear();
  return t;
}

// Every registry table, context pool and instance list back to power-on,
// and an empty log that flushes into log_text().
inline void reset_core() {
  printk_reset();
  printk_set_output(log_output);
  log_text().clear();
  mw_registry_reset();
  mw_stream_reset();
  mw_format_reset();
  mw_dmf_reset();
  fmt_cache_reset();
}

// One recorded call of a test operation.
struct Call {
  std::string op;
  uint32_t code;
  mw_arg a, b, c;
  bool operator==(const Call&) const = default;
};

std::vector<Call>& calls();

}  // namespace mwtest
