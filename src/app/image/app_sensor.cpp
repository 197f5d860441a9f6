// The application's sensor record (see app_sensor.h).
#include "src/app/image/app_sensor.h"

#include <string.h>

#include "kernel.h"
#include "src/base/app_log.h"
#include "src/app/framework/app_pipe.h"
#include "src/app/image/ov5653_app.h"
#include "src/mwcore/mw_code.h"
#include "src/mw/system/mw_system.h"
#include "src/app/framework/hxc_pref.h"
#include "src/app/framework/app_video_table.h"
#include "src/mwcore/mw_slot.h"

// Holds one copied sensor record, answers mode and still-table queries through its operation
// pointers, and derives recording settings from the preferences. Registration has to come first:
// before it the pointers are null and the queries return NULL or -1. The settings functions put
// their results in the caller's record, the preferences or gsSysStatus. On a target with 4-byte
// pointers the record is 80 x 2 bytes of name plus 11 x 4 bytes of pointers, 204 in all; hosts
// with wider pointers skip this check.
static_assert(sizeof(void*) != 4 || sizeof(app_sensor_t) == 204, "app_sensor_t is 204 bytes on the target");

namespace {
app_sensor_t g_sensor;
}  // namespace

extern "C" {

// The clock is read and returned even when enable is 0; only the log line depends on it.
uint32_t app_log_time(int enable, const char* label) {
  SYSTIM t{};
  get_tim(&t);
  if (enable) app_dbg_printf(APP_DBG_DEVINIT, "cur_time = %d, %s", static_cast<int>(t.ltime), label ? label : "");
  return t.ltime;
}

// The structure is copied, so the caller's record may go away afterwards, but the functions it
// points to must stay available.
int app_register_sensor_record(const app_sensor_t* rec) {
  if (!rec) return -1;
  memset(&g_sensor, 0, sizeof g_sensor);
  memcpy(&g_sensor, rec, sizeof g_sensor);
  return 0;
}

// Never NULL, even before a registration, so callers test the operation pointer they need instead.
const app_sensor_t* app_get_sensor_record(void) { return &g_sensor; }

const uint32_t* app_sensor_still_query(void) {
  const app_sensor_t* rec = app_get_sensor_record();
  return rec != nullptr && rec->get_still_table != nullptr ? static_cast<const uint32_t*>(rec->get_still_table())
                                                           : nullptr;
}

int app_sensor_video_query(uint32_t resolution, app_sensor_mode_t* out) {
  if (out == nullptr) return -1;
  *out = app_sensor_mode_t{};
  const app_sensor_t* rec = app_get_sensor_record();
  // get_mode may have written part of *out before it failed, so the record is cleared a second
  // time on this path.
  if (rec == nullptr || rec->get_mode == nullptr || rec->get_mode(resolution, out) != 0) {
    *out = app_sensor_mode_t{};
    return -1;
  }
  return 0;
}

int HXC_Vin_Get_Video_Bitrate(HXC_VIN_BITRATE* rc) {
  if (rc == nullptr) return -1;
  // The recording rate of the resolution: the first column of the
  // encoder's bit-rate table.
  const uint32_t res = hxc_pref_get(pref_video_res);
  const uint32_t row = app_get_mres_index(res);
  // A resolution whose index lies outside the table takes the rate of row 0.
  float r = app_video_table_rate(row < APP_BITRATE_ROWS ? row : 0u, 0);
  if (res == 3 && (gsSysStatus.fchan_dev == 1 || gsSysStatus.fchan_dev == 2)) {
    if (app_get_cur_drive() == 'A') {
      app_dbg_printf(APP_DBG_ERR, "HXC_Vin_Get_Video_Bitrate() ==>  need to down bitrate!!");
      // A table rate of 8.0 becomes 6.0 Mbit/s here. A rate of 2.0 or less drops to zero or below
      // and ends at the 4 Mbit/s default.
      r -= 2.0f;
    } else {
      r = 0.0f;
    }
  }
  rc->mode = 1;
  // Converting a negative float to unsigned is undefined, so such rates become 0 first and the
  // next line replaces them.
  rc->bitrate = r > 0.0f ? static_cast<uint32_t>(static_cast<double>(r) * 1000000.0) : 0u;
  if (rc->bitrate == 0) rc->bitrate = 4000000u;
  rc->reserved = 0;
  rc->quality = 50;
  // The second number is the first decimal: 6500000 / 100000 = 65, and 65 % 10 gives 5, logged as
  // 6.5.
  app_dbg_printf(APP_DBG_FUNC, "HXC_Vin_Get_Video_Bitrate() ==> CBR %d.%d Mbps",
                 static_cast<int>(rc->bitrate / 1000000u), static_cast<int>((rc->bitrate / 100000u) % 10u));
  return 0;
}

}  // extern "C"

// ---- the pre-record buffer and dual streams ----

extern "C" {

void HXC_Vin_Dual_Streams_Protection(void) {
  if (app_get_cur_drive() == 'A' && hxc_pref_get(pref_dual_stream) == 1) {
    app_dbg_printf(APP_DBG_ERR, "no dual-streams with NAND");
    hxc_pref_set(pref_dual_stream, 0);
  }
}

int app_vin_refresh_mode(void) {
  app_sys_status_t& s = gsSysStatus;
  // Sources outside 1-21 are left alone, and the result is 0 whether or not the mode changed.
  if (s.input_source >= 1 && s.input_source <= 21) {
    // The sensor's input mode for the current resolution (kept when the
    // sensor gives none).
    app_sensor_mode_t sm;
    if (app_sensor_video_query(hxc_pref_get(pref_video_res), &sm) == 0 && sm.vin_mode != 0)
      s.input_source = sm.vin_mode;
  }
  return 0;
}

int app_register_sensor(void) {
  app_dbg_printf(APP_DBG_FUNC, "app_register_sensor()");
  return app_register_sensor_ov5653();
}

int app_status_sensor(void) {
  app_dbg_printf(APP_DBG_FUNC, "app_status_sensor()");
  const app_sensor_t* s = app_get_sensor_record();
  // -1 means no status operation is registered; otherwise the operation's own result is passed on.
  return s->status != nullptr ? s->status() : -1;
}

void HXC_Vin_Set_Dual_Streams(void) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Vin_Set_Dual_Streams()");
  const bool dual = hxc_pref_get(pref_video_res) == 3;
  hxc_pref_set(pref_dual_stream, dual ? 1u : 0u);
  app_dbg_printf(APP_DBG_FUNC, "HXC_Vin_Set_Dual_Streams() = %s", dual ? "true" : "false");
}

void HXC_Vin_Check_Dual_Streams(uint32_t res) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Vin_Check_Dual_Streams(%d)", static_cast<int>(res));
  const bool ok = res >= 1 && res <= 8;
  gsSysStatus.dual_stream_ok = ok ? 1 : 0;
  app_dbg_printf(APP_DBG_FUNC, "HXC_Vin_Check_Dual_Streams() = %s", ok ? "supported" : "not supported");
}

// Each pool is read on its own, so a failure of the first still leaves the second reported. The
// fragment figure is the total free space minus the largest free block.
int mpl_stats_print(void) {
  int r = 0;
  app_dbg_printf(APP_DBG_INFO, "========== MEMORY POOL STATISTICS =========");
  T_RMPL m{};
  if (ref_mpl(1, &m) == E_OK) {
    app_dbg_printf(APP_DBG_INFO,
                   "HEAP    : Total remain   = %10d bytes\n\r          Max Free Block = %10d bytes\n\r          "
                   "Fragment       = %10d bytes",
                   static_cast<int>(m.fmplsz), static_cast<int>(m.fblksz), static_cast<int>(m.fmplsz - m.fblksz));
  } else {
    app_dbg_printf(APP_DBG_ERR, "ref_mpl(HEAP) failed");
    --r;
  }
  if (ref_mpl(2, &m) == E_OK) {
    app_dbg_printf(APP_DBG_INFO,
                   "NON-HEAP: Total Remain   = %10d bytes\n\r          Max Free Block = %10d bytes\n\r          "
                   "Fragment       = %10d bytes",
                   static_cast<int>(m.fmplsz), static_cast<int>(m.fblksz), static_cast<int>(m.fmplsz - m.fblksz));
  } else {
    app_dbg_printf(APP_DBG_ERR, "ref_mpl(NON_HEAP) failed");
    --r;
  }
  app_dbg_printf(APP_DBG_INFO, "IAV     : Max Free Block = %10d bytes", QMV_system_cmd(MW_SYS_MPL_CHK, 0xffff, 0));
  app_dbg_printf(APP_DBG_INFO, "rval = %d", r);
  app_dbg_printf(APP_DBG_INFO, "============================================");
  return r;
}

}  // extern "C"
