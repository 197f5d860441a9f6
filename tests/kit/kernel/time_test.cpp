// Time-outs, cyclic and alarm handlers, system time.
#include "tests/kit/kernel/ktest.h"
#include "tests/support/param_name.h"

using namespace ktest;

namespace {

class Timeout : public ::testing::TestWithParam<int> {};

// A time-out of t ms lasts at least t ms and less than t + 1 ms more than
// that (it expires at the tick now + t + 1).
TEST_P(Timeout, LastsAtLeastItsTime) {
  const int t = GetParam();
  // The run gets 300 s of virtual time because the largest parameter, 60000 ms, is waited for
  // twice, about 120 s in all.
  EXPECT_EQ(run(
                [t] {
                  dly_tsk(3);  // start between two ticks
                  const uint64_t k0 = now_ms();
                  const uint64_t v0 = now_us();
                  EXPECT_EQ(tslp_tsk(t), E_TMOUT);
                  const uint64_t elapsed = now_us() - v0;
                  EXPECT_GE(elapsed, static_cast<uint64_t>(t) * 1000);
                  EXPECT_LE(elapsed, static_cast<uint64_t>(t + 1) * 1000);
                  // Kernel time moves by exactly one tick more than asked: for t = 10 it advances
                  // by 11, while the elapsed microseconds lie between 10000 and 11000. The plain
                  // delay below follows the same rule.
                  EXPECT_EQ(now_ms() - k0, static_cast<uint64_t>(t + 1));
                  const uint64_t k1 = now_ms();
                  EXPECT_EQ(dly_tsk(t), E_OK);
                  EXPECT_EQ(now_ms() - k1, static_cast<uint64_t>(t + 1));
                },
                10, 300 * sim::kSec),
            sim::RunResult::Condition);
}

INSTANTIATE_TEST_SUITE_P(Kernel, Timeout, ::testing::Values(1, 2, 10, 1000, 60000), vtest::NumberName());

TEST(Kernel, PollingWaitsNeverBlock) {
  EXPECT_EQ(run([] {
              const uint64_t t0 = now_us();
              EXPECT_EQ(tslp_tsk(TMO_POL), E_TMOUT);
              // A negative value with no special meaning is refused, not taken as a poll or an
              // endless wait.
              EXPECT_EQ(tslp_tsk(-5), E_PAR);
              T_CSEM c{TA_TFIFO, 0, 1};
              const ID s = acre_sem(&c);
              EXPECT_EQ(twai_sem(s, TMO_POL), E_TMOUT);
              EXPECT_EQ(twai_sem(s, TMO_NBLK), E_PAR);
              // Virtual time has not moved even by a microsecond, so none of the calls above
              // waited.
              EXPECT_EQ(now_us(), t0);
            }),
            sim::RunResult::Condition);
}

// With period 10 and phase 3 the handler runs at base + 4, 14, 24 and 34. The 40 ms delay ends at
// base + 41, before the run due at 44, which gives the four activations checked at the end.
TEST(Kernel, CyclicHandlerKeepsPhaseAndPeriod) {
  static std::vector<uint64_t> at;
  // The vector is static so that the handler can reach it without a capture, and therefore has to
  // be emptied in case the test is repeated in one process.
  at.clear();
  EXPECT_EQ(run([] {
              const uint64_t base = now_ms();
              const ID c = cyclic(10, 3, TA_STA, [] { at.push_back(now_ms()); });
              dly_tsk(40);
              stp_cyc(c);
              const std::size_t n = at.size();
              dly_tsk(30);
              EXPECT_EQ(at.size(), n);  // stopped
              T_RCYC r{};
              EXPECT_EQ(ref_cyc(c, &r), E_OK);
              EXPECT_EQ(r.cycstat, TCYC_STP);
              EXPECT_EQ(sta_cyc(c), E_OK);  // without TA_PHS: restarts one period from now
              const uint64_t restart = now_ms();
              // Wakes at restart + 16, after the activation at restart + 11 and before the next at
              // 21, so exactly one entry is added.
              dly_tsk(15);
              ASSERT_EQ(at.size(), n + 1);
              EXPECT_EQ(at.back(), restart + 10 + 1);
              for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(at[i], base + 3 + 1 + 10 * i) << i;
              EXPECT_EQ(n, 4u);
            }),
            sim::RunResult::Condition);
}

// The schedule counts from creation: base + 6, 16, 26, 36. The handler is started at base + 23 and
// still runs at 26; without TA_PHS its first run would come a full period after the start, at base
// + 34.
TEST(Kernel, CyclicHandlerWithPhaseAttributeKeepsItsScheduleWhileStopped) {
  static std::vector<uint64_t> at;
  at.clear();
  EXPECT_EQ(run([] {
              const uint64_t base = now_ms();
              const ID c = cyclic(10, 5, TA_PHS, [] { at.push_back(now_ms()); });
              dly_tsk(22);  // activations at base+6 and base+16 are not run
              EXPECT_TRUE(at.empty());
              sta_cyc(c);
              // Ends at base + 44, just before the activation due at 46, so two entries are
              // expected.
              dly_tsk(20);
              ASSERT_EQ(at.size(), 2u);
              EXPECT_EQ(at[0], base + 26);
              EXPECT_EQ(at[1], base + 36);
            }),
            sim::RunResult::Condition);
}

TEST(Kernel, AlarmFiresOnceAndCanBeStopped) {
  static int fired;
  static uint64_t when;
  fired = 0;
  EXPECT_EQ(run([] {
              const ID a = alarm([] {
                ++fired;
                when = now_ms();
              });
              const uint64_t t0 = now_ms();
              EXPECT_EQ(sta_alm(a, 25), E_OK);
              T_RALM r{};
              ref_alm(a, &r);
              EXPECT_EQ(r.almstat, TALM_STA);
              // Read in the same millisecond as the start, the time left already includes the
              // extra tick: 25 + 1.
              EXPECT_EQ(r.lefttim, 26u);
              dly_tsk(100);
              EXPECT_EQ(fired, 1);
              EXPECT_EQ(when, t0 + 26);
              EXPECT_EQ(sta_alm(a, 5), E_OK);
              EXPECT_EQ(stp_alm(a), E_OK);
              // Well past the 6 ms after which the second start would have fired, so an unchanged
              // count shows that the stop worked.
              dly_tsk(20);
              EXPECT_EQ(fired, 1);
            }),
            sim::RunResult::Condition);
}

TEST(Kernel, SystemTimeCanBeSetAndRunsOn) {
  EXPECT_EQ(run([] {
              // Chosen so that the low word overflows: 0xfffffff0 + 100 carries into utime, which
              // must become 2 with ltime 0x54. The delay of 99 accounts for 100 ticks.
              SYSTIM t{0x1, 0xfffffff0u};
              EXPECT_EQ(set_tim(&t), E_OK);
              dly_tsk(99);
              SYSTIM n{};
              EXPECT_EQ(get_tim(&n), E_OK);
              const uint64_t v = (uint64_t{n.utime} << 32) | n.ltime;
              EXPECT_EQ(v, 0x1fffffff0ull + 100);
            }),
            sim::RunResult::Condition);
}

TEST(Kernel, TimeLeftOfAWaitingTaskIsReported) {
  EXPECT_EQ(run([] {
              const ID t = spawn(5, [] { tslp_tsk(50); });
              dly_tsk(9);
              T_RTSK r{};
              EXPECT_EQ(ref_tsk(t, &r), E_OK);
              EXPECT_EQ(r.tskstat, TTS_WAI);
              EXPECT_EQ(r.tskwait, TTW_SLP);
              // The sleep of 50 expires after 51 ticks and the delay of 9 has used up 10 of them,
              // which leaves 41.
              EXPECT_EQ(r.lefttmo, 41);
            }),
            sim::RunResult::Condition);
}

// An idle virtual hour with the 1 ms tick running costs almost nothing and
// keeps the kernel's time exact.
TEST(Kernel, LongIdleKeepsExactTime) {
  EXPECT_EQ(run(
                [] {
                  const uint64_t k0 = now_ms();
                  const uint64_t v0 = now_us();
                  dly_tsk(3600 * 1000);
                  EXPECT_EQ(now_ms() - k0, 3600u * 1000 + 1);
                  EXPECT_GE(now_us() - v0, 3600ull * 1000 * 1000);
                },
                10, 2 * 3600 * sim::kSec),
            sim::RunResult::Condition);
}

}  // namespace

namespace {

// The handler cannot be compared with the task's readings, since it runs at another time; it
// stores its own now_ms instead. The two agree because system time is not set in this test and so
// still equals the kernel's millisecond count.
TEST(Kernel, KernelTimeMatchesGetTimInEveryContext) {
  static SYSTIM in_handler;
  static uint64_t handler_ms;
  EXPECT_EQ(run([] {
              const ID a = alarm([] {
                kernel_time(&in_handler);
                handler_ms = now_ms();
              });
              sta_alm(a, 7);
              dly_tsk(20);
              SYSTIM k{}, g{};
              kernel_time(&k);
              get_tim(&g);
              EXPECT_EQ(k.ltime, g.ltime);
            }),
            sim::RunResult::Condition);
  EXPECT_EQ(in_handler.ltime, handler_ms);
}

}  // namespace

namespace {

// Delays of the upper half of the 32-bit range last as long as asked, also
// after 2^31 ms of uptime (about 25 days; idle virtual time costs nothing).
TEST(Kernel, DelaysOfTheWholeRangeLastAsLongAsAsked) {
  constexpr sim::Time kDay = 24ull * 3600 * sim::kSec;
  EXPECT_EQ(run(
                [] {
                  // The first delay alone takes the uptime to 2^31 ms, so the later two start in
                  // the upper half of the 32-bit range. Together they last about 99.4 days, within
                  // the 120 allowed.
                  for (RELTIM d : {RELTIM{0x7fffffff}, RELTIM{0x80000000}, RELTIM{0xffffffff}}) {
                    const uint64_t k0 = now_ms();
                    EXPECT_EQ(dly_tsk(d), E_OK);
                    // Widened before adding 1, because 0xffffffff + 1 would wrap to 0 in 32 bits.
                    EXPECT_EQ(now_ms() - k0, static_cast<uint64_t>(d) + 1) << d;
                  }
                  mark("done");
                },
                10, 120 * kDay),
            sim::RunResult::Condition);
  EXPECT_EQ(joined(), "done");
}

// The time left of a long delay and a long alarm is reported whole (it does
// not wrap to a small or negative figure).
TEST(Kernel, TimeLeftOfLongWaitsAndAlarmsIsNotTruncated) {
  EXPECT_EQ(run([] {
              const ID t = spawn(5, [] { dly_tsk(0xffffffff); });
              const ID a = alarm([] {});
              EXPECT_EQ(sta_alm(a, 0xffffffff), E_OK);
              T_RTSK r{};
              EXPECT_EQ(ref_tsk(t, &r), E_OK);
              EXPECT_EQ(r.tskwait, TTW_DLY);
              EXPECT_EQ(r.lefttmo, TMO{0x7fffffff});  // as much as the type holds
              T_RALM ra{};
              EXPECT_EQ(ref_alm(a, &ra), E_OK);
              // RELTIM is unsigned and holds the full range, unlike the signed TMO above. The
              // extra tick that a short alarm reports would not fit here, so the value stays at
              // the maximum and does not wrap to 0.
              EXPECT_EQ(ra.lefttim, RELTIM{0xffffffff});
              ter_tsk(t);
            }),
            sim::RunResult::Condition);
}

}  // namespace
