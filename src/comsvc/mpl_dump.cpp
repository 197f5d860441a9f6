#include "src/comsvc/mpl_dump.h"

#include <stdint.h>

#include "kernel.h"
#include "kernel_port.h"
#include "src/arch/arch.h"
#include "src/base/printk.h"

namespace {

constexpr UINT kMaxBlocks = 64;  // blocks listed per pool

const char kRule[] = "====================================================";  // 52

uint32_t bus_of(const void* p) { return dram_bus(p); }

void block_line(uint32_t start, uint32_t size) {
  printk("\t\t0x%.8x\t0x%.8x\t0x%.8x", static_cast<unsigned>(start), static_cast<unsigned>(size),
         static_cast<unsigned>(start + size - 1));
}

void dump(bool used) {
  printk("%s", used ? "Allocted memory pools and used memory blocks" : "Allocted memory pools and free memory blocks");
  printk("%s", kRule);
  printk(" ID\t\tSTART\t\tSIZE\t\tEND");
  printk("%s", kRule);
  for (ID id = 1; id <= TMAX_MPLID; ++id) {
    T_RMPL_EXT x;
    if (kernel_ref_mpl_ext(id, &x) != E_OK || !x.start || x.size == 0) continue;
    const uint32_t start = bus_of(x.start);
    const uint32_t size = static_cast<uint32_t>(x.size);
    printk("\n%.8d\t0x%.8x\t0x%.8x\t0x%.8x", static_cast<int>(id), static_cast<unsigned>(start),
           static_cast<unsigned>(size), static_cast<unsigned>(start + size - 1));
    static T_MPL_BLK blk[kMaxBlocks];
    const ER_UINT n = kernel_mpl_free_blocks(id, blk, kMaxBlocks);
    const UINT listed = n < 0 ? 0 : (static_cast<UINT>(n) < kMaxBlocks ? static_cast<UINT>(n) : kMaxBlocks);
    uint32_t sum = 0;
    unsigned count = 0;
    uint32_t at = start;  // end of the last free block seen
    for (UINT i = 0; i < listed; ++i) {
      const uint32_t b = bus_of(blk[i].start);
      const uint32_t len = static_cast<uint32_t>(blk[i].size);
      if (used) {
        if (b > at) {
          block_line(at, b - at);
          sum += b - at;
          ++count;
        }
        at = b + len;
      } else {
        block_line(b, len);
        sum += len;
        ++count;
      }
    }
    if (used && start + size > at) {
      block_line(at, start + size - at);
      sum += start + size - at;
      ++count;
    }
    printk("SUM\t\t\t\t0x%.8x", static_cast<unsigned>(sum));
    printk("MEMBLKS\t\t\t\t%.8d", static_cast<int>(count));
    printk("%s", kRule);
  }
}

}  // namespace

void mpl_dump_free(void) { dump(false); }
void mpl_dump_used(void) { dump(true); }
