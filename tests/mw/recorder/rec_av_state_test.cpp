// The AV pipeline's way into preview on the movie rig's machine (the DSP
// model, the recorder's commands): entered while the DSP is in its decode
// mode, as after playback, the preview's programming (frame buffers, video
// preprocessing) is kept in the DSP's default commands, which the DSP runs
// when it next starts a mode, instead of being refused; entered in the
// encode mode it goes to the DSP's command buffer and nothing is kept. The
// preview marks the module's movie side, and leaving it clears the mark.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "kernel.h"
#include "src/base/mem_map.h"
#include "src/iav/dsp/dsp_ctl.h"
#include "src/iav/dsp/dsp_cmd_field.h"
#include "src/iav/iav_cmd.h"
#include "src/iav/iav_task.h"
#include "src/mw/recorder/core/rec_code.h"
#include "src/mw/recorder/core/rec_module.h"
#include "tests/mw/recorder/rec_movie_rig.h"

using namespace movrig;

namespace {

// The preview's programming: the frame buffers and the video
// preprocessing (the input, its window and rate).
constexpr uint16_t kModifyFrameBuffer = 0x2127, kVideoPreprocessing = 0x3001;

// The codes of the DSP's default commands as the firmware has laid them out.
std::vector<uint16_t> default_codes() {
  std::vector<uint16_t> codes;
  const auto* area = static_cast<const uint8_t*>(dsp_get_default_config_area());
  if (area == nullptr) return codes;
  auto le32 = [](const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  };
  const uint32_t n = le32(area + DSP_DEFAULT_CMDS::count_off);
  for (uint32_t i = 0; i < n && i < 64; ++i)
    codes.push_back(static_cast<uint16_t>(le32(area + DSP_DEFAULT_CMDS::queue_off + i * DSP_CMD_SIZE) & 0xffffu));
  return codes;
}

bool has(const std::vector<uint16_t>& codes, uint16_t code) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

int occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

}  // namespace

TEST(RecAvState, APreviewOutsideTheEncodeModeIsKeptForTheDspsNextModeStart) {
  struct Seen {
    int decode_state = -1, encode_state = -1;
    uint32_t mark_preview = 9, mark_idle = 9, mark_decode_preview = 9;
    std::vector<uint16_t> kept, kept_after_encode_preview;
    int collections_decode = -1, collections_encode = -1;
  } seen;
  const Recording r = record("rec_av_prepare", [&](Movie& s, Recording& o) {
    o.movie = false;
    dly_tsk(5);
    seen.mark_preview = rec_module.audio_path;
    to_state(s.pipe, MW_REC_TO_STATE_0);
    seen.mark_idle = rec_module.audio_path;
    ASSERT_EQ(change_dsp_mode(DECODE_MODE), 0);
    // Into preview while the DSP decodes.
    to_state(s.pipe, MW_REC_TO_STATE_1);
    dly_tsk(5);
    seen.decode_state = state_of(s.pipe);
    seen.mark_decode_preview = rec_module.audio_path;
    seen.kept = default_codes();
    to_state(s.pipe, MW_REC_TO_STATE_0);
    // The DSP encodes again (it starts the mode with its default commands).
    ASSERT_EQ(change_dsp_mode(ENCODE_MODE), 0);
    dly_tsk(50);
    // Into preview in the encode mode: nothing is collected.
    to_state(s.pipe, MW_REC_TO_STATE_1);
    dly_tsk(5);
    seen.encode_state = state_of(s.pipe);
    seen.kept_after_encode_preview = default_codes();
  });
  // The kernel log: one collection, while the DSP decoded.
  const std::size_t decode_at = r.log.find("DSP change mode done in DECODE_MODE");
  ASSERT_NE(decode_at, std::string::npos) << r.log.substr(r.log.size() > 6000 ? r.log.size() - 6000 : 0);
  const std::size_t encode_at = r.log.find("DSP change mode done in ENCODE_MODE", decode_at);
  ASSERT_NE(encode_at, std::string::npos);
  const std::string in_decode = r.log.substr(decode_at, encode_at - decode_at), after = r.log.substr(encode_at);
  EXPECT_EQ(occurrences(in_decode, "ON : dsp default configuration"), 1) << in_decode;
  EXPECT_EQ(occurrences(in_decode, "OFF : dsp default configuration"), 1) << in_decode;
  EXPECT_EQ(occurrences(after, "ON : dsp default configuration"), 0) << after;

  EXPECT_EQ(seen.decode_state, 1);
  EXPECT_EQ(seen.encode_state, 1);
  EXPECT_TRUE(has(seen.kept, kVideoPreprocessing)) << ::testing::PrintToString(seen.kept);
  EXPECT_TRUE(has(seen.kept, kModifyFrameBuffer)) << ::testing::PrintToString(seen.kept);
  EXPECT_EQ(seen.kept_after_encode_preview, seen.kept) << "the encode mode's preview went to the DSP directly";
  // The movie side's mark: set in preview, cleared when it is left.
  EXPECT_EQ(seen.mark_preview, 1u);
  EXPECT_EQ(seen.mark_idle, 0u);
  EXPECT_EQ(seen.mark_decode_preview, 1u);
}
