// The image contexts of the simple mux pools (photo and playback capture)
// and the stream and format hand-back every image context shares.
#include <cstring>

#include "src/arch/arch.h"
#include "src/base/printk.h"
#include "src/iav/iavobj.h"
#include "src/mwcore/mw_dmf.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/formats/mw_format.h"
#include "src/mw/recorder/core/rec_code.h"
#include "src/mw/recorder/core/rec_mmgr.h"
#include "src/mw/streams/mw_stream.h"

// Takes and releases the image contexts of a simple pool, names a picture's file and hands back
// its stream and format. A context, the picture record of the same index and a mux-manager slot
// are taken together; if no slot is free, the context is cleared again, so a failed take holds
// nothing. File naming asks the DCF database either for a new name or for a companion of the name
// already in the record. The stream and format hand-backs null what they release, so repeating
// them does nothing.
mmgr_ctx_t* mmgr_simple_take(mmgr_simple_pool_t* p, uint8_t pipe_id, uint8_t handle) {
  if (p == nullptr) return nullptr;
  mmgr_ctx_t* c = nullptr;
  uint8_t i = 0;
  for (; i < p->count; ++i) {
    if (!p->ctx[i].used) {
      c = &p->ctx[i];
      break;
    }
  }
  if (c == nullptr) {
    printk("mw_mmgr_get_context: too many instances");
    return nullptr;
  }
  std::memset(c, 0, sizeof *c);
  c->used = 1;
  c->index = c->priv_index = i;
  c->type = MMGR_CTX_IMAGE;
  mmgr_image_ctx_t* img = &p->image[i];
  std::memset(img, 0, sizeof *img);
  img->type = MMGR_CTX_IMAGE;
  c->priv = img;
  const int slot = mw_mmgr_mark(pipe_id, handle, c);
  if (slot < 0) {
    printk("mw_mmgr_get_mmgrmgr_context: too many instances");
    std::memset(c, 0, sizeof *c);
    c->slot = -1;
    return nullptr;
  }
  c->slot = slot;
  c->handle = handle;
  return c;
}

int mmgr_simple_release(mmgr_ctx_t* c) {
  if (c == nullptr || c->type != MMGR_CTX_IMAGE) {
    printk("ctx_type error at rel_movie_context");
    return -1;
  }
  // The slot number has to be used before the memset wipes it. Afterwards -1 marks "no slot",
  // because 0 is a valid one.
  if (c->slot >= 0) mw_mmgr_unmark(c->slot);
  std::memset(c, 0, sizeof *c);
  c->slot = -1;
  return 0;
}

void mmgr_image_close_stream(mmgr_image_ctx_t* img) {
  exif_image_t& pic = img->pic;
  if (pic.p_sink != nullptr && img->sink_ctx != nullptr) {
    // The wait comes first, while the sink and its context still exist; the clear and the release
    // below end both.
    if (pic.p_sink->func != nullptr) pic.p_sink->func(MW_STREAM_WAIT_FREE, 0, 0);
    mw_stream_cmd(MW_STREAM_CLEAR, mw_arg_of(&pic.p_sink), 0);
  }
  if (img->sink_ctx != nullptr) stream_context_release(img->sink_ctx);
  img->sink_ctx = nullptr;
  pic.sink = nullptr;
}

void mmgr_image_release_format(mmgr_ctx_t* m) {
  if (m->inst != nullptr) QMV_format_cmd(MW_FMT_CONTEXT_RELEASE, mw_arg_of(m->inst), 0);
  m->inst = nullptr;
}

const bits_info_t* mmgr_peek_desc(uint32_t obj, uint32_t n) {
  const uint32_t a = iavobj_peek_next_frame(obj, n);
  // Both "nothing there" answers become null, so callers need a single test. The pointer refers to
  // the descriptor in DRAM itself, not to a copy.
  if (a == 0 || a == IAVOBJ_PEEK_REFUSED) return nullptr;
  return static_cast<const bits_info_t*>(dram_ptr(a));
}

mmgr_file_kind_t mmgr_image_file_kind(const char16_t* ext) {
  // The comparison is case-sensitive and stops at the first difference, so a shorter terminated
  // string is not read past its end.
  auto is = [&](const char16_t* t) { return ext[0] == t[0] && ext[1] == t[1] && ext[2] == t[2] && ext[3] == 0; };
  if (is(u"THM")) return MMGR_FILE_THM;
  if (is(u"TDT")) return MMGR_FILE_TDT;
  return MMGR_FILE_NEW;
}

int mmgr_image_name_file(mmgr_image_ctx_t* img, mmgr_file_kind_t kind, const DMF_ID_PARAM* h) {
  exif_image_t& pic = img->pic;
  std::memset(pic.file_name, 0, sizeof pic.file_name);
  if (kind == MMGR_FILE_NEW) {
    const mw_arg req[5] = {0, mw_arg_of(img->name_par), mw_arg_of(pic.file_name), EXIF_NAME_UNITS, 0x40u << 16};
    if (mw_dmf_cmd(DMF_DCF_CREATE_FILE, mw_arg_of(h), mw_arg_of(req)) < 0) return -1;
  } else {
    const mw_arg req[5] = {6, mw_arg_of(pic.file_name), EXIF_NAME_UNITS, mw_arg_of(img->file_name),
                           kind == MMGR_FILE_TDT ? 2u : 0u};
    if (mw_dmf_cmd(DMF_DCF_CREATE_COR_FILE, mw_arg_of(h), mw_arg_of(req)) < 0) return -1;
    if (kind == MMGR_FILE_TDT) {
      // The companion of a TS movie: the same name with the "TDT" extension.
      size_t n = 0;
      while (n < EXIF_NAME_UNITS && pic.file_name[n] != 0) ++n;
      // For "ABCD0001.THM" n is 12: the dot is expected at index 8, and indices 9 to 11 are
      // overwritten. The terminator at 12 stays, so three units are enough.
      if (n < 4 || pic.file_name[n - 4] != u'.') return -1;
      std::memcpy(&pic.file_name[n - 3], u"TDT", 3 * sizeof(char16_t));
    }
  }
  // An empty name counts as a failure even when the database call succeeded.
  return pic.file_name[0] != 0 ? 0 : -1;
}
