// Text helpers (see text.h).
#include "src/base/text.h"

namespace {

int lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

}  // namespace

extern "C" {

int str_nocase_cmp(const char* a, const char* b) {
  const auto* p = reinterpret_cast<const unsigned char*>(a);
  const auto* q = reinterpret_cast<const unsigned char*>(b);
  for (;; ++p, ++q) {
    const int d = lower(*p) - lower(*q);
    if (d != 0 || *p == 0) return d;
  }
}

}  // extern "C"
