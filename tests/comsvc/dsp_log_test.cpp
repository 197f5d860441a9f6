// The DSP's log ring: record formatting, the daemon's printing, the
// consumer and the window.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "src/arch/arch.h"
#include "src/base/dsp_log.h"
#include "src/base/print_daemon.h"
#include "src/base/printk.h"
#include "tests/comsvc/log_rig.h"

using logtest::console;

namespace {

// Where the tests put the three DSP images in DRAM.
constexpr uint32_t kCodeBus = 0xc3000000u;
constexpr uint32_t kMdxfBus = 0xc3100000u;
constexpr uint32_t kMemdBus = 0xc3200000u;

// The terminating zero is copied too, since DRAM behind the text is not cleared here.
void put_text(uint32_t bus, const char* s) { std::memcpy(dram_ptr(bus), s, std::strlen(s) + 1); }

// The fields of one 32-byte record before they are laid out as bytes. The thread number is one
// above the printed one: 2 shows as "th1", and 0 leaves the thread out of the prefix.
struct Rec {
  uint32_t seq;
  uint8_t src;
  uint8_t thread;
  uint32_t fmt;
  uint32_t args[5];
};

void le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

std::vector<uint8_t> bytes_of(const Rec& r) {
  // Only bytes 6 and 7 keep 0xee, because no field covers them; the five arguments fill bytes 12
  // to 31. The words are little-endian.
  std::vector<uint8_t> b(32, 0xee);
  le32(&b[0], r.seq);
  b[4] = r.src;
  b[5] = r.thread;
  le32(&b[8], r.fmt);
  for (int k = 0; k < 5; ++k) le32(&b[12 + 4 * k], r.args[k]);
  return b;
}

// The index is a ring slot and is not checked; callers stay within 0 to 4095.
void put_record(uint32_t index, const Rec& r) {
  const std::vector<uint8_t> b = bytes_of(r);
  std::memcpy(dram_ptr(DSP_LOG_BUS_BASE + index * DSP_LOG_RECORD_SIZE), b.data(), b.size());
}

// The images' texts, by DSP address.
void put_images() {
  // Records name a text by its DSP origin plus the same offset, so a format at kCode + 0x100 has
  // to resolve to kCodeBus + 0x100.
  put_text(kCodeBus + 0x100, "value %d");
  put_text(kCodeBus + 0x200, "ends in LF %u\n");
  put_text(kMdxfBus + 0x10, "%s and %x");
  put_text(kMdxfBus + 0x40, "str");
  put_text(kCodeBus + 0x300, "%n %f %5d %%");
  put_text(kCodeBus + 0x400, "%d%d%d%d%d%d");
  put_text(kCodeBus + 0x500, "[%s] [%s] [%.2s]");
  put_text(kCodeBus + 0x600, "%ld %hhx %lu");
  put_text(kMemdBus + 0x20, "memd %c");
}

struct FormatCase {
  const char* name;
  Rec rec;
  bool memd_base;
  uint32_t size;
  const char* text;
};

class DspFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(DspFormat, RecordToText) {
  const FormatCase c = GetParam();
  logtest::run([&] {
    put_images();
    std::vector<uint8_t> b = bytes_of(c.rec);
    // The 16 extra bytes lie behind the size given to the formatter, so an overrun hits a '#'
    // instead of foreign memory.
    std::vector<char> buf(c.size + 16, '#');
    const int n = printk_format_dsp_lmsg(buf.data(), c.size, b.data(), dram_ptr(kCodeBus), dram_ptr(kMdxfBus),
                                         c.memd_base ? dram_ptr(kMemdBus) : nullptr);
    EXPECT_EQ(std::string(buf.data()), c.text);
    // The result is the length actually written, not the length the full text would need as with
    // snprintf: the cut case has 16 bytes and returns 15.
    EXPECT_EQ(n, static_cast<int>(std::strlen(c.text)));
    EXPECT_EQ(buf[c.size], '#');  // nothing written past the buffer
  });
}

constexpr uint32_t kCode = DSP_LOG_CODE_ORIGIN;
constexpr uint32_t kMdxf = DSP_LOG_MDXF_ORIGIN;
constexpr uint32_t kMemd = DSP_LOG_MEMD_ORIGIN;

INSTANTIATE_TEST_SUITE_P(
    Log, DspFormat,
    ::testing::Values(
        FormatCase{"thread", {1, 0, 2, kCode + 0x100, {42}}, true, 1024, "[code:th1:1] value 42"},
        FormatCase{
            "no_thread_string_arg", {5, 1, 0, kMdxf + 0x10, {kMdxf + 0x40, 255}}, true, 1024, "[mdxf::5] str and ff"},
        FormatCase{"base_not_set", {3, 2, 0, kMemd + 0x20, {'z'}}, false, 1024, "[memd::3] ???"},
        FormatCase{"memd", {4, 2, 1, kMemd + 0x20, {'z'}}, true, 1024, "[memd:th0:4] memd z"},
        FormatCase{"other_source_is_memd", {4, 7, 0, kMemd + 0x20, {'y'}}, true, 1024, "[memd::4] memd y"},
        FormatCase{"empty", {9, 0, 0, 0, {}}, true, 1024, ""},
        FormatCase{"unsafe_conversions_as_text", {6, 0, 0, kCode + 0x300, {7}}, true, 1024, "[code::6] %n %f     7 %"},
        FormatCase{
            "five_arguments_at_most", {7, 0, 0, kCode + 0x400, {1, 2, 3, 4, 5}}, true, 1024, "[code::7] 12345%d"},
        FormatCase{"string_args_null_outside_and_precision",
                   {8, 0, 0, kCode + 0x500, {0, 0x7fffffffu, kCode + 0x100}},
                   true,
                   1024,
                   "[code::8] [(null)] [???] [va]"},
        FormatCase{"length_modifiers",
                   {2, 0, 0, kCode + 0x600, {0xffffffffu, 0x1ab, 3000000000u}},
                   true,
                   1024,
                   "[code::2] -1 1ab 3000000000"},
        FormatCase{"format_outside_dram", {1, 0, 0, 0x7fffffffu, {}}, true, 1024, "[code::1] ???"},
        FormatCase{"cut_to_the_buffer", {1, 0, 2, kCode + 0x100, {123456}}, true, 16, "[code:th1:1] va"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DspLog, DaemonPrintsNewRecordsWithOneLineEndAndFeedsTheConsumer) {
  logtest::run([] {
    const void* out[7] = {};
    EXPECT_EQ(printk_get_dsp_lmsg(3, out), -1);  // before start
    ASSERT_EQ(print_daemon_init(), E_OK);
    put_images();
    dsp_log_set_bases(dram_ptr(kCodeBus), dram_ptr(kMdxfBus), dram_ptr(kMemdBus));
    // The consumer is a plain function pointer, so its lambda cannot capture; what it touches has
    // to be static and is cleared for each run.
    static std::vector<uint32_t> seen;
    seen.clear();
    static int tag = 0;
    auto consumer = [](void* arg, const void* rec, uint32_t size) {
      EXPECT_EQ(arg, &tag);
      EXPECT_EQ(size, 32u);
      uint32_t seq = 0;
      std::memcpy(&seq, rec, 4);
      seen.push_back(seq);
    };
    EXPECT_EQ(dsp_log_set_consumer(consumer, &tag), 0);
    // There is one consumer slot, and a second registration is refused even with the same function
    // and argument.
    EXPECT_EQ(dsp_log_set_consumer(consumer, &tag), -1);
    put_record(0, {1, 0, 2, kCode + 0x100, {42}});
    put_record(1, {2, 0, 0, kCode + 0x200, {7}});
    logtest::settle(600);
    EXPECT_EQ(console(), "");  // dsp mesg is off: only the consumer sees them
    EXPECT_EQ(seen, (std::vector<uint32_t>{1, 2}));
    dsp_mesg_enable();
    put_record(2, {3, 0, 0, kCode + 0x200, {8}});
    put_record(3, {4, 2, 0, kMemd + 0x20, {'q'}});
    // The reading stops at a number that is not above the last one seen: 2 after 4. The read index
    // therefore stays at slot 4.
    put_record(4, {2, 0, 0, kCode + 0x100, {1}});  // an old number: not new
    printk("wake");
    logtest::settle();
    // Records 1 and 2 do not appear after the switch is turned on, because they were already read
    // while it was off. Record 3 has its own LF and still ends in a single CR LF.
    EXPECT_EQ(console(), "wake\r\n[code::3] ends in LF 8\r\n[memd::4] memd q\r\n");
    EXPECT_EQ(seen, (std::vector<uint32_t>{1, 2, 3, 4}));
    // The window: read index 4, three records back.
    EXPECT_EQ(printk_get_dsp_lmsg(3, out), 3);
    EXPECT_EQ(out[1], dram_ptr(DSP_LOG_BUS_BASE + 4 * 32));
    // The window includes the read slot itself, so it starts at 4 + 1 - 3 = 2.
    EXPECT_EQ(out[0], dram_ptr(DSP_LOG_BUS_BASE + 2 * 32));
    EXPECT_EQ(out[2], dram_ptr(DSP_LOG_BUS_BASE));
    EXPECT_EQ(out[3], dram_ptr(DSP_LOG_BUS_BASE + 4095 * 32));
    EXPECT_EQ(out[4], dram_ptr(kCodeBus));
    EXPECT_EQ(out[6], dram_ptr(kMemdBus));
    EXPECT_EQ(printk_get_dsp_lmsg(0, out), 0);
    // The request is limited to the 4096 slots of the ring. The start then wraps round to slot 5,
    // just after the read index.
    EXPECT_EQ(printk_get_dsp_lmsg(9000, out), 4096);
    EXPECT_EQ(out[0], dram_ptr(DSP_LOG_BUS_BASE + 5 * 32));
    dsp_mesg_disable();
  });
}

TEST(DspLog, DrainHandsOverTheNewRecordsAndFreesTheRegistration) {
  logtest::run([] {
    ASSERT_EQ(print_daemon_init(), E_OK);
    static std::vector<uint32_t> got;
    got.clear();
    auto fn = [](void*, const void* rec, uint32_t) {
      uint32_t seq = 0;
      std::memcpy(&seq, rec, 4);
      got.push_back(seq);
    };
    void* arg = nullptr;
    EXPECT_EQ(dsp_log_drain(fn, &arg), -1);  // nothing registered
    int tag = 0;
    ASSERT_EQ(dsp_log_set_consumer(fn, &tag), 0);
    put_record(0, {1, 0, 0, 0, {}});
    put_record(1, {2, 0, 0, 0, {}});
    put_record(2, {3, 0, 0, 0, {}});
    put_record(3, {2, 0, 0, 0, {}});  // not new: the drain stops here
    // The records go to the function passed here, and the argument given at registration comes
    // back through the pointer.
    EXPECT_EQ(dsp_log_drain(fn, &arg), 0);
    EXPECT_EQ(arg, &tag);
    EXPECT_EQ(got, (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(dsp_log_set_consumer(fn, nullptr), 0);  // free again
    // A value other than null goes in, so the null read back proves that the drain wrote the
    // registered argument even without a function to call.
    void* a = &tag;
    EXPECT_EQ(dsp_log_drain(nullptr, &a), 0);
    EXPECT_EQ(a, nullptr);
  });
}

TEST(DspLog, BasesReadBackAsSet) {
  logtest::run([] {
    int x = 0, y = 0, z = 0;
    dsp_log_set_bases(&x, &y, &z);
    const void *a, *b, *c;
    dsp_log_get_bases(&a, &b, &c);
    EXPECT_EQ(a, &x);
    EXPECT_EQ(b, &y);
    EXPECT_EQ(c, &z);
    // A null base is stored like any other value and replaces the earlier one. The formatter
    // relies on this to tell that an image is not set.
    dsp_log_set_bases(nullptr, &x, nullptr);
    dsp_log_get_bases(&a, &b, &c);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(b, &x);
  });
}

}  // namespace
