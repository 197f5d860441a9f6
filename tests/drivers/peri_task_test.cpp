// The peripheral task: start-up, message delivery, whole-message overflow.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/base/task_name.h"
#include "src/drivers/peri_task.h"
#include "tests/drivers/misc_rig.h"

namespace {

// What the client functions saw, in call order.
std::vector<std::string> g_calls;

void on_uart(uint32_t b) { g_calls.push_back("uart " + std::to_string(b)); }
void on_ir(uint32_t c) { g_calls.push_back("ir " + std::to_string(c)); }
void on_adc(uint32_t m, uint32_t s0, uint32_t s1, uint32_t s2, uint32_t s3) {
  g_calls.push_back("adc " + std::to_string(m) + " " + std::to_string(s0) + " " + std::to_string(s1) + " " +
                    std::to_string(s2) + " " + std::to_string(s3));
}
void on_spi(VP_INT self) { g_calls.push_back(self == reinterpret_cast<VP_INT>(&on_spi) ? "spi self" : "spi other"); }

const uint32_t kSamples[4] = {10, 20, 30, 40};

void start_task() {
  g_calls.clear();
  ASSERT_EQ(peri_task_start(), 0);
}

TEST(PeriTask, StartNamesTaskAndWakesCreator) {
  misctest::run([] {
    ID self = 0;
    get_tid(&self);
    start_task();  // returns only when the task has woken the creator
    const ID id = peri_task_id();
    ASSERT_GT(id, 0);
    EXPECT_STREQ(task_get_name(id), "peri_task");
    T_RTSK r{};
    ASSERT_EQ(ref_tsk(id, &r), E_OK);
    EXPECT_EQ(r.tskpri, PERI_TASK_PRI);
    EXPECT_EQ(r.tskstat, TTS_RDY);  // the woken creator runs first
    dly_tsk(1);
    ASSERT_EQ(ref_tsk(id, &r), E_OK);
    EXPECT_EQ(r.tskstat, TTS_WAI);  // waiting on its queue
    EXPECT_EQ(r.tskwait, TTW_RDTQ);
    T_RTSK_EXT x{};
    ASSERT_EQ(kernel_ref_tsk_ext(id, &x), E_OK);
    EXPECT_EQ(x.exinf, static_cast<VP_INT>(self));
    EXPECT_EQ(x.stksz, PERI_TASK_STACK);
    // A second start changes nothing.
    const ID dtq = peri_task_queue_id();
    EXPECT_EQ(peri_task_start(), 0);
    EXPECT_EQ(peri_task_id(), id);
    EXPECT_EQ(peri_task_queue_id(), dtq);
    int named = 0;
    for (ID i = 1; i <= TASK_NAME_COUNT; ++i) named += std::string(task_get_name(i)) == "peri_task";
    EXPECT_EQ(named, 1);
  });
  // After a new boot (the task of the earlier one is gone), a creator of
  // lower priority than the task: the task runs at once and wakes the
  // creator before it sleeps.
  misctest::run([] {
    bool done = false;
    misctest::spawn(40, [&] {
      EXPECT_EQ(peri_task_start(), 0);
      done = true;
    });
    dly_tsk(5);
    EXPECT_TRUE(done);
    EXPECT_STREQ(task_get_name(peri_task_id()), "peri_task");
    g_calls.clear();
    misctest::in_handler([] { peri_task_dispatch_ir(on_ir, 1); });
    dly_tsk(1);
    EXPECT_EQ(g_calls, std::vector<std::string>{"ir 1"});
  });
}

// Every message kind reaches its function rebuilt, in posting order; the
// ADC samples {10, 20, 30, 40} arrive as (mask, 10, 20, 30, 40).
TEST(PeriTask, DeliversEachKindInOrder) {
  misctest::run([] {
    start_task();
    misctest::in_handler([] {
      peri_task_dispatch_uart(on_uart, 0x1234);  // only the low byte is passed
      peri_task_dispatch_adc(on_adc, 0x5, kSamples);
      peri_task_dispatch_ir(on_ir, 0xdeadbeef);
      peri_task_dispatch_spi_slave(on_spi);
    });
    dly_tsk(2);
    const std::vector<std::string> want = {"uart 52", "adc 5 10 20 30 40", "ir 3735928559", "spi self"};
    EXPECT_EQ(g_calls, want);
    EXPECT_EQ(misctest::log_count("overflow"), 0);
    // From task context too.
    g_calls.clear();
    peri_task_dispatch_adc(on_adc, 0xf, kSamples);
    dly_tsk(1);
    EXPECT_EQ(g_calls, std::vector<std::string>{"adc 15 10 20 30 40"});
  });
}

struct OverflowCase {
  const char* name;
  uint32_t words;  // per message
  const char* text;
  void (*post)(uint32_t n);
  const char* delivered;  // the call of the event after the overflow
};

const OverflowCase kOverflow[] = {
    {"uart", PERI_MSG_UART_WORDS, "peri_task_dispatch_uart() queue overflow!",
     [](uint32_t n) { peri_task_dispatch_uart(on_uart, n & 0xff); }, "uart 170"},
    {"adc", PERI_MSG_ADC_WORDS, "peri_task_dispatch_adc() queue overflow!",
     [](uint32_t n) {
       const uint32_t s[4] = {n, n + 1, n + 2, n + 3};
       peri_task_dispatch_adc(on_adc, 1, s);
     },
     "adc 1 170 171 172 173"},
    {"ir", PERI_MSG_IR_WORDS, "peri_task_dispatch_ir() queue overflow!",
     [](uint32_t n) { peri_task_dispatch_ir(on_ir, n); }, "ir 170"},
    {"spi", PERI_MSG_SPI_SLAVE_WORDS, "peri_task_dispatch_spi_slave() queue overflow!",
     [](uint32_t) { peri_task_dispatch_spi_slave(on_spi); }, "spi self"},
};

// A full queue drops the next message whole and logs its text once; the
// messages before it and the next one after the task has drained arrive
// intact.
TEST(PeriTask, FullQueueDropsWholeMessage) {
  for (const OverflowCase& c : kOverflow) {
    SCOPED_TRACE(c.name);
    misctest::run([&] {
      start_task();
      const uint32_t fit = PERI_QUEUE_WORDS / c.words;
      misctest::in_handler([&] {
        for (uint32_t i = 0; i <= fit; ++i) c.post(i);  // one more than fits
      });
      dly_tsk(2);
      EXPECT_EQ(g_calls.size(), fit);
      EXPECT_EQ(misctest::log_count(c.text), 1);
      g_calls.clear();
      misctest::in_handler([&] { c.post(170); });
      dly_tsk(2);
      EXPECT_EQ(g_calls, std::vector<std::string>{c.delivered});
      EXPECT_EQ(misctest::log_count(c.text), 1);
    });
  }
}

// 42 UART messages leave two words: the 43rd is dropped whole, so a
// two-word SPI-slave message still fits and the stream stays in step.
TEST(PeriTask, DroppedMessageLeavesRoomForSmallerOne) {
  misctest::run([] {
    start_task();
    misctest::in_handler([] {
      for (uint32_t i = 0; i < 43; ++i) peri_task_dispatch_uart(on_uart, i);
      peri_task_dispatch_spi_slave(on_spi);  // exactly fills the queue
      peri_task_dispatch_ir(on_ir, 7);       // no room
    });
    dly_tsk(2);
    std::vector<std::string> want;
    for (uint32_t i = 0; i < 42; ++i) want.push_back("uart " + std::to_string(i));
    want.push_back("spi self");
    EXPECT_EQ(g_calls, want);
    EXPECT_EQ(misctest::log_count("peri_task_dispatch_uart() queue overflow!"), 1);
    EXPECT_EQ(misctest::log_count("peri_task_dispatch_ir() queue overflow!"), 1);
    EXPECT_EQ(misctest::log_count("peri_task_dispatch_spi_slave() queue overflow!"), 0);
  });
}

// A word that is no message type is dropped and the next word read as one.
TEST(PeriTask, StrayWordIsSkipped) {
  misctest::run([] {
    start_task();
    misctest::in_handler([] {
      ipsnd_dtq(peri_task_queue_id(), 9);
      ipsnd_dtq(peri_task_queue_id(), 0);
      peri_task_dispatch_ir(on_ir, 5);
    });
    dly_tsk(2);
    EXPECT_EQ(g_calls, std::vector<std::string>{"ir 5"});
    // The stray words do not shrink the queue's room.
    g_calls.clear();
    misctest::in_handler([] {
      for (uint32_t i = 0; i < 42; ++i) peri_task_dispatch_ir(on_ir, i);
    });
    dly_tsk(2);
    EXPECT_EQ(g_calls.size(), 42u);
    EXPECT_EQ(misctest::log_count("overflow"), 0);
  });
}

}  // namespace
