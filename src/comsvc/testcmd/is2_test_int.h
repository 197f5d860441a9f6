// What the parts of the `t is2` command share: argument access, number
// checks, the component's entry, file reading and the blocks.
#pragma once

#include <stdint.h>

#include "src/comsvc/testcmd/is2_test.h"

namespace is2t {

// A warp file loaded by -warp: its name (63 characters at most), the block
// of pool 1 that holds it and its size.
struct Is2WarpFile {
  char name[64];
  uint8_t* buf;
  uint32_t size;
};

// The command's state, all zero at power-on: set on the first call, the two
// warp files and the blend (Q16.16) and grid of the last warp update, and
// the RGB and CFA 3A statistics copies of -stat show and dump.
struct Is2State {
  uint32_t initialised;
  Is2WarpFile warp[2];
  uint32_t blend, grid_w, grid_h;
  uint8_t rgb_stat[2048];
  uint8_t cfa_stat[12416];
};
extern Is2State is2_state;
// The sharpening mode every -shp get and set passes as p1: 0 video, 1 fast
// still, 2 low-ISO still, 3 high-ISO still.
extern uint8_t is2_sharpening_mode;

// The values after argc read as empty strings.
const char* arg(int argc, char** argv, int i);
// An optional leading '-' and then only digits 0-9; empty counts.
bool is_number(const char* s);
// Decimal as atol reads it, saturating at the 32-bit limits.
int32_t to_long(const char* s);
bool is_help(const char* s);
// The component's command entry: its answer, -1 without one.
int cmd(uint32_t code, uintptr_t p1, uintptr_t p2);
const is2_test_ops* ops();
// Reads up to n bytes of a file (mode "r") into dst: the count read, or -1
// after "Can't read the file %s" when it does not open.
int32_t read_file(const char* path, void* dst, uint32_t n);
// Writes n bytes into a new file (mode "w"): 0, or -1 after a line when it
// cannot be made or written whole.
int write_file(const char* path, const void* src, uint32_t n);

// Little-endian fields of a block.
void put8(uint8_t* b, unsigned off, int32_t v);
void put16(uint8_t* b, unsigned off, int32_t v);
void put32(uint8_t* b, unsigned off, int32_t v);
int s16(const uint8_t* b, unsigned off);
unsigned u16(const uint8_t* b, unsigned off);
unsigned u32(const uint8_t* b, unsigned off);

// The diagnostic options.
int opt_shp(void* ctx, int argc, char** argv);
int opt_stat(void* ctx, int argc, char** argv);
int opt_idsp(void* ctx, int argc, char** argv);
int opt_lowiso(void* ctx, int argc, char** argv);
int opt_highiso(void* ctx, int argc, char** argv);
int opt_mctf(void* ctx, int argc, char** argv);
int opt_mctf_ext(void* ctx, int argc, char** argv);
void diag_reset();
int opt_filter_sw(void* ctx, int argc, char** argv);
int opt_dzoom(void* ctx, int argc, char** argv);
int opt_warp(void* ctx, int argc, char** argv);
void warp_reset();

}  // namespace is2t
