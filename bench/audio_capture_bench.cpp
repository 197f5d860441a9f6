// CPU time per second of 48 kHz stereo capture through the whole input path:
// the input task's processing of each receive buffer (format conversion in,
// effect chain, format conversion out into the PCM ring) and the encode
// task's PCM frames into the bitstream object, run in process on the kernel
// rig; the peer is sox converting the same 32-bit interleaved DAI words to
// 16-bit PCM (a child process, measured by its resource usage). Prints both
// figures and their ratio.
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/clock.h"
#include "kernel.h"
#include "sim/harness/harness.h"
#include "src/audio/enc/aenc_task.h"
#include "src/audio/enc/ain_task.h"
#include "src/audio/audio_task.h"
#include "src/audio/chip/dai.h"
#include "src/base/printk.h"
#include "src/iav/iavobj.h"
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

// Ours: buffers of DAI words through the input and encode dispatchers.
double ours_per_second() {
  double spent = -1;
  harness::KernelRig rig;
  rig.run_task([&] {
    printk_set_output(quiet);
    mem_map_init();
    audio_kernel_init();
    dai_cfg_defaults();
    ain_ctx_defaults();
    aenc_ctx_defaults();
    ain_effects_install();
    if (aenc_flow_mem_alloc(0x00, kFrame, 2, 2) != 0) return;
    ain_ctx_t* a = ain_ctx();
    a->ring_units = aenc_flow()->pcm_ring_bytes / 16u;
    ain_effect_defaults();
    ain_set_fade_steps(0, 0);
    // The recording's audio IAV object: 32 frames.
    if (iav_buf_pool_init(1u << 20) != 0) return;
    iavobj_set_audio_frame_size(0, audio_get_enc_frame_size(0x00));
    const uint32_t obj = iavobj_create(32 * audio_get_enc_frame_size(0x00), 32 * 32);
    if (obj == 0 || iavobj_set_purpose(2, obj) != 0) return;
    aenc_ctx()->iav_obj = obj;
    const audio_msg_t prep{0x0300, 0, 0}, enc_prep{0x0200, 0, 0}, enc_run{0x3204, 0, 0};
    aenc_dispatch(&enc_prep);
    ain_dispatch(&prep);
    aenc_dispatch(&enc_run);
    ain_ctx()->state = AIN_PROC;  // the ring runs: buffers are handed in directly below
    ain_ctx()->fade_in_done = 1;
    ain_ctx()->vol_cur = ain_ctx()->vol_target;
    // Fill the sixteen receive buffers with a tone (16-bit samples in the
    // low halves, as the DAI delivers them).
    for (uint32_t i = 0; i < AIN_NUM_RX_BUFFER; ++i) {
      uint32_t* w = reinterpret_cast<uint32_t*>(ain_rx()->buf[i]);
      for (uint32_t k = 0; k < kFrame; ++k) {
        const int16_t s = static_cast<int16_t>(10000 * std::sin((i * kFrame + k) * 0.06));
        w[2 * k] = w[2 * k + 1] = static_cast<uint16_t>(s);
      }
    }
    const audio_msg_t done{0x5300, 0, 0}, tick{0x6000, 0, 0};
    const uint32_t buffers = kSeconds * kRate / kFrame;
    const double t0 = thread_cpu();
    for (uint32_t n = 0; n < buffers; ++n) {
      ain_dispatch(&done);
      aenc_dispatch(&tick);
      while (iavobj_get_avail_desc_count(obj) > 0) {
        iavobj_peek_next_frame(obj, 1);
        iavobj_remove_next_frame(obj);
      }
    }
    spent = (thread_cpu() - t0) / kSeconds;
  });
  return spent;
}

double sox_per_second() {
  char dir[] = "/tmp/audio_capture_bench_XXXXXX";
  if (!mkdtemp(dir)) return -1;
  const std::string raw = std::string(dir) + "/dai.s32", out = std::string(dir) + "/pcm.s16";
  {
    std::vector<int32_t> w(static_cast<size_t>(kSeconds) * kRate * 2);
    for (size_t k = 0; k < w.size() / 2; ++k)
      w[2 * k] = w[2 * k + 1] = static_cast<int32_t>(10000 * std::sin(k * 0.06)) * 65536;
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(w.data()), static_cast<std::streamsize>(w.size() * 4));
  }
  const double c0 = children_cpu();
  const std::string cmd = "sox -t s32 -r 48000 -c 2 " + raw + " -t s16 " + out + " 2>/dev/null";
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
    std::printf("audio_capture_bench: the input path could not be set up\n");
    return 1;
  }
  std::printf("48 kHz stereo capture, CPU ms per second of audio\n");
  std::printf("  input path (DAI words -> PCM frames): %.3f ms\n", ours * 1e3);
  if (peer < 0) {
    std::printf("  sox s32 -> s16 conversion: not measured (sox is needed, Debian package sox)\n");
    return 1;
  }
  std::printf("  sox s32 -> s16 conversion:             %.3f ms\n", peer * 1e3);
  std::printf("  ratio ours / sox: %.2f\n", ours / peer);
  return 0;
}
