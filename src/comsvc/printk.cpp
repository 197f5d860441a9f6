// The kernel log call.
//
// Only the formatting is here yet: the 16 KiB log ring and the print daemon
// that empties it to the console are not there yet, so the line is dropped.
#include "src/comsvc/printk.h"

#include <cstdarg>
#include <cstdio>

int printk(const char* fmt, ...) {
  char line[256];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  return n;
}
