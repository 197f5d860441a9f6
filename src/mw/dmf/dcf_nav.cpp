// DCF navigation, protection and deletion.
#include "src/mw/dmf/dcf_nav.h"

#include <cstring>

#include "src/base/printk.h"
#include "src/fio/fs/ff.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_space.h"
#include "src/mwcore/wstr.h"
#include "src/mw/dmf/dcf_bitmap.h"
#include "src/mw/dmf/dcf_create.h"
#include "src/mw/dmf/dcf_date.h"
#include "src/mw/dmf/dcf_ele.h"
#include "src/mw/dmf/dcf_util.h"

namespace {

dcfr* root_of(uint32_t type, int* slot_out = nullptr) {
  const int slot = get_active_drive();
  if (slot_out) *slot_out = slot;
  if (slot < 0) return nullptr;
  return get_active_dcfr(slot, type);
}

// Directory listing of the files of an object (or of a pattern).
struct listing {
  char16_t names[24][80];
  uint64_t sizes[24];
  uint8_t attrs[24];
  int count = 0;
};

int list_files(const char16_t* pattern, listing* out) {
  FF_DTA* d = nullptr;
  if (mw_mpl_get(MW_POOL_GENERAL, reinterpret_cast<void**>(&d), MW_MPL_NO_RAW, sizeof(FF_DTA)) < 0) {
    printk("Cannot get FF_DTA buffer!!");
    return -1;
  }
  out->count = 0;
  for (int s = ff_fsfirst(pattern, 0x63, d); s == 0 && out->count < 24; s = ff_fsnext(d)) {
    if (d->attr & 0x10) continue;
    const char16_t* n = dcfu_dta_name(d);
    if (wstr_len(n) > 70) continue;
    wstr_cpy(out->names[out->count], n);
    out->sizes[out->count] = d->size;
    out->attrs[out->count] = d->attr;
    ++out->count;
  }
  mw_mpl_rel(MW_POOL_GENERAL, d);
  return 0;
}

void copy_out(char16_t* buf, uint32_t len, const char16_t* path) {
  if (!buf || len == 0) return;
  buf[0] = 0;
  if (static_cast<uint32_t>(wstr_len(path)) + 1 <= len) wstr_cpy(buf, path);
}

// The files of an object: its main and companion files (named after its
// base name) and its split segments.
bool of_object(const dcfr* r, const char16_t* base, const char16_t* name) {
  const int bl = wstr_len(base);
  if (wstr_ncasecmp(name, base, bl) == 0) return true;
  const int p = wstr_len(r->file_prefix);
  if (!dcfu_is_segment_name(r, name) || p < 2) return false;
  return wstr_ncasecmp(name, base, p - 2) == 0 && wstr_ncmp(name + p, base + p, bl - p) == 0;
}

void pair_state(dcfr* r, const char16_t* name) {
  dcfr* other = dcf_pair_root(r, name);
  if (!other || r->type != DCF_REAL) return;
  dcf_lock(other);
  other->cur_idx = r->cur_idx;
  other->segs = r->segs;
  other->oflags = r->oflags;
  other->osize = r->osize;
  other->ro = r->ro;
  dcf_unlock(other);
}

}  // namespace

int dmf_dcf_set_cur_file(uint32_t type, const char16_t* name) {
  dcfr* r = root_of(type);
  if (!r || !name) return -1;
  dcf_wait_refresh_idle(10);
  const uint32_t idx = dcfu_fn_to_index(name, r->ddig, r->fdig);
  if (idx == 0) {
    printk("dmf_dcf_set_cur_file: invalid filename (1)");
    return -1;
  }
  dcf_fs_mode fsm;
  dcf_lock(r);
  const int rc = dcfu_set_current(r, idx);
  dcf_unlock(r);
  if (rc < 0) return -1;
  dcfr* other = dcf_pair_root(r, name);
  if (r->type == DCF_REAL && !other) {
    printk("dcf_set_cur_file_at_real_root: could not find valid root type!");
    return -1;
  }
  if (other) {
    dcf_lock(other);
    dcfu_set_current(other, idx);
    dcf_unlock(other);
  }
  return 0;
}

int dmf_dcf_nav(uint32_t type, uint32_t move, char16_t* buf, uint32_t len) {
  if (buf && len) buf[0] = 0;
  dcfr* r = root_of(type);
  if (!r || !buf) return -1;
  if (move != 4) dcf_wait_refresh_idle(10);
  dcf_fs_mode fsm;
  dcf_lock(r);
  dcf_ele_info info{};
  char16_t path[DCF_PATH] = {0};
  int rc = -1;
  if (r->file_count > 0) {
    switch (move) {
      case DCF_NAV_CUR: rc = dcfu_get_current(r, &info, path); break;
      case DCF_NAV_NEXT: rc = dcfu_get_next(r, &info, path); break;
      case DCF_NAV_PREV: rc = dcfu_get_prev(r, &info, path); break;
      case DCF_NAV_FIRST:
      case DCF_NAV_LAST: {
        const uint32_t idx = move == DCF_NAV_FIRST ? r->first_idx : r->last_idx;
        if (dcfu_set_current(r, idx) > 0) rc = dcfu_get_current(r, &info, path);
        break;
      }
      default: break;
    }
  }
  if (rc > 0 && path[0] == 0) rc = -1;
  const int segs = r->segs;
  dcf_unlock(r);
  if (rc < 0) return -1;
  copy_out(buf, len, path);
  pair_state(r, path);
  return segs;
}

int dmf_dcf_is_end(uint32_t type, const char16_t* name, bool last) {
  dcfr* r = root_of(type);
  if (!r) return -1;
  dcf_wait_refresh_idle(10);
  if (r->file_count == 0) return 0;
  const uint32_t idx = name ? dcfu_fn_to_index(name, r->ddig, r->fdig) : 0;
  if (idx == 0) return -1;
  return idx == (last ? r->last_idx : r->first_idx) ? 1 : 0;
}

int dmf_dcf_protect(uint32_t type, const char16_t* name, uint32_t on) {
  dcfr* r = root_of(type);
  if (!r || !name) return -1;
  const uint32_t idx = dcfu_fn_to_index(name, r->ddig, r->fdig);
  if (idx == 0) {
    printk("invalid filename (%d)", 1);
    return -1;
  }
  dcf_fs_mode fsm;
  dcf_ele_info info{};
  dcf_lock(r);
  if (check_dcf_ele_by_fn(r, name, &info) < 0) {
    dcf_unlock(r);
    return -1;
  }
  char16_t folder[DCF_PATH], pat[DCF_PATH], base[80];
  const char16_t* b = dcfu_base_name(name);
  const int cut = static_cast<int>(b - name);
  wstr_ncpy(folder, name, cut);
  folder[cut] = 0;
  wstr_cpy(base, b);
  *wstr_rchr(base, u'.') = 0;
  dcfu_object_glob(r, idx, pat, nullptr);
  wstr_cpy(pat, folder);
  for (int i = wstr_len(r->file_prefix); i > 0; --i) wstr_cat(pat, u"?");
  dcfu_append_num(pat, dcfu_idx_file(idx), r->fdig);
  wstr_cat(pat, u"*");
  listing* l = nullptr;
  int rc = 0;
  if (mw_mpl_get(MW_POOL_GENERAL, reinterpret_cast<void**>(&l), MW_MPL_NO_RAW, sizeof(listing)) < 0 ||
      list_files(pat, l) < 0) {
    if (l) mw_mpl_rel(MW_POOL_GENERAL, l);
    dcf_unlock(r);
    return -1;
  }
  for (int i = 0; i < l->count; ++i) {
    if (!of_object(r, base, l->names[i])) continue;
    char16_t p[DCF_PATH];
    wstr_cpy(p, folder);
    wstr_cat(p, l->names[i]);
    const uint8_t attr = static_cast<uint8_t>(on ? ((l->attrs[i] & 0x26) | 0x01) : ((l->attrs[i] & 0x06) | 0x20));
    if (ff_chmod_path(p, attr) != 0) rc = -1;
  }
  mw_mpl_rel(MW_POOL_GENERAL, l);
  const bool was = info.ro != 0;
  if (was != (on != 0)) {
    dcfu_object_ro_count(r, idx, on ? 1 : -1);
    dcfr* other = dcf_pair_root(r, name);
    if (other) dcfu_object_ro_count(other, idx, on ? 1 : -1);
  }
  if (idx == r->cur_idx) r->ro = on ? 1 : 0;
  r->rflags |= 1;
  dcf_unlock(r);
  return rc;
}

int dmf_dcf_is_protected(uint32_t type, const char16_t* name, uint32_t* out) {
  dcfr* r = root_of(type);
  if (!r || !name || !out) return -1;
  const uint32_t idx = dcfu_fn_to_index(name, r->ddig, r->fdig);
  if (idx == 0) return -1;
  dcf_fs_mode fsm;
  dcf_lock(r);
  dcf_ele_info info{};
  int rc = 0;
  if (idx == r->cur_idx && r->segs) {
    *out = r->ro;
  } else if (check_dcf_ele_by_fn(r, name, &info) == 0) {
    *out = info.ro;
  } else {
    rc = -1;
  }
  dcf_unlock(r);
  return rc;
}

int dmf_dcf_obj_size(uint32_t type, const char16_t* name, uint32_t* out) {
  dcfr* r = root_of(type);
  if (!r || !name || !out) return -1;
  dcf_fs_mode fsm;
  dcf_lock(r);
  dcf_ele_info info{};
  const int rc = check_dcf_ele_by_fn(r, name, &info);
  dcf_unlock(r);
  if (rc < 0) return -1;
  *out = info.size;
  return 0;
}

int dmf_dcf_position(uint32_t type, const char16_t* name) {
  dcfr* r = root_of(type);
  if (!r || !name) return -1;
  dcf_wait_refresh_idle(10);
  const uint32_t idx = dcfu_fn_to_index(name, r->ddig, r->fdig);
  if (idx == 0) return -1;
  dcf_fs_mode fsm;
  dcf_lock(r);
  const int pos = dcfu_idx_position(r, idx);
  dcf_unlock(r);
  return pos;
}

int dmf_dcf_get_file_at_pos(uint32_t type, uint32_t pos, char16_t* buf, uint32_t len) {
  if (!buf || len == 0) {
    printk("dmf_dcf_get_file_at_pos: invalid filename buffer.");
    return -1;
  }
  buf[0] = 0;
  dcfr* r = root_of(type);
  if (!r || !r->fcount || pos >= r->file_count) {
    printk("dmf_dcf_get_file_at_pos: invalid file");
    return -1;
  }
  dcf_wait_refresh_idle(10);
  dcf_fs_mode fsm;
  dcf_lock(r);
  uint32_t f = 0, left = pos;
  for (uint32_t i = 0; i < G_dcf->max_total_dir && i < DCF_FOLDERS; ++i) {
    if (left < r->fcount[i]) {
      f = 100 + i;
      break;
    }
    left -= r->fcount[i];
  }
  if (r->ddig == 0) f = 0, left = pos;
  int rc = -1;
  if (f || r->ddig == 0) {
    dcfu_fill_cache(r, DCF_BM_CUR, f, 1);
    const dcf_bitmap* cur = r->bm[DCF_BM_CUR];
    int n = 0;
    for (uint32_t k = 0; k <= left; ++k) {
      n = dcfu_bitmap_next_used(cur, static_cast<uint32_t>(n));
      if (n < 0) break;
    }
    if (n <= 0) {
      printk("dmf_dcf_get_file_at_pos: get_dcf_ele_fnum_at_pos fail.");
    } else {
      const uint32_t idx = dcfu_make_idx(f, static_cast<uint32_t>(n));
      dcf_ele_info info{};
      char16_t path[DCF_PATH] = {0};
      if (dcfu_set_current(r, idx) < 0 || get_ele_info(r, &info, idx, path) < 0) {
        printk("dmf_dcf_get_file_at_pos: get_ele_info fail.");
      } else {
        r->segs = info.segs;
        r->osize = info.size;
        r->ro = static_cast<uint16_t>(info.ro);
        copy_out(buf, len, path);
        rc = info.segs;
      }
    }
  }
  dcf_unlock(r);
  return rc;
}

int dcf_del_file_at_real_root(uint32_t type, const char16_t* name, uint32_t idx, uint64_t size) {
  if (!name || dcfu_is_thm(name) || dcfu_is_ifo(name) || dcfu_is_companion_name(name)) return 0;
  dcfr* r = root_of(type);
  if (!r) return -1;
  dcf_lock(r);
  int rc = del_dcf_ele(r, idx, name, size);
  dcf_unlock(r);
  dcfr* other = dcf_pair_root(r, name);
  if (other) {
    dcf_lock(other);
    if (del_dcf_ele(other, idx, name, size) < 0) rc = -1;
    dcf_unlock(other);
  }
  return rc;
}

int dmf_dcf_del_file(uint32_t type, const char16_t* name) {
  dcfr* r = root_of(type);
  if (!r || !name) return -1;
  dcf_fs_mode fsm;
  dcfr* other = dcf_pair_root(r, name);
  dcf_lock(r);
  if (dcfu_ring_apply(r, other) < 0) {
    const uint32_t i = dcfu_fn_to_index(name, r->ddig, r->fdig);
    dcfu_ring_remove(&r->ring, i);
    if (other) dcfu_ring_remove(&other->ring, i);
  }
  dcf_unlock(r);
  const uint32_t idx = dcfu_fn_to_index(name, r->ddig, r->fdig);
  if (idx == 0) {
    printk("invalid filename (%d)", 1);
    return -1;
  }
  const char16_t* b = dcfu_base_name(name);
  char16_t folder[DCF_PATH], base[80], pat[DCF_PATH];
  const int cut = static_cast<int>(b - name);
  wstr_ncpy(folder, name, cut);
  folder[cut] = 0;
  const int p = wstr_len(r->file_prefix);
  // A split segment: this segment and every later one go.
  if (dcfu_is_segment_name(r, name) && !dcfu_is_companion_name(name)) {
    const uint32_t n = static_cast<uint32_t>((b[p - 2] - u'0') * 10 + (b[p - 1] - u'0'));
    if (n >= 1) {
      char16_t main[DCF_PATH];
      wstr_cpy(main, name);
      char16_t* mb = const_cast<char16_t*>(dcfu_base_name(main));
      for (int i = 0; i < p; ++i) mb[i] = r->file_prefix[i];
      const int count = dmf_dcf_get_segment_num(type, main);
      int rc = -1;
      for (uint32_t k = n; count > 0 && k < static_cast<uint32_t>(count); ++k) {
        char16_t seg[DCF_PATH];
        dcf_segment_name(r, main, k, seg);
        FF_STAT st{};
        const uint64_t size = ff_fstat(seg, &st) == 0 ? st.size : 0;
        rc = ff_remove(seg) == 0 ? 0 : -1;
        wstr_cpy(pat, seg);
        *wstr_rchr(pat, u'.') = 0;
        wstr_cat(pat, u"_*");
        listing* l = nullptr;
        if (mw_mpl_get(MW_POOL_GENERAL, reinterpret_cast<void**>(&l), MW_MPL_NO_RAW, sizeof(listing)) == 0) {
          list_files(pat, l);
          for (int i = 0; i < l->count; ++i) {
            char16_t c[DCF_PATH];
            wstr_cpy(c, folder);
            wstr_cat(c, l->names[i]);
            ff_remove(c);
          }
          mw_mpl_rel(MW_POOL_GENERAL, l);
        }
        if (rc < 0) break;
        dcf_del_file_at_real_root(type, seg, idx, size);
        dcf_lock(r);
        if (idx == r->cur_idx && r->segs > 1) {
          --r->segs;
          r->osize = r->osize > size ? r->osize - static_cast<uint32_t>(size) : 0;
        }
        dcf_unlock(r);
      }
      return rc;
    }
  }
  dcf_ele_info info{};
  dcf_lock(r);
  const int ok = check_dcf_ele_by_fn(r, name, &info);
  dcf_unlock(r);
  if (ok < 0) {
    printk("DCF object(%d) was not created", static_cast<int>(idx));
    return -1;
  }
  if (info.ro) {
    printk("DCF object(%d) is locked", static_cast<int>(idx));
    return -1;
  }
  wstr_cpy(base, b);
  *wstr_rchr(base, u'.') = 0;
  wstr_cpy(pat, folder);
  for (int i = p; i > 0; --i) wstr_cat(pat, u"?");
  dcfu_append_num(pat, dcfu_idx_file(idx), r->fdig);
  wstr_cat(pat, u"*");
  listing* l = nullptr;
  if (mw_mpl_get(MW_POOL_GENERAL, reinterpret_cast<void**>(&l), MW_MPL_NO_RAW, sizeof(listing)) < 0) return -1;
  list_files(pat, l);
  int rc = 0;
  const int own = dcf_root_type_of_name(name);
  for (int i = 0; i < l->count; ++i) {
    const char16_t* n = l->names[i];
    if (!of_object(r, base, n)) continue;
    const int t = dcf_root_type_of_name(n);
    // A main file of another kind sharing the number is an object of its own.
    if (dcfu_is_main_name(r, n) && t >= 0 && t != own && wstr_ncasecmp(n, base, wstr_len(base)) == 0) continue;
    char16_t path[DCF_PATH];
    wstr_cpy(path, folder);
    wstr_cat(path, n);
    if (ff_remove(path) != 0) {
      rc = -1;
      continue;
    }
    if (dcfu_is_main_name(r, n) || dcfu_is_segment_name(r, n)) {
      if (dcf_del_file_at_real_root(type, path, idx, l->sizes[i]) < 0) {
        printk("%d: Fail to dcf_del_file_at_real_root", __LINE__);
        rc = -1;
        break;
      }
      if ((G_dcf->flags & DCF_F_DATE_SORT) && dcfu_is_main_name(r, n))
        delete_from_date_seg(get_active_ctx(static_cast<int>(r->obj / 4)), type, idx, path);
    }
  }
  mw_mpl_rel(MW_POOL_GENERAL, l);
  r->rflags |= 1;
  if (other) other->rflags |= 1;
  return rc;
}

int dmf_dcf_del_obj(uint32_t type, const char16_t* name, uint32_t check) {
  dcfr* r = root_of(type);
  if (!r || !name) return -1;
  dcf_fs_mode fsm;
  dcfr* other = dcf_pair_root(r, name);
  dcf_lock(r);
  dcfu_ring_apply(r, other);
  dcf_unlock(r);
  const uint32_t idx = dcfu_fn_to_index(name, r->ddig, r->fdig);
  if (idx == 0) {
    printk("dmf_dcf_del_obj: invalid filename (1)");
    return -1;
  }
  dcf_ele_info info{};
  dcf_lock(r);
  const int ok = check_dcf_ele_by_fn(r, name, &info);
  dcf_unlock(r);
  if (check) {
    if (ok < 0) {
      uint8_t attr = 0;
      if (ff_getattr(name, &attr) != 0) {
        printk("DCF object(%d) was not created", static_cast<int>(idx));
        return -1;
      }
    }
    if (info.ro) {
      printk("DCF object(%d) is locked", static_cast<int>(idx));
      return 1;
    }
  }
  const int rc = dcf_del_file_at_real_root(type, name, idx, info.size);
  if (dcf_root_type_of_name(name) == DCF_MOVIE) {
    char16_t thm[DCF_PATH];
    if (dmf_dcf_create_cor_file(6, thm, name) == 0) ff_remove(thm);
  }
  if (G_dcf->flags & DCF_F_DATE_SORT)
    delete_from_date_seg(get_active_ctx(static_cast<int>(r->obj / 4)), type, idx, name);
  return rc;
}

int dmf_dcf_del_all(uint32_t type, uint32_t with_protected) {
  dcfr* r = root_of(type);
  if (!r) return -1;
  dcf_fs_mode fsm;
  // The main extensions of each kind, including every kind the database
  // recognises (AC3 and MP3 sound, M2TS, MTS and 3GP movies).
  static const char16_t* const kStill[] = {u"JPG"};
  static const char16_t* const kSound[] = {u"AAC", u"AC3", u"MP3", u"WAV", u"PCM", u"M4A"};
  static const char16_t* const kMovie[] = {u"MP4", u"AVI", u"TS", u"MOV", u"M2TS", u"MTS", u"3GP", u"THM"};
  struct row {
    const char16_t* const* e;
    int n;
  };
  row rows[3] = {{kStill, 1}, {kSound, 6}, {kMovie, 8}};
  char16_t dirs_pat[DCF_PATH];
  wstr_cpy(dirs_pat, r->root_path);
  wstr_cat(dirs_pat, r->sep);
  wstr_cat(dirs_pat, u"*");
  FF_DTA* d = nullptr;
  if (mw_mpl_get(MW_POOL_GENERAL, reinterpret_cast<void**>(&d), MW_MPL_NO_RAW, sizeof(FF_DTA)) < 0) return -1;
  uint16_t folders[DCF_FOLDERS];
  char16_t names[64][12];
  int nf = 0;
  if (r->ddig == 0) {
    names[nf][0] = 0;
    folders[nf++] = 0;
  } else {
    for (int s = ff_fsfirst(dirs_pat, 0x12, d); s == 0 && nf < 64; s = ff_fsnext(d)) {
      uint32_t f = 0;
      if (!(d->attr & 0x10) || dcfu_check_dir_name(r, dcfu_dta_name(d), &f) < 0) continue;
      wstr_ncpy(names[nf], dcfu_dta_name(d), 11);
      names[nf][11] = 0;
      folders[nf++] = static_cast<uint16_t>(f);
    }
  }
  mw_mpl_rel(MW_POOL_GENERAL, d);
  int rc = 0;
  for (int i = 0; i < nf; ++i) {
    char16_t dir[DCF_PATH];
    wstr_cpy(dir, r->root_path);
    if (names[i][0]) {
      wstr_cat(dir, r->sep);
      wstr_cat(dir, names[i]);
    }
    for (uint32_t t = 0; t < 3; ++t) {
      if (type != 3 && t != type) continue;
      for (int k = 0; k < rows[t].n; ++k) {
        char16_t pat[40];
        wstr_cpy(pat, r->file_prefix);
        wstr_cat(pat, u"*.");
        wstr_cat(pat, rows[t].e[k]);
        uint32_t count = 0;
        if (with_protected) ff_chmoddir(dir, pat, 0x63, 0x01, &count);
        count = 0;
        if (ff_cleandir(dir, pat, 0x61, &count) != 0) rc = -1;
      }
    }
    if ((G_dcf->flags & DCF_F_RM_EMPTY) && names[i][0]) dcfu_remove_folder(r, folders[i], dir);
  }
  return rc;
}

int dmf_dcf_count(uint32_t type) {
  dcfr* r = root_of(type);
  if (!r) return -1;
  dcf_wait_refresh_idle(10);
  dcf_lock(r);
  uint32_t n = 0;
  if (r->fcount)
    for (uint32_t i = 0; i < DCF_FOLDERS; ++i) n += r->fcount[i];
  r->file_count = n;
  dcf_unlock(r);
  return static_cast<int>(n);
}

int dmf_dcf_total_size(uint32_t type, uint64_t* out) {
  dcfr* r = root_of(type);
  if (!r || !out) return -1;
  dcf_wait_refresh_idle(10);
  dcf_fs_mode fsm;
  dcf_lock(r);
  dcfu_ring_apply(r, dcf_pair_root(r, nullptr));
  *out = r->total;
  dcf_unlock(r);
  return 0;
}

int dmf_dcf_any_protected(uint32_t type, uint32_t* out) {
  dcfr* r = root_of(type);
  if (!r || !out) return -1;
  dcf_wait_refresh_idle(10);
  *out = r->ro_count > 0 ? 1 : 0;
  return 0;
}

int dmf_dcf_upadte_fsize(uint32_t type) {
  if (type > 2) {
    printk("dmf_dcf_upadte_fsize: Invalid root_type(%d)", static_cast<int>(type));
    return -1;
  }
  dcfr* r = root_of(type);
  if (!r) return -1;
  dcf_fs_mode fsm;
  dcf_lock(r);
  const int rc = dcfu_ring_apply(r, dcf_pair_root(r, nullptr));
  dcf_unlock(r);
  return rc;
}

int dmf_dcf_set_all_file_mode(uint32_t type, uint32_t mode) {
  if (type > 3) {
    printk("dmf_dcf_set_all_file_mode: invalid root_type(%d)", static_cast<int>(type));
    return -1;
  }
  dcfr* r = root_of(type);
  if (!r) return -1;
  if (r->file_count == 0) return 0;
  dcf_fs_mode fsm;
  dcf_root_group* g = dcf_group_of(r);
  char16_t pat[24];
  wstr_cpy(pat, r->file_prefix);
  wstr_cat(pat, u"*");
  for (uint32_t f = 100; f < 1000; ++f) {
    if (r->ddig && (!g || !dcfu_folder_test(g, f) || !r->fcount || !r->fcount[f - 100])) continue;
    char16_t dir[DCF_PATH];
    if (dcfu_folder_path(r, dcfu_make_idx(r->ddig ? f : 0, 1), dir, DCF_PATH) < 0) continue;
    uint32_t count = 0;
    const int rc = ff_chmoddir(dir, pat, 0x61, mode ? 0x2001u : 0x01u, &count);
    if (rc != 0) printk("dmf_dcf_set_all_file_mode: ff_chmod fail (%d)", rc);
    if (r->ddig == 0) break;
  }
  r->ro_count = mode ? r->file_count : 0;
  for (dcf_bitmap* b : r->bm)
    if (b) b->ro_count = mode ? b->count : 0;
  r->ro = mode ? 1 : 0;
  r->rflags |= 1;
  return 0;
}

int dmf_dcf_insert(uint32_t type, const char16_t* name) {
  dcfr* r = root_of(type);
  if (!r || !name) return -1;
  dcf_fs_mode fsm;
  dcf_ele_info info{};
  dcf_lock(r);
  if (check_dcf_ele_by_fn(r, name, &info) < 0) {
    dcf_unlock(r);
    return -1;
  }
  const uint32_t idx = dcfu_fn_to_index(name, r->ddig, r->fdig);
  const uint32_t f = dcfu_idx_folder(idx);
  uint32_t sel = 0;
  if (r->bm[DCF_BM_MAIN]->folder == f) {
    sel = 3;
  } else if (r->bm[DCF_BM_CUR]->folder == f) {
    sel = 9;
  } else if (r->bm[DCF_BM_NEXT]->folder == f) {
    sel = 8;
  } else if (r->bm[DCF_BM_PREV]->folder == f) {
    sel = 7;
  }
  if (sel == 0) {
    dcf_unlock(r);
    return 0;
  }
  dcfu_object_add(r, idx, info.ro ? DCF_OBJ_RO : 0, info.size, sel);
  dcf_unlock(r);
  dcfr* other = dcf_pair_root(r, name);
  if (other) {
    dcf_lock(other);
    if (other->bm[DCF_BM_MAIN]->folder == f) {
      dcfu_object_add(other, idx, info.ro ? DCF_OBJ_RO : 0, info.size, 3);
    } else {
      dcfu_object_add(other, idx, info.ro ? DCF_OBJ_RO : 0, info.size, 0);
    }
    dcf_unlock(other);
  }
  return static_cast<int>(dcfu_make_obj_id(r->obj, idx));
}

int dmf_dcf_append(uint32_t type, const char16_t* first, const char16_t* second) {
  dcfr* r = root_of(type);
  if (!r || !first || !second) return -1;
  dcf_fs_mode fsm;
  dcf_ele_info a{}, b{};
  dcf_lock(r);
  const int ok = check_dcf_ele_by_fn(r, first, &a) == 0 && check_dcf_ele_by_fn(r, second, &b) == 0;
  dcf_unlock(r);
  if (!ok || (a.small & 1) != (b.small & 1)) return -1;
  const uint32_t i1 = dcfu_fn_to_index(first, r->ddig, r->fdig);
  const uint32_t i2 = dcfu_fn_to_index(second, r->ddig, r->fdig);
  if (dcf_del_file_at_real_root(type, second, i2, b.size) < 0) return -1;
  if (dcf_root_type_of_name(second) == DCF_MOVIE) {
    char16_t thm[DCF_PATH];
    if (dmf_dcf_create_cor_file(6, thm, second) == 0) ff_remove(thm);
  }
  dcf_lock(r);
  const uint32_t f = dcfu_idx_folder(i1);
  r->total += b.size;
  for (dcf_bitmap* bm : r->bm)
    if (bm && bm->folder == f) bm->bytes += b.size;
  if (r->cur_idx == i1) {
    r->segs = static_cast<uint8_t>(r->segs + b.segs);
    r->osize += b.size;
  }
  dcf_unlock(r);
  int rc = 0;
  for (uint32_t k = 0; k < b.segs && rc == 0; ++k) {
    const uint32_t to = a.segs + k;
    if (to > 99) return -1;
    char16_t from[DCF_PATH], dest[DCF_PATH];
    dcf_segment_name(r, second, k, from);
    dcf_segment_name(r, first, to, dest);
    const char16_t* fdot = wstr_rchr(from, u'.');
    char16_t* ddot = wstr_rchr(dest, u'.');
    if (fdot && ddot) wstr_cpy(ddot, fdot);
    if (ff_move(from, dest) != 0) rc = -1;
    char16_t cf[DCF_PATH], cd[DCF_PATH];
    dcf_companion_name(from, cf);
    dcf_companion_name(dest, cd);
    uint8_t attr = 0;
    if (ff_getattr(cf, &attr) == 0) ff_move(cf, cd);
  }
  return rc;
}

int dmf_dcf_copy(uint32_t type, const char16_t* name, const char16_t* dest, bool move) {
  int slot = -1;
  dcfr* r = root_of(type, &slot);
  if (!r || !name || !dest || !dest[0]) return -1;
  const uint32_t idx = dcfu_fn_to_index(name, r->ddig, r->fdig);
  if (idx == 0) {
    printk("invalid filename (%d)", 1);
    return -1;
  }
  const char16_t letter = dcfu_upper(dest[0]);
  int dslot = -1;
  for (uint32_t s = 0; s < DCF_SLOTS; ++s)
    if (G_dcf->letters[s] == letter) dslot = static_cast<int>(s);
  dcf_ctx* dctx = get_active_ctx(dslot);
  if (!dctx || !dctx->root[type] || !dctx->groups) return -1;
  dcfr* dr = dctx->root[type];
  dcf_fs_mode fsm;
  dcf_ele_info info{};
  dcf_lock(r);
  const int ok = check_dcf_ele_by_fn(r, name, &info);
  dcf_unlock(r);
  if (ok < 0) return -1;
  const int free_kib = mw_get_free_space(letter);
  if (free_kib < 0 || static_cast<uint32_t>(free_kib) < (info.size + 1023) / 1024) return -1;
  char16_t dfolder[DCF_PATH], pat[DCF_PATH], sfolder[DCF_PATH];
  if (dcfu_folder_path(dr, idx, dfolder, DCF_PATH) < 0 || dcfu_mkdir_path(dfolder) < 0) return -1;
  const char16_t* b = dcfu_base_name(name);
  wstr_ncpy(sfolder, name, static_cast<int>(b - name));
  sfolder[b - name] = 0;
  dcfu_object_glob(r, idx, pat, nullptr);
  wstr_cpy(pat, sfolder);
  for (int i = wstr_len(r->file_prefix); i > 0; --i) wstr_cat(pat, u"?");
  dcfu_append_num(pat, dcfu_idx_file(idx), r->fdig);
  wstr_cat(pat, u"*");
  listing* l = nullptr;
  if (mw_mpl_get(MW_POOL_GENERAL, reinterpret_cast<void**>(&l), MW_MPL_NO_RAW, sizeof(listing)) < 0) return -1;
  list_files(pat, l);
  int rc = 0;
  for (int i = 0; i < l->count && rc == 0; ++i) {
    char16_t s[DCF_PATH], t[DCF_PATH];
    wstr_cpy(s, sfolder);
    wstr_cat(s, l->names[i]);
    wstr_cpy(t, dfolder);
    wstr_cat(t, l->names[i]);
    if (ff_copy(s, t) != 0) rc = -1;
  }
  mw_mpl_rel(MW_POOL_GENERAL, l);
  if (rc < 0) return -1;
  // Record the folder on the destination, then enter the copy.
  dcf_root_group* dg = dcf_group_of(dr);
  const uint32_t f = dcfu_idx_folder(idx);
  if (dg && dr->ddig && !dcfu_folder_test(dg, f)) {
    dcfu_folder_set(dg, f);
    wstr_cpy(dg->prefix[f - 100], dr->dir_prefix);
  }
  char16_t dname[DCF_PATH];
  wstr_cpy(dname, dfolder);
  wstr_cat(dname, b);
  if (copy_dcf_ele(G_dcf, type, slot, dslot, idx, idx, dname) < 0) return -1;
  if (move) return dmf_dcf_del_file(type, name);
  return 0;
}

int dmf_dcf_folder(uint32_t type, uint32_t move, char16_t* path) {
  if (path) path[0] = 0;
  dcfr* r = root_of(type);
  dcf_root_group* g = dcf_group_of(r);
  if (!r || !g || !path) return -1;
  dcf_wait_refresh_idle(10);
  dcf_lock(r);
  const uint32_t cur = g->cur_folder + 100;
  int f = -1;
  switch (move) {
    case 0: f = dcfu_folder_first_used(g); break;
    case 1: f = dcfu_folder_next_used(g, cur); break;
    case 2: f = dcfu_folder_prev_used(g, cur); break;
    case 3: f = dcfu_folder_last_used(g); break;
    case 4: f = dcfu_folder_test(g, cur) ? static_cast<int>(cur) : -1; break;
    default: break;
  }
  int rc = -1;
  if (f >= 100) {
    g->cur_folder = static_cast<uint32_t>(f) - 100;
    wstr_cpy(path, r->root_path);
    wstr_cat(path, r->sep);
    dcfu_append_num(path, static_cast<uint32_t>(f), 3);
    wstr_cat(path, g->prefix[f - 100]);
    rc = r->fcount ? r->fcount[f - 100] : 0;
  }
  dcf_unlock(r);
  return rc;
}

int dmf_dcf_set_folder(uint32_t type, const char16_t* path) {
  dcfr* r = root_of(type);
  dcf_root_group* g = dcf_group_of(r);
  if (!r || !g || !path) return -1;
  dcf_wait_refresh_idle(10);
  uint32_t f = 0;
  if (dcfu_check_dir_name(r, dcfu_base_name(path), &f) < 0 || !dcfu_folder_test(g, f)) return -1;
  g->cur_folder = f - 100;
  return 0;
}

int dmf_dcf_folder_count(uint32_t type) {
  dcfr* r = root_of(type);
  dcf_root_group* g = dcf_group_of(r);
  if (!r || !g) return -1;
  dcf_wait_refresh_idle(10);
  return dcfu_folder_count(g);
}
