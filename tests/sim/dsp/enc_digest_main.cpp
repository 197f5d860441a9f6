// Codes pictures of the detailed scene with the DSP model (1920 x 1080,
// M3 N15, 8 Mbit/s constant: the recorder's 1080p stream, on four coder
// threads) and writes the stream to the file named by the
// first argument; prints the number of pictures and the stream's CRC-32.
// Run under different CPU sets by the encode tests: the bytes must not
// depend on the machine.
#include <cstdio>
#include <cstring>
#include <vector>

#include "sim/dsp/enc_unit.h"
#include "tests/sim/dsp/dsp_rig.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: enc_digest OUT.264 [PICTURES]\n");
    return 2;
  }
  const unsigned pictures = argc > 2 ? unsigned(std::atoi(argv[2])) : 30;
  dsptest::Rig r;
  dsp::EncUnit& enc = r.d.encoder();
  enc.set_scene(dsp::SceneKind::Textured);
  r.d.config().enc_threads = 4;
  r.boot();
  if (!r.run_periods(2)) return 1;
  auto b = dsptest::Rig::block(0x3001);
  b[7] = 1;
  r.commit({b});
  if (!r.run_periods(2)) return 1;
  const uint32_t bits = 0xc3000000u, desc = 0xc3800000u, bits_size = 0x00800000u, desc_size = 32 * 256;
  std::memset(r.p(desc), 0, desc_size);
  dsp::EncSetup s;
  s.width = 1920;
  s.height = 1080;
  s.m = 3;
  s.n = 15;
  s.fps_num = 30000;
  s.fps_den = 1001;
  s.bitrate_kbps = 8000;
  s.vui.cbr = true;
  s.bits_base = bits;
  s.bits_size = bits_size;
  s.desc_base = desc;
  s.desc_size = desc_size;
  if (enc.start(r.d, s) != 0) return 1;
  while (enc.frame_log().size() + enc.drops() < pictures)
    if (!r.run_periods(1)) return 1;
  enc.stop(r.d);
  if (enc.drops() || enc.frame_log().empty()) return 1;
  // Nothing consumed: the ring holds the access units one after another.
  const dsp::FrameRecord& last = enc.frame_log().back();
  const uint32_t end = dsp::DspMem::arm_addr(last.addr) + last.size;
  if (end > bits + bits_size) return 1;
  FILE* f = std::fopen(argv[1], "wb");
  if (!f) return 1;
  std::fwrite(r.p(bits), 1, end - bits, f);
  std::fclose(f);
  std::printf("%zu pictures, %u threads, crc %08x\n", enc.frame_log().size(), enc.x264_params(0).threads,
              dsp::crc32_bytes(r.p(bits), end - bits));
  return 0;
}
