// The audio elementary demuxers on files made by ffmpeg, lame and sox: ADTS
// AAC at 44.1 kHz stereo, ADIF (a header made here), AC-3 as written and
// with its byte pairs swapped, MP3 with an ID3v2 tag and an MPEG-2 LSF
// one, WAV PCM, IMA ADPCM with 505 samples a block and
// WAVE_FORMAT_EXTENSIBLE: rate, channels and duration as ffprobe gives
// them; hostile files refused; pieces fed into the audio object; the WAV
// time search.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <sstream>

#include "src/arch/arch.h"
#include "src/iav/iavobj.h"
#include "src/mw/formats/audio/auddemux.h"
#include "tests/fio/ff_rig.h"
#include "tests/fio/fs_tool.h"
#include "tests/mw/formats/iso/isodemux_src.h"
#include "tests/support/shell_out.h"

namespace {

std::map<std::string, std::string> probe(const std::string& file) {
  const auto r = vtest::run_tool(
      "ffprobe -v error -show_entries stream=sample_rate,channels:format=duration -of "
      "default=nw=1 " +
      file);
  std::map<std::string, std::string> out;
  std::istringstream in(r.out);
  for (std::string l; std::getline(in, l);) {
    const auto eq = l.find('=');
    if (eq != std::string::npos) out[l.substr(0, eq)] = l.substr(eq + 1);
  }
  return out;
}

std::string make(const std::string& name, const std::string& cmd) {
  const std::string path = fstest::scratch(name);
  const auto r = vtest::run_tool(cmd + " " + path);
  EXPECT_TRUE(r.ok()) << cmd << ": " << r.err;
  return path;
}

// The AC-3 and WAV fixtures the later tests use (each test makes its own:
// ctest runs them in processes of their own).
std::string fixture(const std::string& name) {
  const std::string sine = "ffmpeg -v error -y -f lavfi -i sine=f=440:r=";
  const std::string path = fstest::scratch(name);
  if (fstest::read_file(path).empty()) {
    if (name == "normal.ac3") vtest::run_tool(sine + "48000 -ac 2 -t 3 -c:a ac3 -b:a 192k -f ac3 " + path);
    if (name == "pcm.wav") vtest::run_tool(sine + "48000 -ac 2 -t 2.5 -c:a pcm_s16le " + path);
  }
  return fstest::read_file(path);
}

// Parses bytes with a module on a booted camcorder (the parsers log and
// take their window from pool 1).
struct Parsed {
  int result = -99;
  auddemux_audio_t a{};
};
Parsed parse(uint32_t module, const std::string& bytes) {
  Parsed p;
  ffrig::reset();
  ffrig::boot([&] {
    static STREAM_DESC desc = isodmx::source_desc();
    isodmx::MemSource src;
    src.data = reinterpret_cast<const uint8_t*>(bytes.data());
    src.size = bytes.size();
    isodmx::g_src = &src;
    STREAM_CONTEXT h{};
    p.a.src = &desc;
    p.a.src_h = &h;
    p.result = auddemux_parse(module, &p.a);
    isodmx::g_src = nullptr;
  });
  return p;
}

struct Case {
  const char* name;
  uint32_t module;
  std::string cmd;  // writes the file named after it
  uint32_t type;
  double tolerance;  // of the duration, as a fraction
};

TEST(AudDemux, ParsersAgreeWithFfprobe) {
  for (const auto& [t, p] : {std::pair{"ffmpeg", "ffmpeg"}, {"ffprobe", "ffmpeg"}, {"lame", "lame"}, {"sox", "sox"}})
    ASSERT_TRUE(vtest::have_tool(t)) << t << " is missing (Debian package " << p << ")";
  const std::string sine = "ffmpeg -v error -y -f lavfi -i sine=f=440:r=";
  const std::string wav16 = fstest::scratch("src16.wav");
  vtest::run_tool("sox -n -r 16000 -c 1 -b 16 " + wav16 + " synth 3.1 sine 440");
  const Case cases[] = {
      {"adts.aac", AUDDEMUX_AAC, sine + "44100 -ac 2 -t 4 -c:a aac -b:a 128k -f adts", AUDDEMUX_TYPE_AAC, 0.1},
      {"normal.ac3", AUDDEMUX_AC3, sine + "48000 -ac 2 -t 3 -c:a ac3 -b:a 192k -f ac3", AUDDEMUX_TYPE_AC3, 0.01},
      {"id3.mp3", AUDDEMUX_MP3, "lame --quiet --cbr -b 128 --tt Title --ta Artist --add-id3v2 " + wav16,
       AUDDEMUX_TYPE_MP3, 0.02},
      {"lsf.mp3", AUDDEMUX_MP3, sine + "22050 -ac 1 -t 3 -c:a libmp3lame -b:a 32k -write_xing 0", AUDDEMUX_TYPE_MP3,
       0.02},
      {"pcm.wav", AUDDEMUX_WAV, sine + "48000 -ac 2 -t 2.5 -c:a pcm_s16le", AUDDEMUX_TYPE_PCM, 0.001},
      // Whole blocks: the last, padded one counts (63 ms at 505 samples).
      {"ima.wav", AUDDEMUX_WAV, "sox -n -r 8000 -c 1 -e ima-adpcm", AUDDEMUX_TYPE_ADPCM, 0.025},
      {"ext.wav", AUDDEMUX_WAV, sine + "48000 -ac 2 -t 2 -c:a pcm_s24le -rf64 never -write_bext 0", AUDDEMUX_TYPE_PCM,
       0.001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path;
    if (std::string(c.name) == "ima.wav") {
      path = fstest::scratch(c.name);
      vtest::run_tool(c.cmd + " " + path + " synth 3 sine 440");
    } else if (std::string(c.name) == "id3.mp3") {
      path = fstest::scratch(c.name);
      vtest::run_tool(c.cmd + " " + path);
    } else {
      path = make(c.name, c.cmd);
    }
    const std::string bytes = fstest::read_file(path);
    ASSERT_FALSE(bytes.empty());
    const Parsed p = parse(c.module, bytes);
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.a.valid, 1u);
    EXPECT_EQ(p.a.type_code, c.type);
    auto f = probe(path);
    EXPECT_EQ(std::to_string(p.a.sample_rate), f["sample_rate"]);
    EXPECT_EQ(std::to_string(p.a.channels), f["channels"]);
    const double want = std::stod(f["duration"]) * 1000;
    EXPECT_NEAR(double(p.a.duration), want, want * c.tolerance + 2) << f["duration"];
    if (c.module == AUDDEMUX_WAV && c.type == AUDDEMUX_TYPE_ADPCM) {
      EXPECT_EQ(p.a.samples_per_block, 505u);
    }
  }
  // AC-3 with its byte pairs swapped: the same values, byte order 0.
  const std::string ac3 = fstest::read_file(fstest::scratch("normal.ac3"));
  std::string swapped = ac3;
  for (size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
  const Parsed n = parse(AUDDEMUX_AC3, ac3), s = parse(AUDDEMUX_AC3, swapped);
  ASSERT_EQ(s.result, 0);
  EXPECT_EQ(n.a.ac3_order, 1);
  EXPECT_EQ(s.a.ac3_order, 0);
  EXPECT_EQ(s.a.sample_rate, n.a.sample_rate);
  EXPECT_EQ(s.a.channels, n.a.channels);
  EXPECT_EQ(s.a.bit_rate, 192000u);
  EXPECT_EQ(s.a.duration, n.a.duration);
}

TEST(AudDemux, AdifHeaders) {
  // adif_id, copyright_id_present 0, original_copy 0, home 0,
  // bitstream_type 0, bitrate 128000 (23 bits), num_pce 0, buffer fullness
  // (20 bits), then the PCE's element_instance_tag (4) and its
  // sampling_frequency_index 3 (48000).
  auto adif = [](uint32_t type) {
    std::string b = "ADIF";
    uint64_t bits = 0;
    int n = 0;
    auto put = [&](uint64_t v, int k) {
      bits = bits << k | (v & ((1ull << k) - 1));
      n += k;
    };
    put(0, 1);  // copyright_id_present
    put(0, 1);
    put(0, 1);
    put(type, 1);
    put(128000, 23);
    put(0, 4);  // num_program_config_elements
    if (type == 0) put(0, 20);
    put(0, 4);
    put(3, 4);
    while (n % 8) put(0, 1);
    for (int i = n - 8; i >= 0; i -= 8) b.push_back(char(bits >> i));
    b.append(4000, '\x55');
    return b;
  };
  const Parsed p0 = parse(AUDDEMUX_AAC, adif(0));
  ASSERT_EQ(p0.result, 0);
  EXPECT_EQ(p0.a.aac_kind, uint32_t(AUDDEMUX_AAC_ADIF));
  EXPECT_EQ(p0.a.sample_rate, 48000u);
  EXPECT_EQ(p0.a.bit_rate, 128000u);
  EXPECT_EQ(p0.a.duration, uint32_t(uint64_t(adif(0).size()) * 8000 / 128000));
  const Parsed p1 = parse(AUDDEMUX_AAC, adif(1));
  ASSERT_EQ(p1.result, 0);
  EXPECT_EQ(p1.a.duration, uint32_t(AUDDEMUX_UNKNOWN));
}

// An IMA ADPCM WAV header (fmt chunk of 20 bytes) and its data bytes.
std::string ima_wav(uint16_t ch, uint16_t align, uint16_t spb, uint32_t rate = 8000, uint32_t data = 512) {
  std::string b;
  auto le = [&b](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b += char(v >> (8 * i));
  };
  b += "RIFF";
  le(4 + 28 + 8 + data, 4);
  b += "WAVEfmt ";
  le(20, 4);
  le(0x11, 2);
  le(ch, 2);
  le(rate, 4);
  le(rate / 2 * ch, 4);
  le(align, 2);
  le(4, 2);
  le(2, 2);
  le(spb, 2);
  b += "data";
  le(data, 4);
  b.append(data, '\x11');
  return b;
}

// The duration of an IMA ADPCM file is whole milliseconds of its blocks;
// one too long for 32 bits (a rate of a few samples a second) is unknown,
// not a wrapped number.
TEST(AudDemux, ImaAdpcmDurations) {
  const uint32_t mono = 4 + 1016 * 4 / 8;  // the align of 1,017 samples a block
  const struct {
    uint32_t rate, data, want;
  } cases[] = {
      {8000, 512, 127},                          // 1,017 samples at 8 kHz
      {8000, 3000000, 744873},                   // 5,859 blocks and a part
      {1, 3000000, uint32_t(AUDDEMUX_UNKNOWN)},  // 5,958,984,375 ms
      {2, 2200000, 2184960937u},                 // just inside 32 bits
  };
  for (const auto& c : cases) {
    const Parsed p = parse(AUDDEMUX_WAV, ima_wav(1, mono, 1017, c.rate, c.data));
    ASSERT_EQ(p.result, 0) << c.rate << " " << c.data;
    EXPECT_EQ(p.a.duration, c.want) << c.rate << " " << c.data;
  }
}

TEST(AudDemux, HostileFilesAreRefused) {
  const std::string ac3 = fixture("normal.ac3");
  ASSERT_FALSE(ac3.empty()) << "ffmpeg (Debian package ffmpeg)";
  std::string bad_frmsize = ac3;
  if (bad_frmsize.size() > 5) bad_frmsize[4] = char((uint8_t(bad_frmsize[4]) & 0xc0) | 40);  // frmsizecod 40
  std::string adts0(64, '\0');
  const uint8_t hdr[7] = {0xff, 0xf1, 0x50, 0x80, 0x00, 0x1f, 0xfc};  // frame_length 0
  std::memcpy(adts0.data(), hdr, 7);
  std::string asf(4096, '\0');
  const uint8_t guid[16] = {0x30, 0x26, 0xb2, 0x75, 0x8e, 0x66, 0xcf, 0x11,
                            0xa6, 0xd9, 0x00, 0xaa, 0x00, 0x62, 0xce, 0x6c};
  std::memcpy(asf.data(), guid, 16);
  const std::string wav = fixture("pcm.wav");
  struct {
    const char* name;
    uint32_t module;
    std::string bytes;
  } cases[] = {
      {"10,241 zero bytes as AC-3", AUDDEMUX_AC3, std::string(10241, '\0')},
      {"10,241 zero bytes as MP3", AUDDEMUX_MP3, std::string(10241, '\0')},
      {"frmsizecod 40", AUDDEMUX_AC3, bad_frmsize},
      {"ADTS frame_length 0", AUDDEMUX_AAC, adts0},
      {"an ASF header as MP3", AUDDEMUX_MP3, asf},
      {"WAV cut in its header", AUDDEMUX_WAV, wav.substr(0, 30)},
      {"WAV without a data chunk", AUDDEMUX_WAV, wav.substr(0, 36)},
      {"truncated ADTS", AUDDEMUX_AAC, std::string("\xff\xf1", 2)},
      // 128 channels of 1,017 samples a block need 65,536 bytes a block.
      {"IMA ADPCM block of 65,536 bytes as align 0", AUDDEMUX_WAV, ima_wav(128, 0, 1017)},
      {"IMA ADPCM align 0", AUDDEMUX_WAV, ima_wav(1, 0, 1017)},
  };
  for (const auto& c : cases) {
    const Parsed p = parse(c.module, c.bytes);
    EXPECT_EQ(p.result, -1) << c.name;
    EXPECT_EQ(p.a.valid, 0u) << c.name;
  }
}

int mem_open(STREAM_CONTEXT*, const void*, const void*) { return 0; }
int mem_close(STREAM_CONTEXT*) { return 0; }

TEST(AudDemux, WavTimeSearchAndPieces) {
  // 48 kHz stereo 16-bit PCM: 1000 ms lie 192,000 bytes into the data.
  const std::string bytes = fixture("pcm.wav");
  ASSERT_GT(bytes.size(), 300000u) << "ffmpeg (Debian package ffmpeg)";
  std::vector<std::pair<uint32_t, std::string>> pieces;
  uint32_t data_start = 0;
  ffrig::reset();
  ffrig::boot([&] {
    iavobj_reset();
    ASSERT_EQ(iav_buf_pool_init(1u << 20), 0);
    const uint32_t obj = iavobj_create(256u << 10, 64 * 32);
    ASSERT_NE(obj, 0u);
    iavobj_set_purpose(5, obj);
    static STREAM_DESC desc = isodmx::source_desc();
    desc.open = mem_open;
    desc.close = mem_close;
    isodmx::MemSource src;
    src.data = reinterpret_cast<const uint8_t*>(bytes.data());
    src.size = bytes.size();
    isodmx::g_src = &src;
    STREAM_CONTEXT h{};
    auddemux_reset();
    const FMT_DESC& d = fmt_wavdemux_desc;
    ASSERT_EQ(d.init(), 0);
    auddemux_audio_t a{};
    a.src = &desc;
    a.src_h = &h;
    a.obj = obj;
    a.feed_ops = iavobj_feed_ops();
    FMT_CONTEXT fc{FMT_KIND_AUDIO, &a, nullptr};
    ASSERT_EQ(d.open(&fc), 0);
    FMT_CONTEXT other{FMT_KIND_AUDIO, &a, nullptr};
    EXPECT_EQ(d.open(&other), -1);  // one instance
    EXPECT_EQ(d.process(&fc, 1, 0, 0), 0);
    ASSERT_EQ(a.valid, 1u);
    data_start = a.data_start;
    EXPECT_EQ(d.process(&fc, FMT_OP_FW_TIME_SEARCH, 1000, 0), 0);
    EXPECT_EQ(src.pos, data_start + 192000u);
    d.process(&fc, FMT_OP_FORWARD, 3, 0);
    const uint32_t dbase = get_descbuffer_base(obj);
    for (int32_t i = 0; i < iavobj_get_avail_desc_count(obj); ++i) {
      uint32_t w[8];
      std::memcpy(w, dram_ptr(dbase + 32 * uint32_t(i)), 32);
      pieces.push_back({w[3], std::string(static_cast<const char*>(dram_ptr(w[2])), w[3] >> 8)});
    }
    EXPECT_EQ(d.close(&fc), 0);
    isodmx::g_src = nullptr;
  });
  ASSERT_EQ(pieces.size(), 3u);
  size_t at = data_start + 192000u;
  for (const auto& p : pieces) {
    EXPECT_TRUE(p.second == bytes.substr(at, p.second.size()));
    at += p.second.size();
  }
}

}  // namespace
