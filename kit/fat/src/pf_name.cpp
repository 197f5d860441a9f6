// Names: conversion between byte names (in the installed code set) and
// UTF-16, case folding, the DOS '*' / '?' match, long-name rules, 8.3 short
// forms with the NT lower-case flags, "~N" aliases and path splitting.
#include <cstring>

#include "kit/fat/src/pf_core.h"

namespace pfk {

namespace {

// The installed code set, shared by all conversions here. Null, or a null callback inside it,
// selects the built-in fallback at each use.
const pf_code_set* g_cs = nullptr;

// Converts one unit to one or two OEM bytes, returning the first and putting the length in len.
// The callback reports its byte count in the upper 16 bits of its result, and anything other than
// 2 is taken as one byte.
uint8_t to_oem(char16_t u, uint8_t out[2], int* len) {
  if (g_cs && g_cs->unicode_to_oem) {
    uint16_t unit = u;
    uint32_t cnt = g_cs->unicode_to_oem(&unit, out);
    *len = (cnt >> 16) == 2 ? 2 : 1;
    return out[0];
  }
  // Without a code set the OEM set of short names is ASCII: other letters
  // have no byte that every system reads alike.
  out[0] = u < 0x80 ? static_cast<uint8_t>(u) : '_';
  out[1] = 0;
  *len = 1;
  return out[0];
}

// Tells whether a byte may stand in a stored short name. Lower-case ASCII is refused, so callers
// fold first. Bytes from 0x80 up pass, since they belong to the code set.
bool sfn_byte_ok(uint8_t b) {
  if (b >= 0x80) return true;
  if ((b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9')) return true;
  // strchr also finds the terminating zero of its string, so a zero byte needs its own test.
  return std::strchr("!#$%&'()-@^_`{}~", b) != nullptr && b != 0;
}

int oem_width(const uint8_t* p) {
  if (g_cs && g_cs->oem_char_width) {
    int w = g_cs->oem_char_width(p);
    // Forcing the width to 1 or 2 guarantees that a loop stepping by it, as in alias_tail, moves
    // forward.
    return w == 2 ? 2 : 1;
  }
  return 1;
}

// A unit is lower case when folding changes it, so this follows kCaseRuns and leaves digits and
// signs out.
bool is_lower(char16_t c) { return upcase(c) != c; }
// 0xD7 is the multiplication sign, which sits among the Latin-1 capitals but has no case.
bool is_upper(char16_t c) { return (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7); }

// Appends the OEM bytes of one unit to dst (at most cap bytes); false when it
// does not fit. lossy is set when the unit has no OEM form.
bool put_oem(char16_t u, uint8_t* dst, int* n, int cap, bool* lossy) {
  uint8_t b[2];
  int len = 0;
  to_oem(u, b, &len);
  if (b[0] == '_' && u != u'_') *lossy = true;
  // The length is checked before anything is stored, so a two-byte character is never cut in half
  // at the end of a field.
  if (*n + len > cap) return false;
  for (int i = 0; i < len; ++i) dst[(*n)++] = b[i];
  return true;
}

}  // namespace

// Only the pointer is kept, so the code set must outlive its use here. Passing null goes back to
// the built-in rules.
void name_set_code_set(const pf_code_set* cs) { g_cs = cs; }

u16str bytes_to_u16(const char* s) {
  u16str out;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(s);
  // Input stops at PF_MAX_PATH + 2 units. That bounds the work but leaves an overlong path too
  // long, so split_path refuses it instead of accepting a shortened one.
  while (*p && out.size() <= PF_MAX_PATH + 1) {
    if (g_cs && g_cs->oem_to_unicode) {
      uint16_t u = 0;
      uint32_t cnt = g_cs->oem_to_unicode(p, &u);
      out.push_back(static_cast<char16_t>(u));
      // A two-byte step is taken only if the second byte is not the terminator. A lead byte at the
      // very end would otherwise carry p past the string.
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
    if (!g_cs || !g_cs->unicode_to_oem) {  // byte names: Latin-1 by default
      // Latin-1 mirrors the fallback of bytes_to_u16, so units below 0x100 survive a round trip.
      // to_oem is stricter and keeps only ASCII, because its bytes go into short names.
      b[0] = u < 0x100 ? static_cast<uint8_t>(u) : '_';
      len = 1;
    } else {
      to_oem(u, b, &len);
    }
    out.append(reinterpret_cast<char*>(b), len);
  }
  return out;
}

namespace {

// Unicode's simple upper-case mappings of the 16-bit range as runs: the
// units first..last (every one, or every second one) map to unit + delta.
struct CaseRun {
  uint16_t first, last;
  int32_t delta;
  uint8_t step;
};
// Runs must stay sorted by first and must not overlap, because upcase looks at just one candidate
// run found by binary search.
constexpr CaseRun kCaseRuns[] = {
    {0x0061, 0x007A, -32, 1},    {0x00B5, 0x00B5, 743, 1},   {0x00E0, 0x00F6, -32, 1},    {0x00F8, 0x00FE, -32, 1},
    {0x00FF, 0x00FF, 121, 1},    {0x0101, 0x012F, -1, 2},    {0x0131, 0x0131, -232, 1},   {0x0133, 0x0137, -1, 2},
    {0x013A, 0x0148, -1, 2},     {0x014B, 0x0177, -1, 2},    {0x017A, 0x017E, -1, 2},     {0x017F, 0x017F, -300, 1},
    {0x0180, 0x0180, 195, 1},    {0x0183, 0x0185, -1, 2},    {0x0188, 0x0188, -1, 1},     {0x018C, 0x018C, -1, 1},
    {0x0192, 0x0192, -1, 1},     {0x0195, 0x0195, 97, 1},    {0x0199, 0x0199, -1, 1},     {0x019A, 0x019A, 163, 1},
    {0x019E, 0x019E, 130, 1},    {0x01A1, 0x01A5, -1, 2},    {0x01A8, 0x01A8, -1, 1},     {0x01AD, 0x01AD, -1, 1},
    {0x01B0, 0x01B0, -1, 1},     {0x01B4, 0x01B6, -1, 2},    {0x01B9, 0x01B9, -1, 1},     {0x01BD, 0x01BD, -1, 1},
    {0x01BF, 0x01BF, 56, 1},     {0x01C5, 0x01C5, -1, 1},    {0x01C6, 0x01C6, -2, 1},     {0x01C8, 0x01C8, -1, 1},
    {0x01C9, 0x01C9, -2, 1},     {0x01CB, 0x01CB, -1, 1},    {0x01CC, 0x01CC, -2, 1},     {0x01CE, 0x01DC, -1, 2},
    {0x01DD, 0x01DD, -79, 1},    {0x01DF, 0x01EF, -1, 2},    {0x01F2, 0x01F2, -1, 1},     {0x01F3, 0x01F3, -2, 1},
    {0x01F5, 0x01F5, -1, 1},     {0x01F9, 0x021F, -1, 2},    {0x0223, 0x0233, -1, 2},     {0x023C, 0x023C, -1, 1},
    {0x023F, 0x0240, 10815, 1},  {0x0242, 0x0242, -1, 1},    {0x0247, 0x024F, -1, 2},     {0x0250, 0x0250, 10783, 1},
    {0x0251, 0x0251, 10780, 1},  {0x0252, 0x0252, 10782, 1}, {0x0253, 0x0253, -210, 1},   {0x0254, 0x0254, -206, 1},
    {0x0256, 0x0257, -205, 1},   {0x0259, 0x0259, -202, 1},  {0x025B, 0x025B, -203, 1},   {0x025C, 0x025C, 42319, 1},
    {0x0260, 0x0260, -205, 1},   {0x0261, 0x0261, 42315, 1}, {0x0263, 0x0263, -207, 1},   {0x0265, 0x0265, 42280, 1},
    {0x0266, 0x0266, 42308, 1},  {0x0268, 0x0268, -209, 1},  {0x0269, 0x0269, -211, 1},   {0x026A, 0x026A, 42308, 1},
    {0x026B, 0x026B, 10743, 1},  {0x026C, 0x026C, 42305, 1}, {0x026F, 0x026F, -211, 1},   {0x0271, 0x0271, 10749, 1},
    {0x0272, 0x0272, -213, 1},   {0x0275, 0x0275, -214, 1},  {0x027D, 0x027D, 10727, 1},  {0x0280, 0x0280, -218, 1},
    {0x0282, 0x0282, 42307, 1},  {0x0283, 0x0283, -218, 1},  {0x0287, 0x0287, 42282, 1},  {0x0288, 0x0288, -218, 1},
    {0x0289, 0x0289, -69, 1},    {0x028A, 0x028B, -217, 1},  {0x028C, 0x028C, -71, 1},    {0x0292, 0x0292, -219, 1},
    {0x029D, 0x029D, 42261, 1},  {0x029E, 0x029E, 42258, 1}, {0x0345, 0x0345, 84, 1},     {0x0371, 0x0373, -1, 2},
    {0x0377, 0x0377, -1, 1},     {0x037B, 0x037D, 130, 1},   {0x03AC, 0x03AC, -38, 1},    {0x03AD, 0x03AF, -37, 1},
    {0x03B1, 0x03C1, -32, 1},    {0x03C2, 0x03C2, -31, 1},   {0x03C3, 0x03CB, -32, 1},    {0x03CC, 0x03CC, -64, 1},
    {0x03CD, 0x03CE, -63, 1},    {0x03D0, 0x03D0, -62, 1},   {0x03D1, 0x03D1, -57, 1},    {0x03D5, 0x03D5, -47, 1},
    {0x03D6, 0x03D6, -54, 1},    {0x03D7, 0x03D7, -8, 1},    {0x03D9, 0x03EF, -1, 2},     {0x03F0, 0x03F0, -86, 1},
    {0x03F1, 0x03F1, -80, 1},    {0x03F2, 0x03F2, 7, 1},     {0x03F3, 0x03F3, -116, 1},   {0x03F5, 0x03F5, -96, 1},
    {0x03F8, 0x03F8, -1, 1},     {0x03FB, 0x03FB, -1, 1},    {0x0430, 0x044F, -32, 1},    {0x0450, 0x045F, -80, 1},
    {0x0461, 0x0481, -1, 2},     {0x048B, 0x04BF, -1, 2},    {0x04C2, 0x04CE, -1, 2},     {0x04CF, 0x04CF, -15, 1},
    {0x04D1, 0x052F, -1, 2},     {0x0561, 0x0586, -48, 1},   {0x10D0, 0x10FA, 3008, 1},   {0x10FD, 0x10FF, 3008, 1},
    {0x13F8, 0x13FD, -8, 1},     {0x1C80, 0x1C80, -6254, 1}, {0x1C81, 0x1C81, -6253, 1},  {0x1C82, 0x1C82, -6244, 1},
    {0x1C83, 0x1C84, -6242, 1},  {0x1C85, 0x1C85, -6243, 1}, {0x1C86, 0x1C86, -6236, 1},  {0x1C87, 0x1C87, -6181, 1},
    {0x1C88, 0x1C88, 35266, 1},  {0x1D79, 0x1D79, 35332, 1}, {0x1D7D, 0x1D7D, 3814, 1},   {0x1D8E, 0x1D8E, 35384, 1},
    {0x1E01, 0x1E95, -1, 2},     {0x1E9B, 0x1E9B, -59, 1},   {0x1EA1, 0x1EFF, -1, 2},     {0x1F00, 0x1F07, 8, 1},
    {0x1F10, 0x1F15, 8, 1},      {0x1F20, 0x1F27, 8, 1},     {0x1F30, 0x1F37, 8, 1},      {0x1F40, 0x1F45, 8, 1},
    {0x1F51, 0x1F57, 8, 2},      {0x1F60, 0x1F67, 8, 1},     {0x1F70, 0x1F71, 74, 1},     {0x1F72, 0x1F75, 86, 1},
    {0x1F76, 0x1F77, 100, 1},    {0x1F78, 0x1F79, 128, 1},   {0x1F7A, 0x1F7B, 112, 1},    {0x1F7C, 0x1F7D, 126, 1},
    {0x1FB0, 0x1FB1, 8, 1},      {0x1FBE, 0x1FBE, -7205, 1}, {0x1FD0, 0x1FD1, 8, 1},      {0x1FE0, 0x1FE1, 8, 1},
    {0x1FE5, 0x1FE5, 7, 1},      {0x214E, 0x214E, -28, 1},   {0x2170, 0x217F, -16, 1},    {0x2184, 0x2184, -1, 1},
    {0x24D0, 0x24E9, -26, 1},    {0x2C30, 0x2C5F, -48, 1},   {0x2C61, 0x2C61, -1, 1},     {0x2C65, 0x2C65, -10795, 1},
    {0x2C66, 0x2C66, -10792, 1}, {0x2C68, 0x2C6C, -1, 2},    {0x2C73, 0x2C73, -1, 1},     {0x2C76, 0x2C76, -1, 1},
    {0x2C81, 0x2CE3, -1, 2},     {0x2CEC, 0x2CEE, -1, 2},    {0x2CF3, 0x2CF3, -1, 1},     {0x2D00, 0x2D25, -7264, 1},
    {0x2D27, 0x2D27, -7264, 1},  {0x2D2D, 0x2D2D, -7264, 1}, {0xA641, 0xA66D, -1, 2},     {0xA681, 0xA69B, -1, 2},
    {0xA723, 0xA72F, -1, 2},     {0xA733, 0xA76F, -1, 2},    {0xA77A, 0xA77C, -1, 2},     {0xA77F, 0xA787, -1, 2},
    {0xA78C, 0xA78C, -1, 1},     {0xA791, 0xA793, -1, 2},    {0xA794, 0xA794, 48, 1},     {0xA797, 0xA7A9, -1, 2},
    {0xA7B5, 0xA7C3, -1, 2},     {0xA7C8, 0xA7CA, -1, 2},    {0xA7D1, 0xA7D1, -1, 1},     {0xA7D7, 0xA7D9, -1, 2},
    {0xA7F6, 0xA7F6, -1, 1},     {0xAB53, 0xAB53, -928, 1},  {0xAB70, 0xABBF, -38864, 1}, {0xFF41, 0xFF5A, -32, 1},
};

}  // namespace

// Folds one UTF-16 unit; units without a mapping, surrogates included, come back unchanged. ASCII
// is settled without a search, being the common case.
char16_t upcase(char16_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? static_cast<char16_t>(c - 32) : c;
  size_t lo = 0, hi = sizeof kCaseRuns / sizeof kCaseRuns[0];
  while (lo < hi) {  // the last run starting at or below c
    size_t mid = (lo + hi) / 2;
    if (kCaseRuns[mid].first <= c)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo == 0) return c;
  const CaseRun& r = kCaseRuns[lo - 1];
  // The candidate run may end before c, or c may be a capital between its members. In the run
  // 0x0101..0x012F with step 2, 0x0101 maps to 0x0100, while 0x0102 is at odd offset 1 and is
  // returned as it is.
  if (c > r.last || (c - r.first) % r.step) return c;
  return static_cast<char16_t>(static_cast<int32_t>(c) + r.delta);
}

// Compares without regard to case, unit by unit. Folding never changes the length, so names of
// different sizes differ at once.
bool name_equal(const u16str& a, const u16str& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && upcase(a[i]) != upcase(b[i])) return false;
  return true;
}

bool name_equal(const Vol& v, const u16str& a, const u16str& b) {
  // An exFAT volume brings its own up-case table, which decides equality there. It is used only
  // when it has an entry for all 65536 units, since it is indexed by any unit; otherwise the
  // built-in folding applies.
  if (!v.exfat || v.upcase.size() < 65536) return name_equal(a, b);
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && v.upcase[a[i]] != v.upcase[b[i]]) return false;
  return true;
}

// Matches without recursion by remembering only the latest star. On a mismatch that star takes in
// one more unit and matching resumes behind it. With "a*bc" and "abbc", the star first takes
// nothing, 'c' fails against the second 'b', then the star takes one 'b' and the rest fits.
bool wild_match(const u16str& pat, const u16str& name) {
  // As in DOS, "*.*" means every name, even one without a dot.
  if (pat == u"*.*" || pat == u"*") return true;
  size_t p = 0, n = 0, star = u16str::npos, mark = 0;
  while (n < name.size()) {
    if (p < pat.size() && (pat[p] == u'?' || upcase(pat[p]) == upcase(name[n]))) {
      ++p;
      ++n;
    } else if (p < pat.size() && pat[p] == u'*') {
      star = p++;
      // mark is where the text after the star is being tried; each retry moves it on by one, so
      // the loop must end.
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

// Refuses control codes, the separators that split_path cuts at, the wildcards of wild_match and
// the other characters reserved in Windows names. Everything else passes, including units with no
// OEM form.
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
  // A trailing space or dot is refused, since Windows drops them from names and could not address
  // such an entry normally.
  return last != u' ' && last != u'.';
}

// Succeeds only if the name fits 8.3 without loss, so that sfn and the nt flags alone can restore
// it. "readme.TXT" gives "README  TXT" with kNtLowerBase set, while "ReadMe.txt" fails. On false,
// sfn and nt may be partly filled and must not be used.
bool short_form(const u16str& name, uint8_t sfn[11], uint8_t* nt) {
  std::memset(sfn, ' ', 11);
  *nt = 0;
  size_t dot = name.find(u'.');
  // The dot is implied by the field layout, so there can be at most one and it cannot come first.
  if (dot == 0 || (dot != u16str::npos && name.find(u'.', dot + 1) != u16str::npos)) return false;
  u16str base = name.substr(0, dot), ext = dot == u16str::npos ? u"" : name.substr(dot + 1);
  // "NAME." is refused because an empty extension field reads back as "NAME", without the dot.
  if (base.empty() || (dot != u16str::npos && ext.empty())) return false;
  if (name.find(u' ') != u16str::npos) return false;  // other systems end a short name at a space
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
    // There is a single case flag for each part, so a part with mixed case cannot be recorded.
    if (lo && up) return false;
    if (lo) *nt |= part ? kNtLowerExt : kNtLowerBase;
  }
  for (int i = 0; i < 11; ++i)
    if (sfn[i] != ' ' && !sfn_byte_ok(sfn[i])) return false;
  if (lossy) return false;
  // A first byte equal to the deleted mark would make the entry look free. 0x05 is stored instead,
  // and sfn_to_u16 and sfn_to_bytes turn it back.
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
  // Checks single bytes only: '+' becomes '_', while a two-byte character is kept whole, whatever
  // its second byte is.
  if (len == 1 && !sfn_byte_ok(tmp[0])) c = u'_';
  put_oem(upcase(c), dst, n, cap, &lossy);
}

}  // namespace

// Builds the 11 space-padded bytes to which alias_tail adds a number. Spaces and extra dots are
// dropped and the last dot starts the extension, so "My Long File.tar.gz" gives base "MYLONGFI"
// and extension "GZ".
void alias_basis(const u16str& name, uint8_t basis[11]) {
  std::memset(basis, ' ', 11);
  size_t last_dot = name.rfind(u'.');
  size_t start = 0;
  while (start < name.size() && (name[start] == u'.' || name[start] == u' ')) ++start;
  // A last dot within the leading dots starts no extension: ".profile" becomes the base "PROFILE".
  if (last_dot != u16str::npos && last_dot < start) last_dot = u16str::npos;
  int n = 0;
  for (size_t i = start; i < name.size() && i != last_dot && n < 8; ++i)
    if (name[i] != u' ' && name[i] != u'.') alias_put(name[i], basis, &n, 8);
  // The base must not be blank, so a name of nothing but dots and spaces gets "_".
  if (n == 0) basis[n++] = '_';
  n = 0;
  size_t from = last_dot == u16str::npos ? name.size() : last_dot + 1;
  for (size_t i = from; i < name.size() && n < 3; ++i)
    if (name[i] != u' ') alias_put(name[i], basis + 8, &n, 3);
  if (basis[0] == kDeleted) basis[0] = 0x05;
}

// Puts "~num" behind the base and shortens the base where needed, leaving the extension alone.
// "MYLONGFI" becomes "MYLONG~1" for 1 and "MYLON~12" for 12. num may have at most seven digits, or
// the tail would not fit in eight bytes.
void alias_tail(uint8_t sfn[11], uint32_t num) {
  char tail[12];
  int tl = std::snprintf(tail, sizeof tail, "~%u", static_cast<unsigned>(num));
  int len = 0;
  while (len < 8 && sfn[len] != ' ') ++len;
  int keep = 0;
  while (keep < len) {
    int w = oem_width(sfn + keep);
    // Stepping by whole characters keeps a two-byte character from being split; the tail then
    // starts one byte earlier and the gap is blank.
    if (keep + w > 8 - tl) break;
    keep += w;
  }
  std::memset(sfn + keep, ' ', 8 - keep);
  std::memcpy(sfn + keep, tail, tl);
}

// Rotates the sum right by one bit and adds the next byte, modulo 256: a sum of 0x01 followed by
// 0x41 gives 0x80 + 0x41 = 0xC1. Long-name entries carry this value to tie them to their short
// entry, so it must be taken over the bytes exactly as stored.
uint8_t lfn_checksum(const uint8_t sfn[11]) {
  uint8_t sum = 0;
  for (int i = 0; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + sfn[i]);
  return sum;
}

// Takes a raw directory entry, not just the 11 name bytes, because the case flags are read from
// byte 12. Only trailing spaces are cut. "README  TXT" with kNtLowerExt set reads back as
// "README.txt".
u16str sfn_to_u16(const uint8_t* raw) {
  u16str out;
  for (int part = 0; part < 2; ++part) {
    int from = part ? 8 : 0, to = part ? 11 : 8;
    while (to > from && raw[to - 1] == ' ') --to;
    if (part && to > from) out.push_back(u'.');
    bool lower = raw[12] & (part ? kNtLowerExt : kNtLowerBase);
    // Zero filling ends the string for bytes_to_u16; a part has at most 8 bytes, so a terminator
    // always remains.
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

// Gives the plain byte form and ignores the case flags. Each part ends at its first space, and 8 +
// 1 + 3 characters plus the terminator fill out exactly at most.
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

// "C:\dir\\file" gives drive 2, absolute true and the parts "dir" and "file". Without a letter,
// drive stays -1. "." and ".." are passed on as ordinary parts. After an error the outputs may be
// only partly set.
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
  // The loop runs one step past the last unit, so the end of the path closes the final part just
  // as a separator would.
  for (; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == u'\\' || path[i] == u'/') {
      // Empty parts are skipped, which absorbs leading, doubled and trailing separators.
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
