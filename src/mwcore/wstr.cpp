// UTF-16 string and path helpers.
#include "src/mwcore/wstr.h"

#include <cstdio>
#include <cstring>

#include "src/base/printk.h"

namespace {

// Kept position of wstr_tok.
char16_t* tok_next = nullptr;

// Case folding of the case-insensitive comparisons.
constexpr unsigned fold(char16_t u) { return u > 0x5a ? static_cast<unsigned>(u) - 0x20u : u; }

constexpr int sign_of(unsigned a, unsigned b) { return a > b ? 1 : -1; }

// Empty-string rules shared by the case-insensitive comparisons: sets *r
// and returns true when one of the strings is empty.
bool empty_rule(const char16_t* a, const char16_t* b, int* r) {
  if (a[0] == 0 && b[0] == 0) {
    *r = 0;
  } else if (a[0] == 0) {
    *r = -1;
  } else if (b[0] == 0) {
    *r = 1;
  } else {
    return false;
  }
  return true;
}

bool unit_in(char16_t u, const char16_t* set) {
  for (; *set != 0; ++set)
    if (*set == u) return true;
  return false;
}

}  // namespace

int wstr_len(const char16_t* s) {
  int n = 0;
  while (s[n] != 0) ++n;
  return n;
}

char16_t* wstr_cpy(char16_t* dst, const char16_t* src) {
  int i = 0;
  do {
    dst[i] = src[i];
  } while (src[i++] != 0);
  return dst;
}

char16_t* wstr_ncpy(char16_t* dst, const char16_t* src, int n) {
  char16_t* end = dst;
  for (int i = 0; i < n; ++i) {
    dst[i] = src[i];
    if (src[i] == 0) break;
    end = dst + i + 1;
  }
  return end;
}

char16_t* wstr_cat(char16_t* dst, const char16_t* src) {
  wstr_cpy(dst + wstr_len(dst), src);
  return dst;
}

char16_t* wstr_ncat(char16_t* dst, const char16_t* src, int n) {
  char16_t* p = dst + wstr_len(dst);
  int i = 0;
  do {
    p[i] = src[i];
    if (src[i] == 0) return dst;  // the terminator is in place
    ++i;
  } while (i < n);
  p[i] = 0;
  return dst;
}

const char16_t* wstr_chr(const char16_t* s, char16_t c) {
  for (; *s != 0; ++s)
    if (*s == c) return s;
  return nullptr;
}
char16_t* wstr_chr(char16_t* s, char16_t c) {
  return const_cast<char16_t*>(wstr_chr(static_cast<const char16_t*>(s), c));
}

const char16_t* wstr_rchr(const char16_t* s, char16_t c) {
  const char16_t* last = nullptr;
  for (; *s != 0; ++s)
    if (*s == c) last = s;
  return last;
}
char16_t* wstr_rchr(char16_t* s, char16_t c) {
  return const_cast<char16_t*>(wstr_rchr(static_cast<const char16_t*>(s), c));
}

const char16_t* wstr_str(const char16_t* hay, const char16_t* needle) {
  if (needle[0] == 0) return nullptr;
  for (; *hay != 0; ++hay) {
    int i = 0;
    while (needle[i] != 0 && hay[i] == needle[i]) ++i;
    if (needle[i] == 0) return hay;
  }
  return nullptr;
}
char16_t* wstr_str(char16_t* hay, const char16_t* needle) {
  return const_cast<char16_t*>(wstr_str(static_cast<const char16_t*>(hay), needle));
}

char16_t* wstr_tok(char16_t* s, const char16_t* delim) {
  if (s == nullptr) s = tok_next;
  if (s == nullptr) return nullptr;
  char16_t* at = wstr_str(s, delim);
  if (at == nullptr) {
    tok_next = nullptr;
    return nullptr;
  }
  *at = 0;
  tok_next = at + 1;
  // Skip delimiter units left in front of the token by the previous cut;
  // the cut terminator at `at` stops the skip at the latest.
  int dlen = wstr_len(delim);
  for (int i = 0; i <= dlen; ++i)
    if (!unit_in(s[i], delim)) return s + i;
  tok_next = nullptr;
  return nullptr;
}

int wstr_atoi(const char16_t* s) {
  uint32_t v = 0;
  for (; *s >= u'0' && *s <= u'9'; ++s) v = v * 10u + static_cast<uint32_t>(*s - u'0');
  return static_cast<int>(v);
}

int wstr_append_number(char16_t* s, int number, int width) {
  char text[12];
  int len = std::snprintf(text, sizeof text, "%d", number);
  if (len < 1) {
    printk("Error to convert Number(%d)\n", number);
    return -1;
  }
  char16_t* p = s + wstr_len(s);
  const char* from = text;
  if (width > len) {
    for (int i = 0; i < width - len; ++i) *p++ = u'0';
  } else if (width > 0) {
    from = text + (len - width);
  } else if (width < 0) {
    from = text + len;
  }
  while (*from != 0) *p++ = static_cast<unsigned char>(*from++);
  *p = 0;
  return static_cast<int>(p - s);
}

int wstr_cmp(const char16_t* a, const char16_t* b) {
  for (;; ++a, ++b) {
    if (*a != *b) return sign_of(*a, *b);
    if (*a == 0) return 0;
  }
}

int wstr_ncmp(const char16_t* a, const char16_t* b, int n) {
  for (int i = 0; n <= 0 || i < n; ++i) {
    if (a[i] != b[i]) return sign_of(a[i], b[i]);
    if (a[i] == 0) return 0;
  }
  return 0;
}

int wstr_casecmp(const char16_t* a, const char16_t* b) {
  int r;
  if (empty_rule(a, b, &r)) return r;
  for (;; ++a, ++b) {
    unsigned fa = fold(*a), fb = fold(*b);
    if (fa != fb) return sign_of(fa, fb);
    if (*a == 0) return 0;
  }
}

int wstr_ncasecmp(const char16_t* a, const char16_t* b, int n) {
  int r;
  if (empty_rule(a, b, &r)) return r;
  int i = 0;
  unsigned fa = fold(a[0]), fb = fold(b[0]);
  for (int compared = 1; fa == fb && a[i] != 0 && compared < n; ++compared) {
    ++i;
    fa = fold(a[i]);
    fb = fold(b[i]);
  }
  return fa == fb ? 0 : sign_of(fa, fb);
}

int wstr_casecmp_prefix(const char16_t* a, const char16_t* b) {
  int r;
  if (empty_rule(a, b, &r)) return r;
  for (;; ++a, ++b) {
    unsigned fa = fold(*a), fb = fold(*b);
    if (fa != fb) return (*a == 0 || *b == 0) ? 0 : sign_of(fa, fb);
    if (*a == 0) return 0;
  }
}

int str_to_wstr(const char* src, char16_t* dst) {
  int i = 0;
  do {
    dst[i] = static_cast<unsigned char>(src[i]);
  } while (src[i++] != 0);
  return 0;
}

int wstr_to_str(const char16_t* src, char* dst) {
  int i = 0;
  do {
    dst[i] = static_cast<char>(src[i] & 0xff);
  } while (src[i++] != 0);
  return 0;
}

double pow10_double(int index) {
  static constexpr int32_t kPow10[8] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
  if (index < 0 || index > 7) return 0.0;
  return static_cast<double>(kPow10[index]);
}

void wstr_print(const char16_t* s) {
  char line[128];
  int n = 0;
  for (;; ++s) {
    if (*s == 0 || n == static_cast<int>(sizeof line) - 1) {
      line[n] = 0;
      printk("%s", line);
      if (*s == 0) return;
      n = 0;
    }
    line[n++] = static_cast<char>(*s & 0xff);
  }
}

// ---- Path helpers -------------------------------------------------------------

namespace {

template <class C>
int find_wildcard(const C* s) {
  if (s == nullptr) return 0;
  for (int i = 0; s[i] != 0; ++i)
    if (s[i] == '*') return i;
  return -1;
}

template <class C>
int basename_pos(const C* p) {
  if (p == nullptr) return 0;
  int pos = 0;
  for (int i = 0; p[i] != 0; ++i)
    if (p[i] == '\\') pos = i + 1;
  return pos;
}

template <class C>
int no_drive(const C* p) {
  if (p == nullptr || p[0] == 0) return 1;
  return p[1] == ':' ? 0 : 1;
}

}  // namespace

int path_find_wildcard(const char* s) { return find_wildcard(s); }
int wpath_find_wildcard(const char16_t* s) { return find_wildcard(s); }
int path_basename_pos(const char* p) { return basename_pos(p); }
int wpath_basename_pos(const char16_t* p) { return basename_pos(p); }
int path_no_drive(const char* p) { return no_drive(p); }
int wpath_no_drive(const char16_t* p) { return no_drive(p); }

int str_replace_all(char* s, int capacity, const char* pattern, const char* replacement) {
  char work[256];
  int room = capacity < static_cast<int>(sizeof work) ? capacity : static_cast<int>(sizeof work);
  if (s == nullptr || pattern == nullptr || replacement == nullptr || room < 1) return 0;
  const std::size_t plen = std::strlen(pattern);
  const std::size_t rlen = std::strlen(replacement);
  if (plen == 0) return 0;
  int used = 0;  // characters in work, the terminator not counted
  bool replaced = false;
  bool overflow = false;
  for (const char* p = s; *p != 0; ++p) {
    const char* piece = p;
    std::size_t n = 1;
    if (std::strncmp(p, pattern, plen) == 0) {
      piece = replacement;
      n = rlen;
      replaced = true;
    }
    if (overflow || static_cast<std::size_t>(used) + n >= static_cast<std::size_t>(room)) {
      overflow = true;  // keep scanning only to learn whether anything matched
      continue;
    }
    std::memcpy(work + used, piece, n);
    used += static_cast<int>(n);
  }
  if (replaced && overflow) return -1;
  if (!replaced) return 0;
  work[used] = 0;
  std::memcpy(s, work, static_cast<std::size_t>(used) + 1);
  return 1;
}
