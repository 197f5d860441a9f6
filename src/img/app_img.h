// The application's image-control API: small wrappers that turn their
// arguments into one command of the image-algorithm manager and return its
// result unchanged (no check and no log line of their own), and the VIN
// helpers of the same family.
//
// Only the wrappers whose commands the manager answers today are here; the
// sensor-image, lens, sensor and recorder wrappers are not there yet.
//
// Contexts: task context (the manager's handler runs in the caller's task).
#pragma once

#include <stdint.h>

#include "src/mw/core/mw_types.h"

// ---- Picture adjustment ---------------------------------------------------------
int app_img_set_filter_level(mw_arg level);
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
int app_img_set_contrast(mw_arg value);                // 0xc5001065 (16 bits)
int app_img_cmd_10d1(mw_arg a, mw_arg b);  // ignored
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
int app_img_cmd_1084(mw_arg a);           // ignored
int app_img_cmd_1085(mw_arg a);           // ignored
int app_img_cmd_1088(mw_arg a);           // ignored
int app_img_cmd_1089(mw_arg a);           // ignored
int app_img_cmd_108a(mw_arg a);           // ignored

// The stabiliser on (1) or off (0): image-algorithm command 0xc5001090.
int app_img_set_eis(mw_arg on);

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
