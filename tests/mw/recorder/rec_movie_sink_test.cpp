// Movie recordings written as the camcorder writes them: the movie through
// the asynchronous stream (an instance bound to the movie across its
// files, its buffers and sync sizes set for the recording), the index
// through the file stream. A plain recording, an automatic split at the
// size limit, a pause that ends the file (the resume goes on in the
// recording's next file), and a muxer that writes a companion file. The
// files are read with mtools, ffprobe, ffmpeg and fsck.fat.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kernel.h"
#include "src/fio/scardmgr.h"
#include "src/iav/iavobj.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/formats/iso/fmt_movie.h"
#include "src/mw/formats/iso/isomux.h"
#include "src/mw/formats/mw_format.h"
#include "src/mw/recorder/av/rec_av.h"
#include "src/mw/recorder/av/rec_movie.h"
#include "src/mw/recorder/core/rec_code.h"
#include "src/mw/recorder/core/rec_mmgr.h"
#include "src/mw/streams/mw_stream.h"
#include "src/mw/streams/str_aio.h"
#include "tests/fio/fs_tool.h"
#include "tests/mw/dmf/dcf_rig.h"
#include "tests/mw/recorder/rec_movie_rig.h"

using namespace movrig;

namespace {

// The MP4 muxer, answering that it writes a companion file beside the movie.
FMT_DESC g_companion_mux;
int companion_func(FMT_CONTEXT* h, uint32_t code, mw_arg param) {
  if (h == nullptr && code == MW_FMT_COMPANION) return 0;
  return fmt_mp4mux_desc()->func(h, code, param);
}
const FMT_DESC* companion_mux() {
  g_companion_mux = *fmt_mp4mux_desc();
  g_companion_mux.func = companion_func;
  return &g_companion_mux;
}

// The primary movie's record while it records.
fmt_movie_t* primary_movie() {
  const rec_av_ctx_t* c = rec_av_ctx(0);
  if (c == nullptr || c->movie[0].slot < 0 || mmgr_info.slots == nullptr) return nullptr;
  const mmgr_ctx_t* ctx = mmgr_info.slots[c->movie[0].slot].ctx;
  return ctx != nullptr ? static_cast<fmt_movie_t*>(ctx->priv) : nullptr;
}

// What the sink stream's instance of the movie holds while it records.
struct SinkSeen {
  bool aio = false;
  const void* inst = nullptr;
  uint32_t buf = 0, banks = 0, sync_bytes = 0, sync_units = 0;
};
SinkSeen sink_seen() {
  SinkSeen s;
  fmt_movie_t* m = primary_movie();
  if (m == nullptr || m->sink == nullptr || m->p_sink != str_aio_desc()) return s;
  s.aio = true;
  s.inst = m->sink->inst;
  mw_arg v = 0;
  if (m->p_sink->get(m->sink, MW_STREAM_AIO_INFO_BUF_SIZE, &v) == 0) s.buf = uint32_t(v);
  if (m->p_sink->get(m->sink, MW_STREAM_AIO_INFO_BANK_NUM, &v) == 0) s.banks = uint32_t(v);
  if (m->p_sink->get(m->sink, MW_STREAM_AIO_SYNC_BYTES, &v) == 0) s.sync_bytes = uint32_t(v);
  if (m->p_sink->get(m->sink, MW_STREAM_AIO_SYNC_UNITS, &v) == 0) s.sync_units = uint32_t(v);
  return s;
}

// After the recording the movie's instance of the asynchronous stream is
// free again: a new context binds the first free instance, which was the
// movie's.
bool movie_instance_free(const void* movie_inst) {
  STREAM_CONTEXT* h = stream_context_get();
  if (h == nullptr) return false;
  bool same = false;
  if (str_aio_desc()->func(MW_STREAM_REG_PRIVATE_CTX, mw_arg_of(h), 0) == 0 && h->inst != nullptr) {
    same = h->inst == movie_inst;
    str_aio_desc()->func(MW_STREAM_UNREG_PRIVATE_CTX, mw_arg_of(h), 0);
  }
  stream_context_release(h);
  return same;
}

struct SinkCase {
  const char* name;
  uint32_t split_mode;  // 2: automatic split at a 6 MiB limit
  bool pause_new_file;  // pause after 3 s, resume 2 s later, with a new file on pause
  bool companion;       // the muxer writes a companion file
  int files;
  double seconds;  // recorded (without the pause)
};

const SinkCase kCases[] = {
    {"one_file", 0, false, false, 1, 6.0},
    {"automatic_split", 2, false, false, 2, 10.0},
    {"new_file_on_pause", 0, true, false, 2, 6.0},
    {"companion_file", 0, false, true, 1, 4.0},
};

class RecMovieSink : public ::testing::TestWithParam<SinkCase> {};

TEST_P(RecMovieSink, FilesThroughTheAsynchronousStream) {
  const SinkCase k = GetParam();
  for (const char* tool : {"ffprobe", "ffmpeg", "fsck.fat", "mcopy"})
    ASSERT_TRUE(have(tool)) << tool << " is missing (Debian packages ffmpeg, dosfstools, mtools)";
  g_sink_aio = true;
  SinkSeen seen;
  int fsi_after = -9;
  bool free_instance = false;
  int paused = -9, resumed = -9;
  const std::string tag = std::string("rec_sink_") + k.name;
  const Recording r = record(
      tag,
      [&](Movie& s, Recording& o) {
        o.movie = false;  // the files are read below
        if (k.split_mode != 0) {
          ASSERT_EQ(QMV_recorder_cmd(MW_REC_SET_STREAM_LIMIT_B, s.pipe, 6), 0);
          ASSERT_EQ(QMV_recorder_cmd(MW_REC_SET_STREAM_LIMIT_A, s.pipe, k.split_mode), 0);
        }
        rec_av_ctx(0)->new_file_on_pause = k.pause_new_file ? 1 : 0;
        ASSERT_EQ(to_state(s.pipe, MW_REC_TO_STATE_5), 0);
        dly_tsk(1000);
        seen = sink_seen();
        if (k.pause_new_file) {
          dly_tsk(2000);
          paused = QMV_recorder_cmd(MW_REC_PAUSE, s.pipe, 1);
          dly_tsk(2000);
          resumed = QMV_recorder_cmd(MW_REC_RESUME, s.pipe, 0);
          dly_tsk(3000);
        } else {
          dly_tsk(static_cast<uint32_t>(k.seconds * 1000) - 1000);
        }
        if (state_of(s.pipe) == 5) {
          ASSERT_EQ(to_state(s.pipe, MW_REC_TO_STATE_1), 0);
        }
        dly_tsk(50);
        fsi_after = scardmgr_fsi_cache_status(mw_get_root());
        free_instance = movie_instance_free(seen.inst);
      },
      k.companion ? companion_mux() : nullptr);
  g_sink_aio = false;
  const std::string tail = r.log.substr(r.log.size() > 6000 ? r.log.size() - 6000 : 0);
  // The sink's instance had the recording's buffers and its sync sizes; it is
  // unbound at the end; the card's free-cluster cache is as before.
  EXPECT_TRUE(seen.aio) << tail;
  EXPECT_EQ(seen.buf, 0x80000u);
  EXPECT_EQ(seen.banks, 4u);
  // Synced every 256 KiB (an accident loses no more), not every 64 MiB.
  EXPECT_EQ(seen.sync_bytes, 0x40000u);
  EXPECT_EQ(seen.sync_units, 0x1e00u);
  EXPECT_TRUE(free_instance) << "the movie's instance stayed bound";
  EXPECT_LE(fsi_after, 0) << "the free-cluster cache stayed on";
  if (k.pause_new_file) {
    EXPECT_EQ(paused, 0) << tail;
    EXPECT_EQ(resumed, 0) << tail;
  }
  const std::vector<std::string> names = dcfrig::list(r.img, "DCIM/100MEDIA");
  ASSERT_EQ(static_cast<int>(names.size()), k.files) << tail;
  ASSERT_EQ(static_cast<int>(g_plist.size()), k.files) << tail;
  double total = 0;
  for (int f = 0; f < k.files; ++f) {
    SCOPED_TRACE(names[f]);
    const std::string one = fstest::scratch(tag + "_" + std::to_string(f) + ".mp4");
    int st = 0;
    sh("mcopy -o -i '" + r.img + "' ::DCIM/100MEDIA/" + names[f] + " '" + one + "' 2>&1", &st);
    ASSERT_EQ(st, 0);
    Probe p;
    p.out =
        sh("ffprobe -v error -show_entries stream=codec_name:format=duration -of default=nw=1 '" + one + "'", &p.rc);
    ASSERT_EQ(p.rc, 0) << p.out;
    EXPECT_NE(p.out.find("codec_name=h264"), std::string::npos) << p.out;
    EXPECT_NE(p.out.find("codec_name=aac"), std::string::npos) << p.out;
    total += field(p.out, "duration");
    const std::string types =
        sh("ffprobe -v error -select_streams v -show_entries frame=pict_type,key_frame -of csv=p=0 '" + one + "'", &st);
    EXPECT_EQ(types.substr(0, 3), "1,I");
    // The file's own time line starts at its first picture.
    const std::vector<double> pts = video_pts(one);
    ASSERT_FALSE(pts.empty());
    EXPECT_LT(*std::min_element(pts.begin(), pts.end()), 4 * kFrame);
    int rc = 0;
    const std::string err = sh("ffmpeg -v error -xerror -i '" + one + "' -f null - 2>&1", &rc);
    EXPECT_EQ(rc, 0) << err;
    EXPECT_EQ(err, "");
    // The first file of the recording, then its next files.
    EXPECT_EQ(g_plist[f].kind, f == 0 ? 1u : 6u);
    EXPECT_EQ(g_plist[f].first, f == 0 ? 1u : 0u);
    EXPECT_NE(g_plist[f].name.find(names[f]), std::string::npos) << g_plist[f].name;
    std::remove(one.c_str());
  }
  // The files hold the recording (without the pause), within a GOP each.
  EXPECT_NEAR(total, k.seconds, 2 * kGop * kFrame * k.files) << tail;
  if (k.companion) {
    EXPECT_NE(r.log.find("MMGR: companion D:\\DCIM\\100MEDIA\\IMAG0001.IFO"), std::string::npos) << tail;
  } else {
    EXPECT_EQ(r.log.find("MMGR: companion"), std::string::npos);
  }
  int fs = 0;
  const std::string fsck = dcfrig::fsck(r.img, &fs);
  EXPECT_EQ(fs, 0) << fsck;
  std::remove(r.img.c_str());
}

INSTANTIATE_TEST_SUITE_P(Recordings, RecMovieSink, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
