// Movie recording end to end: the AV pipeline driven through the
// recorder's commands (preview, record, stop) with the DSP model coding
// H.264 and the audio board giving AAC, the Recorder Mux Manager, the DCF
// database, the file stream and the MP4 muxer writing to a card image that
// ffprobe, ffmpeg and fsck.fat check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kernel.h"
#include "sim/board/wm8978.h"
#include "sim/hal/hal_host.h"
#include "sim/dsp/dsp.h"
#include "sim/dsp/dsp_image.h"
#include "sim/dsp/enc_unit.h"
#include "sim/soc/board_io.h"
#include "sim/soc/dai.h"
#include "sim/soc/idc.h"
#include "src/arch/arch.h"
#include "src/audio/audio_event.h"
#include "src/audio/audio_task.h"
#include "src/base/mem_map.h"
#include "src/drivers/dma.h"
#include "src/drivers/gpio.h"
#include "src/drivers/hal_call.h"
#include "src/drivers/bus/idc.h"
#include "src/drivers/irq.h"
#include "src/fio/nand/nand_layout.h"
#include "src/iav/dsp/dsp_ctl.h"
#include "src/iav/iav_cmd.h"
#include "src/iav/iav_dbg.h"
#include "src/iav/iav_enc_api.h"
#include "src/iav/iav_task.h"
#include "src/iav/iav_vout.h"
#include "src/iav/iavobj.h"
#include "src/iav/dsp/ucld.h"
#include "src/iav/cavlc/cavlc_task.h"
#include "src/mwcore/mw_msgmgr.h"
#include "src/mwcore/mw_registry.h"
#include "src/mwcore/mw_tbs.h"
#include "src/mw/formats/avi/avimux.h"
#include "src/mw/formats/exif/exifmux.h"
#include "src/mw/formats/iso/isomux.h"
#include "src/mw/formats/mw_format.h"
#include "src/mw/recorder/av/rec_av.h"
#include "src/mw/recorder/core/rec_code.h"
#include "src/mw/recorder/core/rec_kind.h"
#include "src/mw/recorder/av/rec_movie.h"
#include "src/mw/recorder/core/rec_module.h"
#include "src/mw/recorder/core/rec_preview_proc.h"
#include "src/mw/recorder/core/rec_stm.h"
#include "src/mw/recorder/photo/rec_photo.h"
#include "src/mw/recorder/av/rec_setup.h"
#include "src/audio/enc/aenc_setup.h"
#include "src/audio/enc/aenc_task.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mw/streams/mw_stream.h"
#include "src/mw/streams/str_fio.h"
#include "src/mw/streams/str_mem.h"
#include "src/mw/system/mw_resmgr.h"
#include "tests/fio/fs_tool.h"
#include "tests/fio/ff_rig.h"
#include "tests/mw/dmf/dcf_rig.h"
#include "tests/mw/recorder/still_algo_fake.h"
#include "tests/mw/recorder/still_source.h"
#include "tests/support/shell_out.h"

#include "tests/mw/recorder/rec_movie_rig.h"

using namespace movrig;

// 10 s of 1920 x 1080 at 29.97 fps with stereo AAC at 48 kHz: one DCF MP4
// file that ffprobe reads with both streams and the length of the recording
// (within one GOP), every frame decodes, the file ends with a whole GOP
// and the card is clean.
TEST(RecMovie, TenSecondsOf1080pWithAacAreOnePlayableMp4) {
  for (const char* tool : {"ffprobe", "ffmpeg", "sox", "fsck.fat", "mcopy"})
    ASSERT_TRUE(have(tool)) << tool << " is missing (Debian packages ffmpeg, sox, dosfstools, mtools)";
  int s_record = -1, s_back = -1;
  std::string name;
  const Recording r = record("rec_movie", [&](Movie& s, Recording& o) {
    ASSERT_EQ(to_state(s.pipe, MW_REC_TO_STATE_5), 0);
    s_record = state_of(s.pipe);
    o.started = now_ms();
    dly_tsk(10000);
    o.stopped = now_ms();
    ASSERT_EQ(to_state(s.pipe, MW_REC_TO_STATE_1), 0);
    s_back = state_of(s.pipe);
    name = dcfrig::nav(0xbc001011, 2);
  });
  EXPECT_EQ(s_record, 5) << r.log;
  EXPECT_EQ(s_back, 1) << r.log;
  EXPECT_EQ(count_of(REC_EVT_STATE + 5), 1);
  EXPECT_EQ(name, "D:\\DCIM\\100MEDIA\\IMAG0001.MP4") << r.log;
  Probe p;
  p.out =
      sh("ffprobe -v error -show_entries stream=codec_name,width,height,sample_rate,channels,duration,nb_frames -of "
         "default=nw=1 '" +
             r.file + "'",
         &p.rc);
  ASSERT_EQ(p.rc, 0) << p.out;
  EXPECT_NE(p.out.find("codec_name=h264"), std::string::npos) << p.out;
  EXPECT_NE(p.out.find("codec_name=aac"), std::string::npos) << p.out;
  EXPECT_EQ(field(p.out, "width"), 1920.0) << p.out;
  EXPECT_EQ(field(p.out, "channels"), 2.0) << p.out;
  EXPECT_EQ(field(p.out, "sample_rate"), 48000.0) << p.out;
  const double want = static_cast<double>(r.stopped - r.started) / 1000.0;
  EXPECT_NEAR(field(p.out, "duration"), want, kGop * kFrame) << p.out;
  // Every picture of the file decodes; the file holds whole GOPs of the
  // pictures the DSP model coded.
  int rc = 0;
  const std::string err = sh("ffmpeg -v error -xerror -i '" + r.file + "' -f null - 2>&1", &rc);
  EXPECT_EQ(rc, 0) << err;
  EXPECT_EQ(err, "");
  const double frames = field(p.out, "nb_frames");
  EXPECT_EQ(static_cast<int>(frames) % kGop, 0) << frames;
  EXPECT_LE(frames, static_cast<double>(r.coded.size()));
  EXPECT_GT(frames + kGop, static_cast<double>(r.coded.size()));
  // The pictures of the file are those the DSP model coded: the decoded
  // file equals the start of the decoded coded stream, picture by picture.
  const std::vector<std::string> in_file = frame_md5s("-i '" + r.file + "'");
  const std::vector<std::string> coded = frame_md5s("-f h264 -i '" + r.dump + "'");
  ASSERT_EQ(static_cast<double>(in_file.size()), frames);
  ASSERT_GE(coded.size(), in_file.size());
  EXPECT_TRUE(std::equal(in_file.begin(), in_file.end(), coded.begin()))
      << "the file's pictures differ from the coded ones";
  // The movie is the playlist's first file.
  ASSERT_EQ(g_plist.size(), 1u);
  EXPECT_EQ(g_plist[0].kind, 1u);
  EXPECT_EQ(g_plist[0].first, 1u);
  int fs = 0;
  const std::string fsck = dcfrig::fsck(r.img, &fs);
  EXPECT_EQ(fs, 0) << fsck;
}

// A pause and a resume keep one file whose video time stamps run on
// without the pause: every packet follows the one before by one frame in
// display order, and every frame decodes. The camera films the detailed
// scene, whose quantisers stay well above those at which the encoder may
// leave the deblocking filter off (the colour bars code almost losslessly,
// at quantisers around that edge).
TEST(RecMovie, PauseAndResumeKeepOneFileWithContinuousTimeStamps) {
  int paused = -1, resumed = -1;
  const Recording r = record("rec_movie_pause", [&](Movie& s, Recording&) {
    g_model->encoder().set_scene(dsp::SceneKind::Textured);
    ASSERT_EQ(to_state(s.pipe, MW_REC_TO_STATE_5), 0);
    dly_tsk(3000);
    paused = QMV_recorder_cmd(MW_REC_PAUSE, s.pipe, 1);
    dly_tsk(2000);
    resumed = QMV_recorder_cmd(MW_REC_RESUME, s.pipe, 0);
    dly_tsk(3000);
    ASSERT_EQ(to_state(s.pipe, MW_REC_TO_STATE_1), 0);
  });
  EXPECT_EQ(paused, 0) << r.log;
  EXPECT_EQ(resumed, 0) << r.log;
  std::vector<double> pts = video_pts(r.file);
  ASSERT_GT(pts.size(), 150u) << r.log.substr(r.log.size() > 5000 ? r.log.size() - 5000 : 0);
  std::sort(pts.begin(), pts.end());
  for (size_t i = 1; i < pts.size(); ++i) EXPECT_NEAR(pts[i] - pts[i - 1], kFrame, 0.002) << "packet " << i;
  // About 6 s recorded of 8 s: the pause is not in the file.
  EXPECT_NEAR(pts.back() - pts.front(), 6.0, 2 * kGop * kFrame);
  int rc = 0;
  const std::string err = sh("ffmpeg -v error -xerror -i '" + r.file + "' -f null - 2>&1", &rc);
  EXPECT_EQ(rc, 0) << err;
  // The movie is coded with the in-loop deblocking filter before the pause
  // and after the resume (ffmpeg's slice header trace: idc 0 is filtered).
  const std::string trace =
      sh("ffmpeg -v trace -i '" + r.file + "' -map 0:v -c copy -bsf:v trace_headers -f null - 2>&1", &rc);
  std::vector<long> idc;
  for (size_t at = trace.find(" disable_deblocking_filter_idc "); at != std::string::npos;
       at = trace.find(" disable_deblocking_filter_idc ", at + 1)) {
    const size_t eq = trace.find("= ", at);
    if (eq != std::string::npos) idc.push_back(std::strtol(trace.c_str() + eq + 2, nullptr, 10));
  }
  ASSERT_GT(idc.size(), 150u);
  const auto filtered = [&](size_t from, size_t to) {
    return static_cast<size_t>(std::count(idc.begin() + long(from), idc.begin() + long(to), 0L));
  };
  EXPECT_GT(filtered(0, idc.size() / 2), idc.size() / 4) << "before the pause";
  EXPECT_GT(filtered(idc.size() / 2, idc.size()), idc.size() / 4) << "after the resume";
  int fs = 0;
  EXPECT_EQ((dcfrig::fsck(r.img, &fs), fs), 0);
}

// The size limit with split mode 2 goes on in a second file: both files are
// movies ffprobe reads with both streams, every frame decodes, the second
// begins with an IDR picture; together they hold the recording. Split mode
// 3 makes the second file an independent movie of its own. With split mode
// 0 the recording stops at the limit in one file and the application is
// told.
struct SplitCase {
  uint32_t mode;
  int files;
};
class RecMovieSplit : public ::testing::TestWithParam<SplitCase> {};

// Audio frames at the head of the recording's audio ring that a muxer
// wrote and the mux manager has not released.
uint32_t written_audio_held() {
  const uint32_t obj = rec_av_ctx(0)->audio_obj;
  uint32_t n = 0;
  while (obj != 0 && n < uint32_t(iavobj_get_avail_desc_count(obj))) {
    const uint32_t d = iavobj_peek_next_frame(obj, n + 1);
    if (d == 0 || d == 0xffffffffu || static_cast<const uint32_t*>(dram_ptr(d))[1] != REC_FRAME_TAKEN) break;
    ++n;
  }
  return n;
}

TEST_P(RecMovieSplit, TheSizeLimit) {
  const SplitCase k = GetParam();
  int state_after = -1;
  uint32_t held_after_split = 99;
  const Recording r = record("rec_movie_split" + std::to_string(k.mode), [&](Movie& s, Recording& o) {
    ASSERT_EQ(QMV_recorder_cmd(MW_REC_SET_STREAM_LIMIT_B, s.pipe, 6), 0);  // 6 MiB, about 7 s
    ASSERT_EQ(QMV_recorder_cmd(MW_REC_SET_STREAM_LIMIT_A, s.pipe, k.mode), 0);
    ASSERT_EQ(to_state(s.pipe, MW_REC_TO_STATE_5), 0);
    o.started = now_ms();
    dly_tsk(10000);
    held_after_split = written_audio_held();
    if (state_of(s.pipe) == 5) {
      ASSERT_EQ(to_state(s.pipe, MW_REC_TO_STATE_1), 0);
    }
    dly_tsk(20);
    state_after = state_of(s.pipe);
  });
  EXPECT_EQ(state_after, 1) << r.log;
  // The frames the first file wrote are released like any others: none
  // stays held in the ring after the split.
  if (k.mode != 0) {
    EXPECT_EQ(held_after_split, 0u);
  }
  const std::vector<std::string> names = dcfrig::list(r.img, "DCIM/100MEDIA");
  ASSERT_EQ(static_cast<int>(names.size()), k.files) << r.log.substr(r.log.size() > 5000 ? r.log.size() - 5000 : 0);
  EXPECT_EQ(count_of(REC_EVT_BREAK), k.mode == 0 ? 1 : 0);
  double total = 0, video_total = 0, audio_total = 0;
  std::vector<double> video_d, audio_d;
  for (int f = 0; f < k.files; ++f) {
    const std::string one =
        fstest::scratch("rec_movie_split" + std::to_string(k.mode) + "_part" + std::to_string(f) + ".mp4");
    int st = 0;
    sh("mcopy -o -i '" + r.img + "' ::DCIM/100MEDIA/" + names[f] + " '" + one + "' 2>&1", &st);
    ASSERT_EQ(st, 0) << names[f];
    Probe p;
    p.out = sh("ffprobe -v error -show_entries stream=codec_name,duration -of default=nw=1 '" + one + "'", &p.rc);
    ASSERT_EQ(p.rc, 0) << p.out;
    EXPECT_NE(p.out.find("codec_name=h264"), std::string::npos) << p.out;
    EXPECT_NE(p.out.find("codec_name=aac"), std::string::npos) << p.out;
    total += field(p.out, "duration");
    const std::string v =
        sh("ffprobe -v error -select_streams v -show_entries stream=duration -of csv=p=0 '" + one + "'", &st);
    // The audio samples the file holds, as its AAC frames (its edit list
    // presents them from past the AAC encoder's delay).
    const std::string a =
        sh("ffprobe -v error -select_streams a -count_packets -show_entries stream=nb_read_packets -of csv=p=0 '" +
               one + "'",
           &st);
    video_d.push_back(std::atof(v.c_str()));
    audio_d.push_back(std::atof(a.c_str()) * 1024.0 / 48000.0);
    video_total += video_d.back();
    audio_total += audio_d.back();
    const std::string types =
        sh("ffprobe -v error -select_streams v -show_entries frame=pict_type,key_frame -of csv=p=0 '" + one + "'", &st);
    EXPECT_EQ(types.substr(0, 3), "1,I") << names[f];
    int rc = 0;
    const std::string err = sh("ffmpeg -v error -xerror -i '" + one + "' -f null - 2>&1", &rc);
    EXPECT_EQ(rc, 0) << err;
  }
  // The playlist holds the files in order: the first as kind 1, the one
  // after an automatic split as kind 6; independent files (mode 3) each as
  // the first of its own.
  ASSERT_EQ(static_cast<int>(g_plist.size()), k.files) << r.log.substr(r.log.size() > 5000 ? r.log.size() - 5000 : 0);
  for (int f = 0; f < k.files; ++f) {
    const bool follows = f > 0 && k.mode == 2;
    EXPECT_EQ(g_plist[f].kind, follows ? 6u : 1u) << f;
    EXPECT_EQ(g_plist[f].first, follows ? 0u : 1u) << f;
    EXPECT_NE(g_plist[f].name.find(names[f]), std::string::npos) << g_plist[f].name;
  }
  constexpr double kAacFrame = 1024.0 / 48000.0;
  if (k.mode == 2 || k.mode == 3) {
    EXPECT_NEAR(total, 10.0, 2 * kGop * kFrame);
    // The file closed at the split keeps the audio frame that runs past its
    // last picture (the next file's sound goes on after it), less than a
    // frame; together the files hold every audio frame of the recording,
    // none lost at the split nor written twice: their sound is as long as
    // their pictures within a frame.
    EXPECT_GE(audio_d[0] - video_d[0], -0.0005) << "the first file lost the audio frame at the split";
    EXPECT_LT(audio_d[0] - video_d[0], kAacFrame);
    EXPECT_NEAR(audio_total, video_total, kAacFrame) << audio_d[0] << " " << audio_d[1];
  }
  if (k.mode == 2) {
    // The audio of the second file starts where the first file's ended: the
    // first file's audio runs past its video by the distance measured at the
    // split.
    const size_t at = r.log.find("movie->av_dts_dis = ");
    ASSERT_NE(at, std::string::npos) << r.log.substr(r.log.size() > 5000 ? r.log.size() - 5000 : 0);
    const double lead = std::atof(r.log.c_str() + at + 20) / 90000.0;
    EXPECT_NEAR(audio_d[0] - video_d[0], lead, 0.001);
  } else if (k.mode == 0) {
    EXPECT_LT(total, 9.0);
  }
  int fs = 0;
  EXPECT_EQ((dcfrig::fsck(r.img, &fs), fs), 0);
}
INSTANTIATE_TEST_SUITE_P(Modes, RecMovieSplit, ::testing::Values(SplitCase{2, 2}, SplitCase{0, 1}, SplitCase{3, 2}),
                         [](const auto& info) { return "mode" + std::to_string(info.param.mode); });

// A split in a call where the muxer had just written audio frames, whose
// audio then runs past its video: the closed file keeps its last audio
// frame (the next file's sound goes on after it; only the recording's last
// file leaves a frame past its video out), and every frame the closed file
// took is released with the next file's, none stays held in the ring for
// the rest of the recording.
const FMT_DESC* g_split_mp4;
volatile int g_split_now;
int split_after_audio(FMT_CONTEXT* h, uint32_t mode, mw_arg a, mw_arg b) {
  auto* m = static_cast<fmt_movie_t*>(h->media);
  const uint32_t before = m->acount;
  const int r = g_split_mp4->process(h, mode, a, b);
  if (g_split_now != 0 && r >= 0 && m->acount > before) {
    g_split_now = 0;
    return FMT_SIZE_LIMIT;
  }
  return r;
}

TEST(RecMovie, TheFramesTheClosedFileTookAreReleasedAfterASplit) {
  g_split_mp4 = fmt_mp4mux_desc();
  static FMT_DESC splitting = *fmt_mp4mux_desc();
  splitting.process = split_after_audio;
  std::vector<uint32_t> held;
  bool split = false;
  const Recording r = record(
      "rec_movie_split_taken",
      [&](Movie& s, Recording&) {
        ASSERT_EQ(QMV_recorder_cmd(MW_REC_SET_STREAM_LIMIT_A, s.pipe, 2), 0);
        ASSERT_EQ(to_state(s.pipe, MW_REC_TO_STATE_5), 0);
        dly_tsk(3000);
        g_split_now = 1;
        for (int i = 0; i < 200 && g_split_now != 0; ++i) dly_tsk(10);
        split = g_split_now == 0;
        for (int k = 0; k < 4; ++k) {
          dly_tsk(300);
          held.push_back(written_audio_held());
        }
        ASSERT_EQ(to_state(s.pipe, MW_REC_TO_STATE_1), 0);
      },
      &splitting);
  ASSERT_TRUE(split);
  const size_t at = r.log.find("@@Autosplit");
  ASSERT_NE(at, std::string::npos);
  const size_t closed = r.log.find(" closed (", at);
  ASSERT_NE(closed, std::string::npos);
  const std::string split_close = r.log.substr(at, closed - at);
  EXPECT_NE(split_close.find("closing mp4.."), std::string::npos) << split_close;
  EXPECT_EQ(split_close.find("acfno --"), std::string::npos) << split_close;
  EXPECT_EQ(held, std::vector<uint32_t>(4, 0u)) << "audio frames taken and never released";
  EXPECT_EQ(dcfrig::list(r.img, "DCIM/100MEDIA").size(), 2u);
}

// The same split in an AVI recording with the camcorder's IMA ADPCM sound:
// the part closed at the split keeps its last sound chunk, whose sound the
// next part goes on after (before, the close left it out as if it ended
// the recording, and the frame was lost). Every chunk the muxer wrote is
// in one of the two parts, as ffprobe counts them; only the recording's
// last close may leave out a sound chunk that runs past its last picture.
struct Fed {
  uint32_t video = 0, audio = 0;  // written by the muxer over the recording
  struct Closed {
    uint32_t video, audio_before, audio_after;
    bool split;
  };
  std::vector<Closed> closes;
};
Fed g_fed;
const FMT_DESC* g_split_avi;
int split_avi_after_audio(FMT_CONTEXT* h, uint32_t mode, mw_arg a, mw_arg b) {
  auto* m = static_cast<fmt_movie_t*>(h->media);
  const uint32_t v0 = m->vcount, a0 = m->acount;
  const int r = g_split_avi->process(h, mode, a, b);
  g_fed.video += m->vcount - v0;
  g_fed.audio += m->acount - a0;
  // The AVI muxer writes a sound chunk in a call of its own when the
  // chunk comes after the picture it follows (no picture ready: not
  // ready), so the split is forced after such a call too; and only where
  // the muxer itself splits, in front of a key frame (the next file must
  // begin with one).
  const bool before_key = m->vcount % kGop == 0;
  if (g_split_now != 0 && (r >= 0 || r == FMT_NOT_READY) && m->acount > a0 && before_key) {
    g_split_now = 0;
    return FMT_SIZE_LIMIT;
  }
  return r;
}
int close_avi_counted(FMT_CONTEXT* h) {
  auto* m = static_cast<fmt_movie_t*>(h->media);
  const uint32_t before = m->acount;
  const bool split = m->split_close != 0;
  const int r = g_split_avi->close(h);
  g_fed.closes.push_back({m->vcount, before, m->acount, split});
  return r;
}

TEST(RecMovie, AnAviSplitRightAfterASoundWriteLosesNoFrame) {
  ASSERT_TRUE(have("ffprobe")) << "ffprobe is missing (Debian package ffmpeg)";
  g_split_avi = &fmt_avimux_desc;
  static FMT_DESC splitting = fmt_avimux_desc;
  splitting.process = split_avi_after_audio;
  splitting.close = close_avi_counted;
  g_fed = Fed{};
  bool split = false;
  const Recording r = record(
      "rec_movie_avi_split",
      [&](Movie& s, Recording&) {
        ASSERT_EQ(QMV_recorder_cmd(MW_REC_SET_STREAM_LIMIT_A, s.pipe, 2), 0);
        ASSERT_EQ(to_state(s.pipe, MW_REC_TO_STATE_5), 0);
        dly_tsk(3000);
        g_split_now = 1;
        for (int i = 0; i < 1000 && g_split_now != 0; ++i) dly_tsk(10);
        split = g_split_now == 0;
        dly_tsk(2000);
        ASSERT_EQ(to_state(s.pipe, MW_REC_TO_STATE_1), 0);
      },
      &splitting, u"AVI", 0x60);
  ASSERT_TRUE(split) << r.log.substr(r.log.size() > 4000 ? r.log.size() - 4000 : 0);
  ASSERT_EQ(g_fed.closes.size(), 2u);
  EXPECT_TRUE(g_fed.closes[0].split);
  EXPECT_FALSE(g_fed.closes[1].split);
  EXPECT_EQ(g_fed.closes[0].audio_after, g_fed.closes[0].audio_before) << "the split's close left a sound chunk out";
  EXPECT_LE(g_fed.closes[1].audio_before - g_fed.closes[1].audio_after, 1u);
  const std::vector<std::string> names = dcfrig::list(r.img, "DCIM/100MEDIA");
  ASSERT_EQ(names.size(), 2u) << r.log.substr(r.log.size() > 4000 ? r.log.size() - 4000 : 0);
  uint32_t video = 0, audio = 0;
  for (size_t f = 0; f < names.size(); ++f) {
    const std::string one = fstest::scratch("rec_movie_avi_split_part" + std::to_string(f) + ".avi");
    int st = 0;
    sh("mcopy -o -i '" + r.img + "' ::DCIM/100MEDIA/" + names[f] + " '" + one + "' 2>&1", &st);
    ASSERT_EQ(st, 0) << names[f];
    const std::string v =
        sh("ffprobe -v error -select_streams v -count_packets -show_entries stream=nb_read_packets -of csv=p=0 '" +
               one + "'",
           &st);
    ASSERT_EQ(st, 0) << v;
    const std::string a =
        sh("ffprobe -v error -select_streams a -count_packets -show_entries "
           "stream=codec_name,nb_read_packets,nb_frames -of "
           "csv=p=0 '" +
               one + "'",
           &st);
    ASSERT_EQ(st, 0) << a;
    EXPECT_EQ(a.rfind("adpcm_ima_wav,", 0), 0u) << names[f] << ": " << a;
    // The sound chunks the part's headers and index hold, and those
    // ffprobe reads from it.
    const size_t comma = a.find(',');
    ASSERT_NE(comma, std::string::npos) << a;
    const uint32_t na = static_cast<uint32_t>(std::atoi(a.c_str() + comma + 1));
    const uint32_t read = static_cast<uint32_t>(std::atoi(a.c_str() + a.find(',', comma + 1) + 1));
    const uint32_t nv = static_cast<uint32_t>(std::atoi(v.c_str()));
    // Each part holds what its close kept; the part closed at the split
    // every chunk written into it. A reader finds in movi the sound chunks
    // its header counts, in the last part too, whose close left one out.
    EXPECT_EQ(nv, g_fed.closes[f].video) << names[f];
    EXPECT_EQ(na, g_fed.closes[f].audio_after) << names[f] << ": " << a;
    EXPECT_EQ(read, na) << names[f] << ": " << a;
    video += nv;
    audio += na;
  }
  EXPECT_EQ(video, g_fed.video);
  EXPECT_EQ(audio, g_fed.audio - (g_fed.closes[1].audio_before - g_fed.closes[1].audio_after))
      << "sound chunks written and in neither part";
  int fs = 0;
  EXPECT_EQ((dcfrig::fsck(r.img, &fs), fs), 0);
}

// The audio start record: a muxer that takes it (it answers 0 to the
// format question 0xb3001206) gets it before the first frame of each file
// whose audio starts ahead of its video, the file after an automatic split,
// through the format framework's audio-clock conversion (REC_CALC); the
// record's time is the audio start measured at the split. The first file's
// audio starts with its video: no record. A muxer that does not take it
// (the MP4 muxer) gets none.
const FMT_DESC* g_plain_mp4;
int takes_audio_start(FMT_CONTEXT* h, uint32_t code, mw_arg p) {
  if (h == nullptr && code == MW_FMT_TAKES_AUDIO_START) return 0;
  return g_plain_mp4->func(h, code, p);
}

TEST(RecMovie, TheFileAfterASplitPassesItsAudioStartToAMuxerThatTakesIt) {
  g_plain_mp4 = fmt_mp4mux_desc();
  static FMT_DESC takes = *fmt_mp4mux_desc();
  takes.func = takes_audio_start;
  for (const bool muxer_takes : {true, false}) {
    SCOPED_TRACE(muxer_takes ? "a muxer that takes it" : "the MP4 muxer");
    const Recording r = record(
        std::string("rec_movie_astart") + (muxer_takes ? "1" : "0"),
        [&](Movie& s, Recording&) {
          ASSERT_EQ(QMV_recorder_cmd(MW_REC_SET_STREAM_LIMIT_B, s.pipe, 6), 0);  // 6 MiB, about 7 s
          ASSERT_EQ(QMV_recorder_cmd(MW_REC_SET_STREAM_LIMIT_A, s.pipe, 2), 0);
          ASSERT_EQ(to_state(s.pipe, MW_REC_TO_STATE_5), 0);
          dly_tsk(10000);
          ASSERT_EQ(to_state(s.pipe, MW_REC_TO_STATE_1), 0);
        },
        muxer_takes ? &takes : nullptr);
    ASSERT_EQ(dcfrig::list(r.img, "DCIM/100MEDIA").size(), 2u)
        << r.log.substr(r.log.size() > 5000 ? r.log.size() - 5000 : 0);
    const size_t split = r.log.find("movie->av_dts_dis = ");
    ASSERT_NE(split, std::string::npos);
    const long long lead = std::atoll(r.log.c_str() + split + 20);
    const size_t calc = r.log.find("REC_CALC: ");
    if (!muxer_takes) {
      EXPECT_EQ(calc, std::string::npos) << r.log.substr(calc == std::string::npos ? 0 : calc, 200);
      continue;
    }
    ASSERT_NE(calc, std::string::npos) << r.log.substr(split, 2000);
    EXPECT_GT(calc, split) << "not before the split";
    EXPECT_EQ(r.log.find("REC_CALC: ", calc + 1), std::string::npos) << "one record, for the second file";
    ASSERT_GT(lead, 0);
    EXPECT_EQ(std::atoll(r.log.c_str() + calc + 10), lead) << r.log.substr(calc, 80);
    // The last of the four values is the audio's sample rate.
    const std::string line = r.log.substr(calc, r.log.find('\n', calc) - calc);
    EXPECT_NE(line.find(" 48000"), std::string::npos) << line;
  }
}

// Pre-recording for 5 s with a pre-record time of 3 s, then recording for
// 3 s: the file begins at least 3 s before the record request (the window
// is the pre-record time rounded up to IDR periods and one period more),
// begins with an IDR picture, and decodes.
TEST(RecMovie, PreRecordingPutsThePreRecordTimeBeforeTheStart) {
  int s_pre = -1, s_rec = -1;
  const Recording r = record("rec_movie_pre", [&](Movie& s, Recording& o) {
    rec_av_ctx(0)->stream[0]->bitrate = 4000000;
    ASSERT_EQ(QMV_recorder_cmd(MW_REC_SET_PRERECORD_LIMIT, s.pipe, 3000), 0);
    ASSERT_EQ(to_state(s.pipe, MW_REC_TO_STATE_10), 0);
    s_pre = state_of(s.pipe);
    dly_tsk(5000);
    ASSERT_EQ(to_state(s.pipe, MW_REC_TO_STATE_5), 0);
    s_rec = state_of(s.pipe);
    o.started = now_ms();
    dly_tsk(3000);
    o.stopped = now_ms();
    ASSERT_EQ(to_state(s.pipe, MW_REC_TO_STATE_1), 0);
  });
  EXPECT_EQ(s_pre, 10) << r.log;
  EXPECT_EQ(s_rec, 5) << r.log;
  Probe p;
  p.out =
      sh("ffprobe -v error -select_streams v -show_entries stream=duration -of default=nw=1 '" + r.file + "'", &p.rc);
  ASSERT_EQ(p.rc, 0) << p.out;
  const double recorded = static_cast<double>(r.stopped - r.started) / 1000.0;
  const double period = kGop * kFrame;
  const double d = field(p.out, "duration");
  EXPECT_GE(d, recorded + 3.0 - kFrame) << p.out;
  EXPECT_LE(d, recorded + 3.0 + 3 * period) << p.out;
  int st = 0;
  const std::string types = sh(
      "ffprobe -v error -select_streams v -show_entries frame=pict_type,key_frame -of csv=p=0 '" + r.file + "'", &st);
  EXPECT_EQ(types.substr(0, 3), "1,I");
  int rc = 0;
  const std::string err = sh("ffmpeg -v error -xerror -i '" + r.file + "' -f null - 2>&1", &rc);
  EXPECT_EQ(rc, 0) << err;
}

// The DSP stops answering in the middle of a recording: the stop request
// still returns (every wait is bounded), the pipeline reports the error
// (state 8, event 0xba000008), the file holds what was written before and
// the card is clean.
TEST(RecMovie, ADspThatStopsAnsweringEndsTheRecordingWithAnError) {
  int after = -1;
  uint64_t asked = 0, answered = 0;
  const Recording r = record("rec_movie_hang", [&](Movie& s, Recording&) {
    ASSERT_EQ(to_state(s.pipe, MW_REC_TO_STATE_5), 0);
    dly_tsk(3000);
    g_model->inject(dsp::Fault::Hang);
    dly_tsk(500);
    asked = now_ms();
    to_state(s.pipe, MW_REC_TO_STATE_1);
    for (int i = 0; i < 600 && state_of(s.pipe) == 5; ++i) dly_tsk(100);
    answered = now_ms();
    after = state_of(s.pipe);
  });
  EXPECT_EQ(after, 8) << r.log.substr(r.log.size() > 4000 ? r.log.size() - 4000 : 0);
  EXPECT_GE(count_of(REC_EVT_STATE + 8), 1);
  EXPECT_LT(answered - asked, 60000u) << "the stop is bounded";
  Probe p;
  p.out =
      sh("ffprobe -v error -select_streams v -show_entries stream=duration -of default=nw=1 '" + r.file + "'", &p.rc);
  ASSERT_EQ(p.rc, 0) << p.out;
  EXPECT_NEAR(field(p.out, "duration"), 3.0, 1.0) << p.out;
  int fs = 0;
  EXPECT_EQ((dcfrig::fsck(r.img, &fs), fs), 0);
}

// Linear PCM goes into a MOV file: 4 s of 1080p with 16-bit stereo PCM at
// 48 kHz that ffprobe reads with both streams and that decodes.
TEST(RecMovie, MovWithLinearPcm) {
  const Recording r = record(
      "rec_movie_pcm",
      [&](Movie& s, Recording& o) {
        ASSERT_EQ(to_state(s.pipe, MW_REC_TO_STATE_5), 0);
        o.started = now_ms();
        dly_tsk(4000);
        o.stopped = now_ms();
        ASSERT_EQ(to_state(s.pipe, MW_REC_TO_STATE_1), 0);
      },
      fmt_movmux_desc(), u"MOV", 0x00);
  Probe p;
  p.out = sh("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,duration -of default=nw=1 '" +
                 r.file + "'",
             &p.rc);
  ASSERT_EQ(p.rc, 0) << p.out << r.log.substr(r.log.size() > 4000 ? r.log.size() - 4000 : 0);
  EXPECT_NE(p.out.find("codec_name=h264"), std::string::npos) << p.out;
  EXPECT_NE(p.out.find("codec_name=pcm_s16"), std::string::npos) << p.out;
  EXPECT_EQ(field(p.out, "channels"), 2.0) << p.out;
  EXPECT_NEAR(field(p.out, "duration"), static_cast<double>(r.stopped - r.started) / 1000.0, kGop * kFrame) << p.out;
  int rc = 0;
  const std::string err = sh("ffmpeg -v error -xerror -i '" + r.file + "' -f null - 2>&1", &rc);
  EXPECT_EQ(rc, 0) << err;
  int fs = 0;
  EXPECT_EQ((dcfrig::fsck(r.img, &fs), fs), 0);
}

// The sounds an AVI movie carries: 4 s of 1080p with IMA ADPCM (the
// camcorder's own) or AC-3, which ffprobe reads as such, with as much
// sound as picture, and which ffmpeg decodes without an error.
struct AviSound {
  const char* name;
  uint32_t codec;     // the audio encoder
  const char* probe;  // ffprobe's codec name
};
class RecMovieAvi : public ::testing::TestWithParam<AviSound> {};
TEST_P(RecMovieAvi, TheSoundIsInTheFileAndDecodes) {
  const AviSound& a = GetParam();
  const Recording r = record(
      std::string("rec_movie_avi_") + a.name,
      [&](Movie& s, Recording& o) {
        ASSERT_EQ(to_state(s.pipe, MW_REC_TO_STATE_5), 0);
        o.started = now_ms();
        dly_tsk(4000);
        o.stopped = now_ms();
        ASSERT_EQ(to_state(s.pipe, MW_REC_TO_STATE_1), 0);
      },
      &fmt_avimux_desc, u"AVI", a.codec);
  Probe p;
  p.out = sh(
      "ffprobe -v error -count_packets -show_entries stream=codec_name,sample_rate,channels,nb_read_packets,duration "
      "-of default=nw=1 '" +
          r.file + "'",
      &p.rc);
  ASSERT_EQ(p.rc, 0) << p.out << r.log.substr(r.log.size() > 4000 ? r.log.size() - 4000 : 0);
  EXPECT_NE(p.out.find("codec_name=h264"), std::string::npos) << p.out;
  EXPECT_NE(p.out.find(std::string("codec_name=") + a.probe), std::string::npos) << p.out;
  EXPECT_EQ(field(p.out, "channels"), 2.0) << p.out;
  EXPECT_EQ(field(p.out, "sample_rate"), 48000.0) << p.out;
  // The sound lasts as long as the pictures, within a GOP.
  const std::string v =
      sh("ffprobe -v error -select_streams v -count_packets -show_entries stream=nb_read_packets -of "
         "csv=p=0 '" +
             r.file + "'",
         &p.rc);
  const std::string au =
      sh("ffprobe -v error -select_streams a -show_entries packet=duration_time -of csv=p=0 '" + r.file + "'", &p.rc);
  double sound = 0;
  for (size_t at = 0; at < au.size();) {
    sound += std::atof(au.c_str() + at);
    const size_t nl = au.find('\n', at);
    at = nl == std::string::npos ? au.size() : nl + 1;
  }
  const double pictures = std::atof(v.c_str()) * kFrame;
  EXPECT_GT(pictures, 3.0) << v;
  EXPECT_NEAR(sound, pictures, kGop * kFrame) << au.substr(0, 400);
  int rc = 0;
  const std::string err = sh("ffmpeg -v error -xerror -i '" + r.file + "' -f null - 2>&1", &rc);
  EXPECT_EQ(rc, 0) << err;
  int fs = 0;
  EXPECT_EQ((dcfrig::fsck(r.img, &fs), fs), 0);
}
INSTANTIATE_TEST_SUITE_P(Sounds, RecMovieAvi,
                         ::testing::Values(AviSound{"adpcm", 0x60, "adpcm_ima_wav"}, AviSound{"ac3", 0x50, "ac3"}),
                         [](const ::testing::TestParamInfo<AviSound>& i) { return std::string(i.param.name); });

// A transition the state machine does not have is refused: the state stays
// and is announced again (0xba000000 + the state kept), quiet requests
// included; a quiet request that succeeds announces nothing. A synchronous
// caller also hears from the command entry that its target was not
// reached. The still preview goes and comes back.
TEST(RecMovie, RefusedTransitionsAnnounceTheStateKept) {
  struct Case {
    const char* what;
    uint32_t req;
    int state, announced, errors;  // state after, announcements of it, command errors
  };
  const Case cases[] = {
      {"1 -> 7 refused", MW_REC_TO_STATE_7, 1, 1, 1},
      {"1 -> 7 refused, quiet", uint32_t{MW_REC_TO_STATE_7} | uint32_t{REC_FLAG_QUIET}, 1, 1, 1},
      {"1 -> 2, quiet", uint32_t{MW_REC_TO_STATE_2} | uint32_t{REC_FLAG_QUIET}, 2, 0, 0},
      {"2 -> 5 refused, quiet", uint32_t{MW_REC_TO_STATE_5} | uint32_t{REC_FLAG_QUIET}, 2, 1, 1},
      {"2 -> 1", MW_REC_TO_STATE_1, 1, 1, 0},
  };
  struct Seen {
    int state = -1, announced = -1, errors = -1;
  };
  std::vector<Seen> seen(std::size(cases));
  const Recording r = record("rec_movie_refuse", [&](Movie& s, Recording& o) {
    o.movie = false;
    dly_tsk(5);
    for (size_t i = 0; i < std::size(cases); ++i) {
      const int e0 = count_of(REC_ERR_COMMAND);
      const int p0 = count_of(REC_EVT_STATE + static_cast<uint32_t>(cases[i].state));
      to_state(s.pipe, cases[i].req);
      dly_tsk(5);
      seen[i].state = state_of(s.pipe);
      seen[i].announced = count_of(REC_EVT_STATE + static_cast<uint32_t>(cases[i].state)) - p0;
      seen[i].errors = count_of(REC_ERR_COMMAND) - e0;
    }
  });
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(seen[i].state, cases[i].state) << cases[i].what;
    EXPECT_EQ(seen[i].announced, cases[i].announced) << cases[i].what;
    EXPECT_EQ(seen[i].errors, cases[i].errors) << cases[i].what;
  }
}

// A recording through the ARM-side CAVLC encoder (state 6): the DSP's
// frames are coded by the CAVLC task into the object the muxer reads; the
// movie is one playable MP4 whose pictures are the ones the DSP coded, and
// the stop goes back to preview with the coder off.
TEST(RecMovie, CavlcRecordingIsOnePlayableMovie) {
  for (const char* tool : {"ffprobe", "ffmpeg", "fsck.fat", "mcopy"})
    ASSERT_TRUE(have(tool)) << tool << " is missing (Debian packages ffmpeg, dosfstools, mtools)";
  int s_record = -1, s_back = -1;
  uint32_t coded = 0, enabled_after = 1;
  const Recording r = record("rec_movie_cavlc", [&](Movie& s, Recording& o) {
    ASSERT_EQ(to_state(s.pipe, MW_REC_TO_STATE_6), 0);
    s_record = state_of(s.pipe);
    o.started = now_ms();
    dly_tsk(4000);
    o.stopped = now_ms();
    ASSERT_EQ(to_state(s.pipe, MW_REC_TO_STATE_1), 0);
    s_back = state_of(s.pipe);
    coded = cavlc_frames_coded();
    enabled_after = cavlc_is_enabled();
  });
  EXPECT_EQ(s_record, 6) << r.log.substr(r.log.size() > 4000 ? r.log.size() - 4000 : 0);
  EXPECT_EQ(s_back, 1);
  EXPECT_EQ(count_of(REC_EVT_STATE + 6), 1);
  EXPECT_EQ(enabled_after, 0u);
  Probe p;
  p.out =
      sh("ffprobe -v error -select_streams v -show_entries stream=codec_name,width,duration,nb_frames -of "
         "default=nw=1 '" +
             r.file + "'",
         &p.rc);
  ASSERT_EQ(p.rc, 0) << p.out << r.log.substr(r.log.size() > 4000 ? r.log.size() - 4000 : 0);
  EXPECT_NE(p.out.find("codec_name=h264"), std::string::npos) << p.out;
  EXPECT_EQ(field(p.out, "width"), 1920.0) << p.out;
  EXPECT_NEAR(field(p.out, "duration"), static_cast<double>(r.stopped - r.started) / 1000.0, kGop * kFrame) << p.out;
  const double frames = field(p.out, "nb_frames");
  EXPECT_GE(static_cast<double>(coded), frames) << "every picture of the file went through the CAVLC coder";
  int rc = 0;
  const std::string err = sh("ffmpeg -v error -xerror -i '" + r.file + "' -f null - 2>&1", &rc);
  EXPECT_EQ(rc, 0) << err;
  const std::vector<std::string> in_file = frame_md5s("-i '" + r.file + "'");
  const std::vector<std::string> dsp = frame_md5s("-f h264 -i '" + r.dump + "'");
  ASSERT_EQ(static_cast<double>(in_file.size()), frames);
  ASSERT_GE(dsp.size(), in_file.size());
  EXPECT_TRUE(std::equal(in_file.begin(), in_file.end(), dsp.begin())) << "the file's pictures differ from the DSP's";
  int fs = 0;
  EXPECT_EQ((dcfrig::fsck(r.img, &fs), fs), 0);
}

// The card is pulled in the middle of a recording: the writes fail, the
// recording stops by itself with an error event (no hang, every wait
// bounded) and the pipeline goes back to preview.
TEST(RecMovie, APulledCardStopsTheRecordingWithAnError) {
  int after = -1;
  const Recording r = record("rec_movie_pull", [&](Movie& s, Recording&) {
    ASSERT_EQ(to_state(s.pipe, MW_REC_TO_STATE_5), 0);
    dly_tsk(2000);
    ffrig::slots['D' - 'A'].writes_left = 0;
    for (int i = 0; i < 300 && state_of(s.pipe) == 5; ++i) dly_tsk(100);
    after = state_of(s.pipe);
  });
  EXPECT_EQ(after, 1) << r.log.substr(r.log.size() > 4000 ? r.log.size() - 4000 : 0);
  EXPECT_EQ(count_of(REC_EVT_BREAK), 1);
}

// The movie goes only to a stream that writes to storage (bit 0 of its
// attribute word): the file stream as it is writes the movie; the same
// stream saying it is no storage stream gets no file, the mux side says
// why and the stop still returns the pipeline to preview.
struct StorageCase {
  const char* name;
  uint32_t attr;
  int files;
};
class RecMovieStorage : public ::testing::TestWithParam<StorageCase> {};

TEST_P(RecMovieStorage, TheSinkStreamSaysWhetherItIsStorage) {
  const StorageCase k = GetParam();
  int back = -1;
  const Recording r = record(std::string("rec_movie_storage_") + k.name, [&](Movie& s, Recording& o) {
    ASSERT_EQ(str_fio_desc()->set(nullptr, MW_STREAM_SET_ATTR, k.attr), 0);
    ASSERT_EQ(to_state(s.pipe, MW_REC_TO_STATE_5), 0);
    dly_tsk(2000);
    ASSERT_EQ(to_state(s.pipe, MW_REC_TO_STATE_1), 0);
    back = state_of(s.pipe);
    o.movie = k.files != 0;
  });
  const std::string tail = r.log.substr(r.log.size() > 4000 ? r.log.size() - 4000 : 0);
  EXPECT_EQ(back, 1) << tail;
  EXPECT_EQ(static_cast<int>(dcfrig::list(r.img, "DCIM/100MEDIA").size()), k.files) << tail;
  EXPECT_EQ(r.log.find("MMGR: No storage present") != std::string::npos, k.files == 0) << tail;
  if (k.files != 0) {
    int rc = 0;
    const std::string err = sh("ffmpeg -v error -xerror -i '" + r.file + "' -f null - 2>&1", &rc);
    EXPECT_EQ(rc, 0) << err;
  }
  int fs = 0;
  EXPECT_EQ((dcfrig::fsck(r.img, &fs), fs), 0);
}
INSTANTIATE_TEST_SUITE_P(Attributes, RecMovieStorage,
                         ::testing::Values(StorageCase{"storage", 0x00030101, 1}, StorageCase{"memory", 0x00030100, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Extra tracks: an EXT module that, once a channel is bound to an IAV
// object and started, writes a 20-byte frame into the object every period
// (its time stamp the time since the start), as the camcorder's EXT module
// does for a GPS track.
namespace {
struct ExtCall {
  uint32_t code, value;
  int32_t ch;
};
struct ExtChan {
  uint32_t obj = 0, period = 500, at = 0, frames = 0, since = 0;
  bool running = false;
};
std::vector<ExtCall> g_ext_calls;
ExtChan g_ext_chan[4];
int g_ext_creates = 2;  // creates that succeed before they are refused
int g_ext_next = 0;
ID g_ext_task = 0;
bool ext_object_alive(uint32_t obj) {
  uint32_t info[6] = {};
  return obj != 0 && iavobj_get_bits_buf_info(obj, info) == 0;
}
int g_ext_stopped_on_dead_object = 0;  // stops that came after the channel's object was deleted

void ext_frame(ExtChan& c) {
  const uint32_t base = get_bitbuffer_base(c.obj), len = get_bitsbuffer_length(c.obj);
  char text[20] = {};
  std::snprintf(text, sizeof text, "GPS %06u", static_cast<unsigned>(c.frames));
  std::memcpy(dram_ptr(base + c.at), text, sizeof text);
  const uint32_t d[8] = {c.frames + 1, c.since * 90, base + c.at, 20u << 8, 0, 0, 0, 0};
  if (iavobj_put_desc(c.obj, d) != 0) return;
  c.at = (c.at + 32) % len;
  ++c.frames;
}

void ext_task(VP_INT) {
  for (;;) {
    dly_tsk(100);
    for (ExtChan& c : g_ext_chan) {
      if (!c.running) continue;
      c.since += 100;
      if (c.since % c.period == 0) ext_frame(c);
    }
  }
}

int ext_init() { return 0; }
int ext_cmd(uint32_t code, mw_arg v, mw_arg ch) {
  const int32_t k = static_cast<int32_t>(ch);
  g_ext_calls.push_back({code, static_cast<uint32_t>(v), code == 0xc6001011 ? -1 : k});
  if (code == 0xc6001011) {
    if (g_ext_creates-- <= 0) return -1;
    g_ext_chan[g_ext_next] = ExtChan{};
    return g_ext_next++;
  }
  if (k < 0 || k >= 4) return -1;
  ExtChan& c = g_ext_chan[k];
  switch (code) {
    case 0xc6001006: c.period = static_cast<uint32_t>(v) < 500 ? 500 : static_cast<uint32_t>(v); break;
    case 0xc600100d:
      c.obj = static_cast<uint32_t>(v);
      iavobj_set_ext_use_mode(c.obj);
      break;
    case 0xc600100a:
      if (g_ext_task == 0) {
        T_CTSK t{TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(&ext_task), 60, 0x1000, nullptr};
        g_ext_task = acre_tsk(&t);
      }
      c.running = c.obj != 0;
      break;
    case 0xc600100c:
      if (c.obj != 0 && !ext_object_alive(c.obj)) ++g_ext_stopped_on_dead_object;
      c.running = false;
      break;
    case 0xc600100b: c.running = false; break;
    case 0xc6001012: c = ExtChan{}; break;
    default: break;
  }
  return 0;
}
const MW_MODULE kExtModule = {ext_init, nullptr, nullptr, nullptr, nullptr, ext_cmd, nullptr};

std::vector<uint32_t> ext_codes(int32_t ch) {
  std::vector<uint32_t> out;
  for (const ExtCall& e : g_ext_calls)
    if (e.ch == ch) out.push_back(e.code);
  return out;
}
}  // namespace

// Each extra track in use gets its EXT channel and an IAV object of its
// sizes at the movie start: the channel is set up on the object, started
// with the encoder, and the muxer writes its frames as a track of the
// movie. The stop deletes the object, stops and deletes the channel. A
// channel the module refuses, or an object that cannot be made, ends the
// extra tracks there (the movie records without them).
struct ExtCase {
  const char* name;
  int tracks, creates;
  uint32_t first_bits;     // the first track's bitstream size
  int streams;             // of the file
  int channels;            // channels created and set up
  bool pause = false;      // 2 s, a 2 s pause, 2 s more
  bool prerecord = false;  // 8 s of pre-recording (a 3 s window), then 3 s
};
class RecMovieExt : public ::testing::TestWithParam<ExtCase> {};

TEST_P(RecMovieExt, ExtraTracksRunWithTheMovie) {
  const ExtCase k = GetParam();
  g_ext_calls.clear();
  g_ext_creates = k.creates;
  g_ext_next = 0;
  g_ext_task = 0;
  g_ext_stopped_on_dead_object = 0;
  uint32_t objs[2] = {0, 0};
  int objs_alive_after = -1;
  const Recording r = record(std::string("rec_movie_ext_") + k.name, [&](Movie& s, Recording&) {
    int id = -1;
    ASSERT_EQ(mw_module_register_cell(MW_CELL_EXT, &kExtModule, &id), 0);
    for (int t = 0; t < k.tracks; ++t) {
      ASSERT_EQ(QMV_recorder_cmd(MW_REC_REGISTER_EXT, s.pipe, 0), t);
      const uint32_t per[4] = {static_cast<uint32_t>(t), 1, 500, 0x1234};
      ASSERT_EQ(QMV_recorder_cmd(MW_REC_SET_EXT_PERIOD, s.pipe, mw_arg_of(per)), 0);
    }
    if (k.first_bits != 0) rec_av_ctx(0)->ext[0].sizes[0] = k.first_bits;
    if (k.prerecord) {
      rec_av_ctx(0)->stream[0]->bitrate = 4000000;
      ASSERT_EQ(QMV_recorder_cmd(MW_REC_SET_PRERECORD_LIMIT, s.pipe, 3000), 0);
      ASSERT_EQ(to_state(s.pipe, MW_REC_TO_STATE_10), 0);
      dly_tsk(8000);
    }
    ASSERT_EQ(to_state(s.pipe, MW_REC_TO_STATE_5), 0);
    for (int t = 0; t < 2; ++t) objs[t] = rec_av_ctx(0)->ext[t].obj;
    if (k.prerecord) {
      dly_tsk(3000);
    } else if (k.pause) {
      dly_tsk(2000);
      ASSERT_EQ(QMV_recorder_cmd(MW_REC_PAUSE, s.pipe, 1), 0);
      dly_tsk(2000);
      ASSERT_EQ(QMV_recorder_cmd(MW_REC_RESUME, s.pipe, 0), 0);
      dly_tsk(2000);
    } else {
      dly_tsk(4000);
    }
    ASSERT_EQ(to_state(s.pipe, MW_REC_TO_STATE_1), 0);
    objs_alive_after = 0;
    for (uint32_t o : objs)
      if (ext_object_alive(o)) ++objs_alive_after;
    for (int t = 0; t < 2; ++t) EXPECT_EQ(rec_av_ctx(0)->ext[t].task, -1);
  });
  const std::string tail = r.log.substr(r.log.size() > 4000 ? r.log.size() - 4000 : 0);
  if (k.creates < k.tracks) {
    EXPECT_NE(r.log.find("ext track task creat fail"), std::string::npos) << tail;
  }
  if (k.first_bits != 0) {
    EXPECT_NE(r.log.find("ext track task creat iav_id fail"), std::string::npos) << tail;
    // The refused track's channel is deleted at once, and no other is made.
    EXPECT_EQ(ext_codes(0), (std::vector<uint32_t>{0xc6001012}));
    EXPECT_EQ(g_ext_next, 1);
  }
  // Every channel made is set up on its object, started with the encoder
  // (paused and started again with it), and stopped and deleted by the
  // stop.
  std::vector<uint32_t> life = {0xc6001006, 0xc600100e, 0xc6001009, 0xc6001002, 0xc600100d, 0xc6001008, 0xc600100a};
  if (k.pause) life.insert(life.end(), {0xc600100b, 0xc6001008, 0xc600100a});
  life.insert(life.end(), {0xc600100c, 0xc6001012});
  for (int ch = 0; ch < k.channels; ++ch) {
    EXPECT_EQ(ext_codes(ch), life) << "channel " << ch;
    EXPECT_NE(objs[ch], 0u);
    for (const ExtCall& e : g_ext_calls) {
      if (e.ch == ch && e.code == 0xc600100d) {
        EXPECT_EQ(e.value, objs[ch]);
      }
    }
  }
  EXPECT_EQ(objs_alive_after, 0) << "the tracks' objects go with the stop";
  EXPECT_EQ(g_ext_stopped_on_dead_object, 0) << "a channel is stopped before its object goes";
  Probe p;
  p.out = sh("ffprobe -v error -show_entries stream=codec_type,nb_frames -of csv=p=0 '" + r.file + "'", &p.rc);
  ASSERT_EQ(p.rc, 0) << p.out << tail;
  EXPECT_EQ(static_cast<int>(std::count(p.out.begin(), p.out.end(), '\n')), k.streams) << p.out;
  // An extra track holds a frame every 500 ms of the recorded video (none
  // of the pause, none of the pre-recording before the window).
  const double vdur = std::atof(
      sh("ffprobe -v error -select_streams v -show_entries stream=duration -of csv=p=0 '" + r.file + "'", &p.rc)
          .c_str());
  EXPECT_GT(vdur, 2.5);
  size_t at = 0;
  for (int i = 0; i < k.streams; ++i) {
    const size_t nl = p.out.find('\n', at);
    const std::string line = p.out.substr(at, nl - at);
    at = nl + 1;
    if (i < 2) continue;
    const double frames = std::atof(line.c_str() + line.find(',') + 1);
    EXPECT_NEAR(frames, vdur / 0.5, 2.0) << line;
  }
  // The first frame of an extra track is the one of the video's start: the
  // channel's first, or with pre-recording the first of the kept window
  // (the channel ran 11 s in all, its frame n was made at (n + 1) x 500 ms).
  if (k.streams > 2) {
    int st = 0;
    const std::string data =
        sh("ffmpeg -v error -i '" + r.file + "' -map 0:2 -c copy -f data - 2>/dev/null | head -c 10", &st);
    ASSERT_EQ(data.substr(0, 4), "GPS ") << data;
    const double first = std::atof(data.c_str() + 4);
    const double want = k.prerecord ? (11.0 - vdur) / 0.5 - 1 : 0.0;
    EXPECT_NEAR(first, want, 2.0) << "video " << vdur << " s";
  }
  int rc = 0;
  const std::string err = sh("ffmpeg -v error -xerror -i '" + r.file + "' -map 0:v -map 0:a -f null - 2>&1", &rc);
  EXPECT_EQ(rc, 0) << err;
}
INSTANTIATE_TEST_SUITE_P(Tracks, RecMovieExt,
                         ::testing::Values(ExtCase{"one", 1, 2, 0, 3, 1}, ExtCase{"two", 2, 2, 0, 4, 2},
                                           ExtCase{"channel_refused", 2, 0, 0, 2, 0},
                                           ExtCase{"second_refused", 2, 1, 0, 3, 1},
                                           ExtCase{"object_refused", 2, 2, 0x4000000, 2, 0},
                                           ExtCase{"paused", 1, 2, 0, 3, 1, true},
                                           ExtCase{"prerecord", 1, 2, 0, 3, 1, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The preview YUV processor during a recording: an enabled function is
// called once per coded picture with the encoder's picture planes (the
// addresses and pitch the DSP reports for that picture) and the preview
// size; disabled, it is not called any more; a ninth registration fails.
namespace {
struct PreviewCall {
  uint32_t y, uv, pitch, w, h;
  uint32_t enc[5];
};
std::vector<PreviewCall> g_preview_calls;
int preview_fn(photo_postproc_info_t* info) {
  PreviewCall c{info->preview_y, info->preview_uv, info->preview_pitch, info->preview_w, info->preview_h, {}};
  iav_get_enc_info(c.enc);
  g_preview_calls.push_back(c);
  return 0;
}
const preview_proc_impl_t kPreviewFn = {preview_fn};
}  // namespace

TEST(RecMovie, PreviewProcessorSeesEveryCodedPictureWhileEnabled) {
  g_preview_calls.clear();
  size_t calls_on = 0, calls_off = 0, calls_later = 0, coded_on = 0;
  int ninth = 0, index = -1;
  const Recording r = record("rec_preview_proc", [&](Movie& s, Recording&) {
    index = QMV_recorder_cmd(MW_REC_REGISTER_PREVIEW_PROC, 0, mw_arg_of(&kPreviewFn));
    for (int i = 1; i < 8; ++i) QMV_recorder_cmd(MW_REC_REGISTER_PREVIEW_PROC, 0, mw_arg_of(&kPreviewFn));
    ninth = QMV_recorder_cmd(MW_REC_REGISTER_PREVIEW_PROC, 0, mw_arg_of(&kPreviewFn));
    ASSERT_EQ(to_state(s.pipe, MW_REC_TO_STATE_5), 0);
    const uint32_t on[2] = {static_cast<uint32_t>(index), 1};
    ASSERT_EQ(QMV_recorder_cmd(MW_REC_ENABLE_PREVIEW_PROC_FUNC, 0, mw_arg_of(on)), 0);
    dly_tsk(1100);  // the idle processor sleeps a second at a time
    const size_t calls0 = g_preview_calls.size(), coded0 = g_model->encoder().frame_log().size();
    dly_tsk(2000);
    calls_on = g_preview_calls.size() - calls0;
    coded_on = g_model->encoder().frame_log().size() - coded0;
    const uint32_t off[2] = {static_cast<uint32_t>(index), 0};
    ASSERT_EQ(QMV_recorder_cmd(MW_REC_ENABLE_PREVIEW_PROC_FUNC, 0, mw_arg_of(off)), 0);
    dly_tsk(50);
    calls_off = g_preview_calls.size();
    dly_tsk(1000);
    calls_later = g_preview_calls.size();
    ASSERT_EQ(to_state(s.pipe, MW_REC_TO_STATE_1), 0);
  });
  EXPECT_EQ(index, 0);
  EXPECT_EQ(ninth, -1);
  EXPECT_EQ(count_of(REC_ERR_RESOURCE), 1);
  EXPECT_NE(r.log.find("tsra_preview_proc_register: too many postproc functions."), std::string::npos);
  // One call per picture the DSP coded (the window's first and last may
  // fall either side of it).
  EXPECT_GE(calls_on + 1, coded_on) << r.log.substr(r.log.size() > 4000 ? r.log.size() - 4000 : 0);
  EXPECT_LE(calls_on, coded_on + 1);
  EXPECT_GT(calls_on, 40u);
  EXPECT_EQ(calls_later, calls_off) << "no calls after the function was disabled";
  for (const PreviewCall& c : g_preview_calls) {
    EXPECT_EQ(c.y, c.enc[0]);
    EXPECT_EQ(c.uv, c.enc[1]);
    EXPECT_EQ(c.pitch, c.enc[2]);
    EXPECT_NE(c.y, 0u);
    EXPECT_GE(c.pitch, 1920u);
    EXPECT_GE(c.uv, c.y + c.pitch * 1080u) << "the chroma plane follows the luma plane";
  }
}

// A picture in video during a recording: the PIV command makes one DCF JPEG
// of the picture size (exiftool validates it, djpeg decodes it and its
// thumbnail) and the movie stays whole (ffprobe, every frame decodes).
// The picture's size given as the picture size, or (as the record screen
// does) as the source size only.
class RecMoviePiv : public ::testing::TestWithParam<bool> {};

TEST_P(RecMoviePiv, PictureInVideoWritesAJpegAndTheMovieStaysValid) {
  const bool source_size = GetParam();
  for (const char* tool : {"ffprobe", "ffmpeg", "exiftool", "djpeg", "mcopy", "fsck.fat"})
    ASSERT_TRUE(have(tool)) << tool
                            << " is missing (Debian packages ffmpeg, libimage-exiftool-perl, libjpeg-turbo-progs, "
                               "mtools, dosfstools)";
  int piv = -2, busy_after = -1, refused = 0;
  std::string jpeg_name;
  const Recording r = record("rec_piv", [&](Movie& s, Recording&) {
    int exif_id = -1, algo = -1;
    ASSERT_EQ(mw_module_register_cell(MW_CELL_IMG_ALGO, &stillfake::kAlgo, &algo), 0);
    exifmux_reset();
    ASSERT_EQ(QMV_format_cmd(0xb3001001, mw_arg_of(fmt_exifmux_desc()), mw_arg_of(&exif_id)), 0);
    const char16_t jpg[5] = {u'J', u'P', u'G', 0, 0};
    const rec_file_format_req_t ff{2, static_cast<uint32_t>(exif_id), 0, jpg};
    ASSERT_EQ(QMV_recorder_cmd(MW_REC_SET_FILE_FORMAT, s.pipe, mw_arg_of(&ff)), 0);
    const uint32_t st[4] = {2, static_cast<uint32_t>(s.stream_id), 0, 0};
    ASSERT_EQ(QMV_recorder_cmd(MW_REC_SET_STREAM, s.pipe, mw_arg_of(st)), 0);
    const uint32_t size[2] = {1920, 1080};
    ASSERT_EQ(QMV_recorder_cmd(source_size ? MW_REC_SET_PIV_SRC_SIZE : MW_REC_SET_PIV_SIZE, s.pipe, mw_arg_of(size)),
              0);
    ASSERT_EQ(QMV_recorder_cmd(MW_REC_SET_PIV_ENABLE, s.pipe, 1), 0);
    refused = QMV_recorder_cmd(MW_REC_DO_PIV, s.pipe, 0);  // in preview
    ASSERT_EQ(to_state(s.pipe, MW_REC_TO_STATE_5), 0);
    dly_tsk(2000);
    piv = QMV_recorder_cmd(MW_REC_DO_PIV, s.pipe, 0);
    for (int i = 0; i < 300 && QMV_recorder_cmd(MW_REC_GET_PIV_BUSY, s.pipe, 0) != 0; ++i) dly_tsk(10);
    busy_after = QMV_recorder_cmd(MW_REC_GET_PIV_BUSY, s.pipe, 0);
    dly_tsk(2000);
    ASSERT_EQ(to_state(s.pipe, MW_REC_TO_STATE_1), 0);
    jpeg_name = dcfrig::nav(0xbc001011, 0);
  });
  EXPECT_EQ(refused, -1);
  EXPECT_NE(r.log.find("PIV only work in Mrecord"), std::string::npos);
  EXPECT_GE(piv, 0) << r.log.substr(r.log.size() > 6000 ? r.log.size() - 6000 : 0);
  EXPECT_EQ(busy_after, 0);
  // The movie took IMAG0001.
  EXPECT_EQ(jpeg_name, "D:\\DCIM\\100MEDIA\\IMAG0002.JPG")
      << r.log.substr(r.log.size() > 6000 ? r.log.size() - 6000 : 0);
  const std::string jpeg = fstest::scratch("rec_piv.jpg");
  int rc = 0;
  sh("mcopy -o -i '" + r.img + "' ::DCIM/100MEDIA/IMAG0002.JPG '" + jpeg + "' 2>&1", &rc);
  ASSERT_EQ(rc, 0);
  const std::string v = sh("exiftool -validate -warning -a '" + jpeg + "'", &rc);
  EXPECT_NE(v.find("Validate                        : OK"), std::string::npos) << v;
  EXPECT_EQ(sh("djpeg -pnm '" + jpeg + "' | head -c 20 | head -2 | tail -1", &rc), "1920 1080\n");
  // The EXIF record says the picture's size; the 160 x 120 thumbnail shows
  // the 16:9 picture at its shape, between black strips (rows 14 to 103
  // are the picture's 90).
  const std::string dims = sh("exiftool -s3 -ExifImageWidth -ExifImageHeight '" + jpeg + "'", &rc);
  EXPECT_EQ(dims, "1920\n1080\n") << dims;
  const std::string pgm = sh("exiftool -b -ThumbnailImage '" + jpeg + "' | djpeg -pnm -grayscale", &rc);
  ASSERT_EQ(pgm.substr(0, 15), "P5\n160 120\n255\n");
  auto row_range = [&](uint32_t y) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(pgm.data()) + 15 + 160 * y;
    const auto mm = std::minmax_element(p, p + 160);
    return std::pair<int, int>(*mm.first, *mm.second);
  };
  ASSERT_EQ(pgm.size(), 15u + 160 * 120);
  for (uint32_t y : {0u, 4u, 7u, 112u, 116u, 119u}) {  // blocks wholly in the strips
    const auto [lo, hi] = row_range(y);
    EXPECT_LE(hi - lo, 6) << "row " << y << " is a black strip";
    EXPECT_LE(hi, 24) << "row " << y;
  }
  const auto [lo, hi] = row_range(60);
  EXPECT_GT(hi - lo, 40) << "row 60 is the picture";
  // The movie: every frame decodes and ffprobe reads the whole length.
  const std::string err = sh("ffmpeg -v error -xerror -i '" + r.file + "' -f null - 2>&1", &rc);
  EXPECT_EQ(rc, 0) << err;
  EXPECT_EQ(err, "");
  const std::string p =
      sh("ffprobe -v error -show_entries stream=codec_name,nb_frames -of default=nw=1 '" + r.file + "'", &rc);
  EXPECT_EQ(rc, 0) << p;
  EXPECT_NE(p.find("codec_name=h264"), std::string::npos) << p;
  EXPECT_GT(field(p, "nb_frames"), 90.0) << p;
  int fs = 0;
  const std::string fsck = dcfrig::fsck(r.img, &fs);
  EXPECT_EQ(fs, 0) << fsck;
}
INSTANTIATE_TEST_SUITE_P(Sizes, RecMoviePiv, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "source_size" : "picture_size"); });

// The power goes in the middle of a recording: after power-on the record
// screen's unsaved-movie recovery rebuilds the movie from the index the
// muxer kept, a playable MP4 with the pictures written up to the index's
// last snapshot (each decoding to the picture the DSP model coded, up to
// at most 2 s before the cut), and the card passes fsck.fat -n. Before, the file's length on
// the card was only written every 64 MiB, and the recording's pictures
// stopped coming after 512 audio frames.
TEST(RecMovie, APowerCutMidRecordingIsRecoveredIntoAPlayableMovie) {
  for (const char* tool : {"ffprobe", "ffmpeg", "fsck.fat", "mcopy"})
    ASSERT_TRUE(have(tool)) << tool << " is missing (Debian packages ffmpeg, dosfstools, mtools)";
  g_index.clear();
  g_keep_index = true;
  uint64_t drops = 1;
  const Recording r = record("rec_movie_cut", [&](Movie& s, Recording& o) {
    ASSERT_EQ(to_state(s.pipe, MW_REC_TO_STATE_5), 0);
    o.started = now_ms();
    // The cut falls after the muxer's first full index buffer (1024
    // pictures).
    dly_tsk(36000);
    drops = g_model->encoder().drops();
    power_cut();
  });
  g_keep_index = false;
  EXPECT_EQ(drops, 0u) << "the mux side keeps up: no picture is dropped for a full ring";
  ASSERT_TRUE(r.cut);
  const Recovered v = recover(r);
  EXPECT_GE(v.result, 0) << v.log.substr(v.log.size() > 6000 ? v.log.size() - 6000 : 0);
  EXPECT_TRUE(v.done) << v.log.substr(v.log.size() > 6000 ? v.log.size() - 6000 : 0);
  ASSERT_TRUE(v.copied) << v.log.substr(v.log.size() > 6000 ? v.log.size() - 6000 : 0);
  Probe p;
  p.out = sh("ffprobe -v error -show_entries stream=codec_name,nb_frames,duration -of default=nw=1 '" + v.file + "'",
             &p.rc);
  ASSERT_EQ(p.rc, 0) << p.out;
  EXPECT_NE(p.out.find("codec_name=h264"), std::string::npos) << p.out;
  EXPECT_NE(p.out.find("codec_name=aac"), std::string::npos) << p.out;
  const double frames = field(p.out, "nb_frames");
  // The index goes out with its snapshot every half second of pictures,
  // audio and video together: the movie holds the pictures up to at most
  // 2 s before the cut (36 s after the start).
  EXPECT_LE(frames, 36.0 / kFrame) << p.out;
  EXPECT_GE(frames, (36.0 - 2.0) / kFrame) << p.out;
  int rc = 0;
  const std::string err = sh("ffmpeg -v error -xerror -i '" + v.file + "' -f null - 2>&1", &rc);
  EXPECT_EQ(rc, 0) << err;
  EXPECT_EQ(err, "");
  const std::vector<std::string> in_file = frame_md5s("-i '" + v.file + "'");
  const std::vector<std::string> coded = frame_md5s("-f h264 -i '" + r.dump + "'");
  ASSERT_FALSE(in_file.empty());
  ASSERT_GE(coded.size(), in_file.size());
  EXPECT_TRUE(std::equal(in_file.begin(), in_file.end(), coded.begin()));
  int fs = 0;
  const std::string fsck = dcfrig::fsck(r.img, &fs);
  EXPECT_EQ(fs, 0) << fsck;
}

// The thumbnail movie's context: made from the thumbnail-movie settings
// and the primary's movie parameters (a motion-JPEG movie "thm.avi" of
// the picture-select size at the settings' interval, no audio, one picture
// a GOP); a picture event before it is armed only prints; a stop of the
// thumbnail movie clears its quota; a picture while no movie is written
// beside it ends it (idle again, the picture no longer busy).
TEST(RecMovie, ThumbnailMovieContext) {
  uint32_t clock = 0, scale = 0, width = 0, height = 0, audio = 1, quota = 1, role = 0;
  int armed = -1, after = -1, busy = -1;
  std::string name;
  const Recording r = record("rec_movie_thm", [&](Movie& s, Recording& o) {
    o.movie = false;
    rec_av_ctx_t* c = rec_av_ctx(0);
    c->thm = rec_thm_set_t{5,
                           500,
                           static_cast<uint32_t>(s.format_id),
                           static_cast<uint32_t>(s.stream_id),
                           1,
                           {'T', 0, 'H', 0, 'M', 0, 0, 0}};
    c->pict_select[0] = 320;
    c->pict_select[1] = 240;
    ASSERT_EQ(mmgr_init_movie_thm(&c->movie[0], 0), 0);
    mmgr_ctx_t* thm = nullptr;
    for (uint32_t i = 0; i < MMGR_SLOTS; ++i)
      if (mmgr_info.slots[i].used && mmgr_info.slots[i].ctx != nullptr && mmgr_info.slots[i].ctx->role == 2)
        thm = mmgr_info.slots[i].ctx;
    ASSERT_NE(thm, nullptr);
    const auto* m = static_cast<const fmt_movie_t*>(thm->priv);
    clock = m->clock;
    scale = m->frame_tick;
    width = m->width;
    height = m->height;
    audio = m->audio_type;
    role = thm->role;
    for (uint32_t i = 0; i < FMT_MOVIE_NAME_UNITS && m->name[i] != 0; ++i) name += static_cast<char>(m->name[i]);
    mw_mmgr_post(IAV_MSG_IMAGE_READY, 1, 0);
    dly_tsk(20);
    mw_mmgr_post(RMSG_START_MOVIE, 0, 0);
    dly_tsk(20);
    armed = thm->state;
    mw_mmgr_post(RMSG_STOP_MOVIE_THM, 0, 0);
    dly_tsk(20);
    quota = rec_movie_run(thm)->frame_quota;
    c->piv_busy = 1;
    mw_mmgr_post(IAV_MSG_IMAGE_READY, 1, 0);
    dly_tsk(20);
    after = thm->state;
    busy = c->piv_busy;
  });
  EXPECT_EQ(role, 2u);
  EXPECT_EQ(name, "thm.avi");
  EXPECT_EQ(scale, 18000u);
  EXPECT_EQ(clock, 36000u) << "two pictures a second";
  EXPECT_EQ(width, 320u);
  EXPECT_EQ(height, 240u);
  EXPECT_EQ(audio, 0u);
  EXPECT_NE(r.log.find("mmgr_thm_data_ready is IDLE state, please check movie start"), std::string::npos) << r.log;
  EXPECT_EQ(armed, 1);
  EXPECT_NE(r.log.find("RMSG_STOP_MOVIE_THM "), std::string::npos);
  EXPECT_EQ(quota, 0u);
  EXPECT_NE(r.log.find("MMGR: the thumbnail movie has no movie beside it"), std::string::npos)
      << r.log.substr(r.log.size() > 3000 ? r.log.size() - 3000 : 0);
  EXPECT_EQ(after, 0);
  EXPECT_EQ(busy, 0);
}

// A movie whose interval capture is active stops its thumbnail movie with
// it: the capture record is cleared and the mux side is told to write no
// further picture into the thumbnail movie (its quota cleared).
TEST(RecMovie, TheMovieStopEndsTheIntervalCapture) {
  uint32_t active_after = 1, quota = 1;
  const Recording r = record("rec_movie_gps_stop", [&](Movie& s, Recording&) {
    rec_av_ctx_t* c = rec_av_ctx(0);
    ASSERT_EQ(to_state(s.pipe, MW_REC_TO_STATE_5), 0);
    c->thm = rec_thm_set_t{50,
                           500,
                           static_cast<uint32_t>(s.format_id),
                           static_cast<uint32_t>(s.stream_id),
                           1,
                           {'T', 0, 'H', 0, 'M', 0, 0, 0}};
    c->pict_select[0] = 320;
    c->pict_select[1] = 240;
    ASSERT_EQ(mmgr_init_movie_thm(&c->movie[0], 0), 0);
    mmgr_ctx_t* thm = nullptr;
    for (uint32_t i = 0; i < MMGR_SLOTS; ++i)
      if (mmgr_info.slots[i].used && mmgr_info.slots[i].ctx != nullptr && mmgr_info.slots[i].ctx->role == 2)
        thm = mmgr_info.slots[i].ctx;
    ASSERT_NE(thm, nullptr);
    mw_mmgr_post(RMSG_START_MOVIE, 0, 0);  // arms the idle thumbnail context only
    c->gps->w[0] = 1;
    dly_tsk(2000);
    ASSERT_EQ(to_state(s.pipe, MW_REC_TO_STATE_1), 0);
    dly_tsk(20);
    active_after = c->gps->w[0];
    quota = rec_movie_run(thm)->frame_quota;
  });
  EXPECT_EQ(active_after, 0u);
  EXPECT_NE(r.log.find("RMSG_STOP_MOVIE_THM "), std::string::npos)
      << r.log.substr(r.log.size() > 3000 ? r.log.size() - 3000 : 0);
  EXPECT_EQ(quota, 0u);
}

// A movie start the IAV layer refuses (a bits ring larger than the DSP
// memory) fails: the request is answered with an error, the pipeline stays
// in preview with the movie resource given back, no file is made, and the
// next start with a ring that fits records a playable movie.
TEST(RecMovie, ARefusedMovieStartLeavesThePipelineInPreview) {
  int refused = 0, s_after = -1, again = -1, errors = 0;
  const Recording r = record("rec_movie_refused", [&](Movie& s, Recording&) {
    rec_av_ctx_t* c = rec_av_ctx(0);
    const int e0 = count_of(REC_ERR_COMMAND);
    c->bs[0].w[0] = 0x40000000u;  // 1 GiB of bits
    refused = to_state(s.pipe, MW_REC_TO_STATE_5);
    dly_tsk(5);
    s_after = state_of(s.pipe);
    errors = count_of(REC_ERR_COMMAND) - e0;
    c->bs[0].w[0] = 0;
    again = to_state(s.pipe, MW_REC_TO_STATE_5);
    dly_tsk(2000);
    ASSERT_EQ(to_state(s.pipe, MW_REC_TO_STATE_1), 0);
  });
  EXPECT_NE(refused, 0);
  EXPECT_EQ(s_after, 1) << r.log.substr(r.log.size() > 4000 ? r.log.size() - 4000 : 0);
  EXPECT_GE(errors, 1);
  EXPECT_EQ(count_of(REC_EVT_STATE + 5), 1) << "only the second start reached the recording";
  EXPECT_EQ(again, 0) << r.log.substr(r.log.size() > 4000 ? r.log.size() - 4000 : 0);
  int rc = 0;
  const std::string err = sh("ffmpeg -v error -xerror -i '" + r.file + "' -f null - 2>&1", &rc);
  EXPECT_EQ(rc, 0) << err;
  EXPECT_EQ(static_cast<int>(dcfrig::list(r.img, "DCIM/100MEDIA").size()), 1);
}

// The PC camera's set-up sizes the rings for the time the free IAV memory
// holds at the stream's bit rate: the video and audio objects it creates
// have the reserve's sizes (the audio ring in whole frame slots). A bit
// rate the memory cannot hold for 3 s creates nothing and fails.
TEST(RecMovie, TheReserveSetUpSizesTheRingsForTheFreeMemory) {
  uint32_t vinfo[6] = {}, ainfo[6] = {};
  rec_reserve_t want{};
  int rc = -2, short_rc = 0;
  uint32_t short_obj = 1;
  const Recording r = record("rec_movie_reserve", [&](Movie&, Recording& o) {
    o.movie = false;
    rec_av_ctx_t* c = rec_av_ctx(0);
    rec_stream_cfg_t* s = c->stream[0];
    ASSERT_EQ(rec_iav_reserve_calc(mw_mpl_chk(MW_POOL_IAV), 0, c->audio->format, s->bitrate, s->N, s->rate_code, &want),
              0);
    rec_movie_req_t req{};
    req.bs[0] = &c->bs[0];
    req.bs[2] = &c->bs[1];
    const rec_conv_t conv{1, 1};
    rc = rec_iav_reserve_setup(&req, c, &conv);
    if (rc == 0) {
      iavobj_get_bits_buf_info(s->iav_obj, vinfo);
      iavobj_get_bits_buf_info(c->audio_obj, ainfo);
      aenc_ain_stop_release();
      iavobj_delete(c->audio_obj);
      iavobj_delete(s->iav_obj);
      c->audio_obj = 0;
      s->iav_obj = 0;
    }
    const uint32_t rate = s->bitrate;
    s->bitrate = 0x7ffffff0u;
    short_rc = rec_iav_reserve_setup(&req, c, &conv);
    short_obj = s->iav_obj;
    s->bitrate = rate;
  });
  ASSERT_EQ(rc, 0) << r.log.substr(r.log.size() > 3000 ? r.log.size() - 3000 : 0);
  EXPECT_GE(want.time, 30u);
  EXPECT_EQ(vinfo[0], want.video_bs);
  EXPECT_EQ(vinfo[3], want.video_desc);
  const uint32_t slot = audio_get_enc_frame_size(0x20);  // the rig records AAC
  EXPECT_EQ(ainfo[0], want.audio_bs / slot * slot);
  EXPECT_EQ(ainfo[3], want.audio_desc);
  EXPECT_NE(r.log.find("IAV Video Reserved time (100ms) = " + std::to_string(want.time)), std::string::npos);
  EXPECT_EQ(short_rc, -1);
  EXPECT_EQ(short_obj, 0u) << "nothing created";
  EXPECT_NE(r.log.find("IAV Reserved time two short"), std::string::npos);
}

// ---- still pictures of the AV pipeline ----

namespace {

// The AV pipeline's state messages from a position on.
std::vector<int> state_trace(size_t from) {
  std::vector<int> t;
  for (size_t i = from; i < g_events.size(); ++i)
    if ((g_events[i] & 0xffffff00u) == REC_EVT_STATE && (g_events[i] & 0xff) < 0x10) t.push_back(g_events[i] & 0xff);
  return t;
}

// The still set-up of a camcorder: the EXIF muxer (the screennail as the
// second image of an MP index, the maker's name in Make) for the type 2
// files, a w x h picture.
void still_setup(const Movie& s, uint32_t w = 640, uint32_t h = 480) {
  int exif_id = -1, algo = -1;
  ASSERT_EQ(mw_module_register_cell(MW_CELL_IMG_ALGO, &stillfake::kAlgo, &algo), 0);
  exifmux_reset();
  ASSERT_EQ(QMV_format_cmd(0xb3001001, mw_arg_of(fmt_exifmux_desc()), mw_arg_of(&exif_id)), 0);
  ASSERT_EQ(fmt_exifmux_func(nullptr, MW_FMT_EXIF_SET_MPF_MODE, 2), 0);
  static const char kMake[] = "Tessarine";
  const exifmux_tag_req_t make{0x10f, sizeof kMake, 0, kMake};
  ASSERT_EQ(QMV_format_cmd(MW_FMT_EXIF_SET_TAG, static_cast<mw_arg>(exif_id), mw_arg_of(&make)), 0);
  const char16_t jpg[5] = {u'J', u'P', u'G', 0, 0};
  const rec_file_format_req_t ff{2, static_cast<uint32_t>(exif_id), 0, jpg};
  ASSERT_EQ(QMV_recorder_cmd(MW_REC_SET_FILE_FORMAT, s.pipe, mw_arg_of(&ff)), 0);
  const uint32_t st[4] = {2, static_cast<uint32_t>(s.stream_id), 0, 0};
  ASSERT_EQ(QMV_recorder_cmd(MW_REC_SET_STREAM, s.pipe, mw_arg_of(st)), 0);
  // {kind, width, height, aspect word, rate byte and stream byte}
  const uint32_t out[5] = {2, w, h, 0x403, 0};
  ASSERT_EQ(QMV_recorder_cmd(MW_REC_SET_OUTPUT_SIZE, s.pipe, mw_arg_of(out)), 0);
}

// Waits (virtual time) until the capture's files are stored and the
// pipeline is back in preview, at most 20 s.
bool still_stored(uint32_t pipe, size_t from) {
  for (int i = 0; i < 2000; ++i) {
    dly_tsk(10);
    bool stored = false;
    for (size_t k = from; k < g_events.size(); ++k) stored = stored || g_events[k] == 0xba000011u;
    if (stored && state_of(pipe) == REC_PREVIEW) return true;
  }
  return false;
}

std::string copy_out(const Recording& r, const std::string& base, const std::string& as) {
  const std::string file = fstest::scratch(as + "_" + base);
  int rc = 0;
  std::remove(file.c_str());
  sh("mcopy -o -i '" + r.img + "' ::DCIM/100MEDIA/" + base + " '" + file + "' 2>&1", &rc);
  return rc == 0 ? file : std::string();
}

std::string pnm_size(const std::string& cmd) {
  int rc = 0;
  return sh(cmd + " | djpeg -pnm | head -c 20 | head -2 | tail -1", &rc);
}

std::string log_tail(const std::string& log) { return log.substr(log.size() > 8000 ? log.size() - 8000 : 0); }

const char* const kStillTools[] = {"exiftool", "djpeg", "mcopy", "mdir", "fsck.fat"};
const char* kStillPackages =
    " is missing (Debian packages libimage-exiftool-perl, libjpeg-turbo-progs, mtools, dosfstools)";

}  // namespace

// The shutter in the AV pipeline's preview (the state request for 4 with
// the direct-capture flag): one DCF JPEG through the DSP's still path and
// the AV mux handler's still paths. exiftool validates it and reads the
// maker's name and the size, the picture, its thumbnail and its screennail
// decode, the states go 4, 11, 12, 13, 14 and back to 1, the still object
// is gone and the card is clean. A picture larger than 1600 x 1080 has its
// frames reported by the raw-capture monitor.
TEST(RecAvStill, ShutterInPreviewWritesOneDcfJpeg) {
  for (const char* tool : kStillTools) ASSERT_TRUE(have(tool)) << tool << kStillPackages;
  struct Case {
    uint32_t w, h;
  };
  for (const Case k : {Case{640, 480}, Case{2048, 1536}}) {
    const std::string size = std::to_string(k.w) + " " + std::to_string(k.h);
    SCOPED_TRACE(size);
    bool stored = false;
    std::vector<int> states;
    uint32_t obj_after = 1;
    const Recording r = record("rec_av_still" + std::to_string(k.w), [&](Movie& s, Recording& o) {
      o.movie = false;
      still_setup(s, k.w, k.h);
      dly_tsk(20);
      const size_t from = g_events.size();
      ASSERT_EQ(QMV_recorder_cmd(uint32_t{MW_REC_TO_STATE_4} | REC_FLAG_STILL_DIRECT, s.pipe, 0), 0);
      stored = still_stored(s.pipe, from);
      states = state_trace(from);
      obj_after = rec_av_ctx(0)->jpeg_main->obj_id;
    });
    ASSERT_TRUE(stored) << log_tail(r.log);
    const std::vector<int> want = {4, 11, 12, 13, 14, 1};
    EXPECT_EQ(states, want) << log_tail(r.log);
    EXPECT_EQ(obj_after, 0u) << "the still object is deleted after the capture";
    int rc = 0;
    const std::string dir = sh("mdir -b -i '" + r.img + "' ::DCIM/100MEDIA 2>&1", &rc);
    EXPECT_NE(dir.find("IMAG0001.JPG"), std::string::npos) << dir;
    EXPECT_EQ(dir.find("IMAG0002"), std::string::npos) << "one picture: " << dir;
    const std::string f = copy_out(r, "IMAG0001.JPG", "rec_av_still");
    ASSERT_FALSE(f.empty()) << dir;
    const std::string v = sh("exiftool -validate -warning -a '" + f + "'", &rc);
    EXPECT_NE(v.find("Validate                        : OK"), std::string::npos) << v;
    EXPECT_EQ(sh("exiftool -s3 -Make -ImageWidth -ImageHeight '" + f + "'", &rc),
              "Tessarine\n" + std::to_string(k.w) + "\n" + std::to_string(k.h) + "\n");
    EXPECT_EQ(pnm_size("cat '" + f + "'"), size + "\n") << "the primary picture decodes";
    EXPECT_EQ(pnm_size("exiftool -b -ThumbnailImage '" + f + "'"), "160 120\n");
    EXPECT_EQ(pnm_size("exiftool -b -MPImage2:PreviewImage '" + f + "'"), "320 240\n");
    int fs = 0;
    const std::string fsck = dcfrig::fsck(r.img, &fs);
    EXPECT_EQ(fs, 0) << fsck;
    std::remove(f.c_str());
  }
}

// A burst of three from the AV pipeline's preview: three DCF JPEGs, the
// state machine passing state 4 again after each of the first two frames.
TEST(RecAvStill, BurstOfThreeWritesThreeFiles) {
  for (const char* tool : kStillTools) ASSERT_TRUE(have(tool)) << tool << kStillPackages;
  bool stored = false;
  std::vector<int> states;
  const Recording r = record("rec_av_burst", [&](Movie& s, Recording& o) {
    o.movie = false;
    still_setup(s);
    ASSERT_EQ(QMV_recorder_cmd(MW_REC_SET_CAPTURE_NUM, s.pipe, 3), 0);
    dly_tsk(20);
    const size_t from = g_events.size();
    ASSERT_EQ(QMV_recorder_cmd(uint32_t{MW_REC_TO_STATE_4} | REC_FLAG_STILL_DIRECT, s.pipe, 0), 0);
    stored = still_stored(s.pipe, from);
    states = state_trace(from);
  });
  ASSERT_TRUE(stored) << log_tail(r.log);
  const std::vector<int> want = {4, 11, 4, 11, 4, 11, 12, 13, 14, 1};
  EXPECT_EQ(states, want) << log_tail(r.log);
  for (const char* base : {"IMAG0001.JPG", "IMAG0002.JPG", "IMAG0003.JPG"}) {
    SCOPED_TRACE(base);
    const std::string f = copy_out(r, base, "rec_av_burst");
    ASSERT_FALSE(f.empty());
    int rc = 0;
    const std::string v = sh("exiftool -validate -warning -a '" + f + "'", &rc);
    EXPECT_NE(v.find("Validate                        : OK"), std::string::npos) << v;
    EXPECT_EQ(pnm_size("cat '" + f + "'"), "640 480\n");
    EXPECT_EQ(pnm_size("exiftool -b -ThumbnailImage '" + f + "'"), "160 120\n");
    std::remove(f.c_str());
  }
  int fs = 0;
  const std::string fsck = dcfrig::fsck(r.img, &fs);
  EXPECT_EQ(fs, 0) << fsck;
}

// The AV pipeline's still from memory: a snapshot function of the
// application's takes the DSP to timer mode, loads the memory source
// (MW_REC_STILLPROC_FROM_MEM_LOAD_SRC) and has it coded
// (MW_REC_STILL_FROM_MEM). One DCF JPEG that exiftool validates, whose luma
// is the picture in memory's; the states go 4, 11, 12, 13, 14, 1; outside
// timer mode the load loads nothing, and without a loaded source nothing is
// coded.
namespace {
uint32_t g_mem_pipe = 0;
int g_load_outside = -9, g_code_unloaded = -9;
int from_memory_snapshot(uint32_t, uint32_t) {
  g_load_outside = QMV_recorder_cmd(MW_REC_STILLPROC_FROM_MEM_LOAD_SRC, g_mem_pipe, 0);
  g_code_unloaded = QMV_recorder_cmd(MW_REC_STILL_FROM_MEM, g_mem_pipe, 0);
  IAV_TIMER_MODE tm{3, 1, 1, {0, 0}, 0, 0};
  if (QMV_recorder_cmd(MW_REC_TO_TIMER_MODE, 0, mw_arg_of(&tm)) < 0) return -1;
  if (QMV_recorder_cmd(MW_REC_STILLPROC_FROM_MEM_LOAD_SRC, g_mem_pipe, 0) != 0) return -1;
  return QMV_recorder_cmd(MW_REC_STILL_FROM_MEM, g_mem_pipe, 0);
}
}  // namespace

TEST(RecAvStill, PictureFromMemoryIsWrittenAsItsJpeg) {
  for (const char* tool : kStillTools) ASSERT_TRUE(have(tool)) << tool << kStillPackages;
  stillsrc::g_422 = false;
  stillsrc::g_loads.clear();
  bool stored = false;
  std::vector<int> states;
  const Recording r = record("rec_av_mem", [&](Movie& s, Recording& o) {
    o.movie = false;
    still_setup(s);
    g_mem_pipe = s.pipe;
    rec_still_src_req_t q{};
    q.load = stillsrc::load;
    q.size = stillsrc::size();
    q.pitch = q.chroma_pitch = stillsrc::kW;
    q.height = stillsrc::kH;
    q.width = stillsrc::kW;
    ASSERT_EQ(QMV_recorder_cmd(MW_REC_SET_STILL_SRC, s.pipe, mw_arg_of(&q)), 0);
    ASSERT_EQ(
        QMV_recorder_cmd(MW_REC_SET_SNAPSHOT_FUNC, s.pipe, mw_arg_of(reinterpret_cast<void*>(&from_memory_snapshot))),
        0);
    dly_tsk(20);
    const size_t from = g_events.size();
    ASSERT_EQ(QMV_recorder_cmd(uint32_t{MW_REC_TO_STATE_4} | REC_FLAG_STILL_DIRECT, s.pipe, 0), 0);
    stored = still_stored(s.pipe, from);
    states = state_trace(from);
    QMV_recorder_cmd(MW_REC_SET_SNAPSHOT_FUNC, s.pipe, 0);
  });
  ASSERT_TRUE(stored) << log_tail(r.log);
  EXPECT_EQ(states, (std::vector<int>{4, 11, 12, 13, 14, 1})) << log_tail(r.log);
  EXPECT_EQ(g_load_outside, 0);
  EXPECT_NE(r.log.find("MW_REC_STILLPROC_FROM_MEM_LOAD_SRC: Not in timer mode"), std::string::npos);
  EXPECT_EQ(g_code_unloaded, -1);
  ASSERT_EQ(stillsrc::g_loads.size(), 1u);
  EXPECT_EQ(stillsrc::g_loads[0].second, stillsrc::size());
  const std::string f = copy_out(r, "IMAG0001.JPG", "rec_av_mem");
  ASSERT_FALSE(f.empty());
  int rc = 0;
  const std::string v = sh("exiftool -validate -warning -a '" + f + "'", &rc);
  EXPECT_NE(v.find("Validate                        : OK"), std::string::npos) << v;
  EXPECT_EQ(pnm_size("exiftool -b -ThumbnailImage '" + f + "'"), "160 120\n");
  const int err = stillsrc::luma_error(f);
  EXPECT_GE(err, 0) << "the primary decodes to 640 x 480";
  EXPECT_LE(err, 3) << "luma steps off the picture in memory";
  int fs = 0;
  const std::string fsck = dcfrig::fsck(r.img, &fs);
  EXPECT_EQ(fs, 0) << fsck;
  std::remove(f.c_str());
}

// No card, or a card without room for the picture: the shutter is refused
// before anything is exposed, the application hears the storage is full,
// the pipeline stays in preview and a later shutter (with a card) works;
// nothing is written and the card stays clean.
TEST(RecAvStill, NoCardOrAFullCardRefusesTheShutter) {
  for (const char* tool : kStillTools) ASSERT_TRUE(have(tool)) << tool << kStillPackages;
  struct Case {
    const char* name;
    bool no_card;
  };
  for (const Case k : {Case{"full", false}, Case{"none", true}}) {
    SCOPED_TRACE(k.name);
    // 34 MiB of card with 32 MiB of it taken by one file.
    g_card_files.clear();
    if (!k.no_card) g_card_files.push_back({"FILLER.BIN", 32u << 20});
    g_card_mib = k.no_card ? 0 : 34;
    int state = -1, full = 0, started = 0;
    bool stored = false;
    const Recording r = record(std::string("rec_av_refused_") + k.name, [&](Movie& s, Recording& o) {
      o.movie = false;
      still_setup(s);
      int drive = -1;
      if (k.no_card) {
        drive = mw_get_root();
        const int none = -1;
        mw_set_root_index(&none);
      }
      dly_tsk(20);
      const size_t from = g_events.size();
      ASSERT_EQ(QMV_recorder_cmd(uint32_t{MW_REC_TO_STATE_4} | REC_FLAG_STILL_DIRECT, s.pipe, 0), 0);
      dly_tsk(200);
      state = state_of(s.pipe);
      for (size_t i = from; i < g_events.size(); ++i) {
        full += g_events[i] == REC_EVT_NO_SPACE;
        started += g_events[i] == 0xba000012u;
      }
      if (k.no_card) {
        // The card comes: the next shutter takes the picture.
        mw_set_root_index(&drive);
        const size_t again = g_events.size();
        ASSERT_EQ(QMV_recorder_cmd(uint32_t{MW_REC_TO_STATE_4} | REC_FLAG_STILL_DIRECT, s.pipe, 0), 0);
        stored = still_stored(s.pipe, again);
      }
    });
    g_card_files.clear();
    g_card_mib = 0;
    EXPECT_EQ(state, REC_PREVIEW) << log_tail(r.log);
    EXPECT_EQ(full, 1);
    EXPECT_EQ(started, 0) << "nothing was exposed";
    EXPECT_NE(r.log.find(k.no_card ? "no card for the still capture" : "not enough room for the still"),
              std::string::npos);
    int rc = 0;
    const std::string dir = sh("mdir -b -i '" + r.img + "' ::DCIM/100MEDIA 2>&1", &rc);
    if (k.no_card) {
      EXPECT_TRUE(stored) << log_tail(r.log);
      EXPECT_NE(dir.find("IMAG0001.JPG"), std::string::npos) << dir;
    } else {
      EXPECT_EQ(dir.find(".JPG"), std::string::npos) << dir;
    }
    int fs = 0;
    const std::string fsck = dcfrig::fsck(r.img, &fs);
    EXPECT_EQ(fs, 0) << fsck;
  }
}

// A YUV-source preview asks the YUV image manager for the current input
// mode first. A manager that refuses it leaves the pipeline in error
// (state 8), told once as 0xba000008 and never as a preview; one that
// takes it gives the preview (0 also marks the audio configuration's mode
// byte 2, another answer 0). From the error the preview comes back.
namespace {
int g_yuv_answer = 0;
std::vector<uint32_t> g_yuv_modes;
int yuv_init() { return 0; }
int yuv_cmd(uint32_t code, mw_arg a, mw_arg) {
  if (code != 0xb600101a) return 0;
  g_yuv_modes.push_back(a != 0 ? mw_ptr<const uint32_t>(a)[0] : 0u);
  return g_yuv_answer;
}
const MW_MODULE kYuvManager = {yuv_init, nullptr, nullptr, nullptr, nullptr, yuv_cmd, nullptr};
}  // namespace

TEST(RecMovie, AYuvSourceThatRefusesItsModeLeavesThePipelineInError) {
  struct Case {
    const char* what;
    int answer;
    int state, errors_told, previews_told;
    uint8_t audio_mode;
  };
  const Case cases[] = {
      {"refused", -1, REC_ERROR, 1, 0, 0xee},
      {"taken", 0, REC_PREVIEW, 0, 1, 2},
      {"taken, another answer", 1, REC_PREVIEW, 0, 1, 0},
  };
  struct Seen {
    int state = -1, errors = -1, previews = -1, back = -1;
    uint8_t audio_mode = 0xee;
    std::vector<uint32_t> modes;
  };
  std::vector<Seen> seen(std::size(cases));
  const Recording r = record("rec_av_yuv", [&](Movie& s, Recording& o) {
    o.movie = false;
    int id = -1;
    ASSERT_EQ(mw_module_register_cell(MW_CELL_YUV_IMG, &kYuvManager, &id), 0);
    const uint32_t mode = rec_module.vin_mode;
    for (size_t i = 0; i < std::size(cases); ++i) {
      to_state(s.pipe, MW_REC_TO_STATE_0);
      rec_module.vin_source = 1;
      rec_module.vin_mode = 101;
      g_yuv_answer = cases[i].answer;
      g_yuv_modes.clear();
      rec_av_ctx(0)->audio->mode = 0xee;
      const size_t from = g_events.size();
      to_state(s.pipe, MW_REC_TO_STATE_1);
      dly_tsk(5);
      seen[i].state = state_of(s.pipe);
      seen[i].errors = static_cast<int>(std::count(g_events.begin() + from, g_events.end(), REC_EVT_STATE + 8));
      seen[i].previews = static_cast<int>(std::count(g_events.begin() + from, g_events.end(), REC_EVT_STATE + 1));
      seen[i].audio_mode = rec_av_ctx(0)->audio->mode;
      seen[i].modes = g_yuv_modes;
      rec_module.vin_source = 2;
      rec_module.vin_mode = mode;
      if (seen[i].state == REC_ERROR) to_state(s.pipe, MW_REC_TO_STATE_1);
      seen[i].back = state_of(s.pipe);
    }
  });
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(seen[i].state, cases[i].state) << log_tail(r.log);
    EXPECT_EQ(seen[i].errors, cases[i].errors_told);
    EXPECT_EQ(seen[i].previews, cases[i].previews_told);
    EXPECT_EQ(seen[i].audio_mode, cases[i].audio_mode);
    EXPECT_EQ(seen[i].modes, std::vector<uint32_t>{101}) << "the current input mode, asked once";
    EXPECT_EQ(seen[i].back, REC_PREVIEW);
  }
  EXPECT_NE(r.log.find("REC_state: the YUV input does not take mode 101 (-1)"), std::string::npos);
}

// A YUV post-process of the AV pipeline's still runs once at the third
// stage on the capture's three pictures: the main picture, the preview and
// the thumbnail, each with the planes the DSP reports for it at that time
// and the size the capture gave it.
namespace {
struct YuvSeen {
  photo_postproc_info_t info{};
  uint32_t enc[5]{}, pic[5]{}, thumb[3]{};
};
std::vector<YuvSeen> g_yuv_seen;
int yuv_postproc(photo_postproc_info_t* info) {
  YuvSeen s;
  s.info = *info;
  iav_get_enc_info(s.enc);
  iav_get_enc_pic_info(s.pic);
  iav_get_thumb_info(s.thumb);
  g_yuv_seen.push_back(s);
  return 0;
}
const photo_postproc_impl_t kYuvPostproc = {yuv_postproc};
}  // namespace

TEST(RecAvStill, AYuvPostprocessSeesTheCapturesThreePictures) {
  for (const char* tool : kStillTools) ASSERT_TRUE(have(tool)) << tool << kStillPackages;
  g_yuv_seen.clear();
  bool stored = false;
  std::vector<int> states;
  dsp_still_capture_rec cap{};
  const Recording r = record("rec_av_yuv_pp", [&](Movie& s, Recording& o) {
    o.movie = false;
    still_setup(s, 1280, 720);
    const int id = QMV_recorder_cmd(mw_postproc_register, s.pipe, mw_arg_of(&kYuvPostproc));
    ASSERT_GE(id, 0);
    const uint32_t on[3] = {static_cast<uint32_t>(id), 1, 0};
    ASSERT_EQ(QMV_recorder_cmd(MW_REC_ENABLE_POSTPROC_FUNC, s.pipe, mw_arg_of(on)), 0);
    dly_tsk(20);
    const size_t from = g_events.size();
    ASSERT_EQ(QMV_recorder_cmd(uint32_t{MW_REC_TO_STATE_4} | REC_FLAG_STILL_DIRECT, s.pipe, 0), 0);
    stored = still_stored(s.pipe, from);
    states = state_trace(from);
    cap = *rec_av_ctx(0)->capture;
    const uint32_t off[3] = {static_cast<uint32_t>(id), 0, 0};
    QMV_recorder_cmd(MW_REC_ENABLE_POSTPROC_FUNC, s.pipe, mw_arg_of(off));
  });
  ASSERT_TRUE(stored) << log_tail(r.log);
  EXPECT_EQ(states, (std::vector<int>{4, 11, 12, 13, 14, 1})) << log_tail(r.log);
  ASSERT_EQ(g_yuv_seen.size(), 1u) << log_tail(r.log);
  const YuvSeen& y = g_yuv_seen[0];
  struct Picture {
    const char* what;
    uint32_t y, uv, pitch, w, h;
    uint32_t dsp_y, dsp_uv, dsp_pitch, cap_w, cap_h;
  };
  const Picture pics[] = {
      {"main", y.info.main_y, y.info.main_uv, y.info.main_pitch, y.info.main_w, y.info.main_h, y.enc[0], y.enc[1],
       y.enc[2], 1280, 720},
      {"preview", y.info.preview_y, y.info.preview_uv, y.info.preview_pitch, y.info.preview_w, y.info.preview_h,
       y.pic[0], y.pic[1], y.pic[2], cap.preview_w, cap.preview_h},
      {"thumbnail", y.info.thumb_y, y.info.thumb_uv, y.info.thumb_pitch, y.info.thumb_w, y.info.thumb_h, y.thumb[0],
       y.thumb[1], y.thumb[2], 160, 120},
  };
  for (const Picture& p : pics) {
    SCOPED_TRACE(p.what);
    EXPECT_EQ(p.y, p.dsp_y);
    EXPECT_EQ(p.uv, p.dsp_uv);
    EXPECT_EQ(p.pitch, p.dsp_pitch);
    EXPECT_EQ(p.w, p.cap_w);
    EXPECT_EQ(p.h, p.cap_h);
    EXPECT_NE(p.w, 0u);
  }
}

// The still end without a preview (the second still preview stage left to
// preview with the mux option byte 1, its still modes no longer set, as
// after a capture): the finishing is told (0xba000015), the DSP is in timer
// mode, the still object is gone and the preview is told once, quiet
// request or not; without the mux option the stage only goes back to the
// video modes.
TEST(RecAvStill, TheStillEndWithoutAPreview) {
  struct Case {
    const char* what;
    uint8_t mux_option;
    uint32_t flags;
    int finished, previews;
  };
  const Case cases[] = {
      {"quiet request", 1, REC_FLAG_QUIET, 1, 1},
      {"plain request", 1, 0, 1, 1},
      {"no mux option", 0, 0, 0, 1},
  };
  struct Seen {
    int state3 = -1, state = -1, finished = -1, previews = -1;
    uint32_t obj = 1;
    uint16_t enc_state = 0;
  };
  std::vector<Seen> seen(std::size(cases));
  const Recording r = record("rec_av_quiet_end", [&](Movie& s, Recording& o) {
    o.movie = false;
    still_setup(s);
    rec_av_ctx_t* c = rec_av_ctx(0);
    for (size_t i = 0; i < std::size(cases); ++i) {
      ASSERT_EQ(to_state(s.pipe, MW_REC_TO_STATE_2), 0);
      rec_stm_post(REC_STM_STILL_PREVIEW, 0, 0);  // the image pipeline's still 3A is done
      dly_tsk(50);
      seen[i].state3 = state_of(s.pipe);
      ASSERT_EQ(QMV_recorder_cmd(MW_REC_SET_MUX_OPTION, s.pipe, cases[i].mux_option), 0);
      c->still_mark = 0;
      c->jpeg_main->obj_id = iavobj_create(0x10000, 0x400);
      const uint32_t obj = c->jpeg_main->obj_id;
      const size_t from = g_events.size();
      to_state(s.pipe, uint32_t{MW_REC_TO_STATE_1} | cases[i].flags);
      dly_tsk(5);
      seen[i].state = state_of(s.pipe);
      seen[i].finished = static_cast<int>(std::count(g_events.begin() + from, g_events.end(), 0xba000015u));
      seen[i].previews = static_cast<int>(std::count(g_events.begin() + from, g_events.end(), REC_EVT_STATE + 1));
      seen[i].obj = c->jpeg_main->obj_id;
      seen[i].enc_state = iav_get_enc_state();
      if (c->jpeg_main->obj_id != 0) {
        iavobj_delete(obj);
        c->jpeg_main->obj_id = 0;
      }
    }
  });
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(seen[i].state3, 3) << log_tail(r.log);
    EXPECT_EQ(seen[i].state, REC_PREVIEW);
    EXPECT_EQ(seen[i].finished, cases[i].finished);
    EXPECT_EQ(seen[i].previews, cases[i].previews);
    if (cases[i].mux_option == 1) {
      EXPECT_EQ(seen[i].obj, 0u) << "the still object is deleted";
      EXPECT_EQ(seen[i].enc_state, TIMER_MODE);
    } else {
      EXPECT_NE(seen[i].obj, 0u);
    }
  }
}
