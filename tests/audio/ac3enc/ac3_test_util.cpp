// Helpers of the AC-3 encoder tests.
#include "tests/audio/ac3enc/ac3_test_util.h"

#include "src/audio/ac3enc/ac3enc_state.h"
#include "tools/acodec_status.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <unistd.h>

namespace ac3test {

// Runs outside tools through the shell, drives the encoder frame by frame and measures decoded
// audio against its source. Tools and tests exchange data as raw files, in a scratch directory
// made on first use and removed at exit. encode works on static buffers and the encoder's global
// state, so calls must not overlap. The SNR functions take interleaved PCM with a channel index
// and count for each side, and ffmpeg_channel supplies the index on the decoded side.
int run(const std::string& cmd, std::string* out) {
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return -1;
  std::string s;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) s.append(buf, n);
  // The output has been read to its end by now, so the child cannot block on a full pipe while
  // pclose waits for it.
  const int st = pclose(p);
  if (out) *out = s;
  // A child ended by a signal has no exit status and gives -1, the same as a failed popen.
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

bool have(const std::string& prog) { return run("command -v " + prog + " >/dev/null") == 0; }

// The scratch directory is removed when the test program ends, unless
// VIREO_KEEP_TEST_FILES=1 asks to keep it for a look after a failure.
static std::string& scratch_path() {
  static std::string dir;
  return dir;
}

static void remove_scratch() {
  const char* keep = std::getenv("VIREO_KEEP_TEST_FILES");
  if (keep && std::string(keep) == "1") return;
  run("rm -rf '" + scratch_path() + "'");
}

std::string scratch_dir() {
  std::string& dir = scratch_path();
  if (dir.empty()) {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/ac3enc_test_XXXXXX";
    const char* d = mkdtemp(tmpl);
    // dir stays empty on this path and no handler is registered, so /tmp itself is never removed
    // and the next call tries again.
    if (!d) return "/tmp";
    dir = d;
    // Registered once, after scratch_path has built its string: exit handlers run in reverse
    // order, so the string still exists when remove_scratch reads it.
    std::atexit(remove_scratch);
  }
  return dir;
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_pcm(const std::string& path, const std::vector<int32_t>& pcm) {
  std::ofstream f(path, std::ios::binary);
  // Samples go out in host byte order, while peer_encode tells ffmpeg to read s32le, so a
  // little-endian host is assumed.
  f.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(pcm.size() * 4));
}

// Reads little-endian samples and drops one to three leftover bytes. The top byte is widened to
// unsigned before the shift by 24, as it would not fit a signed int from 0x80 up.
static std::vector<int32_t> bytes_to_s32(const std::vector<uint8_t>& b) {
  std::vector<int32_t> v(b.size() / 4);
  for (size_t i = 0; i < v.size(); ++i)
    v[i] = static_cast<int32_t>(b[4 * i] | (b[4 * i + 1] << 8) | (b[4 * i + 2] << 16) |
                                (static_cast<uint32_t>(b[4 * i + 3]) << 24));
  return v;
}

std::vector<int32_t> sox_signal(int channels, double seconds, const std::string& synth) {
  // The counter gives each call a file of its own within the scratch directory.
  static int serial;
  const std::string path = scratch_dir() + "/sig" + std::to_string(serial++) + ".raw";
  char len[32];
  std::snprintf(len, sizeof len, "%.3f", seconds);
  // -R makes sox use the same random numbers on each run, so noise signals are repeatable.
  const std::string cmd = "sox -R -n -r 48000 -c " + std::to_string(channels) + " -b 32 -e signed-integer -t raw " +
                          path + " synth " + len + " " + synth;
  std::string out;
  if (run(cmd, &out) != 0) return {};
  return bytes_to_s32(read_file(path));
}

// The LFE counts only with acmod 7: 3/2 with LFE gives 6, but acmod 2 with lfe set still gives 2,
// as does 1+1.
int mode_channels(const Mode& m) { return m.acmod == 1 ? 1 : (m.acmod == 7 ? 5 + m.lfe : 2); }

std::string mode_name(const Mode& m) {
  const char* names[8] = {"1p1", "1_0", "2_0", "3_0", "2_1", "3_1", "2_2", "3_2"};
  return std::string(names[m.acmod]) + (m.lfe ? "_LFE" : "") + "_" + std::to_string(m.kbps) + "k";
}

int ffmpeg_channel(const Mode& m, int i) {
  if (m.acmod != 7) return i;
  // ffmpeg lays out 5.0/5.1 (side) as L R C [LFE] Ls Rs.
  static const int five[5] = {0, 2, 1, 3, 4};
  // Indexed by input slot: Ls, slot 3, is found at ffmpeg's channel 4, and the LFE, slot 5, at
  // channel 3.
  static const int six[6] = {0, 2, 1, 4, 5, 3};
  return m.lfe ? six[i] : five[i];
}

Encoded encode(const Mode& m, const std::vector<int32_t>& pcm, uint16_t extra_config, uint16_t options) {
  static uint8_t w1[AC3_ENC_WORK1_BYTES], w2[AC3_ENC_WORK2_BYTES];
  static int32_t bufs[6][1536];
  static uint16_t out[4096];
  Encoded e;
  ac3_enc_work[0] = w1;
  ac3_enc_work[1] = w2;
  ac3_enc_swap = 1;
  ac3_enc_error_word = &e.errors;
  int32_t* ptrs[6];
  uint16_t strides[6];
  for (int i = 0; i < 6; ++i) {
    ptrs[i] = bufs[i];
    strides[i] = 1;
  }
  ac3_enc_reply_t rep;
  ac3_enc_command(&rep, ac3_enc_cmd_t{AC3_ENC_CMD_RESET, 0, nullptr, 0});
  static const uint16_t kKbps[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                     192, 224, 256, 320, 384, 448, 512, 576, 640};
  // A rate that is not in the table leaves idx at 0, the code for 32 kbit/s.
  int idx = 0;
  for (int i = 0; i < 19; ++i)
    if (kKbps[i] == m.kbps) idx = i;
  ac3_enc_param_t p{};
  p.field_count = 11;
  p.inputs = ptrs;
  p.strides = strides;
  p.config = static_cast<uint16_t>(m.acmod | (m.lfe << 3) | extra_config);
  p.options = options;
  p.output = out;
  // The rate code sits in the high byte and is twice the table index: 192 kbit/s is entry 10, so
  // the word is 20 << 8.
  p.rate = static_cast<uint16_t>((2 * idx) << 8);
  // The encoder's six slots are L C R Ls Rs LFE, so mono goes into slot 1 and a two-channel input
  // into slots 0 and 2.
  static const int slot1[1] = {1}, slot2[2] = {0, 2}, slot6[6] = {0, 1, 2, 3, 4, 5};
  const int n = mode_channels(m);
  const int* slot = n == 1 ? slot1 : (n == 2 ? slot2 : slot6);
  const size_t frames = pcm.size() / static_cast<size_t>(n) / 1536;
  for (size_t f = 0; f < frames; ++f) {
    // The encoder halves its input buffers in place, so they are refilled from pcm for each frame.
    for (int c = 0; c < n; ++c)
      for (int i = 0; i < 1536; ++i) bufs[slot[c]][i] = pcm[(f * 1536 + static_cast<size_t>(i)) * n + c];
    ac3_enc_command(&rep, ac3_enc_cmd_t{AC3_ENC_CMD_ENCODE, 0, &p, 0});
    // The first refused frame ends the run; the stream keeps the frames coded before it.
    if (rep.status != 0) {
      e.status = rep.status;
      break;
    }
    const uint8_t* b = reinterpret_cast<const uint8_t*>(out);
    // frame_words counts 16-bit words: a 192 kbit/s frame has 384 of them, 768 bytes.
    e.stream.insert(e.stream.end(), b, b + 2 * rep.result->frame_words);
    e.frame_bytes.push_back(2u * rep.result->frame_words);
    e.band_code = rep.result->band_code;
    // The block-switch flags live in the encoder's state and describe the frame just coded, so
    // they are counted before the next command. A stereo frame adds 12 to blocks.
    for (int b = 0; b < 6; ++b)
      for (int c = 0; c < ac3enc::g.nfchans; ++c) {
        ++e.blocks;
        e.short_blocks += ac3enc::g.blksw[b][c];
      }
  }
  // The error word points into the local e, so it is detached before e goes out of scope.
  ac3_enc_error_word = nullptr;
  return e;
}

const char* status_text(int status) { return acodec_status::ac3_enc_text(status); }

bool ffmpeg_decode(const std::string& file, std::vector<int32_t>* pcm, int* channels, std::string* errors, bool drc) {
  const std::string raw = file + ".dec.raw";
  std::string out;
  const int rc = run("ffmpeg -nostdin -v error -xerror -err_detect crccheck+bitstream+explode" +
                         std::string(drc ? "" : " -drc_scale 0") + " -i " + file + " -f s32le -y " + raw,
                     &out);
  if (errors) *errors = out;
  // With -v error ffmpeg prints nothing but errors, so any output counts as failure even if the
  // exit status is 0. pcm and channels are then left untouched.
  if (rc != 0 || !out.empty()) return false;
  std::string ch;
  run("ffprobe -v error -select_streams a:0 -show_entries stream=channels -of csv=p=0 " + file, &ch);
  *channels = std::atoi(ch.c_str());
  *pcm = bytes_to_s32(read_file(raw));
  return *channels > 0;
}

double snr_db(const std::vector<int32_t>& in, int in_ch, int in_n, const std::vector<int32_t>& out, int out_ch,
              int out_n, int lag) {
  const size_t frames_in = in.size() / static_cast<size_t>(in_n);
  const size_t frames_out = out.size() / static_cast<size_t>(out_n);
  // Skip the first and last 4096 samples (start-up and end).
  double sig = 0, err = 0;
  // With a lag of 256, input sample 4096 is compared with decoded sample 4352. The loop also ends
  // where the decoded signal does.
  for (size_t i = 4096; i + 4096 < frames_in && i + static_cast<size_t>(lag) < frames_out; ++i) {
    const double x = in[i * static_cast<size_t>(in_n) + static_cast<size_t>(in_ch)];
    const double y = out[(i + static_cast<size_t>(lag)) * static_cast<size_t>(out_n) + static_cast<size_t>(out_ch)];
    sig += x * x;
    err += (x - y) * (x - y);
  }
  // An exact match would divide by zero, so it is reported as 200 dB.
  if (err <= 0) return 200;
  return 10 * std::log10(sig / err);
}

// A decoded channel that is exactly half the input gives about 6 dB in snr_db, but 200 here with a
// gain of about -6 dB.
double matched_snr_db(const std::vector<int32_t>& in, int in_ch, int in_n, const std::vector<int32_t>& out, int out_ch,
                      int out_n, int lag, double* gain_db) {
  const size_t frames_in = in.size() / static_cast<size_t>(in_n);
  const size_t frames_out = out.size() / static_cast<size_t>(out_n);
  double xx = 0, xy = 0, yy = 0;
  for (size_t i = 4096; i + 4096 < frames_in && i + static_cast<size_t>(lag) < frames_out; ++i) {
    const double x = in[i * static_cast<size_t>(in_n) + static_cast<size_t>(in_ch)];
    const double y = out[(i + static_cast<size_t>(lag)) * static_cast<size_t>(out_n) + static_cast<size_t>(out_ch)];
    xx += x * x;
    xy += x * y;
    yy += y * y;
  }
  if (gain_db) *gain_db = xx > 0 && yy > 0 ? 10 * std::log10(yy / xx) : 0;
  if (yy <= 0) return 0;
  // With y scaled by a = xy / yy the error power is xx - xy^2 / yy.
  const double err = xx - xy * xy / yy;
  // Rounding can take the difference slightly below zero for a near-perfect match, hence <= and
  // not ==.
  if (err <= 0) return 200;
  return 10 * std::log10(xx / err);
}

// Bits enter from the top of each byte, and passing an earlier result as crc continues over the
// next bytes. From crc 0 the single byte 0x01 gives 0x8005.
uint16_t crc16_bitwise(const uint8_t* p, size_t n, uint16_t crc) {
  for (size_t i = 0; i < n; ++i) {
    for (int b = 7; b >= 0; --b) {
      const int bit = (p[i] >> b) & 1;
      const int top = (crc >> 15) & 1;
      crc = static_cast<uint16_t>(crc << 1);
      if (top ^ bit) crc ^= 0x8005;
    }
  }
  return crc;
}

}  // namespace ac3test
