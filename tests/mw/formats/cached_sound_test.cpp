// The file information of a sound file through the format cache: the WAV
// demultiplexer parses the cached audio context through a record of its
// own and gives back the type, rate, channels and duration that ffprobe
// reads, under a short and a long name; a file that is not a sound is
// refused.
#include <gtest/gtest.h>

#include <string>

#include "src/mwcore/mw_registry.h"
#include "src/mw/formats/audio/auddemux.h"
#include "src/mw/formats/fmt_cache.h"
#include "src/mw/formats/fmt_media_info.h"
#include "src/mw/formats/mw_format.h"
#include "src/mw/streams/mw_stream.h"
#include "src/mw/streams/str_fio.h"
#include "tests/fio/fs_tool.h"
#include "tests/mw/dmf/tplist_rig.h"

namespace {

using dcfrig::a;
using dcfrig::w;

// ASSERT failures inside the boot lambda leave only the lambda, so the checks after it still run.
// They then see the starting values of got and junk, none of which matches an expected result.
TEST(CachedSound, WavInformationThroughTheFormatCache) {
  ASSERT_TRUE(fstest::have_tool("ffmpeg")) << "ffmpeg is needed for this test";
  const std::string path = fstest::scratch("cached_sound.wav");
  ASSERT_EQ(fstest::run("ffmpeg -v error -y -f lavfi -i sine=f=440:r=32000 -ac 1 -t 1.5 -c:a pcm_s16le '" + path + "'")
                .status,
            0);
  const std::string wav = fstest::read_file(path);
  unlink(path.c_str());
  // 1.5 s at 32000 Hz in 16-bit mono is 1.5 * 32000 * 2 = 96000 bytes of samples plus the header,
  // so a smaller file means the tone was cut short.
  ASSERT_GT(wav.size(), 90000u);
  // 52 letters and the extension make a 56-character file name, far beyond the 8.3 form that
  // TONE.WAV fits.
  const std::string long_name = "D:\\" + std::string(52, 'S') + ".WAV";
  struct Got {
    int r = -9;
    uint32_t type = 99, rate = 0, channels = 0, duration = 0;
  } got[2];
  int junk = -9;
  const std::string img = dcfrig::make_card("cached_sound.img", {});
  plrig::boot(img, [&] {
    plrig::fw_write("D:\\TONE.WAV", wav);
    plrig::fw_write(long_name, wav);
    // 4096 bytes of 'j' carry no RIFF header, so only the content, not the extension, can give the
    // file away.
    plrig::fw_write("D:\\JUNK.WAV", std::string(4096, 'j'));
    mw_registry.format_count = 0;
    auddemux_reset();
    int fid = -1, sid = -1;
    ASSERT_EQ(QMV_format_cmd(0xb3001001, a(&fmt_wavdemux_desc), a(&fid)), 0);
    str_fio_reset();
    ASSERT_EQ(mw_stream_cmd(0xb2001001, a(str_fio_desc()), a(&sid)), 0);
    const FMT_DESC* fmt = nullptr;
    ASSERT_EQ(fmt_get_impl(static_cast<mw_arg>(fid), &fmt), 0);
    const std::string names[2] = {"D:\\TONE.WAV", long_name};
    for (int i = 0; i < 2; ++i) {
      // The request holds a bare pointer to the name, so the converted string needs a variable
      // that outlives the command.
      const std::u16string n = w(names[i]);
      MEDIA_FILE_INFO info{};
      info.type = MEDIA_TYPE_AUDIO;
      const FMT_FILE_INFO_REQ req{fmt, n.c_str(), &info, static_cast<mw_arg>(sid)};
      got[i].r = QMV_format_cmd(0xb300110a, a(&req), 0);
      got[i].type = info.audio.type;
      got[i].rate = info.audio.words[0];
      got[i].channels = info.audio.words[1];
      got[i].duration = info.audio.words[3];
    }
    const std::u16string j = w("D:\\JUNK.WAV");
    MEDIA_FILE_INFO info{};
    info.type = MEDIA_TYPE_AUDIO;
    const FMT_FILE_INFO_REQ req{fmt, j.c_str(), &info, static_cast<mw_arg>(sid)};
    junk = QMV_format_cmd(0xb300110a, a(&req), 0);
  });
  for (const Got& g : got) {
    EXPECT_EQ(g.r, 0) << dcfrig::log();
    EXPECT_EQ(g.type, uint32_t(AUDDEMUX_TYPE_PCM));
    EXPECT_EQ(g.rate, 32000u);
    EXPECT_EQ(g.channels, 1u);
    // The duration is in milliseconds: 1.5 s gives 1500, with 2 ms allowed either way.
    EXPECT_NEAR(double(g.duration), 1500.0, 2.0);
  }
  EXPECT_EQ(junk, -1);
  // The log text ties the -1 to the content being rejected, as a file that failed to open could
  // also give an error.
  EXPECT_NE(dcfrig::log().find("Not a valid audio file"), std::string::npos);
}

}  // namespace
