// The ISO demuxer on the camcorder's own recordings: movies the ISO muxer
// wrote (MP4 with B pictures and AAC, MOV with P pictures and PCM, 3GP) play
// through the format operations to the end as ffmpeg-made ones do, with the
// GOP taken from the maker box the muxer wrote.
#include <gtest/gtest.h>

#include "kernel.h"
#include "src/iav/iavobj.h"
#include "src/mw/formats/iso/iso_demux.h"
#include "src/mw/formats/mw_format.h"
#include "tests/fio/ff_rig.h"
#include "tests/mw/formats/iso/iso_rig.h"
#include "tests/mw/formats/iso/isodemux_play.h"

namespace {

struct Case {
  const char* name;
  uint32_t muxer;
  uint32_t M;
  uint32_t audio;
};
const Case kCases[] = {
    {"mp4_b_aac", ISOMUX_MP4, 3, FMT_AUDIO_AAC},
    {"mov_p_pcm", ISOMUX_MOV, 1, FMT_AUDIO_PCM},
    {"3gp_p_aac", ISOMUX_3GP, 1, FMT_AUDIO_AAC},
};

class OwnMovie : public ::testing::TestWithParam<Case> {};

TEST_P(OwnMovie, PlaysToTheEndAsTheRecordedStreams) {
  const Case& k = GetParam();
  const isorig::Video v = isorig::make_video(std::string("own_") + k.name, 48, 160, 96, 12, k.M - 1);
  const auto audio = k.audio == FMT_AUDIO_AAC ? isorig::make_aac(std::string("own_") + k.name, 1.7, 48000, 1)
                                              : isorig::make_pcm(75, 1024, 1);
  isorig::Rec rec;
  rec.type = k.muxer;
  rec.video = &v;
  rec.M = k.M;
  rec.N = 12;
  rec.audio = &audio;
  rec.audio_type = k.audio;
  const isorig::Result res = isorig::record(rec);
  ASSERT_EQ(res.close_result, 0) << res.log;
  const isoplay::Movie mv = isoplay::probe(res.file);
  ASSERT_TRUE(mv.why.empty()) << mv.why;
  ASSERT_EQ(mv.v.size(), 48u);
  isoplay::Player p;
  ffrig::boot([&] {
    T_CMPL cm{TA_TFIFO, 4u << 20, dram_ptr(0xc1000000u)};
    ASSERT_GE(cre_mpl(2, &cm), 0);
    iavobj_reset();
    ASSERT_EQ(iav_buf_pool_init(4u << 20), 0);
    fmt_isodemux_reset();
    ASSERT_EQ(fmt_isodemux_init(), 0);
    isoplay::play_to_end_and_reopen(p, mv);
    // The GOP is the one recorded, read from the file itself.
    EXPECT_EQ(p.m.M, k.M);
    EXPECT_EQ(p.m.N, 12u);
    p.stop();
  });
  isoplay::check_normal_play(p, mv, std::string("own_") + k.name, k.muxer != ISOMUX_MOV, res.log);
}

INSTANTIATE_TEST_SUITE_P(Recorded, OwnMovie, ::testing::ValuesIn(kCases),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
