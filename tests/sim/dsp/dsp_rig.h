// A thin driver of the DSP model for tests without firmware: it lays the
// init data, command buffer, result queue and default area out in DRAM as
// the firmware's tables describe them, writes command blocks and reads
// result entries by the message layouts, and runs the event queue.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "sim/core/machine.h"
#include "sim/dsp/dsp.h"
#include "sim/dsp/dsp_image.h"
#include "sim/soc/vic.h"

namespace dsptest {

inline constexpr uint32_t kMain = 0xc7d00000u, kMe = 0xc7f00000u, kDflt = 0xc7fa0000u;
inline constexpr uint32_t kInit = 0xc00f0000u;
inline constexpr uint32_t kCmd = 0xc0100000u, kResult = 0xc0101000u, kDefault = 0xc0102000u;
inline constexpr uint32_t kVdspInfo = 0xc0105000u, kChipId = 0xc0105100u;
inline constexpr uint32_t kDspBuf = 0xc2000000u, kDspBufSize = 0x01000000u;

struct Rig {
  sim::Machine m;
  sim::VicPair vics{[](unsigned, bool) {}};
  dsp::Dsp d{m, vics};
  uint32_t seq = 0;

  Rig() {
    vics.map(m.bus());
    d.map(m.bus());
    m.bus().reset_all();
    // Every VDSP-relevant line rising-edge, enabled, so the VIC latches
    // the pulses (the counters are read from the model anyway).
  }

  uint8_t* p(uint32_t a) { return m.dram().data() + (a & 0x07ffffffu); }
  uint32_t rd(uint32_t a) { return dsp::le32(p(a)); }
  uint16_t rd16(uint32_t a) { return dsp::le16(p(a)); }
  void wr(uint32_t a, uint32_t v) { dsp::put_le32(p(a), v); }
  void put(uint32_t a, const std::vector<uint8_t>& b) { std::memcpy(p(a), b.data(), b.size()); }

  void lay_out(uint32_t mode) {
    const dsp::ImageSet s = dsp::build_images();
    put(kMain, s.main);
    put(kMe, s.me);
    put(kDflt, s.dflt);
    std::memset(p(kInit), 0, 128);
    wr(kInit + 0x00, kDflt & 0x1fffffffu);
    wr(kInit + 0x04, kCmd & 0x1fffffffu);
    wr(kInit + 0x08, 0x1000);
    wr(kInit + 0x0c, kResult & 0x1fffffffu);
    wr(kInit + 0x10, 0x800);
    wr(kInit + 0x20, mode);
    wr(kInit + 0x24, kDefault & 0x1fffffffu);
    wr(kInit + 0x28, 0x1000);
    wr(kInit + 0x2c, kDspBuf & 0x1fffffffu);
    wr(kInit + 0x30, kDspBufSize);
    wr(kInit + 0x34, kVdspInfo & 0x1fffffffu);
    wr(kInit + 0x40, kChipId);
    for (unsigned i = 0; i < 3; ++i) wr(kChipId + 4 * i, 0xdeadbeefu);
    std::memset(p(kCmd), 0, 0x1000);
    std::memset(p(kResult), 0, 0x800);
    std::memset(p(kDefault), 0, 0x2000);
  }

  // Starts the cores as the firmware's boot does.
  void start(uint32_t main = kMain, uint32_t me = kMe) {
    m.poke(0x70160008u, 4, main & 0x1fffffffu);
    m.poke(0x70150008u, 4, me & 0x1fffffffu);
    m.poke(0x70160000u, 4, 0xf);
    m.poke(0x70150000u, 4, 0xf);
  }
  void boot(uint32_t mode = 0) {
    lay_out(mode);
    start();
  }

  void run_for(sim::Time t) {
    const sim::Time until = m.clock().now() + t;
    while (m.clock().step(until)) {
    }
  }
  // Runs until the VDSP line has been raised n more times.
  bool run_periods(unsigned n, sim::Time limit = 10 * sim::kSec) {
    const uint64_t want = d.counters().irq[3] + n;
    const sim::Time until = m.clock().now() + limit;
    while (d.counters().irq[3] < want)
      if (!m.clock().step(until)) return false;
    return true;
  }

  // A block with a code and words from offset 4 on.
  static std::vector<uint8_t> block(uint32_t code, std::vector<uint32_t> words = {}) {
    std::vector<uint8_t> b(128, 0);
    dsp::put_le32(b.data(), code);
    for (size_t i = 0; i < words.size(); ++i) dsp::put_le32(&b[4 + 4 * i], words[i]);
    return b;
  }
  // Puts blocks into the command buffer with a new sequence number (the
  // commit); count may be forced.
  void commit(const std::vector<std::vector<uint8_t>>& blocks, int count = -1) {
    for (size_t i = 0; i < blocks.size(); ++i) std::memcpy(p(kCmd + 8 + 128 * i), blocks[i].data(), 128);
    wr(kCmd + 4, count < 0 ? uint32_t(blocks.size()) : uint32_t(count));
    wr(kCmd, ++seq);
  }
  void default_queue(const std::vector<std::vector<uint8_t>>& blocks) {
    for (size_t i = 0; i < blocks.size(); ++i) std::memcpy(p(kDefault + 8 + 128 * i), blocks[i].data(), 128);
    wr(kDefault + 4, uint32_t(blocks.size()));
  }

  // Result entries: the most recent one by time code.
  uint32_t entry_addr(unsigned i) { return kResult + 256 * i; }
  unsigned latest() {
    unsigned best = 0;
    for (unsigned i = 1; i < 8; ++i)
      if (rd(entry_addr(i) + 4) > rd(entry_addr(best) + 4)) best = i;
    return best;
  }
  uint32_t msg(unsigned off) { return rd(entry_addr(latest()) + off); }
  uint16_t msg16(unsigned off) { return rd16(entry_addr(latest()) + off); }
};

}  // namespace dsptest
