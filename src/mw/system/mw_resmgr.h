// The middleware resource manager (module 0xb8): the shared units of the
// SoC (video outputs, encoder, decoder, still paths and other DSP-side
// units) as counting semaphores with an enabled flag and an owner, taken
// and given back by operation; the DSP boot or mode change; the SoC
// operating mode through the HAL and the HDMI-connected flag it depends on.
//
// Reached through mw_stmgr_cmd once the application registered
// mw_resmgr_module in the stream-manager cell. Task context; a request
// waits at most its time-out.
#pragma once

#include <cstdint>

#include "src/mwcore/mw_types.h"

enum : uint32_t {
  MWRES_MAX = 32,
  MWRES_CATEGORIES = 13,
  // Commands.
  MWRES_GET_STATUS = 0xb8001002,
  MWRES_SET_STATUS = 0xb8001003,
  MWRES_GET_ATTR = 0xb8001004,
  MWRES_CMD_REQUEST = 0xb8001005,
  MWRES_CMD_LIBERATE = 0xb8001006,
  MWRES_DSP_MODE = 0xb8001007,
  MWRES_DSP_HANG = 0xb8001008,
  MWRES_OPMODE = 0xb8001009,
  MWRES_HDMI_CONNECT = 0xb800100a,
  MWRES_OPMODE_PRESET = 0xb8001014,
  // Operations.
  MWRES_OP_VIN = 0xb800100b,
  MWRES_OP_VIDEO_PLAY = 0xb800100c,
  MWRES_OP_PHOTO_PLAY = 0xb800100d,
  MWRES_OP_BESIDE_PLAY = 0xb800100e,
  MWRES_OP_THUMB_PLAY = 0xb800100f,
  MWRES_OP_PREVIEW = 0xb8001010,
  MWRES_OP_AUDIO_REC = 0xb8001011,
  MWRES_OP_MOVIE_AUDIO = 0xb8001012,
  MWRES_OP_STILL = 0xb8001013,
  // Settings.
  MWRES_SET_HDMI_FORCED = 0xb8002001,
  MWRES_SET_FIXED_MODE = 0xb8002002,
  MWRES_HDMI_ID = 0x204,
};

// A resource definition.
struct mw_res_def_t {
  uint32_t id;  // bits 1-7 category, bits 8-15 index
  uint32_t attr;
  uint8_t enabled;
  uint8_t connected;
  uint8_t pad[2];
};

struct mw_res_slot_t {
  mw_res_def_t def;
  int16_t sem;
  uint32_t owner;
};

struct mw_resmgr_t {
  uint16_t initialised;
  uint16_t count;
  int16_t mutex;
  uint8_t units[MWRES_CATEGORIES];
  mw_res_slot_t slot[MWRES_MAX];
  uint16_t hdmi_forced;
  uint16_t fixed_mode;
  uint32_t* opmode;  // the five-word record handed to the HAL (in DRAM)
};
extern mw_resmgr_t mw_resmgr;
extern const MW_MODULE mw_resmgr_module;

int mw_resource_init();
int mw_resource_add(const mw_res_def_t* def);
int mw_resource_set_status(const uint32_t* id, uint32_t status);
int mw_res_get_owner(const uint32_t* id);
int mw_resource_request(const uint32_t* id, int32_t timeout, uint32_t owner);
int MW_RESOURCE_LIBERATE(const uint32_t* id);
int MWRES_REQUEST(uint32_t op, int32_t timeout);
int MWRES_LIBERATE(uint32_t op);
int mw_res_set_voutf_connect(uint32_t connected);
// The command (slot 5) and set (slot 3) operations.
int mw_resmgr_cmd(uint32_t code, mw_arg p1, mw_arg p2);
int mw_resmgr_set(mw_arg handle, mw_arg code, mw_arg value);
// Back to power-on.
void mw_resmgr_reset();
