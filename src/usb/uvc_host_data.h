// HOST_DATA: the one record of the settings a USB host made through the
// video class (processing-unit values, the negotiated encoding, the stream
// state, the extension units' settings and the status report of the last
// vendor request). The class start resets it (the hardware version and the
// two serial numbers survive); the control tasks write it, the PC-camera
// mode and its stream read it. Every field is a single byte, half-word or
// word, written without a lock.
#pragma once

#include <stdint.h>

#define DEV_STATUS_ENCODING 0x4u /* dev_status: the PC camera encodes */
#define UAVC_STATUS_TEXT 256u

#ifdef __cplusplus
extern "C" {
#endif

typedef struct uavc_host_data {
  /* ---- kept across the reset ---- */
  uint32_t hardware_version[3];
  uint32_t board_sn[4];
  uint32_t sensor_sn[4];

  /* ---- processing unit and the basic image values ---- */
  int32_t brightness;
  uint32_t contrast;
  int32_t hue;
  uint32_t saturation;
  uint32_t sharpness;

  /* ---- encoding and stream ---- */
  uint32_t encode_format; /* 0..10 */
  uint32_t encode_param1, encode_param2;
  uint32_t frame_rate;
  uint32_t h264_size;
  uint32_t mjpeg_size; /* 0..7: the PC-camera size tables */
  uint16_t vbr_params[6];
  uint32_t bit_rate; /* kbit/s */
  uint32_t h264_quality;
  uint16_t max_factor;
  uint8_t min_factor;
  uint32_t encode_param3[3];
  uint8_t encode_text[18];
  uint32_t vin_device;
  uint32_t size_mark;
  uint32_t vout_device[4];
  uint8_t param_1d;
  uint32_t stream_state; /* 2 while the streaming alternate setting is chosen */
  uint32_t stream_control;
  uint32_t video_system;
  int32_t latency_result[2];
  uint16_t latency_threshold[2];
  uint32_t latency_stats[3];
  uint32_t video_control;
  uint32_t mjpeg_quality; /* 10..50 */

  /* ---- image ---- */
  uint32_t aaa_enable[4]; /* ae, awb, af, adj */
  uint32_t aaa_mode;
  int32_t wb_shift;
  uint32_t agc_value;
  uint32_t awb_mode;
  uint8_t effect_mode;
  struct {
    uint8_t enable;
    uint8_t bytes[3];
    uint16_t words[3];
  } cfa_filter; /* the CFA noise filter */
  uint16_t cc_head;
  uint16_t cc_matrix[9];
  struct {
    uint32_t head;
    uint16_t tables[3][256];
  } gamma_curve;
  uint32_t md_params[8];
  uint32_t param_1c, param_32, param_48, param_49;
  uint32_t param_21;
  uint32_t param_2f[4], param_4a[4];
  uint32_t param_33[3];
  struct {
    uint32_t first;
    uint8_t second, third;
    uint32_t fourth, fifth;
  } param_41;

  /* ---- audio ---- */
  uint8_t ain_device, ain_channel, ain_gain, ain_volume;
  uint32_t audio_param[3];
  uint32_t param_24;
  uint32_t aout_volume;
  uint32_t param_27;
  uint8_t loopback[12]; /* action, memory size, a half-word, the result */

  /* ---- system and service ---- */
  uint32_t fw_info[9];
  uint32_t boot_partition;
  uint32_t dev_status;
  uint32_t osd;
  struct {
    uint8_t request, answer;
    uint16_t value;
  } command_1b; /* the one-byte command channel */
  uint8_t system_profile[2512];
  uint32_t host_time[6]; /* year, month, day, hour, minute, second */
  uint32_t param_3c;
  uint32_t command_3d;
  int32_t command_3d_status;
  uint8_t command_3d_byte;
  uint16_t command_3d_half;
  uint32_t counter_3e;
  struct {
    uint8_t request[24];
    int32_t status;
    uint8_t result[18]; /* after the status: two words, five half-words */
  } command_40;
  struct {
    uint32_t word;
    uint8_t bytes[6];
    uint32_t time[2]; /* the system time at the reset */
  } info_42;
  uint32_t diagnostics[8]; /* word 0 diag_device, word 1 the result */
  uint32_t command_4b;
  uint8_t command_4b_arg;
  uint32_t command_4b_ready;
  int32_t command_4b_status;
  uint8_t command_4b_result[20]; /* after the status: two u16, three u32, a u8, a zero byte, an s16 */
  struct {
    int32_t status;
    int32_t id;
    uint8_t data[56];
  } task_info;
  uint8_t usb_app;
  uint32_t command_51;
  int32_t command_51_status;

  /* ---- the status report of the last vendor request ---- */
  int32_t status_code;
  uint32_t status_value;
  char status_text[UAVC_STATUS_TEXT];
} uavc_host_data;

/* The record (never NULL once the firmware runs). */
uavc_host_data* uavc_get_host_data(void);
/* The reset of a class start: everything but the kept fields to its
 * initial value. */
void uavc_host_data_reset(void);

#ifdef __cplusplus
}
#endif
