// acodec: the camcorder's audio codec libraries on the host. Encodes a WAV
// file with the AAC encoder (AAC-LC, HE-AAC, HE-AAC v2; raw, ADTS, ADIF or
// LOAS) or the AC-3 encoder, and decodes AAC (raw, ADTS, ADIF, LOAS), AC-3
// and MPEG audio streams to a WAV file. `acodec --help` lists the options.
//
// Exit status: 0 success; 1 the codec refused the mode, or the stream is
// damaged (the codec's status said in words on stderr; a decoded WAV file
// is still written with what was decoded); 2 a bad command line or an
// unreadable or unwritable file.
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "aac_dec.h"
#include "aac_enc.h"
#include "aac_tx.h"
#include "ac3_dec.h"
#include "mpa_dec.h"
#include "src/audio/ac3enc/ac3enc.h"
#include "tools/acodec_status.h"

namespace {

// Printed to stdout with status 0 when asked for, and to stderr with status 2 when no known
// command is given. It is plain text: the names that are accepted come from the two option lists
// below, so a new option has to be added in both places.
const char kHelp[] =
    "usage: acodec encode [OPTIONS] IN.wav OUT\n"
    "       acodec decode [OPTIONS] IN OUT.wav\n"
    "       acodec --help\n"
    "\n"
    "encode: IN.wav is 16-, 24- or 32-bit PCM (the AAC encoder takes the top 16 bits).\n"
    "  --codec NAME        aac-lc (default), he-aac (SBR), he-aac-v2 (SBR and parametric\n"
    "                      stereo, stereo input), ac3\n"
    "  --bitrate N         bits per second (\"128000\" or \"128k\"); default AAC-LC 64k per\n"
    "                      channel, HE-AAC 32k per channel, HE-AAC v2 32k, AC-3 96k for\n"
    "                      1/0, 192k for 2/0 and 1+1, 448k for 3/2\n"
    " AAC:\n"
    "  --transport NAME    adts (default), raw, adif, loas\n"
    "  --tns 0|1           temporal noise shaping (default 1)\n"
    "  --effort N          extra mode of the scale-factor search, 0-3 (default 1)\n"
    "  --sbr-tuning N      SBR tuning flag (default 0)\n"
    "  --adts-id 0|1       ADTS ID bit: 1 MPEG-2 (default), 0 MPEG-4\n"
    " AC-3 (48 kHz input only):\n"
    "  --acmod N           audio coding mode: 0 1+1, 1 1/0, 2 2/0, 7 3/2 (default by the\n"
    "                      WAV's channels: 1 -> 1, 2 -> 2, 5 or 6 -> 7); the encoder\n"
    "                      refuses 3-6\n"
    "  --lfe 0|1           LFE channel (default 1 for a 6-channel WAV)\n"
    "  --dialnorm N        dialogue normalisation 1-31 (default 31)\n"
    "  --dialnorm2 N       the second programme's of 1+1 (default 31)\n"
    "  --drc               dynamic-range words for the programme\n"
    "  --drc2              dynamic-range words for the second programme of 1+1\n"
    "  --lfe-lowpass       the LFE input low-pass filter\n"
    "  WAV channel order: 2/0 and 1+1 L R; 3/2 L R C Ls Rs; 3/2+LFE L R C LFE Ls Rs.\n"
    "\n"
    "decode:\n"
    "  --format NAME       auto (default: by the stream's first bytes), adts, adif, loas,\n"
    "                      raw (AAC raw data blocks, needs --rate), ac3, mp3\n"
    " AAC:\n"
    "  --rate N            sample rate of a raw stream\n"
    "  (AAC: the WAV has the stream's channels, 1 or 2)\n"
    "  --sbr-complex       SBR of two channels in complex mode (the default)\n"
    "  --sbr-low-power     SBR of two channels in the real low-power mode\n"
    "  --extra-config N    the AAC extra configuration word (default 0)\n"
    " AC-3:\n"
    "  --output-config N   output configuration in acmod numbering 0-7 (default: the\n"
    "                      stream's own acmod)\n"
    "  --channels N        output channels 1-6 (default: 1 for a mono output, 2 for 2/0\n"
    "                      and 1+1, else 6: the places of L C R Ls Rs LFE, silent where\n"
    "                      the stream has no such channel)\n"
    "  --wav-order         six outputs in the WAV order L R C LFE Ls Rs (else in the\n"
    "                      decoder's positions: order 0 L Ls C R Rs LFE)\n"
    "  --lfe-output 0|1    LFE in the output (default 1)\n"
    "  --channel-order N   channel-order map 0-2 (default 0)\n"
    "  --compression N     compression mode 0-3 (default 0)\n"
    "  --stereo-downmix N  stereo downmix mode 0-2 (default 0)\n"
    "  --dual-mono N       dual-mono mode 0-3 (default 0)\n"
    "  --preset N          reproduction preset 0-3, 4 none (default 4)\n"
    "  --drc-scale-a N     dynamic range scale A (Q31, default 0x7fffffff)\n"
    "  --drc-scale-b N     dynamic range scale B (Q31, default 0x7fffffff)\n"
    "  --pcm-scale N       PCM scale (Q31, default 0x7fffffff)\n"
    "  --word-length N     0 16-bit output (default), 17-24 a 24-bit WAV of that many bits\n"
    "\n"
    "Exit status: 0 success; 1 a refused mode or a damaged stream (the codec's status on\n"
    "stderr; the WAV holds what was decoded); 2 a bad command line or file.\n";

// A parsed command line. Values stay as strings here and are converted only where they are used,
// so a malformed number is reported by number() and not by parse().
struct Options {
  std::vector<std::string> args;  // positional
  std::vector<std::pair<std::string, std::string>> named;
  // Runs through the whole list without stopping at a match, so when an option is given twice the
  // last one wins. When the option is absent *v is left alone, which lets callers load it with a
  // default beforehand.
  bool get(const char* name, std::string* v) const {
    bool found = false;
    for (const auto& p : named)
      if (p.first == name) {
        *v = p.second;
        found = true;
      }
    return found;
  }
  // Only presence counts. A value attached with = is stored with the option but not looked at
  // here.
  bool flag(const char* name) const {
    std::string v;
    return get(name, &v);
  }
};

// Options without a value.
bool is_flag(const std::string& name) {
  // A name listed here does not take the next argument as its value. A new option without a value
  // must be added here as well as to its command's list, or parse() would swallow the file name
  // that follows it.
  return name == "drc" || name == "drc2" || name == "lfe-lowpass" || name == "sbr-complex" || name == "sbr-low-power" ||
         name == "wav-order";
}

// The names parse() accepts after "encode", without the leading dashes. An option meant for the
// other command is rejected as unknown.
const char* const kEncodeOptions[] = {"codec",      "bitrate", "transport", "tns",        "effort",
                                      "sbr-tuning", "adts-id", "acmod",     "lfe",        "dialnorm",
                                      "dialnorm2",  "drc",     "drc2",      "lfe-lowpass"};
const char* const kDecodeOptions[] = {"format",         "rate",          "channels",   "sbr-complex",   "sbr-low-power",
                                      "extra-config",   "output-config", "lfe-output", "channel-order", "compression",
                                      "stereo-downmix", "dual-mono",     "preset",     "drc-scale-a",   "drc-scale-b",
                                      "pcm-scale",      "word-length",   "wav-order"};

// Being noreturn, it can end a function that returns a value, as encode() and decode() do on an
// unknown name, and code after a failed check can rely on the check having passed.
[[noreturn]] void usage_error(const std::string& msg) {
  std::fprintf(stderr, "acodec: %s (acodec --help lists the options)\n", msg.c_str());
  std::exit(2);
}

template <size_t N>
Options parse(int argc, char** argv, const char* const (&known)[N]) {
  // N is deduced from the array passed in, so the option lists can grow without a separate count
  // to maintain.
  Options o;
  // Starts at 2 because argv[1] is the command itself, which main() has already matched.
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    // The size test makes a bare "--" a positional argument; so is anything with a single dash,
    // such as "-" or "-x".
    if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
      std::string name = a.substr(2), value;
      // Both spellings are accepted: "--bitrate=128k" is split at the first = into "bitrate" and
      // "128k", while "--bitrate 128k" takes its value from the next argument below.
      const size_t eq = name.find('=');
      if (eq != std::string::npos) {
        value = name.substr(eq + 1);
        name.resize(eq);
      }
      bool ok = false;
      for (const char* k : known) ok = ok || name == k;
      if (!ok) usage_error("unknown option --" + name + " for " + argv[1]);
      if (!is_flag(name) && eq == std::string::npos) {
        if (i + 1 >= argc) usage_error("option --" + name + " needs a value");
        // The next argument is taken whatever it looks like, even if it begins with dashes, and
        // the loop index moves past it so that it is not parsed again.
        value = argv[++i];
      }
      o.named.emplace_back(name, value);
    } else {
      o.args.push_back(a);
    }
  }
  // Exactly two positional arguments are let through, so the rest of the program indexes args[0]
  // (input) and args[1] (output) without checking.
  if (o.args.size() != 2) usage_error(std::string(argv[1]) + " takes an input and an output file");
  return o;
}

// A whole number option (decimal or 0x hex, "k" for thousands) within
// [lo, hi]; def when absent.
long long number(const Options& o, const char* name, long long def, long long lo, long long hi) {
  std::string v;
  // The default is returned without the range check. encode_ac3 depends on this: it passes -1 for
  // "no default" although its range starts at 0.
  if (!o.get(name, &v)) return def;
  char* end = nullptr;
  errno = 0;
  // Base 0 lets strtoll choose the base by prefix: 0x10 is 16, and a leading zero means octal, so
  // 010 is 8.
  long long n = std::strtoll(v.c_str(), &end, 0);
  if (end && (*end == 'k' || *end == 'K')) {
    n *= 1000;
    ++end;
  }
  // An empty value, an overflow reported through errno and trailing characters are all refused, so
  // "128kb" fails on the b left after the k while "128k" gives 128000.
  if (v.empty() || errno || !end || *end || n < lo || n > hi)
    usage_error("--" + std::string(name) + " " + v + ": not a number from " + std::to_string(lo) + " to " +
                std::to_string(hi));
  return n;
}

// Ends the program with status 2 when the file cannot be opened, so callers need no error path. An
// empty file gives an empty vector, which they do have to cope with.
std::vector<uint8_t> read_file(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    std::fprintf(stderr, "acodec: cannot read %s: %s\n", path.c_str(), std::strerror(errno));
    std::exit(2);
  }
  std::vector<uint8_t> v;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) v.insert(v.end(), buf, buf + n);
  std::fclose(f);
  return v;
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  // The result of fclose is part of the test because buffered bytes may reach the disk only then,
  // so a full disk can show up as late as this call.
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "acodec: cannot write %s\n", path.c_str());
    std::exit(2);
  }
}

// Values are put together byte by byte, so the result does not depend on the host's byte order or
// on the alignment of p.
uint32_t le16(const uint8_t* p) { return static_cast<uint32_t>(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) { return le16(p) | le16(p + 2) << 16; }
void put16(std::vector<uint8_t>* v, uint32_t x) {
  v->push_back(static_cast<uint8_t>(x));
  v->push_back(static_cast<uint8_t>(x >> 8));
}
void put32(std::vector<uint8_t>* v, uint32_t x) {
  put16(v, x & 0xffff);
  put16(v, x >> 16);
}

// PCM of a WAV file: interleaved samples at full 32-bit scale.
struct Pcm {
  uint32_t rate = 0;
  int channels = 0;
  // read_wav keeps this a whole multiple of channels, so dividing the size by channels gives the
  // number of sample times exactly.
  std::vector<int32_t> samples;
};

// Walks the chunks in file order, skipping unknown ones, and returns at the first data chunk.
// Whatever it cannot use ends the program with status 2, so a returned Pcm has 1 to 6 channels and
// a known sample size.
Pcm read_wav(const std::string& path) {
  const std::vector<uint8_t> b = read_file(path);
  // Does not return, since it calls exit. The checks that call it therefore need no else branch,
  // and the return after the last call is never reached.
  auto bad = [&](const char* why) {
    std::fprintf(stderr, "acodec: %s: %s\n", path.c_str(), why);
    std::exit(2);
  };
  // The size test comes first so that the comparisons at offsets 0 and 8 stay inside the buffer.
  // The length stored in the RIFF header is not used.
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) || std::memcmp(b.data() + 8, "WAVE", 4))
    bad("not a RIFF WAVE file");
  Pcm pcm;
  int bits = 0;
  size_t pos = 12;
  bool have_fmt = false;
  while (pos + 8 <= b.size()) {
    const uint32_t size = le32(b.data() + pos + 4);
    const uint8_t* body = b.data() + pos + 8;
    // The bytes that really follow the chunk header. The stored size may claim more, as in a
    // truncated file, so both are compared before the body is read.
    const size_t avail = b.size() - pos - 8;
    if (!std::memcmp(b.data() + pos, "fmt ", 4)) {
      if (size < 16 || avail < 16) bad("short fmt chunk");
      uint32_t tag = le16(body);
      pcm.channels = static_cast<int>(le16(body + 2));
      pcm.rate = le32(body + 4);
      bits = static_cast<int>(le16(body + 14));
      // The extensible layout moves the real format tag into the first two bytes of the sub-format
      // identifier, 24 bytes into the chunk body. After this the same test for tag 1 serves both
      // layouts.
      if (tag == 0xfffe && size >= 40 && avail >= 40) tag = le16(body + 24);  // extensible: the sub-format
      if (tag != 1) bad("not integer PCM");
      if (bits != 16 && bits != 24 && bits != 32) bad("PCM of 16, 24 or 32 bits is read");
      if (pcm.channels < 1 || pcm.channels > 6) bad("1 to 6 channels are read");
      have_fmt = true;
    } else if (!std::memcmp(b.data() + pos, "data", 4)) {
      // Sample size and channel count come from the fmt chunk; without it the divisions below
      // would divide by zero.
      if (!have_fmt) bad("data before the fmt chunk");
      // Uses the smaller of the stored and the available size, so a cut-off file yields the
      // samples it has. A partial last sample is dropped by the division.
      const size_t bytes = bits / 8, n = (size < avail ? size : avail) / bytes;
      // Drops an incomplete last sample time: 10 bytes of 16-bit stereo are 5 samples, of which 4
      // are kept.
      pcm.samples.resize(n - n % static_cast<size_t>(pcm.channels));
      for (size_t i = 0; i < pcm.samples.size(); ++i) {
        const uint8_t* s = body + i * bytes;
        // Each width is shifted up until its sign bit is bit 31, so a 16-bit 0x8000 becomes
        // 0x80000000. Later code can then take the top bits without knowing the file's width.
        uint32_t v = bits == 16 ? le16(s) << 16 : bits == 24 ? (le16(s) | s[2] << 16) << 8 : le32(s);
        pcm.samples[i] = static_cast<int32_t>(v);
      }
      return pcm;
    }
    pos += 8 + size + (size & 1);
  }
  bad("no data chunk");
  return pcm;
}

// A PCM WAV file of 16- or 24-bit samples (the low bits of each value).
void write_wav(const std::string& path, uint32_t rate, int channels, int bits, const std::vector<int32_t>& s) {
  std::vector<uint8_t> w;
  // All size fields derive from these two. The data size is a 32-bit count, as the WAV header has
  // no room for more.
  const uint32_t bytes = static_cast<uint32_t>(bits / 8), data = static_cast<uint32_t>(s.size()) * bytes;
  w.insert(w.end(), {'R', 'I', 'F', 'F'});
  // The RIFF size leaves out its own 8-byte header: 4 bytes of WAVE, 24 of the fmt chunk and 8 of
  // the data chunk header make the 36.
  put32(&w, 36 + data);
  w.insert(w.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put32(&w, 16);
  put16(&w, 1);
  put16(&w, static_cast<uint32_t>(channels));
  put32(&w, rate);
  // Bytes per second, then bytes per sample time: 48000 Hz stereo at 16 bits gives 192000 and 4.
  put32(&w, rate * static_cast<uint32_t>(channels) * bytes);
  put16(&w, static_cast<uint32_t>(channels) * bytes);
  put16(&w, static_cast<uint32_t>(bits));
  w.insert(w.end(), {'d', 'a', 't', 'a'});
  put32(&w, data);
  for (int32_t v : s) {
    // Written low byte first, so 0x123456 goes out as 56 34 12. Bits above the sample width are
    // dropped, which keeps negative values right in two's complement.
    if (bits == 24) {
      w.push_back(static_cast<uint8_t>(v));
      put16(&w, static_cast<uint32_t>(v >> 8) & 0xffff);
    } else {
      put16(&w, static_cast<uint32_t>(v) & 0xffff);
    }
  }
  write_file(path, w);
}

// Messages about single frames: the first few are said, the rest counted.
struct FrameNotes {
  // Messages printed so far, at most 8, and the number held back after that.
  int said = 0, more = 0;
  // The format attribute lets the compiler check the arguments. Its indices are 2 and 3 because
  // the implicit this counts as the first.
  void say(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (said >= 8) {
      ++more;
      return;
    }
    ++said;
    va_list ap;
    va_start(ap, fmt);
    std::fputs("acodec: ", stderr);
    std::vfprintf(stderr, fmt, ap);
    std::fputc('\n', stderr);
    va_end(ap);
  }
  // Prints the tally when the decoder function returns, by whichever path. It does not run if the
  // program leaves through exit, as write_file does on failure.
  ~FrameNotes() {
    if (more) std::fprintf(stderr, "acodec: %d more frame messages left out\n", more);
  }
};

// ---- encoding --------------------------------------------------------

int encode_aac(const Options& o, const Pcm& in, int mode) {
  const uint32_t channels = static_cast<uint32_t>(in.channels);
  // For a stereo input the defaults are 128000 for mode 0, 64000 for mode 1 and 32000 for the
  // remaining mode, which does not scale with the channels.
  const long long def_rate = mode == 0 ? 64000LL * channels : mode == 1 ? 32000LL * channels : 32000;
  const uint32_t bit_rate = static_cast<uint32_t>(number(o, "bitrate", def_rate, 1, 1000000));
  const uint32_t tns = static_cast<uint32_t>(number(o, "tns", 1, 0, 1));
  const uint32_t effort = static_cast<uint32_t>(number(o, "effort", 1, 0, 255));
  const uint32_t tuning = static_cast<uint32_t>(number(o, "sbr-tuning", 0, 0, 255));
  const uint8_t adts_id = static_cast<uint8_t>(number(o, "adts-id", 1, 0, 1));
  std::string transport = "adts";
  o.get("transport", &transport);
  if (transport != "adts" && transport != "raw" && transport != "adif" && transport != "loas")
    usage_error("--transport " + transport + ": adts, raw, adif or loas");
  aac_enc_mem_size_t sizes;
  // Asking for the memory sizes comes first: it already turns down unsupported combinations, and
  // the buffers cannot be allocated without it.
  int r = aac_enc_get_mem_size(&sizes, in.rate, channels, bit_rate, static_cast<uint32_t>(mode));
  if (r) {
    std::fprintf(stderr, "acodec: the AAC encoder refused %u Hz, %u channels, %u b/s, mode %d: status %d (%s)\n",
                 in.rate, channels, bit_rate, mode, r, acodec_status::aac_enc_text(r));
    return 1;
  }
  // The sizes are used as counts of 32-bit words. The handle points into these vectors, so they
  // must neither be resized nor go out of scope while the encoder is in use.
  std::vector<uint32_t> a(sizes.scratch_a), b(sizes.scratch_b), inst(sizes.instance);
  aac_enc_handle_t h = {a.data(), b.data(), inst.data()};
  r = aac_enc_open(&h, in.rate, channels, bit_rate, static_cast<uint32_t>(mode), tuning, tns, effort);
  if (r) {
    std::fprintf(stderr, "acodec: the AAC encoder refused to open: status %d (%s)\n", r,
                 acodec_status::aac_enc_text(r));
    return 1;
  }
  // The transports describe the core: half the rate with SBR and, with
  // PS, one channel (HE-AAC in ADTS and ADIF is signalled by the SBR data
  // itself; LOAS carries it in the AudioSpecificConfig).
  const uint32_t core_rate = mode ? in.rate / 2 : in.rate;
  const uint32_t core_channels = mode == 3 ? 1 : channels;
  const int sfi = aac_enc_sfi_from_rate(core_rate);
  aac_tx_t tx;
  if (transport == "raw") {
    aac_tx_init_raw(&tx);
  } else if (transport == "adif") {
    aac_adif_t adif = {};
    adif.bitstream_type = 1;
    adif.bitrate = bit_rate;
    adif.num_program_config_elements = 1;
    adif.pce.object_type = 1;
    adif.pce.sampling_frequency_index = static_cast<uint8_t>(sfi);
    adif.pce.num_front_channel_elements = 1;
    // 1 when the first front element is a channel pair, 0 when it is a single channel.
    adif.pce.front[0][0] = core_channels == 2;
    aac_tx_init_adif(&tx, &adif);
  } else if (transport == "loas") {
    aac_latm_t latm = {};
    latm.mux_config_present = 1;
    latm.repetition = 500;
    // The SBR variant is given the core rate and core channels and is told whether parametric
    // stereo is on. The plain one can take the input's values because without SBR the core is the
    // input.
    if (mode)
      aac_tx_init_asc_sbr(&latm.asc, core_rate, core_channels, mode == 3);
    else
      aac_tx_init_asc(&latm.asc, in.rate, channels);
    aac_tx_init_loas(&tx, &latm);
  } else {
    // Initialised by position, so the order of the values has to follow the field order of
    // aac_adts_t.
    aac_adts_t adts = {adts_id, 1, 1, static_cast<uint8_t>(sfi), 0, static_cast<uint8_t>(core_channels), 0, 0};
    aac_tx_init_adts(&tx, &adts);
  }
  // The 16-bit input; the last frame filled with silence, two more frames
  // to bring out the encoder's delay.
  const size_t per_frame = (mode ? 2048u : 1024u) * channels;
  // Rounds up, then adds the two: 48000 stereo sample times are 96000 samples, 47 frames of 2048
  // after rounding, 49 in all. An empty WAV still gives two frames of silence.
  const size_t frames = (in.samples.size() + per_frame - 1) / per_frame + 2;
  std::vector<int16_t> pcm(frames * per_frame, 0);
  // Undoes the scaling of read_wav for a 16-bit file and drops the low bits of a wider one without
  // rounding.
  for (size_t i = 0; i < in.samples.size(); ++i) pcm[i] = static_cast<int16_t>(in.samples[i] >> 16);
  std::vector<uint8_t> stream, frame(8192);
  for (size_t f = 0; f < frames; ++f) {
    aac_enc_out_t out = {frame.data(), 0, 0, 0};
    // The order of these calls matters. The transport opens the frame first, its header size and
    // frame limit are then handed to the encoder, and only after encoding are the payload length
    // and buffer fullness known for closing the frame.
    aac_tx_begin_frame(&tx, &out);
    const uint32_t header = aac_tx_header_bits(&tx), max = aac_tx_max_frame_bits(&tx);
    aac_enc_encode(&h, pcm.data() + f * per_frame, &out, header, max);
    aac_tx_end_frame(&tx, out.end_bit - out.start_bit, aac_enc_get_buffer_fullness(&h), &out);
    // Positions are in bits: the start is rounded down to a byte and the end up, so an end at bit
    // 1001 takes in 126 bytes. The frame buffer is reused for the next frame, hence the copy.
    stream.insert(stream.end(), frame.begin() + out.start_bit / 8, frame.begin() + (out.end_bit + 7) / 8);
  }
  // An encoder that produced no bytes at all gives status 1 and no output file; otherwise the
  // comma expression writes the file and yields 0.
  return stream.empty() ? 1 : (write_file(o.args[1], stream), 0);
}

// Input slots of the AC-3 encoder (L C R Ls Rs LFE) of the WAV's channels
// by acmod (WAV order: L R C LFE Ls Rs).
const int* ac3_slots(int acmod, int lfe, int* count) {
  // Entry c of a row is the encoder slot for WAV channel c. For 3/2 with LFE the WAV's fourth
  // channel, LFE, goes to slot 5 and Ls, Rs to 3 and 4. Mono goes to slot 1, the centre.
  static const int k1[] = {1}, k2[] = {0, 2}, k30[] = {0, 2, 1}, k21[] = {0, 2, 3}, k31[] = {0, 2, 1, 3},
                   k22[] = {0, 2, 3, 4}, k32[] = {0, 2, 1, 3, 4}, k32l[] = {0, 2, 1, 5, 3, 4};
  static const int* const rows[8] = {k2, k1, k2, k30, k21, k31, k22, k32};
  static const int counts[8] = {2, 1, 2, 3, 3, 4, 4, 5};
  *count = counts[acmod] + (acmod == 7 && lfe ? 1 : 0);
  // The LFE row exists for acmod 7 alone; elsewhere the flag changes neither the row nor the
  // count. The tables are static, so the returned pointer stays valid.
  return acmod == 7 && lfe ? k32l : rows[acmod];
}

int encode_ac3(const Options& o, const Pcm& in) {
  // WAVs of 3 or 4 channels have no default mode. The -1 passes through number() untouched and is
  // caught below unless --acmod was given.
  const int def_acmod = in.channels == 1 ? 1 : in.channels == 2 ? 2 : in.channels >= 5 ? 7 : -1;
  const int acmod = static_cast<int>(number(o, "acmod", def_acmod, 0, 7));
  if (acmod < 0) usage_error("a WAV of " + std::to_string(in.channels) + " channels needs --acmod");
  const int lfe = static_cast<int>(number(o, "lfe", in.channels == 6 ? 1 : 0, 0, 1));
  // Modes the encoder refuses (acmod 3-6, LFE without 3/2) go to it all
  // the same, so that it says why.
  int n = 0;
  const int* slots = ac3_slots(acmod, lfe, &n);
  // The channel count is enforced only for modes the encoder takes. For the others a mismatch here
  // would hide the encoder's own status message.
  const bool taken = (acmod <= 2 || acmod == 7) && (!lfe || acmod == 7);
  if (taken && n != in.channels)
    usage_error("acmod " + std::to_string(acmod) + (lfe ? " with LFE" : "") + " takes " + std::to_string(n) +
                " channels; the WAV has " + std::to_string(in.channels));
  static const uint16_t kKbps[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                     192, 224, 256, 320, 384, 448, 512, 576, 640};
  const long long def_rate = acmod == 1 ? 96000 : acmod == 7 ? 448000 : 192000;
  const long long bit_rate = number(o, "bitrate", def_rate, 1, 640000);
  int idx = -1;
  // Finds the table position, not just whether the rate exists, because the position goes into the
  // rate field below: 192000 is entry 10.
  for (int i = 0; i < 19; ++i)
    if (kKbps[i] * 1000LL == bit_rate) idx = i;
  if (idx < 0) usage_error("--bitrate " + std::to_string(bit_rate) + ": AC-3 rates are 32k to 640k of the A/52 table");
  const uint16_t dialnorm = static_cast<uint16_t>(number(o, "dialnorm", 31, 1, 31));
  const uint16_t dialnorm2 = static_cast<uint16_t>(number(o, "dialnorm2", 31, 1, 31));
  static uint8_t w1[AC3_ENC_WORK1_BYTES], w2[AC3_ENC_WORK2_BYTES];
  static int32_t bufs[6][1536];
  static uint16_t out[4096];
  uint32_t errors = 0;
  ac3_enc_work[0] = w1;
  ac3_enc_work[1] = w2;
  ac3_enc_swap = 1;  // A/52 byte order
  // The encoder's global now points at a local variable, so it has to be cleared again before each
  // return from this function once this is set.
  ac3_enc_error_word = &errors;
  int32_t* ptrs[6];
  uint16_t strides[6];
  // Each input slot has its own buffer with consecutive samples. The buffers are static and start
  // at zero, so a slot that no WAV channel feeds stays silent.
  for (int i = 0; i < 6; ++i) {
    ptrs[i] = bufs[i];
    strides[i] = 1;
  }
  ac3_enc_reply_t rep;
  // Reset is sent after the work areas and globals are in place and before the first encode
  // command.
  ac3_enc_command(&rep, ac3_enc_cmd_t{AC3_ENC_CMD_RESET, 0, nullptr, 0});
  ac3_enc_param_t p{};
  p.field_count = 11;
  p.inputs = ptrs;
  p.strides = strides;
  // Packed as acmod in bits 0-2, LFE in bit 3, the second and first programme's dynamic-range
  // flags in bits 10 and 11, and the rate code from bit 12. 3/2 with LFE at 48000 Hz gives 0x000f;
  // 44100 Hz adds 0x1000. Any other rate is passed on as code 3.
  p.config = static_cast<uint16_t>(acmod | lfe << 3 | (o.flag("drc2") ? 1 << 10 : 0) | (o.flag("drc") ? 1 << 11 : 0) |
                                   (in.rate == 48000   ? 0
                                    : in.rate == 44100 ? 1 << 12
                                    : in.rate == 32000 ? 2 << 12
                                                       : 3 << 12));
  // Dialogue normalisation takes bits 0-4, the second programme's bits 5-9 and the low-pass flag
  // bit 10. Both values at 31 without the filter give 0x3ff.
  p.options = static_cast<uint16_t>(dialnorm | dialnorm2 << 5 | (o.flag("lfe-lowpass") ? 1 << 10 : 0));
  p.output = out;
  // A/52 has two frame size codes for each bit rate, and doubling the table index selects the
  // first of the pair. It goes in the high byte: 192k is 20 << 8, or 0x1400.
  p.rate = static_cast<uint16_t>((2 * idx) << 8);
  // Whole frames of 1536 samples, the last filled with silence, and one
  // more to bring out the transform's overlap.
  const size_t ch = static_cast<size_t>(in.channels), total = in.samples.size() / ch;
  // 48000 sample times round up to 32 frames, and the extra one makes 33.
  const size_t frames = (total + 1535) / 1536 + 1;
  std::vector<uint8_t> stream;
  for (size_t f = 0; f < frames; ++f) {
    // Splits the interleaved input into the slot buffers. The second bound matters for modes left
    // to the encoder to refuse, where the WAV may have more channels than the slot row has
    // entries.
    for (size_t c = 0; c < ch && c < static_cast<size_t>(n); ++c)
      for (size_t i = 0; i < 1536; ++i) {
        const size_t at = f * 1536 + i;
        bufs[slots[c]][i] = at < total ? in.samples[at * ch + c] : 0;
      }
    // The same parameter block serves each frame, since it holds pointers to the buffers refilled
    // above.
    ac3_enc_command(&rep, ac3_enc_cmd_t{AC3_ENC_CMD_ENCODE, 0, &p, 0});
    if (rep.status != 0) {
      std::fprintf(stderr, "acodec: the AC-3 encoder refused acmod %d%s at %lld b/s, %u Hz: status %d (%s)\n", acmod,
                   lfe ? " with LFE" : "", bit_rate, in.rate, rep.status, acodec_status::ac3_enc_text(rep.status));
      ac3_enc_error_word = nullptr;
      return 1;
    }
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(out);
    // The frame length comes in 16-bit words, hence the factor 2: 192k at 48000 Hz is 384 words,
    // 768 bytes.
    stream.insert(stream.end(), bytes, bytes + 2 * rep.result->frame_words);
  }
  ac3_enc_error_word = nullptr;
  // Written only after the last frame, so a refusal during encoding leaves the output file
  // untouched.
  write_file(o.args[1], stream);
  return 0;
}

int encode(const Options& o) {
  std::string codec = "aac-lc";
  o.get("codec", &codec);
  // The WAV is read before the codec name is looked at, so an unreadable input is reported ahead
  // of an unknown codec.
  const Pcm in = read_wav(o.args[0]);
  if (codec == "aac-lc") return encode_aac(o, in, 0);
  if (codec == "he-aac") return encode_aac(o, in, 1);
  if (codec == "he-aac-v2") return encode_aac(o, in, 3);
  if (codec == "ac3") return encode_ac3(o, in);
  usage_error("--codec " + codec + ": aac-lc, he-aac, he-aac-v2 or ac3");
}

// ---- decoding --------------------------------------------------------

// The stream format by its first bytes (an ID3v2 tag in front of MPEG
// audio skipped).
std::string sniff(const std::vector<uint8_t>& s) {
  // Offset of the first audio byte: 0, or just past the tag.
  size_t at = 0;
  if (s.size() >= 10 && !std::memcmp(s.data(), "ID3", 3))
    at = 10 + (static_cast<size_t>(s[6] & 0x7f) << 21 | (s[7] & 0x7f) << 14 | (s[8] & 0x7f) << 7 | (s[9] & 0x7f));
  // Also covers a tag that claims to reach beyond the end of the file. An empty result means
  // unknown, and decode() turns it into a message.
  if (at + 4 > s.size()) return "";
  const uint8_t* p = s.data() + at;
  if (at == 0 && !std::memcmp(p, "ADIF", 4)) return "adif";
  // The sync word is recognised in both byte orders; decode_ac3 works out again which of the two
  // it is.
  if ((p[0] == 0x0b && p[1] == 0x77) || (p[0] == 0x77 && p[1] == 0x0b)) return "ac3";
  if (p[0] == 0x56 && (p[1] & 0xe0) == 0xe0) return "loas";
  // This and the next test share the 0xff start and are told apart by the two layer bits: ff f1
  // has layer 0 and is ADTS, ff fb has them set and is MPEG audio.
  if (p[0] == 0xff && (p[1] & 0xf6) == 0xf0) return "adts";  // layer 0
  if (p[0] == 0xff && (p[1] & 0xe0) == 0xe0 && (p[1] & 0x06) != 0) return "mp3";
  return "";
}

const char* aac_profile_name(int profile) {
  static const char* const names[4] = {"Main", "LC", "SSR", "LTP"};
  return names[profile & 3];
}

int decode_aac(const Options& o, const std::vector<uint8_t>& in, const std::string& format) {
  using namespace aacdec;
  static std::vector<uint8_t> work(AAC_DEC_WORK_BYTES);
  // One word per sample time, with the first channel in the low 16 bits and the second in the high
  // 16.
  static uint32_t pcm[2048];
  aac_dec_obj_t obj = {};
  obj.work = work.data();
  if (aac_dec_open(&obj) != 0) return 2;
  obj.stream_format = format == "raw"    ? AAC_FORMAT_RAW
                      : format == "adif" ? AAC_FORMAT_ADIF
                      : format == "loas" ? AAC_FORMAT_LOAS
                                         : AAC_FORMAT_ADTS;
  // 0 stands for "not given", which only a raw stream cannot do without, as it has no header to
  // state its rate.
  obj.configured_sample_rate = static_cast<uint32_t>(number(o, "rate", 0, 0, 96000));
  if (format == "raw" && obj.configured_sample_rate == 0) usage_error("a raw AAC stream needs --rate");
  obj.output_channels = 2;
  obj.extra_configuration = static_cast<uint32_t>(number(o, "extra-config", 0, 0, 0xffffffffLL));
  // Complex mode wins if both options are given, and is used when neither is.
  obj.sbr_complex_stereo = o.flag("sbr-low-power") && !o.flag("sbr-complex") ? 0 : 1;
  aac_dec_setup(&obj);
  // An ADTS stream whose first header the decoder does not take is said
  // as such rather than as lost sync.
  if (obj.stream_format == AAC_FORMAT_ADTS && in.size() >= 7 && in[0] == 0xff && (in[1] & 0xf6) == 0xf0) {
    // The channel configuration straddles two bytes: its top bit is the lowest of byte 2, the
    // other two lead byte 3. The bytes ff f1 50 80 give profile 1 and configuration 2. This only
    // prints a hint; decoding is attempted all the same.
    const int profile = in[2] >> 6, config = (in[2] & 1) << 2 | in[3] >> 6, blocks = in[6] & 3;
    if (profile != 1 || config > 2 || blocks != 0)
      std::fprintf(stderr,
                   "acodec: the first ADTS header has profile %d (AAC %s), channel configuration %d, %d raw data "
                   "blocks: the decoder takes AAC-LC (profile 1) of one or two channels, one block a frame\n",
                   profile, aac_profile_name(profile), config, blocks + 1);
  }
  FrameNotes notes;
  std::vector<int32_t> out;
  int channels = 0;
  uint32_t rate = 0, damaged = 0, frames = 0;
  size_t pos = 0;
  int32_t last_error = 0;
  while (pos < in.size()) {
    obj.input = in.data() + pos;
    obj.input_bytes = static_cast<uint32_t>(in.size() - pos);
    obj.output = pcm;
    // A concealed block raises the running count without setting obj.error, so comparing the count
    // before and after is what reveals it.
    const uint32_t errors_before = obj.errors;
    // Has to come after the input fields are set and before the frame is decoded, on each pass.
    aac_dec_prepare_input(&obj);
    aac_dec_decode_frame(&obj);
    if (obj.error == AAC_DEC_NEED_MORE_DATA) {
      std::fprintf(stderr, "acodec: the stream ends inside a frame (%zu bytes left): AAC_DEC_NEED_MORE_DATA\n",
                   in.size() - pos);
      last_error = obj.error;
      break;
    }
    if (obj.error) {
      last_error = obj.error;
      notes.say("frame %u (byte %zu): %s (0x%x)", frames, pos, aac_dec_error_name(obj.error),
                static_cast<unsigned>(obj.error));
    } else if (obj.errors != errors_before) {
      ++damaged;
      notes.say("frame %u (byte %zu): a damaged raw data block, concealed", frames, pos);
    }
    if (obj.output_produced) {
      // A WAV header can state only one format, so channels and rate are fixed by the first frame
      // that gives output.
      if (!channels) {
        channels = static_cast<int>(obj.channels);
        rate = obj.sample_rate;
      }
      for (uint32_t i = 0; i < obj.frame_length; ++i) {
        // The cast restores the sign: the word 0x0002fffe yields -2 for the first channel and 2
        // for the second.
        out.push_back(static_cast<int16_t>(pcm[i] & 0xffff));
        if (channels == 2) out.push_back(static_cast<int16_t>(pcm[i] >> 16));
      }
      ++frames;
    }
    // Without progress the same bytes would be offered again for ever.
    if (obj.consumed == 0) break;
    pos += obj.consumed;
    if (obj.error && format != "adts" && format != "loas") break;  // raw and ADIF: no way on
  }
  if (!channels) {
    std::fprintf(stderr, "acodec: no frame decoded%s%s\n", last_error ? ": " : "",
                 last_error ? aac_dec_error_name(last_error) : "");
    return 1;
  }
  write_wav(o.args[1], rate, channels, 16, out);
  std::printf("%u frames, %u Hz, %d channels%s\n", frames, rate, channels, obj.sbr_flag ? ", SBR" : "");
  // The WAV has been written by now; an error code, a concealed block or a non-zero error count
  // still makes the status 1.
  return last_error || damaged || obj.errors ? 1 : 0;
}

int decode_ac3(const Options& o, const std::vector<uint8_t>& in) {
  using namespace ac3dec;
  static uint8_t work[120000];
  alignas(4) static uint8_t pcm[1536 * 6 * 4];
  ac3_dec_obj_t obj = {};
  obj.work = work;
  // 1 when the stream starts with the high byte of the sync word, 0 when the bytes of each 16-bit
  // word are swapped. The header scan below relies on it as well.
  obj.byte_order = in.size() >= 2 && in[0] == 0x0b ? 1 : 0;
  obj.lfe_output = static_cast<uint8_t>(number(o, "lfe-output", 1, 0, 1));
  obj.channel_order = static_cast<uint16_t>(number(o, "channel-order", 0, 0, 2));
  obj.compression_mode = static_cast<uint8_t>(number(o, "compression", 0, 0, 3));
  obj.stereo_downmix_mode = static_cast<uint8_t>(number(o, "stereo-downmix", 0, 0, 2));
  obj.dual_mono_mode = static_cast<uint8_t>(number(o, "dual-mono", 0, 0, 3));
  obj.reproduction_preset = static_cast<uint8_t>(number(o, "preset", 4, 0, 4));
  obj.dynamic_range_scale_a = static_cast<int32_t>(number(o, "drc-scale-a", 0x7fffffff, 0, 0x7fffffff));
  obj.dynamic_range_scale_b = static_cast<int32_t>(number(o, "drc-scale-b", 0x7fffffff, 0, 0x7fffffff));
  obj.pcm_scale = static_cast<int32_t>(number(o, "pcm-scale", 0x7fffffff, 0, 0x7fffffff));
  const int wl = static_cast<int>(number(o, "word-length", 0, 0, 24));
  // The range given to number() lets 1 to 16 through, so they are turned away here.
  if (wl != 0 && wl < 17) usage_error("--word-length " + std::to_string(wl) + ": 0 or 17 to 24");
  obj.word_length = static_cast<uint16_t>(wl);
  // The output configuration: as asked, else the stream's own acmod (from
  // the first sync word's header); the output channels: as asked, else
  // those of the configuration (six places beyond 2/0).
  int acmod = 2;
  // Looks at each byte position for a sync word. For swapped streams k ^ 1 reads each pair in
  // reverse: 1, 0, 3, 2 and so on. acmod is the top three bits of byte 6, so 0xe1 there means 7;
  // if no sync word turns up, 2/0 is assumed.
  for (size_t i = 0; i + 8 <= in.size(); ++i) {
    uint8_t h[8];
    for (int k = 0; k < 8; ++k) h[k] = in[i + static_cast<size_t>(obj.byte_order ? k : k ^ 1)];
    if (h[0] != 0x0b || h[1] != 0x77) continue;
    acmod = h[6] >> 5;
    break;
  }
  obj.output_configuration = static_cast<uint8_t>(number(o, "output-config", acmod, 0, 7));
  const int config = obj.output_configuration;
  int channels = static_cast<int>(number(o, "channels", config == 1 ? 1 : config <= 2 ? 2 : 6, 1, 6));
  obj.output_channels = static_cast<uint16_t>(channels);
  const bool wav_order = o.flag("wav-order");
  // The reordering table is written for six places in order 0 and would mix up channels in another
  // layout.
  if (wav_order && (channels != 6 || obj.channel_order != 0)) usage_error("--wav-order takes six outputs of order 0");
  // Called once the configuration fields are filled in.
  ac3_dec_open(&obj);
  FrameNotes notes;
  std::vector<int32_t> out;
  size_t pos = 0;
  uint32_t frames = 0, bad = 0, rate = 0;
  for (;;) {
    // The input length field has 16 bits, so at most 60000 bytes are offered at a time; the next
    // pass carries on from what was consumed.
    const size_t n = in.size() - pos < 60000 ? in.size() - pos : 60000;
    obj.input = in.data() + pos;
    obj.input_bytes = static_cast<uint16_t>(n);
    obj.output = pcm;
    ac3_dec_decode_frame(&obj);
    if (obj.status != 0) {
      ++bad;
      notes.say("sync frame at byte %zu refused: status %d (%s)", pos + obj.consumed - 2, obj.status,
                acodec_status::ac3_dec_text(obj.status));
    }
    if (obj.frame_produced) {
      rate = obj.sample_rate;
      // CRC failures, unpack errors and fatal errors are damage; a frame
      // whose first two blocks end past its five-eighths point (warnings
      // 0x1, 0x2) breaks a rule of the format but decodes.
      if (obj.fatal_error || (obj.warning & 0xc)) {
        ++bad;
        notes.say("frame %u (byte %zu): %s%s%s (fatal error 0x%x, warning 0x%x)", frames, pos,
                  obj.warning & 0x4 ? "CRC failed, blocks concealed; " : "",
                  obj.warning & 0x8 ? "block unpack error; " : "",
                  obj.fatal_error ? "fatal block error" : "damaged frame", obj.fatal_error, obj.warning);
      } else if (obj.warning) {
        notes.say(
            "frame %u (byte %zu): note: blocks 0 and 1 do not end at the frame's five-eighths point "
            "(warning 0x%x); decoded",
            frames, pos, obj.warning);
      }
      // Word length 0: 16-bit samples; else 32-bit words holding the
      // sample with its top bit at bit 23 (a 24-bit sample).
      static const int kWav[6] = {0, 3, 2, 5, 1, 4};  // position of L R C LFE Ls Rs
      // An AC-3 frame is six blocks of 256 samples per channel, 1536 in all, and k counts
      // interleaved samples.
      for (int k = 0; k < 1536 * channels; ++k) {
        // k - k % 6 is the start of the sample time, and the table adds the decoder's position for
        // that WAV place. For k = 7, the R of the second sample time, it reads 6 + 3 = 9.
        const int i = wav_order ? k - k % 6 + kWav[k % 6] : k;
        if (wl) {
          int32_t v;
          std::memcpy(&v, pcm + 4 * i, 4);
          out.push_back(v);
        } else {
          int16_t v;
          std::memcpy(&v, pcm + 2 * i, 2);
          out.push_back(v);
        }
      }
      ++frames;
    }
    // Comes after the messages, which give positions relative to the old value.
    pos += obj.consumed;
    if (!obj.frame_produced && obj.consumed == 0) break;
    if (pos >= in.size()) break;
  }
  // A single leftover byte is let pass; two or more count as damage and make the exit status 1.
  if (pos < in.size() && in.size() - pos >= 2) {
    ++bad;
    std::fprintf(stderr, "acodec: %zu bytes at the end hold no whole sync frame\n", in.size() - pos);
  }
  if (!frames) {
    std::fprintf(stderr, "acodec: no AC-3 frame decoded\n");
    return 1;
  }
  write_wav(o.args[1], rate, channels, wl ? 24 : 16, out);
  std::printf("%u frames, %u Hz, %d channels\n", frames, rate, channels);
  return bad ? 1 : 0;
}

int decode_mp3(const Options& o, const std::vector<uint8_t>& in) {
  using namespace mpadec;
  static int16_t pcm[1152 * 2];
  mpa_dec_obj_t obj = {};
  mpa_dec_open(&obj);
  // The count is read without naming a decoder object, so only its growth during this run is used.
  const uint32_t dropped_before = mpa_dec_missing_reservoir_frames();
  std::vector<int32_t> out;
  int channels = 0;
  uint32_t rate = 0, frames = 0;
  size_t pos = 0;
  // The loop does not stop when the input is used up. It goes on until a call neither consumes nor
  // produces anything, so frames the decoder delivers late are still collected.
  for (;;) {
    obj.input = in.data() + pos;
    obj.input_bytes = static_cast<uint32_t>(in.size() - pos);
    obj.output = pcm;
    obj.end_flag = 1;
    mpa_dec_decode_frame(&obj);
    pos += obj.consumed;
    if (obj.output_produced) {
      if (!channels) {
        // Mode 3 is single channel in the MPEG audio header; the other three carry two.
        channels = obj.mode == 3 ? 1 : 2;
        rate = obj.sample_rate;
      }
      // Output is in pairs of 16-bit samples, 4 bytes each, for mono as well: 4608 bytes are 1152
      // pairs. For mono only the first of each pair is kept.
      const uint32_t n = obj.output_bytes / 4;
      for (uint32_t i = 0; i < n; ++i) {
        out.push_back(pcm[2 * i]);
        if (channels == 2) out.push_back(pcm[2 * i + 1]);
      }
      ++frames;
    }
    if (!obj.output_produced && obj.consumed == 0) break;
  }
  const uint32_t dropped = mpa_dec_missing_reservoir_frames() - dropped_before;
  if (dropped)
    std::fprintf(stderr, "acodec: %u frames refused or dropped (main data of a frame missing or unusable)\n", dropped);
  if (!frames) {
    std::fprintf(stderr, "acodec: no MPEG audio frame decoded\n");
    return 1;
  }
  write_wav(o.args[1], rate, channels, 16, out);
  std::printf("%u frames, %u Hz, %d channels, layer %u\n", frames, rate, channels, obj.layer);
  return dropped ? 1 : 0;
}

int decode(const Options& o) {
  const std::vector<uint8_t> in = read_file(o.args[0]);
  std::string format = "auto";
  o.get("format", &format);
  // An explicit --format skips the look at the first bytes, which is the only way to reach the raw
  // decoder, as raw blocks have no header to recognise.
  if (format == "auto") {
    format = sniff(in);
    if (format.empty()) {
      std::fprintf(stderr,
                   "acodec: %s: no ADTS, ADIF, LOAS, AC-3 or MPEG audio header at its start (a raw AAC "
                   "stream needs --format raw --rate N)\n",
                   o.args[0].c_str());
      // An unrecognised stream counts as a stream problem, status 1, while an unknown format name
      // is a command line error, status 2.
      return 1;
    }
  }
  if (format == "adts" || format == "adif" || format == "loas" || format == "raw") return decode_aac(o, in, format);
  if (format == "ac3") return decode_ac3(o, in);
  if (format == "mp3") return decode_mp3(o, in);
  usage_error("--format " + format + ": auto, adts, adif, loas, raw, ac3 or mp3");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "help"))) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  // parse() ends the program itself on a bad command line, so encode() and decode() see only
  // checked option names and two file names.
  if (argc >= 2 && !std::strcmp(argv[1], "encode")) return encode(parse(argc, argv, kEncodeOptions));
  if (argc >= 2 && !std::strcmp(argv[1], "decode")) return decode(parse(argc, argv, kDecodeOptions));
  std::fputs(kHelp, stderr);
  return 2;
}
