// libFuzzer target of the USB mass-storage class: the Bulk-Only transport
// and the SCSI commands as a host sends them, through the class's storage
// and bulk-in tasks (two threads, as on the camcorder) and the firmware's
// logical units over storage of this file's own.
//
// Input: byte 0 gives the units (1 + b % 3) and the first unit's medium
// state changes; then per unit 4 bytes (flags: 1 medium present, 2 write
// protected, 4 CD-ROM, 8 removable, 0x10 vendor-specific text; the block
// size code; the blocks, 16 bits big-endian, shifted left by the code's
// high nibble); then the host's OUT transfers, each a control byte (1 the
// transfer is cancelled by a Bulk-Only reset, 2 the medium of unit
// (control >> 4) % units is taken out or put back first, 4 the device's
// next IN transfer fails and the host gives that command up), a 16-bit
// big-endian length and the bytes. When the transfers run out, the class
// is stopped.
//
// Besides what the sanitizers see, the host checks the transport: the
// device never moves more data than a command's transfer length, and each
// status wrapper carries the command's tag and a residue within the length.
#include <algorithm>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "kit/usb/include/usb_kit.h"
#include "kit/usb/include/usb_kit_port.h"
#include "kit/usb/src/usb_core.h"
#include "src/fio/scardmgr.h"
#include "src/usb/msc_lun.h"

namespace {

constexpr unsigned kMaxUnits = 3;
constexpr uint16_t kBlockSizes[8] = {512, 512, 2048, 4096, 1024, 0, 32768, 65535};
constexpr int16_t kStorageFlag = 1, kBulkinFlag = 2;

struct Unit {
  bool present, wp;
  uint16_t bs;
  uint32_t blocks;
};

struct Host {
  std::mutex m;
  std::condition_variable cv;
  uint32_t flags[3] = {};
  const uint8_t* data = nullptr;
  size_t size = 0, pos = 0;
  bool out_of_input = false;
  bool cut_next_in = false;
  Unit unit[kMaxUnits] = {};
  unsigned units = 0;
  // The command the device runs: its tag, transfer length and the data moved.
  bool in_command = false;
  uint32_t tag = 0, length = 0, sent = 0;
  std::vector<void*> dma;
} h;

uint32_t le32(const uint8_t* p) { return p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// The host side of one transfer the device makes on the OUT pipe.
uint32_t host_out(uint8_t* buf, uint32_t len, uint8_t* status) {
  std::unique_lock<std::mutex> lock(h.m);
  if (h.pos + 3 > h.size) {
    h.out_of_input = true;
    *status = USB_XFER_CANCELLED;
    return 0;
  }
  const uint8_t ctl = h.data[h.pos];
  uint32_t n = uint32_t(h.data[h.pos + 1]) << 8 | h.data[h.pos + 2];
  h.pos += 3;
  n = std::min<uint32_t>({n, len, static_cast<uint32_t>(h.size - h.pos)});
  if (ctl & 2u) {
    Unit& u = h.unit[(ctl >> 4) % h.units];
    u.present = !u.present;
  }
  if (ctl & 4u) h.cut_next_in = true;
  if (ctl & 1u) {
    *status = USB_XFER_CANCELLED;
    h.in_command = false;
    lock.unlock();
    umsc_bot_reset();
    return 0;
  }
  std::memcpy(buf, h.data + h.pos, n);
  h.pos += n;
  *status = USB_XFER_DONE;
  if (h.in_command) {
    // The command's data: the device asks for no more than its length.
    if (len > h.length - h.sent) __builtin_trap();
    h.sent += n;
  } else if (n == 31 && le32(buf) == 0x43425355u) {
    // A command block starts a command.
    h.in_command = true;
    h.tag = le32(buf + 4);
    h.length = le32(buf + 8);
    h.sent = 0;
  }
  return n;
}

// The host side of one transfer the device makes on the IN pipe.
uint32_t host_in(const uint8_t* buf, uint32_t len, uint8_t* status) {
  std::lock_guard<std::mutex> lock(h.m);
  if (h.cut_next_in) {
    // The host gives the command up (no status wrapper comes for it).
    h.cut_next_in = false;
    h.in_command = false;
    *status = USB_XFER_CANCELLED;
    return 0;
  }
  *status = USB_XFER_DONE;
  if (len == 13 && le32(buf) == 0x53425355u && h.in_command) {
    if (le32(buf + 4) != h.tag || le32(buf + 8) > h.length || buf[12] > 2) __builtin_trap();
    h.in_command = false;
  } else if (h.in_command) {
    h.sent += len;
    if (h.sent > h.length) __builtin_trap();
  }
  return len;
}

int flag_index(int16_t id) { return id == kStorageFlag || id == kBulkinFlag ? id : 0; }

bool flag_match(uint32_t have, uint32_t pattern, uint32_t mode) {
  return (mode & 0xffu) ? (have & pattern) != 0 : (have & pattern) == pattern;
}

int fake_status(uint32_t drive, scardmgr_status* st) {
  std::lock_guard<std::mutex> lock(h.m);
  *st = scardmgr_status{};
  if (drive >= h.units || !h.unit[drive].present) return -1;
  st->present = 1;
  st->total_sectors = h.unit[drive].blocks;
  st->sector_size = h.unit[drive].bs;
  st->write_protect = h.unit[drive].wp;
  st->partition_type = 0x0b;
  return 0;
}
int fake_ready(uint32_t drive) { return drive < h.units ? 1 : 0; }
// The storage: every block reads as its number, writes go nowhere; the
// buffer is filled or read as far as the blocks the class asked for.
int fake_read(uint32_t drive, uint8_t* buf, uint32_t first, uint32_t count) {
  const uint32_t bs = h.unit[drive].bs;
  for (uint32_t i = 0; i < count; ++i) std::memset(buf + uint64_t(i) * bs, static_cast<int>(first + i), bs);
  return 0;
}
int fake_write(uint32_t drive, const uint8_t* buf, uint32_t, uint32_t count) {
  volatile uint8_t sum = 0;
  const uint64_t bytes = uint64_t(count) * h.unit[drive].bs;
  for (uint64_t i = 0; i < bytes; ++i) sum = static_cast<uint8_t>(sum + buf[i]);
  return 0;
}
int fake_lock(uint32_t) { return 0; }
const msc_storage_ops kOps = {fake_read, fake_write, fake_status, fake_ready, fake_lock, fake_lock};

}  // namespace

// ---- the operating-system layer the class calls ----
extern "C" {
int os_flg_wait(const os_flg_req* q) {
  const int i = flag_index(q->flag_id);
  if (!i) return -1;
  std::unique_lock<std::mutex> lock(h.m);
  h.cv.wait(lock, [&] { return flag_match(h.flags[i], q->pattern, q->mode); });
  const uint32_t got = h.flags[i];
  if (q->result) *q->result = got;
  h.flags[i] &= ~(got & q->pattern);
  return 0;
}
int os_flg_poll(const os_flg_req* q) {
  const int i = flag_index(q->flag_id);
  if (!i) return -1;
  std::lock_guard<std::mutex> lock(h.m);
  // The class is stopped once the host has no more transfers.
  if (i == kStorageFlag && h.out_of_input) h.flags[i] |= 0x2u;
  if (!flag_match(h.flags[i], q->pattern, q->mode)) return -1;
  if (q->result) *q->result = h.flags[i];
  return 0;
}
int os_flg_set(int16_t id, uint32_t pattern) {
  const int i = flag_index(id);
  if (!i) return -1;
  std::lock_guard<std::mutex> lock(h.m);
  h.flags[i] |= pattern;
  h.cv.notify_all();
  return 0;
}
int os_tsk_sleep(void) { return 0; }
// Time passes: a host that saw both pipes halted does its reset recovery.
int os_tsk_delay(uint32_t) {
  if (umsc_halt_held()) {
    std::lock_guard<std::mutex> lock(h.m);
    h.in_command = false;
  }
  if (umsc_halt_held()) umsc_bot_reset();
  return 0;
}
void* os_dma_alloc(uint32_t size) {
  void* p = std::malloc(size);
  h.dma.push_back(p);
  return p;
}
void os_log(const char*, ...) {}
int USBSendWait(usb_xfer_req* r) {
  *r->transferred = host_in(r->buffer, r->length, r->status);
  return 0;
}
int usb_xfer_wait(usb_xfer_req* r) {
  *r->transferred = host_out(r->buffer, r->length, r->status);
  return 0;
}
int usb_pipe_cancel(uint8_t) { return 0; }
int usb_pipe_ctrl(uint8_t, uint8_t) { return 0; }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  h.units = 1 + data[0] % kMaxUnits;
  if (size < 1 + 4 * h.units) return 0;
  for (auto& f : h.flags) f = 0;
  h.data = data;
  h.size = size;
  h.pos = 1 + 4 * h.units;
  h.out_of_input = h.cut_next_in = h.in_command = false;
  msc_lun_reset_state();
  msc_lun_init(&kOps);
  for (uint32_t d = 0; d < h.units; ++d) {
    const uint8_t* p = data + 1 + 4 * d;
    Unit& u = h.unit[d];
    u.present = p[0] & 1u;
    u.wp = p[0] & 2u;
    u.bs = kBlockSizes[p[1] & 7u];
    u.blocks = (uint32_t(p[2]) << 8 | p[3]) << (p[1] >> 4);
    msc_lun_set_name(d, static_cast<uint8_t>('A' + d), "Fuzz");
    msc_lun_set_inquiry(d, "Vireo", "Storage", "v1.0", (p[0] & 0x10u) ? "Camcorder medium" : "");
    msc_lun_set_flags(d, (p[0] >> 3) & 1u, u.wp);
    msc_lun_set_cdrom(d, (p[0] >> 2) & 1u);
    msc_lun_add(d);
  }
  umsc_kit_reset();
  umsc_set_task_flags(kStorageFlag, kBulkinFlag);
  std::thread bulkin([] { umsc_bulkin_task(0); });
  umsc_storage_task(0);
  os_flg_set(kBulkinFlag, 0x2u);
  bulkin.join();
  for (void* p : h.dma) std::free(p);
  h.dma.clear();
  return 0;
}
