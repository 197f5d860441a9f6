// Accesses of the firmware that miss DRAM through a host pointer.
//
// The firmware reaches DRAM through host pointers (Dram::to_ptr), so a bad
// pointer into the neighbourhood of DRAM is a host memory access that
// nothing answers. Each DRAM block lies between two wide guard ranges that
// the host never maps; an access there from a CPU context is what the bus
// does with an address nothing answers: a data abort of the simulated core,
// taken by the firmware's abort handler (its crash dump), at the bus
// address the pointer stands for. The access cannot be made again: when the
// handler returns, the core halts. Any other host fault stays a host fault.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

// The guard ranges of a DRAM block at `data` (`size` bytes) whose first
// byte has bus address `bus`: `guard` bytes before and after it.
void bus_fault_watch(const uint8_t* data, std::size_t size, std::size_t guard, uint32_t bus);
void bus_fault_unwatch(const uint8_t* data);

// Installs the host fault handler (once per process).
void bus_fault_install();

}  // namespace sim
