// The movie editor (middleware module 0xbb): the editor manager with its
// instances, edit lists and marks, the editor task that runs the commands
// which change files one at a time, and the three editor implementations
// (the DCF file editor, the AVCHD file editor, the TS mark editor).
//
// The application reaches it through QMV_editor_cmd (code, handle,
// parameter), which forwards to tsra_editor_func. Short commands run in the
// caller's task; commands that change files are queued to the task "tsra
// Movie Editor" (priority 80), whose result reaches the caller as a
// middleware message 0xbb0000xx. Bit 16 of a queued code (wait) blocks the
// caller until the task finished it; bit 17 (silent) suppresses the
// message and keeps the edit list. Task context.
#pragma once

#include <cstdint>

#include "kernel.h"
#include "src/mwcore/mw_types.h"
#include "src/mw/formats/fmt_edit.h"
#include "src/mw/formats/iso/iso_edit.h"

// Commands (handle: an instance id unless said otherwise).
enum : uint32_t {
  MW_EDITOR_CREATE = 0xbb001001,  // handle: EDT_IMPL_OPS*; param: nonzero takes a mark-information record
  MW_EDITOR_DELETE = 0xbb001002,
  MW_EDITOR_SET_MARK_A = 0xbb001003,  // milliseconds
  MW_EDITOR_SET_MARK_B = 0xbb001004,
  MW_EDITOR_ADD_EDIT_LIST = 0xbb001005,  // EDT_LIST_PARAM*
  MW_EDITOR_CLEAR_EDIT_LIST = 0xbb001006,
  MW_EDITOR_ADD_MAKER_DATA = 0xbb001007,  // queued; the maker-data string
  MW_EDITOR_SET_MARK_INFO = 0xbb001008,   // EDT_MARK_INFO*
  MW_EDITOR_CHECK_MERGING_FILES = 0xbb001009,
  MW_EDITOR_SET_INDEX_ID = 0xbb00100a,
  MW_EDITOR_DIVIDE_TO_TWO_NEW_FILES = 0xbb00100b,
  MW_EDITOR_DIVIDE = 0xbb00100c,  // low byte: 0 both parts stay, 1 delete before mark A, 2 after
  MW_EDITOR_CROP = 0xbb00100d,
  MW_EDITOR_CROP_TO_NEW_FILE = 0xbb00100e,
  MW_EDITOR_MERGE = 0xbb00100f,
  MW_EDITOR_MERGE_TO_NEW_FILE = 0xbb001010,
  MW_EDITOR_RECOVER = 0xbb001011,
  MW_EDITOR_PARTIAL_DELETE = 0xbb001012,
  MW_EDITOR_PARTIAL_DELETE_TO_NEW_FILE = 0xbb001013,
  MW_EDITOR_SET_ORIENTATION = 0xbb001014,
  MW_EDITOR_COMMANDS = 20,
  MW_EDITOR_WAIT = 0x10000,    // flag: block until done
  MW_EDITOR_SILENT = 0x20000,  // flag: no result message, the edit list kept
};

// Result messages (code, 0, 0).
enum : uint32_t {
  EDT_MSG_DONE = 0xbb000000,
  EDT_MSG_FAILED = 0xbb000001,
  EDT_MSG_LIST_FULL = 0xbb000002,
  EDT_MSG_NO_SPACE = 0xbb000003,
  EDT_MSG_BAD_MARK = 0xbb000005,
  EDT_MSG_MISMATCH = 0xbb000006,
  EDT_MSG_AUDIO_MISMATCH = 0xbb000007,
};

enum : uint32_t {
  EDT_MAX_INSTANCES = 5,
  EDT_MARK_INFOS = 2,
  EDT_TASK_STACK = 16 * 1024,
  EDT_QUEUE_SIZE = 64,
  EDT_FREE_MIN_KB = 0x4000,  // divide, crop, partial delete and merge need this much free
};

// An implementation: 7 operations, slot 5 the command operation.
struct EDT_IMPL_OPS {
  int (*op0)();
  int (*op1)();
  int (*op2)();
  int (*op3)();
  int (*op4)();
  int (*cmd)(uint32_t code, EDT_INSTANCE* inst, mw_arg param);
  int (*op6)();
};

// The parameter of MW_EDITOR_ADD_EDIT_LIST.
struct EDT_LIST_PARAM {
  const char16_t* path;
  uint32_t stream_id;
  uint32_t stream_id2;
};

// The editor module state.
struct edtmgr_ctx_t {
  uint32_t initialised;
  uint8_t stack[EDT_TASK_STACK];
  ID task, queue, flag;
  uint8_t running;
  uint8_t max_instances, mark_infos, list_capacity;
  EDT_INSTANCE* instances;
  EDT_MARK_INFO* mark_info;
  void* instances_raw;
  void* mark_info_raw;
  char16_t result_first[EDT_PATH_UNITS];   // names left by the last divide of the DCF file editor
  char16_t result_second[EDT_PATH_UNITS];  // (either may be empty)
  int32_t last_result;                     // of the last command run, for a caller that waited for it
};
extern edtmgr_ctx_t edtmgr_ctx;

// The three implementations.
extern const EDT_IMPL_OPS edt_dcffile_ops;
extern const EDT_IMPL_OPS edt_avchdfile_ops;
extern const EDT_IMPL_OPS edt_tsmark_ops;
int edt_dcffile_func(uint32_t code, EDT_INSTANCE* inst, mw_arg param);
int edt_avchdfile_func(uint32_t code, EDT_INSTANCE* inst, mw_arg param);
int edt_tsmark_func(uint32_t code, EDT_INSTANCE* inst, mw_arg param);

// The module's table of operations (slot 0 tsra_editor_init, slot 5
// tsra_editor_func), for system command 0xb000120f.
extern const MW_MODULE tsra_editor_module;
int tsra_editor_init();
int tsra_editor_func(uint32_t code, mw_arg handle, mw_arg param);
// Power-on state (tests: a fresh boot).
void tsra_editor_reset();

// The instance of a handle, or NULL for an id out of range or not created.
EDT_INSTANCE* edtmgr_instance(mw_arg handle);
// The message of an operation's result.
uint32_t edtmgr_result_msg(int r);

// Format helpers.
int edtmgr_get_free_space();
int edtmgr_find_format(const char16_t* path, int* id, int* kind);
int edtmgr_find_edit_format(const char16_t* path, uint32_t mask, int* id);
int edtmgr_edit_process(const char16_t* path, uint32_t sub, mw_arg param, mw_arg extra);
int edtmgr_edit_process_mask(const char16_t* path, uint32_t mask, uint32_t sub, mw_arg param, mw_arg extra);
// Media information of a cached movie context through its format (format
// command 0xb3001108); the same derived from a reference context
// (0xb3001109, always 0); a time of a frame number (code 0xb300111c video,
// 0xb300111d audio; 90 kHz into *out).
int edtmgr_get_media_info(const FMT_DESC* desc, void* movie, uint32_t stream_id, uint32_t stream_id2);
int edtmgr_get_media_info_fmt(const FMT_DESC* desc, void* movie, void* ref, uint32_t stream_id);
int edtmgr_format_calc(uint32_t code, const void* movie, uint64_t number, uint64_t* out);
int edtmgr_set_format(const char16_t* path, char16_t* ext);
struct iso_edit_facts_t;
// The facts of a movie through its own format's reader (AVI or the ISO
// family). 0 / -1.
int edtmgr_movie_facts(const STREAM_DESC* s, const char16_t* path, iso_edit_facts_t* f);
// 0, -5 (video differs) or -6 (audio differs), with who's texts.
int edtmgr_compare_movies(const iso_edit_facts_t* a, const iso_edit_facts_t* b, const char* who);
int edtmgr_check_merge_files(const char16_t* a, const char16_t* b, uint32_t stream_id, uint32_t stream_id2);
int edtmgr_touch_file(const char16_t* path);
int edtmgr_signal_done(FLGPTN bits);
int edtmgr_clear_and_wait(FLGPTN bits);

// The DCF file editor operations.
int edt_dcf_divide(EDT_INSTANCE* inst, const char16_t* path, uint32_t mode, int check_last_idr);
int edt_dcf_sound_divide(EDT_INSTANCE* inst, uint32_t mode);
int edt_dcf_crop(EDT_INSTANCE* inst);
int edt_dcf_partial_delete(EDT_INSTANCE* inst);
int edt_dcf_merge(EDT_INSTANCE* inst);
int edt_dcf_merge_two_files(EDT_INSTANCE* inst, const char16_t* a, const char16_t* b);
// Recovery of the unfinished movie of entry 0 (and of its small file) and
// of an unfinished sound file, from the record in the index stored under
// the file's name, through the file's editing format.
int dcf_recover(EDT_INSTANCE* inst);
// Settles the edits that a power cut or a pulled card left unfinished on
// the mounted cards (run in the editor task at each mount of the root
// drive): stage 0, before the database reads the drive, the cuts inside
// files (each piece back into its movie, or the cut finished); stage 1,
// with the database, the operation's own names and steps. Every movie of a
// divide, crop or partial delete (of one file or of several segment files)
// is left whole as before the edit or as the whole edit made it.
void edtmgr_settle_edits(int stage);

// The record of a DCF file editor operation in progress (edt_plan.cpp): what
// the operation is (a divide, or the steps of a crop or partial delete), its
// marks, stream and index ids, the step it has reached and the part of it in
// progress (a format's divide or merge of the small file and of the main
// file, and the names it then moves), so that the mount after a cut
// finishes the step and the operation's remaining steps. For a movie of
// several segment files a step's names are a list of file operations,
// every name resolved before the first of them is done, and the number of
// those done.
enum : uint32_t { EDT_PLAN_DIVIDE = 1, EDT_PLAN_CROP = 2, EDT_PLAN_PARTIAL = 3 };
enum : uint32_t {
  EDT_PART_NONE = 0,
  EDT_PART_DIVIDE_CUT = 1,        // the format's divide of `cut` into `ea` and `eb`
  EDT_PART_DIVIDE_NAMES = 2,      // its parts being moved to their names (the list, when there is one)
  EDT_PART_MERGE_CUT = 3,         // the format's merge of `cut` and `other` into `ea`
  EDT_PART_MERGE_NAMES = 4,       // its output being moved to the name of `cut`
  EDT_PART_DIVIDE_SMALL_CUT = 5,  // the format's divide of `small` into `sa` and `sb`, before `cut`'s
  EDT_PART_MERGE_SMALL_CUT = 6,   // the format's merge of `small` and `small_other` into `sa`, before `cut`'s
  EDT_PART_JOIN = 7,              // the database joining `other`'s segments to `cut`'s movie (the list: its moves)
};
// The file operations of the list. A move replaces a file under its new
// name.
enum : uint32_t {
  EDT_OP_MOVE = 1,       // a to b
  EDT_OP_MOVE_MAIN = 2,  // a to b, the main file of a movie (added to the database when a mount's settling makes it)
  EDT_OP_REMOVE = 3,     // a
  EDT_OP_DB_DELETE = 4,  // a out of the database (a segment: it and the later ones, from the medium too)
  EDT_OP_RESULTS = 5,    // the step's result names a and b
  EDT_OP_TOUCH = 6,      // a (edtmgr_touch_file)
  EDT_OP_KIND = 0x7f,
};
enum : uint32_t { EDT_PLAN_LIST_BYTES = 12288 };
struct edt_plan_t {
  uint32_t op, step, mode, stream_id, stream_id2, index_id, mark_a, mark_b, part, part_mode, spare;
  // The divide's time within the file (90 kHz); a merge's: the time of the
  // end of the small file `small` (where its merge is divided back).
  uint32_t part_mark;
  char16_t path[EDT_PATH_UNITS];   // the movie (entry 0)
  char16_t cut[EDT_PATH_UNITS];    // the file the part in progress cuts or joins
  char16_t ea[EDT_PATH_UNITS];     // its first part (a merge: its output)
  char16_t eb[EDT_PATH_UNITS];     // its second part
  char16_t other[EDT_PATH_UNITS];  // a merge: the movie joined to `cut`
  char16_t first[EDT_PATH_UNITS];  // the names the last divide left
  char16_t second[EDT_PATH_UNITS];
  // The small file of `cut` ("" none), its parts (a merge: its output) and
  // the new small name of the second part; a merge: the small file of `other`.
  char16_t small[EDT_PATH_UNITS];
  char16_t sa[EDT_PATH_UNITS];
  char16_t sb[EDT_PATH_UNITS];
  char16_t small_second[EDT_PATH_UNITS];
  char16_t small_other[EDT_PATH_UNITS];
  // The list of the part in progress: its operations, those done, and its
  // encoded bytes (each name front-coded against the one before it).
  uint32_t list_count, list_done, list_bytes;
  uint8_t list[EDT_PLAN_LIST_BYTES];
};
// The store of the records (one for each card, by the serial number of its
// volume); nullptr: the NVD store (object 30 of store 1).
void edt_plan_set_store(const iso_edit_journal_ops* ops);
int edt_plan_save(const edt_plan_t& p);                   // 0 / -1
int edt_plan_load(const char16_t* drive, edt_plan_t* p);  // the card in drive's: 1, 0 none, -1
int edt_plan_clear(const char16_t* drive);                // 0 / -1
// The list: an operation appended (b "" or nullptr where it takes one
// name; 0, -1 when the list is full), and read in order from a cursor
// (1 one more, 0 the end, -1 a list that does not decode).
void edt_plan_list_reset(edt_plan_t& p);
int edt_plan_list_add(edt_plan_t& p, uint32_t kind, const char16_t* a, const char16_t* b);
struct edt_plan_cursor_t {
  uint32_t at, index;
  char16_t last[EDT_PATH_UNITS];
};
int edt_plan_list_next(const edt_plan_t& p, edt_plan_cursor_t* c, uint32_t* kind, char16_t* a, char16_t* b);
int dcf_sound_recover(EDT_INSTANCE* inst);
