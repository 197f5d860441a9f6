// The DSP model's H.264 encoding speed: wall time per coded 1080p picture
// and per virtual second of 1080p29.97 encoding on the simulated camcorder
// (the DSP booted by the firmware, the model rendering, coding and writing
// access units and descriptors into a ring), against libx264 alone coding
// the same pictures with the same settings. The model's overhead is the
// ratio. x264 alone is timed before and after the model (the load of the
// machine moves both), the mean is the peer.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "sim/dsp/dsp.h"
#include "sim/dsp/dsp_nand.h"
#include "sim/dsp/enc_unit.h"
#include "sim/dsp/enc_x264.h"
#include "sim/harness/camcorder.h"

namespace {

constexpr uint32_t kW = 1920, kH = 1080, kM = 3, kN = 15;
constexpr unsigned kFrames = 60;
constexpr uint32_t kBits = 0x04000000u, kBitsSize = 0x01000000u;  // DSP addresses in the DSP buffer
constexpr uint32_t kDesc = 0x05000000u, kDescSize = 32 * 1024;

double now_s() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// libx264 alone: the same pictures, types and settings.
double x264_alone() {
  dsp::X264Enc enc;
  dsp::X264Params p;
  p.width = kW;
  p.height = kH;
  p.fps_num = 30000;
  p.fps_den = 1001;
  p.bframes = kM - 1;
  if (enc.open(p) < 0) return -1;
  std::vector<std::vector<uint8_t>> pics(kFrames);
  for (unsigned k = 0; k < kFrames; ++k) dsp::render_bars(kW, kH, k, pics[k]);
  std::vector<dsp::X264Picture> out;
  const double t0 = now_s();
  for (unsigned k = 0; k < kFrames; ++k) enc.encode(pics[k].data(), k, dsp::EncUnit::gop_type(k, kM, kN, 1), out);
  enc.flush(out);
  return now_s() - t0;
}

}  // namespace

int main() {
  std::ifstream f(VIREO_DSP_PARTITION, std::ios::binary);
  const std::vector<uint8_t> part{std::istreambuf_iterator<char>(f), {}};
  harness::Camcorder cam;
  if (part.empty() || !dsp::program_dsp_partition(cam.nand(), part).empty() || !cam.power_on() ||
      !cam.wait_for(" **** BOOT DONE in ENCODE_MODE", 20 * sim::kSec)) {
    std::fprintf(stderr, "dsp_enc_bench: the DSP did not boot on the camcorder\n");
    return 1;
  }
  cam.run_for(200 * sim::kMs);
  dsp::Dsp& d = cam.dsp();
  d.state().op_mode = dsp::kVideoMode;  // preview running at 29.97
  d.state().vin_code = 1;
  dsp::EncSetup s;
  s.width = kW;
  s.height = kH;
  s.m = kM;
  s.n = kN;
  s.fps_num = 30000;
  s.fps_den = 1001;
  s.bits_base = kBits;
  s.bits_size = kBitsSize;
  s.desc_base = kDesc;
  s.desc_size = kDescSize;
  dsp::EncUnit& enc = d.encoder();
  if (enc.start(d, s) < 0) {
    std::fprintf(stderr, "dsp_enc_bench: encode refused\n");
    return 1;
  }
  // x264 alone runs once before the model and once after: the machine's
  // load moves both, and their mean is the peer.
  const double peer_before = x264_alone();
  const double t0 = now_s();
  const sim::Time v0 = cam.machine().now();
  cam.run_for(60 * sim::kSec, [&] { return enc.frame_log().size() >= kFrames; });
  const double wall = now_s() - t0;
  const double virt = double(cam.machine().now() - v0) / double(sim::kSec);
  const size_t n = enc.frame_log().size();
  const double peer_after = x264_alone();
  if (n == 0 || peer_before <= 0 || peer_after <= 0) {
    std::fprintf(stderr, "dsp_enc_bench: nothing coded\n");
    return 1;
  }
  const double fps = 30000.0 / 1001.0;
  const double ours_frame = wall / double(n), peer_frame = (peer_before + peer_after) / 2 / kFrames;
  std::printf(
      "DSP model, 1080p29.97 M3 N15 (%zu pictures, %.2f s virtual): %.1f ms wall per picture, %.2f s wall per "
      "virtual second, %.2fx real time\n",
      n, virt, ours_frame * 1e3, wall / virt, virt / wall);
  std::printf(
      "libx264 alone, same pictures and settings: %.1f ms per picture (%.1f before the model, %.1f after), "
      "%.2fx real time\n",
      peer_frame * 1e3, peer_before / kFrames * 1e3, peer_after / kFrames * 1e3, 1.0 / (peer_frame * fps));
  std::printf("ratio (model / x264 alone): %.2f (goal: at most 1.10, and at least 3x real time)\n",
              ours_frame / peer_frame);
  return 0;
}
