// Interrupt-acknowledge and block-copy helpers.
#include "src/drivers/plat_helpers.h"

#include <string.h>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/base/mem_map.h"
#include "src/drivers/dma.h"
#include "src/drivers/irq.h"

namespace {
constexpr uint32_t kAckLimit = 191;
constexpr uint32_t kRow = 8192;
constexpr uint32_t kMaxRows = 4096;

// One graphics-DMA operation on DRAM bus addresses, waited for, with the
// cache cleaned over the source before and invalidated over the destination after.
bool engine_copy(uint32_t src, uint32_t dst, uint32_t width, uint32_t rows) {
  GDMA_DESC d{};
  d.src = src;
  d.dst = dst;
  d.width = static_cast<uint16_t>(width);
  d.wait = 1;
  if (rows > 0) {
    d.type = GDMA_2D;
    d.height = static_cast<uint16_t>(rows);
    d.src_pitch = static_cast<uint16_t>(kRow);
    d.dst_pitch = static_cast<uint16_t>(kRow);
  } else {
    d.type = GDMA_LINEAR;
  }
  const uint32_t bytes = rows > 0 ? rows * kRow : width;
  clean_d_cache(src, bytes);
  const bool ok = gdma_copy(&d) >= 0;
  flush_d_cache(dst, bytes);
  return ok;
}

void copy_line(const uint8_t* s, uint8_t* d, uint32_t width) {
  const uint32_t sb = dram_bus(s), db = dram_bus(d);
  if (!sb || !db || !dram_bus(s + width - 1) || !dram_bus(d + width - 1)) {
    memmove(d, s, width);  // the engine reaches DRAM only
    return;
  }
  uint32_t done = 0;
  const uint32_t head = 32 - (db & 31u);
  if (width < head) {
    memcpy(d, s, width);
    return;
  }
  memcpy(d, s, head);
  done = head;
  uint32_t units = (width - done) & ~31u;
  while (units >= kRow) {
    uint32_t k = units / kRow;
    if (k > kMaxRows) k = kMaxRows;
    if (!engine_copy(sb + done, db + done, kRow, k)) memcpy(d + done, s + done, k * kRow);  // engine failed
    done += k * kRow;
    units -= k * kRow;
  }
  if (units) {
    if (!engine_copy(sb + done, db + done, units, 0)) memcpy(d + done, s + done, units);
    done += units;
  }
  if (done < width) memcpy(d + done, s + done, width - done);
}
}  // namespace

extern "C" {

int irq_ack_bounded(uint32_t line) {
  if (line >= kAckLimit) return E_PAR;
  cpu_irq_disable();
  vic_ackint(line);
  cpu_irq_enable();
  return 0;
}

int16_t irq_ack_s16(uint32_t line) { return static_cast<int16_t>(irq_ack_bounded(line)); }

int gdma_copy_blocks(const void* src, void* dst, uint32_t size, uint32_t count) {
  const uint64_t total = static_cast<uint64_t>(size) * count;
  if (total <= 0xffffffffu) return gdma_memcpy_large(src, dst, static_cast<uint32_t>(total));
  const uint8_t* s = static_cast<const uint8_t*>(src);
  uint8_t* d = static_cast<uint8_t*>(dst);
  for (uint32_t i = 0; i < count; ++i)
    gdma_memcpy_large(s + static_cast<uint64_t>(i) * size, d + static_cast<uint64_t>(i) * size, size);
  return 0;
}

int gdma_copy_2d(const void* src, uint32_t src_pitch, void* dst, uint32_t dst_pitch, uint32_t width, int rows) {
  const uint8_t* s = static_cast<const uint8_t*>(src);
  uint8_t* d = static_cast<uint8_t*>(dst);
  for (int r = 0; r < rows; ++r) {
    if (width) copy_line(s, d, width);
    s += src_pitch;
    d += dst_pitch;
  }
  return 0;
}

}  // extern "C"

static uint32_t g_platform_flag;
extern "C" {
void platform_flag_clear(void) { g_platform_flag = 0; }
void platform_flag_set(void) { g_platform_flag = 1; }
uint32_t platform_flag_get(void) { return g_platform_flag; }
}
