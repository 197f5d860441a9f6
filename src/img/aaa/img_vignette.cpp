// The vignette compensation module (see img_vignette.h).
#include "src/img/aaa/img_vignette.h"

#include <cstdio>
#include <cstring>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/base/align_buf.h"
#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/devices/sensor.h"
#include "src/img/manager/img_algo.h"
#include "src/img/sensor/img_sensor.h"
#include "src/img/sensor/img_vignette_core.h"
#include "src/mwcore/mw_registry.h"

namespace {

// Blends weighted stored tables into one full-view gain map per channel, lets a registered
// function derive a second set from it, and has the core resample the set in use into a
// configuration per pipe. A single static record holds the maps, the mode, both configurations and
// the mark for still work that is owed. New maps are announced to the core first and the pipes
// refreshed after that. Video tables are resampled at once, while still tables are mostly just
// marked and resampled shortly before a still needs them. Initialisation must come first, as it
// allocates the maps and creates the lock.
constexpr TMO kLockWaitMs = 50;
constexpr uint32_t kMapBytes = VIG_GAINS_PADDED * 2;  // 6,384
constexpr uint32_t kGroups = VIG_GAINS_PADDED / 8;    // 399
constexpr uint32_t kVinStatusBytes = 64;
constexpr uint32_t kVinCameraModeAt = 32;

struct vig_state {
  uint8_t mode;
  // Set when the still tables are out of date; operation 6 or the next still issue resamples them
  // and clears it.
  uint8_t still_pending;
  uint8_t inited;
  ID lock;
  uint32_t file_number;
  vig_full_view fv;
  void* map_raw;
  vig_postproc_fn postproc;
  vig_hook_fn hook_a, hook_b;
  // Byte 0 of a configuration switches the pipe's compensation on; the addresses of its four
  // tables start at byte 4.
  uint8_t cfg[VIG_PIPES][VIG_CFG_BYTES];  // video, still
};
vig_state g;

int si(uint32_t code, mw_arg p1, mw_arg p2) { return QMV_sensor_img_cmd(code, p1, p2); }

int lock_take() {
  FLGPTN ptn = 0;
  // Bit 0 set means the lock is free. The flag has TA_CLR, so a successful wait clears the bit and
  // the next taker waits until lock_release sets it. The lock does not nest: a second take by the
  // holder waits out the 50 ms.
  return g.lock > 0 ? twai_flg(g.lock, 1, TWF_ANDW, &ptn, kLockWaitMs) : E_ID;
}
int lock_release() { return g.lock > 0 ? set_flg(g.lock, 1) : E_ID; }

void take_printed() {
  const int er = lock_take();
  if (er != E_OK) printk("Wait vignette data lock fail, ErrorCode: %d", er);
}
void release_printed() {
  const int er = lock_release();
  if (er != E_OK) printk("Unlock vignette data fail, ErrorCode: %d", er);
}

bool has_data() { return g.fv.valid != 0; }

// The four maps of the set the core resamples from.
uint16_t* const* sent_maps() { return g.postproc != nullptr ? g.fv.out : g.fv.in; }

// Callers take the data lock around this. Input and output are separate maps, so the function can
// be run again on the same blended gains as long as it leaves its input alone.
void run_postproc() {
  if (g.postproc == nullptr) return;
  vig_postproc_rec r{};
  r.gain_shift = g.fv.gain_shift;
  r.columns = VIG_MAP_COLS;
  r.rows = VIG_MAP_ROWS;
  std::memcpy(r.window, g.fv.window, sizeof r.window);
  for (unsigned i = 0; i < 4; ++i) {
    r.in[i] = g.fv.in[i];
    r.out[i] = g.fv.out[i];
  }
  g.postproc(&r);
}

void send_full_view() {
  uint8_t rec[VIG_FULL_VIEW_BYTES] = {};
  rec[0] = g.fv.valid;
  rec[1] = g.fv.gain_shift;
  // The record is laid out by offset, not copied from vig_full_view: the window fills bytes 2-21
  // and the map addresses bytes 24-39. The core gets addresses rather than gains, so the maps must
  // stay where they are.
  for (unsigned i = 0; i < 5; ++i) store_le32(rec + 2 + 4 * i, g.fv.window[i]);
  uint16_t* const* maps = sent_maps();
  for (unsigned i = 0; i < 4; ++i) store_le32(rec + 24 + 4 * i, maps[i] != nullptr ? dram_bus(maps[i]) : 0);
  si(IS2_VIGNETTE_CORE_FULL_VIEW, mw_arg_of(rec), 0);
}

void reapply() {
  if (g.mode != 0) {
    // Bit 0 of the mode is video, bit 1 still. Mode 3 resamples the video tables here and leaves
    // the still ones to the next still.
    if (g.mode & 1u) img_vignette_update(0, nullptr);
    if (g.mode & 2u) g.still_pending = 1;
  }
  si(IS2_VIGNETTE_CORE_ISSUE, 0, 0);
}

void window_of_geometry(const uint8_t* geo, uint32_t out[5]) {
  for (unsigned i = 0; i < 4; ++i) out[i] = load_le32(geo + 4 * i);
  // The word at byte 16 of the sensor's record is not part of the window, so the fifth window word
  // comes from byte 20.
  out[4] = load_le32(geo + 20);
}

// The gains of one group of one channel of a stored table.
void group_of(const uint8_t* table, unsigned channel, uint32_t group, uint16_t g8[8]) {
  // Ten bytes hold one group of 8 gains: group 2 of channel 1 starts at 100 + 4,000 + 20 = byte
  // 4,120.
  const uint8_t* p = table + VIG_STORED_GAINS_AT + channel * VIG_STORED_CHANNEL_BYTES + group * 10;
  uint16_t w[5];
  for (unsigned i = 0; i < 5; ++i) w[i] = load_le16(p + 2 * i);
  vig_unpack8(w, g8);
}

// The checks of a blend: the used tables, the smallest gain shift and the
// first used table. 0 or -1 (printed).
int check_blend(const vig_blend_req* req, uint8_t* min_shift, int* first) {
  if (req->count == 0) {
    printk("Error! vignette storage num = 0");
    return -1;
  }
  if (req->count > VIG_MAX_TABLES) {
    printk("Error! vignette storage num %d exceed limit!", req->count);
    return -1;
  }
  *first = -1;
  *min_shift = 0xff;
  uint32_t sum = 0;
  for (unsigned i = 0; i < req->count; ++i) {
    sum += req->weight[i];
    // A table of weight 0 is skipped before its pointer is looked at, so an unused slot may be
    // null.
    if (req->weight[i] == 0) continue;
    const uint8_t* t = req->table[i];
    if (t == nullptr || t[0] == 0) {
      printk("Error! vignette_storage_addr[%d] is not valid", i);
      return -1;
    }
    if (*first < 0) {
      if (load_le32(t + 12) == 0 || load_le32(t + 16) == 0) {
        printk("Error: Vignette compensation data does not contain sensor window info");
        return -1;
      }
      *first = static_cast<int>(i);
    } else if (std::memcmp(t + 4, req->table[*first] + 4, 20) != 0) {
      printk("Error! vignette_storage[%d] geometry not match vignette_storage[0]", i);
      return -1;
    }
    // The smallest shift becomes the common one, because gains can be shifted down to it without
    // leaving 10 bits; going up, 1,023 would become 2,046.
    if (t[1] < *min_shift) *min_shift = t[1];
  }
  if (*first < 0) {
    printk("Error! vignette storage num = 0");
    return -1;
  }
  if (sum != 256) printk("Error! Sum of vignette blend ratio %d not equal to 256", static_cast<int>(sum));
  return 0;
}

// The blended gains into the input set, 8 at a time.
void blend_maps(const vig_blend_req* req, uint8_t m) {
  unsigned used[VIG_MAX_TABLES];
  unsigned n = 0;
  bool same_shift = true;
  for (unsigned i = 0; i < req->count; ++i) {
    if (req->weight[i] == 0) continue;
    used[n++] = i;
    same_shift = same_shift && req->table[i][1] == m;
  }
  for (unsigned ch = 0; ch < 4; ++ch) {
    uint16_t* out = g.fv.in[ch];
    for (uint32_t grp = 0; grp < kGroups; ++grp) {
      uint16_t a[8], b[8];
      group_of(req->table[used[0]], ch, grp, a);
      // A single used table is copied as it stands: its shift is already the common one.
      if (n == 1) {
        std::memcpy(out + grp * 8, a, sizeof a);
        continue;
      }
      if (same_shift && n == 2) {
        group_of(req->table[used[1]], ch, grp, b);
        // With weights that sum to 256 this equals the weighted sum with one multiplication: a =
        // 200, b = 100 and wa = 64 give 100 + (100 * 64 >> 8) = 125. The difference is signed
        // because a may be the smaller gain.
        const int32_t wa = req->weight[used[0]];
        for (unsigned k = 0; k < 8; ++k)
          out[grp * 8 + k] = static_cast<uint16_t>(b[k] + ((int32_t(a[k]) - int32_t(b[k])) * wa >> 8));
        continue;
      }
      uint32_t acc[8] = {};
      for (unsigned u = 0; u < n; ++u) {
        const uint8_t* t = req->table[used[u]];
        group_of(t, ch, grp, b);
        // Brings each table to the common shift before weighting: 400 at shift 3 is the same gain
        // as 200 at shift 2, so one bit is dropped.
        const unsigned down = same_shift ? 0 : static_cast<unsigned>(t[1] - m);
        for (unsigned k = 0; k < 8; ++k) acc[k] += uint32_t(req->weight[used[u]]) * (b[k] >> down);
      }
      for (unsigned k = 0; k < 8; ++k) out[grp * 8 + k] = static_cast<uint16_t>(acc[k] >> 8);
    }
  }
}

int op_postproc(const vig_postproc_reg* r) {
  if (r == nullptr) return -1;
  const int res = img_vignette_register_postproc(r->fn);
  if (res != 0) return res;
  // The hooks are replaced only as a pair; with either one null the earlier two stay, although the
  // function has already been taken over.
  if (r->hook_a != nullptr && r->hook_b != nullptr) {
    g.hook_a = r->hook_a;
    g.hook_b = r->hook_b;
  }
  return 0;
}

}  // namespace

extern "C" {

void vig_pack8(const uint16_t gains[8], uint16_t w[5]) {
  uint64_t lo = 0, hi = 0;  // bits 0-63 and 64-79
  for (unsigned k = 0; k < 8; ++k) {
    const uint64_t v = gains[k] & 0x3ffu;
    const unsigned at = 10 * k;
    if (at >= 64) {
      hi |= v << (at - 64);
    } else {
      lo |= v << at;
      // Only gain 6 crosses the 64-bit border: it starts at bit 60, so its low four bits go to lo
      // and its high six to hi.
      if (at + 10 > 64) hi |= v >> (64 - at);
    }
  }
  for (unsigned i = 0; i < 4; ++i) w[i] = static_cast<uint16_t>(lo >> (16 * i));
  w[4] = static_cast<uint16_t>(hi);
}

void vig_unpack8(const uint16_t w[5], uint16_t gains[8]) {
  uint64_t lo = 0;
  for (unsigned i = 0; i < 4; ++i) lo |= uint64_t(w[i]) << (16 * i);
  const uint64_t hi = w[4];
  for (unsigned k = 0; k < 8; ++k) {
    const unsigned at = 10 * k;
    uint64_t v = at >= 64 ? hi >> (at - 64) : lo >> at;
    // Gain 6 gets its upper six bits back from hi; the mask below then removes the bits of gain 7
    // that come along.
    if (at < 64 && at + 10 > 64) v |= hi << (64 - at);
    gains[k] = static_cast<uint16_t>(v & 0x3ffu);
  }
}

int img_vignette_get_geometry(uint32_t which, uint32_t out[5]) {
  uint8_t geo[24] = {};
  int r = -1;
  if (which == 0)
    r = sensor_get_cur_geometry(geo);
  else if (which == 1)
    r = sensor_get_cal_geometry(geo);
  else if (which == 100)
    r = sensor_get_geometry(0, geo);
  // An unknown selector also ends here, as r is still -1. The caller's words are untouched on
  // failure.
  if (r != 0) return -1;
  window_of_geometry(geo, out);
  return 0;
}

void img_vignette_init(void) {
  if (g.inited) {
    printk_color(1, "Error! IMGMW: vignette init by twice");
    return;
  }
  for (uint32_t pipe = 0; pipe < VIG_PIPES; ++pipe) {
    // The configuration is read back first so that writing it with byte 0 cleared switches the
    // pipe off and keeps its other fields.
    si(IS2_GET_VIGNETTE, pipe, mw_arg_of(g.cfg[pipe]));
    g.cfg[pipe][0] = 0;
    si(IS2_VIGNETTE_CORE_SET, pipe, mw_arg_of(g.cfg[pipe]));
  }
  g.fv.valid = 0;
  g.fv.gain_shift = 3;
  if (img_vignette_get_geometry(100, g.fv.window) != 0)
    printk_color(1, "Error: vignette calibration info is not existed in sensor driver!");
  void* maps = nullptr;
  // One block of 51,072 bytes holds all eight maps, inputs first. If it cannot be had, the map
  // pointers stay null and img_vignette_blend returns -1.
  if (get_align_buf(&maps, &g.map_raw, 8 * kMapBytes, 32, ALIGN_BUF_POOL_GENERAL) == 0) {
    std::memset(maps, 0xff, 8 * kMapBytes);
    uint16_t* m = static_cast<uint16_t*>(maps);
    for (unsigned i = 0; i < 4; ++i) {
      g.fv.in[i] = m + i * VIG_GAINS_PADDED;
      g.fv.out[i] = m + (4 + i) * VIG_GAINS_PADDED;
    }
  }
  g.postproc = nullptr;
  g.hook_a = g.hook_b = nullptr;
  // The initial pattern 1 creates the lock free.
  const T_CFLG cflg{TA_WMUL | TA_CLR, 1};
  const ER_ID id = acre_flg(&cflg);
  g.lock = id > 0 ? static_cast<ID>(id) : 0;
  g.inited = 1;
  img_algo_ctx.vignette_cmd = img_vignette_cmd;
}

// Resamples one pipe's tables and sets its configuration, but does not issue it; that is left to
// the callers. It takes the data lock itself, so it must not be called with the lock held.
int img_vignette_update(uint32_t kind, const uint32_t* window) {
  uint32_t win[5] = {};
  uint32_t pipe = 0;
  switch (kind) {
    case 0:
      if (img_vignette_get_geometry(0, win) != 0) return -1;
      break;
    case 1:
      // The still's readout: a photograph of the running readout (the
      // record pipe's capture) is that readout's window, a still of the
      // still sensor mode (the sensor switched) the still configuration's.
      // The still configuration's window alone stretched the tables of a
      // full view over a picture of part of it.
      if (img_vignette_get_geometry(0, win) != 0 && img_vignette_get_geometry(1, win) != 0) return -1;
      pipe = 1;
      break;
    case 2:
    case 3:
      if (window == nullptr) return -1;
      std::memcpy(win, window, sizeof win);
      pipe = kind - 2;
      break;
    default: printk("Error: Unknown vignette update mode!"); return -1;
  }
  uint8_t w[VIG_WINDOW_BYTES];
  for (unsigned i = 0; i < 5; ++i) store_le32(w + 4 * i, win[i]);
  take_printed();
  // The still window may reach past the calibrated full view: the edge
  // gains go on there. A still window the map cannot give tables for is
  // not compensated (its tables were never filled).
  if (pipe == 1) {
    if (vignette_core_resample_reaching(g.cfg[1], w) != 0) g.cfg[1][0] = 0;
  } else {
    si(IS2_VIGNETTE_CORE_RESAMPLE, mw_arg_of(g.cfg[pipe]), mw_arg_of(w));
  }
  release_printed();
  si(IS2_VIGNETTE_CORE_SET, pipe, mw_arg_of(g.cfg[pipe]));
  return 0;
}

int img_vignette_set_mode(uint8_t mode) {
  if (mode == g.mode) return 0;
  const uint8_t old = g.mode;
  g.cfg[0][0] = mode & 1u;
  if (!has_data()) {
    g.cfg[0][0] = 0;
  } else if ((mode & 1u) && !(old & 1u)) {
    // Only switching video on needs new tables; if it was on already, they are kept.
    img_vignette_update(0, nullptr);
  }
  si(IS2_VIGNETTE_CORE_SET, 0, mw_arg_of(g.cfg[0]));
  si(IS2_VIGNETTE_CORE_ISSUE, 0, 0);
  g.cfg[1][0] = (mode >> 1) & 1u;
  if (!has_data()) {
    g.cfg[1][0] = 0;
    si(IS2_VIGNETTE_CORE_SET, 1, mw_arg_of(g.cfg[1]));
  } else if ((mode & 2u) && !(old & 2u)) {
    g.still_pending = 1;
  }
  // The requested mode is kept even when there is no map yet, so a later blend knows which pipes
  // to refresh.
  g.mode = mode;
  return 0;
}

int img_vignette_blend(const vig_blend_req* req) {
  if (req == nullptr) return -1;
  uint8_t m = 0;
  int first = -1;
  // Every check comes before the record is touched, so a refused request leaves the present map in
  // use.
  if (check_blend(req, &m, &first) != 0) return -1;
  if (g.fv.in[0] == nullptr) return -1;
  take_printed();
  const uint8_t* t = req->table[first];
  g.fv.valid = t[0];
  g.fv.gain_shift = m;
  for (unsigned i = 0; i < 5; ++i) g.fv.window[i] = load_le32(t + 4 + 4 * i);
  blend_maps(req, m);
  run_postproc();
  // The lock is given back before reapply, because the resampling there takes it again. The new
  // record must reach the core before that resampling starts.
  release_printed();
  send_full_view();
  reapply();
  return 0;
}

int img_vignette_register_postproc(vig_postproc_fn fn) {
  if (!has_data()) {
    printk("Error! Vignette postproc function can not be registered without vignette configuration data!");
    return -1;
  }
  // Registering the same function again does no work; operation 5 is the way to rerun it. A null
  // function removes the present one.
  if (fn == g.postproc) return 0;
  g.postproc = fn;
  take_printed();
  run_postproc();
  release_printed();
  // Needed even when the gains are unchanged: gaining or losing a function switches the core
  // between the output and the input maps.
  send_full_view();
  reapply();
  return 0;
}

int img_vignette_vin_changed(uint32_t kind, const uint32_t* window) {
  switch (kind) {
    case 0:
      if (g.mode == 0) return 0;
      if (g.mode & 1u) img_vignette_update(0, nullptr);
      if (g.mode & 2u) {
        uint8_t st[kVinStatusBytes] = {};
        si(IS2_GET_VIN_STATUS, mw_arg_of(st), 0);
        // After a sensor mode change the still tables are marked only when the status byte reads
        // 11 or 12.
        if (st[kVinCameraModeAt] == 11 || st[kVinCameraModeAt] == 12) g.still_pending = 1;
      }
      return 0;
    case 1:
      if (g.mode & 1u) {
        img_vignette_update(2, window);
        si(IS2_VIGNETTE_CORE_ISSUE, 0, 0);
      }
      return 0;
    case 2:
      // The still window is resampled now but not issued; img_vignette_send with mode 1 does that.
      if (g.mode & 2u) img_vignette_update(3, window);
      return 0;
    default: printk("Error: Unknown vignette VIN changed operation"); return -1;
  }
}

int img_vignette_cmd(uintptr_t op, uintptr_t rec) {
  switch (op) {
    case 0: return img_vignette_calibrate(reinterpret_cast<vig_cal_req*>(rec));
    case 1:
      if (rec == 0) return -1;
      // The record is a 32-bit word of which only the low byte counts.
      img_vignette_set_mode(static_cast<uint8_t>(*reinterpret_cast<const uint32_t*>(rec)));
      return 0;
    case 2: {
      if (rec == 0) return -1;
      // The record holds a pointer to the byte that receives the mode, so there are two levels to
      // check for null.
      uint8_t* out = *reinterpret_cast<uint8_t* const*>(rec);
      if (out == nullptr) return -1;
      *out = g.mode;
      return 0;
    }
    case 3: return img_vignette_blend(reinterpret_cast<const vig_blend_req*>(rec));
    case 4:
      if (!has_data()) {
        printk("Error! Vignette postproc function can not be registered without vignette configuration data!");
        return -1;
      }
      return op_postproc(reinterpret_cast<const vig_postproc_reg*>(rec));
    case 5:
      take_printed();
      run_postproc();
      release_printed();
      // The map addresses are the same as at the last send, so only the pipes need refreshing.
      reapply();
      return 0;
    case 6:
      // The hook runs before the owed still resampling, and operation 6 issues nothing itself.
      if (g.hook_a != nullptr) g.hook_a();
      if (g.still_pending) {
        img_vignette_update(1, nullptr);
        g.still_pending = 0;
      }
      return 0;
    case 7:
      if (g.hook_b != nullptr) g.hook_b();
      return 0;
    case 0xfd: {
      if (rec == 0) return -1;
      const vig_vin_change* c = reinterpret_cast<const vig_vin_change*>(rec);
      return img_vignette_vin_changed(c->kind, c->window);
    }
    // Operations 0xfe and 0xff let a caller hold the lock across several commands. Operations that
    // take it themselves, such as 3 and 5, would time out in between.
    case 0xfe: take_printed(); return 0;
    case 0xff: release_printed(); return 0;
    default: return -1;
  }
}

int img_vignette_send(uint32_t mode) {
  if (mode > 1) return -1;
  // The owed resampling has to come before the issue, or the still would go out with tables for an
  // earlier window or map.
  if (mode == 1 && g.still_pending) {
    img_vignette_update(1, nullptr);
    g.still_pending = 0;
  }
  return si(IS2_VIGNETTE_CORE_ISSUE, mode, 0);
}

uint8_t img_vignette_mode(void) { return g.mode; }
uint8_t img_vignette_still_pending(void) { return g.still_pending; }
// This is the live record, not a copy: the next blend changes what the caller sees.
const vig_full_view* img_vignette_full_view(void) { return &g.fv; }

void img_vignette_print_config(const uint8_t cfg[20]) {
  // The table addresses in a configuration are bus addresses, at bytes 4, 8, 12 and 16, and must
  // be turned into pointers before the CPU reads them.
  for (unsigned t = 0; t < 4; ++t)
    vignette_print_channel(t, static_cast<const uint16_t*>(dram_ptr(load_le32(cfg + 4 + 4 * t))), VIG_TABLE_SIDE,
                           VIG_TABLE_SIDE);
}

void img_vignette_reset(void) { g = vig_state{}; }

uint32_t img_vignette_file_number(void) { return g.file_number; }
int img_vignette_lock(void) { return lock_take(); }
int img_vignette_unlock(void) { return lock_release(); }

}  // extern "C"
