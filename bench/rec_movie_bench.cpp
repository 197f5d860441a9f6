// Movie recording speed: 10 s of 1920 x 1080 at 29.97 fps with stereo AAC
// recorded through the firmware (the recorder's commands, the mux manager,
// the MP4 muxer, the DCF database and the file system on a card image) and
// the DSP model coding H.264, in wall time, against libx264 alone coding
// the same pictures with the same settings (the model's stream set-up) in
// the same run. The recording is kept on two CPUs and x264 alone is timed
// after it once on each of them (a virtual machine's CPUs can differ in
// speed by a third, and the load of the machine moves both); their mean
// is the peer. Beside the wall
// times the process's CPU times of the same spans, which other processes'
// load moves less: x264 alone runs on one thread; the recording on two, the
// simulated core's and the DSP model's coder beside it (as the camcorder's
// DSP works beside its ARM core), so its CPU time is both threads'.

#include <cstdio>
#include <vector>

#include "bench/clock.h"
#include "bench/cpu_pair.h"
#include "kernel.h"
#include "sim/dsp/enc_x264.h"
#include "src/mw/recorder/core/rec_code.h"
#include "tests/mw/recorder/rec_movie_rig.h"

using namespace benchclock;

namespace {

constexpr uint32_t kSeconds = 10;

struct Span {
  double wall = 0, cpu = 0;
};

// libx264 alone on the pictures the model rendered and coded, with the
// settings the model opened it with for the recording (behind the model's
// encoder seam: with the quantiser per picture of its rate control and the
// HRD SEIs it writes, as in the recording).
Span x264_alone(const dsp::X264Params& p, const dsp::StreamConfig& s, size_t pictures) {
  dsp::X264Enc enc;
  if (enc.open(p) < 0) return {};
  std::vector<std::vector<uint8_t>> pics(pictures);
  for (size_t k = 0; k < pictures; ++k) dsp::render_bars(p.width, p.height, k, pics[k]);
  std::vector<dsp::X264Picture> out;
  const double t0 = now_s(), c0 = cpu_now();
  for (size_t k = 0; k < pictures; ++k)
    enc.encode(pics[k].data(), int64_t(k), dsp::EncUnit::gop_type(k, s.m, s.n, s.idr), out);
  enc.flush(out);
  return {now_s() - t0, cpu_now() - c0};
}

}  // namespace

int main() {
  for (const char* tool : {"sox", "mcopy", "mkfs.fat"})
    if (!movrig::have(tool)) {
      std::fprintf(stderr, "rec_movie_bench: %s is missing (Debian packages sox, mtools, dosfstools)\n", tool);
      return 1;
    }
  // The camcorder's threads on two CPUs (the simulated core's and the DSP
  // model's coder), x264 alone once on each.
  const benchcpu::Pair cpus = benchcpu::pick();
  if (cpus.ok()) benchcpu::keep_on({cpus.a, cpus.b});
  double wall = 0, cpu = 0, total = 0;
  uint64_t virt_ms = 0;
  dsp::StreamConfig cfg;
  dsp::X264Params xp;
  const double t_all = now_s();
  const movrig::Recording r = movrig::record("rec_bench", [&](movrig::Movie& s, movrig::Recording& o) {
    const double t0 = now_s(), c0 = cpu_now();
    o.started = movrig::now_ms();
    if (movrig::to_state(s.pipe, MW_REC_TO_STATE_5) != 0) return;
    cfg = movrig::g_model->encoder().stream_config(0);
    dly_tsk(kSeconds * 1000);
    movrig::to_state(s.pipe, MW_REC_TO_STATE_1);
    o.stopped = movrig::now_ms();
    xp = movrig::g_model->encoder().x264_params(0);  // the start's, kept after the stop
    wall = now_s() - t0;
    cpu = cpu_now() - c0;
    virt_ms = o.stopped - o.started;
  });
  total = now_s() - t_all;
  size_t pictures = 0;
  for (const dsp::FrameRecord& f : r.coded) pictures += f.stream == 0 ? 1 : 0;
  if (pictures == 0 || virt_ms == 0) {
    std::fprintf(stderr, "rec_movie_bench: nothing was recorded\n%s\n",
                 r.log.substr(r.log.size() > 3000 ? r.log.size() - 3000 : 0).c_str());
    return 1;
  }
  if (cpus.ok()) benchcpu::keep_on({cpus.a});
  const Span first = x264_alone(xp, cfg, pictures);
  if (cpus.ok()) benchcpu::keep_on({cpus.b});
  const Span second = x264_alone(xp, cfg, pictures);
  if (first.wall <= 0 || second.wall <= 0) {
    std::fprintf(stderr, "rec_movie_bench: libx264 did not open\n");
    return 1;
  }
  const double peer = (first.wall + second.wall) / 2, peer_cpu = (first.cpu + second.cpu) / 2;
  const double virt = double(virt_ms) / 1000.0;
  std::printf(
      "firmware + DSP model, record %ux%u at 29.97 M%u N%u %u kbit/s + AAC stereo 48 kHz into MP4 (%zu pictures, "
      "%.2f s virtual): %.2f s wall from the record request to the stop's return, %.2fx real time (%.2f s with card, "
      "boot and copy-out); %.2f s CPU\n",
      xp.width, xp.height, cfg.m, cfg.n, cfg.bitrate / 1000, pictures, virt, wall, virt / wall, total, cpu);
  std::printf(
      "libx264 alone, same %zu pictures and settings: %.2f s (%.2f and %.2f), %.2fx real time; %.2f s CPU (%.2f and "
      "%.2f)\n",
      pictures, peer, first.wall, second.wall, virt / peer, peer_cpu, first.cpu, second.cpu);
  if (cpus.ok()) std::printf("(the recording on CPUs %d and %d, x264 alone once on each)\n", cpus.a, cpus.b);
  std::printf(
      "ratio (firmware + model / x264 alone): %.2f wall, %.2f CPU (goal: at most 1.10, and at least 3x real time)\n",
      wall / peer, cpu / peer_cpu);
  return 0;
}
