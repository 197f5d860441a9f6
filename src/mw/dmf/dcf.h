// The DCF media database: the DMF implementation that keeps the media files
// of up to five drives in DCF folders (100MEDIA\IMAG0001.JPG ...), numbers
// new files, browses, protects and deletes objects, and learns a drive's
// contents with a refresh task.
//
// Records here stay inside the firmware (ordinary C++ types); nothing of
// them is written to a medium. Paths are UTF-16 and always given to the file
// API in its UTF-16 mode.
//
// Contexts: task context. Every DCF root has a mutex (priority inheritance);
// the refresh task shares the roots with the commands, which wait until it
// is idle before they touch folder state.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "src/mwcore/mw_types.h"

enum : uint32_t {
  DCF_SLOTS = 5,
  DCF_ROOTS = 20,  // slot x 4 + root type
  DCF_GROUPS = 3,
  DCF_FOLDERS = 900,  // folders 100..999
  DCF_PATH = 200,     // units of a path buffer (400 bytes)
  DCF_RING = 16,
  DCF_REFRESH_STACK = 9472,
  DCF_FLAGS_DEFAULT = 0x100b,
};

// Root types.
enum : uint32_t { DCF_STILL = 0, DCF_SOUND = 1, DCF_MOVIE = 2, DCF_REAL = 3 };

// Flag bits of the flags word.
enum : uint32_t {
  DCF_F_MKDIR = 0x1,
  DCF_F_DIR_WRAP = 0x2,
  DCF_F_STRICT_NEXT = 0x4,
  DCF_F_EMPTY_LAST = 0x8,
  DCF_F_MIXED = 0x10,
  DCF_F_DATE_SORT = 0x20,
  DCF_F_LONG_DIR = 0x40,
  DCF_F_ALL_GROUPS = 0x80,
  DCF_F_DIR_NAMING = 0x100,
  DCF_F_KEEP_FNUM = 0x200,
  DCF_F_BASE_FREE = 0x400,
  DCF_F_ZERO_FNUM = 0x800,
  DCF_F_RM_EMPTY = 0x1000,
  DCF_F_2000 = 0x2000,
  DCF_F_DATE_NAMING = 0x10000,
  DCF_F_LAZY_DCIM = 0x20000,
};

// Status bits of the module.
enum : uint32_t { DCF_ST_FAIL = 0x1, DCF_ST_NO_DIR = 0x2, DCF_ST_NO_NUM = 0x4, DCF_ST_UNCONF = 0x8 };

// Folder bitmaps of a root.
enum { DCF_BM_MAIN = 0, DCF_BM_SPARE = 1, DCF_BM_PREV = 2, DCF_BM_CUR = 3, DCF_BM_NEXT = 4, DCF_BM_COUNT = 5 };

// Folder bitmap: the file numbers present in one folder.
struct dcf_bitmap {
  uint32_t folder;  // 0 = empty record
  uint32_t length;  // bytes of bits
  uint8_t* bits;    // file N is bit N-1, most significant first
  uint32_t last_idx;
  uint32_t ro_count;
  uint32_t count;
  uint64_t bytes;
};

// Objects created while their size was unknown.
struct dcf_ring {
  uint32_t head, tail;
  uint32_t slot[DCF_RING];
};

// Sizes of segment files parked until their main file is seen.
struct dcf_pending {
  dcf_pending* prev;
  uint32_t idx;
  uint64_t size;
  dcf_pending* next;
};

// Roots of a drive sharing root path and dir prefix (and so folders).
struct dcf_root_group {
  uint32_t high_folder;  // folder - 100 of the highest folder with files, 0 none
  uint32_t last_movie;   // index of the last main movie
  uint32_t cur_folder;   // folder - 100
  uint8_t types[4];      // root types, 0xff ends
  uint8_t bitmap[113];   // folders present: bit F - 100
  char16_t prefix[DCF_FOLDERS][9];
};

struct dcf_config {
  uint32_t impl;
  uint32_t dir_digits;
  uint32_t file_digits;
  uint32_t root_type;
  char16_t root_path[66];
  char16_t dir_prefix[10];
  char16_t file_prefix[18];
  char16_t dcim[10];
};

// One root: one root type of one drive.
struct dcfr {
  uint32_t obj;  // slot x 4 + root type
  uint8_t impl;
  uint8_t type;
  uint8_t group;
  uint8_t segs;    // current object
  uint8_t oflags;  // current object: 1 THM, 2 IFO, 4 small
  uint8_t rflags;  // bit 0: folder search cache stale
  uint16_t ro;     // current object read-only
  uint32_t osize;  // current object
  int16_t mtx;
  uint8_t ddig, fdig;
  uint32_t last_created;
  uint32_t last_idx;
  uint32_t max_idx;
  uint32_t first_idx;
  uint32_t folders;  // folders holding objects
  uint32_t file_count;
  uint32_t ro_count;
  uint64_t total;
  dcf_bitmap* bm[DCF_BM_COUNT];
  uint32_t cur_idx;
  uint16_t* fcount;  // objects per folder, folder - 100
  dcf_ring ring;
  dcf_pending* pending;
  char16_t root_path[80];
  char16_t dir_prefix[10];
  char16_t file_prefix[18];
  char16_t sep[2];
  uint8_t configured;
};

struct dcf_ctx {
  int32_t slot;  // -1 free
  dcfr* root[4];
  int32_t impl;
  dcf_config* cfg;
  uint32_t status;
  dcf_root_group* groups;
  void* date_bits;
  void* share_last;
  char16_t drive[3];
};

struct dcf_module {
  uint32_t root_count;
  int32_t* configed_root;
  dcf_ctx* ctbl;
  dcfr* phys_root_info;
  int32_t active;
  uint32_t status;
  uint32_t pre_idx;
  char16_t* search_pattern;
  char16_t* search_pattern2;
  uint16_t* dcf_dir;
  uint32_t flags;
  uint16_t max_file_num;
  uint16_t max_total_dir;
  uint16_t max_dir_num;
  uint16_t min_dir_num;
  uint8_t reuse_fid;
  uint8_t file_pfix_mode;
  uint8_t exempt;
  uint8_t reserve;
  uint16_t date_drive;
  char16_t tag[7];
  char16_t filters[3][5][16];
  void* date_info;
  void* refresh_stack;
  uint32_t* refresh_arg;  // 128 bytes
  volatile uint8_t busy;
  volatile uint8_t ctrl;
  int16_t mtx;
  int16_t queue;
  int16_t task;
  uint16_t letters[DCF_SLOTS];
};

extern dcf_module* G_dcf;
// Partition-type code of the active medium.
extern uint32_t dcf_active_medium;

// Object information of get_ele_info / check_dcf_ele_by_fn.
struct dcf_ele_info {
  uint8_t segs;
  uint8_t thm;
  uint8_t ifo;
  uint8_t small;
  uint32_t ro;
  uint32_t size;
};

// ---- the DMF implementation (registered twice by the application) ----
extern const MW_DMF_OPS dmf_dcf_ops;
int dmf_dcf_init(int* id);
int dmf_dcf_create(const void* req);
int dmf_dcf_set(mw_arg code, mw_arg value);
int dmf_dcf_get(mw_arg code, mw_arg out);
// The DMF command set: 0xbc001010 + n (n 0 to 128).
using DMF_CMD = uint32_t;
int dmf_dcf_cmd(DMF_CMD code, mw_arg param);
// Frees nothing: forgets the module (power-on state of the tests' machines).
void dmf_dcf_reset();

// ---- helpers of every command ----
int get_active_drive();
int dcf_select_drive(const char16_t* drive);
dcf_ctx* get_active_ctx(int slot);
dcfr* get_active_dcfr(int slot, uint32_t type);
void dcf_wait_refresh_idle(uint32_t ms);
int dcf_is_large_ram();
void dcf_lock(dcfr* r);
void dcf_unlock(dcfr* r);
int16_t dcf_new_mutex();
// 1 when the drive of the root runs in real-root mode.
int dcf_real_mode(int slot);
dcf_root_group* dcf_group_of(dcfr* r);
// 1 (after "The Card's Write protect is on") when the card of the drive
// context has its write-protect switch on, else 0.
int dcf_card_write_protected(const dcf_ctx* ctx);
// The other root of a real-root pair: the real root for a typed one, the
// typed root of the name's extension for the real one (null when none).
dcfr* dcf_pair_root(dcfr* r, const char16_t* name);
// Narrows a UTF-16 string into a static buffer for messages.
const char* dcf_n(const char16_t* s);
// Sets the calling task's file API mode to UTF-16 for its life.
struct dcf_fs_mode {
  int saved;
  dcf_fs_mode();
  ~dcf_fs_mode();
};
