// DSP control: the fixed DSP memory layout, the init data the DSP reads at
// 0xc00f0000, the boot into encode or decode mode, the mode change,
// suspend and resume, the hard reset of the cores, the default
// configuration switch and the hang watchdog.
//
// Every wait is bounded: the boot's idle poll gives up after 5 s ("ERR:
// DSP boot: no idle state") and returns -1; a mode change that the DSP
// does not confirm within 5 s logs "DSP change mode timeout." and returns
// -1; the watchdog's polls for TIMER_MODE end after about 5 s.
#pragma once

#include <stdint.h>

#define DSP_MAIN_CODE_ADDR 0xc7d00000u
#define DSP_ME_CODE_ADDR 0xc7f00000u
#define DSP_DEFAULT_BIN_ADDR 0xc7fa0000u
#define DSP_DEFAULT_BIN_SIZE 0x40000u
#define DSP_PJPEG_BUF_SIZE 0x400000u
#define DSP_INIT_DATA_ADDR 0xc00f0000u
#define DSP_INIT_DATA_SIZE 128u

// Byte layout of the DSP init data (at DSP_INIT_DATA_ADDR, little-endian
// words; addresses physical).
struct DSP_INIT_DATA {
  static constexpr uint32_t cmd_data_ptr = 0x04, cmd_data_size = 0x08;
  static constexpr uint32_t result_queue_ptr = 0x0c, result_queue_size = 0x10;
  static constexpr uint32_t default_config_ptr = 0x24, default_config_size = 0x28;
  static constexpr uint32_t dsp_buf_ptr = 0x2c, dsp_buf_size = 0x30;
  static constexpr uint32_t vdsp_info_ptr = 0x34;
  static constexpr uint32_t pjpeg_buf_ptr = 0x38, pjpeg_buf_size = 0x3c;
  static constexpr uint32_t chip_id_ptr = 0x40;
  static constexpr uint32_t size = DSP_INIT_DATA_SIZE;
};

// Byte layout of the default binary's two headers: the encode header at 0,
// the decode header at 0x400 (still picture and frame buffers the firmware
// rewrites).
struct DSP_DEFAULT_BINARY {
  static constexpr uint32_t dec_header = 0x400;
  static constexpr uint32_t still_picture_decode_buffer_daddr = 0x41c;
  static constexpr uint32_t still_picture_decode_buffer_size = 0x420;
  static constexpr uint32_t still_frame_buffer_daddr = 0x42c;
  static constexpr uint32_t still_frame_buffer_size = 0x430;
};

#define ENCODE_MODE 0u
#define DECODE_MODE 1u
#define RESET_MODE 2u
#define UNKNOWN_MODE 3u

// Bits of the DSP control event flag.
#define DSP_FLAG_TIMER_MODE 0x40u
#define DSP_FLAG_MODE_DONE 0x20u

// The memory layout (main code, empty, ME, empty, default binary, empty),
// the working buffer and the picture buffer, set at IAV set-up from the
// start of the DSP working buffer.
typedef struct dsp_layout {
  uint32_t addr[6];
  uint32_t dsp_buf;
  uint32_t dsp_buf_size;
  uint32_t pjpeg_buf;
  uint32_t pjpeg_buf_size;
} DSP_LAYOUT;

int dsp_set_layout(uint32_t dsp_buf_start);
const DSP_LAYOUT* dsp_get_layout(void);

int dsp_boot(uint32_t mode);
int change_dsp_mode(uint32_t mode);
int dsp_set_default_config(int on);
// 1 while the DSP layer collects start-up commands into the default-command
// area: switchable builders then hand their blocks to default_cmd.
extern uint32_t dsp_default_cmd_mode;
int dsp_suspend(void);
int dsp_resume(void);
// The DSP's suspended state (1 from an interrupt): task or interrupt.
uint32_t iav_is_dsp_suspended(void);
int dsp_suspend_reinit(void);
int dsp_restart(void);
int dsp_reset_cores(void);
// The middleware's names: the hardware reset and the hang check.
int dsp_hw_reset(void);
int dsp_hang_check(void);
int dsp_check_hang(void);

typedef struct dsp_ucode_version {
  uint16_t year;
  uint8_t month;
  uint8_t day;
  uint16_t major;
  uint16_t minor;
} DSP_UCODE_VERSION;
int dsp_get_ucode_version(DSP_UCODE_VERSION* out);
uint32_t dsp_get_chip_id(void);
void dsp_get_pjpeg_buf(uint32_t* address, uint32_t* size);
void* dsp_get_default_config_area(void);
int dsp_set_still_dec_buf(uint32_t address, uint32_t size, uint32_t frame_address);
int dsp_set_still_frame_size(uint32_t size);
int32_t dsp_reserve_buf_tail(uint32_t bytes);

// The control event flag (0 before the boot); the interrupt side sets
// DSP_FLAG_MODE_DONE and DSP_FLAG_TIMER_MODE on it.
int dsp_ctl_flag(void);
int dsp_is_booted(void);
// Back to power-on (a fresh simulated boot keeps static storage).
void dsp_ctl_reset(void);
