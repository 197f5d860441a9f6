/*
 * Plays the PC's side of a USB cable to the simulated device controller: it enumerates the device
 * and then speaks mass storage, vendor command blocks, video class and PTP to it. Nearly all
 * transfers go through wait(), which runs the simulation until the transfer's callback comes or
 * `timeout` passes; the audio and video stream arms its transfers itself. Enumeration fills dev_
 * and the bulk endpoint addresses that the storage and command-block calls use, so it has to come
 * first. Block fingerprints kept in dumped_ link a dump of a unit to a later write-back, which
 * then sends just the changed blocks.
 */
#include "sim/board/usb_host.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

namespace board {

namespace {
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t le32(const std::uint8_t* p) {
  return p[0] | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
// SCSI answers carry numbers high byte first, unlike the USB descriptors and wrappers read with
// le16 and le32.
std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
// Overwrites four bytes in place, so v must already reach at + 4; the PTP code further down has an
// overload that appends instead.
void put_le32(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<std::uint8_t>(x >> (8 * i));
}
// Stops at the end of v when the field is cut short, and drops the spaces that pad SCSI text
// fields.
std::string text(const std::vector<std::uint8_t>& v, std::size_t at, std::size_t n) {
  std::string s;
  for (std::size_t i = at; i < at + n && i < v.size(); ++i) s += static_cast<char>(v[i]);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}
}  // namespace

// Turns a callback transfer into a blocking call. The result and the done flag are shared with the
// callback, because it may still be held by the controller after this function has returned and
// its locals are gone.
UsbHost::Result UsbHost::wait(const std::function<void(sim::Udc::Done)>& start, std::uint8_t ep, bool in) {
  auto res = std::make_shared<Result>();
  auto done = std::make_shared<bool>(false);
  start([res, done](sim::UsbResult r, std::vector<std::uint8_t> data) {
    if (*done) return;
    *done = true;
    res->r = r;
    res->data = std::move(data);
  });
  run_([done] { return *done; }, timeout);
  // The flag is set before the cancel, so a callback made by the cancel or later is ignored and
  // the result stays a time-out. The controller takes endpoint number and direction apart, hence
  // the mask: 0x81 becomes endpoint 1, in.
  if (!*done) {
    *done = true;
    res->timed_out = true;
    udc_.cancel(ep & 0x0fu, in);
  }
  return *res;
}

UsbHost::Result UsbHost::control(std::uint8_t type, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                                 std::uint16_t length, const std::vector<std::uint8_t>& out) {
  // Value, index and length go low byte first: asking for 18 bytes of the device descriptor (value
  // 0x0100) makes the packet 80 06 00 01 00 00 12 00.
  const std::array<std::uint8_t, 8> setup = {type,
                                             request,
                                             static_cast<std::uint8_t>(value),
                                             static_cast<std::uint8_t>(value >> 8),
                                             static_cast<std::uint8_t>(index),
                                             static_cast<std::uint8_t>(index >> 8),
                                             static_cast<std::uint8_t>(length),
                                             static_cast<std::uint8_t>(length >> 8)};
  // Bit 7 of the request type is the direction, passed on so that a time-out cancels the right
  // side of endpoint 0.
  return wait([&](sim::Udc::Done d) { udc_.control(setup, out, std::move(d)); }, 0, (type & 0x80u) != 0);
}

UsbHost::Result UsbHost::bulk_out(std::uint8_t ep, const std::vector<std::uint8_t>& data, bool zlp) {
  return wait([&](sim::Udc::Done d) { udc_.data_out(ep & 0x0fu, data, zlp, std::move(d)); }, ep, false);
}

UsbHost::Result UsbHost::bulk_in(std::uint8_t ep, std::uint32_t max) {
  return wait([&](sim::Udc::Done d) { udc_.data_in(ep & 0x0fu, max, std::move(d)); }, ep, true);
}

// Waits at most wait_limit for the device to show itself on the bus. Elsewhere a run_ whose
// condition is never true just lets that much simulated time pass.
bool UsbHost::attach(bool high_speed, sim::Time wait_limit) {
  udc_.plug(high_speed);
  run_([this] { return udc_.attached(); }, wait_limit);
  if (!udc_.attached()) {
    error_ = "the device did not attach";
    return false;
  }
  // As a hub port: debounce, then the reset.
  run_([] { return false; }, 100 * sim::kMs);
  udc_.bus_reset();
  run_([] { return false; }, 10 * sim::kMs);
  return enumerate();
}

// Index 0 in a descriptor means that there is no such string. Any failure gives an empty string
// too, so a missing name does not stop enumeration.
std::string UsbHost::string_desc(std::uint8_t index) {
  if (index == 0) return {};
  Result r = control(0x80, 6, static_cast<std::uint16_t>(0x0300 | index), 0x0409, 255);
  if (!r.ok() || r.data.size() < 2) return {};
  std::string s;
  // Characters are 16 bits each behind a two-byte header, and the low byte is kept. A length byte
  // of 8 gives three characters, at offsets 2, 4 and 6; the loop ends at that length or at the
  // data received, whichever is shorter.
  for (std::size_t i = 2; i + 1 < r.data.size() && i < r.data[0]; i += 2) s += static_cast<char>(r.data[i]);
  return s;
}

// Runs the standard requests in a host's order and stops at the first one that must succeed, with
// the reason in error_. dev_ is emptied first, so after a failure it holds what was read up to
// then.
bool UsbHost::enumerate() {
  dev_ = Device{};
  // Linux asks for 64 bytes of the device descriptor first, then resets
  // again and gives the address.
  Result r = control(0x80, 6, 0x0100, 0, 64);
  // Eight bytes suffice here, since they reach bMaxPacketSize0 at offset 7; the full 18 are
  // demanded once the device has its address.
  if (!r.ok() || r.data.size() < 8) return error_ = "no device descriptor", false;
  udc_.bus_reset();
  run_([] { return false; }, 10 * sim::kMs);
  if (!control(0x00, 5, 1, 0, 0).ok()) return error_ = "SET_ADDRESS failed", false;
  r = control(0x80, 6, 0x0100, 0, 18);
  if (!r.ok() || r.data.size() != 18) return error_ = "bad device descriptor", false;
  dev_.device = r.data;
  dev_.vendor = le16(&r.data[8]);
  dev_.product_id = le16(&r.data[10]);
  r = control(0x80, 6, 0x0200, 0, 9);
  if (!r.ok() || r.data.size() != 9) return error_ = "bad configuration descriptor", false;
  // The 9-byte header gives at offset 2 the length of the whole set, with interfaces and
  // endpoints, which the second read then fetches in one piece.
  const std::uint16_t total = le16(&r.data[2]);
  r = control(0x80, 6, 0x0200, 0, total);
  if (!r.ok() || r.data.size() != total) return error_ = "short configuration", false;
  dev_.config = r.data;
  // Both descriptors are optional: a device without a second speed refuses them, and the field
  // then stays empty.
  if (Result q = control(0x80, 6, 0x0600, 0, 10); q.ok()) dev_.qualifier = q.data;
  if (Result o = control(0x80, 6, 0x0700, 0, 255); o.ok()) dev_.other_speed = o.data;
  // Each descriptor begins with its own length, which is the step to the next. A length below 2
  // ends the walk, as a length of 0 would never advance.
  for (std::size_t off = 0; off + 2 <= dev_.config.size() && dev_.config[off] >= 2; off += dev_.config[off]) {
    const std::uint8_t* x = &dev_.config[off];
    // Offsets 5 to 7 are class, subclass and protocol. With several interfaces or alternate
    // settings the values of the last one remain.
    if (x[1] == 4 && off + 9 <= dev_.config.size()) {
      dev_.if_class = x[5];
      dev_.if_subclass = x[6];
      dev_.if_protocol = x[7];
    } else if (x[1] == 5 && off + 7 <= dev_.config.size()) {
      dev_.endpoints.push_back(Endpoint{x[2], x[3], le16(x + 4), x[6]});
      // Transfer type 2 is bulk, and bit 7 of the address means IN: 0x81 goes to ep_in_, 0x01 to
      // ep_out_. Interrupt endpoints are listed but not chosen.
      if ((x[3] & 3u) == 2u) ((x[2] & 0x80u) ? ep_in_ : ep_out_) = x[2];
    }
  }
  // String index 0 is the list of languages. It must be answered, while the three strings after it
  // may be missing.
  if (Result l = control(0x80, 6, 0x0300, 0, 255); !l.ok()) return error_ = "no language list", false;
  dev_.manufacturer = string_desc(dev_.device[14]);
  dev_.product = string_desc(dev_.device[15]);
  dev_.serial = string_desc(dev_.device[16]);
  // Byte 5 is bConfigurationValue, the number the device expects here, which need not be 1. The
  // wait after it lets the device run on before the caller's first bulk transfer.
  if (!control(0x00, 9, dev_.config[5], 0, 0).ok()) return error_ = "SET_CONFIGURATION failed", false;
  run_([] { return false; }, 20 * sim::kMs);
  return true;
}

// Prints what enumerate() stored, without any transfer; the address alone is asked of the
// controller.
std::string UsbHost::describe() const {
  std::ostringstream o;
  char b[512];
  const auto& d = dev_.device;
  if (d.size() < 18) return "no device\n";
  std::snprintf(b, sizeof b, "Bus 001 Device %03u: ID %04x:%04x %s %s\n", udc_.address(), dev_.vendor, dev_.product_id,
                dev_.manufacturer.c_str(), dev_.product.c_str());
  o << b << "Device Descriptor:\n";
  // Versions are binary-coded decimal, low byte first: the bytes 00 02 at offset 2 are printed in
  // hex as 2.00.
  std::snprintf(b, sizeof b,
                "  bLength %u\n  bDescriptorType %u\n  bcdUSB %x.%02x\n  bDeviceClass %u\n  bMaxPacketSize0 %u\n", d[0],
                d[1], d[3], d[2], d[4], d[7]);
  o << b;
  std::snprintf(b, sizeof b, "  idVendor 0x%04x\n  idProduct 0x%04x\n  bcdDevice %x.%02x\n", dev_.vendor,
                dev_.product_id, d[13], d[12]);
  o << b;
  o << "  iManufacturer " << int(d[14]) << " " << dev_.manufacturer << "\n  iProduct " << int(d[15]) << " "
    << dev_.product << "\n  iSerial " << int(d[16]) << " " << dev_.serial << "\n  bNumConfigurations " << int(d[17])
    << "\n";
  if (dev_.config.size() >= 9) {
    const auto& c = dev_.config;
    // MaxPower is stored in units of 2 mA, so a byte of 250 is printed as 500mA.
    std::snprintf(b, sizeof b,
                  "  Configuration Descriptor:\n    wTotalLength 0x%04x\n    bNumInterfaces %u\n"
                  "    bConfigurationValue %u\n    bmAttributes 0x%02x\n    MaxPower %umA\n",
                  le16(&c[2]), c[4], c[5], c[7], c[8] * 2u);
    o << b;
    std::snprintf(b, sizeof b,
                  "    Interface Descriptor:\n      bInterfaceClass %u\n      bInterfaceSubClass %u\n"
                  "      bInterfaceProtocol %u\n",
                  dev_.if_class, dev_.if_subclass, dev_.if_protocol);
    o << b;
    for (const Endpoint& e : dev_.endpoints) {
      static const char* const kType[4] = {"Control", "Isochronous", "Bulk", "Interrupt"};
      std::snprintf(b, sizeof b,
                    "      Endpoint Descriptor:\n        bEndpointAddress 0x%02x EP %u %s\n"
                    "        Transfer Type %s\n        wMaxPacketSize 0x%04x\n        bInterval %u\n",
                    e.address, e.address & 0xfu, (e.address & 0x80u) ? "IN" : "OUT", kType[e.attributes & 3u],
                    e.max_packet, e.interval);
      o << b;
    }
  }
  return o.str();
}

// Returns the highest unit number, not the count: 0 means one unit. A refused request gives -1, on
// which list_luns() makes no pass at all.
int UsbHost::max_lun() {
  Result r = control(0xa1, 0xfe, 0, 0, 1);
  if (!r.ok() || r.data.size() != 1) return -1;
  return r.data[0];
}

// The bulk-only transport's recovery: class reset first, then the halt cleared on the IN and on
// the OUT endpoint. The &= does not short-circuit, so all three requests are sent even when an
// earlier one fails.
bool UsbHost::reset_recovery() {
  bool ok = control(0x21, 0xff, 0, 0, 0).ok();
  ok &= control(0x02, 1, 0, ep_in_, 0).ok();
  ok &= control(0x02, 1, 0, ep_out_, 0).ok();
  return ok;
}

// One bulk-only command: a 31-byte command wrapper, the data if length is not 0, then a 13-byte
// status wrapper. transport_ok is set only when a matching status arrived; whether the command
// itself worked is in status, so callers check both.
UsbHost::Scsi UsbHost::scsi(std::uint8_t lun, const std::vector<std::uint8_t>& cdb, bool in, std::uint32_t length,
                            const std::vector<std::uint8_t>& out) {
  Scsi s;
  std::vector<std::uint8_t> cbw(31, 0);
  // Each command takes a new tag, and the status must repeat it, so a status left over from an
  // earlier command is not taken for this one.
  const std::uint32_t tag = tag_++;
  put_le32(cbw, 0, 0x43425355u);
  put_le32(cbw, 4, tag);
  put_le32(cbw, 8, length);
  cbw[12] = in ? 0x80 : 0x00;
  cbw[13] = lun;
  cbw[14] = static_cast<std::uint8_t>(cdb.size());
  for (std::size_t i = 0; i < cdb.size() && i < 16; ++i) cbw[15 + i] = cdb[i];
  if (!bulk_out(ep_out_, cbw).ok()) {
    reset_recovery();
    return s;
  }
  if (length) {
    if (in) {
      Result r = bulk_in(ep_in_, length);
      // A stall in the data phase is how a device ends it early, not a transport failure: the halt
      // is cleared and the status still read. Other errors leave the two sides out of step and
      // need the full recovery.
      if (r.r == sim::UsbResult::kStall)
        control(0x02, 1, 0, ep_in_, 0);
      else if (!r.ok())
        return reset_recovery(), s;
      s.data = std::move(r.data);
    } else {
      std::vector<std::uint8_t> data = out;
      // The wrapper has already promised exactly length bytes, so shorter data are filled with
      // zeros and longer data cut.
      data.resize(length, 0);
      Result r = bulk_out(ep_out_, data);
      if (r.r == sim::UsbResult::kStall)
        control(0x02, 1, 0, ep_out_, 0);
      else if (!r.ok())
        return reset_recovery(), s;
    }
  }
  Result c = bulk_in(ep_in_, 13);
  // A stall in place of the status is allowed once: clear the halt and read again. A second
  // failure ends in the recovery below.
  if (c.r == sim::UsbResult::kStall) {
    control(0x02, 1, 0, ep_in_, 0);
    c = bulk_in(ep_in_, 13);
  }
  if (!c.ok() || c.data.size() != 13 || le32(&c.data[0]) != 0x53425355u || le32(&c.data[4]) != tag) {
    reset_recovery();
    return s;
  }
  s.transport_ok = true;
  s.residue = le32(&c.data[8]);
  s.status = c.data[12];
  // Status 2 is a phase error, after which the device takes no further command until it is reset.
  // transport_ok stays true, as the status itself was well formed.
  if (s.status == 2) reset_recovery();
  return s;
}

// Fetches the reason for the last failure, which also clears a pending unit attention, so the
// command can be tried again. The key is the low half of byte 2, and the codes are bytes 12 and
// 13, hence at least 14 bytes.
UsbHost::Sense UsbHost::request_sense(std::uint8_t lun) {
  Sense se;
  Scsi s = scsi(lun, {0x03, 0, 0, 0, 18, 0}, true, 18);
  if (!s.transport_ok || s.status != 0 || s.data.size() < 14) return se;
  se.key = s.data[2] & 0x0fu;
  se.asc = s.data[12];
  se.ascq = s.data[13];
  return se;
}

// The unit reports its last block address, so one is added: 0x1ffff means 131072 blocks, 64 MiB at
// 512 bytes each. On failure the outputs are left untouched.
bool UsbHost::read_capacity(std::uint8_t lun, std::uint32_t* blocks, std::uint32_t* block_size) {
  Scsi s = scsi(lun, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true, 8);
  if (!s.transport_ok || s.status != 0 || s.data.size() != 8) return false;
  *blocks = be32(&s.data[0]) + 1;
  *block_size = be32(&s.data[4]);
  return true;
}

// Appends to *out, so the caller clears it between chunks. READ(10) has 16 bits for the count,
// which limits one call to 65535 blocks; the address is big-endian, block 0x12345 being 00 01 23
// 45.
bool UsbHost::read_blocks(std::uint8_t lun, std::uint32_t lba, std::uint32_t count, std::uint32_t bs,
                          std::vector<std::uint8_t>* out) {
  const std::vector<std::uint8_t> cdb = {0x28,
                                         0,
                                         static_cast<std::uint8_t>(lba >> 24),
                                         static_cast<std::uint8_t>(lba >> 16),
                                         static_cast<std::uint8_t>(lba >> 8),
                                         static_cast<std::uint8_t>(lba),
                                         0,
                                         static_cast<std::uint8_t>(count >> 8),
                                         static_cast<std::uint8_t>(count),
                                         0};
  Scsi s = scsi(lun, cdb, true, count * bs);
  if (!s.transport_ok || s.status != 0 || s.data.size() != count * bs) return false;
  out->insert(out->end(), s.data.begin(), s.data.end());
  return true;
}

bool UsbHost::write_blocks(std::uint8_t lun, std::uint32_t lba, const std::uint8_t* data, std::uint32_t count,
                           std::uint32_t bs) {
  const std::vector<std::uint8_t> cdb = {0x2a,
                                         0,
                                         static_cast<std::uint8_t>(lba >> 24),
                                         static_cast<std::uint8_t>(lba >> 16),
                                         static_cast<std::uint8_t>(lba >> 8),
                                         static_cast<std::uint8_t>(lba),
                                         0,
                                         static_cast<std::uint8_t>(count >> 8),
                                         static_cast<std::uint8_t>(count),
                                         0};
  Scsi s = scsi(lun, cdb, false, count * bs, std::vector<std::uint8_t>(data, data + count * bs));
  // A unit may report good status and yet have taken fewer bytes, which shows only in the residue;
  // read_blocks() compares the received size instead.
  return s.transport_ok && s.status == 0 && s.residue == 0;
}

namespace {

// A block's fingerprint: a 64-bit mix of its words (the changed blocks of
// an image are told by it, without a copy of the unit kept in memory).
std::uint64_t fingerprint(const std::uint8_t* p, std::size_t n) {
  std::uint64_t h = 0x9e3779b97f4a7c15ull ^ n;
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    // The word is copied out because p + i need not be aligned for a 64-bit read.
    std::uint64_t w = 0;
    std::memcpy(&w, p + i, 8);
    h = (h ^ w) * 0xff51afd7ed558ccdull;
    h ^= h >> 32;
  }
  // Bytes behind the last whole word; with a block size that is a multiple of 8 this loop does not
  // run.
  for (std::size_t i = n & ~std::size_t(7); i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  return h ^ (h >> 29);
}

}  // namespace

// Copies the unit to a file and keeps one fingerprint per block for a later plan_write(). They
// replace the older set only at the very end, so a failed dump leaves the earlier one in force.
bool UsbHost::dump_lun(std::uint8_t lun, const std::string& path) {
  std::uint32_t blocks = 0, bs = 0;
  // A unit that reports a change answers its first command with the
  // change: ask again as a host does.
  for (int i = 0; i < 3 && !read_capacity(lun, &blocks, &bs); ++i) request_sense(lun);
  // A last address of 0xffffffff wraps to 0 blocks in read_capacity() and is turned away here as
  // well.
  if (blocks == 0 || bs == 0) return error_ = "READ CAPACITY failed", false;
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) return error_ = "cannot write " + path, false;
  Copy copy;
  copy.block_size = bs;
  copy.prints.reserve(blocks);
  std::vector<std::uint8_t> chunk;
  for (std::uint32_t lba = 0; lba < blocks;) {
    // At most 128 blocks a command: a unit of 300 blocks is read as 128, 128 and 44.
    const std::uint32_t n = std::min<std::uint32_t>(128, blocks - lba);
    chunk.clear();
    if (!read_blocks(lun, lba, n, bs, &chunk)) return error_ = "READ(10) failed", false;
    for (std::uint32_t i = 0; i < n; ++i) copy.prints.push_back(fingerprint(chunk.data() + std::size_t(i) * bs, bs));
    f.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
    if (!f) return error_ = "cannot write " + path, false;
    lba += n;
  }
  // Closing flushes what is still buffered, so a full disk may show only now; the stream is tested
  // once more before the dump counts as done.
  f.close();
  if (!f) return error_ = "cannot write " + path, false;
  dumped_[lun] = std::move(copy);
  return true;
}

// Compares an image file with the fingerprints of the unit and lists the blocks to write. The
// unit's blocks are not changed here, so the runs can be written one by one through write_run().
bool UsbHost::plan_write(std::uint8_t lun, const std::string& path, WritePlan* plan) {
  *plan = WritePlan{};
  std::uint32_t blocks = 0, bs = 0;
  for (int i = 0; i < 3 && !read_capacity(lun, &blocks, &bs); ++i) request_sense(lun);
  if (blocks == 0 || bs == 0) return error_ = "READ CAPACITY failed", false;
  // Without a dump nothing is known of the unit's blocks: all are written,
  // as a copy of a whole image to a disk writes them.
  auto it = dumped_.find(lun);
  // Fingerprints are found by block number, so those of a medium with another size or block size
  // are of no use and are dropped.
  if (it != dumped_.end() && (it->second.block_size != bs || it->second.prints.size() != blocks)) {
    dumped_.erase(it);
    it = dumped_.end();
  }
  if (it == dumped_.end()) {
    Copy unknown;
    unknown.block_size = bs;
    unknown.prints.assign(blocks, 0);
    unknown.known = false;
    it = dumped_.emplace(lun, std::move(unknown)).first;
  }
  const Copy& copy = it->second;
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  if (!f) return error_ = "cannot read " + path, false;
  // The file was opened at its end, so the position is its size. It must match exactly, since a
  // block's place in the file is its address on the unit.
  const auto size = static_cast<std::uint64_t>(f.tellg());
  if (size != std::uint64_t(blocks) * bs) return error_ = "the image is not the unit's size", false;
  f.seekg(0);
  plan->lun = lun;
  plan->block_size = bs;
  plan->path = path;
  // The runs of changed blocks, at most 128 blocks each (a WRITE(10) of
  // 64 KiB at 512 bytes a block).
  constexpr std::uint32_t kChunk = 2048;
  // The buffer only sets how much of the file is read at once, 1 MiB at 512 bytes a block. Runs go
  // on across its border, because they are joined by unit address.
  std::vector<std::uint8_t> buf(std::size_t(kChunk) * bs);
  for (std::uint32_t lba = 0; lba < blocks;) {
    const std::uint32_t n = std::min(kChunk, blocks - lba);
    if (!f.read(reinterpret_cast<char*>(buf.data()), static_cast<std::streamsize>(std::size_t(n) * bs)))
      return error_ = "cannot read " + path, false;
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint64_t fp = fingerprint(buf.data() + std::size_t(i) * bs, bs);
      if (copy.known && fp == copy.prints[lba + i]) continue;
      // A run grows while the next changed block follows directly and it is below 128 blocks.
      // Changed blocks 5, 6, 7 and 9 give (5, 3) and (9, 1); blocks 0 to 199 give (0, 128) and
      // (128, 72).
      if (!plan->runs.empty() && plan->runs.back().lba + plan->runs.back().count == lba + i &&
          plan->runs.back().count < 128)
        ++plan->runs.back().count;
      else
        plan->runs.push_back({lba + i, 1});
      ++plan->blocks;
    }
    lba += n;
  }
  return true;
}

// Reads the run's data from the file again, so the file must stay as it was when planned. Write
// the runs in order: the last one of a whole-image plan marks all fingerprints as known.
bool UsbHost::write_run(const WritePlan& plan, std::size_t index) {
  if (index >= plan.runs.size()) return error_ = "no such run", false;
  const WritePlan::Run& r = plan.runs[index];
  const std::size_t bytes = std::size_t(r.count) * plan.block_size;
  std::vector<std::uint8_t> data(bytes);
  std::ifstream f(plan.path, std::ios::binary);
  f.seekg(static_cast<std::streamoff>(std::uint64_t(r.lba) * plan.block_size));
  if (!f || !f.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(bytes)))
    return error_ = "cannot read " + plan.path, false;
  if (!write_blocks(plan.lun, r.lba, data.data(), r.count, plan.block_size))
    return error_ = "WRITE(10) failed at block " + std::to_string(r.lba), false;
  // Updated only after the unit took the data. A run that failed keeps its old fingerprints and so
  // appears again in the next plan.
  auto it = dumped_.find(plan.lun);
  if (it != dumped_.end() && it->second.prints.size() >= std::size_t(r.lba) + r.count) {
    for (std::uint32_t i = 0; i < r.count; ++i)
      it->second.prints[r.lba + i] = fingerprint(data.data() + std::size_t(i) * plan.block_size, plan.block_size);
    // A whole image written: every block is known from now on.
    if (index + 1 == plan.runs.size() && plan.blocks == it->second.prints.size()) it->second.known = true;
  }
  return true;
}

// Returns the number of blocks written, 0 when the image matches the dump, or -1. It stops at the
// first failed run; the runs before it stay written and recorded.
long UsbHost::write_back(std::uint8_t lun, const std::string& path) {
  WritePlan plan;
  if (!plan_write(lun, path, &plan)) return -1;
  for (std::size_t i = 0; i < plan.runs.size(); ++i)
    if (!write_run(plan, i)) return -1;
  return static_cast<long>(plan.blocks);
}

// Sends a 32-byte block, two words and up to six parameters from offset 8, and returns the raw
// reply of up to 16 bytes. Parameters beyond the sixth are ignored, and an empty vector means that
// no reply came.
std::vector<std::uint8_t> UsbHost::bitstream_cmd(std::uint32_t cmd, const std::vector<std::uint32_t>& params) {
  std::vector<std::uint8_t> b(32, 0);
  put_le32(b, 0, 0x55434D44u);
  put_le32(b, 4, cmd);
  for (std::size_t i = 0; i < params.size() && i < 6; ++i) put_le32(b, 8 + 4 * i, params[i]);
  if (!bulk_out(ep_out_, b).ok()) return {};
  // wait() takes its limit from this member, so it is lowered to 50 ms for the reply alone and put
  // back at once. This keeps a poll short when the device has nothing to say.
  const sim::Time t = timeout;
  timeout = 50 * sim::kMs;
  Result r = bulk_in(ep_in_, 16);
  timeout = t;
  return r.ok() ? r.data : std::vector<std::uint8_t>{};
}

// The shorter form of the block, 24 bytes with at most four parameters. It reads no reply, because
// a data phase may come first; the caller fetches that with dl_reply().
bool UsbHost::dl_block(std::uint32_t cmd, const std::vector<std::uint32_t>& params) {
  std::vector<std::uint8_t> b(24, 0);
  put_le32(b, 0, 0x55434d44u);
  put_le32(b, 4, cmd);
  for (std::size_t i = 0; i < params.size() && i < 4; ++i) put_le32(b, 8 + 4 * i, params[i]);
  if (bulk_out(ep_out_, b).ok()) return true;
  error_ = "the command block was not taken";
  return false;
}

// ok means that a reply of 16 bytes with the right first word arrived. The device's verdict is in
// status and is left to the caller.
UsbHost::DlReply UsbHost::dl_reply() {
  DlReply d;
  Result r = bulk_in(ep_in_, 16);
  if (!r.ok() || r.data.size() != 16 || le32(&r.data[0]) != 0x55525350u) return error_ = "no reply", d;
  d.ok = true;
  d.status = le32(&r.data[4]);
  d.word2 = le32(&r.data[8]);
  d.word3 = le32(&r.data[12]);
  return d;
}

UsbHost::DlReply UsbHost::dl_command(std::uint32_t cmd, const std::vector<std::uint32_t>& params) {
  if (!dl_block(cmd, params)) return {};
  return dl_reply();
}

// Three steps in fixed order: command 1 with the caller's crc, the data, then the reply. The crc
// is passed on as given and not checked against the data.
UsbHost::DlReply UsbHost::dl_receive(const std::vector<std::uint8_t>& data, std::uint32_t crc) {
  if (!dl_block(1, {crc})) return {};
  // With 512-byte packets, 1000 bytes end in a short packet of 488 and need nothing more, while
  // 1024 bytes fill two packets and need an empty third. 512 is used when the endpoint is not in
  // the list.
  std::uint16_t mps = 512;
  for (const Endpoint& e : dev_.endpoints)
    if (e.address == ep_out_) mps = e.max_packet;
  // The device takes the data's end from a short packet: an empty one
  // behind a multiple of the packet size.
  const bool zlp = data.empty() || data.size() % mps == 0;
  if (!bulk_out(ep_out_, data, zlp).ok()) return error_ = "the data were not taken", DlReply{};
  return dl_reply();
}

// The reply follows the data, so the data are read even when out is null; otherwise the reply read
// would get them.
UsbHost::DlReply UsbHost::dl_send(std::uint32_t length, std::vector<std::uint8_t>* out) {
  if (!dl_block(3, {})) return {};
  Result data = bulk_in(ep_in_, length);
  if (!data.ok()) return error_ = "the data did not come", DlReply{};
  if (out) *out = std::move(data.data);
  return dl_reply();
}

UsbHost::Result UsbHost::get_descriptor(std::uint8_t type, std::uint8_t index, std::uint16_t length) {
  return control(0x80, 6, static_cast<std::uint16_t>(type << 8 | index), 0, length);
}

// Acts as file server for the device: polls it for requests and carries them out on files in dir.
// Returns the number of requests, or -1 when a transfer within one failed; open files are closed
// either way.
int UsbHost::serve_usbfile(const std::string& dir, const std::function<bool()>& until, sim::Time limit) {
  struct Open {
    std::FILE* f = nullptr;
  };
  std::map<std::uint32_t, Open> files;
  std::uint32_t next_id = 1, last = 0;
  int served = 0;
  const std::vector<std::uint8_t> ack(32, 0);
  auto close_all = [&] {
    for (auto& [id, o] : files)
      if (o.f) std::fclose(o.f);
  };
  sim::Time spent = 0;
  while (!until() && spent < limit) {
    std::vector<std::uint8_t> r = bitstream_cmd(0x1000Fu);
    // Each poll counts as a flat 5 ms, whatever it really took, so a limit of 1000 ms allows 200
    // polls.
    spent += 5 * sim::kMs;
    // A missing or foreign reply is simply polled again. The time was added before this test, so a
    // silent device still brings the loop to its end.
    if (r.size() != 16 || le32(&r[0]) != 0x55525350u) continue;
    const std::uint32_t code = le32(&r[4]), v1 = le32(&r[8]), v2 = le32(&r[12]);
    if (code == 0) {
      run_([] { return false; }, 2 * sim::kMs);
      continue;
    }
    ++served;
    switch (code) {
      // Open, in a fixed exchange: the name comes in, then an acknowledgement, the file's id and a
      // second acknowledgement go out. A refused name or failed fopen still runs through it, with
      // 0xffffffff as the id.
      case 1: {
        Result name = bulk_in(ep_in_, 16);
        if (!name.ok()) return close_all(), -1;
        std::string n(name.data.begin(), name.data.end());
        n = n.substr(0, n.find('\0'));
        bulk_out(ep_out_, ack);
        std::uint32_t id = 0xffffffffu;
        // Only plain names inside the directory.
        if (!n.empty() && n.find('/') == std::string::npos && n.find("..") == std::string::npos) {
          const char* mode = v1 == 'w' ? "wb" : v1 == 'a' ? "ab" : "rb";
          if (std::FILE* f = std::fopen((dir + "/" + n).c_str(), mode)) {
            id = next_id++;
            files[id].f = f;
            last = id;
          }
        }
        std::vector<std::uint8_t> idb(4);
        put_le32(idb, 0, id);
        bulk_out(ep_out_, idb);
        bulk_out(ep_out_, ack);
        break;
      }
      case 2: {
        // The data are taken before the id is looked up, so that a write to an unknown id still
        // leaves the exchange in step.
        Result d = bulk_in(ep_in_, v2);
        if (!d.ok()) return close_all(), -1;
        if (files.count(v1) && files[v1].f) std::fwrite(d.data.data(), 1, d.data.size(), files[v1].f);
        break;
      }
      case 3:
      case 7: {
        // The device gets exactly v2 bytes: the buffer starts as zeros, so whatever lies past the
        // end of the file, or belongs to an unknown id, reads as 0.
        std::vector<std::uint8_t> d(v2, 0);
        if (files.count(v1) && files[v1].f) {
          const std::size_t got = std::fread(d.data(), 1, d.size(), files[v1].f);
          (void)got;
        }
        if (!bulk_out(ep_out_, d).ok()) return close_all(), -1;
        break;
      }
      case 4:
        if (files.count(v1) && files[v1].f) std::fclose(files[v1].f);
        // Forgetting the id keeps close_all() from closing the same file twice.
        files.erase(v1);
        break;
      case 5: {
        std::vector<std::uint8_t> sz(8, 0);
        if (files.count(v1) && files[v1].f) {
          std::FILE* f = files[v1].f;
          // The position is saved and put back, because finding the size moves it and the next
          // read must go on where it was. The size fills the low four bytes of the reply; an
          // unknown id gives 0.
          const long at = std::ftell(f);
          std::fseek(f, 0, SEEK_END);
          put_le32(sz, 0, static_cast<std::uint32_t>(std::ftell(f)));
          std::fseek(f, at, SEEK_SET);
        }
        if (!bulk_out(ep_out_, sz).ok()) return close_all(), -1;
        break;
      }
      case 6:
        // This request carries only a position, so it applies to the file opened last.
        if (files.count(last) && files[last].f) std::fseek(files[last].f, static_cast<long>(v1), SEEK_SET);
        break;
      default: break;
    }
  }
  close_all();
  return served;
}

std::string UsbHost::list_luns() {
  std::ostringstream o;
  const int max = max_lun();
  for (int lun = 0; lun <= max; ++lun) {
    // INQUIRY is answered even while a unit has a change to report, so it needs no retry, unlike
    // the capacity read after it.
    Scsi s = scsi(static_cast<std::uint8_t>(lun), {0x12, 0, 0, 0, 36, 0}, true, 36);
    std::uint32_t blocks = 0, bs = 0;
    bool cap = false;
    for (int i = 0; i < 3 && !(cap = read_capacity(static_cast<std::uint8_t>(lun), &blocks, &bs)); ++i)
      request_sense(static_cast<std::uint8_t>(lun));
    o << "LUN " << lun << ": ";
    // Device type 5 is a CD-ROM, and bit 7 of byte 1 marks a removable medium. Vendor, product and
    // revision are space-padded text at 8, 16 and 32, which is why 36 bytes are needed.
    if (s.data.size() >= 36) {
      o << (s.data[0] == 5 ? "cd-rom " : "disk ") << (s.data[1] & 0x80 ? "removable " : "") << '"' << text(s.data, 8, 8)
        << "\" \"" << text(s.data, 16, 16) << "\" \"" << text(s.data, 32, 4) << '"';
    }
    if (cap)
      o << ", " << blocks << " blocks of " << bs << " bytes";
    else
      o << ", no medium";
    o << "\n";
  }
  return o.str();
}

// ---- USB video class ----

UsbHost::Result UsbHost::uvc_get(std::uint8_t code, std::uint8_t unit, std::uint8_t selector, std::uint16_t length,
                                 std::uint8_t iface, std::uint8_t low) {
  // The selector is the high byte of the value and the unit the high byte of the index: selector 2
  // of unit 3 on interface 0 gives value 0x0200 and index 0x0300. Unit 0 addresses the interface
  // itself.
  return control(0xa1, code, static_cast<std::uint16_t>(selector << 8 | low),
                 static_cast<std::uint16_t>(unit << 8 | iface), length);
}

UsbHost::Result UsbHost::uvc_set(std::uint8_t unit, std::uint8_t selector, const std::vector<std::uint8_t>& data,
                                 std::uint8_t iface, std::uint8_t low, int length) {
  // A negative length means the size of the data; any other value goes into the request as it is,
  // so a test can announce a length that differs from what it sends.
  const std::uint16_t n = static_cast<std::uint16_t>(length < 0 ? data.size() : static_cast<std::size_t>(length));
  return control(0x21, 0x01, static_cast<std::uint16_t>(selector << 8 | low),
                 static_cast<std::uint16_t>(unit << 8 | iface), n, data);
}

// Lays the fields out in the 26-byte form of UVC 1.0, low byte first: a frame interval of 333333
// (30 pictures a second in 100 ns units) becomes 15 16 05 00 at offset 4. parse() uses the same
// offsets, so change both together.
std::vector<std::uint8_t> UsbHost::Probe::bytes() const {
  std::vector<std::uint8_t> b(26, 0);
  auto put16 = [&](std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  put16(0, bmHint);
  b[2] = bFormatIndex;
  b[3] = bFrameIndex;
  put_le32(b, 4, dwFrameInterval);
  put16(8, wKeyFrameRate);
  put16(10, wPFrameRate);
  put16(12, wCompQuality);
  put16(14, wCompWindowSize);
  put16(16, wDelay);
  put_le32(b, 18, dwMaxVideoFrameSize);
  put_le32(b, 22, dwMaxPayloadTransferSize);
  return b;
}

UsbHost::Probe UsbHost::Probe::parse(const std::vector<std::uint8_t>& b) {
  Probe p;
  // A short answer gives a default Probe, so callers that must tell the difference check the size
  // first; bytes after the 26th are ignored.
  if (b.size() < 26) return p;
  p.bmHint = le16(&b[0]);
  p.bFormatIndex = b[2];
  p.bFrameIndex = b[3];
  p.dwFrameInterval = le32(&b[4]);
  p.wKeyFrameRate = le16(&b[8]);
  p.wPFrameRate = le16(&b[10]);
  p.wCompQuality = le16(&b[12]);
  p.wCompWindowSize = le16(&b[14]);
  p.wDelay = le16(&b[16]);
  p.dwMaxVideoFrameSize = le32(&b[18]);
  p.dwMaxPayloadTransferSize = le32(&b[22]);
  return p;
}

// Selector 1 is the probe and 2 the commit control, both on interface 1 with unit 0.
UsbHost::Result UsbHost::uvc_probe_set(std::uint8_t selector, const Probe& p) {
  return uvc_set(0, selector, p.bytes(), 1);
}

UsbHost::Result UsbHost::uvc_probe_get(std::uint8_t selector, std::uint8_t code, std::uint16_t length) {
  return uvc_get(code, 0, selector, length, 1);
}

// Proposes the wanted settings, reads back what the device made of them and commits that answer,
// not the wish. *got is filled before the commit, so it is valid even when the commit fails.
bool UsbHost::uvc_negotiate(const Probe& want, Probe* got) {
  if (!uvc_probe_set(1, want).ok()) return error_ = "probe SET_CUR failed", false;
  Result cur = uvc_probe_get(1, 0x81);
  if (!cur.ok() || cur.data.size() != 26) return error_ = "probe GET_CUR failed", false;
  const Probe p = Probe::parse(cur.data);
  if (got) *got = p;
  if (!uvc_probe_set(2, p).ok()) return error_ = "commit SET_CUR failed", false;
  return true;
}

// Reads transfers one after another and returns those that came whole. A short list means that it
// stopped early, with the cause in error_.
std::vector<std::vector<std::uint8_t>> UsbHost::uvc_capture(std::uint8_t ep, unsigned count, std::uint32_t max) {
  std::vector<std::vector<std::uint8_t>> out;
  for (unsigned i = 0; i < count; ++i) {
    Result r = bulk_in(ep, max);
    if (!r.ok()) {
      error_ = std::string("capture ended: ") + (r.timed_out ? "time-out" : sim::usb_result_name(r.r));
      break;
    }
    out.push_back(std::move(r.data));
  }
  return out;
}

UsbHost::Result UsbHost::set_interface(std::uint8_t iface, std::uint8_t alt) {
  return control(0x01, 0x0b, alt, iface, 0);
}

// Captures video with a sound transfer waiting beside it. wait() handles one transfer at a time
// and would leave the audio endpoint unserved during a picture, so both are armed here and the
// simulation runs until either is done. An audio_ep of 0 turns sound off.
UsbHost::Stream UsbHost::uvc_stream(std::uint8_t video_ep, std::uint8_t audio_ep, unsigned count, std::uint32_t max) {
  // A transfer the host has waiting on an endpoint.
  struct Pending {
    bool done = false;
    sim::UsbResult r = sim::UsbResult::kNoDevice;
    std::vector<std::uint8_t> data;
  };
  constexpr std::uint32_t kAudioMax = 1u << 20;
  auto arm = [this](std::uint8_t ep, std::uint32_t n) {
    auto p = std::make_shared<Pending>();
    udc_.data_in(ep & 0x0fu, n, [p](sim::UsbResult r, std::vector<std::uint8_t> d) {
      if (p->done) return;
      p->done = true;
      p->r = r;
      p->data = std::move(d);
    });
    return p;
  };
  Stream s;
  const sim::Time start = udc_.now();
  std::shared_ptr<Pending> audio = audio_ep != 0 ? arm(audio_ep, kAudioMax) : nullptr;
  // A finished audio transfer: its bytes kept, the next one waiting.
  auto take_audio = [&] {
    if (!audio || !audio->done) return;
    // Bytes that came before an error are kept as well. After an error no new audio transfer is
    // armed, while the video goes on.
    s.audio.insert(s.audio.end(), audio->data.begin(), audio->data.end());
    if (audio->r != sim::UsbResult::kOk) {
      audio = nullptr;
      return;
    }
    ++s.audio_transfers;
    audio = arm(audio_ep, kAudioMax);
  };
  // Emptied first, so that an empty error_ afterwards means that all the pictures came.
  error_.clear();
  while (s.frames.size() < count) {
    std::shared_ptr<Pending> video = arm(video_ep, max);
    // The limit holds for each picture, not for the whole capture.
    const sim::Time deadline = udc_.now() + timeout;
    while (!video->done && udc_.now() < deadline) {
      // A finished audio transfer also ends this run, so that it can be armed again at once; the
      // loop then waits on for the same picture with the time that is left.
      run_([&] { return video->done || (audio && audio->done); }, deadline - udc_.now());
      take_audio();
    }
    if (!video->done) {
      udc_.cancel(video_ep & 0x0fu, true);
      error_ = "capture ended: time-out";
      break;
    }
    if (video->r != sim::UsbResult::kOk) {
      error_ = std::string("capture ended: ") + sim::usb_result_name(video->r);
      break;
    }
    s.frames.push_back(std::move(video->data));
  }
  // Taken before the audio is wound up, so that wait does not count as capture time.
  s.took = udc_.now() - start;
  // The audio transfer still waiting is given up with what it has.
  if (audio) {
    // Unlike in wait(), done is not set before the cancel, so the callback can still hand over the
    // partial data. It gets 1 ms for that, and the piece is not counted in audio_transfers.
    udc_.cancel(audio_ep & 0x0fu, true);
    run_([&] { return audio->done; }, sim::kMs);
    if (audio->done) s.audio.insert(s.audio.end(), audio->data.begin(), audio->data.end());
  }
  return s;
}

// ---- PTP initiator ----

namespace {
void put_le32(std::vector<std::uint8_t>& v, std::uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
}
std::uint32_t le32_at(const std::vector<std::uint8_t>& v, std::size_t at) {
  return v[at] | std::uint32_t(v[at + 1]) << 8 | std::uint32_t(v[at + 2]) << 16 | std::uint32_t(v[at + 3]) << 24;
}
}  // namespace

// One PTP operation: a command container, a data container when out is given, then the device's
// containers. It uses endpoints 0x01 and 0x81 directly, not those found by enumerate(). ok says
// that a response came; its code still tells success or failure.
UsbHost::Ptp UsbHost::ptp(std::uint16_t op, const std::vector<std::uint32_t>& params,
                          const std::vector<std::uint8_t>* out) {
  Ptp res;
  const std::uint32_t tid = ptp_tid_++;
  std::vector<std::uint8_t> cmd;
  // The length counts the 12-byte header too, so two parameters give 20. Type 1 is a command, 2
  // data, 3 a response.
  put_le32(cmd, static_cast<std::uint32_t>(12 + 4 * params.size()));
  cmd.push_back(1);
  cmd.push_back(0);
  cmd.push_back(static_cast<std::uint8_t>(op));
  cmd.push_back(static_cast<std::uint8_t>(op >> 8));
  put_le32(cmd, tid);
  for (std::uint32_t p : params) put_le32(cmd, p);
  if (!bulk_out(0x01, cmd).ok()) return res;
  // The pointer decides, not the size: an empty vector still sends a data container of just 12
  // bytes.
  if (out) {
    std::vector<std::uint8_t> d;
    put_le32(d, static_cast<std::uint32_t>(12 + out->size()));
    d.push_back(2);
    d.push_back(0);
    d.push_back(static_cast<std::uint8_t>(op));
    d.push_back(static_cast<std::uint8_t>(op >> 8));
    put_le32(d, tid);
    d.insert(d.end(), out->begin(), out->end());
    if (!bulk_out(0x01, d).ok()) return res;
  }
  // The device's containers: a data phase (when it sends one) and the
  // response; a container may come in several transfers.
  for (int phase = 0; phase < 2; ++phase) {
    Result first = bulk_in(0x81, 1u << 20);
    if (!first.ok() || first.data.size() < 12) return res;
    std::vector<std::uint8_t> c = std::move(first.data);
    const std::uint32_t total = le32_at(c, 0);
    // The length at the start covers the whole container, so a container of 3 MiB goes on after a
    // first transfer of 1 MiB. An empty transfer ends the call, as it would otherwise loop for
    // ever.
    while (c.size() < total) {
      Result more = bulk_in(0x81, total - static_cast<std::uint32_t>(c.size()));
      if (!more.ok() || more.data.empty()) return res;
      c.insert(c.end(), more.data.begin(), more.data.end());
    }
    const std::uint16_t type = static_cast<std::uint16_t>(c[4] | c[5] << 8);
    // Data come without their header, and the second pass reads the response. An operation without
    // data answers with type 3 in the first pass.
    if (type == 2) {
      res.data.assign(c.begin() + 12, c.end());
      continue;
    }
    if (type != 3) return res;
    res.code = static_cast<std::uint16_t>(c[6] | c[7] << 8);
    for (std::size_t at = 12; at + 4 <= c.size(); at += 4) res.params.push_back(le32_at(c, at));
    res.ok = true;
    return res;
  }
  return res;
}

// Waits up to `wait` for an event on endpoint 0x82, lending that limit to wait() through
// `timeout`. Without an event the result is a default PtpEvent. Events have the same 12-byte
// header, with the code at offset 6.
UsbHost::PtpEvent UsbHost::ptp_event(sim::Time wait) {
  PtpEvent ev;
  const sim::Time keep = timeout;
  timeout = wait;
  Result r = bulk_in(0x82, 64);
  timeout = keep;
  if (!r.ok() || r.data.size() < 12) return ev;
  ev.code = static_cast<std::uint16_t>(r.data[6] | r.data[7] << 8);
  for (std::size_t at = 12; at + 4 <= r.data.size(); at += 4) ev.params.push_back(le32_at(r.data, at));
  return ev;
}

}  // namespace board
