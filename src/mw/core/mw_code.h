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
constexpr uint32_t mw_param(uint32_t module, uint32_t n) { return mw_code(module, MW_CLASS_PARAM, n); }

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
