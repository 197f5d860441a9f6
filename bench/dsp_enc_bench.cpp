// The DSP model's H.264 encoding speed: wall time per coded 1080p picture
// and per virtual second of 1080p29.97 encoding on the simulated camcorder
// (the DSP booted by the firmware, the model rendering, coding and writing
// access units and descriptors into a ring), against libx264 alone coding
// the same pictures with the same settings, for the camera's High profile
// CABAC stream and for the CAVLC form (Baseline, each access unit split
// into header bytes and macroblock words), both at the recorder's 1080p
// rate (8 Mbit/s, constant). The model's overhead is the
// ratio. The camcorder and x264 alone are kept on the same CPUs (one for
// the simulated core, one per coder thread: the High profile stream is
// coded on four, the CAVLC form on one); x264 alone is
// timed before the model and after it (the load of the machine moves
// both), the mean is the peer. With --every-poll the
// simulator makes each of the CPU's polling reads one by one (the console
// driver's wait for its transmitter) instead of passing those that cannot
// see a change: the same virtual run, for the cost of the console. The model
// codes on a thread of its own beside the simulated core (as the DSP works
// beside the ARM core): the CPU time printed is every thread's.

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "bench/clock.h"
#include "bench/cpu_pair.h"
#include "sim/dsp/dsp.h"
#include "sim/dsp/dsp_nand.h"
#include "sim/dsp/enc_unit.h"
#include "sim/dsp/enc_x264.h"
#include "sim/harness/camcorder.h"

using namespace benchclock;

namespace {

constexpr uint32_t kW = 1920, kH = 1080, kM = 3, kN = 15;
constexpr unsigned kFrames = 60;
constexpr uint32_t kKbps = 8000;
constexpr uint32_t kBits = 0x04000000u, kBitsSize = 0x01000000u;  // DSP addresses in the DSP buffer
constexpr uint32_t kDesc = 0x05000000u, kDescSize = 32 * 1024;
constexpr uint32_t kPjpeg = 0x05100000u, kPjpegSize = 0x01800000u;  // the CAVLC form's macroblock words

// libx264 alone: the same pictures, types and settings (those the model
// opened it with, behind the model's encoder seam).
double x264_alone(const dsp::X264Params& p, uint32_t m) {
  dsp::X264Enc enc;
  if (enc.open(p) < 0) return -1;
  std::vector<std::vector<uint8_t>> pics(kFrames);
  for (unsigned k = 0; k < kFrames; ++k) dsp::render_bars(p.width, p.height, k, pics[k]);
  std::vector<dsp::X264Picture> out;
  const double t0 = now_s();
  for (unsigned k = 0; k < kFrames; ++k) enc.encode(pics[k].data(), k, dsp::EncUnit::gop_type(k, m, kN, 1), out);
  enc.flush(out);
  return now_s() - t0;
}

struct Run {
  size_t pictures = 0;
  double wall = 0, cpu = 0, virt = 0, peer_before = 0, peer_after = 0;
};

// The model coding kFrames pictures of one stream on the camcorder, x264
// alone timed before and after it (the machine's load moves both; their
// mean is the peer). False when the model refused or coded nothing.
bool run_model(harness::Camcorder& cam, bool cavlc, Run& r) {
  dsp::Dsp& d = cam.dsp();
  dsp::EncSetup s;
  s.width = kW;
  s.height = cavlc ? 1088 : kH;  // the CAVLC form codes whole macroblock rows
  s.m = cavlc ? 1 : kM;
  s.n = kN;
  s.fps_num = 30000;
  s.fps_den = 1001;
  // The rate the recorder sets for 1080p, constant.
  s.bitrate_kbps = kKbps;
  s.vui.cbr = true;
  s.bits_base = kBits;
  s.bits_size = kBitsSize;
  s.desc_base = kDesc;
  s.desc_size = kDescSize;
  if (cavlc) {
    s.pjpeg_base = kPjpeg;
    s.pjpeg_size = kPjpegSize;
  }
  void* desc = d.mem().ptr(kDesc, kDescSize);
  if (desc == nullptr) return false;  // the descriptor area is outside DRAM
  std::memset(desc, 0, kDescSize);
  dsp::EncUnit& enc = d.encoder();
  if (enc.start(d, s) < 0) return false;
  r.peer_before = x264_alone(enc.x264_params(0), s.m);
  const double t0 = now_s(), c0 = cpu_now();
  const sim::Time v0 = cam.machine().now();
  cam.run_for(60 * sim::kSec, [&] { return enc.frame_log().size() >= kFrames; });
  r.wall = now_s() - t0;
  r.cpu = cpu_now() - c0;
  r.virt = double(cam.machine().now() - v0) / double(sim::kSec);
  r.pictures = enc.frame_log().size();
  enc.stop(d);
  cam.run_for(100 * sim::kMs);
  r.peer_after = x264_alone(enc.x264_params(0), s.m);
  return r.pictures > 0 && r.peer_before > 0 && r.peer_after > 0;
}

void print(const char* what, const Run& r) {
  const double fps = 30000.0 / 1001.0;
  const double ours = r.wall / double(r.pictures), peer = (r.peer_before + r.peer_after) / 2 / kFrames;
  std::printf(
      "DSP model, %s (%zu pictures, %.2f s virtual): %.1f ms wall per picture (%.1f ms CPU), %.2f s wall per "
      "virtual second, %.2fx real time\n",
      what, r.pictures, r.virt, ours * 1e3, r.cpu / double(r.pictures) * 1e3, r.wall / r.virt, r.virt / r.wall);
  std::printf(
      "libx264 alone, same pictures and settings: %.1f ms per picture (%.1f before the model, %.1f after), "
      "%.2fx real time\n",
      peer * 1e3, r.peer_before / kFrames * 1e3, r.peer_after / kFrames * 1e3, 1.0 / (peer * fps));
  std::printf("ratio (model / x264 alone): %.2f (goal: at most 1.10, and at least 3x real time)\n", ours / peer);
}

}  // namespace

int main(int argc, char** argv) {
  const bool every_poll = argc > 1 && std::strcmp(argv[1], "--every-poll") == 0;
  std::ifstream f(VIREO_DSP_PARTITION, std::ios::binary);
  const std::vector<uint8_t> part{std::istreambuf_iterator<char>(f), {}};
  // The camcorder's threads (the simulated core's and the DSP model's
  // coder threads) and x264 alone on the same CPUs.
  const std::vector<int> cpus = benchcpu::pick_n(1 + 4);
  if (!cpus.empty()) benchcpu::keep_on(cpus);
  harness::Camcorder cam;
  cam.machine().set_pass_polls(!every_poll);
  if (part.empty() || !dsp::program_dsp_partition(cam.nand(), part).empty() || !cam.power_on() ||
      !cam.wait_for(" **** BOOT DONE in ENCODE_MODE", 20 * sim::kSec)) {
    std::fprintf(stderr, "dsp_enc_bench: the DSP did not boot on the camcorder\n");
    return 1;
  }
  cam.run_for(200 * sim::kMs);
  dsp::Dsp& d = cam.dsp();
  d.config().enc_threads = 4;           // the High profile stream's coder threads
  d.state().op_mode = dsp::kVideoMode;  // preview running at 29.97
  d.state().vin_code = 1;
  Run h264, cavlc;
  if (!run_model(cam, false, h264) || !run_model(cam, true, cavlc)) {
    std::fprintf(stderr, "dsp_enc_bench: the model refused the encode or coded nothing\n");
    return 1;
  }
  print("1080p29.97 H.264 High CABAC M3 N15 8000 kbit/s", h264);
  // The CAVLC form: libx264 Baseline and the model's split of every access
  // unit into header bytes and macroblock words (the ARM side's CAVLC
  // encoder that writes the slices again is cavlc_bench's).
  print("1920x1088 29.97 CAVLC form (Baseline, N15) 8000 kbit/s", cavlc);
  if (!cpus.empty()) {
    std::printf("(the camcorder and x264 alone on CPUs");
    for (int c : cpus) std::printf(" %d", c);
    std::printf(")\n");
  }
  return 0;
}
