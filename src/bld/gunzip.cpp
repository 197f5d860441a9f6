// The boot loader's gzip step: one gzip member in DRAM inflated into its
// destination by the firmware's inflater. Every format error prints its
// message and gives -1, so the caller tries its next boot path.
#include "src/bld/bld.h"

#include <string.h>

#include "src/arch/arch.h"
#include "src/base/inflate.h"

extern "C" {

int gunzip(const char* name, uint32_t src, uint32_t src_end, uint32_t dst, uint32_t dst_max) {
  uart_putstr("decompressing ");
  uart_putstr(name);
  uart_putstr(" to ");
  uart_puthex(dst);
  uart_putstr(" ...");
  const auto* in = static_cast<const uint8_t*>(dram_ptr(src));
  const uint32_t in_len = src_end > src ? src_end - src : 0;
  auto* out = static_cast<uint8_t*>(dram_ptr(dst));
  const char* error = "outside DRAM";
  if (in && out && (!in_len || dram_ptr(src_end - 1)) && (!dst_max || dram_ptr(dst + dst_max - 1))) {
    const int32_t n = gzip_inflate(in, in_len, out, dst_max, &error);
    if (n >= 0) {
      uart_putstr(" done\r\n");
      return n;
    }
  }
  uart_putstr("\n\n");
  uart_putstr(error);
  uart_putstr("\n\n");
  return -1;
}

}  // extern "C"
