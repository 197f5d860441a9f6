// RTC and calendar time.
#include "src/drivers/rtc.h"

#include <stdio.h>
#include "src/arch/soc_map.h"
#include <string.h>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/base/printk.h"
#include "src/base/cmdline.h"

namespace {

constexpr uint32_t kSetup0 = SOC_PWC_BASE + 0x20u, kSetup1 = SOC_PWC_BASE + 0x24u, kSetup2 = SOC_PWC_BASE + 0x28u;
constexpr uint32_t kAlarm = SOC_PWC_BASE + 0x2cu;
constexpr uint32_t kLoad = SOC_PWC_BASE + 0x30u;
constexpr uint32_t kCounter = SOC_PWC_BASE + 0x34u;
constexpr uint32_t kProgAlarm = SOC_PWC_BASE + 0x38u;
constexpr uint32_t kStatus = SOC_PWC_BASE + 0x3cu;
constexpr uint32_t kStrobe = SOC_PWC_BASE + 0x40u;
constexpr uint32_t kSecMask = 0x3fffffffu;
constexpr uint32_t kAlarmOn = 0x80000000u;
constexpr uint32_t kPtbOffLo = 0x7a2, kPtbOffHi = 0x82e;
constexpr uint64_t kHourMs = 3600000u;

constexpr int32_t kDaysBefore[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};
constexpr const char* kDayName[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonName[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct RtcState {
  bool flash;
  bool offset_cached;
  int32_t offset;
  ID mutex;
  TM cache;
  uint64_t stamp_ms;
  bool valid;
  TM static_tm;
  char static_buf[TM_FORMAT_SIZE];
} g_rtc;

bool leap(int32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Days from 1 January 1970 to the given date (month 0-11, day 1-31).
int64_t days_from_epoch(int64_t y, int32_t mon, int32_t mday) {
  // Whole years by the 400-year cycle, counted from 1 March of year 0.
  int64_t yy = y;
  int64_t m = mon + 1;  // 1-12
  if (m <= 2) --yy;
  const int64_t era = (yy >= 0 ? yy : yy - 399) / 400;
  const int64_t yoe = yy - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + mday - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

const rtc_ptb_ops* g_ptb_ops = nullptr;

int ptb_get(uint8_t* buf) { return g_ptb_ops != nullptr && g_ptb_ops->get != nullptr ? g_ptb_ops->get(buf) : -1; }
int ptb_set(const uint8_t* buf) { return g_ptb_ops != nullptr && g_ptb_ops->set != nullptr ? g_ptb_ops->set(buf) : -1; }

void strobe(RELTIM hold_ms) {
  reg_write32(kStrobe, 1);
  dly_tsk(hold_ms);
  reg_write32(kStrobe, 0);
  dly_tsk(1);
}

uint32_t counter_seconds() { return (reg_read32(kCounter) & kSecMask) | RTC_MIN_SECONDS; }

int read_offset(int32_t* out) {
  if (g_rtc.offset_cached) {
    *out = g_rtc.offset;
    return 0;
  }
  static uint8_t ptb[RTC_PTB_SIZE];
  const int r = ptb_get(ptb);
  if (r < 0) {
    printk("rtc: ptb read failed (%d)!", r);
    return r;
  }
  const uint32_t v = ptb[kPtbOffLo] | (ptb[kPtbOffLo + 1] << 8) | (ptb[kPtbOffHi] << 16) |
                     (static_cast<uint32_t>(ptb[kPtbOffHi + 1]) << 24);
  g_rtc.offset = static_cast<int32_t>(v);
  g_rtc.offset_cached = true;
  *out = g_rtc.offset;
  return 0;
}

// The calendar seconds now (counter plus the flash-mode offset).
int now_seconds(uint32_t* out) {
  uint32_t s = counter_seconds();
  if (g_rtc.flash) {
    int32_t off = 0;
    const int r = read_offset(&off);
    if (r < 0) return r;
    s = static_cast<uint32_t>(s + static_cast<uint32_t>(off));
  }
  *out = s;
  return 0;
}

uint64_t kernel_ms() {
  SYSTIM t{};
  get_tim(&t);
  return (static_cast<uint64_t>(t.utime) << 32) | t.ltime;
}

void lock() {
  if (g_rtc.mutex) loc_mtx(g_rtc.mutex);
}
void unlock() {
  if (g_rtc.mutex) unl_mtx(g_rtc.mutex);
}

// Reads the RTC into the cache (mutex held).
int refresh_cache_() {
  TM t;
  const int r = __rtc_get_time(&t);
  if (r != 0) {
    g_rtc.valid = false;
    printk("__rtc_get_time failed (%d)", r);
    return r;
  }
  g_rtc.cache = t;
  g_rtc.stamp_ms = kernel_ms();
  g_rtc.valid = true;
  return 0;
}

int set_time_(const TM* tm) {
  const int r = rtc_set_time(tm);
  if (r != 0) {
    printk("rtc_set_time failed (%d)", r);
    return r;
  }
  return refresh_cache_();
}

}  // namespace

extern "C" {

// ---- conversions ----

uint32_t time_to_seconds(const TM* tm) {
  if (!tm || tm->tm_mon < 0 || tm->tm_mon > 11 || tm->tm_year < 1970) return RTC_TIME_INVALID;
  const int64_t days =
      days_from_epoch(tm->tm_year, 0, 1) + kDaysBefore[leap(tm->tm_year) ? 1 : 0][tm->tm_mon] + tm->tm_mday - 1;
  const int64_t s = days * 86400 + int64_t{tm->tm_hour} * 3600 + int64_t{tm->tm_min} * 60 + tm->tm_sec;
  if (s < 0 || s >= int64_t{RTC_TIME_INVALID}) return RTC_TIME_INVALID;
  return static_cast<uint32_t>(s);
}

void seconds_to_tm(uint32_t seconds, int32_t offset, TM* tm) {
  if (!tm) return;
  int64_t days = seconds / 86400;
  int64_t rem = int64_t{seconds % 86400} + offset;
  days += rem / 86400;
  rem %= 86400;
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  tm->tm_hour = static_cast<int32_t>(rem / 3600);
  tm->tm_min = static_cast<int32_t>(rem % 3600 / 60);
  tm->tm_sec = static_cast<int32_t>(rem % 60);
  tm->tm_wday = static_cast<int32_t>(((days + 4) % 7 + 7) % 7);
  // Civil date from the day count (Gregorian, eras of 400 years from 1 March 0000).
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  tm->tm_year = static_cast<int32_t>(y);
  tm->tm_mon = static_cast<int32_t>(m - 1);
  tm->tm_mday = static_cast<int32_t>(d);
  tm->tm_yday = kDaysBefore[leap(tm->tm_year) ? 1 : 0][tm->tm_mon] + tm->tm_mday - 1;
}

TM* seconds_to_tm_r(uint32_t seconds, TM* tm) {
  if (!tm) return nullptr;
  seconds_to_tm(seconds, 0, tm);
  return tm;
}

TM* seconds_to_tm_static(uint32_t seconds) { return seconds_to_tm_r(seconds, &g_rtc.static_tm); }

TM* seconds_to_time(const uint32_t* seconds) { return seconds ? seconds_to_tm_static(*seconds) : nullptr; }

char* tm_format_r(const TM* tm, char* buffer) {
  if (!tm || !buffer) return nullptr;
  const char* day = tm->tm_wday >= 0 && tm->tm_wday < 7 ? kDayName[tm->tm_wday] : "???";
  const char* mon = tm->tm_mon >= 0 && tm->tm_mon < 12 ? kMonName[tm->tm_mon] : "???";
  snprintf(buffer, TM_FORMAT_SIZE, "%3s %3s %02d %02d:%02d:%02d %04d", day, mon, static_cast<int>(tm->tm_mday),
           static_cast<int>(tm->tm_hour), static_cast<int>(tm->tm_min), static_cast<int>(tm->tm_sec),
           static_cast<int>(tm->tm_year));
  return buffer;
}

char* tm_format(const TM* tm) { return tm_format_r(tm, g_rtc.static_buf); }

char* seconds_format_r(uint32_t seconds, char* buffer) {
  if (!buffer) return nullptr;
  TM t;
  seconds_to_tm(seconds, 0, &t);
  return tm_format_r(&t, buffer);
}

char* seconds_format(uint32_t seconds) { return seconds_format_r(seconds, g_rtc.static_buf); }

int rtc_tm_check(const TM* tm) {
  if (!tm) return -1;
  if (tm->tm_year < 2000 || tm->tm_year > 2099 || tm->tm_mon < 0 || tm->tm_mon > 11) return -1;
  if (tm->tm_hour < 0 || tm->tm_hour >= 24 || tm->tm_min < 0 || tm->tm_min >= 60 || tm->tm_sec < 0 || tm->tm_sec >= 60)
    return -1;
  const int32_t* db = kDaysBefore[leap(tm->tm_year) ? 1 : 0];
  const int32_t days_in_month = db[tm->tm_mon + 1] - db[tm->tm_mon];
  if (tm->tm_mday < 1 || tm->tm_mday > days_in_month) return -1;
  return 0;
}

int day_of_week(int32_t year, int32_t month, int32_t day) {
  if (month < 0 || month > 11) return -1;
  const int64_t days = days_from_epoch(year, month, day);
  return static_cast<int>(((days + 4) % 7 + 7) % 7);
}

uint32_t bin_to_bcd(uint32_t value) {
  value %= 100;
  return ((value / 10) << 4) | (value % 10);
}

// ---- hardware level ----

void rtc_set_ptb_ops(const rtc_ptb_ops* ops) { g_ptb_ops = ops; }

void rtc_mode_init(void) {
  g_rtc.flash = cmdline_has_value("rtc", "flash") != 0;
  printk("%s", g_rtc.flash ? "rtc in flash mode" : "rtc in pwc mode");
}

int rtc_flash_mode(void) { return g_rtc.flash ? 1 : 0; }

int rtc_set_time(const TM* tm) {
  if (!tm) return -1;
  const uint32_t seconds = time_to_seconds(tm);
  if (seconds == RTC_TIME_INVALID) return -1;
  // The counter keeps bits 0-29 and reads back with bit 30 set: in pwc mode
  // a time outside that range would read back decades away.
  if (!g_rtc.flash && (seconds < RTC_MIN_SECONDS || seconds > RTC_MAX_SECONDS)) return -1;
  reg_write32(kSetup0, 10);
  reg_write32(kSetup1, 10);
  reg_write32(kSetup2, 10);
  reg_write32(kLoad, 0);
  strobe(1);
  reg_write32(kLoad, seconds & kSecMask);
  strobe(3);
  if (g_rtc.flash) {
    static uint8_t ptb[RTC_PTB_SIZE];
    int r = ptb_get(ptb);
    if (r < 0) {
      printk("rtc: ptb read failed (%d)!", r);
      return r;
    }
    const uint32_t off = seconds - counter_seconds();
    ptb[kPtbOffLo] = static_cast<uint8_t>(off);
    ptb[kPtbOffLo + 1] = static_cast<uint8_t>(off >> 8);
    ptb[kPtbOffHi] = static_cast<uint8_t>(off >> 16);
    ptb[kPtbOffHi + 1] = static_cast<uint8_t>(off >> 24);
    r = ptb_set(ptb);
    if (r < 0) {
      printk("rtc: ptb write failed (%d)!", r);
      return r;
    }
    g_rtc.offset = static_cast<int32_t>(off);
    g_rtc.offset_cached = true;
  }
  return 0;
}

int __rtc_get_time(TM* tm) {
  if (!tm) return -1;
  uint32_t s = 0;
  const int r = now_seconds(&s);
  if (r < 0) return r;
  seconds_to_tm(s, 0, tm);
  return 0;
}

int rtc_set_alarm(const TM* tm) {
  if (!tm) return -1;
  const uint32_t alarm = time_to_seconds(tm);
  uint32_t now = 0;
  if (now_seconds(&now) < 0 || alarm == RTC_TIME_INVALID || alarm < now) {
    printk("SET ALARM TIME FAILED!!");
    return -1;
  }
  // The alarm compares with the counter, which lags the calendar by the
  // flash-mode offset.
  const uint32_t alarm_counter = alarm - (now - counter_seconds());
  const uint32_t counter = counter_seconds();
  reg_write32(kSetup0, 10);
  reg_write32(kSetup1, 10);
  reg_write32(kSetup2, 10);
  reg_write32(kAlarm, 0);
  reg_write32(kLoad, 0);
  strobe(1);
  reg_write32(kAlarm, alarm_counter & kSecMask);
  reg_write32(kLoad, (counter & kSecMask) | kAlarmOn);
  strobe(3);
  return 0;
}

int rtc_get_alarm(TM* tm) {
  if (!tm) return -1;
  const uint32_t counter = reg_read32(kCounter);
  const uint32_t alarm = (reg_read32(kProgAlarm) & kSecMask) | RTC_MIN_SECONDS;
  const uint32_t now_counter = (counter & kSecMask) | RTC_MIN_SECONDS;
  if (alarm < now_counter || !(counter & kAlarmOn)) {
    printk("NOT SET ALARM TIME!!");
    return -1;
  }
  uint32_t now = 0;
  if (now_seconds(&now) < 0) return -1;
  seconds_to_tm(alarm + (now - now_counter), 0, tm);
  return 0;
}

int rtc_pwc_status(void) { return (reg_read32(kStatus) & 2u) ? 1 : 0; }

uint32_t rtc_reg_bits(uint32_t block) { return reg_read32(block + 0x7c) & 7u; }

// ---- system level ----

int sys_time_init(void) {
  memset(&g_rtc.cache, 0, sizeof g_rtc.cache);
  g_rtc.valid = false;
  const T_CMTX cmtx{TA_INHERIT, 0};
  const ER_ID id = acre_mtx(&cmtx);
  g_rtc.mutex = id > 0 ? id : 0;
  rtc_mode_init();
  TM t;
  sys_get_time(&t);
  lock();
  const int r = rtc_set_time(&t);
  if (r != 0) printk("rtc_set_time failed (%d)", r);
  refresh_cache_();
  unlock();
  return 0;
}

int sys_set_time(const TM* tm) {
  lock();
  const int r = set_time_(tm);
  unlock();
  return r;
}

int sys_get_time(TM* tm) {
  if (!tm) return -1;
  lock();
  *tm = g_rtc.cache;
  const uint64_t now = kernel_ms();
  const uint64_t elapsed = now >= g_rtc.stamp_ms ? now - g_rtc.stamp_ms : ~uint64_t{0};
  int r = 0;
  if (g_rtc.valid && elapsed <= kHourMs) {
    const int32_t secs = static_cast<int32_t>(elapsed / 1000);
    tm->tm_sec += secs % 60;
    tm->tm_min += secs / 60;
    // Carry as often as needed: a full hour of elapsed time adds 60 minutes.
    while (tm->tm_sec >= 60) {
      tm->tm_sec -= 60;
      ++tm->tm_min;
    }
    while (tm->tm_min >= 60) {
      tm->tm_min -= 60;
      ++tm->tm_hour;
    }
    if (tm->tm_hour >= 24) {
      r = refresh_cache_();
      *tm = g_rtc.cache;
    } else {
      tm->tm_wday = day_of_week(tm->tm_year, tm->tm_mon, tm->tm_mday);
    }
  } else {
    r = refresh_cache_();
    *tm = g_rtc.cache;
  }
  unlock();
  return r;
}

int sys_set_alarm(const TM* tm) {
  lock();
  const int r = rtc_set_alarm(tm);
  unlock();
  if (r != 0) printk("rtc_set_alarm failed (%d)", r);
  return r;
}

int sys_get_alarm(TM* tm) {
  lock();
  const int r = rtc_get_alarm(tm);
  unlock();
  if (r != 0) printk("rtc_get_alarm failed (%d)", r);
  return r;
}

void sys_clr_alarm(void) {
  lock();
  // The counter loaded again as it stands, without the alarm-enable bit.
  const uint32_t counter = counter_seconds();
  reg_write32(kSetup0, 10);
  reg_write32(kSetup1, 10);
  reg_write32(kSetup2, 10);
  reg_write32(kAlarm, 0);
  reg_write32(kLoad, counter & kSecMask);
  strobe(3);
  unlock();
}

int sys_rewrite_rtc(void) {
  TM t;
  int r = sys_get_time(&t);
  if (r != 0) return r;
  return sys_set_time(&t);
}

int sys_rtc_status(void) { return rtc_pwc_status(); }

void rtc_reset_state(void) { memset(&g_rtc, 0, sizeof g_rtc); }

}  // extern "C"
