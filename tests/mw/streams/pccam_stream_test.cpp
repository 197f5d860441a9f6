// The PC-camera stream: frames go to the video class's transmit call on the
// pipe of their kind, whole, thinned to the host's frame rate, joined when
// they wrap round their ring; the frames the host switched off and the
// frames it cannot join are not sent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/mw/mw_rig.h"
#include "tests/mw/mw_test_util.h"
#include "src/arch/arch.h"
#include "src/mw/streams/mw_stream.h"
#include "src/mw/streams/str_mem.h"
#include "src/mw/streams/str_pccam.h"

namespace {

struct Sent {
  uint8_t pipe;
  const uint8_t* at;
  std::vector<uint8_t> bytes;
};
std::vector<Sent> g_sent;
PCCAM_USB_STATE g_usb{};

int fake_tx(uint8_t pipe, const uint8_t* buffer, uint32_t length, uint32_t* sent, uint32_t) {
  g_sent.push_back({pipe, buffer, std::vector<uint8_t>(buffer, buffer + length)});
  *sent = length;
  return 0;
}
void fake_state(PCCAM_USB_STATE* out) { *out = g_usb; }
const PCCAM_LINK kLink = {fake_tx, fake_state};

// A fresh module with the fake class linked; the stream opened on h.
const STREAM_DESC* open_stream(STREAM_CONTEXT** h) {
  str_pccam_reset();
  g_sent.clear();
  pccam_stream_set_link(&kLink);
  const STREAM_DESC* s = str_pccam_desc();
  EXPECT_EQ(s->init(), 0);
  *h = stream_context_get();
  EXPECT_EQ(s->open(*h, nullptr, nullptr), 0);
  return s;
}

// The ring is given as the muxer gives it: the bus addresses of its first
// and its last byte.
// A DRAM area no module of the rig uses.
constexpr uint32_t kScratchBus = 0xc6000000u;

void configure(const STREAM_DESC* s, STREAM_CONTEXT* h, uint32_t kind, const uint8_t* ring = nullptr,
               uint32_t ring_bytes = 0) {
  PCCAM_CONFIG c{};
  c.kind = kind;
  if (ring != nullptr) {
    c.ring_start = dram_bus(ring);
    c.ring_end = c.ring_start + ring_bytes - 1;
  }
  ASSERT_EQ(s->func(MW_STREAM_PCCAM_CONFIG, mw_arg_of(h), mw_arg_of(&c)), 0);
}

// Which of 12 pictures reach the host for a format and host frame rate.
struct RateCase {
  uint32_t format, host_rate;
  const char* sent;  // one character a frame: 1 sent, 0 dropped
};

TEST(PccamStream, ThinsPicturesToTheHostRate) {
  const RateCase cases[] = {
      {2, 15, "101010101010"},                          // half the pictures
      {8, 10, "100100100100"},                          // a third
      {2, 30, "111111111111"}, {2, 0, "111111111111"},  // not set: 30
      {8, 60, "111111111111"},                          // above 30: 30
      {1, 15, "111111111111"},                          // another format is not thinned
  };
  for (const RateCase& c : cases) {
    std::string got;
    mwrig::run([&] {
      g_usb = PCCAM_USB_STATE{c.format, c.host_rate, {0, 0}};
      STREAM_CONTEXT* h = nullptr;
      const STREAM_DESC* s = open_stream(&h);
      configure(s, h, 3);
      static const uint8_t pic[64] = {0xff, 0xd8};
      for (int i = 0; i < 12; ++i) {
        const size_t before = g_sent.size();
        const int r = s->write(h, sizeof pic, pic);
        got += g_sent.size() > before ? '1' : '0';
        EXPECT_EQ(r, g_sent.size() > before ? 0 : static_cast<int>(sizeof pic));
      }
      if (c.format == 2 && c.host_rate == 15) {
        EXPECT_NE(mwtest::log_take().find("App drop frame(15)."), std::string::npos);
      }
      EXPECT_EQ(s->close(h), 0);
      stream_context_release(h);
    });
    EXPECT_EQ(got, c.sent) << "format " << c.format << " rate " << c.host_rate;
  }
}

// Kinds and the host's switches: the pipe a frame goes on, or none.
struct KindCase {
  uint32_t kind, flags0, flags1;
  int pipe;  // -1: not sent
};

TEST(PccamStream, SendsEachKindOnItsPipeUnlessSwitchedOff) {
  const KindCase cases[] = {
      {0, 0, 0, 5},  {0, 1, 0, -1}, {0, 0, 1, 5},  // audio, stopped by the first flag word
      {2, 0, 0, 3},  {2, 0, 1, -1}, {2, 1, 0, 3},  // pictures of kind 2, by the second
      {3, 1, 1, 3},  {4, 0, 0, 3},                 // other pictures always
      {1, 0, 0, -1},                               // never sent
  };
  for (const KindCase& c : cases) {
    mwrig::run([&] {
      g_usb = PCCAM_USB_STATE{1, 30, {c.flags0, c.flags1}};
      STREAM_CONTEXT* h = nullptr;
      const STREAM_DESC* s = open_stream(&h);
      configure(s, h, c.kind);
      static const uint8_t data[100] = {1, 2, 3};
      const int r = s->write(h, sizeof data, data);
      if (c.pipe < 0) {
        EXPECT_EQ(r, 100) << c.kind;
        EXPECT_TRUE(g_sent.empty()) << c.kind;
      } else {
        EXPECT_EQ(r, 0);
        ASSERT_EQ(g_sent.size(), 1u) << c.kind;
        EXPECT_EQ(g_sent[0].pipe, c.pipe) << c.kind;
        EXPECT_EQ(g_sent[0].at, data);  // in place
        EXPECT_EQ(g_sent[0].bytes.size(), 100u);
      }
      const auto* in = static_cast<const PCCAM_INST*>(h->inst);
      EXPECT_EQ(in->last, data);
      EXPECT_EQ(in->audio_frames, c.pipe == 5 ? 1u : 0u);
      EXPECT_EQ(in->picture_frames, c.kind == 2 && c.pipe == 3 ? 1u : 0u);
      s->close(h);
      stream_context_release(h);
    });
  }
}

// Frames round the end of a 200,000-byte ring: (offset in the ring, size).
struct WrapCase {
  uint32_t offset, size;
  bool joined;  // sent from the bounce buffer
  bool sent;
};

TEST(PccamStream, JoinsAFrameThatWrapsRoundItsRing) {
  constexpr uint32_t kRing = 200000;
  const WrapCase cases[] = {
      {1000, 5000, false, true},            // inside the ring
      {kRing - 3000, 3000, true, true},     // ends exactly at the end: an empty second part
      {kRing - 3000, 7000, true, true},     // wraps: 3000 + 4000
      {kRing, 500, false, true},            // starts at the end: in place
      {kRing - 100, 102400, true, true},    // as large as the bounce buffer
      {kRing - 100, 102401, false, false},  // larger: lost, nothing copied past the buffer
  };
  // The ring and what lies behind it, in DRAM where the DSP's rings are.
  constexpr uint32_t kMemBytes = kRing + 110000;
  for (const WrapCase& c : cases) {
    mwrig::run([&] {
      uint8_t* mem = static_cast<uint8_t*>(dram_ptr(kScratchBus));
      ASSERT_NE(mem, nullptr);
      for (uint32_t i = 0; i < kMemBytes; ++i) mem[i] = static_cast<uint8_t>(i * 7 + i / 251);
      g_usb = PCCAM_USB_STATE{2, 30, {0, 0}};
      STREAM_CONTEXT* h = nullptr;
      const STREAM_DESC* s = open_stream(&h);
      configure(s, h, 3, mem, kRing);
      const uint8_t* frame = mem + c.offset;
      const int r = s->write(h, c.size, frame);
      if (!c.sent) {
        EXPECT_NE(mwtest::log_take().find("pccam stream: frame of 102401 bytes can't be joined"), std::string::npos);
      }
      EXPECT_EQ(r, c.sent ? 0 : static_cast<int>(c.size)) << c.offset << "+" << c.size;
      ASSERT_EQ(g_sent.size(), c.sent ? 1u : 0u) << c.offset << "+" << c.size;
      if (c.sent) {
        const Sent& t = g_sent[0];
        EXPECT_EQ(t.at != frame, c.joined) << c.offset << "+" << c.size;
        std::vector<uint8_t> want;
        for (uint32_t i = 0; i < c.size; ++i) {
          const uint32_t at = c.offset + i;
          want.push_back(c.joined && at >= kRing ? mem[at - kRing] : mem[at]);
        }
        EXPECT_TRUE(t.bytes == want) << c.offset << "+" << c.size;
      }
      EXPECT_EQ(s->close(h), 0);
      stream_context_release(h);
    });
  }
}

TEST(PccamStream, OneInstanceItsAttributeAndItsEnd) {
  mwrig::run([] {
    g_usb = PCCAM_USB_STATE{2, 15, {0, 0}};
    str_pccam_reset();
    pccam_stream_set_link(&kLink);
    const STREAM_DESC* s = str_pccam_desc();
    EXPECT_EQ(s->func(MW_STREAM_WAIT_FREE, 0, 0), -1);  // not initialised
    ASSERT_EQ(s->init(), 0);
    EXPECT_EQ(s->init(), -1);
    EXPECT_EQ(pccam_stream_closed(), 1u);
    const uint64_t t0 = mwrig::now_ms();
    EXPECT_EQ(s->func(MW_STREAM_WAIT_FREE, 0, 0), 0);  // nothing open: at once
    EXPECT_EQ(mwrig::now_ms(), t0);
    STREAM_CONTEXT* a = stream_context_get();
    STREAM_CONTEXT* b = stream_context_get();
    ASSERT_EQ(s->open(a, nullptr, nullptr), 0);
    EXPECT_EQ(pccam_stream_closed(), 0u);
    EXPECT_EQ(s->open(b, nullptr, nullptr), -1);  // one at a time
    const auto* in = static_cast<const PCCAM_INST*>(a->inst);
    EXPECT_EQ(in->kind, 4u);
    EXPECT_EQ(in->rate, 15u);
    EXPECT_EQ(in->rate_diff, 15u);
    EXPECT_EQ(in->mark, 0xcc);
    mw_arg v = 0;
    EXPECT_EQ(s->get(nullptr, MW_STREAM_GET_ATTR, &v), 0);
    EXPECT_EQ(v, 0x00010604u);
    EXPECT_EQ(s->set(nullptr, MW_STREAM_SET_ATTR, 7), 0);
    EXPECT_EQ(s->get(nullptr, MW_STREAM_GET_ATTR, &v), 0);
    EXPECT_EQ(v, 7u);
    EXPECT_EQ(s->set(a, MW_STREAM_SET_ATTR, 1), -1);
    EXPECT_EQ(s->get(a, MW_STREAM_GET_ATTR, &v), -1);
    EXPECT_EQ(s->func(0xb2001777, 0, 0), 0);
    static const uint8_t data[4] = {};
    EXPECT_EQ(s->read(a, 4, nullptr), 0);
    EXPECT_EQ(s->write(nullptr, 4, data), -1);
    EXPECT_EQ(s->write(b, 4, data), -1);  // no instance
    // A waiter returns once the end of the stream closes it.
    uint64_t freed = 0;
    mwrig::spawn(5, [&] {
      s->func(MW_STREAM_WAIT_FREE, 0, 0);
      freed = mwrig::now_ms();
    });
    dly_tsk(120);
    EXPECT_EQ(freed, 0u);
    EXPECT_EQ(s->eos(a), 0);
    EXPECT_EQ(a->inst, nullptr);
    dly_tsk(60);
    EXPECT_NE(freed, 0u);
    EXPECT_EQ(s->close(a), -1);
    ASSERT_EQ(s->open(b, nullptr, nullptr), 0);  // free again
    EXPECT_EQ(s->close(b), 0);
    stream_context_release(a);
    stream_context_release(b);
    const std::string log = mwtest::log_take();
    for (const char* text :
         {"TSRA fio stream was initialized before", "STREAM_PCCAM: too many instances",
          "STREAM_PCCAM: PARAM_SET ID unknown", "STREAM_PCCAM: PARAM_GET ID unknown",
          "TSRA external io context of stream has NULL", "TSRA external io private_context of stream has NULL",
          "pccam_stream(): MJPEG default fr = 30, MJPEG current fr = 15.", "pccam stream opened",
          "pccam stream closed"})
      EXPECT_NE(log.find(text), std::string::npos) << text;
  });
}

}  // namespace
