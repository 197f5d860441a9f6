#include "sim/core/bus.h"

#include <algorithm>

namespace sim {

namespace {

// Last byte address of a mapping (sizes may reach the top of the space).
uint32_t last_of(uint32_t base, uint32_t size) { return base + (size - 1); }

bool width_ok(uint32_t addr, unsigned width) {
  return (width == 1 || width == 2 || width == 4) && (addr & (width - 1)) == 0;
}

}  // namespace

bool Bus::map(uint32_t base, uint32_t size, RegisterBlock* block) {
  if (!block || size == 0) return false;
  if (size - 1 > 0xffffffffu - base) return false;  // runs past the top of the address space
  auto it = std::upper_bound(maps_.begin(), maps_.end(), base, [](uint32_t b, const Mapping& m) { return b < m.base; });
  // The mapping before must end below base, the one after must start above our end.
  if (it != maps_.begin()) {
    const Mapping& prev = *(it - 1);
    if (last_of(prev.base, prev.size) >= base) return false;
  }
  if (it != maps_.end() && it->base <= last_of(base, size)) return false;
  maps_.insert(it, Mapping{base, size, block});
  last_ = nullptr;  // the vector may have moved
  return true;
}

void Bus::unmap(RegisterBlock* block) {
  maps_.erase(std::remove_if(maps_.begin(), maps_.end(), [block](const Mapping& m) { return m.block == block; }),
              maps_.end());
  last_ = nullptr;
}

const Bus::Mapping* Bus::lookup(uint32_t addr) const {
  // Accesses come in runs to one block: try the last hit first.
  if (last_ && addr - last_->base < last_->size) return last_;
  auto it = std::upper_bound(maps_.begin(), maps_.end(), addr, [](uint32_t a, const Mapping& m) { return a < m.base; });
  if (it == maps_.begin()) return nullptr;
  const Mapping* m = &*(it - 1);
  if (addr - m->base >= m->size) return nullptr;
  last_ = m;
  return m;
}

bool Bus::read(uint32_t addr, unsigned width, uint32_t& value) {
  if (!width_ok(addr, width)) return false;
  const Mapping* m = lookup(addr);
  if (!m) return false;
  const uint32_t off = addr - m->base;
  if (width > m->size - off) return false;  // the access would leave the block
  return m->block->read(off, width, value);
}

bool Bus::write(uint32_t addr, unsigned width, uint32_t value) {
  if (!width_ok(addr, width)) return false;
  const Mapping* m = lookup(addr);
  if (!m) return false;
  const uint32_t off = addr - m->base;
  if (width > m->size - off) return false;
  return m->block->write(off, width, value);
}

RegisterBlock* Bus::find(uint32_t addr, uint32_t* base) const {
  const Mapping* m = lookup(addr);
  if (!m) return nullptr;
  if (base) *base = m->base;
  return m->block;
}

void Bus::reset_all() {
  // A block mapped at several windows is reset once.
  for (auto it = maps_.begin(); it != maps_.end(); ++it) {
    const bool seen = std::any_of(maps_.begin(), it, [&](const Mapping& m) { return m.block == it->block; });
    if (!seen) it->block->reset();
  }
}

}  // namespace sim
