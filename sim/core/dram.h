// The 128 MiB DRAM of the camcorder at bus address 0xc0000000.
//
// It is ordinary host memory; the firmware reaches it through pointers it
// obtains from bus addresses (to_ptr) and turns back into bus addresses
// (to_bus). A host pointer is never squeezed into 32 bits anywhere else.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sim/core/bus.h"

namespace sim {

class Dram : public RegisterBlock {
 public:
  static constexpr uint32_t kBase = 0xc0000000u;
  static constexpr uint32_t kSize = 128u << 20;

  Dram();
  ~Dram() override;
  Dram(const Dram&) = delete;
  Dram& operator=(const Dram&) = delete;

  const char* name() const override { return "dram"; }
  bool read(uint32_t offset, unsigned width, uint32_t& value) override;
  bool write(uint32_t offset, unsigned width, uint32_t value) override;
  // Power-on: the contents of the previous power period are lost. The model
  // gives the pages back to the host, so every byte reads 0 again; touching
  // all 128 MiB at every power-on would cost time and resident memory for
  // nothing. Poisoning left by the kernel's pools (AddressSanitizer) is
  // lifted too.
  void reset() override;
  // The next reset() keeps the contents (a chip reset that leaves DRAM
  // powered); later resets clear again.
  void keep_next_reset() { keep_ = true; }
  // In self refresh the DRAM answers no bus access (each is a data abort)
  // and the firmware gets no pointer into it; the contents stay.
  void set_self_refresh(bool on) { self_refresh_ = on; }
  bool in_self_refresh() const { return self_refresh_; }

  uint8_t* data() { return data_; }
  // Host pointer of a bus address, nullptr when [bus, bus+len) is outside DRAM.
  void* to_ptr(uint32_t bus, std::size_t len = 1) const;
  // Bus address of a host pointer into DRAM, 0 when it points elsewhere.
  uint32_t to_bus(const void* p) const;
  bool contains(uint32_t bus, std::size_t len = 1) const;

 private:
  uint8_t* data_ = nullptr;
  bool keep_ = false;
  bool self_refresh_ = false;
};

}  // namespace sim
