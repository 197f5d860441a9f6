// Shared middleware records: the argument word of the command entries, the
// middleware message, and the operations tables that modules and pluggable
// implementations (streams, formats, index files, DMF databases, DBOS)
// register in the middleware registry.
#pragma once

#include <cstdint>

// One argument word of a command entry: a value or a pointer. It is 32 bits
// on the device and pointer-sized on the host, so a pointer is never cut.
typedef uintptr_t mw_arg;

template <class T>
inline mw_arg mw_arg_of(T* p) {
  return reinterpret_cast<mw_arg>(p);
}
template <class T>
inline T* mw_ptr(mw_arg a) {
  return reinterpret_cast<T*>(a);
}

// A middleware message: code, first parameter, second parameter.
struct MW_MSG {
  uint32_t code;
  uint32_t p1;
  uint32_t p2;
};

// Three words handed to a set or get operation through the registry
// (0xMM001004 / 0xMM001005, system commands 0xb0001125 / 0xb0001126):
// the instance handle (0 for the module-wide value), the parameter id, and
// the value (set) or the address that receives it (get).
struct MW_PARAM_REC {
  mw_arg handle;
  mw_arg id;
  mw_arg value;
};

// A module's table of operations, in slot order. Slots 0 and 5 are required;
// the others are reached only through the system commands that name them.
struct MW_MODULE {
  int (*init)();                                           // 0: negative = failure
  int (*start)();                                          // 1: system command 0xb0001123
  int (*stop)();                                           // 2: system command 0xb0001124
  int (*set)(mw_arg handle, mw_arg id, mw_arg value);      // 3
  int (*get)(mw_arg handle, mw_arg id, mw_arg out);        // 4
  int (*cmd)(uint32_t code, mw_arg handle, mw_arg param);  // 5: command operation
  int (*status)(void* arg);                                // 6: system command 0xb0001127
};

// A stream handle: owner word and the instance record that the stream's open
// stores (6 of them, taken with stream_context_get).
struct STREAM_CONTEXT {
  mw_arg owner;
  void* inst;
};

// Operations of a stream implementation, 15 slots in this order.
struct STREAM_DESC {
  int (*init)();
  // Slots 1 and 2 are unused: the framework never calls them, every stream
  // fills them with a function that does nothing and answers 0.
  int (*unused1)();
  int (*unused2)();
  int (*set)(STREAM_CONTEXT* h, uint32_t id, mw_arg value);  // h NULL: module-wide
  int (*get)(STREAM_CONTEXT* h, uint32_t id, void* out);
  int (*func)(uint32_t code, mw_arg param, mw_arg third);
  int (*status)(STREAM_CONTEXT* h);
  int (*open)(STREAM_CONTEXT* h, const void* url, const void* mode);
  int (*close)(STREAM_CONTEXT* h);
  int (*read)(STREAM_CONTEXT* h, uint32_t size, void* buf);
  int (*write)(STREAM_CONTEXT* h, uint32_t size, const void* buf);
  int (*seek)(STREAM_CONTEXT* h, int64_t offset, int origin);  // 0 start, 1 current, 2 end
  int (*eos)(STREAM_CONTEXT* h);
  uint64_t (*position)(STREAM_CONTEXT* h);
  uint64_t (*length)(STREAM_CONTEXT* h);
};

// Kinds of media context a format context carries.
enum : uint32_t {
  FMT_KIND_MOVIE = 0x20001,
  FMT_KIND_AUDIO = 0x20002,
  FMT_KIND_IMAGE = 0x20003,
};

// A format handle: kind tag, media context, and the implementation's own
// instance record that its open stores (4 of them, fmt_context_get).
struct FMT_CONTEXT {
  uint32_t kind;
  void* media;
  void* inst;
};

// Operations of a format implementation, 10 slots in this order.
struct FMT_DESC {
  int (*init)();
  // Slots 1, 2 and 6 are unused: the framework never calls them, every
  // format fills them with a function that does nothing and answers 0.
  int (*unused1)();
  int (*unused2)();
  int (*set)(FMT_CONTEXT* h, uint32_t id, mw_arg value);  // h NULL: module-wide
  int (*get)(FMT_CONTEXT* h, uint32_t id, void* out);
  int (*func)(FMT_CONTEXT* h, uint32_t code, mw_arg param);  // h NULL: general questions
  int (*unused6)();
  int (*open)(FMT_CONTEXT* h);
  int (*close)(FMT_CONTEXT* h);
  int (*process)(FMT_CONTEXT* h, uint32_t mode, mw_arg a, mw_arg b);
};

// Process modes and results shared by the formats.
enum : uint32_t {
  FMT_OP_PARSE = 1,
  FMT_OP_FORWARD = 5,
  FMT_OP_FW_TIME_SEARCH = 14,
  FMT_OP_FEED_EOS = 16,
  FMT_OP_MEDIA_INFO = 0x11,
};

// An index implementation's private context for one muxer or demuxer
// instance (4 of them, mw_index_context_get).
struct INDEX_CONTEXT {
  mw_arg w0;
  void* inst;
};

// Operations of an index implementation, 9 slots in this order.
struct MW_INDEX_OPS {
  int (*init)();
  int (*set)(INDEX_CONTEXT* h, uint32_t id, mw_arg value);
  int (*get)(INDEX_CONTEXT* h, uint32_t id, void* out);
  uint32_t (*open)(INDEX_CONTEXT* h, mw_arg arg, mw_arg enable);  // region size, 0 on failure
  int (*close)(INDEX_CONTEXT* h);
  int (*read)(INDEX_CONTEXT* h, uint32_t offset, uint32_t size, void* buf);
  int (*write)(INDEX_CONTEXT* h, uint32_t offset, uint32_t size, const void* buf);
  int (*hook7)();
  int (*cmd)(uint32_t code, mw_arg p1, mw_arg p2);  // the index broadcast lands here
};

// Operations of a DMF database implementation, six slots.
struct MW_DMF_OPS {
  int (*init)(int* id);            // 0xff in *id: the implementation chooses and writes its id
  int (*create)(const void* req);  // 1: an instance (the creation record)
  int (*op2)(mw_arg a);
  int (*set)(mw_arg a, mw_arg b);           // 3
  int (*get)(mw_arg a, mw_arg b);           // 4
  int (*cmd)(uint32_t code, mw_arg param);  // 5: the DMF command set
};

// Operations of a DBOS provider: init, then five operations.
struct DBOS_OPS {
  int (*init)();
  int (*op1)(mw_arg a, mw_arg b);
  int (*op2)(mw_arg a, mw_arg b);
  int (*op3)(mw_arg a, mw_arg b);
  int (*op4)(mw_arg a, mw_arg b);
  int (*op5)(uint32_t code, mw_arg a, mw_arg b);
};
