// DCF object operations.
//
// Every search takes its own search record and pattern buffer from pool 1:
// the recorder, the players and the refresh task search objects of
// different roots at the same time, and a buffer shared by all roots
// (guarded by one root's mutex only) would be overwritten under a search.
#include "src/mw/dmf/dcf_ele.h"

#include <cstring>

#include "src/base/printk.h"
#include "src/fio/fs/ff.h"
#include "src/mwcore/mw_dmf.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_msgmgr.h"
#include "src/mwcore/wstr.h"
#include "src/mw/dmf/dcf_bitmap.h"
#include "src/mw/dmf/dcf_refresh.h"
#include "src/mw/dmf/dcf_util.h"

namespace {

// A search record and a pattern buffer of one search.
struct search_buf {
  FF_DTA* dta = nullptr;
  char16_t* pattern = nullptr;
  bool ok = false;
  search_buf() {
    if (mw_mpl_get(MW_POOL_GENERAL, reinterpret_cast<void**>(&dta), MW_MPL_NO_RAW, sizeof(FF_DTA)) < 0) {
      printk("Cannot get FF_DTA buffer!!");
      dta = nullptr;
      return;
    }
    if (mw_mpl_get(MW_POOL_GENERAL, reinterpret_cast<void**>(&pattern), MW_MPL_NO_RAW, DCF_PATH * 2) < 0) {
      pattern = nullptr;
      return;
    }
    ok = true;
  }
  ~search_buf() {
    if (dta && mw_mpl_rel(MW_POOL_GENERAL, dta) < 0) printk("Cannot release FF_DTA buffer!!");
    if (pattern) mw_mpl_rel(MW_POOL_GENERAL, pattern);
  }
};

// "?" for the name part of a root's file names.
void name_mask(const dcfr* r, char16_t* s) {
  int n = wstr_len(r->file_prefix);
  bool lead = false;
  if (G_dcf->flags & DCF_F_DIR_NAMING) {
    n = r->ddig ? r->ddig : 3;
    lead = true;
  } else if (G_dcf->flags & DCF_F_DATE_NAMING) {
    const uint8_t m = G_dcf->file_pfix_mode;
    if (m == 1) n = r->ddig ? r->ddig : 3, lead = true;
    if (m == 2) n = 4, lead = true;
    if (m == 3 || m == 4) n = 8, lead = true;
  }
  char16_t* e = s + wstr_len(s);
  while (n-- > 0) *e++ = u'?';
  if (lead) *e++ = u'_';
  *e = 0;
}

bool digits_before_ext(const dcfr* r, const char16_t* name) {
  const char16_t* dot = wstr_rchr(name, u'.');
  if (!dot || dot - name < r->fdig) return false;
  for (int i = 1; i <= r->fdig; ++i)
    if (!dcfu_is_digit(dot[-i])) return false;
  return true;
}

bool starts_with_prefix(const dcfr* r, const char16_t* name) {
  return wstr_ncasecmp(name, r->file_prefix, wstr_len(r->file_prefix)) == 0;
}

// The root whose bitmaps judge a candidate of this type.
dcfr* judge_root(dcfr* r, int type) {
  if (r->type == static_cast<uint8_t>(type)) return r;
  dcfr* t = get_active_dcfr(static_cast<int>(r->obj / 4), static_cast<uint32_t>(type));
  return t ? t : r;
}

bool accepted(dcfr* jr, uint32_t idx) {
  const uint32_t f = dcfu_idx_folder(idx);
  for (int k : {DCF_BM_CUR, DCF_BM_MAIN, DCF_BM_NEXT, DCF_BM_PREV}) {
    const dcf_bitmap* b = jr->bm[k];
    if (b && b->folder == f) return dcfu_bitmap_test(b, idx) == 1;
  }
  return true;
}

bool typed_root_exists(const dcfr* r, int type) {
  if (type < 0) return false;
  const dcf_ctx* c = &G_dcf->ctbl[r->obj / 4];
  return c->root[type] != nullptr || c->root[3] != nullptr;
}

}  // namespace

int dcf_search_cache_build(const dcfr* r, const char16_t* folder) {
  if (!r || !folder || !folder[0]) return -1;
  ff_search_cache_invalidate();
  ff_search_cache_window(static_cast<uint32_t>(wstr_len(r->file_prefix)), r->fdig);
  ff_sync_drive(folder[0], 0);
  char16_t pat[DCF_PATH + 4];
  wstr_ncpy(pat, folder, DCF_PATH);
  pat[DCF_PATH] = 0;
  wstr_cat(pat, u"*.*");
  return ff_set_search_cache(pat, 1);
}

void dcf_search_cache_drop() {
  ff_search_cache_forget();
  if (!G_dcf) return;
  for (uint32_t s = 0; s < DCF_SLOTS; ++s)
    for (dcfr* x : G_dcf->ctbl[s].root)
      if (x) x->rflags |= 1;
}

int get_ele_info(dcfr* r, dcf_ele_info* info, uint32_t idx, char16_t* path) {
  dcf_ele_info local{};
  if (!info) info = &local;
  *info = dcf_ele_info{};
  if (!r) return -1;
  char16_t folder[DCF_PATH];
  if (dcfu_folder_path(r, idx, folder, DCF_PATH) < 0) return -1;
  if (r->rflags & 1) {
    // The folder changed, or its entries did: the cache is built again from
    // the folder's current entries.
    dcf_search_cache_build(r, folder);
    r->rflags = static_cast<uint8_t>(r->rflags & ~1);
  }
  search_buf sb;
  if (!sb.ok) return -1;
  wstr_cpy(sb.pattern, folder);
  name_mask(r, sb.pattern);
  dcfu_append_num(sb.pattern, dcfu_idx_file(idx), r->fdig);
  wstr_cat(sb.pattern, u"*");
  const bool movie = r->type == DCF_MOVIE || r->type == DCF_REAL;
  char16_t main_name[80] = {0}, last_name[80] = {0};
  uint64_t main_size = 0;
  bool found = false;
  for (int s = ff_fsfirst(sb.pattern, 0x61, sb.dta); s == 0; s = ff_fsnext(sb.dta)) {
    const char16_t* name = dcfu_dta_name(sb.dta);
    if (wstr_len(name) > 64) continue;
    wstr_cpy(last_name, name);
    const bool ro = (sb.dta->attr & 0x01) != 0;
    if (movie) {
      if (ro) info->ro = 1;
      if (dcfu_is_thm(name)) {
        info->thm = 1;
        continue;
      }
      if (dcfu_is_ifo(name)) {
        info->ifo = 1;
        continue;
      }
      if (dcfu_is_companion_name(name)) {
        const char16_t* dot = wstr_rchr(name, u'.');
        info->small = static_cast<uint8_t>(1 | (dcfu_movie_ext_code(dot) << 4));
        continue;
      }
      if (dcfu_is_segment_name(r, name) && wstr_len(name) == wstr_len(r->file_prefix) + static_cast<int>(r->fdig) + 4 &&
          dcf_root_type_of_name(name) == DCF_MOVIE) {
        ++info->segs;
        info->size += static_cast<uint32_t>(sb.dta->size);
        continue;
      }
    }
    const int type = dcf_root_type_of_name(name);
    if (!dcfu_is_main_name(r, name) || !digits_before_ext(r, name) || !typed_root_exists(r, type)) continue;
    if (found && !starts_with_prefix(r, name)) continue;
    if (r->type != DCF_REAL && type != r->type) continue;
    const bool ok = accepted(judge_root(r, type), idx);
    if (ok) {
      found = true;
      wstr_cpy(main_name, name);
      main_size = sb.dta->size;
    }
    if (!movie) {
      if (ro) info->ro = 1;
      break;
    }
  }
  if (!found) {
    if (dcfu_bitmap_test(r->bm[DCF_BM_MAIN], idx)) {
      // A recording in progress: its number is taken, its file not closed.
      if (path) {
        const char16_t* tail = path[0] ? dcfu_base_name(path) : last_name;
        char16_t t[80];
        wstr_ncpy(t, tail, 79);
        t[79] = 0;
        wstr_cpy(path, folder);
        wstr_cat(path, t);
      }
      return 0;
    }
    *info = dcf_ele_info{};
    return -1;
  }
  if (movie) {
    info->size += static_cast<uint32_t>(main_size);
    ++info->segs;
  } else {
    info->segs = 1;
    info->size = static_cast<uint32_t>(main_size);
    info->thm = info->ifo = info->small = 0;
  }
  if (path) {
    const int n = wstr_len(folder);
    if (n == 0 || (folder[n - 1] != u'\\' && folder[n - 1] != u'/')) {
      printk("Fail to get output file name");
      *info = dcf_ele_info{};
      return -1;
    }
    wstr_cpy(path, folder);
    wstr_cat(path, main_name);
  }
  return 0;
}

int dcfu_object_exists(dcfr* r, uint32_t idx) {
  dcf_ele_info info{};
  return get_ele_info(r, &info, idx, nullptr);
}

int dcfu_object_size(dcfr* r, uint32_t idx, uint32_t* size) {
  dcf_ele_info info{};
  if (!size || get_ele_info(r, &info, idx, nullptr) < 0) return -1;
  *size = info.size;
  return 0;
}

int check_dcf_ele_by_fn(dcfr* r, const char16_t* path, dcf_ele_info* info) {
  dcf_ele_info local{};
  if (!info) info = &local;
  *info = dcf_ele_info{};
  if (!r || !path) return -1;
  const char16_t* dot = wstr_rchr(path, u'.');
  if (!dot) {
    printk("check_dcf_ele_by_fn: invalid filename (1)");
    return -1;
  }
  const char16_t* base = dcfu_base_name(path);
  const char16_t* num_end = dcfu_is_companion_name(path) ? wstr_rchr(base, u'_') : dot;
  if (num_end - base < r->fdig) {
    printk("check_dcf_ele_by_fn: invalid filename (2)");
    return -1;
  }
  for (int i = 1; i <= r->fdig; ++i)
    if (!dcfu_is_digit(num_end[-i])) {
      printk("check_dcf_ele_by_fn: invalid filename (2)");
      return -1;
    }
  if (base == path) {
    printk("check_dcf_ele_by_fn: invalid filename (3)");
    return -1;
  }
  search_buf sb;
  if (!sb.ok) return -1;
  const int flen = static_cast<int>(base - path);
  wstr_ncpy(sb.pattern, path, flen);
  sb.pattern[flen] = 0;
  name_mask(r, sb.pattern);
  const int at = wstr_len(sb.pattern);
  for (int i = 0; i < r->fdig; ++i) sb.pattern[at + i] = num_end[i - r->fdig];
  sb.pattern[at + r->fdig] = 0;
  wstr_cat(sb.pattern, u"*");
  const bool movie = r->type == DCF_MOVIE || r->type == DCF_REAL;
  const int plen = wstr_len(r->file_prefix);
  bool found = false;
  uint64_t main_size = 0;
  for (int s = ff_fsfirst(sb.pattern, 0x61, sb.dta); s == 0; s = ff_fsnext(sb.dta)) {
    const char16_t* name = dcfu_dta_name(sb.dta);
    if (wstr_len(name) > 64) continue;
    if (sb.dta->attr & 0x01) info->ro = 1;
    const char16_t* edot = wstr_rchr(name, u'.');
    const bool same_ext = edot && wstr_casecmp(edot, dot) == 0;
    if (!movie) {
      if (found || !same_ext || !dcfu_is_main_name(r, name)) continue;
      if (edot - name - r->fdig > 16) {
        printk("Invalid file found, prefix is too long");
        continue;
      }
      found = true;
      main_size = sb.dta->size;
      continue;
    }
    if (dcfu_is_thm(name)) {
      info->thm = 1;
      continue;
    }
    if (dcfu_is_ifo(name)) {
      info->ifo = 1;
      continue;
    }
    if (dcfu_is_companion_name(name)) {
      info->small = static_cast<uint8_t>(1 | (dcfu_movie_ext_code(edot) << 4));
      continue;
    }
    if (dcfu_is_segment_name(r, name)) {
      if (same_ext && wstr_len(name) == plen + static_cast<int>(r->fdig) + wstr_len(dot)) {
        ++info->segs;
        info->size += static_cast<uint32_t>(sb.dta->size);
      }
      continue;
    }
    if (found || !same_ext || !dcfu_is_main_name(r, name)) continue;
    if (wstr_len(name) != plen + static_cast<int>(r->fdig) + wstr_len(dot)) {
      printk("check_dcf_ele_by_fn: file prefix didnot fit the config length");
      continue;
    }
    if (wstr_ncasecmp(name, r->file_prefix, plen) != 0) continue;
    found = true;
    main_size = sb.dta->size;
  }
  if (!found) {
    *info = dcf_ele_info{};
    return -1;
  }
  info->size += static_cast<uint32_t>(main_size);
  ++info->segs;
  return 0;
}

int dcfu_object_set_ext(dcfr* r, uint32_t idx, const char16_t* ext) {
  if (!r || !ext) return -1;
  search_buf sb;
  if (!sb.ok) return -1;
  char16_t folder[DCF_PATH];
  wstr_cpy(folder, r->root_path);
  wstr_cat(folder, r->sep);
  if (r->ddig) {
    const int at = wstr_len(folder);
    wstr_cpy(sb.pattern, folder);
    dcfu_append_num(sb.pattern, dcfu_idx_folder(idx), r->ddig);
    const int cut = wstr_len(sb.pattern);
    wstr_cat(sb.pattern, r->dir_prefix);
    bool have = false;
    if (ff_fsfirst(sb.pattern, 18, sb.dta) == 0 && (sb.dta->attr & 0x10)) {
      have = true;
    } else {
      sb.pattern[cut] = 0;
      wstr_cat(sb.pattern, u"*");
      for (int s = ff_fsfirst(sb.pattern, 18, sb.dta); s == 0; s = ff_fsnext(sb.dta))
        if ((sb.dta->attr & 0x10) && dcfu_check_dir_name(r, dcfu_dta_name(sb.dta), nullptr) == 0) {
          have = true;
          break;
        }
    }
    if (!have) return -1;
    folder[at] = 0;
    wstr_cat(folder, dcfu_dta_name(sb.dta));
    wstr_cat(folder, r->sep);
  }
  wstr_cpy(sb.pattern, folder);
  name_mask(r, sb.pattern);
  dcfu_append_num(sb.pattern, dcfu_idx_file(idx), r->fdig);
  wstr_cat(sb.pattern, u"*");
  // Renaming changes the directory under the search: collect the names first.
  char16_t names[8][80];
  int count = 0;
  for (int s = ff_fsfirst(sb.pattern, 0x61, sb.dta); s == 0 && count < 8; s = ff_fsnext(sb.dta)) {
    const char16_t* name = dcfu_dta_name(sb.dta);
    if (wstr_len(name) > 64 || dcfu_is_thm(name) || dcfu_is_ifo(name)) continue;
    const char16_t* dot = wstr_rchr(name, u'.');
    if (dot && wstr_casecmp(dot + 1, ext[0] == u'.' ? ext + 1 : ext) == 0) continue;
    wstr_cpy(names[count++], name);
  }
  if (count == 0) return -1;
  int rc = 0;
  for (int i = 0; i < count; ++i) {
    char16_t from[DCF_PATH], to[80];
    wstr_cpy(from, folder);
    wstr_cat(from, names[i]);
    wstr_cpy(to, names[i]);
    char16_t* dot = wstr_rchr(to, u'.');
    if (dot) *dot = 0;
    wstr_cat(to, u".");
    wstr_cat(to, ext[0] == u'.' ? ext + 1 : ext);
    if (ff_rename(from, to) != 0) rc = -1;
  }
  return rc;
}

int del_dcf_ele(dcfr* r, uint32_t idx, const char16_t* path, uint64_t size) {
  if (!r) return -1;
  const uint32_t f = dcfu_idx_folder(idx);
  r->total = r->total > size ? r->total - size : 0;
  dcf_bitmap* held[5];
  int nheld = 0;
  for (int k : {DCF_BM_MAIN, DCF_BM_CUR, DCF_BM_NEXT, DCF_BM_PREV, DCF_BM_SPARE}) {
    dcf_bitmap* b = r->bm[k];
    if (!b || b->folder != f) continue;
    b->bytes = b->bytes > size ? b->bytes - size : 0;
    held[nheld++] = b;
  }
  if (path && dcfu_is_segment_name(r, path)) return 0;
  if (r->file_count) --r->file_count;
  bool emptied = false;
  if (r->fcount && f >= 100 && f < 1000 && r->fcount[f - 100]) {
    if (--r->fcount[f - 100] == 0) emptied = true;
  }
  for (int i = 0; i < nheld; ++i)
    if (dcfu_bitmap_unset(held[i], idx) == 0 && held[i]->count) --held[i]->count;
  if (emptied && (G_dcf->flags & DCF_F_RM_EMPTY) && r->ddig) {
    const char16_t* cut = path ? dcfu_base_name(path) : nullptr;
    if (!cut || cut == path) {
      printk("del_dcf_ele: Fail to Remove Empty Dir");
    } else {
      char16_t dir[DCF_PATH];
      const int n = static_cast<int>(cut - path) - 1;
      wstr_ncpy(dir, path, n);
      dir[n] = 0;
      dcfu_remove_folder(r, f, dir);
    }
  }
  // The neighbour takes the deleted object's place.
  uint32_t nb = 0;
  if (nheld > 0) {
    const int n = dcfu_bitmap_next_used(held[0], dcfu_idx_file(idx));
    if (n > 0) nb = dcfu_make_idx(f, static_cast<uint32_t>(n));
  }
  if (nb == 0 && r->file_count > 0) {
    const int p = dcfu_prev_idx(r, idx);
    if (p > 0 && static_cast<uint32_t>(p) != idx) nb = static_cast<uint32_t>(p);
  }
  for (int i = 0; i < nheld; ++i)
    if (held[i]->last_idx == idx) held[i]->last_idx = nb;
  if (r->cur_idx == idx) r->cur_idx = nb;
  dcf_bitmap* main = r->bm[DCF_BM_MAIN];
  if (!(G_dcf->flags & DCF_F_KEEP_FNUM) && nheld > 0 && held[0] == main && idx == r->last_created) {
    const bool in_main = nb && main && dcfu_idx_folder(nb) == main->folder;
    if (G_dcf->flags & DCF_F_RM_EMPTY) {
      if (nb == 0) {
        r->last_created = dcfu_make_idx(G_dcf->min_dir_num, 0);
      } else {
        if (!in_main) {
          const uint32_t nf = dcfu_idx_folder(nb);
          bool have = false;
          for (int k : {DCF_BM_SPARE, DCF_BM_CUR, DCF_BM_NEXT, DCF_BM_PREV})
            if (r->bm[k] && r->bm[k]->folder == nf) {
              dcfu_bitmap_copy(main, r->bm[k]);
              if (k == DCF_BM_SPARE) dcfu_folder_set(dcf_group_of(r), nf);
              have = true;
              break;
            }
          if (!have) {
            if (dcf_request_folder_refresh(r, nf, 1) < 0) return -1;
            dcf_wait_refresh_idle(10);
          }
        }
        r->last_created = nb;
      }
    } else {
      r->last_created = in_main ? nb : dcfu_make_idx(main ? main->folder : 0, 0);
    }
  }
  if (idx == r->last_idx) {
    uint32_t v = nb && nb < idx ? nb : 0;
    if (!v && r->file_count) {
      const int p = dcfu_prev_idx(r, idx);
      if (p > 0 && static_cast<uint32_t>(p) < idx) v = static_cast<uint32_t>(p);
    }
    r->last_idx = v;
  }
  if (idx == r->first_idx) {
    uint32_t v = nb > idx ? nb : 0;
    if (!v && r->file_count) {
      const int p = dcfu_next_idx(r, idx);
      if (p > 0 && static_cast<uint32_t>(p) > idx) v = static_cast<uint32_t>(p);
    }
    r->first_idx = v ? v : r->max_idx + 1;
  }
  return 0;
}

int copy_dcf_ele(dcf_module* m, uint32_t type, int src_slot, int dst_slot, uint32_t sidx, uint32_t didx,
                 const char16_t* name) {
  if (!m) return -1;
  dcfr* src = get_active_dcfr(src_slot, type);
  dcfr* dst = get_active_dcfr(dst_slot, type);
  if (!src || !dst) return -1;
  if (src == dst && sidx == didx) return 0;
  dcfr* second = nullptr;
  dcf_ctx* dctx = get_active_ctx(dst_slot);
  if (type == DCF_REAL) {
    const int t = dcf_root_type_of_name(name);
    if (t >= 0 && dctx) second = dctx->root[t];
  } else if (dctx && m->configed_root[dst_slot * 4 + 3] == 3) {
    second = dctx->root[3];
  }
  dcf_ele_info info{};
  if (get_ele_info(src, &info, sidx, nullptr) < 0) {
    printk("can not get src ele info");
    return -1;
  }
  const uint32_t f = dcfu_idx_folder(didx);
  if (dst->ddig && !dcfu_folder_test(dcf_group_of(dst), f) && dcfu_create_obj_dir(dctx, dst, didx) < 0) {
    printk("copy_dcf_ele:Could not create dst dir");
    return -1;
  }
  int result = 0;
  for (dcfr* d : {dst, second}) {
    if (!d) continue;
    dcf_lock(d);
    ++d->file_count;
    if (d->fcount && f >= 100 && f < 1000) ++d->fcount[f - 100];
    if (info.ro) ++d->ro_count;
    d->total += info.size;
    if (didx > d->last_idx) d->last_idx = didx;
    if (didx < d->first_idx) d->first_idx = didx;
    dcf_bitmap* b = nullptr;
    for (int k : {DCF_BM_MAIN, DCF_BM_CUR, DCF_BM_NEXT, DCF_BM_PREV})
      if (d->bm[k] && d->bm[k]->folder == f) {
        b = d->bm[k];
        break;
      }
    if (b) {
      if (dcfu_bitmap_set(b, didx) < 0) {
        dcf_ele_info old{};
        if (check_dcf_ele_by_fn(d, name, &old) < 0) {
          printk("copy_dcf_ele: could not get existing dst file");
          dcf_unlock(d);
          return -1;
        }
        --d->file_count;
        if (d->fcount && f >= 100 && f < 1000) --d->fcount[f - 100];
        if (old.ro && d->ro_count) --d->ro_count;
        d->total -= info.size;
        result = 1;
      } else {
        ++b->count;
        b->bytes += info.size;
        if (info.ro) ++b->ro_count;
        if (didx > b->last_idx) b->last_idx = didx;
      }
      for (dcf_bitmap* o : d->bm)
        if (o && o != b && o->folder == f) dcfu_bitmap_copy(o, b);
    }
    dcf_unlock(d);
  }
  return result;
}

int dcfu_snd_message(uint32_t type, uint32_t kind) {
  static const uint32_t kCodes[3] = {DMF_DCF_MSG_STILL, DMF_DCF_MSG_SOUND, DMF_DCF_MSG_MOVIE};
  if (type == 0xff) return mw_msgmgr_post(kind, 0, 0);
  if (type > 2) {
    printk("dcfu_snd_message: invalid root_type(0x%x)", static_cast<unsigned>(type));
    return -1;
  }
  if (kind == 1) return mw_msgmgr_post(kCodes[type], 0, 0);
  if (kind == 4) return mw_msgmgr_post(DMF_DCF_MSG_FAILED, 0, 0);
  printk("dcfu_snd_message-%u: invalid msg_type (0x%x)", static_cast<unsigned>(type + 1), static_cast<unsigned>(kind));
  return -1;
}
