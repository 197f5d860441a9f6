// The YUV image device (see the header).
#include "src/mw/system/yuvimg.h"

#include <cstring>

#include "kernel.h"
#include "src/base/printk.h"
#include "src/drivers/plat_helpers.h"
#include "src/drivers/video/vin.h"
#include "src/iav/iav_task.h"
#include "src/mwcore/mw_registry.h"
#include "src/base/byteorder.h"

namespace {

YUVIMG_CB g_cb;

void lock() {
  if (g_cb.mutex > 0) loc_mtx(g_cb.mutex);
}
void unlock() {
  if (g_cb.mutex > 0) unl_mtx(g_cb.mutex);
}

int monitor(uint32_t handle, uint32_t code, mw_arg p = 0) {
  if (handle == YUVIMG_NONE) return 0;
  return mw_module_cmd(code, handle, p);
}

void monitor_param(uint32_t handle, uint32_t code, uint32_t value) {
  YUVMON_PARAM r{code, value};
  monitor(handle, YUVMON_SET_PARAM, mw_arg_of(&r));
}

// The current mode's entry of the device layer's table, read whole.
int fill_info(YUVIMG_INFO* info) {
  std::memset(info, 0, sizeof *info);
  uint8_t table[YUVIMG_MODES * YUVIMG_ENTRY_BYTES] = {};
  lock();
  const uint32_t mode = g_cb.mode;
  unlock();
  if (mw_yuv_hook_read_modes(mw_arg_of(table)) < 0 || mode >= YUVIMG_MODES) return 0;
  const uint8_t* e = table + mode * YUVIMG_ENTRY_BYTES;
  info->dsp_mode = e[0];
  info->b2 = e[2];
  info->b3 = e[3];
  info->w4 = uint16_t(load_le16(e + 4));
  for (auto& s : info->size) {
    s[0] = uint16_t(load_le16(e + 14));
    s[1] = uint16_t(load_le16(e + 16));
  }
  info->vin0 = uint16_t(load_le16(e + 18));
  info->vin1 = uint16_t(load_le16(e + 20));
  return 0;
}

int init_mode(const uint32_t* rec) {
  if (!rec) return -1;
  const uint32_t index = rec[0] - YUVIMG_MODE_BASE, param = rec[1];
  const uint8_t dsp_mode = iav_get_dsp_mode();
  lock();
  const uint32_t mon = g_cb.monitor;
  unlock();
  monitor(mon, YUVMON_INVALIDATE);
  int rc = 0;
  if (mw_yuv_hook_init_device(index, param) < 0) {
    printk("TSRA_YUVIMG: yuv_init_device() fail");
    rc = -1;
  }
  lock();
  g_cb.param = param;
  g_cb.mode = index;
  unlock();
  YUVIMG_INFO info;
  fill_info(&info);
  vin_set_param(0, info.vin0);
  vin_set_param(1, info.vin1);
  iav_set_yuv_input_mode(info.dsp_mode);
  if (mon != YUVIMG_NONE) {
    monitor_param(mon, YUVMON_PARAM_MODE, index);
    monitor_param(mon, YUVMON_PARAM_INPUT, param);
    if (dsp_mode == 0) monitor(mon, YUVMON_VALIDATE);
  }
  return rc;
}

int attach(uint32_t handle) {
  monitor(handle, YUVMON_INVALIDATE);
  lock();
  const uint32_t mode = g_cb.mode, param = g_cb.param;
  unlock();
  monitor_param(handle, YUVMON_PARAM_MODE, mode);
  monitor_param(handle, YUVMON_PARAM_INPUT, param);
  monitor(handle, YUVMON_VALIDATE);
  lock();
  g_cb.monitor = handle;
  unlock();
  return 0;
}

int param_none(mw_arg, mw_arg id, mw_arg) {
  printk("TSRA_YUVIMG didn't have parameter %d", int(id));
  return -1;
}

int status_none(void*) {
  printk("TSRA_YUVIMG didn't implement status()");
  return -1;
}

}  // namespace

int yuvimg_init(void) {
  if (g_cb.initialised) {
    printk("TSRA_YUVIMG: Already initialized");
    return 0;
  }
  std::memset(&g_cb, 0, sizeof g_cb);
  g_cb.active = 1;
  g_cb.mode = YUVIMG_NONE;
  g_cb.monitor = YUVIMG_NONE;
  const T_CFLG cf = {2, 0};
  const ER_ID f = acre_flg(&cf);
  g_cb.flag = int16_t(f > 0 ? f : 0);
  const T_CMTX cm = {TA_INHERIT, 0};
  const ER_ID m = acre_mtx(&cm);
  if (m <= 0) {
    printk("TSRA_YUVIMG can't create mutex");
    return -1;
  }
  g_cb.mutex = int16_t(m);
  platform_flag_clear();
  g_cb.initialised = 1;
  return 0;
}

int yuvimg_start(void) {
  if (g_cb.active == 0) g_cb.active = 1;
  return 0;
}

int yuvimg_stop(void) {
  if (g_cb.active == 1) g_cb.active = 0;
  return 0;
}

int yuvimg_cmd(uint32_t code, mw_arg, mw_arg param) {
  switch (code) {
    case YUVIMG_CMD_INIT_MODE: return init_mode(mw_ptr<const uint32_t>(param));
    case YUVIMG_CMD_ATTACH: return attach(uint32_t(param));
    case YUVIMG_CMD_MONITOR: {
      lock();
      const uint32_t mon = g_cb.monitor;
      unlock();
      if (param == 0) {
        monitor(mon, YUVMON_INVALIDATE);
        lock();
        g_cb.mode = YUVIMG_NONE;
        unlock();
      } else if (param == 2) {
        monitor(mon, YUVMON_VALIDATE);
      }
      return 0;
    }
    case YUVIMG_CMD_CLEAR_MODE:
      lock();
      g_cb.mode = YUVIMG_NONE;
      unlock();
      return 0;
    case YUVIMG_CMD_GET_MODE:
    case YUVIMG_CMD_GET_PARAM: {
      auto* out = mw_ptr<uint32_t>(param);
      if (!out) return -1;
      lock();
      *out = code == YUVIMG_CMD_GET_MODE ? g_cb.mode : g_cb.param;
      unlock();
      return 0;
    }
    case YUVIMG_CMD_GET_INFO: {
      auto* info = mw_ptr<YUVIMG_INFO>(param);
      return info ? fill_info(info) : -1;
    }
    default: printk("TSRA_YUVIMG: unknown command %X", unsigned(code)); return -1;
  }
}

const MW_MODULE yuvimg_module = {yuvimg_init, yuvimg_start, yuvimg_stop, param_none,
                                 param_none,  yuvimg_cmd,   status_none};

const YUVIMG_CB* yuvimg_state(void) { return &g_cb; }
void yuvimg_reset(void) { std::memset(&g_cb, 0, sizeof g_cb); }
