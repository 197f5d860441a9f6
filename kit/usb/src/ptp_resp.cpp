// The PictBridge kit's PTP responder: the Still Image interface's bulk
// pipes carry PTP containers (command, data, response) and its interrupt
// pipe the events. The responder offers the pictures of the platform's
// list as the objects of one storage, the DPS scripts beside them, and
// takes the scripts the printer sends. Its tasks and messages go through
// the port layer.
#include <string.h>

#include "kit/usb/include/ptp_kit_port.h"
#include "kit/usb/include/usb_kit.h"
#include "kit/usb/include/usb_kit_port.h"
#include "kit/usb/src/ptp_int.h"

namespace pd {

Kit g;

namespace {

// The directions are the printer's: xfer() receives on kPipeOut and sends on the other two.
constexpr uint8_t kPipeOut = 2, kPipeIn = 3, kPipeEvent = 4;
constexpr uint32_t kPhaseTimeoutMs = 5000;
constexpr uint32_t kTxMax = 16384;
// Room for the longest script and 512 bytes more, which covers the container header and also the
// 512-byte read bulk_task makes for a command.
constexpr uint32_t kRxMax = dps::kXmlMax + 512;
constexpr unsigned kEventSlots = 8;

// PTP operation, response and container codes.
enum : uint16_t {
  kGetDeviceInfo = 0x1001,
  kOpenSession = 0x1002,
  kCloseSession = 0x1003,
  kGetStorageIDs = 0x1004,
  kGetStorageInfo = 0x1005,
  kGetNumObjects = 0x1006,
  kGetObjectHandles = 0x1007,
  kGetObjectInfo = 0x1008,
  kGetObject = 0x1009,
  kSendObjectInfo = 0x100c,
  kSendObject = 0x100d,
  kGetPartialObject = 0x101b,
};
enum : uint16_t {
  kOk = 0x2001,
  kGeneralError = 0x2002,
  kSessionNotOpen = 0x2003,
  kNotSupported = 0x2005,
  kIncomplete = 0x2007,
  kInvalidStorage = 0x2008,
  kInvalidHandle = 0x2009,
  kStoreFull = 0x200c,
  kAccessDenied = 0x200f,
  kNoValidObjectInfo = 0x2015,
  kInvalidParameter = 0x201d,
  kSessionAlreadyOpen = 0x201e,
};
enum : uint16_t { kTypeCommand = 1, kTypeData = 2, kTypeResponse = 3, kTypeEvent = 4 };

// device_info announces this list to the printer, so an entry needs its branch in operation() and
// a new branch needs its entry here.
const uint16_t kOperations[] = {kGetDeviceInfo,  kOpenSession,    kCloseSession,     kGetStorageIDs,
                                kGetStorageInfo, kGetNumObjects,  kGetObjectHandles, kGetObjectInfo,
                                kGetObject,      kSendObjectInfo, kSendObject,       kGetPartialObject};

// Commands and data phases share this buffer, so whatever is needed from a command must be copied
// out before receive_data runs.
uint8_t g_rx[kRxMax];
uint8_t g_tx[kTxMax];
// Holds the 12-byte header and three 32-bit parameters, 24 bytes in all, which is why queue_event
// refuses more than three.
uint8_t g_event_buf[24];
uint8_t g_intr_stack[1024], g_bulk_stack[2048];

// A slot belongs to queue_event from the moment used is set under the lock until its message is
// sent, then to intr_task, which copies it and clears used.
struct Event {
  uint16_t code, count;
  uint32_t params[3];
  bool used;
};
Event g_events[kEventSlots];

// What SendObjectInfo announced for the next SendObject.
struct Pending {
  // Set by an accepted SendObjectInfo and cleared by the next SendObject whose data arrives, so
  // one announcement serves one object.
  bool valid;
  uint32_t handle;
  uint32_t size;
  char name[16];
} g_pending;
// Starts at 0x2000, above the file handles (1 to 128) and the offered scripts (0x1000 to 0x1002),
// so the kinds can't be confused.
uint32_t g_next_handle = kFirstReceived;
uint32_t g_tid;

// The vendor path: on or off, and its answers by operation code. Kept
// across runs, as the application sets them before the class starts.
constexpr unsigned kVendorSlots = 8;
struct VendorAnswer {
  uint16_t code;  // 0: free
  uint16_t response;
  uint16_t count;
  uint32_t params[5];
};
// Read and written under os_cpu_lock, because the application fills it while the responder may be
// looking an answer up.
VendorAnswer g_vendor[kVendorSlots];
bool g_vendor_on;
// The DeviceInfo the application set (its texts by pointer).
pd_ptp_device_info g_info;
bool g_info_set;

// PTP numbers are little-endian: 0x2001 is stored as 01 20. Going byte by byte also frees the
// callers from alignment, as the fields lie at odd offsets in places.
void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t get32(const uint8_t* p) {
  // The casts come before the shifts, since a byte promoted to int and shifted by 24 could run
  // into the sign bit.
  return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// One transfer: 0 when it completed; the count moved in *n.
int xfer(uint8_t pipe, uint8_t* buf, uint32_t len, uint32_t* n, bool timed) {
  uint8_t st = 0;
  uint32_t got = 0;
  usb_xfer_req r{};
  r.pipe = pipe;
  r.buffer = buf;
  r.length = len;
  r.status = &st;
  r.transferred = &got;
  // Untimed is for the wait for the next command, which may last as long as the printer is idle;
  // the phases within a transaction are timed.
  r.flags = timed ? 4u : 0u;
  r.timeout_ms = kPhaseTimeoutMs;
  const bool in = pipe != kPipeOut;
  if ((in ? USBSendWait(&r) : usb_xfer_wait(&r)) != 0) return -1;
  if (n) *n = got;
  return st == USB_XFER_DONE ? 0 : -1;
}

// ---- datasets ------------------------------------------------------------------

struct Writer {
  uint8_t* p;
  uint32_t room, n = 0;
  bool ok = true;
  void u8(uint8_t v) {
    // The first byte that doesn't fit clears ok for good. Callers write the whole dataset without
    // checking and test ok once at the end, returning 0 instead of a truncated dataset.
    if (n + 1 > room) {
      ok = false;
      return;
    }
    p[n++] = v;
  }
  void u16(uint16_t v) {
    u8(static_cast<uint8_t>(v));
    u8(static_cast<uint8_t>(v >> 8));
  }
  void u32(uint32_t v) {
    u16(static_cast<uint16_t>(v));
    u16(static_cast<uint16_t>(v >> 16));
  }
  // A PTP string: count of UCS-2 units with the terminator, 0 when empty.
  void str(const char* s) {
    size_t len = s ? strlen(s) : 0;
    // The count byte includes the terminator, so 254 characters give 255, the most it can hold.
    // The root "A:\" goes out as 04, then 41 00 3a 00 5c 00 00 00.
    if (len > 254) len = 254;
    if (len == 0) {
      u8(0);
      return;
    }
    u8(static_cast<uint8_t>(len + 1));
    // The cast to uint8_t keeps a character above 0x7f from being sign-extended into a unit such
    // as 0xffe9.
    for (size_t i = 0; i < len; ++i) u16(static_cast<uint8_t>(s[i]));
    u16(0);
  }
  void u16_array(const uint16_t* v, uint32_t count) {
    u32(count);
    for (uint32_t i = 0; i < count; ++i) u16(v[i]);
  }
};

const char* base_name(const char* path) {
  // The result points into path and lives as long as it does; a path that ends in a separator
  // gives an empty name.
  const char* b = path;
  for (const char* p = path; *p; ++p)
    if (*p == '\\' || *p == '/') b = p + 1;
  return b;
}

const char* script_name(uint32_t handle) {
  switch (handle) {
    case kDiscovery: return "DDISCVRY.DPS";
    case kRequest: return "DREQUEST.DPS";
    case kResponse: return "DRSPONSE.DPS";
    default: return nullptr;
  }
}

Script* script_of(uint32_t handle) {
  if (handle == kRequest) return &g.request;
  if (handle == kResponse) return &g.response;
  // The discovery file also ends here: it has no Script behind it, so callers treat null for a
  // present handle as a file of length 0.
  return nullptr;
}

// A script that is there now: the discovery file always, the other two
// while offered.
bool script_present(uint32_t handle) {
  if (handle == kDiscovery) return true;
  const Script* s = script_of(handle);
  return s != nullptr && s->offered;
}

// The answer the vendor path holds for an operation, or null.
bool vendor_answer(uint16_t code, VendorAnswer* out) {
  bool found = false;
  // The answer is copied out under the lock, so PD_SendPTPRecord can replace the entry while the
  // response is being sent. Code 0 is excluded because it marks free slots.
  os_cpu_lock();
  for (const VendorAnswer& v : g_vendor)
    if (v.code != 0 && v.code == code) {
      *out = v;
      found = true;
      break;
    }
  os_cpu_unlock();
  return found;
}

uint32_t device_info(uint8_t* out, uint32_t room) {
  Writer w{out, room};
  // Standard version 1.00, no vendor extension, standard mode, unless the
  // application set its own.
  const pd_ptp_device_info* d = g_info_set ? &g_info : nullptr;
  // The order of these writes is the layout of the DeviceInfo dataset, so no field can be moved or
  // left out, even when it is empty.
  w.u16(d ? d->standard_version : 100);
  w.u32(d ? d->vendor_extension_id : 0);
  w.u16(d ? d->vendor_extension_version : 0);
  w.str(d ? d->vendor_extension_desc : "");
  w.u16(d ? d->functional_mode : 0);
  // The operations: the standard ones, then the vendor operations the
  // vendor path answers while it is on.
  uint16_t ops[sizeof kOperations / sizeof kOperations[0] + kVendorSlots];
  // ops has room for the standard operations and every vendor slot, so the loops below can't run
  // past it.
  uint32_t nops = 0;
  for (uint16_t op : kOperations) ops[nops++] = op;
  if (g_vendor_on) {
    os_cpu_lock();
    for (const VendorAnswer& v : g_vendor)
      if (v.code != 0) ops[nops++] = v.code;
    os_cpu_unlock();
  }
  w.u16_array(ops, nops);
  const uint16_t events[] = {0x4002, kRequestObjectTransfer};
  w.u16_array(events, 2);
  w.u16_array(nullptr, 0);  // no device properties
  w.u16_array(nullptr, 0);  // no capture formats
  // These repeat the formats of add_object's table and add those of the scripts; a file type added
  // there with a new format belongs here too.
  const uint16_t formats[] = {0x3801, 0x300d, 0x300a, 0x3009, 0x3008, kFmtScript, kFmtUndefined};
  w.u16_array(formats, sizeof formats / sizeof formats[0]);
  // The camera's strings, or those it presents when none were set.
  const pd_ptp_strings& t = g.strings;
  // Each string falls back separately. PD_SetPTPDeviceInfo stores its four strings in g.strings as
  // well, so the later of the two setters decides what is sent.
  w.str(t.manufacturer ? t.manufacturer : "TSRA");
  w.str(t.model ? t.model : "PictBridge");
  w.str(t.device_version ? t.device_version : "v1.0");
  w.str(t.serial ? t.serial : "012345678ABCDEF");
  return w.ok ? w.n : 0;
}

uint32_t storage_info(uint8_t* out, uint32_t room) {
  Writer w{out, room};
  w.u16(0x0004);  // removable RAM
  w.u16(0x0002);  // generic hierarchical
  w.u16(0x0000);  // read-write (the printer writes its scripts)
  w.u32(0);
  w.u32(0);  // maximum capacity (64 bits), not told
  w.u32(0);
  w.u32(0);  // free space, not told
  w.u32(0xffffffffu);
  w.str(g.root);
  w.str("");
  return w.ok ? w.n : 0;
}

uint32_t object_info(uint32_t handle, uint8_t* out, uint32_t room) {
  uint16_t format;
  uint32_t size;
  const char* name;
  // File objects are tried first and scripts second; their handles don't overlap. A return of 0
  // makes the caller answer kInvalidHandle.
  if (const Object* o = object_by_handle(handle)) {
    format = o->format;
    size = o->size;
    name = base_name(o->path);
  } else if (script_present(handle)) {
    format = kFmtScript;
    const Script* s = script_of(handle);
    size = s ? s->len : 0;
    name = script_name(handle);
  } else {
    return 0;
  }
  Writer w{out, room};
  // The fields from here up to the name take 52 bytes, which is why op_send_object_info finds the
  // name's count at offset 52 of the printer's dataset.
  w.u32(kStorageId);
  w.u16(format);
  w.u16(0);  // no protection
  w.u32(size);
  w.u16(0);                              // no thumbnail
  for (int i = 0; i < 6; ++i) w.u32(0);  // thumbnail size and sizes, picture sizes, bit depth
  w.u32(0);                              // parent: the storage's root
  w.u16(0);
  w.u32(0);
  w.u32(0);
  w.str(name);
  w.str("");
  w.str("");
  w.str("");
  return w.ok ? w.n : 0;
}

// ---- containers ------------------------------------------------------------------

bool send_response(uint16_t code, const uint32_t* params = nullptr, unsigned count = 0) {
  // Fits the header and five parameters, 12 + 20 = 32 bytes; callers must not pass more, and
  // PD_SendPTPRecord refuses vendor answers that would.
  uint8_t b[32];
  put32(b, 12 + 4 * count);
  put16(b + 4, kTypeResponse);
  put16(b + 6, code);
  put32(b + 8, g_tid);
  for (unsigned i = 0; i < count; ++i) put32(b + 12 + 4 * i, params[i]);
  return xfer(kPipeIn, b, 12 + 4 * count, nullptr, true) == 0;
}

// A data phase of len bytes whose payload comes from fill(offset, dst, n).
template <typename Fill>
bool send_data(uint16_t code, uint32_t len, Fill fill) {
  // The header shares the first chunk with the payload. For len = 20000 the total is 20012: the
  // first transfer has 16384 bytes with 16372 of payload, the second the remaining 3628, filled
  // from offset 16372.
  uint32_t total = 12 + len, sent = 0, off = 0;
  put32(g_tx, total);
  put16(g_tx + 4, kTypeData);
  put16(g_tx + 6, code);
  put32(g_tx + 8, g_tid);
  uint32_t head = 12;
  while (sent < total) {
    uint32_t chunk = total - sent;
    if (chunk > kTxMax) chunk = kTxMax;
    const uint32_t payload = chunk - head;
    // An empty payload never calls fill, so the discovery file can be sent from a null pointer.
    if (payload > 0 && !fill(off, g_tx + head, payload)) return false;
    if (xfer(kPipeIn, g_tx, chunk, nullptr, true) != 0) return false;
    off += payload;
    sent += chunk;
    head = 0;
  }
  return true;
}

bool send_bytes(uint16_t code, const uint8_t* p, uint32_t len) {
  return send_data(code, len, [p](uint32_t off, uint8_t* dst, uint32_t n) {
    memcpy(dst, p + off, n);
    return true;
  });
}

// Sends part of a file object; false on a read failure.
bool send_file(uint16_t code, const Object& o, uint32_t offset, uint32_t len) {
  void* f = pb_file_open(o.path);
  if (f == nullptr) return false;
  // From here on every path reaches pb_file_close, so a failed seek or transfer doesn't leak the
  // open file.
  bool ok = pb_file_seek(f, offset) == 0;
  if (ok)
    ok = send_data(code, len, [f](uint32_t, uint8_t* dst, uint32_t n) {
      // The offset argument is ignored because send_data asks for the pieces in order and the file
      // position follows. A short read is a failure, since the header has already announced the
      // full length.
      return pb_file_read(f, dst, n) == static_cast<int32_t>(n);
    });
  pb_file_close(f);
  return ok;
}

// Receives a data container into g_rx (bounded); the payload length, or -1
// when the transfer failed. A container longer than g_rx is read to its
// end and reported by *too_long.
int32_t receive_data(bool* too_long) {
  *too_long = false;
  uint32_t n = 0;
  if (xfer(kPipeOut, g_rx, kRxMax, &n, true) != 0 || n < 12) return -1;
  // The container's own length field, not the size of the first transfer, says how much is still
  // to come.
  const uint32_t total = get32(g_rx);
  if (get16(g_rx + 4) != kTypeData || total < 12) return -1;
  uint32_t got = n;
  while (got < total) {
    // Once g_rx is full the rest is read into g_tx and thrown away, which leaves the pipe at the
    // start of the next container.
    uint8_t* dst = got < kRxMax ? g_rx + got : g_tx;
    uint32_t room = got < kRxMax ? kRxMax - got : kTxMax;
    if (room > total - got) room = total - got;
    uint32_t k = 0;
    // A transfer of zero bytes counts as a failure; otherwise the loop could go round without
    // progress.
    if (xfer(kPipeOut, dst, room, &k, true) != 0 || k == 0) return -1;
    got += k;
  }
  if (total > kRxMax) {
    *too_long = true;
    // The 0 also stands for an empty payload, so callers have to look at *too_long before they use
    // the length.
    return 0;
  }
  return static_cast<int32_t>(total - 12);
}

// ---- operations --------------------------------------------------------------------

void op_send_object_info(uint32_t storage) {
  bool too_long = false;
  // The data phase is read before anything is judged, because a refusal without reading would
  // leave the dataset in the pipe to be taken for a command. When it fails no response is sent.
  const int32_t len = receive_data(&too_long);
  if (len < 0) return;
  // The 52 fixed bytes and the name's count byte are the least that can be parsed.
  if (too_long || len < 53) {
    send_response(kNoValidObjectInfo);
    return;
  }
  if (storage != kStorageId && storage != 0) {
    send_response(kInvalidStorage);
    return;
  }
  const uint8_t* d = g_rx + 12;
  const uint32_t size = get32(d + 8);
  const uint8_t chars = d[52];
  char name[16] = {};
  // The count comes from the printer, so it is checked against the bytes received: "HREQUEST.DPS"
  // has 13 units with its terminator and needs 53 + 26 = 79 bytes.
  if (chars == 0 || 53u + 2u * chars > static_cast<uint32_t>(len)) {
    send_response(kNoValidObjectInfo);
    return;
  }
  // At most 15 characters are copied into the zeroed array, so name stays terminated. A longer
  // name isn't copied at all and is refused below with the other unknown names.
  const bool fits = chars - 1u < sizeof name;
  for (unsigned i = 0; fits && i + 1 < chars; ++i) name[i] = static_cast<char>(get16(d + 53 + 2 * i));
  const bool dps = fits && (strcmp(name, "HDISCVRY.DPS") == 0 || strcmp(name, "HREQUEST.DPS") == 0 ||
                            strcmp(name, "HRSPONSE.DPS") == 0);
  if (!dps) {
    send_response(kAccessDenied);
    return;
  }
  if (size > dps::kXmlMax) {
    send_response(kStoreFull);
    return;
  }
  g_pending.valid = true;
  g_pending.handle = g_next_handle++;
  g_pending.size = size;
  memcpy(g_pending.name, name, sizeof name);
  // The printer learns the storage, the parent (0, the root) and the handle its object gets.
  const uint32_t params[3] = {kStorageId, 0, g_pending.handle};
  send_response(kOk, params, 3);
}

void op_send_object() {
  bool too_long = false;
  const int32_t len = receive_data(&too_long);
  if (len < 0) return;
  if (!g_pending.valid) {
    send_response(kNoValidObjectInfo);
    return;
  }
  // Cleared before the length check, so a script that is too long also uses up its announcement.
  g_pending.valid = false;
  if (too_long || static_cast<uint32_t>(len) > dps::kXmlMax) {
    send_response(kStoreFull);
    return;
  }
  // The response ends the transaction before the DPS layer acts on the script. The text passed on
  // lies in g_rx without a terminator, so the callee depends on the length, and the next receive
  // overwrites it.
  send_response(kOk);
  dps_script_from_host(g_pending.name, reinterpret_cast<const char*>(g_rx + 12), static_cast<uint32_t>(len));
}

void op_get_object(uint32_t handle, uint32_t offset, uint32_t max, bool partial) {
  if (const Object* o = object_by_handle(handle)) {
    if (offset > o->size) {
      send_response(kInvalidParameter);
      return;
    }
    uint32_t len = o->size - offset;
    // With a size of 10000, an offset of 8192 and a max of 4096, the 1808 bytes left are sent. An
    // offset equal to the size gives an empty data phase.
    if (partial && len > max) len = max;
    if (!send_file(partial ? kGetPartialObject : kGetObject, *o, offset, len)) {
      send_response(kIncomplete);
      return;
    }
    // GetPartialObject reports the number of bytes sent as a response parameter; GetObject has
    // none.
    send_response(kOk, &len, partial ? 1 : 0);
    return;
  }
  if (!script_present(handle)) {
    send_response(kInvalidHandle);
    return;
  }
  Script* s = script_of(handle);
  const uint8_t* p = s ? reinterpret_cast<const uint8_t*>(s->text) : nullptr;
  uint32_t size = s ? s->len : 0;
  // For a script, an offset past the end is moved to the end, which gives an empty answer, while
  // for a file it is refused.
  if (offset > size) offset = size;
  uint32_t len = size - offset;
  if (partial && len > max) len = max;
  send_bytes(partial ? kGetPartialObject : kGetObject, p ? p + offset : nullptr, len);
  send_response(kOk, &len, partial ? 1 : 0);
  // The printer has read the camera's answer to its request.
  if (handle == kResponse) g.response.offered = false;
}

void op_object_handles(uint32_t storage, uint32_t format, bool count_only) {
  if (storage != 0xffffffffu && storage != kStorageId) {
    send_response(kInvalidStorage);
    return;
  }
  // Sized for a full table and the three scripts, the most the two loops can add.
  uint32_t handles[kMaxObjects + 3];
  uint32_t n = 0;
  for (unsigned i = 0; i < g.count; ++i)
    if (format == 0 || format == g.objects[i].format) handles[n++] = g.objects[i].handle;
  static const uint32_t kScripts[3] = {kDiscovery, kRequest, kResponse};
  for (uint32_t h : kScripts)
    if (script_present(h) && (format == 0 || format == kFmtScript)) handles[n++] = h;
  // Counting and listing share the selection above, so GetNumObjects and GetObjectHandles agree on
  // what is there.
  if (count_only) {
    send_response(kOk, &n, 1);
    return;
  }
  uint8_t b[4 + 4 * (kMaxObjects + 3)];
  put32(b, n);
  for (uint32_t i = 0; i < n; ++i) put32(b + 4 + 4 * i, handles[i]);
  send_bytes(kGetObjectHandles, b, 4 + 4 * n);
  send_response(kOk);
}

void operation(uint16_t code, const uint32_t* p, unsigned np) {
  // Parameters the printer left out read as 0, which the handlers take as "no format filter" or as
  // an invalid id.
  const uint32_t p0 = np > 0 ? p[0] : 0, p1 = np > 1 ? p[1] : 0, p2 = np > 2 ? p[2] : 0;
  // Answered before the session check, as a printer may ask what the device is before it opens a
  // session.
  if (code == kGetDeviceInfo) {
    uint8_t b[512];
    const uint32_t n = device_info(b, sizeof b);
    send_bytes(code, b, n);
    send_response(n ? kOk : kGeneralError);
    return;
  }
  if (code == kOpenSession) {
    if (g.session) {
      send_response(kSessionAlreadyOpen);
      return;
    }
    if (p0 == 0) {
      send_response(kInvalidParameter);
      return;
    }
    g.session = true;
    send_response(kOk);
    return;
  }
  // Everything below needs an open session, vendor operations included.
  if (!g.session) {
    send_response(kSessionNotOpen);
    return;
  }
  switch (code) {
    case kCloseSession:
      g.session = false;
      send_response(kOk);
      return;
    case kGetStorageIDs: {
      uint8_t b[8];
      put32(b, 1);
      put32(b + 4, kStorageId);
      send_bytes(code, b, 8);
      send_response(kOk);
      return;
    }
    case kGetStorageInfo: {
      if (p0 != kStorageId) {
        send_response(kInvalidStorage);
        return;
      }
      uint8_t b[256];
      const uint32_t n = storage_info(b, sizeof b);
      send_bytes(code, b, n);
      send_response(kOk);
      return;
    }
    case kGetNumObjects: op_object_handles(p0, p1, true); return;
    case kGetObjectHandles: op_object_handles(p0, p1, false); return;
    case kGetObjectInfo: {
      uint8_t b[512];
      const uint32_t n = object_info(p0, b, sizeof b);
      if (n == 0) {
        send_response(kInvalidHandle);
        return;
      }
      send_bytes(code, b, n);
      send_response(kOk);
      return;
    }
    case kGetObject: op_get_object(p0, 0, 0, false); return;
    case kGetPartialObject: op_get_object(p0, p1, p2, true); return;
    case kSendObjectInfo: op_send_object_info(p0); return;
    case kSendObject: op_send_object(); return;
    default: {
      VendorAnswer v{};
      // Vendor answers are response parameters without a data phase. Their codes are limited to
      // 0x9000-0x9fff, so they can't replace a standard operation.
      if (g_vendor_on && vendor_answer(code, &v)) {
        send_response(v.response, v.params, v.count);
        return;
      }
      send_response(kNotSupported);
      return;
    }
  }
}

// The bulk receiver: one PTP transaction after the other.
void bulk_task(VP_INT) {
  for (;;) {
    uint32_t n = 0;
    // This read has no time-out and ends with an error when PD_Terminate cancels the pipe;
    // g.running, cleared before that, tells the end from a failure worth another try.
    if (xfer(kPipeOut, g_rx, 512, &n, false) != 0) {
      if (!g.running) return;
      continue;
    }
    // A command must arrive whole in one transfer and is at most 32 bytes, the header and five
    // parameters. That bounds np below: n = 24 gives 3, n = 32 gives 5. Anything else is dropped
    // without a response.
    if (n < 12 || get16(g_rx + 4) != kTypeCommand || get32(g_rx) != n || n > 32) continue;
    g_tid = get32(g_rx + 8);
    uint32_t params[5] = {};
    const unsigned np = (n - 12) / 4;
    for (unsigned i = 0; i < np; ++i) params[i] = get32(g_rx + 12 + 4 * i);
    operation(get16(g_rx + 6), params, np);
  }
}

// The interrupt-pipe sender: the events queued, in order.
void intr_task(VP_INT) {
  for (;;) {
    T_MSG* m = nullptr;
    // An error here, such as the mailbox being deleted, ends the task.
    if (rcv_mbx(pd_kit_mailboxes[PD_TASK_EVENT], &m) != E_OK || m == nullptr) return;
    const uint32_t slot = reinterpret_cast<pd_msg*>(m)->word;
    pb_mem_free(m);
    if (slot >= kEventSlots) continue;
    // The event is copied and its slot given back before the transfer, so a slow printer holds up
    // the pipe but not the slot.
    Event e = g_events[slot];
    g_events[slot].used = false;
    put32(g_event_buf, 12 + 4u * e.count);
    put16(g_event_buf + 4, kTypeEvent);
    put16(g_event_buf + 6, e.code);
    put32(g_event_buf + 8, 0);
    for (unsigned i = 0; i < e.count; ++i) put32(g_event_buf + 12 + 4 * i, e.params[i]);
    (void)xfer(kPipeEvent, g_event_buf, 12 + 4u * e.count, nullptr, true);
  }
}

void add_object(const char* path) {
  // The format by the text after the last dot, compared exactly.
  const char* dot = strrchr(path, '.');
  // Files without a dot, and those whose extension isn't in the table, are left out silently.
  // "JPG" matches, "jpg" doesn't.
  if (dot == nullptr) return;
  static const struct {
    const char* ext;
    uint16_t format;
    uint32_t dps;
  } kTypes[] = {{"JPG", 0x3801, 0x53010000u}, {"MP4", 0x300d, 0x531f0000u}, {"MOV", 0x300d, 0x531f0000u},
                {"AVI", 0x300a, 0x531c0000u}, {"MP3", 0x3009, 0x531b0000u}, {"WAV", 0x3008, 0x531a0000u}};
  for (const auto& t : kTypes) {
    if (strcmp(dot + 1, t.ext) != 0) continue;
    if (add_file_object(path, t.format, t.dps) == 0) os_log("PD_AddImageInfo error");
    return;
  }
}

}  // namespace

bool narrow_path(const void* path, char* out, uint32_t room) {
  if (path == nullptr || room == 0) return false;
  uint32_t i = 0;
  if (g.wide_paths) {
    const uint16_t* w = static_cast<const uint16_t*>(path);
    for (; w[i] != 0; ++i) {
      // Leaves a byte for the terminator: with room for 128, at most 127 characters pass. After a
      // false return out may be unterminated and must not be used.
      if (i + 1 >= room) return false;
      out[i] = static_cast<char>(w[i] & 0xffu);
    }
  } else {
    const char* s = static_cast<const char*>(path);
    for (; s[i] != 0; ++i) {
      if (i + 1 >= room) return false;
      out[i] = s[i];
    }
  }
  out[i] = 0;
  return true;
}

const Object* object_by_path(const char* path) {
  for (unsigned i = 0; i < g.count; ++i)
    if (strcmp(g.objects[i].path, path) == 0) return &g.objects[i];
  return nullptr;
}

const Object* object_by_handle(uint32_t handle) {
  // Handles are index plus one, which makes 0 free to mean "none" and the lookup a plain index.
  if (handle == 0 || handle > g.count) return nullptr;
  return &g.objects[handle - 1];
}

uint32_t add_file_object(const char* path, uint16_t format, uint32_t dps_type) {
  // A path that is already in the table keeps its handle, so adding it twice gives one object.
  if (const Object* o = object_by_path(path)) return o->handle;
  // The length check is what lets the strcpy below fit, terminator included.
  if (g.count >= kMaxObjects || strlen(path) >= kPathMax) return 0;
  void* f = pb_file_open(path);
  if (f == nullptr) return 0;
  const int32_t size = pb_file_size(f);
  pb_file_close(f);
  if (size < 0) return 0;
  Object& o = g.objects[g.count];
  o.handle = g.count + 1;
  o.format = format;
  o.dps_type = dps_type;
  o.size = static_cast<uint32_t>(size);
  strcpy(o.path, path);
  // The first file's drive letter becomes the root reported in the storage info.
  if (g.count == 0) {
    g.root[0] = path[0];
    g.root[1] = ':';
    g.root[2] = '\\';
    g.root[3] = 0;
  }
  ++g.count;
  return o.handle;
}

int queue_event(uint16_t code, uint16_t count, const uint32_t* params) {
  if (count > 3) return PD_E_PARAM;
  // The lock covers just the search and the claim. The slot can be filled outside it, because no
  // other caller takes a used slot and intr_task doesn't know it until the message is sent.
  os_cpu_lock();
  unsigned slot = kEventSlots;
  for (unsigned i = 0; i < kEventSlots; ++i)
    if (!g_events[i].used) {
      slot = i;
      g_events[i].used = true;
      break;
    }
  os_cpu_unlock();
  if (slot == kEventSlots) return PD_E_LOWMEM;
  Event& e = g_events[slot];
  e.code = code;
  e.count = count;
  for (unsigned i = 0; i < count; ++i) e.params[i] = params[i];
  if (SYS_SendMessage(PD_TASK_EVENT, slot) != 0) {
    // No message refers to the slot, so it has to be released here or it would stay taken.
    e.used = false;
    return PD_E_LOWMEM;
  }
  return PD_OK;
}

void offer(uint32_t handle) {
  Script* s = script_of(handle);
  // Marked before the event is queued, so a printer that reacts at once finds the script present.
  if (s) s->offered = true;
  (void)queue_event(kRequestObjectTransfer, 1, &handle);
}

}  // namespace pd

using pd::g;

extern "C" {

uint32_t pd_debug_mask;
int16_t pd_kit_tasks[PD_KIT_TASKS];
int16_t pd_kit_mailboxes[PD_KIT_TASKS];

const char* PD_GetVersion(void) { return "PictBridge: " __DATE__ " " __TIME__; }

int PD_Initialize(uint32_t) {
  if (g.running) return PD_E_STATUS;
  // What the application may set before the start is saved across the memset. The callbacks in
  // g.cb are not saved and are cleared with the rest.
  const pd_dps_identity id = g.identity;
  const pd_ptp_strings st = g.strings;
  const bool wide = g.wide_paths;
  memset(&g, 0, sizeof g);
  g.identity = id;
  g.strings = st;
  g.wide_paths = wide;
  pd::dps_reset_state();
  memset(pd::g_events, 0, sizeof pd::g_events);
  pd::g_pending = {};
  pd::g_next_handle = pd::kFirstReceived;
  strcpy(g.root, "A:\\");
  // The objects: every picture of the list whose type is known.
  for (const char* p = pb_image_list_first(); p != nullptr; p = pb_image_list_next()) pd::add_object(p);
  for (unsigned i = 0; i < PD_KIT_TASKS; ++i) {
    if (i == 1) continue;
    const T_CMBX c{TA_TFIFO | TA_MFIFO, 0, nullptr};
    const ER_ID mbx = acre_mbx(&c);
    if (mbx <= 0) return PD_E_LOWMEM;
    pd_kit_mailboxes[i] = static_cast<int16_t>(mbx);
  }
  if (SYS_StartForwarder() != 0) return PD_E_ERR;
  // Set before the tasks exist, since bulk_task returns on a failed read when it finds the flag
  // false.
  g.running = true;
  const pb_task_block intr{pd::intr_task, sizeof pd::g_intr_stack, pd::g_intr_stack, 110, 0};
  const pb_task_block bulk{pd::bulk_task, sizeof pd::g_bulk_stack, pd::g_bulk_stack, 110, 0};
  if (SICSYS_CreateTask(PB_SIC_INTR, 1, &intr) != 0 || SICSYS_CreateTask(PB_SIC_BULK, 3, &bulk) != 0) {
    PD_Terminate(0);
    return PD_E_ERR;
  }
  const int r = pd::dps_start();
  if (r != 0) PD_Terminate(0);
  return r;
}

int PD_Terminate(uint32_t) {
  const bool was = g.running;
  g.running = false;
  usb_pipe_cancel(2);
  usb_pipe_cancel(3);
  usb_pipe_cancel(4);
  pd::dps_stop();
  SICSYS_TerminateTask(PB_SIC_INTR, 1);
  SICSYS_TerminateTask(PB_SIC_BULK, 3);
  SYS_StopForwarder();
  // Runs after the tasks are terminated. Messages still queued are freed first, as deleting the
  // mailbox would lose the pointers to them.
  for (int16_t& m : pd_kit_mailboxes) {
    if (m <= 0) continue;
    T_MSG* msg = nullptr;
    while (prcv_mbx(m, &msg) == E_OK && msg != nullptr) pb_mem_free(msg);
    del_mbx(m);
    m = 0;
  }
  // was keeps a second PD_Terminate from reporting the disconnection again.
  if (was && g.discovered && g.cb.disconnected) g.cb.disconnected();
  g.discovered = false;
  g.session = false;
  return PD_OK;
}

void PD_SetPTPDeviceStrings(const pd_ptp_strings* s) {
  if (s == nullptr) return;
  const char* t[4] = {s->manufacturer, s->model, s->device_version, s->serial};
  // All four are checked before anything is stored, so one text over 64 characters leaves the old
  // set in force. The texts are kept by pointer and must stay in place.
  for (const char* x : t)
    if (x != nullptr && strlen(x) > 64) return;
  g.strings = *s;
}

void PD_SetWidePaths(uint32_t on) { g.wide_paths = on != 0; }

void PD_SetVendorOperations(uint32_t on) { pd::g_vendor_on = on != 0; }

// Stores the answer for a later command with this code; nothing is sent here.
int PD_SendPTPRecord(const pd_ptp_record* rec) {
  if (rec == nullptr || rec->code < 0x9000u || rec->code > 0x9fffu || rec->count > 5) return PD_E_PARAM;
  const uint32_t resp = rec->first;
  if (!((resp >= 0x2000u && resp <= 0x2fffu) || (resp >= 0xa000u && resp <= 0xafffu))) return PD_E_PARAM;
  pd::VendorAnswer a{rec->code, static_cast<uint16_t>(resp), rec->count, {}};
  for (unsigned i = 0; i < rec->count; ++i) a.params[i] = rec->values[i];
  int r = PD_E_LOWMEM;
  os_cpu_lock();
  pd::VendorAnswer* slot = nullptr;
  // An entry with the same code is preferred to a free slot, so a code never has two answers. When
  // neither exists, r still holds PD_E_LOWMEM.
  for (pd::VendorAnswer& v : pd::g_vendor)
    if (v.code == rec->code) slot = &v;
  for (pd::VendorAnswer& v : pd::g_vendor)
    if (slot == nullptr && v.code == 0) slot = &v;
  if (slot != nullptr) {
    *slot = a;
    r = PD_OK;
  }
  os_cpu_unlock();
  return r;
}

void PD_SetPTPDeviceInfo(const pd_ptp_device_info* info) {
  if (info == nullptr) return;
  const char* t[4] = {info->manufacturer, info->model, info->device_version, info->serial};
  for (const char* x : t)
    if (x != nullptr && strlen(x) > 64) return;
  if (info->vendor_extension_desc != nullptr && strlen(info->vendor_extension_desc) > 254) return;
  pd::g_info = *info;
  pd::g_info_set = true;
  g.strings = pd_ptp_strings{info->manufacturer, info->model, info->device_version, info->serial};
}

int PD_SendPTPEvent(const pd_ptp_event* ev) {
  if (ev == nullptr) return PD_E_PARAM;
  // The event mailbox and its task exist just while the kit runs; the parameter count is checked
  // in queue_event.
  if (!g.running) return PD_E_NOT_CONNECTED;
  return pd::queue_event(ev->code, ev->count, ev->params);
}

}  // extern "C"
