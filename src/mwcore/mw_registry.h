// The middleware registry: the one record through which every middleware
// module and every pluggable implementation is reached.
//
// Modules (recorder, player, display, graphics, image managers, USB, audio,
// monitors ...) register a table of operations (MW_MODULE) in one of 32
// module slots and are reached through their command entries, which look
// the module up and forward (code, handle, param) to operation 5, or print
// the module's "not registered" line and return -1. Streams, formats and
// index files register in their own slot lists (Parts of mw_stream.h,
// mw_format.h and here for the index kind).
//
// Contexts: all entries are task-context calls. Registration happens during
// start-up; slots are read without a lock afterwards.
#pragma once

#include <cstdint>

#include "src/mwcore/mw_code.h"
#include "src/mwcore/mw_types.h"

// Limits of the registry.
enum : uint32_t {
  MW_MAX_STREAMS = 15,
  MW_MAX_FORMATS = 31,
  MW_MAX_INDEXES = 3,
  MW_MAX_DMF = 3,
  MW_MAX_MODULES = 32,
  MW_INDEX_CONTEXTS = 4,
  MW_SYS_CALLBACK_WORDS = 10,
  MW_HOOK_WORDS = 26,
};

// The registry record, zeroed at middleware start (mw_init).
struct MW_REGISTRY {
  uint32_t startup_word;  // adopted from the staging word at start (-1 when none)
  uint16_t iav_flag[4];   // event flags of the IAV handlers of lines 1, 44, 2, 3
  uint16_t flag;          // the registry event flag (mw_flag_wait / mw_flag_set_bit)
  uint32_t stream_count;
  const STREAM_DESC* stream[MW_MAX_STREAMS];
  uint32_t format_count;
  const FMT_DESC* format[MW_MAX_FORMATS];
  uint32_t index_count;
  const MW_INDEX_OPS* index[MW_MAX_INDEXES];
  const MW_DMF_OPS* dmf[MW_MAX_DMF];
  const void* plist;     // the playlist implementation (its own command entry)
  const void* dpof;      // the DPOF implementation (its own command entry)
  const DBOS_OPS* dbos;  // the DBOS provider (dbos.h)
  const MW_MODULE* module[MW_MAX_MODULES];
};
extern MW_REGISTRY mw_registry;

// The cells that hold the slot of a module reached by a named command entry
// (-1 until registered). Registered with the system command in the comment.
enum MW_CELL {
  MW_CELL_STMGR = 0,       // 0xb0001128 player stream and resource manager
  MW_CELL_AUDIO = 1,       // 0xb0001129
  MW_CELL_DISPLAY = 2,     // 0xb000112a
  MW_CELL_USB = 3,         // 0xb000112b
  MW_CELL_PICTBRIDGE = 4,  // 0xb000112c
  MW_CELL_GRAPHICS = 5,    // 0xb000112d
  MW_CELL_SENSOR_IMG = 6,  // 0xb000112e
  MW_CELL_IMG_ALGO = 7,    // 0xb000112f
  MW_CELL_YUV_IMG = 8,     // 0xb0001130
  MW_CELL_EDITOR = 9,      // 0xb0001132 (also 0xb000120f)
  MW_CELL_RECORDER = 10,   // 0xb0001133 (also 0xb0001210)
  MW_CELL_PLAYER = 11,     // 0xb0001134 (also 0xb0001211)
  MW_CELL_EXT = 12,        // 0xb0001135 (also 0xb0001212)
  MW_CELL_SPARE = 13,      // 0xb0001139
  MW_CELL_COUNT = 14,
};
// The cells: each -1 until its module registers, then its registry slot.
extern int MW_MODULE_CELLS[MW_CELL_COUNT];
inline int (&mw_module_cells)[MW_CELL_COUNT] = MW_MODULE_CELLS;

// Puts every registry table back to its power-on state: registry zeroed,
// cells -1, no root drive, staging word empty, callbacks, hooks, index
// contexts and cluster-link entries cleared.
void mw_registry_reset();
// Zeroes the registry record only (the first step of mw_init).
void mw_registry_clear();

// Start-up word: staged before the middleware starts, adopted at its start.
int sys_impl_set(uint32_t word);  // 0; -1 once the middleware has started
int sys_impl_takeover();          // registry word := staging (0 -> -1); staging := -1
int sys_impl_get(uint32_t* out);  // *out := registry word; 0

// ---- Module command entries -------------------------------------------------
// Each forwards (code, handle, param) to operation 5 of the module in its
// cell and returns its result; without a registered module it prints the
// module's line and returns -1 (mw_stmgr_cmd silently).
int QMV_recorder_cmd(uint32_t code, mw_arg handle, mw_arg param);    // "No recorder registered"
int QMV_player_cmd(uint32_t code, mw_arg handle, mw_arg param);      // "No player was registered"
int QMV_display_cmd(uint32_t code, mw_arg handle, mw_arg param);     // "No Display was registered."
int QMV_usb_cmd(uint32_t code, mw_arg handle, mw_arg param);         // "No USB mw was registered. %x"
int mw_ext_cmd(uint32_t code, mw_arg handle, mw_arg param);          // "No EXT was registered."
int mw_stmgr_cmd(uint32_t code, mw_arg handle, mw_arg param);        // silent
int gfx_func(uint32_t code, mw_arg handle, mw_arg param);            // "No Graphics was registered."
int QMV_sensor_img_cmd(uint32_t code, mw_arg handle, mw_arg param);  // "No Sensor image manager was registered."
int QMV_img_algo_cmd(uint32_t code, mw_arg handle, mw_arg param);    // "No Image algo manager was registered."
int QMV_yuv_img_cmd(uint32_t code, mw_arg handle, mw_arg param);     // "No YUV image manager was registered."
int QMV_editor_cmd(uint32_t code, mw_arg handle, mw_arg param);      // "No editor was registered"
int QMV_pictbridge_cmd(uint32_t code, mw_arg handle, mw_arg param);  // "No PictBridge MW was registered."
int mw_audio_func(uint32_t code, mw_arg handle, mw_arg param);       // "No audio was registered"

// Operation 5 of the module in slot id (low byte); -1 for id 0xff, a slot
// beyond the 32 or an empty slot.
int mw_module_cmd(uint32_t code, mw_arg id, mw_arg param);
// Operation 3 (set) / 4 (get) of the module in slot id with the three words.
int mw_module_call_set(mw_arg id, const MW_PARAM_REC* rec);
int mw_module_call_get(mw_arg id, const MW_PARAM_REC* rec);
// Operation 1 (start), 2 (stop) or 6 (status, with arg) of the module in
// slot id; -1 when the slot or the operation is empty.
int mw_module_call_op(mw_arg id, int op, void* arg);

// Calls the table's init; on success puts the table in the first free module
// slot and stores the slot in *id. Returns init's result (negative: *id =
// -1); -1 with "mw_monitor_register: module register fail" when all 32 are
// taken.
int mw_monitor_register(const MW_MODULE* table, int* id);
// Registration into a cell: a cell at -1 gets a new slot (as
// mw_monitor_register); a cell that holds a slot has its table replaced when
// the new init succeeds (*id = the slot; a failing init gives -1 and keeps
// the old table).
int mw_module_register_cell(int cell, const MW_MODULE* table, int* id);

// ---- System callbacks ---------------------------------------------------------
// Functions registered under a middleware system id take up to three words.
typedef int (*mw_hook_fn)(mw_arg a, mw_arg b, mw_arg c);

// Ids: 1 raw picture, 2 VIN configuration, 3 VIN/encoder configuration,
// 4 to-play, 5 to-preview, 6 to-record (functions), 101-103 application
// words. Another id prints "mw_register_sys_callback: Invalid ID (%d)".
// Always 0.
int mw_register_sys_callback(int id, mw_arg value);
mw_arg mw_sys_callback_word(int word);  // word 0..9 of the callback table (0 beyond)
void mw_set_dsp_info_switch(uint32_t on);
uint32_t mw_dsp_info_switch();

// Call the registered function with the arguments; without one each prints
// "The <name> implementation does not exist!!" and returns -1.
int QMV_get_raw_picture(mw_arg a = 0, mw_arg b = 0, mw_arg c = 0);
int QMV_set_vin_config(mw_arg a = 0, mw_arg b = 0, mw_arg c = 0);
int QMV_set_vin_enc_config(mw_arg a = 0, mw_arg b = 0, mw_arg c = 0);
int QMV_to_play_mode(mw_arg a = 0, mw_arg b = 0, mw_arg c = 0);
int QMV_to_preview_mode(mw_arg a = 0, mw_arg b = 0, mw_arg c = 0);
int QMV_to_record_mode(mw_arg a = 0, mw_arg b = 0, mw_arg c = 0);

// ---- Hook table of the YUV image device layer (26 words) -------------------
typedef mw_arg MW_HOOK_TABLE[MW_HOOK_WORDS];
// Words 20-25 that the middleware calls hold mw_hook_fn functions.
void mw_hooks_clear();
int mw_hooks_set(const mw_arg* table);                   // copies 26 words; NULL -> -1
int mw_hooks_ready();                                    // 0
int mw_yuv_hook_get_mode(mw_arg out);                    // word 20, -1 when empty
int mw_yuv_hook_init_device(mw_arg mode, mw_arg param);  // word 21, -1 when empty
int mw_yuv_hook_read_modes(mw_arg buffer);               // word 22, 0 after the call, -1 when empty
int mw_yuv_hook_audio_clock(mw_arg out);                 // word 23, -1 when empty
int mw_yuv_hook_status();                                // word 25, 0x80 when empty
inline int yuv_source_get_mode(mw_arg out) { return mw_yuv_hook_get_mode(out); }

// ---- Root drive ------------------------------------------------------------------
int mw_get_root();                        // drive index (0 = A), -1 while none is set
int mw_set_root_index(const int* index);  // stores *index as root drive; 0

// ---- Index implementations (module 0xb4) -----------------------------------------
// Registry protocol (register, get, clear, set, get) plus a broadcast of any
// other code to operation 8 of every registered index ("No registered index"
// and -1 when there is none; else the last result).
int mw_index_cmd(uint32_t code, mw_arg p1, mw_arg p2);
enum : uint32_t {
  MW_INDEX_REGISTER = mw_cmd(MW_MOD_INDEX, MW_REG_REGISTER),    // 0xb4001001
  MW_INDEX_GET = mw_cmd(MW_MOD_INDEX, MW_REG_GET),              // 0xb4001002
  MW_INDEX_CLEAR = mw_cmd(MW_MOD_INDEX, MW_REG_CLEAR),          // 0xb4001003
  MW_INDEX_SET_PARAM = mw_cmd(MW_MOD_INDEX, MW_REG_SET_PARAM),  // 0xb4001004
  MW_INDEX_GET_PARAM = mw_cmd(MW_MOD_INDEX, MW_REG_GET_PARAM),  // 0xb4001005
  // Broadcast to the index implementations.
  MW_INDEX_CHECK = 0xb4001006,  // 0 when a recording was cut off
  MW_INDEX_RESET = 0xb4001007,  // every region closed and free
  MW_INDEX_FREE = 0xb4001008,   // one region free
  // Posted when the start-up check finds a recording that was cut off.
  MW_INDEX_EVT_CUT_OFF = 0xb400000b,
};
// The table of index implementation `id` (also into *out when out is given);
// NULL for id 0xff ("id is not register in mw_index_create", nothing
// stored) and for an id that has no implementation.
const MW_INDEX_OPS* mw_index_create(mw_arg id, const MW_INDEX_OPS** out);
INDEX_CONTEXT* mw_index_context_get();             // NULL with "OUT OF INDEX_CONTEXT"
int mw_index_context_release(INDEX_CONTEXT* ctx);  // -1 with "index context release fail"
