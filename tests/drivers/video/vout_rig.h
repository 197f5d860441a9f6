// Video-output tests: a register-access table that keeps what the drivers
// write (as the IAV layer's display, encoder and colour-table images would)
// and the helpers to read it back.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "src/drivers/video/vout.h"

namespace voutrig {

struct Images {
  uint32_t disp[2][93] = {};
  std::map<uint32_t, uint32_t> dve;  // encoder register -> value
  uint32_t clut[256] = {};
  struct CscWrite {
    uint32_t block, type, index, value;
  };
  std::vector<CscWrite> csc;
  std::vector<uint32_t> dout;
  unsigned disp_writes = 0;
  // Register at VOUT offset addr (0x300.. channel 0, 0x600.. channel 1).
  uint32_t at(uint32_t addr) const { return addr >= 0x600 ? disp[1][(addr - 0x600) / 4] : disp[0][(addr - 0x300) / 4]; }
  // Register `off` of a channel's display block.
  uint32_t reg(uint32_t ch, uint32_t off) const { return disp[ch & 1][off / 4]; }
};

// Installs the capture table (and clears the images).
Images& install();
Images& images();

}  // namespace voutrig
