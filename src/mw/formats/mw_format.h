// The format framework: the format command entry (module 0xb3), its general
// functions, and the format contexts that tie a caller to a format instance.
//
// A format implementation (muxer, demuxer or editor) is a FMT_DESC table
// registered with 0xb3001001; its id is its registry slot. Task context; the
// registry and the contexts take no lock (each implementation serialises its
// instances with its own mutex).
#pragma once

#include <cstdint>

#include "src/mwcore/mw_code.h"
#include "src/mwcore/mw_types.h"

enum : uint32_t {
  MW_FORMAT_CONTEXTS = 4,
  // Questions every format answers through its func with a NULL handle.
  MW_FMT_CHECK_EXT = 0xb3001201,  // param: UTF-16 name -> media kind 1/2/3, -1 not handled
  MW_FMT_KEEPS_INDEX = 0xb3001202,
  MW_FMT_COMPANION = 0xb3001203,
  MW_FMT_GET_KIND = 0xb3001204,  // -> capability bits, -1
  MW_FMT_EST_RESERVE = 0xb3001205,
  MW_FMT_TAKES_AUDIO_START = 0xb3001206,  // 0 when the muxer takes the audio start record
  MW_FMT_MAX_CONTEXTS = 0xb3002001,       // set on the module: number of instance contexts
};

// Capability bits (answer of MW_FMT_GET_KIND).
enum : uint32_t {
  FMT_CAP_MUX = 1,
  FMT_CAP_DEMUX = 2,
  FMT_CAP_EDIT = 4,
  FMT_CAP_TS_MARK = 8,
};

// The registry commands of QMV_format_cmd (below).
enum : uint32_t {
  MW_FMT_REGISTER = 0xb3001001,
  MW_FMT_GET = 0xb3001002,
  MW_FMT_CLEAR = 0xb3001003,
  MW_FMT_SET_PARAM = 0xb3001004,
  MW_FMT_GET_PARAM = 0xb3001005,
};

// The general functions of mw_format_func (below).
enum : uint32_t {
  MW_FMT_CREATE_CACHE = 0xb3001101,
  MW_FMT_MOVIE_CONTEXT = 0xb3001102,  // the cached context of a name
  MW_FMT_IMAGE_CONTEXT = 0xb3001103,
  MW_FMT_AUDIO_CONTEXT = 0xb3001104,
  MW_FMT_FIND_DEMUX = 0xb3001105,   // the first demuxer of a name
  MW_FMT_FIND_FORMAT = 0xb3001106,  // the first format of a name and capability
  MW_FMT_MEDIA_INFO = 0xb3001108,
  MW_FMT_MEDIA_INFO_FMT = 0xb3001109,
  MW_FMT_LIST_FILE_INFO = 0xb300110a,
  MW_FMT_MEDIA_TYPE = 0xb300110b,
  MW_FMT_CACHE_CLEAR = 0xb300110c,
  MW_FMT_CONTEXT_GET = 0xb3001111,
  MW_FMT_CONTEXT_RELEASE = 0xb3001112,
  MW_FMT_CACHE_COUNTS = 0xb3001113,
  MW_FMT_FRAME_CLASS = 0xb3001114,
  MW_FMT_REC_CALC = 0xb3001115,  // REC_CALC
  MW_FMT_STREAM_ALIGN = 0xb300111a,
  MW_FMT_FRAME_TICKS = 0xb300111b,  // one frame in 90 kHz ticks
  MW_FMT_FRAME_END_TIME = 0xb300111c,
  MW_FMT_TICKS_FROM_FRAMES = 0xb300111d,
  MW_FMT_FIT_SIZE = 0xb300111e,
};

// Format errors (0xb3003xxx) the formats post, with their -1.
enum : uint32_t {
  FMT_E_INIT_TWICE = 0xb3003000,
  FMT_E_MUTEX = 0xb3003001,
  FMT_E_NO_CTX = 0xb3003002,  // no handle or context
  FMT_E_TOO_MANY = 0xb3003003,
  FMT_E_UNKNOWN = 0xb3003004,  // unknown parameter or command
  FMT_E_OPEN = 0xb3003005,
  FMT_E_CLOSE = 0xb3003006,  // close-time file failure
  FMT_E_WRITE = 0xb3003007,
  FMT_E_READ = 0xb3003008,
  FMT_E_SEEK = 0xb3003009,
  FMT_E_ALLOC = 0xb300300a,      // unknown type or context allocation failed
  FMT_E_REALLOC = 0xb300300b,    // context re-allocation failed
  FMT_E_INDEX = 0xb300300d,      // index open, callback or write failure
  FMT_E_HEAP = 0xb300300e,       // heap buffer not available
  FMT_E_NOT_ENDED = 0xb300300f,  // close before the end of the tracks
  FMT_E_MODE = 0xb3003010,       // wrong process mode or index buffer too small
  FMT_E_PEEK = 0xb3003011,       // no descriptor to peek
  FMT_E_PICTURE = 0xb3003012,    // a picture cannot be assembled
};

// QMV_format_cmd (code, p1, p2):
//   0xb3001001 register (p1 FMT_DESC*, p2 int* id): 0; -1 when 31 are
//              registered ("Too many MW format implementation were
//              registered."); a failing init gives *id = -1 and 0.
//   0xb3001002 get (p1 id, p2 const FMT_DESC** out): 0, or -1 with "MW
//              didn't have such format implementation -- %d".
//   0xb3001003 clear (p1 address of the caller's table cell): the cell := 0; 0.
//   0xb3001004 / 0xb3001005 set / get (p1 id, p2 MW_PARAM_REC*).
//   0xb30011xx the general functions of mw_format_func.
//   0xb30012xx (p1 id, p2 parameter): the format's func (NULL, code, p2); a
//              slot without a table or func prints "Format: Cannot handle cmd
//              0x%x, the func is NULL. Please CREATE it." and gives 0.
//   other      "Format: Unknown cmd 0x%x", -1.
int QMV_format_cmd(uint32_t code, mw_arg p1, mw_arg p2);

// The general functions (0xb30011xx). Built here:
//   0xb3001105 (p1 {int* id, int* kind}, p2 UTF-16 name): the first demuxer
//              whose probe takes the name; 0, or -1 with the outputs untouched.
//   0xb3001106 (p1 int* id, p2 {name, capability mask}): the first format
//              sharing a capability bit with the mask whose probe takes it.
//   0xb300110b (p1 int* kind, p2 UTF-16 name): *p1 = fmt_get_media_type; 0.
//   0xb3001111 (p1 FMT_CONTEXT** out): a free format context; -1 and NULL
//              with "OUT OF FORMAT_CONTEXT" when none is free.
//   0xb3001112 (p1 FMT_CONTEXT*): gives it back; -1 with "format context
//              release fail" for a pointer that is not one of the 4.
//   0xb3001101 (p1 FMT_CACHE_COUNTS* or NULL for 64 each) fmt_create_cache.
//   0xb3001102 / 03 / 04 (p1 void** out, p2 UTF-16 name): the movie, image
//              or audio context of the name; 0, -1 before the cache exists.
//   0xb3001108 (p1 FMT_MEDIA_INFO_REQ*) fmt_get_media_info.
//   0xb3001109 (p1 format table, p2 FMT_MEDIA_INFO_FMT_REQ*) fmt_get_media_info_fmt.
//   0xb300110a (p1 FMT_FILE_INFO_REQ*) get_list_file_info.
//   0xb300110c (p2 kind tag) every cached context of the kind cleared.
//   0xb3001113 (p1 three words out) the cache's counts; -1 before it exists.
//   0xb3001114 (p1 frame descriptor) fmt_frame_class.
//   0xb3001115 (p1 FMT_REC_CALC_REQ*, p2 uint64_t* or 0) REC_CALC, low word as result.
//   0xb300111a (p1 IAV object, p2 alignment) fmt_stream_align.
//   0xb300111b (p2 movie context) one frame in 90 kHz ticks.
//   0xb300111c / 0xb300111d (p1 FMT_FRAME_TIME_REQ*) frame end time /
//              fmt_ticks_from_frames into *out.
//   0xb300111e (p1 FMT_FIT_REQ*) fmt_fit_size.
// Every other code prints "mw_format_func(): Unknown general func cmd 0x%x"
// and gives -1.
int mw_format_func(uint32_t code, mw_arg p1, mw_arg p2);

struct FMT_FIND_DEMUX_OUT {
  int* id;
  int* kind;
};
struct FMT_FIND_CAPS_REQ {
  const char16_t* name;
  uint32_t mask;
};

// The module state of a format module (layout A, the muxers): the
// initialised flag, the maximum number of instances, the module mutex and
// the context table (that many instance records from pool 1); a module's
// own parameters follow in its own record. The elementary audio demuxers
// keep layout B (u32 flag, u32 maximum, table, s16 mutex) and the AVI
// demuxer a layout of its own.
struct FMT_MODULE_STATE {
  uint8_t initialised;
  uint8_t max;
  int16_t mutex;
  void* table;
};

// The start of a format module of layout A, shared by the muxers that keep
// one: once only ("TSRA <name> was inited before", FMT_E_INIT_TWICE), the
// module mutex ("TSRA <name> can't create mutex", FMT_E_MUTEX), then a
// zeroed table of mod->max records of rec_size bytes ("<tag>: allocate
// context fail" and table_error). Each failure is posted; 0 or -1.
int fmt_module_start(FMT_MODULE_STATE* mod, uint32_t rec_size, const char* name, const char* tag, uint32_t table_error);
// A zeroed table of n records of rec_size bytes from the general pool;
// NULL for n 0 or when the pool has no room.
void* fmt_module_table(uint32_t n, uint32_t rec_size);

// Format contexts: the first free of the 4 (contents left as they were; the
// caller fills all three words), NULL with "OUT OF FORMAT_CONTEXT".
FMT_CONTEXT* fmt_context_get();
int fmt_context_release(FMT_CONTEXT* ctx);  // -1 with "format context release fail"

// Registry helpers as functions.
int fmt_register(const FMT_DESC* table, int* id);
int fmt_get_impl(mw_arg id, const FMT_DESC** out);  // -1 with "MW didn't have such ..."
int fmt_impl_set(mw_arg id, const MW_PARAM_REC* rec);
int fmt_impl_get(mw_arg id, const MW_PARAM_REC* rec);

// Frees every format context (power-on state).
void mw_format_reset();
