// Middleware command codes, module ids and message classes.
//
// Every middleware command, parameter id, error and event is one 32-bit
// code: bits 24-31 name the module, bits 12-15 the class, bits 0-11 the
// number. Within class 1 (commands) the numbers 0x001-0x005 are the
// registry commands of an implementation kind, 0x1xx the kind's general
// functions and 0x2xx the commands of one implementation or instance.
#pragma once

#include <cstdint>

// Module ids (bits 24-31 of a code).
enum : uint32_t {
  MW_MOD_SYSTEM = 0xb0,
  MW_MOD_MONITOR = 0xb1,
  MW_MOD_STREAM = 0xb2,
  MW_MOD_FORMAT = 0xb3,
  MW_MOD_INDEX = 0xb4,
  MW_MOD_GRAPHICS = 0xb5,
  MW_MOD_SENSOR_IMG = 0xb6,
  MW_MOD_DISPLAY = 0xb7,
  MW_MOD_STMGR = 0xb8,
  MW_MOD_BUTTON = 0xb9,
  MW_MOD_RECORDER = 0xba,
  MW_MOD_EDITOR = 0xbb,
  MW_MOD_DMF = 0xbc,
  MW_MOD_PLAYLIST = 0xbd,
  MW_MOD_DPOF = 0xbe,
  MW_MOD_DBOS = 0xbf,
  MW_MOD_PLAYER = 0xc0,
  MW_MOD_APP_ASYNC = 0xc1,
  MW_MOD_USB = 0xc3,
  MW_MOD_PICTBRIDGE = 0xc4,
  MW_MOD_IMG_ALGO = 0xc5,
  MW_MOD_EXT = 0xc6,
  MW_MOD_ANY = 0xff,  // listener filter: every module
};

// Classes (bits 12-15).
enum : uint32_t {
  MW_CLASS_EVENT = 0,
  MW_CLASS_CMD = 1,
  MW_CLASS_PARAM = 2,
  MW_CLASS_ERROR = 3,
};

// Registry commands of an implementation kind (numbers within class 1).
enum : uint32_t {
  MW_REG_REGISTER = 0x001,
  MW_REG_GET = 0x002,
  MW_REG_CLEAR = 0x003,
  MW_REG_SET_PARAM = 0x004,
  MW_REG_GET_PARAM = 0x005,
};

constexpr uint32_t mw_code(uint32_t module, uint32_t cls, uint32_t number) {
  return (module & 0xffu) << 24 | (cls & 0xfu) << 12 | (number & 0xfffu);
}
constexpr uint32_t mw_code_module(uint32_t code) { return code >> 24; }
constexpr uint32_t mw_code_class(uint32_t code) { return (code >> 12) & 0xfu; }
constexpr uint32_t mw_code_number(uint32_t code) { return code & 0xfffu; }
// Within class 1: 0 registry command, 1 general function, 2 instance command.
constexpr uint32_t mw_code_group(uint32_t code) { return (code >> 8) & 0xfu; }
// The class bit a listener's class mask tests (bit n for class n).
constexpr uint32_t mw_code_class_bit(uint32_t code) { return 1u << mw_code_class(code); }

// Error code n of a module (0xMM003nnn) and command n (0xMM001nnn).
constexpr uint32_t mw_err(uint32_t module, uint32_t n) { return mw_code(module, MW_CLASS_ERROR, n); }
constexpr uint32_t mw_cmd(uint32_t module, uint32_t n) { return mw_code(module, MW_CLASS_CMD, n); }

// System commands (module 0xb0), the codes QMV_system_cmd takes
// (src/mwcore/mw_system.h lists their arguments and results).
enum : uint32_t {
  MW_SYS_SET_STARTUP_WORD = 0xb0001001,  // stage the start-up word
  MW_SYS_GET_STARTUP_WORD = 0xb0001002,
  MW_SYS_MPL_GET = 0xb0001011,
  MW_SYS_MPL_REL = 0xb0001012,
  MW_SYS_MPL_CHK = 0xb0001013,
  MW_SYS_IAV_IRQ_RELEASE = 0xb0001021,
  MW_SYS_IAV_WAIT_VOUT1 = 0xb0001022,
  MW_SYS_IAV_WAIT_EVENT_B = 0xb0001023,
  MW_SYS_IAV_WAIT_EVENT_C = 0xb0001024,
  MW_SYS_IAV_WAIT_VDSP_N = 0xb0001025,
  MW_SYS_IAV_WAIT_VOUT1_B = 0xb0001026,
  MW_SYS_IAV_WAIT_VOUT0 = 0xb0001027,
  MW_SYS_CPU_ACCT_RESET = 0xb0001031,
  MW_SYS_TASK_STATS = 0xb0001032,
  MW_SYS_SYNC_AND_RESET = 0xb0001033,  // every drive written out, then a chip reset
  MW_SYS_STMGR = 0xb0001034,           // forwards MW_STMGR_SYS to the stream and resource manager
  MW_SYS_GET_TIME = 0xb0001061,
  MW_SYS_SET_TIME = 0xb0001062,
  MW_SYS_WSTR_CASECMP_PREFIX = 0xb0001071,
  MW_SYS_CLUSTER_SIZE = 0xb0001073,
  MW_SYS_DRIVE_CAPACITY = 0xb0001074,
  MW_SYS_FREE_SPACE = 0xb0001075,
  MW_SYS_SYNC_ALL_DRIVES = 0xb0001081,
  MW_SYS_SET_ROOT = 0xb0001082,
  MW_SYS_SET_ROOT_INDEX = 0xb0001083,
  MW_SYS_GET_ROOT = 0xb0001084,
  MW_SYS_ENABLE_CLINK = 0xb0001085,
  MW_SYS_DISABLE_CLINK = 0xb0001086,
  MW_SYS_GET_FS_FIELD = 0xb0001087,
  MW_SYS_FSI_SYNC = 0xb0001088,
  MW_SYS_DSP_RESET = 0xb0001089,
  MW_SYS_SW_CONVERTER_RUN = 0xb0001091,
  MW_SYS_SET_SW_CONVERTER = 0xb0001092,
  MW_SYS_COPY_FIRST = 0xb0001094,  // the memory-copy services, 0xb0001094-0xb0001098
  MW_SYS_COPY_LAST = 0xb0001098,
  MW_SYS_COPY = 0xb0001094,               // {source, destination, length}
  MW_SYS_COPY_SMALL = 0xb0001095,         // the same + a threshold: a processor copy below it
  MW_SYS_COPY_BLOCKS = 0xb0001096,        // {source, destination, length, width, height}
  MW_SYS_COPY_BLOCKS_SMALL = 0xb0001097,  // the same + a threshold
  MW_SYS_COPY_PITCHED = 0xb0001098,       // row by row between two pitches
  MW_SYS_DUMP_DSP_LOG = 0xb0001099,
  MW_SYS_ADD_LISTENER = 0xb0001100,  // mw_msgmgr_add_listener
  MW_SYS_IAV_STATUS = 0xb0001110,
  MW_SYS_PROGRAM_FIRMWARE = 0xb0001120,
  MW_SYS_SYNC_AND_WAIT = 0xb0001121,  // every drive written out, then 100 ms
  MW_SYS_MODULE_OP1 = 0xb0001123,
  MW_SYS_MODULE_OP2 = 0xb0001124,
  MW_SYS_MODULE_SET = 0xb0001125,
  MW_SYS_MODULE_GET = 0xb0001126,
  MW_SYS_MODULE_OP6 = 0xb0001127,
  // Registration into a module cell: 0xb0001128-0xb0001130 cells 0-8,
  // 0xb0001132-0xb0001135 cells 9-12, 0xb0001139 cell 13; 0xb000120f-
  // 0xb0001212 the editor, recorder, player and EXT cells again.
  MW_SYS_REG_STMGR = 0xb0001128,
  MW_SYS_REG_AUDIO = 0xb0001129,
  MW_SYS_REG_DISPLAY = 0xb000112a,
  MW_SYS_REG_USB = 0xb000112b,
  MW_SYS_REG_PICTBRIDGE = 0xb000112c,
  MW_SYS_REG_GRAPHICS = 0xb000112d,
  MW_SYS_REG_SENSOR_IMG = 0xb000112e,
  MW_SYS_REG_IMG_ALGO = 0xb000112f,
  MW_SYS_REG_YUV_IMG = 0xb0001130,
  MW_SYS_MONITOR_REGISTER = 0xb0001131,  // a module slot without a cell
  MW_SYS_REG_EDITOR = 0xb0001132,
  MW_SYS_REG_RECORDER = 0xb0001133,
  MW_SYS_REG_PLAYER = 0xb0001134,
  MW_SYS_REG_EXT = 0xb0001135,
  MW_SYS_REG_SPARE = 0xb0001139,
  MW_SYS_DSP_INFO_SWITCH = 0xb000113a,
  MW_SYS_DSP_MEM_CURRENT = 0xb0001140,
  MW_SYS_DSP_MEM_CONFIG = 0xb0001141,
  MW_SYS_DSP_SYSINFO = 0xb0001142,
  MW_SYS_REG_EDITOR_B = 0xb000120f,
  MW_SYS_REG_RECORDER_B = 0xb0001210,
  MW_SYS_REG_PLAYER_B = 0xb0001211,
  MW_SYS_REG_EXT_B = 0xb0001212,
  MW_SYS_REGISTER_CALLBACK = 0xb0001200,  // mw_register_sys_callback
};

// The stream and resource manager's command that system command
// MW_SYS_STMGR forwards.
inline constexpr uint32_t MW_STMGR_SYS = 0xb8001014;

// Error numbers shared by the stream and format implementations
// (0xb2003nnn, 0xb3003nnn).
enum : uint32_t {
  MW_ERR_INIT_TWICE = 0x000,
  MW_ERR_MUTEX = 0x001,
  MW_ERR_NULL_CONTEXT = 0x002,
  MW_ERR_TOO_MANY = 0x003,
  MW_ERR_UNKNOWN_FUNC = 0x004,
  MW_ERR_OPEN = 0x005,
  MW_ERR_CLOSE = 0x006,
  MW_ERR_WRITE = 0x007,
  MW_ERR_READ = 0x008,
  MW_ERR_SEEK = 0x009,
  MW_ERR_MODULE_ALLOC = 0x00a,
  MW_ERR_INSTANCE_ALLOC = 0x00b,  // formats; streams: NULL instance at close
  MW_ERR_UNKNOWN_PARAM = 0x00d,   // streams
};
