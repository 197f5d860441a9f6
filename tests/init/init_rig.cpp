#include "tests/init/init_rig.h"

#include <cstring>
#include <memory>

#include "sim/core/machine.h"
#include "src/comsvc/printk.h"

namespace initrig {

namespace {
std::string g_console;
void capture(const char* s, unsigned n) { g_console.append(s, n); }
}  // namespace

sim::RunResult run(std::function<void()> body, sim::Time limit, harness::KernelRig* rig) {
  g_console.clear();
  printk_reset();
  printk_set_output(capture);
  std::unique_ptr<harness::KernelRig> own;
  if (!rig) {
    own = std::make_unique<harness::KernelRig>();
    rig = own.get();
  }
  return rig->run_task(std::move(body), limit);
}

std::string console_text() { return g_console; }

std::string console_flushed() {
  printk_flush();
  return g_console;
}

void put32(std::uint32_t bus, std::uint32_t v) {
  const std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                             static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
  put_bytes(bus, b, 4);
}

std::uint32_t get32(std::uint32_t bus) {
  const auto* p = static_cast<const std::uint8_t*>(sim::Machine::current()->dram().to_ptr(bus, 4));
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

void put_bytes(std::uint32_t bus, const void* data, std::size_t n) {
  void* p = sim::Machine::current()->dram().to_ptr(bus, n);
  if (p) std::memcpy(p, data, n);
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t e = text.find("\r\n", pos);
    if (e == std::string::npos) e = text.size();
    out.push_back(text.substr(pos, e - pos));
    pos = e + 2;
  }
  return out;
}

int find_line(const std::vector<std::string>& ls, const std::string& want, int from) {
  for (std::size_t i = static_cast<std::size_t>(from < 0 ? 0 : from); i < ls.size(); ++i)
    if (ls[i] == want) return static_cast<int>(i);
  return -1;
}

}  // namespace initrig
