// Encodes 16-bit PCM with the AAC encoder library into a stream file.
//   aacenc_tool OUT IN RATE CHANNELS BITRATE [TRANSPORT [MODE [EFFORT]]]
// IN is a raw s16le file, or "gen:SECONDS" for a built-in test signal (a
// seeded mix of tones, a sweep and noise: the same bytes on every host).
// TRANSPORT: adts (default), raw, adif, loas. MODE: 0 AAC-LC (default), 1
// HE-AAC (SBR), 3 HE-AAC v2 (SBR and PS; stereo input). EFFORT: the extra
// mode of the scale-factor search, 0-3 (default 1). Exit status 0 on
// success.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "aac_enc.h"
#include "aac_tx.h"

namespace {

std::vector<int16_t> generate(int rate, int channels, int seconds) {
  std::vector<int16_t> pcm((size_t)rate * seconds * channels);
  uint32_t seed = 1;
  uint32_t phase1 = 0, phase2 = 0, sweep = 0;
  int32_t step = 0;
  for (size_t i = 0; i < pcm.size() / channels; i++) {
    // Integer tones from a parabolic sine: no floating point, so every
    // host makes the same input.
    auto sine = [](uint32_t ph) {
      int32_t x = (int32_t)(ph >> 16);  // 0..65535 = one period
      int32_t h = x < 32768 ? x : x - 32768;
      int32_t v = (int32_t)((int64_t)h * (32768 - h) >> 13);  // 0..32768
      return x < 32768 ? v : -v;
    };
    phase1 += (uint32_t)(440LL * 65536 * 65536 / rate);
    phase2 += (uint32_t)(3000LL * 65536 * 65536 / rate);
    step += 4;
    sweep += (uint32_t)((100LL + (step % (rate * 8)) / 2) * 65536 * 65536 / rate);
    seed = seed * 1664525u + 1013904223u;
    int32_t noise = (int32_t)(seed >> 20) - 2048;
    int32_t burst = (i / (rate / 4)) % 2 ? noise * 2 : 0;
    int32_t l = sine(phase1) / 4 + sine(sweep) / 8 + burst;
    int32_t r = sine(phase2) / 5 + noise / 2 + sine(sweep) / 8;
    pcm[i * channels] = (int16_t)l;
    if (channels == 2) pcm[i * channels + 1] = (int16_t)r;
  }
  return pcm;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    fprintf(stderr, "usage: aacenc_tool OUT IN RATE CHANNELS BITRATE [adts|raw|adif|loas]\n");
    return 2;
  }
  int rate = atoi(argv[3]), channels = atoi(argv[4]), bitrate = atoi(argv[5]);
  const char* transport = argc > 6 ? argv[6] : "adts";
  int mode = argc > 7 ? atoi(argv[7]) : 0;
  int effort = argc > 8 ? atoi(argv[8]) : 1;
  std::vector<int16_t> pcm;
  if (strncmp(argv[2], "gen:", 4) == 0) {
    pcm = generate(rate, channels, atoi(argv[2] + 4));
  } else {
    FILE* f = fopen(argv[2], "rb");
    if (!f) return 2;
    int16_t buf[4096];
    size_t n;
    while ((n = fread(buf, 2, 4096, f)) > 0) pcm.insert(pcm.end(), buf, buf + n);
    fclose(f);
  }
  aac_enc_mem_size_t sizes;
  int r = aac_enc_get_mem_size(&sizes, rate, channels, bitrate, (uint32_t)mode);
  if (r) {
    fprintf(stderr, "aacenc_tool: parameters refused (%d)\n", r);
    return 1;
  }
  std::vector<uint32_t> a(sizes.scratch_a), b(sizes.scratch_b), inst(sizes.instance);
  aac_enc_handle_t h = {a.data(), b.data(), inst.data()};
  r = aac_enc_open(&h, rate, channels, bitrate, (uint32_t)mode, 0, 1, (uint32_t)effort);
  if (r) {
    fprintf(stderr, "aacenc_tool: open failed (%d)\n", r);
    return 1;
  }
  aac_tx_t tx;
  // The transports describe the core: half the rate and, with PS, one
  // channel (HE-AAC in ADTS is signalled by the SBR data itself).
  int core_rate = mode ? rate / 2 : rate;
  int core_channels = mode == 3 ? 1 : channels;
  int sfi = aac_enc_sfi_from_rate(core_rate);
  if (!strcmp(transport, "raw")) {
    aac_tx_init_raw(&tx);
  } else if (!strcmp(transport, "adif")) {
    aac_adif_t adif = {};
    adif.bitstream_type = 1;
    adif.bitrate = bitrate;
    adif.num_program_config_elements = 1;
    adif.pce.object_type = 1;
    adif.pce.sampling_frequency_index = (uint8_t)sfi;
    adif.pce.num_front_channel_elements = 1;
    adif.pce.front[0][0] = core_channels == 2;
    aac_tx_init_adif(&tx, &adif);
  } else if (!strcmp(transport, "loas")) {
    aac_latm_t latm = {};
    latm.mux_config_present = 1;
    latm.repetition = 500;
    if (mode)
      aac_tx_init_asc_sbr(&latm.asc, core_rate, core_channels, mode == 3);
    else
      aac_tx_init_asc(&latm.asc, rate, channels);
    aac_tx_init_loas(&tx, &latm);
  } else {
    aac_adts_t adts = {1, 1, 1, (uint8_t)sfi, 0, (uint8_t)core_channels, 0, 0};
    aac_tx_init_adts(&tx, &adts);
  }
  FILE* out = fopen(argv[1], "wb");
  if (!out) return 2;
  std::vector<uint8_t> frame(2048);
  size_t per_frame = (mode ? 2048 : 1024) * channels;
  size_t frames = (pcm.size() + per_frame - 1) / per_frame + 2;  // two to flush the delay
  pcm.resize(frames * per_frame, 0);
  for (size_t f = 0; f < frames; f++) {
    aac_enc_out_t o = {frame.data(), 0, 0, 0};
    aac_tx_begin_frame(&tx, &o);
    uint32_t header = aac_tx_header_bits(&tx);
    uint32_t max = aac_tx_max_frame_bits(&tx);
    aac_enc_encode(&h, pcm.data() + f * per_frame, &o, header, max);
    uint32_t bits = o.end_bit - o.start_bit;
    aac_tx_end_frame(&tx, bits, aac_enc_get_buffer_fullness(&h), &o);
    fwrite(frame.data() + o.start_bit / 8, 1, (o.end_bit - o.start_bit + 7) / 8, out);
  }
  fclose(out);
  printf("%zu frames\n", frames);
  return 0;
}
