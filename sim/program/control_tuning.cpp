// The control commands of the PC tuning tool: the tuning class's command
// blocks, their data phases and replies through the USB host on the cable.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "sim/board/usb_host.h"
#include "sim/board/usb_tuning.h"
#include "sim/program/control.h"

namespace simprog {

namespace {

std::string error(const std::string& why) { return "error: " + why; }

// Base 0 takes decimal, 0x hexadecimal and leading-zero octal: "0x10" gives 16 and "010" gives 8.
// Trailing characters, as in "12k", and values above 32 bits are refused, and then *out keeps its
// old value.
bool number(const std::string& s, std::uint32_t* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(s.c_str(), &end, 0);
  if (*end != 0 || v > 0xffffffffull) return false;
  *out = static_cast<std::uint32_t>(v);
  return true;
}

// Empty pieces are dropped, so repeated separators count as one: "1,,2" split at commas gives "1"
// and "2".
std::vector<std::string> words(const std::string& s, char sep = ' ') {
  std::vector<std::string> w;
  std::istringstream in(s);
  for (std::string x; std::getline(in, x, sep);)
    if (!x.empty()) w.push_back(x);
  return w;
}

// "-" or numbers separated by commas.
bool sizes_of(const std::string& s, std::vector<std::uint32_t>* out) {
  // Succeeds with the list left empty; this is the only way to ask for no sizes, since "," yields
  // no pieces and fails the check at the end.
  if (s == "-") return true;
  for (const std::string& w : words(s, ',')) {
    std::uint32_t v = 0;
    if (!number(w, &v)) return false;
    out->push_back(v);
  }
  return !out->empty() && out->size() <= 0xffff;
}

// "-" or transfers separated by commas: iN (IN of N bytes), oN (OUT).
bool transfers_of(const std::string& s, std::vector<board::TuningHost::Transfer>* out) {
  if (s == "-") return true;
  for (const std::string& w : words(s, ',')) {
    board::TuningHost::Transfer t;
    // The length test comes first, so the letter and at least one character after it exist. "i512"
    // becomes an IN transfer of 512 bytes; "i" alone is refused.
    if (w.size() < 2 || (w[0] != 'i' && w[0] != 'o') || !number(w.substr(1), &t.size)) return false;
    t.in = w[0] == 'i';
    out->push_back(t);
  }
  return !out->empty();
}

bool write_bytes(const std::string& path, const std::vector<std::uint8_t>& b) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = b.empty() || std::fwrite(b.data(), 1, b.size(), f) == b.size();
  // fclose() is called before ok is looked at, so the file is closed even after a short write, and
  // an error while flushing buffered data counts as failure.
  return std::fclose(f) == 0 && ok;
}

std::string hex(std::uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08x", v);
  return b;
}

// The reply as a word: ok, failure, or its two result words.
std::string reply_word(const board::TuningHost::Exchange& e) {
  if (e.reply_ok()) return "ok";
  if (e.reply[1] == 0xffffffffu && e.reply[2] == 16) return "failure";
  return hex(e.reply[1]) + "/" + hex(e.reply[2]);
}

}  // namespace

std::string Control::usbtuning_command(board::UsbHost& usb, const std::string& args) {
  const std::vector<std::string> w = words(args);
  const std::string usage =
      "usage: usb tuning cmd CODE PARAM SIZES TRANSFERS [FILE] | usb tuning again | usb tuning block FILE";
  // Built anew for each command line, so nothing kept in this object lasts from one exchange to
  // the next; only the UsbHost is shared between them.
  board::TuningHost host(usb);
  if (w.empty()) return error(usage);
  if (w[0] == "again") {
    if (w.size() != 1) return error(usage);
    std::array<std::uint32_t, 4> r{};
    if (!host.reply_again(&r)) return error("usb tuning again: " + host.error());
    return "ok " + hex(r[0]) + " " + hex(r[1]) + " " + hex(r[2]) + " " + hex(r[3]);
  }
  if (w[0] == "block") {
    if (w.size() != 2) return error(usage);
    std::ifstream f(w[1], std::ios::binary);
    if (!f) return error("usb tuning block: no such file: " + w[1]);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(f), {}};
    // The bytes go out as the file holds them, with no check of length or content here, so
    // malformed blocks can be tried as well. A missing acknowledgement is therefore a result, "ok
    // none", and not an error.
    const board::TuningHost::Exchange e = host.block(bytes);
    return e.acked ? "ok " + std::to_string(e.status) : "ok none";
  }
  std::uint32_t code = 0, param = 0;
  std::vector<std::uint32_t> sizes;
  std::vector<board::TuningHost::Transfer> transfers;
  // The word count is tested before any w[i] is read, and the parsers fill their outputs as the
  // condition runs. The limit 0xfff fits the three hexadecimal digits of CODE and makes the later
  // cast to 16 bits lossless.
  if (w[0] != "cmd" || w.size() < 5 || w.size() > 6 || !number(w[1], &code) || code > 0xfff || !number(w[2], &param) ||
      !sizes_of(w[3], &sizes) || !transfers_of(w[4], &transfers))
    return error(usage);
  bool any_in = false, any_out = false;
  for (const board::TuningHost::Transfer& t : transfers) (t.in ? any_in : any_out) = true;
  // The single FILE is either the source or the destination, so a mix such as "i64,o64" is refused
  // before anything is sent.
  if (any_in && any_out) return error("usb tuning cmd: one command moves data one way");
  if ((any_in || any_out) && w.size() != 6) return error("usb tuning cmd: the data phases need a FILE");
  std::vector<std::uint8_t> out;
  // The OUT data is read before the command starts, so a missing file leaves the device untouched.
  if (any_out) {
    std::ifstream f(w[5], std::ios::binary);
    if (!f) return error("usb tuning cmd: no such file: " + w[5]);
    out.assign(std::istreambuf_iterator<char>(f), {});
  }
  const board::TuningHost::Exchange e = host.command(static_cast<std::uint16_t>(code), param, sizes, transfers, out);
  if (!e.acked) return error("usb tuning cmd: " + host.error());
  // A refusal is a valid answer from the device, so it is reported as "ok" with its non-zero
  // status, and no file is written.
  if (e.status != 0) return "ok " + std::to_string(e.status);
  // Stored before the reply is checked, so the IN data that did arrive is kept even when the reply
  // never comes.
  if (any_in && !write_bytes(w[5], e.in)) return error("usb tuning cmd: cannot write " + w[5]);
  if (!e.replied) return error("usb tuning cmd: " + host.error());
  return "ok 0 " + reply_word(e) + " " + std::to_string(e.moved);
}

}  // namespace simprog
