// External audio codec task: IEC 61937 bursts made by `ffmpeg -f spdif`,
// placed in the low halves of DAI receive words, become frames of the
// recording's IAV audio object equal to the source AC-3 frames, followed by
// one end of stream; the state machine's edges; bursts whose length word
// does not fit a frame slot, an object without free descriptors and a
// context without an object; the control calls driving a whole capture on
// the started audio module.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "src/arch/arch.h"
#include "src/audio/enc/aenc_task.h"
#include "src/audio/chip/audio_clk.h"
#include "src/audio/audio_ctrl.h"
#include "src/audio/audio_msg.h"
#include "src/audio/audio_task.h"
#include "src/audio/chip/dai.h"
#include "src/audio/chip/extaud.h"
#include "src/iav/iav_audio_obj.h"
#include "src/iav/iavobj.h"
#include "src/mwcore/mqueue.h"
#include "tests/audio/ac3enc/ac3_test_util.h"
#include "tests/audio/audio_board_rig.h"
#include "tests/drivers/misc_rig.h"
#include "tests/support/test_tasks.h"

namespace {

constexpr int kN = 8;
constexpr uint32_t kUnits = 512;  // 4096-byte buffers: 1024 words
constexpr uint8_t kAc3 = 0x50;    // audio type code of AC-3

uint32_t le32(const uint8_t* p) { return p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Pool 2 (the descriptor rings) when the rig has none, and the IAV buffer
// pool the objects' frame slots come from.
void iav_pools() {
  T_RMPL rm{};
  if (ref_mpl(2, &rm) != E_OK) {
    static const T_CMPL c{TA_NULL, 256u << 10, nullptr};
    ASSERT_EQ(cre_mpl(2, &c), E_OK);
  }
  ASSERT_EQ(iav_buf_pool_init(1u << 20), 0);
}

// The recording's IAV audio object (purpose 2) with AC-3 frame slots, and
// its reader as the recorder's mux takes frames: the oldest descriptor,
// its bytes, its removal.
struct AudioObject {
  struct Frame {
    uint32_t no;
    std::vector<uint8_t> bytes;
  };
  uint32_t id = 0;
  std::vector<Frame> frames;
  int eos = 0;  // end-of-stream descriptors taken
  void make(uint32_t slots, uint32_t descs) {
    const uint32_t frame = audio_get_enc_frame_size(kAc3);
    ASSERT_EQ(frame, 3840u);
    ASSERT_EQ(iavobj_set_audio_frame_size(0, frame), 0);
    id = iavobj_create(slots * frame, descs * 32u);
    ASSERT_NE(id, 0u);
    ASSERT_EQ(iavobj_set_purpose(2, id), 0);
    ASSERT_EQ(iavobj_audio_slot_count(id), slots);
  }
  void take() {
    while (id && iavobj_get_avail_desc_count(id) > 0) {
      const uint8_t* d = static_cast<const uint8_t*>(dram_ptr(iavobj_peek_next_frame(id, 1)));
      ASSERT_NE(d, nullptr);
      const uint32_t no = le32(d), size = le32(d + 12) >> 8;
      if (no == AENC_EOS_FRAME && size == AENC_EOS_SIZE) {
        ++eos;
      } else {
        EXPECT_EQ(eos, 0) << "a frame after the end of stream";
        const uint8_t* p = static_cast<const uint8_t*>(dram_ptr(le32(d + 8)));
        ASSERT_NE(p, nullptr);
        frames.push_back({no, std::vector<uint8_t>(p, p + size)});
      }
      ASSERT_EQ(iavobj_remove_next_frame(id), 0);
    }
  }
  uint8_t* slots() const { return static_cast<uint8_t*>(dram_ptr(get_bitbuffer_base(id))); }
  ~AudioObject() {
    if (id) iavobj_delete(id);
  }
};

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

// Idle -> set-up -> ready -> stream with the receiver locked, the frames
// going to object id.
void start_stream(Ring& r, uint32_t id) {
  extaud_ctx_t* x = extaud_ctx();
  std::memset(x, 0, sizeof(*x));
  r.start.iav_obj = id;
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
  // The frames the reader took are the source frames, byte for byte (cmp).
  void expect_frames_committed(const AudioObject& o) const {
    ASSERT_EQ(o.frames.size(), 10u);
    for (uint32_t f = 0; f < 10; ++f) {
      const AudioObject::Frame& d = o.frames[f];
      EXPECT_EQ(d.no, f + 1);
      ASSERT_EQ(d.bytes.size(), 768u) << "frame " << f;
      const std::string out = dir + "/committed" + std::to_string(f) + ".ac3";
      ac3test::write_file(out, d.bytes);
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
    ASSERT_NO_FATAL_FAILURE(iav_pools());
    AudioObject o;
    ASSERT_NO_FATAL_FAILURE(o.make(16, 16));
    Ring r;
    start_stream(r, o.id);
    EXPECT_EQ(dai_rx_enabled(), 1);
    EXPECT_EQ(audio_get_dai_rate(), 48000u);
    EXPECT_EQ(audio_clk_obj(AUDIO_CLK_EXT)->count_enable, 1u);
    feed(r, words);
    o.take();
    sb.expect_frames_committed(o);
    EXPECT_EQ(extaud_ctx()->dropped, 0u);
    // The stop ends the stream once: at the stop, not again at the ring's end.
    EXPECT_EQ(o.eos, 0);
    send(0x0703);
    o.take();
    EXPECT_EQ(o.eos, 1);
    send(0x5701);
    o.take();
    EXPECT_EQ(o.eos, 1);
    EXPECT_EQ(o.frames.size(), 10u);
    EXPECT_EQ(extaud_ctx()->state, EXTAUD_READY);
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
    ASSERT_NO_FATAL_FAILURE(iav_pools());
    AudioObject o;
    ASSERT_NO_FATAL_FAILURE(o.make(4, 8));
    Ring r;
    start_stream(r, o.id);
    std::vector<uint16_t> w = burst(2048, 0x100);
    w.resize(2 * kUnits, 0);
    feed(r, w);  // buffer 0
    EXPECT_EQ(extaud_ctx()->started, 0);
    feed(r, std::vector<uint16_t>(2 * kUnits, 0));
    EXPECT_EQ(extaud_ctx()->started, 1);
    o.take();
    EXPECT_EQ(o.frames.size(), 0u);
    feed(r, std::vector<uint16_t>(2 * kUnits, 0));  // buffer 0 parsed now
    o.take();
    ASSERT_EQ(o.frames.size(), 1u);
    // 128 payload words: 256 bytes, which is what the frame holds.
    const std::vector<uint8_t>& d = o.frames[0].bytes;
    ASSERT_EQ(d.size(), 256u);
    EXPECT_EQ(d[0], 0x01);
    EXPECT_EQ(d[1], 0x00);
    EXPECT_EQ(d[254], 0x01);
    EXPECT_EQ(d[255], 0x7f);
  });
}

// One completed buffer while streaming, straight into the parser: the
// preamble search word by word, the sync on Pa Pb Pc Pd with a burst still
// open at the buffer's end, an unlocked receiver, a zero length word and an
// overrun of the ring.
TEST(ExtaudCapture, OneBufferThroughTheParser) {
  struct Case {
    const char* name;
    std::vector<uint16_t> words;  // from word `at` of buffer 0
    uint32_t at;
    uint8_t locked;
    uint32_t pending_before;  // overrides the count before the call (0: as it is)
    uint8_t pa, pb, in_burst;
    int32_t remaining;
    uint32_t frame_bytes, dropped, read_idx, pending;
  };
  const uint32_t end = 2 * kUnits;
  const Case cases[] = {
      {"Pa then another word restarts the search", {0xF872, 0x1234}, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 2},
      {"a later Pa Pb pair is found", {0xF872, 0x1234, 0xF872, 0x4E1F}, end - 4, 1, 0, 1, 1, 0, 0, 0, 0, 1, 2},
      {"Pa twice keeps Pa", {0xF872, 0xF872, 0x4E1F}, end - 3, 1, 0, 1, 1, 0, 0, 0, 0, 1, 2},
      {"2048 bits open a burst", {0xF872, 0x4E1F, 0x0001, 0x0800}, end - 14, 1, 0, 1, 1, 1, 118, 256, 0, 1, 2},
      {"no lock finds nothing", {0xF872, 0x4E1F, 0x0001, 0x0800}, end - 14, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2},
      {"a zero length word is dropped", {0xF872, 0x4E1F, 0x0001, 0x0000}, end - 4, 1, 0, 0, 0, 0, 0, 0, 1, 1, 2},
      {"an overrun goes on at the DMA's buffer", {0xF872, 0x4E1F}, end - 2, 1, kN, 0, 0, 0, 0, 0, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    misctest::run([&] {
      ASSERT_NO_FATAL_FAILURE(iav_pools());
      AudioObject o;
      ASSERT_NO_FATAL_FAILURE(o.make(4, 8));
      Ring r;
      start_stream(r, o.id);
      extaud_ctx_t* x = extaud_ctx();
      // A ring of eight: the first two buffers only count.
      extaud_stream2stream();
      EXPECT_EQ(x->started, 0);
      extaud_stream2stream();
      ASSERT_EQ(x->started, 1);
      EXPECT_EQ(x->read_idx, 0);
      for (size_t i = 0; i < c.words.size(); ++i) r.ptrs[0][c.at + i] = 0x12340000u | c.words[i];
      x->locked = c.locked;
      if (c.pending_before) x->pending = c.pending_before;
      extaud_stream2stream();
      EXPECT_EQ(x->seen_pa, c.pa);
      EXPECT_EQ(x->seen_pb, c.pb);
      EXPECT_EQ(x->in_burst, c.in_burst);
      EXPECT_EQ(x->remaining, c.remaining);
      if (c.in_burst) {
        EXPECT_EQ(x->pc, 0x0001);
        EXPECT_EQ(x->frame_bytes, c.frame_bytes);
        EXPECT_EQ(x->rx.write_ptr, x->write_addr + 2 * 10);
      }
      EXPECT_EQ(x->dropped, c.dropped);
      EXPECT_EQ(x->read_idx, c.read_idx);
      EXPECT_EQ(x->pending, c.pending);
      EXPECT_EQ(x->rx.bursts, 0u);
    });
  }
}

// The frame's size is the length word's bytes, and each of them is the
// payload's: a length of an odd byte count takes its last byte from the
// high half of one more word.
TEST(ExtaudCapture, TheFrameSizeIsTheLengthWordsBytes) {
  misctest::run([] {
    ASSERT_NO_FATAL_FAILURE(iav_pools());
    AudioObject o;
    ASSERT_NO_FATAL_FAILURE(o.make(4, 8));
    Ring r;
    start_stream(r, o.id);
    const uint16_t pds[] = {2048, 2040, 2056};
    std::vector<uint16_t> w;
    for (uint16_t pd : pds) {
      w.insert(w.end(), {0xF872, 0x4E1F, 0x0001, pd});
      for (uint32_t i = 0; i < (pd + 15u) / 16u; ++i) w.push_back(static_cast<uint16_t>(pd + i));
      w.push_back(0);
    }
    w.resize(w.size() + 3 * 2 * kUnits, 0);
    feed(r, w);
    o.take();
    ASSERT_EQ(o.frames.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
      const std::vector<uint8_t>& f = o.frames[k].bytes;
      ASSERT_EQ(f.size(), pds[k] / 8u) << "burst " << k;
      for (size_t b = 0; b < f.size(); ++b) {
        const uint16_t word = static_cast<uint16_t>(pds[k] + b / 2);
        ASSERT_EQ(f[b], b % 2 ? word & 0xff : word >> 8) << "burst " << k << " byte " << b;
      }
    }
  });
}

TEST(ExtaudCapture, ALengthWordPastTheFrameIsDroppedAndSyncRecovers) {
  misctest::run([] {
    ASSERT_NO_FATAL_FAILURE(iav_pools());
    AudioObject o;
    ASSERT_NO_FATAL_FAILURE(o.make(2, 4));
    std::memset(o.slots(), 0xee, 2 * 3840);
    Ring r;
    start_stream(r, o.id);
    std::vector<uint16_t> w = {0xF872, 0x1234, 0xF872, 0x4E1F, 0x0001, 0xfff0};  // 8190 bytes
    for (int i = 0; i < 600; ++i) w.push_back(0x5555);
    const std::vector<uint16_t> good = burst(2048, 0x200);
    w.insert(w.end(), good.begin(), good.end());
    w.resize(w.size() + 3 * 2 * kUnits, 0);
    feed(r, w);
    EXPECT_EQ(extaud_ctx()->dropped, 1u);
    o.take();
    ASSERT_EQ(o.frames.size(), 1u);
    EXPECT_EQ(o.frames[0].bytes.size(), 256u);
    EXPECT_EQ(o.frames[0].bytes[0], 0x02);
    // Nothing was written past the good frame by the long burst: the rest
    // of its slot and the next slot are as they were.
    const uint8_t* s = o.slots();
    for (uint32_t b = 256; b < 2 * 3840; ++b) ASSERT_EQ(s[b], 0xee) << "byte " << b;
  });
}

TEST(ExtaudCapture, NoFreeDescriptorDropsTheBurstAndTheRingGoesOn) {
  misctest::run([] {
    ASSERT_NO_FATAL_FAILURE(iav_pools());
    AudioObject o;
    ASSERT_NO_FATAL_FAILURE(o.make(1, 2));  // room for one frame only
    Ring r;
    start_stream(r, o.id);
    std::vector<uint16_t> w;
    for (int b = 0; b < 3; ++b) {
      const std::vector<uint16_t> one = burst(2048, static_cast<uint16_t>(0x100 * (b + 1)));
      w.insert(w.end(), one.begin(), one.end());
    }
    w.resize(w.size() + 3 * 2 * kUnits, 0);
    feed(r, w);
    EXPECT_EQ(extaud_ctx()->state, EXTAUD_STREAM);
    EXPECT_NE(misctest::log().find("!!! Get descriptor From IAV Error !!!"), std::string::npos);
    o.take();
    ASSERT_EQ(o.frames.size(), 1u);
    EXPECT_EQ(o.frames[0].bytes[0], 0x01);
    // The reader freed the object: the next bursts commit again, numbered on.
    std::vector<uint16_t> more = burst(2048, 0x700);
    more.resize(more.size() + 3 * 2 * kUnits, 0);
    feed(r, more);
    o.take();
    ASSERT_EQ(o.frames.size(), 2u);
    EXPECT_EQ(o.frames[1].bytes[0], 0x07);
    EXPECT_EQ(o.frames[1].no, 2u);
  });
}

// The descriptor calls on an object of two slots and four descriptors: a
// descriptor taken and not committed keeps its slot, a third frame waits
// for the reader, a frame larger than its slot is refused, and after a
// flush of the object the slots start again at its base.
TEST(ExtaudCapture, TheDescriptorCallsKeepOneSlotPerFrame) {
  misctest::run([] {
    ASSERT_NO_FATAL_FAILURE(iav_pools());
    AudioObject o;
    ASSERT_NO_FATAL_FAILURE(o.make(2, 4));
    extaud_ctx_t* x = extaud_ctx();
    std::memset(x, 0, sizeof(*x));
    x->iav_obj = o.id;
    uint8_t* const base = o.slots();
    ASSERT_EQ(extaud_get_desc(), 0);
    EXPECT_EQ(x->write_addr, base);
    EXPECT_EQ(x->room, 3840u);
    ASSERT_EQ(extaud_get_desc(), 0);
    EXPECT_EQ(x->write_addr, base) << "an uncommitted descriptor keeps its slot";
    x->frame_bytes = 3841;
    EXPECT_EQ(extaud_commit_desc(), -1) << "larger than the slot";
    for (uint32_t k = 0; k < 2; ++k) {
      ASSERT_EQ(extaud_get_desc(), 0) << k;
      EXPECT_EQ(x->write_addr, base + 3840 * k);
      std::memset(x->write_addr, int(k + 1), 100);
      x->frame_no = k + 1;
      x->frame_bytes = 100;
      ASSERT_EQ(extaud_commit_desc(), 0);
    }
    EXPECT_EQ(extaud_get_desc(), -1) << "both slots hold frames not taken";
    o.take();
    ASSERT_EQ(o.frames.size(), 2u);
    EXPECT_EQ(o.frames[1].no, 2u);
    EXPECT_EQ(o.frames[1].bytes, std::vector<uint8_t>(100, 2));
    ASSERT_EQ(extaud_get_desc(), 0);
    EXPECT_EQ(x->write_addr, base) << "the oldest slot comes round again";
    // Three descriptors over two slots: the fourth frame's descriptor is
    // the first again, on the second slot. A flush of the object while it
    // is held moves the slots back to the base.
    AudioObject p;
    ASSERT_NO_FATAL_FAILURE(p.make(2, 3));
    x->iav_obj = p.id;
    for (uint32_t k = 0; k < 3; ++k) {
      ASSERT_EQ(extaud_get_desc(), 0) << k;
      x->frame_bytes = 10;
      ASSERT_EQ(extaud_commit_desc(), 0) << k;
      p.take();
    }
    ASSERT_EQ(extaud_get_desc(), 0);
    EXPECT_EQ(x->write_addr, p.slots() + 3840);
    ASSERT_EQ(iavobj_flush(p.id), 0);
    ASSERT_EQ(extaud_get_desc(), 0);
    EXPECT_EQ(x->write_addr, p.slots()) << "after the flush the slots start at the base";
    x->iav_obj = 0;
    EXPECT_EQ(extaud_get_desc(), -1);
    EXPECT_EQ(extaud_commit_desc(), -1);
  });
}

// A context without an IAV object (the task was prepared without going
// through the start call) drops its bursts and ends the stream with
// nothing written; the ring goes on.
TEST(ExtaudCapture, WithoutAnAudioObjectNothingIsWritten) {
  misctest::run([] {
    Ring r;
    start_stream(r, 0);
    std::vector<uint16_t> w = burst(2048, 0x100);
    w.resize(w.size() + 3 * 2 * kUnits, 0);
    feed(r, w);
    EXPECT_EQ(extaud_ctx()->state, EXTAUD_STREAM);
    EXPECT_EQ(extaud_ctx()->frame_no, 0u);
    EXPECT_NE(misctest::log().find("!!! Get descriptor From IAV Error !!!"), std::string::npos);
    send(0x0703);
    send(0x5701);
    EXPECT_EQ(extaud_ctx()->state, EXTAUD_READY);
    EXPECT_EQ(extaud_ctx()->notified, 0u);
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
    ASSERT_NO_FATAL_FAILURE(iav_pools());
    AudioObject o;
    ASSERT_NO_FATAL_FAILURE(o.make(2, 4));
    Ring r;
    start_stream(r, o.id);
    extaud_ctx_t* x = extaud_ctx();
    send(0x0703);
    EXPECT_EQ(x->state, EXTAUD_STOP);
    o.take();
    EXPECT_EQ(o.eos, 1) << "the stop writes the end of stream";
    send(0x5700);  // buffers arriving while stopping are not parsed
    EXPECT_EQ(x->state, EXTAUD_STOP);
    send(0x5701);  // the ring ended
    EXPECT_EQ(x->state, EXTAUD_READY);
    EXPECT_EQ(audio_clk_obj(AUDIO_CLK_EXT)->count_enable, 0u);
    EXPECT_EQ(x->pending, 0u);
    o.take();
    EXPECT_EQ(o.eos, 1) << "one end per stream";
    send(0x0704);
    EXPECT_EQ(x->state, EXTAUD_IDLE);
  });
}

// A stop that finds every frame slot full writes the end of stream at the
// ring's end, once the reader has taken frames.
TEST(ExtaudStates, AnEndThatFindsTheObjectFullComesAtTheRingsEnd) {
  misctest::run([] {
    ASSERT_NO_FATAL_FAILURE(iav_pools());
    AudioObject o;
    ASSERT_NO_FATAL_FAILURE(o.make(2, 4));
    Ring r;
    start_stream(r, o.id);
    std::vector<uint16_t> w = burst(2048, 0x100);
    const std::vector<uint16_t> two = burst(2048, 0x200);
    w.insert(w.end(), two.begin(), two.end());
    w.resize(w.size() + 3 * 2 * kUnits, 0);
    feed(r, w);
    ASSERT_EQ(iavobj_get_avail_desc_count(o.id), 2);
    send(0x0703);
    EXPECT_EQ(iavobj_get_avail_desc_count(o.id), 2) << "no slot for the end";
    o.take();
    ASSERT_EQ(o.frames.size(), 2u);
    EXPECT_EQ(o.eos, 0);
    send(0x5701);
    o.take();
    EXPECT_EQ(o.eos, 1);
    EXPECT_EQ(o.frames.size(), 2u);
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

extaud_start_t record(uint32_t iav_obj) {
  extaud_start_t r{};
  r.n = kN;
  r.use_dai = 0;
  r.rate = 48000;
  r.slot_units = kUnits;
  r.spare = 0x1234;
  r.iav_obj = iav_obj;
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
    ASSERT_NO_FATAL_FAILURE(iav_pools());
    AudioObject o;
    ASSERT_NO_FATAL_FAILURE(o.make(4, 8));  // the reader takes frames as they come
    const ER_ID q = acre_mqueue(64);
    ASSERT_GT(q, 0);
    extaud_set_mw_queue(static_cast<uint32_t>(q), 3);
    const extaud_start_t rec = record(o.id);
    ASSERT_NO_FATAL_FAILURE(start_streaming(rec));
    // The record went into the context; the flow's slots are the ring.
    extaud_ctx_t* x = extaud_ctx();
    const extaud_flow_t* f = extaud_flow();
    ASSERT_EQ(f->allocated, 1);
    EXPECT_EQ(f->n, kN);
    EXPECT_EQ(x->n, kN);
    EXPECT_EQ(x->slot_units, kUnits);
    EXPECT_EQ(x->rate, 48000u);
    EXPECT_EQ(x->iav_obj, o.id);
    EXPECT_EQ(x->spare_byte, 0x34);
    EXPECT_EQ(x->buffers, f->slots);
    EXPECT_EQ(x->rx.descs, f->table64);
    EXPECT_EQ(x->notify_countdown, 2u);
    // A second start while streaming is refused and keeps the ring.
    EXPECT_EQ(extaud_start(&rec), -1);
    EXPECT_EQ(extaud_flow()->slots[0], x->buffers[0]);

    const size_t per = 2 * kUnits;
    size_t fed = 0;
    for (size_t off = 0; off < sb.words.size(); off += per, ++fed) {
      uint32_t* b = f->slots[fed % kN];
      for (size_t i = 0; i < per; ++i) b[i] = 0x5a5a0000u | (off + i < sb.words.size() ? sb.words[off + i] : 0u);
      from_clock(0x5700);
      ASSERT_NO_FATAL_FAILURE(drain());
      o.take();
    }
    sb.expect_frames_committed(o);
    EXPECT_EQ(x->dropped, 0u);

    // Stop: the end of stream reaches the reader, the ring ends, the task
    // is ready again, then idle and the flow is released.
    extaud_cmd3();
    ASSERT_NO_FATAL_FAILURE(drain());
    EXPECT_EQ(x->state, EXTAUD_STOP);
    o.take();
    EXPECT_EQ(o.eos, 1);
    from_clock(0x5701);
    ASSERT_EQ(extaud_wait_state2(), 0);
    EXPECT_EQ(extaud_stop(), 0);
    EXPECT_EQ(x->state, EXTAUD_IDLE);
    EXPECT_EQ(extaud_flow()->allocated, 0);
    o.take();
    EXPECT_EQ(o.eos, 1);
    EXPECT_EQ(o.frames.size(), 10u);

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
    ASSERT_NO_FATAL_FAILURE(iav_pools());
    AudioObject o;
    ASSERT_NO_FATAL_FAILURE(o.make(4, 8));
    const extaud_start_t rec = record(o.id);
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

// A stop from ready: the DMA ring built at make-ready still writes into
// the flow's slots from the receiver; the stop ends the ring before the
// flow is released.
TEST(ExtaudControl, AStopFromReadyEndsTheRingBeforeTheFlowGoes) {
  audiorig::run_board([&](audiorig::Board&) {
    ASSERT_NO_FATAL_FAILURE(iav_pools());
    AudioObject o;
    ASSERT_NO_FATAL_FAILURE(o.make(4, 8));
    extaud_start_t rec = record(o.id);
    rec.use_dai = 1;
    ASSERT_EQ(extaud_start(&rec), 0);
    from_clock(0x6700, 1);
    extaud_cmd1();
    uint32_t done = 0, cur = 0, ended = 0;
    for (int i = 0; i < 100 && done < 2; ++i) {
      dly_tsk(10);
      extaud_dma_counts(&done, &cur, &ended);
    }
    ASSERT_GE(done, 2u) << "the ring does not run";
    EXPECT_EQ(ended, 0u);
    EXPECT_EQ(extaud_stop(), 0);
    EXPECT_EQ(extaud_flow()->allocated, 0);
    extaud_dma_counts(&done, &cur, &ended);
    EXPECT_EQ(ended, 1u) << "the ring ended before the flow went";
    dly_tsk(100);
    uint32_t later = 0;
    extaud_dma_counts(&later, &cur, &ended);
    EXPECT_EQ(later, done) << "the DMA went on writing after the flow was released";
  });
}

// Refused records, and waits that time out.
TEST(ExtaudControl, RefusedStartsAndWaitsThatTimeOut) {
  audiorig::run_board([&](audiorig::Board&) {
    ASSERT_NO_FATAL_FAILURE(iav_pools());
    AudioObject o;
    ASSERT_NO_FATAL_FAILURE(o.make(4, 8));
    extaud_start_t rec = record(o.id);
    rec.n = 0;
    EXPECT_EQ(extaud_start(&rec), -1);
    rec = record(o.id);
    rec.slot_units = 1u << 28;  // 2 GB of buffers
    EXPECT_EQ(extaud_start(&rec), -1);
    EXPECT_EQ(extaud_flow()->allocated, 0);
    EXPECT_EQ(extaud_start(nullptr), -1);
    // A record whose IAV object cannot take frames: none, one that is not
    // an audio object, one whose ring holds no whole frame slot, a deleted
    // one. Nothing is allocated or posted.
    const uint32_t plain = iavobj_create(4 * 3840, 8 * 32);
    const uint32_t small = iavobj_create(3000, 8 * 32);
    ASSERT_NE(plain, 0u);
    ASSERT_NE(small, 0u);
    ASSERT_EQ(iavobj_set_purpose(2, small), 0);
    const uint32_t gone = iavobj_create(4 * 3840, 8 * 32);
    ASSERT_EQ(iavobj_delete(gone), 0);
    for (uint32_t id : {0u, plain, small, gone}) {
      audiorig::clear_log();
      EXPECT_EQ(extaud_start(&(rec = record(id))), -1) << "object " << id;
      EXPECT_NE(audiorig::log().find("external audio codec: IAV object " + std::to_string(id) +
                                     " is not an audio object with frame slots"),
                std::string::npos)
          << audiorig::log();
      EXPECT_EQ(extaud_flow()->allocated, 0);
    }
    ASSERT_NO_FATAL_FAILURE(drain());
    EXPECT_EQ(extaud_ctx()->state, EXTAUD_IDLE) << "nothing was posted";
    EXPECT_EQ(iavobj_delete(plain), 0);
    EXPECT_EQ(iavobj_delete(small), 0);
    // Without a lock the set-up is refused: the task never gets ready.
    ASSERT_EQ(extaud_start(&(rec = record(o.id))), 0);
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
