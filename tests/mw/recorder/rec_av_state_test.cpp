// The AV pipeline's way into preview on the movie rig's machine (the DSP
// model, the recorder's commands): entered while the DSP is in its decode
// mode, as after playback, the preview's programming (frame buffers, video
// preprocessing) is kept in the DSP's default commands instead of being
// refused, and the DSP runs it when it starts its encode mode: the preview
// is there without being entered again. Entered in the encode mode it goes
// to the DSP's command buffer and nothing is kept. The preview marks the
// module's movie side, and leaving it clears the mark.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "kernel.h"
#include "src/iav/dsp/dsp_cmd_field.h"
#include "src/iav/dsp/dsp_ctl.h"
#include "src/iav/iav_cmd.h"
#include "src/iav/iav_enc_api.h"
#include "src/iav/iav_task.h"
#include "src/mw/recorder/core/rec_code.h"
#include "src/mw/recorder/core/rec_module.h"
#include "src/mwcore/mw_registry.h"
#include "tests/mw/recorder/rec_movie_rig.h"

using namespace movrig;

namespace {

// The preview's programming: the frame buffers and the video
// preprocessing (the input, its window and rate).
constexpr uint16_t kModifyFrameBuffer = 0x2127, kVideoPreprocessing = 0x3001;

uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The codes of the DSP's default commands as the firmware has laid them out.
std::vector<uint16_t> default_codes() {
  std::vector<uint16_t> codes;
  const auto* area = static_cast<const uint8_t*>(dsp_get_default_config_area());
  if (area == nullptr) return codes;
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

// The DSP model's last video preprocessing block from the command log's
// record `from` on: from the command buffer or from the default queue
// (sequence 0); empty when none.
std::vector<uint8_t> last_preproc(std::size_t from, bool from_default) {
  const auto& log = g_model->command_log();
  std::vector<uint8_t> block;
  for (std::size_t i = from; i < log.size(); ++i)
    if (log[i].code == kVideoPreprocessing && (log[i].seq == 0) == from_default)
      block.assign(log[i].block.begin(), log[i].block.end());
  return block;
}

}  // namespace

TEST(RecAvState, APreviewOutsideTheEncodeModeIsRunByTheDspAtItsEncodeModeStart) {
  struct Seen {
    int decode_state = -1, encode_state = -1;
    uint32_t mark_preview = 9, mark_idle = 9, mark_decode_preview = 9;
    std::vector<uint16_t> kept, kept_after_encode_preview;
    std::vector<uint8_t> encode_preproc, started_preproc;
    uint32_t mode_started = 99, op_started = 99;
  } seen;
  const Recording r = record("rec_av_prepare", [&](Movie& s, Recording& o) {
    o.movie = false;
    dly_tsk(5);
    seen.mark_preview = rec_module.audio_path;
    seen.encode_preproc = last_preproc(0, false);
    to_state(s.pipe, MW_REC_TO_STATE_0);
    seen.mark_idle = rec_module.audio_path;
    ASSERT_EQ(change_dsp_mode(DECODE_MODE), 0);
    // Into preview while the DSP decodes: the preview's resource request
    // starts the encode mode, which runs the kept programming.
    const std::size_t before = g_model->command_log().size();
    to_state(s.pipe, MW_REC_TO_STATE_1);
    for (int i = 0; i < 100 && iav_get_enc_op_mode() != VIDEO_MODE; ++i) dly_tsk(10);
    seen.decode_state = state_of(s.pipe);
    seen.mark_decode_preview = rec_module.audio_path;
    seen.kept = default_codes();
    seen.mode_started = iav_get_dsp_mode();
    seen.op_started = iav_get_enc_op_mode();
    seen.started_preproc = last_preproc(before, true);
    // Out of preview and into it again in the encode mode: nothing kept.
    to_state(s.pipe, MW_REC_TO_STATE_0);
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
  // Nothing waited for a video mode the decoding DSP could not be in.
  EXPECT_EQ(r.log.find("polling_dsp_enc_op_mode(1) time out"), std::string::npos) << in_decode;

  EXPECT_EQ(seen.decode_state, 1);
  EXPECT_EQ(seen.encode_state, 1);
  EXPECT_TRUE(has(seen.kept, kVideoPreprocessing)) << ::testing::PrintToString(seen.kept);
  EXPECT_TRUE(has(seen.kept, kModifyFrameBuffer)) << ::testing::PrintToString(seen.kept);
  EXPECT_EQ(seen.kept_after_encode_preview, seen.kept) << "the encode mode's preview went to the DSP directly";
  // The encode mode starts in the video mode with the preview's input,
  // window and rate as the encode mode's own preview has them (run from
  // the default commands, not sent again).
  EXPECT_EQ(seen.mode_started, ENCODE_MODE);
  EXPECT_EQ(seen.op_started, VIDEO_MODE);
  ASSERT_FALSE(seen.encode_preproc.empty());
  ASSERT_FALSE(seen.started_preproc.empty()) << "the DSP's mode start ran no video preprocessing";
  EXPECT_EQ(seen.started_preproc, seen.encode_preproc);
  // The movie side's mark: set in preview, cleared when it is left.
  EXPECT_EQ(seen.mark_preview, 1u);
  EXPECT_EQ(seen.mark_idle, 0u);
  EXPECT_EQ(seen.mark_decode_preview, 1u);
}

// The encode option's capture byte goes to the image pipeline as the
// encoding setting (0xb6001030) while the encoder runs its video mode, as
// the idle setting (0xb6001044) while the encoder is in its timer-mode
// state or the pipeline is idle.
TEST(RecAvState, TheEncodeOptionIsTheIdleSettingInTimerModeAndWhenIdle) {
  struct Seen {
    const char* name;
    uint16_t enc_state;
    uint32_t sent;
  };
  std::vector<Seen> seen;
  const Recording r = record("rec_av_enc_option", [&](Movie& s, Recording& o) {
    o.movie = false;
    const uint32_t option[2] = {0, 1};
    auto apply = [&](const char* name) {
      g_sensor_cmds.clear();
      QMV_recorder_cmd(MW_REC_APPLY_ENCODE_CONFIG, s.pipe, mw_arg_of(option));
      uint32_t sent = 0;
      for (uint32_t code : g_sensor_cmds)
        if (code == 0xb6001030 || code == 0xb6001044) sent = code;
      seen.push_back({name, iav_get_enc_state(), sent});
    };
    dly_tsk(5);
    apply("preview");
    IAV_TIMER_MODE tm{0, 1, 0, {0, 0}, 0, 0};
    ASSERT_EQ(QMV_recorder_cmd(MW_REC_TO_TIMER_MODE, 0, mw_arg_of(&tm)), 0);
    for (int i = 0; i < 100 && iav_get_enc_state() != ENC_UNKNOWN_STATE; ++i) dly_tsk(1);
    apply("timer_mode");
    to_state(s.pipe, MW_REC_TO_STATE_0);
    apply("idle");
    to_state(s.pipe, MW_REC_TO_STATE_1);
    dly_tsk(5);
  });
  ASSERT_EQ(seen.size(), 3u) << r.log.substr(r.log.size() > 4000 ? r.log.size() - 4000 : 0);
  EXPECT_EQ(seen[0].sent, 0xb6001030u) << seen[0].name << " state " << seen[0].enc_state;
  EXPECT_EQ(seen[1].enc_state, ENC_UNKNOWN_STATE);
  EXPECT_EQ(seen[1].sent, 0xb6001044u) << seen[1].name;
  EXPECT_EQ(seen[2].sent, 0xb6001044u) << seen[2].name;
}
