// The CAVLC form on the second stream: while stream 0 is coded CABAC into
// the shared rings, stream 1's pictures leave their header bytes in the
// video ring and their macroblock words in the pjpeg FIFO. The ARM-side
// CAVLC encoder, run over the model's own rings, makes a stream that
// ffmpeg decodes picture for picture; stream 0 decodes as well.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "sim/dsp/enc_unit.h"
#include "src/iav/cavlc/cavlc_enc.h"
#include "tests/sim/dsp/dsp_rig.h"
#include "tests/support/shell_out.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The process id in the name keeps test processes that run at the same time from writing each
// other's files.
std::string file_of(const char* tag) {
  return std::string(::testing::TempDir()) + "/enccavlc_" + tag + "_" + std::to_string(getpid()) + ".264";
}

void write_file(const std::string& path, const Bytes& b) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

TEST(EncCavlc, SecondStreamInTheCavlcFormBesideACabacFirst) {
  ASSERT_EQ(std::system("command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null"), 0)
      << "needs ffmpeg and ffprobe (Debian package ffmpeg)";
  dsptest::Rig r;
  r.m.make_current();
  dsp::EncUnit enc;
  r.d.add_unit(&enc);
  r.boot();
  ASSERT_TRUE(r.run_periods(2));
  auto b = dsptest::Rig::block(0x3001);
  b[7] = 1;
  r.commit({b});
  ASSERT_TRUE(r.run_periods(2));
  // The four regions must not overlap: the 256 KiB video ring ends at 0xc3040000, below the
  // descriptors, and the pjpeg FIFO and the output ring take 1 MiB each.
  const uint32_t bits = 0xc3000000u, desc = 0xc3100000u, pj = 0xc3200000u, out = 0xc3400000u;
  const uint32_t bits_size = 256 * 1024, desc_size = 32 * 64, pj_size = 1u << 20, out_size = 1u << 20;
  std::memset(r.p(bits), 0, bits_size);
  // A descriptor counts as filled when its size is not zero, so stale bytes here would be taken
  // for pictures.
  std::memset(r.p(desc), 0, desc_size);
  dsp::EncSetup s0;
  s0.m = 3;
  s0.n = 15;
  s0.fps_num = 30000;
  s0.fps_den = 1001;
  s0.bits_base = bits;
  s0.bits_size = bits_size;
  s0.desc_base = desc;
  s0.desc_size = desc_size;
  ASSERT_EQ(enc.start(r.d, s0), 0);
  // The copy keeps the ring addresses, so both streams share one video ring and one descriptor
  // ring; only the stream number in a descriptor tells their pictures apart.
  dsp::EncSetup s1 = s0;
  s1.stream = 1;
  s1.width = 176;
  s1.height = 144;
  s1.m = 1;
  s1.n = 8;
  s1.pjpeg_base = pj;
  s1.pjpeg_size = pj_size;
  ASSERT_EQ(enc.start(r.d, s1), 0);
  EXPECT_EQ(enc.cavlc_stream(), 1u);

  // The encoder over the model's rings: header bytes from the video ring,
  // words from the pjpeg FIFO, output to a ring of its own.
  CAVLC_ENC_CTX* c = cavlc_enc_ctx();
  std::memset(c, 0, sizeof *c);
  c->cavlc_bits_base = out;
  // The limits are the address of the last byte, not one past it.
  c->cavlc_bits_limit = out + out_size - 1;
  c->header_fifo_base = bits;
  c->header_fifo_limit = bits + bits_size - 1;
  c->pjpeg_bits_fifo_base = pj;
  c->pjpeg_bits_fifo_limit = pj + pj_size - 1;
  cavlc_lib_init();
  Bytes first, second;
  unsigned eos = 0, coded = 0, errors = 0;
  uint32_t slot = 0, out_wp = 0;
  auto consume = [&] {
    // The upper 24 bits of the word at +12 are the size. Descriptors are taken strictly in ring
    // order, and the first one with size 0 ends the pass.
    for (uint32_t a = desc + 32 * slot; r.rd(a + 12) >> 8; a = desc + 32 * slot) {
      const uint32_t size = r.rd(a + 12) >> 8, start = dsp::DspMem::arm_addr(r.rd(a + 8));
      const unsigned stream = r.rd(a + 16) >> 6 & 3u;
      // This size marks the end of a stream and has no bytes behind it.
      if (size == 0xffffffu) {
        ++eos;
      } else if (stream == 0) {
        // A picture may run over the ring's end: with start 4 bytes before it and size 10, i = 4
        // reads offset 0.
        for (uint32_t i = 0; i < size; ++i) first.push_back(*r.p(bits + (start - bits + i) % bits_size));
        EXPECT_EQ(r.rd(a + 20), 0u) << "no pjpeg words for the CABAC stream";
      } else {
        EXPECT_NE(r.rd(a + 24), 0u) << "pjpeg words of the CAVLC stream";
        // For this stream the descriptor's size counts the header bytes alone; the coded length
        // comes back in output_len.
        c->header_start = start;
        c->header_len = size;
        c->pjpeg_pos = dsp::DspMem::arm_addr(r.rd(a + 20));
        c->output_start = out + out_wp;
        c->result_slot = 0;
        cavlc_encode_frame();
        if (c->error) ++errors;
        for (uint32_t i = 0; i < c->output_len; ++i) second.push_back(*r.p(out + (out_wp + i) % out_size));
        // The next picture starts on a 32-byte boundary: 100 bytes move the position by 128. The
        // padding is not copied into the stream.
        out_wp = (out_wp + (c->output_len + 31) / 32 * 32) % out_size;
        ++coded;
      }
      // Clearing the size hands the slot back, so it comes after the bytes have been copied or
      // coded.
      r.wr(a + 12, 0);
      slot = (slot + 1) % (desc_size / 32);
    }
  };
  // The 40 pictures are those of both streams together. Draining after every period keeps the
  // shared rings from filling, which would drop pictures.
  while (enc.frame_log().size() < 40) {
    ASSERT_TRUE(r.run_periods(1));
    consume();
  }
  enc.stop(r.d);
  // Pictures and end marks can still arrive after the stop, so the model runs on for at most six
  // periods; the consume after the loop takes what the last one wrote.
  for (unsigned i = 0; i < 6 && eos < 2; ++i) {
    consume();
    ASSERT_TRUE(r.run_periods(1));
  }
  consume();
  EXPECT_EQ(eos, 2u);
  EXPECT_EQ(enc.drops(), 0u);
  EXPECT_EQ(enc.cavlc_counters().refused, 0u);
  EXPECT_EQ(errors, 0u);
  unsigned logged1 = 0;
  for (const auto& f : enc.frame_log()) logged1 += f.stream == 1;
  EXPECT_EQ(coded, logged1);
  // Without a minimum, the count comparison above would also hold for zero pictures.
  ASSERT_GT(coded, 5u);

  const std::string a = file_of("s0"), bfile = file_of("s1");
  write_file(a, first);
  write_file(bfile, second);
  int rc = 0;
  // With -xerror a decoding error gives a non-zero exit code, and the null output discards the
  // pictures.
  const std::string e0 = vtest::shell_out("ffmpeg -v error -xerror -i " + a + " -f null -", &rc, vtest::Stderr::kKeep);
  EXPECT_EQ(rc, 0) << e0;
  const std::string e1 =
      vtest::shell_out("ffmpeg -v error -xerror -i " + bfile + " -f null -", &rc, vtest::Stderr::kKeep);
  EXPECT_EQ(rc, 0) << e1;
  const std::string probe = vtest::shell_out(
      "ffprobe -v error -count_frames -show_entries stream=profile,width,height,nb_read_frames -of "
      "default=nw=1 " +
          bfile,
      &rc, vtest::Stderr::kKeep);
  std::remove(a.c_str());
  std::remove(bfile.c_str());
  EXPECT_NE(probe.find("width=176"), std::string::npos) << probe;
  EXPECT_NE(probe.find("height=144"), std::string::npos) << probe;
  EXPECT_NE(probe.find("nb_read_frames=" + std::to_string(coded)), std::string::npos) << probe;
  // The substring also matches "Constrained Baseline".
  EXPECT_NE(probe.find("Baseline"), std::string::npos) << probe;
}

}  // namespace
