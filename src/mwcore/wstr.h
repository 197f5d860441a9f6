// UTF-16 string and path helpers.
//
// File names, URLs, drive paths and playlist text travel through the
// middleware and the file layer as UTF-16 strings: arrays of 16-bit units
// ended by the unit 0. Units are compared as unsigned numbers; surrogate
// pairs get no special treatment, and lengths and positions count units.
// Widening turns each byte into one unit; narrowing keeps the low byte.
//
// Case folding of the case-insensitive comparisons: a unit above 0x5A ('Z')
// has 0x20 subtracted, so 'a'-'z' meet 'A'-'Z' (and 0x60 meets 0x40, while
// '[' and '{' do not meet).
//
// Nothing here allocates or locks. Only wstr_tok keeps state (one position
// for the whole system: two tasks must not tokenise at once). NULL strings
// are refused only where stated.
#pragma once

#include <cstdint>

int wstr_len(const char16_t* s);                         // units before the terminator
char16_t* wstr_cpy(char16_t* dst, const char16_t* src);  // with terminator; returns dst
// Copies until the source's terminator has been copied or n units have been;
// no terminator or padding at n. Returns the address just past the last
// non-zero unit copied (the copied terminator's address, if any); n <= 0
// copies nothing and returns dst.
char16_t* wstr_ncpy(char16_t* dst, const char16_t* src, int n);
char16_t* wstr_cat(char16_t* dst, const char16_t* src);  // returns dst
// Appends units of src until its terminator has been copied or n units have
// been appended (at least one unit), then terminates; returns dst.
char16_t* wstr_ncat(char16_t* dst, const char16_t* src, int n);

// First / last unit equal to c before the terminator; NULL if none.
const char16_t* wstr_chr(const char16_t* s, char16_t c);
char16_t* wstr_chr(char16_t* s, char16_t c);
const char16_t* wstr_rchr(const char16_t* s, char16_t c);
char16_t* wstr_rchr(char16_t* s, char16_t c);
// First occurrence of the whole needle; NULL if none or the needle is empty.
const char16_t* wstr_str(const char16_t* hay, const char16_t* needle);
char16_t* wstr_str(char16_t* hay, const char16_t* needle);

// Tokeniser: s (or NULL to go on) is cut at the next occurrence of the
// whole delimiter string; returns the token, skipping delimiter units left
// over from a previous cut (so CR LF gives one line per call). Text after
// the last delimiter is not returned; NULL at the end.
char16_t* wstr_tok(char16_t* s, const char16_t* delim);

// Value of the leading '0'-'9' units (no sign; 0 when none; wraps in 32 bits).
int wstr_atoi(const char16_t* s);
// Appends number in decimal: width 0 all digits, width above the length
// with leading '0' units (before a minus sign), width 1..length only the
// last width characters, a negative width nothing. Returns the new length.
int wstr_append_number(char16_t* s, int number, int width);

int wstr_cmp(const char16_t* a, const char16_t* b);          // 0, -1, 1
int wstr_ncmp(const char16_t* a, const char16_t* b, int n);  // n <= 0: no limit
int wstr_casecmp(const char16_t* a, const char16_t* b);
int wstr_ncasecmp(const char16_t* a, const char16_t* b, int n);  // n <= 0: first unit only
// 0 also when one string is a prefix of the other (but an empty string
// against a non-empty one gives -1 or 1).
int wstr_casecmp_prefix(const char16_t* a, const char16_t* b);

int str_to_wstr(const char* src, char16_t* dst);  // widens with terminator; 0
int wstr_to_str(const char16_t* src, char* dst);  // narrows with terminator; 0 (caller sizes dst)

double pow10_double(int index);      // 10^index for 0..7; 0.0 outside
void wstr_print(const char16_t* s);  // narrowed, on the console, one line

// Path helpers, 8-bit and UTF-16 twins (backslash separators).
int path_find_wildcard(const char* s);  // first '*'; -1 none or empty; 0 for NULL
int wpath_find_wildcard(const char16_t* s);
int path_basename_pos(const char* p);  // just after the last '\'; 0 none/NULL/empty
int wpath_basename_pos(const char16_t* p);
int path_no_drive(const char* p);  // 0 when p[1] is ':'; else 1 (also NULL/empty)
int wpath_no_drive(const char16_t* p);

// Rewrites s with every occurrence of pattern replaced (the scan moves one
// character at a time, so callers use one-character patterns). Returns 1
// when something was replaced, 0 when nothing was (s untouched), -1 when the
// result would not fit in capacity bytes (terminator included) or in the
// 256-byte work buffer (s untouched).
int str_replace_all(char* s, int capacity, const char* pattern, const char* replacement);
