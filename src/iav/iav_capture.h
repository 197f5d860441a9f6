// The IAV driver's capture helpers: the image settings that arrive early
// (kept until the capture sequences apply them), the parameter pair shared
// by the middleware and the recorders, the sensor command shortcuts, and
// the raw-capture monitor, a 1 ms cyclic handler that watches the DSP's
// raw-capture line counter and tells a listener when a raw capture starts
// (0xa2000012 with the capture id) and ends (0xa2000013).
//
// The DSP writes the raw-capture information area (64 bytes, from memory
// pool 2; its address, top two bits cleared, goes with every still
// capture): word 0 capture address, word 1 a second capture word, word 2
// bits 16-31 the channel, word 3 the capture id (0xfee1dead when cleared).
// Line counters: one register per channel from 0xd9104400, lines captured
// in bits 14-27.
#pragma once

#include <stdint.h>

#define IAV_RAW_NO_CAPTURE 0xfee1deadu

#include "src/iav/dsp/dsp_cmd.h"

// ---- system information (the record the capture set-ups send), each -> 0 ------
// The system information record: the fields of the DSP's system info
// setup command after its command word.
typedef dsp_system_info_setup_rec IAV_SYS_INFO;
const IAV_SYS_INFO* iav_sys_info(void);
// preview_A_type and preview_B_type of the argument.
int iav_sys_info_set_preview_types(IAV_SYS_INFO r);
// The seven enc_/dec_ bits, the eight maximum sizes and
// enc_h264_max_ref_nbr of the argument ("sys_info.lcd_max_height %d").
int iav_sys_info_set_limits(IAV_SYS_INFO r);
// audio_clk_freq := hz, idsp_freq and the sensor blanking := 0, then the
// record to the DSP.
int iav_sys_info_set_audio_clock(uint32_t hz);
// audio_clk_freq := hz, nothing sent (the preview set-up's last step).
void iav_sys_info_keep_audio_clock(uint32_t hz);
// The record to the DSP, then the preview record (iav_video_preview).
int iav_sys_info_apply(const dsp_video_preview_rec* preview);

// ---- pending image settings (the image pipeline's sensor side), each -> 0 --------
int iav_pend_set_option(uint8_t option);  // returns the byte
int iav_pend_sensor_window(const uint8_t window[16]);
int iav_pend_slow_shutter(const uint8_t* value);
int iav_pend_zoom_record(const uint8_t record[76]);
int iav_pend_vpp_param_a(uint32_t value);
int iav_pend_vpp_param_b(uint32_t value);
int iav_pend_vpp_param_c(uint32_t value);

// The pending record as the capture sequences read it.
typedef struct iav_img_pending {
  uint8_t cap_window_pending, sensor_window_stored, slow_shutter_pending, zoom_pending;
  uint8_t vpp_a_pending, vpp_b_pending, vpp_c_pending;
  uint8_t option, slow_shutter;
  uint16_t saved_cap_window[4];  // start_v, start_h, end_v, end_h
  uint32_t vpp_a, vpp_b, vpp_c;
  uint8_t zoom[76];
  uint8_t sensor_window[16];
} IAV_IMG_PENDING;
const IAV_IMG_PENDING* iav_img_pending(void);
// Clears the slow-shutter and zoom-record flags once applied.
void iav_pend_clear_slow_shutter(void);
void iav_pend_clear_zoom(void);

// ---- parameter pair ---------------------------------------------------------------
// Stores the addresses of the pair's two words: the middleware's system
// command writes two 16-bit values there; the recorders copy their low
// bytes into their encode parameters.
void iav_cavlc_msg_box(uint32_t** out_first, uint32_t** out_second);

// ---- sensor command shortcuts --------------------------------------------------------
// Shortcut n (1-16) calls the sensor driver's command operation with its
// fixed code: 1-4, 9, 10, 12, 15 pass (value, 0); 5, 11, 13, 14 pass
// (value, value2); 6, 7 (code 0x00020003) and 8 pass (0, 0); 16 does nothing
// and gives 0. The driver's result, or -1 for another n.
int iav_sensor_shortcut(uint32_t n, uint32_t value, uint32_t value2);

// ---- raw-capture monitor ----------------------------------------------------------------
// At IAV set-up: the cyclic handler (1 ms, not started) and the information
// area ("rawcap_mon_init fail" when either is missing).
void rawcap_mon_init(void);
// enable: the listener queue, the area cleared, the handler started; -1
// when it already runs. Disable stops it. Otherwise 0.
int iav_raw_cap_monitor(uint32_t enable, int32_t queue);
// The information area's address (0 before rawcap_mon_init).
uint32_t iav_raw_cap_info_addr(void);
// With the monitor on: the current capture's address (cached) and second
// word when id matches its low 16 bits (0), else "get_curr_info: DSP is
// capturing %d rather than %d", address 0xfee1dead and -1. With the monitor
// off: the raw picture of the encode status once the DSP reported one
// (waiting a period between reads, at most 100 periods), with its pitch.
int get_curr_info(uint32_t id, uint32_t* out_address, uint32_t* out_word);
// id above the current capture: logged, -1; below: 0xffff (that capture is
// over); equal: the channel's line count. 0 unless refused.
int get_curr_stat(uint32_t id, uint32_t* out_lines);
// The cyclic handler's step (1 ms).
void rawcap_mon_cyclic(void* arg);
// Back to power-on (tests).
void iav_capture_reset(void);
