// Movie recording speed: 10 s of 1920 x 1080 at 29.97 fps with stereo AAC
// recorded through the firmware (the recorder's commands, the mux manager,
// the MP4 muxer, the DCF database and the file system on a card image) and
// the DSP model coding H.264, in wall time, against libx264 alone coding
// the same pictures with the same settings (the model's stream set-up and
// its four coder threads) in the same run. Two scenes: a detailed one (a
// textured place panned over, an object crossing it, sensor noise: what a
// camera sees, coded at the recorder's rate with visible loss) and the
// colour bars (which code almost losslessly).
//
// The model codes beside the simulated core (as the camcorder's DSP works
// beside its ARM core): the simulated core's thread draws the next picture
// and runs the firmware while the coder's threads code the one before.
// The recording and x264 alone are kept on the same CPUs (one for the
// simulated core and one per coder thread). Beside the wall times the
// process's CPU times of the same spans, which other processes' load moves
// less: the recording's is every thread's (the simulated core's, the
// coder's and x264's own), x264 alone's its own threads' (its pictures are
// drawn one ahead on a thread of their own, as the model draws beside its
// coder: that thread's CPU is left out). Of the simulated core's thread,
// the part that made the pictures (the drawing into the frame buffers) is
// given apart, and the CPU of both spans by thread (from the kernel's
// per-thread run times).
// Both figures move by a tenth from one run to the next, so each scene
// runs the pair in rounds (three unless the argument says), the recording
// first in odd rounds and x264 alone first in even ones, each round
// printed; the scene's lines give the rounds' medians.

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/clock.h"
#include "bench/cpu_pair.h"
#include "kernel.h"
#include "sim/dsp/enc_x264.h"
#include "sim/dsp/scene_pic.h"
#include "src/mw/recorder/core/rec_code.h"
#include "tests/mw/recorder/rec_movie_rig.h"

using namespace benchclock;

namespace {

constexpr uint32_t kSeconds = 10;
constexpr uint32_t kCoderThreads = 4;

struct Span {
  double wall = 0, cpu = 0;
};

// CPU seconds of each thread of the process (by thread id), with its name.
struct ThreadCpu {
  double s = 0;
  std::string name;
};
std::map<int, ThreadCpu> threads_cpu() {
  std::map<int, ThreadCpu> out;
  DIR* d = opendir("/proc/self/task");
  if (!d) return out;
  while (const dirent* e = readdir(d)) {
    const int tid = std::atoi(e->d_name);
    if (tid <= 0) continue;
    const std::string at = std::string("/proc/self/task/") + e->d_name;
    // schedstat: nanoseconds on a CPU first.
    std::ifstream st(at + "/schedstat"), comm(at + "/comm");
    unsigned long long ns = 0;
    if (!(st >> ns)) continue;
    ThreadCpu& t = out[tid];
    t.s = double(ns) * 1e-9;
    std::getline(comm, t.name);
  }
  closedir(d);
  return out;
}

// The CPU of a span by thread: the calling thread's, the model's coder
// thread's (the one that calls the encoder in the recording) and the rest
// of the process's (the encoder's own threads, which may have ended).
struct ByThread {
  double caller = 0, coder = 0, encoder = 0;
};
ByThread by_thread(const std::map<int, ThreadCpu>& from, const std::map<int, ThreadCpu>& to, double process) {
  ByThread b;
  const int self = int(syscall(SYS_gettid));
  for (const auto& [tid, t] : to) {
    const auto was = from.find(tid);
    const double used = t.s - (was != from.end() ? was->second.s : 0);
    if (tid == self)
      b.caller += used;
    else if (t.name == "dsp-coder")
      b.coder += used;
  }
  b.encoder = process - b.caller - b.coder;
  return b;
}

// libx264 alone on the pictures the model drew and coded, with the
// settings the model opened it with for the recording (behind the model's
// encoder seam: with the quantiser per picture of its rate control and the
// HRD SEIs it writes, as in the recording, and the same threads). As the
// model draws the next picture while its coder codes, the pictures are
// drawn one ahead on a thread of their own into two buffers, the encoder
// given each as soon as it is drawn; that thread's CPU (the drawing beside
// the coder's threads) is left out and given in *drawn, its time overlaps
// the coding as in the recording. *alone is the drawing timed in a pass of
// its own (nothing coded meanwhile).
Span x264_alone(const dsp::X264Params& p, const dsp::StreamConfig& s, size_t pictures, dsp::SceneKind kind, Span* drawn,
                Span* alone, ByThread* threads, double* coded) {
  dsp::X264Enc enc;
  if (enc.open(p) < 0) return {};
  dsp::TexturedScene scene;
  // The detailed scene as the model gives it (NV12 at the frame buffers'
  // pitch), the bars as I420.
  const bool nv12 = kind == dsp::SceneKind::Textured;
  const uint32_t pitch = (p.width + 31u) & ~31u;
  std::vector<uint8_t> pic[2];
  for (auto& b : pic) b.resize(size_t(pitch) * (p.height + (p.height + 1) / 2));
  auto draw = [&](size_t k) {
    std::vector<uint8_t>& b = pic[k & 1];
    if (nv12)
      scene.render_nv12(p.width, p.height, k, b.data(), b.data() + size_t(pitch) * p.height, pitch);
    else
      dsp::render_bars(p.width, p.height, k, b);
  };
  double t0 = now_s(), c0 = cpu_now();
  for (size_t k = 0; k < pictures; ++k) draw(k);
  *alone = {now_s() - t0, cpu_now() - c0};
  std::vector<dsp::X264Picture> out;
  std::mutex m;
  std::condition_variable cv;
  size_t drawn_n = 0, coded_n = 0;  // pictures drawn, and given to the encoder (its buffer free again)
  Span drawing;
  const std::map<int, ThreadCpu> before = threads_cpu();
  t0 = now_s();
  c0 = cpu_now();
  std::thread drawer([&] {
    const double d0 = thread_cpu_now();
    for (size_t k = 0; k < pictures; ++k) {
      {
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] { return k < coded_n + 2; });
      }
      const double w0 = now_s();
      draw(k);
      drawing.wall += now_s() - w0;
      {
        std::lock_guard<std::mutex> g(m);
        drawn_n = k + 1;
      }
      cv.notify_all();
    }
    drawing.cpu = thread_cpu_now() - d0;
  });
  for (size_t k = 0; k < pictures; ++k) {
    {
      std::unique_lock<std::mutex> g(m);
      cv.wait(g, [&] { return drawn_n > k; });
    }
    const uint8_t* b = pic[k & 1].data();
    const uint8_t type = dsp::EncUnit::gop_type(k, s.m, s.n, s.idr);
    if (nv12)
      enc.encode_nv12(b, b + size_t(pitch) * p.height, pitch, int64_t(k), type, out);
    else
      enc.encode(b, int64_t(k), type, out);
    {
      std::lock_guard<std::mutex> g(m);
      coded_n = k + 1;
    }
    cv.notify_all();
  }
  enc.flush(out);
  drawer.join();
  // The bytes of the access units as the model writes them (a 4-byte
  // start code before each NAL unit, the delimiter, the parameter sets
  // with I pictures).
  double bytes = 0;
  for (const dsp::X264Picture& c : out) {
    bytes += 6;
    if (c.type == dsp::kPicIdr || c.type == dsp::kPicI) bytes += 8 + enc.sps().size() + enc.pps().size();
    for (const auto* list : {&c.seis, &c.slices, &c.fillers})
      for (const auto& n : *list) bytes += 4 + n.size();
  }
  *coded = bytes;
  const double process = cpu_now() - c0;
  const Span span{now_s() - t0, process - drawing.cpu};
  *threads = by_thread(before, threads_cpu(), process - drawing.cpu);
  *drawn = drawing;
  return span;
}

struct Result {
  size_t pictures = 0;
  double virt = 0, bytes = 0;
  double alone_bytes = 0;  // what x264 alone coded (the access units' bytes)
  Span rec, alone, drawing, drawing_alone;
  ByThread rec_threads, alone_threads;  // the spans' CPU by thread (x264 alone's without the drawing thread)
  double total = 0;
  double core_cpu = 0;      // the simulated core's thread (the firmware, drawing, writing)
  double core_drawing = 0;  // of it making the pictures coded (drawing them into the frame buffers)
  dsp::X264Params xp;
  dsp::StreamConfig cfg;
};

// One recording through the firmware and the model (the settings x264
// alone takes are kept in res).
bool record(dsp::SceneKind kind, Result& res) {
  uint64_t virt_ms = 0;
  if (kind == dsp::SceneKind::Textured) {
    // The place filmed is laid out before the camera films it (once in the
    // process: the model's scene shares it).
    std::vector<uint8_t> pic;
    dsp::TexturedScene().render(1920, 1080, 0, pic);
  }
  const double t_all = now_s();
  const movrig::Recording r = movrig::record("rec_bench", [&](movrig::Movie& s, movrig::Recording& o) {
    // The preview shows the scene for a moment before the record request
    // (as the user frames it).
    movrig::g_model->encoder().set_scene(kind);
    movrig::g_model->config().enc_threads = kCoderThreads;
    // The rig's copy of the coded stream into a host file is the tests'
    // own (the camcorder writes the movie only): not timed here.
    movrig::g_model->encoder().set_dump("");
    dly_tsk(500);
    const std::map<int, ThreadCpu> threads0 = threads_cpu();
    const double t0 = now_s(), c0 = cpu_now(), s0 = thread_cpu_now();
    const double d0 = movrig::g_model->encoder().draw_cpu();
    o.started = movrig::now_ms();
    if (movrig::to_state(s.pipe, MW_REC_TO_STATE_5) != 0) return;
    res.cfg = movrig::g_model->encoder().stream_config(0);
    dly_tsk(kSeconds * 1000);
    movrig::to_state(s.pipe, MW_REC_TO_STATE_1);
    o.stopped = movrig::now_ms();
    res.xp = movrig::g_model->encoder().x264_params(0);  // the start's, kept after the stop
    res.rec = {now_s() - t0, cpu_now() - c0};
    res.core_cpu = thread_cpu_now() - s0;
    res.core_drawing = movrig::g_model->encoder().draw_cpu() - d0;
    res.rec_threads = by_thread(threads0, threads_cpu(), res.rec.cpu);
    virt_ms = o.stopped - o.started;
  });
  res.total = now_s() - t_all;
  res.pictures = 0;
  res.bytes = 0;
  for (const dsp::FrameRecord& f : r.coded)
    if (f.stream == 0) {
      ++res.pictures;
      res.bytes += f.size;
    }
  if (res.pictures == 0 || virt_ms == 0) {
    std::fprintf(stderr, "rec_movie_bench: nothing was recorded\n%s\n",
                 r.log.substr(r.log.size() > 3000 ? r.log.size() - 3000 : 0).c_str());
    return false;
  }
  res.virt = double(virt_ms) / 1000.0;
  return true;
}

// x264 alone on the settings and pictures of the recording in res.
bool alone(dsp::SceneKind kind, Result& res) {
  res.alone = x264_alone(res.xp, res.cfg, res.pictures, kind, &res.drawing, &res.drawing_alone, &res.alone_threads,
                         &res.alone_bytes);
  if (res.alone.wall <= 0) {
    std::fprintf(stderr, "rec_movie_bench: libx264 did not open\n");
    return false;
  }
  return true;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The pair (the recording and x264 alone) in rounds, the order turned
// round from one round to the next (the recording first in the first,
// which gives x264 alone its settings), each round printed; the scene's
// figures are the rounds' medians, its ratios the medians of the rounds'
// ratios.
bool run(const char* scene, dsp::SceneKind kind, const std::vector<int>& cpus, int rounds, Result& med,
         double& wall_ratio, double& cpu_ratio) {
  if (!cpus.empty()) benchcpu::keep_on(cpus);
  std::vector<Result> rs(static_cast<size_t>(rounds));
  for (int i = 0; i < rounds; ++i) {
    Result& r = rs[size_t(i)];
    const bool ours_first = i % 2 == 0;
    if (ours_first) {
      if (!record(kind, r) || !alone(kind, r)) return false;
    } else {
      // The settings and pictures of the round before, which the
      // recording gives again (the same bytes every run).
      r.xp = rs[size_t(i) - 1].xp;
      r.cfg = rs[size_t(i) - 1].cfg;
      r.pictures = rs[size_t(i) - 1].pictures;
      if (!alone(kind, r)) return false;
      const size_t pictures = r.pictures;
      if (!record(kind, r)) return false;
      if (r.pictures != pictures) {
        std::fprintf(stderr, "rec_movie_bench: the recording coded %zu pictures, x264 alone %zu\n", r.pictures,
                     pictures);
        return false;
      }
    }
    std::printf(
        "%s, round %d (%s first): firmware + model %.2f s wall, %.2fx real time, %.2f s CPU (%.2f s the simulated "
        "core's, %.2f s of it the pictures); x264 alone %.2f s wall, %.2fx real time, %.2f s CPU; ratio %.3f wall, "
        "%.3f CPU; x264 alone coded %.0f bytes, %s\n",
        scene, i + 1, ours_first ? "the recording" : "x264 alone", r.rec.wall, r.virt / r.rec.wall, r.rec.cpu,
        r.core_cpu, r.core_drawing, r.alone.wall, r.virt / r.alone.wall, r.alone.cpu, r.rec.wall / r.alone.wall,
        r.rec.cpu / r.alone.cpu, r.alone_bytes,
        r.alone_bytes == r.bytes ? "as many as the recording (the same stream)" : "not as many as the recording");
    std::fflush(stdout);
  }
  auto med_of = [&](auto field) {
    std::vector<double> v;
    for (const Result& r : rs) v.push_back(field(r));
    return median(v);
  };
  med = rs[0];
  med.virt = med_of([](const Result& r) { return r.virt; });
  med.bytes = med_of([](const Result& r) { return r.bytes; });
  med.total = med_of([](const Result& r) { return r.total; });
  med.rec.wall = med_of([](const Result& r) { return r.rec.wall; });
  med.rec.cpu = med_of([](const Result& r) { return r.rec.cpu; });
  med.core_cpu = med_of([](const Result& r) { return r.core_cpu; });
  med.core_drawing = med_of([](const Result& r) { return r.core_drawing; });
  med.alone.wall = med_of([](const Result& r) { return r.alone.wall; });
  med.alone.cpu = med_of([](const Result& r) { return r.alone.cpu; });
  med.drawing.cpu = med_of([](const Result& r) { return r.drawing.cpu; });
  med.drawing_alone.cpu = med_of([](const Result& r) { return r.drawing_alone.cpu; });
  med.rec_threads.caller = med_of([](const Result& r) { return r.rec_threads.caller; });
  med.rec_threads.coder = med_of([](const Result& r) { return r.rec_threads.coder; });
  med.rec_threads.encoder = med_of([](const Result& r) { return r.rec_threads.encoder; });
  med.alone_threads.caller = med_of([](const Result& r) { return r.alone_threads.caller; });
  med.alone_threads.encoder = med_of([](const Result& r) { return r.alone_threads.encoder; });
  wall_ratio = med_of([](const Result& r) { return r.rec.wall / r.alone.wall; });
  cpu_ratio = med_of([](const Result& r) { return r.rec.cpu / r.alone.cpu; });
  return true;
}

void print(const char* scene, const Result& r, int rounds, double wall_ratio, double cpu_ratio) {
  std::printf(
      "%s: firmware + DSP model, record %ux%u at 29.97 M%u N%u %u kbit/s (%.0f kbit/s coded) + AAC stereo 48 kHz "
      "into MP4, %u coder threads (%zu pictures, %.2f s virtual), median of %d rounds: %.2f s wall from the record "
      "request to the stop's return, %.2fx real time (%.2f s with card, boot and copy-out); %.2f s CPU (%.2f s of it "
      "the simulated core's thread, %.2f s of that making the pictures)\n",
      scene, r.xp.width, r.xp.height, r.cfg.m, r.cfg.n, r.cfg.bitrate / 1000, r.bytes * 8 / r.virt / 1000, r.xp.threads,
      r.pictures, r.virt, rounds, r.rec.wall, r.virt / r.rec.wall, r.total, r.rec.cpu, r.core_cpu, r.core_drawing);
  std::printf(
      "%s: libx264 alone, same %zu pictures, settings and threads: %.2f s, %.2fx real time; %.2f s CPU (drawing "
      "the pictures, left out: %.2f s CPU beside the coder, %.2f s in a pass of its own)\n",
      scene, r.pictures, r.alone.wall, r.virt / r.alone.wall, r.alone.cpu, r.drawing.cpu, r.drawing_alone.cpu);
  std::printf(
      "%s: ratio (firmware + model / x264 alone), median of the rounds' ratios: %.2f wall, %.3f CPU (goal on the "
      "detailed scene: at least 8x real time, CPU at most 1.05)\n",
      scene, wall_ratio, cpu_ratio);
  std::printf(
      "%s: CPU by thread (medians): the recording's simulated core %.2f s (%.2f s of it the pictures), the model's "
      "thread calling the encoder %.2f s, the encoder's threads %.2f s; x264 alone's calling thread %.2f s, the "
      "encoder's threads %.2f s (its drawing thread left out)\n",
      scene, r.rec_threads.caller, r.core_drawing, r.rec_threads.coder, r.rec_threads.encoder, r.alone_threads.caller,
      r.alone_threads.encoder);
}

}  // namespace

// Optional argument: the rounds of each scene (3 unless given).
int main(int argc, char** argv) {
  for (const char* tool : {"sox", "mcopy", "mkfs.fat"})
    if (!movrig::have(tool)) {
      std::fprintf(stderr, "rec_movie_bench: %s is missing (Debian packages sox, mtools, dosfstools)\n", tool);
      return 1;
    }
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  // The simulated core's CPU and one per coder thread, for the recordings
  // and x264 alone alike.
  const std::vector<int> cpus = benchcpu::pick_n(1 + kCoderThreads);
  Result detail, bars;
  double detail_wall = 0, detail_cpu = 0, bars_wall = 0, bars_cpu = 0;
  if (!run("detailed scene", dsp::SceneKind::Textured, cpus, rounds, detail, detail_wall, detail_cpu) ||
      !run("colour bars", dsp::SceneKind::Bars, cpus, rounds, bars, bars_wall, bars_cpu))
    return 1;
  print("detailed scene", detail, rounds, detail_wall, detail_cpu);
  print("colour bars", bars, rounds, bars_wall, bars_cpu);
  if (!cpus.empty()) {
    std::printf("(the recordings and x264 alone on CPUs");
    for (int c : cpus) std::printf(" %d", c);
    std::printf(")\n");
  }
  return 0;
}
