// RTC and calendar time: conversions against date(1), the counter across a
// power cycle, the hourly cache, alarms, flash mode.
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "src/arch/arch.h"
#include "src/base/cmdline.h"
#include "src/drivers/rtc.h"
#include "tests/drivers/board_rig.h"
#include "tests/support/param_name.h"

using boardtest::session;

// The partition table of the boot medium, for flash mode, handed to the
// clock as the firmware partitions hand theirs over at start-up.
namespace {
// Lives outside the simulated board, so its content carries over from one boot to the next, as the
// medium's would.
std::array<uint8_t, 4096> g_ptb{};
int g_ptb_reads = 0, g_ptb_writes = 0;
// While set, reads answer -7 and writes -8. The two differ so that a test can tell which of them
// the driver met first.
bool g_ptb_fail = false;
}  // namespace
namespace {
int ptb_get(uint8_t* buf) {
  ++g_ptb_reads;
  if (g_ptb_fail) return -7;
  std::memcpy(buf, g_ptb.data(), g_ptb.size());
  return 0;
}
int ptb_set(const uint8_t* buf) {
  ++g_ptb_writes;
  if (g_ptb_fail) return -8;
  std::memcpy(g_ptb.data(), buf, g_ptb.size());
  return 0;
}
// The read function comes first, the write function second; the driver holds a pointer to this
// table, passed anew in each boot of the flash test.
const rtc_ptb_ops kPtbOps = {ptb_get, ptb_set};
}  // namespace

namespace {

// The cache tests sleep for about an hour of simulated time, up to 61 minutes, so they need a
// longer limit.
boardtest::Options long_run() {
  boardtest::Options o;
  o.limit = 3 * 3600 * sim::kSec;
  return o;
}

// date -u -d @s in the firmware's format, with the day of the year.
std::string date_of(uint32_t s, std::string* yday) {
  // The bar splits the text the driver must match from the day of the year. An empty result stands
  // for any failure along the way: no shell, no output or no bar.
  const std::string cmd = "date -u -d @" + std::to_string(s) + " '+%a %b %d %H:%M:%S %Y|%j' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return {};
  char buf[128] = {};
  const bool got = std::fgets(buf, sizeof buf, p) != nullptr;
  pclose(p);
  if (!got) return {};
  std::string out(buf);
  while (!out.empty() && (out.back() == '\n')) out.pop_back();
  const auto bar = out.find('|');
  if (bar == std::string::npos) return {};
  *yday = out.substr(bar + 1);
  return out.substr(0, bar);
}

// The year is the full calendar year and the month counts from 0, so tm_of(2012, 1, 22, ...) is 22
// February 2012. The weekday and the day of the year stay 0.
TM tm_of(int year, int mon, int mday, int hour, int min, int sec) {
  TM t{};
  t.tm_year = year;
  t.tm_mon = mon;
  t.tm_mday = mday;
  t.tm_hour = hour;
  t.tm_min = min;
  t.tm_sec = sec;
  return t;
}

// Builds a boot tag list in simulated memory and has the command line captured from it. The
// clock's mode comes from this text, so the call must come before sys_time_init or rtc_mode_init.
void set_cmdline(const char* text) {
  const uint32_t at = 0xc3f00000u;
  uint8_t* p = static_cast<uint8_t*>(dram_ptr(at));
  const uint32_t n = static_cast<uint32_t>(std::strlen(text));
  // Two tag headers of two words each, stored below with the least significant byte first; the
  // text follows at byte 16, and its terminator is copied too (n + 1 bytes).
  const uint32_t w[4] = {2, BOOT_TAG_CORE, n + 4, BOOT_TAG_CMDLINE};
  for (int i = 0; i < 4; ++i)
    for (int b = 0; b < 4; ++b) p[4 * i + b] = static_cast<uint8_t>(w[i] >> (8 * b));
  std::memcpy(p + 16, text, n + 1);
  boot_tag_list = at;
  // The reset comes before the capture so that the text of an earlier call does not remain in
  // force.
  cmdline_reset();
  cmdline_capture();
}

}  // namespace

// ---- conversions ----------------------------------------------------------------------------

class RtcConversion : public ::testing::TestWithParam<uint32_t> {};

TEST_P(RtcConversion, AgreesWithDate) {
  const uint32_t s = GetParam();
  std::string yday;
  const std::string want = date_of(s, &yday);
  ASSERT_FALSE(want.empty()) << "date(1) from GNU coreutils is needed for this test and did not answer";
  TM t{};
  ASSERT_EQ(seconds_to_tm_r(s, &t), &t);
  char buf[TM_FORMAT_SIZE];
  EXPECT_EQ(std::string(tm_format_r(&t, buf)), want) << s;
  // tm_yday counts from 0 and date's %j from 1: for 29 February 2000, date prints 060 and the
  // record must hold 59.
  EXPECT_EQ(t.tm_yday + 1, std::stoi(yday)) << s;
  EXPECT_EQ(time_to_seconds(&t), s);
  EXPECT_EQ(day_of_week(t.tm_year, t.tm_mon, t.tm_mday), t.tm_wday);
  EXPECT_EQ(std::string(seconds_format_r(s, buf)), want);
}

// The values sit on both sides of the places where a conversion can slip: leap days, 2^30 and
// 2^31, and the end of February 2100, which has no 29th: 4107456000 + 86400 is already 1 March.
// The last is 2^32 - 2; one second more is refused in ConversionEdges.
INSTANTIATE_TEST_SUITE_P(Rtc, RtcConversion,
                         ::testing::Values(0u, 59u, 86399u, 86400u, 68169599u /* 1972-02-29 23:59:59 */,
                                           951782400u /* 2000-02-29 */, 951868800u /* 2000-03-01 */, 1073741823u,
                                           1073741824u /* 2^30: 2004-01-10 13:37:04 */, 1078012800u /* 2004-02-29 */,
                                           1325376000u /* 2012-01-01 */, 1329905109u /* Wed Feb 22 10:05:09 2012 */,
                                           2147483647u /* 2038 */, 2147483648u, 2208988800u /* 2040-01-01 */,
                                           3976214400u /* 2096-01-01 */, 3981312000u /* 2096-02-29 */,
                                           4107456000u /* 2100-02-28 */, 4107542400u /* 2100-03-01 */,
                                           4294967294u /* 2106-02-07 06:28:14 */),
                         vtest::NumberName());

TEST(Rtc, ConversionEdges) {
  TM t = tm_of(2012, 1, 22, 10, 5, 9);
  // The formatter prints the weekday it finds in the record and does not work it out from the
  // date, so it must be set by hand here.
  t.tm_wday = 3;
  char buf[TM_FORMAT_SIZE];
  EXPECT_EQ(std::string(tm_format_r(&t, buf)), "Wed Feb 22 10:05:09 2012");
  EXPECT_EQ(std::strlen(buf), 24u);
  // A weekday or month outside its name table must print as question marks instead of reading
  // beyond the table; the other fields print as usual.
  t.tm_wday = 9;
  t.tm_mon = -1;
  EXPECT_EQ(std::string(tm_format_r(&t, buf)), "??? ??? 22 10:05:09 2012");
  EXPECT_EQ(tm_format_r(nullptr, buf), nullptr);
  EXPECT_EQ(seconds_to_tm_r(5, nullptr), nullptr);
  // A very long year is cut at the buffer, never written past it.
  t.tm_year = 2147483647;
  t.tm_mday = -2147483647;
  // The buffer is filled with non-zero bytes so that a missing terminator cannot be hidden by
  // zeros left from before.
  std::memset(buf, 'x', sizeof buf);
  tm_format_r(&t, buf);
  EXPECT_LT(std::strlen(buf), sizeof buf);
  // Outside the 32-bit range, or not a date at all.
  EXPECT_EQ(time_to_seconds(nullptr), RTC_TIME_INVALID);
  // This date is second 2^32 - 1, one past the last that converts; the next one tried is a second
  // before 1970.
  TM bad = tm_of(2106, 1, 7, 6, 28, 15);
  EXPECT_EQ(time_to_seconds(&bad), RTC_TIME_INVALID);
  bad = tm_of(1969, 11, 31, 23, 59, 59);
  EXPECT_EQ(time_to_seconds(&bad), RTC_TIME_INVALID);
  // Months run from 0 to 11, so 12 is one past December and must not be carried over into January
  // 2013.
  bad = tm_of(2012, 12, 1, 0, 0, 0);
  EXPECT_EQ(time_to_seconds(&bad), RTC_TIME_INVALID);
  // seconds_to_tm with an offset moves whole days.
  seconds_to_tm(1325376000u, -1, &t);
  EXPECT_EQ(std::string(tm_format_r(&t, buf)), "Sat Dec 31 23:59:59 2011");
  // Two days and five seconds on from 1 January: the date moves to the 3rd and the rest shows as
  // 00:00:05.
  seconds_to_tm(1325376000u, 86400 * 2 + 5, &t);
  EXPECT_EQ(std::string(tm_format_r(&t, buf)), "Tue Jan 03 00:00:05 2012");
  EXPECT_EQ(bin_to_bcd(59), 0x59u);
  // Two decimal digits fit, so the hundreds are dropped: 123 gives 2 and 3, or 0x23.
  EXPECT_EQ(bin_to_bcd(123), 0x23u);
  EXPECT_EQ(std::string(seconds_format(0)), "Thu Jan 01 00:00:00 1970");
  EXPECT_EQ(seconds_to_tm_static(86400)->tm_mday, 2);
  // The record of a count of seconds given by its address.
  EXPECT_EQ(seconds_to_time(nullptr), nullptr);
  // One second before the leap day begins: adding 1 would give 29 February 00:00:00.
  const uint32_t leap_day = 1330473599;  // 2012-02-28 23:59:59
  const TM* got = seconds_to_time(&leap_day);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->tm_year, 2012);
  EXPECT_EQ(got->tm_mon, 1);
  EXPECT_EQ(got->tm_mday, 28);
  EXPECT_EQ(got->tm_sec, 59);
  EXPECT_EQ(time_to_seconds(got), leap_day);
}

struct CheckCase {
  TM tm;
  int expect;
};

std::string case_name(const CheckCase& c) {
  return std::to_string(c.tm.tm_year + 1900) + "_" + std::to_string(c.tm.tm_mon + 1) + "_" +
         std::to_string(c.tm.tm_mday) + "_" + std::to_string(c.tm.tm_hour) + "_" + std::to_string(c.tm.tm_min) + "_" +
         std::to_string(c.tm.tm_sec);
}
VIREO_PARAM_PRINTER(CheckCase)
class RtcCheck : public ::testing::TestWithParam<CheckCase> {};
TEST_P(RtcCheck, Range) { EXPECT_EQ(rtc_tm_check(&GetParam().tm), GetParam().expect); }
// Months count from 0 here, so (2012, 3, 31) is 31 April. The February rows separate the leap
// rules: 2096 and 2000 have a 29th, 2001 and 2100 do not. 1999 is refused for its year alone, and
// the last rows each have one field just outside its range: hour 24, month 12, day 0.
INSTANTIATE_TEST_SUITE_P(
    Rtc, RtcCheck,
    ::testing::Values(CheckCase{tm_of(2100, 1, 29, 0, 0, 0), -1}, CheckCase{tm_of(2096, 1, 29, 0, 0, 0), 0},
                      CheckCase{tm_of(2000, 1, 29, 23, 59, 59), 0}, CheckCase{tm_of(2001, 1, 29, 0, 0, 0), -1},
                      CheckCase{tm_of(1999, 0, 1, 0, 0, 0), -1}, CheckCase{tm_of(2012, 3, 31, 0, 0, 0), -1},
                      CheckCase{tm_of(2012, 11, 31, 24, 0, 0), -1}, CheckCase{tm_of(2012, 12, 1, 0, 0, 0), -1},
                      CheckCase{tm_of(2012, 5, 0, 0, 0, 0), -1}),
    vtest::CaseName());

// ---- the counter ----------------------------------------------------------------------------

TEST(Rtc, SetTimeSurvivesAPowerCycle) {
  // The session outlives the single boots and with it the clock's counter; a new session would
  // start without the time set here.
  boardtest::Session s;
  char buf[TM_FORMAT_SIZE];
  s.boot([&] {
    ASSERT_EQ(sys_time_init(), 0);
    EXPECT_EQ(boardtest::log_count("rtc in pwc mode"), 1);
    const TM t = tm_of(2012, 0, 1, 0, 0, 0);
    EXPECT_EQ(time_to_seconds(&t), 1325376000u);
    ASSERT_EQ(sys_set_time(&t), 0);
    // The counter holds the low 30 bits of the time: 1325376000 - 2^30 = 251634176. Bit 30 is put
    // back on reading, which is why a counter of 0 reads as a date in 2004.
    EXPECT_EQ(session().pwc().rtc_seconds(), 1325376000u & 0x3fffffffu);
    TM r{};
    ASSERT_EQ(__rtc_get_time(&r), 0);
    EXPECT_EQ(std::string(tm_format_r(&r, buf)), "Sun Jan 01 00:00:00 2012");
    // Ten seconds pass before this boot ends, so the next one must read at least 1325376010; the
    // two seconds above that allow for the boot itself.
    dly_tsk(10000);
  });
  // The battery keeps the counter going while the camcorder is off and boots.
  s.boot([&] {
    ASSERT_EQ(sys_time_init(), 0);
    TM r{};
    ASSERT_EQ(sys_get_time(&r), 0);
    const uint32_t now = time_to_seconds(&r);
    EXPECT_GE(now, 1325376010u);
    EXPECT_LE(now, 1325376012u);
  });
  // The battery removed: the counter starts again from 0 (2004-01-10 13:37:04).
  s.pwc().remove_battery();
  s.boot([&] {
    // Has to be read before sys_time_init, which clears the status by writing the time back.
    EXPECT_EQ(rtc_pwc_status(), 1);
    TM r{};
    ASSERT_EQ(__rtc_get_time(&r), 0);
    EXPECT_EQ(std::string(tm_format_r(&r, buf)), "Sat Jan 10 13:37:04 2004");
    ASSERT_EQ(sys_time_init(), 0);  // writes the time back: status clears
    EXPECT_EQ(sys_rtc_status(), 0);
  });
}

TEST(Rtc, TimesTheCounterCannotKeepAreRefused) {
  boardtest::run([] {
    ASSERT_EQ(sys_time_init(), 0);
    const TM ok = tm_of(2020, 5, 15, 12, 0, 0);
    // A known good time, so that the year 2020 read after the refusals shows the counter was left
    // alone.
    ASSERT_EQ(sys_set_time(&ok), 0);
    // Before 2004-01-10 13:37:04 or after 2038-01-19 03:14:07 it would read
    // back decades away: refused, the counter untouched.
    for (const TM& t : {tm_of(2003, 11, 31, 0, 0, 0), tm_of(2004, 0, 10, 13, 37, 3), tm_of(2038, 0, 19, 3, 14, 8),
                        tm_of(2050, 0, 1, 0, 0, 0)}) {
      EXPECT_EQ(rtc_set_time(&t), -1);
      EXPECT_EQ(sys_set_time(&t), -1);
    }
    // Eight calls are refused but four lines appear: of the two calls made for each time, one logs
    // the failure.
    EXPECT_EQ(boardtest::log_count("rtc_set_time failed (-1)"), 4);
    TM r{};
    ASSERT_EQ(__rtc_get_time(&r), 0);
    EXPECT_EQ(r.tm_year, 2020);
    // The first second the counter can keep, 2^30, and a time 7 seconds below the last, 2^31 - 1.
    for (const TM& t : {tm_of(2004, 0, 10, 13, 37, 4), tm_of(2038, 0, 19, 3, 14, 0)}) {
      ASSERT_EQ(rtc_set_time(&t), 0);
      ASSERT_EQ(__rtc_get_time(&r), 0);
      EXPECT_EQ(time_to_seconds(&r), time_to_seconds(&t));
    }
    EXPECT_EQ(rtc_set_time(nullptr), -1);
    EXPECT_EQ(__rtc_get_time(nullptr), -1);
  });
}

TEST(Rtc, CacheServesAnHourThenReadsTheCounter) {
  boardtest::run(
      [] {
        ASSERT_EQ(sys_time_init(), 0);
        const TM t = tm_of(2012, 6, 1, 10, 0, 0);
        ASSERT_EQ(sys_set_time(&t), 0);
        // Move the counter behind the driver's back: only a re-read sees it.
        session().machine().poke(0x7000d030u, 4, time_to_seconds(&t) & 0x3fffffffu);
        dly_tsk(59 * 60 * 1000);
        // The counter jumps 100000 seconds ahead. The value is written first, then 0 and 1 to the
        // second register, in that order.
        session().machine().poke(0x7000d030u, 4, (time_to_seconds(&t) + 100000) & 0x3fffffffu);
        session().machine().poke(0x7000d040u, 4, 0);
        session().machine().poke(0x7000d040u, 4, 1);
        TM r{};
        ASSERT_EQ(sys_get_time(&r), 0);
        EXPECT_EQ(time_to_seconds(&r), time_to_seconds(&t) + 59 * 60);  // from the cache
        // Brings the time since sys_set_time to 61 minutes, past the cache's hour. The counter was
        // moved 2 minutes ago, so the new reading is the jump plus about 120 seconds.
        dly_tsk(2 * 60 * 1000);
        ASSERT_EQ(sys_get_time(&r), 0);
        EXPECT_GE(time_to_seconds(&r), time_to_seconds(&t) + 100000 + 119);  // re-read
        EXPECT_LE(time_to_seconds(&r), time_to_seconds(&t) + 100000 + 121);
      },
      long_run());
}

TEST(Rtc, FullHourOfElapsedTimeCarriesRight) {
  boardtest::run(
      [] {
        ASSERT_EQ(sys_time_init(), 0);
        // Seconds and minutes both carry: 10:59:59 plus 59:59 must come out as 11:59:58. 3599
        // seconds is the longest wait in whole seconds that stays below an hour.
        const TM t = tm_of(2012, 6, 1, 10, 59, 59);
        ASSERT_EQ(sys_set_time(&t), 0);
        dly_tsk(3599 * 1000);
        TM r{};
        ASSERT_EQ(sys_get_time(&r), 0);
        // Checks the fields apart from the total: a record with minute 60 could still add up to
        // the right number of seconds.
        EXPECT_EQ(rtc_tm_check(&r), 0) << r.tm_hour << ":" << r.tm_min << ":" << r.tm_sec;
        EXPECT_EQ(time_to_seconds(&r), time_to_seconds(&t) + 3599);
      },
      long_run());
}

// The cached time crosses midnight after 10 of the 20 seconds, so the date has to change too, and
// here it changes to a leap day.
TEST(Rtc, MidnightInTheCacheRereadsTheCounter) {
  boardtest::run([] {
    ASSERT_EQ(sys_time_init(), 0);
    const TM t = tm_of(2012, 1, 28, 23, 59, 50);
    ASSERT_EQ(sys_set_time(&t), 0);
    dly_tsk(20000);
    TM r{};
    ASSERT_EQ(sys_get_time(&r), 0);
    char buf[TM_FORMAT_SIZE];
    EXPECT_EQ(std::string(tm_format_r(&r, buf)), "Wed Feb 29 00:00:10 2012");
  });
}

TEST(Rtc, Alarms) {
  boardtest::run([] {
    ASSERT_EQ(sys_time_init(), 0);
    const TM t = tm_of(2015, 3, 1, 8, 0, 0);
    ASSERT_EQ(sys_set_time(&t), 0);
    TM r{};
    EXPECT_EQ(sys_get_alarm(&r), -1);
    EXPECT_EQ(boardtest::log_count("NOT SET ALARM TIME!!"), 1);
    // One second before the time just set: an alarm has to lie in the future.
    const TM past = tm_of(2015, 3, 1, 7, 59, 59);
    EXPECT_EQ(sys_set_alarm(&past), -1);
    EXPECT_EQ(boardtest::log_count("SET ALARM TIME FAILED!!"), 1);
    EXPECT_EQ(boardtest::log_count("rtc_set_alarm failed (-1)"), 1);
    const TM at = tm_of(2015, 3, 1, 9, 30, 0);
    ASSERT_EQ(sys_set_alarm(&at), 0);
    ASSERT_EQ(sys_get_alarm(&r), 0);
    EXPECT_EQ(time_to_seconds(&r), time_to_seconds(&at));
    // Setting the alarm keeps the time.
    ASSERT_EQ(__rtc_get_time(&r), 0);
    EXPECT_GE(time_to_seconds(&r), time_to_seconds(&t));
    EXPECT_LE(time_to_seconds(&r), time_to_seconds(&t) + 1);
    EXPECT_EQ(rtc_set_alarm(nullptr), -1);
    EXPECT_EQ(rtc_get_alarm(nullptr), -1);
    // Cleared, no alarm is pending and the time goes on.
    sys_clr_alarm();
    EXPECT_EQ(sys_get_alarm(&r), -1);
    // One line from the read before any alarm was set and one from the read just above; the
    // successful read between them logged nothing.
    EXPECT_EQ(boardtest::log_count("NOT SET ALARM TIME!!"), 2);
    ASSERT_EQ(__rtc_get_time(&r), 0);
    EXPECT_GE(time_to_seconds(&r), time_to_seconds(&t));
    EXPECT_LE(time_to_seconds(&r), time_to_seconds(&t) + 1);
  });
}

TEST(Rtc, FlashModeKeepsTheOffsetInThePartitionTable) {
  boardtest::Session s;
  // A table full of 0xff makes a stray write visible in the byte checked next to the offset.
  g_ptb.fill(0xff);
  g_ptb_reads = g_ptb_writes = 0;
  g_ptb_fail = false;
  s.boot([] {
    // The table access and the command line are both set before sys_time_init, and again in each
    // boot.
    rtc_set_ptb_ops(&kPtbOps);
    set_cmdline("console=ttyS0 rtc=flash");
    ASSERT_EQ(sys_time_init(), 0);
    EXPECT_EQ(boardtest::log_count("rtc in flash mode"), 1);
    EXPECT_EQ(rtc_flash_mode(), 1);
    // Beyond what the counter alone keeps.
    const TM t = tm_of(2050, 6, 4, 12, 0, 0);
    ASSERT_EQ(sys_set_time(&t), 0);
    TM r{};
    ASSERT_EQ(sys_get_time(&r), 0);
    EXPECT_EQ(time_to_seconds(&r), time_to_seconds(&t));
    // The counter as the driver reads it, with bit 30 put back.
    const uint32_t counter = session().pwc().rtc_seconds() | 0x40000000u;
    const uint32_t off =
        g_ptb[0x7a2] | (g_ptb[0x7a3] << 8) | (g_ptb[0x82e] << 16) | (static_cast<uint32_t>(g_ptb[0x82f]) << 24);
    // The time is the counter plus this offset, a 32-bit number kept low byte first in two halves:
    // the low 16 bits at 0x7a2 and the high 16 bits at 0x82e. This is what lets 2050 be stored
    // although the counter ends in 2038.
    EXPECT_EQ(off, time_to_seconds(&t) - counter);
    EXPECT_EQ(g_ptb[0x7a4], 0xff);  // nothing else of the table changed
    dly_tsk(5000);
  });
  s.boot([] {
    rtc_set_ptb_ops(&kPtbOps);
    set_cmdline("rtc=flash");
    ASSERT_EQ(sys_time_init(), 0);
    TM r{};
    ASSERT_EQ(sys_get_time(&r), 0);
    char buf[TM_FORMAT_SIZE];
    // The date is put together from the counter, which ran on for the 5 seconds, and the offset
    // the first boot left in the table.
    EXPECT_EQ(std::string(tm_format_r(&r, buf)), "Mon Jul 04 12:00:05 2050");
  });
  // A table that cannot be read: its error, no time.
  g_ptb_fail = true;
  s.boot([] {
    rtc_set_ptb_ops(&kPtbOps);
    set_cmdline("rtc=flash");
    TM r{};
    rtc_mode_init();
    EXPECT_EQ(__rtc_get_time(&r), -7);
    EXPECT_EQ(boardtest::log_count("rtc: ptb read failed (-7)!"), 1);
    const TM t = tm_of(2012, 0, 1, 0, 0, 0);
    // The answer is the read's -7 and not the write's -8: setting the time reads the table first
    // and stops there.
    EXPECT_EQ(rtc_set_time(&t), -7);
  });
  g_ptb_fail = false;
}
