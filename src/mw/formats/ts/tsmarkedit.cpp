// The TS mark edit module (see avchdedit.h): a virtual divide that adds a
// playlist mark at the entry point nearest to mark A and leaves the stream
// file as it is.
#include "src/base/printk.h"
#include "src/fio/fs/ff.h"
#include "src/mw/formats/fmt_stream.h"
#include "src/mw/formats/iso/iso_edit_steps.h"
#include "src/mw/formats/iso/iso_util.h"
#include "src/mw/formats/mw_format.h"
#include "src/mw/formats/ts/avchdedit.h"
#include "src/mw/formats/ts/avchdedit_int.h"
#include "src/mw/streams/mw_stream.h"
#include "src/mwcore/mw_dmf.h"
#include "src/mwcore/mw_msgmgr.h"
#include "src/mwcore/mw_registry.h"
#include "src/mwcore/mw_space.h"
#include "src/mwcore/mw_tbs.h"
#include "src/mwcore/wstr.h"

namespace {

constexpr uint32_t kKindMovie = 2;

int zero() { return 0; }
int zero_h(FMT_CONTEXT*) { return 0; }
int set_refused(FMT_CONTEXT*, uint32_t, mw_arg) {
  mw_msgmgr_post(FMT_E_UNKNOWN, 0, 0);
  return 0;
}
int get_refused(FMT_CONTEXT*, uint32_t, void*) {
  mw_msgmgr_post(FMT_E_UNKNOWN, 0, 0);
  return 0;
}

// A null path, or one in which fmt_get_extension finds nothing, matches no extension.
bool ext_is(const char16_t* path, const char16_t* e) {
  const char16_t* x = path != nullptr ? fmt_get_extension(path) : nullptr;
  return x != nullptr && wstr_casecmp(x, e) == 0;
}

}  // namespace

// Works on mark A of the first list entry: finds the clip under the mark, searches its clip
// information for an entry point and hands the playlist a mark with that point's time. Gives 0
// when the playlist took the mark and -1 otherwise.
int edtmgr_ts_mark_divide(EDT_INSTANCE* req) {
  if (req == nullptr || req->list_count < 1) {
    printk("edtmgr_ts_mark_divide(): Edit list empty");
    return -1;
  }
  if (req->list_count > 1)
    printk("edtmgr_ts_mark_divide(): Warning! Edit list entry = %d, only 1st entry will be divided!",
           static_cast<int>(req->list_count));
  if (req->mark_info == nullptr) return -1;
  const STREAM_DESC* s = nullptr;
  if (mw_stream_cmd(MW_STREAM_GET, req->stream_id, mw_arg_of(&s)) != 0 || s == nullptr) return -1;
  // The shared state holds the stream from here to the reset near the end. A new early return in
  // between would leave the pointer behind.
  avchdedit_state.s = s;
  const char16_t* file = req->list[0];
  // The clip that holds mark A (the file itself when the playlist names none).
  char16_t clip[EDT_PATH_UNITS] = {};
  uint32_t vpts = 0;
  // The query fills clip and vpts through the addresses passed in q. A negative result or an empty
  // clip name falls back to the list entry's own path.
  const mw_arg q[4] = {mw_arg_of(file), req->mark_a, mw_arg_of(clip), mw_arg_of(&vpts)};
  if (QMV_plist_cmd(MW_PLIST_MARK_VPTS, mw_arg_of(q), 0) < 0 || clip[0] == 0) wstr_ncpy(clip, file, EDT_PATH_UNITS - 1);
  char name[EDT_PATH_UNITS];
  iso_name_text(clip, name, sizeof name);
  int r = -1;
  FF_FILE* f = ff_fopen(clip, "r");
  if (f == nullptr) {
    printk("edtmgr_ts_mark_divide open(): cannot open real file %s", name);
  } else {
    // The open is a probe for the file: the handle is closed at once and the steps below work from
    // the name.
    ff_fclose(f);
    char16_t clpi[EDT_PATH_UNITS] = {};
    const int root = mw_get_root();
    DMF_ID_PARAM h{static_cast<uint32_t>(root < 0 ? 0 : root), kKindMovie};
    const mw_arg w[5] = {kKindMovie, mw_arg_of(clpi), EDT_PATH_UNITS, mw_arg_of(clip), 0};
    // Zeroed before the load because avchd_clpi_free runs on every branch below, also when no name
    // could be made and nothing was loaded.
    avchd_clpi_t c{};
    uint32_t fine = 0, spn = 0, pts = 0, epts = 0;
    if (mw_dmf_cmd(DMF_DCF_CREATE_COR_FILE, mw_arg_of(&h), mw_arg_of(w)) < 0 || avchd_clpi_load(clpi, &c) != 0) {
      printk("edtmgr_ts_mark_divide(): cannot read the clip information of %s", name);
    } else if (avchd_ep_search(c.data, c.len, req->mark_a, &fine, &spn, &pts) != 0 ||
               avchd_entry_pts(clip, spn, iso_edit_file_size(clip) / 192, &epts) != 0) {
      printk("edtmgr_ts_mark_divide(): no entry point at %d", static_cast<int>(req->mark_a));
    } else {
      EDT_MARK_INFO& mk = *req->mark_info;
      // The mark gets the time of the entry point, not that of mark A. The caller's record changes
      // here, before the playlist has answered.
      mk.w4 = epts;
      // The first word packs three fields: in_use from bit 0, b1 from bit 8, h2 from bit 16. With
      // in_use 1, b1 5 and h2 2 it is 0x20501.
      const uint32_t rec[4] = {static_cast<uint32_t>(mk.in_use | mk.b1 << 8 | mk.h2 << 16), mk.w4, mk.w8, mk.w12};
      const mw_arg add[4] = {mw_arg_of(file), 0, mw_arg_of(rec), mk.w12};
      // A mark the playlist refuses is a failed divide.
      r = QMV_plist_cmd(MW_PLIST_SET_MARK, mw_arg_of(add), 0) < 0 ? -1 : 0;
      if (r != 0) printk("edtmgr_ts_mark_divide(): the playlist refused the mark of %s", name);
    }
    avchd_clpi_free(&c);
  }
  avchdedit_state = avchdedit_state_t{};
  return r;
}

namespace {

// Only the divide does any work. Of the other modes, 0x11 to 0x18 without 0x13 pass silently, the
// rest print a message, and all of them give 0.
int process(FMT_CONTEXT*, uint32_t mode, mw_arg param, mw_arg) {
  if (mode == EDT_PROC_DIVIDE) return edtmgr_ts_mark_divide(mw_ptr<EDT_INSTANCE>(param));
  if (mode == 0x13 || mode < 0x11 || mode > 0x18) printk("fmt_isoedit_process: unknown function");
  return 0;
}

}  // namespace

// Answers two questions, both without a context: whether a path has one of the three extensions (1
// or -1) and the kind of the module. A call with a context ends as an unknown command.
int fmt_tsmarkedit_func(FMT_CONTEXT* h, uint32_t code, mw_arg arg) {
  if (h == nullptr && code == MW_FMT_CHECK_EXT) {
    const auto* p = mw_ptr<const char16_t>(arg);
    return ext_is(p, u"M2TS") || ext_is(p, u"MTS") || ext_is(p, u"TS") ? 1 : -1;
  }
  if (h == nullptr && code == MW_FMT_GET_KIND) return FMT_CAP_TS_MARK;
  printk("fmt_tsmarkedit_func() no such command 0x%x", static_cast<unsigned>(code));
  mw_msgmgr_post(FMT_E_UNKNOWN, 0, 0);
  return -1;
}

namespace {
// Filled by position, so the order of the entries must follow FMT_DESC.
const FMT_DESC kDesc = {zero, zero, zero, set_refused, get_refused, fmt_tsmarkedit_func, zero, zero_h, zero_h, process};
}  // namespace

const FMT_DESC* fmt_tsmarkedit_desc() { return &kDesc; }
