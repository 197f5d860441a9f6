// Names: conversion between byte names (in the installed code set) and
// UTF-16, case folding, the DOS '*' / '?' match, long-name rules, 8.3 short
// forms with the NT lower-case flags, "~N" aliases and path splitting.
#include <cstring>

#include "kit/fat/src/pf_core.h"

namespace pfk {

namespace {

const pf_code_set* g_cs = nullptr;

uint8_t to_oem(char16_t u, uint8_t out[2], int* len) {
  if (g_cs && g_cs->unicode_to_oem) {
    uint16_t unit = u;
    uint32_t cnt = g_cs->unicode_to_oem(&unit, out);
    *len = (cnt >> 16) == 2 ? 2 : 1;
    return out[0];
  }
  out[0] = u < 0x100 ? static_cast<uint8_t>(u) : '_';
  out[1] = 0;
  *len = 1;
  return out[0];
}

bool sfn_byte_ok(uint8_t b) {
  if (b >= 0x80) return true;
  if ((b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9')) return true;
  return std::strchr("!#$%&'()-@^_`{}~", b) != nullptr && b != 0;
}

int oem_width(const uint8_t* p) {
  if (g_cs && g_cs->oem_char_width) {
    int w = g_cs->oem_char_width(p);
    return w == 2 ? 2 : 1;
  }
  return 1;
}

bool is_lower(char16_t c) { return upcase(c) != c; }
bool is_upper(char16_t c) { return (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7); }

// Appends the OEM bytes of one unit to dst (at most cap bytes); false when it
// does not fit. lossy is set when the unit has no OEM form.
bool put_oem(char16_t u, uint8_t* dst, int* n, int cap, bool* lossy) {
  uint8_t b[2];
  int len = 0;
  to_oem(u, b, &len);
  if (b[0] == '_' && u != u'_') *lossy = true;
  if (*n + len > cap) return false;
  for (int i = 0; i < len; ++i) dst[(*n)++] = b[i];
  return true;
}

}  // namespace

void name_set_code_set(const pf_code_set* cs) { g_cs = cs; }

u16str bytes_to_u16(const char* s) {
  u16str out;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(s);
  while (*p && out.size() <= PF_MAX_PATH + 1) {
    if (g_cs && g_cs->oem_to_unicode) {
      uint16_t u = 0;
      uint32_t cnt = g_cs->oem_to_unicode(p, &u);
      out.push_back(static_cast<char16_t>(u));
      p += (cnt >> 16) == 2 && p[1] ? 2 : 1;
    } else {
      out.push_back(static_cast<char16_t>(*p++));
    }
  }
  return out;
}

std::string u16_to_bytes(const u16str& s) {
  std::string out;
  for (char16_t u : s) {
    uint8_t b[2];
    int len = 0;
    to_oem(u, b, &len);
    out.append(reinterpret_cast<char*>(b), len);
  }
  return out;
}

char16_t upcase(char16_t c) {
  if (c >= 'a' && c <= 'z') return c - 32;
  if (c < 0xE0) return c;
  if (c <= 0xFE) return c == 0xF7 ? c : c - 32;
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x17F) {
    bool odd_lower = !(c >= 0x139 && c <= 0x148) && !(c >= 0x179 && c <= 0x17E);
    if (odd_lower) return (c & 1) ? c - 1 : c;
    return (c & 1) ? c : c - 1;
  }
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 32;
  if (c >= 0x430 && c <= 0x44F) return c - 32;
  if (c >= 0x450 && c <= 0x45F) return c - 80;
  if (c >= 0xFF41 && c <= 0xFF5A) return c - 32;
  return c;
}

bool name_equal(const u16str& a, const u16str& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (upcase(a[i]) != upcase(b[i])) return false;
  return true;
}

bool wild_match(const u16str& pat, const u16str& name) {
  if (pat == u"*.*" || pat == u"*") return true;
  size_t p = 0, n = 0, star = u16str::npos, mark = 0;
  while (n < name.size()) {
    if (p < pat.size() && (pat[p] == u'?' || upcase(pat[p]) == upcase(name[n]))) {
      ++p;
      ++n;
    } else if (p < pat.size() && pat[p] == u'*') {
      star = p++;
      mark = n;
    } else if (star != u16str::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == u'*') ++p;
  // "NAME.*" also matches "NAME" without an extension, as DOS does.
  if (p + 2 == pat.size() && pat[p] == u'.' && pat[p + 1] == u'*') return true;
  return p == pat.size();
}

bool lfn_char_ok(char16_t c) {
  if (c < 0x20) return false;
  switch (c) {
    case u'"':
    case u'*':
    case u'/':
    case u':':
    case u'<':
    case u'>':
    case u'?':
    case u'\\':
    case u'|': return false;
    default: return true;
  }
}

bool valid_long_name(const u16str& name) {
  if (name.empty() || name.size() > PF_MAX_NAME) return false;
  if (name == u"." || name == u"..") return false;
  for (char16_t c : name)
    if (!lfn_char_ok(c)) return false;
  char16_t last = name.back();
  return last != u' ' && last != u'.';
}

bool short_form(const u16str& name, uint8_t sfn[11], uint8_t* nt) {
  std::memset(sfn, ' ', 11);
  *nt = 0;
  size_t dot = name.find(u'.');
  if (dot == 0 || (dot != u16str::npos && name.find(u'.', dot + 1) != u16str::npos)) return false;
  u16str base = name.substr(0, dot), ext = dot == u16str::npos ? u"" : name.substr(dot + 1);
  if (base.empty() || (dot != u16str::npos && ext.empty())) return false;
  bool lossy = false;
  for (int part = 0; part < 2; ++part) {
    const u16str& s = part ? ext : base;
    bool lo = false, up = false;
    int n = 0;
    for (char16_t c : s) {
      lo |= is_lower(c);
      up |= is_upper(c);
      if (!put_oem(upcase(c), sfn + (part ? 8 : 0), &n, part ? 3 : 8, &lossy)) return false;
    }
    if (lo && up) return false;
    if (lo) *nt |= part ? kNtLowerExt : kNtLowerBase;
  }
  for (int i = 0; i < 11; ++i)
    if (sfn[i] != ' ' && !sfn_byte_ok(sfn[i])) return false;
  if (lossy) return false;
  if (sfn[0] == kDeleted) sfn[0] = 0x05;
  return true;
}

namespace {

// One character of an alias: upper case, '_' for what a short name cannot hold.
void alias_put(char16_t c, uint8_t* dst, int* n, int cap) {
  uint8_t tmp[2];
  int len = 0;
  bool lossy = false;
  to_oem(upcase(c), tmp, &len);
  if (len == 1 && !sfn_byte_ok(tmp[0])) c = u'_';
  put_oem(upcase(c), dst, n, cap, &lossy);
}

}  // namespace

void alias_basis(const u16str& name, uint8_t basis[11]) {
  std::memset(basis, ' ', 11);
  size_t last_dot = name.rfind(u'.');
  size_t start = 0;
  while (start < name.size() && (name[start] == u'.' || name[start] == u' ')) ++start;
  if (last_dot != u16str::npos && last_dot < start) last_dot = u16str::npos;
  int n = 0;
  for (size_t i = start; i < name.size() && i != last_dot && n < 8; ++i)
    if (name[i] != u' ' && name[i] != u'.') alias_put(name[i], basis, &n, 8);
  if (n == 0) basis[n++] = '_';
  n = 0;
  size_t from = last_dot == u16str::npos ? name.size() : last_dot + 1;
  for (size_t i = from; i < name.size() && n < 3; ++i)
    if (name[i] != u' ') alias_put(name[i], basis + 8, &n, 3);
  if (basis[0] == kDeleted) basis[0] = 0x05;
}

void alias_tail(uint8_t sfn[11], uint32_t num) {
  char tail[12];
  int tl = std::snprintf(tail, sizeof tail, "~%u", static_cast<unsigned>(num));
  int len = 0;
  while (len < 8 && sfn[len] != ' ') ++len;
  int keep = 0;
  while (keep < len) {
    int w = oem_width(sfn + keep);
    if (keep + w > 8 - tl) break;
    keep += w;
  }
  std::memset(sfn + keep, ' ', 8 - keep);
  std::memcpy(sfn + keep, tail, tl);
}

uint8_t lfn_checksum(const uint8_t sfn[11]) {
  uint8_t sum = 0;
  for (int i = 0; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + sfn[i]);
  return sum;
}

u16str sfn_to_u16(const uint8_t* raw) {
  u16str out;
  for (int part = 0; part < 2; ++part) {
    int from = part ? 8 : 0, to = part ? 11 : 8;
    while (to > from && raw[to - 1] == ' ') --to;
    if (part && to > from) out.push_back(u'.');
    bool lower = raw[12] & (part ? kNtLowerExt : kNtLowerBase);
    char buf[12] = {};
    int n = 0;
    for (int i = from; i < to; ++i) {
      uint8_t b = raw[i];
      if (i == 0 && b == 0x05) b = kDeleted;
      if (lower && b >= 'A' && b <= 'Z') b = static_cast<uint8_t>(b + 32);
      buf[n++] = static_cast<char>(b);
    }
    out += bytes_to_u16(buf);
  }
  return out;
}

void sfn_to_bytes(const uint8_t* raw, char out[13]) {
  int n = 0;
  for (int i = 0; i < 8 && raw[i] != ' '; ++i)
    out[n++] = static_cast<char>(i == 0 && raw[i] == 0x05 ? kDeleted : raw[i]);
  if (raw[8] != ' ') {
    out[n++] = '.';
    for (int i = 8; i < 11 && raw[i] != ' '; ++i) out[n++] = static_cast<char>(raw[i]);
  }
  out[n] = 0;
}

int split_path(const u16str& path, int* drive, bool* absolute, std::vector<u16str>* parts) {
  if (path.size() > PF_MAX_PATH) return -PF_EINVAL;
  size_t i = 0;
  *drive = -1;
  if (path.size() >= 2 && path[1] == u':') {
    char16_t l = upcase(path[0]);
    if (l < u'A' || l > u'Z') return -PF_EINVAL;
    *drive = l - u'A';
    i = 2;
  }
  *absolute = i < path.size() && (path[i] == u'\\' || path[i] == u'/');
  parts->clear();
  u16str cur;
  for (; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == u'\\' || path[i] == u'/') {
      if (!cur.empty()) {
        if (cur.size() > PF_MAX_NAME) return -PF_EINVAL;
        parts->push_back(cur);
      }
      cur.clear();
    } else {
      cur.push_back(path[i]);
    }
  }
  return 0;
}

}  // namespace pfk
