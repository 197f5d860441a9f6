// A small code module for the boot loading tests: its entry counts its
// calls and keeps its arguments in the module's own memory.
#include <cstdint>

namespace {
std::uint32_t g_calls = 0;
std::uint32_t g_args[3] = {};
}  // namespace

extern "C" __attribute__((visibility("default"))) void vireo_image_entry(std::uint32_t r0, std::uint32_t r1,
                                                                         std::uint32_t r2) {
  ++g_calls;
  g_args[0] = r0;
  g_args[1] = r1;
  g_args[2] = r2;
}

extern "C" __attribute__((visibility("default"))) std::uint32_t code_module_calls() { return g_calls; }
