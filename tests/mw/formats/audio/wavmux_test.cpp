// The WAV muxer on a FAT32 image: an IMA ADPCM recording of 1,000,000
// data bytes gets the header numbers of its layout (RIFF 1,000,052,
// fact 1,993,164 samples) and is accepted by soxi, sox and ffprobe; a PCM
// recording likewise; a failed write ends the call with -1 instead of
// counting the frame as written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/fio/fs/ff.h"
#include "src/iav/iavobj.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/formats/audio/wavmux.h"
#include "src/mw/formats/fmt_sound.h"
#include "src/mw/streams/mw_stream.h"
#include "src/mw/streams/str_fio.h"
#include "tests/fio/ff_rig.h"
#include "tests/fio/fs_tool.h"
#include "tests/support/shell_out.h"

namespace {

// Folds from the highest byte down, so the bytes 34 12 00 00 give 0x1234. The index is unchecked:
// b must hold at least at + 4 bytes.
uint32_t le32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(b[at + size_t(i)]);
  return v;
}

STREAM_DESC g_failing;
// Negative: no write is refused. Zero or more: how many writes still pass before one is refused.
int g_writes_left = -1;
int failing_write(STREAM_CONTEXT* h, uint32_t n, const void* p) {
  // The refused call lowers the count too. From 17, writes 1 to 17 pass, the 18th finds 0 and
  // returns -1, and the count is then -1, so later writes pass again.
  if (g_writes_left >= 0 && g_writes_left-- == 0) return -1;
  return str_fio_desc()->write(h, n, p);
}

// results keeps the muxer's answers in call order; image is the FAT32 volume, file the host's copy
// of the WAV read back from it.
struct Recording {
  std::string file, bytes, log, image;
  std::vector<int> results;
  uint8_t write_error = 0;
};

// Records frames (each a piece of the data) as a WAV file.
Recording record(uint32_t tag, uint32_t rate, uint32_t ch, uint32_t bits,
                 const std::vector<std::vector<uint8_t>>& frames, int fail_after_writes = -1) {
  Recording run;
  ffrig::reset();
  static int serial = 0;
  run.image = fstest::scratch("wav" + std::to_string(++serial) + ".img");
  // mkfs.fat -C creates the image itself and refuses an existing file, so one left by an earlier
  // run has to go first.
  unlink(run.image.c_str());
  vtest::run_tool("mkfs.fat -F 32 -C " + run.image + " 65536");
  ffrig::add_image('D', run.image, "32");
  const std::u16string name = u"D:\\SND00001.WAV";
  ffrig::boot([&] {
    iavobj_reset();
    ASSERT_EQ(iav_buf_pool_init(1u << 20), 0);
    const uint32_t len = 256u << 10;
    const uint32_t obj = iavobj_create(len, 64 * 32);
    ASSERT_NE(obj, 0u);
    iavobj_set_purpose(2, obj);
    const uint32_t base = get_bitbuffer_base(obj);
    fs_set_codemode(1);
    const int root = 3;
    mw_set_root_index(&root);
    str_fio_reset();
    g_failing = *str_fio_desc();
    // Only write is replaced in the copy; open, read, length and close stay the file stream's own.
    g_failing.write = failing_write;
    g_writes_left = fail_after_writes;
    const STREAM_DESC* s = &g_failing;
    ASSERT_EQ(s->init(), 0);
    STREAM_CONTEXT* sink = stream_context_get();
    ASSERT_EQ(s->open(sink, name.c_str(), u"w"), 0);
    fmt_wavmux_reset();
    ASSERT_EQ(fmt_wavmux_init(), 0);
    fmt_sound_t a{};
    a.type = FMT_KIND_AUDIO;
    a.sink = s;
    a.sink_ctx = sink;
    a.wav_tag = tag;
    a.sample_rate = rate;
    a.channels = ch;
    a.bits = bits;
    a.iav_obj = obj;
    a.frames = iavobj_frame_ops();
    a.bits_base = base;
    a.bits_limit = base + len - 1;
    a.size_limit_kb = 0xfffffffeu;
    FMT_CONTEXT fc{FMT_KIND_AUDIO, &a, nullptr};
    ASSERT_EQ(fmt_wavmux_open(&fc), 0);
    uint32_t wp = 0, next = 0;
    std::vector<uint32_t> sizes;
    // The bound ends the loop if the muxer answers neither -6 nor -1. The filling below counts
    // descriptors, not bytes: 60 waiting frames of 4096 bytes take 245,760 of the ring's 262,144,
    // so larger frames would need a lower count.
    for (int guard = 0; guard < 100000; ++guard) {
      // Fill what the ring takes, then let the muxer write.
      while (next <= frames.size() && iavobj_get_avail_desc_count(obj) < 60) {
        // After the last frame comes one descriptor with 0xffffff in its size field and no bytes
        // copied. Stepping next past frames.size() keeps it from being queued twice.
        if (next == frames.size()) {
          const uint32_t d[8] = {next, 0, base + wp, 0xffffffu << 8, 0, 0, 0, 0};
          ASSERT_EQ(iavobj_put_desc(obj, d), 0);
          ++next;
          break;
        }
        const auto& f = frames[next];
        uint8_t* ring = static_cast<uint8_t*>(dram_ptr(base));
        // The bytes go in before the descriptor that announces them; a frame crossing the ring's
        // end would continue at its start.
        for (size_t i = 0; i < f.size(); ++i) ring[(wp + i) % len] = f[i];
        // The size sits above the low byte of the fourth word: 4096 is stored as 0x100000.
        const uint32_t d[8] = {next, 0, base + wp, uint32_t(f.size()) << 8, 0, 0, 0, 0};
        ASSERT_EQ(iavobj_put_desc(obj, d), 0);
        wp = uint32_t((wp + f.size()) % len);
        ++next;
      }
      const int r = fmt_wavmux_process(&fc, FMT_OP_FORWARD, 0, 0);
      run.results.push_back(r);
      if (r == -6 || r == -1) break;
    }
    // The muxer closes before its stream, since its context still points at the open sink.
    EXPECT_EQ(fmt_wavmux_close(&fc), 0);
    run.write_error = a.write_error;
    s->close(sink);
    ASSERT_EQ(s->open(sink, name.c_str(), u"r"), 0);
    run.bytes.resize(s->length(sink));
    s->read(sink, uint32_t(run.bytes.size()), run.bytes.data());
    s->close(sink);
    stream_context_release(sink);
  });
  run.log = ffrig::log();
  run.file = fstest::scratch("wav" + std::to_string(serial) + ".wav");
  fstest::write_file(run.file, run.bytes);
  return run;
}

bool tools() {
  // A missing tool fails the test rather than skipping it. ASSERT macros need a void function,
  // hence the bool that callers must check.
  for (const auto& [t, p] :
       {std::pair{"ffprobe", "ffmpeg"}, {"sox", "sox"}, {"soxi", "sox"}, {"mkfs.fat", "dosfstools"}})
    if (!vtest::have_tool(t)) {
      ADD_FAILURE() << t << " is missing (Debian package " << p << ")";
      return false;
    }
  return true;
}

TEST(WavMux, AdpcmHeaderNumbersAndOutsideTools) {
  if (!tools()) return;
  // 1,000,000 bytes of mono IMA ADPCM: 976 blocks of 1024 and a piece.
  std::vector<std::vector<uint8_t>> frames;
  for (uint32_t left = 1000000; left > 0;) {
    const uint32_t n = left < 1024 ? left : 1024;
    frames.emplace_back(n, 0x11);
    frames.back()[0] = frames.back()[1] = frames.back()[2] = frames.back()[3] = 0;  // predictor 0, index 0
    left -= n;
  }
  const Recording r = record(FMT_WAV_TAG_IMA_ADPCM, 8000, 1, 4, frames);
  // Stops here on a short file, because le32 below reads up to byte 59.
  ASSERT_EQ(r.bytes.size(), 1000060u);
  EXPECT_EQ(r.bytes.substr(0, 4), "RIFF");
  // The RIFF size leaves out the first 8 bytes: 1,000,060 - 8.
  EXPECT_EQ(le32(r.bytes, 4), 1000052u);
  // A 1024-byte block holds (1024 - 4) * 2 + 1 = 2041 samples, and 8000 * 1024 / 2041 rounds down
  // to 4013.
  EXPECT_EQ(le32(r.bytes, 28), 4013u);     // average bytes per second
  // This is 1,000,000 * 2041 / 1024 rounded down; counting the 576-byte tail as a block of its own
  // would give 1,993,161.
  EXPECT_EQ(le32(r.bytes, 48), 1993164u);  // fact: samples
  EXPECT_EQ(le32(r.bytes, 56), 1000000u);  // data size
  const auto soxi = vtest::run_tool("soxi " + r.file);
  EXPECT_TRUE(soxi.ok()) << soxi.err;
  EXPECT_NE(soxi.out.find("Sample Rate    : 8000"), std::string::npos) << soxi.out;
  const auto stat = vtest::run_tool("sox " + r.file + " -n stat");
  EXPECT_TRUE(stat.ok()) << stat.err;
  const auto p = vtest::run_tool(
      "ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of "
      "default=nw=1 " +
      r.file);
  EXPECT_NE(p.out.find("codec_name=adpcm_ima_wav"), std::string::npos) << p.out;
  EXPECT_NE(p.out.find("sample_rate=8000"), std::string::npos) << p.out;
}

TEST(WavMux, PcmPlaysAndAFailedWriteIsNotCountedAsWritten) {
  if (!tools()) return;
  std::vector<std::vector<uint8_t>> frames(40, std::vector<uint8_t>(4096, 0));
  // Only the low byte of each 16-bit sample is set, so values stay within 0 to 255; adding f makes
  // neighbouring frames differ.
  for (size_t f = 0; f < frames.size(); ++f)
    for (size_t i = 0; i < 4096; i += 2) frames[f][i] = uint8_t(i * 7 + f);
  const Recording ok = record(FMT_WAV_TAG_PCM, 48000, 2, 16, frames);
  ASSERT_EQ(ok.bytes.size(), 56u + 40 * 4096);
  EXPECT_EQ(le32(ok.bytes, 44), 40u * 4096 / 4);  // fact: samples per channel
  const auto stat = vtest::run_tool("sox " + ok.file + " -n stat");
  EXPECT_TRUE(stat.ok()) << stat.err;
  // sox counts both channels, 40,960 * 2, and prints its statistics on stderr.
  EXPECT_NE(stat.err.find("81920"), std::string::npos) << stat.err;  // samples read
  // The header takes 15 writes; the 3rd frame's write fails.
  const Recording bad = record(FMT_WAV_TAG_PCM, 48000, 2, 16, frames, 15 + 2);
  EXPECT_EQ(bad.results.back(), -1);
  EXPECT_EQ(bad.write_error, 1);
  EXPECT_NE(bad.log.find("fmt_wavmux_process(): fmt_write_stream() fail."), std::string::npos);
  // The file holds what was written, and its header says so.
  EXPECT_EQ(le32(bad.bytes, 52), uint32_t(bad.bytes.size() - 56));
  EXPECT_EQ(bad.bytes.size(), 56u + 4096);  // one frame reached the file
}

}  // namespace
