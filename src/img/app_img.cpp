// The application's image-control wrappers and VIN helpers.
#include "src/img/app_img.h"

#include "src/base/printk.h"
#include "src/devices/lens.h"
#include "src/img/img_algo.h"
#include "src/img/img_param_set.h"
#include <cstring>
#include "src/mw/core/mw_registry.h"

namespace {

// Manager codes that have no name of their own (ignored or refused).
enum : uint32_t {
  // The commands below reach the manager through the same ia() call as the named MW_IA_ codes.
  IA_CMD_1021 = 0xc5001021,
  IA_CMD_106A = 0xc500106a,
  IA_CMD_106B = 0xc500106b,
  IA_CMD_1081_FACE = 0xc5001081,
  IA_CMD_1082_SMILE = 0xc5001082,
  IA_CMD_1084 = 0xc5001084,
  IA_CMD_1085 = 0xc5001085,
  IA_CMD_1088 = 0xc5001088,
  IA_CMD_1089 = 0xc5001089,
  IA_CMD_108A = 0xc500108a,
  IA_CMD_10A0 = 0xc50010a0,
  IA_CMD_10A1 = 0xc50010a1,
  IA_CMD_10D1 = 0xc50010d1,
  IA_CMD_1F01 = 0xc5001f01,
  IA_CMD_1F02 = 0xc5001f02,
  IA_CMD_1F03 = 0xc5001f03,
  IA_CMD_1F04 = 0xc5001f04,
  IA_CMD_1F05 = 0xc5001f05,
};

// The value lies outside the formats 1 to 4 that app_vin_yuv_format returns, so a caller can tell
// it from a real format.
enum : int { YUV_NOT_SUPPORTED = 0x80 };

// The image commands in this file go out through this one call. Arguments a wrapper leaves out
// reach the manager as 0.
int ia(uint32_t code, mw_arg p1 = 0, mw_arg p2 = 0) { return QMV_img_algo_cmd(code, p1, p2); }

// Counts only the calls with mode 3 and is shared by all callers, so two users of the alternation
// would take turns from one sequence.
uint32_t g_alternate_count = 0;
int32_t (*g_vin_mode)(void) = nullptr;

// Without a registered source the mode reads as 0, so callers need no null check of their own.
int32_t sys_vin_mode() { return g_vin_mode != nullptr ? g_vin_mode() : 0; }

// The video block of a name the VIN tables gave ("adj_video_by_vin" picks by
// the system's VIN mode).
const app_param_entry* video_entry(const char* name) {
  // Stays null unless a lookup fills it. The lookups' result codes are not looked at, so a null
  // entry is how callers learn that nothing was found.
  const app_param_entry* e = nullptr;
  if (std::strcmp(name, "adj_video_by_vin") == 0) {
    app_param_find_by_vin(sys_vin_mode(), &e);
  } else {
    app_param_get(name, APP_PARAM_ADJ_VIDEO, &e);
  }
  return e;
}

// A missing block gives -1 and sends no command. The type goes first, so the manager can tell a
// video block from a still one; the block itself is passed by address.
int send_adj(uint32_t type, const app_param_entry* e) {
  return e != nullptr ? ia(MW_IA_INIT_ADJ_STILL_PARAMS, type, mw_arg_of(e->data)) : -1;
}

}  // namespace

int app_img_set_filter_level(mw_arg level) { return ia(MW_IA_SET_FILTER_LEVEL, level); }
int app_img_cmd_106a(mw_arg a, mw_arg b) { return ia(IA_CMD_106A, a, b); }
int app_img_cmd_106b(mw_arg a, mw_arg b) { return ia(IA_CMD_106B, a, b); }

int app_img_register_aaa_algorithm(mw_arg a) { return ia(MW_IA_REGISTER_AAA_ALGORITHM, a); }
int app_img_set_camera_mode(mw_arg mode, mw_arg p2) { return ia(MW_IA_SET_CAMERA_MODE, mode, p2); }
int app_img_cmd_1021(mw_arg a) { return ia(IA_CMD_1021, a); }
int app_img_set_aaa_ctrl(mw_arg ctrl) { return ia(MW_IA_SET_AAA_CTRL, ctrl); }
int app_img_get_aaa_ctrl(mw_arg out) { return ia(MW_IA_GET_AAA_CTRL, out); }
int app_img_set_ae_param(mw_arg cfg) { return ia(MW_IA_SET_AE_CFG, cfg); }
int app_img_get_ae_param(mw_arg out) { return ia(MW_IA_GET_AE_CFG, out); }
int app_img_set_ae_program(mw_arg table) { return ia(MW_IA_SET_AE_PROGRAM, table); }
int app_img_set_aaa_word(mw_arg value) { return ia(MW_IA_SET_AAA_WORD, value); }
int app_img_get_aaa_word(mw_arg out) { return ia(MW_IA_GET_AAA_WORD, out); }
int app_img_set_aaa_mode(mw_arg mode) { return ia(MW_IA_SET_AAA_MODE, mode); }
int app_img_get_aaa_mode(mw_arg out) { return ia(MW_IA_GET_AAA_MODE, out); }
int app_img_set_bracket(mw_arg list) { return ia(MW_IA_SET_BRACKET, list); }
int app_img_get_bracket(mw_arg out) { return ia(MW_IA_GET_BRACKET, out); }
int app_img_set_awb_mode(mw_arg rec) { return ia(MW_IA_SET_AWB_MODE, rec); }
int app_img_get_awb_mode(mw_arg out) { return ia(MW_IA_GET_AWB_MODE, out); }
int app_img_set_awb_table(mw_arg table) { return ia(MW_IA_SET_AWB_TABLE, table); }
int app_img_set_adj_cfg(mw_arg cfg) { return ia(MW_IA_SET_ADJ_CFG, cfg); }
int app_img_get_adj_cfg(mw_arg out) { return ia(MW_IA_GET_ADJ_CFG, out); }
int app_img_set_flicker(mw_arg rec) { return ia(MW_IA_SET_FLICKER, rec); }
int app_img_get_flicker(mw_arg out) { return ia(MW_IA_GET_FLICKER, out); }
int app_img_get_img_modes(mw_arg out_curr, mw_arg out_next) { return ia(MW_IA_GET_IMG_MODES, out_curr, out_next); }
int app_img_read_ae_info(mw_arg pipe, mw_arg out) { return ia(MW_IA_GET_AE_INFO, pipe, out); }
// The command takes the pipe first, so the arguments change places here; app_img_read_ae_info
// already has them in the command's order.
int app_img_get_ae_info(mw_arg out, mw_arg pipe) { return ia(MW_IA_GET_AE_INFO2, pipe, out); }
int app_img_get_predicted_ae(mw_arg out) { return ia(MW_IA_GET_PREDICTED_AE, 0, out); }
int app_img_get_video_adj(mw_arg out) { return ia(MW_IA_GET_VIDEO_ADJ, out); }
int app_img_get_scene_mode(mw_arg pipe, mw_arg out) { return ia(MW_IA_GET_SCENE, pipe, out); }
// The value is cut to its low 16 bits, not clamped: 0x12345 is sent as 0x2345.
int app_img_set_contrast(mw_arg value) { return ia(0xc5001065u, value & 0xffffu); }
int app_img_cmd_10d1(mw_arg a, mw_arg b) { return ia(IA_CMD_10D1, a, b); }
int app_img_cmd_10a0(mw_arg a) { return ia(IA_CMD_10A0, a); }
int app_img_cmd_10a1(mw_arg a) { return ia(IA_CMD_10A1, a); }
int app_img_cmd_1f01(mw_arg a) { return ia(IA_CMD_1F01, a); }
int app_img_cmd_1f02(mw_arg a) { return ia(IA_CMD_1F02, a); }
int app_img_cmd_1f03(mw_arg a, mw_arg b) { return ia(IA_CMD_1F03, a, b); }
int app_img_cmd_1f04(mw_arg a) { return ia(IA_CMD_1F04, a); }
int app_img_cmd_1f05(mw_arg a) { return ia(IA_CMD_1F05, a); }

int app_img_set_aaa_stat_enable(mw_arg value) { return ia(MW_IA_SET_AAA_STAT_ENABLE, value); }
int app_img_get_aaa_stat(mw_arg a, mw_arg b) { return ia(MW_IA_GET_AAA_STAT, a, b); }
int app_img_get_regions(mw_arg out) { return ia(MW_IA_GET_REGIONS, out); }
int app_img_get_regions2(mw_arg out1, mw_arg out2) { return ia(MW_IA_GET_REGIONS2, out1, out2); }
int app_img_set_regions(mw_arg list) { return ia(MW_IA_SET_REGIONS, list); }
int app_img_set_regions2(mw_arg list1, mw_arg list2) { return ia(MW_IA_SET_REGIONS2, list1, list2); }
int app_img_get_still_aaa_state(mw_arg out_request, mw_arg out_status) {
  return ia(MW_IA_GET_STILL_AAA_STATE, out_request, out_status);
}
int app_img_set_still_aaa_state(mw_arg request, mw_arg status) {
  return ia(MW_IA_SET_STILL_AAA_STATE, request, status);
}
int app_img_set_face_detect(mw_arg on) { return ia(IA_CMD_1081_FACE, on); }
int app_img_set_smile_detect(mw_arg on) { return ia(IA_CMD_1082_SMILE, on); }
int app_img_cmd_1084(mw_arg a) { return ia(IA_CMD_1084, a); }
int app_img_cmd_1085(mw_arg a) { return ia(IA_CMD_1085, a); }
int app_img_cmd_1088(mw_arg a) { return ia(IA_CMD_1088, a); }
int app_img_cmd_1089(mw_arg a) { return ia(IA_CMD_1089, a); }
int app_img_cmd_108a(mw_arg a) { return ia(IA_CMD_108A, a); }

// The order of the tests is the priority when a source has several capabilities. For example caps
// 0x09 gives 4 because bits 3 and 4 are tested first, and caps 0x06 gives 3 because bit 1 comes
// before bit 2.
int app_vin_yuv_format(uint32_t caps) {
  if (caps & 0x18) return 4;
  if (caps & 0x01) return 1;
  if (caps & 0x02) return 3;
  if (caps & 0x04) return 2;
  printk("YUV_NOT_SUPPORTED");
  return YUV_NOT_SUPPORTED;
}

int app_img_set_eis(mw_arg on) { return ia(0xc5001090u, on); }

int app_vin_alternate_mode(uint32_t mode) {
  if (mode != 3) return static_cast<int>(mode);
  // The old count decides the result: the first call sees 0 and gives 3, the second sees 1 and
  // gives 2. The count's wrap to 0 keeps the alternation, as only its lowest bit is used.
  const uint32_t n = g_alternate_count++;
  return (n & 1) == 0 ? 3 : 2;
}

// The record must not be null. An action other than 0 or 1 moves nothing, and the result is 0 in
// every case.
int app_lens_move(const app_lens_move_rec* rec) {
  if (rec->action == 0) lens_zoom_in(rec->speed, rec->distance);
  if (rec->action == 1) lens_zoom_out(rec->speed, rec->distance);
  return 0;
}

// A null function is accepted and brings back the default VIN mode 0.
void app_img_set_vin_mode_source(int32_t (*vin_mode)(void)) { g_vin_mode = vin_mode; }

// The name and type go to the lookup as given. When the block is found, the manager's own result
// comes back, so a -1 can also be the manager's answer.
int app_img_load_image_param(const char* name, uint32_t type) {
  const app_param_entry* e = nullptr;
  app_param_get(name, type, &e);
  return e != nullptr ? ia(MW_IA_INIT_IMAGE_PARAMS, mw_arg_of(e->data)) : -1;
}

// Works like app_img_load_image_param but hands the block to the 3A parameter command.
int app_img_load_aaa_param(const char* name, uint32_t type) {
  const app_param_entry* e = nullptr;
  app_param_get(name, type, &e);
  return e != nullptr ? ia(MW_IA_INIT_AAA_PARAMS, mw_arg_of(e->data)) : -1;
}

int app_img_load_adj_param(const char* name, uint32_t type) {
  const app_param_entry* e = nullptr;
  if (type == APP_PARAM_ADJ_VIDEO) {
    // video_entry compares the name with strcmp, which needs a real string, so a null name is
    // turned into a missing block and send_adj returns -1.
    e = name != nullptr ? video_entry(name) : nullptr;
  } else if (type == APP_PARAM_ADJ_STILL) {
    app_param_get(name, APP_PARAM_ADJ_STILL, &e);
  } else {
    printk("Unknown ADJ param type");
    return -1;
  }
  return send_adj(type, e);
}

// The result of the hand-over is dropped, so a VIN mode without a video block does not show up as
// an error in the callback's caller.
int app_img_on_vin_change(mw_arg vin_mode, mw_arg, mw_arg) {
  const char* name = nullptr;
  if (app_param_get_name_by_vin(static_cast<int32_t>(vin_mode), &name) == 0) {
    send_adj(APP_PARAM_ADJ_VIDEO, video_entry(name));
  }
  return 0;
}

int app_img_on_vin_invalid(mw_arg, mw_arg, mw_arg) { return 0; }
int app_img_on_vin_valid(mw_arg, mw_arg, mw_arg) { return 0; }

int app_img_set_color_base(uint32_t index) {
  // The set is selected before the name and block lookups so that they run with the new set in
  // use.
  app_param_select_set(index);
  const int32_t vin = sys_vin_mode();
  const char* name = nullptr;
  app_param_get_name_by_vin(vin, &name);
  // A null pointer must not reach %s, so a missing name is logged as text.
  printk("vin:%d %s", static_cast<int>(vin), name != nullptr ? name : "(null)");
  // A failure to hand over the video block is not reported; the function returns only the result
  // of the colour base command below.
  if (name != nullptr) send_adj(APP_PARAM_ADJ_VIDEO, video_entry(name));
  return ia(MW_IA_SET_COLOR_BASE, index);
}

int app_img_set_scene_mode(mw_arg pipe, mw_arg mode) {
  // Starts at 0xffff so that a query that writes nothing looks like a different scene, and the
  // tables are loaded for any other mode. The query's answer must fit these 16 bits.
  uint16_t current = 0xffff;
  ia(MW_IA_GET_SCENE, pipe, mw_arg_of(&current));
  // The colour tables are loaded before the scene command goes out. A request for the scene
  // already in use skips this load but still sends the command.
  if (current != mode) img_load_cc3d_by_scene(static_cast<uint32_t>(mode), pipe == 0 ? 0 : 1);
  return ia(MW_IA_SET_SCENE, pipe, mode);
}
