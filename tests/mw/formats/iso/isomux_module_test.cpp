// The questions every format answers with no instance, as the muxers of
// this folder answer them: the temporary index (0), the companion file (-1),
// the muxing capability, and whether the muxer takes the audio start record
// that the movie mux handler offers before the first frame (-1: none of
// them does). An answered question posts no format error; a command the
// muxer does not know prints its line and posts 0xb3003004.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "kernel.h"
#include "src/mw/formats/iso/dummymux.h"
#include "src/mw/formats/iso/isomux.h"
#include "src/mw/formats/mw_format.h"
#include "src/mwcore/mw_msgmgr.h"
#include "tests/fio/ff_rig.h"

namespace {

std::mutex g_mu;
std::vector<uint32_t> g_posted;
int on_msg(uint32_t code, uint32_t, uint32_t) {
  std::lock_guard<std::mutex> l(g_mu);
  g_posted.push_back(code);
  return 0;
}
const MW_MSG_LISTENER kFormatErrors = {0xb3, 0xffff, on_msg};
std::vector<uint32_t> posted() {
  std::lock_guard<std::mutex> l(g_mu);
  std::vector<uint32_t> v;
  v.swap(g_posted);
  return v;
}

struct Muxer {
  const char* name;
  int (*init)();
  int (*func)(FMT_CONTEXT*, uint32_t, mw_arg);
  int keeps_index;  // 0xb3001202
  int companion;    // 0xb3001203
  const char* unknown_line;
};
const Muxer kMuxers[] = {
    {"mp4", fmt_mp4mux_init, fmt_mp4mux_func, 0, -1, "fmt_mp4mux_func() no such command 0xb3001299"},
    {"mov", fmt_movmux_init, fmt_movmux_func, 0, -1, "fmt_movmux_func() no such command 0xb3001299"},
    {"3gp", fmt_3gpmux_init, fmt_3gpmux_func, 0, -1, "fmt_3gpmux_func() no such command 0xb3001299"},
    {"msmp4", fmt_msmp4mux_init, fmt_msmp4mux_func, 0, -1, "fmt_msmp4mux_func() no such command 0xb3001299"},
};

TEST(IsoMuxModule, EveryGeneralQuestionIsAnsweredWithoutAFormatError) {
  struct Got {
    int keeps_index = 99, companion = 99, kind = 99, audio_start = 99;
    std::vector<uint32_t> after_questions, after_unknown;
  };
  std::vector<Got> got(std::size(kMuxers));
  Got dummy;
  isomux_reset();
  dummymux_reset();
  ffrig::reset();
  ffrig::boot([&] {
    ASSERT_EQ(mw_msgmgr_init(), 0);
    ASSERT_GE(mw_msgmgr_add_listener(&kFormatErrors), 0);
    for (size_t i = 0; i < std::size(kMuxers); ++i) {
      const Muxer& m = kMuxers[i];
      m.init();
      got[i].keeps_index = m.func(nullptr, MW_FMT_KEEPS_INDEX, 0);
      got[i].companion = m.func(nullptr, MW_FMT_COMPANION, 0);
      got[i].kind = m.func(nullptr, MW_FMT_GET_KIND, 0);
      got[i].audio_start = m.func(nullptr, MW_FMT_TAKES_AUDIO_START, 0);
      dly_tsk(20);
      got[i].after_questions = posted();
      m.func(nullptr, 0xb3001299, 0);
      dly_tsk(20);
      got[i].after_unknown = posted();
    }
    fmt_dummymux_init();
    dummy.kind = fmt_dummymux_func(nullptr, MW_FMT_GET_KIND, 0);
    dummy.audio_start = fmt_dummymux_func(nullptr, MW_FMT_TAKES_AUDIO_START, 0);
    dly_tsk(20);
    dummy.after_questions = posted();
  });
  const std::string& log = ffrig::log();
  for (size_t i = 0; i < std::size(kMuxers); ++i) {
    SCOPED_TRACE(kMuxers[i].name);
    EXPECT_EQ(got[i].keeps_index, kMuxers[i].keeps_index);
    EXPECT_EQ(got[i].companion, kMuxers[i].companion);
    EXPECT_EQ(got[i].kind, int(FMT_CAP_MUX));
    EXPECT_EQ(got[i].audio_start, -1);
    EXPECT_TRUE(got[i].after_questions.empty()) << got[i].after_questions.size() << " format errors";
    EXPECT_EQ(got[i].after_unknown, std::vector<uint32_t>{FMT_E_UNKNOWN});
    EXPECT_NE(log.find(kMuxers[i].unknown_line), std::string::npos) << log;
  }
  EXPECT_EQ(dummy.kind, 1);
  EXPECT_EQ(dummy.audio_start, -1);
  EXPECT_TRUE(dummy.after_questions.empty());
  EXPECT_EQ(log.find("no such command 0xb3001206"), std::string::npos) << log;
}

}  // namespace
