// Start-of-frame timing (see sof.h).
#include "src/devices/sof.h"

#include <stdarg.h>
#include <stdio.h>

#include "src/base/printk.h"
#include "src/devices/sensor.h"

namespace {

volatile uint32_t g_vin_time = 0;

constexpr sof_config kUnset = {SOF_UNSET, SOF_UNSET, SOF_UNSET, SOF_UNSET, SOF_UNSET, SOF_UNSET,
                               SOF_UNSET, SOF_UNSET, SOF_UNSET, SOF_UNSET, SOF_UNSET, SOF_UNSET};

uint32_t now_ms() {
  SYSTIM t{};
  get_tim(&t);
  return static_cast<uint32_t>(t.ltime);
}

uint32_t lines_ms(uint32_t lines, uint32_t row_ns) {
  return static_cast<uint32_t>(static_cast<uint64_t>(lines) * row_ns / 1000000u);
}

void sof_alarm(VP_INT) { sof_printf("SOF event arrives @ %d", static_cast<int>(now_ms())); }

}  // namespace

extern "C" {

sof_config sof_cfg = kUnset;
sof_state sof_st;

int sof_init(void) {
  sof_cfg = kUnset;
  sof_st = sof_state{};
  const T_CALM calm{TA_HLNG, 0, reinterpret_cast<FP>(&sof_alarm)};
  const ER_ID alm = acre_alm(&calm);
  const T_CFLG cflg{TA_WMUL, 0};
  const ER_ID flg = acre_flg(&cflg);
  if (alm <= 0 || flg <= 0) return -1;
  sof_st.alarm = static_cast<ID>(alm);
  sof_st.flag = static_cast<ID>(flg);
  return 0;
}

int sof_set_debug(uint32_t count) {
  sof_st.debug_lines = count;
  return 0;
}

int sof_set_offset(uint32_t ms) {
  sof_cfg.offset1 = ms;
  return 0;
}

int sof_set_offset2(uint32_t ms) {
  sof_cfg.offset2 = ms;
  return 0;
}

int sof_set_mode(uint32_t mode) {
  sof_st.mode = mode;
  sof_st.mode1_refused = 0;
  return 0;
}

int sof_get_mode(uint32_t* mode) {
  if (mode) *mode = sof_st.mode;
  return 0;
}

int sof_signal(void) { return set_flg(sof_st.flag, 1) == E_OK ? 0 : -1; }
int sof_clear(void) { return clr_flg(sof_st.flag, ~static_cast<FLGPTN>(1)) == E_OK ? 0 : -1; }

int sof_wait(void) {
  FLGPTN p = 0;
  return wai_flg(sof_st.flag, 1, TWF_ORW, &p) == E_OK ? 0 : -1;
}

int sof_get_delay(uint32_t* out) {
  sensor_frame_timing ft{};
  if (sensor_get_frame_timing(&ft) < 0) return -1;
  if (ft.frame_length != sof_cfg.m0_frame_length || ft.info.out_h != sof_cfg.m0_out_h ||
      ft.row_time_ns != sof_cfg.m0_row_time) {
    sof_cfg.m0_frame_length = ft.frame_length;
    sof_cfg.m0_out_h = ft.info.out_h;
    sof_cfg.m0_row_time = ft.row_time_ns;
    sof_st.delay = ft.frame_length > ft.info.out_h ? lines_ms(ft.frame_length - ft.info.out_h, ft.row_time_ns) : 0;
  }
  if (out) *out = sof_st.delay;
  return 0;
}

int sof_get_sensor_timing(uint32_t* out3) {
  sensor_frame_timing ft{};
  sensor_frame_timing* p = &ft;
  if (sensor_cmd(0x00090001u, reinterpret_cast<uintptr_t>(&p), 0) < 0) return -1;
  const uint32_t fl = ft.frame_length, oh = ft.info.out_h, yo = ft.info.cap_y, ch = ft.info.cap_h, rt = ft.row_time_ns;
  if (fl != sof_cfg.m1_frame_length || oh != sof_cfg.m1_out_h || yo != sof_cfg.m1_y_off || ch != sof_cfg.m1_cap_h ||
      rt != sof_cfg.m1_row_time) {
    sof_cfg.m1_frame_length = fl;
    sof_cfg.m1_out_h = oh;
    sof_cfg.m1_y_off = yo;
    sof_cfg.m1_cap_h = ch;
    sof_cfg.m1_row_time = rt;
    sof_st.t[0] = oh > yo + ch ? lines_ms(oh - yo - ch, rt) : 0;
    sof_st.t[1] = fl > oh ? lines_ms(fl - oh, rt) : 0;
    sof_st.t[2] = lines_ms(yo, rt);
  }
  if (out3) {
    for (int i = 0; i < 3; ++i) out3[i] = sof_st.t[i];
  }
  return 0;
}

void sof_set_vin_time(uint32_t ms) { g_vin_time = ms; }
uint32_t sof_vin_time(void) { return g_vin_time; }

int sof_schedule(void) {
  const uint32_t v = g_vin_time;
  if (sof_st.mode == 0) {
    uint32_t d = 0;
    if (sof_get_delay(&d) < 0) return 0;
    sof_cfg.target = sof_cfg.offset1 != SOF_UNSET ? v + sof_cfg.offset1 : v + d + 1;
  } else if (sof_st.mode == 1) {
    if (sof_st.mode1_refused) return 0;
    uint32_t t[3];
    if (sof_get_sensor_timing(t) < 0) {
      // The sensor does not supply this timing: say so once, not at every
      // frame, and schedule nothing until the mode is set again.
      printk("[IA2-SOF] the sensor has no start-of-frame timing: mode 1 schedules nothing");
      sof_st.mode1_refused = 1;
      return 0;
    }
    sof_cfg.target = sof_cfg.offset1 != SOF_UNSET ? v + sof_cfg.offset1 : v + t[0] + t[1] + 1;
    sof_cfg.target2 = sof_cfg.offset2 != SOF_UNSET ? v + sof_cfg.offset2 : sof_cfg.target + t[2] + 1;
  } else {
    sof_printf("Unknown sof operation mode");
    return 0;
  }
  sta_alm(sof_st.alarm, sof_cfg.target - v);
  return 0;
}

int iav_wait_vin_vdsp(uint32_t vdsp_time) {
  uint32_t n = 0;
  // A video input that has stopped never records a newer event: wait for
  // it a bounded time only.
  while (static_cast<int32_t>(vdsp_time - g_vin_time) > 8) {
    if (n >= SOF_VIN_WAIT_MAX_MS) {
      printk("[IA2-SOF] no Vin event for %d ms", static_cast<int>(n));
      return -1;
    }
    dly_tsk(1);
    ++n;
  }
  const uint32_t v = g_vin_time;
  sof_printf("Delay %d ms to wait Vin event", static_cast<int>(n));
  const int32_t diff = static_cast<int32_t>(vdsp_time - v);
  sof_printf("vdsp_time = %d, vin_time = %d, sof_time=%d, diff1=%d", static_cast<int>(vdsp_time), static_cast<int>(v),
             static_cast<int>(sof_cfg.target), static_cast<int>(diff));
  if (diff >= 6) sof_printf("VDSP comes too late after Vin %d ms", static_cast<int>(diff));
  if (sof_cfg.target != SOF_UNSET && static_cast<int32_t>(sof_cfg.target - vdsp_time) > 0) {
    const uint32_t d = sof_cfg.target - vdsp_time;
    sof_printf("Delay %d ms to wait SOF event", static_cast<int>(d));
    dly_tsk(d);
  }
  return 0;
}

int sof_wait_s3d(void) {
  if (sof_st.mode != 1) return -1;
  const uint32_t now = now_ms();
  if (sof_cfg.target2 != SOF_UNSET && static_cast<int32_t>(sof_cfg.target2 - now) > 0) {
    sof_printf("Delay %d ms to wait SOF event (s3d)", static_cast<int>(sof_cfg.target2 - now));
    dly_tsk(sof_cfg.target2 - now);
  }
  return 0;
}

int sof_printf(const char* fmt, ...) {
  if (sof_st.debug_lines == 0) return 0;
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  --sof_st.debug_lines;
  return printk("[IA2-SOF] %s", buf);
}

}  // extern "C"
