// The kernel log: one formatted line per call.
#pragma once

// Formats the line and logs it (CR LF appended); returns the number of
// characters formatted.
int printk(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
