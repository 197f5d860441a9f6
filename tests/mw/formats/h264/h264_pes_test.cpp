// The PES header reader on crafted headers: all 33 bits of the PTS, the
// byte counts of the header kinds, packets that are no PES, and a wrong
// marker nibble.
#include <gtest/gtest.h>

#include <string>

#include "src/base/printk.h"
#include "src/mw/formats/h264/h264_pes.h"
#include "tests/mw/formats/iso/isodemux_src.h"

namespace {

std::string ts(uint32_t nibble, uint64_t v) {
  std::string b(5, '\0');
  b[0] = char(nibble << 4 | ((v >> 29) & 0xe) | 1);
  b[1] = char(v >> 22);
  b[2] = char(((v >> 14) & 0xfe) | 1);
  b[3] = char(v >> 7);
  b[4] = char(((v << 1) & 0xfe) | 1);
  return b;
}

std::string pes(uint32_t stream_id, uint32_t flags, uint64_t pts, uint32_t pts_nibble = 0) {
  std::string b("\0\0\1", 3);
  b.push_back(char(stream_id));
  b += std::string("\x01\x00", 2);  // PES_packet_length 256
  b.push_back(char(0x80));
  b.push_back(char(flags << 6));
  b.push_back(char(flags == 3 ? 10 : 5));
  if (flags == 2) b += ts(pts_nibble ? pts_nibble : 2, pts);
  if (flags == 3) b += ts(pts_nibble ? pts_nibble : 3, pts) + ts(1, pts - 3003);
  b.append(8, '\x55');
  return b;
}

uint32_t read(const std::string& b, uint32_t kind, uint32_t tag, h264_pes_ctx_t* c, h264_pes_frame_t* f) {
  static STREAM_DESC d = isodmx::source_desc();
  isodmx::MemSource src;
  src.data = reinterpret_cast<const uint8_t*>(b.data());
  src.size = b.size();
  isodmx::g_src = &src;
  STREAM_CONTEXT h{};
  c->clip = &d;
  c->clip_h = &h;
  c->audio_tag = tag;
  printk_set_output([](const char*, unsigned) {});
  const uint32_t r = get_pts_dts_frompes(c, kind, f);
  printk_flush();
  printk_set_output(nullptr);
  isodmx::g_src = nullptr;
  return r;
}

TEST(H264Pes, TimeStampsAndByteCounts) {
  h264_pes_ctx_t c{};
  h264_pes_frame_t f{};
  // A PTS above 2^32: its 33rd bit stays.
  const uint64_t big = 0x123456789ull;
  EXPECT_EQ(read(pes(0xe0, 2, big), 1, 0, &c, &f), 14u);
  EXPECT_EQ(c.pts, big);
  c = {};
  c.vdelta = 3003;
  c.vbase = 1000;
  EXPECT_EQ(read(pes(0xe0, 3, 900000), 1, 0, &c, &f), 19u);
  EXPECT_EQ(c.pts, 900000u);
  EXPECT_EQ(c.video_pts, 1000u + 900000 + 3003);
  c = {};
  EXPECT_EQ(read(pes(0xe0, 1, 0), 1, 0, &c, &f), 9u);
  std::string notpes = pes(0xe0, 2, 1);
  notpes[2] = 2;
  EXPECT_EQ(read(notpes, 1, 0, &c, &f), 6u);
  // Audio with only a PTS and the LPCM tag: 14 + 4; the payload size.
  EXPECT_EQ(read(pes(0xbd, 2, 5000), 0, 0x0001, &c, &f), 18u);
  EXPECT_EQ(f.payload, 256 - 12);
  EXPECT_EQ(read(pes(0xc0, 3, 5000), 0, 0x00ff, &c, &f), 22u);
  // A wrong marker nibble.
  c = {};
  EXPECT_EQ(read(pes(0xe0, 2, 7, 3), 1, 0, &c, &f), 0u);
  EXPECT_EQ(c.error, 1u);
}

}  // namespace
