/*
 * Keeps one process-wide map from image identity to a table of host functions, filled by
 * registration and read by lookup.
 */
#include "sim/core/host_code.h"

#include <map>

namespace sim {

namespace {

struct Table {
  const HostCodeFn* entries;
  std::size_t count;
};

std::map<uint32_t, Table>& registry() {
  static std::map<uint32_t, Table> r;
  return r;
}

}  // namespace

void host_code_register(uint32_t identity, const HostCodeFn* entries, std::size_t count) {
  // Only the pointer is stored, and an existing identity is overwritten.
  registry()[identity] = Table{entries, count};
}

HostCodeFn host_code_find(uint32_t identity, uint32_t index) {
  const auto it = registry().find(identity);
  if (it == registry().end() || index >= it->second.count) return nullptr;
  return it->second.entries[index];
}

}  // namespace sim
