#include "sim/core/dram.h"

#include "sim/core/bus_fault.h"

#include <sys/mman.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define DRAM_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define DRAM_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace sim {

static_assert(std::endian::native == std::endian::little, "the DRAM model stores words in host order");

// Unmapped host address space on each side of the block: a bad pointer of
// the firmware that runs off DRAM meets nothing there (see bus_fault.h).
constexpr std::size_t kGuard = std::size_t{256} << 20;

Dram::Dram() {
  // Reserved, not committed: pages appear as the firmware touches them.
  void* p = mmap(nullptr, kSize + 2 * kGuard, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) {
    std::perror("dram: mmap of 128 MiB");
    std::abort();
  }
  data_ = static_cast<uint8_t*>(p) + kGuard;
  if (mprotect(data_, kSize, PROT_READ | PROT_WRITE) != 0) {
    std::perror("dram: mprotect of 128 MiB");
    std::abort();
  }
  bus_fault_watch(data_, kSize, kGuard, kBase);
}

Dram::~Dram() {
  bus_fault_unwatch(data_);
  // A later mapping at the same place must not inherit the pools' poisoning.
  DRAM_UNPOISON(data_, kSize);
  munmap(data_ - kGuard, kSize + 2 * kGuard);
}

void Dram::reset() {
  if (keep_) {
    keep_ = false;
    return;
  }
  DRAM_UNPOISON(data_, kSize);
  // Private anonymous pages read as zero again after MADV_DONTNEED.
  if (madvise(data_, kSize, MADV_DONTNEED) != 0) std::memset(data_, 0, kSize);
}

bool Dram::read(uint32_t offset, unsigned width, uint32_t& value) {
  if (self_refresh_) return false;
  if (offset >= kSize || width > kSize - offset) return false;
  switch (width) {
    case 1: value = data_[offset]; return true;
    case 2: {
      uint16_t v;
      std::memcpy(&v, data_ + offset, 2);
      value = v;
      return true;
    }
    case 4: std::memcpy(&value, data_ + offset, 4); return true;
    default: return false;
  }
}

bool Dram::write(uint32_t offset, unsigned width, uint32_t value) {
  if (self_refresh_) return false;
  if (offset >= kSize || width > kSize - offset) return false;
  switch (width) {
    case 1: data_[offset] = static_cast<uint8_t>(value); return true;
    case 2: {
      const auto v = static_cast<uint16_t>(value);
      std::memcpy(data_ + offset, &v, 2);
      return true;
    }
    case 4: std::memcpy(data_ + offset, &value, 4); return true;
    default: return false;
  }
}

bool Dram::contains(uint32_t bus, std::size_t len) const {
  if (bus < kBase) return false;
  const std::size_t off = bus - kBase;
  if (off >= kSize) return false;
  return len <= kSize - off;
}

void* Dram::to_ptr(uint32_t bus, std::size_t len) const { return contains(bus, len) ? data_ + (bus - kBase) : nullptr; }

uint32_t Dram::to_bus(const void* p) const {
  const auto a = reinterpret_cast<uintptr_t>(p);
  const auto b = reinterpret_cast<uintptr_t>(data_);
  if (a < b || a - b >= kSize) return 0;
  return kBase + static_cast<uint32_t>(a - b);
}

}  // namespace sim
