// The DMF command set of the DCF database and its configuration parameters.
#include <cstring>

#include "src/base/printk.h"
#include "src/mwcore/wstr.h"
#include "src/mw/dmf/dcf.h"
#include "src/mw/dmf/dcf_bitmap.h"
#include "src/mw/dmf/dcf_create.h"
#include "src/mw/dmf/dcf_date.h"
#include "src/mw/dmf/dcf_ele.h"
#include "src/mw/dmf/dcf_nav.h"
#include "src/mw/dmf/dcf_mix.h"
#include "src/mw/dmf/dcf_refresh.h"
#include "src/mw/dmf/dcf_util.h"
#include "src/mwcore/mw_dmf.h"

namespace {

template <typename T>
T* ptr(mw_arg w) {
  return mw_ptr<T>(w);
}
const char16_t* str(mw_arg w) { return mw_ptr<const char16_t>(w); }
uint32_t u(mw_arg w) { return static_cast<uint32_t>(w); }

// Locks every configured root of every drive (slot, then type order).
void lock_all(bool on) {
  for (uint32_t i = 0; i < DCF_ROOTS; ++i) {
    dcfr* r = &G_dcf->phys_root_info[i];
    if (!r->configured) continue;
    if (on) {
      dcf_lock(r);
    } else {
      dcf_unlock(r);
    }
  }
}

void reinit_active() {
  if (G_dcf->active < 0 || G_dcf->letters[G_dcf->active] == 0) return;
  char16_t drive[3] = {static_cast<char16_t>(G_dcf->letters[G_dcf->active]), u':', 0};
  dcf_init_drive(drive, 1);
}

// Configuration record of 0xbc001034 / 0xbc001035 (in memory order).
struct dcf_cfg_rec {
  uint32_t flags;
  uint16_t max_file_num, max_total_dir, max_dir_num, min_dir_num;
  uint8_t reuse_fid, file_pfix_mode, exempt;
};

int set_cfg(const dcf_cfg_rec* c) {
  if (!c) return -1;
  lock_all(true);
  G_dcf->flags = c->flags;
  if (G_dcf->flags & DCF_F_RM_EMPTY) G_dcf->flags &= ~DCF_F_2000;
  G_dcf->max_file_num = c->max_file_num > 9999 ? 9999 : c->max_file_num;
  G_dcf->max_total_dir = c->max_total_dir < 900 ? 900 : c->max_total_dir;
  G_dcf->max_dir_num = c->max_dir_num > 999 ? 999 : c->max_dir_num;
  G_dcf->min_dir_num = c->min_dir_num < 100 ? 100 : c->min_dir_num;
  G_dcf->reuse_fid = c->reuse_fid;
  G_dcf->file_pfix_mode = c->file_pfix_mode;
  G_dcf->exempt = c->exempt;
  lock_all(false);
  reinit_active();
  return 0;
}

int get_cfg(dcf_cfg_rec* c) {
  if (!c) return -1;
  c->flags = G_dcf->flags;
  c->max_file_num = G_dcf->max_file_num;
  c->max_total_dir = G_dcf->max_total_dir;
  c->max_dir_num = G_dcf->max_dir_num;
  c->min_dir_num = G_dcf->min_dir_num;
  c->reuse_fid = G_dcf->reuse_fid;
  c->file_pfix_mode = G_dcf->file_pfix_mode;
  c->exempt = G_dcf->exempt;
  return 0;
}

int dmf_dcf_set_file_prefix(uint32_t type, const char16_t* prefix) {
  const int slot = get_active_drive();
  dcfr* r = get_active_dcfr(slot, type);
  if (!r || !prefix || wstr_len(prefix) == 0 || wstr_len(prefix) > 16) return -1;
  if (r->impl == 0 && wstr_len(prefix) != 4) return -1;
  dcf_lock(r);
  wstr_cpy(r->file_prefix, prefix);
  dcf_unlock(r);
  return 0;
}

int set_prefix_filter(uint32_t type, const char16_t* list, uint32_t count) {
  if (type > 3) return -1;
  if (count > 5) {
    printk("set_prefix_filter: too many prefix items!!");
    printk("Only %d items are allowed.", 5);
    return -1;
  }
  if (count && !list) return -1;
  for (uint32_t t = 0; t < 3; ++t) {
    if (type != 3 && t != type) continue;
    std::memset(G_dcf->filters[t], 0, sizeof G_dcf->filters[t]);
    for (uint32_t i = 0; i < count; ++i) {
      wstr_ncpy(G_dcf->filters[t][i], list + i * 16, 15);
      G_dcf->filters[t][i][15] = 0;
    }
  }
  return 0;
}

int clear_prefix_filter(uint32_t type) { return set_prefix_filter(type, nullptr, 0); }

int name_of_index(uint32_t type, char16_t* buf, uint32_t idx) {
  if (!buf) return -1;
  buf[0] = 0;
  dcf_fs_mode fsm;
  return dcfu_find_file_by_idx(idx, buf, type);
}

int index_of_name(uint32_t type, const char16_t* name) {
  dcfr* r = get_active_dcfr(get_active_drive(), type);
  if (!r || !name) return -1;
  return static_cast<int>(dcfu_fn_to_index(name, r->ddig, r->fdig));
}

int name_lengths(uint32_t type, uint32_t* fdig, uint32_t* ddig, uint32_t* plen) {
  dcfr* r = get_active_dcfr(get_active_drive(), type);
  if (!r || !fdig || !ddig || !plen) return -1;
  *fdig = r->fdig;
  *ddig = r->ddig;
  *plen = static_cast<uint32_t>(wstr_len(r->file_prefix));
  return 0;
}

int enable_date_sort(uint32_t on, uint32_t drive) {
  if (on) {
    if (!dcf_is_large_ram()) {
      printk("Date Sorting only apply to 1GB Platform");
      return -1;
    }
    G_dcf->flags |= DCF_F_DATE_SORT;
    G_dcf->date_drive = static_cast<uint16_t>(drive);
  } else {
    G_dcf->flags &= ~DCF_F_DATE_SORT;
  }
  reinit_active();
  return 0;
}

// The date-order commands: date sorting must be on.
int date_cmd(uint32_t code, mw_arg param) {
  const bool index_cmd = code >= DMF_DCF_DATE_SET_DAY && code <= DMF_DCF_DATE_DAY_COUNT;
  if (!(G_dcf->flags & DCF_F_DATE_SORT)) {
    if (index_cmd) {
      printk("!!!!!! Date sorting is not enabled!");
    } else if (!dcf_is_large_ram()) {
      printk("Date Sorting only apply to 1GB Platform");
    }
    return -1;
  }
  return dcf_date_cmd(code, param);
}

// Commands that change the medium of the active drive. On a card whose
// write-protect switch is on they are refused before anything changes, so
// that the database never records a creation, deletion or protection the
// card did not take.
bool changes_medium(uint32_t code) {
  switch (code) {
    case DMF_DCF_PROTECT:
    case DMF_DCF_DEL_FILE:
    case DMF_DCF_DEL_ALL:
    case DMF_DCF_CREATE_FILE:
    case DMF_DCF_MOVE:
    case DMF_DCF_APPEND:
    case DMF_DCF_DEL_OBJ:
    case DMF_DCF_DEL_ALL_UNMIXED:
    case DMF_DCF_SET_ALL_FILE_MODE:
    case DMF_DCF_DATE_DEL_DAY:
    case DMF_DCF_DATE_FORGET:
    case DMF_DCF_DATE_DEL_PACKED_DAY:
    case DMF_DCF_PRE_CREATE_FILE: return true;
    default: return false;
  }
}

// Commands after which the entries of a folder may differ from what the
// directory-search cache read: besides the database's own changes, sizes of
// finished recordings, files entered from outside and copies.
bool changes_entries(uint32_t code) {
  return changes_medium(code) || code == DMF_DCF_COPY || code == DMF_DCF_CHECK_TMP_FILE || code == DMF_DCF_INSERT ||
         code == DMF_DCF_UPDATE_FSIZE;
}

int dispatch(uint32_t code, mw_arg param) {
  if (changes_medium(code) && dcf_card_write_protected(get_active_ctx(get_active_drive()))) {
    const mw_arg* w = mw_ptr<const mw_arg>(param);
    char16_t* name =
        (code == DMF_DCF_CREATE_FILE || code == DMF_DCF_PRE_CREATE_FILE) && w ? mw_ptr<char16_t>(w[2]) : nullptr;
    if (name && w[3]) name[0] = 0;
    return -1;
  }
  int mixed = -1;
  if (dcf_mix_cmd(code, param, &mixed)) return mixed;
  const mw_arg* w = mw_ptr<const mw_arg>(param);
  auto need = [&]() { return w != nullptr; };
  switch (code) {
    case DMF_DCF_SET_CUR_FILE: return need() ? dmf_dcf_set_cur_file(u(w[0]), str(w[1])) : -1;
    case DMF_DCF_GET_CUR_FILE:
    case DMF_DCF_GET_NEXT_FILE:
    case DMF_DCF_GET_PREV_FILE:
    case DMF_DCF_GET_FIRST_FILE:
    case DMF_DCF_GET_LAST_FILE:
      return need() ? dmf_dcf_nav(u(w[0]), code - DMF_DCF_GET_CUR_FILE, ptr<char16_t>(w[1]), u(w[2])) : -1;
    case DMF_DCF_IS_FIRST_FILE: return need() ? dmf_dcf_is_end(u(w[0]), str(w[1]), false) : -1;
    case DMF_DCF_IS_LAST_FILE: return need() ? dmf_dcf_is_end(u(w[0]), str(w[1]), true) : -1;
    case DMF_DCF_PROTECT: return need() ? dmf_dcf_protect(u(w[0]), str(w[1]), u(w[2])) : -1;
    case DMF_DCF_IS_PROTECTED: return need() ? dmf_dcf_is_protected(u(w[0]), str(w[1]), ptr<uint32_t>(w[2])) : -1;
    case DMF_DCF_OBJ_SIZE: return need() ? dmf_dcf_obj_size(u(w[0]), str(w[1]), ptr<uint32_t>(w[2])) : -1;
    case DMF_DCF_POSITION: return need() ? dmf_dcf_position(u(w[0]), str(w[1])) : -1;
    case DMF_DCF_DEL_FILE: return need() ? dmf_dcf_del_file(u(w[0]), str(w[1])) : -1;
    case DMF_DCF_COUNT: return dmf_dcf_count(u(param));
    case DMF_DCF_TOTAL_SIZE: return need() ? dmf_dcf_total_size(u(w[0]), ptr<uint64_t>(w[1])) : -1;
    case DMF_DCF_ANY_PROTECTED: return need() ? dmf_dcf_any_protected(u(w[0]), ptr<uint32_t>(w[1])) : -1;
    case DMF_DCF_DEL_ALL:
    case DMF_DCF_DEL_ALL_UNMIXED: return need() ? dmf_dcf_del_all(u(w[0]), u(w[1])) : -1;
    case DMF_DCF_CREATE_FILE:
      return need() ? dmf_dcf_create_file(u(w[0]), str(w[1]), ptr<char16_t>(w[2]), u(w[3]), u(w[4]) & 0xffff) : -1;
    case DMF_DCF_COPY:
    case DMF_DCF_MOVE: return need() ? dmf_dcf_copy(u(w[0]), str(w[1]), str(w[2]), code == DMF_DCF_MOVE) : -1;
    case DMF_DCF_APPEND: return need() ? dmf_dcf_append(u(w[0]), str(w[1]), str(w[2])) : -1;
    case DMF_DCF_MOD_FILENAME:
      printk("dmf_dcf_mod_filename: this command is no longer support, use move command instead.");
      return -1;
    case DMF_DCF_CREATE_COR_FILE: return need() ? dmf_dcf_create_cor_file(u(w[0]), ptr<char16_t>(w[1]), str(w[3])) : -1;
    case DMF_DCF_GET_COR_FILE: {
      if (!need()) return -1;
      const int r = dmf_dcf_get_cor_file(u(w[0]), ptr<char16_t>(w[1]), str(w[3]));
      return r > 0 ? r : -1;
    }
    case DMF_DCF_IDX_FILE_NAME: return need() ? dmf_dcf_idx_file_name(ptr<char16_t>(w[0]), u(w[1]), str(w[2])) : -1;
    case DMF_DCF_CHECK_TMP_FILE: return need() ? dmf_dcf_check_tmp_file(ptr<char16_t>(w[0]), u(w[1]), str(w[2])) : -1;
    case DMF_DCF_GET_SEGMENT_NAME:
      return need() ? dmf_dcf_get_segment_name(u(w[0]), str(w[1]), ptr<char16_t>(w[2]), u(w[4])) : -1;
    case DMF_DCF_GET_SEGMENT_NUM: return need() ? dmf_dcf_get_segment_num(u(w[0]), str(w[1])) : -1;
    case DMF_DCF_SET_BASE: return need() ? dmf_dcf_set_base(u(w[0]), u(w[1])) : -1;
    case DMF_DCF_GET_BASE: return dmf_dcf_get_base(u(param));
    case DMF_DCF_INSERT: return need() ? dmf_dcf_insert(u(w[0]), str(w[1])) : -1;
    case DMF_DCF_DEL_OBJ: return need() ? dmf_dcf_del_obj(u(w[0]), str(w[1]), u(w[3])) : -1;
    case DMF_DCF_INIT_DRIVE: return dcf_init_drive(str(param), 0);
    case DMF_DCF_NAME_OF_INDEX: return need() ? name_of_index(u(w[0]), ptr<char16_t>(w[1]), u(w[2])) : -1;
    case DMF_DCF_INDEX_OF_NAME: return need() ? index_of_name(u(w[0]), str(w[1])) : -1;
    case DMF_DCF_SET_CFG: return set_cfg(mw_ptr<const dcf_cfg_rec>(param));
    case DMF_DCF_GET_CFG: return get_cfg(mw_ptr<dcf_cfg_rec>(param));
    case DMF_DCF_SET_ALL_FILE_MODE: return need() ? dmf_dcf_set_all_file_mode(u(w[0]), u(w[1])) : -1;
    case DMF_DCF_GET_FILE_AT_POS:
      return need() ? dmf_dcf_get_file_at_pos(u(w[0]), u(w[1]), ptr<char16_t>(w[2]), u(w[3])) : -1;
    case DMF_DCF_SET_FILE_PREFIX: return need() ? dmf_dcf_set_file_prefix(u(w[0]), str(w[1])) : -1;
    case DMF_DCF_SET_PREFIX_FILTER: return need() ? set_prefix_filter(u(w[0]), str(w[1]), u(w[2])) : -1;
    case DMF_DCF_CLEAR_PREFIX_FILTER: return clear_prefix_filter(u(param));
    case DMF_DCF_SET_RESERVE: G_dcf->reserve = static_cast<uint8_t>(param); return 0;
    case DMF_DCF_SPLIT_INDEX: {
      if (!need() || !ptr<uint32_t>(w[2]) || !ptr<uint32_t>(w[3])) return -1;
      *ptr<uint32_t>(w[2]) = dcfu_idx_folder(u(w[1]));
      *ptr<uint32_t>(w[3]) = dcfu_idx_file(u(w[1]));
      return 0;
    }
    case DMF_DCF_MAKE_INDEX: {
      if (!need() || !ptr<uint32_t>(w[1])) return -1;
      *ptr<uint32_t>(w[1]) = dcfu_make_idx(u(w[2]), u(w[3]));
      return 0;
    }
    case DMF_DCF_ENABLE_DATE_SORT: return need() ? enable_date_sort(u(w[0]), u(w[1])) : -1;
    case DMF_DCF_UPDATE_FSIZE: return dmf_dcf_upadte_fsize(u(param));
    case DMF_DCF_INIT_DRIVE_WAIT: return dcf_init_drive(str(param), 1);
    case DMF_DCF_PRE_CREATE_FILE:
      return need() ? dmf_dcf_pre_create_file(u(w[0]), str(w[1]), ptr<char16_t>(w[2]), u(w[3]), u(w[4]) & 0xffff) : -1;
    case DMF_DCF_NAME_LENGTHS:
      return need() ? name_lengths(u(w[0]), ptr<uint32_t>(w[1]), ptr<uint32_t>(w[2]), ptr<uint32_t>(w[3])) : -1;
    case DMF_DCF_FOLDER_FIRST:
    case DMF_DCF_FOLDER_NEXT:
    case DMF_DCF_FOLDER_PREV:
    case DMF_DCF_FOLDER_LAST:
    case DMF_DCF_FOLDER_CUR:
      return need() ? dmf_dcf_folder(u(w[0]), code - DMF_DCF_FOLDER_FIRST, ptr<char16_t>(w[1])) : -1;
    case DMF_DCF_SET_FOLDER: return need() ? dmf_dcf_set_folder(u(w[0]), str(w[1])) : -1;
    case DMF_DCF_FOLDER_COUNT: return dmf_dcf_folder_count(u(param));
    case DMF_DCF_STATUS: return static_cast<int>(G_dcf->status);
    default: break;
  }
  if ((code >= DMF_DCF_DATE_SET_DAY && code <= DMF_DCF_DATE_POSITION) ||
      (code >= DMF_DCF_DATE_DEL_DAY && code <= DMF_DCF_DATE_DEL_PACKED_DAY))
    return date_cmd(code, param);
  return -1;
}

}  // namespace

int dmf_dcf_cmd(DMF_CMD code, mw_arg param) {
  if (!G_dcf || code < DMF_DCF_SET_CUR_FILE || code - DMF_DCF_SET_CUR_FILE > 128) return -1;
  // Around a change the cache is dropped twice: before, so that the
  // command's own searches see the kit's entries, and after, so that no
  // search is answered from sectors read in the middle of the change.
  const bool entries = changes_entries(code);
  if (entries) dcf_search_cache_drop();
  const int r = dispatch(code, param);
  if (entries) dcf_search_cache_drop();
  // The status command reports the word as it was; every other command
  // records its outcome.
  if (code != DMF_DCF_STATUS) {
    if (r < 0) {
      G_dcf->status |= DCF_ST_FAIL;
    } else {
      G_dcf->status &= ~DCF_ST_FAIL;
    }
  }
  return r;
}

int dmf_dcf_set(mw_arg code, mw_arg value) {
  if (!G_dcf) return -1;
  const uint32_t v = static_cast<uint32_t>(value);
  const char* bad = nullptr;
  switch (code) {
    case DMF_DCF_MAX_FILE_NUM: bad = v > 9999 ? "invalid max_file_num" : nullptr; break;
    case DMF_DCF_MAX_DIR_NUM: bad = v >= 1000 ? "invalid max_dir_num" : nullptr; break;
    case DMF_DCF_MAX_TOTAL_DIR: bad = v < 900 ? "invalid max_total_dir" : nullptr; break;
    case DMF_DCF_REUSE_FID: bad = v > 2 ? "invalid reuse_fid value" : nullptr; break;
    case DMF_DCF_MIN_DIR_NUM: bad = v < 100 ? "invalid min_dir_num" : nullptr; break;
    case DMF_DCF_FLAGS: break;
    default: printk("dmf_dcf_set:: Invalid Parameter type...%d", static_cast<int>(code)); return -1;
  }
  if (bad) {
    printk("%s", bad);
    return -1;
  }
  lock_all(true);
  switch (code) {
    case DMF_DCF_MAX_FILE_NUM: G_dcf->max_file_num = static_cast<uint16_t>(v); break;
    case DMF_DCF_MAX_DIR_NUM: G_dcf->max_dir_num = static_cast<uint16_t>(v); break;
    case DMF_DCF_MAX_TOTAL_DIR: G_dcf->max_total_dir = static_cast<uint16_t>(v); break;
    case DMF_DCF_REUSE_FID: G_dcf->reuse_fid = static_cast<uint8_t>(v); break;
    case DMF_DCF_MIN_DIR_NUM: G_dcf->min_dir_num = static_cast<uint16_t>(v); break;
    default:
      G_dcf->flags = v;
      if (v & DCF_F_RM_EMPTY) G_dcf->flags &= ~DCF_F_2000;
      break;
  }
  lock_all(false);
  reinit_active();
  return 0;
}

int dmf_dcf_get(mw_arg code, mw_arg out) {
  if (!G_dcf) return -1;
  uint32_t* o = mw_ptr<uint32_t>(out);
  uint32_t v = 0;
  switch (code) {
    case DMF_DCF_MAX_FILE_NUM: v = G_dcf->max_file_num; break;
    case DMF_DCF_MAX_DIR_NUM: v = G_dcf->max_dir_num; break;
    case DMF_DCF_MAX_TOTAL_DIR: v = G_dcf->max_total_dir; break;
    case DMF_DCF_REUSE_FID: v = G_dcf->reuse_fid; break;
    case DMF_DCF_MIN_DIR_NUM: v = G_dcf->min_dir_num; break;
    case DMF_DCF_FLAGS: v = G_dcf->flags; break;
    default: printk("dmf_dcf_get:: Invalid Parameter type...%d", static_cast<int>(code)); return -1;
  }
  if (!o) return -1;
  *o = v;
  return 0;
}
