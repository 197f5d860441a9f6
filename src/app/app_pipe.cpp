// The application pipes (see app_pipe.h).
#include "src/app/app_pipe.h"

#include "src/app/app_msg.h"
#include "src/base/app_log.h"
#include "src/mw/core/mw_registry.h"
#include "src/mw/player/plyr.h"
#include "src/mw/player/plyr_photo.h"
#include "src/mw/player/plyr_pipe.h"

namespace {
bool g_created = false;
int32_t g_video_type = -1, g_video_pipe = -1;
int32_t g_photo_type = -1, g_photo_pipe = -1;
}  // namespace

extern "C" {

int app_pipe_create_plyr_pipe(void) {
  app_dbg_printf(APP_DBG_FUNC, "app_pipe_create_plyr_pipe()");
  g_created = true;
  return 0;
}

int32_t app_create_plyr_video_pipe(void) {
  if (g_video_pipe >= 0) return g_video_pipe;
  if (g_video_type < 0 &&
      QMV_player_cmd(PLYR_CMD_REGISTER, mw_arg_of(&plyr_video_pipe_ops), mw_arg_of(&g_video_type)) < 0) {
    g_video_type = -1;
    return -1;
  }
  int32_t inst = -1;
  if (QMV_player_cmd(PLYR_CMD_CREATE, mw_arg(g_video_type), mw_arg_of(&inst)) < 0) return -1;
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

void app_pipe_reset(void) {
  g_created = false;
  g_video_type = g_video_pipe = -1;
  g_photo_type = g_photo_pipe = -1;
}

int app_pipe_stop(void) {
  app_dbg_printf(APP_DBG_FUNC, "app_pipe_stop()");
  return 0;
}

int app_pipe_check_to_setup(int state) {
  app_dbg_printf(APP_DBG_FUNC, "app_pipe_check_to_setup(%d)", state);
  if (g_created) app_msg_send(PLYR_MSG_READY);
  return 0;
}

}  // extern "C"
