// The DSP command queue: the per-interrupt DSP command buffer (sequence
// word, count, up to 31 blocks of 128 bytes, committed once per DSP period),
// the temporary ring for blocks written while the buffer is closed or full,
// the default-command area the DSP reads when it starts a mode, the mode
// change state machine, the switch lock, the listener table and the two
// command-log switches of the builders.
#pragma once

#include <stdint.h>

#include "src/iav/dsp/dsp_cmd_field.h"

#define IAV_CMD_BUF_SIZE 4096u       // one channel's DSP command buffer
#define IAV_CMD_MAX 31u              // blocks per period, per ring, per default queue
#define IAV_CMD_RING_SIZE 3968u      // 31 blocks
#define IAV_DEFAULT_AREA_SIZE 8192u  // default queue and extended default queue
#define IAV_DEFAULT_EXT_OFF 0x1004u
#define IAV_CMD_DEST_DEFAULT 16u
#define IAV_CMD_DEST_EXT_DEFAULT 17u
#define IAV_PARAM_BUFS 24u

// Byte layout of one channel's DSP command buffer, as the DSP reads it.
struct DSP_CMD_BUF {
  static constexpr uint32_t seq_off = 0;     // u32 sequence: the DSP takes the blocks when it changes
  static constexpr uint32_t count_off = 4;   // u32 number of blocks that follow
  static constexpr uint32_t blocks_off = 8;  // up to 31 blocks of 128 bytes
  static constexpr uint32_t size = IAV_CMD_BUF_SIZE;
};

// Byte layout of the default-command area (8 KiB, 32-byte aligned).
struct DSP_DEFAULT_CMDS {
  static constexpr uint32_t count_off = 4;                        // u32 default queue count
  static constexpr uint32_t queue_off = 8;                        // default queue
  static constexpr uint32_t ext_count_off = IAV_DEFAULT_EXT_OFF;  // u32 extended queue count
  static constexpr uint32_t ext_queue_off = IAV_DEFAULT_EXT_OFF + 4;
  static constexpr uint32_t size = IAV_DEFAULT_AREA_SIZE;
};

// Switch states of a mode change.
enum { IAV_SWITCH_NONE, IAV_SWITCH_RING, IAV_SWITCH_BUF, IAV_SWITCH_CHANGING, IAV_SWITCH_DONE };

// Sets the command layer up over the DSP command buffer (4096 bytes per
// channel, only channel 0 used) and the result queue (entry size, size).
// Records are created the first time only; every call resets the channel
// (positions 3967, ring empty). 0, -1 for a null buffer.
int iav_cmd_init(void* cmd_buffer, uint32_t entry_size, uint32_t queue_size, void* result_queue);
// Returns the layer to its state at power-on (no records, no buffers): for
// a boot of the simulated machine, where static storage keeps its contents.
void iav_cmd_reset(void);
// Lays the default-command area out (counts 0, limit max - 1 per queue). 0.
int iav_default_cmd_init(void* area, uint32_t max);

// Writes a block for the DSP: 0 into the DSP command buffer, 1 into the
// temporary ring (next period), -1 refused (mode change running, ring full,
// switch lock held by another task while in a handler). mode_change 1 only
// for the reset-operation command. Any context.
int command_direct_write(uint32_t channel, const DSP_CMD* cmd, uint32_t mode_change);
// Adds a block to the default queue, or when full to the extended default
// queue: 0, or -1 when both are full. Only while the DSP is configured.
int default_cmd(const DSP_CMD* cmd);

// Copies count blocks to the end of a destination (16 default queue, 17
// extended default queue, else a channel's DSP command buffer).
void iav_cmd_copy(uint32_t dest, const DSP_CMD* src, uint32_t count);
void iav_cmd_copy_ext_default(uint32_t channel);
void iav_cmd_clean(uint32_t channel);
// The per-interrupt step (VDSP interrupt handler) and the commit step (the
// commit cyclic handler, iav_cmd_commit_now).
void iav_cmd_sync(uint32_t channel);
void iav_cmd_set_seq(uint32_t channel);
void iav_cmd_disable(void);
void iav_cmd_enable(void);
int iav_cmd_is_disabled(void);
int iav_cmd_pending(uint32_t channel);
int iav_cmd_switch_lock(void);
void iav_cmd_switch_unlock(void);
void iav_cmd_commit_now(void);
void iav_cmd_buf_check(uint32_t channel);
int iav_show_ext_default_cmds(void);

// Listeners of IAV events: four slots.
typedef void (*iav_cmd_cb)(uint32_t a, uint32_t b, uint32_t c);
int iav_cmd_cb_register(iav_cmd_cb fn);
int iav_cmd_cb_unregister(iav_cmd_cb fn);
int iav_cmd_cb_run(uint32_t code, uint32_t p1, uint32_t p2);

int iav_save_vout_param(const void* record);
const uint8_t* iav_vout_param(void);

// Command-log switches of the builders: command and image commands.
void iav_dsp_log_set(int on);
void iav_idsp_log_set(int on);
int iav_dsp_log_on(void);
int iav_idsp_log_on(void);
int iav_dsp_log_any(void);

// The 24 parameter buffers (sizes as the builders need them); 0.
int iav_alloc_param_bufs(void);
uint8_t* iav_param_buf(unsigned index);
uint32_t iav_param_buf_size(unsigned index);

// What tests and the status prints read: the DSP command buffer of a
// channel, the default area, the switch state and the ring's block count.
uint8_t* iav_cmd_buffer(uint32_t channel);
uint8_t* iav_default_area(void);
uint8_t iav_cmd_switch_state(void);
uint32_t iav_cmd_ring_count(uint32_t channel);
uint32_t iav_default_cmd_count(void);
uint32_t iav_ext_default_cmd_count(void);
