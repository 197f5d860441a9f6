// Text-file helpers (see file_text.h).
#include "src/fio/fs/file_text.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "src/base/app_log.h"

namespace {

// Gives text-file code a stdio-like layer over the file API: 8-bit paths are widened to UTF-16 and
// most calls log and reject a NULL handle. The calling task must be in UTF-16 code mode when a
// path is passed, since the file API reads it by that mode. Line parsing builds up in steps:
// FILEgets reads a line, FILEgettokens splits off the comment and two words, and ParseNextLine
// lowercases those words. The returned pointers lead into the caller's own buffers and last only
// until these are reused.
constexpr uint32_t kCat = 2;
constexpr int kPathUnits = 64;  // 128 bytes: 63 characters and a terminator
constexpr int kPrintBuffer = 512;

// Widens an 8-bit path into a zeroed buffer (longer paths are cut).
void widen(const char* path, uint16_t* out) {
  memset(out, 0, kPathUnits * 2);
  // The cast keeps bytes from 0x80 up from being sign-extended: 0xE9 becomes 0x00E9, not 0xFFE9.
  // The zeroed buffer supplies the terminator, and a NULL path becomes an empty one.
  for (int i = 0; path && path[i] && i < kPathUnits - 1; ++i) out[i] = static_cast<uint8_t>(path[i]);
}

unsigned addr(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

// strtok_r's work on one buffer: the next token of text (NULL when none).
char* next_token(char** cursor) {
  static const char kSep[] = " \r\t\n";
  // Both scans test *p before strchr, because strchr also finds the terminating 0 of kSep and the
  // skipping scan would otherwise run past the end of the text.
  char* p = *cursor;
  while (*p && strchr(kSep, *p)) ++p;
  if (!*p) {
    *cursor = p;
    return nullptr;
  }
  char* start = p;
  while (*p && !strchr(kSep, *p)) ++p;
  // The separator becomes the token's terminator and the cursor moves beyond it. At the end of the
  // text the cursor stays on the 0, so the next call returns NULL.
  if (*p) *p++ = 0;
  *cursor = p;
  return start;
}

}  // namespace

FF_FILE* FILEopen(const char* path, const char* mode) {
  uint16_t w[kPathUnits];
  widen(path, w);
  FF_FILE* f = ff_fopen(w, mode);
  app_dbg_printf(kCat, "ori Filename is %s\n", path ? path : "");
  return f;
}

void FILEclose(FF_FILE* f) {
  if (!f) {
    app_dbg_printf(kCat, "FILEclose() - Bad file handle = 0x%08x", addr(f));
    return;
  }
  ff_fclose(f);
}

uint32_t FILEread(void* buf, uint32_t size, uint32_t count, FF_FILE* f) {
  if (!f) {
    app_dbg_printf(kCat, "FILEread() - Bad file handle = 0x%08x", addr(f));
    return 0;
  }
  return ff_fread(buf, size, count, f);
}

uint32_t FILEwrite(const void* buf, uint32_t size, uint32_t count, FF_FILE* f) {
  return ff_fwrite(buf, size, count, f);
}

// Success is 1 here, while FILEsetpos passes on ff_fseek's 0.
int FILEgetpos(FF_FILE* f, uint32_t* pos) {
  if (!f) {
    app_dbg_printf(kCat, "FILEgetpos() - Bad file handle = 0x%08x", addr(f));
    return -1;
  }
  if (pos) *pos = static_cast<uint32_t>(ff_ftell(f));
  return 1;
}

int FILEsetpos(FF_FILE* f, const uint32_t* pos) {
  if (!f) {
    app_dbg_printf(kCat, "FILEsetpos() - Bad file handle = 0x%08x", addr(f));
    return -1;
  }
  return ff_fseek(f, static_cast<int64_t>(pos ? *pos : 0), 0);
}

// Returns the bytes consumed, newline included, so an empty line gives 1 and only the end of the
// file or a rejected argument gives 0.
int FILEgets(char* buf, int size, FF_FILE* f) {
  if (!f) {
    app_dbg_printf(kCat, "FILEgetpos() - Bad file handle = 0x%08x", addr(f));
    app_dbg_printf(kCat, "FILEgets() - Bad file handle = 0x%08x", addr(f));
    return 0;
  }
  if (size <= 0 || !buf) return 0;
  const int64_t p = ff_ftell(f);
  // Count the line: at most size bytes, up to and including a newline.
  int n = 0;
  while (n < size) {
    char c;
    if (ff_fread(&c, 1, 1, f) != 1) break;
    ++n;
    if (c == '\n' || ff_feof(f) == 1) break;
  }
  // The first pass only measured the line; going back to its start lets a single read fetch
  // exactly n bytes and leaves the position at the next line.
  ff_fseek(f, p, 0);
  const int r = n > 0 ? static_cast<int>(ff_fread(buf, 1, static_cast<uint32_t>(n), f)) : 0;
  // In mid-file the terminator replaces the newline: "ab\n" returns 3 and leaves "ab". At the end
  // of the file it goes after the last byte, so an unterminated last line stays whole and a final
  // newline is kept, which FILEgettokens strips.
  if (r == 0)
    buf[0] = 0;
  else if (ff_feof(f) == 1 && r < size)
    buf[r] = 0;
  else
    buf[r - 1] = 0;
  app_dbg_printf(kCat, "FILEgets pos(%d, %d, %d)\n", static_cast<int>(p), 0, static_cast<int>(ff_ftell(f)));
  return r;
}

int FILEprintf(FF_FILE* f, const char* fmt, ...) {
  if (!f) {
    app_dbg_printf(kCat, "FILEprintf() - Bad file handle = 0x%08x", addr(f));
    return 0;
  }
  char text[kPrintBuffer];
  va_list ap;
  va_start(ap, fmt);
  const int n = vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  app_dbg_printf(kCat, "FILEprintf(buff=%s)", text);
  // Uses the length of the text actually in the buffer, as vsnprintf's n counts the full output
  // and can exceed the 511 characters that fit.
  ff_fwrite(text, 1, static_cast<uint32_t>(strlen(text)), f);
  return n;
}

int FILEfstat(const char* path, FF_STAT* st) {
  uint16_t w[kPathUnits];
  widen(path, w);
  return ff_fstat(w, st);
}

int FILEdelete(const char* path) {
  uint16_t w[kPathUnits];
  widen(path, w);
  FF_STAT st{};
  const int rc = ff_fstat(w, &st);
  app_dbg_printf(kCat, "FILEdelete(%d, %d)", rc, 0);
  // A file of size 0 is treated like a missing one: it is left in place and the result is -1.
  if (rc != 0 || st.size == 0) {
    app_dbg_printf(kCat, "FILEdelete(%s doen't exist)", path ? path : "");
    return -1;
  }
  ff_remove(w);
  app_dbg_printf(kCat, "remove (%s) success!", path);
  return 1;
}

// tokens needs at least size bytes, as the whole line may be copied there. A blank or comment-only
// line returns 0 with both words NULL; on -1 the output pointers are not written.
int FILEgettokens(FF_FILE* f, char* line, char* tokens, int size, char** first, char** second, char** comment) {
  if (FILEgets(line, size, f) == 0) {
    app_dbg_printf(kCat, "FILEgets NULL\n");
    return -1;
  }
  app_dbg_printf(kCat, "ts - ReadLine=%s\n", line);
  const size_t len = strlen(line);
  if (len > 0 && line[len - 1] == '\n') line[len - 1] = 0;
  char* c = strstr(line, "//");
  if (comment) *comment = c;
  // Splitting works on a copy, so line and the comment pointer into it stay intact. "Key 12"
  // followed by a space and a comment gives text = 7 and the words "Key" and "12".
  const size_t text = c ? static_cast<size_t>(c - line) : strlen(line);
  memcpy(tokens, line, text);
  tokens[text] = 0;
  char* cursor = tokens;
  char* t1 = text ? next_token(&cursor) : nullptr;
  char* t2 = t1 ? next_token(&cursor) : nullptr;
  if (first) *first = t1;
  if (second) *second = t2;
  app_dbg_printf(kCat, "ts - tok1=%s tok2=%s\n\n", t1 ? t1 : "NULL", t2 ? t2 : "NULL");
  return 0;
}

int ParseNextLine(FF_FILE* f, char* line, char* tokens, int size, char** first, char** second, char** comment) {
  char* a = nullptr;
  char* b = nullptr;
  const int rc = FILEgettokens(f, line, tokens, size, &a, &b, comment);
  char* words[2] = {a, b};
  // Lowercases in place inside tokens, ASCII letters only, so line and the comment keep their
  // case. Missing words are NULL and are skipped.
  for (char* t : words)
    for (char* p = t; p && *p; ++p)
      if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
  if (first) *first = rc == 0 ? a : nullptr;
  if (second) *second = rc == 0 ? b : nullptr;
  return rc;
}
