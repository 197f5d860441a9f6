// The registry side of the DMF (media file database) implementations: the
// DMF command entry (module 0xbc), instance records per drive and type, and
// the routing of the database commands to an implementation. The command
// set itself belongs to the implementations (the DCF database and others).
// Task context; no lock.
#pragma once

#include <cstdint>

#include "src/mwcore/mw_code.h"
#include "src/mwcore/mw_types.h"

enum : uint32_t {
  MW_DMF_INSTANCES = 20,
};

// The DMF command entry's own commands (below the implementations' range).
enum : uint32_t {
  MW_DMF_CMD_REGISTER = 0xbc001001,  // register an implementation
  MW_DMF_CMD_CREATE = 0xbc001002,    // create an instance
  MW_DMF_CMD_NONE = 0xbc001003,      // answers 0
  MW_DMF_CMD_FIND = 0xbc001004,      // find an instance
  MW_DMF_CMD_SET = 0xbc001005,       // implementation set
  MW_DMF_CMD_GET = 0xbc001006,       // implementation get
};

// The database commands (0xbc001010 + n) of the DCF implementation, by what
// they do; the codes in between that it does not implement answer -1.
enum : uint32_t {
  DMF_DCF_SET_CUR_FILE = 0xbc001010,
  DMF_DCF_GET_CUR_FILE = 0xbc001011,
  DMF_DCF_GET_NEXT_FILE = 0xbc001012,
  DMF_DCF_GET_PREV_FILE = 0xbc001013,
  DMF_DCF_GET_FIRST_FILE = 0xbc001014,
  DMF_DCF_GET_LAST_FILE = 0xbc001015,
  DMF_DCF_IS_FIRST_FILE = 0xbc001016,
  DMF_DCF_IS_LAST_FILE = 0xbc001017,
  DMF_DCF_PROTECT = 0xbc001018,
  DMF_DCF_IS_PROTECTED = 0xbc001019,
  DMF_DCF_OBJ_SIZE = 0xbc00101a,
  DMF_DCF_POSITION = 0xbc00101b,
  DMF_DCF_DEL_FILE = 0xbc00101c,
  DMF_DCF_COUNT = 0xbc00101d,
  DMF_DCF_TOTAL_SIZE = 0xbc00101e,
  DMF_DCF_ANY_PROTECTED = 0xbc00101f,
  DMF_DCF_DEL_ALL = 0xbc001020,
  DMF_DCF_CREATE_FILE = 0xbc001021,
  DMF_DCF_COPY = 0xbc001022,
  DMF_DCF_MOVE = 0xbc001023,
  DMF_DCF_APPEND = 0xbc001024,
  DMF_DCF_MOD_FILENAME = 0xbc001025,
  DMF_DCF_CREATE_COR_FILE = 0xbc001026,
  DMF_DCF_GET_COR_FILE = 0xbc001027,
  DMF_DCF_IDX_FILE_NAME = 0xbc001028,
  DMF_DCF_CHECK_TMP_FILE = 0xbc001029,
  DMF_DCF_GET_SEGMENT_NAME = 0xbc00102a,
  DMF_DCF_GET_SEGMENT_NUM = 0xbc00102b,
  DMF_DCF_SET_BASE = 0xbc00102c,
  DMF_DCF_GET_BASE = 0xbc00102d,
  DMF_DCF_INSERT = 0xbc00102e,
  DMF_DCF_DEL_OBJ = 0xbc00102f,
  DMF_DCF_DEL_ALL_UNMIXED = 0xbc001030,
  DMF_DCF_INIT_DRIVE = 0xbc001031,
  DMF_DCF_NAME_OF_INDEX = 0xbc001032,
  DMF_DCF_INDEX_OF_NAME = 0xbc001033,
  DMF_DCF_SET_CFG = 0xbc001034,
  DMF_DCF_GET_CFG = 0xbc001035,
  DMF_DCF_SET_ALL_FILE_MODE = 0xbc001036,
  DMF_DCF_GET_FILE_AT_POS = 0xbc001037,
  DMF_DCF_SET_FILE_PREFIX = 0xbc001038,
  DMF_DCF_SET_PREFIX_FILTER = 0xbc001039,
  DMF_DCF_CLEAR_PREFIX_FILTER = 0xbc00103a,
  DMF_DCF_SET_RESERVE = 0xbc00103b,
  DMF_DCF_SPLIT_INDEX = 0xbc00103c,
  DMF_DCF_MAKE_INDEX = 0xbc00103d,
  DMF_DCF_ENABLE_DATE_SORT = 0xbc001040,
  DMF_DCF_DATE_SET_DAY = 0xbc001041,
  DMF_DCF_DATE_GET_CUR_DAY = 0xbc001042,
  DMF_DCF_DATE_GET_NEXT_DAY = 0xbc001043,
  DMF_DCF_DATE_GET_PREV_DAY = 0xbc001044,
  DMF_DCF_DATE_GET_FIRST_DAY = 0xbc001045,
  DMF_DCF_DATE_GET_LAST_DAY = 0xbc001046,
  DMF_DCF_DATE_DAY_SLOT = 0xbc001047,
  DMF_DCF_DATE_DAY_COUNT = 0xbc001048,
  DMF_DCF_DATE_SET_CUR_FILE = 0xbc001049,
  DMF_DCF_DATE_GET_CUR_FILE = 0xbc00104a,
  DMF_DCF_DATE_GET_NEXT_FILE = 0xbc00104b,
  DMF_DCF_DATE_GET_PREV_FILE = 0xbc00104c,
  DMF_DCF_DATE_GET_FIRST_FILE = 0xbc00104d,
  DMF_DCF_DATE_GET_LAST_FILE = 0xbc00104e,
  DMF_DCF_DATE_IS_FIRST_FILE = 0xbc00104f,
  DMF_DCF_DATE_IS_LAST_FILE = 0xbc001050,
  DMF_DCF_DATE_POSITION = 0xbc001051,
  DMF_DCF_UPDATE_FSIZE = 0xbc00105a,
  DMF_DCF_DATE_DEL_DAY = 0xbc00105b,
  DMF_DCF_DATE_FORGET = 0xbc00105c,
  DMF_DCF_DATE_DEL_PACKED_DAY = 0xbc00105d,
  DMF_DCF_INIT_DRIVE_WAIT = 0xbc00105e,
  DMF_DCF_PRE_CREATE_FILE = 0xbc00105f,
  DMF_DCF_DIVIDE_IN_OUT = 0xbc001060,  // IN / OUT times and file of a divided clip
  DMF_DCF_AVCHD_VALUE_A = 0xbc001064,  // 16-bit values of the AVCHD medium (clip information)
  DMF_DCF_AVCHD_VALUE_B = 0xbc001065,
  DMF_DCF_NAME_LENGTHS = 0xbc001067,
  DMF_DCF_DIVIDE_FILE = 0xbc001068,
  DMF_DCF_FOLDER_FIRST = 0xbc001070,
  DMF_DCF_FOLDER_NEXT = 0xbc001071,
  DMF_DCF_FOLDER_PREV = 0xbc001072,
  DMF_DCF_FOLDER_LAST = 0xbc001073,
  DMF_DCF_FOLDER_CUR = 0xbc001074,
  DMF_DCF_SET_FOLDER = 0xbc001075,
  DMF_DCF_FOLDER_COUNT = 0xbc001076,
  DMF_DCF_STATUS = 0xbc001090,
};

// The DCF database's parameters (its set and get).
enum : uint32_t {
  DMF_DCF_MAX_FILE_NUM = 0xbc002001,   // at most 9999
  DMF_DCF_MAX_DIR_NUM = 0xbc002002,    // below 1000
  DMF_DCF_MAX_TOTAL_DIR = 0xbc002003,  // at least 900
  DMF_DCF_REUSE_FID = 0xbc002004,      // 0 to 2
  DMF_DCF_MIN_DIR_NUM = 0xbc002005,    // at least 100
  DMF_DCF_FLAGS = 0xbc002006,
};

// Messages of the DCF database: an object of a root was made, or making
// one failed.
enum : uint32_t {
  DMF_DCF_MSG_STILL = 0xbc000000,
  DMF_DCF_MSG_MOVIE = 0xbc000001,
  DMF_DCF_MSG_SOUND = 0xbc000002,
  DMF_DCF_MSG_FAILED = 0xbc000003,
};

// Creation record of 0xbc001002 (the implementation receives it whole).
struct MW_DMF_CREATE {
  uint16_t drive;  // drive letter
  uint32_t type;   // root type 0 still, 1 sound, 2 movie, 3 all four
  uint32_t impl;   // implementation id 0..2
  mw_arg extra;    // for the implementation
};

// The instance handle of a routed command: {drive, root type (low 16 bits)}.
struct DMF_ID_PARAM {
  uint32_t drive;
  uint32_t type;
};

// The default path string "X:" that 0xbc001004 and the routing rewrite to
// the root drive's letter.
extern char16_t mw_dmf_default_path[3];

// Stores the table in the DMF slot of the id in *id (0xff: the
// implementation's init chooses and writes it). An id of 3 or more (not
// 0xff) prints "mw_dmf_register: Invalid DMF id: %d" and gives -1. Returns
// init's result (negative: nothing stored).
int mw_dmf_register(const MW_DMF_OPS* table, int* id);

// mw_dmf_cmd (code, p1, p2):
//   0xbc001001 register (p1 table, p2 int* id)
//   0xbc001002 create an instance (p1 MW_DMF_CREATE*, p2 int* index): 0, or
//              -1 with *p2 = -1 ("Invalid DMF implementation -- %d", "Too
//              many MW dmf instance were created.")
//   0xbc001003 0
//   0xbc001004 find (p1 UTF-16 path, p2 type): implementation id, -1
//   0xbc001005 / 0xbc001006 set / get (p1 instance index, p2 two words)
//   other      mw_dmf_route
int mw_dmf_cmd(uint32_t code, mw_arg p1, mw_arg p2);
// Routes a database command to the implementation that serves the handle's
// root type on the root drive (some codes to the DCF implementation alone,
// 0xbc001031 / 0xbc001061 to every implementation with an instance there).
int mw_dmf_route(uint32_t code, const DMF_ID_PARAM* handle, mw_arg param);

// Forgets every instance record (power-on state).
void mw_dmf_reset();
