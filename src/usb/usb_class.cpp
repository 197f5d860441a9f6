// The USB class table, the descriptor sets, the device operations and the
// class identities (see usb_class.h).
#include "src/usb/usb_class.h"

#include <string.h>

#include "kit/kernel/include/kernel.h"
#include "src/base/printk.h"
#include "src/drivers/hal_call.h"
#include "src/drivers/irq.h"
#include "src/usb/msc_mount.h"
#include "src/usb/uavc_ctrl.h"
#include "src/usb/uavc_stream.h"
#include "src/usb/usb_aaa.h"
#include "src/usb/usb_bitstream.h"
#include "src/usb/usb_pb_class.h"
#include "src/usb/usb_simple.h"

namespace {

constexpr ID kPool = 1;

// ---- descriptor sets --------------------------------------------------------------

constexpr uint8_t lo(unsigned v) { return static_cast<uint8_t>(v & 0xffu); }
constexpr uint8_t hi(unsigned v) { return static_cast<uint8_t>((v >> 8) & 0xffu); }

// One descriptor set with its own string buffers (254 bytes hold the
// longest string descriptor, 126 code units). 272 bytes hold the longest
// configuration chain (the video class's, 266 bytes).
constexpr unsigned kChainMax = 272;
struct DescSet {
  uint8_t device[18];
  uint8_t hs[kChainMax];
  uint8_t fs[kChainMax];
  uint8_t qualifier[10];
  uint8_t str[4][256];
  usb_device_config cfg;
};

void put_string(uint8_t* dst, const char* text) {
  size_t n = strlen(text);
  if (n > 126) n = 126;
  dst[0] = static_cast<uint8_t>(2 + 2 * n);
  dst[1] = 3;
  for (size_t i = 0; i < n; ++i) {
    dst[2 + 2 * i] = static_cast<uint8_t>(text[i]);
    dst[3 + 2 * i] = 0;
  }
}

// The device descriptor's class fields and identity of a set.
struct DevId {
  uint16_t vid, pid;
  uint8_t cls, sub, proto;
  uint8_t serial_index;  // 3, or 0 for a set without a serial number
};

// Device descriptor, qualifier (other speed: the same class and packet
// size), strings and the configuration record of a set whose chains are
// already written.
void finish(DescSet& s, const DevId& id, const char* product) {
  const uint8_t dev[18] = {18,       1,  0x00,       0x02,       id.cls,          id.sub,
                           id.proto, 64, lo(id.vid), hi(id.vid), lo(id.pid),      hi(id.pid),
                           0,        0,  1,          2,          id.serial_index, 1};
  memcpy(s.device, dev, 18);
  const uint8_t q[10] = {10, 6, 0x00, 0x02, id.cls, id.sub, id.proto, 64, 1, 0};
  memcpy(s.qualifier, q, 10);
  static const uint8_t kLang[4] = {4, 3, 0x09, 0x04};
  memcpy(s.str[0], kLang, 4);
  put_string(s.str[1], "TSRA");
  put_string(s.str[2], product);
  put_string(s.str[3], "123456789ABC");
  s.cfg = usb_device_config{s.device, s.hs, s.fs, s.qualifier, {s.str[0], s.str[1], s.str[2], s.str[3]}, 0};
}

// Writes one configuration chain descriptor by descriptor; end() puts the
// chain's length into wTotalLength.
class Chain {
 public:
  explicit Chain(uint8_t* p) : p_(p) { memset(p_, 0, kChainMax); }
  Chain& u8(unsigned v) {
    if (n_ < kChainMax) p_[n_] = static_cast<uint8_t>(v);
    ++n_;
    return *this;
  }
  Chain& u16(unsigned v) { return u8(lo(v)).u8(hi(v)); }
  Chain& u32(uint32_t v) { return u16(v & 0xffffu).u16(v >> 16); }
  unsigned size() const { return n_; }
  uint8_t* at(unsigned off) { return p_ + off; }
  void end() {
    p_[2] = lo(n_);
    p_[3] = hi(n_);
  }
  // Standard descriptors.
  Chain& config(unsigned n_if, unsigned attributes, unsigned max_power) {
    return u8(9).u8(2).u16(0).u8(n_if).u8(1).u8(0).u8(attributes).u8(max_power);
  }
  Chain& iface(unsigned num, unsigned alt, unsigned n_ep, unsigned cls, unsigned sub, unsigned proto, unsigned str) {
    return u8(9).u8(4).u8(num).u8(alt).u8(n_ep).u8(cls).u8(sub).u8(proto).u8(str);
  }
  Chain& endpoint(unsigned addr, unsigned type, unsigned mps, unsigned interval) {
    return u8(7).u8(5).u8(addr).u8(type).u16(mps).u8(interval);
  }
  Chain& assoc(unsigned first, unsigned count, unsigned cls, unsigned sub, unsigned proto, unsigned str) {
    return u8(8).u8(11).u8(first).u8(count).u8(cls).u8(sub).u8(proto).u8(str);
  }

 private:
  uint8_t* p_;
  unsigned n_ = 0;
};

struct Ep {
  uint8_t addr, type;
  uint16_t hs_mps, fs_mps;
  uint8_t interval;
};

// A set of one interface with its endpoints.
void build(DescSet& s, uint16_t vid, uint16_t pid, uint8_t cls, uint8_t sub, uint8_t proto, const Ep* eps,
           unsigned n_ep, const char* product) {
  for (int speed = 0; speed < 2; ++speed) {
    Chain c(speed == 0 ? s.hs : s.fs);
    c.config(1, 0xc0, 2).iface(0, 0, n_ep, cls, sub, proto, 0);
    for (unsigned i = 0; i < n_ep; ++i)
      c.endpoint(eps[i].addr, eps[i].type, speed == 0 ? eps[i].hs_mps : eps[i].fs_mps, eps[i].interval);
    c.end();
  }
  finish(s, DevId{vid, pid, 0, 0, 0, 3}, product);
}

constexpr Ep kBulk[2] = {{0x01, 2, 512, 64, 0}, {0x81, 2, 512, 64, 0}};
constexpr Ep kSimpleEps[4] = {
    {0x01, 2, 512, 64, 0}, {0x81, 2, 512, 64, 0}, {0x02, 3, 64, 64, 16}, {0x82, 3, 64, 64, 16}};
constexpr Ep kPtpEps[3] = {{0x01, 2, 512, 64, 0}, {0x81, 2, 512, 64, 0}, {0x82, 3, 64, 64, 16}};

// ---- the isochronous test set ----

// Interface 0 with alternate settings 0, 1 and 2 at high speed (512, 256
// and 128-byte packets), only 0 at full speed.
void build_iso(DescSet& s) {
  static const uint16_t kMps[3] = {512, 256, 128};
  for (int speed = 0; speed < 2; ++speed) {
    Chain c(speed == 0 ? s.hs : s.fs);
    c.config(1, 0xc0, 2);
    for (unsigned alt = 0; alt < (speed == 0 ? 3u : 1u); ++alt)
      c.iface(0, alt, 2, 0xff, 0xff, 0x00, 0).endpoint(0x03, 1, kMps[alt], 1).endpoint(0x83, 1, kMps[alt], 1);
    c.end();
  }
  finish(s, DevId{USB_VID_MAKER, 0x0005, 0, 0, 0, 3}, "Tsra ISO Class");
}

// ---- the video class's sets ----

// Video class-specific descriptors (interface and endpoint types, subtypes).
constexpr unsigned kCsIf = 0x24, kCsEp = 0x25;
constexpr unsigned kVcHeader = 1, kVcInput = 2, kVcOutput = 3, kVcSelector = 4, kVcProcessing = 5, kVcExtension = 6;
constexpr unsigned kVsInputHeader = 1, kVsMjpegFormat = 6, kVsMjpegFrame = 7;

// The video control interface's header; its wTotalLength is set by
// vc_end() once the units are written.
unsigned vc_header(Chain& c, unsigned bcd_uvc, uint32_t clock) {
  const unsigned at = c.size();
  c.u8(13).u8(kCsIf).u8(kVcHeader).u16(bcd_uvc).u16(0).u32(clock).u8(1).u8(1);
  return at;
}
// Class-specific block length (from its header at `at` to here) into the
// 16-bit field `field` bytes into the header.
void cs_end(Chain& c, unsigned at, unsigned field) {
  const unsigned n = c.size() - at;
  c.at(at + field)[0] = lo(n);
  c.at(at + field)[1] = hi(n);
}
void camera_terminal(Chain& c, unsigned control_size) {
  c.u8(15 + control_size).u8(kCsIf).u8(kVcInput).u8(1).u16(0x0201).u8(0).u8(0).u16(0).u16(0).u16(0);
  c.u8(control_size);
  for (unsigned i = 0; i < control_size; ++i) c.u8(0);
}
void streaming_terminal(Chain& c, unsigned source) {
  c.u8(9).u8(kCsIf).u8(kVcOutput).u8(3).u16(0x0101).u8(0).u8(source).u8(0);
}
void processing_unit(Chain& c, unsigned source, unsigned controls) {
  c.u8(11).u8(kCsIf).u8(kVcProcessing).u8(5).u8(source).u16(0).u8(2).u16(controls).u8(0);
}
unsigned vs_input_header(Chain& c, unsigned ep, unsigned controls) {
  const unsigned at = c.size();
  c.u8(14).u8(kCsIf).u8(kVsInputHeader).u8(1).u16(0).u8(ep).u8(0).u8(3).u8(0).u8(0).u8(0).u8(1).u8(controls);
  return at;
}
void mjpeg_format(Chain& c, unsigned n_frames) {
  c.u8(11).u8(kCsIf).u8(kVsMjpegFormat).u8(1).u8(n_frames).u8(0x01).u8(1).u8(0).u8(0).u8(0).u8(0);
}
struct Frame {
  unsigned index, caps, width, height;
  uint32_t min_rate, max_rate, buffer, interval;
};
void frame_head(Chain& c, const Frame& f, unsigned length, unsigned interval_type) {
  c.u8(length).u8(kCsIf).u8(kVsMjpegFrame).u8(f.index).u8(f.caps).u16(f.width).u16(f.height);
  c.u32(f.min_rate).u32(f.max_rate).u32(f.buffer).u32(f.interval).u8(interval_type);
}
// A frame with one continuous interval range [interval, interval], step 0.
void frame_continuous(Chain& c, const Frame& f) {
  frame_head(c, f, 38, 0);
  c.u32(f.interval).u32(f.interval).u32(0);
}
void frame_discrete(Chain& c, const Frame& f, const uint32_t* intervals, unsigned n) {
  frame_head(c, f, 26 + 4 * n, n);
  for (unsigned i = 0; i < n; ++i) c.u32(intervals[i]);
}

// "PC Camera": vendor-framed video function (interface association,
// control interface 0, streaming interface 1).
void build_pc_camera(DescSet& s) {
  // High speed: bulk streaming on alternate setting 1.
  Chain h(s.hs);
  h.config(2, 0xc0, 2).assoc(0, 2, 0xff, 0x03, 0, 2).iface(0, 0, 0, 0xff, 0x01, 0, 2);
  unsigned vc = vc_header(h, 0x0100, 6000000);
  camera_terminal(h, 2);
  streaming_terminal(h, 5);
  processing_unit(h, 1, 0x001f);
  cs_end(h, vc, 5);
  h.iface(1, 0, 0, 0xff, 0x02, 0, 0);
  unsigned vs = vs_input_header(h, 0x81, 0x00);
  mjpeg_format(h, 1);
  frame_continuous(h, Frame{1, 0x02, 640, 480, 912384, 2097152, 2097152, 333333});
  cs_end(h, vs, 4);
  h.iface(1, 1, 2, 0xff, 0x02, 0, 2).endpoint(0x81, 2, 512, 0).endpoint(0x01, 2, 512, 0);
  h.end();
  // Full speed: a selector unit before the processing unit, the bulk
  // endpoints on alternate setting 0.
  Chain f(s.fs);
  f.config(2, 0xc0, 2).assoc(0, 2, 0xff, 0x03, 0, 2).iface(0, 0, 0, 0xff, 0x01, 0, 2);
  vc = vc_header(f, 0x0110, 6000000);
  camera_terminal(f, 2);
  streaming_terminal(f, 5);
  f.u8(7).u8(kCsIf).u8(kVcSelector).u8(4).u8(1).u8(1).u8(0);
  processing_unit(f, 4, 0x0001);
  cs_end(f, vc, 5);
  f.iface(1, 0, 2, 0xff, 0x02, 0, 0);
  vs = vs_input_header(f, 0x81, 0x00);
  mjpeg_format(f, 1);
  frame_continuous(f, Frame{1, 0x03, 176, 144, 912384, 912384, 38016, 666666});
  cs_end(f, vs, 4);
  f.endpoint(0x01, 2, 64, 0).endpoint(0x81, 2, 64, 0);
  f.end();
  finish(s, DevId{USB_VID_MAKER, 0x0003, 0xff, 0xff, 0xff, 3}, "Tsra Video class");
}

// "WebCam": two vendor interfaces with one bulk IN endpoint each.
void build_webcam(DescSet& s) {
  for (int speed = 0; speed < 2; ++speed) {
    Chain c(speed == 0 ? s.hs : s.fs);
    const unsigned proto = speed == 0 ? 0xff : 0x00;
    const unsigned mps = speed == 0 ? 512 : 64;
    c.config(2, 0xc0, 0x32);
    c.iface(0, 0, 1, 0xff, 0xff, proto, 0).endpoint(0x81, 2, mps, 0);
    c.iface(1, 0, 1, 0xff, 0xff, proto, 0).endpoint(0x82, 2, mps, 0);
    c.end();
  }
  finish(s, DevId{USB_VID_MAKER, 0x0008, 0, 0, 0, 0}, "Tsra Video class");
}

// "UVC 1.0 Device": the standard video class with an extension unit and
// isochronous streaming on alternate setting 1; both speeds alike but for
// bMaxPower.
void build_uvc(DescSet& s) {
  static const uint8_t kGuid[16] = {0x49, 0xe6, 0x07, 0xe3, 0x18, 0x46, 0xff, 0xa3,
                                    0x82, 0xfc, 0x2d, 0x8b, 0x5f, 0x21, 0x67, 0x73};
  static const uint32_t kIntervals[6] = {333333, 400000, 500000, 666666, 1000000, 2000000};
  for (int speed = 0; speed < 2; ++speed) {
    Chain c(speed == 0 ? s.hs : s.fs);
    c.config(2, 0x80, speed == 0 ? 0x32 : 0xfa).assoc(0, 2, 0x0e, 0x03, 0, 0).iface(0, 0, 1, 0x0e, 0x01, 0, 2);
    const unsigned vc = vc_header(c, 0x0100, 48000000);
    streaming_terminal(c, 10);
    c.u8(27).u8(kCsIf).u8(kVcExtension).u8(10);
    for (uint8_t b : kGuid) c.u8(b);
    c.u8(10).u8(1).u8(5).u8(2).u16(0x03ff).u8(0);
    camera_terminal(c, 3);
    processing_unit(c, 1, 0x001f);
    cs_end(c, vc, 5);
    c.endpoint(0x89, 3, 16, 6);
    c.u8(5).u8(kCsEp).u8(3).u16(16);  // interrupt endpoint, wMaxTransferSize
    c.iface(1, 0, 0, 0x0e, 0x02, 0, 0);
    const unsigned vs = vs_input_header(c, 0x83, 0x04);
    mjpeg_format(c, 2);
    frame_discrete(c, Frame{1, 0, 320, 240, 6144000, 36864000, 153600, 666666}, kIntervals, 6);
    frame_discrete(c, Frame{2, 0, 640, 480, 24576000, 147456000, 614400, 666666}, kIntervals, 6);
    cs_end(c, vs, 4);
    // Isochronous, asynchronous (the video class's streaming endpoint).
    c.iface(1, 1, 1, 0x0e, 0x02, 0, 0).endpoint(0x83, 0x05, 512, 1);
    c.end();
  }
  finish(s, DevId{USB_VID_MAKER, 0x0011, 0xef, 0x02, 0x01, 0}, "Tsra Video class");
}

// The IP-camera variant of the video class uses the SIMPLE class's set in
// a copy of its own: the identity it is given would otherwise stay in the
// SIMPLE class's descriptors.
DescSet g_msc, g_sample, g_simple, g_ip_camera, g_ptp, g_iso, g_pc_camera, g_webcam, g_uvc;
bool g_built = false;

void build_all() {
  if (g_built) return;
  g_built = true;
  build(g_msc, USB_VID_SOC, 0x1000, 0x08, 0x06, 0x50, kBulk, 2, "PrUSB Mass Storage Class");
  build(g_sample, USB_VID_SOC, 0x0001, 0xff, 0xff, 0x00, kBulk, 2, "PrUSB Sample Class");
  build(g_simple, USB_VID_SOC, 0x0001, 0xff, 0xff, 0x00, kSimpleEps, 4, "Tsra Simple Class");
  build(g_ip_camera, USB_VID_SOC, 0x0001, 0xff, 0xff, 0x00, kSimpleEps, 4, "Tsra Simple Class");
  build(g_ptp, USB_VID_SOC, 0x0006, 0x06, 0x01, 0x01, kPtpEps, 3, "TSRA PictBridge");
  build_iso(g_iso);
  build_pc_camera(g_pc_camera);
  build_webcam(g_webcam);
  build_uvc(g_uvc);
}

// ---- class records -------------------------------------------------------------------

usb_class_info info(uint8_t cls, uint8_t sub, uint8_t proto, int (*start)(void), int (*term)(void)) {
  usb_class_info i{};
  i.config_value = 1;
  i.if_class = cls;
  i.if_subclass = sub;
  i.if_protocol = proto;
  i.start = start;
  i.terminate = term;
  i.one = 1;
  return i;
}

const usb_class_info kMscInfo = info(0x08, 0x06, 0x50, msc_tasks_start, msc_tasks_stop);
const usb_class_info kBitstreamInfo = info(0, 0, 0, usb_bitstream_start, usb_bitstream_terminate);
const usb_class_info kSimpleInfo = info(0, 0, 0, usb_simple_start, usb_simple_terminate);
const usb_class_info kAaaInfo = info(0, 0, 0, usb_aaa_class_start, usb_aaa_class_terminate);
const usb_class_info kPtpInfo = info(0, 0, 0, pb_class_start, pb_class_terminate);
const usb_class_info kIsoInfo = info(0, 0, 0, iso_class_start, iso_class_terminate);

// The video class record: variant flag A, the current video configuration
// (none: the "PC Camera" chain) and the class information; flag B beside it.
struct VideoClass {
  uint8_t flag_a;
  usb_device_config* cfg;
  usb_class_info info;
};
VideoClass g_video = {1, nullptr, info(0, 0, 0, uavc_class_start, uavc_task_terminate)};
uint8_t g_flag_b = 0;

usb_device_config* video_config() {
  build_all();
  return g_video.cfg ? g_video.cfg : &g_pc_camera.cfg;
}

// The variant selectors' identity templates: the SoC maker's vendor id,
// manufacturer "Tessarine", 500 mA.
usb_class_identity vc_template(uint16_t pid, uint16_t bcd, const char* product, const char* serial,
                               uint8_t attributes) {
  return usb_class_identity{USB_VID_SOC, pid,
                            bcd,         0x0409,
                            "Tessarine", 9,
                            product,     static_cast<uint32_t>(strlen(product)),
                            serial,      serial ? static_cast<uint32_t>(strlen(serial)) : 0u,
                            0xfa,        attributes,
                            {0, 0}};
}

void vc_select(const usb_class_identity& t, usb_device_config* cfg, uint8_t flag_a, int flag_b) {
  usb_set_class_strings(USB_CLASS_VIDEO, &t);
  g_video.cfg = cfg;
  g_video.flag_a = flag_a;
  if (flag_b >= 0) g_flag_b = static_cast<uint8_t>(flag_b);
}

int start_sample(usb_device_config* cfg, const usb_class_info* i) {
  if (usb_device_init(cfg) != 0) return -1;
  if (usb_class_register(i) != 0) return -1;
  return usb_device_start();
}

const usb_class_entry kTable[USB_CLASS_ROWS] = {
    {1, 0, "Mass Storage", 0x15, 0, usb_class_start_msc, usb_class_finalize_msc},
    {2, 0, "AAA", 0x03, 0xfff0, usb_class_start_aaa, nullptr},
    {3, 0, "BITSTREAM", 0x0a, 0xfff0, usb_class_start_bitstream, nullptr},
    {5, 0, "SIMPLE", 0x01, 0, usb_class_start_simple, nullptr},
    {7, 0, "Tessarine Video", 0x03, 0xfe00, usb_class_start_video, usb_class_finalize_video},
    {4, 0, "PictBridge", 0x01, 0, usb_class_start_pictbridge, nullptr},
    {8, 1, "ISO", 0, 0, usb_class_start_iso, nullptr},
};

// ---- identities ------------------------------------------------------------------------------

const char kEmpty[] = "";
const char kStorage[] = "Storage";
const char kPictBridge[] = "PictBridge";
const char kVideo[] = "Video";
const char kSerial[] = "123456789ABC";

struct Identity {
  uint32_t class_id;
  usb_class_identity id;
  uint8_t str[4][256];  // the class's own string descriptors
};

const Identity kIdentInit[3] = {
    {1, {USB_VID_MAKER, 0xa217, 0x0000, 0x0409, kEmpty, 6, kStorage, 15, kSerial, 12, 2, 0xc0, {0, 0}}, {}},
    {4, {USB_VID_MAKER, 0x0006, 0x0000, 0x0409, kEmpty, 9, kPictBridge, 10, kSerial, 12, 2, 0xc0, {0, 0}}, {}},
    {7, {USB_VID_MAKER, 0x0007, 0x0000, 0x0409, kEmpty, 9, kVideo, 5, kSerial, 12, 2, 0xc0, {0, 0}}, {}},
};

Identity g_ident[3] = {kIdentInit[0], kIdentInit[1], kIdentInit[2]};

Identity* ident(uint32_t class_id) {
  for (Identity& i : g_ident)
    if (i.class_id == class_id) return &i;
  return nullptr;
}

int16_t g_irq_installed = 0;

}  // namespace

// The texts of the initial identities and INQUIRY records (never released).
extern const char* const msc_default_texts[];

extern "C" {

const usb_class_entry* usb_class_table(void) { return kTable; }

void usb_class_reset_state(void) {
  for (int i = 0; i < 3; ++i) g_ident[i] = kIdentInit[i];
  g_irq_installed = 0;
  g_video.flag_a = 1;
  g_video.cfg = nullptr;
  g_flag_b = 0;
  uavc_reset_state();
  g_built = false;
}

int usb_is_default_text(const char* text) {
  if (!text) return 1;
  static const char* const kMine[] = {kEmpty, kStorage, kPictBridge, kVideo, kSerial};
  for (const char* t : kMine)
    if (t == text) return 1;
  for (const char* const* t = msc_default_texts; *t; ++t)
    if (*t == text) return 1;
  return 0;
}

void usb_release_text(const char* text) {
  if (!usb_is_default_text(text)) rel_mpl(kPool, const_cast<char*>(text));
}

char* usb_strdup_pool(const char* text) {
  const size_t n = text ? strlen(text) : 0;
  VP p = nullptr;
  if (pget_mpl(kPool, static_cast<UINT>(n + 1), &p) != E_OK || !p) return nullptr;
  char* c = static_cast<char*>(p);
  memset(c, 0, n + 1);
  if (n) memcpy(c, text, n);
  return c;
}

namespace {

const usb_class_entry* row_of(uint8_t class_id) {
  for (const usb_class_entry& e : kTable)
    if (e.class_id == class_id) return &e;
  return nullptr;
}

// The row's controller settings and the HAL version to the controller.
void apply_settings(const usb_class_entry* row) {
  if (row->kind == 0) {
    udc_set_xfer_mode(row->options & 1u);
    if (row->options & 2u)
      udc_set_desc_dma(1, row->chunk_len);
    else
      udc_set_desc_dma(0, 0);
    udc_set_flag(1, (row->options >> 2) & 1u);
    udc_set_flag(2, (row->options >> 4) & 1u);
    udc_set_flag(3, (row->options >> 3) & 1u);
  } else {
    udc_set_xfer_mode(2);
  }
  uint32_t a = 0, b = 0, c = 0;
  rct_get_hal_version(&a, &b, &c);
  udc_set_hal_version(a, b, c);
}

}  // namespace

int usb_class_settings(uint8_t class_id) {
  const usb_class_entry* row = row_of(class_id);
  if (!row) return -1;
  apply_settings(row);
  return 0;
}

int usb_class_init(uint8_t class_id) {
  const usb_class_entry* row = row_of(class_id);
  if (!row) return -1;
  printk("Initialize USB %s Class", row->name);
  apply_settings(row);
  if (!row->start) return -1;
  return row->start() == 0 ? 0 : -1;
}

int usb_class_finalize(uint8_t class_id) {
  for (const usb_class_entry& e : kTable) {
    if (e.class_id != class_id) continue;
    printk("Finalize USB %s Class", e.name);
    return e.finalize ? e.finalize() : -1;
  }
  return -1;
}

int usb_class_start_bitstream(void) {
  build_all();
  return start_sample(&g_sample.cfg, &kBitstreamInfo);
}

int usb_class_start_simple(void) {
  build_all();
  return start_sample(&g_simple.cfg, &kSimpleInfo);
}

int usb_class_start_aaa(void) {
  build_all();
  return start_sample(&g_sample.cfg, &kAaaInfo);
}

int usb_class_start_iso(void) {
  build_all();
  if (usb_device_init(&g_iso.cfg) != 0) return -1;
  if (usb_class_register(&kIsoInfo) != 0) return -1;
  usb_set_class_handler(0, USB_HEV_SET_CONFIG, iso_set_config);
  usb_set_class_handler(0, USB_HEV_SET_INTERFACE, iso_set_interface);
  return usb_device_start() == 0 ? 0 : -1;
}

int usb_class_start_video(void) {
  uavc_create_objects();
  usb_device_config* cfg = video_config();
  if (usb_apply_class_identity(USB_CLASS_VIDEO, cfg) != 0) return -1;
  if (usb_device_init(cfg) != 0) return -1;
  if (usb_class_register(&g_video.info) != 0) return -1;
  usb_set_class_handler(0, USB_HEV_CLASS_SETUP, uavc_setup_callback);
  usb_set_class_handler(0, USB_HEV_SET_INTERFACE, uavc_set_interface);
  return usb_device_start() == 0 ? 0 : -1;
}

int usb_class_finalize_video(void) {
  uavc_delete_objects();
  return 0;
}

// The kit has no PictBridge class driver of its own yet: there is no
// support to switch on, the class record's handlers stand for it.
int usb_class_start_pictbridge(void) {
  build_all();
  if (usb_apply_class_identity(USB_CLASS_PICTBRIDGE, &g_ptp.cfg) != 0) return -1;
  return start_sample(&g_ptp.cfg, &kPtpInfo);
}

void usb_vc_select_ip_camera(void) {
  build_all();
  vc_select(vc_template(0x0001, 0x0000, "IP Camera", "123456789", 0x00), &g_ip_camera.cfg, 1, 0);
}

void usb_vc_select_pc_camera(void) {
  build_all();
  vc_select(vc_template(0x0003, 0x0000, "PC Camera", nullptr, 0x00), &g_pc_camera.cfg, 0, 0);
}

void usb_vc_select_webcam(void) {
  build_all();
  vc_select(vc_template(0x0008, 0x0000, "WebCam", "20080811", 0x00), &g_webcam.cfg, 1, -1);
}

void usb_vc_select_uvc(void) {
  build_all();
  vc_select(vc_template(0x0011, 0x0200, "UVC 1.0 Device", "0776", 0x80), &g_uvc.cfg, 0, 1);
}

uint8_t usb_vc_get_flag_a(void) { return g_video.flag_a; }
uint8_t usb_vc_get_flag_b(void) { return g_flag_b; }
const usb_device_config* usb_vc_current_config(void) { return video_config(); }

int usb_device_init(const usb_device_config* cfg) {
  if (!cfg) return -1;
  if (udf_device_init(cfg) != 0) return -1;
  if (udf_class_mng_init() != 0) return -1;
  // The connection is enabled by the stack's start once its interrupt
  // handler runs, when the controller reports the cable.
  return 0;
}

int usb_device_start(void) {
  if (!g_irq_installed) {
    vic_set_type(UDC_IRQ_LINE, IRQ_TYPE_HIGH);
    if (request_irq(UDC_IRQ_LINE, 0, udc_isr, 0) != 0) return -1;
    enable_irq(UDC_IRQ_LINE, udc_isr);
    g_irq_installed = 1;
  }
  if (udf_class_mng_start() != 0) return -1;
  return udc_stack_start() == 0 ? 0 : -1;
}

int usb_device_stop(void) {
  udf_class_mng_stop();
  return udc_stack_stop() == 0 ? 0 : -1;
}

void usb_device_release_irq(void) {
  if (g_irq_installed) free_irq(UDC_IRQ_LINE, udc_isr);
  g_irq_installed = 0;
}

int usb_class_register(const usb_class_info* i) {
  if (!i || !i->start || !i->terminate) return -1;
  // A class manager that keeps no more records refuses the class.
  return udf_class_register_info(i) == 0 ? 0 : -1;
}

int usb_set_class_handler(uint32_t class_slot, uint32_t event_slot, usb_class_handler handler) {
  if (class_slot >= USB_CLASS_SLOTS || event_slot >= USB_EVENT_SLOTS) return -1;
  usb_handler_table[class_slot][event_slot] = handler;
  return 0;
}

void usb_set_class_strings(uint32_t class_id, const usb_class_identity* tmpl) {
  Identity* i = ident(class_id);
  if (!i || !tmpl) return;
  usb_release_text(i->id.manufacturer);
  usb_release_text(i->id.product);
  usb_release_text(i->id.serial);
  i->id = *tmpl;
  const char** texts[3] = {&i->id.manufacturer, &i->id.product, &i->id.serial};
  uint32_t* lens[3] = {&i->id.manufacturer_len, &i->id.product_len, &i->id.serial_len};
  for (int k = 0; k < 3; ++k) {
    const bool wanted = *lens[k] != 0;
    char* copy = wanted ? usb_strdup_pool(*texts[k]) : nullptr;
    *texts[k] = copy;
    // A copy that the pool cannot hold: no such string.
    *lens[k] = copy ? static_cast<uint32_t>(strlen(copy)) : 0u;
  }
}

const usb_class_identity* usb_get_class_identity(uint32_t class_id) {
  Identity* i = ident(class_id);
  return i ? &i->id : nullptr;
}

int usb_apply_class_identity(uint32_t class_id, usb_device_config* cfg) {
  Identity* i = ident(class_id);
  if (!i || !cfg) return -1;
  const usb_class_identity& id = i->id;
  uint8_t* dev = const_cast<uint8_t*>(cfg->device);
  dev[8] = lo(id.id_vendor);
  dev[9] = hi(id.id_vendor);
  dev[10] = lo(id.id_product);
  dev[11] = hi(id.id_product);
  dev[12] = lo(id.bcd_device);
  dev[13] = hi(id.bcd_device);
  i->str[0][0] = 4;
  i->str[0][1] = 3;
  i->str[0][2] = lo(id.lang_id);
  i->str[0][3] = hi(id.lang_id);
  cfg->string[0] = i->str[0];
  const char* texts[3] = {id.manufacturer, id.product, id.serial};
  const uint32_t lens[3] = {id.manufacturer_len, id.product_len, id.serial_len};
  for (int k = 0; k < 3; ++k) {
    uint8_t* d = i->str[k + 1];
    if (lens[k] == 0 || !texts[k]) {
      dev[14 + k] = 0;
      continue;
    }
    if (id.lang_id == 0x0409) {
      size_t n = strlen(texts[k]);
      if (n > 126) n = 126;  // the text is cut, not overwritten
      d[0] = static_cast<uint8_t>(2 + 2 * n);
      d[1] = 3;
      for (size_t j = 0; j < n; ++j) {
        d[2 + 2 * j] = static_cast<uint8_t>(texts[k][j]);
        d[3 + 2 * j] = 0;
      }
    } else {
      // Already UTF-16: the identity's length in bytes, at most 126 code
      // units' worth... kept within the buffer.
      uint32_t n = lens[k] > 252 ? 252 : lens[k];
      d[0] = static_cast<uint8_t>(n + 2);
      d[1] = 3;
      memcpy(d + 2, texts[k], n);
    }
    dev[14 + k] = static_cast<uint8_t>(k + 1);
    cfg->string[k + 1] = d;
  }
  const uint8_t attr = static_cast<uint8_t>(id.attributes | 0x80u);
  const uint8_t* chains[2] = {cfg->config_hs, cfg->config_fs};
  for (const uint8_t* c : chains) {
    uint8_t* w = const_cast<uint8_t*>(c);
    w[7] = attr;
    w[8] = id.max_power;
  }
  udc_set_self_powered((attr & 0x40u) ? 1u : 0u);
  return 0;
}

usb_device_config* usb_msc_config(void) {
  build_all();
  return &g_msc.cfg;
}
usb_device_config* usb_sample_config(void) {
  build_all();
  return &g_sample.cfg;
}
usb_device_config* usb_simple_config(void) {
  build_all();
  return &g_simple.cfg;
}
usb_device_config* usb_pictbridge_config(void) {
  build_all();
  return &g_ptp.cfg;
}
usb_device_config* usb_iso_config(void) {
  build_all();
  return &g_iso.cfg;
}
usb_device_config* usb_pc_camera_config(void) {
  build_all();
  return &g_pc_camera.cfg;
}
usb_device_config* usb_webcam_config(void) {
  build_all();
  return &g_webcam.cfg;
}
usb_device_config* usb_uvc_config(void) {
  build_all();
  return &g_uvc.cfg;
}
const usb_class_info* usb_msc_class_info(void) { return &kMscInfo; }

}  // extern "C"
