// The EXIF editor: rewrites a JPEG/EXIF file's Orientation value or its
// MakerNote bytes in place (the file keeps its size and layout), at the
// places the demuxer's walk finds. Task context of the editor's task; one
// edit at a time (the maker-data buffer is static).
#pragma once

#include <cstdint>

#include "src/mwcore/mw_types.h"
#include "src/mw/formats/exif/exif_image.h"
#include "src/mw/formats/fmt_edit.h"

enum : uint32_t {
  EXIFEDIT_MAKER_BYTES = 256,
};

// What an edit needs of the editor's instance: the photograph (entry 0 of
// its edit list), the stream implementation's id, the list count (0 after
// an edit) and the photograph's image context.
struct exifedit_req_t {
  const char16_t* path;
  uint32_t stream_id;
  uint32_t list_count;
  exif_image_t* image;
};

// 0, or -1 (open, seek or write failed, no such field): the file changed
// in exactly the field's bytes, or not at all.
int edtmgr_exif_add_maker_data(exifedit_req_t* req, const char* text);
int edtmgr_exif_set_orientation(exifedit_req_t* req, uint32_t value);

int fmt_exifedit_func(FMT_CONTEXT* h, uint32_t cmd, mw_arg param);
// (0, sub-command, EDT_INSTANCE*, extra): the editor manager's instance
// (entry 0 of its edit list is the photograph; its list count becomes 0
// after an edit) and the maker-data string or the orientation value.
int fmt_exifedit_process(FMT_CONTEXT* h, uint32_t sub, mw_arg inst, mw_arg extra);
// The image context of the photograph the last process call edited.
const exif_image_t* fmt_exifedit_image();
const FMT_DESC* fmt_exifedit_desc();
