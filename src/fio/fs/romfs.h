// The ROMFS reader: the read-only resource store the build writes into the
// "rom" firmware partition. It reads the partition's file table once at
// start-up, keeps it with a directory tree in RAM and serves whole-file and
// partial reads by table name ("english/bg.jpg": '/' between components,
// case-sensitive).
//
// Partition format (little-endian, offsets from the partition's first byte):
//   0x000 u32 file count n; 0x004 u32 magic 0x66fc328a; up to 0x7ff unused;
//   0x800 n entries of 128 bytes: name char[116] (NUL-terminated), u32 data
//   offset, u32 size, u32 entry magic 0x2387ab76; the file data after them.
//
// Contexts: romfs_init once in the storage start-up (task context); reads
// from any task (serialised by the reader's mutex); the queries take no
// lock (the table does not change after start-up).
#pragma once

#include <stdint.h>

#define ROMFS_MAGIC 0x66fc328au
#define ROMFS_ENTRY_MAGIC 0x2387ab76u
#define ROMFS_TABLE_OFFSET 0x800u
#define ROMFS_ENTRY_SIZE 128u
#define ROMFS_NAME_SIZE 116u

// A node of the directory tree: children in a list, newest first; the root
// is its own parent and has no name.
typedef struct romfs_node {
  struct romfs_node* parent;
  struct romfs_node* child;
  struct romfs_node* next;
  uint32_t kind;  // 0 directory, 1 file
  char* name;     // NULL for the root
  int32_t index;  // table index of a file, -1 for a directory
} romfs_node;

// Drive information of the ROMFS.
typedef struct romfs_info {
  char volume[12];        // "tsr_romfs\n"
  uint32_t total_blocks;  // 0 when the reader is not ready
  uint32_t free_blocks;   // 0
  uint32_t block_size;    // bytes
  uint32_t one;           // 1
} romfs_info;

// The tree's root (NULL until start-up built it).
extern romfs_node* romfs_root;

// Start-up from the boot-device flags (bit 0 NAND): 0 or negative. Prints
// "ROMFS: initialized" or "ROMFS: failed to initialize!".
int romfs_init(void);
// The same with the boot-device flags given.
int romfs_init_on(uint32_t boot_flags);
// 1 after a successful start-up.
int romfs_is_ready(void);
// Non-zero when the ROMFS partition was read (drive Z: is there).
int romfs_present(void);
int romfs_get_count(void);
// Copies min(max, name length) characters of file i's name, no terminator:
// that count, -1 for a bad index.
int romfs_get_name(int i, char* buf, int max);
int romfs_exists(const char* name);
int romfs_find(const char* name);
int romfs_lookup(const char* name);
int romfs_get_size_by_index(int i);
// Bytes copied from offset (len 0xffffffff: to the end), -1 when absent.
int romfs_read_file(const char* name, void* buf, uint32_t len, uint32_t offset);
int romfs_read_by_index(int i, void* buf, uint32_t len, uint32_t offset);
int romfs_get_info(int drive, romfs_info* info);
int romfs_read_units(uint32_t block, uint32_t unit, uint32_t count, void* buf);

// The names other subsystems know them by.
inline int romfs_file_count(void) { return romfs_get_count(); }
inline int romfs_file_name(int i, char* buf, int max) { return romfs_get_name(i, buf, max); }
inline int romfs_file_size(int i) { return romfs_get_size_by_index(i); }
inline int romfs_init_ok(void) { return romfs_is_ready(); }
