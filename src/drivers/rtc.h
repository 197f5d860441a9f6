/*
 * RTC and calendar time.
 *
 * The calendar comes from the seconds counter of the power controller
 * (0xd900d020-0xd900d040), battery-backed. The counter keeps bits 0-29 and
 * the driver adds bit 30, so the power-controller mode ("pwc") keeps times
 * from 2^30 to 2^31 - 1 seconds after 1970 (10 January 2004 13:37:04 to
 * 19 January 2038 03:14:07). In flash mode (kernel command line rtc=flash)
 * the difference between the true time and the counter is kept in the
 * NAND partition table, which reaches the whole range of the conversions.
 *
 * A cached broken-down time, advanced from the kernel clock, answers
 * sys_get_time; the RTC is read again at least once an hour.
 *
 * Conversions cover 1 January 1970 to 7 February 2106 06:28:15 (32-bit
 * unsigned seconds); RTC_TIME_INVALID stands for a time outside.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RTC_TIME_INVALID 0xffffffffu
#define RTC_MIN_SECONDS 0x40000000u /* the counter's range in pwc mode */
#define RTC_MAX_SECONDS 0x7fffffffu
#define TM_FORMAT_SIZE 32u /* buffer of tm_format_r and seconds_format_r */

/* Broken-down calendar time. */
typedef struct tm_rec {
  int32_t tm_sec;   /* 0-59 */
  int32_t tm_min;   /* 0-59 */
  int32_t tm_hour;  /* 0-23 */
  int32_t tm_mday;  /* 1-31 */
  int32_t tm_mon;   /* 0-11 */
  int32_t tm_year;  /* full year, e.g. 2012 */
  int32_t tm_wday;  /* 0 Sunday */
  int32_t tm_yday;  /* 0-365 */
  int32_t tm_spare; /* not set by the conversions */
} TM;

/* ---- hardware level (task context: they wait between strobes) ---- */
void rtc_mode_init(void);

/* Flash mode keeps its offset in the boot medium's partition table, read
 * and written whole (RTC_PTB_SIZE bytes) through the two calls the firmware
 * partitions hand over at start-up (each 0 or a negative error). Until
 * they are given, reads and writes of the table fail with -1. */
#define RTC_PTB_SIZE 4096u
typedef struct rtc_ptb_ops {
  int (*get)(uint8_t* buf);
  int (*set)(const uint8_t* buf);
} rtc_ptb_ops;
void rtc_set_ptb_ops(const rtc_ptb_ops* ops);
int rtc_flash_mode(void);
/* 0; -1 for NULL, a time the conversions cannot express, or in pwc mode a
 * time outside the counter's range (2004-01-10 13:37:04 .. 2038-01-19
 * 03:14:07: it could not be read back); flash mode: the partition table's
 * error after "rtc: ptb read failed (%d)!" / "rtc: ptb write failed (%d)!". */
int rtc_set_time(const TM* tm);
int __rtc_get_time(TM* tm);
/* -1 for NULL or an alarm earlier than now ("SET ALARM TIME FAILED!!"). */
int rtc_set_alarm(const TM* tm);
/* -1 for NULL or no alarm pending ("NOT SET ALARM TIME!!"). */
int rtc_get_alarm(TM* tm);
int rtc_pwc_status(void);
uint32_t rtc_reg_bits(uint32_t block);

/* ---- system level (task context, under the time mutex) ---- */
int sys_time_init(void);
int sys_set_time(const TM* tm);
int sys_get_time(TM* tm);
int sys_set_alarm(const TM* tm);
int sys_get_alarm(TM* tm);
/* Disarms the wake-up alarm (the counter keeps its value). */
void sys_clr_alarm(void);
int sys_rewrite_rtc(void);
int sys_rtc_status(void);

/* ---- conversions (any context) ---- */
uint32_t time_to_seconds(const TM* tm);
void seconds_to_tm(uint32_t seconds, int32_t offset, TM* tm);
TM* seconds_to_tm_r(uint32_t seconds, TM* tm);
TM* seconds_to_tm_static(uint32_t seconds);
/* The static record of *seconds (overwritten by the next call); NULL for
 * a NULL argument. */
TM* seconds_to_time(const uint32_t* seconds);
/* "Www Mmm dd hh:mm:ss yyyy" into buffer (TM_FORMAT_SIZE bytes); NULL for
 * NULL arguments. */
char* tm_format_r(const TM* tm, char* buffer);
char* tm_format(const TM* tm);
char* seconds_format_r(uint32_t seconds, char* buffer);
char* seconds_format(uint32_t seconds);
int rtc_tm_check(const TM* tm);
int day_of_week(int32_t year, int32_t month, int32_t day);
uint32_t bin_to_bcd(uint32_t value);

/* Static state back to that of a fresh boot. */
void rtc_reset_state(void);

#ifdef __cplusplus
}
#endif
