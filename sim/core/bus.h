// The physical bus of the simulated SoC: register blocks and DRAM by address.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// A block of registers (or memory) that answers bus accesses in its range.
class RegisterBlock {
 public:
  virtual ~RegisterBlock() = default;
  virtual const char* name() const = 0;
  // `offset` is relative to the base the block was mapped at; `width` is 1,
  // 2 or 4 bytes. Returning false means nothing answered: the CPU takes a
  // data abort.
  virtual bool read(uint32_t offset, unsigned width, uint32_t& value) = 0;
  virtual bool write(uint32_t offset, unsigned width, uint32_t value) = 0;
  // Power-on state.
  virtual void reset() {}
  // True when a read of `offset` has no side effect and its value changes
  // only when one of the block's pending clock events fires (none being
  // pending means it never changes by itself: false). The CPU's polling of
  // such a register need not be made read by read until an event is due
  // (Machine::cpu_read). False by default.
  virtual bool read_awaits_event(uint32_t) const { return false; }
};

class Bus {
 public:
  // Maps `block` at [base, base + size). Ranges must not overlap; returns
  // false when they would.
  bool map(uint32_t base, uint32_t size, RegisterBlock* block);
  void unmap(RegisterBlock* block);
  // Accesses by physical address; false when nothing answers at that address
  // or the access is not aligned to its width.
  bool read(uint32_t addr, unsigned width, uint32_t& value);
  bool write(uint32_t addr, unsigned width, uint32_t value);
  // The block mapped at addr (nullptr if none) and its base.
  RegisterBlock* find(uint32_t addr, uint32_t* base = nullptr) const;
  void reset_all();
  void clear() {
    maps_.clear();
    last_ = nullptr;
  }

 private:
  struct Mapping {
    uint32_t base;
    uint32_t size;
    RegisterBlock* block;
  };
  const Mapping* lookup(uint32_t addr) const;
  std::vector<Mapping> maps_;  // sorted by base
  mutable const Mapping* last_ = nullptr;
};

}  // namespace sim
