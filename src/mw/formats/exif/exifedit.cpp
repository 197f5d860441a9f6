/*
 * Overwrites the two orientation bytes or the maker-note bytes of an existing picture file in
 * place, after a parse has found where they lie. fmt_exifedit_process turns the editor's instance
 * into a request on a fresh image context; the chosen edit function then opens the file, checks
 * the field's offset against the file size, seeks, writes and closes. start and finish bracket the
 * edit: what one attaches to the image, the other detaches. The image context and the maker buffer
 * are statics, so a second edit must not begin before the first has ended.
 */
#include "src/mw/formats/exif/exifedit.h"

#include <cstring>
#include <initializer_list>

#include "src/base/printk.h"
#include "src/mwcore/mw_msgmgr.h"
#include "src/mwcore/wstr.h"
#include "src/mw/formats/exif/exifdemux.h"
#include "src/mw/formats/fmt_stream.h"
#include "src/mw/formats/mw_format.h"
#include "src/mw/streams/mw_stream.h"

namespace {

uint8_t g_maker[EXIFEDIT_MAKER_BYTES];

void name_text(const char16_t* w, char* out, uint32_t n) {
  uint32_t i = 0;
  for (; w && i + 1 < n && w[i]; ++i) out[i] = static_cast<char>(w[i]);
  out[i] = 0;
}

// The common start: the stream by id, the file opened for update through
// the image context, parsed. The stream or null (open failed).
struct Edit {
  const STREAM_DESC* s = nullptr;
  STREAM_CONTEXT* h = nullptr;
  exif_image_t* im = nullptr;
};

// After a failed open the stream context is released here and h is nulled, which tells finish that
// there is nothing to close. The parser is handed just the image context, so p_source and source
// have to be set before it runs.
bool start(exifedit_req_t* req, Edit& e) {
  if (req == nullptr || req->image == nullptr) return false;
  if (mw_stream_cmd(MW_STREAM_GET, req->stream_id, mw_arg_of(&e.s)) != 0 || e.s == nullptr) return false;
  e.h = stream_context_get();
  if (e.h == nullptr) return false;
  e.im = req->image;
  e.im->p_source = e.s;
  e.im->source = e.h;
  if (e.s->open(e.h, req->path, u"r+") != 0) {
    stream_context_release(e.h);
    e.h = nullptr;
    return false;
  }
  if (!e.im->parsed) fmt_exifdemux_parse(e.im);
  return true;
}

// The image's stream pointers are cleared because g_image outlives the edit and stays readable
// through fmt_exifedit_image; they would otherwise refer to a released stream context.
void finish(Edit& e) {
  if (e.h) {
    e.s->close(e.h);
    stream_context_release(e.h);
  }
  e.im->p_source = nullptr;
  e.im->source = nullptr;
  const STREAM_DESC* cell = e.s;
  mw_stream_cmd(MW_STREAM_CLEAR, mw_arg_of(&cell), 0);
}

int hook() { return 0; }
int no_param(FMT_CONTEXT*, uint32_t, mw_arg) {
  mw_msgmgr_post(FMT_E_UNKNOWN, 0, 0);
  return 0;
}
int no_get(FMT_CONTEXT*, uint32_t, void*) {
  mw_msgmgr_post(FMT_E_UNKNOWN, 0, 0);
  return 0;
}
int no_open(FMT_CONTEXT*) { return 0; }

}  // namespace

int edtmgr_exif_add_maker_data(exifedit_req_t* req, const char* text) {
  // Short text is padded: 5 characters give 5 bytes, 250 blanks and a closing 0. Text of 256 bytes
  // or more fills the whole buffer, and the closing 0 is overwritten.
  std::memset(g_maker, ' ', sizeof g_maker);
  g_maker[EXIFEDIT_MAKER_BYTES - 1] = 0;
  size_t n = text ? std::strlen(text) : 0;
  if (n > EXIFEDIT_MAKER_BYTES) {
    printk("edtmgr_exif_add_maker_data(): Maker data string too long, cropping to %d",
           static_cast<int>(EXIFEDIT_MAKER_BYTES));
    n = EXIFEDIT_MAKER_BYTES;
  }
  std::memcpy(g_maker, text, n);
  char name[64];
  name_text(req ? req->path : nullptr, name, sizeof name);
  Edit e;
  if (!start(req, e)) {
    printk("fmt_exif_update_mknote(): File %s open fail", name);
    if (e.s) finish(e);
    return -1;
  }
  const exif_image_t* im = e.im;
  // Never more than the buffer holds; a longer MakerNote keeps its tail.
  const uint32_t count = im->makernote_len < EXIFEDIT_MAKER_BYTES ? im->makernote_len : EXIFEDIT_MAKER_BYTES;
  int r = 0;
  // A picture without a maker note has count 0: nothing is written and the result is 0.
  if (count != 0) {
    // The sum is taken in 64 bits, so an offset near the 32-bit limit cannot wrap and pass the
    // test. Offset 0 counts as not found.
    if (uint64_t(im->makernote_pos) + count > im->file_size || im->makernote_pos == 0) {
      printk("fmt_exif_update_mknote(): the maker note offset is incorrect.");
      r = -1;
    } else if (e.s->seek(e.h, im->makernote_pos, 0) != 0) {
      printk("fmt_exif_update_mknote(): File %s seek fail", name);
      r = -1;
    } else if (e.s->write(e.h, count, g_maker) != static_cast<int>(count)) {
      printk("fmt_exif_update_mknote(): File %s write fail", name);
      r = -1;
    }
  }
  finish(e);
  if (r == 0) req->list_count = 0;
  return r;
}

int edtmgr_exif_set_orientation(exifedit_req_t* req, uint32_t value) {
  char name[64];
  name_text(req ? req->path : nullptr, name, sizeof name);
  Edit e;
  if (!start(req, e)) {
    printk("edtmgr_exif_set_orientation(): File %s open fail", name);
    if (e.s) finish(e);
    return -1;
  }
  exif_image_t* im = e.im;
  int r = 0;
  if (im->orientation_pos == 0 || uint64_t(im->orientation_pos) + 2 > im->file_size) {
    printk("edtmgr_exif_set_orientation(): the orientation_offset is incorrect.");
    r = -1;
  } else if (e.s->seek(e.h, im->orientation_pos, 0) != 0) {
    printk("edtmgr_exif_set_orientation(): File %s seek fail", name);
    r = -1;
  } else {
    // The file's own byte order decides: value 6 becomes 06 00 with byte_order 1 and 00 06
    // otherwise. Bits above the lower 16 are dropped.
    const uint8_t b[2] = {static_cast<uint8_t>(im->byte_order == 1 ? value : value >> 8),
                          static_cast<uint8_t>(im->byte_order == 1 ? value >> 8 : value)};
    if (e.s->write(e.h, 2, b) != 2) {
      printk("edtmgr_exif_set_orientation(): File %s write fail", name);
      r = -1;
    }
  }
  finish(e);
  // The context follows the file after a complete write; a failed one leaves the parsed value
  // standing.
  if (r == 0) im->orientation = static_cast<uint8_t>(value);
  return r;
}

int fmt_exifedit_func(FMT_CONTEXT* h, uint32_t cmd, mw_arg param) {
  if (h == nullptr && cmd == MW_FMT_CHECK_EXT) {
    const char16_t* ext = fmt_get_extension(mw_ptr<const char16_t>(param));
    if (ext == nullptr) return -1;
    for (const char16_t* x : {u"THM", u"JPG", u"JPEG"})
      if (wstr_casecmp_prefix(ext, x) == 0) return 2;
    return -1;
  }
  if (h == nullptr && cmd == MW_FMT_GET_KIND) return 4;
  printk("fmt_exifedit_func() no such command 0x%x", static_cast<unsigned>(cmd));
  mw_msgmgr_post(FMT_E_UNKNOWN, 0, 0);
  return -1;
}

namespace {
exif_image_t g_image;  // the photograph's image context (one edit at a time)
}  // namespace

const exif_image_t* fmt_exifedit_image() { return &g_image; }

int fmt_exifedit_process(FMT_CONTEXT*, uint32_t sub, mw_arg inst, mw_arg extra) {
  auto* e = mw_ptr<EDT_INSTANCE>(inst);
  if (sub != EDT_PROC_ADD_MAKER_DATA && sub != EDT_PROC_SET_ORIENTATION) {
    printk("fmt_exifedit_process: unknown function");
    return 0;
  }
  if (e == nullptr || e->list == nullptr || e->list_count < 1) return -1;
  // A fresh context drops the offsets found in the previous photograph, which would be wrong for
  // this file.
  g_image = exif_image_t{};
  exifedit_req_t req{e->list[0], e->stream_id, static_cast<uint32_t>(e->list_count), &g_image};
  const int r = sub == EDT_PROC_ADD_MAKER_DATA ? edtmgr_exif_add_maker_data(&req, mw_ptr<const char>(extra))
                                               : edtmgr_exif_set_orientation(&req, static_cast<uint32_t>(extra));
  e->list_count = static_cast<int32_t>(req.list_count);
  return r;
}

const FMT_DESC* fmt_exifedit_desc() {
  static const FMT_DESC d = {
      hook, hook, hook, no_param, no_get, fmt_exifedit_func, hook, no_open, no_open, fmt_exifedit_process};
  return &d;
}
