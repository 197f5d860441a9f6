// The DCF database's module record, start-up, root configuration and the
// helpers every command uses.
#include <cstring>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/base/printk.h"
#include "src/fio/fs/ff.h"
#include "src/fio/scardmgr.h"
#include "src/mwcore/mw_dmf.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_registry.h"
#include "src/mwcore/wstr.h"
#include "src/mw/dmf/dcf.h"
#include "src/mw/dmf/dcf_bitmap.h"
#include "src/mw/dmf/dcf_refresh.h"
#include "src/mw/dmf/dcf_util.h"

dcf_module* G_dcf = nullptr;
uint32_t dcf_active_medium = 0;

const MW_DMF_OPS dmf_dcf_ops = {
    dmf_dcf_init, dmf_dcf_create, [](mw_arg) { return 0; }, dmf_dcf_set, dmf_dcf_get, dmf_dcf_cmd,
};

namespace {

// The application's two registration cells get the ids 0 and 2.
int registrations = 0;

template <typename T>
bool grab(T*& p, uint32_t size, const char* what) {
  if (p) return true;
  void* b = nullptr;
  if (mw_mpl_get(MW_POOL_GENERAL, &b, MW_MPL_NO_RAW, size) < 0) {
    printk("Fail to get %s, size %x", what, static_cast<unsigned>(size));
    return false;
  }
  std::memset(b, 0, size);
  p = static_cast<T*>(b);
  return true;
}

bool usable_medium(uint32_t code) {
  switch (code & 0xffu) {
    case 1:
    case 4:
    case 5:
    case 6:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15: return true;
    default: return false;
  }
}

uint32_t medium_of(int drive_index) {
  scardmgr_status st{};
  if (drive_index < 0 || drive_index >= 26 || scardmgr_get_status(drive_index, &st) != 0 || !st.present) return 0;
  return st.partition_type;
}

// Copies a parameter word's string (null: empty) of at most max units.
void copy_param(char16_t* dst, mw_arg word, int max) {
  dst[0] = 0;
  const char16_t* s = mw_ptr<const char16_t>(word);
  if (!s) return;
  wstr_ncpy(dst, s, max);
  dst[max] = 0;
}

int init_root(dcf_ctx* ctx, uint32_t slot, uint32_t type, const dcf_config* cfg) {
  const uint32_t obj = slot * 4 + type;
  if (obj >= DCF_ROOTS) return -1;
  dcfr* r = &G_dcf->phys_root_info[obj];
  if (r->mtx <= 0) r->mtx = dcf_new_mutex();
  r->obj = obj;
  wstr_cpy(r->root_path, cfg->root_path);
  if (cfg->dcim[0]) {
    wstr_cat(r->root_path, cfg->dcim);
  } else {
    const int n = wstr_len(r->root_path);
    if (n > 3) r->root_path[n - 1] = 0;
  }
  wstr_cpy(r->dir_prefix, cfg->dir_prefix);
  wstr_cpy(r->file_prefix, cfg->file_prefix);
  const int n = wstr_len(cfg->root_path);
  const char16_t last = n ? cfg->root_path[n - 1] : 0;
  if (last != u'\\' && last != u'/') {
    printk("The root should end with '/' or '\\\\' ");
    return -1;
  }
  r->sep[0] = last;
  r->sep[1] = 0;
  r->ddig = static_cast<uint8_t>(cfg->dir_digits);
  r->fdig = static_cast<uint8_t>(cfg->file_digits);
  r->type = static_cast<uint8_t>(type);
  r->impl = static_cast<uint8_t>(cfg->impl);
  r->last_created = dcfu_make_idx(r->ddig ? dcfu_pow10(r->ddig - 1u) : 0, 0);
  r->max_idx = dcfu_make_idx(r->ddig ? dcfu_pow10(r->ddig) - 1 : 0, dcfu_pow10(r->fdig) - 1);
  r->first_idx = r->max_idx + 1;
  if (dcfu_main_alloc(r) < 0 || dcfu_nav_alloc(r) < 0) return -1;
  r->configured = 1;
  ctx->root[type] = r;
  ++G_dcf->root_count;
  return 0;
}

}  // namespace

// ---- helpers ------------------------------------------------------------------

const char* dcf_n(const char16_t* s) {
  static char buf[4][96];
  static unsigned at = 0;
  char* b = buf[at++ & 3];
  int i = 0;
  for (; s && s[i] && i < 95; ++i) b[i] = s[i] < 0x80 ? static_cast<char>(s[i]) : '?';
  b[i] = 0;
  return b;
}

dcf_fs_mode::dcf_fs_mode() : saved(fs_get_codemode()) {
  if (saved != 1) fs_set_codemode(1);
}
dcf_fs_mode::~dcf_fs_mode() {
  if (saved != 1) fs_set_codemode(saved);
}

int get_active_drive() {
  if (!G_dcf) return -1;
  const int root = mw_get_root();
  if (root < 0) return -1;
  dcf_active_medium = medium_of(root);
  if (!usable_medium(dcf_active_medium)) return -1;
  // The slot of the root drive (the one the last selection made active).
  for (uint32_t s = 0; s < DCF_SLOTS; ++s)
    if (G_dcf->letters[s] == static_cast<uint16_t>('A' + root)) return static_cast<int>(s);
  return -1;
}

int dcf_card_write_protected(const dcf_ctx* ctx) {
  if (!ctx || ctx->drive[0] < u'A' || ctx->drive[0] > u'Z') return 0;
  scardmgr_status st{};
  if (scardmgr_get_status(ctx->drive[0] - u'A', &st) != 0 || !st.write_protect) return 0;
  printk("The Card's Write protect is on");
  return 1;
}

int dcf_select_drive(const char16_t* drive) {
  if (!G_dcf || !drive) return -1;
  const char16_t letter = dcfu_upper(drive[0]);
  dcf_active_medium = medium_of(letter - u'A');
  G_dcf->active = -1;
  for (uint32_t s = 0; s < DCF_SLOTS; ++s)
    if (G_dcf->letters[s] == letter) G_dcf->active = static_cast<int32_t>(s);
  return G_dcf->active;
}

dcf_ctx* get_active_ctx(int slot) {
  if (!G_dcf || slot < 0 || slot >= static_cast<int>(DCF_SLOTS)) return nullptr;
  dcf_ctx* c = &G_dcf->ctbl[slot];
  return c->slot < 0 ? nullptr : c;
}

dcfr* get_active_dcfr(int slot, uint32_t type) {
  if (type > 3) return nullptr;
  dcf_ctx* c = get_active_ctx(slot);
  if (!c || !c->root[type]) {
    printk("This DCF root_type(%d) is not supported in \t\t\tthe active drive", static_cast<int>(type));
    return nullptr;
  }
  return c->root[type];
}

void dcf_wait_refresh_idle(uint32_t ms) {
  while (G_dcf && G_dcf->busy == 1) dly_tsk(ms);
}

int dcf_is_large_ram() { return DRAM_SIZE >= 0x8000000u ? 1 : 0; }

void dcf_lock(dcfr* r) {
  if (r && r->mtx > 0) loc_mtx(r->mtx);
}

void dcf_unlock(dcfr* r) {
  if (r && r->mtx > 0) unl_mtx(r->mtx);
}

int16_t dcf_new_mutex() {
  const T_CMTX c = {TA_INHERIT, 0};
  const ER_ID id = acre_mtx(&c);
  return static_cast<int16_t>(id > 0 ? id : 0);
}

int dcf_real_mode(int slot) {
  if (!G_dcf || !G_dcf->configed_root || slot < 0 || slot >= static_cast<int>(DCF_SLOTS)) return 0;
  return G_dcf->configed_root[slot * 4 + 3] == 3 ? 1 : 0;
}

dcf_root_group* dcf_group_of(dcfr* r) {
  if (!r || !G_dcf || !G_dcf->ctbl) return nullptr;
  dcf_ctx* c = &G_dcf->ctbl[r->obj / 4];
  if (c->slot < 0 || !c->groups || r->group >= DCF_GROUPS) return nullptr;
  return &c->groups[r->group];
}

dcfr* dcf_pair_root(dcfr* r, const char16_t* name) {
  if (!r) return nullptr;
  const int slot = static_cast<int>(r->obj / 4);
  if (!dcf_real_mode(slot)) return nullptr;
  dcf_ctx* c = &G_dcf->ctbl[slot];
  if (r->type != DCF_REAL) return c->root[3];
  const int t = dcf_root_type_of_name(name);
  return t >= 0 && t < 3 ? c->root[t] : nullptr;
}

// ---- start-up and configuration ---------------------------------------------

int dmf_dcf_init(int* id) {
  if (!id) return -1;
  if (*id == 0xff) *id = registrations == 0 ? 0 : 2;
  if (*id != 0 && *id != 2) {
    *id = -1;
    return -1;
  }
  ++registrations;
  if (!grab(G_dcf, sizeof(dcf_module), "G_dcf")) return -1;
  const bool fresh_root = G_dcf->configed_root == nullptr;
  if (!grab(G_dcf->configed_root, DCF_ROOTS * 4, "configed_root")) return -1;
  if (fresh_root)
    for (uint32_t i = 0; i < DCF_ROOTS; ++i) G_dcf->configed_root[i] = -1;
  const bool fresh_ctbl = G_dcf->ctbl == nullptr;
  if (!grab(G_dcf->ctbl, DCF_SLOTS * sizeof(dcf_ctx), "ctbl")) return -1;
  if (fresh_ctbl)
    for (uint32_t i = 0; i < DCF_SLOTS; ++i) G_dcf->ctbl[i].slot = -1;
  if (!grab(G_dcf->phys_root_info, DCF_ROOTS * sizeof(dcfr), "phys_root_info")) return -1;
  if (!grab(G_dcf->search_pattern, DCF_PATH * 2, "search_pattern")) return -1;
  if (!grab(G_dcf->search_pattern2, DCF_PATH * 2, "search_pattern2")) return -1;
  if (!grab(G_dcf->dcf_dir, DCF_FOLDERS * 2, "dcf_dir")) return -1;
  if (!grab(G_dcf->refresh_stack, DCF_REFRESH_STACK, "Refresh_stack_ssvc")) return -1;
  if (!grab(G_dcf->refresh_arg, 128, "Refresh_Task_msg_buf")) return -1;
  G_dcf->root_count = 0;
  G_dcf->max_file_num = 999;
  G_dcf->max_total_dir = 900;
  G_dcf->max_dir_num = 999;
  G_dcf->min_dir_num = 100;
  G_dcf->reuse_fid = 0;
  G_dcf->file_pfix_mode = 0;
  G_dcf->flags = DCF_FLAGS_DEFAULT;
  G_dcf->active = -1;
  wstr_cpy(G_dcf->tag, u"thm");
  if (G_dcf->task <= 0 && dcf_refresh_start() < 0) return -1;
  G_dcf->status |= DCF_ST_UNCONF;
  return 0;
}

int dmf_dcf_create(const void* request) {
  const MW_DMF_CREATE* req = static_cast<const MW_DMF_CREATE*>(request);
  if (!G_dcf || !req) return -1;
  const uint16_t letter = dcfu_upper(static_cast<char16_t>(req->drive));
  int slot = -1;
  for (uint32_t s = 0; s < DCF_SLOTS && slot < 0; ++s)
    if (G_dcf->letters[s] == letter) slot = static_cast<int>(s);
  for (uint32_t s = 0; s < DCF_SLOTS && slot < 0; ++s)
    if (G_dcf->letters[s] == 0) slot = static_cast<int>(s);
  if (slot < 0) return -1;
  G_dcf->letters[slot] = letter;
  G_dcf->active = slot;
  const mw_arg* w = mw_ptr<const mw_arg>(req->extra);
  if (!w) return -1;
  dcf_config cfg{};
  cfg.impl = req->impl;
  char16_t root[66], tag[8];
  if (req->impl == 0) {
    if (!w[2] || !w[3]) return -1;
    copy_param(root, w[0], 64);
    copy_param(cfg.dcim, w[1], 9);
    if (!w[1]) wstr_cpy(cfg.dcim, u"DCIM");
    copy_param(cfg.dir_prefix, w[2], 9);
    copy_param(cfg.file_prefix, w[3], 17);
    copy_param(tag, w[4], 7);
    cfg.dir_digits = 3;
    cfg.file_digits = 4;
  } else if (req->impl == 2) {
    if (!w[0] || !w[2]) return -1;
    copy_param(root, w[0], 64);
    copy_param(cfg.dir_prefix, w[1], 9);
    copy_param(cfg.file_prefix, w[2], 17);
    copy_param(tag, w[3], 7);
    cfg.dir_digits = static_cast<uint32_t>(w[4]) > 3 ? 3 : static_cast<uint32_t>(w[4]);
    cfg.file_digits = static_cast<uint32_t>(w[5]) > 5 ? 5 : static_cast<uint32_t>(w[5]);
  } else {
    return -1;
  }
  if (req->type >= 4) {
    printk("dmf_dcf_create:Wrong DCF root_type(%d)\n", static_cast<int>(req->type));
    return -1;
  }
  dcf_ctx* ctx = &G_dcf->ctbl[slot];
  ctx->slot = slot;
  ctx->impl = static_cast<int32_t>(req->impl);
  ctx->drive[0] = letter;
  ctx->drive[1] = u':';
  ctx->drive[2] = 0;
  // The root path: "X:\" + path + "\" ("X:\" alone without one).
  wstr_cpy(cfg.root_path, ctx->drive);
  wstr_cat(cfg.root_path, u"\\");
  if (root[0]) {
    const char16_t* p = root[0] == u'\\' || root[0] == u'/' ? root + 1 : root;
    if (wstr_len(cfg.root_path) + wstr_len(p) + 1 > 64) {
      printk("The length of the root_path %s is too long", dcf_n(root));
      return -1;
    }
    wstr_cat(cfg.root_path, p);
    const int n = wstr_len(cfg.root_path);
    if (cfg.root_path[n - 1] != u'\\' && cfg.root_path[n - 1] != u'/') wstr_cat(cfg.root_path, u"\\");
  }
  if (dcfu_check_config_lengths(&cfg) < 0) return -1;
  if (!grab(ctx->cfg, sizeof(dcf_config), "mpl")) {
    printk("dmf_dcf_create: Fail to get mpl, size %x", static_cast<unsigned>(sizeof(dcf_config)));
    return -1;
  }
  const uint32_t first = req->type == 3 ? 0 : req->type;
  int last = -1;
  for (uint32_t t = first; t <= req->type; ++t) {
    cfg.root_type = t;
    *ctx->cfg = cfg;
    if (t == DCF_MOVIE && tag[0] && dcfu_check_ext(tag)) wstr_cpy(G_dcf->tag, tag);
    if (init_root(ctx, static_cast<uint32_t>(slot), t, &cfg) < 0) return -1;
    last = static_cast<int>(t);
  }
  G_dcf->configed_root[slot * 4 + req->type] = static_cast<int32_t>(req->type);
  G_dcf->status &= ~DCF_ST_UNCONF;
  return slot * 4 + last;
}

void dmf_dcf_reset() {
  G_dcf = nullptr;
  dcf_active_medium = 0;
  registrations = 0;
}
