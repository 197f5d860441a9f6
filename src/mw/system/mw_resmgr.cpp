// The middleware resource manager.
#include "src/mw/system/mw_resmgr.h"

#include <cstring>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/base/printk.h"
#include "src/drivers/hal_call.h"
#include "src/drivers/sys_timer.h"
#include "src/iav/dsp/dsp_ctl.h"
#include "src/iav/iav_enc_api.h"
#include "src/iav/iav_task.h"
#include "src/mwcore/mw_mpl.h"

mw_resmgr_t mw_resmgr;

namespace {

constexpr uint32_t kUnknownMode = 3;
constexpr uint32_t kHalSetOperatingMode = 3;

// Predeclared helpers.
mw_res_slot_t* find(uint32_t id);  // the first slot holding the id
uint32_t category_of(uint32_t id) { return (id >> 1) & 0x7f; }
uint8_t units_of(uint32_t category) { return category == 0 ? 0 : category == 2 ? 2 : 1; }
int set_operating_mode(uint32_t p, uint32_t m, uint32_t h, uint32_t d);

constexpr uint32_t kBuiltIn[13] = {0x002, 0x404, 0x104, 0x204, 0x006, 0x008, 0x00a,
                                   0x010, 0x012, 0x00c, 0x00e, 0x016, 0x018};

struct op_row {
  uint32_t op;
  uint8_t count;
  uint32_t ids[8];
  bool needs_preview;  // only while the preview set is owned by 0xb8001010
};
constexpr op_row kOps[] = {
    {MWRES_OP_VIN, 1, {0x016}, false},
    {MWRES_OP_VIDEO_PLAY, 8, {0x404, 0x104, 0x204, 0x008, 0x00a, 0x00e, 0x012, 0x010}, false},
    {MWRES_OP_PHOTO_PLAY, 5, {0x404, 0x104, 0x204, 0x00a, 0x012}, false},
    {MWRES_OP_BESIDE_PLAY, 2, {0x008, 0x00e}, false},
    {MWRES_OP_THUMB_PLAY, 5, {0x404, 0x104, 0x204, 0x00a, 0x012}, false},
    {MWRES_OP_PREVIEW, 5, {0x002, 0x404, 0x104, 0x204, 0x00a}, false},
    {MWRES_OP_AUDIO_REC, 2, {0x006, 0x00c}, false},
    {MWRES_OP_MOVIE_AUDIO, 2, {0x006, 0x00c}, true},
    {MWRES_OP_STILL, 1, {0x010}, true},
};
constexpr uint32_t kPreviewSet[5] = {0x002, 0x404, 0x104, 0x204, 0x00a};

const op_row* op_of(uint32_t op) {
  for (const op_row& r : kOps) {
    if (r.op == op) return &r;
  }
  return nullptr;
}

mw_res_slot_t* find(uint32_t id) {
  for (uint32_t i = 0; i < mw_resmgr.count; ++i) {
    if (mw_resmgr.slot[i].def.id == id) return &mw_resmgr.slot[i];
  }
  return nullptr;
}

int set_operating_mode(uint32_t p, uint32_t m, uint32_t h, uint32_t d) {
  uint32_t* rec = mw_resmgr.opmode;
  if (rec == nullptr) return -1;
  rec[0] = p, rec[1] = m, rec[2] = 1, rec[3] = h, rec[4] = d;
  printk("MW_RES: m: %d p: %d h: %d d: %d u: %d", static_cast<int>(m), static_cast<int>(p), static_cast<int>(h),
         static_cast<int>(d), 1);
  const bool handler = sns_ctx() != 0;
  if (handler) {
    iloc_cpu();
  } else {
    loc_cpu();
  }
  const int r = static_cast<int>(hal_call(kHalSetOperatingMode, dram_bus(rec), 0, 0, 0));
  if (handler) {
    iunl_cpu();
  } else {
    unl_cpu();
  }
  // The clock-change listeners run in task context, after the lock.
  if (!handler) {
    clk_change_notify(CLK_EVENT_CORE, get_core_bus_freq_hz());
    clk_change_notify(CLK_EVENT_DRAM, get_ddr_freq_hz());
    clk_change_notify(CLK_EVENT_IDSP, get_idsp_freq_hz());
  }
  return r;
}

int op_mode_cmd(const uint32_t* pmd) {
  if (pmd == nullptr || pmd[0] > 7 || pmd[1] > 7) return -1;
  if (mw_resmgr.fixed_mode) return set_operating_mode(6, 9, 1, 1);
  const mw_res_slot_t* hdmi = find(MWRES_HDMI_ID);
  const uint32_t h = mw_resmgr.hdmi_forced || (hdmi != nullptr && hdmi->def.connected == 1) ? 1 : 0;
  return set_operating_mode(pmd[0], pmd[1], h, pmd[2]);
}

int op_mode_preset(uint32_t low) {
  dly_tsk(100);
  if (low == 0) return set_operating_mode(6, 2, 1, 1);
  if (iav_get_dsp_mode() == 0) {
    IAV_TIMER_MODE tm{};
    set_video_timer_mode(&tm);
  }
  return set_operating_mode(0, 8, 0, 0);
}

int dsp_mode_cmd(uint32_t decode) {
  if (iav_get_dsp_mode() == kUnknownMode) {
    printk(decode == 1 ? "================ Booting DSP start to decode"
                       : "================ Booting DSP start to encode");
    const int r = dsp_boot(decode);
    printk("================ Booting DSP end");
    return r;
  }
  return change_dsp_mode(decode);
}

int nop() { return 0; }
int nop_get(mw_arg, mw_arg, mw_arg) { return 0; }
int nop_status(void*) { return 0; }

}  // namespace

const MW_MODULE mw_resmgr_module = {mw_resource_init, nop, nop, mw_resmgr_set, nop_get, mw_resmgr_cmd, nop_status};

int mw_resource_init() {
  if (mw_resmgr.initialised) {
    printk("mw_resource_init: Already initialized");
    return 0;
  }
  std::memset(&mw_resmgr, 0, sizeof mw_resmgr);
  const T_CMTX cmtx = {TA_TFIFO, 0};
  const ER_ID mtx = acre_mtx(&cmtx);
  if (mtx <= 0) {
    printk("mw_resource_init: can't create mutex");
    return -1;
  }
  mw_resmgr.mutex = static_cast<int16_t>(mtx);
  void* block = nullptr;
  if (mw_mpl_get(MW_POOL_GENERAL, &block, nullptr, 5 * sizeof(uint32_t)) != 0) return -1;
  mw_resmgr.opmode = static_cast<uint32_t*>(block);
  mw_resmgr.hdmi_forced = 1;
  mw_resmgr.fixed_mode = 0;
  for (uint32_t id : kBuiltIn) {
    const mw_res_def_t def{id, 1, 1, 0, {0, 0}};
    mw_resource_add(&def);
  }
  mw_resmgr.initialised = 1;
  return 0;
}

int mw_resource_add(const mw_res_def_t* def) {
  if (def == nullptr) return -1;
  loc_mtx(mw_resmgr.mutex);
  int r = -1;
  const uint32_t cat = category_of(def->id);
  if (mw_resmgr.count >= MWRES_MAX) {
    printk("mw_resource_add: Too many resources");
  } else if (find(def->id) != nullptr) {
    printk("mw_resource_add: %d already exist", static_cast<int>(def->id));
  } else if (cat >= MWRES_CATEGORIES) {
    printk("mw_resource_add: No such resource category");
  } else {
    mw_res_slot_t& s = mw_resmgr.slot[mw_resmgr.count];
    s.def = *def;
    mw_resmgr.units[cat] = units_of(cat);
    const T_CSEM csem = {TA_TFIFO, mw_resmgr.units[cat], mw_resmgr.units[cat]};
    const ER_ID sem = acre_sem(&csem);
    if (sem > 0) {
      s.sem = static_cast<int16_t>(sem);
      s.owner = 0;
      mw_resmgr.count += 1;
      r = 0;
    }
  }
  unl_mtx(mw_resmgr.mutex);
  return r;
}

int mw_resource_set_status(const uint32_t* id, uint32_t status) {
  if (status > 1) {
    printk("mw_resource_set_status: status %x not allowed", static_cast<unsigned>(status));
    return -1;
  }
  loc_mtx(mw_resmgr.mutex);
  int r = -1;
  mw_res_slot_t* s = id != nullptr ? find(*id) : nullptr;
  T_RSEM rs{};
  if (s == nullptr) {
    printk("mw_resource_set_status: No such resource %x", id != nullptr ? static_cast<unsigned>(*id) : 0u);
  } else if (ref_sem(s->sem, &rs) != E_OK) {
    printk("mw_resource_set_status: can't reference flag[%d].", static_cast<int>(s - mw_resmgr.slot));
  } else if (rs.semcnt < mw_resmgr.units[category_of(s->def.id)]) {
    printk("mw_resource_set_status: %d is occupied. Release it first.", static_cast<int>(s->def.id));
  } else {
    s->def.enabled = static_cast<uint8_t>(status);
    printk("mw_resource_set_status: status %s", status ? "ENABLED" : "DISABLED");
    r = 0;
  }
  unl_mtx(mw_resmgr.mutex);
  return r;
}

int mw_res_get_owner(const uint32_t* id) {
  loc_mtx(mw_resmgr.mutex);
  const mw_res_slot_t* s = id != nullptr ? find(*id) : nullptr;
  const int r = s != nullptr ? static_cast<int>(s->owner) : -1;
  unl_mtx(mw_resmgr.mutex);
  if (s == nullptr) printk("mw_res_get_owner: No such resource %x", id != nullptr ? static_cast<unsigned>(*id) : 0u);
  return r;
}

int mw_resource_request(const uint32_t* id, int32_t timeout, uint32_t owner) {
  mw_res_slot_t* s = id != nullptr ? find(*id) : nullptr;
  if (s == nullptr) {
    printk("mw_resource_request: No such resource %x", id != nullptr ? static_cast<unsigned>(*id) : 0u);
    return -1;
  }
  if (!s->def.enabled) {
    printk("mw_resource_request: resource disabled");
    return -1;
  }
  if (twai_sem(s->sem, timeout) != E_OK) {
    printk("mw_res_request: Request timeout");
    return -1;
  }
  s->owner = owner;
  return 0;
}

int MW_RESOURCE_LIBERATE(const uint32_t* id) {
  mw_res_slot_t* s = id != nullptr ? find(*id) : nullptr;
  if (s == nullptr) {
    printk("MW_RESOURCE_LIBERATE: No such resource %x", id != nullptr ? static_cast<unsigned>(*id) : 0u);
    return -1;
  }
  if (!s->def.enabled) {
    printk("MW_RESOURCE_LIBERATE: resource already disabled");
    return -1;
  }
  if (sig_sem(s->sem) != E_OK) {
    printk("MW_RESOURCE_LIBERATE: %x Not occupied yet", static_cast<unsigned>(category_of(s->def.id)));
    return -1;
  }
  s->owner = 0;
  return 0;
}

int MWRES_REQUEST(uint32_t op, int32_t timeout) {
  const op_row* r = op_of(op);
  if (r == nullptr) {
    printk("MWRES REQUEST: Unknown Operation");
    return -1;
  }
  if (r->needs_preview) {
    for (uint32_t id : kPreviewSet) {
      if (static_cast<uint32_t>(mw_res_get_owner(&id)) != MWRES_OP_PREVIEW) return -1;
    }
  }
  // The first refusal ends the request; what was taken stays taken until
  // the operation is given back.
  for (uint8_t i = 0; i < r->count; ++i) {
    if (mw_resource_request(&r->ids[i], timeout, op) != 0) return -1;
  }
  return 0;
}

int MWRES_LIBERATE(uint32_t op) {
  const op_row* r = op_of(op);
  if (r == nullptr) {
    printk("MWRES_LIBERATE: Unknown Operation");
    return -1;
  }
  int result = 0;
  for (uint8_t i = 0; i < r->count; ++i) {
    if (MW_RESOURCE_LIBERATE(&r->ids[i]) != 0) result = -1;
  }
  return result;
}

int mw_res_set_voutf_connect(uint32_t connected) {
  loc_mtx(mw_resmgr.mutex);
  mw_res_slot_t* s = find(MWRES_HDMI_ID);
  if (s != nullptr) s->def.connected = static_cast<uint8_t>(connected);
  unl_mtx(mw_resmgr.mutex);
  return 0;
}

int mw_resmgr_cmd(uint32_t code, mw_arg p1, mw_arg p2) {
  switch (code) {
    case MWRES_GET_STATUS:
    case MWRES_GET_ATTR: {
      loc_mtx(mw_resmgr.mutex);
      const mw_res_slot_t* s = p1 != 0 ? find(*mw_ptr<const uint32_t>(p1)) : nullptr;
      if (s != nullptr && p2 != 0) *mw_ptr<uint32_t>(p2) = code == MWRES_GET_STATUS ? s->def.enabled : s->def.attr;
      unl_mtx(mw_resmgr.mutex);
      if (s == nullptr && code == MWRES_GET_STATUS)
        printk("mw_resource_get_status: No such resource %x",
               p1 != 0 ? static_cast<unsigned>(*mw_ptr<const uint32_t>(p1)) : 0u);
      return s != nullptr ? 0 : -1;
    }
    case MWRES_SET_STATUS: return mw_resource_set_status(mw_ptr<const uint32_t>(p1), static_cast<uint32_t>(p2));
    case MWRES_CMD_REQUEST: return MWRES_REQUEST(static_cast<uint32_t>(p1), static_cast<int32_t>(p2));
    case MWRES_CMD_LIBERATE: return MWRES_LIBERATE(static_cast<uint32_t>(p1));
    case MWRES_DSP_MODE: return dsp_mode_cmd(static_cast<uint32_t>(p1));
    case MWRES_DSP_HANG: dsp_check_hang(); return 0;
    case MWRES_OPMODE: return op_mode_cmd(mw_ptr<const uint32_t>(p1));
    case MWRES_HDMI_CONNECT: return mw_res_set_voutf_connect(static_cast<uint32_t>(p1) & 0xff);
    case MWRES_OPMODE_PRESET: return op_mode_preset(static_cast<uint32_t>(p1));
    default: return -1;
  }
}

int mw_resmgr_set(mw_arg, mw_arg code, mw_arg value) {
  if (code == MWRES_SET_HDMI_FORCED) mw_resmgr.hdmi_forced = static_cast<uint16_t>(value);
  if (code == MWRES_SET_FIXED_MODE) mw_resmgr.fixed_mode = static_cast<uint16_t>(value);
  return 0;
}

void mw_resmgr_reset() { std::memset(&mw_resmgr, 0, sizeof mw_resmgr); }
