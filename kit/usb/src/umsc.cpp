// Mass-storage class of the USB device kit: Bulk-Only Transport 1.0 (command
// block wrapper on the bulk OUT pipe 2, data, command status wrapper on the
// bulk IN pipe 3, the thirteen host/device cases) over the SCSI transparent
// command set of the platform's logical units, with CD-ROM emulation
// (2048-byte blocks over the unit's 512-byte ones, READ TOC, GET
// CONFIGURATION).
#include <stdio.h>
#include <string.h>

#include "kit/usb/include/usb_kit.h"
#include "kit/usb/include/usb_kit_port.h"
#include "kit/usb/src/usb_core.h"

namespace {

constexpr uint32_t kCbwSig = 0x43425355u, kCswSig = 0x53425355u;
constexpr uint32_t kBuf = 32768;  // bytes of a data chunk
// A write's data arrives in pieces of up to this many bytes (a 120 KiB
// command in one transfer), when the memory is there; else in data chunks.
constexpr uint32_t kWriteChunk = 131072;
// A read's chunks, when the memory is there (else data chunks): fewer and
// longer sends, each of which costs the stack's start of a transfer.
constexpr uint32_t kReadChunk = 65536;
constexpr unsigned kMaxLuns = 16;
constexpr uint8_t kPipeOut = 2, kPipeIn = 3;

struct Sense {
  uint8_t key, asc, ascq;
};

struct State {
  int16_t strg_flag = 0, bulkin_flag = 0;
  uint32_t luns_ready = 0;
  uint32_t timeout_ms = 0;
  volatile uint32_t busy = 0;
  volatile bool halt_held = false;
  volatile uint32_t reset_gen = 0;
  umsc_cmd_hook hook = nullptr;
  int16_t setting = 0;
  uint8_t cbw[32];
  Sense sense[kMaxLuns] = {};
  uint8_t* buf = nullptr;  // DMA: data chunks (a write's pieces: buf_size bytes)
  uint32_t buf_size = 0;
  uint8_t* buf2 = nullptr;  // DMA: the second chunk of a read in flight
  uint32_t buf2_size = 0;
  // A read's chunks go to the host through the bulk-in task, two at a
  // time: the storage task fills one buffer while the other is sent.
  struct Slot {
    uint32_t len;
    volatile int32_t sent;
  } slot[2] = {};
  uint32_t next_slot = 0;    // the slot the next chunk goes to (alternating)
  uint32_t bulkin_next = 0;  // the slot the bulk-in task sends next
  uint32_t done_bits = 0;    // slot-done bits the storage task has seen
  volatile bool stop_seen = false;
  // The chunk that follows a read, read by the bulk-in task while the
  // status and the next command block cross the bus (a host reading a file
  // asks for it next): its unit, sectors and slot, whether it was asked
  // for (1) and is being read (2) or is there (3: ok, 4: failed).
  struct {
    uint32_t lun, first, count, slot, gen;
    volatile uint32_t state;
  } ahead = {};
  uint8_t* cbwbuf = nullptr;  // DMA: command block and status
  char banner[48];
} s;

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t le32(const uint8_t* p) { return p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void put_be32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// One transfer on a bulk pipe; the bytes moved, or -1 when it did not end
// as done (cancelled by a reset or a stop, timed out, not configured).
int32_t xfer(uint8_t pipe, uint8_t* buf, uint32_t len, bool zlp = false) {
  uint8_t st = 0;
  uint32_t n = 0;
  usb_xfer_req r{};
  r.pipe = pipe;
  r.buffer = buf;
  r.length = len;
  r.status = &st;
  r.transferred = &n;
  r.flags = static_cast<uint16_t>((zlp ? 8u : 0u) | (s.timeout_ms ? 4u : 0u));
  r.timeout_ms = s.timeout_ms;
  const int e = pipe == kPipeIn ? USBSendWait(&r) : usb_xfer_wait(&r);
  if (e != 0 || st != USB_XFER_DONE) return -1;
  return static_cast<int32_t>(n);
}

constexpr uint32_t kSendBit = 0x100u, kDoneBit = 0x1000u, kAheadBit = 0x400u, kAheadDoneBit = 0x4000u;
uint8_t* slot_buf(uint32_t i) { return i ? s.buf2 : s.buf; }

// Waits until the slot's chunk has been sent (the storage flag clears on
// release: every bit it held is kept here, a stop request included).
void wait_slot(uint32_t i) {
  while (!(s.done_bits & (kDoneBit << i))) {
    uint32_t got = 0;
    const os_flg_req req{&got, s.strg_flag, (kDoneBit | kDoneBit << 1), 1u};
    if (os_flg_wait(&req) != 0) return;
    s.done_bits |= got & (kDoneBit | kDoneBit << 1);
    if (got & 0x2u) s.stop_seen = true;
  }
  s.done_bits &= ~(kDoneBit << i);
}

// The chunk read ahead is no longer being read (its buffer and unit are
// free again); true when it holds sectors [first, first + count) of lun.
bool ahead_settle(uint32_t lun, uint32_t first, uint32_t count) {
  if (s.ahead.state == 0) return false;
  while ((s.ahead.state == 1 || s.ahead.state == 2) && !s.stop_seen) {
    uint32_t got = 0;
    const os_flg_req req{&got, s.strg_flag, kAheadDoneBit | 0x2u, 1u};
    if (os_flg_wait(&req) != 0) break;
    if (got & 0x2u) s.stop_seen = true;  // the bulk-in task ends: nothing more comes
  }
  const bool hit = s.ahead.state == 3 && s.ahead.lun == lun && s.ahead.first == first && s.ahead.count >= count &&
                   s.ahead.gen == s.reset_gen;
  s.ahead.state = 0;
  return hit;
}

// The command being run.
struct Cmd {
  uint32_t tag;
  uint32_t h;  // dCBWDataTransferLength
  bool in;
  uint8_t lun;
  const uint8_t* cb;
  uint32_t residue;
  uint8_t status;  // 0 passed, 1 failed, 2 phase error
  bool aborted;    // the transfer was cancelled: no status wrapper
  uint32_t gen;
};

void fail(Cmd& c, uint8_t key, uint8_t asc, uint8_t ascq = 0) {
  if (c.lun < kMaxLuns) s.sense[c.lun] = Sense{key, asc, ascq};
  c.status = 1;
}

// The host's direction gets nothing more: its pipe is halted.
void no_data(Cmd& c) {
  c.residue = c.h;
  if (c.h) usb_pipe_ctrl(c.in ? kPipeIn : kPipeOut, 1);
}

// A data-in phase of d bytes from s.buf (the thirteen cases of the
// transport: short answers halt the IN pipe, a mismatch is a phase error).
void data_in(Cmd& c, uint32_t d) {
  if (c.h == 0) {
    if (d) c.status = 2;
    return;
  }
  if (!c.in) {
    c.status = 2;
    usb_pipe_ctrl(kPipeOut, 1);
    c.residue = c.h;
    return;
  }
  if (d > c.h) {
    // the host asked for less than the command gives: send what fits
    d = c.h;
  }
  const int32_t n = xfer(kPipeIn, s.buf, d);
  if (n < 0) {
    c.aborted = true;
    return;
  }
  c.residue = c.h - static_cast<uint32_t>(n);
  if (c.residue) usb_pipe_ctrl(kPipeIn, 1);
}

struct Unit {
  uint32_t blocks;  // in the host's blocks
  uint32_t bs;      // the host's block size
  uint32_t factor;  // unit blocks per host block (CD-ROM: 2048 / 512)
  bool cdrom;
  bool wp;
};

// The media-change rule, then the medium's presence. False: the command
// failed with the unit's sense.
bool check_medium(Cmd& c, bool need_medium, Unit* u) {
  const uint32_t f = msc_lun_media_info(c.lun);
  if (f & MSC_MEDIA_CHANGED) {
    msc_lun_clear_flags(c.lun, 0x78u);
    if (f & MSC_MEDIA_PRESENT)
      fail(c, 0x06, 0x28);
    else
      fail(c, 0x02, 0x3a);
    return false;
  }
  if (!need_medium) return true;
  if (!(f & MSC_MEDIA_PRESENT) || (f & MSC_MEDIA_EJECTED)) {
    fail(c, 0x02, 0x3a);
    return false;
  }
  if (u) {
    uint32_t blocks = 0, type = 0;
    uint16_t bs = 0;
    // A block must fit the data chunk the transfers move.
    if (!msc_lun_capacity(c.lun, &blocks, &bs, &type) || bs == 0 || bs > kBuf) {
      fail(c, 0x02, 0x3a);
      return false;
    }
    msc_lun_view v{};
    msc_lun_view_get(c.lun, &v);
    u->cdrom = v.cdrom != 0;
    u->factor = (u->cdrom && bs < 2048 && 2048 % bs == 0) ? 2048u / bs : 1u;
    u->bs = bs * u->factor;
    u->blocks = blocks / u->factor;
    u->wp = (f & MSC_MEDIA_WP) != 0 || u->cdrom;
  }
  return true;
}

void pad(uint8_t* dst, const char* text, unsigned n) {
  const size_t len = text ? strlen(text) : 0;
  for (unsigned i = 0; i < n; ++i) dst[i] = i < len ? static_cast<uint8_t>(text[i]) : ' ';
}

void inquiry(Cmd& c) {
  if (c.cb[1] & 1u) return fail(c, 0x05, 0x24), no_data(c);
  msc_lun_view v{};
  msc_lun_view_get(c.lun, &v);
  const bool vs = v.vendor_specific && v.vendor_specific[0];
  uint8_t* b = s.buf;
  memset(b, 0, 56);
  b[0] = v.cdrom ? 5 : 0;
  b[1] = v.removable ? 0x80 : 0;
  b[3] = 2;
  b[4] = vs ? 0x33 : 0x1f;
  pad(b + 8, v.vendor, 8);
  pad(b + 16, v.product, 16);
  pad(b + 32, v.revision, 4);
  if (vs) pad(b + 36, v.vendor_specific, 20);
  const uint32_t len = vs ? 56u : 36u;
  const uint32_t alloc = be16(c.cb + 3);
  data_in(c, len < alloc ? len : alloc);
}

void request_sense(Cmd& c) {
  uint8_t* b = s.buf;
  memset(b, 0, 18);
  const Sense se = s.sense[c.lun];
  b[0] = 0x70;
  b[2] = se.key;
  b[7] = 10;
  b[12] = se.asc;
  b[13] = se.ascq;
  s.sense[c.lun] = Sense{};
  const uint32_t alloc = c.cb[4];
  data_in(c, alloc < 18 ? alloc : 18u);
}

void read_write(Cmd& c, bool write) {
  Unit u{};
  if (!check_medium(c, true, &u)) return no_data(c);
  const uint32_t lba = be32(c.cb + 2), count = be16(c.cb + 7);
  if (uint64_t(lba) + count > u.blocks) return fail(c, 0x05, 0x21), no_data(c);
  if (write && u.wp) return fail(c, 0x07, 0x27), no_data(c);
  const uint64_t d = uint64_t(count) * u.bs;
  if (c.h == 0) {
    if (d) c.status = 2;
    return;
  }
  if (c.in == write || c.h < d) {
    // the direction or the length disagrees with the command: phase error
    c.status = 2;
    usb_pipe_ctrl(c.in ? kPipeIn : kPipeOut, 1);
    c.residue = c.h;
    return;
  }
  const uint8_t op = write ? 0x2a : 0x28;
  msc_lun_cmd_begin(c.lun, op);
  s.busy = 1;
  const uint32_t per = (write ? s.buf_size : s.buf2_size < s.buf_size ? s.buf2_size : s.buf_size) / u.bs;
  uint32_t done = 0;
  bool ok = true;
  while (done < count) {
    const uint32_t n = count - done < per ? count - done : per;
    const uint32_t bytes = n * u.bs;
    const uint32_t first = (lba + done) * u.factor;
    if (write) {
      const int32_t got = xfer(kPipeOut, s.buf, bytes);
      if (got < 0 || static_cast<uint32_t>(got) != bytes || s.reset_gen != c.gen) {
        c.aborted = got < 0 || s.reset_gen != c.gen;
        ok = false;
        if (!c.aborted) fail(c, 0x05, 0x24);  // the host sent less than the command said
        break;
      }
      msc_lun_lock(c.lun);
      const int w = msc_lun_write(c.lun, s.buf, first, n * u.factor);
      msc_lun_unlock(c.lun);
      if (!w) {
        fail(c, 0x03, 0x0c);
        ok = false;
        break;
      }
    } else {
      const uint32_t i = s.next_slot;
      if (s.slot[i].len) {
        // The chunk sent from this buffer before must be gone first.
        wait_slot(i);
        const bool whole = s.slot[i].sent == static_cast<int32_t>(s.slot[i].len);
        s.slot[i].len = 0;
        if (!whole) {
          c.aborted = true;
          ok = false;
          break;
        }
      }
      int r = 1;
      if (done != 0 || s.ahead.slot != i || !ahead_settle(c.lun, first, n * u.factor)) {
        ahead_settle(0, 0, 0);  // a chunk read ahead that is not this one goes
        msc_lun_lock(c.lun);
        r = msc_lun_read(c.lun, slot_buf(i), first, n * u.factor);
        msc_lun_unlock(c.lun);
      }
      if (!r) {
        fail(c, 0x03, 0x11);
        ok = false;
        break;
      }
      s.slot[i].len = bytes;
      s.slot[i].sent = -1;
      s.next_slot = i ^ 1u;
      os_flg_set(s.bulkin_flag, kSendBit << i);
    }
    done += n;
  }
  if (!write) {
    // Every chunk in flight is sent (or failed) before the status.
    for (uint32_t k = 0; k < 2; ++k) {
      const uint32_t i = s.next_slot ^ (k == 0 ? 1u : 0u);
      if (!s.slot[i].len) continue;
      wait_slot(i);
      if (s.slot[i].sent != static_cast<int32_t>(s.slot[i].len)) {
        if (ok) c.aborted = true;
        ok = false;
      }
      s.slot[i].len = 0;
    }
  }
  // A whole read: the chunk after it is read ahead into the slot the next
  // read starts with.
  if (!write && ok && !c.aborted && uint64_t(lba) + count + per <= u.blocks && s.bulkin_flag > 0) {
    s.ahead.lun = c.lun;
    s.ahead.first = (lba + count) * u.factor;
    s.ahead.count = per * u.factor;
    s.ahead.slot = s.next_slot;
    s.ahead.gen = c.gen;
    s.ahead.state = 1;
    os_flg_set(s.bulkin_flag, kAheadBit);
  }
  s.busy = 0;
  msc_lun_cmd_end(c.lun, op);
  if (c.aborted) return;
  c.residue = c.h - static_cast<uint32_t>(uint64_t(done) * u.bs);
  if (!ok || c.residue) usb_pipe_ctrl(c.in ? kPipeIn : kPipeOut, 1);
}

void scsi(Cmd& c) {
  const uint8_t op = c.cb[0];
  Unit u{};
  switch (op) {
    case 0x12: return inquiry(c);
    case 0x03: return request_sense(c);
    case 0x00:  // TEST UNIT READY
      check_medium(c, true, nullptr);
      return no_data(c);
    case 0x25: {  // READ CAPACITY(10)
      if (!check_medium(c, true, &u)) return no_data(c);
      put_be32(s.buf, u.blocks - 1);
      put_be32(s.buf + 4, u.bs);
      return data_in(c, 8);
    }
    case 0x28: return read_write(c, false);
    case 0x2a: return read_write(c, true);
    case 0x2f: {  // VERIFY(10): the blocks are there
      if (!check_medium(c, true, &u)) return no_data(c);
      if (uint64_t(be32(c.cb + 2)) + be16(c.cb + 7) > u.blocks) fail(c, 0x05, 0x21);
      msc_lun_cmd_begin(c.lun, op);
      msc_lun_cmd_end(c.lun, op);
      return no_data(c);
    }
    case 0x1a:
    case 0x5a: {  // MODE SENSE(6) / (10): the header with the write-protect bit
      if (!check_medium(c, true, &u)) return no_data(c);
      memset(s.buf, 0, 8);
      const uint8_t wp = u.wp ? 0x80 : 0;
      if (op == 0x1a) {
        s.buf[0] = 3;
        s.buf[2] = wp;
        const uint32_t alloc = c.cb[4];
        return data_in(c, alloc < 4 ? alloc : 4u);
      }
      s.buf[1] = 6;
      s.buf[3] = wp;
      const uint32_t alloc = be16(c.cb + 7);
      return data_in(c, alloc < 8 ? alloc : 8u);
    }
    case 0x1e:  // PREVENT ALLOW MEDIUM REMOVAL
      return no_data(c);
    case 0x1b: {  // START STOP UNIT
      if (!check_medium(c, false, nullptr)) return no_data(c);
      const bool loej = (c.cb[4] & 2u) != 0, start = (c.cb[4] & 1u) != 0;
      if (loej && !start)
        msc_lun_eject(c.lun);
      else if (loej)
        msc_lun_load(c.lun);
      else if (start)
        msc_lun_start_unit(c.lun);
      else
        msc_lun_stop_unit(c.lun);
      return no_data(c);
    }
    case 0x23: {  // READ FORMAT CAPACITIES
      if (!check_medium(c, false, nullptr)) return no_data(c);
      memset(s.buf, 0, 12);
      s.buf[3] = 8;
      const bool have = check_medium(c, true, &u);
      if (have) {
        put_be32(s.buf + 4, u.blocks);
        s.buf[8] = 2;
        put_be32(s.buf + 8, (2u << 24) | u.bs);
      } else {
        c.status = 0;  // no medium: the descriptor says so
        put_be32(s.buf + 4, 0xffffffffu);
        put_be32(s.buf + 8, (3u << 24) | 512u);
      }
      const uint32_t alloc = be16(c.cb + 7);
      return data_in(c, alloc < 12 ? alloc : 12u);
    }
    case 0x43: {  // READ TOC
      if (!check_medium(c, true, &u)) return no_data(c);
      const bool msf = (c.cb[1] & 2u) != 0;
      const unsigned format = c.cb[2] & 0xfu;
      uint8_t* b = s.buf;
      memset(b, 0, 20);
      auto addr = [msf](uint8_t* p, uint32_t lba) {
        if (!msf) return put_be32(p, lba);
        const uint32_t f = lba + 150;
        p[0] = 0;
        p[1] = static_cast<uint8_t>(f / (60 * 75));
        p[2] = static_cast<uint8_t>((f / 75) % 60);
        p[3] = static_cast<uint8_t>(f % 75);
      };
      uint32_t len;
      if (format == 0) {
        b[1] = 18;
        b[2] = 1;
        b[3] = 1;
        b[5] = 0x14;
        b[6] = 1;
        addr(b + 8, 0);
        b[13] = 0x14;
        b[14] = 0xaa;
        addr(b + 16, u.blocks);
        len = 20;
      } else if (format == 1) {
        b[1] = 10;
        b[2] = 1;
        b[3] = 1;
        b[5] = 0x14;
        b[6] = 1;
        addr(b + 8, 0);
        len = 12;
      } else {
        fail(c, 0x05, 0x24);
        return no_data(c);
      }
      const uint32_t alloc = be16(c.cb + 7);
      return data_in(c, len < alloc ? len : alloc);
    }
    case 0x46: {  // GET CONFIGURATION: the CD-ROM profile
      msc_lun_view v{};
      msc_lun_view_get(c.lun, &v);
      if (!v.cdrom) return fail(c, 0x05, 0x20), no_data(c);
      uint8_t* b = s.buf;
      memset(b, 0, 16);
      b[3] = 12;
      b[7] = 0x08;
      b[10] = 0x03;
      b[11] = 4;
      b[13] = 0x08;
      b[14] = 1;
      const uint32_t alloc = be16(c.cb + 7);
      return data_in(c, alloc < 16 ? alloc : 16u);
    }
    default: return fail(c, 0x05, 0x20), no_data(c);
  }
}

void send_csw(uint32_t tag, uint32_t residue, uint8_t status) {
  uint8_t* b = s.cbwbuf;
  put_le32(b, kCswSig);
  put_le32(b + 4, tag);
  put_le32(b + 8, residue);
  b[12] = status;
  xfer(kPipeIn, b, 13);
}

bool stop_requested(int16_t flag) {
  if (s.stop_seen) return true;
  uint32_t got = 0;
  const os_flg_req req{&got, flag, 0x2u, 1u};
  return flag > 0 && os_flg_poll(&req) == 0;
}

}  // namespace

extern "C" {

bool umsc_halt_held(void) { return s.halt_held; }

void umsc_kit_reset(void) { s = State{}; }

void umsc_bot_reset(void) {
  s.halt_held = false;
  s.reset_gen = s.reset_gen + 1;
  usb_pipe_cancel(kPipeOut);
  usb_pipe_cancel(kPipeIn);
}

void umsc_set_task_flags(int16_t storage_flag, int16_t bulkin_flag) {
  s.strg_flag = storage_flag;
  s.bulkin_flag = bulkin_flag;
}
void umsc_set_luns_ready(uint32_t ready) { s.luns_ready = ready; }
uint32_t umsc_luns_ready(void) { return s.luns_ready; }
void umsc_set_cmd_timeout(uint32_t ms) { s.timeout_ms = ms; }
uint32_t umsc_busy(void) { return s.busy || s.ahead.state == 1 || s.ahead.state == 2 ? 1u : 0u; }
void umsc_set_cmd_hook(umsc_cmd_hook hook) { s.hook = hook; }
uint32_t umsc_cur_data_in(void) { return (s.cbw[12] & 0x80u) ? 1u : 0u; }
uint32_t umsc_cur_data_length(void) { return le32(s.cbw + 8); }
uint8_t umsc_cur_lun(void) { return s.cbw[13] & 0x0fu; }
int umsc_send_csw(uint8_t status) {
  if (!s.cbwbuf) return -1;
  send_csw(le32(s.cbw + 4), 0, status);
  return 0;
}
void umsc_set_sense(uint8_t key, uint8_t asc, uint8_t ascq) {
  const uint8_t lun = umsc_cur_lun();
  if (lun < kMaxLuns) s.sense[lun] = Sense{key, asc, ascq};
}
void umsc_set_setting(int16_t v) { s.setting = v; }
const char* umsc_version_banner(void) {
  snprintf(s.banner, sizeof s.banner, "Mass Storage: %s %s", "Dec 28 2026", "10:00:00");
  return s.banner;
}

void umsc_storage_task(intptr_t) {
  if (msc_lun_probe() != 0) {
    os_log("[msc] fail to initialize FSLIB");
    os_tsk_sleep();
    return;
  }
  if (!s.buf) {
    s.buf = static_cast<uint8_t*>(os_dma_alloc(kWriteChunk));
    s.buf_size = kWriteChunk;
  }
  if (!s.buf) {
    s.buf = static_cast<uint8_t*>(os_dma_alloc(kBuf));
    s.buf_size = kBuf;
  }
  if (!s.buf2 && s.buf_size >= kReadChunk) {
    s.buf2 = static_cast<uint8_t*>(os_dma_alloc(kReadChunk));
    s.buf2_size = kReadChunk;
  }
  if (!s.buf2) {
    s.buf2 = static_cast<uint8_t*>(os_dma_alloc(kBuf));
    s.buf2_size = kBuf;
  }
  if (!s.cbwbuf) s.cbwbuf = static_cast<uint8_t*>(os_dma_alloc(512));
  if (!s.buf || !s.buf2 || !s.cbwbuf) {
    os_log("[msc] no memory");
    os_tsk_sleep();
    return;
  }
  msc_refresh_luns();
  for (uint32_t i = 0; i < msc_lun_count(); ++i) {
    msc_lun_view v{};
    msc_lun_view_get(i, &v);
    os_log("[msc] %d: %c %s", static_cast<int>(i), v.drive, v.name ? v.name : "");
  }
  for (auto& se : s.sense) se = Sense{};
  s.halt_held = false;
  s.stop_seen = false;
  s.next_slot = 0;
  s.done_bits = 0;
  s.slot[0] = s.slot[1] = State::Slot{};
  s.ahead.state = 0;
  for (;;) {
    if (stop_requested(s.strg_flag)) {
      os_flg_set(s.strg_flag, 0x20u);
      os_tsk_sleep();
      return;
    }
    if (s.halt_held) {
      os_tsk_delay(5);
      continue;
    }
    const uint32_t gen = s.reset_gen;
    const int32_t n = xfer(kPipeOut, s.cbwbuf, 512);
    if (n < 0) {
      os_tsk_delay(1);
      continue;
    }
    memcpy(s.cbw, s.cbwbuf, sizeof s.cbw);
    const uint8_t cblen = s.cbw[14] & 0x1fu;
    if (n != 31 || le32(s.cbw) != kCbwSig || cblen < 1 || cblen > 16) {
      // Not a valid command block: both bulk endpoints stay halted until
      // the host's Bulk-Only reset.
      s.halt_held = true;
      usb_pipe_ctrl(kPipeIn, 1);
      usb_pipe_ctrl(kPipeOut, 1);
      continue;
    }
    Cmd c{};
    c.tag = le32(s.cbw + 4);
    c.h = le32(s.cbw + 8);
    c.in = (s.cbw[12] & 0x80u) != 0;
    c.lun = s.cbw[13] & 0x0fu;
    c.cb = s.cbw + 15;
    c.gen = gen;
    // Any other command than a read first lets the chunk read ahead go.
    if (c.cb[0] != 0x28) ahead_settle(0, 0, 0);
    if (c.lun >= msc_lun_count() || c.lun >= kMaxLuns) {
      c.status = 1;
      no_data(c);
    } else {
      uint8_t result = 0;
      if (s.hook && s.hook(s.cbw, &result) != -1) continue;  // the hook answered the host itself
      scsi(c);
      if (c.status == 0) s.sense[c.lun] = Sense{};
    }
    if (c.aborted || s.reset_gen != gen) continue;
    send_csw(c.tag, c.residue, c.status);
  }
}

void umsc_bulkin_task(intptr_t) {
  // Sends the chunks of a read in the order the storage task filled them;
  // ends on the stop request.
  s.bulkin_next = 0;
  uint32_t pending = 0;
  for (;;) {
    if (!(pending & (kSendBit << s.bulkin_next))) {
      uint32_t got = 0;
      const os_flg_req req{&got, s.bulkin_flag, 0x2u | kSendBit | (kSendBit << 1) | kAheadBit, 1u};
      if (s.bulkin_flag <= 0 || os_flg_wait(&req) != 0) return;
      pending |= got & (kSendBit | (kSendBit << 1));
      if (got & 0x2u) {
        if (s.ahead.state == 1) s.ahead.state = 4;
        os_flg_set(s.strg_flag, kAheadDoneBit);
        os_flg_set(s.bulkin_flag, 0x20u);
        os_tsk_sleep();
        return;
      }
      if ((got & kAheadBit) && s.ahead.state == 1) {
        s.ahead.state = 2;
        msc_lun_lock(s.ahead.lun);
        const int r = msc_lun_read(s.ahead.lun, slot_buf(s.ahead.slot), s.ahead.first, s.ahead.count);
        msc_lun_unlock(s.ahead.lun);
        s.ahead.state = r ? 3 : 4;
        os_flg_set(s.strg_flag, kAheadDoneBit);
      }
      continue;
    }
    const uint32_t i = s.bulkin_next;
    pending &= ~(kSendBit << i);
    s.bulkin_next = i ^ 1u;
    s.slot[i].sent = xfer(kPipeIn, slot_buf(i), s.slot[i].len);
    os_flg_set(s.strg_flag, kDoneBit << i);
  }
}

}  // extern "C"
