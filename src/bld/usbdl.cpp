// The boot loader's USB download: the protocol engine on the bulk
// endpoints of the device driver (usb.cpp) and its front ends (the
// power-up entry, the fixed download sequences, the console's usbdl).
//
// A host sends a 24-byte command block on bulk OUT and reads a 16-byte
// reply on bulk IN: 0 set (flags, addresses, one memory word), 1 receive
// (data by DMA straight to the load address, its CRC-32 checked), 2 get
// (select memory or a flash partition to send), 3 send, 4 (status 2).
//
// What an unauthenticated host on the cable may do is bounded:
// - memory words are read and written only in DRAM and the peripheral
//   windows (aligned words);
// - data lands only in DRAM above the loader's own memory, and never past
//   the room of the download (the end of DRAM, or the next file's address
//   in the fixed sequences): a longer image is drained and refused;
// - memory is sent only from DRAM;
// - a downloaded image runs only when its code head checks (magic, kind,
//   sizes, the CRC-32 of its code) and every receive of the download
//   matched its announced CRC-32.
#include <string.h>

#include "src/arch/arch.h"
#include "src/bld/bld.h"
#include "src/base/byteorder.h"

namespace {

constexpr uint32_t kCmdSig = 0x55434d44u, kReplySig = 0x55525350u;
constexpr uint32_t kDramStart = 0xc0000000u, kDramEnd = 0xc8000000u;
// Data and images: above the loader's code, stacks, driver buffers, page
// tables and kernel tags.
constexpr uint32_t kLoadStart = 0xc0100000u;
constexpr uint32_t kUsbLine = SOC_UDC_IRQ, kTimer1Line = 12;
constexpr uint32_t kRxChunk = 0x10000u;  // bytes a receive transfer is armed for at most
constexpr uint32_t kBufOut1 = 0xc0044600u, kStaging = 0xc1000000u;
constexpr uint32_t kRunWord = 0xc00ffffcu;

const char kSpinner[] = "\\|/-";

usbdl_ctx_t& ctx() { return usbdl_ctx; }

bool in_dram(uint32_t addr, uint32_t len) { return addr >= kDramStart && addr < kDramEnd && len <= kDramEnd - addr; }

// A word the host may read or write: aligned, in DRAM or the peripheral
// windows.
bool word_ok(uint32_t addr) { return (addr & 3u) == 0 && bld_addr_ok(addr, 4) != 0; }

bool load_ok(uint32_t addr) { return addr >= kLoadStart && addr < kDramEnd; }

void print_hex_nz(const char* what, uint32_t v) {
  uart_putstr(what);
  if (v) uart_puthex(v);
  uart_putstr("\r\n");
}

// The receive in progress: where the next bytes go, where its room ends,
// whether the room is used up (the next transfer goes to the scratch
// buffer), whether it is refused (drained and answered status 1).
struct Rx {
  uint32_t pos, room_end, room, scratch, refused, bad_load, packets, spin;
  int failed;
} g_rx;

void spin() {
  if (++g_rx.packets % 100 != 0) return;
  uart_putchar('\b');
  uart_putchar(kSpinner[g_rx.spin++ & 3u]);
}

void reply(uint32_t status, uint32_t w2, uint32_t w3) {
  uint8_t* r = static_cast<uint8_t*>(dram_ptr(USB_REPLY_ADDR));
  store_le32(r, kReplySig);
  store_le32(r + 4, status);
  store_le32(r + 8, w2);
  store_le32(r + 12, w3);
  uint32_t n = 16;
  usb_ring.in_flight = usb_ring.in_flight + 1;
  (void)usb_send_packet(1, USB_REPLY_ADDR, &n);
}

void arm_default() { usb_arm_rx(kBufOut1, 512); }

void arm_data() {
  if (g_rx.pos >= g_rx.room_end) {
    g_rx.scratch = 1;
    arm_default();
    return;
  }
  const uint32_t left = g_rx.room_end - g_rx.pos;
  usb_arm_rx(g_rx.pos, left < kRxChunk ? left : kRxChunk);
}

void end_refused() {
  uart_putstr("\r\nrefused: ");
  uart_putstr(g_rx.refused == 1 ? "load address outside DRAM\r\n" : "image larger than its room in DRAM\r\n");
  if (load_ok(ctx().load_address)) g_rx.bad_load = ctx().load_address;
  reply(1, 0, 0);
  ctx().exit = 1;
  rx_state = 0;
  arm_default();
}

void start_receive(uint32_t expected) {
  ctx().expected_crc = expected;
  uart_putstr("start to recv data, crc=0x");
  if (expected) uart_puthex(expected);
  uart_putstr("\r\n");
  g_rx.scratch = 0;
  g_rx.packets = 0;
  g_rx.pos = ctx().load_address;
  g_rx.room_end = g_rx.room;
  if (!load_ok(ctx().load_address) || g_rx.room_end <= g_rx.pos) {
    g_rx.refused = 1;
    rx_state = 2;
    arm_default();
    return;
  }
  g_rx.refused = 0;
  rx_state = 1;
  arm_data();
}

void data_block(const usb_event* e) {
  const uint32_t n = e->count;
  const bool full = n > 0 && n == usb_dev.rx_armed && !e->last;
  if (g_rx.scratch && n > 0) {
    // Bytes beyond the room: drained until the host's data ends.
    g_rx.refused = 2;
    rx_state = 2;
    if (full)
      arm_default();
    else
      end_refused();
    return;
  }
  if (full) {
    g_rx.pos += n & ~3u;
    for (uint32_t i = 0; i < n / usb_dev.bulk_mps; ++i) spin();
    arm_data();
    return;
  }
  g_rx.pos += n;
  const uint32_t len = g_rx.pos - ctx().load_address;
  ctx().total += len;
  ctx().last_length = len;
  _clean_flush_d_cache();
  const uint32_t crc = crc32(dram_ptr(ctx().load_address), len);
  uart_putstr("totoal rcv data length = ");
  uart_putdec(len);
  uart_putstr(" bytes, crc32 = 0x");
  uart_puthex(crc);
  uart_putstr("\r\n");
  const bool ok = crc == ctx().expected_crc;
  // The image at this address stays unstartable until it arrives whole.
  if (!ok)
    g_rx.bad_load = ctx().load_address;
  else if (g_rx.bad_load == ctx().load_address)
    g_rx.bad_load = 0;
  reply(ok ? 0 : 1, 0, 0);
  ctx().exit = 1;
  rx_state = 0;
  arm_default();
}

void cmd_set(const uint32_t* w) {
  ctx().flags = w[2];
  uint32_t status = 0, value = 0;
  if (w[2] & 0x2u) {
    if (load_ok(w[3])) {
      ctx().load_address = w[3];
    } else {
      uart_putstr("Invalid load address 0x");
      uart_puthex(w[3]);
      uart_putstr("\r\n");
      ctx().load_address = 0;  // a receive that follows is refused too
      status = 1;
    }
  }
  if (w[2] & 0x4u) ctx().exec_address = w[4];
  if (w[2] & 0x8u) {
    if (!word_ok(w[4]) || (w[3] != 1 && w[3] != 2)) {
      uart_putstr("Invalid memory access at 0x");
      uart_puthex(w[4]);
      uart_putstr("\r\n");
      status = 1;
    } else if (w[3] == 1) {
      value = reg_read32(w[4]);
    } else {
      reg_write32(w[4], w[5]);
    }
  }
  reply(status, value, 0);
  if (w[2] & 0x10u) ctx().exit = 1;
}

void cmd_get(const uint32_t* w) {
  ctx().flags = w[2];
  const uint32_t what = w[3];
  uint32_t addr = 0, len = 0;
  int rc = 0;
  if (what == 1) {
    addr = w[4];
    len = w[5];
    if (len != 0 && !in_dram(addr, len)) {
      uart_putstr("Invalid memory range 0x");
      uart_puthex(addr);
      uart_putstr("\r\n");
      rc = -1;
    }
  } else if (what >= 10 && what <= 16) {
    rc = usb_get_image(what, &addr, &len);
  } else {
    print_hex_nz("Unknown Get CMD=", what);
    ctx().send_length = 0;
    reply(0, 0, 0);
    return;
  }
  if (rc != 0) {
    ctx().send_length = 0;
    reply(1, 0, 0);
    return;
  }
  ctx().send_buffer = addr;
  ctx().send_length = len;
  if (len) ctx().send_crc = crc32(dram_ptr(addr), len);
  reply(0, len, ctx().send_crc);
}

void command_block(const usb_event* e) {
  uint32_t w[6] = {};
  const uint8_t* b = static_cast<const uint8_t*>(dram_ptr(e->buffer));
  const uint32_t n = e->count < 24 ? e->count : 24;
  for (uint32_t i = 0; i < n / 4; ++i) w[i] = load_le32(b + 4 * i);
  if (n < 24 || w[0] != kCmdSig) {
    print_hex_nz("Wrong signature", w[0]);
    arm_default();
    return;
  }
  switch (w[1]) {
    case 0: cmd_set(w); break;
    case 1: start_receive(w[2]); return;  // armed for the data
    case 2: cmd_get(w); break;
    case 3:
      uart_putstr("Start to send data ");
      uart_putdec(ctx().send_length);
      uart_putstr(" bytes...\r\n");
      usb_post_send(1, ctx().send_buffer, ctx().send_length);
      break;
    case 4: reply(2, 0, 0); break;
    default: print_hex_nz("Unknown command", w[1]); break;
  }
  arm_default();
}

// The code head check of the image at addr: "" when it may run.
const char* image_check(uint32_t addr) {
  if (addr < kLoadStart || !in_dram(addr, BLD_CODE_HEAD_SIZE)) return "entry outside DRAM";
  return bld_image_fault(addr, kDramEnd - addr,
                         (1u << BLD_CODE_LOADER) | (1u << BLD_CODE_KERNEL) | (1u << BLD_CODE_PROGRAMMER));
}

void run_step(uint32_t entry) {
  const char* why = g_rx.bad_load ? "a download did not match its CRC-32" : image_check(entry);
  if (*why) {
    uart_putstr("image at 0x");
    uart_puthex(entry);
    uart_putstr(" not started: ");
    uart_putstr(why);
    uart_putstr("\r\n");
    g_rx.failed = 1;
    return;
  }
  uart_putstr("Start to run...\r\n");
  _clean_flush_all_cache();
  _disable_icache();
  _disable_dcache();
  disable_interrupts();
  store_le32(static_cast<uint8_t*>(dram_ptr(kRunWord)), entry);
  arch_start_image(entry, 0, 0, 0);
}

void print_freq(const char* what, uint32_t hz) {
  uart_putstr(what);
  uart_putdec(hz);
  uart_putstr("\r\n");
}

}  // namespace

extern "C" {

usbdl_ctx_t usbdl_ctx;
volatile uint32_t rx_state;

void usbdl_ctx_clear(void) {
  memset(&usbdl_ctx, 0, sizeof usbdl_ctx);
  rx_state = 0;
}

void usb_post_send(uint32_t ep, uint32_t buffer, uint32_t len) {
  vic_disable(kUsbLine);
  usb_event* e = usb_event_at(usb_ring.write);
  e->endpoint = ep;
  e->kind = USB_EV_SEND;
  e->buffer = buffer;
  e->count = len;
  e->done = 0;
  e->last = len == 0;  // an empty packet is owed
  e->valid = 1;
  usb_ring.write = (usb_ring.write + 1) % USB_EVENT_SLOTS;
  vic_enable(kUsbLine);
}

void usb_rx_handler(usb_event* e) {
  switch (rx_state) {
    case 0: command_block(e); return;
    case 1: data_block(e); return;
    case 2:
      if (g_rx.refused) {
        const bool full = e->count > 0 && e->count == usb_dev.rx_armed && !e->last;
        if (full)
          arm_default();
        else
          end_refused();
        return;
      }
      arm_default();
      return;
    default:
      print_hex_nz("Unknown rx_state", rx_state);
      rx_state = 0;
      arm_default();
      return;
  }
}

int usb_task(void) {
  uart_putstr("entering usb_task");
  uart_putstr("\r\n");
  ctx().exit = 0;
  while (!ctx().exit) {
    if (usb_dev.cable_lost) {
      uart_putstr("\r\nUSB cable removed\r\n");
      g_rx.failed = 1;
      ctx().flags |= 1u;
      return 0;
    }
    if (usb_ring.in_flight) {
      arch_wait_for_interrupt();
      continue;
    }
    usb_event* e = usb_event_at(usb_ring.read);
    if (!e->valid) {
      arch_wait_for_interrupt();
      continue;
    }
    if (e->endpoint == 3 && e->kind == USB_EV_RECEIVED) {
      e->valid = 0;
      usb_ring.read = (usb_ring.read + 1) % USB_EVENT_SLOTS;
      usb_rx_handler(e);
    } else if (e->endpoint == 1 && e->kind == USB_EV_SEND) {
      if (e->count || e->last) {
        e->last = 0;
        usb_ring.in_flight = usb_ring.in_flight + 1;
        uint32_t left = e->count;
        (void)usb_send_packet(1, e->buffer, &left);
        e->count = left;
        spin();
        continue;
      }
      const uint32_t sent = e->done;
      e->valid = 0;
      usb_ring.read = (usb_ring.read + 1) % USB_EVENT_SLOTS;
      reply(0, 0, 0);
      ctx().total += sent;
      uart_putstr("Send completed!");
      uart_putstr("\r\n");
      ctx().exit = 1;
    } else if (e->endpoint == 0 && e->kind == USB_EV_SEND) {
      e->valid = 0;
      usb_ring.read = (usb_ring.read + 1) % USB_EVENT_SLOTS;
      usb_ring.in_flight = usb_ring.in_flight + 1;
      uint32_t left = e->count;
      (void)usb_send_packet(0, e->buffer, &left);
    } else {
      e->valid = 0;
      usb_ring.read = (usb_ring.read + 1) % USB_EVENT_SLOTS;
    }
  }
  // The pass's last reply goes out before the caller may disconnect.
  while (usb_ring.in_flight && !usb_dev.cable_lost) arch_wait_for_interrupt();
  return 0;
}

void usb_download_to(uint32_t address) {
  uart_putstr("Target address: 0x");
  uart_puthex(address);
  uart_putstr("\r\n");
  ctx().load_address = address;
  (void)usb_task();
}

void usb_download_test(void) {
  uart_putstr("USB download test:\r\n");
  uint32_t addr = 0xc0100000u;
  for (uint32_t i = 0; i < 100 && !g_rx.failed; ++i) {
    g_rx.room = addr + 0x500000u;
    usb_download_to(addr);
    if (i) {
      uart_putstr("test #");
      uart_puthex(i);
    }
    uart_putstr("\r\n");
    addr = addr + 0x900000u > 0xc4000000u ? addr - 0x3600000u : addr + 0x500000u;
  }
  uart_putstr("test times=");
  uart_puthex(100);
  uart_putstr("\r\n");
}

void usb_download_files(int programmer) {
  static const char kRule[] = "=============================\r\n";
  uart_putstr(kRule);
  uart_putstr("USB download \r\n");
  uart_putstr("Version 0.1\r\n");
  uart_putstr("Built @ " __DATE__ "  " __TIME__ "\r\n");
  uart_putstr(kRule);
  if (programmer) {
    uart_putstr("Download 1 firmware programming file\r\n");
    g_rx.room = kDramEnd;
    usb_download_to(0xc0100000u);
    uart_putstr("firmware program is loaded\r\n");
    return;
  }
  uart_putstr("Download 4 kernel files\r\n");
  // Each file's room ends where the next one goes.
  g_rx.room = 0xc3e00000u;
  usb_download_to(0xc0100000u);
  uart_putstr("Prkernel is loaded\r\n");
  if ((ctx().flags & 1u) || g_rx.failed) return;
  g_rx.room = 0xc3eb9c00u;
  usb_download_to(0xc3e00000u);
  uart_putstr("code is loaded\r\n");
  if (g_rx.failed) return;
  g_rx.room = 0xc4000000u;
  usb_download_to(0xc3f00000u);
  uart_putstr("memd is loaded\r\n");
  if (g_rx.failed) return;
  g_rx.room = 0xc3f00000u;
  usb_download_to(0xc3eb9c00u);
  uart_putstr("default_bin is loaded\r\n");
}

int usb_download(uint32_t address, uint32_t run, uint32_t flags) {
  memset(&g_rx, 0, sizeof g_rx);
  usb_dev.started = 0;
  init_usb_dev();
  (void)init_usb_hardware();
  usb_dev.ep_in_addr = 0x80;
  usb_dev.ep_out_addr = 0x81;
  usb_dev.ctl_mps = 64;
  usb_dev.bulk_mps = 512;
  usb_dev.started = 1;
  usb_dev.connect_wanted = 1;
  vic_set_type(kUsbLine, 4);
  vic_enable(kUsbLine);
  if (usb_vbus_present()) usb_connect();
  g_rx.room = kDramEnd;
  bool host_driven = false;
  if (flags & 0x300u) {
    if (flags & 0x100u) usb_download_test();
  } else if (flags & 0x1u) {
    usb_download_files(1);
  } else if (flags & 0x2u) {
    usb_download_files(0);
  } else if (flags & 0x4u) {
    ctx().load_address = address;
    (void)usb_task();
  } else {
    host_driven = true;
    while (!(ctx().flags & 1u)) (void)usb_task();
  }
  vic_disable(kUsbLine);
  usb_quiesce();
  usb_dev.started = 0;
  const bool host_run = host_driven && (ctx().flags & 0x4u) && !g_rx.failed;
  if (!g_rx.failed && (run || host_run)) run_step(host_run ? ctx().exec_address : address);
  return g_rx.failed ? -1 : static_cast<int>(ctx().total);
}

void usb_print_clocks(void) {
  print_freq("core freq: ", get_core_bus_freq_hz());
  print_freq("ddr freq: ", get_ddr_freq_hz());
  print_freq("idsp freq: ", get_idsp_freq_hz());
}

void usb_download_mode(uint32_t mode) {
  usb_print_clocks();
  usb_phy_on();
  vic_disable(kTimer1Line);
  uart_putstr("Entered USB download mode (");
  uart_putbyte(mode & 0xffu);
  uart_putstr(")...\r\n");
  const uint32_t flags = mode == 1 ? 0x2u : mode == 0x80 ? 0x1u : 0u;
  (void)usb_download(0xc0100000u, 1, flags);
  vic_enable(kTimer1Line);
}

int usb_get_image(uint32_t what, uint32_t* address, uint32_t* length) {
  static uint8_t table[PTB_SIZE];
  if (!address || !length) return -1;
  if (flprog_get_part_table(table) != 0) return -2;
  if (what == 16) {
    memcpy(dram_ptr(kStaging), table, PTB_SIZE);
    *address = kStaging;
    *length = PTB_SIZE;
    return 0;
  }
  static const uint8_t kIndex[6] = {PART_BST, PART_BLD, PART_PRI, PART_RMD, PART_ROM, PART_DSP};
  if (what < 10 || what > 15) return -3;
  const uint32_t index = kIndex[what - 10];
  ptb_part e;
  ptb_part_get(table, index, &e);
  if (e.magic != PTB_MAGIC || e.img_len == 0 || e.img_len == 0xffffffffu) {
    *length = 0;
    return -4;
  }
  const bool sm = (rct_boot_from() & 0xf0u) != 0;
  const uint32_t room = sm ? G_smdev.part[index].nblk * 512u : g_flnand.nblk[index] * g_flnand.block_size;
  if (e.img_len > room || e.img_len > kDramEnd - kStaging - 256u) {
    uart_putstr("partition image larger than its partition\r\n");
    *length = 0;
    return -5;
  }
  uint8_t* dst = static_cast<uint8_t*>(dram_ptr(kStaging));
  memset(dst, 0, 256);
  memcpy(dst, table + PTB_ENTRY_SIZE * index, PTB_ENTRY_SIZE);
  const int rc = sm ? read_part_sm(index, dst + 256, e.img_len) : read_part_nand(index, dst + 256, e.img_len);
  if (rc < 0) return -6;
  *address = kStaging;
  *length = e.img_len + 256u;
  return 0;
}

}  // extern "C"
