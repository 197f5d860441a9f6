// The application pipes (see app_pipe.h).
#include "src/app/framework/app_pipe.h"

#include "src/app/framework/app_util.h"
#include "src/app/framework/app_msg.h"
#include "src/app/framework/app_record.h"
#include "src/app/framework/hxc_pref.h"
#include "src/base/cmdline.h"
#include "src/base/app_log.h"
#include "src/img/manager/app_img.h"
#include "src/mw/streams/mw_stream.h"
#include "src/iav/dsp/ucld.h"
#include "src/iav/iav_task.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/player/plyr.h"
#include "src/mw/player/plyr_photo.h"
#include "src/mw/player/plyr_sound.h"
#include "src/mw/player/plyr_thumb.h"
#include "src/mw/player/plyr_pipe.h"
#include "src/mw/recorder/core/rec_code.h"
#include "src/mw/system/mw_dspboot.h"
#include "src/mw/system/mw_system.h"

namespace {
// The all-ones handle stands for no record pipe; rec_busy also takes 0 as none.
constexpr mw_arg kNoPipe = static_cast<mw_arg>(-1);
// The transit word that stops a record pipe; app_pipe.h gives its value as 0xba091041, the idle
// command 0xba001041 with the two flag bits 0x90000.
constexpr uint32_t kRecStopWait = uint32_t{MW_REC_TO_STATE_0} | REC_FLAG_SYNC | REC_FLAG_QUIET;
// What app_pipe_check_to_setup last set up. The type-bound transitions below compare rec_type with
// their own type and send nothing when it differs.
APP_PIPE_STATE g_state = {0, 0};
// Gates the ready message: app_pipe_check_to_setup posts PLYR_MSG_READY only once this is set.
bool g_created = false;
// In each pair the type is the id the player gave at registration and the pipe is the instance
// made from it; -1 means not done yet. They are kept apart so that a failed creation can be tried
// again without registering twice.
int32_t g_video_type = -1, g_video_pipe = -1;
int32_t g_photo_type = -1, g_photo_pipe = -1;
int32_t g_thumb_type = -1, g_thumb_pipe = -1;
int32_t g_sound_type = -1, g_sound_pipe = -1;

// The players need the DSP's microcode: without it (no usable DSP
// partition) every player wait would run to its time-out.
bool dsp_usable(const char* fn) {
  if ((ucld_status() & UCLD_ST_FAILED) == 0) return true;
  app_dbg_printf(APP_DBG_ERR, "%s: no DSP microcode", fn);
  return false;
}

constexpr const char* kVideoIdle = "app_create_plyr_video_pipe: the video pipe stays IDLE";
constexpr const char* kPhotoIdle = "app_create_plyr_photo_pipe: the photo pipe stays IDLE";

// Only a positive state counts as playing. A pipe that was not created (-1) is answered without a
// call, and a negative result of the query reads as not playing.
bool playing(int32_t pipe) { return pipe >= 0 && QMV_player_cmd(PLYR_FUNC_PIPE_STATE, mw_arg(pipe), 0) > 0; }

bool rec_busy(mw_arg pipe) {
  // Only the low byte of the state answer decides: 0x100 would still be idle.
  return pipe != kNoPipe && pipe != 0 && (QMV_recorder_cmd(MW_REC_GET_STATE, pipe, 0) & 0xff) != 0;
}

// One player pipe holds the decoder at a time: the others go to IDLE
// first, then this one to its PLAY state.
void take_to_play(int32_t pipe, uint32_t to, const char* message) {
  // A pipe that already plays keeps the decoder, so nothing is sent and the other pipes are left
  // alone.
  if (playing(pipe)) return;
  // The sound pipe is left out because it does not use the decoder. The others must be down before
  // the PLAY command below, since they share that one decoder.
  for (int32_t other : {g_photo_pipe, g_video_pipe, g_thumb_pipe})
    if (other != pipe && playing(other)) QMV_player_cmd(PLYR_TO_IDLE, mw_arg(other), PLYR_PARAM_WAIT);
  // A refusal is only logged. The callers still return the handle, and their next call comes here
  // again because the pipe is not playing.
  if (QMV_player_cmd(to, mw_arg(pipe), PLYR_PARAM_WAIT) < 0) app_dbg_printf(APP_DBG_ERR, "%s", message);
}
}  // namespace

extern "C" {

int app_pipe_create_plyr_pipe(void) {
  app_dbg_printf(APP_DBG_FUNC, "app_pipe_create_plyr_pipe()");
  // Creates no instance: each one is made on first use by its app_create_plyr_* function or by
  // app_pipe_start.
  g_created = true;
  return 0;
}

int app_pipe_set_plyr_iavbuf(void) {
  app_dbg_printf(APP_DBG_FUNC, "app_pipe_set_plyr_iavbuf()");
  return app_pipe_create_plyr_pipe();
}

int32_t app_create_plyr_video_pipe(void) {
  if (g_video_pipe >= 0) {
    // An existing pipe may have been idled by another player or by app_pipe_stop, so each call
    // brings it back to PLAY. The microcode check is made only before the first creation.
    take_to_play(g_video_pipe, PLYR_TO_VIDEO, kVideoIdle);
    return g_video_pipe;
  }
  if (!dsp_usable("app_create_plyr_video_pipe")) return -1;
  if (g_video_type < 0 &&
      QMV_player_cmd(PLYR_CMD_REGISTER, mw_arg_of(&plyr_video_pipe_ops), mw_arg_of(&g_video_type)) < 0) {
    // Puts back the unregistered mark whatever the failed call left there, so that the next call
    // registers again.
    g_video_type = -1;
    return -1;
  }
  // The instance goes to a local first: when creation fails g_video_pipe stays -1 and the next
  // call retries with the type already registered.
  int32_t inst = -1;
  if (QMV_player_cmd(PLYR_CMD_CREATE, mw_arg(g_video_type), mw_arg_of(&inst)) < 0) return -1;
  // Kept before the PLAY attempt, so a pipe that stays idle is reused later instead of being
  // created a second time.
  g_video_pipe = inst;
  take_to_play(inst, PLYR_TO_VIDEO, kVideoIdle);
  return g_video_pipe;
}

int32_t app_plyr_video_pipe(void) { return g_video_pipe; }

int32_t app_create_plyr_photo_pipe(void) {
  if (g_photo_pipe >= 0) {
    // Mirrors the video pipe: take_to_play idles the video and thumbnail pipes before this one
    // plays.
    take_to_play(g_photo_pipe, PLYR_TO_PHOTO, kPhotoIdle);
    return g_photo_pipe;
  }
  if (!dsp_usable("app_create_plyr_photo_pipe")) return -1;
  if (g_photo_type < 0 &&
      QMV_player_cmd(PLYR_CMD_REGISTER, mw_arg_of(&plyr_photo_pipe_ops), mw_arg_of(&g_photo_type)) < 0) {
    g_photo_type = -1;
    return -1;
  }
  int32_t inst = -1;
  if (QMV_player_cmd(PLYR_CMD_CREATE, mw_arg(g_photo_type), mw_arg_of(&inst)) < 0) return -1;
  g_photo_pipe = inst;
  take_to_play(inst, PLYR_TO_PHOTO, kPhotoIdle);
  return g_photo_pipe;
}

int32_t app_plyr_photo_pipe(void) { return g_photo_pipe; }

int32_t app_create_plyr_thumb_pipe(void) {
  // Unlike the video and photo pipes, an existing thumbnail pipe is returned in whatever state it
  // is in. The command to leave IDLE is sent only once, right after creation, and no other player
  // is idled for it.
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

int32_t app_create_plyr_sound_pipe(void) {
  // As with the thumbnail pipe, later calls just return the handle. No other pipe is idled here,
  // because sound and pictures may play together.
  if (g_sound_pipe >= 0) return g_sound_pipe;
  if (g_sound_type < 0 &&
      QMV_player_cmd(PLYR_CMD_REGISTER, mw_arg_of(&plyr_sound_pipe_ops), mw_arg_of(&g_sound_type)) < 0) {
    g_sound_type = -1;
    return -1;
  }
  int32_t inst = -1;
  if (QMV_player_cmd(PLYR_CMD_CREATE, mw_arg(g_sound_type), mw_arg_of(&inst)) < 0) return -1;
  g_sound_pipe = inst;
  if (QMV_player_cmd(PLYR_TO_SOUND, mw_arg(inst), PLYR_PARAM_WAIT) < 0)
    app_dbg_printf(APP_DBG_ERR, "app_create_plyr_sound_pipe: the sound pipe stays IDLE");
  return g_sound_pipe;
}

int32_t app_plyr_sound_pipe(void) { return g_sound_pipe; }

// Forgets the ids and the state without sending the player a command: pipes that exist there are
// not idled or removed. The next creation therefore registers its type anew. The record pipe
// handles in app_rec_ids are not touched.
void app_pipe_reset(void) {
  g_state = APP_PIPE_STATE{0, 0};
  g_created = false;
  g_video_type = g_video_pipe = -1;
  g_photo_type = g_photo_pipe = -1;
  g_thumb_type = g_thumb_pipe = -1;
  g_sound_type = g_sound_pipe = -1;
}

int app_pipe_stop(void) {
  app_dbg_printf(APP_DBG_FUNC, "app_pipe_stop()");
  // The player pipes give the decoder back (the next open takes its pipe
  // to PLAY again) and the DSP goes back to the encode mode it boots in.
  bool stopped = false;
  for (int32_t pipe : {g_photo_pipe, g_video_pipe, g_thumb_pipe}) {
    // Skipping idle pipes keeps `stopped` false when there was nothing to do, and then the DSP is
    // left in its present mode.
    if (!playing(pipe)) continue;
    QMV_player_cmd(PLYR_TO_IDLE, mw_arg(pipe), PLYR_PARAM_WAIT);
    stopped = true;
  }
  // The boot comes after the loop, so every pipe that held the decoder has been sent to IDLE
  // before the DSP leaves decode mode. A DSP that is not in decode mode is not booted again.
  if (stopped && iav_get_dsp_mode() == DECODE_MODE) mwres_dsp_boot(ENCODE_MODE);
  return 0;
}

int app_pipe_check_to_setup(int state) {
  app_dbg_printf(APP_DBG_FUNC, "app_pipe_check_to_setup(%d)", state);
  // The state word holds the record type in its low byte and the player bits in the next one:
  // 0x0401 is the movie recorder (1) with the photo player (0x04). Higher bits are ignored.
  const uint8_t bits = static_cast<uint8_t>((state >> 8) & 0xff);
  // The photo player's IAV budget: with the sound player in the same set
  // it keeps no reserve and asks for 512 KiB at least.
  if ((bits & APP_PIPE_PLYR_PHOTO) != 0 && g_photo_pipe >= 0) {
    const bool sound = (bits & APP_PIPE_PLYR_SOUND) != 0;
    // Without the sound player the words are 0xffffffff, 1, 0; with it they are 0xffffffff, 0,
    // 0x80000. The second word is the reserve, the third the minimum in bytes. A photo pipe that
    // does not exist yet gets no budget here.
    const uint32_t budget[3] = {0xffffffffu, sound ? 0u : 1u, sound ? 0x80000u : 0u};
    if (QMV_player_cmd(PLYR_FUNC_IAV_BUDGET, mw_arg(g_photo_pipe), mw_arg_of(budget)) < 0)
      app_dbg_printf(APP_DBG_ERR, "QMV_play_pgoto_set_uav_buf(): function failed.");
  }
  // A state without the movie pipe (playback, the version and charge
  // screens, mass storage) takes the busy one to idle first: the players
  // take the DSP to its decode mode, and the record screen's next start
  // must find the recorder idle to bring its preview back.
  if ((state & 0xff) != APP_PIPE_REC_MOVIE && rec_busy(app_rec_ids.pipe)) {
    // The test looks at the requested state and the recorder's real state, not at the type kept in
    // g_state, so a pipe left busy by any route is stopped. record_state is cleared whatever the
    // stop returns.
    QMV_recorder_cmd(kRecStopWait, app_rec_ids.pipe, 0);
    gsSysStatus.record_state = 0;
  }
  g_state.rec_type = static_cast<uint8_t>(state & 0xff);
  g_state.plyr_bits = bits;
  // Before app_pipe_create_plyr_pipe has run, the state is stored but nobody is told. The message
  // goes last, so its receiver finds the new type and bits in place.
  if (g_created) app_msg_send(PLYR_MSG_READY);
  return 0;
}

uint32_t app_pipe_rec_cmd_compose(uint32_t command, uint32_t flags) {
  // One unsigned comparison checks both ends: a command below the first one wraps to a huge number
  // and fails as well. 0xba001040 gives 0xffffffff and so 0, while 0xba001048 gives 7 and passes.
  if (command - MW_REC_TO_STATE_0 > 7u) return 0;
  // Each row is a flag bit and the command bit it turns on. For example 0xba001042 with flags
  // 0x80020000 takes rows one and three (0x10000 and 0x40000) and becomes 0xba051042. Flag bits
  // without a row, such as the audio bits 21 and 22 or the pipe code in bits 28-30, do not reach
  // the command.
  static constexpr uint32_t kMap[5][2] = {{0x80000000u, 0x10000u},
                                          {0x10000u, 0x20000u},
                                          {0x20000u, 0x40000u},
                                          {0x80000u, 0x80000u},
                                          {0x100000u, 0x100000u}};
  for (const auto& m : kMap)
    if ((flags & m[0]) != 0) command |= m[1];
  return command;
}

uint32_t app_pipe_rec_word(uint32_t code, uint32_t flags) { return app_pipe_rec_cmd_compose(code, flags); }

uint8_t app_pipe_get_rec_type(void) { return g_state.rec_type; }
uint8_t app_pipe_get_plyr_bits(void) { return g_state.plyr_bits; }

int app_pipe_create_rec_pipe(int type) {
  app_dbg_printf(APP_DBG_FUNC, "app_pipe_create_rec_pipe(%d)", type);
  // The other types are accepted without effect: 0 here does not mean that a pipe was set up.
  if (type != 1) return 0;
  // The movie pipe is current; the record state's type follows it.
  g_state.rec_type = APP_PIPE_REC_MOVIE;
  const int r = QMV_recorder_cmd(static_cast<uint32_t>(MW_REC_TO_STATE_1) | REC_FLAG_SYNC, app_rec_ids.pipe, 0);
  // record_state follows only a successful preview, whereas rec_type was already set to movie
  // above and stays so after a refusal.
  if (r == 0) gsSysStatus.record_state = 1;
  return r;
}

namespace {

bool pipe_exists(mw_arg h) { return h != kNoPipe; }

// One command to the current record pipe, logged with its word and argument.
int rec_cmd(uint32_t code, mw_arg arg) {
  app_dbg_printf(APP_DBG_INFO, "record pipe %08X (%d)", static_cast<unsigned>(code), static_cast<int>(arg));
  return QMV_recorder_cmd(code, app_rec_ids.pipe, arg);
}

// The current record pipe is there and of this type.
bool current_is(uint8_t type) { return pipe_exists(app_rec_ids.pipe) && g_state.rec_type == type; }

// A transit of the current record pipe of one type: 0 without a call when
// the current pipe is another.
int transit(uint8_t type, uint32_t code, uint32_t flags) {
  // Callers cannot tell a skipped transit from a successful one: both give 0.
  if (!current_is(type)) return 0;
  return rec_cmd(app_pipe_rec_cmd_compose(code, flags), 0);
}

// The audio mode of the next recording: 2 for bit 22 (it wins), 1 for bit
// 21, 0 otherwise; video only (1) whatever the flags when the command line
// says mwaudio=disable.
int audio_mode(uint32_t flags) {
  int mode = (flags & 0x400000u) != 0 ? 2 : (flags & 0x200000u) != 0 ? 1 : 0;
  if (cmdline_has_value("mwaudio", "disable")) mode = 1;
  return mode;
}

int start_recording(uint32_t code, uint32_t flags, uint8_t state) {
  if (!current_is(APP_PIPE_REC_MOVIE)) return 0;
  // The audio mode must reach the recorder before the transit that starts the recording it applies
  // to. Its own result is not looked at.
  rec_cmd(MW_REC_SET_VIDEO_ONLY, static_cast<mw_arg>(audio_mode(flags)));
  const int r = rec_cmd(app_pipe_rec_cmd_compose(code, flags), 0);
  // Set even when the transit was refused, so a caller that needs to know must look at the
  // returned result.
  gsSysStatus.record_state = state;
  return r;
}

}  // namespace

int app_pipe_rec_apply_flags(uint32_t flags) {
  if (!current_is(APP_PIPE_REC_MOVIE)) return 0;
  const int r = rec_cmd(app_pipe_rec_cmd_compose(MW_REC_TO_STATE_1, flags), 0);
  // As in start_recording the state is set whatever the result, while app_pipe_create_rec_pipe
  // sets it only on success.
  gsSysStatus.record_state = 1;
  return r;
}

// The number in a MW_REC_TO_STATE name is not an offset into the command range: by app_pipe.h this
// one is 0xba001043 and MW_REC_TO_STATE_2 is 0xba001044.
int app_pipe_rec_movie_start(uint32_t flags) { return start_recording(MW_REC_TO_STATE_5, flags, 3); }
int app_pipe_rec_prerecord_start(uint32_t flags) { return start_recording(MW_REC_TO_STATE_10, flags, 2); }
int app_pipe_rec_prepare_capture(uint32_t flags) { return transit(APP_PIPE_REC_MOVIE, MW_REC_TO_STATE_2, flags); }
int app_pipe_rec_capture(uint32_t flags) { return transit(APP_PIPE_REC_MOVIE, MW_REC_TO_STATE_4, flags); }
int app_pipe_rec_trigger(uint32_t flags) { return app_pipe_rec_capture(flags); }
int app_pipe_photo_preview(uint32_t flags) { return transit(APP_PIPE_REC_PHOTO, MW_REC_TO_STATE_1, flags); }
int app_pipe_photo_prepare_capture(uint32_t flags) { return transit(APP_PIPE_REC_PHOTO, MW_REC_TO_STATE_2, flags); }
int app_pipe_photo_capture(uint32_t flags) { return transit(APP_PIPE_REC_PHOTO, MW_REC_TO_STATE_4, flags); }
int app_pipe_pccam_start(uint32_t flags) { return transit(APP_PIPE_REC_PCCAM, MW_REC_TO_STATE_6, flags); }
int app_pipe_pccam_stop(uint32_t flags) {
  // The transit's result is dropped on purpose of the interface: stopping the PC camera reports 0
  // even when the recorder refuses.
  transit(APP_PIPE_REC_PCCAM, MW_REC_TO_STATE_0, flags);
  return 0;
}
int app_pipe_sound_start(uint32_t flags) { return transit(APP_PIPE_REC_SOUND, MW_REC_TO_STATE_7, flags); }
int app_pipe_sound_stop(uint32_t flags) { return transit(APP_PIPE_REC_SOUND, MW_REC_TO_STATE_0, flags); }

// The names the record screen's first form used.
int app_pipe_rec_start(uint32_t flags) { return app_pipe_rec_movie_start(flags); }
int app_pipe_rec_prerecord(uint32_t flags) { return app_pipe_rec_prerecord_start(flags); }
int app_pipe_rec_focus(uint32_t flags) { return app_pipe_rec_prepare_capture(flags); }

int app_pipe_rec_stop(uint32_t flags) {
  // Needs only a current pipe, not a matching type, so it also stops a pipe that rec_type does not
  // describe. gsSysStatus.record_state is left to the caller.
  if (!pipe_exists(app_rec_ids.pipe)) return 0;
  return rec_cmd(app_pipe_rec_cmd_compose(MW_REC_TO_STATE_0, flags), 0);
}

void app_rec_stop_nop(void) {}

int app_rec_stop_if_busy(void) {
  if (!pipe_exists(app_rec_ids.pipe)) return 0;
  // Asking first avoids a stop command to an idle recorder. A return of 0 therefore covers no
  // pipe, an idle pipe and a successful stop; record_state is not changed in any of them.
  if ((QMV_recorder_cmd(MW_REC_GET_STATE, app_rec_ids.pipe, 0) & 0xff) == 0) return 0;
  return QMV_recorder_cmd(kRecStopWait, app_rec_ids.pipe, 0);
}

int app_pipe_rec_set_is_cap(int kind) {
  app_dbg_printf(APP_DBG_DEVINIT, "app_pipe_rec_set_is_cap(%d)", kind);
  app_sys_status_t& s = gsSysStatus;
  // The type before this call must be read now, as it is overwritten below and decides whether the
  // stabiliser has to be switched off.
  const uint8_t before = s.is_type;
  if (kind == 0) {
    s.is_type = 1;
    app_dbg_printf(APP_DBG_DEVINIT, "(4)gsSysStatus.is_type = %d", s.is_type);
  } else {
    int t = kind;
    if (kind == 3) t = 1;
    // fchan_dev starts as 0xff in app_sys_status_init, so until a device is recorded there kind 2
    // gives 6. Both tests look at kind, not at t, so their order does not matter.
    if (kind == 2) t = s.fchan_dev == 1 || s.fchan_dev == 2 ? 1 : 6;
    s.is_type = static_cast<uint8_t>(t);
    app_dbg_printf(APP_DBG_DEVINIT, "(3)gsSysStatus.is_type = %d", s.is_type);
  }
  // The chosen type goes out before the resolution is checked. For resolutions 0x11 to 0x18 a
  // second command with 0 follows, and the later one holds: kind 0 at 0x12 sends 1, then 0, and
  // returns 0.
  QMV_recorder_cmd(MW_REC_SET_ENC_BITS, 0, s.is_type);
  const uint32_t res = hxc_pref_get(pref_video_res);
  if (res >= 0x11 && res <= 0x18) {
    s.is_type = 0;
    // Called only on the change from a non-zero type, so repeated calls at such a resolution do
    // not switch the stabiliser off again.
    if (before != 0) app_img_set_eis(0);
    app_dbg_printf(APP_DBG_DEVINIT, "(5)gsSysStatus.is_type = %d", s.is_type);
    QMV_recorder_cmd(MW_REC_SET_ENC_BITS, 0, 0);
  }
  return s.is_type;
}

int app_pipe_sync_streams(void) {
  const int32_t ids[] = {app_util_handles.fio_stream, app_util_handles.mem_stream, app_util_handles.null_stream,
                         app_util_handles.ext_stream, app_util_handles.aio_stream, app_rec_ids.io[APP_IO_PCCAM]};
  for (int32_t id : ids) {
    // A negative id marks a stream that was not registered; it is passed over, as is one whose
    // descriptor cannot be fetched, and the rest are still synchronised.
    if (id < 0) continue;
    const STREAM_DESC* d = nullptr;
    if (mw_stream_cmd(MW_STREAM_GET, static_cast<mw_arg>(id), mw_arg_of(&d)) != 0 || !d) continue;
    if (d->func) d->func(MW_STREAM_WAIT_FREE, 0, 0);
    // Comes after the last use of the descriptor, since it is given the address of the pointer
    // that MW_STREAM_GET filled.
    mw_stream_cmd(MW_STREAM_CLEAR, mw_arg_of(&d), 0);
  }
  return 0;
}

}  // extern "C"

// ---- the players' pipes for middleware users ---------------------------------

namespace {

// One bit per player for app_pipe_start. app_to_preview_mode and app_to_record_mode read the same
// three bits together as a record pipe code.
constexpr uint32_t kPipeVideo = 1u << 28, kPipePhoto = 1u << 29, kPipeSound = 1u << 30;
// Like kRecStopWait but without REC_FLAG_QUIET.
constexpr uint32_t kRecIdle = uint32_t{MW_REC_TO_STATE_0} | REC_FLAG_SYNC;
constexpr uint32_t kPlyrWait = 0x80000000u;

// Stops a player pipe that is not idle (and the streams are synchronised).
void idle_player(int32_t pipe) {
  if (!playing(pipe)) return;
  QMV_player_cmd(PLYR_TO_IDLE, mw_arg(pipe), kPlyrWait);
  // Runs only after a pipe was really sent to IDLE, so a mode switch with no player active does
  // not wait on the streams.
  app_pipe_sync_streams();
}

// Registers the implementation when needed, creates the pipe and gives it
// its budget. The handle, or the budget's negative result (the pipe stays).
int32_t create_pipe(const PLYR_PIPE_OPS* ops, int32_t* type, int32_t* pipe, const uint32_t* budget, const char* what) {
  if (*type < 0 && QMV_player_cmd(PLYR_CMD_REGISTER, mw_arg_of(ops), mw_arg_of(type)) < 0) {
    *type = -1;
    return -1;
  }
  int32_t inst = -1;
  if (QMV_player_cmd(PLYR_CMD_CREATE, mw_arg(*type), mw_arg_of(&inst)) < 0) return -1;
  *pipe = inst;
  // The handle is stored before the budget is sent. After a refusal app_pipe_start fails once; its
  // next call finds the pipe there, skips this function and plays with the default budget.
  const int r = QMV_player_cmd(PLYR_FUNC_IAV_BUDGET, mw_arg(inst), mw_arg_of(budget));
  if (r < 0) {
    app_dbg_printf(APP_DBG_ERR, "Set iavbuf param to %s player fail. Use default settings", what);
    return r;
  }
  return inst;
}

constexpr uint32_t kVideoBudget[7] = {0xffffffffu, 1, 1, 1, 1, 0, 0};
constexpr uint32_t kPhotoBudget[3] = {0xffffffffu, 1, 0x80000u};
constexpr uint32_t kSoundBudget[2] = {0xffffffffu, 0};

// The record pipe a mode switch's flag word names (bits 28-30 as a code).
bool rec_pipe_of(uint32_t flags, mw_arg* pipe) {
  // Codes with a single bit set (1, 2, 4) are player selections and are refused here. 0x50000000
  // gives 5, the photo record pipe. On false *pipe keeps its old value.
  switch ((flags >> 28) & 7u) {
    case 3: *pipe = app_rec_ids.movie; return true;
    case 5: *pipe = app_rec_ids.photo; return true;
    case 6: *pipe = app_rec_ids.pccam; return true;
    case 7: *pipe = app_rec_ids.sound; return true;
    default: return false;
  }
}

// Makes the record pipe current, stopping the current one when it is busy:
// the stop's result (0 when none was sent).
int make_current(mw_arg pipe) {
  int r = 0;
  // Choosing the pipe that is already current sends nothing, even when it is busy.
  if (pipe != app_rec_ids.pipe) {
    if (rec_busy(app_rec_ids.pipe)) r = QMV_recorder_cmd(kRecStopWait, app_rec_ids.pipe, 0);
    // The switch happens even if the stop failed. g_state.rec_type is not updated here, so the
    // type-bound transitions go on comparing with the type set by app_pipe_check_to_setup or
    // app_pipe_create_rec_pipe.
    app_rec_ids.pipe = pipe;
  }
  return r;
}

// The players down for a record-pipe mode switch (not for the sound pipe).
void players_down(mw_arg pipe) {
  // Sound recording does not need the decoder or the encoder's picture path, so playback may go on
  // beside it.
  if (pipe == app_rec_ids.sound) return;
  for (int32_t p : {g_thumb_pipe, g_video_pipe, g_photo_pipe, g_sound_pipe}) idle_player(p);
}

// Adapters to the three-argument callback form: arguments are cut to 32 bits and the unused ones
// ignored.
int cb_pipe_start(mw_arg a, mw_arg, mw_arg) { return app_pipe_start(uint32_t(a)); }
int cb_to_preview(mw_arg a, mw_arg, mw_arg) { return app_to_preview_mode(uint32_t(a)); }
int cb_to_record(mw_arg a, mw_arg b, mw_arg) { return app_to_record_mode(uint32_t(a), uint32_t(b)); }

}  // namespace

extern "C" {

int app_pipe_start(uint32_t flags) {
  app_dbg_printf(APP_DBG_FUNC, "app_pipe_start(0x%x)", static_cast<unsigned>(flags));
  // The recorder goes idle before any player is touched. The result is not checked.
  if (rec_busy(app_rec_ids.pipe)) QMV_recorder_cmd(kRecIdle, app_rec_ids.pipe, 0);
  idle_player(g_thumb_pipe);
  if (!(flags & kPipeVideo)) idle_player(g_video_pipe);
  if (!(flags & kPipePhoto)) idle_player(g_photo_pipe);
  if (!(flags & kPipeSound)) idle_player(g_sound_pipe);
  // Checked after the stops, so a call without a player bit, such as flags 0, still takes the
  // recorder and all players down before it returns -1.
  if ((flags & (kPipeVideo | kPipePhoto | kPipeSound)) == 0) {
    app_dbg_printf(APP_DBG_ERR, "app_pipe_start: Invalid PLYR type!!");
    return -1;
  }
  int r = 0;
  if (flags & kPipeVideo) {
    if (g_video_pipe < 0 &&
        create_pipe(&plyr_video_pipe_ops, &g_video_type, &g_video_pipe, kVideoBudget, "video") < 0) {
      app_dbg_printf(APP_DBG_ERR, "app_create_plyr_video_pipe fail");
      return -1;
    }
    r = QMV_player_cmd(PLYR_TO_VIDEO, mw_arg(g_video_pipe), kPlyrWait);
    app_rec_ids.pipe = app_rec_ids.pbcap;
    // Video excludes the others: with bit 28 set the photo and sound bits only spare those pipes
    // from being idled above and start nothing.
    return r;
  }
  if (flags & kPipePhoto) {
    if (g_photo_pipe < 0 &&
        create_pipe(&plyr_photo_pipe_ops, &g_photo_type, &g_photo_pipe, kPhotoBudget, "photo") < 0) {
      app_dbg_printf(APP_DBG_ERR, "app_create_plyr_photo_pipe fail");
      return -1;
    }
    r = QMV_player_cmd(PLYR_TO_PHOTO, mw_arg(g_photo_pipe), kPlyrWait);
    // Playback makes the pbcap record pipe current, whether or not the player reached its state.
    // Sound alone leaves the current record pipe as it is.
    app_rec_ids.pipe = app_rec_ids.pbcap;
  }
  if (flags & kPipeSound) {
    if (g_sound_pipe < 0 &&
        create_pipe(&plyr_sound_pipe_ops, &g_sound_type, &g_sound_pipe, kSoundBudget, "sound") < 0) {
      app_dbg_printf(APP_DBG_ERR, "app_create_plyr_sound_pipe fail");
      return -1;
    }
    r = QMV_player_cmd(PLYR_TO_SOUND, mw_arg(g_sound_pipe), kPlyrWait);
  }
  // With both photo and sound asked for, this is the sound player's result; a negative photo
  // result is overwritten.
  return r;
}

int app_to_preview_mode(uint32_t flags) {
  app_dbg_printf(APP_DBG_FUNC, "app_to_preview_mode(0x%x)", static_cast<unsigned>(flags));
  mw_arg pipe = kNoPipe;
  // The code is checked before anything is stopped, so a bad flag word leaves players and recorder
  // as they were.
  if (!rec_pipe_of(flags, &pipe)) {
    app_dbg_printf(APP_DBG_ERR, "app_to_preview_mode: invalid pipe flag...0x%x", static_cast<unsigned>(flags));
    return -1;
  }
  players_down(pipe);
  // The callbacks command is sent only when stopping the previous pipe gave a non-zero result; by
  // then app_rec_ids.pipe is already the new pipe.
  if (make_current(pipe) != 0) QMV_recorder_cmd(MW_REC_SET_DISPLAY_CALLBACKS, app_rec_ids.pipe, 0);
  QMV_recorder_cmd(app_pipe_rec_cmd_compose(MW_REC_TO_STATE_1, flags), app_rec_ids.pipe, 0);
  return 0;
}

int app_to_record_mode(uint32_t code, uint32_t flags) {
  app_dbg_printf(APP_DBG_FUNC, "app_to_record_mode(0x%x, 0x%x)", static_cast<unsigned>(code),
                 static_cast<unsigned>(flags));
  mw_arg pipe = kNoPipe;
  if (!rec_pipe_of(flags, &pipe)) {
    app_dbg_printf(APP_DBG_ERR, "app_to_record_mode: invalid pipe flag...0x%x", static_cast<unsigned>(flags));
    return -1;
  }
  players_down(pipe);
  make_current(pipe);
  const uint32_t cmd = app_pipe_rec_cmd_compose(code, flags);
  // A code outside the transit range is found only here, after the players went down and the pipe
  // became current, so -1 does not mean that nothing changed.
  if (cmd == 0) return -1;
  QMV_recorder_cmd(cmd, app_rec_ids.pipe, 0);
  return 0;
}

void app_pipe_register_callbacks(void) {
  const mw_hook_fn fns[3] = {cb_pipe_start, cb_to_preview, cb_to_record};
  // The array order fixes the callback numbers: 4 starts players, 5 goes to preview, 6 to record.
  // Reordering the array would swap them for their callers.
  for (int i = 0; i < 3; ++i) QMV_system_cmd(MW_SYS_REGISTER_CALLBACK, 4 + i, reinterpret_cast<mw_arg>(fns[i]));
}

}  // extern "C"
