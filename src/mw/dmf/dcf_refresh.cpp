// DCF drive initialisation and directory refresh.
#include "src/mw/dmf/dcf_refresh.h"

#include <cstring>

#include "kernel.h"
#include "src/base/printk.h"
#include "src/base/task_name.h"
#include "src/fio/fs/ff.h"
#include "src/mwcore/mqueue.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/wstr.h"
#include "src/mw/dmf/dcf_bitmap.h"
#include "src/mw/dmf/dcf_date.h"
#include "src/mw/dmf/dcf_ele.h"
#include "src/mw/dmf/dcf_pending.h"
#include "src/mw/dmf/dcf_util.h"
#include "src/base/mem_as.h"

namespace {

constexpr PRI kTaskPri = 100;
constexpr PRI kRunPri = 81;

// Bitmap a folder-scan mode fills (-1: none) and whether the scan reaches a
// single root only.
int mode_bitmap(uint32_t mode) {
  switch (mode) {
    case 1:
    case 3: return DCF_BM_MAIN;
    case 4:
    case 9: return DCF_BM_CUR;
    case 5:
    case 7: return DCF_BM_PREV;
    case 6:
    case 8: return DCF_BM_NEXT;
    case 10:
    case 11: return DCF_BM_SPARE;
    default: return -1;
  }
}
bool single_root(uint32_t mode) { return mode == 4 || mode == 5 || mode == 6; }

// Set while a drive's full refresh scans: its objects go to the date sort.
bool g_note_dates = false;

// The root that stands for a group: the real root in real-root mode, else
// the group's first root type.
dcfr* group_root(dcf_ctx* ctx, uint32_t gi) {
  if (!ctx || !ctx->groups || gi >= DCF_GROUPS) return nullptr;
  const dcf_root_group& g = ctx->groups[gi];
  if (g.types[0] == 0xff) return nullptr;
  return ctx->root[g.types[0]];
}

// Roots that receive a scanned folder's objects, for bitmap labelling.
int receivers(dcf_ctx* ctx, dcfr* r, const uint8_t* types, uint32_t mode, dcfr** out) {
  int n = 0;
  if (single_root(mode)) {
    out[n++] = r;
    return n;
  }
  if (ctx->root[3] && dcf_real_mode(ctx->slot)) {
    for (int t = 0; t < 4; ++t)
      if (ctx->root[t]) out[n++] = ctx->root[t];
    return n;
  }
  for (int i = 0; i < 4 && types[i] != 0xff; ++i)
    if (ctx->root[types[i]]) out[n++] = ctx->root[types[i]];
  return n;
}

bool type_in(const uint8_t* types, int t) {
  for (int i = 0; i < 4 && types[i] != 0xff; ++i)
    if (types[i] == t || types[i] == 3) return true;
  return false;
}

bool prefix_ok(const dcfr* typed, const dcfr* r, const char16_t* name, bool segment) {
  const dcfr* p = typed ? typed : r;
  int n = wstr_len(p->file_prefix);
  if (segment) n -= 2;
  if (wstr_ncasecmp(name, p->file_prefix, n) == 0 || n <= 0) return true;
  const int t = typed ? typed->type : r->type;
  if (t > 2) return false;
  for (const auto& f : G_dcf->filters[t]) {
    const int fl = wstr_len(f);
    if (fl > 0 && wstr_ncasecmp(name, f, segment && fl > 2 ? fl - 2 : fl) == 0) return true;
  }
  return false;
}

bool any_filters() {
  for (const auto& t : G_dcf->filters)
    for (const auto& f : t)
      if (f[0]) return true;
  return false;
}

// Gives every file of a read-only movie object the read-only attribute.
void protect_object(const dcfr* r, const char16_t* folder, uint32_t file) {
  char16_t pat[DCF_PATH];
  wstr_cpy(pat, u"");
  for (int i = wstr_len(r->file_prefix); i > 0; --i) wstr_cat(pat, u"?");
  dcfu_append_num(pat, file, r->fdig);
  wstr_cat(pat, u"*");
  uint32_t count = 0;
  const int rc = ff_chmoddir(folder, pat, 0x61, 0x2000 | 0x01, &count);
  if (rc != 0) printk("could not change file mode(0x%x):%d", 0x01u, rc);
}

void reset_group(dcf_root_group* g) {
  std::memset(g, 0, sizeof *g);
  std::memset(g->types, 0xff, sizeof g->types);
}

// The folder text and prefix of a listed folder.
void folder_text(uint32_t f, char16_t* out) {
  out[0] = 0;
  dcfu_append_num(out, f, 3);
}

}  // namespace

int search_dcf_files(int slot, const uint8_t* types, dcfr* r, uint32_t folder, const char16_t* ftext,
                     const char16_t* prefix, uint32_t mode) {
  dcf_ctx* ctx = get_active_ctx(slot);
  if (!ctx || !r || !types) return -1;
  dcf_fs_mode fsm;
  const int which = mode_bitmap(mode);
  dcfr* rec[4];
  const int nrec = receivers(ctx, r, types, mode, rec);
  if (which >= 0)
    for (int i = 0; i < nrec; ++i)
      if (rec[i]->bm[which]) {
        dcfu_bitmap_clear(rec[i]->bm[which]);
        rec[i]->bm[which]->folder = folder;
      }
  char16_t dir[DCF_PATH], pat[DCF_PATH];
  wstr_cpy(dir, r->root_path);
  wstr_cat(dir, r->sep);
  if (r->ddig && ftext) {
    wstr_cat(dir, ftext);
    if (prefix) wstr_cat(dir, prefix);
    wstr_cat(dir, r->sep);
  }
  wstr_cpy(pat, dir);
  // One prefix serves the search when the scan is for one kind of file.
  const bool one_prefix = single_root(mode) || types[1] == 0xff;
  if (!any_filters() && !dcf_real_mode(slot) && one_prefix) wstr_cat(pat, r->file_prefix);
  wstr_cat(pat, u"*.*");
  FF_DTA* d = nullptr;
  dcf_bitmap* seen = nullptr;
  if (mw_mpl_get(MW_POOL_GENERAL, reinterpret_cast<void**>(&d), MW_MPL_NO_RAW, sizeof(FF_DTA)) < 0) {
    printk("Cannot get FF_DTA buffer!!");
    return -1;
  }
  if (dcfu_bitmap_create(&seen, r->fdig) < 0) {
    mw_mpl_rel(MW_POOL_GENERAL, d);
    return -1;
  }
  seen->folder = folder ? folder : 1;
  const bool real = dcf_real_mode(slot) && ctx->root[3];
  const bool long_names = wstr_len(r->file_prefix) + r->fdig > 8;
  const uint32_t sel = mode;
  int counted = 0;
  int s = ff_fsfirst(pat, 0x61, d);
  if (s != 0) {
    if ((G_dcf->flags & DCF_F_RM_EMPTY) && r->ddig && ftext) {
      const int n = wstr_len(dir);
      dir[n - 1] = 0;
      dcfu_remove_folder(r, folder, dir);
    }
  }
  for (; s == 0; s = ff_fsnext(d)) {
    if (d->attr & 0x10) continue;
    const char16_t* name = dcfu_dta_name(d);
    const char16_t* lname = mem_as<const char16_t>(d->long_name);
    if (lname[0] && wstr_len(lname) > 64) continue;
    if (!lname[0] && !long_names) {
      const char16_t* dot = wstr_rchr(name, u'.');
      if (dot && dot > name && dot[-1] == u'~') continue;
    }
    const bool companion = dcfu_is_companion_name(name) != 0;
    const char16_t* end = companion ? wstr_rchr(name, u'_') : wstr_rchr(name, u'.');
    if (!end || end - name < r->fdig) continue;
    bool digits = true;
    for (int i = 1; i <= r->fdig; ++i) digits = digits && dcfu_is_digit(end[-i]);
    if (!digits) continue;
    const int type = dcf_root_type_of_name(name);
    if (type < 0 || !type_in(types, type)) continue;
    if (single_root(mode) && r->type != DCF_REAL && r->type != type) continue;
    const uint32_t file = static_cast<uint32_t>(wstr_atoi(end - r->fdig));
    const uint32_t idx = dcfu_make_idx(r->ddig ? folder : 0, file);
    char16_t full[DCF_PATH];
    wstr_cpy(full, dir);
    wstr_cat(full, name);
    dcfr* typed = ctx->root[type];
    const bool segment = dcfu_is_segment_name(r, name) && type == DCF_MOVIE && !companion;
    if (d->size == 0 && !companion) {
      // Left over from a recording that never started writing. A file that
      // is still open (a recording about to write) or protected cannot be
      // removed: its number stays taken.
      if (ff_remove(full) == 0) continue;
    }
    if (!prefix_ok(typed, r, name, segment)) continue;
    if (dcfu_is_thm(name) || dcfu_is_ifo(name)) continue;
    const uint32_t ro = (d->attr & 0x01) ? DCF_OBJ_RO : 0;
    dcfr* targets[2] = {nullptr, nullptr};
    if (single_root(mode)) {
      targets[0] = r;
    } else {
      targets[0] = typed;
      if (real && typed != ctx->root[3]) targets[1] = ctx->root[3];
    }
    if (companion || segment) {
      if (!dcfu_bitmap_test(seen, dcfu_make_idx(seen->folder, file))) {
        if (type == DCF_MOVIE) dcfu_pending_add(&r->pending, idx, segment ? d->size : 0);
        continue;
      }
      if (segment)
        for (dcfr* t : targets)
          if (t) dcfu_object_add(t, idx, DCF_OBJ_PART | ro, d->size, sel);
      continue;
    }
    if (counted >= static_cast<int>(G_dcf->max_file_num)) break;
    const uint64_t size = d->size + check_pending_dcf_ele(&r->pending, idx);
    if (ro && type == DCF_MOVIE) protect_object(r, dir, file);
    int added = -1;
    for (dcfr* t : targets)
      if (t) {
        const int a = dcfu_object_add(t, idx, ro, size, sel);
        if (t == targets[0]) added = a;
      }
    if (added < 0 && !targets[0]) continue;
    dcfu_bitmap_set(seen, dcfu_make_idx(seen->folder, file));
    if (added == 0) ++counted;
    if (added == 0 && g_note_dates && !single_root(mode)) dcfu_date_note_scan(ctx, type, idx, d->date);
  }
  dcfu_bitmap_clear(seen);
  mw_mpl_rel(MW_POOL_GENERAL, seen->bits);
  mw_mpl_rel(MW_POOL_GENERAL, seen);
  mw_mpl_rel(MW_POOL_GENERAL, d);
  int rc = counted;
  if (clear_ele_pending_list(&r->pending, r, dir) < 0) rc = -1;
  release_pending_list(&r->pending);
  return rc;
}

int dcf_refresh_1st(int slot, uint32_t gi) {
  dcf_ctx* ctx = get_active_ctx(slot);
  if (!ctx || !ctx->groups) return -1;
  dcf_root_group* g = &ctx->groups[gi];
  for (int i = 0; i < 4 && g->types[i] != 0xff; ++i) {
    dcfr* x = ctx->root[g->types[i]];
    if (!x) continue;
    dcfu_nav_reset(x, 0);
    dcfu_nav_alloc(x);
  }
  if (dcf_real_mode(slot))
    for (int t = 0; t < 3; ++t)
      if (ctx->root[t]) {
        dcfu_nav_reset(ctx->root[t], 0);
        dcfu_nav_alloc(ctx->root[t]);
      }
  dcfr* r = group_root(ctx, gi);
  if (!r) {
    printk("(dcf_refresh_1st)Error: invalid root type");
    return -1;
  }
  dcf_lock(r);
  dcf_fs_mode fsm;
  bool have_root = true;
  const int k = dcfu_is_dir(r->root_path);
  if (G_dcf->flags & DCF_F_LAZY_DCIM) {
    have_root = k == 1;
  } else if (k != 1) {
    have_root = dcfu_mkdir_path(r->root_path) == 0;
  }
  int listed = 0;
  if (have_root && r->ddig) {
    FF_DTA* d = nullptr;
    if (mw_mpl_get(MW_POOL_GENERAL, reinterpret_cast<void**>(&d), MW_MPL_NO_RAW, sizeof(FF_DTA)) < 0) {
      printk("Cannot get FF_DTA buffer!!");
      dcf_unlock(r);
      return -1;
    }
    char16_t pat[DCF_PATH];
    wstr_cpy(pat, r->root_path);
    wstr_cat(pat, r->sep);
    wstr_cat(pat, u"*");
    for (int s = ff_fsfirst(pat, 0x12, d); s == 0 && listed < static_cast<int>(DCF_FOLDERS); s = ff_fsnext(d)) {
      if (!(d->attr & 0x10)) continue;
      const char16_t* name = dcfu_dta_name(d);
      uint32_t f = 0;
      if (dcfu_check_dir_name(r, name, &f) < 0 || f < 100) continue;
      char16_t* rec = g->prefix[f - 100];
      const char16_t* pre = name + r->ddig;
      // The folder record holds 8 units of suffix: a long folder name whose
      // suffix does not fit is recorded by its short name, which names the
      // same folder in every path built from the record.
      if (wstr_len(pre) > 8) {
        const char16_t* alias = mem_as<const char16_t>(d->short_name);
        if (wstr_len(alias) <= r->ddig || wstr_len(alias) > r->ddig + 8) continue;
        pre = alias + r->ddig;
      }
      if (G_dcf->dcf_dir[f - 100] == 0 || (wstr_cmp(rec, r->dir_prefix) != 0 && wstr_cmp(pre, r->dir_prefix) == 0)) {
        wstr_ncpy(rec, pre, 8);
        rec[8] = 0;
      }
      if (G_dcf->dcf_dir[f - 100] == 0) ++listed;
      G_dcf->dcf_dir[f - 100] = static_cast<uint16_t>(f);
      dcfu_folder_set(g, f);
    }
    mw_mpl_rel(MW_POOL_GENERAL, d);
  }
  uint32_t chosen = 0;
  if (listed > 0) {
    for (uint32_t f = 999; f >= 100; --f) {
      if (!dcfu_folder_test(g, f)) continue;
      char16_t text[8];
      folder_text(f, text);
      const int n = search_dcf_files(slot, g->types, r, f, text, g->prefix[f - 100], 3);
      if (n > 0) {
        chosen = f;
        ++r->folders;
        break;
      }
    }
    if (!chosen && (G_dcf->flags & DCF_F_EMPTY_LAST) && (G_dcf->flags & (DCF_F_KEEP_FNUM | DCF_F_2000))) {
      chosen = static_cast<uint32_t>(dcfu_folder_last_used(g));
      if (chosen) {
        char16_t text[8];
        folder_text(chosen, text);
        search_dcf_files(slot, g->types, r, chosen, text, g->prefix[chosen - 100], 3);
      }
    }
  } else if (have_root && r->ddig == 0) {
    const int n = search_dcf_files(slot, g->types, r, 0, nullptr, nullptr, 3);
    if (n > 0) chosen = 0, ++r->folders;
  }
  ff_search_cache_invalidate();
  ff_search_cache_window(static_cast<uint32_t>(wstr_len(r->file_prefix)), r->fdig);
  if (chosen) {
    char16_t folder[DCF_PATH];
    if (dcfu_folder_path(r, dcfu_make_idx(chosen, 1), folder, DCF_PATH) == 0) {
      printk("DCF: start to do ff_set_search_cache");
      dcf_search_cache_build(r, folder);
    }
  }
  dcfr* all[4];
  const int nall = receivers(ctx, r, g->types, 3, all);
  for (int i = 0; i < nall; ++i) {
    dcfr* x = all[i];
    if (!chosen) {
      x->bm[DCF_BM_MAIN]->folder = r->ddig ? G_dcf->min_dir_num : 0;
      x->last_created = dcfu_make_idx(r->ddig ? G_dcf->min_dir_num : 0, 0);
      x->rflags |= 1;
    } else {
      x->bm[DCF_BM_MAIN]->folder = chosen;
      if (x->last_idx > x->last_created) x->last_created = x->last_idx;
      if (dcfu_make_idx(chosen, 0) > x->last_created) x->last_created = dcfu_make_idx(chosen, 0);
      x->rflags = static_cast<uint8_t>(x->rflags & ~1);
    }
  }
  g->high_folder = chosen ? chosen - 100 : 0;
  dcf_unlock(r);
  return 0;
}

int dcf_refresh_root_function(int slot, uint32_t gi) {
  dcf_ctx* ctx = get_active_ctx(slot);
  dcfr* r = group_root(ctx, gi);
  if (!ctx || !r) {
    printk("(dcf_refresh_root_function)Error: invalid root type");
    return -1;
  }
  dcf_root_group* g = &ctx->groups[gi];
  const uint32_t high = g->high_folder + 100;
  const uint32_t main_folder = r->bm[DCF_BM_MAIN]->folder;
  uint32_t before_main = 0;
  for (uint32_t f = 100; f < main_folder && f < 1000; ++f)
    if (G_dcf->dcf_dir[f - 100]) before_main = f;
  bool room_found = false;
  for (uint32_t f = 100; f < high; ++f) {
    if (G_dcf->ctrl & 1) {
      G_dcf->ctrl = static_cast<uint8_t>(G_dcf->ctrl & ~1);
      return -1;
    }
    if (!G_dcf->dcf_dir[f - 100] || f == main_folder) continue;
    dcfu_folder_set(g, f);
    char16_t text[8];
    folder_text(f, text);
    uint32_t mode = 2;
    dcf_bitmap* spare = r->bm[DCF_BM_SPARE];
    if (r->bm[DCF_BM_NEXT]->folder == 0) {
      mode = 8;
    } else if (f == before_main) {
      mode = 7;
    } else if (spare && spare->folder == 0) {
      mode = 11;
    }
    const int n = search_dcf_files(slot, g->types, r, f, text, g->prefix[f - 100], mode);
    if (n > 0) ++r->folders;
    const bool room = n >= 0 && n < static_cast<int>(G_dcf->max_file_num);
    if (spare) {
      if (mode == 11 && !room) dcfu_bitmap_clear(spare);
      if ((mode == 8 || mode == 7) && room && spare->folder == 0)
        dcfu_bitmap_copy(spare, r->bm[mode == 8 ? DCF_BM_NEXT : DCF_BM_PREV]);
      if (room) room_found = true;
    }
  }
  if (!room_found && r->bm[DCF_BM_SPARE]) dcfu_bitmap_clear(r->bm[DCF_BM_SPARE]);
  return 0;
}

int dcf_refresh_dir_info_impl(dcfr* r, uint32_t folder, uint32_t mode) {
  if (mode != 1 && mode != 4 && mode != 5 && mode != 6 && mode != 10) {
    printk("dcf_refresh_dir_info_impl:Wrong type");
    return -1;
  }
  if (!r || folder < 100) return -1;
  dcf_root_group* g = dcf_group_of(r);
  if (!g || !dcfu_folder_test(g, folder)) return -1;
  dcf_ctx* ctx = get_active_ctx(static_cast<int>(r->obj / 4));
  if (!ctx) return -1;
  uint8_t single[4] = {r->type, 0xff, 0xff, 0xff};
  const uint8_t* types = single_root(mode) ? single : g->types;
  dcfr* base = single_root(mode) ? r : group_root(ctx, r->group);
  char16_t text[8];
  folder_text(folder, text);
  return search_dcf_files(static_cast<int>(r->obj / 4), types, base ? base : r, folder, text, g->prefix[folder - 100],
                          mode) < 0
             ? -1
             : 0;
}

int dcf_request_folder_refresh(dcfr* r, uint32_t folder, uint32_t mode) {
  if (!r || folder < 100 || !G_dcf) return -1;
  dcf_wait_refresh_idle(10);
  G_dcf->refresh_arg[0] = r->obj;
  G_dcf->refresh_arg[1] = folder;
  G_dcf->refresh_arg[2] = mode;
  G_dcf->busy = 1;
  if (snd_mqueue(G_dcf->queue, DCF_RF_FOLDER, 0, 0) != 0) {
    G_dcf->busy = 0;
    return -1;
  }
  return 0;
}

namespace {

void refresh_all(const char16_t* drive) {
  if (wstr_len(drive) >= 3) {
    printk("dcf_refresh_all_root: invalid drive");
    return;
  }
  int slot = -1;
  for (uint32_t s = 0; s < DCF_SLOTS; ++s)
    if (G_dcf->letters[s] == dcfu_upper(drive[0])) slot = static_cast<int>(s);
  dcf_ctx* ctx = get_active_ctx(slot);
  if (!ctx || !ctx->groups) {
    if (G_dcf->flags & DCF_F_DATE_SORT) printk("dcf_refresh_all_root::Cannot get_active_ctx");
    return;
  }
  g_note_dates = true;
  for (uint32_t gi = 0; gi < DCF_GROUPS; ++gi) {
    if (ctx->groups[gi].types[0] == 0xff || ctx->groups[gi].high_folder == 0) continue;
    if (dcf_refresh_root_function(slot, gi) < 0) break;
  }
  g_note_dates = false;
  if ((G_dcf->flags & DCF_F_DATE_SORT) && dcfu_date_sort_all(ctx) == 0) printk("initialize Date sorting...Done");
}

void DCF_Refresh_tsk(VP_INT) {
  chg_pri(TSK_SELF, kRunPri);
  fs_set_codemode(1);
  for (;;) {
    uint32_t code = 0, p1 = 0, p2 = 0;
    if (rcv_mqueue(G_dcf->queue, &code, &p1, &p2) != 0) {
      dly_tsk(10);
      continue;
    }
    switch (code) {
      case DCF_RF_ALL:
      case DCF_RF_ALL_WAIT: {
        char16_t drive[4];
        const uint16_t* a = reinterpret_cast<const uint16_t*>(G_dcf->refresh_arg);
        for (int i = 0; i < 3; ++i) drive[i] = a[i];
        drive[3] = 0;
        refresh_all(drive);
        G_dcf->ctrl = static_cast<uint8_t>(G_dcf->ctrl & ~1);
        G_dcf->busy = 0;
        if (code == DCF_RF_ALL) dcfu_snd_message(0xff, DCF_MSG_REFRESH_DONE);
        break;
      }
      case DCF_RF_FOLDER: {
        const uint32_t obj = G_dcf->refresh_arg[0];
        if (obj < DCF_ROOTS)
          dcf_refresh_dir_info_impl(&G_dcf->phys_root_info[obj], G_dcf->refresh_arg[1], G_dcf->refresh_arg[2]);
        G_dcf->ctrl = static_cast<uint8_t>(G_dcf->ctrl & ~1);
        G_dcf->busy = 0;
        break;
      }
      default: printk("dcf_refresh_root_thread: invalid command (0x%x)", static_cast<unsigned>(code)); break;
    }
  }
}

}  // namespace

int dcf_refresh_start() {
  if (!G_dcf) return -1;
  if (G_dcf->task > 0) return 0;
  if (G_dcf->mtx <= 0) G_dcf->mtx = dcf_new_mutex();
  if (G_dcf->queue <= 0) {
    const ER_ID q = acre_mqueue(128);
    if (q <= 0) return -1;
    G_dcf->queue = static_cast<int16_t>(q);
  }
  const T_CTSK ct = {TA_HLNG | TA_ACT,    0, reinterpret_cast<FP>(&DCF_Refresh_tsk), kTaskPri, DCF_REFRESH_STACK,
                     G_dcf->refresh_stack};
  const ER_ID t = acre_tsk(&ct);
  if (t <= 0) return -1;
  G_dcf->task = static_cast<int16_t>(t);
  task_set_name(t, "DCF_Refresh_tsk");
  return 0;
}

int dcf_init_drive(const char16_t* drive, int wait) {
  if (!G_dcf || !drive) return -1;
  if (G_dcf->busy) {
    G_dcf->ctrl = static_cast<uint8_t>(G_dcf->ctrl | 1);
    while (G_dcf->busy) dly_tsk(20);
  }
  const int before = G_dcf->active;
  const int slot = dcf_select_drive(drive);
  dcf_ctx* ctx = get_active_ctx(slot);
  if (slot < 0 || !ctx || !ctx->cfg) {
    printk("error drive");
    G_dcf->active = before;
    return -1;
  }
  dcf_fs_mode fsm;
  if (!ctx->groups) {
    void* p = nullptr;
    const uint32_t size = DCF_GROUPS * sizeof(dcf_root_group);
    if (mw_mpl_get(MW_POOL_GENERAL, &p, MW_MPL_NO_RAW, size) < 0) {
      printk("Fail to get mpl, size %x", static_cast<unsigned>(size));
      printk("Fail to init root group");
      G_dcf->active = before;
      return -1;
    }
    ctx->groups = static_cast<dcf_root_group*>(p);
  }
  for (uint32_t gi = 0; gi < DCF_GROUPS; ++gi) reset_group(&ctx->groups[gi]);
  std::memset(G_dcf->dcf_dir, 0, DCF_FOLDERS * 2);
  if ((G_dcf->flags & DCF_F_DATE_SORT) && init_date_sort_file(ctx, G_dcf->date_drive) < 0) {
    printk("Disabling Date sort mode due to initialize fail!!");
    G_dcf->flags &= ~DCF_F_DATE_SORT;
  }
  // Root groups: equal root path and dir prefix share one.
  if (dcf_real_mode(slot)) {
    ctx->groups[0].types[0] = 3;
    for (dcfr* x : ctx->root)
      if (x) x->group = 0;
  } else {
    uint32_t used = 0;
    for (uint32_t t = 0; t < 3; ++t) {
      dcfr* x = ctx->root[t];
      if (!x) continue;
      uint32_t gi = 0;
      for (; gi < used; ++gi) {
        dcfr* head = ctx->root[ctx->groups[gi].types[0]];
        if (wstr_casecmp(head->root_path, x->root_path) == 0 && wstr_casecmp(head->dir_prefix, x->dir_prefix) == 0)
          break;
      }
      if (gi == used) ++used;
      uint8_t* types = ctx->groups[gi].types;
      int i = 0;
      while (types[i] != 0xff) ++i;
      types[i] = static_cast<uint8_t>(t);
      x->group = static_cast<uint8_t>(gi);
    }
  }
  for (uint32_t gi = 0; gi < DCF_GROUPS; ++gi) {
    dcf_root_group* g = &ctx->groups[gi];
    if (g->types[0] == 0xff) continue;
    g_note_dates = true;
    const int first = dcf_refresh_1st(slot, gi);
    g_note_dates = false;
    if (first < 0) {
      G_dcf->active = before;
      return -1;
    }
    dcfr* all[4];
    const int n = receivers(ctx, group_root(ctx, gi), g->types, 3, all);
    uint32_t folder = 0, last = 0;
    for (int i = 0; i < n; ++i) {
      if (all[i]->bm[DCF_BM_MAIN]->folder > folder) folder = all[i]->bm[DCF_BM_MAIN]->folder;
      if (all[i]->last_created > last) last = all[i]->last_created;
    }
    for (int i = 0; i < n; ++i) {
      dcfr* x = all[i];
      if (x->bm[DCF_BM_MAIN]->folder != folder) {
        dcfu_bitmap_clear(x->bm[DCF_BM_MAIN]);
        x->bm[DCF_BM_MAIN]->folder = folder;
      }
      x->last_created = last;
      dcfu_bitmap_copy(x->bm[DCF_BM_CUR], x->bm[DCF_BM_MAIN]);
      dcfu_ring_reset(&x->ring);
    }
    if (g->types[0] != 3) {
      // The group's last main movie, for split and companion names.
      dcfr* mv = ctx->root[DCF_MOVIE];
      if (mv && mv->group == gi) g->last_movie = mv->last_idx;
    } else if (ctx->root[DCF_MOVIE]) {
      g->last_movie = ctx->root[DCF_MOVIE]->last_idx;
    }
  }
  ctx->status &= ~0xfu;
  G_dcf->busy = 1;
  uint16_t* a = reinterpret_cast<uint16_t*>(G_dcf->refresh_arg);
  a[0] = ctx->drive[0];
  a[1] = ctx->drive[1];
  a[2] = 0;
  if (!wait) {
    if (snd_mqueue(G_dcf->queue, DCF_RF_ALL, 0, 0) != 0) {
      G_dcf->busy = 0;
      return -1;
    }
    dcfu_snd_message(0xff, DCF_MSG_REFRESH_STARTED);
    return 0;
  }
  if (snd_mqueue(G_dcf->queue, DCF_RF_ALL_WAIT, 0, 0) != 0) {
    G_dcf->busy = 0;
    return -1;
  }
  dcf_wait_refresh_idle(10);
  return 0;
}
