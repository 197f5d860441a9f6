// The control commands of the video class's host: the probe and commit
// negotiation, class requests to the units, SET_INTERFACE, and the capture
// of the PC camera's stream (pictures on its first bulk IN endpoint, sound
// on its second) into files.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "sim/board/usb_host.h"
#include "sim/program/control.h"

namespace simprog {

namespace {

// Replies of uvc_command begin with "ok" or with this prefix, so the first word tells the outcome.
std::string error(const std::string& why) { return "error: " + why; }

// Parses the whole of `s` as one unsigned number. Base 0 lets strtoull choose by prefix: "0x10" is
// 16, "010" is octal 8 and "10" is ten. `*out` is written only on success, so a refused argument
// leaves the caller's value as it was.
bool number(const std::string& s, std::uint32_t limit, std::uint32_t* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(s.c_str(), &end, 0);
  // The stop at a non-zero character refuses trailing text such as "12x". A number too big for
  // strtoull comes back as its largest value, which is above every 32-bit limit and so is refused
  // here too.
  if (*end != 0 || v > limit) return false;
  *out = static_cast<std::uint32_t>(v);
  return true;
}

// Splits at runs of white space and has no quoting, so the DIR of a capture cannot contain a
// blank.
std::vector<std::string> words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> w;
  for (std::string x; in >> x;) w.push_back(x);
  return w;
}

// Appends one byte for each pair of digits: "0a00" gives 0x0a, 0x00. An odd length is refused
// before anything is stored, but a bad pair further on leaves the earlier bytes in `*out`, so the
// result counts only when this returns true.
bool hex_bytes(const std::string& s, std::vector<std::uint8_t>* out) {
  if (s.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < s.size(); i += 2) {
    std::uint32_t b = 0;
    if (!number("0x" + s.substr(i, 2), 0xff, &b)) return false;
    out->push_back(static_cast<std::uint8_t>(b));
  }
  return true;
}

std::string hex_of(const std::vector<std::uint8_t>& b) {
  std::string s;
  char x[4];
  for (std::uint8_t c : b) {
    std::snprintf(x, sizeof x, "%02x", c);
    s += x;
  }
  return s;
}

bool write_bytes(const std::string& path, const std::vector<std::uint8_t>& b) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  // An empty vector still makes an empty file, and fwrite is then not called with a data pointer
  // that may be null.
  const bool ok = b.empty() || std::fwrite(b.data(), 1, b.size(), f) == b.size();
  // fclose stands first so that the file is closed after a short write as well. Its result matters
  // because buffered bytes may reach the disk only here.
  return std::fclose(f) == 0 && ok;
}

// Why a request failed.
std::string failure(const board::UsbHost::Result& r) { return r.timed_out ? "no answer" : sim::usb_result_name(r.r); }

// The device's bulk IN endpoints, in the order of its descriptors.
std::vector<std::uint8_t> bulk_in_endpoints(const board::UsbHost::Device& d) {
  std::vector<std::uint8_t> eps;
  // Bit 7 of the address marks the IN direction and the low two attribute bits hold the transfer
  // type, 2 being bulk. Address 0x81 with attributes 2 is taken; 0x01 with the same attributes is
  // not.
  for (const board::UsbHost::Endpoint& e : d.endpoints)
    if ((e.address & 0x80u) != 0 && (e.attributes & 3u) == 2) eps.push_back(e.address);
  return eps;
}

constexpr std::uint32_t kFrameMax = 1u << 20;  // bytes of one video transfer
constexpr std::uint32_t kCaptureMax = 10000;   // transfers of one capture

}  // namespace

// Dispatches on the first word. Each branch checks the word count before it reads the words,
// relying on || to stop early, and talks to the host only once all arguments have parsed. An
// unknown word falls through to the usage text.
std::string Control::uvc_command(board::UsbHost& host, const std::string& args) {
  const std::vector<std::string> w = words(args);
  const std::string usage =
      "usage: usb uvc probe FRAME INTERVAL QUALITY | usb uvc get UNIT SELECTOR CODE LENGTH [IFACE] | "
      "usb uvc set UNIT SELECTOR [HEX [IFACE]] | usb uvc interface IFACE ALT | usb uvc capture N DIR";
  if (w.empty()) return error(usage);
  const std::string& what = w[0];
  // Zeroed because an interface left out of "get" or "set" is never parsed into v[4], and so means
  // interface 0.
  std::uint32_t v[5] = {};
  if (what == "probe") {
    if (w.size() != 4 || !number(w[1], 0xff, &v[0]) || !number(w[2], 0xffffffffu, &v[1]) ||
        !number(w[3], 0xffff, &v[2]))
      return error(usage);
    board::UsbHost::Probe want;
    want.bFrameIndex = static_cast<std::uint8_t>(v[0]);
    want.dwFrameInterval = v[1];
    want.wCompQuality = static_cast<std::uint16_t>(v[2]);
    board::UsbHost::Probe got;
    if (!host.uvc_negotiate(want, &got)) return error("usb uvc probe: " + host.error());
    // The reply reports the negotiated values in `got`, which may differ from those asked for,
    // followed by the largest frame size.
    return "ok " + std::to_string(got.bFrameIndex) + " " + std::to_string(got.dwFrameInterval) + " " +
           std::to_string(got.wCompQuality) + " " + std::to_string(got.dwMaxVideoFrameSize);
  }
  if (what == "get") {
    if (w.size() < 5 || w.size() > 6 || !number(w[1], 0xff, &v[0]) || !number(w[2], 0xff, &v[1]) ||
        !number(w[3], 0xff, &v[2]) || !number(w[4], 0xffff, &v[3]) || (w.size() == 6 && !number(w[5], 0xff, &v[4])))
      return error(usage);
    // The host takes the request code first, then unit and selector, whereas the command gives
    // UNIT SELECTOR CODE; hence the order v[2], v[0], v[1].
    const board::UsbHost::Result r =
        host.uvc_get(static_cast<std::uint8_t>(v[2]), static_cast<std::uint8_t>(v[0]), static_cast<std::uint8_t>(v[1]),
                     static_cast<std::uint16_t>(v[3]), static_cast<std::uint8_t>(v[4]));
    if (!r.ok()) return error("usb uvc get: " + failure(r));
    return r.data.empty() ? "ok" : "ok " + hex_of(r.data);
  }
  if (what == "set") {
    std::vector<std::uint8_t> data;
    // HEX is optional, and without it `data` stays empty and is sent so. An interface can be given
    // only after a HEX word, since it is recognised by its position.
    if (w.size() < 3 || w.size() > 5 || !number(w[1], 0xff, &v[0]) || !number(w[2], 0xff, &v[1]) ||
        (w.size() >= 4 && !hex_bytes(w[3], &data)) || (w.size() == 5 && !number(w[4], 0xff, &v[4])))
      return error(usage);
    const board::UsbHost::Result r = host.uvc_set(static_cast<std::uint8_t>(v[0]), static_cast<std::uint8_t>(v[1]),
                                                  data, static_cast<std::uint8_t>(v[4]));
    if (!r.ok()) return error("usb uvc set: " + failure(r));
    return "ok";
  }
  if (what == "interface") {
    if (w.size() != 3 || !number(w[1], 0xff, &v[0]) || !number(w[2], 0xff, &v[1])) return error(usage);
    const board::UsbHost::Result r =
        host.set_interface(static_cast<std::uint8_t>(v[0]), static_cast<std::uint8_t>(v[1]));
    if (!r.ok()) return error("usb uvc interface: " + failure(r));
    return "ok";
  }
  if (what == "capture") {
    if (w.size() != 3 || !number(w[1], kCaptureMax, &v[0]) || v[0] == 0) return error(usage);
    const std::string& dir = w[2];
    // A directory that is already there is fine. Only the last component is created, so the parent
    // must exist.
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return error("usb uvc capture: cannot make " + dir);
    const std::vector<std::uint8_t> eps = bulk_in_endpoints(host.device());
    if (eps.empty()) return error("usb uvc capture: the device has no bulk IN endpoint");
    // A device with a single bulk IN endpoint is captured without sound: 0 stands for no audio
    // endpoint and cannot be mistaken for one, as IN addresses have bit 7 set.
    const board::UsbHost::Stream s = host.uvc_stream(eps[0], eps.size() > 1 ? eps[1] : 0, v[0], kFrameMax);
    for (std::size_t i = 0; i < s.frames.size(); ++i) {
      char name[32];
      // Names count from 1, and the width of three is a minimum: frame001.jpg, later
      // frame1000.jpg. The longest, for 10000, fits the buffer easily.
      std::snprintf(name, sizeof name, "/frame%03zu.jpg", i + 1);
      if (!write_bytes(dir + name, s.frames[i])) return error("usb uvc capture: cannot write " + dir + name);
    }
    if (!write_bytes(dir + "/audio.pcm", s.audio)) return error("usb uvc capture: cannot write " + dir + "/audio.pcm");
    // Checked after the files are written, so a stream that stops early is reported as an error
    // but leaves the pictures and sound it did deliver for inspection.
    if (s.frames.size() < v[0])
      return error("usb uvc capture: " + host.error() + " (" + std::to_string(s.frames.size()) + " of " +
                   std::to_string(v[0]) + " transfers)");
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", static_cast<double>(s.took) / sim::kSec);
    return "ok " + std::to_string(s.frames.size()) + " " + std::to_string(s.audio.size()) + " " + seconds;
  }
  return error(usage);
}

}  // namespace simprog
