// The mixed playback list of the still, sound and movie roots of a drive.
#include "src/mw/dmf/dcf_mix.h"

#include <cstring>

#include "src/base/printk.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/wstr.h"
#include "src/mw/dmf/dcf_bitmap.h"
#include "src/mw/dmf/dcf_ele.h"
#include "src/mw/dmf/dcf_nav.h"
#include "src/mw/dmf/dcf_refresh.h"
#include "src/mw/dmf/dcf_util.h"
#include "src/mwcore/mw_dmf.h"

namespace {

constexpr int32_t kNone = -1;

// Position of an object in the list order.
constexpr uint64_t order_key(uint32_t idx, uint32_t type) {
  return (static_cast<uint64_t>(dcfu_idx_folder(idx)) << 24 | static_cast<uint64_t>(dcfu_idx_file(idx))) << 2 | type;
}

struct mix_ctx {
  dcf_ctx* ctx = nullptr;
  dcfr* root[3] = {};
  dcf_mix_cache* cache = nullptr;
  bool locked = false;
  void lock() {
    for (dcfr* r : root)
      if (r) dcf_lock(r);
    locked = true;
  }
  void unlock() {
    if (!locked) return;
    for (dcfr* r : root)
      if (r) dcf_unlock(r);
    locked = false;
  }
  ~mix_ctx() { unlock(); }
  bool has(uint32_t t) const { return root[t] && root[t]->file_count > 0; }
};

uint32_t max_files() { return G_dcf && G_dcf->max_file_num ? G_dcf->max_file_num : 9999; }

dcf_mix_cache* cache_of(dcf_ctx* ctx) {
  if (ctx->share_last) return static_cast<dcf_mix_cache*>(ctx->share_last);
  void* rec = nullptr;
  void* bits = nullptr;
  const uint32_t len = (3 * max_files() + 7) / 8;
  if (mw_mpl_get(MW_POOL_GENERAL, &rec, MW_MPL_NO_RAW, sizeof(dcf_mix_cache)) < 0 ||
      mw_mpl_get(MW_POOL_GENERAL, &bits, MW_MPL_NO_RAW, len) < 0) {
    printk("Fail to get mpl, size %x", static_cast<unsigned>(len));
    return nullptr;
  }
  auto* c = static_cast<dcf_mix_cache*>(rec);
  std::memset(c, 0, sizeof *c);
  c->bits = static_cast<uint8_t*>(bits);
  c->length = len;
  dcfu_mix_reset(c);
  c->first_idx = kNone;
  ctx->share_last = c;
  return c;
}

bool open_mix(mix_ctx* m) {
  const int slot = get_active_drive();
  m->ctx = get_active_ctx(slot);
  if (!m->ctx) return false;
  bool any = false;
  for (uint32_t t = 0; t < 3; ++t) {
    m->root[t] = m->ctx->root[t];
    any |= m->root[t] != nullptr;
  }
  m->cache = any ? cache_of(m->ctx) : nullptr;
  return m->cache != nullptr;
}

// Objects of the three roots in the folders below f.
uint32_t objects_before(const mix_ctx& m, uint32_t f) {
  uint32_t n = 0;
  for (const dcfr* r : m.root)
    if (r && r->fcount)
      for (uint32_t k = 100; k < f && k < 1000; ++k) n += r->fcount[k - 100];
  return n;
}

// Makes the cache describe folder f from the roots' current-folder bitmaps.
int sync_folder(mix_ctx* m, uint32_t f) {
  dcf_mix_cache* c = m->cache;
  dcf_wait_refresh_idle(10);
  dcfu_mix_reset(c);
  c->folder = f;
  for (uint32_t t = 0; t < 3; ++t) {
    dcfr* r = m->root[t];
    if (!r || !r->bm[DCF_BM_CUR]) continue;
    if (r->bm[DCF_BM_CUR]->folder != f) {
      if (r->fcount && r->fcount[f - 100] == 0) continue;
      dcfu_bitmap_clear(r->bm[DCF_BM_CUR]);
      if (dcfu_fill_cache(r, DCF_BM_CUR, f, 1) < 0 || r->bm[DCF_BM_CUR]->folder != f) {
        printk("Fail to sync share_last_pb_cache!!");
        return -1;
      }
      r->rflags |= 1;
    }
    dcfu_mix_merge(t, r->bm[DCF_BM_CUR], c);
  }
  return 0;
}

void list_bounds(mix_ctx* m) {
  dcf_mix_cache* c = m->cache;
  uint64_t best_first = UINT64_MAX, best_last = 0;
  c->first_idx = kNone;
  c->list_last_idx = 0;
  for (uint32_t t = 0; t < 3; ++t) {
    if (!m->has(t)) continue;
    const dcfr* r = m->root[t];
    if (order_key(r->first_idx, t) < best_first) {
      best_first = order_key(r->first_idx, t);
      c->first_idx = static_cast<int32_t>(r->first_idx);
    }
    if (order_key(r->last_idx, t) >= best_last) {
      best_last = order_key(r->last_idx, t);
      c->list_last_idx = r->last_idx;
    }
  }
}

// Makes object (idx, type) current: its root, the cache's folder, bit and
// position. The details word, -1 on failure (path emptied).
int make_current(mix_ctx* m, uint32_t idx, uint32_t type, char16_t* path) {
  char16_t local[DCF_PATH];
  char16_t* p = path ? path : local;
  p[0] = 0;
  dcfr* r = m->root[type];
  if (!r) return -1;
  if (m->cache->folder != dcfu_idx_folder(idx) && sync_folder(m, dcfu_idx_folder(idx)) < 0) return -1;
  if (r->cur_idx != idx && dcfu_set_current(r, idx) < 0) return -1;
  dcf_ele_info info{};
  if (dcfu_get_current(r, &info, p) < 0 || p[0] == 0) {
    p[0] = 0;
    return -1;
  }
  dcf_mix_cache* c = m->cache;
  c->cur_bit = dcfu_mix_bit(c, idx, type);
  c->cur_pos = objects_before(*m, c->folder) + static_cast<uint32_t>(dcfu_mix_bit_position(c, idx, type));
  list_bounds(m);
  return info.segs | info.thm << 8 | info.ifo << 16 | info.small << 24;
}

// A just-created object: the root of status bits 1-3 gives the start.
bool take_created(mix_ctx* m) {
  const uint32_t s = m->ctx->status & 0xe;
  if (!s) return false;
  m->ctx->status &= ~0xeu;
  const uint32_t t = (s & 0x2) ? 0 : (s & 0x8) ? 2 : 1;
  dcfr* r = m->root[t];
  if (!r || static_cast<int32_t>(r->cur_idx) <= 0) return false;
  return make_current(m, r->cur_idx, t, nullptr) >= 0;
}

// The object after (before) the cache's folder in any root.
bool neighbour_folder_object(mix_ctx* m, bool forward, uint32_t* idx, uint32_t* type) {
  const uint32_t f = m->cache->folder;
  bool found = false;
  uint64_t best = forward ? UINT64_MAX : 0;
  for (uint32_t t = 0; t < 3; ++t) {
    if (!m->has(t)) continue;
    const int n = forward ? dcfu_next_idx(m->root[t], dcfu_make_idx(f, max_files()))
                          : dcfu_prev_idx(m->root[t], dcfu_make_idx(f, 1));
    if (n <= 0) continue;
    const uint32_t i = static_cast<uint32_t>(n);
    if (forward ? dcfu_idx_folder(i) <= f : dcfu_idx_folder(i) >= f) continue;  // wrapped round
    const uint64_t k = order_key(i, t);
    if (forward ? k < best : k >= best) {
      best = k;
      *idx = i;
      *type = t;
      found = true;
    }
  }
  return found;
}

bool end_object(mix_ctx* m, bool first, uint32_t* idx, uint32_t* type) {
  bool found = false;
  uint64_t best = first ? UINT64_MAX : 0;
  for (uint32_t t = 0; t < 3; ++t) {
    if (!m->has(t)) continue;
    const dcfr* r = m->root[t];
    const uint32_t i = first ? r->first_idx : r->last_idx;
    if (first && i == r->max_idx + 1) continue;
    const uint64_t k = order_key(i, t);
    if (first ? k < best : k >= best) {
      best = k;
      *idx = i;
      *type = t;
      found = true;
    }
  }
  return found;
}

int step(char16_t* path, bool forward) {
  if (path) path[0] = 0;
  mix_ctx m;
  if (!open_mix(&m)) {
    printk(forward ? "fail to get next dcf_ele!!" : "fail to get prev dcf_ele!!");
    return -1;
  }
  dcf_fs_mode fsm;
  m.lock();
  const bool created = take_created(&m);
  (void)created;
  uint32_t idx = 0, type = 0;
  bool found = false;
  dcf_mix_cache* c = m.cache;
  if (c->folder != 0 && c->cur_bit >= 0) {
    const int b = forward ? dcfu_mix_next_bit(c) : dcfu_mix_prev_bit(c);
    if (b > 0) {
      idx = dcfu_tidx_to_idx(static_cast<uint32_t>(b));
      type = dcfu_tidx_type(static_cast<uint32_t>(b));
      found = true;
    } else {
      found = neighbour_folder_object(&m, forward, &idx, &type);
    }
    // Past either end the list goes round when the folders do.
    if (!found && (G_dcf->flags & DCF_F_DIR_WRAP)) found = end_object(&m, forward, &idx, &type);
  } else {
    found = end_object(&m, forward, &idx, &type);
  }
  if (!found) {
    printk("No file exists");
    return -1;
  }
  return make_current(&m, idx, type, path);
}

uint32_t name_index(const mix_ctx& m, const char16_t* path, uint32_t* type) {
  const int t = path ? dcf_root_type_of_name(dcfu_base_name(path)) : -1;
  if (t < 0 || t > 2 || !m.root[t]) {
    printk("Invalid file type");
    return 0;
  }
  *type = static_cast<uint32_t>(t);
  return dcfu_fn_to_index(path, m.root[t]->ddig, m.root[t]->fdig);
}

uint32_t bit_of(uint32_t idx, uint32_t type) { return 3 * (dcfu_idx_file(idx) - 1) + type; }

bool test_bit(const dcf_mix_cache* c, uint32_t bit) {
  return bit / 8 < c->length && (c->bits[bit / 8] & (0x80u >> (bit % 8)));
}

}  // namespace

// ---- the cache record -------------------------------------------------------------

void dcfu_mix_reset(dcf_mix_cache* c) {
  if (!c) return;
  if (c->bits) std::memset(c->bits, 0, c->length);
  c->folder = 0;
  c->last_idx = 0;
  c->ro_count = 0;
  c->count = 0;
  c->bytes = 0;
  c->cur_pos = 0;
  c->cur_bit = -1;
}

int dcfu_mix_merge(uint32_t type, const dcf_bitmap* b, dcf_mix_cache* c) {
  if (!b || !c || type > 2 || !b->bits) return -1;
  c->count += b->count;
  c->ro_count += b->ro_count;
  c->bytes += b->bytes;
  if (b->last_idx > c->last_idx) c->last_idx = b->last_idx;
  const uint32_t n = b->length * 8 < max_files() ? b->length * 8 : max_files();
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t bit = 3 * k + type;
    if (bit / 8 >= c->length) break;
    const bool on = b->bits[k / 8] & (0x80u >> (k % 8));
    if (on)
      c->bits[bit / 8] = static_cast<uint8_t>(c->bits[bit / 8] | (0x80u >> (bit % 8)));
    else
      c->bits[bit / 8] = static_cast<uint8_t>(c->bits[bit / 8] & ~(0x80u >> (bit % 8)));
  }
  return 0;
}

int dcfu_mix_bit(const dcf_mix_cache* c, uint32_t idx, uint32_t type) {
  if (!c || c->folder == 0 || dcfu_idx_folder(idx) != c->folder || dcfu_idx_file(idx) == 0) return -1;
  return static_cast<int>(bit_of(idx, type));
}

int dcfu_mix_clear_bit(dcf_mix_cache* c, uint32_t idx, uint32_t type) {
  const int b = dcfu_mix_bit(c, idx, type);
  if (b < 0 || static_cast<uint32_t>(b) / 8 >= c->length) return -1;
  c->bits[b / 8] = static_cast<uint8_t>(c->bits[b / 8] & ~(0x80u >> (b % 8)));
  return 0;
}

int dcfu_mix_next_bit(const dcf_mix_cache* c) {
  if (!c || !c->bits) return -2;
  for (uint32_t b = static_cast<uint32_t>(c->cur_bit + 1); b < c->length * 8; ++b)
    if (test_bit(c, b)) return static_cast<int>(dcfu_mix_bit_index(c, b));
  return -1;
}

int dcfu_mix_prev_bit(const dcf_mix_cache* c) {
  if (!c || !c->bits) return -2;
  for (int32_t b = c->cur_bit - 1; b >= 0; --b)
    if (test_bit(c, static_cast<uint32_t>(b))) return static_cast<int>(dcfu_mix_bit_index(c, static_cast<uint32_t>(b)));
  return -1;
}

uint32_t dcfu_mix_bit_index(const dcf_mix_cache* c, uint32_t bit) {
  return dcfu_make_tidx(c->folder, bit / 3 + 1, bit % 3);
}

int dcfu_mix_bit_position(const dcf_mix_cache* c, uint32_t idx, uint32_t type) {
  const int b = dcfu_mix_bit(c, idx, type);
  if (b < 0) return -1;
  int n = 0;
  for (int k = 0; k <= b; ++k)
    if (test_bit(c, static_cast<uint32_t>(k))) ++n;
  return n - 1;
}

int dcfu_mix_nth(const dcf_mix_cache* c, uint32_t n) {
  if (!c || n == 0) return -1;
  uint32_t seen = 0;
  for (uint32_t b = 0; b < c->length * 8; ++b)
    if (test_bit(c, b) && ++seen == n) return static_cast<int>((b / 3 + 1) | (b % 3) << 16);
  return -1;
}

// ---- list operations -----------------------------------------------------------------

int dcfu_mix_first(char16_t* path, uint32_t) {
  if (path) path[0] = 0;
  mix_ctx m;
  if (!open_mix(&m)) return -1;
  dcf_fs_mode fsm;
  m.lock();
  uint32_t idx = 0, type = 0;
  if (!end_object(&m, true, &idx, &type)) {
    printk("No file exists");
    return -1;
  }
  return make_current(&m, idx, type, path);
}

int dcfu_mix_last(char16_t* path, uint32_t) {
  if (path) path[0] = 0;
  mix_ctx m;
  if (!open_mix(&m)) return -1;
  dcf_fs_mode fsm;
  m.lock();
  uint32_t idx = 0, type = 0;
  if (!end_object(&m, false, &idx, &type)) {
    printk("No file exists");
    return -1;
  }
  return make_current(&m, idx, type, path);
}

int dcfu_mix_next(char16_t* path, uint32_t) { return step(path, true); }
int dcfu_mix_prev(char16_t* path, uint32_t) { return step(path, false); }

int dcfu_mix_current(char16_t* path) {
  if (path) path[0] = 0;
  mix_ctx m;
  if (!open_mix(&m)) return -1;
  dcf_fs_mode fsm;
  m.lock();
  take_created(&m);
  const dcf_mix_cache* c = m.cache;
  if (c->folder == 0 || c->cur_bit < 0) return -1;
  const uint32_t w = dcfu_mix_bit_index(c, static_cast<uint32_t>(c->cur_bit));
  return make_current(&m, dcfu_tidx_to_idx(w), dcfu_tidx_type(w), path);
}

int dcfu_mix_set_current(const char16_t* path) {
  mix_ctx m;
  if (!open_mix(&m)) return -1;
  uint32_t type = 0;
  const uint32_t idx = name_index(m, path, &type);
  if (idx == 0) return -1;
  dcf_fs_mode fsm;
  m.lock();
  return make_current(&m, idx, type, nullptr) < 0 ? -1 : 0;
}

int dmf_dcf_get_file_at_pos(uint32_t pos, char16_t* path, uint32_t) {
  if (path) path[0] = 0;
  mix_ctx m;
  if (!open_mix(&m)) return -1;
  dcf_fs_mode fsm;
  m.lock();
  uint32_t before = 0, f = 0;
  const uint32_t folders = G_dcf->max_total_dir ? G_dcf->max_total_dir : static_cast<uint32_t>(DCF_FOLDERS);
  for (uint32_t k = 100; k < 100 + folders && k < 1000; ++k) {
    uint32_t here = 0;
    for (const dcfr* r : m.root)
      if (r && r->fcount) here += r->fcount[k - 100];
    if (pos < before + here) {
      f = k;
      break;
    }
    before += here;
  }
  if (f == 0) {
    printk("\033[31mdmf_dcf_get_file_at_pos: invalid pos. Reach max limit.\033[0m");
    return -1;
  }
  if (sync_folder(&m, f) < 0) return -1;
  const int nth = dcfu_mix_nth(m.cache, pos - before + 1);
  if (nth < 0) {
    printk("\033[31mdmf_dcf_get_file_at_pos: get_dcf_ele_fnum_at_pos fail.\033[0m");
    return -1;
  }
  const uint32_t type = static_cast<uint32_t>(nth) >> 16;
  const int r = make_current(&m, dcfu_make_idx(f, static_cast<uint32_t>(nth) & 0xffff), type, path);
  if (r < 0) printk("\033[31mdmf_dcf_get_file_at_pos: get_ele_info fail.\033[0m");
  return r;
}

int dcfu_mix_count() {
  mix_ctx m;
  if (!open_mix(&m)) return -1;
  m.lock();
  int total = 0;
  for (dcfr* r : m.root) {
    if (!r || !r->fcount) continue;
    uint32_t n = 0;
    for (uint32_t k = 0; k < DCF_FOLDERS; ++k) n += r->fcount[k];
    r->file_count = n;
    total += static_cast<int>(n);
  }
  return total;
}

int dcfu_mix_position(const char16_t* path) {
  mix_ctx m;
  if (!open_mix(&m)) return -1;
  uint32_t type = 0;
  const uint32_t idx = name_index(m, path, &type);
  if (idx == 0) {
    printk("invalid filename (%d)", __LINE__);
    return -1;
  }
  m.lock();
  if (m.cache->folder != dcfu_idx_folder(idx) && sync_folder(&m, dcfu_idx_folder(idx)) < 0) return -1;
  if (!test_bit(m.cache, bit_of(idx, type))) return -1;
  return static_cast<int>(objects_before(m, dcfu_idx_folder(idx))) + dcfu_mix_bit_position(m.cache, idx, type);
}

static int is_end(const char16_t* path, bool last) {
  mix_ctx m;
  if (!open_mix(&m)) return -1;
  uint32_t type = 0;
  const uint32_t idx = name_index(m, path, &type);
  if (idx == 0) return -1;
  m.lock();
  uint32_t e = 0, et = 0;
  if (!end_object(&m, !last, &e, &et)) return 0;
  return e == idx && et == type ? 1 : 0;
}

int dcfu_mix_is_first(const char16_t* path) { return is_end(path, false); }
int dcfu_mix_is_last(const char16_t* path) { return is_end(path, true); }

int dcfu_mix_total_size(uint64_t* out) {
  mix_ctx m;
  if (!out || !open_mix(&m)) return -1;
  m.lock();
  uint64_t sum = 0;
  for (dcfr* r : m.root) {
    if (!r) continue;
    dcfu_ring_apply(r, nullptr);
    sum += r->total;
  }
  *out = sum;
  return 0;
}

int dcfu_mix_any_read_only(uint32_t* out) {
  mix_ctx m;
  if (!out || !open_mix(&m)) return -1;
  m.lock();
  *out = 0;
  for (const dcfr* r : m.root)
    if (r && r->ro_count) *out = 1;
  return 0;
}

int dcfu_mix_set_all_file_mode(uint32_t mode) {
  int r = 0;
  for (uint32_t t = 0; t < 3; ++t)
    if (dmf_dcf_set_all_file_mode(t, mode) < 0) r = -1;
  return r;
}

int dcfu_mix_delete(const char16_t* path) {
  mix_ctx m;
  if (!open_mix(&m)) return -1;
  uint32_t type = 0;
  const uint32_t idx = name_index(m, path, &type);
  if (idx == 0) return -1;
  const int pos = dcfu_mix_position(path);
  if (dmf_dcf_del_file(type, path) < 0) return -1;
  dcf_fs_mode fsm;
  m.lock();
  dcfu_mix_clear_bit(m.cache, idx, type);
  list_bounds(&m);
  uint32_t left = 0;
  for (uint32_t t = 0; t < 3; ++t)
    if (m.root[t]) left += m.root[t]->file_count;
  if (left == 0) {
    dcfu_mix_reset(m.cache);
    m.cache->first_idx = kNone;
    m.cache->list_last_idx = 0;
    return 0;
  }
  m.unlock();
  const uint32_t to = pos > 0 ? static_cast<uint32_t>(pos - 1) : 0;
  return dmf_dcf_get_file_at_pos(to, nullptr, 0) < 0 ? -1 : 0;
}

int dcfu_mix_delete_refresh(uint32_t with_protected) {
  mix_ctx m;
  if (!open_mix(&m)) return -1;
  int rc = 0;
  for (uint32_t t = 0; t < 3; ++t)
    if (m.root[t] && dmf_dcf_del_all(t, with_protected) < 0) rc = -1;
  // The roots' contents are learnt again from the drive: the list is empty
  // until the new refresh has filled the roots.
  m.lock();
  dcfu_mix_reset(m.cache);
  m.cache->first_idx = kNone;
  m.cache->list_last_idx = 0;
  m.unlock();
  if (dcf_init_drive(m.ctx->drive, 1) < 0) rc = -1;
  return rc;
}

// ---- the DMF commands on root type 3 -------------------------------------------------------

bool dcf_mix_cmd(uint32_t code, mw_arg param, int* result) {
  if (!G_dcf || !(G_dcf->flags & DCF_F_MIXED)) return false;
  const int slot = get_active_drive();
  dcf_ctx* ctx = get_active_ctx(slot);
  if (!ctx || (ctx->root[3] && dcf_real_mode(slot)) || (!ctx->root[0] && !ctx->root[1] && !ctx->root[2])) return false;
  // Only the commands served here are looked at: others may carry no block.
  const bool served = (code >= DMF_DCF_SET_CUR_FILE && code <= DMF_DCF_IS_LAST_FILE) ||
                      (code >= DMF_DCF_POSITION && code <= DMF_DCF_ANY_PROTECTED) || code == DMF_DCF_DEL_ALL ||
                      code == DMF_DCF_SET_ALL_FILE_MODE || code == DMF_DCF_GET_FILE_AT_POS;
  if (!served) return false;
  const mw_arg* w = mw_ptr<const mw_arg>(param);
  const bool by_value = code == DMF_DCF_COUNT;
  if (by_value ? param != 3 : (!w || w[0] != 3)) return false;
  auto out_path = [&](int r, const char16_t* p) {
    char16_t* buf = mw_ptr<char16_t>(w[1]);
    const uint32_t len = static_cast<uint32_t>(w[2]);
    if (buf && len) {
      buf[0] = 0;
      if (r >= 0 && static_cast<uint32_t>(wstr_len(p)) + 1 <= len) wstr_cpy(buf, p);
    }
    return r < 0 ? -1 : (r & 0xff);
  };
  char16_t p[DCF_PATH] = {0};
  switch (code) {
    case DMF_DCF_SET_CUR_FILE: *result = dcfu_mix_set_current(mw_ptr<const char16_t>(w[1])); return true;
    case DMF_DCF_GET_CUR_FILE: *result = out_path(dcfu_mix_current(p), p); return true;
    case DMF_DCF_GET_NEXT_FILE: *result = out_path(dcfu_mix_next(p, 0), p); return true;
    case DMF_DCF_GET_PREV_FILE: *result = out_path(dcfu_mix_prev(p, 0), p); return true;
    case DMF_DCF_GET_FIRST_FILE: *result = out_path(dcfu_mix_first(p, 0), p); return true;
    case DMF_DCF_GET_LAST_FILE: *result = out_path(dcfu_mix_last(p, 0), p); return true;
    case DMF_DCF_IS_FIRST_FILE: *result = dcfu_mix_is_first(mw_ptr<const char16_t>(w[1])); return true;
    case DMF_DCF_IS_LAST_FILE: *result = dcfu_mix_is_last(mw_ptr<const char16_t>(w[1])); return true;
    case DMF_DCF_POSITION: *result = dcfu_mix_position(mw_ptr<const char16_t>(w[1])); return true;
    case DMF_DCF_DEL_FILE: *result = dcfu_mix_delete(mw_ptr<const char16_t>(w[1])); return true;
    case DMF_DCF_COUNT: *result = dcfu_mix_count(); return true;
    case DMF_DCF_TOTAL_SIZE: *result = dcfu_mix_total_size(mw_ptr<uint64_t>(w[1])); return true;
    case DMF_DCF_ANY_PROTECTED: *result = dcfu_mix_any_read_only(mw_ptr<uint32_t>(w[1])); return true;
    case DMF_DCF_DEL_ALL: *result = dcfu_mix_delete_refresh(static_cast<uint32_t>(w[1])); return true;
    case DMF_DCF_SET_ALL_FILE_MODE: *result = dcfu_mix_set_all_file_mode(static_cast<uint32_t>(w[1])); return true;
    case DMF_DCF_GET_FILE_AT_POS: {
      char16_t* buf = mw_ptr<char16_t>(w[2]);
      const uint32_t len = static_cast<uint32_t>(w[3]);
      const int r = dmf_dcf_get_file_at_pos(static_cast<uint32_t>(w[1]), p, 0);
      if (buf && len) {
        buf[0] = 0;
        if (r >= 0 && static_cast<uint32_t>(wstr_len(p)) + 1 <= len) wstr_cpy(buf, p);
      }
      *result = r < 0 ? -1 : (r & 0xff);
      return true;
    }
    default: return false;
  }
}
