// The network boot: the DSP image, the ramdisk and the kernel named by the
// device parameters, each read from the TFTP server (RFC 1350, octet mode)
// into DRAM and, when compressed, inflated from the staging area; then the
// kernel, once its code head and CRC-32 check, is started with its tags.
// Every image is bounded by the room it lands in: a file that outgrows it
// ends its transfer with an error to the server.
#include <string.h>

#include "src/arch/arch.h"
#include "src/base/byteorder.h"
#include "src/bld/net.h"

namespace {

constexpr uint16_t kTftpPort = 69;
constexpr uint16_t kOpRrq = 1, kOpData = 3, kOpAck = 4, kOpError = 5;
constexpr uint32_t kBlock = 512, kMaxDatagram = 1500, kRecvMs = 2000;
constexpr int kTries = 3;         // unusable receptions per block
constexpr int kRepeats = 16;      // repeated blocks answered per block
constexpr int kStrays = 64;       // datagrams from other ports let pass per block
constexpr uint32_t kDevAt = 896;  // the device parameters' offset in the table

// The offsets of an image's three parameters in the table.
struct image_param {
  const char* name;  // gunzip's
  const char* what;  // the progress line's
  uint32_t addr_at, file_at, comp_at;
};
const image_param kImages[3] = {
    {"dsp", "dsp", kDevAt + 1161, kDevAt + 1165, kDevAt + 1197},
    {"rmd", "ramdisk", kDevAt + 1124, kDevAt + 1128, kDevAt + 1160},
    {"rtos", "rtos", kDevAt + 1087, kDevAt + 1091, kDevAt + 1123},
};
enum { kDsp = 0, kRmd = 1, kRtos = 2 };

uint8_t g_packet[kMaxDatagram];

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
void put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

int send_ack(uint16_t port, uint16_t block) {
  uint8_t a[4];
  put16(a, kOpAck);
  put16(a + 2, block);
  return udp_send(port, a, 4);
}

// Ends the server's side of a transfer that cannot go on.
void send_error(uint16_t port, uint16_t code, const char* text) {
  uint8_t e[64];
  put16(e, kOpError);
  put16(e + 2, code);
  uint32_t n = 4;
  while (*text && n < sizeof e - 1) e[n++] = static_cast<uint8_t>(*text++);
  e[n++] = 0;
  (void)udp_send(port, e, n);
}

// One TFTP read of `file` into [dst, dst + room): the byte count, or
// negative (-1 a reception or ACK failure, -2 the file outgrows the room).
int tftp_get(const char* file, uint32_t dst, uint32_t room) {
  put16(g_packet, kOpRrq);
  uint32_t n = 2;
  for (const char* p = file; *p && n < 2 + 32; ++p) g_packet[n++] = static_cast<uint8_t>(*p);
  g_packet[n++] = 0;
  memcpy(g_packet + n, "octet", 6);
  n += 6;
  if (udp_send(kTftpPort, g_packet, n) < 0) return -1;
  uint32_t total = 0;
  uint16_t expect = 1, server_port = 0;
  for (;;) {
    int bad = 0, repeats = 0, strays = 0;
    int len = -1;
    uint16_t from = 0;
    for (;;) {
      len = udp_recv(&from, g_packet, kMaxDatagram, kRecvMs);
      // The server's transfer port is the one its first block came from;
      // a datagram from another port does not belong to this transfer and
      // leaves it undisturbed (up to a bound).
      if (len >= 0 && server_port != 0 && from != server_port) {
        if (++strays >= kStrays) return -1;
        continue;
      }
      const bool ours = len >= 4 && be16(g_packet) == kOpData;
      if (ours && be16(g_packet + 2) == expect) break;
      if (ours && be16(g_packet + 2) == static_cast<uint16_t>(expect - 1) && expect > 1 && repeats < kRepeats) {
        // The server sent the last block again: our ACK was lost. It is
        // acknowledged again, and the block's wait goes on.
        ++repeats;
        if (send_ack(server_port, static_cast<uint16_t>(expect - 1)) < 0) return -1;
        continue;
      }
      if (len >= 4 && be16(g_packet) == kOpError) return -1;
      if (++bad >= kTries) return -1;
    }
    if (server_port == 0) server_port = from;
    const uint32_t got = static_cast<uint32_t>(len) - 4;
    if (got > room - total) {
      send_error(server_port, 3, "image too large");
      return -2;
    }
    if (send_ack(server_port, expect) < 0) return -1;
    if (expect % 100 == 0) uart_putchar('.');
    memcpy(static_cast<uint8_t*>(dram_ptr(dst + total)), g_packet + 4, got);
    total += got;
    if (got < kBlock) return static_cast<int>(total);
    expect = static_cast<uint16_t>(expect + 1);
  }
}

struct loaded {
  bool done = false;
  uint32_t addr = 0, size = 0;
};

// One image: skipped (0) without an address in 0xc0000000-0xcfffffff or
// without a file name; refused (-1, told) when its place is not free DRAM;
// else downloaded and, compressed, inflated.
int get_image(const uint8_t* table, int which, loaded* out) {
  const image_param& p = kImages[which];
  const uint32_t addr = load_le32(table + p.addr_at);
  char file[33];
  memcpy(file, table + p.file_at, 32);
  file[32] = 0;
  const bool comp = table[p.comp_at] != 0;
  if ((addr >> 28) != 0xcu || file[0] == 0) return 0;
  // Where it lands: DRAM above the loader, its HAL and tags; a compressed
  // one is received into the staging area and inflated below it.
  const bool fits = addr >= NET_DL_START && addr < (comp ? NET_DL_STAGING : NET_DL_END);
  uart_putstr("downloading ");
  uart_putstr(p.what);
  uart_putstr(" ...");
  if (!fits) {
    uart_putstr(" address 0x");
    uart_puthex(addr);
    uart_putstr(" outside the download area!\r\n");
    return -1;
  }
  const uint32_t dst = comp ? NET_DL_STAGING : addr;
  const uint32_t room = comp ? NET_DL_END - NET_DL_STAGING : NET_DL_END - addr;
  const int rc = tftp_get(file, dst, room);
  if (rc == -2) {
    uart_putstr(" larger than its room of ");
    uart_putdec(room);
    uart_putstr(" bytes: failed!\r\n");
    return -1;
  }
  if (rc < 0) {
    uart_putstr(" failed!\r\n");
    return -1;
  }
  uart_putstr(" got ");
  uart_putdec(static_cast<uint32_t>(rc));
  uart_putstr(" bytes\r\n");
  uint32_t size = static_cast<uint32_t>(rc);
  if (comp) {
    const int z = gunzip(p.name, NET_DL_STAGING, NET_DL_STAGING + size, addr, NET_DL_STAGING - addr);
    if (z < 0) return -1;
    size = static_cast<uint32_t>(z);
  }
  out->done = true;
  out->addr = addr;
  out->size = size;
  return 0;
}

// A device-parameter address that is set (not 0.0.0.0).
bool ip_set(const uint8_t* p) { return p[0] | p[1] | p[2] | p[3]; }

}  // namespace

extern "C" {

const char* bld_image_fault(uint32_t addr, uint32_t len, uint32_t kinds) {
  const uint8_t* h = static_cast<const uint8_t*>(dram_ptr(addr));
  if (!h || len < BLD_CODE_HEAD_SIZE || !dram_ptr(addr + len - 1)) return "no code head";
  const uint32_t kind = load_le32(h + 8), total = load_le32(h + 20), code_at = load_le32(h + 12),
                 code_len = load_le32(h + 16);
  if (load_le32(h) != BLD_CODE_HEAD_MAGIC || load_le32(h + 4) != 1) return "no code head";
  if (kind > 31 || !(kinds & (1u << kind))) return "not a startable image";
  if (total < BLD_CODE_HEAD_SIZE || total > len || code_at < BLD_CODE_HEAD_SIZE || code_at > total ||
      code_len > total - code_at)
    return "code head sizes";
  if (crc32(h + BLD_CODE_HEAD_SIZE, total - BLD_CODE_HEAD_SIZE) != load_le32(h + 24)) return "code CRC-32";
  return "";
}

int bld_image_check(uint32_t addr, uint32_t len, uint32_t kind) {
  return kind < 32 && *bld_image_fault(addr, len, 1u << kind) == 0 ? 0 : -1;
}

int netboot(const char* cmdline) {
  static uint8_t table[PTB_SIZE];
  if (flprog_get_part_table(table) != 0) {
    uart_putstr("PTB load error!\r\n");
    return -1;
  }
  ptb_dev_param dev;
  ptb_dev_param_get(table, &dev);
  static const uint8_t kZero[6] = {0, 0, 0, 0, 0, 0};
  if (memcmp(dev.eth_mac, kZero, 6) == 0) {
    uart_putstr("netboot parameter 'eth_mac' is invalid!\r\n");
    return -2;
  }
  if (!ip_set(dev.lan_ip)) {
    uart_putstr("netboot parameter 'lan_ip' is invalid!\r\n");
    return -3;
  }
  if (!ip_set(dev.lan_mask)) {
    uart_putstr("netboot parameter 'lan_mask' is invalid!\r\n");
    return -4;
  }
  if (!ip_set(dev.tftpd)) {
    uart_putstr("netboot parameter 'tftpd' is invalid!\r\n");
    return -5;
  }
  if (net_wait_link(2000) != 0) {
    uart_putstr("link down ...\r\n");
    return -6;
  }
  loaded img[3];
  int rc = udp_open(dev.tftpd, 0);
  if (rc == 0) {
    for (int which = kDsp; which <= kRtos; ++which) {
      const int r = get_image(table, which, &img[which]);
      if (r != 0) rc = r;
    }
  }
  udp_close();
  if (!img[kRtos].done) return rc;
  // Downloaded code runs only when its head and CRC-32 check.
  if (bld_image_check(img[kRtos].addr, img[kRtos].size, BLD_CODE_KERNEL) != 0) {
    uart_putstr("rtos image does not check: not started!\r\n");
    return -7;
  }
  net_stop();
  setup_kernel_tags(img[kRtos].addr, cmdline, 0xc0000000u, 0x08000000u, img[kRmd].done ? img[kRmd].addr : 0,
                    img[kRmd].done ? img[kRmd].size : 0);
  jump_to_kernel(img[kRtos].addr);
}

}  // extern "C"
