/*
 * Loads a HAL image from a file into the simulated DRAM and binds its identity to the entry
 * functions built into the program. place() does both steps for an image in memory, and
 * place_default() feeds it the build's own file.
 */
#include "sim/hal/hal_host.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "hal/hal.h"
#include "sim/core/host_code.h"
#include "sim/core/machine.h"

namespace hal_host {

std::string default_image_path() { return VIREO_HAL_IMAGE; }
std::string default_partition_path() { return VIREO_HAL_PARTITION; }

std::vector<uint8_t> read_image(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return {};
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void register_code() {
  // The HAL's entries have the host-code signature: four words in, one out.
  sim::host_code_register(HAL_CODE_IDENTITY, reinterpret_cast<const sim::HostCodeFn*>(hal_entry_code()),
                          HAL_ENTRY_COUNT);
}

void unregister_code() { sim::host_code_register(HAL_CODE_IDENTITY, nullptr, 0); }

bool place(sim::Machine& m, const std::vector<uint8_t>& image) {
  // Runs before the checks, so the code stays registered even when the image is refused.
  register_code();
  void* p = m.dram().to_ptr(HAL_LOAD_ADDR, image.size());
  if (!p || image.size() < HAL_ENTRY_TABLE) return false;
  std::memcpy(p, image.data(), image.size());
  const uint32_t len = static_cast<uint32_t>(image.size());
  auto* hdr = static_cast<uint8_t*>(p) + HAL_HDR_LENGTH;
  // Little-endian, over the bytes just copied, so it must follow the memcpy: a length of 0x12345
  // is stored as 45 23 01 00.
  for (int i = 0; i < 4; ++i) hdr[i] = static_cast<uint8_t>(len >> (8 * i));
  return true;
}

bool place_default(sim::Machine& m) {
  const std::vector<uint8_t> img = read_image(default_image_path());
  return !img.empty() && place(m, img);
}

}  // namespace hal_host
