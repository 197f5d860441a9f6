// The ISO editor as a format implementation: its descriptor (editing
// capability), the probe of a path and the process operation that runs the
// editing sub-commands with the instance's stream and index
// implementations.
#include "src/arch/arch.h"
#include "src/base/printk.h"
#include "src/mwcore/mw_msgmgr.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/formats/fmt_stream.h"
#include "src/mw/formats/mw_format.h"
#include "src/mw/formats/iso/iso_edit.h"
#include "src/mw/formats/iso/isomux.h"
#include "src/mw/streams/mw_stream.h"

namespace {

int zero() { return 0; }
int zero_h(FMT_CONTEXT*) { return 0; }
int set_get_refused(FMT_CONTEXT*, uint32_t, mw_arg) {
  mw_msgmgr_post(FMT_E_UNKNOWN, 0, 0);
  return 0;
}
int get_refused(FMT_CONTEXT*, uint32_t, void*) {
  mw_msgmgr_post(FMT_E_UNKNOWN, 0, 0);
  return 0;
}

bool ext_starts(const char16_t* x, const char* e) {
  for (int i = 0; i < 3; ++i) {
    char16_t c = x[i];
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    if (c != static_cast<char16_t>(e[i])) return false;
  }
  return true;
}

// The instance's stream and index implementations into the editor's state.
int take_impls(const EDT_INSTANCE* inst, bool index) {
  iso_edit_state.s = nullptr;
  iso_edit_state.idx = nullptr;
  if (inst == nullptr) return -1;
  const STREAM_DESC* s = nullptr;
  if (mw_stream_cmd(MW_STREAM_GET, inst->stream_id, mw_arg_of(&s)) != 0 || s == nullptr) return -1;
  iso_edit_state.s = s;
  if (index) {
    iso_edit_state.index_id = inst->index_id;
    iso_edit_state.idx = mw_index_create(inst->index_id, nullptr);
  }
  return 0;
}

void release_impls() {
  iso_edit_state.s = nullptr;
  iso_edit_state.idx = nullptr;
}

}  // namespace

int fmt_isoedit_func(FMT_CONTEXT* h, uint32_t code, mw_arg param) {
  if (h == nullptr && code == MW_FMT_CHECK_EXT) {
    const char16_t* x = fmt_get_extension(reinterpret_cast<const char16_t*>(param));
    // 3GP movies are edited like MP4; an M4A sound file is divided.
    if (x != nullptr && (ext_starts(x, "MP4") || ext_starts(x, "MOV") || ext_starts(x, "3GP") || ext_starts(x, "M4A")))
      return 1;
    return -1;
  }
  if (h == nullptr && code == MW_FMT_GET_KIND) return FMT_CAP_EDIT;
  printk("ISODEMUX fmt_isoedit_func() no such command 0x%x", static_cast<unsigned>(code));
  mw_msgmgr_post(FMT_E_UNKNOWN, 0, 0);
  return -1;
}

namespace {

// The thumbnail (picture type 6) among the first pictures waiting in a
// still capture's JPEG object; 1 when none says so.
uint32_t iso_thumbnail_frame(const MW_FRAME_OPS* frames, uint32_t obj) {
  for (uint32_t k = 1; k <= 3; ++k) {
    const bits_info_t* d = nullptr;
    const int r = frames != nullptr ? frames->peek(obj, k, &d) : MW_FRAME_REFUSED;
    if (r == MW_FRAME_REFUSED) break;
    if (r == MW_FRAME_OK && d->type() == BITS_TYPE_THUMBNAIL) return k;
  }
  return 1;
}

}  // namespace

int fmt_isoedit_process(FMT_CONTEXT* h, uint32_t sub, mw_arg param, mw_arg extra) {
  (void)h;
  (void)extra;
  int r = 0;
  // An edit that a power cut left unfinished on this card is settled
  // before another edit touches its movies (the mount settles it first; a
  // settling that failed there is tried again here); while it cannot be,
  // no edit begins. The recovery of an unfinished recording concerns
  // another file and goes on.
  const bool edit =
      sub == EDT_PROC_CROP || sub == EDT_PROC_PARTIAL_DELETE || sub == EDT_PROC_DIVIDE || sub == EDT_PROC_MERGE;
  if ((edit || sub == EDT_PROC_RECOVER) && iso_edit_journal_recover() != 0 && edit) return -1;
  switch (sub) {
    case EDT_PROC_CROP:
    case EDT_PROC_PARTIAL_DELETE: {
      const auto* p = reinterpret_cast<const EDT_PROC_CROP_PARAM*>(param);
      if (p == nullptr || take_impls(p->inst, true) != 0) return -1;
      r = sub == EDT_PROC_CROP ? iso_crop(p->inst->mark_a, p->inst->mark_b, p->source, p->output)
                               : iso_partial_delete(p->inst->mark_a, p->inst->mark_b, p->source, p->output);
      break;
    }
    case EDT_PROC_DIVIDE: {
      const auto* p = reinterpret_cast<const EDT_PROC_DIVIDE_PARAM*>(param);
      if (p == nullptr || take_impls(p->inst, true) != 0) return -1;
      r = iso_divide(p->inst->mark_a, p->source, p->first, p->second);
      break;
    }
    case EDT_PROC_MERGE: {
      const auto* p = reinterpret_cast<const EDT_PROC_MERGE_PARAM*>(param);
      if (p == nullptr || take_impls(p->inst, true) != 0) return -1;
      r = iso_merge(p->first, p->second, p->output);
      break;
    }
    case EDT_PROC_ADD_MAKER_DATA: {
      auto* inst = reinterpret_cast<EDT_INSTANCE*>(param);
      if (take_impls(inst, false) != 0) return -1;
      r = edtmgr_iso_add_maker_data(inst, reinterpret_cast<const char*>(extra));
      break;
    }
    case EDT_PROC_UPDATE_THUMBNAIL: {
      const auto* q = reinterpret_cast<const EDT_THM_REQ*>(param);
      if (q == nullptr) return -1;
      EDT_INSTANCE tmp{};
      tmp.stream_id = q->stream_id;
      if (take_impls(&tmp, false) != 0) return -1;
      iso_edit_state.frames = q->frames;
      if (q->mode == EDT_THM_FROM_FILE) {
        r = edtmgr_iso_update_thm_in_file(q->movie, q->thm_file);
      } else if (q->mode == EDT_THM_FROM_IAV) {
        r = edtmgr_iso_update_thumbnail(q->movie, q->video_obj);
      } else if (q->mode == EDT_THM_FROM_IMAGE) {
        r = edtmgr_iso_update_thumbnail(q->movie, q->video_obj, iso_thumbnail_frame(q->frames, q->video_obj));
      } else {
        printk("fmt_isoedit_process(): unknown thumbnail mode %u", static_cast<unsigned>(q->mode));
        r = -1;
      }
      break;
    }
    case EDT_PROC_RECOVER: {
      auto* m = reinterpret_cast<fmt_movie_t*>(extra);
      if (m == nullptr || take_impls(reinterpret_cast<const EDT_INSTANCE*>(param), true) != 0) return -1;
      STREAM_CONTEXT* sh = stream_context_get();
      if (sh == nullptr) {
        release_impls();
        return -1;
      }
      r = m->msmp4 ? fmt_msmp4mux_recover(m, iso_edit_state.s, sh) : fmt_isomux_recover(m, iso_edit_state.s, sh);
      stream_context_release(sh);
      break;
    }
    default: printk("fmt_isoedit_process: unknown function"); return 0;
  }
  release_impls();
  return r;
}

namespace {
const FMT_DESC kIsoEditDesc = {zero, zero,   zero,   set_get_refused,    get_refused, fmt_isoedit_func,
                               zero, zero_h, zero_h, fmt_isoedit_process};
}  // namespace

const FMT_DESC* fmt_isoedit_desc() { return &kIsoEditDesc; }
