// The application's image-control wrappers and VIN helpers.
#include "src/img/manager/app_img.h"

#include "src/base/printk.h"
#include "src/devices/lens.h"
#include "src/img/manager/img_algo.h"
#include "src/img/params/img_param_set.h"
#include "src/img/sensor/img_sensor.h"
#include "src/base/byteorder.h"
#include <cstring>
#include "src/mwcore/mw_registry.h"

namespace {

// Manager codes that have no name of their own (ignored or refused).
enum : uint32_t {
  // Turns the application's image, video-input, sensor and lens calls into manager commands or
  // direct lens driver calls. Most image wrappers pass their arguments through ia and return the
  // manager's result, and the sensor ones do the same through si. The parameter loaders first look
  // up a named block and send its data pointer, so a block that is not found means no command. The
  // VIN-dependent ones also ask the mode source, which has to be registered beforehand or the mode
  // counts as 0.
  IA_CMD_1021 = 0xc5001021,
  IA_CMD_106A = 0xc500106a,
  IA_CMD_106B = 0xc500106b,
  IA_CMD_1081_FACE = 0xc5001081,
  IA_CMD_1082_SMILE = 0xc5001082,
  IA_CMD_SET_BUFFER_INFO = 0xc5001084,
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

// Returned in place of a format number, so callers have to compare with it; it is positive and
// does not look like an error code.
enum : int { YUV_NOT_SUPPORTED = 0x80 };

int ia(uint32_t code, mw_arg p1 = 0, mw_arg p2 = 0) { return QMV_img_algo_cmd(code, p1, p2); }

// Shared by all callers of app_vin_alternate_mode; its lowest bit says which of the two modes
// comes next.
uint32_t g_alternate_count = 0;
int32_t (*g_vin_mode)(void) = nullptr;

// Without a registered source the mode reads as 0.
int32_t sys_vin_mode() { return g_vin_mode != nullptr ? g_vin_mode() : 0; }

// The video block of a name the VIN tables gave ("adj_video_by_vin" picks by
// the system's VIN mode).
const app_param_entry* video_entry(const char* name) {
  // Stays null when the lookup finds nothing, and send_adj turns that into -1. The name itself
  // must not be null, as it goes straight to strcmp.
  const app_param_entry* e = nullptr;
  if (std::strcmp(name, "adj_video_by_vin") == 0) {
    app_param_find_by_vin(sys_vin_mode(), &e);
  } else {
    app_param_get(name, APP_PARAM_ADJ_VIDEO, &e);
  }
  return e;
}

// Sends the block's data pointer along with its type. A missing block gives -1 and the manager is
// not called.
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
// Takes its arguments the other way round from app_img_read_ae_info, but the command still gets
// the pipe first.
int app_img_get_ae_info(mw_arg out, mw_arg pipe) { return ia(MW_IA_GET_AE_INFO2, pipe, out); }
// The first command argument is fixed at 0; the result pointer goes second, as in the other AE
// queries.
int app_img_get_predicted_ae(mw_arg out) { return ia(MW_IA_GET_PREDICTED_AE, 0, out); }
int app_img_get_video_adj(mw_arg out) { return ia(MW_IA_GET_VIDEO_ADJ, out); }
int app_img_get_scene_mode(mw_arg pipe, mw_arg out) { return ia(MW_IA_GET_SCENE, pipe, out); }
// Only the low 16 bits are sent: 0x10005 arrives as 5.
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
int app_img_set_buffer_info(mw_arg a) { return ia(IA_CMD_SET_BUFFER_INFO, a); }
// The same command under the image-control table's name for it.
int app_img_cmd_1084(mw_arg a) { return app_img_set_buffer_info(a); }
int app_img_cmd_1085(mw_arg a) { return ia(IA_CMD_1085, a); }
int app_img_cmd_1088(mw_arg a) { return ia(IA_CMD_1088, a); }
int app_img_cmd_1089(mw_arg a) { return ia(IA_CMD_1089, a); }
int app_img_cmd_108a(mw_arg a) { return ia(IA_CMD_108A, a); }

// The tests run in order and the first match wins, so caps 0x19 gives 4 although bit 0 is set as
// well. The results do not follow the bit order: bit 1 gives 3 and bit 2 gives 2.
int app_vin_yuv_format(uint32_t caps) {
  if (caps & 0x18) return 4;
  if (caps & 0x01) return 1;
  if (caps & 0x02) return 3;
  if (caps & 0x04) return 2;
  printk("YUV_NOT_SUPPORTED");
  return YUV_NOT_SUPPORTED;
}

int app_img_set_eis(mw_arg on) { return ia(0xc5001090u, on); }

// Mode 3 is answered with 3, 2, 3, 2 and so on over successive calls. Other modes are returned
// unchanged and do not advance the counter.
int app_vin_alternate_mode(uint32_t mode) {
  if (mode != 3) return static_cast<int>(mode);
  const uint32_t n = g_alternate_count++;
  return (n & 1) == 0 ? 3 : 2;
}

// Action 0 zooms in and 1 zooms out; other values move nothing. The result is 0 in each case, and
// rec must not be null.
int app_lens_move(const app_lens_move_rec* rec) {
  if (rec->action == 0) lens_zoom_in(rec->speed, rec->distance);
  if (rec->action == 1) lens_zoom_out(rec->speed, rec->distance);
  return 0;
}

// Passing null removes the source, after which the mode reads as 0 again.
void app_img_set_vin_mode_source(int32_t (*vin_mode)(void)) { g_vin_mode = vin_mode; }

// The name and type select the block. -1 means it was not found; otherwise the manager's own
// result comes back.
int app_img_load_image_param(const char* name, uint32_t type) {
  const app_param_entry* e = nullptr;
  app_param_get(name, type, &e);
  return e != nullptr ? ia(MW_IA_INIT_IMAGE_PARAMS, mw_arg_of(e->data)) : -1;
}

int app_img_load_aaa_param(const char* name, uint32_t type) {
  const app_param_entry* e = nullptr;
  app_param_get(name, type, &e);
  return e != nullptr ? ia(MW_IA_INIT_AAA_PARAMS, mw_arg_of(e->data)) : -1;
}

// Video names go through video_entry, so the special VIN name works for them only; still names are
// looked up directly. A null video name ends in -1, as does a type that is neither of the two.
int app_img_load_adj_param(const char* name, uint32_t type) {
  const app_param_entry* e = nullptr;
  if (type == APP_PARAM_ADJ_VIDEO) {
    e = name != nullptr ? video_entry(name) : nullptr;
  } else if (type == APP_PARAM_ADJ_STILL) {
    app_param_get(name, APP_PARAM_ADJ_STILL, &e);
  } else {
    printk("Unknown ADJ param type");
    return -1;
  }
  return send_adj(type, e);
}

int app_img_init_params(const char* name) { return app_img_load_image_param(name, APP_PARAM_IMG); }
int app_img_init_aaa_params(const char* name) { return app_img_load_aaa_param(name, APP_PARAM_AAA); }
int app_img_init_adj_params(const char* name) {
  static const char kStill[] = "adj_still";
  // Compares only the first nine characters, so a name such as "adj_still_2" also counts as still.
  // Anything else, null included, is treated as video.
  const bool still = name != nullptr && std::strncmp(name, kStill, sizeof kStill - 1) == 0;
  return app_img_load_adj_param(name, still ? APP_PARAM_ADJ_STILL : APP_PARAM_ADJ_VIDEO);
}

// Sends the video block that belongs to the new VIN mode. A failed name lookup sends nothing, and
// the result is 0 either way.
int app_img_on_vin_change(mw_arg vin_mode, mw_arg, mw_arg) {
  const char* name = nullptr;
  if (app_param_get_name_by_vin(static_cast<int32_t>(vin_mode), &name) == 0) {
    // If the name found is "adj_video_by_vin", video_entry asks the registered mode source and not
    // the vin_mode argument, so the source should already report the new mode by now.
    send_adj(APP_PARAM_ADJ_VIDEO, video_entry(name));
  }
  return 0;
}

int app_img_on_vin_invalid(mw_arg, mw_arg, mw_arg) { return 0; }
int app_img_on_vin_valid(mw_arg, mw_arg, mw_arg) { return 0; }

// Stores the selection, resends the video block for the current VIN mode and then sets the colour
// base. Only the result of the last command is returned; a block that was not found does not stop
// it.
int app_img_set_color_base(uint32_t index) {
  app_param_select_set(index);
  const int32_t vin = sys_vin_mode();
  const char* name = nullptr;
  app_param_get_name_by_vin(vin, &name);
  // Substitutes a text for a null name, since %s needs a valid string.
  printk("vin:%d %s", static_cast<int>(vin), name != nullptr ? name : "(null)");
  if (name != nullptr) send_adj(APP_PARAM_ADJ_VIDEO, video_entry(name));
  return ia(MW_IA_SET_COLOR_BASE, index);
}

int app_img_set_scene_mode(mw_arg pipe, mw_arg mode) {
  // Starts at a value meant to differ from the requested mode: if the query leaves it untouched,
  // the colour tables are loaded rather than skipped.
  uint16_t current = 0xffff;
  ia(MW_IA_GET_SCENE, pipe, mw_arg_of(&current));
  // The tables are reloaded only on a change of scene, and before the new scene is set. Pipe 0
  // loads for 0, any other pipe for 1. The set command below is sent even if the scene is the
  // same.
  if (current != mode) img_load_cc3d_by_scene(static_cast<uint32_t>(mode), pipe == 0 ? 0 : 1);
  return ia(MW_IA_SET_SCENE, pipe, mode);
}

int app_img_set_image_adjust(mw_arg rec) { return ia(MW_IA_SET_IMAGE_ADJUST, rec); }
int app_img_set_brightness(mw_arg value) { return ia(MW_IA_SET_BRIGHTNESS, value); }
int app_img_set_saturation(mw_arg value) { return ia(MW_IA_SET_SATURATION, value); }
int app_img_set_hue(mw_arg value) { return ia(MW_IA_SET_HUE, value); }
int app_img_set_color_effect(mw_arg effect) { return ia(MW_IA_SET_COLOR_EFFECT, effect); }
int app_img_get_image_adjust(mw_arg out) { return ia(MW_IA_GET_IMAGE_ADJUST, out); }
int app_img_get_color_base(mw_arg out) { return ia(MW_IA_GET_COLOR_BASE, out); }
// This and the two setters below refuse every call with -1 and send nothing.
int app_img_set_sharpness(mw_arg) { return -1; }
int app_img_set_sharpness_param(const uint32_t*) { return -1; }
int app_img_set_level(int32_t) { return -1; }

int app_img_exposure_request(mw_arg a, mw_arg b) { return ia(MW_IA_EXPOSURE_REQUEST, a, b); }
int app_img_get_luma_index(mw_arg out) { return ia(MW_IA_GET_LUMA_INDEX, out); }
int app_img_get_awb_value(mw_arg out) { return ia(MW_IA_GET_AWB_VALUE, out); }
int app_img_wb_calibration(mw_arg a) { return ia(MW_IA_WB_CALIBRATION, a); }

int app_img_get_af_stat(mw_arg out) { return ia(MW_IA_GET_AF_STAT, out); }
int app_img_get_histogram(mw_arg width, mw_arg count, mw_arg out) {
  // The command has room for two arguments, so the values travel in an array and its address is
  // sent. The array is on the stack and ends with this call, so its address must not be kept.
  mw_arg req[3] = {width, count, out};
  return ia(MW_IA_GET_HISTOGRAM, mw_arg_of(req));
}
int app_img_get_rgb_histogram(mw_arg width, mw_arg count, mw_arg r, mw_arg g, mw_arg b) {
  // Same scheme as the single histogram, with one output address per colour channel in the order
  // r, g, b.
  mw_arg req[5] = {width, count, r, g, b};
  return ia(MW_IA_GET_RGB_HISTOGRAM, mw_arg_of(req));
}

namespace {
// The tile record of the manager: u16 columns, u16 rows, then the tiles.
int get_tiles(uint32_t code, mw_arg source, uint16_t* cols, uint16_t* rows, void* tiles, uint32_t bytes) {
  // Static because of its size, and shared by the AE and AWB queries: a second call overwrites the
  // first one's record, so calls must not overlap. bytes may be 8192 at most.
  static uint8_t rec[4 + 8192];
  // Clears the header and the part to be copied, so a command that writes nothing yields 0
  // columns, 0 rows and zeroed tiles instead of the previous answer.
  std::memset(rec, 0, 4 + bytes);
  ia(code, source, mw_arg_of(rec));
  // Each output is optional; a null pointer skips that part.
  if (cols != nullptr) *cols = load_le16(rec);
  if (rows != nullptr) *rows = load_le16(rec + 2);
  if (tiles != nullptr) std::memcpy(tiles, rec + 4, bytes);
  return 0;
}
}  // namespace

int app_img_get_ae_tiles(mw_arg source, uint16_t* cols, uint16_t* rows, void* tiles) {
  // The tile buffer must hold 192 bytes. That many are copied whatever the column and row counts
  // say.
  return get_tiles(MW_IA_GET_AE_TILES, source, cols, rows, tiles, 192);
}
int app_img_get_awb_tiles(mw_arg source, uint16_t* cols, uint16_t* rows, void* tiles) {
  // The tile buffer must hold 8192 bytes, which together with the 4-byte header fills the static
  // record exactly.
  return get_tiles(MW_IA_GET_AWB_TILES, source, cols, rows, tiles, 8192);
}

int app_vin_get_dzoom_info(mw_arg out) { return ia(IMG_ALGO_DZ_GET_INFO, out); }
int app_vin_dzoom_move(mw_arg rec) { return ia(IMG_ALGO_DZ_MOVE, rec); }
int app_vin_set_dzoom_jump_step(uint32_t a, uint32_t b, uint32_t c) {
  const uint32_t rec[3] = {a, b, c};
  return ia(IMG_ALGO_DZ_JUMP_STEP, mw_arg_of(rec));
}
// A reset is a jump step with three zero values, not a command of its own.
int app_vin_reset_dzoom(void) { return app_vin_set_dzoom_jump_step(0, 0, 0); }
int app_vin_dzoom_adv_move(mw_arg rec) { return ia(IMG_ALGO_DZ_ADV_MOVE, rec); }
int app_img_get_eis_state(mw_arg out) { return ia(MW_IA_GET_EIS_STATE, out); }
// Sends the same command as app_img_get_eis_state, so out has to be laid out for that record.
int app_img_get_gyro(mw_arg out) { return ia(MW_IA_GET_EIS_STATE, out); }

namespace {
// Counterpart of ia for the sensor commands.
int si(uint32_t code, mw_arg p1 = 0, mw_arg p2 = 0) { return QMV_sensor_img_cmd(code, p1, p2); }
}  // namespace

int app_vin_get_status(mw_arg out) { return si(0xb6001010, out); }
int app_sensor_set_static_black_level(mw_arg mode, mw_arg s) { return si(IS2_SET_STATIC_BLACK_LEVEL, mode, s); }
int app_sensor_set_bad_pixel_correction(mw_arg mode, mw_arg s) {
  return si(IS2_SET_AUTO_BAD_PIXEL_CORRECTION, mode, s);
}
int app_sensor_set_cfa_noise_filter(mw_arg mode, mw_arg s) { return si(IS2_SET_CFA_NOISE_FILTER, mode, s); }
int app_sensor_set_vignette(mw_arg mode, mw_arg s) { return si(IS2_SET_VIGNETTE, mode, s); }
int app_sensor_get_vignette(mw_arg mode, mw_arg out) { return si(IS2_GET_VIGNETTE, mode, out); }
int app_sensor_set_wb_gain(mw_arg mode, mw_arg gains) { return si(IS2_SET_WB_GAIN, mode, gains); }
int app_sensor_get_wb_gain(mw_arg mode, mw_arg out) { return si(IS2_GET_WB_GAIN, mode, out); }
int app_sensor_set_chroma_median_filter(mw_arg mode, mw_arg s) { return si(IS2_SET_CHROMA_MEDIAN_FILTER, mode, s); }
// The tile setters have no mode: the first argument is 0 and the record goes second.
int app_sensor_set_ae_tile_cfg(mw_arg rec) { return si(IS2_SET_AE_TILE_CONFIG, 0, rec); }
int app_sensor_set_awb_tile_cfg(mw_arg rec) { return si(IS2_SET_AWB_TILE_CONFIG, 0, rec); }
int app_sensor_set_af_tile_cfg(mw_arg rec) { return si(IS2_SET_AF_TILE_CONFIG, 0, rec); }
int app_sensor_stat_cfg(mw_arg a, mw_arg b) { return si(IS2_GET_AF_TILE_CONFIG, a, b); }
int app_sensor_set_stat_cfg(mw_arg rec) { return app_sensor_set_af_tile_cfg(rec); }
int app_yuv_get_source_word(void) {
  // Preset to 0, which is also what the caller gets if the command writes nothing; its result code
  // is not passed on.
  uint32_t word = 0;
  QMV_yuv_img_cmd(0xb6001124, mw_arg_of(&word), 0);
  return static_cast<int>(word);
}

int app_sensor_get_info(uint32_t index, sensor_shutter_entry* out) { return sensor_get_info5(index, out); }
int app_sensor_set_standby(uint32_t on) {
  sensor_set_standby(on);
  return 0;
}

// Packs the three values into the array that lens_init takes, widening c to 32 bits, and returns
// 0. lens_init_req builds the same array but hands back the driver's result.
int app_lens_init(uint32_t a, uint32_t b, uint16_t c) {
  const uint32_t rec[3] = {a, b, c};
  lens_init(rec);
  return 0;
}
int lens_init_req(uint32_t a, uint32_t b, uint32_t c) {
  const uint32_t rec[3] = {a, b, c};
  return lens_init(rec);
}
int app_lens_park(void) {
  lens_park();
  return 0;
}
int app_lens_get_pos_table(void* out) {
  lens_get_pos_table(out);
  return 0;
}
// Only the low 16 bits of the index reach the driver.
int app_lens_set_iris(uint32_t index) { return lens_set_iris(index & 0xffffu); }
int app_lens_get_iris_status(lens_iris_status* out) { return lens_get_iris_status(out); }
int app_lens_get_zoom_pos(lens_zoom_status* out) { return lens_get_zoom_status(out); }
int app_lens_get_status(lens_focus_status* out) { return lens_get_focus_status(out); }
int app_lens_focus_stop(void) {
  lens_focus_stop();
  return 0;
}

int app_lens_get_info(app_lens_zoom_info* out) {
  // Zeroed first, so fields the driver does not fill read as 0. The focus and iris queries below
  // do the same.
  LENS_INFO li{};
  lens_get_info(&li);
  // The driver is asked even when out is null; only the copy is skipped.
  if (out != nullptr) {
    *out = app_lens_zoom_info{static_cast<uint8_t>(li.capability & 1u),
                              li.focal_wide,
                              li.focal_tele,
                              li.zoom_wide,
                              li.zoom_tele,
                              li.zoom_pi,
                              li.zoom_speed_max};
  }
  return 0;
}
int app_lens_get_focus_info(app_lens_focus_info* out) {
  // The first output field keeps capability bit 1 in place, so it is 0 or 2, not 0 or 1. Test it
  // for non-zero.
  LENS_INFO li{};
  lens_get_info(&li);
  if (out != nullptr) {
    *out = app_lens_focus_info{static_cast<uint8_t>(li.capability & 2u),
                               li.focus_inf,
                               li.focus_upend,
                               li.focus_ustep,
                               li.focus_speed_max,
                               li.focus_pi};
  }
  return 0;
}
int app_lens_get_iris_info(app_lens_iris_info* out) {
  LENS_INFO li{};
  lens_get_info(&li);
  if (out != nullptr) {
    // The second flag needs both bits: capability 0x18 gives 1 and 1, 0x08 gives 1 and 0, and 0x10
    // alone gives 0 and 0.
    const bool b3 = (li.capability & 0x08u) != 0, b4 = (li.capability & 0x10u) != 0;
    *out = app_lens_iris_info{static_cast<uint8_t>(b3 ? 1 : 0),
                              static_cast<uint8_t>(b3 && b4 ? 1 : 0),
                              li.iris_range,
                              li.iris_open,
                              li.iris_smallest,
                              li.iris_double};
  }
  return 0;
}

// Modes 1 and 2 move by a distance, far and near; mode 0 moves to an absolute point. Other modes
// and a null record do nothing, and the result is 0 throughout.
int app_lens_focus(const app_lens_focus_rec* rec) {
  if (rec == nullptr) return 0;
  switch (rec->mode) {
    case 1: lens_focus_far(rec->speed, rec->value); break;
    case 2: lens_focus_near(rec->speed, rec->value); break;
    case 0: {
      lens_focus_status fs{};
      lens_get_focus_status(&fs);
      // Turns the absolute target into a relative move. From point 300 to 120 the difference is
      // 180, so the lens goes far by 180; from 100 to 120 it is -20, so it goes near by 20. The
      // 64-bit subtraction keeps the sign, which unsigned arithmetic would lose. At the target
      // already, near is called with distance 0.
      const int64_t d = static_cast<int64_t>(fs.point) - static_cast<int64_t>(rec->value);
      if (d > 0) {
        lens_focus_far(rec->speed, static_cast<uint32_t>(d));
      } else {
        lens_focus_near(rec->speed, static_cast<uint32_t>(-d));
      }
      break;
    }
    default: break;
  }
  return 0;
}
