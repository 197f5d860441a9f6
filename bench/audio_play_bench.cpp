// CPU time per second of 48 kHz stereo playback through the whole output
// path: the player's PCM frames from the bitstream object through the
// decode task's steps and frame records into the output task, which puts
// each frame into a transmit buffer of its ring, run in process on the
// kernel rig with the two tasks' messages pumped in order (the transmit
// DMA's completions are posted as the DMA handler posts them). The peer is
// sox reading the same PCM and writing it out at unity gain (a child
// process, measured by its resource usage). Prints both and their ratio.
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/clock.h"
#include "kernel.h"
#include "sim/harness/harness.h"
#include "src/audio/dec/adec_ctrl.h"
#include "src/audio/dec/adec_task.h"
#include "src/audio/enc/aenc_bits.h"
#include "src/audio/dec/aout_effect.h"
#include "src/audio/dec/aout_task.h"
#include "src/audio/audio_msg.h"
#include "src/audio/audio_task.h"
#include "src/audio/chip/dai.h"
#include "src/base/printk.h"
#include "src/base/mem_map.h"

using namespace benchclock;

namespace {

constexpr int kSeconds = 20;
constexpr uint32_t kRate = 48000, kFrame = 1024;

double thread_cpu() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

void quiet(const char*, unsigned) {}

// Delivers every waiting message of the decode and output queues.
void pump() {
  const audio_task_ids_t* d = audio_task_ids(AUDIO_TASK_DEC);
  const audio_task_ids_t* o = audio_task_ids(AUDIO_TASK_AOUT);
  for (bool any = true; any;) {
    any = false;
    audio_msg_t* m = nullptr;
    VP_INT w = 0;
    while (audio_msg_trecv(d->queue, &m, &w, TMO_POL) == 0) {
      adec_dispatch(m);
      audio_msg_release(d->pool, m);
      any = true;
    }
    while (audio_msg_trecv(o->queue, &m, &w, TMO_POL) == 0) {
      aout_dispatch(m);
      audio_msg_release(o->pool, m);
      any = true;
    }
  }
}

std::vector<uint8_t> tone(uint32_t frames) {
  std::vector<uint8_t> b(frames * 4u);
  for (uint32_t k = 0; k < frames; ++k) {
    const int16_t s = static_cast<int16_t>(12000 * std::sin(k * 0.06));
    std::memcpy(&b[4 * k], &s, 2);
    std::memcpy(&b[4 * k + 2], &s, 2);
  }
  return b;
}

double ours_per_second() {
  double spent = -1;
  harness::KernelRig rig;
  rig.run_task([&] {
    printk_set_output(quiet);
    mem_map_init();
    audio_kernel_init();
    dai_cfg_defaults();
    aout_effects_install();
    adec_ctx_defaults();
    aout_ctx_defaults();
    static aenc_bits_t bits;
    if (aenc_bits_create(&bits, 32, kFrame * 4u) != 0) return;
    adec_ctx_t* c = adec_ctx();
    aout_ctx_t* o = aout_ctx();
    c->type = o->type = 0x00;
    c->bits = &bits;
    c->mode = 0;
    c->sample_rate = o->sample_rate = kRate;
    c->stream_channels = c->out_channels = o->in_channels = o->out_channels = 2;
    c->pcm_bits = 16;
    c->frame_samples = o->frame_samples = kFrame;
    c->frame_ticks = o->frame_ticks = 1920;
    c->frame_reserve = 4096;
    o->sound_only = 1;
    o->slots = AOUT_SLOTS;
    if (adec_flow_mem_alloc() != 0) return;
    const audio_msg_t open{0x0100, 0, 0}, prep{0x0400, 0, 0};
    adec_dispatch(&open);
    aout_dispatch(const_cast<audio_msg_t*>(&prep));
    // Both tasks running (the start's prefill and DMA start left out).
    c->state = ADEC_RUN;
    c->prefill_done = 1;
    c->av_started = 1;
    c->first_video_pts = 0;
    o->state = AOUT_RUN;
    aout_gain()->fade_in_done = 1;
    const std::vector<uint8_t> pcm = tone(kFrame);
    const uint32_t frames = kSeconds * kRate / kFrame;
    uint32_t fed = 0, pts = 0;
    auto feed = [&] {
      while (fed < frames + 32) {
        uint32_t* d = aenc_bits_next_desc(&bits);
        if (!d) return;
        std::memcpy(aenc_bits_desc_buffer(&bits), pcm.data(), pcm.size());
        d[0] = fed++;
        d[1] = pts;
        pts += 1920;
        d[3] = static_cast<uint32_t>(pcm.size()) << 8;
        aenc_bits_update_wp(&bits);
      }
    };
    feed();
    const audio_msg_t step{0x0104, 0, 0};
    adec_dispatch(&step);
    pump();
    const double t0 = thread_cpu();
    for (uint32_t n = 0; n < frames; ++n) {
      audio_msg_t done{0x5400, n % AOUT_SLOTS, 0};
      aout_dispatch(&done);
      pump();
      feed();
    }
    spent = (thread_cpu() - t0) / kSeconds;
    if (aout_ctx()->frames_played < frames) spent = -1;  // the path did not keep up
  });
  return spent;
}

double sox_per_second() {
  char dir[] = "/tmp/audio_play_bench_XXXXXX";
  if (!mkdtemp(dir)) return -1;
  const std::string raw = std::string(dir) + "/in.s16", out = std::string(dir) + "/out.s16";
  {
    const std::vector<uint8_t> one = tone(kSeconds * kRate);
    std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(one.data()), one.size());
  }
  const double c0 = children_cpu();
  const std::string cmd = "sox -t s16 -r 48000 -c 2 " + raw + " -t s16 " + out + " vol 1.0 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return -1;
  const double spent = (children_cpu() - c0) / kSeconds;
  std::remove(raw.c_str());
  std::remove(out.c_str());
  rmdir(dir);
  return spent;
}

}  // namespace

int main() {
  const double ours = ours_per_second();
  const double peer = sox_per_second();
  if (ours < 0) {
    std::printf("audio_play_bench: the output path could not be set up\n");
    return 1;
  }
  std::printf("48 kHz stereo playback, CPU ms per second of audio\n");
  std::printf("  output path (bitstream -> transmit buffers): %.3f ms\n", ours * 1e3);
  if (peer < 0) {
    std::printf("  sox s16 -> s16 at unity gain: not measured (sox is needed, Debian package sox)\n");
    return 1;
  }
  std::printf("  sox s16 -> s16 at unity gain:                %.3f ms\n", peer * 1e3);
  std::printf("  ratio ours / sox: %.2f\n", ours / peer);
  return 0;
}
