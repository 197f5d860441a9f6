// The application pipes (see app_pipe.h).
#include "src/app/app_pipe.h"

#include "src/app/app_msg.h"
#include "src/app/app_mux_format.h"
#include "src/app/app_record.h"
#include "src/base/cmdline.h"
#include "src/base/app_log.h"
#include "src/mw/core/mw_registry.h"
#include "src/mw/player/plyr.h"
#include "src/mw/player/plyr_photo.h"
#include "src/mw/player/plyr_thumb.h"
#include "src/mw/player/plyr_pipe.h"
#include "src/mw/recorder/rec_code.h"

namespace {
bool g_created = false;
// Type and instance are kept apart, so when creation fails after a successful registration, the
// next attempt reuses the type instead of registering again.
int32_t g_video_type = -1, g_video_pipe = -1;
int32_t g_photo_type = -1, g_photo_pipe = -1;
int32_t g_thumb_type = -1, g_thumb_pipe = -1;
}  // namespace

extern "C" {

int app_pipe_create_plyr_pipe(void) {
  app_dbg_printf(APP_DBG_FUNC, "app_pipe_create_plyr_pipe()");
  g_created = true;
  return 0;
}

// Returns the existing instance if there is one; otherwise registers the type if needed, creates
// the instance and asks for its working state. The photo and thumbnail versions follow the same
// steps with their own type and state command.
int32_t app_create_plyr_video_pipe(void) {
  if (g_video_pipe >= 0) return g_video_pipe;
  if (g_video_type < 0 &&
      QMV_player_cmd(PLYR_CMD_REGISTER, mw_arg_of(&plyr_video_pipe_ops), mw_arg_of(&g_video_type)) < 0) {
    // Restored in case the failed command wrote to it, so that the next call tries the
    // registration again.
    g_video_type = -1;
    return -1;
  }
  int32_t inst = -1;
  if (QMV_player_cmd(PLYR_CMD_CREATE, mw_arg(g_video_type), mw_arg_of(&inst)) < 0) return -1;
  // Stored before the state change, so a pipe that refuses the change is still kept and returned.
  // Later calls hand it back without repeating the request.
  g_video_pipe = inst;
  if (QMV_player_cmd(PLYR_TO_VIDEO, mw_arg(inst), PLYR_PARAM_WAIT) < 0)
    app_dbg_printf(APP_DBG_ERR, "app_create_plyr_video_pipe: the video pipe stays IDLE");
  return g_video_pipe;
}

int32_t app_plyr_video_pipe(void) { return g_video_pipe; }

int32_t app_create_plyr_photo_pipe(void) {
  if (g_photo_pipe >= 0) return g_photo_pipe;
  if (g_photo_type < 0 &&
      QMV_player_cmd(PLYR_CMD_REGISTER, mw_arg_of(&plyr_photo_pipe_ops), mw_arg_of(&g_photo_type)) < 0) {
    g_photo_type = -1;
    return -1;
  }
  int32_t inst = -1;
  if (QMV_player_cmd(PLYR_CMD_CREATE, mw_arg(g_photo_type), mw_arg_of(&inst)) < 0) return -1;
  g_photo_pipe = inst;
  if (QMV_player_cmd(PLYR_TO_PHOTO, mw_arg(inst), PLYR_PARAM_WAIT) < 0)
    app_dbg_printf(APP_DBG_ERR, "app_create_plyr_photo_pipe: the photo pipe stays IDLE");
  return g_photo_pipe;
}

int32_t app_plyr_photo_pipe(void) { return g_photo_pipe; }

int32_t app_create_plyr_thumb_pipe(void) {
  if (g_thumb_pipe >= 0) return g_thumb_pipe;
  if (g_thumb_type < 0 &&
      QMV_player_cmd(PLYR_CMD_REGISTER, mw_arg_of(&plyr_thumb_pipe_ops), mw_arg_of(&g_thumb_type)) < 0) {
    g_thumb_type = -1;
    return -1;
  }
  int32_t inst = -1;
  if (QMV_player_cmd(PLYR_CMD_CREATE, mw_arg(g_thumb_type), mw_arg_of(&inst)) < 0) return -1;
  g_thumb_pipe = inst;
  if (QMV_player_cmd(PLYR_TO_THUMB, mw_arg(inst), PLYR_PARAM_WAIT) < 0)
    app_dbg_printf(APP_DBG_ERR, "app_create_plyr_thumb_pipe: the thumbnail pipe stays IDLE");
  return g_thumb_pipe;
}

int32_t app_plyr_thumb_pipe(void) { return g_thumb_pipe; }

// Forgets the handles without sending the player anything; the next create call registers its type
// anew.
void app_pipe_reset(void) {
  g_created = false;
  g_video_type = g_video_pipe = -1;
  g_photo_type = g_photo_pipe = -1;
  g_thumb_type = g_thumb_pipe = -1;
}

int app_pipe_stop(void) {
  app_dbg_printf(APP_DBG_FUNC, "app_pipe_stop()");
  return 0;
}

int app_pipe_check_to_setup(int state) {
  app_dbg_printf(APP_DBG_FUNC, "app_pipe_check_to_setup(%d)", state);
  // The ready message is posted only after app_pipe_create_plyr_pipe has run; the state is merely
  // logged.
  if (g_created) app_msg_send(PLYR_MSG_READY);
  return 0;
}

uint32_t app_pipe_rec_word(uint32_t code, uint32_t flags) {
  static constexpr uint32_t kMap[5][2] = {
      {0x80000000u, 0x10000u}, {0x10000u, 0x20000u}, {0x20000u, 0x40000u}, {0x80000u, 0x80000u}, {0x100000u, 0x100000u}};
  // Tests the caller's flags and not the growing code, so mapped bits do not cascade: 0x10000 adds
  // 0x20000 and nothing more, and 0x80010000 adds 0x30000. Flags outside the table are dropped.
  for (const auto& m : kMap)
    if ((flags & m[0]) != 0) code |= m[1];
  return code;
}

int app_pipe_create_rec_pipe(int type) {
  app_dbg_printf(APP_DBG_FUNC, "app_pipe_create_rec_pipe(%d)", type);
  if (type != 1) return 0;
  const int r = QMV_recorder_cmd(static_cast<uint32_t>(MW_REC_TO_STATE_1) | REC_FLAG_SYNC, app_rec_ids.pipe, 0);
  // The state moves to 1 only when the recorder accepts; on refusal the former value stays.
  if (r == 0) gsSysStatus.record_state = 1;
  return r;
}

namespace {
// One record-pipe command, logged with its word and argument.
int rec_cmd(uint32_t code, mw_arg arg) {
  app_dbg_printf(APP_DBG_INFO, "record pipe %08X (%d)", static_cast<unsigned>(code), static_cast<int>(arg));
  return QMV_recorder_cmd(code, app_rec_ids.pipe, arg);
}

// Video only has precedence: flags 0x600000 give 1, not 2, and the command-line key overrides
// 0x400000 as well.
int audio_mode(uint32_t flags) {
  if ((flags & 0x200000u) != 0 || cmdline_has_value("mwaudio", "disable")) return 1;
  return (flags & 0x400000u) != 0 ? 2 : 0;
}
}  // namespace

// The audio mode is sent ahead of the state request, so it is in place when recording begins. Only
// the state request's answer is returned, and record_state becomes 3 whatever that answer is.
int app_pipe_rec_start(uint32_t flags) {
  rec_cmd(MW_REC_SET_VIDEO_ONLY, static_cast<mw_arg>(audio_mode(flags)));
  const int r = rec_cmd(MW_REC_TO_STATE_5, 0);
  gsSysStatus.record_state = 3;
  return r;
}

int app_pipe_rec_prerecord(uint32_t flags) {
  rec_cmd(MW_REC_SET_VIDEO_ONLY, static_cast<mw_arg>(audio_mode(flags)));
  const int r = rec_cmd(MW_REC_TO_STATE_10, 0);
  // App_Func_Set_PreRecord looks for this value before it cancels.
  gsSysStatus.record_state = 2;
  return r;
}

int app_pipe_rec_apply_flags(uint32_t flags) {
  const int r = rec_cmd(app_pipe_rec_word(MW_REC_TO_STATE_1, flags), 0);
  gsSysStatus.record_state = 1;
  return r;
}

// Like app_pipe_rec_capture, leaves record_state alone: a focus or capture request does not change
// what the rest of the application sees as the recording state.
int app_pipe_rec_focus(uint32_t flags) {
  return rec_cmd(app_pipe_rec_word(MW_REC_TO_STATE_2, flags), 0);
}

int app_pipe_rec_capture(uint32_t flags) {
  return rec_cmd(app_pipe_rec_word(MW_REC_TO_STATE_4, flags), 0);
}

}  // extern "C"
