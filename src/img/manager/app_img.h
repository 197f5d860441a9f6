// The application's image-control API: small wrappers that turn their
// arguments into one command of the image-algorithm manager and return its
// result unchanged (no check and no log line of their own), and the VIN
// helpers of the same family.
//
// The recorder, audio and system-status members of the family
// (app_rec_register_postproc, app_ain_get_levels, app_vin_refresh_mode,
// app_vin_sync_source) sit in the application above the image pipeline.
//
// Contexts: task context (the manager's handler runs in the caller's task).
#pragma once

#include <stdint.h>

#include "src/devices/lens.h"
#include "src/devices/sensor.h"
#include "src/mwcore/mw_types.h"

// ---- Picture adjustment ---------------------------------------------------------
int app_img_set_filter_level(mw_arg level);
int app_img_set_image_adjust(mw_arg rec);  // {s16 brightness, u16 contrast, u16 saturation, s16 hue}
int app_img_set_brightness(mw_arg value);
int app_img_set_saturation(mw_arg value);
int app_img_set_hue(mw_arg value);
int app_img_set_color_effect(mw_arg effect);
int app_img_get_image_adjust(mw_arg out);  // the 8-byte user adjust record
int app_img_get_color_base(mw_arg out);
// The USB camera's sharpness control: no sharpness setting here, -1.
int app_img_set_sharpness(mw_arg value);
/* The PC camera's sharpness record (ten words) and its level: accepted
 * and ignored (the image pipeline has no such setting); -1. */
int app_img_set_sharpness_param(const uint32_t* param);
int app_img_set_level(int32_t value);
int app_img_cmd_106a(mw_arg a, mw_arg b);  // ignored by the manager
int app_img_cmd_106b(mw_arg a, mw_arg b);  // ignored by the manager

// ---- Lens ---------------------------------------------------------------------------
// A zoom move record: action 0 in (tele), 1 out (wide), anything else none.
struct app_lens_move_rec {
  uint8_t action;
  uint16_t speed;
  uint32_t distance; /* steps */
};
// lens_zoom_in or lens_zoom_out with the speed and the distance. 0.
int app_lens_move(const app_lens_move_rec* rec);
// A focus request: mode 1 far, 2 near (speed, value steps); mode 0 goes to
// position value from the current one (far for a positive distance, else
// near, also for 0); other modes nothing. 0.
struct app_lens_focus_rec {
  uint8_t mode;
  uint16_t speed;
  uint32_t value;
};
int app_lens_focus(const app_lens_focus_rec* rec);
struct app_lens_zoom_info {
  uint8_t zoom_capable;
  uint16_t focal_min, focal_max;
  uint32_t wide, tele, pi;
  uint16_t speed;
};
struct app_lens_focus_info {
  uint8_t focus_capable; /* 0 or 2 */
  uint32_t inf, upend;
  uint16_t ustep, speed;
  uint32_t pi;
};
struct app_lens_iris_info {
  uint8_t iris_present, second_iris;
  uint16_t range, full_open, smallest, double_value;
};
int app_lens_get_info(app_lens_zoom_info* out);         // 0
int app_lens_get_focus_info(app_lens_focus_info* out);  // 0
int app_lens_get_iris_info(app_lens_iris_info* out);    // 0
int app_lens_init(uint32_t a, uint32_t b, uint16_t c);  // lens_init({a, b, c}); 0
int lens_init_req(uint32_t a, uint32_t b, uint32_t c);  // lens_init({a, b, c}): its result
int app_lens_park(void);                                // 0
int app_lens_get_pos_table(void* out);                  // lens_get_pos_table(out); 0
int app_lens_set_iris(uint32_t index);                  // index cut to 16 bits
int app_lens_get_iris_status(lens_iris_status* out);
int app_lens_get_zoom_pos(lens_zoom_status* out);
int app_lens_get_status(lens_focus_status* out);
int app_lens_focus_stop(void);  // 0

// ---- Sensor --------------------------------------------------------------------------
int app_sensor_get_info(uint32_t index, sensor_shutter_entry* out);  // sensor_get_info5
// sensor_set_standby(on): 1 standby, 0 operation. 0 whatever the driver answers.
int app_sensor_set_standby(uint32_t on);

// ---- 3A control and parameters ---------------------------------------------------
int app_img_register_aaa_algorithm(mw_arg a);
int app_img_set_camera_mode(mw_arg mode, mw_arg p2);
int app_img_cmd_1021(mw_arg a);  // ignored
int app_img_set_aaa_ctrl(mw_arg ctrl);
int app_img_get_aaa_ctrl(mw_arg out);
int app_img_set_ae_param(mw_arg cfg);
int app_img_get_ae_param(mw_arg out);
int app_img_set_ae_program(mw_arg table);
int app_img_set_aaa_word(mw_arg value);
int app_img_get_aaa_word(mw_arg out);
int app_img_set_aaa_mode(mw_arg mode);
int app_img_get_aaa_mode(mw_arg out);
int app_img_set_bracket(mw_arg list);
int app_img_get_bracket(mw_arg out);
int app_img_set_awb_mode(mw_arg rec);
int app_img_get_awb_mode(mw_arg out);
int app_img_set_awb_table(mw_arg table);
int app_img_set_adj_cfg(mw_arg cfg);
int app_img_get_adj_cfg(mw_arg out);
int app_img_set_flicker(mw_arg rec);
int app_img_get_flicker(mw_arg out);
int app_img_get_img_modes(mw_arg out_curr, mw_arg out_next);
int app_img_read_ae_info(mw_arg pipe, mw_arg out);
int app_img_get_ae_info(mw_arg out, mw_arg pipe);  // arguments as (out, pipe)
int app_img_get_predicted_ae(mw_arg out);          // predicted record 0
int app_img_get_video_adj(mw_arg out);
int app_img_get_scene_mode(mw_arg pipe, mw_arg out);
int app_img_set_contrast(mw_arg value);    // 0xc5001065 (16 bits)
int app_img_cmd_10d1(mw_arg a, mw_arg b);  // ignored
int app_img_exposure_request(mw_arg a, mw_arg b);
int app_img_get_luma_index(mw_arg out);  // u8
int app_img_get_awb_value(mw_arg out);   // u16
int app_img_wb_calibration(mw_arg a);
int app_img_cmd_10a0(mw_arg a);            // ignored
int app_img_cmd_10a1(mw_arg a);            // ignored
int app_img_cmd_1f01(mw_arg a);            // ignored
int app_img_cmd_1f02(mw_arg a);            // ignored
int app_img_cmd_1f03(mw_arg a, mw_arg b);  // refused by the manager
int app_img_cmd_1f04(mw_arg a);            // refused
int app_img_cmd_1f05(mw_arg a);            // refused

// ---- Statistics, regions and detection -------------------------------------------
int app_img_set_aaa_stat_enable(mw_arg value);
int app_img_get_aaa_stat(mw_arg a, mw_arg b);
int app_img_get_regions(mw_arg out);
int app_img_get_regions2(mw_arg out1, mw_arg out2);
int app_img_set_regions(mw_arg list);
int app_img_set_regions2(mw_arg list1, mw_arg list2);
int app_img_get_still_aaa_state(mw_arg out_request, mw_arg out_status);
int app_img_set_still_aaa_state(mw_arg request, mw_arg status);
int app_img_set_face_detect(mw_arg on);   // ignored by the manager
int app_img_set_smile_detect(mw_arg on);  // ignored by the manager
int app_img_set_buffer_info(mw_arg a);    // a picture's {-, pitch, height, luma, chroma}; ignored
int app_img_cmd_1084(mw_arg a);           // app_img_set_buffer_info under its code
int app_img_cmd_1085(mw_arg a);           // ignored
int app_img_cmd_1088(mw_arg a);           // ignored
int app_img_cmd_1089(mw_arg a);           // ignored
int app_img_cmd_108a(mw_arg a);           // ignored

int app_img_get_af_stat(mw_arg out);
// Histograms: the request {bin width, bin count (written by the manager),
// outputs} is the wrapper's own; the bin count is not passed back.
int app_img_get_histogram(mw_arg width, mw_arg count, mw_arg out);
int app_img_get_rgb_histogram(mw_arg width, mw_arg count, mw_arg r, mw_arg g, mw_arg b);
// Tiles of a statistics source: columns, rows and the tiles (AE 96 u16, AWB
// 1,024 of 8 bytes) out of the manager's record. 0 whatever it answered.
int app_img_get_ae_tiles(mw_arg source, uint16_t* cols, uint16_t* rows, void* tiles);
int app_img_get_awb_tiles(mw_arg source, uint16_t* cols, uint16_t* rows, void* tiles);

// ---- Digital zoom and stabiliser (the old-form stop and status readers are
// in src/app/hxc/app_img.h) --------------------------------------------------------------------
int app_vin_get_dzoom_info(mw_arg out);
int app_vin_dzoom_move(mw_arg rec);
int app_vin_set_dzoom_jump_step(uint32_t a, uint32_t b, uint32_t c);
int app_vin_reset_dzoom(void);
int app_vin_dzoom_adv_move(mw_arg rec);
// The stabiliser on (1) or off (0): image-algorithm command 0xc5001090.
int app_img_set_eis(mw_arg on);
int app_img_get_eis_state(mw_arg out);
// The gyro reading through the same code: signed 16-bit x at byte 4 and y
// at byte 6 of the stabiliser's state record.
int app_img_get_gyro(mw_arg out);

// ---- Sensor-image and YUV-image managers ------------------------------------------------
int app_vin_get_status(mw_arg out);
int app_sensor_set_static_black_level(mw_arg mode, mw_arg setting);
int app_sensor_set_bad_pixel_correction(mw_arg mode, mw_arg setting);
int app_sensor_set_cfa_noise_filter(mw_arg mode, mw_arg setting);
int app_sensor_set_vignette(mw_arg mode, mw_arg setting);
int app_sensor_get_vignette(mw_arg mode, mw_arg out);
int app_sensor_set_wb_gain(mw_arg mode, mw_arg gains);
int app_sensor_get_wb_gain(mw_arg mode, mw_arg out);
int app_sensor_set_chroma_median_filter(mw_arg mode, mw_arg setting);
int app_sensor_set_ae_tile_cfg(mw_arg rec);
int app_sensor_set_awb_tile_cfg(mw_arg rec);
int app_sensor_set_af_tile_cfg(mw_arg rec);
int app_sensor_stat_cfg(mw_arg a, mw_arg b);  // a = 0: reads the focus tile configuration
// The focus statistics tile configuration record to the sensor-image
// manager, which keeps it (0xb600108a, parameter 0): its result.
int app_sensor_set_stat_cfg(mw_arg rec);
// The YUV source's kept word (0xb6001124): the word, not the status.
int app_yuv_get_source_word(void);

// ---- Parameter sets and colour files ------------------------------------------------
// The VIN mode of the system status (the application's), given at start-up;
// without it the "adj_video_by_vin" block is looked up for VIN mode 0.
void app_img_set_vin_mode_source(int32_t (*vin_mode)(void));
// The named block of the parameter list handed to the manager: image
// parameters (0x1010), 3A parameters (0x1011); -1 when not found.
int app_img_load_image_param(const char* name, uint32_t type);
int app_img_load_aaa_param(const char* name, uint32_t type);
// Image-adjust blocks (0x1012): type 1 video ("adj_video_by_vin" chooses by
// the system's VIN mode), type 2 still; another type logs "Unknown ADJ param
// type", -1.
int app_img_load_adj_param(const char* name, uint32_t type);
// The start-up's loads of the named default sets: image parameters, 3A
// parameters, and an image-adjust set whose name says which one it is
// ("adj_still..." the still set, any other the video set). Their results.
int app_img_init_params(const char* name);
int app_img_init_aaa_params(const char* name);
int app_img_init_adj_params(const char* name);
// The manager's VIN-change callback: the video block of the VIN mode is
// handed over when the VIN tables name one. Always 0.
int app_img_on_vin_change(mw_arg vin_mode, mw_arg b, mw_arg c);
int app_img_on_vin_invalid(mw_arg a, mw_arg b, mw_arg c);  // 0
int app_img_on_vin_valid(mw_arg a, mw_arg b, mw_arg c);    // 0
// Selects the parameter set (colour base), hands over the video block of the
// system's VIN mode and sends MW_IA_SET_COLOR_BASE (its result).
int app_img_set_color_base(uint32_t index);
// A scene change of a pipe loads the scene's 3D colour tables (pipe 0 the
// video and still sets, others the high-ISO set) when it differs from the
// current one; MW_IA_SET_SCENE is always sent (its result).
int app_img_set_scene_mode(mw_arg pipe, mw_arg mode);

// ---- VIN helpers ------------------------------------------------------------------------
// The YUV format of a source's capability bits: 4 for bit 3 or 4, else 1 for
// bit 0, 3 for bit 1, 2 for bit 2; none of them logs "YUV_NOT_SUPPORTED" and
// gives 0x80.
int app_vin_yuv_format(uint32_t caps);
// Mode 3 alternates 3, 2, 3, ... on successive calls; any other mode is
// returned unchanged (and leaves the alternation where it is).
int app_vin_alternate_mode(uint32_t mode);
