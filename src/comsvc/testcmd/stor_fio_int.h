// Shared by the file-system bench tests (stor_fio*.cpp, stor_verify.cpp,
// stor_thruput.cpp, stor_fast_ecn.cpp) only.
#pragma once

#include <stdint.h>

// Drive geometry a test needs.
struct stor_dev {
  uint64_t empty_clusters;
  uint32_t bytes_per_sector;
  uint32_t sectors_per_cluster;
};

// One file interface: the FAT kit's calls or the firmware's file API.
struct stor_file_ops {
  void* (*open)(const char* path, const char* mode);  // NULL on failure
  int (*close)(void* f);
  uint32_t (*read)(void* buf, uint32_t n, void* f);  // bytes moved
  uint32_t (*write)(const void* buf, uint32_t n, void* f);
  int (*rewind)(void* f);
  int (*mkdir)(const char* path);
  int (*chdir)(const char* path);
  int (*remove)(const char* path);
  int (*error)(void);                       // the last error number
  int (*getdev)(char letter, stor_dev* d);  // 0 or the call's result
  const char* seek_fail;                    // message of a failed rewind
};

extern const stor_file_ops stor_pf_ops;
extern const stor_file_ops stor_ff_ops;

// A text log in a caller's buffer ("%d,%f,%f\n" rows), cut at its room.
struct stor_log {
  char* text;
  uint32_t cap;
  uint32_t len;
};
void stor_log_init(stor_log* log);
void stor_log_add(stor_log* log, int mb, double wr, double rd);

// Fills n bytes with the random pattern (stor_rand() / 256 mod 256).
void stor_fill_pattern(uint8_t* buf, uint32_t n);
// Slot of a drive-letter word (its first character, either case), -1 when
// it is no letter.
int stor_slot_of(const char* word);
// Whether the card manager reports a medium in the slot.
bool stor_slot_present(int slot);
// Whether the tests may touch the slot (slot 1 is never tested).
bool stor_slot_testable(int slot);
// An unsigned 32-bit number with any base prefix; false for anything else.
bool stor_parse_u32(const char* s, uint32_t* out);
// Mbit/s (1 Mbit = 131072 bytes, counted in whole Mbit) over ms.
double stor_mbit_per_s(uint64_t bytes, uint32_t ms);
// Writes len bytes of text to "<letter>:\name" with the FAT kit;
// "fopen failed (%d)\n" or "fwrite failed (%d)\n" on failure. 0 or -1.
int stor_write_text(char letter, const char* name, const char* text, uint32_t len);
