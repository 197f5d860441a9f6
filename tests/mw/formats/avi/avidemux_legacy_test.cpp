// The AVI demuxer's header walk on files of another maker (ffmpeg's AVI:
// the legacy index idx1 only, no super index, no private record): the
// walk finds the index behind the movi list and takes from it the video
// frames, their key frames and the audio chunks (ffprobe's counts), the
// sound's rate and samples a chunk from the format record, one picture a
// frame and the key-frame distance as the GOP. A file in the camcorder's
// own layout is still refused without its private record.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "src/base/printk.h"
#include "src/mw/formats/avi/avidemux.h"
#include "tests/fio/fs_tool.h"
#include "tests/mw/formats/iso/isodemux_src.h"

namespace {

struct Walked {
  int result = -9;
  avidemux_movie_t m{};
  avidemux_local_ctx_t lc{};
};

Walked walk(const std::string& b) {
  Walked w;
  static STREAM_DESC desc = isodmx::source_desc();
  isodmx::MemSource src;
  src.data = reinterpret_cast<const uint8_t*>(b.data());
  src.size = b.size();
  isodmx::g_src = &src;
  STREAM_CONTEXT h{};
  printk_set_output([](const char*, unsigned) {});
  w.result = fmt_avidemux_parse(&w.lc, &w.m, &desc, &h, 0x20202020u);
  printk_flush();
  printk_set_output(nullptr);
  isodmx::g_src = nullptr;
  return w;
}

// ffprobe's packet count of a file's first stream of a kind ("v", "a").
uint32_t packets(const std::string& file, const char* kind) {
  return uint32_t(std::atoi(fstest::run(std::string("ffprobe -v error -count_packets -select_streams ") + kind +
                                        ":0 -show_entries stream=nb_read_packets -of csv=p=0 " + file)
                                .output.c_str()));
}
// ffprobe's count of key frames.
uint32_t key_frames(const std::string& file) {
  const std::string flags =
      fstest::run("ffprobe -v error -select_streams v:0 -show_entries packet=flags -of csv=p=0 " + file).output;
  uint32_t n = 0;
  for (size_t i = 0; (i = flags.find('K', i)) != std::string::npos; ++i) ++n;
  return n;
}

TEST(AviDemuxLegacy, FfmpegFilesAreWalkedThroughTheirLegacyIndex) {
  ASSERT_TRUE(fstest::have_tool("ffmpeg") && fstest::have_tool("ffprobe"))
      << "ffmpeg (Debian package ffmpeg) is needed";
  struct Row {
    const char* name;
    const char* codecs;
    uint32_t fourcc, audio_tag, spc;
  };
  const Row rows[] = {
      {"h264_pcm", "-c:v libx264 -pix_fmt yuv420p -g 30 -c:a pcm_s16le", 0x48323634u, 1, 1024},
      {"h264_ima", "-c:v libx264 -pix_fmt yuv420p -g 30 -c:a adpcm_ima_wav", 0x48323634u, 0x11, 1017},
      {"mjpeg_pcm", "-c:v mjpeg -pix_fmt yuvj420p -c:a pcm_s16le", 0x4d4a5047u, 1, 1024},
      {"h264_mp3", "-c:v libx264 -pix_fmt yuv420p -g 30 -c:a libmp3lame", 0x48323634u, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string file = fstest::scratch(std::string("avileg_") + r.name + ".avi");
    fstest::run(
        "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=320x180:rate=30000/1001:duration=3 -f lavfi -i "
        "sine=sample_rate=48000:duration=3 -ac 2 -threads 1 " +
        std::string(r.codecs) + " " + file);
    const std::string bytes = fstest::read_file(file);
    ASSERT_GT(bytes.size(), 10000u) << "ffmpeg made no file";
    const Walked w = walk(bytes);
    EXPECT_EQ(w.result, 0);
    EXPECT_EQ(w.m.valid, 1);
    EXPECT_EQ(w.lc.legacy, 1);
    EXPECT_EQ(w.m.fourcc, r.fourcc);
    EXPECT_EQ(w.m.vcount, packets(file, "v"));
    EXPECT_EQ(uint32_t(w.lc.K), key_frames(file));
    EXPECT_EQ(w.m.M, 1);
    EXPECT_GE(uint32_t(w.m.N) * w.m.idr_interval, w.m.vcount + 1 - w.lc.last_key);
    EXPECT_EQ(w.m.strh_w, 320);
    EXPECT_EQ(w.m.strh_h, 180);
    EXPECT_EQ(w.m.aspect_x, 16);
    EXPECT_EQ(w.m.aspect_y, 9);
    EXPECT_DOUBLE_EQ(w.m.vdelta, 3003.0);
    EXPECT_EQ(w.m.audio_tag, r.audio_tag);
    if (r.audio_tag != 0) {
      EXPECT_EQ(w.m.audio_rate, 48000u);
      EXPECT_EQ(w.m.spc, r.spc);
      EXPECT_EQ(w.m.acount, packets(file, "a"));
    } else {
      EXPECT_EQ(w.m.acount, 0u);  // sound the camcorder does not decode: played silent
    }
    std::remove(file.c_str());
  }
}

}  // namespace
