// HE-AAC encoder and decoder: CPU time per second of 48 kHz stereo audio
// for HE-AAC (SBR, 64 kb/s) and HE-AAC v2 (SBR and PS, 40 kb/s), ours in
// process beside ffmpeg's in a child process (measured by its resource
// usage), on 20 s of pink noise then 20 s of two tones made with sox; then
// how closely our decoder's output follows the reference decoders, and
// what it costs beside the fixed-point one. Each figure compares like with
// like:
//  - encoding: our encoder against ffmpeg's AAC encoder (`-c:a aac`) on the
//    same PCM at the same bit rate; ffmpeg has no SBR or PS encoder, so its
//    figure is AAC-LC coding of the full band (float; it has no fixed-point
//    AAC encoder); its start-up and PCM reading are taken out (the same
//    command with the PCM passed through);
//  - decoding CPU time: ffmpeg's fixed-point decoder (`-c:a aac_fixed`) for
//    HE-AAC; its float decoder (`-c:a aac`) for HE-AAC v2, whose output
//    aac_fixed leaves near silent on the right channel;
//  - agreement: AAC-LC streams of ffmpeg's encoder and of ours, HE-AAC and
//    HE-AAC v2 streams of ours (ffmpeg has no SBR or PS encoder), from a
//    chord, speech (espeak-ng) and pink noise, decoded by ours (as the
//    player sets it up), by ffmpeg's float decoder and by faad: the power
//    of the reference over that of the difference, in dB, with ffmpeg's
//    and faad's own agreement beside (on LC streams with noise
//    substitution faad draws other noise than ffmpeg and ours);
//  - decoding instructions: per second of audio under callgrind, on the
//    three signals one after the other, ours against ffmpeg's fixed-point
//    decoder (each program also run on 0.5 s, the difference leaving out
//    the start-up); the stereo HE-AAC stream in our complex mode (the
//    default) and the real low-power one.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "aac_dec.h"
#include "aac_enc.h"
#include "aac_tx.h"
#include "bench/callgrind_count.h"
#include "bench/clock.h"

using namespace benchclock;

namespace {

const int kRate = 48000, kChannels = 2, kSeconds = 20;

// Our encoder over the PCM into an ADTS stream; returns its bytes.
std::vector<uint8_t> encode_ours(const std::vector<int16_t>& pcm, uint32_t bit_rate, uint32_t mode) {
  std::vector<uint8_t> stream;
  aac_enc_mem_size_t s;
  if (aac_enc_get_mem_size(&s, kRate, kChannels, bit_rate, mode)) return stream;
  std::vector<uint32_t> a(s.scratch_a), b(s.scratch_b), inst(s.instance);
  aac_enc_handle_t h = {a.data(), b.data(), inst.data()};
  if (aac_enc_open(&h, kRate, kChannels, bit_rate, mode, 0, 1, 1)) return stream;
  aac_tx_t tx;
  // The SBR modes' core runs at half the rate on frames of 2048 input
  // samples a channel; AAC-LC at the rate on frames of 1024.
  const uint32_t core_rate = mode == 0 ? kRate : kRate / 2;
  const size_t frame_samples = mode == 0 ? 1024 : 2048;
  aac_adts_t adts = {1, 1, 1, (uint8_t)aac_enc_sfi_from_rate(core_rate), 0, (uint8_t)(mode == 3 ? 1 : 2), 0, 0};
  aac_tx_init_adts(&tx, &adts);
  std::vector<uint8_t> frame(8192);
  for (size_t f = 0; (f + 1) * frame_samples * kChannels <= pcm.size(); f++) {
    aac_enc_out_t o = {frame.data(), 0, 0, 0};
    aac_tx_begin_frame(&tx, &o);
    aac_enc_encode(&h, pcm.data() + f * frame_samples * kChannels, &o, aac_tx_header_bits(&tx),
                   aac_tx_max_frame_bits(&tx));
    aac_tx_end_frame(&tx, o.end_bit - o.start_bit, aac_enc_get_buffer_fullness(&h), &o);
    stream.insert(stream.end(), frame.begin() + o.start_bit / 8, frame.begin() + o.end_bit / 8);
  }
  return stream;
}

// Our decoder over an ADTS stream, each decoded frame's output words handed
// to on_frame; false on a decoding error or when no frame was decoded.
template <typename OnFrame>
bool run_ours(const std::vector<uint8_t>& in, bool complex_stereo, OnFrame on_frame) {
  static std::vector<uint8_t> work(aacdec::AAC_DEC_WORK_BYTES);
  aacdec::aac_dec_obj_t obj = {};
  obj.work = work.data();
  aacdec::aac_dec_open(&obj);
  obj.stream_format = aacdec::AAC_FORMAT_ADTS;
  obj.output_channels = 2;
  obj.sbr_complex_stereo = complex_stereo ? 1 : 0;
  aacdec::aac_dec_setup(&obj);
  std::vector<uint32_t> out(2048);
  size_t pos = 0;
  while (pos < in.size()) {
    obj.input = in.data() + pos;
    obj.input_bytes = static_cast<uint32_t>(in.size() - pos);
    obj.output = out.data();
    aacdec::aac_dec_prepare_input(&obj);
    aacdec::aac_dec_decode_frame(&obj);
    if (obj.output_produced) on_frame(out.data(), obj.frame_length);
    if (obj.consumed == 0) break;
    pos += obj.consumed;
  }
  return !obj.errors && obj.frames_decoded != 0;
}

// Our decoder over an ADTS stream; CPU seconds, or -1 on a decoding error.
double decode_ours(const std::vector<uint8_t>& in, bool complex_stereo) {
  const double t0 = cpu_now();
  const bool ok = run_ours(in, complex_stereo, [](const uint32_t*, uint32_t) {});
  const double t = cpu_now() - t0;
  return ok ? t : -1;
}

std::vector<uint8_t> read_bytes(const std::string& path) {
  std::vector<uint8_t> v;
  FILE* f = fopen(path.c_str(), "rb");
  uint8_t buf[4096];
  size_t n;
  while (f && (n = fread(buf, 1, sizeof buf, f)) > 0) v.insert(v.end(), buf, buf + n);
  if (f) fclose(f);
  return v;
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& v) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return;
  fwrite(v.data(), 1, v.size(), f);
  fclose(f);
}

// CPU seconds of an outside command (best of three).
double command_cpu_3(const std::string& cmd) { return command_cpu(cmd, 3); }

// ffmpeg's decoder of a mode: fixed point for HE-AAC; float for HE-AAC v2
// (aac_fixed loses the right channel of parametric stereo here).
const char* peer_decoder(uint32_t mode) { return mode == 3 ? "aac" : "aac_fixed"; }

// Instructions per second of audio of our decoder (in the given SBR mode)
// and of ffmpeg's fixed-point decoder on the stream of pcm; false when
// callgrind or a run failed.
bool count_decoders(const std::string& dir, const std::vector<int16_t>& pcm, const std::vector<int16_t>& start,
                    uint32_t bit_rate, uint32_t mode, const char* how, double* ours, double* theirs) {
  char self[4096] = {0};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return false;
  std::string clip = dir + "/clip.aac", head = dir + "/start.aac", log = dir + "/callgrind.log";
  write_bytes(clip, encode_ours(pcm, bit_rate, mode));
  write_bytes(head, encode_ours(start, bit_rate, mode));
  auto ours_on = [&](const std::string& in) {
    return bench::callgrind_count(std::string(self) + " --decode " + in + " " + how, log);
  };
  auto theirs_on = [&](const std::string& in) {
    return bench::callgrind_count("ffmpeg -nostdin -v error -threads 1 -c:a aac_fixed -i " + in + " -f null -", log);
  };
  long long o1 = ours_on(clip), o0 = ours_on(head), t1 = theirs_on(clip), t0 = theirs_on(head);
  if (o1 <= 0 || o0 <= 0 || t1 <= 0 || t0 <= 0) return false;
  double secs = (pcm.size() - start.size()) / double(kRate * kChannels);
  *ours = (o1 - o0) / secs;
  *theirs = (t1 - t0) / secs;
  return true;
}

// Our decoder's output of an ADTS stream (interleaved stereo), in the
// decoder's default stereo mode.
std::vector<int16_t> pcm_ours(const std::vector<uint8_t>& in) {
  std::vector<int16_t> pcm;
  run_ours(in, true, [&pcm](const uint32_t* out, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
      pcm.push_back(static_cast<int16_t>(out[i] & 0xffff));
      pcm.push_back(static_cast<int16_t>(out[i] >> 16));
    }
  });
  return pcm;
}

std::vector<int16_t> read_pcm(const std::string& path) {
  std::vector<uint8_t> b = read_bytes(path);
  std::vector<int16_t> v(b.size() / 2);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<int16_t>(b[2 * i] | b[2 * i + 1] << 8);
  return v;
}

// Power of ref over that of (a - ref), in dB, with a's samples `off` per
// channel ahead of ref's, 4096 samples at each end left out.
double agreement_db(const std::vector<int16_t>& a, const std::vector<int16_t>& ref, int off) {
  long na = static_cast<long>(a.size()) / 2, nr = static_cast<long>(ref.size()) / 2;
  double sig = 0, err = 0;
  for (long i = 4096; i + 4096 < nr && i + off + 4096 < na; ++i)
    for (int c = 0; c < 2; ++c) {
      double x = a[2 * (i + off) + c], y = ref[2 * i + c];
      sig += y * y;
      err += (x - y) * (x - y);
    }
  return err > 0 ? 10 * std::log10(sig / err) : 200.0;
}

// The best agreement over the alignments faad may have (it leaves out the
// first frame).
double agreement_any(const std::vector<int16_t>& a, const std::vector<int16_t>& ref) {
  double best = -1e9;
  for (int off : {0, 1024, 2048}) {
    double v = agreement_db(a, ref, off);
    if (v > best) best = v;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  // Child of the instruction counts: decode one stream and stop.
  if (argc == 4 && std::string(argv[1]) == "--decode")
    return decode_ours(read_bytes(argv[2]), std::string(argv[3]) == "complex") < 0 ? 1 : 0;
  char dir[] = "/tmp/heaac_bench_XXXXXX";
  if (!mkdtemp(dir)) return 1;
  std::string raw = std::string(dir) + "/in.raw";
  std::string cmd = "sox -D -R -n -r 48000 -c 2 -b 16 -e signed -t raw " + raw + " synth " + std::to_string(kSeconds) +
                    " pinknoise vol 0.3 : synth " + std::to_string(kSeconds) + " sine 440 sine 2500 vol 0.2";
  if (system((cmd + " 2>/dev/null").c_str()) != 0) {
    fprintf(stderr, "heaac_bench: sox (Debian package sox) is needed\n");
    return 1;
  }
  FILE* f = fopen(raw.c_str(), "rb");
  std::vector<int16_t> pcm;
  int16_t buf[4096];
  size_t n;
  while (f && (n = fread(buf, 2, 4096, f)) > 0) pcm.insert(pcm.end(), buf, buf + n);
  if (f) fclose(f);
  double seconds = pcm.size() / (double)(kRate * kChannels);
  if (seconds < 1) return 1;
  struct Row {
    const char* name;
    uint32_t bit_rate, mode;
  };
  const Row rows[2] = {{"HE-AAC 64 kb/s", 64000, 1}, {"HE-AAC v2 40 kb/s", 40000, 3}};
  int status = 0;
  printf("HE-AAC encoding, 48 kHz stereo, %.0f s of audio\n", seconds);
  for (const Row& r : rows) {
    double t0 = cpu_now();
    std::vector<uint8_t> stream = encode_ours(pcm, r.bit_rate, r.mode);
    double ours = (cpu_now() - t0) / seconds;
    if (stream.empty()) {
      fprintf(stderr, "heaac_bench: the encoder refused %s\n", r.name);
      status = 1;
      continue;
    }
    std::string path = std::string(dir) + "/he.aac";
    FILE* o = fopen(path.c_str(), "wb");
    if (!o) return 1;
    fwrite(stream.data(), 1, stream.size(), o);
    fclose(o);
    // ffmpeg's encoder on the same PCM and bit rate, less its start-up
    // and reading (the PCM passed through).
    const std::string in = "ffmpeg -nostdin -v error -threads 1 -f s16le -ar 48000 -ac 2 -i " + raw;
    const std::string br = std::to_string(r.bit_rate);
    double enc_all =
        command_cpu_3(in + " -threads 1 -c:a aac -b:a " + br + " -f adts -y " + std::string(dir) + "/ff_enc.aac");
    double enc_base = command_cpu_3(in + " -c:a pcm_s16le -f null -");
    const std::string peer = peer_decoder(r.mode);
    double peer_dec = command_cpu_3("ffmpeg -nostdin -v error -threads 1 -c:a " + peer + " -i " + path + " -f null -");
    if (enc_all < 0 || enc_base < 0 || peer_dec < 0) {
      fprintf(stderr, "heaac_bench: ffmpeg (Debian package ffmpeg) is needed\n");
      status = 1;
      continue;
    }
    double enc_peer = (enc_all - enc_base > 0 ? enc_all - enc_base : enc_all) / seconds;
    double theirs = peer_dec / seconds;
    printf("%s (%zu bytes)\n", r.name, stream.size());
    printf("  ours, encode:             %8.2f ms CPU per second of audio\n", ours * 1e3);
    printf(
        "  ffmpeg aac, encode:       %8.2f ms CPU per second of audio (-c:a aac -b:a %s: AAC-LC, float;\n"
        "                            ffmpeg has no SBR/PS encoder and no fixed-point AAC encoder)\n",
        enc_peer * 1e3, br.c_str());
    printf("  encode ratio ours / ffmpeg: %.3f\n", ours / enc_peer);
    printf("  ffmpeg %s, decode: %8.2f ms CPU per second of audio (-threads 1 -c:a %s%s)\n", peer.c_str(), theirs * 1e3,
           peer.c_str(),
           r.mode == 3 ? ": float, as aac_fixed leaves the right channel of these PS streams near silent"
                       : ": fixed point");
    for (int cplx = 0; cplx < (r.mode == 1 ? 2 : 1); ++cplx) {
      double dec = decode_ours(stream, cplx != 0) / seconds;
      if (dec < 0) {
        fprintf(stderr, "heaac_bench: our decoder failed on %s\n", r.name);
        status = 1;
        continue;
      }
      const char* how = r.mode == 3 ? "complex, PS" : (cplx ? "complex" : "real, low-power");
      printf("  ours, decode (%s): %8.2f ms CPU per second of audio, decode ratio ours / ffmpeg %s %.3f\n", how,
             dec * 1e3, peer.c_str(), dec / theirs);
    }
  }
  // Agreement with the reference decoders, and instruction counts, on a
  // chord, speech and pink noise (4 s each).
  struct Signal {
    const char* name;
    std::string make;
  };
  const std::string sig = std::string(dir) + "/sig";
  const Signal sigs[3] = {
      {"chord", "sox -D -R -n -r 48000 -c 2 -b 16 -e signed -t raw " + sig +
                    ".raw synth 4 sine 261.6 sine 329.6 sine 392 remix 1v0.4,2v0.3,3v0.2 1v0.2,2v0.3,3v0.4"},
      {"speech", "espeak-ng -w " + sig +
                     ".voice.wav 'The camcorder keeps the sound of the scene at a low bit rate, "
                     "and the decoder rebuilds the high band.' && sox -D -R " +
                     sig + ".voice.wav -r 48000 -c 2 -b 16 -e signed -t raw " + sig +
                     ".raw remix 1 1v0.8 norm -3 pad 0 4 trim 0 4"},
      {"pink noise", "sox -D -R -n -r 48000 -c 2 -b 16 -e signed -t raw " + sig +
                         ".raw synth 4 pinknoise pinknoise vol 0.4 remix 1v0.8,2v0.2 2"},
  };
  // The streams decoded: AAC-LC of ffmpeg's encoder and of ours, and our
  // HE-AAC and HE-AAC v2 (ffmpeg has no SBR or PS encoder).
  struct Stream {
    const char* name;
    uint32_t bit_rate, mode;
    bool ffmpeg;
  };
  const Stream streams[4] = {{"AAC-LC 128 kb/s (ffmpeg)", 128000, 0, true},
                             {"AAC-LC 128 kb/s (ours)", 128000, 0, false},
                             {rows[0].name, rows[0].bit_rate, rows[0].mode, false},
                             {rows[1].name, rows[1].bit_rate, rows[1].mode, false}};
  std::vector<int16_t> all;
  printf("Agreement of the decoded output (dB: reference power over difference power)\n");
  printf("  %-24s %-11s %12s %12s %14s\n", "stream", "signal", "ours-ffmpeg", "ours-faad", "ffmpeg-faad");
  for (const Signal& sg : sigs) {
    if (system((sg.make + " 2>/dev/null").c_str()) != 0) {
      fprintf(stderr, "heaac_bench: making the %s signal failed (sox, espeak-ng)\n", sg.name);
      status = 1;
      continue;
    }
    std::vector<int16_t> in = read_pcm(sig + ".raw");
    all.insert(all.end(), in.begin(), in.end());
    for (const Stream& r : streams) {
      std::string aac = sig + ".aac";
      if (r.ffmpeg) {
        if (system(("ffmpeg -nostdin -v error -y -f s16le -ar 48000 -ac 2 -i " + sig + ".raw -c:a aac -b:a " +
                    std::to_string(r.bit_rate) + " -f adts " + aac)
                       .c_str()) != 0) {
          fprintf(stderr, "heaac_bench: ffmpeg (Debian package ffmpeg) is needed\n");
          status = 1;
          continue;
        }
      } else {
        write_bytes(aac, encode_ours(in, r.bit_rate, r.mode));
      }
      std::vector<int16_t> ours = pcm_ours(read_bytes(aac));
      int rc1 =
          system(("ffmpeg -nostdin -v error -y -c:a aac -i " + aac + " -f s16le -ac 2 " + sig + ".ff.raw").c_str());
      int rc2 = system(("faad -q -b 1 -f 2 -o " + sig + ".faad.raw " + aac + " >/dev/null 2>&1").c_str());
      if (rc1 != 0 || rc2 != 0) {
        fprintf(stderr, "heaac_bench: ffmpeg and faad (Debian packages ffmpeg, faad) are needed\n");
        status = 1;
        continue;
      }
      std::vector<int16_t> ff = read_pcm(sig + ".ff.raw"), fa = read_pcm(sig + ".faad.raw");
      printf("  %-24s %-11s %12.1f %12.1f %14.1f\n", r.name, sg.name, agreement_db(ours, ff, 0),
             agreement_any(ours, fa), agreement_any(ff, fa));
    }
  }
  if (bench::callgrind_available() && all.size() > 48000u * 2) {
    std::vector<int16_t> start(all.begin(), all.begin() + kRate * kChannels / 2);
    printf("Decoding instructions per second of audio (callgrind, the three signals, start-up left out)\n");
    for (const Row& r : rows)
      for (int cplx = 1; cplx >= (r.mode == 1 ? 0 : 1); --cplx) {
        const char* how = r.mode == 3 ? "complex, PS" : (cplx ? "complex" : "real, low-power");
        double ours = 0, theirs = 0;
        if (!count_decoders(dir, all, start, r.bit_rate, r.mode, cplx ? "complex" : "real", &ours, &theirs)) {
          fprintf(stderr, "heaac_bench: callgrind failed on %s\n", r.name);
          status = 1;
          continue;
        }
        printf("  %s (%s): ours %8.1f M, ffmpeg aac_fixed %8.1f M, ratio %.3f\n", r.name, how, ours / 1e6, theirs / 1e6,
               ours / theirs);
      }
  } else {
    printf("Instruction counts left out: valgrind (Debian package valgrind) is not installed\n");
  }
  system((std::string("rm -rf ") + dir).c_str());
  return status;
}
