// The player (module 0xc0): the pipe types and instances, the command set
// and its routing, the player's messages, the shared middleware event flag
// bits it uses and the message pool its command blocks come from.
//
// The application reaches the module through QMV_player_cmd (code, handle,
// parameter), which forwards to mw_player_cmd. Transitions (0xc00011xx) and
// playback commands run one at a time in the "Player FLOW CTRL Manager"
// task; demux work runs in the "Player DeMux Manager" task (plyr_mgr.h);
// the 0xc00012xx queries run in the caller's task.
//
// Command blocks travel through the managers' queues as 32-bit words: a
// block of the player's message pool is sent as its bus address (the pool
// lies in DRAM) and turned back into a pointer by its receiver
// (plyr_word_of, plyr_block_of).
#pragma once

#include <cstdint>

#include "src/mwcore/mw_types.h"

// ---- command codes --------------------------------------------------------------
enum : uint32_t {
  PLYR_CMD_CREATE = 0xc0001001,
  PLYR_CMD_RELEASE = 0xc0001002,
  PLYR_CMD_REGISTER = 0xc0001006,
  PLYR_CMD_GET_MPL = 0xc0001007,
  PLYR_CMD_HOOK_CELL = 0xc0001236,

  PLYR_TO_IDLE = 0xc0001100,
  PLYR_TO_THUMB = 0xc0001101,
  PLYR_TO_VIDEO = 0xc0001102,
  PLYR_TO_PHOTO = 0xc0001103,
  PLYR_TO_SOUND = 0xc0001104,

  PLYR_FUNC_WAIT_VOUT = 0xc0001200,
  PLYR_FUNC_RESULT = 0xc0001201,
  PLYR_FUNC_ZOOM_CHECK = 0xc0001202,
  PLYR_FUNC_CAPTURE_READY = 0xc0001203,
  PLYR_FUNC_PHOTO_AR = 0xc0001204,
  PLYR_FUNC_PLAY_TIME = 0xc0001205,
  PLYR_FUNC_SEG_START = 0xc0001206,
  PLYR_FUNC_SEG_NAME = 0xc0001207,
  PLYR_FUNC_PIPE_STATE = 0xc0001208,
  PLYR_FUNC_STATE = 0xc0001209,
  PLYR_FUNC_CONST = 0xc000120a,
  PLYR_FUNC_SOUND_THD = 0xc000120b,
  PLYR_FUNC_DEMUX_SPEED = 0xc000120c,
  PLYR_FUNC_PIP_ENABLE = 0xc000120d,
  PLYR_FUNC_PIP_LAYOUT = 0xc000120e,
  PLYR_FUNC_WIN_CH1 = 0xc000120f,
  PLYR_FUNC_WIN_CH0 = 0xc0001210,
  PLYR_FUNC_AUDIO_CFG = 0xc0001211,
  PLYR_FUNC_IAV_BUDGET = 0xc000121c,
  PLYR_FUNC_VOUT_CHANGE_A = 0xc000121d,
  PLYR_FUNC_VOUT_CHANGE_B = 0xc000121e,
  PLYR_FUNC_MEDIA_INFO = 0xc000121f,
  PLYR_FUNC_MAX_ZOOM = 0xc0001224,
  PLYR_FUNC_AUDIO_OUT = 0xc0001225,
  PLYR_FUNC_ALIGN = 0xc0001229,
  PLYR_FUNC_PIP_BUF = 0xc0001233,
  PLYR_FUNC_3D = 0xc000123a,

  MW_PLYR_VOUT_PRE_CHANGE_CHANGED = 0xc000140e,
  PLYR_VOUT_CHANGED_STEP = 0xc000140f,
  PLYR_VOUT_CHANGE_DONE = 0xc0001410,
  PLYR_CMD_OPEN = 0xc0001415,
  PLYR_CMD_TRICK = 0xc0001418,
  PLYR_CMD_FWD = 0xc0001419,
  PLYR_CMD_BWD = 0xc000141a,
  PLYR_CMD_PAUSE = 0xc000141b,
  PLYR_CMD_STEP = 0xc000141c,
  PLYR_CMD_STOP = 0xc000141d,
  PLYR_CMD_SEEK = 0xc000141e,
  PLYR_CMD_SEEK_SEG = 0xc000141f,
  PLYR_CMD_PAN_ZOOM = 0xc0001420,
  PLYR_CMD_EOS = 0xc0001421,
  PMSG_VIDEO_PLIST_EOS = 0xc0001422,
  DSP_RUN_TIME_ERROR = 0xc0001423,
  PLYR_AUDIO_RUN_TIME_ERROR = 0xc0001424,
  PLYR_SOUND_EOS = 0xc000142c,
  PLYR_DMGR_EXIT = 0xc0001434,

  // Requests to the demultiplexer (DeMux Manager).
  PLYR_DMX_CLOSE = 0xc0001800,
  PLYR_DMX_PLAY = 0xc0001801,
  PLYR_DMX_FWD = 0xc0001802,
  PLYR_DMX_BWD = 0xc0001803,
  PLYR_DMX_RESUME_FAKE = 0xc0001804,
  PLYR_DMX_RESUME = 0xc0001805,
  PLYR_DMX_AUDIO_FAIL = 0xc0001806,
  PLYR_DMX_SYNC = 0xc0001807,
  PLYR_DMX_OPEN = 0xc0001808,
  PLYR_DMX_MODE = 0xc0001809,
  PLYR_DMX_SEEK_FWD = 0xc000180a,
  PLYR_DMX_SEEK_BWD = 0xc000180b,

  // Decoder notices (from the DSP message side).
  PLYR_NOTE_FEED = 0xa2000000,
  PLYR_NOTE_FEED4 = 0xa200000d,
  PLYR_NOTE_EOS = 0xa2000022,
  PLYR_NOTE_PLIST_EOS = 0xa2000023,
  PLYR_NOTE_DEC_ERROR = 0xa2000050,

  // Pipe parameters (module set).
  PLYR_PARAM_ERR_EVENTS = 0xc0002101,
  PLYR_PARAM_MB_ERRORS = 0xc0002102,
};

// Routing bits of a command code.
enum : uint32_t {
  PLYR_CODE_TRANSIT = 0x100,
  PLYR_CODE_FUNC = 0x200,
  PLYR_CODE_WAIT = 0x10000,    // the caller waits until the command ran
  PLYR_CODE_RESULT = 0x20000,  // the manager waits until the caller fetched the result
  PLYR_PARAM_WAIT = 0x80000000u,
  PLYR_PARAM_QUIET = 0x80000,
};

// ---- messages (MW Message Manager) ------------------------------------------------
enum : uint32_t {
  PLYR_MSG_STATE = 0xc0000000,  // + pipe state
  PLYR_MSG_EOS = 0xc0000003,
  PLYR_MSG_NOT_PLAYING = 0xc0000005,
  PLYR_MSG_STOPPED = 0xc0000006,
  PLYR_MSG_WINDOWS = 0xc000000e,
  PLYR_MSG_FORCE_STOPPED = 0xc000000f,
};

// ---- the shared middleware event flag ------------------------------------------------
enum : uint32_t {
  PLYR_FLG_LOCK = 0x1,
  PLYR_FLG_DMGR = 0x2,
  PLYR_FLG_VSTATE = 0x4,
  PLYR_FLG_VDIR = 0x8,
  PLYR_FLG_AUDIO = 0x10,
  PLYR_FLG_SSTATE = 0x20,
  PLYR_FLG_PHOTO = 0x40,
  PLYR_FLG_THUMB = 0x80,
  PLYR_FLG_AUDIO_PLAY = 0x100,
  PLYR_FLG_AUDIO_DEC = 0x200,
  PLYR_FLG_TRANSIT_DONE = 0x10000,
  PLYR_FLG_CMD_DONE = 0x20000,
  PLYR_FLG_RESULT_TAKEN = 0x40000,
  PLYR_FLG_DMGR_DONE = 0x1000000,
};

enum : uint32_t {
  PLYR_MAX_PIPES = 4,
  PLYR_MPL_SIZE = 8192,
  PLYR_MPL_RETRIES = 100,
};

// Operations of a pipe type, in slot order. Every operation takes and
// returns 32-bit words; negative means failure.
struct PLYR_PIPE_OPS {
  int (*create)(uint32_t instance);
  int (*enable)(int handle);
  int (*disable)(int handle);
  int (*set)(uint32_t code, mw_arg value, int handle);
  int (*get)(uint32_t code, mw_arg value, int handle);
  int (*func)(uint32_t code, mw_arg param, int handle);
  int (*spare)(void);
  int (*flow)(uint32_t code, uint32_t param, int handle);
  int (*demux)(uint32_t code, uint32_t param, int handle);
};

struct G_PLAYER {
  uint8_t initialised;
  int16_t mutex;
  int16_t flag;
  int16_t mpl;
  void* mpl_area;
  const PLYR_PIPE_OPS* mw_plyr_pipe[PLYR_MAX_PIPES];
  int32_t handle[PLYR_MAX_PIPES];
  int32_t type[PLYR_MAX_PIPES];
  mw_arg hook_cell;
};
extern G_PLAYER G_player;
// The player message pool's id (read by every player).
extern int16_t plyr_mpl_id;
// The module's table of operations (registered in the player's cell).
extern const MW_MODULE mw_player_module;

int mw_player_init();
int mw_player_cmd(uint32_t code, mw_arg handle, mw_arg param);
// The module set and get: rec = {ignored, code, address of {instance,
// instance, value}}.
int mw_plyr_set(mw_arg first, mw_arg code, mw_arg rec);
int mw_plyr_get(mw_arg first, mw_arg code, mw_arg rec);
// A block of size bytes from the player message pool into *out (retries
// every 10 ms, 100 times). 0, -1.
int mw_plyr_mpl_hdlr(uint32_t size, void** out);
// Gives a block back to the pool.
void plyr_mpl_free(void* block);

// The pipe state query of an instance (func 0xc0001208 of its type): -1 for
// a free instance.
int plyr_pipe_state_of(uint32_t instance);
// The pipe type ops and handle of an instance (nullptr for a free one).
const PLYR_PIPE_OPS* plyr_ops_of(uint32_t instance, int* handle);

// A parameter word of the managers' queues from a command argument, and
// back: a pointer into DRAM travels as its bus address, other values as
// they are.
uint32_t plyr_word_of(mw_arg param);
void* plyr_block_of(uint32_t word);

// Posts a player message (both parameters 0).
void plyr_post(uint32_t code);

// The hook cell (tests).
mw_arg plyr_hook_cell();
// Power-on state (a fresh simulated boot keeps static storage).
void mw_player_reset();
