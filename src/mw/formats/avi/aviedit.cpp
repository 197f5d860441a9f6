// The AVI editing format (see aviedit.h).
#include "src/mw/formats/avi/aviedit.h"

#include "src/base/printk.h"
#include "src/mwcore/mw_msgmgr.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/formats/avi/avimux.h"
#include "src/mw/formats/fmt_edit.h"
#include "src/mw/formats/fmt_stream.h"
#include "src/mw/formats/iso/fmt_movie.h"
#include "src/mw/formats/mw_format.h"
#include "src/mw/streams/mw_stream.h"

namespace {

// Registers AVI editing as a format whose real work sits in two entries of one descriptor: a query
// function that answers without a context, and a process function that runs the edits. The
// remaining entries return 0 or refuse with a message. Each edit checks its parameter record, has
// take() fill the shared aviedit_state, calls the matching avi_ function and clears the state
// again. As that state is global, edits must not overlap. Recovery bypasses it and uses a stream
// context of its own.
int zero() { return 0; }
int zero_h(FMT_CONTEXT*) { return 0; }
int set_refused(FMT_CONTEXT*, uint32_t, mw_arg) {
  mw_msgmgr_post(FMT_E_UNKNOWN, 0, 0);
  return -1;
}
int get_refused(FMT_CONTEXT*, uint32_t, void*) {
  mw_msgmgr_post(FMT_E_UNKNOWN, 0, 0);
  return -1;
}

// The terminator is compared too, so "avi" matches but "avix" fails at its fourth unit. A shorter
// string fails at its own terminator, before anything past it is read.
bool is_avi(const char16_t* x) {
  if (x == nullptr) return false;
  const char want[4] = {'A', 'V', 'I', 0};
  for (int i = 0; i < 4; ++i) {
    char16_t c = x[i];
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    if (c != static_cast<char16_t>(want[i])) return false;
  }
  return true;
}

int aviedit_func(FMT_CONTEXT* h, uint32_t code, mw_arg param) {
  // Both queries are answered only without a context; with one, the same codes fall through to the
  // refusal.
  if (h == nullptr && code == MW_FMT_CHECK_EXT)
    return param != 0 && is_avi(fmt_get_extension(mw_ptr<const char16_t>(param))) ? 1 : -1;
  if (h == nullptr && code == MW_FMT_GET_KIND) return FMT_CAP_EDIT;
  printk("AVIEDIT fmt_aviedit_func() no such command 0x%x", static_cast<unsigned>(code));
  mw_msgmgr_post(FMT_E_UNKNOWN, 0, 0);
  return -1;
}

int recover(mw_arg param, mw_arg extra) {
  auto* m = mw_ptr<fmt_movie_t>(extra);
  const auto* inst = mw_ptr<const EDT_INSTANCE>(param);
  if (m == nullptr || inst == nullptr) return -1;
  const STREAM_DESC* s = nullptr;
  if (mw_stream_cmd(MW_STREAM_GET, inst->stream_id, mw_arg_of(&s)) != 0 || s == nullptr) return -1;
  STREAM_CONTEXT* sh = stream_context_get();
  if (sh == nullptr) return -1;
  const int r = fmt_avimux_recover(m, s, sh);
  stream_context_release(sh);
  return r;
}

// The instance's stream and index implementations for the edit. 0 / -1.
int take(const EDT_INSTANCE* inst) {
  const STREAM_DESC* s = nullptr;
  if (mw_stream_cmd(MW_STREAM_GET, inst->stream_id, mw_arg_of(&s)) != 0 || s == nullptr) return -1;
  aviedit_state.s = s;
  // Not checked here: a null idx makes the merge return -7 before it begins, and the other edits
  // fail when they write the head.
  aviedit_state.idx = mw_index_create(inst->index_id, nullptr);
  return 0;
}

int divide(mw_arg param) {
  const auto* p = mw_ptr<const EDT_PROC_DIVIDE_PARAM>(param);
  if (p == nullptr || p->inst == nullptr || p->source == nullptr || p->first == nullptr || p->second == nullptr)
    return -1;
  if (take(p->inst) != 0) return -1;
  // Marks are in 90 kHz units: at rate 30, scale 1, mark 90000 gives frame 30, then the search
  // steps back to a key frame.
  const int r = avi_divide(p->inst->mark_a, p->source, p->first, p->second);
  // Cleared only after the call, because the File objects inside it close through aviedit_state.s.
  aviedit_state = aviedit_state_t{};
  return r;
}

int crop(mw_arg param) {
  const auto* p = mw_ptr<const EDT_PROC_CROP_PARAM>(param);
  if (p == nullptr || p->inst == nullptr || p->source == nullptr || p->output == nullptr) return -1;
  if (take(p->inst) != 0) return -1;
  const int r = avi_crop(p->inst->mark_a, p->inst->mark_b, p->source, p->output);
  aviedit_state = aviedit_state_t{};
  return r;
}

// Takes the crop's parameter record, but here the frames between the marks are dropped, not kept.
int partial_delete(mw_arg param) {
  const auto* p = mw_ptr<const EDT_PROC_CROP_PARAM>(param);
  if (p == nullptr || p->inst == nullptr || p->source == nullptr || p->output == nullptr) return -1;
  if (take(p->inst) != 0) return -1;
  const int r = avi_partial_delete(p->inst->mark_a, p->inst->mark_b, p->source, p->output);
  aviedit_state = aviedit_state_t{};
  return r;
}

int merge(mw_arg param) {
  const auto* p = mw_ptr<const EDT_PROC_MERGE_PARAM>(param);
  if (p == nullptr || p->inst == nullptr || p->first == nullptr || p->second == nullptr || p->output == nullptr)
    return -1;
  if (take(p->inst) != 0) return -1;
  const int r = avi_merge(p->first, p->second, p->output);
  aviedit_state = aviedit_state_t{};
  return r;
}

int aviedit_process(FMT_CONTEXT*, uint32_t sub, mw_arg param, mw_arg extra) {
  switch (sub) {
    case EDT_PROC_RECOVER: return recover(param, extra);
    case EDT_PROC_DIVIDE: return divide(param);
    case EDT_PROC_CROP: return crop(param);
    case EDT_PROC_PARTIAL_DELETE: return partial_delete(param);
    case EDT_PROC_MERGE: return merge(param);
    default:
      // Only logged; unlike the refusals above, no message is posted.
      printk("fmt_aviedit_process(): sub-command 0x%x is not offered for AVI movies", static_cast<unsigned>(sub));
      return -1;
  }
}

const FMT_DESC kAviEditDesc = {zero,         zero, zero,   set_refused, get_refused,
                               aviedit_func, zero, zero_h, zero_h,      aviedit_process};

}  // namespace

const FMT_DESC* fmt_aviedit_desc() { return &kAviEditDesc; }
