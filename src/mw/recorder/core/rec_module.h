// The recorder module (module 0xba): its registry of kinds, its table of
// pipelines, the module-wide record and the routing of every recorder
// command.
//
// Contexts: every entry is a task-context call. rec_module_cmd runs on the
// caller's task; state work goes through the State Transition Manager
// (rec_stm.h). The module mutex guards enable, disable, set and get only.
#pragma once

#include <cstdint>

#include "src/mwcore/mw_types.h"
#include "src/mw/recorder/core/rec_code.h"

enum : uint32_t {
  REC_MAX_IMPL = 7,
  REC_MAX_PIPES = 15,  // pipeline ids 1..15; slot 0 is never used
  REC_STATE_TIMEOUT = 10000,
  REC_SETTINGS = 0x13,  // settings 0xba002001..0xba002012 by their low byte
};

// A kind's table of ten operations, in slot order.
struct rec_impl_t {
  int (*init)();
  int (*create)(uint32_t pipe_id);  // -> handle >= 0, or -1
  int (*release)(int handle);
  int (*set)(int handle, uint32_t code, mw_arg value);  // -1 in every kind
  int (*get)(int handle, uint32_t code, mw_arg out);    // -1 in every kind
  int (*mux)(uint32_t code, uint32_t param, void* slot);
  int (*transit)(uint32_t code, uint32_t param, int handle);
  int (*wait_flag)(int handle, uint32_t mask, int32_t timeout);
  int (*signal_flag)(int handle, uint32_t mask);
  int (*cmd)(uint32_t code, int handle, mw_arg param);
};

// One pipeline slot: cleared to zero when free.
struct RECORDER_CONTEXT {
  uint16_t used;
  int16_t handle;  // the kind's own instance index
  const rec_impl_t* impl;
};

// The recorder's four display-event callbacks (handed to the display
// module with 0xb700101b).
// The display module reads this record as its listener record (its
// layout: four event operations each followed by its two enable words,
// then an id).
// The enables stay 0: the recorder's reactions to output changes (cb) are
// not wired to the display's events yet, so the display calls none of
// them. Before, the record held only the four reactions and the display
// read its enable words and operations past the end of it.
struct rec_display_cb_t {
  struct {
    int (*fn)(const void* ev);
    uint32_t enable[2];
  } ev[4];
  uint32_t id;
  int (*cb[4])(uint32_t type, uint32_t value);
};

// The module-wide record, zeroed by mw_recorder_init.
struct rec_module_t {
  int16_t mutex;
  uint8_t initialised;
  uint8_t enabled;
  uint32_t impl_count;
  const rec_impl_t* impl[REC_MAX_IMPL];
  // 1 YUV source (modes 100..131), 2 sensor, 3 sensor in mode 11 or 12.
  uint8_t vin_source;
  const MW_MODULE* img_module;  // sensor or YUV image manager
  RECORDER_CONTEXT* pipes;      // REC_MAX_PIPES + 1 slots
  uint8_t* rawpic_par;          // 20 bytes
  // Movie working fields.
  uint32_t device_aspect;  // 0x1009 16:9, 0x403 4:3 (rec_vin_setup)
  uint32_t still_aspect;
  uint32_t capture_aspect;
  uint32_t thumb_aspect;
  uint32_t audio_path;      // 1 while a pipeline's audio path runs
  uint8_t clock_row;        // DSP clock table row (rec_vin_switch)
  uint32_t clock_word;      // the chosen DSP clock index
  uint8_t timer_mode_byte;  // 1: a display type change re-programs in timer mode
  uint8_t display_hold[2];  // hold bytes of the preview requests
  uint8_t auto_output;      // bit 0 primary, bit 1 secondary on an idle channel
  uint32_t display_mode;    // 4: channel 0 display flag
  uint8_t field_byte;       // 1: field scan requested by the movie set-up
  uint8_t rate_override;    // the preview configuration's rate-class override
  uint8_t vin_flag;         // rec_vin_setup step 7
  uint32_t sensor_word;     // rec_vin_setup step 3
  uint8_t sensor_field;     // 1 for a field sensor
  uint8_t enc_flag_byte;    // copied into the encode configuration (byte 0x25)
  uint8_t pq_enable;        // picture-quality bytes of the movie set-up
  uint8_t pq[5];
  uint8_t restart_vin;  // rec_restart_vin requested
  uint8_t module_flag;  // MW_REC_SET_MODULE_FLAG
  uint32_t capture_word;
  uint32_t capture_option;
  const rec_display_cb_t* display_cb;
  uint32_t vin_mode;  // 0xff none, 0 while a change runs
  uint32_t vin_submode;
  uint8_t* temp_vin_config;  // 20 bytes
  uint8_t vin_config_applied[8];
  uint8_t vin_config_req[8];
  // The applied encode configuration of stream 0 (rec_set_enc_config).
  uint32_t enc_applied[4];
  uint8_t setting[REC_SETTINGS];  // byte settings by code & 0xff
  uint8_t reserve_times[8];       // 0xba002009
  int32_t state_timeout;          // ms, -1 without limit
  int32_t mux_timeout;            // ms, recorder_wait_all_flags
  uint32_t piv_mode;              // low byte the PIV mode, bit 16 a still parameter given
  uint8_t still_proc_mode;
  uint16_t ppc_w, ppc_h;               // the preview processor's picture size
  uint32_t last_out_mode;              // the display callbacks' output mode of type-2 events
  uint32_t shot_index;                 // the running shot of counted single shots
  uint8_t still_chroma;                // chroma format of stills (0 4:2:0, 1 4:2:2)
  uint32_t raw_addr, y_addr, uv_addr;  // a raw capture's buffers (written with interrupts masked)
};

extern rec_module_t rec_module;

// The recorder's MW_MODULE table (slot 0 mw_recorder_init ...).
extern const MW_MODULE rec_mw_module;

// Start-up: 0; -1 when the mutex or a table cannot be had.
int mw_recorder_init();
int rec_module_enable();
int rec_module_disable();
int rec_module_set(mw_arg unused, mw_arg code, mw_arg value);
int rec_module_get(mw_arg unused, mw_arg code, mw_arg out);
int rec_module_nop(void* arg);
// The command operation (slot 5): routes (code, arg, param).
int rec_module_cmd(uint32_t code, mw_arg arg, mw_arg param);

// State request of a pipeline (codes 0xba001041..0xba001048 with flags):
// 0, or -1 (unknown pipeline, another pipeline away from idle, unknown
// code, a synchronous request that ended in another state).
int rec_pipe_transit(uint32_t code, uint32_t pipe_id);
// The pipeline slot of an id in use; NULL otherwise (ids outside 1..15
// included).
RECORDER_CONTEXT* rec_pipe_slot(uint32_t pipe_id);
// The state byte a pipeline's kind answers to MW_REC_GET_STATE (low byte).
uint32_t rec_pipe_state(const RECORDER_CONTEXT* slot);

// Back to power-on (a fresh simulated boot keeps static storage).
void rec_module_reset();
