// The date-order commands of the DCF database: days of the date index,
// objects in date order, deleting a day and forgetting the index.
#include <cstring>

#include "src/base/printk.h"
#include "src/mwcore/wstr.h"
#include "src/mw/dmf/dcf_bitmap.h"
#include "src/mw/dmf/dcf_date.h"
#include "src/mw/dmf/dcf_util.h"
#include "src/mwcore/mw_dmf.h"

namespace {

uint32_t u(mw_arg v) { return static_cast<uint32_t>(v); }
template <typename T>
T* p(mw_arg v) {
  return mw_ptr<T>(v);
}

struct target {
  dcf_ctx* ctx;
  dcf_date_seg* ds;
  dcfr* root;  // root of the type (null for type 3 without a real root)
  uint32_t type;
};

bool pick(uint32_t type, target* t) {
  if (type > 3) return false;
  const int slot = get_active_drive();
  t->ctx = get_active_ctx(slot);
  t->ds = dcf_date_ctx(type);
  t->root = slot >= 0 ? get_active_dcfr(slot, type) : nullptr;
  t->type = type;
  return t->ctx && t->ds;
}

// The root and plain index an entry of the context stands for.
dcfr* entry_root(const target& t, uint32_t w, uint32_t* idx) {
  *idx = w;
  if (t.type < 3) return t.root;
  if (!dcfu_is_tidx(w)) return t.root;
  *idx = dcfu_tidx_to_idx(w);
  if (dcf_real_mode(t.ctx->slot) && t.ctx->root[3]) return t.ctx->root[3];
  return t.ctx->root[dcfu_tidx_type(w)];
}

// The entry of a file name in the context (typed for the all-files one).
uint32_t entry_of(const target& t, const char16_t* name) {
  if (!name) return 0;
  int type = static_cast<int>(t.type);
  if (t.type == 3) type = dcf_root_type_of_name(name);
  if (type < 0) return 0;
  dcfr* r = t.root ? t.root : t.ctx->root[type];
  if (!r) return 0;
  const uint32_t idx = dcfu_fn_to_index(name, r->ddig, r->fdig);
  if (idx == 0) return 0;
  return t.type == 3 ? dcfu_idx_to_tidx(idx, static_cast<uint32_t>(type)) : idx;
}

// Makes the object of an entry the root's current one and writes its name.
int object_out(const target& t, int w, char16_t* buf, uint32_t len) {
  if (buf && len) buf[0] = 0;
  if (w < 0 || !buf) return -1;
  uint32_t idx = 0;
  dcfr* r = entry_root(t, static_cast<uint32_t>(w), &idx);
  if (!r) return -1;
  dcf_ele_info info{};
  char16_t path[DCF_PATH] = {0};
  dcf_lock(r);
  int rc = -1;
  if (dcfu_set_current(r, idx) > 0) rc = dcfu_get_current(r, &info, path);
  const int segs = r->segs;
  dcf_unlock(r);
  if (rc < 0 || path[0] == 0) return -1;
  wstr_ncpy(buf, path, static_cast<int>(len) - 1);
  buf[len - 1] = 0;
  return segs;
}

int ymd(int (*op)(dcf_ctx*, dcf_date_seg*, uint32_t*, uint32_t*, uint32_t*), const target& t, const mw_arg* w) {
  uint32_t y = 0, m = 0, d = 0;
  const int n = op(t.ctx, t.ds, &y, &m, &d);
  if (n > 0) {
    if (p<uint32_t>(w[1])) *p<uint32_t>(w[1]) = y;
    if (p<uint32_t>(w[2])) *p<uint32_t>(w[2]) = m;
    if (p<uint32_t>(w[3])) *p<uint32_t>(w[3]) = d;
  }
  return n;
}

}  // namespace

int dcf_date_cmd(uint32_t code, mw_arg param) {
  if (!G_dcf || !G_dcf->date_info) return -1;
  dcf_wait_refresh_idle(10);
  dcf_fs_mode fsm;
  if (code == DMF_DCF_DATE_FORGET) {
    target t{};
    if (!pick(u(param), &t)) return -1;
    return dcfu_date_reset(t.ctx, t.ds);
  }
  const mw_arg* w = mw_ptr<const mw_arg>(param);
  if (!w) return -1;
  target t{};
  if (!pick(u(w[0]), &t)) return -1;
  if (t.root) dcf_lock(t.root);
  int rc = -1;
  switch (code) {
    case DMF_DCF_DATE_SET_DAY: rc = dcfu_date_goto_ymd(t.ctx, t.ds, u(w[1]), u(w[2]), u(w[3])); break;
    case DMF_DCF_DATE_GET_CUR_DAY: rc = ymd(dcfu_date_current_ymd, t, w); break;
    case DMF_DCF_DATE_GET_NEXT_DAY: rc = ymd(dcfu_date_next_ymd, t, w); break;
    case DMF_DCF_DATE_GET_PREV_DAY: rc = ymd(dcfu_date_prev_ymd, t, w); break;
    case DMF_DCF_DATE_GET_FIRST_DAY: rc = ymd(dcfu_date_first_ymd, t, w); break;
    case DMF_DCF_DATE_GET_LAST_DAY: rc = ymd(dcfu_date_last_ymd, t, w); break;
    case DMF_DCF_DATE_DAY_SLOT: rc = dcfu_date_slot(t.ctx, t.ds, u(w[1]), u(w[2]), u(w[3])); break;
    case DMF_DCF_DATE_DAY_COUNT: {
      const int n = dcfu_date_count(t.ctx, t.ds);
      if (n >= 0 && p<uint32_t>(w[1])) *p<uint32_t>(w[1]) = static_cast<uint32_t>(n);
      rc = n >= 0 ? 0 : -1;
      break;
    }
    case DMF_DCF_DATE_SET_CUR_FILE: {
      const char16_t* name = p<const char16_t>(w[1]);
      const uint32_t e = entry_of(t, name);
      rc = e && set_curr_file_date_seg(t.ctx, t.ds, e, name) == 0 ? 0 : -1;
      break;
    }
    case DMF_DCF_DATE_GET_CUR_FILE:
    case DMF_DCF_DATE_GET_NEXT_FILE:
    case DMF_DCF_DATE_GET_PREV_FILE:
    case DMF_DCF_DATE_GET_FIRST_FILE:
    case DMF_DCF_DATE_GET_LAST_FILE: {
      int e = -1;
      switch (code) {
        case DMF_DCF_DATE_GET_CUR_FILE: e = get_curr_file_date_seg(t.ctx, t.ds); break;
        case DMF_DCF_DATE_GET_NEXT_FILE: e = get_next_file_date_seg(t.ctx, t.ds); break;
        case DMF_DCF_DATE_GET_PREV_FILE: e = get_prev_file_date_seg(t.ctx, t.ds); break;
        case DMF_DCF_DATE_GET_FIRST_FILE: e = get_first_file_date_seg(t.ctx, t.ds); break;
        default: e = get_last_file_date_seg(t.ctx, t.ds); break;
      }
      if (t.root) dcf_unlock(t.root);
      return object_out(t, e, p<char16_t>(w[1]), u(w[2]));
    }
    case DMF_DCF_DATE_IS_FIRST_FILE:
    case DMF_DCF_DATE_IS_LAST_FILE: {
      const uint32_t e = entry_of(t, p<const char16_t>(w[1]));
      if (!e) break;
      rc = code == DMF_DCF_DATE_IS_FIRST_FILE ? is_first_file_date_seg(t.ctx, t.ds, e)
                                              : is_last_file_date_seg(t.ctx, t.ds, e);
      break;
    }
    case DMF_DCF_DATE_POSITION: {
      const uint32_t e = entry_of(t, p<const char16_t>(w[1]));
      if (e) rc = get_file_pos_date_seg(t.ctx, t.ds, e);
      break;
    }
    case DMF_DCF_DATE_DEL_DAY:
    case DMF_DCF_DATE_DEL_PACKED_DAY: {
      const uint32_t key =
          code == DMF_DCF_DATE_DEL_DAY ? (u(w[1]) >= 1980 ? dcfu_date_key(u(w[1]), u(w[2]), u(w[3])) : 0) : u(w[1]);
      if (!key) break;
      if (t.root) dcf_unlock(t.root);
      if (t.type == 3) return dcfu_date_delete_day_typed(t.ctx, t.ds, key) < 0 ? -1 : 0;
      return delete_files_in_one_date_seg_fdate(t.ctx, t.ds, t.root, key) < 0 ? -1 : 0;
    }
    default: break;
  }
  if (t.root) dcf_unlock(t.root);
  return rc;
}
