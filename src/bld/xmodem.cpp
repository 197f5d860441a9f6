// Downloads over the console UART: the XMODEM receiver (XMODEM-CRC and
// XMODEM-1K, falling back to the checksum form; a sender's CAN ends the
// transfer) and the xmdl command, which stores an image in DRAM and runs it
// or programs the firmware it carries.
#include "src/bld/bld.h"

#include <string.h>

#include "src/arch/arch.h"

namespace {

constexpr uint8_t kSoh = 0x01, kStx = 0x02, kEot = 0x04, kAck = 0x06, kNak = 0x15, kCan = 0x18;
constexpr uint32_t kDramEnd = 0xc8000000u, kLoad = 0xc0100000u;

int get_byte(int timeout_s) {
  char c = 0;
  return uart_getblock(&c, 1, timeout_s) == 1 ? static_cast<uint8_t>(c) : -1;
}

uint16_t crc16(const uint8_t* p, uint32_t n) {
  uint16_t crc = 0;
  for (uint32_t i = 0; i < n; ++i) {
    crc = static_cast<uint16_t>(crc ^ (uint16_t(p[i]) << 8));
    for (int k = 0; k < 8; ++k) crc = static_cast<uint16_t>((crc & 0x8000u) ? (crc << 1) ^ 0x1021u : crc << 1);
  }
  return crc;
}

void cancel(void) {
  for (int i = 0; i < 5; ++i) uart_putchar(static_cast<char>(kCan));
  for (int i = 0; i < 5; ++i) uart_putchar('\b');
}

}  // namespace

extern "C" {

int xmodem_receive(uint32_t dst, uint32_t limit) {
  static uint8_t block[1024 + 4];
  uart_flush_input();
  uart_putchar('C');
  uint8_t expected = 1;
  uint32_t total = 0;
  char handshake = 'C';
  bool crc_mode = true;
  int errors = 0;
  for (;;) {
    bool error = false;
    const int c = get_byte(10);
    // Once anything came from the sender, a retry asks with NAK.
    if (c >= 0) handshake = static_cast<char>(kNak);
    if (c == kEot) {
      uart_putchar(static_cast<char>(kAck));
      return static_cast<int>(total);
    }
    if (c == kCan) {
      // The sender gave up, or ^X was typed: the transfer ends.
      uart_flush_input();
      return -1;
    }
    if (c != kSoh && c != kStx) {
      error = true;
    }
    uint32_t size = c == kStx ? 1024 : 128;
    int num = -1, inv = -1;
    if (!error) {
      num = get_byte(10);
      inv = get_byte(10);
      if (num < 0 || inv < 0 || num + inv != 255) error = true;
    }
    if (!error) {
      const uint32_t check = crc_mode ? 2 : 1;
      for (uint32_t i = 0; i < size + check && !error; ++i) {
        const int b = get_byte(10);
        if (b < 0)
          error = true;
        else
          block[i] = static_cast<uint8_t>(b);
      }
    }
    if (!error && static_cast<uint8_t>(num) == static_cast<uint8_t>(expected - 1)) {
      uart_putchar(static_cast<char>(kAck));  // a repeat of the last block
      continue;
    }
    if (!error && num != expected) error = true;
    if (!error) {
      if (crc_mode) {
        error = crc16(block, size) != (uint16_t(block[size]) << 8 | block[size + 1]);
      } else {
        uint8_t sum = 0;
        for (uint32_t i = 0; i < size; ++i) sum = static_cast<uint8_t>(sum + block[i]);
        error = sum != block[size];
      }
    }
    if (!error) {
      // Nothing is stored past the limit (the end of DRAM).
      if (total + size > limit) {
        cancel();
        return -1;
      }
      memcpy(dram_ptr(dst), block, size);
      dst += size;
      total += size;
      ++expected;
      uart_putchar(static_cast<char>(kAck));
      errors = 0;
      continue;
    }
    if (++errors < 5) {
      uart_flush_input();
      uart_putchar(handshake);
      continue;
    }
    if (handshake == 'C') {
      crc_mode = false;
      handshake = static_cast<char>(kNak);
      errors = 0;
      uart_flush_input();
      uart_putchar(handshake);
      continue;
    }
    cancel();
    return -1;
  }
}

int cmd_xmdl(int argc, char* argv[]) {
  uint32_t target = kLoad;
  bool firmware = false, exec = false;
  if (argc == 2 && strcmp(argv[1], "firmware") == 0) {
    firmware = true;
  } else {
    if ((argc != 2 && argc != 3) || strtoul_bld(argv[1], &target) != 0) {
      uart_putstr("address (eg. 0xc0100000) is required\r\n");
      return -1;
    }
    if (argc == 3) {
      if (strcmp(argv[2], "exec") != 0) {
        uart_putstr("3rd argument must be exec...\r\n");
        return -1;
      }
      exec = true;
    }
    if (target < kLoad || target >= kDramEnd) {
      uart_putstr("address out of range!\r\n");
      return -1;
    }
  }
  uart_putstr("download to 0x");
  uart_puthex(target);
  uart_putstr("\r\n");
  uart_putstr("start sending using the XMODEM protocol...\r\n");
  uart_putstr("  press ^X to quit\r\n");
  // Typed ^X (a CAN) or a sender's cancel ends the transfer.
  const int n = xmodem_receive(target, kDramEnd - target);
  if (n < 0) {
    uart_putstr("\r\ndownload failed!\r\n");
    return -1;
  }
  uart_putstr("\r\nsuccessfully received ");
  uart_putdec(static_cast<uint32_t>(n));
  uart_putstr(" bytes.\r\n");
  if (firmware) return prog_firmware(static_cast<const uint8_t*>(dram_ptr(target)), static_cast<uint32_t>(n));
  if (exec) {
    uart_putstr("jumping to 0x");
    uart_puthex(target);
    uart_putstr(" ...\r\n");
    _clean_flush_all_cache();
    _disable_icache();
    _disable_dcache();
    disable_interrupts();
    (void)arch_call_code(target, 0, 0, 0, 0);
    _enable_icache();
    _enable_dcache();
    enable_interrupts();
  }
  return 0;
}

}  // extern "C"
