// The editing interface between the editor manager (module 0xbb) and the
// editing formats (the ISO editor, the EXIF editor, ...): the editor
// instance record both sides read, and the sub-commands and parameter
// records of an editing format's process operation, called as
// process(NULL, sub-command, parameter, extra). Task context (the editor
// task); 0 or a negative result.
#pragma once

#include <cstdint>

#include "src/mwcore/mw_frame.h"
#include "src/mwcore/mw_types.h"

enum : uint32_t {
  EDT_LIST_MAX = 2,     // files of an edit list
  EDT_PATH_UNITS = 64,  // UTF-16 units of an edit-list path, terminator included
};

// Editing sub-commands.
enum : uint32_t {
  EDT_PROC_UPDATE_THUMBNAIL = 0x03,
  EDT_PROC_CROP = 0x11,
  EDT_PROC_DIVIDE = 0x12,
  EDT_PROC_PARTIAL_DELETE = 0x14,
  EDT_PROC_MERGE = 0x15,
  EDT_PROC_RECOVER = 0x16,
  EDT_PROC_ADD_MAKER_DATA = 0x18,
  EDT_PROC_SET_ORIENTATION = 0x19,
};

// The answer of a recovery (EDT_PROC_RECOVER) whose index holds nothing
// a movie can be made of (no whole group of pictures: a recording cut off
// before its first one was indexed). The unfinished file cannot become a
// movie: the editor removes it with its index.
constexpr int EDT_RECOVER_NOTHING = -8;

// The record that MW_EDITOR_SET_MARK_INFO copies (the TS mark editor's).
struct EDT_MARK_INFO {
  uint8_t in_use;
  uint8_t b1;
  uint16_t h2;
  uint32_t w4, w8, w12;
};

struct EDT_IMPL_OPS;

// One editor instance.
struct EDT_INSTANCE {
  uint8_t id;        // its index in the table (0-4): the handle of instance commands
  uint8_t in_use;    // 1 while created
  uint8_t index_id;  // index implementation of recovery and of the ISO editor's index files
  const EDT_IMPL_OPS* impl;
  int32_t list_count;                // files in the edit list (0-2)
  char16_t (*list)[EDT_PATH_UNITS];  // EDT_LIST_MAX entries from pool 1
  void* list_raw;                    // their pool block
  uint32_t stream_id;                // stream implementation of the file operations
  uint32_t stream_id2;               // handed to the format with the media information
  uint32_t mark_a, mark_b;           // 90 kHz
  EDT_MARK_INFO* mark_info;
};

// Parameters of the cutting and joining sub-commands.
struct EDT_PROC_CROP_PARAM {  // EDT_PROC_CROP and EDT_PROC_PARTIAL_DELETE
  EDT_INSTANCE* inst;
  const char16_t* source;
  const char16_t* output;
};
struct EDT_PROC_DIVIDE_PARAM {
  EDT_INSTANCE* inst;
  const char16_t* source;
  const char16_t* first;
  const char16_t* second;
};
// The thumbnail request of EDT_PROC_UPDATE_THUMBNAIL.
enum : uint32_t {
  EDT_THM_FROM_IAV = 1,    // frame 2 waiting in the recording's video IAV object
  EDT_THM_FROM_FILE = 2,   // a thumbnail file
  EDT_THM_FROM_IMAGE = 3,  // the thumbnail (type 6) waiting in a still capture's JPEG IAV object
};
struct EDT_THM_REQ {
  uint32_t mode;
  const char16_t* movie;
  uint32_t stream_id;
  uint32_t video_obj;          // EDT_THM_FROM_IAV / _FROM_IMAGE: the IAV object
  const char16_t* thm_file;    // EDT_THM_FROM_FILE
  const MW_FRAME_OPS* frames;  // EDT_THM_FROM_IAV / _FROM_IMAGE: the object's frame source
};
struct EDT_PROC_MERGE_PARAM {
  EDT_INSTANCE* inst;
  const char16_t* first;
  const char16_t* second;
  const char16_t* output;
};
