// The control commands of the boot loader's USB download: the host's own
// descriptor requests and the download protocol's command blocks, data
// and replies, through the USB host on the cable.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "sim/board/usb_host.h"
#include "sim/harness/code_head.h"
#include "sim/program/control.h"

namespace simprog {

namespace {

std::string error(const std::string& why) { return "error: " + why; }

// The whole word must be a number that fits 32 bits. "-1" is refused as well, because strtoull
// wraps it to the largest 64-bit value, which fails the range test.
bool number(const std::string& s, std::uint32_t* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(s.c_str(), &end, 0);
  if (*end != 0 || v > 0xffffffffull) return false;
  *out = static_cast<std::uint32_t>(v);
  return true;
}

// Splits at any run of white space, so a file name containing a space cannot be given.
std::vector<std::string> words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> w;
  for (std::string x; in >> x;) w.push_back(x);
  return w;
}

bool write_bytes(const std::string& path, const std::vector<std::uint8_t>& b) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  // An empty vector skips fwrite() and counts as success, leaving an empty file.
  const bool ok = b.empty() || std::fwrite(b.data(), 1, b.size(), f) == b.size();
  return std::fclose(f) == 0 && ok;
}

std::string hex(std::uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08x", v);
  return b;
}

}  // namespace

// Serves two command families: `what` equal to "descriptor" is handled first, and any other value
// is taken as a download command whose first word picks the action.
std::string Control::usbdl_command(board::UsbHost& host, const std::string& what, const std::string& args) {
  const std::vector<std::string> w = words(args);
  if (what == "descriptor") {
    // The limits checked below match the field widths of the request, so the narrowing casts lose
    // nothing: 255 for type and index, 0xffff for length.
    std::uint32_t type = 0, index = 0, length = 0;
    if (w.size() != 4 || !number(w[0], &type) || !number(w[1], &index) || !number(w[2], &length) || type > 255 ||
        index > 255 || length > 0xffff)
      return error("usage: usb descriptor TYPE INDEX LENGTH FILE");
    const board::UsbHost::Result r = host.get_descriptor(
        static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(index), static_cast<std::uint16_t>(length));
    if (!r.ok())
      return error(std::string("usb descriptor: ") + (r.timed_out ? "no answer" : sim::usb_result_name(r.r)));
    if (!write_bytes(w[3], r.data)) return error("usb descriptor: cannot write " + w[3]);
    // Counts the bytes that came, which can be fewer than LENGTH, as a device may answer with a
    // shorter descriptor.
    return "ok " + std::to_string(r.data.size());
  }
  const std::string usage = "usage: usb dl cmd N [P1..P4] | usb dl recv FILE [CRC] | usb dl send LENGTH FILE";
  if (w.empty()) return error(usage);
  // Separates a failed exchange, an error with the host's reason, from a completed one, which is
  // "ok" even when the status is not zero. Callers build `more` beforehand; it is dropped on
  // failure.
  auto answer = [&](const board::UsbHost::DlReply& d, const std::string& more) {
    if (!d.ok) return error("usb dl " + w[0] + ": " + host.error());
    return "ok " + std::to_string(d.status) + more;
  };
  if (w[0] == "cmd") {
    std::uint32_t cmd = 0;
    std::vector<std::uint32_t> p;
    // Two to six words: "cmd", the number and up to four parameters.
    if (w.size() < 2 || w.size() > 6 || !number(w[1], &cmd)) return error(usage);
    for (std::size_t i = 2; i < w.size(); ++i) {
      std::uint32_t v = 0;
      if (!number(w[i], &v)) return error(usage);
      p.push_back(v);
    }
    // Refused here because this path sends a command block with no data phase.
    if (cmd == 1 || cmd == 3) return error("usb dl cmd: commands 1 and 3 carry data: usb dl recv|send");
    const board::UsbHost::DlReply d = host.dl_command(cmd, p);
    return answer(d, " " + hex(d.word2) + " " + hex(d.word3));
  }
  if (w[0] == "recv") {
    if (w.size() < 2 || w.size() > 3) return error(usage);
    std::ifstream f(w[1], std::ios::binary);
    if (!f) return error("usb dl recv: no such file: " + w[1]);
    const std::vector<std::uint8_t> data{std::istreambuf_iterator<char>(f), {}};
    std::uint32_t crc = codehead::crc32(data.data(), data.size());
    // A given CRC replaces the computed one without being compared to it, so a deliberately wrong
    // value reaches the boot loader.
    if (w.size() == 3 && !number(w[2], &crc)) return error(usage);
    return answer(host.dl_receive(data, crc), "");
  }
  if (w[0] == "send") {
    std::uint32_t length = 0;
    if (w.size() != 3 || !number(w[1], &length)) return error(usage);
    std::vector<std::uint8_t> data;
    const board::UsbHost::DlReply d = host.dl_send(length, &data);
    // Written only after a completed exchange, so a failed one does not truncate an existing FILE.
    if (d.ok && !write_bytes(w[2], data)) return error("usb dl send: cannot write " + w[2]);
    // Computed here over the received bytes, not reported by the device, so it can be compared
    // with the CRC of the expected data.
    return answer(d, " " + hex(codehead::crc32(data.data(), data.size())));
  }
  return error(usage);
}

}  // namespace simprog
