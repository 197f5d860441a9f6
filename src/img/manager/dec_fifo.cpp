#include "src/img/manager/dec_fifo.h"

#include "kernel.h"

namespace {

// Entry words: start address, end address, then three words of the FIFO's
// producer.
struct DecFifoEntry {
  uint32_t start, end;
  uint32_t words[3];
};
static_assert(sizeof(DecFifoEntry) == DEC_FIFO_ENTRY_SIZE, "20-byte entries");

DecFifoEntry fifo[DEC_FIFO_ENTRIES];
uint32_t write_index;

}  // namespace

void dec_fifo_set_end(uint32_t addr) {
  loc_cpu();
  fifo[write_index == 0 ? DEC_FIFO_ENTRIES - 1 : write_index - 1].end = addr;
  unl_cpu();
}

uint32_t dec_fifo_entry_end(uint32_t i) { return i < DEC_FIFO_ENTRIES ? fifo[i].end : 0; }

uint32_t dec_fifo_write_index() { return write_index; }

void dec_fifo_reset() {
  for (auto& e : fifo) e = DecFifoEntry{};
  write_index = 0;
}
