/*
 * Puts two file libraries, the pf_ calls of the FAT kit and the ff_ calls of the file API, behind
 * one table of function pointers, so a test written against stor_file_ops runs on either. Handles
 * travel as void* and each adapter casts them back to its own library's type, so a handle must
 * return to the table that opened it. Beside the tables stand helpers for test data, argument
 * parsing, rates and result logs. The random pattern draws on one file-wide generator state, so
 * its bytes depend on every value taken before.
 */
#include "src/comsvc/testcmd/stor_fio.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kernel.h"
#include "kit/fat/include/pf_api.h"
#include "src/base/align_buf.h"
#include "src/base/stopwatch.h"
#include "src/comsvc/shell/shell.h"
#include "src/comsvc/testcmd/stor_fio_int.h"
#include "src/fio/fs/ff.h"
#include "src/fio/fs/fs_glue.h"
#include "src/fio/scardmgr.h"

namespace {

uint32_t g_rand_state = 1u;

// ---- the two file interfaces ------------------------------------------------

void* pf_open(const char* path, const char* mode) { return pf_fopen(path, mode); }
int pf_close(void* f) { return static_cast<int>(pf_fclose(static_cast<pf_file*>(f))); }
// Element size 1 makes the result a byte count, so a partial transfer shows as less than n.
uint32_t pf_read(void* buf, uint32_t n, void* f) { return pf_fread(buf, 1, n, static_cast<pf_file*>(f)); }
uint32_t pf_write(const void* buf, uint32_t n, void* f) { return pf_fwrite(buf, 1, n, static_cast<pf_file*>(f)); }
int pf_rewind(void* f) { return static_cast<int>(pf_fsetpos(static_cast<pf_file*>(f), 0)); }
int pf_err(void) { return static_cast<int>(pf_errnum()); }
int pf_mk(const char* path) { return static_cast<int>(pf_mkdir(path)); }
int pf_cd(const char* path) { return static_cast<int>(pf_chdir(path)); }
int pf_rm(const char* path) { return static_cast<int>(pf_remove(path)); }
int pf_dev(char letter, stor_dev* d) {
  pf_dev_inf dev;
  const int r = static_cast<int>(pf_getdev(letter, &dev));
  if (r != 0) return r;
  d->empty_clusters = dev.empty_clusters;
  d->bytes_per_sector = dev.bytes_per_sector;
  d->sectors_per_cluster = dev.sectors_per_cluster;
  return 0;
}

void* ff_open(const char* path, const char* mode) { return ff_fopen(path, mode); }
int ff_close(void* f) { return ff_fclose(static_cast<FF_FILE*>(f)); }
uint32_t ff_read(void* buf, uint32_t n, void* f) { return ff_fread(buf, 1, n, static_cast<FF_FILE*>(f)); }
uint32_t ff_write(const void* buf, uint32_t n, void* f) { return ff_fwrite(buf, 1, n, static_cast<FF_FILE*>(f)); }
int ff_rewind(void* f) { return ff_fseek(static_cast<FF_FILE*>(f), 0, 0); }
int ff_err(void) {
  int code = 0;
  ff_get_last_error(&code, nullptr);
  // The kit's error number stands in when the file API reports code 0.
  return code != 0 ? code : pf_errnum();
}
int ff_dev(char letter, stor_dev* d) {
  FF_DEVINFO dev;
  const int r = ff_getdev(letter, &dev);
  if (r != 0) return r;
  d->empty_clusters = dev.empty_clusters;
  d->bytes_per_sector = dev.bytes_per_sector;
  d->sectors_per_cluster = dev.sectors_per_cluster;
  return 0;
}
int ff_mk(const char* path) { return ff_mkdir(path); }
int ff_cd(const char* path) { return ff_chdir(path); }
int ff_rm(const char* path) { return ff_remove(path); }

}  // namespace

// Entries are positional: mkdir, chdir and remove share one signature, so swapping them would
// still compile. The seek message here takes an int; the ff one takes no argument.
const stor_file_ops stor_pf_ops = {
    pf_open, pf_close, pf_read, pf_write, pf_rewind, pf_mk, pf_cd, pf_rm, pf_err, pf_dev, "fseek failed (%d)\n"};
const stor_file_ops stor_ff_ops = {ff_open, ff_close, ff_read, ff_write, ff_rewind,          ff_mk,
                                   ff_cd,   ff_rm,    ff_err,  ff_dev,   "ff_fseek failed\n"};

extern "C" uint32_t stor_rand(void) {
  // Unsigned wrap plus the mask gives arithmetic modulo 2^31. From state 1 the next value is
  // 1103527590, whose pattern byte is 126.
  g_rand_state = (g_rand_state * 1103515245u + 12345u) & 0x7fffffffu;
  return g_rand_state;
}

extern "C" void stor_rand_seed(uint32_t seed) { g_rand_state = seed; }

void stor_fill_pattern(uint8_t* buf, uint32_t n) {
  // Dividing by 256 drops the low bits, which repeat after few steps in such a generator (bit 0
  // merely alternates).
  for (uint32_t i = 0; i < n; ++i) buf[i] = static_cast<uint8_t>((stor_rand() / 256u) % 256u);
}

int stor_slot_of(const char* word) {
  if (!word) return -1;
  const char c = word[0];
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= 'A' && c <= 'Z') return c - 'A';
  return -1;
}

bool stor_slot_present(int slot) {
  scardmgr_status st;
  memset(&st, 0, sizeof st);
  return scardmgr_get_status(slot, &st) >= 0 && st.present != 0;
}

// Slot 1 is drive letter b. A slot of -1 passes here, so the letter has to be checked first.
bool stor_slot_testable(int slot) { return slot != 1; }

bool stor_parse_u32(const char* s, uint32_t* out) {
  if (!s || !*s) return false;
  char* end = nullptr;
  const unsigned long long v = strtoull(s, &end, 0);
  // Trailing characters fail on *end. The minus test is needed because strtoull negates:
  // -18446744073709551615 would otherwise come back as 1.
  if (*end != '\0' || v > 0xffffffffull || s[0] == '-') return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

double stor_mbit_per_s(uint64_t bytes, uint32_t ms) {
  const double sec = ms / 1000.0;
  // The integer division drops a partial Mbit: 1000000 bytes in 500 ms count as 7 Mbit, giving
  // 14.0.
  const double mbit = static_cast<double>(bytes / 131072u);
  return sec > 0.0 ? mbit / sec : 0.0;
}

int stor_write_text(char letter, const char* name, const char* text, uint32_t len) {
  char path[32];
  snprintf(path, sizeof path, "%c:\\%s", letter, name);
  pf_file* f = pf_fopen(path, "w");
  if (!f) {
    test_printf("fopen failed (%d)\n", static_cast<int>(pf_errnum()));
    return -1;
  }
  // With len 0 the write is skipped and an empty file remains.
  if (len && pf_fwrite(text, 1, len, f) != len) test_printf("fwrite failed (%d)\n", static_cast<int>(pf_errnum()));
  pf_fclose(f);
  return 0;
}

void stor_log_init(stor_log* log) {
  log->len = 0;
  if (log->text && log->cap) log->text[0] = '\0';
}

void stor_log_add(stor_log* log, int mb, double wr, double rd) {
  if (!log->text || log->len + 1 >= log->cap) return;
  const int n = snprintf(log->text + log->len, log->cap - log->len, "%d,%f,%f\n", mb, wr, rd);
  // snprintf returns the untruncated length, so a cut row sets len to cap - 1, the terminator's
  // place. With cap 16, a 22-character row leaves len at 15 and later rows are refused above.
  if (n > 0) log->len = (log->len + static_cast<uint32_t>(n) < log->cap) ? log->len + n : log->cap - 1;
}
