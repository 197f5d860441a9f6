// External audio codec task: IEC 61937 bursts made by `ffmpeg -f spdif`,
// placed in the low halves of DAI receive words, become committed frames
// equal to the source AC-3 frames; the state machine's edges; bursts whose
// length word does not fit a frame, and a bitstream without free
// descriptors; the control calls driving a whole capture on the started
// audio module.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "src/audio/audio_clk.h"
#include "src/audio/audio_ctrl.h"
#include "src/audio/dai.h"
#include "src/audio/audio_msg.h"
#include "src/audio/audio_task.h"
#include "src/audio/extaud.h"
#include "src/mw/core/mqueue.h"
#include "tests/audio/ac3enc/ac3_test_util.h"
#include "tests/audio/audio_board_rig.h"
#include "tests/peripheral/misc_rig.h"
#include "tests/support/test_tasks.h"

namespace {

constexpr int kN = 8;
constexpr uint32_t kUnits = 512;  // 4096-byte buffers: 1024 words

struct Ring {
  std::vector<std::vector<uint32_t>> mem;
  uint32_t* ptrs[kN];
  extaud_start_t start{};
  size_t fed = 0;  // buffers fed so far
  Ring() : mem(kN, std::vector<uint32_t>(2 * kUnits)) {
    for (int i = 0; i < kN; ++i) ptrs[i] = mem[static_cast<size_t>(i)].data();
    start.n = kN;
    start.use_dai = 1;
    start.rate = 48000;
    start.slot_units = kUnits;

    start.buffers = ptrs;
  }
};

void send(uint16_t code, uint32_t param = 0) {
  audio_msg_t m{code, param, 0};
  extaud_dispatch(&m);
}

// Idle -> set-up -> ready -> stream with the receiver locked.
void start_stream(Ring& r) {
  extaud_ctx_t* x = extaud_ctx();
  std::memset(x, 0, sizeof(*x));
  extaud_frames_reset(0);
  ASSERT_EQ(extaud_prepare(&r.start), 0);
  send(0x6700, 1);
  send(0x0700);
  send(0x0701);
  send(0x0702);
  ASSERT_EQ(x->state, EXTAUD_STREAM);
}

// Feeds 16-bit stream words through the ring: each full buffer is one
// completed transfer (0x5700); the words ride in the low halves of the
// receive words, the high halves carry garbage.
void feed(Ring& r, const std::vector<uint16_t>& words) {
  const size_t per = 2 * kUnits;
  for (size_t off = 0; off < words.size(); off += per) {
    uint32_t* b = r.ptrs[r.fed % kN];
    for (size_t i = 0; i < per; ++i) {
      const uint16_t v = off + i < words.size() ? words[off + i] : 0;
      b[i] = 0xabcd0000u | v;
    }
    ++r.fed;
    send(0x5700);
  }
}

std::vector<uint16_t> le16(const std::vector<uint8_t>& b) {
  std::vector<uint16_t> w(b.size() / 2);
  for (size_t i = 0; i < w.size(); ++i) w[i] = static_cast<uint16_t>(b[2 * i] | (b[2 * i + 1] << 8));
  return w;
}

// Ten AC-3 frames from our encoder, wrapped by ffmpeg's IEC 61937 muxer:
// the source frames and the burst stream as 16-bit words, with four
// buffers of silence after the last burst (the ring runs on).
struct SpdifBursts {
  ac3test::Encoded e;
  std::vector<uint16_t> words;
  std::string dir;
  void make() {
    ASSERT_TRUE(ac3test::have("ffmpeg")) << "ffmpeg is missing: install the ffmpeg package";
    ASSERT_TRUE(ac3test::have("sox")) << "sox is missing: install the sox package";
    const ac3test::Mode m{2, 0, 192};
    const std::vector<int32_t> pcm = ac3test::sox_signal(2, 10 * 1536 / 48000.0, "sine 440 sine 660 gain -6");
    e = ac3test::encode(m, pcm);
    ASSERT_EQ(e.frame_bytes.size(), 10u);
    dir = ac3test::scratch_dir();
    const std::string src = dir + "/capture.ac3", spdif = dir + "/capture.spdif";
    ac3test::write_file(src, e.stream);
    std::string err;
    ASSERT_EQ(ac3test::run("ffmpeg -nostdin -v error -i " + src + " -c copy -f spdif -y " + spdif, &err), 0) << err;
    words = le16(ac3test::read_file(spdif));
    ASSERT_GE(words.size(), 10u * 3072u);
    words.resize(words.size() + 4 * 2 * kUnits, 0);
  }
  // The committed frames are the source frames, byte for byte (cmp).
  void expect_frames_committed() const {
    ASSERT_EQ(extaud_committed(), 10u);
    for (uint32_t f = 0; f < 10; ++f) {
      const extaud_desc_t* d = extaud_committed_frame(f);
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(d->frame_no, f + 1);
      ASSERT_EQ(d->size, 768u) << "frame " << f;
      const std::string out = dir + "/committed" + std::to_string(f) + ".ac3";
      ac3test::write_file(out, std::vector<uint8_t>(d->addr, d->addr + d->size));
      const std::string ref = dir + "/source" + std::to_string(f) + ".ac3";
      ac3test::write_file(ref, std::vector<uint8_t>(e.stream.begin() + 768 * f, e.stream.begin() + 768 * (f + 1)));
      EXPECT_EQ(ac3test::run("cmp " + ref + " " + out), 0) << "frame " << f;
    }
  }
};

TEST(ExtaudCapture, SpdifBurstsBecomeTheSourceFrames) {
  SpdifBursts sb;
  ASSERT_NO_FATAL_FAILURE(sb.make());
  const std::vector<uint16_t>& words = sb.words;
  misctest::run([&] {
    Ring r;
    start_stream(r);
    EXPECT_EQ(dai_rx_enabled(), 1);
    EXPECT_EQ(audio_get_dai_rate(), 48000u);
    EXPECT_EQ(audio_clk_obj(AUDIO_CLK_EXT)->count_enable, 1u);
    feed(r, words);
    sb.expect_frames_committed();
    EXPECT_EQ(extaud_ctx()->dropped, 0u);
  });
}

// A burst of a length word and its payload words.
std::vector<uint16_t> burst(uint16_t pd, uint16_t fill) {
  std::vector<uint16_t> w = {0xF872, 0x4E1F, 0x0001, pd};
  for (uint32_t i = 0; i < pd / 16u; ++i) w.push_back(static_cast<uint16_t>(fill + i));
  w.push_back(0);
  return w;
}

TEST(ExtaudCapture, FirstQuarterOfTheRingOnlyCounts) {
  misctest::run([] {
    Ring r;
    start_stream(r);
    std::vector<uint16_t> w = burst(2048, 0x100);
    w.resize(2 * kUnits, 0);
    feed(r, w);  // buffer 0
    EXPECT_EQ(extaud_ctx()->started, 0);
    feed(r, std::vector<uint16_t>(2 * kUnits, 0));
    EXPECT_EQ(extaud_ctx()->started, 1);
    EXPECT_EQ(extaud_committed(), 0u);
    feed(r, std::vector<uint16_t>(2 * kUnits, 0));  // buffer 0 parsed now
    ASSERT_EQ(extaud_committed(), 1u);
    // 128 payload words: 256 bytes, which is what the frame holds.
    const extaud_desc_t* d = extaud_committed_frame(0);
    EXPECT_EQ(d->size, 256u);
    EXPECT_EQ(d->addr[0], 0x01);
    EXPECT_EQ(d->addr[1], 0x00);
    EXPECT_EQ(d->addr[254], 0x01);
    EXPECT_EQ(d->addr[255], 0x7f);
  });
}

TEST(ExtaudCapture, ALengthWordPastTheFrameIsDroppedAndSyncRecovers) {
  misctest::run([] {
    Ring r;
    start_stream(r);
    std::vector<uint16_t> w = {0xF872, 0x1234, 0xF872, 0x4E1F, 0x0001, 0xfff0};  // 8190 bytes
    for (int i = 0; i < 600; ++i) w.push_back(0x5555);
    const std::vector<uint16_t> good = burst(2048, 0x200);
    w.insert(w.end(), good.begin(), good.end());
    w.resize(w.size() + 3 * 2 * kUnits, 0);
    feed(r, w);
    EXPECT_EQ(extaud_ctx()->dropped, 1u);
    ASSERT_EQ(extaud_committed(), 1u);
    const extaud_desc_t* d = extaud_committed_frame(0);
    EXPECT_EQ(d->size, 256u);
    EXPECT_EQ(d->addr[0], 0x02);
    // Nothing was written past the frame's room by the long burst.
    EXPECT_LE(d->size, d->room);
  });
}

TEST(ExtaudCapture, NoFreeDescriptorDropsTheBurstAndTheRingGoesOn) {
  misctest::run([] {
    Ring r;
    start_stream(r);
    extaud_frames_reset(1);  // room for one frame only
    std::vector<uint16_t> w;
    for (int b = 0; b < 3; ++b) {
      const std::vector<uint16_t> one = burst(2048, static_cast<uint16_t>(0x100 * (b + 1)));
      w.insert(w.end(), one.begin(), one.end());
    }
    w.resize(w.size() + 3 * 2 * kUnits, 0);
    feed(r, w);
    EXPECT_EQ(extaud_committed(), 1u);
    EXPECT_EQ(extaud_ctx()->state, EXTAUD_STREAM);
    EXPECT_GE(extaud_ctx()->dropped, 0u);
    // A reader frees the bitstream: the next bursts commit again.
    extaud_frames_reset(0);
    std::vector<uint16_t> more = burst(2048, 0x700);
    more.resize(more.size() + 3 * 2 * kUnits, 0);
    feed(r, more);
    ASSERT_GE(extaud_committed(), 1u);
    EXPECT_EQ(extaud_committed_frame(extaud_committed() - 1)->addr[0], 0x07);
  });
}

TEST(ExtaudStates, RefusalsAndTheUnlockedSetUp) {
  misctest::run([] {
    Ring r;
    extaud_ctx_t* x = extaud_ctx();
    std::memset(x, 0, sizeof(*x));
    ASSERT_EQ(extaud_prepare(&r.start), 0);
    send(0x6700, 0);  // receiver not locked
    send(0x0700);
    EXPECT_EQ(x->state, EXTAUD_SETUP);
    send(0x0701);
    EXPECT_EQ(x->state, EXTAUD_REFUSED);
    EXPECT_EQ(x->setup_failed, 1);
    // From refused, a reset to idle.
    send(0x0706);
    EXPECT_EQ(x->state, EXTAUD_IDLE);
    // 0x5700 while ready is refused.
    send(0x6700, 1);
    send(0x0700);
    send(0x0701);
    ASSERT_EQ(x->state, EXTAUD_READY);
    send(0x5700);
    EXPECT_EQ(x->state, EXTAUD_REFUSED);
    // An unknown control command changes nothing and sets the error bit.
    send(0x0709);
    EXPECT_EQ(x->state, EXTAUD_REFUSED);
    EXPECT_NE(x->errors & EXTAUD_ERR_TRANSITION, 0u);
    // A ring of no buffers is refused at the start.
    extaud_start_t bad = r.start;
    bad.n = 0;
    EXPECT_EQ(extaud_prepare(&bad), -1);
  });
}

TEST(ExtaudStates, ARecordingRunsThroughStopBackToIdle) {
  misctest::run([] {
    Ring r;
    start_stream(r);
    extaud_ctx_t* x = extaud_ctx();
    send(0x0703);
    EXPECT_EQ(x->state, EXTAUD_STOP);
    send(0x5700);  // buffers arriving while stopping are not parsed
    EXPECT_EQ(x->state, EXTAUD_STOP);
    send(0x5701);  // the ring ended
    EXPECT_EQ(x->state, EXTAUD_READY);
    EXPECT_EQ(audio_clk_obj(AUDIO_CLK_EXT)->count_enable, 0u);
    EXPECT_EQ(x->pending, 0u);
    send(0x0704);
    EXPECT_EQ(x->state, EXTAUD_IDLE);
  });
}

}  // namespace

// The control calls on the started audio module: the external codec task
// runs a whole capture from extaud_start to extaud_stop. The clock object's
// messages (receiver lock, one per completed buffer, ring end) come from a
// handler; the bursts are written straight into the flow's slots (the
// stream does not come through the DAI here, so no DMA runs).
namespace ctl {

void from_clock(uint16_t code, uint32_t param = 0) {
  testtasks::in_handler([&] {
    if (code == 0x6700)
      audio_msg_send_irq_tick(EXTAUD_QUEUE, EXTAUD_POOL, code, param, 0);
    else
      audio_msg_send_irq_ext(EXTAUD_QUEUE, EXTAUD_POOL, code, param, 0);
  });
}

// Waits until the task has taken every message.
void drain() {
  for (int i = 0; i < 1000; ++i) {
    T_RDTQ q{};
    ASSERT_EQ(ref_dtq(EXTAUD_QUEUE, &q), E_OK);
    if (q.sdtqcnt == 0 && q.rtskid != 0) return;
    dly_tsk(1);
  }
  FAIL() << "the external codec task does not take its messages";
}

extaud_start_t record() {
  extaud_start_t r{};
  r.n = kN;
  r.use_dai = 0;
  r.rate = 48000;
  r.slot_units = kUnits;
  r.spare = 0x1234;
  r.iav_obj = 7;
  return r;
}

// Start, lock, make ready and stream.
void start_streaming(const extaud_start_t& rec) {
  ASSERT_EQ(extaud_start(&rec), 0);
  from_clock(0x6700, 1);
  extaud_cmd1();
  ASSERT_EQ(extaud_wait_state2(), 0);
  extaud_cmd2();
  ASSERT_EQ(extaud_wait_state3(), 0);
}

TEST(ExtaudControl, AWholeCaptureFromStartToStop) {
  SpdifBursts sb;
  ASSERT_NO_FATAL_FAILURE(sb.make());
  audiorig::run_board([&](audiorig::Board&) {
    extaud_frames_reset(0);
    const ER_ID q = acre_mqueue(64);
    ASSERT_GT(q, 0);
    extaud_set_mw_queue(static_cast<uint32_t>(q), 3);
    const extaud_start_t rec = record();
    ASSERT_NO_FATAL_FAILURE(start_streaming(rec));
    // The record went into the context; the flow's slots are the ring.
    extaud_ctx_t* x = extaud_ctx();
    const extaud_flow_t* f = extaud_flow();
    ASSERT_EQ(f->allocated, 1);
    EXPECT_EQ(f->n, kN);
    EXPECT_EQ(x->n, kN);
    EXPECT_EQ(x->slot_units, kUnits);
    EXPECT_EQ(x->rate, 48000u);
    EXPECT_EQ(x->iav_obj, 7u);
    EXPECT_EQ(x->spare_byte, 0x34);
    EXPECT_EQ(x->ring.buffers, f->slots);
    EXPECT_EQ(x->ring.descs, f->table64);
    EXPECT_EQ(x->notify_countdown, 2u);
    // A second start while streaming is refused and keeps the ring.
    EXPECT_EQ(extaud_start(&rec), -1);
    EXPECT_EQ(extaud_flow()->slots[0], x->ring.buffers[0]);

    const size_t per = 2 * kUnits;
    size_t fed = 0;
    for (size_t off = 0; off < sb.words.size(); off += per, ++fed) {
      uint32_t* b = f->slots[fed % kN];
      for (size_t i = 0; i < per; ++i) b[i] = 0x5a5a0000u | (off + i < sb.words.size() ? sb.words[off + i] : 0u);
      from_clock(0x5700);
      ASSERT_NO_FATAL_FAILURE(drain());
    }
    sb.expect_frames_committed();
    EXPECT_EQ(x->dropped, 0u);

    // Stop: the ring ends, the task is ready again, then idle and the flow
    // is released.
    extaud_cmd3();
    ASSERT_NO_FATAL_FAILURE(drain());
    EXPECT_EQ(x->state, EXTAUD_STOP);
    from_clock(0x5701);
    ASSERT_EQ(extaud_wait_state2(), 0);
    EXPECT_EQ(extaud_stop(), 0);
    EXPECT_EQ(x->state, EXTAUD_IDLE);
    EXPECT_EQ(extaud_flow()->allocated, 0);

    // One report per three frames and the flush with the tenth: frames and
    // their coded bytes.
    std::vector<std::pair<uint32_t, uint32_t>> got;
    uint32_t code = 0, p1 = 0, p2 = 0;
    while (prcv_mqueue(q, &code, &p1, &p2) == 0) {
      EXPECT_EQ(code, 0xa2000006u);
      got.emplace_back(p1, p2);
    }
    const std::vector<std::pair<uint32_t, uint32_t>> want = {{3, 2304}, {3, 2304}, {3, 2304}, {1, 768}};
    EXPECT_EQ(got, want);
    EXPECT_EQ(x->notified, 10u);
    del_mqueue(q);
  });
}

// A stop while the task still streams is refused by the task: the flow,
// which the ring may still be writing, is kept. The reset to idle then
// lets the stop release it.
TEST(ExtaudControl, AStopTheTaskRefusesKeepsTheFlow) {
  audiorig::run_board([&](audiorig::Board&) {
    const extaud_start_t rec = record();
    ASSERT_NO_FATAL_FAILURE(start_streaming(rec));
    EXPECT_EQ(extaud_stop(), 1);
    EXPECT_EQ(extaud_ctx()->state, EXTAUD_REFUSED);
    EXPECT_EQ(extaud_flow()->allocated, 1);
    extaud_cmd6();
    ASSERT_NO_FATAL_FAILURE(drain());
    EXPECT_EQ(extaud_ctx()->state, EXTAUD_IDLE);
    EXPECT_EQ(extaud_stop(), 0);
    EXPECT_EQ(extaud_flow()->allocated, 0);
  });
}

// Refused records, and waits that time out.
TEST(ExtaudControl, RefusedStartsAndWaitsThatTimeOut) {
  audiorig::run_board([&](audiorig::Board&) {
    extaud_start_t rec = record();
    rec.n = 0;
    EXPECT_EQ(extaud_start(&rec), -1);
    rec = record();
    rec.slot_units = 1u << 28;  // 2 GB of buffers
    EXPECT_EQ(extaud_start(&rec), -1);
    EXPECT_EQ(extaud_flow()->allocated, 0);
    EXPECT_EQ(extaud_start(nullptr), -1);
    // Without a lock the set-up is refused: the task never gets ready.
    ASSERT_EQ(extaud_start(&(rec = record())), 0);
    extaud_cmd1();
    EXPECT_EQ(extaud_wait_state2(), 1);
    EXPECT_EQ(extaud_ctx()->state, EXTAUD_REFUSED);
    EXPECT_EQ(extaud_wait_state3(), 1);
    // From refused a new start sets up again.
    EXPECT_EQ(extaud_start(&rec), 0);
    ASSERT_NO_FATAL_FAILURE(drain());
    EXPECT_EQ(extaud_ctx()->state, EXTAUD_SETUP);
  });
}

}  // namespace ctl
