// The AVCHD file edit module (see avchdedit.h): its format frame, the
// dispatch of the editor manager's sub-commands and the movie-level divide
// (segments, IDR range, names, media file manager).
#include <cstring>

#include "src/base/printk.h"
#include "src/fio/fs/ff.h"
#include "src/mw/formats/fmt_stream.h"
#include "src/mw/formats/iso/iso_edit_steps.h"
#include "src/mw/formats/iso/iso_util.h"
#include "src/mw/formats/mw_format.h"
#include "src/mw/formats/ts/avchdedit.h"
#include "src/mw/formats/ts/avchdedit_int.h"
#include "src/mw/formats/ts/tsmux.h"
#include "src/mw/streams/mw_stream.h"
#include "src/mw/streams/str_fio.h"
#include "src/mwcore/mw_dmf.h"
#include "src/mwcore/mw_drive.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_msgmgr.h"
#include "src/mwcore/mw_registry.h"
#include "src/mwcore/mw_space.h"
#include "src/mwcore/mw_tbs.h"
#include "src/mwcore/wstr.h"

namespace {

constexpr uint32_t kFreeMinKb = 0x4000;
constexpr uint32_t kKindMovie = 2;
constexpr uint32_t kSegMax = 99;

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

bool ext_is(const char16_t* path, const char16_t* e) {
  const char16_t* x = path != nullptr ? fmt_get_extension(path) : nullptr;
  return x != nullptr && wstr_casecmp(x, e) == 0;
}

void text(const char16_t* p, char* out, uint32_t n) { iso_name_text(p, out, n); }

int dmf(uint32_t code, const mw_arg* w) {
  const int root = mw_get_root();
  DMF_ID_PARAM h{static_cast<uint32_t>(root < 0 ? 0 : root), kKindMovie};
  return mw_dmf_cmd(code, mw_arg_of(&h), mw_arg_of(w));
}

// The clip-information name of a clip (the media file manager's companion
// name, as the muxer's close names it).
int clpi_name_of(const char16_t* clip, char16_t* out) {
  out[0] = 0;
  const mw_arg w[5] = {kKindMovie, mw_arg_of(out), EDT_PATH_UNITS, mw_arg_of(clip), 0};
  return dmf(DMF_DCF_CREATE_COR_FILE, w) >= 0 && out[0] != 0 ? 0 : -1;
}

// The name with the character before its extension's "." replaced by c
// (a name whose file part has no character there gives -1).
int part_name(const char16_t* path, char16_t c, char16_t* out) {
  const uint32_t n = wstr_len(path);
  if (n == 0 || n >= EDT_PATH_UNITS) return -1;
  const char16_t* dot = wstr_rchr(path, u'.');
  if (dot == nullptr) return -1;
  const uint32_t at = static_cast<uint32_t>(dot - path);
  if (at == 0 || path[at - 1] == u'\\' || path[at - 1] == u'/' || path[at - 1] == u':') return -1;
  wstr_cpy(out, path);
  out[at - 1] = c;
  return wstr_casecmp(out, path) == 0 ? -1 : 0;
}

// The video format code of the media file manager's names: 720 lines 5;
// 480 lines 1 interlaced, 3 progressive or 848 wide; 576 lines 2; 1080 or
// 1088 lines 4 interlaced, 6 progressive; 0 for other heights.
uint32_t name_format(const clpi_info_t& in) {
  const bool interlaced = in.mode == 2;
  switch (in.height) {
    case 720: return 5;
    case 480: return interlaced ? 1 : 3;
    case 576: return 2;
    case 1080:
    case 1088: return interlaced ? 4 : 6;
    default: return 0;
  }
}

// One segment of the movie: its names and what its clip information says.
struct Seg {
  char16_t name[EDT_PATH_UNITS];
  char16_t clpi[EDT_PATH_UNITS];
  avchd_clpi_t c;
  uint64_t voff;  // video time offset of the segment in the movie (90 kHz)
  uint64_t vend;  // its last frame's time in the movie
};

// Whether the segment's GOPs are open (avchd_open_gop): 1 / 0, -1 when its
// entry points cannot be read.
int seg_open(const Seg& g) {
  if (g.c.ep == nullptr || g.c.ep->fine == 0) return 0;
  void* blk = nullptr;
  if (mw_mpl_get(MW_POOL_GENERAL, &blk, nullptr, g.c.ep->fine * sizeof(avchd_entry_t)) != 0) return -1;
  auto* e = static_cast<avchd_entry_t*>(blk);
  const int r = avchd_clpi_entries(g.c, e) == 0 ? avchd_open_gop(g.name, g.c, e) : -1;
  mw_mpl_rel(MW_POOL_GENERAL, blk);
  return r;
}

// The stream implementation of the request.
int take_stream(const EDT_INSTANCE* req) {
  const STREAM_DESC* s = nullptr;
  if (mw_stream_cmd(MW_STREAM_GET, req->stream_id, mw_arg_of(&s)) != 0 || s == nullptr) return -1;
  avchdedit_state.s = s;
  return 0;
}

int load_seg(Seg* g, const char16_t* name) {
  wstr_cpy(g->name, name);
  if (clpi_name_of(name, g->clpi) != 0 || avchd_clpi_load(g->clpi, &g->c) != 0) {
    char t[EDT_PATH_UNITS];
    text(name, t, sizeof t);
    printk("edtmgr_avchd_divide(): cannot read the clip information of %s", t);
    return -1;
  }
  return 0;
}

// Part B's new names from the media file manager (a new file of the
// segment's extension, its clip information). 0 / -1.
int new_names(const Seg& g, char16_t* file, char16_t* clpi) {
  const char16_t* x = fmt_get_extension(g.name);
  char16_t ext[8] = {};
  for (uint32_t i = 0; x != nullptr && x[i] != 0 && i + 1 < 8; ++i) ext[i] = x[i];
  file[0] = 0;
  const mw_arg w[5] = {kKindMovie, mw_arg_of(ext), mw_arg_of(file), EDT_PATH_UNITS, name_format(g.c.info) << 16};
  if (dmf(DMF_DCF_CREATE_FILE, w) != 0 || file[0] == 0) return -1;
  return clpi_name_of(file, clpi);
}

// Part B, under its new names, added to the database and the playlist;
// the database told of part A (the segment's names) and its times.
void tell_names(const Seg& g, const char16_t* nb, const avchd_divide_point_t& pt) {
  const mw_arg add[2] = {kKindMovie, mw_arg_of(nb)};
  if (dmf(DMF_DCF_INSERT, add) < 0) printk("edtmgr_avchd_divide(): dmf_add_obj failed");
  char16_t plist[EDT_PATH_UNITS] = {};
  if (QMV_plist_cmd(0xbd001037, mw_arg_of(plist), EDT_PATH_UNITS) == 0 && plist[0] != 0) {
    const mw_arg rec[5] = {mw_arg_of(plist), 1, 1, mw_arg_of(nb), 0};
    QMV_plist_cmd(0xbd00102f, mw_arg_of(rec), 0);
  }
  const mw_arg f[2] = {kKindMovie, mw_arg_of(g.name)};
  dmf(DMF_DCF_DIVIDE_FILE, f);
  const mw_arg io[4] = {kKindMovie, mw_arg_of(g.name), g.c.info.start, pt.pts / 2};
  dmf(DMF_DCF_DIVIDE_IN_OUT, io);
}

// ---- the later segments ----

// The segments behind the divided one (old indexes from..segs - 1) go to
// part B's new movie as its segments 1, 2, ...: their names follow the
// rule of the media file manager's segment names (the movie's name with
// the two digits at pos set to the segment's index), their clip
// information the same name with its own extension.
struct Later {
  uint32_t from = 0, segs = 0, pos = 0;
  char16_t nb[EDT_PATH_UNITS] = {}, ext[8] = {};
};

// Checks the rule against the media file manager's names of the movie's
// later segments and their clip information, and that none of the new
// names is taken. 0 / -1 (the divide must not begin).
int plan_later(const char16_t* movie, uint32_t h, uint32_t segs, const char16_t* nb, Later* lt) {
  *lt = Later{};
  if (h + 1 >= segs) return 0;
  char16_t s1[EDT_PATH_UNITS] = {}, c0[EDT_PATH_UNITS] = {};
  const mw_arg w1[5] = {kKindMovie, mw_arg_of(movie), mw_arg_of(s1), EDT_PATH_UNITS, 1};
  const int n = wstr_len(movie);
  if (dmf(DMF_DCF_GET_SEGMENT_NAME, w1) < 0 || wstr_len(s1) != n || wstr_len(nb) != n || clpi_name_of(movie, c0) != 0)
    return -1;
  // The digits: the last character that differs and the one before it
  // (the movie's own name may have other characters there).
  int d = -1;
  for (int i = 0; i < n; ++i)
    if (s1[i] != movie[i]) d = i;
  for (int i = 0; i + 1 < d; ++i)
    if (s1[i] != movie[i]) d = -1;
  const char16_t* x = wstr_rchr(c0, u'.');
  if (d < 1 || x == nullptr || wstr_len(x) >= 8) return -1;
  lt->from = h + 1;
  lt->segs = segs;
  lt->pos = static_cast<uint32_t>(d - 1);
  wstr_cpy(lt->nb, nb);
  wstr_cpy(lt->ext, x);
  for (uint32_t j = lt->from; j < segs; ++j) {
    char16_t got[EDT_PATH_UNITS] = {}, want[EDT_PATH_UNITS], gc[EDT_PATH_UNITS], wc[EDT_PATH_UNITS];
    const mw_arg w[5] = {kKindMovie, mw_arg_of(movie), mw_arg_of(got), EDT_PATH_UNITS, static_cast<mw_arg>(j)};
    avchd_later_names(movie, lt->pos, j, lt->ext, want, wc);
    if (dmf(DMF_DCF_GET_SEGMENT_NAME, w) < 0 || wstr_cmp(got, want) != 0 || clpi_name_of(got, gc) != 0 ||
        wstr_cmp(gc, wc) != 0 || !iso_edit_exists(want))
      return -1;
    avchd_later_names(nb, lt->pos, j - h, lt->ext, want, wc);
    if (iso_edit_exists(want) || iso_edit_exists(wc)) return -1;
  }
  return 0;
}

// After the divide (whose record renamed the later segments as part B's
// new movie's): each added to the playlist, then the media file manager
// forgets their old names (an empty file under each, removed through the
// manager from the first on: its removal of a segment takes the later ones
// with it), under a record of its own that removes the empty files a cut
// leaves. 0 / -1.
int tell_later(const Later& lt, const char16_t* seg) {
  if (lt.from == 0) return 0;
  const uint32_t h = lt.from - 1;
  char16_t plist[EDT_PATH_UNITS] = {};
  if (QMV_plist_cmd(0xbd001037, mw_arg_of(plist), EDT_PATH_UNITS) == 0 && plist[0] != 0)
    for (uint32_t j = lt.from; j < lt.segs; ++j) {
      char16_t n[EDT_PATH_UNITS], nc[EDT_PATH_UNITS];
      avchd_later_names(lt.nb, lt.pos, j - h, lt.ext, n, nc);
      const mw_arg rec[5] = {mw_arg_of(plist), 0, 6, mw_arg_of(n), 0};
      QMV_plist_cmd(0xbd00102f, mw_arg_of(rec), 0);
    }
  iso_edit_intent_t in{ISO_EDIT_OP_AVCHD_RENAME, 1, 1, {lt.from, lt.segs, lt.pos, h}, {seg, lt.nb, lt.ext}};
  if (iso_edit_intent_begin(in) != 0) {
    printk("edtmgr_avchd_divide(): the media file manager keeps the later segments' old names");
    return 0;  // the segments are renamed: only the manager's entries are old
  }
  for (uint32_t j = lt.from; j < lt.segs; ++j) {
    char16_t o[EDT_PATH_UNITS], oc[EDT_PATH_UNITS];
    avchd_later_names(seg, lt.pos, j, lt.ext, o, oc);
    FF_FILE* f = iso_edit_exists(o) ? nullptr : ff_fopen(o, "w");
    if (f != nullptr) ff_fclose(f);
  }
  char16_t o[EDT_PATH_UNITS], oc[EDT_PATH_UNITS];
  avchd_later_names(seg, lt.pos, lt.from, lt.ext, o, oc);
  const mw_arg d[2] = {kKindMovie, mw_arg_of(o)};
  dmf(DMF_DCF_DEL_FILE, d);
  // The record's steps remove the empty files the manager left.
  return iso_edit_intent_finish(in, 0, "edtmgr_avchd_divide(): the old names of %s's later segments stay",
                                "edtmgr_avchd_divide(): the old names of %s's later segments stay");
}

// The segment's names for the parts during the divide: "A" and "B" before
// the ".". Unless keep_names, part A ends under the segment's names and
// part B under new ones from the media file manager; the renames are
// steps of the divide's record, so a cut finishes them at the next mount.
// The later segments (from index h + 1 of segs) then follow part B.
// 0 / -1 / -3.
int divide_segment(const Seg& g, uint32_t t, int keep_names, const char16_t* movie, uint32_t h, uint32_t segs) {
  char16_t a[EDT_PATH_UNITS], b[EDT_PATH_UNITS], ac[EDT_PATH_UNITS], bc[EDT_PATH_UNITS];
  if (part_name(g.name, u'A', a) != 0 || part_name(g.name, u'B', b) != 0 || part_name(g.clpi, u'A', ac) != 0 ||
      part_name(g.clpi, u'B', bc) != 0) {
    printk("edtmgr_avchd_divide(): no part names");
    return -1;
  }
  avchd_divide_point_t pt{};
  if (keep_names) return avchd_clip_divide(t, g.name, g.clpi, a, ac, b, bc, &pt);
  char16_t nb[EDT_PATH_UNITS], nbc[EDT_PATH_UNITS];
  if (new_names(g, nb, nbc) != 0) {
    printk("edtmgr_avchd_divide(): no new name for part B");
    return -1;
  }
  Later lt;
  if (plan_later(movie, h, segs, nb, &lt) != 0) {
    printk("edtmgr_avchd_divide(): the later segments' names do not follow the segment names");
    return -1;
  }
  const avchd_later_t later{h, segs, lt.pos};
  int r = avchd_clip_divide(t, g.name, g.clpi, a, ac, b, bc, &pt, nb, nbc, lt.from != 0 ? &later : nullptr);
  if (r == 0) tell_names(g, nb, pt);
  if (r == 0) r = tell_later(lt, g.name);
  return r;
}

}  // namespace

int edtmgr_avchd_divide(EDT_INSTANCE* req, int keep_names) {
  if (req == nullptr) return -1;
  const int root = mw_get_root();
  const int free_kb = root < 0 ? 0 : mw_get_free_space('A' + root);
  if (free_kb < static_cast<int>(kFreeMinKb)) {
    printk("edtmgr_avchd_divide(): Not enough space. Required: %d free: %d KB", static_cast<int>(kFreeMinKb), free_kb);
    return -2;
  }
  if (req->list_count < 1) {
    printk("edtmgr_avchd_divide(): Edit list empty");
    return -1;
  }
  if (req->list_count > 1)
    printk("edtmgr_avchd_divide(): Warning! Edit list entry = %d, only 1st entry will be divided!",
           static_cast<int>(req->list_count));
  if (take_stream(req) != 0) return -1;
  const char16_t* movie = req->list[0];
  const mw_arg q[2] = {kKindMovie, mw_arg_of(movie)};
  int segs = dmf(DMF_DCF_GET_SEGMENT_NUM, q);
  printk("edtmgr_avchd_divide(): segments = %d", segs);
  if (segs < 1) segs = 1;
  if (segs > static_cast<int>(kSegMax)) return -1;
  static Seg seg[2], last_seg;
  // The segment that holds mark A, the segments' time offsets walked in
  // order (only the one before it is kept).
  const uint32_t mark = req->mark_a;
  int r = load_seg(&seg[0], movie);
  if (r != 0) return -1;
  seg[0].voff = 0;
  printk("edtmgr_iso_divide():  audio type 0x%x", static_cast<unsigned>(seg[0].c.info.audio_tag));
  const clpi_info_t& first = seg[0].c.info;
  // Open GOPs: the GOP order check on the only segment or the last one.
  int open = 0;
  if (segs == 1) {
    open = seg_open(seg[0]);
  } else {
    char16_t nm[EDT_PATH_UNITS] = {};
    const mw_arg w[5] = {kKindMovie, mw_arg_of(movie), mw_arg_of(nm), EDT_PATH_UNITS, static_cast<mw_arg>(segs - 1)};
    open = dmf(DMF_DCF_GET_SEGMENT_NAME, w) < 0 || nm[0] == 0 || load_seg(&last_seg, nm) != 0 ? -1 : seg_open(last_seg);
    avchd_clpi_free(&last_seg.c);
  }
  if (open < 0) {
    avchd_clpi_free(&seg[0].c);
    return -1;
  }
  // The IDR period and the first IDR frame (32-bit: a period of 900 frames
  // stays 900); with open GOPs the M - 1 pictures shown before the first
  // IDR picture after the start follow it in the file.
  const uint32_t N = first.N ? first.N : 1, M = first.M ? first.M : 1;
  const uint32_t G = N * (first.idr_interval ? first.idr_interval : 1);
  const uint32_t F = open && G > M - 1 ? G - (M - 1) : G;
  const double vdelta = first.frame_dur;
  Seg* cur = &seg[0];
  Seg* hold = nullptr;
  uint32_t hold_at = 0;
  for (int i = 0; i < segs; ++i) {
    if (i > 0) {
      Seg* next = &seg[i % 2];
      avchd_clpi_free(&next->c);
      char16_t nm[EDT_PATH_UNITS] = {};
      const mw_arg w[5] = {kKindMovie, mw_arg_of(movie), mw_arg_of(nm), EDT_PATH_UNITS, static_cast<mw_arg>(i)};
      if (dmf(DMF_DCF_GET_SEGMENT_NAME, w) < 0 || nm[0] == 0 || load_seg(next, nm) != 0) {
        r = -1;
        break;
      }
      next->voff = cur->vend;
      cur = next;
    }
    const clpi_info_t& in = cur->c.info;
    cur->vend = cur->voff + static_cast<uint64_t>(in.vcfno * vdelta);
    if (i == 0 && segs == 1 && in.vcfno < F) {
      printk("edtmgr_avchd_divide(): frame too short ");
      r = -3;
      break;
    }
    if (i == 0 && mark < static_cast<uint64_t>(F * vdelta)) {
      printk("edtmgr_avchd_divide(): Mark_A < 1st IDR %d %d", static_cast<int>(mark), static_cast<int>(F * vdelta));
      r = -3;
      break;
    }
    if (i + 1 == segs) {
      const uint32_t n = in.vcfno;
      const uint32_t L = n > F ? n - ((n - F) % G) : F;
      const uint64_t last = cur->voff + static_cast<uint64_t>(L * vdelta);
      if (mark > last) {
        printk("edtmgr_avchd_divide(): Mark_A > last IDR %d %d", static_cast<int>(mark), static_cast<int>(last));
        r = -3;
        break;
      }
    }
    if (hold == nullptr && cur->voff <= mark && cur->vend > mark) {
      printk("edtmgr_avchd_divide(): found seg=%d %d mark_a=%d %d", i, static_cast<int>(cur->voff),
             static_cast<int>(mark), static_cast<int>(cur->vend));
      hold = cur;
      hold_at = static_cast<uint32_t>(i);
      break;
    }
  }
  if (r == 0 && hold != nullptr) {
    // Within the segment mark A lies between its first and last IDR time,
    // or nothing is divided.
    const uint32_t t = static_cast<uint32_t>(mark - hold->voff);
    const uint32_t n = hold->c.info.vcfno;
    const uint32_t L = n > F ? n - ((n - F) % G) : F;
    if (t >= static_cast<uint64_t>(F * vdelta) && t <= static_cast<uint64_t>(L * vdelta)) {
      r = divide_segment(*hold, t, keep_names, movie, hold_at, static_cast<uint32_t>(segs));
      if (r != 0 && r != -3) r = -1;
    }
  }
  avchd_clpi_free(&seg[0].c);
  avchd_clpi_free(&seg[1].c);
  avchdedit_state = avchdedit_state_t{};
  return r;
}

namespace {

// The request's file removed, then its entry-point file opened through the
// request's index implementation with mode -2 and closed.
int remove_file(EDT_INSTANCE* req) {
  if (req == nullptr || req->list_count < 1) return -1;
  ff_remove(req->list[0]);
  const MW_INDEX_OPS* ops = mw_index_create(req->index_id, nullptr);
  INDEX_CONTEXT* ictx = ops != nullptr ? mw_index_context_get() : nullptr;
  if (ops != nullptr && ictx != nullptr && ops->open != nullptr &&
      ops->open(ictx, mw_arg_of(req->list[0]), static_cast<mw_arg>(-2)) != 0 && ops->close != nullptr)
    ops->close(ictx);
  if (ictx != nullptr) mw_index_context_release(ictx);
  return 0;
}

// After a recovery or a removal: the drive's file-system information
// synchronised and the file added to the media file manager.
int after(EDT_INSTANCE* req) {
  const int root = mw_get_root();
  if (root < 0 || mw_fsi_sync(root) == -1) {
    printk("tsra_editor_avchd_task(): MW_FSI_SYNC failed");
    return -1;
  }
  const mw_arg w[2] = {kKindMovie, mw_arg_of(req->list[0])};
  if (dmf(DMF_DCF_INSERT, w) == -1) {
    printk("tsra_editor_avchd_task(): dmf_add_obj failed");
    return -1;
  }
  return 0;
}

mw_arg switch_get(const EDT_INSTANCE* req) {
  mw_arg v = 0;
  MW_PARAM_REC rec{0, STR_FIO_MONITOR_ENABLE, mw_arg_of(&v)};
  return mw_stream_cmd(MW_STREAM_GET_PARAM, req->stream_id, mw_arg_of(&rec)) == 0 ? v : 0;
}
void switch_set(const EDT_INSTANCE* req, mw_arg v) {
  MW_PARAM_REC rec{0, STR_FIO_MONITOR_ENABLE, v};
  mw_stream_cmd(MW_STREAM_SET_PARAM, req->stream_id, mw_arg_of(&rec));
}

int unknown() {
  printk("fmt_isoedit_process: unknown function");
  mw_msgmgr_post(FMT_E_UNKNOWN, 0, 0);
  return 0;
}

// An AVCHD clip is only divided: a crop, a partial delete or a merge asked
// of one fails before anything on the card is touched, so that the editor
// reports the edit failed instead of done.
int not_supported(uint32_t mode) {
  printk("fmt_avchd_file_edit_func(): mode 0x%x is not supported for an AVCHD clip", static_cast<unsigned>(mode));
  return -1;
}

int process(FMT_CONTEXT*, uint32_t mode, mw_arg param, mw_arg) {
  auto* req = mw_ptr<EDT_INSTANCE>(param);
  switch (mode) {
    case EDT_PROC_DIVIDE: return edtmgr_avchd_divide(req, 0);
    case EDT_PROC_RECOVER: {
      if (req == nullptr || req->list_count < 1) return -1;
      const mw_arg on = switch_get(req);
      if (on != 0) switch_set(req, 0);
      int r = avchd_recover(req);
      if (on != 0) switch_set(req, 1);
      if (r == 0) r = after(req);
      return r;
    }
    case AVCHD_EDIT_PROC_REMOVE: {
      const int r = remove_file(req);
      return r == 0 ? after(req) : r;
    }
    case EDT_PROC_CROP:
    case EDT_PROC_PARTIAL_DELETE:
    case EDT_PROC_MERGE: return not_supported(mode);
    case EDT_PROC_ADD_MAKER_DATA: return 0;
    default: return unknown();
  }
}

}  // namespace

int fmt_avchd_file_edit_func(FMT_CONTEXT* h, uint32_t code, mw_arg arg) {
  if (h == nullptr && code == MW_FMT_CHECK_EXT) {
    const auto* p = mw_ptr<const char16_t>(arg);
    return ext_is(p, u"M2TS") || ext_is(p, u"MTS") ? 1 : -1;
  }
  // The editor manager looks for the editing capability.
  if (h == nullptr && code == MW_FMT_GET_KIND) return FMT_CAP_EDIT;
  printk("fmt_avchd_file_edit_func() no such command 0x%x", static_cast<unsigned>(code));
  mw_msgmgr_post(FMT_E_UNKNOWN, 0, 0);
  return -1;
}

namespace {
// The module's start-up: the editors' intent record learns to settle a cut
// divide.
int init() {
  iso_edit_set_recover(ISO_EDIT_OP_AVCHD_DIVIDE, avchd_divide_recover);
  iso_edit_set_recover(ISO_EDIT_OP_AVCHD_RENAME, avchd_rename_recover);
  return 0;
}
const FMT_DESC kDesc = {init, zero,   zero,   set_refused, get_refused, fmt_avchd_file_edit_func,
                        zero, zero_h, zero_h, process};
}  // namespace

const FMT_DESC* fmt_avchd_file_edit_desc() { return &kDesc; }

void avchd_later_names(const char16_t* main, uint32_t pos, uint32_t k, const char16_t* ext, char16_t* clip,
                       char16_t* clpi) {
  wstr_cpy(clip, main);
  if (static_cast<int>(pos) + 1 < wstr_len(clip)) {
    clip[pos] = static_cast<char16_t>(u'0' + k / 10 % 10);
    clip[pos + 1] = static_cast<char16_t>(u'0' + k % 10);
  }
  wstr_cpy(clpi, clip);
  char16_t* dot = wstr_rchr(clpi, u'.');
  if (dot != nullptr && wstr_len(ext) < 8 && (dot - clpi) + wstr_len(ext) < static_cast<int>(EDT_PATH_UNITS)) {
    *dot = 0;
    wstr_cat(clpi, ext);
  }
}

int avchd_later_roll(const char16_t* seg, const char16_t* nb, const char16_t* ext, uint32_t pos, uint32_t h,
                     uint32_t segs) {
  const int n = wstr_len(seg);
  if (segs > kSegMax || h + 1 >= segs || static_cast<int>(pos) + 1 >= n || wstr_len(nb) != n || ext[0] != u'.')
    return -1;
  for (uint32_t j = h + 1; j < segs; ++j) {
    char16_t o[2][EDT_PATH_UNITS], nn[2][EDT_PATH_UNITS];
    avchd_later_names(seg, pos, j, ext, o[0], o[1]);
    avchd_later_names(nb, pos, j - h, ext, nn[0], nn[1]);
    for (int k = 0; k < 2; ++k) {
      const bool was = iso_edit_exists(o[k]), now = iso_edit_exists(nn[k]);
      if (was && !now && ff_move(o[k], nn[k]) != 0) return -1;
      if (was && now && iso_edit_file_size(o[k]) == 0 && ff_remove(o[k]) != 0) return -1;
    }
  }
  return 0;
}

// Paths: the divided segment's name, part B's new name, the clip
// information's extension; words: the first later segment, the number of
// segments, the position of the segment digits, the divided segment's
// index.
int avchd_rename_recover(const iso_edit_intent_t& in) {
  if (in.w[0] != in.w[3] + 1) return -1;
  return avchd_later_roll(in.path[0], in.path[1], in.path[2], in.w[2], in.w[3], in.w[1]);
}
