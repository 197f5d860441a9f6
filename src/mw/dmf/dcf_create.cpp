// DCF file creation and numbering.
#include "src/mw/dmf/dcf_create.h"

#include <cstring>

#include "src/base/printk.h"
#include "src/fio/fs/ff.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/wstr.h"
#include "src/mw/dmf/dcf_bitmap.h"
#include "src/mw/dmf/dcf_date.h"
#include "src/mw/dmf/dcf_ele.h"
#include "src/mw/dmf/dcf_mix.h"
#include "src/mw/dmf/dcf_nav.h"
#include "src/mw/dmf/dcf_refresh.h"
#include "src/mw/dmf/dcf_util.h"

namespace {

// Roots of the working root's group (the whole drive in real-root mode).
int group_roots(dcf_ctx* ctx, dcfr* wr, dcfr** out) {
  int n = 0;
  if (wr->type == DCF_REAL) {
    for (dcfr* x : ctx->root)
      if (x) out[n++] = x;
    return n;
  }
  const dcf_root_group* g = dcf_group_of(wr);
  for (int i = 0; g && i < 4 && g->types[i] != 0xff; ++i)
    if (ctx->root[g->types[i]]) out[n++] = ctx->root[g->types[i]];
  return n;
}

bool foreign(const dcfr* wr, const dcf_root_group* g, uint32_t f) {
  if (G_dcf->exempt & (1u << wr->type)) return false;
  const char16_t* p = g->prefix[f - 100];
  return p[0] && wstr_cmp(p, wr->dir_prefix) != 0;
}

// Removes an empty foreign folder (flag 0x1000).
void drop_foreign(dcfr* wr, dcf_root_group* g, uint32_t f) {
  if (!(G_dcf->flags & DCF_F_RM_EMPTY) || dcf_folder_load(&G_dcf->ctbl[wr->obj / 4], wr, f) != 0) return;
  char16_t path[DCF_PATH];
  wstr_cpy(path, wr->root_path);
  wstr_cat(path, wr->sep);
  dcfu_append_num(path, f, wr->ddig);
  wstr_cat(path, g->prefix[f - 100]);
  dcfu_remove_folder(wr, f, path);
}

// After the spare bitmap has become the main one: the next folder with room
// after f (wrapping once to folder 100) is loaded into the spare bitmaps,
// copied from a cache that holds it or by a folder load not waited for;
// with no folder left the spare bitmaps are marked empty.
void prefetch_spare(dcf_ctx* ctx, dcfr* wr, uint32_t f) {
  dcf_root_group* g = dcf_group_of(wr);
  if (!g || !wr->bm[DCF_BM_SPARE]) return;
  dcfr* all[4];
  const int n = group_roots(ctx, wr, all);
  for (uint32_t step = 1; step < DCF_FOLDERS; ++step) {
    const uint32_t x = 100 + (f - 100 + step) % DCF_FOLDERS;
    if (!dcfu_folder_test(g, x) || foreign(wr, g, x)) continue;
    if (dcf_folder_load(ctx, wr, x) + G_dcf->reserve >= G_dcf->max_file_num) continue;
    bool copied = true;
    for (int i = 0; i < n; ++i) {
      dcf_bitmap* sp = all[i]->bm[DCF_BM_SPARE];
      if (!sp) continue;
      const dcf_bitmap* src = nullptr;
      for (int k : {int{DCF_BM_CUR}, int{DCF_BM_NEXT}, int{DCF_BM_PREV}})
        if (all[i]->bm[k] && all[i]->bm[k]->folder == x) src = all[i]->bm[k];
      if (src) {
        dcfu_bitmap_copy(sp, src);
      } else if (!all[i]->fcount || all[i]->fcount[x - 100] == 0) {
        dcfu_bitmap_clear(sp);
        sp->folder = x;
      } else {
        copied = false;
      }
    }
    if (!copied) dcf_request_folder_refresh(wr, x, 10);
    return;
  }
  for (int i = 0; i < n; ++i) dcfu_bitmap_clear(all[i]->bm[DCF_BM_SPARE]);
}

// Brings the main bitmap of every root of the group to folder f. 0 or -1.
int load_main(dcf_ctx* ctx, dcfr* wr, uint32_t f) {
  dcfr* all[4];
  const int n = group_roots(ctx, wr, all);
  bool need_load = false, from_spare = false;
  for (int i = 0; i < n; ++i) {
    dcfr* x = all[i];
    dcf_bitmap* m = x->bm[DCF_BM_MAIN];
    if (m->folder == f) continue;
    if (x->bm[DCF_BM_SPARE] && x->bm[DCF_BM_SPARE]->folder == f) {
      dcfu_bitmap_copy(m, x->bm[DCF_BM_SPARE]);
      if (x == wr) from_spare = true;
    } else if (!x->fcount || x->fcount[f - 100] == 0) {
      dcfu_bitmap_clear(m);
      m->folder = f;
    } else {
      need_load = true;
    }
  }
  int rc = 0;
  if (need_load) {
    dcf_unlock(wr);
    rc = dcf_request_folder_refresh(wr, f, 1);
    dcf_wait_refresh_idle(10);
    dcf_lock(wr);
  }
  if (from_spare && rc == 0) prefetch_spare(ctx, wr, f);
  return rc;
}

// The next folder for new files after folder `cur`; the highest used index
// in it, or -1 / -2.
int dcf_find_next_folder(dcf_ctx* ctx, dcfr* wr, uint32_t cur) {
  dcf_root_group* g = dcf_group_of(wr);
  if (!g) return -1;
  const uint32_t lo = G_dcf->min_dir_num, hi = G_dcf->max_dir_num;
  uint32_t f = cur < lo ? lo : cur + 1;
  bool wrapped = false;
  for (uint32_t steps = 0; steps <= 2 * DCF_FOLDERS + 2; ++steps, ++f) {
    if (f > hi) {
      if ((G_dcf->flags & DCF_F_DIR_WRAP) && !wrapped) {
        wrapped = true;
        f = lo;
      } else {
        G_dcf->status |= DCF_ST_NO_DIR;
        return -2;
      }
    }
    if (wrapped && f > cur) {
      G_dcf->status |= DCF_ST_NO_DIR;
      return -2;
    }
    if (dcf_folder_load(ctx, wr, f) + G_dcf->reserve >= G_dcf->max_file_num) continue;
    if (dcfu_folder_test(g, f)) {
      if (foreign(wr, g, f)) {
        drop_foreign(wr, g, f);
        continue;
      }
    } else {
      const int c = dcfu_create_obj_dir(ctx, wr, dcfu_make_idx(f, 1));
      if (c == -2 || c == -3) {
        printk("dmf_dcf_create_file:Could not create new dir");
        return -1;
      }
      if (c < 0) continue;
      if (c == 1 && foreign(wr, g, f)) continue;
    }
    if (load_main(ctx, wr, f) < 0) return -1;
    const int last = dcfu_bitmap_prev_used(wr->bm[DCF_BM_MAIN], 100000);
    return static_cast<int>(dcfu_make_idx(f, last > 0 ? static_cast<uint32_t>(last) : 0));
  }
  G_dcf->status |= DCF_ST_NO_DIR;
  return -2;
}

bool reached_max(dcf_ctx* ctx, dcfr* wr) {
  dcfr* all[4];
  const int n = group_roots(ctx, wr, all);
  for (int i = 0; i < n; ++i)
    if (all[i]->last_created >= all[i]->max_idx || all[i]->last_idx >= all[i]->max_idx) return true;
  return false;
}

// Deletes every file of a candidate number for loop numbering; a protected
// file keeps the number (and its object) and the candidate is refused.
bool clear_candidate(dcf_ctx* ctx, dcfr* wr, uint32_t idx) {
  char16_t folder[DCF_PATH], pat[DCF_PATH];
  if (dcfu_folder_path(wr, idx, folder, DCF_PATH) < 0) return false;
  wstr_cpy(pat, folder);
  wstr_cat(pat, wr->file_prefix);
  dcfu_append_num(pat, dcfu_idx_file(idx), wr->fdig);
  wstr_cat(pat, u".*");
  FF_DTA* d = nullptr;
  if (mw_mpl_get(MW_POOL_GENERAL, reinterpret_cast<void**>(&d), MW_MPL_NO_RAW, sizeof(FF_DTA)) < 0) return false;
  char16_t names[8][80];
  uint64_t sizes[8];
  int n = 0;
  bool locked = false;
  for (int s = ff_fsfirst(pat, 0x63, d); s == 0 && n < 8; s = ff_fsnext(d)) {
    if (d->attr & 0x10) continue;
    if (d->attr & 0x01) locked = true;
    sizes[n] = d->size;
    wstr_cpy(names[n++], dcfu_dta_name(d));
  }
  mw_mpl_rel(MW_POOL_GENERAL, d);
  if (locked) return false;
  for (int i = 0; i < n; ++i) {
    char16_t path[DCF_PATH];
    wstr_cpy(path, folder);
    wstr_cat(path, names[i]);
    if (ff_remove(path) != 0) return false;
    const int t = dcf_root_type_of_name(names[i]);
    if (t < 0 || !dcfu_is_main_name(wr, names[i])) continue;
    for (dcfr* x : {ctx->root[t], wr->type == DCF_REAL ? wr : nullptr})
      if (x && dcfu_bitmap_test(x->bm[DCF_BM_MAIN], idx)) del_dcf_ele(x, idx, path, sizes[i]);
  }
  return true;
}

int loop_index(dcf_ctx* ctx, dcfr* wr) {
  dcf_root_group* g = dcf_group_of(wr);
  uint32_t base = wr->last_created;
  if (dcfu_check_root_idx(wr, base) < 0) {
    uint32_t f = static_cast<uint32_t>(dcfu_folder_last_used(g));
    if (f < G_dcf->min_dir_num) f = G_dcf->min_dir_num;
    const int c = dcfu_create_obj_dir(ctx, wr, dcfu_make_idx(f, 1));
    if (c < 0) {
      printk("dmf_dcf_create_file:Could not create new dir");
      return -1;
    }
    base = dcfu_make_idx(f, dcfu_idx_file(base));
  }
  const uint32_t f = dcfu_idx_folder(base);
  if (load_main(ctx, wr, f) < 0) return -1;
  uint32_t cand = dcfu_idx_file(base);
  bool wrapped = false;
  for (uint32_t tries = 0; tries <= G_dcf->max_file_num; ++tries) {
    ++cand;
    if (cand > G_dcf->max_file_num) {
      if (wrapped) break;
      wrapped = true;
      cand = 1;
    }
    if (clear_candidate(ctx, wr, dcfu_make_idx(f, cand))) return static_cast<int>(dcfu_make_idx(f, cand));
  }
  G_dcf->status |= DCF_ST_NO_NUM;
  return -3;
}

// Chooses the index of the next main file with the working root locked on
// return (also on failure). Folder loads are awaited unlocked.
int choose_index(dcf_ctx* ctx, dcfr* wr, uint32_t type, int slot) {
  if (G_dcf->reuse_fid == 3) {
    dcf_lock(wr);
    return loop_index(ctx, wr);
  }
  dcf_root_group* g = dcf_group_of(wr);
  uint32_t base = wr->last_created;
  if (dcfu_check_root_idx(wr, base) < 0) {
    uint32_t start = static_cast<uint32_t>(dcfu_folder_last_used(g));
    bool wrapped = false;
    if (wr->type != DCF_REAL && reached_max(ctx, wr)) {
      if (G_dcf->reuse_fid == 0) {
        G_dcf->status |= DCF_ST_NO_NUM;
        dcf_lock(wr);
        return -3;
      }
      if (G_dcf->reuse_fid == 1) start = G_dcf->min_dir_num;
    }
    if (start < G_dcf->min_dir_num || start == 0) {
      start = G_dcf->min_dir_num;
      wrapped = true;
    }
    uint32_t chosen = 0;
    for (uint32_t f = start, steps = 0; steps <= DCF_FOLDERS + 1; ++f, ++steps) {
      if (f > G_dcf->max_dir_num) {
        if (wrapped) break;
        wrapped = true;
        f = G_dcf->min_dir_num;
      }
      if (dcf_folder_load(ctx, wr, f) >= G_dcf->max_file_num) continue;
      const int c = dcfu_create_obj_dir(ctx, wr, dcfu_make_idx(f, 1));
      if (c == -2 || c == -3) {
        printk("dmf_dcf_create_file:Could not create new dir");
        dcf_lock(wr);
        return -1;
      }
      if (c < 0) continue;
      chosen = f;
      break;
    }
    if (!chosen) {
      G_dcf->status |= DCF_ST_NO_DIR;
      dcf_lock(wr);
      return -2;
    }
    base = dcfu_make_idx(chosen, 0);
  }
  const uint32_t f = dcfu_idx_folder(base);
  dcf_lock(wr);
  if (wr->bm[DCF_BM_MAIN]->folder != f) {
    if (dcfu_create_obj_dir(ctx, wr, dcfu_make_idx(f, 1)) < 0) {
      printk("dmf_dcf_create_file(%d):Could not create new dir", __LINE__);
      return -1;
    }
    if (load_main(ctx, wr, f) < 0) return -1;
  }
  return dcf_next_free_index(type, slot, base);
}

// Finishes a main-file creation at idx (working root locked): insertion,
// numbering bookkeeping, name.
int insert_new(dcf_ctx* ctx, dcfr* wr, dcfr* typed, uint32_t type, uint32_t idx, const char16_t* ext, char16_t* buf,
               uint32_t len) {
  dcfu_object_add(wr, idx, 0, 0, 3);
  // Outside real-root mode the mixed list's cache ends at the new object.
  if ((G_dcf->flags & DCF_F_MIXED) && wr == typed && ctx->share_last)
    static_cast<dcf_mix_cache*>(ctx->share_last)->last_idx = idx;
  dcf_unlock(wr);
  if (wr != typed) {
    dcf_lock(typed);
    dcfu_object_add(typed, idx, 0, 0, 3);
    dcf_unlock(typed);
  }
  dcfu_ring_push(&typed->ring, idx);
  dcfr* all[4];
  const int n = group_roots(ctx, wr, all);
  for (int i = 0; i < n; ++i) all[i]->last_created = idx;
  if (type == DCF_MOVIE) {
    dcf_root_group* g = dcf_group_of(wr);
    if (g) g->last_movie = idx;
    if (dcf_group_of(typed)) dcf_group_of(typed)->last_movie = idx;
  }
  if (G_dcf->flags & DCF_F_DATE_SORT) {
    if (dcfu_date_insert_today(ctx, type, idx) < 0) printk("Fail to insert_to_date_seg");
    if (wr != typed && dcfu_date_insert_today(ctx, 3, idx) < 0) printk("Fail to insert_to_date_seg-2");
  }
  if (G_dcf->reserve > 0) --G_dcf->reserve;
  char16_t e[10] = u".";
  wstr_ncat(e, ext, 7);
  if (dcfu_idx_to_fn(typed, idx, e, len, buf, nullptr) < 0) return -1;
  ctx->status &= ~0xeu;
  if (type > 2)
    printk("Fatal Error in DMF................. %d", int(type));
  else
    ctx->status |= type == 0 ? 0x2u : type == 1 ? 0x4u : 0x8u;
  return 0;
}

int create_main(uint32_t type, const char16_t* ext, char16_t* buf, uint32_t len, bool pre) {
  G_dcf->status &= ~(DCF_ST_NO_DIR | DCF_ST_NO_NUM);
  if (!buf) return -1;
  const int slot = get_active_drive();
  if (slot < 0 || type >= 3 || !ext) return -1;
  buf[0] = 0;
  dcf_ctx* ctx = get_active_ctx(slot);
  dcfr* typed = get_active_dcfr(slot, type);
  if (!ctx || !typed || !ctx->groups) return -1;
  dcf_fs_mode fsm;
  dcfr* wr = dcf_real_mode(slot) && ctx->root[3] ? ctx->root[3] : typed;
  if (!dcf_group_of(wr)) return -1;
  if (G_dcf->flags & DCF_F_LAZY_DCIM) dcfu_mkdir_path(wr->root_path);
  dcf_lock(typed);
  dcfu_ring_apply(typed, wr != typed ? wr : nullptr);
  dcf_unlock(typed);
  if (!pre && G_dcf->pre_idx) {
    const uint32_t idx = G_dcf->pre_idx;
    G_dcf->pre_idx = 0;
    dcf_lock(wr);
    return insert_new(ctx, wr, typed, type, idx, ext, buf, len);
  }
  const int idx = choose_index(ctx, wr, type, slot);
  if (idx < 0) {
    dcf_unlock(wr);
    buf[0] = 0;
    return idx;
  }
  if (pre) {
    dcf_unlock(wr);
    G_dcf->pre_idx = static_cast<uint32_t>(idx);
    char16_t e[10] = u".";
    wstr_ncat(e, ext, 7);
    return dcfu_idx_to_fn(typed, static_cast<uint32_t>(idx), e, len, buf, nullptr);
  }
  return insert_new(ctx, wr, typed, type, static_cast<uint32_t>(idx), ext, buf, len);
}

// Moves an existing companion file aside: name_bak.ext, else name_bNN.ext.
int move_aside(const char16_t* path) {
  uint8_t attr = 0;
  if (ff_getattr(path, &attr) != 0) return 0;
  printk("DMF_CREATE_SMALL_SPLIT_FILE with rename flow");
  if (attr & 0x01) ff_chmod_path(path, 0x20);
  const char16_t* base = dcfu_base_name(path);
  char16_t to[80], dir[DCF_PATH];
  const int cut = static_cast<int>(base - path);
  wstr_ncpy(dir, path, cut);
  dir[cut] = 0;
  auto tagged = [&](const char16_t* tag) {
    wstr_cpy(to, base);
    char16_t* dot = wstr_rchr(to, u'.');
    const char16_t* ext = wstr_rchr(base, u'.');
    if (dot) *dot = 0;
    wstr_cat(to, tag);
    if (ext) wstr_cat(to, ext);
  };
  tagged(u"_bak");
  int rc = ff_rename(path, to);
  for (uint32_t i = 0; rc != 0 && i < 100; ++i) {
    printk("DMF_CREATE_SMALL_SPLIT_FILE: could not rename existing small file!! (%u)", static_cast<unsigned>(i));
    char16_t tag[6] = u"_b";
    dcfu_append_num(tag, i, 2);
    tagged(tag);
    rc = ff_rename(path, to);
  }
  if (rc == 0 && (attr & 0x01)) {
    wstr_cat(dir, to);
    ff_chmod_path(dir, 0x01);
  }
  return rc == 0 ? 0 : -1;
}

int create_part(uint32_t type, const char16_t* ext, char16_t* buf, uint32_t len, uint32_t ctype) {
  if (!buf) return -1;
  buf[0] = 0;
  if (type != DCF_MOVIE && type != DCF_REAL) return -1;
  const int slot = get_active_drive();
  dcfr* mv = get_active_dcfr(slot, DCF_MOVIE);
  dcf_root_group* g = dcf_group_of(mv);
  if (!mv || !g || !(g->last_movie & 0x40000000u) || dcfu_idx_file(g->last_movie) == 0) return -1;
  dcf_fs_mode fsm;
  char16_t e[10] = u".";
  wstr_ncat(e, ext ? ext : u"MP4", 7);
  char16_t main[DCF_PATH];
  if (dcfu_idx_to_fn(mv, g->last_movie, e, DCF_PATH, main, nullptr) < 0) return -1;
  dcf_lock(mv);
  const bool current = g->last_movie == mv->cur_idx;
  uint32_t count = current ? mv->segs : 0;
  if (count == 0) {
    dcf_ele_info info{};
    count = check_dcf_ele_by_fn(mv, main, &info) == 0 ? info.segs : 1;
    if (count == 0) count = 1;
    if (current) mv->segs = static_cast<uint8_t>(count);
  }
  char16_t name[DCF_PATH];
  int rc = 0;
  if (ctype == DMF_CREATE_SPLIT_FILE) {
    if (count > 99) {
      rc = -1;
    } else {
      dcf_segment_name(mv, main, count, name);
      if (g->last_movie == mv->cur_idx) ++mv->segs;
      mv->rflags |= 1;
    }
  } else {
    const uint32_t seg = ctype == DMF_CREATE_SMALL_FILE ? 0 : (count > 1 ? count - 1 : 0);
    if (seg > 99) {
      rc = -1;
    } else {
      char16_t s[DCF_PATH];
      dcf_segment_name(mv, main, seg, s);
      dcf_companion_name(s, name);
      if (!(G_dcf->flags & DCF_F_STRICT_NEXT) && move_aside(name) < 0) rc = -1;
    }
  }
  dcf_unlock(mv);
  if (rc < 0 || static_cast<uint32_t>(wstr_len(name)) + 1 > len) return -1;
  wstr_cpy(buf, name);
  return 0;
}

}  // namespace

uint32_t dcf_folder_load(dcf_ctx* ctx, dcfr* wr, uint32_t f) {
  if (f < 100 || f >= 1000) return 0;
  if (wr->type == DCF_REAL || !ctx) return wr->fcount ? wr->fcount[f - 100] : 0;
  uint32_t n = 0;
  if (G_dcf->flags & DCF_F_MIXED) {
    for (int t = 0; t < 3; ++t)
      if (ctx->root[t] && ctx->root[t]->fcount) n += ctx->root[t]->fcount[f - 100];
    return n;
  }
  const dcf_root_group* g = dcf_group_of(wr);
  for (int i = 0; g && i < 4 && g->types[i] != 0xff; ++i) {
    const dcfr* x = ctx->root[g->types[i]];
    if (x && x->fcount) n += x->fcount[f - 100];
  }
  return n;
}

void dcf_segment_name(const dcfr* r, const char16_t* main, uint32_t n, char16_t* out) {
  wstr_cpy(out, main);
  if (n == 0) return;
  char16_t* base = const_cast<char16_t*>(dcfu_base_name(out));
  char16_t* end = dcfu_is_companion_name(base) ? wstr_rchr(base, u'_') : wstr_rchr(base, u'.');
  if (!end || end - base < r->fdig + 2) return;
  char16_t* at = end - r->fdig - 2;
  at[0] = static_cast<char16_t>(u'0' + (n / 10) % 10);
  at[1] = static_cast<char16_t>(u'0' + n % 10);
}

void dcf_companion_name(const char16_t* name, char16_t* out) {
  wstr_cpy(out, name);
  char16_t* dot = wstr_rchr(out, u'.');
  const char16_t* ext = wstr_rchr(name, u'.');
  if (dot && dot > dcfu_base_name(out)) *dot = 0;
  char16_t tag[9];
  dcfu_make_companion_tag(tag);
  wstr_cat(out, tag);
  if (ext && ext > dcfu_base_name(name)) wstr_cat(out, ext);
}

int dcf_next_free_index(uint32_t type, int slot, uint32_t base) {
  dcf_ctx* ctx = get_active_ctx(slot);
  dcfr* typed = get_active_dcfr(slot, type);
  if (!ctx || !typed) return -1;
  dcfr* wr = dcf_real_mode(slot) && ctx->root[3] ? ctx->root[3] : typed;
  dcf_root_group* g = dcf_group_of(wr);
  if (!g) return -1;
  if (G_dcf->reuse_fid == 0 && reached_max(ctx, wr)) {
    G_dcf->status |= DCF_ST_NO_NUM;
    return -3;
  }
  uint32_t f = dcfu_idx_folder(base);
  if (f < G_dcf->min_dir_num || dcfu_create_obj_dir(ctx, wr, dcfu_make_idx(f, 1)) < 0) {
    const int nx = dcf_find_next_folder(ctx, wr, f);
    if (nx < 0) return nx;
    base = static_cast<uint32_t>(nx);
    f = dcfu_idx_folder(base);
  }
  const uint32_t maxf = dcfu_pow10(wr->fdig) - 1;
  for (uint32_t steps = 0; steps < 4 * DCF_FOLDERS; ++steps) {
    const uint32_t count = dcf_folder_load(ctx, wr, f);
    const uint32_t pend = G_dcf->reserve ? 1u : 0u;
    bool room = count + G_dcf->reserve < static_cast<uint32_t>(G_dcf->max_file_num) + pend;
    if (room && foreign(wr, g, f)) {
      drop_foreign(wr, g, f);
      room = false;
    }
    int cand = -1;
    if (room) {
      if (G_dcf->flags & DCF_F_STRICT_NEXT) {
        const uint32_t n = dcfu_idx_file(base) + 1;
        if (n <= 9999 && n <= maxf) cand = static_cast<int>(dcfu_make_idx(f, n));
      } else {
        dcf_bitmap* m = wr->bm[DCF_BM_MAIN];
        if (m->folder != f) load_main(ctx, wr, f);
        cand = dcfu_bitmap_next_free_idx(m, dcfu_make_idx(f, dcfu_idx_file(base)));
        if (cand > 0 && dcfu_idx_file(static_cast<uint32_t>(cand)) > maxf) cand = -1;
      }
      if (cand < 0 && G_dcf->reuse_fid == 2) {
        const int n = dcfu_bitmap_next_free(wr->bm[DCF_BM_MAIN], 0);
        if (n < 0 || static_cast<uint32_t>(n) > maxf) return -1;
        cand = static_cast<int>(dcfu_make_idx(f, static_cast<uint32_t>(n)));
      }
    }
    if (cand < 0) {
      if (room && G_dcf->reuse_fid == 0 && dcfu_idx_file(base) >= maxf && f >= G_dcf->max_dir_num) {
        G_dcf->status |= DCF_ST_NO_NUM;
        return -3;
      }
      const bool keep = type == DCF_STILL && G_dcf->reserve && (G_dcf->flags & DCF_F_KEEP_FNUM) && !room;
      const int nx = dcf_find_next_folder(ctx, wr, f);
      if (nx < 0) return nx;
      f = dcfu_idx_folder(static_cast<uint32_t>(nx));
      base = keep ? dcfu_make_idx(f, dcfu_idx_file(base) ? dcfu_idx_file(base) - 1 : 0) : dcfu_make_idx(f, 0);
      continue;
    }
    if (wr->type == DCF_REAL) return cand;
    bool taken = false;
    dcfr* all[4];
    const int n = group_roots(ctx, wr, all);
    for (int i = 0; i < n; ++i)
      if (all[i] != wr && dcfu_bitmap_test(all[i]->bm[DCF_BM_MAIN], static_cast<uint32_t>(cand))) taken = true;
    if (!taken) return cand;
    base = static_cast<uint32_t>(cand);
  }
  return -1;
}

int dmf_dcf_create_file(uint32_t type, const char16_t* ext, char16_t* buf, uint32_t len, uint32_t ctype) {
  if (!G_dcf) return -1;
  if (ctype == DMF_CREATE_MAIN_FILE) return create_main(type, ext, buf, len, false);
  if (ctype <= DMF_CREATE_SMALL_SPLIT_FILE) return create_part(type, ext, buf, len, ctype);
  printk("Error create file type");
  if (buf) buf[0] = 0;
  return -1;
}

int dmf_dcf_pre_create_file(uint32_t type, const char16_t* ext, char16_t* buf, uint32_t len, uint32_t ctype) {
  if (!G_dcf) return -1;
  if (ctype != DMF_CREATE_MAIN_FILE) {
    printk("!!! dmf_dcf_pre_create_file supports DMF_CREATE_MAIN_FILE only !!!");
    return -1;
  }
  const int rc = create_main(type, ext, buf, len, true);
  if (rc == -1 && buf && buf[0] == 0) printk("dmf_dcf_pre_create_file:Could not create new dir");
  return rc < 0 ? -1 : 0;
}

int dmf_dcf_create_cor_file(uint32_t kind, char16_t* buf, const char16_t* src) {
  if (!buf || !src) {
    printk("dmf_dcf_create_cor_file: invalid filename (1)");
    return -1;
  }
  const char16_t* dot = wstr_rchr(dcfu_base_name(src), u'.');
  if (!dot) {
    printk("dmf_dcf_create_cor_file: invalid filename (2)");
    return -1;
  }
  if (kind != 6 && kind != 2) {
    printk("dmf_dcf_create_cor_file: Not Support\n");
    return -1;
  }
  if (!get_active_dcfr(get_active_drive(), DCF_MOVIE) || dcfu_is_thm(src) || dcfu_is_ifo(src) ||
      dcfu_is_companion_name(src))
    return -1;
  const int n = static_cast<int>(dot - src);
  wstr_ncpy(buf, src, n);
  buf[n] = 0;
  wstr_cat(buf, kind == 6 ? u".THM" : u".IFO");
  return 0;
}

int dmf_dcf_get_cor_file(uint32_t kind, char16_t* buf, const char16_t* src) {
  if (!buf || !src) {
    printk("dmf_dcf_get_cor_file: NULL filename");
    return -1;
  }
  buf[0] = 0;
  const char16_t* base = dcfu_base_name(src);
  if (base == src) {
    printk("dmf_dcf_get_cor_file: Without full path");
    return -1;
  }
  const char16_t* dot = wstr_rchr(base, u'.');
  if (!dot) {
    printk("dmf_dcf_get_cor_file: Without extention");
    return -1;
  }
  if (kind != 2 && kind != 6 && kind != 9) {
    printk("dmf_dcf_get_cor_file: FTYPE Not Support\n");
    return -1;
  }
  dcf_fs_mode fsm;
  char16_t pat[DCF_PATH];
  const int n = static_cast<int>(dot - src);
  wstr_ncpy(pat, src, n);
  pat[n] = 0;
  if (kind == 6) {
    // A thumbnail of any prefix of the movie root's prefix family.
    dcfr* mv = get_active_dcfr(get_active_drive(), DCF_MOVIE);
    if (mv) {
      for (const auto& fl : G_dcf->filters[DCF_MOVIE]) {
        const int fl_len = wstr_len(fl);
        if (fl_len == 0 || wstr_ncasecmp(base, fl, fl_len) != 0) continue;
        char16_t* b = pat + (base - src);
        const int stop = wstr_len(b) - mv->fdig;
        for (int i = fl_len; i < stop; ++i) b[i] = u'?';
        break;
      }
    }
    wstr_cat(pat, u".THM");
  } else if (kind == 2) {
    wstr_cat(pat, u".IFO");
  } else {
    char16_t tag[9];
    dcfu_make_companion_tag(tag);
    wstr_cat(pat, tag);
    wstr_cat(pat, u".*");
  }
  FF_DTA* d = nullptr;
  if (mw_mpl_get(MW_POOL_GENERAL, reinterpret_cast<void**>(&d), MW_MPL_NO_RAW, sizeof(FF_DTA)) < 0) return -1;
  int rc = 0;
  if (ff_fsfirst(pat, 0x63, d) == 0) {
    const int cut = static_cast<int>(base - src);
    wstr_ncpy(buf, src, cut);
    buf[cut] = 0;
    if (kind == 2) {
      wstr_cat(buf, pat + cut);
    } else {
      wstr_cat(buf, dcfu_dta_name(d));
    }
    rc = 1;
  }
  mw_mpl_rel(MW_POOL_GENERAL, d);
  return rc;
}

int dmf_dcf_idx_file_name(char16_t* buf, uint32_t len, const char16_t* src) {
  if (!buf || !src) return -1;
  const char16_t* dot = wstr_rchr(src, u'.');
  const int n = dot ? static_cast<int>(dot - src) : wstr_len(src);
  if (static_cast<uint32_t>(n) + 5 > len) return -1;
  wstr_ncpy(buf, src, n);
  buf[n] = 0;
  wstr_cat(buf, u".IDX");
  return 0;
}

namespace {

// Looks in one folder for a recoverable file of the kind (5 index file, 2
// information file); 0 with the main file's path, -1 otherwise.
int search_cor_files(uint32_t kind, dcfr* r, const char16_t* folder, char16_t* buf, uint32_t len) {
  if (kind != 5 && kind != 2) {
    printk("search_cor_files: Not support ftype-%d", static_cast<int>(kind));
    return -1;
  }
  FF_DTA* d = nullptr;
  if (mw_mpl_get(MW_POOL_GENERAL, reinterpret_cast<void**>(&d), MW_MPL_NO_RAW, sizeof(FF_DTA)) < 0) return -1;
  char16_t pat[DCF_PATH], tmp[DCF_PATH];
  wstr_cpy(pat, folder);
  wstr_cat(pat, kind == 5 ? u"*.IDX" : u"*.IFO");
  int rc = -1;
  if (ff_fsfirst(pat, 0x61, d) == 0) {
    wstr_cpy(tmp, folder);
    wstr_cat(tmp, dcfu_dta_name(d));
    char16_t* dot = wstr_rchr(tmp, u'.');
    if (!dot) {
      printk("%d: Found invalid tmp file", __LINE__);
    } else {
      wstr_ncpy(pat, tmp, static_cast<int>(dot - tmp));
      pat[dot - tmp] = 0;
      wstr_cat(pat, u".*");
      bool found = false;
      uint64_t size = 0;
      for (int s = ff_fsfirst(pat, 0x61, d); s == 0; s = ff_fsnext(d)) {
        const char16_t* nm = dcfu_dta_name(d);
        const char16_t* e = wstr_rchr(nm, u'.');
        if (!e || e[1] == u'i' || e[1] == u'I') continue;
        if (static_cast<uint32_t>(wstr_len(folder) + wstr_len(nm)) + 1 > len) break;
        wstr_cpy(buf, folder);
        wstr_cat(buf, nm);
        size = d->size;
        found = true;
        break;
      }
      if (!found) {
        printk("%d: Could not find tmp ref file", __LINE__);
      } else if (size == 0) {
        // Nothing was recorded: the object goes with its index file.
        const uint32_t idx = dcfu_fn_to_index(buf, r->ddig, r->fdig);
        ff_remove(buf);
        ff_remove(tmp);
        dcf_lock(r);
        if (dcfu_bitmap_test(r->bm[DCF_BM_MAIN], idx)) del_dcf_ele(r, idx, buf, 0);
        dcf_unlock(r);
        buf[0] = 0;
      } else {
        rc = 0;
      }
    }
  }
  mw_mpl_rel(MW_POOL_GENERAL, d);
  return rc;
}

}  // namespace

int dmf_dcf_check_tmp_file(char16_t* buf, uint32_t len, const char16_t* ref) {
  if (!buf || !ref || len < 2) return -1;
  buf[0] = 0;
  const int slot = get_active_drive();
  dcfr* mv = get_active_dcfr(slot, DCF_MOVIE);
  dcf_root_group* g = dcf_group_of(mv);
  if (!mv || !g) return -1;
  dcf_fs_mode fsm;
  const char16_t* dot = wstr_rchr(dcfu_base_name(ref), u'.');
  if (dcfu_fn_to_index(ref, mv->ddig, mv->fdig) == g->last_movie && g->last_movie) {
    if (!dot) {
      printk("dmf_dcf_check_tmp_file: Invalid Ref_File");
      return -1;
    }
    char16_t t[DCF_PATH];
    dmf_dcf_idx_file_name(t, DCF_PATH, ref);
    uint8_t attr = 0;
    if (ff_getattr(t, &attr) != 0 || (attr & 0x10)) return -1;
    if (static_cast<uint32_t>(wstr_len(ref)) + 1 > len) return -1;
    wstr_cpy(buf, ref);
    return 0;
  }
  char16_t folder[DCF_PATH];
  wstr_cpy(folder, mv->root_path);
  wstr_cat(folder, mv->sep);
  if (mv->ddig == 0) return search_cor_files(5, mv, folder, buf, len);
  FF_DTA* d = nullptr;
  if (mw_mpl_get(MW_POOL_GENERAL, reinterpret_cast<void**>(&d), MW_MPL_NO_RAW, sizeof(FF_DTA)) < 0) return -1;
  char16_t pat[DCF_PATH];
  wstr_cpy(pat, folder);
  wstr_cat(pat, u"*");
  char16_t dirs[16][16];
  int n = 0;
  int s = ff_fsfirst(pat, 0x12, d);
  if (s != 0) printk("(%s:%d)Could not find the Dir\n", __func__, __LINE__);
  for (; s == 0 && n < 16; s = ff_fsnext(d))
    if ((d->attr & 0x10) && dcfu_check_dir_name(mv, dcfu_dta_name(d), nullptr) == 0)
      wstr_cpy(dirs[n++], dcfu_dta_name(d));
  mw_mpl_rel(MW_POOL_GENERAL, d);
  for (int i = 0; i < n; ++i) {
    char16_t f[DCF_PATH];
    wstr_cpy(f, folder);
    wstr_cat(f, dirs[i]);
    wstr_cat(f, mv->sep);
    if (search_cor_files(5, mv, f, buf, len) == 0) return 0;
  }
  return -1;
}

int dmf_dcf_get_segment_num(uint32_t type, const char16_t* name) {
  const int slot = get_active_drive();
  dcfr* r = get_active_dcfr(slot, type);
  if (!r || !name) return -1;
  if (dcfu_fn_to_index(name, r->ddig, r->fdig) == 0) {
    printk("dmf_dcf_get_segment_num: invalid filename (1)");
    return -1;
  }
  if (dcfu_base_name(name) == name) {
    printk("dmf_dcf_get_segment_num: invalid filename (2)");
    return -1;
  }
  if (dcfu_is_thm(name)) return 0;
  dcf_fs_mode fsm;
  if (dcfu_is_companion_name(name)) {
    char16_t pat[DCF_PATH];
    wstr_cpy(pat, name);
    *wstr_rchr(pat, u'_') = 0;
    wstr_cat(pat, u"*");
    FF_DTA* d = nullptr;
    if (mw_mpl_get(MW_POOL_GENERAL, reinterpret_cast<void**>(&d), MW_MPL_NO_RAW, sizeof(FF_DTA)) < 0) return -1;
    int n = 0;
    for (int s = ff_fsfirst(pat, 0x61, d); s == 0; s = ff_fsnext(d)) ++n;
    mw_mpl_rel(MW_POOL_GENERAL, d);
    if (n == 0) printk("dmf_dcf_get_segment_num: invalid filename (3)");
    return n;
  }
  const uint32_t idx = dcfu_fn_to_index(name, r->ddig, r->fdig);
  dcf_lock(r);
  int n = -1;
  if (idx == r->cur_idx && r->segs) {
    n = r->segs;
  } else {
    dcf_ele_info info{};
    if (check_dcf_ele_by_fn(r, name, &info) == 0) n = info.segs;
  }
  dcf_unlock(r);
  if (n < 0) printk("dmf_dcf_get_segment_num: invalid filename (3)");
  return n;
}

int dmf_dcf_get_segment_name(uint32_t type, const char16_t* name, char16_t* buf, uint32_t n) {
  if (!buf || !name) return -1;
  buf[0] = 0;
  const int slot = get_active_drive();
  dcfr* r = get_active_dcfr(slot, type);
  if (!r) return -1;
  if (n == 0) {
    wstr_cpy(buf, name);
    return 0;
  }
  const int count = dmf_dcf_get_segment_num(type, name);
  if (count < 0 || n >= static_cast<uint32_t>(count)) return -1;
  dcf_segment_name(r, name, n, buf);
  return 0;
}

int dmf_dcf_set_base(uint32_t type, uint32_t idx) {
  const int slot = get_active_drive();
  dcfr* r = get_active_dcfr(slot, type);
  dcf_ctx* ctx = get_active_ctx(slot);
  if (!r || !ctx) return -1;
  dcfr* wr = dcf_real_mode(slot) && ctx->root[3] ? ctx->root[3] : r;
  dcf_wait_refresh_idle(10);
  if (idx == 0x40000000u) {
    dcf_lock(wr);
    wr->last_created = dcfu_make_idx(wr->ddig ? G_dcf->min_dir_num : 0, 0);
    dcf_unlock(wr);
    return 0;
  }
  if (dcfu_check_root_idx(wr, idx) < 0) return -1;
  dcf_fs_mode fsm;
  dcf_lock(wr);
  const uint32_t f = dcfu_idx_folder(idx);
  if (G_dcf->reuse_fid != 3 && !(G_dcf->flags & DCF_F_BASE_FREE)) {
    if (G_dcf->flags & DCF_F_ZERO_FNUM) {
      uint32_t n = dcfu_idx_file(idx);
      const uint32_t a = dcfu_idx_file(wr->last_idx), b = dcfu_idx_file(wr->last_created);
      n = n > a ? n : a;
      n = n > b ? n : b;
      idx = dcfu_make_idx(f, n);
    } else if (idx < wr->last_created && !reached_max(ctx, wr)) {
      dcf_unlock(wr);
      return -1;
    }
  }
  if (dcfu_create_obj_dir(ctx, wr, idx) < 0 || load_main(ctx, wr, f) < 0) {
    dcf_unlock(wr);
    return -1;
  }
  dcfr* all[4];
  const int n = wr->type == DCF_REAL ? group_roots(ctx, wr, all) : (all[0] = wr, 1);
  for (int i = 0; i < n; ++i) all[i]->last_created = idx;
  dcf_unlock(wr);
  return 0;
}

int dmf_dcf_get_base(uint32_t type) {
  const int slot = get_active_drive();
  dcfr* r = get_active_dcfr(slot, type);
  dcf_ctx* ctx = get_active_ctx(slot);
  if (!r || !ctx) return -1;
  const dcfr* wr = dcf_real_mode(slot) && ctx->root[3] ? ctx->root[3] : r;
  return static_cast<int>(wr->last_created);
}
