// The decode bitstream FIFO of the image pipeline: a ring of 128 entries
// of 20 bytes, each naming a stretch of the decode bitstream ring. Only the
// part the demuxers use is here yet (the end address of the newest entry);
// the entries' producer and the rest of the FIFO are not there yet.
#pragma once

#include <cstdint>

enum : uint32_t { DEC_FIFO_ENTRIES = 128, DEC_FIFO_ENTRY_SIZE = 20 };

// Sets the end address of the newest entry: the one before the write
// index (entry 127 when the index is 0). Any task.
void dec_fifo_set_end(uint32_t addr);
// The end address of entry i and the write index (tests, dumps).
uint32_t dec_fifo_entry_end(uint32_t i);
uint32_t dec_fifo_write_index();
// Empty FIFO, write index 0 (power-on).
void dec_fifo_reset();
