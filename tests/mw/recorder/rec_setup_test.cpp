// Movie set-up computations and the AV kind's parameter commands, each
// table checked against a calculation of its own in the test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/base/byteorder.h"
#include "src/iav/iav_cmd.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/formats/mw_format.h"
#include "src/mw/recorder/av/rec_setup.h"
#include "src/mw/recorder/photo/rec_pbcap.h"
#include "src/mw/recorder/photo/rec_photo.h"
#include "src/mw/recorder/av/rec_sound.h"
#include "tests/mw/recorder/rec_rig.h"

using namespace recrig;

namespace {

// An AV pipeline (kind index 0, pipeline 1) and its context.
rec_av_ctx_t* av_pipe() {
  uint32_t index = 9;
  EXPECT_EQ(rec_module_cmd(MW_REC_REGISTER_IMPL, mw_arg_of(&rec_av_impl), mw_arg_of(&index)), 0);
  EXPECT_EQ(create_pipe(0), 1);
  return rec_av_ctx(0);
}

int cmd(uint32_t code, mw_arg p) { return rec_module_cmd(code, 1, p); }

// Formats that take MOV, MP4 or MTS names only.
enum Kind { KIND_MOV, KIND_MP4, KIND_MTS };
template <Kind K>
int probe(FMT_CONTEXT*, uint32_t code, mw_arg arg) {
  if (code != MW_FMT_CHECK_EXT) return -1;
  const char16_t* n = mw_ptr<const char16_t>(arg);
  std::u16string s(n);
  const std::u16string want = K == KIND_MOV ? u".MOV" : K == KIND_MP4 ? u".MP4" : u".MTS";
  return s.size() >= 4 && s.compare(s.size() - 4, 4, want) == 0 ? 1 : -1;
}
int ok() { return 0; }
const FMT_DESC kMov = {ok, ok, ok, nullptr, nullptr, probe<KIND_MOV>, ok, nullptr, nullptr, nullptr};
const FMT_DESC kMp4 = {ok, ok, ok, nullptr, nullptr, probe<KIND_MP4>, ok, nullptr, nullptr, nullptr};
const FMT_DESC kMts = {ok, ok, ok, nullptr, nullptr, probe<KIND_MTS>, ok, nullptr, nullptr, nullptr};

// The DSP's command queue over DRAM, its gate open: the blocks the
// recorder sends are read back from it. refuse() takes the queue away, so
// that every block is refused as before the DSP is set up.
struct DspQueue {
  static constexpr uint32_t kBuf = 0xc6000000u;
  DspQueue() {
    iav_cmd_reset();
    std::memset(dram_ptr(kBuf), 0, IAV_CMD_BUF_SIZE);
    EXPECT_EQ(iav_cmd_init(dram_ptr(kBuf), 0, 0, nullptr), 0);
    iav_cmd_enable();
  }
  ~DspQueue() { iav_cmd_reset(); }
  DspQueue(const DspQueue&) = delete;
  DspQueue& operator=(const DspQueue&) = delete;
  uint32_t count() const { return load_le32(static_cast<const uint8_t*>(dram_ptr(kBuf)) + 4); }
  const uint8_t* block(unsigned k) const { return static_cast<const uint8_t*>(dram_ptr(kBuf + 8 + 128 * k)); }
  void refuse() { iav_cmd_reset(); }
};

double fps_of(uint32_t code) { return code <= 1 ? 30000.0 / 1001 : code <= 3 ? 60000.0 / 1001 : code; }

}  // namespace

// Rate and scale of every frame-rate code, with the frame duration and the
// audio values of every audio format.
TEST(RecSetup, RateScaleAndAudioValuesOfEveryCase) {
  run([&] {
    rec_av_ctx_t* c = av_pipe();
    int mov = -1, mp4 = -1;
    ASSERT_EQ(QMV_format_cmd(0xb3001001, mw_arg_of(&kMov), mw_arg_of(&mov)), 0);
    ASSERT_EQ(QMV_format_cmd(0xb3001001, mw_arg_of(&kMp4), mw_arg_of(&mp4)), 0);
    c->preview->enc_w = 1440;
    c->preview->enc_h = 1088;
    c->audio_obj = 7;
    c->stream[0]->iav_obj = 3;
    for (uint32_t code : {0u, 1u, 2u, 3u, 24u, 25u, 30u, 50u, 60u, 100u, 120u, 180u, 200u, 240u, 300u}) {
      for (uint8_t scan : {1, 2}) {
        c->stream[0]->rate_code = static_cast<uint16_t>(code);
        c->stream[0]->scan = scan;
        c->movie[0].format_id = static_cast<uint32_t>(mov);
        ASSERT_EQ(rec_movie_setup(0xff, 0x48323634, c, nullptr, 0), 0);
        const mmgr_movie_par_t& m = c->movie[0];
        const double fps = fps_of(code);
        EXPECT_NEAR(static_cast<double>(m.rate) / m.scale, fps, 1e-9) << code;
        EXPECT_NEAR(m.dsp_vdelta, 90000.0 / fps, 1e-6) << code;
        EXPECT_EQ(m.mode, scan);
        EXPECT_EQ(m.width, 1440u);
        EXPECT_EQ(m.height, 1080u) << "1088 lines are muxed as 1080";
        EXPECT_EQ(m.video_obj, 3u);
        EXPECT_EQ(m.M, 3);
        EXPECT_EQ(m.N, 15);
        EXPECT_EQ(m.idr_interval, 4u);
      }
    }
    // The conversion record scales the tick: 24 frames shown at 30.
    c->stream[0]->rate_code = 30;
    const rec_conv_t conv{5, 4};
    ASSERT_EQ(rec_movie_setup(0xff, 0x48323634, c, &conv, 0), 0);
    EXPECT_EQ(c->movie[0].scale, 6000u * 5 / 4);
    struct Audio {
      uint8_t format;
      uint32_t spf, rate;
      bool mono;
    };
    const Audio audio[] = {{0x00, 1024, 48000, false}, {0x21, 1024, 24000, false}, {0x22, 1024, 24000, true},
                           {0x50, 1536, 48000, false}, {0x60, 2041, 48000, false}, {0x70, 240, 48000, false},
                           {0x20, 1024, 48000, false}};
    c->audio->chmode = 2;  // stereo
    for (const Audio& a : audio) {
      c->audio->format = a.format;
      c->audio->rate = 48000;
      const uint32_t type = rec_audio_type_of(a.format);
      ASSERT_EQ(rec_movie_setup(type, 0x48323634, c, nullptr, 0), 0) << int(a.format);
      const mmgr_movie_par_t& m = c->movie[0];
      EXPECT_EQ(m.audio_spf, a.spf) << int(a.format);
      EXPECT_EQ(m.audio_rate, a.rate) << int(a.format);
      EXPECT_EQ(m.audio_channels, a.mono ? 1u : 2u) << int(a.format);
      EXPECT_EQ(m.audio_obj, 7u);
      EXPECT_EQ(m.audio_type, a.format == 0x60                       ? 0x11u
                              : a.format == 0x50                     ? 0x2000u
                              : a.format == 0x00 || a.format == 0x70 ? 1u
                                                                     : 0xffu);
    }
    // Linear PCM only into MOV: refused for an MP4 muxer.
    c->audio->format = 0x00;
    c->movie[0].format_id = static_cast<uint32_t>(mp4);
    EXPECT_EQ(rec_movie_setup(1, 0x48323634, c, nullptr, 0), -1);
    EXPECT_NE(log().find("PCM audio is written only into MOV files"), std::string::npos);
    c->movie[0].format_id = static_cast<uint32_t>(mov);
    EXPECT_EQ(rec_movie_setup(1, 0x48323634, c, nullptr, 0), 0);
    // Big-endian PCM of 240-sample frames is the transport streams' LPCM;
    // little-endian PCM is not.
    int mts = -1;
    ASSERT_EQ(QMV_format_cmd(0xb3001001, mw_arg_of(&kMts), mw_arg_of(&mts)), 0);
    c->movie[0].format_id = static_cast<uint32_t>(mts);
    EXPECT_EQ(rec_movie_setup(1, 0x48323634, c, nullptr, 0), -1);
    c->audio->format = 0x70;
    EXPECT_EQ(rec_movie_setup(1, 0x48323634, c, nullptr, 0), 0);
    c->movie[0].format_id = static_cast<uint32_t>(mp4);
    EXPECT_EQ(rec_movie_setup(1, 0x48323634, c, nullptr, 0), -1);
  });
}

// GOP requests into the stream configuration.
TEST(RecSetup, GopRequests) {
  struct Case {
    uint8_t mode;
    uint16_t M, N, idr;
  };
  const Case cases[] = {{1, 3, 15, 60}, {2, 3, 16, 50}, {2, 4, 30, 100}, {3, 1, 15, 45}, {2, 8, 8, 8}, {2, 5, 20, 40}};
  for (const Case& k : cases) {
    rec_stream_cfg_t s{};
    const rec_gop_req_t req{k.mode, 0, k.M, k.N, k.idr};
    rec_gop_setup(&req, &s);
    const uint16_t n = static_cast<uint16_t>(k.N - k.N % k.M);
    EXPECT_EQ(s.N, n);
    EXPECT_EQ(s.idr_interval, static_cast<uint32_t>((k.idr - k.idr % n) / n));
    const int pos = k.M == 1 ? 1 : k.M == 2 ? 2 : k.M == 4 ? 3 : k.M == 8 ? 4 : k.M == 16 ? 5 : 0;
    const uint16_t h = k.mode == 1 || (k.mode >= 2 && k.M == 1) ? 0 : static_cast<uint16_t>(pos << 5 | 4);
    EXPECT_EQ(s.H, h) << k.M;
    EXPECT_EQ(s.rc_word[1], k.mode >= 2 && k.M == 1 ? 15000000u : 0u);
  }
}

// IAV sizes of a recording from the free memory.
TEST(RecSetup, IavReserveSizes) {
  struct Case {
    uint32_t free;
    bool pre;
    uint8_t format;
    uint32_t bitrate, gop, code;
  };
  const Case cases[] = {{32u << 20, false, 0x20, 15000000, 15, 3},
                        {32u << 20, true, 0x22, 15000000, 15, 1},
                        {64u << 20, false, 0x50, 9000000, 12, 30},
                        {200u << 20, false, 0x60, 6000000, 15, 25},
                        {8u << 20, false, 0x20, 24000000, 15, 3}};
  run([&] {
    for (const Case& k : cases) {
      rec_reserve_t r{};
      const int rc = rec_iav_reserve_calc(k.free, k.pre, k.format, k.bitrate, k.gop, k.code, &r);
      const uint32_t d = k.format == 0x22 ? 24 : k.format == 0x50 ? 32 : 48;
      const uint32_t spf = k.format == 0x50 ? 1536 : k.format == 0x60 ? 2041 : 1024;
      const uint32_t a = spf * d;
      const uint64_t f = k.free - (k.pre ? 0x80000u : 0u);
      uint64_t t = (f - 0x40000) * 10 / (k.bitrate / 8 + 1920 + a + d * 32);
      if (t > 600) t = 600;
      EXPECT_EQ(r.time, t) << k.free;
      const uint32_t runout = k.code <= 1 ? k.gop / 3 : k.code <= 3 ? k.gop / 6 : k.gop * 10 / k.code;
      EXPECT_EQ(r.runout, runout);
      if (t < 30) {
        EXPECT_EQ(rc, -1);
        continue;
      }
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(r.video_bs, static_cast<uint32_t>(t * (k.bitrate / 8) / 10) / 16384 * 16384);
      EXPECT_EQ(r.video_desc, (static_cast<uint32_t>(t) * 192 + 16383) / 16384 * 16384);
      const uint32_t secs = static_cast<uint32_t>((t + 9) / 10);
      EXPECT_EQ(r.audio_bs, secs * a);
      EXPECT_EQ(r.audio_desc, secs * d * 32);
      EXPECT_EQ(r.audio_thresh, d * (secs - 1));
      EXPECT_EQ(r.unsaved, static_cast<uint32_t>((t - runout - 1) * (k.bitrate / 8) / 10));
    }
  });
}

// VUI and sample aspect by coded size, scan and device aspect.
TEST(RecSetup, VuiAndSampleAspect) {
  struct Case {
    uint16_t w, h;
    uint8_t scan;
    uint32_t device;
    uint8_t idc;
    uint16_t sar_w, sar_h, disp_w;
    uint8_t format, b, colour, crop, bottom;
  };
  const Case cases[] = {
      {1440, 1088, 1, 0x1009, 0xff, 4, 3, 1920, 0, 4, 1, 1, 4},
      {1440, 1088, 2, 0x1009, 0xff, 4, 3, 1920, 0, 4, 1, 1, 2},
      {1920, 1088, 1, 0x1009, 1, 0, 0, 1920, 0, 4, 1, 1, 4},
      {1280, 720, 1, 0x1009, 1, 0, 0, 1280, 0, 6, 1, 0, 0},
      {720, 480, 2, 0x1009, 0xff, 32, 27, 854, 2, 4, 6, 0, 0},
      {720, 576, 2, 0x1009, 0xff, 64, 45, 1024, 2, 4, 5, 0, 0},
      {640, 480, 1, 0x403, 1, 0, 0, 640, 2, 4, 1, 0, 0},
      {640, 480, 1, 0x1009, 0xff, 32, 27, 854, 2, 4, 1, 0, 0},
      {848, 480, 1, 0x1009, 1, 0, 0, 848, 0, 4, 1, 0, 0},
      {1440, 816, 2, 0x403, 1, 0, 0, 1440, 0, 4, 1, 1, 1},
  };
  run([&] {
    for (const Case& k : cases) {
      rec_module.device_aspect = k.device;
      rec_enc_cfg_t e{};
      rec_preview_cfg_t pv{};
      rec_stream_cfg_t s{};
      pv.enc_w = k.w;
      pv.enc_h = k.h;
      s.scan = k.scan;
      rec_set_vui(1, &e, &pv, &s);
      EXPECT_EQ(e.aspect_idc, k.idc) << k.w << "x" << k.h;
      EXPECT_EQ(e.sar_w, k.sar_w) << k.w << "x" << k.h;
      EXPECT_EQ(e.sar_h, k.sar_h);
      EXPECT_EQ(e.disp_w, k.disp_w);
      EXPECT_EQ(e.video_format, k.format) << k.w << "x" << k.h;
      EXPECT_EQ(e.vui_b, k.b) << k.w << "x" << k.h;
      EXPECT_EQ(e.colour_primaries, k.colour) << k.w << "x" << k.h;
      EXPECT_EQ(e.matrix, k.colour);
      EXPECT_EQ(e.crop_on, k.crop) << k.w << "x" << k.h;
      EXPECT_EQ(e.crop_bottom, k.bottom) << k.w << "x" << k.h;
      EXPECT_EQ(e.vui_flags & 1, 1);
    }
  });
}

// Bit-rate limits: VBR and PCBR keep the three rates, CBR the average;
// a maximum below (or a minimum above) the average is raised (lowered) to
// it before anything is stored.
TEST(RecSetup, BitRateLimits) {
  struct Case {
    uint8_t mode;
    uint32_t avg, max, min;
    uint32_t want_max, want_min, peak;
  };
  const Case cases[] = {{3, 12000000, 15000000, 6000000, 15000000, 6000000, 16500},
                        {2, 12000000, 14000000, 8000000, 14000000, 8000000, 15400},
                        {1, 12000000, 15000000, 6000000, 12000000, 12000000, 12000},
                        {3, 12000000, 9000000, 6000000, 12000000, 6000000, 13200},
                        {3, 12000000, 15000000, 13000000, 15000000, 12000000, 16500}};
  run([&] {
    for (const Case& k : cases) {
      mmgr_movie_par_t m{};
      rec_enc_cfg_t e{};
      rec_stream_cfg_t s{};
      rec_brate_rec_t r{&m, &e, &s, {k.mode, 0, k.avg, k.max, k.min}, 0x12345678, 0xff};
      ASSERT_EQ(rec_set_brate_limits(&r), 0);
      EXPECT_EQ(m.avg_brate, k.avg);
      EXPECT_EQ(m.max_brate, k.want_max) << int(k.mode) << " " << k.max;
      EXPECT_EQ(m.min_brate, k.want_min) << int(k.mode) << " " << k.min;
      EXPECT_EQ(s.peak, k.peak) << int(k.mode);
      EXPECT_EQ(s.bitrate, k.avg);
      EXPECT_EQ(s.packed, 0x12345678u);
      EXPECT_EQ(m.brc_mode, k.mode);
    }
    EXPECT_NE(log().find("max_brate 9000000 < average_bitrate 12000000. be set equal"), std::string::npos);
  });
}

// The AV kind's parameter commands at their limits.
TEST(RecAvParams, CommandsAtTheirLimits) {
  run([&] {
    rec_av_ctx_t* c = av_pipe();
    EXPECT_EQ(c->movie[0].size_limit, 3750u);
    EXPECT_EQ(cmd(MW_REC_SET_STREAM_LIMIT_B, 5000), 0);
    EXPECT_EQ(c->movie[0].size_limit, 3750u);
    EXPECT_EQ(c->movie[1].size_limit, 3750u);
    EXPECT_EQ(cmd(MW_REC_SET_STREAM_LIMIT_B, 1000), 0);
    EXPECT_EQ(c->movie[1].size_limit, 1000u);
    // Extra tracks: two, then refused (never the first track's index).
    EXPECT_EQ(cmd(MW_REC_REGISTER_EXT, 0), 0);
    EXPECT_EQ(cmd(MW_REC_REGISTER_EXT, 0), 1);
    EXPECT_EQ(cmd(MW_REC_REGISTER_EXT, 0), -1);
    const uint32_t period[4] = {1, 3, 100, 7};
    EXPECT_EQ(cmd(MW_REC_SET_EXT_PERIOD, mw_arg_of(period)), 0);
    EXPECT_EQ(cmd(MW_REC_GET_EXT_DATA_PERIOD, 1), 500);
    EXPECT_NE(log().find("MW_REC_SET_EXT_PERIOD: Period must >= 500ms"), std::string::npos);
    EXPECT_EQ(cmd(MW_REC_GET_EXT_STATE, 2), -1);
    // File format of type 1 is that of types 1 and 2.
    const char16_t mp4[5] = u"MP4";
    const rec_file_format_req_t ff{1, 6, 0, mp4};
    EXPECT_EQ(cmd(MW_REC_SET_FILE_FORMAT, mw_arg_of(&ff)), 0);
    EXPECT_EQ(cmd(MW_REC_GET_FILE_FORMAT, 1), 6);
    EXPECT_EQ(cmd(MW_REC_GET_FILE_FORMAT, 2), 6);
    EXPECT_EQ(c->movie[0].format_id, 6u);
    // Bit rate: packed limits; refused while recording.
    const uint32_t br[4] = {3, 10000000, (96u << 23) | (50u << 16), 0};
    EXPECT_EQ(cmd(MW_REC_VIDEO_SET_BITRATE, mw_arg_of(br)), 0);
    EXPECT_EQ(c->movie[0].max_brate, 15000000u);
    EXPECT_EQ(c->movie[0].min_brate, 5000000u);
    c->blk.recording = 1;
    const uint32_t br2[4] = {1, 2000000, 0, 0};
    EXPECT_EQ(cmd(MW_REC_VIDEO_SET_BITRATE, mw_arg_of(br2)), 0);
    EXPECT_EQ(c->movie[0].avg_brate, 10000000u);
    c->blk.recording = 0;
    // Thumbnails: widths of 32 up to 720.
    const uint32_t t1[2] = {640, 480}, t2[2] = {650, 480};
    EXPECT_EQ(cmd(MW_REC_SET_THUMBNAIL_SIZE, mw_arg_of(t1)), 0);
    EXPECT_EQ(c->capture->thumbnail_w, 640);
    EXPECT_EQ(cmd(MW_REC_SET_THUMBNAIL_SIZE, mw_arg_of(t2)), -1);
    EXPECT_EQ(c->capture->thumbnail_w, 160);
    EXPECT_EQ(c->capture->thumbnail_h, 120);
    // Durations in frames: 1000 ms at 59.94 fields.
    c->stream[0]->rate_code = 3;
    c->stream[0]->scan = 2;
    const uint32_t dur[2] = {5, 1000};
    EXPECT_EQ(cmd(MW_REC_SET_DURATION_A, mw_arg_of(dur)), 0);
    EXPECT_EQ(c->duration[0], 119);
    EXPECT_EQ(cmd(MW_REC_SET_DURATION_B, mw_arg_of(dur)), 0);
    EXPECT_EQ(c->duration[1], 59);
    EXPECT_EQ(c->audio->duration[1], 1000);
    // Pre-record time outside mode 0x11 is 0.
    uint32_t pre = 77;
    EXPECT_EQ(cmd(MW_REC_GET_PRERECORD_TIME, mw_arg_of(&pre)), 0);
    EXPECT_EQ(pre, 0u);
    // A buffer size over the room is refused with -1.
    const uint32_t big[7] = {0, 0x7fffffff, 0, 1024, 0, 0, 0};
    EXPECT_EQ(cmd(MW_REC_SET_BUFFER_SIZE, mw_arg_of(big)), -1);
    EXPECT_NE(log().find("SET_VIDEO_ENCODE_SIZE over IAV buffer"), std::string::npos);
    const uint32_t bad_type[7] = {9, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(cmd(MW_REC_SET_BUFFER_SIZE, mw_arg_of(bad_type)), -1);
    // Frame rates and format ids.
    EXPECT_EQ(cmd(MW_REC_GET_FRAME_RATE, 0), 120);
    c->preview->enc_h = 1080;
    EXPECT_EQ(cmd(MW_REC_GET_VIDEO_FORMAT_ID, 0), 4);
    c->stream[0]->scan = 1;
    EXPECT_EQ(cmd(MW_REC_GET_VIDEO_FORMAT_ID, 0), 6);
    c->movie[0].aspect_x = 16, c->movie[0].aspect_y = 9;
    EXPECT_EQ(cmd(MW_REC_GET_ASPECT, 0), 0x1009);
    const uint32_t field_bits = 0x11;
    EXPECT_EQ(cmd(MW_REC_SET_FIELD_MODE, field_bits), 0);
    EXPECT_EQ(c->field_mode[0], 2);
    EXPECT_EQ(c->field_mode[1], 2);
    EXPECT_EQ(cmd(MW_REC_SET_CAPTURE_FLAGS, 0xa0), 0);
    EXPECT_EQ(c->capture->output_select, 0x82);
    EXPECT_EQ(cmd(MW_REC_GET_STATE, 0), 0);
  });
}

// The sound kind: one instance, its limit, and a second start refused.
TEST(RecSoundKind, OneInstanceAndItsLimits) {
  run([&] {
    uint32_t index = 9;
    ASSERT_EQ(rec_module_cmd(MW_REC_REGISTER_IMPL, mw_arg_of(&rec_sound_impl), mw_arg_of(&index)), 0);
    ASSERT_EQ(create_pipe(index), 1);
    uint32_t id = 5;
    EXPECT_EQ(rec_module_cmd(MW_REC_CREATE_PIPE, index, mw_arg_of(&id)), -1);
    EXPECT_NE(log().find("TSRA av_recorder has too many instances"), std::string::npos);
    EXPECT_EQ(rec_module_cmd(MW_REC_SET_STREAM_LIMIT_B, 1, 4000), -1);
    EXPECT_EQ(rec_sound_ctx(0)->size_limit, 3750u);
    EXPECT_EQ(rec_sound_ctx(0)->audio->rate, 48000u);
    EXPECT_EQ(rec_sound_ctx(0)->ext[0], u'W');
    EXPECT_EQ(rec_sound_impl.init(), -1);
    EXPECT_NE(log().find("mw_recorder_init: Already initialized"), std::string::npos);
    // A state request for a target the sound kind has not: refused and
    // announced with the unchanged state.
    EXPECT_EQ(rec_module_cmd(0xba011042, 1, 0), -1);
    settle(5);
    EXPECT_EQ(count(REC_EVT_STATE + 0), 1);
  });
}

// Blending areas: 76800 pixels in all pass, 76801 fail; an area outside
// the encode size fails; an area that passes goes to the DSP as an OSD
// blend, and one the DSP's command queue refuses is a failure; an unknown
// blend mode is refused.
TEST(RecSetup, BlendingChecks) {
  run([&] {
    DspQueue q;
    rec_av_ctx_t* c = av_pipe();
    c->blend_enable = 1;
    c->preview->enc_w = 1920;
    c->preview->enc_h = 1088;
    c->blend[0].enabled = 1;
    c->blend[0].sub[0] = {1, 0, 0, 320, 200};  // 64000
    c->blend[1].enabled = 1;
    c->blend[1].sub[0] = {1, 100, 100, 128, 100};  // 12800: 76800 in all
    EXPECT_EQ(rec_blend_check(c, 2, 1920, 1088), 0);
    EXPECT_EQ(rec_blend_check(c, 1, 1920, 1088), 0);
    c->blend[1].sub[1] = {1, 0, 0, 1, 1};  // 76801
    EXPECT_EQ(rec_blend_check(c, 2, 1920, 1088), 1);
    EXPECT_NE(log().find("ERR: blending area 76801 under single stream cannot exceed 75*32*32 !"), std::string::npos);
    c->blend[1].sub[1] = {0, 0, 0, 0, 0};
    c->blend[0].sub[0].offset_x = 1700;
    EXPECT_EQ(rec_blend_check(c, 1, 1920, 1088), 1);
    EXPECT_NE(log().find("ERR: area[0] offset_x 1700 + pitch 320 > encode_w 1920 !"), std::string::npos);
    c->blend_mode[0] = 1;
    EXPECT_EQ(rec_blend_setup(c), -1);
    EXPECT_EQ(c->blend_mode[0], 0);
    EXPECT_EQ(q.count(), 0u) << "nothing sent for an area outside";
    c->blend[0].sub[0].offset_x = 0;
    c->blend_mode[1] = 1;
    EXPECT_EQ(rec_blend_setup(c), 0);
    ASSERT_EQ(q.count(), 1u);
    const uint8_t* b = q.block(0);
    EXPECT_EQ(load_le32(b) & 0xffffu, 0x4013u);
    EXPECT_EQ(b[5], 0) << "the primary stream";
    EXPECT_EQ(b[6], 1);
    EXPECT_EQ(b[7], 0) << "not the stills";
    EXPECT_EQ(load_le16(b + 24), 128) << "width";
    EXPECT_EQ(load_le16(b + 28), 100) << "height";
    EXPECT_EQ(load_le16(b + 30), 100) << "x";
    EXPECT_EQ(load_le16(b + 32), 100) << "y";
    q.refuse();
    c->blend_mode[1] = 1;
    EXPECT_EQ(rec_blend_setup(c), -1) << "the DSP took nothing";
    EXPECT_EQ(c->blend_mode[1], 0);
    c->blend_mode[2] = 7;
    EXPECT_EQ(rec_blend_setup(c), -1);
    EXPECT_NE(log().find("ERR: blending mode 7 in av_pipeline is not allowed!"), std::string::npos);
    c->blend_enable = 0;
    EXPECT_EQ(rec_blend_check(c, 1, 1920, 1088), -1);
  });
}

// The playback-capture kind's switch stores and answers -1, but for its
// state.
TEST(RecPbcap, TheSwitchStoresAndAnswersMinusOne) {
  run([&] {
    rec_pbcap_jpeg_t jpeg{};
    pbcapture_private_context c{};
    c.jpeg = &jpeg;
    c.hdr.state = 4;
    EXPECT_EQ(rec_pbcap_cmd(&c, MW_REC_GET_STATE, 0), 4);
    EXPECT_EQ(rec_pbcap_cmd(&c, MW_REC_SET_JPEG_QUALITY, 90), -1);
    EXPECT_EQ(rec_pbcap_cmd(&c, MW_REC_SET_THUMB_QUALITY, 50), -1);
    EXPECT_EQ(rec_pbcap_cmd(&c, MW_REC_SET_SCREENNAIL_QUALITY, 100), -1);
    const char16_t jpg[5] = u"JPG";
    const rec_file_format_req_t other{2, 9, 0, jpg}, six{6, 4, 0, jpg};
    EXPECT_EQ(rec_pbcap_cmd(&c, MW_REC_SET_FILE_FORMAT, mw_arg_of(&other)), -1);
    EXPECT_EQ(c.format, 0);
    EXPECT_EQ(rec_pbcap_cmd(&c, MW_REC_SET_FILE_FORMAT, mw_arg_of(&six)), -1);
    EXPECT_EQ(c.format, 4);
    EXPECT_EQ(c.ext[0], u'J');
    const uint32_t st[2] = {6, 3};
    EXPECT_EQ(rec_pbcap_cmd(&c, MW_REC_SET_STREAM, mw_arg_of(st)), -1);
    EXPECT_EQ(c.stream, 3u);
    uint8_t rec[448];
    std::memset(rec, 0xaa, sizeof rec);
    EXPECT_EQ(rec_pbcap_cmd(&c, MW_REC_SET_JPEG_CONFIG, mw_arg_of(rec)), -1);
    EXPECT_EQ(jpeg.obj, 0xaaaaaaaau);
    EXPECT_EQ(jpeg.enc_w, 0xaaaa);
    // Tables of the main (90), screennail (100) and thumbnail (50) qualities
    // from the base luminance table's first entry, 16.
    EXPECT_EQ(jpeg.qt_main[0], (16 * (200 - 2 * 90) + 50) / 100);
    EXPECT_EQ(jpeg.qt_screen[0], 1);
    EXPECT_EQ(jpeg.qt_thumb[0], 16);
  });
}

// Refreshing the video-input size waits for a picture taken during the
// movie at most 1000 polls, then gives up with -1; idle it does nothing.
TEST(RecAvParams, RefreshVinSizeWaitsBounded) {
  run([&] {
    rec_av_ctx_t* c = av_pipe();
    EXPECT_EQ(cmd(MW_REC_REFRESH_VIN_SIZE, 0), 0);
    c->blk.state = 1;
    c->piv_busy = 1;
    EXPECT_EQ(cmd(MW_REC_REFRESH_VIN_SIZE, 0), -1);
    EXPECT_NE(log().find("MW_REC_REFRESH_VIN_SIZE: PIV still busy after 1000 ms"), std::string::npos);
  });
}

// ---- the PIV's blank period ----

namespace {

uint32_t g_vb_ns = 0;
int algo_ok() { return 0; }
int algo_cmd(uint32_t code, mw_arg, mw_arg out) {
  if (code == 0xc50010d7 && out != 0) *mw_ptr<uint32_t>(out) = g_vb_ns;
  return 0;
}
const MW_MODULE kVbAlgo = {algo_ok, nullptr, nullptr, nullptr, nullptr, algo_cmd, nullptr};

struct BlankCase {
  uint32_t mode;   // the PIV (blank-period) mode
  uint32_t vb_ns;  // the sensor's vertical blanking
  uint16_t rate;   // the primary stream's input frame-rate code
  bool flag;       // bit 1 of the encoder's flag field
  int result;      // of rec_issue_piv (issue 0)
  uint16_t blank;  // blank_period_duration in the PIV record
};
void PrintTo(const BlankCase& c, std::ostream* os) {
  *os << "mode " << c.mode << " vb " << c.vb_ns << " rate " << c.rate << (c.flag ? " flag" : "");
}
class RecPivBlank : public ::testing::TestWithParam<BlankCase> {};

}  // namespace

// The blank period of a PIV by the blank-period mode and the sensor's
// vertical blanking: mode 0 the whole blanking (0xff); modes 1 and 2 by
// the table, 0 from 800 ns on with the encoder's flag; mode 2 with a VB
// under 8 ns refuses. The body lies in the PIV record, with the picture's
// aligned sizes.
TEST_P(RecPivBlank, BlankPeriodOfTheTable) {
  const BlankCase k = GetParam();
  run([&] {
    int id = -1;
    ASSERT_EQ(mw_module_register_cell(MW_CELL_IMG_ALGO, &kVbAlgo, &id), 0);
    rec_av_ctx_t* c = av_pipe();
    ASSERT_NE(c, nullptr);
    g_vb_ns = k.vb_ns;
    rec_module.piv_mode = k.mode;
    c->stream[0]->in_rate_code = k.rate;
    c->preview->enc_bits = k.flag ? 2 : 0;
    std::memset(c->piv_rec, 0, 28);
    EXPECT_EQ(rec_issue_piv(c, 1270, 714, 0), k.result);
    const uint8_t* b = c->piv_rec;
    EXPECT_EQ(b[12] | b[13] << 8, k.blank);
    if (k.result == 0) {
      EXPECT_EQ(b[0] | b[1] << 8, 1280) << "main_jpg_w rounded up to 16";
      EXPECT_EQ(b[2] | b[3] << 8, 720) << "main_jpg_h rounded up to 8";
      EXPECT_EQ(b[4] | b[5] << 8, 1270) << "encode_w";
      EXPECT_EQ(b[14], 1) << "is_use_compaction";
    }
  });
}

INSTANTIATE_TEST_SUITE_P(
    Table, RecPivBlank,
    ::testing::Values(BlankCase{0, 1200, 25, false, 0, 0xff}, BlankCase{1, 1200, 25, false, 0, 0x707},
                      BlankCase{1, 1200, 30, false, 0, 0x606}, BlankCase{1, 1200, 0, false, 0, 0x606},
                      BlankCase{1, 1200, 25, true, 0, 0}, BlankCase{1, 500, 30, false, 0, 0xff},
                      BlankCase{1, 900, 30, false, 0, 0}, BlankCase{1, 12000, 30, false, 0, 0x302},
                      BlankCase{2, 12000, 30, false, 0, 0x202}, BlankCase{2, 12000, 50, false, 0, 0x303},
                      BlankCase{2, 500, 30, false, 0, 0}, BlankCase{2, 500, 30, true, 0, 0xff},
                      BlankCase{2, 25000, 60, false, 0, 0x202}, BlankCase{2, 4, 30, false, -1, 0}),
    [](const auto& i) {
      return "mode" + std::to_string(i.param.mode) + "_vb" + std::to_string(i.param.vb_ns) + "_rate" +
             std::to_string(i.param.rate) + (i.param.flag ? "_flag" : "");
    });

// The AV kind's post-processing table: the asked slot or the first free
// one above it; a full table above the slot is refused with its message;
// type 0 frees the slot; eight implementations at most.
TEST(RecAvStill, PostprocSlotsAndRegistration) {
  run([&] {
    rec_av_ctx_t* c = av_pipe();
    ASSERT_NE(c, nullptr);
    const uint32_t yuv5[3] = {5, 1, 7}, yuv3[3] = {3, 1, 7}, raw3[3] = {3, 2, 6}, off3[3] = {3, 0, 0};
    EXPECT_EQ(cmd(MW_REC_ENABLE_POSTPROC_FUNC, mw_arg_of(yuv5)), 0);
    EXPECT_EQ(c->pp_slots[1][7], 5);
    EXPECT_EQ(cmd(MW_REC_ENABLE_POSTPROC_FUNC, mw_arg_of(yuv3)), -1);
    EXPECT_NE(log().find("ERROR!! No free yuv_postproc slots for 3"), std::string::npos);
    EXPECT_EQ(cmd(MW_REC_ENABLE_POSTPROC_FUNC, mw_arg_of(raw3)), 0);
    EXPECT_EQ(c->pp_slots[0][6], 3);
    EXPECT_EQ(c->pp_sum.raw, 1);
    EXPECT_EQ(c->pp_sum.any, 1);
    EXPECT_EQ(cmd(MW_REC_ENABLE_POSTPROC_FUNC, mw_arg_of(off3)), 0);
    EXPECT_EQ(c->pp_slots[0][6], 0xff);
    const uint32_t bad_id[3] = {8, 1, 0}, bad_type[3] = {1, 9, 0};
    EXPECT_EQ(cmd(MW_REC_ENABLE_POSTPROC_FUNC, mw_arg_of(bad_id)), -1);
    EXPECT_NE(log().find("MW_REC_ENABLE_POSTPROC_FUNC: Unknown postproc ID 8"), std::string::npos);
    EXPECT_EQ(cmd(MW_REC_ENABLE_POSTPROC_FUNC, mw_arg_of(bad_type)), -1);
    EXPECT_NE(log().find("MW_REC_ENABLE_POSTPROC_FUNC: Unknown mode 9"), std::string::npos);
    static int impls[9];
    for (int i = 0; i < 8; ++i) EXPECT_EQ(cmd(mw_postproc_register, mw_arg_of(&impls[i])), i);
    EXPECT_EQ(cmd(mw_postproc_register, mw_arg_of(&impls[8])), -1);
    EXPECT_NE(log().find("mw_postproc_register: too many postproc functions."), std::string::npos);
    EXPECT_EQ(cmd(mw_postproc_register, 0), -1);
  });
}

// The still parameter record of the AV kind: sizes, tables and counts go
// into the capture records; counted shots keep the count in the option
// word; a record with a bad count, quality or size changes nothing.
TEST(RecAvStill, StillParameterRecord) {
  run([&] {
    rec_av_ctx_t* c = av_pipe();
    ASSERT_NE(c, nullptr);
    // flags, count, thumb 160x120, active 90, screennail 320x240 (active
    // 320x180), main 2592x1944, qualities thumb 50, screennail 100, main 90.
    uint32_t rec[8] = {0x1,
                       3,
                       160u | 120u << 16,
                       90u << 16,
                       320u | 240u << 16,
                       320u | 180u << 16,
                       2592u | 1944u << 16,
                       50u | 100u << 8 | 90u << 16 | 1u << 24};
    EXPECT_EQ(cmd(MW_REC_SET_STILL_PARAM, mw_arg_of(rec)), 0);
    EXPECT_EQ(c->capture->number_frames_to_capture, 3u);
    EXPECT_EQ(c->capture->encode_w, 2592);
    EXPECT_EQ(c->still_src->main_h, 1944);
    EXPECT_EQ(c->capture->thumbnail_active_h, 90);
    EXPECT_EQ(c->jpeg_main->screen_thumbnail_active_h, 180);
    EXPECT_EQ(c->capture->output_select, 5);
    EXPECT_EQ(rec_module.capture_word, 1u);
    EXPECT_NE(rec_module.piv_mode & 0x10000, 0u);
    EXPECT_EQ(c->jpeg_main->quant[0][0], (16 * (200 - 2 * 90) + 50) / 100);
    EXPECT_EQ(c->jpeg_main->quant[1][0], 16);
    EXPECT_EQ(c->jpeg_main->quant[2][0], 1);
    // Counted shots: the option word holds the count, one frame each.
    rec[0] = 0x8 | 0xa0;
    rec[1] = 5;
    EXPECT_EQ(cmd(MW_REC_SET_STILL_PARAM, mw_arg_of(rec)), 0);
    EXPECT_EQ(rec_module.capture_option, 5u);
    EXPECT_EQ(c->capture->number_frames_to_capture, 1u);
    EXPECT_EQ(c->capture->output_select, 0x82) << "raw output";
    // Refusals.
    const uint32_t keep = c->capture->encode_w;
    for (auto bad : {std::pair<int, uint32_t>{1, 0},
                     {1, 256},
                     {6, 2593u | 1944u << 16},
                     {6, 8u | 8u << 16},
                     {7, 0u | 100u << 8 | 90u << 16},
                     {7, 50u | 101u << 8 | 90u << 16}}) {
      uint32_t r2[8];
      std::memcpy(r2, rec, sizeof r2);
      r2[0] = 0x1;
      r2[bad.first] = bad.second;
      r2[6] = bad.first == 6 ? bad.second : 1280u | 720u << 16;
      EXPECT_EQ(cmd(MW_REC_SET_STILL_PARAM, mw_arg_of(r2)), -1) << "word " << bad.first << " = " << bad.second;
      EXPECT_EQ(c->capture->encode_w, keep);
    }
  });
}

// Blending on the AV kind: refused while blending is off; mode 1 takes the
// encode size as its area's picture (kind 0) and keeps the layer's own
// sizes rounded down to even, as mode 5 does with layer kind 2; the mode
// waits in the area for the next capture; mode 7 is refused; a count of 0
// clears the first area.
TEST(RecAvStill, BlendAreasOfTheModes) {
  run([&] {
    DspQueue q;
    rec_av_ctx_t* c = av_pipe();
    ASSERT_NE(c, nullptr);
    uint8_t layer[24] = {};
    const uint16_t h16[5] = {101, 101, 51, 10, 20};  // width, pitch, height, x, y
    layer[0] = 1;
    std::memcpy(layer + 2, h16, sizeof h16);
    const uint32_t addr[3] = {0xc1000000u, 0xc1010000u, 0xc1020000u};
    std::memcpy(layer + 12, addr, sizeof addr);
    const rec_blend_req_t one{1, 1, {layer, nullptr, nullptr}};
    EXPECT_EQ(cmd(MW_REC_SET_BLEND, mw_arg_of(&one)), -1);
    EXPECT_NE(log().find("WARNING: Do G-blending failed! G-blending is not turned on."), std::string::npos);
    c->blend_enable = 1;
    c->preview->enc_w = 1920;
    c->preview->enc_h = 1080;
    EXPECT_EQ(cmd(MW_REC_SET_BLEND, mw_arg_of(&one)), 0);
    EXPECT_EQ(c->blend[0].enabled, 1);
    EXPECT_EQ(c->blend[0].kind, 0);
    EXPECT_EQ(c->blend[0].frame_w, 1920);
    EXPECT_EQ(c->blend[0].frame_h, 1080);
    EXPECT_EQ(c->blend[0].sub[0].pitch, 100);
    EXPECT_EQ(c->blend[0].sub[0].height, 50);
    EXPECT_EQ(c->blend[0].sub[0].offset_y, 20);
    EXPECT_EQ(c->blend_mode[0], 1) << "kept for the next capture";
    const rec_blend_req_t five{5, 2, {layer, layer, nullptr}};
    EXPECT_EQ(cmd(MW_REC_SET_BLEND, mw_arg_of(&five)), 0);
    const rec_blend_sub_t& l = c->blend[1].sub[1];
    EXPECT_EQ(l.kind, 2);
    EXPECT_EQ(l.pitch, 100);
    EXPECT_EQ(l.height, 50);
    EXPECT_EQ(l.offset_x, 10);
    EXPECT_EQ(l.addr[2], 0xc1020000u);
    const rec_blend_req_t seven{7, 1, {layer, nullptr, nullptr}};
    EXPECT_EQ(cmd(MW_REC_SET_BLEND, mw_arg_of(&seven)), -1);
    EXPECT_NE(log().find("ERR: blending mode 7 in av_pipeline is not allowed!"), std::string::npos);
    EXPECT_EQ(c->blend[0].enabled, 0) << "the area is left cleared";
    const rec_blend_req_t none{1, 0, {nullptr, nullptr, nullptr}};
    EXPECT_EQ(cmd(MW_REC_SET_BLEND, mw_arg_of(&none)), 0);
    EXPECT_EQ(c->blend[0].enabled, 0);
    ASSERT_EQ(q.count(), 1u) << "the cleared record";
    for (unsigned i = 4; i < 84; ++i) EXPECT_EQ(q.block(0)[i], 0) << i;
    q.refuse();
    EXPECT_EQ(cmd(MW_REC_SET_BLEND, mw_arg_of(&none)), -1) << "blending not switched off";
  });
}

// The blend set-up of a capture: mode 4's area goes to the DSP for the
// primary picture, mode 5's for the thumbnail, mode 6's for the
// screennail, each checked against its own picture; a movie mode left in
// a slot goes to the movie side; every mode is cleared. While a movie
// records, the photograph's mode waits for the capture.
TEST(RecAvStill, StillBlendSetUpSendsEachPicturesArea) {
  run([&] {
    DspQueue q;
    rec_av_ctx_t* c = av_pipe();
    ASSERT_NE(c, nullptr);
    c->blend_enable = 1;
    c->preview->enc_w = 1920;
    c->preview->enc_h = 1080;
    c->capture->encode_w = 2592;
    c->capture->encode_h = 1944;
    c->capture->thumbnail_w = 160;
    c->capture->thumbnail_h = 120;
    c->jpeg_main->screen_thumbnail_w = 960;
    c->jpeg_main->screen_thumbnail_h = 720;
    // A layer: enable, u16 width, pitch, height, x, y, then Y, UV, alpha.
    auto layer = [](uint16_t pitch, uint16_t height, uint16_t x, uint16_t y, uint32_t base) {
      std::vector<uint8_t> l(24, 0);
      l[0] = 1;
      store_le16(&l[2], pitch);
      store_le16(&l[4], pitch);
      store_le16(&l[6], height);
      store_le16(&l[8], x);
      store_le16(&l[10], y);
      for (unsigned i = 0; i < 3; ++i) store_le32(&l[12 + 4 * i], base + 0x10000u * i);
      return l;
    };
    const std::vector<uint8_t> date = layer(384, 96, 2000, 1700, 0xc1000000u),
                               time = layer(320, 96, 2064, 1800, 0xc1100000u),
                               mark = layer(64, 32, 80, 70, 0xc1200000u), wide = layer(64, 32, 940, 0, 0xc1300000u);
    const rec_blend_req_t photo{4, 2, {date.data(), time.data(), nullptr}},
        thumb{5, 1, {mark.data(), nullptr, nullptr}}, screen{6, 1, {wide.data(), nullptr, nullptr}};
    c->blend_now = 1;  // as while a movie records
    EXPECT_EQ(cmd(MW_REC_SET_BLEND, mw_arg_of(&photo)), 0);
    EXPECT_EQ(cmd(MW_REC_SET_BLEND, mw_arg_of(&thumb)), 0);
    EXPECT_EQ(q.count(), 0u) << "the still areas wait for the capture";
    EXPECT_EQ(c->blend_mode[0], 4);
    EXPECT_EQ(c->blend_mode[1], 5);
    EXPECT_EQ(rec_still_blend_setup(c), 0);
    ASSERT_EQ(q.count(), 2u);
    const uint8_t* p = q.block(0);
    EXPECT_EQ(load_le32(p) & 0xffffu, 0x4013u);
    EXPECT_EQ(p[7], 1) << "the primary picture";
    EXPECT_EQ(load_le16(p + 26), 384) << "pitch";
    EXPECT_EQ(load_le16(p + 30), 2000);
    EXPECT_EQ(p[36], 1) << "the time in the second area";
    EXPECT_EQ(load_le16(p + 44), 2064);
    EXPECT_EQ(load_le32(p + 48), 0xc1100000u);
    EXPECT_EQ(q.block(1)[7], 2) << "the thumbnail";
    EXPECT_EQ(load_le16(q.block(1) + 30), 80);
    for (uint8_t m : c->blend_mode) EXPECT_EQ(m, 0);
    // The screennail's area leaves its 960 columns: refused, nothing sent;
    // the movie's mode beside it goes to the movie side (stream 0).
    c->blend_now = 0;
    EXPECT_EQ(cmd(MW_REC_SET_BLEND, mw_arg_of(&screen)), 0);
    const rec_blend_req_t movie{1, 1, {mark.data(), nullptr, nullptr}};
    EXPECT_EQ(cmd(MW_REC_SET_BLEND, mw_arg_of(&movie)), 0);
    EXPECT_EQ(rec_still_blend_setup(c), -1);
    EXPECT_NE(log().find("ERR: area[2] offset_x 940 + pitch 64 > encode_w 960 !"), std::string::npos);
    ASSERT_EQ(q.count(), 3u);
    EXPECT_EQ(q.block(2)[7], 0);
    EXPECT_EQ(q.block(2)[5], 0);
    for (uint8_t m : c->blend_mode) EXPECT_EQ(m, 0);
  });
}

// A 16-megapixel photograph's date and time (576 x 96 and 448 x 96, 98304
// pixels together) go to the DSP with the capture: a capture's picture is
// held to its own size only. The same two areas in a movie's picture pass
// the video streams' 75 x 32 x 32 total neither.
TEST(RecAvStill, AStampLargerThanTheStreamsTotalGoesIntoTheCapture) {
  run([&] {
    DspQueue q;
    rec_av_ctx_t* c = av_pipe();
    ASSERT_NE(c, nullptr);
    c->blend_enable = 1;
    c->preview->enc_w = 1920;
    c->preview->enc_h = 1088;
    c->capture->encode_w = 4608;
    c->capture->encode_h = 3456;
    auto layer = [](uint16_t pitch, uint16_t x, uint16_t y, uint32_t base) {
      std::vector<uint8_t> l(24, 0);
      l[0] = 1;
      store_le16(&l[2], pitch);
      store_le16(&l[4], pitch);
      store_le16(&l[6], 96);
      store_le16(&l[8], x);
      store_le16(&l[10], y);
      for (unsigned i = 0; i < 3; ++i) store_le32(&l[12 + 4 * i], base + 0x10000u * i);
      return l;
    };
    const std::vector<uint8_t> date = layer(576, 3725, 3048, 0xc1000000u), time = layer(448, 3853, 3137, 0xc1100000u);
    const rec_blend_req_t photo{4, 2, {date.data(), time.data(), nullptr}};
    EXPECT_EQ(cmd(MW_REC_SET_BLEND, mw_arg_of(&photo)), 0);
    EXPECT_EQ(rec_still_blend_setup(c), 0) << log();
    ASSERT_EQ(q.count(), 1u);
    EXPECT_EQ(q.block(0)[7], 1) << "the primary picture";
    EXPECT_EQ(q.block(0)[36], 1) << "the time in the second area";
    const std::vector<uint8_t> mdate = layer(576, 1000, 800, 0xc1000000u), mtime = layer(448, 1100, 900, 0xc1100000u);
    const rec_blend_req_t movie{1, 2, {mdate.data(), mtime.data(), nullptr}};
    c->blend_now = 1;  // as while a movie records
    EXPECT_EQ(cmd(MW_REC_SET_BLEND, mw_arg_of(&movie)), -1);
    EXPECT_NE(log().find("ERR: blending area 98304 under single stream cannot exceed 75*32*32 !"), std::string::npos);
    EXPECT_EQ(q.count(), 1u) << "nothing more sent";
  });
}

// The AV kind's memory source: the callback is kept as the pointer it is,
// the sizes and bytes go into the still-process source record, an output
// size of 0 is the source's.
namespace {
int av_load(uint32_t, uint32_t) { return 7; }
}  // namespace

TEST(RecAvStill, StillSourceRecord) {
  run([&] {
    rec_av_ctx_t* c = av_pipe();
    ASSERT_NE(c, nullptr);
    rec_still_src_req_t q{};
    q.format[0] = 1;
    q.format[2] = 3;
    q.load = av_load;
    q.size = 1920 * 1080 * 2;
    q.pitch = q.chroma_pitch = 1920;
    q.height = 1080;
    q.width = 1920;
    q.out_w = 1280;
    q.cap_cntl = 0x34;
    q.mode = 2;
    EXPECT_EQ(cmd(MW_REC_SET_STILL_SRC, mw_arg_of(&q)), 0);
    ASSERT_EQ(c->still_src_cb, reinterpret_cast<void*>(av_load));
    EXPECT_EQ(reinterpret_cast<photo_load_fn>(c->still_src_cb)(0, 0), 7);
    EXPECT_EQ(c->still_src_size, 1920u * 1080u * 2u);
    EXPECT_EQ(c->still_src->format[2], 3);
    EXPECT_EQ(c->still_src->main_w, 1280);
    EXPECT_EQ(c->still_src->main_h, 1080) << "the source's height";
    EXPECT_EQ(c->still_src->center_x, 960);
    EXPECT_EQ(c->still_src->cap_cntl, 0x34);
    EXPECT_EQ(c->still_src->still_process_mode, 2);
    EXPECT_EQ(cmd(MW_REC_SET_STILL_SRC, 0), -1);
  });
}
