// The ISO, black-level and flash calibration sites' load hooks (see
// calib_sites.h).
#include "src/app/calib/calib_sites.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kernel.h"
#include "src/app/calib/calib_capture.h"
#include "src/app/calib/calib_cli.h"
#include "src/app/framework/app_pipe.h"
#include "src/app/framework/app_record.h"
#include "src/app/hxc/hxc_vout.h"
#include "src/app/record/app_video.h"
#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/devices/lens.h"
#include "src/devices/sensor.h"
#include "src/img/aaa/aaa_ctrl.h"
#include "src/img/aaa/ia2_exp.h"
#include "src/img/manager/img_store.h"
#include "src/img/aaa/calib_cmd.h"
#include "src/img/aaa/calib_flash.h"
#include "src/img/manager/img_algo.h"
#include "src/mwcore/mw_registry.h"

namespace {

constexpr uint16_t kInvalid = 65535;
constexpr uint8_t kIsoApply = 1;

// Checks one table in place: true when every entry passed.
bool iso_table_ok(uint8_t* table, uint32_t step) {
  bool ok = true;
  uint32_t before = kInvalid;
  for (uint32_t i = 0; i < CALIB_ISO_ENTRIES; ++i) {
    const uint32_t v = load_le16(table + 2 * i);
    // The order of the tests matters: v < before is settled first, so the unsigned before - v
    // can't wrap.
    bool good = v <= 5 * step + 2048 && v < before && before - v >= step && v != kInvalid;
    // The step * 13 <= 2048 test keeps the unsigned floor from wrapping. From step 158 on (13 *
    // 158 = 2054) no floor applies.
    if (i >= 6 && step * 13 <= 2048 && v < 2048 - 13 * step) good = false;
    if (!good) {
      store_le16(table + 2 * i, 0);
      ok = false;
    }
    // The value as read is kept, not the zero just stored, so the next entry is measured against
    // what the table really held.
    before = v;
  }
  return ok;
}

constexpr uint32_t kIsoVersion = 0x20091005, kBlcVersion = 0x20100201, kFlashVersion = 0x20091005;
constexpr uint32_t kSettleMs = 3000;
constexpr uint32_t kGains = 5;  // 0, 6, 12, 18, 24 dB

CAL_STATUS* status_of(void* status) { return static_cast<CAL_STATUS*>(status); }

// version, status and operation 0 as a passed calibration, operations 1-7
// cleared.
void status_ok(CAL_STATUS* st, uint32_t version) {
  calib_status_set_word(st, 0, version);
  calib_status_set_word(st, 4, CAL_STATUS_OK);
  calib_status_set_word(st, 8, CAL_STATUS_OK);
  for (uint32_t i = 1; i < CAL_STATUS_OPERATIONS; ++i) calib_status_set_word(st, 8 + 4 * i, 0);
}

// The record pipe's preview set up again from a stopped pipeline, the
// sensor out of standby, and its settling.
void restart_preview() {
  app_pipe_stop();
  // The shared flag is cleared together with the sensor's own state, after the pipe has stopped
  // and before it is set up again.
  if (gsSysStatus.sensor_standby != 0) {
    printk("Clear sensor standby mode");
    sensor_set_standby(0);
    gsSysStatus.sensor_standby = 0;
  }
  app_set_video_config(1);
  HXC_Vout_Change_Display(HXC_Vout_Show_Mode());
  app_pipe_check_to_setup(APP_PIPE_REC_MOVIE);
  app_pipe_create_rec_pipe(1);
  dly_tsk(kSettleMs);
}

int ia(uint32_t code, mw_arg a, mw_arg b = 0) { return QMV_img_algo_cmd(code, a, b); }

// A raw picture of the capture mode (0 video, 1 still) into the black-
// level record, held until release_raw.
bool take_raw(int32_t mode, uint8_t* rec) {
  calib_dump_set_mode(mode);
  calib_pic_info info{};
  if (calib_preview_to_capture(CALIB_DUMP_RAW, nullptr) != 0) return false;
  // The capture has already succeeded here, so it has to be ended before the failure is reported.
  if (calib_get_raw_info(&info) != 0) {
    calib_capture_raw();
    return false;
  }
  store_le32(rec + BLC_REC_RAW_ADDR, info.raw_addr[0]);
  store_le32(rec + BLC_REC_RAW_W, info.raw_w);
  store_le32(rec + BLC_REC_RAW_H, info.raw_h);
  return true;
}

// The exposure of a black-level gain: the AGC index of g dB, the sensor's
// shortest-but-one shutter, video through the exposure module, still as
// the predicted still exposure.
void blc_exposure(bool still, uint32_t db, const sensor_agc_info& agc, int32_t shutter) {
  // Every 6 dB doubles the gain and moves the index down by per_double. With index_0db 100 and
  // per_double 32, 12 dB gives 100 - 2 * 32 = 36. The division is whole, so db has to be a
  // multiple of 6.
  const int32_t index = agc.index_0db - static_cast<int32_t>(db / 6) * agc.per_double;
  if (still) {
    printk("$$$ ae_info_still.agc_index: %d", static_cast<int>(index));
    ae_info ae{};
    ae.shutter_index = static_cast<int16_t>(shutter);
    ae.agc_index = static_cast<int16_t>(index);
    ae.dgain = 1024;
    ae.iso = 100;
    ae.kind = 1;
    ia(MW_IA_SET_PREDICTED_AE, 0, mw_arg_of(&ae));
  } else {
    printk("$$$ ae_info_video.agc_index: %d", static_cast<int>(index));
    const ia2_exp_req r{shutter, index, 0, 1024};
    ia2_exp_request(IA2_EXP_APPLY, &r);
  }
}

// One half (video or still) of the black-level measurement: the five
// gains' levels into the record. False when a capture failed or a
// measurement returned -1 (the remaining gains are skipped).
bool blc_half(bool still, uint8_t* rec) {
  sensor_status ss{};
  sensor_get_status(&ss);
  rec[BLC_REC_BAYER] = ss.format;
  sensor_agc_info agc{};
  sensor_get_agc_info(&agc);
  sensor_shutter_info sh{};
  sensor_get_shutter_info(&sh);
  // This one shutter index serves all five gains, so only the AGC changes between the measurements
  // of a half.
  const int32_t shutter = static_cast<int32_t>(sh.w[3]);
  for (uint32_t g = 0; g < kGains; ++g) {
    // A zeroed control switches ae, awb, af and adj off, so that automatic exposure doesn't
    // compete with the gain set next. The waits on either side give each change time to take
    // effect.
    const img_aaa_ctrl off{};
    ia(MW_IA_SET_AAA_CTRL, mw_arg_of(&off));
    dly_tsk(100);
    blc_exposure(still, 6 * g, agc, shutter);
    dly_tsk(100);
    if (!take_raw(still ? 1 : 0, rec)) return false;
    rec[BLC_REC_MODE] = 1;
    int16_t out[4] = {};
    const int r = ia(MW_IA_BLC_CAL_CMD, mw_arg_of(rec), mw_arg_of(out));
    printk("db_value: %d", static_cast<int>(6 * g));
    // The picture is released before r is looked at, so a failed measurement doesn't leave the
    // capture open.
    calib_capture_raw();
    if (r == -1) return false;
    // Each gain takes 8 bytes, four signed 16-bit levels. 12 dB is g = 2 and so starts 16 bytes
    // into its half.
    uint8_t* at = rec + (still ? BLC_REC_STILL : BLC_REC_VIDEO) + 8 * g;
    for (int i = 0; i < 4; ++i) store_le16(at + 2 * i, static_cast<uint16_t>(out[i]));
  }
  return true;
}

int16_t level(const uint8_t* rec, uint32_t at, int i) { return static_cast<int16_t>(load_le16(rec + at + 2 * i)); }

}  // namespace

extern "C" {

// Both measurements share one record: byte 1 selects the stream, and the second command gets the
// record as the first left it. The result reaches the site's buffer only after both have run.
int calib_iso_calibrate(int argc, char** argv, char* text, void* status, CAL_SITE* site) {
  CAL_STATUS* st = status_of(status);
  if (argc < 2) {
    snprintf(text, CALIB_CLI_TEXT, "[NG]ISO Calibration");
    return -1;
  }
  restart_preview();
  img_aaa_ctrl aaa{};
  ia(MW_IA_GET_AAA_CTRL, mw_arg_of(&aaa));
  lens_iris_status iris{};
  lens_get_iris_status(&iris);
  ia(MW_IA_SET_AAA_CTRL, mw_arg_of(&aaa));
  dly_tsk(300);
  // Light is fixed point with 10 fraction bits: "100" becomes 102400. atoi stops at a decimal
  // point, so "12.5" counts as 12.
  const uint32_t light = static_cast<uint32_t>(atoi(argv[1])) * 1024u;
  // The F-number is in hundredths, so F2.8 is typed as 280. Without the argument the lens's
  // present value is used.
  const uint32_t fno = argc > 2 ? static_cast<uint32_t>(atoi(argv[2])) : iris.fno;
  printk("-----argc = %d, lux_number = %f, f_number = %f -----", argc, light / 1024.0, fno / 100.0);
  // This case reports through the text and operation 0 while returning 0, so a caller that looks
  // only at the return value takes it for success.
  if (fno == 0) {
    calib_status_set_word(st, 8, 0);
    snprintf(text, CALIB_CLI_TEXT, "[NG]ISO Calibration");
    return 0;
  }
  uint8_t rec[CALIB_ISO_USED] = {};
  rec[0] = 0;  // calibrate
  rec[1] = 0;  // video
  store_le32(rec + 4, light);
  store_le32(rec + 8, fno);
  ia(MW_IA_FILTER_TABLE_CMD, mw_arg_of(rec));
  dly_tsk(100);
  calib_dump_set_mode(1);
  calib_pic_info info{};
  if (calib_preview_to_capture(CALIB_DUMP_RAW, nullptr) == 0) {
    calib_get_raw_info(&info);
    dly_tsk(100);
    calib_capture_raw();
  }
  rec[1] = 1;  // still
  ia(MW_IA_FILTER_TABLE_CMD, mw_arg_of(rec));
  status_ok(st, kIsoVersion);
  memcpy(site->buffer, rec, sizeof rec);
  // The status was set to passed before the save, so a failed save has to take both words back.
  // The buffer already holds the new record by then.
  if (calib_save_site(site->id) != 0) {
    calib_status_set_word(st, 4, 0);
    calib_status_set_word(st, 8, 0);
    snprintf(text, CALIB_CLI_TEXT, "[NG]ISO Calibration: not saved");
    return -1;
  }
  snprintf(text, CALIB_CLI_TEXT, "[OK]ISO Calibration");
  // Byte 10 of a table of 16-bit entries is entry 5, the one logged as ISO 100.
  printk("---- Video, ISO100 index  : %4d, Still, ISO100 index : %d -----",
         static_cast<int>(load_le16(rec + CALIB_ISO_VIDEO + 10)),
         static_cast<int>(load_le16(rec + CALIB_ISO_STILL + 10)));
  return 0;
}

// Type 0 only measures and reports. Type 1 also compares, applies and stores. The work is done on
// a copy of the record, so the site's buffer stays as it was until the levels have passed.
int calib_blc_calibrate(int argc, char** argv, char* text, void* status, CAL_SITE* site) {
  CAL_STATUS* st = status_of(status);
  const int type = argc >= 2 && atoi(argv[1]) != 0 ? 1 : 0;
  // Type 1 needs seven words: the command, the type, four standard levels and the threshold. Any
  // non-zero type counts as 1.
  if (argc < 2 || (type == 1 && argc < 7)) {
    printk("BLC Parameter Wrong!");
    return -1;
  }
  uint8_t rec[BLC_REC_BYTES];
  memcpy(rec, site->buffer, sizeof rec);
  int16_t std_level[4] = {};
  int threshold = 0;
  if (type == 1) {
    for (int i = 0; i < 4; ++i) std_level[i] = static_cast<int16_t>(atoi(argv[2 + i]));
    threshold = atoi(argv[6]);
  }
  img_aaa_ctrl kept{};
  ia(MW_IA_GET_AAA_CTRL, mw_arg_of(&kept));
  dly_tsk(100);
  const img_aaa_ctrl off{};
  ia(MW_IA_SET_AAA_CTRL, mw_arg_of(&off));
  dly_tsk(100);
  restart_preview();
  // The still half runs only if the video half passed, and the preview is restarted between them
  // because the first half leaves the pipe after still captures.
  const bool ok = blc_half(false, rec) && (restart_preview(), blc_half(true, rec));
  // The caller's 3A settings go back before the outcome is tested, so both paths restore them.
  ia(MW_IA_SET_AAA_CTRL, mw_arg_of(&kept));
  if (!ok) {
    calib_status_set_word(st, 4, 0);
    snprintf(text, CALIB_CLI_TEXT, "[NG]BLC: Overflow or Unknown bayer pattern!");
    return -1;
  }
  const uint32_t at = BLC_REC_VIDEO + 8 * BLC_GAIN_12DB;
  if (type == 0) {
    snprintf(text, CALIB_CLI_TEXT, "[OK]BLC - Test - %d, %d, %d, %d", level(rec, at, 0), level(rec, at, 1),
             level(rec, at, 2), level(rec, at, 3));
    return 0;
  }
  // The largest absolute difference of the four channels decides. Levels 70, 64, 63, 65 against a
  // standard of 64 give 6, which fails a threshold of 5 and passes one of 6.
  int worst = 0;
  for (int i = 0; i < 4; ++i) {
    const int d = level(rec, at, i) - std_level[i];
    if ((d < 0 ? -d : d) > worst) worst = d < 0 ? -d : d;
  }
  if (worst > threshold) {
    calib_status_set_word(st, 4, 0);
    snprintf(text, CALIB_CLI_TEXT, "[NG]BLC: BL_Cur/BL_Std/BL_Thr: %d, %d, %d, %d/ %d, %d, %d, %d/ %d",
             level(rec, at, 0), level(rec, at, 1), level(rec, at, 2), level(rec, at, 3), std_level[0], std_level[1],
             std_level[2], std_level[3], threshold);
    return -1;
  }
  for (int i = 0; i < 4; ++i) store_le16(rec + BLC_REC_STD + 2 * i, static_cast<uint16_t>(std_level[i]));
  calib_status_set_word(st, 0, kBlcVersion);
  calib_status_set_word(st, 4, CAL_STATUS_OK);
  rec[BLC_REC_MODE] = BLC_MODE_APPLY;
  int16_t out[4] = {};
  ia(MW_IA_BLC_CAL_CMD, mw_arg_of(rec), mw_arg_of(out));
  // calib_blc_load tests this byte: without it the next load would clear the correction instead of
  // applying it.
  rec[BLC_REC_VALID] = 1;
  memcpy(site->buffer, rec, sizeof rec);
  if (calib_save_site(site->id) != 0) {
    calib_status_set_word(st, 4, 0);
    snprintf(text, CALIB_CLI_TEXT, "[NG]BLC: not saved");
    return -1;
  }
  snprintf(text, CALIB_CLI_TEXT, "[OK]BLC");
  return 0;
}

int calib_flash_calibrate(int argc, char** argv, char* text, void* status, CAL_SITE* site) {
  CAL_STATUS* st = status_of(status);
  calib_status_set_word(st, 0, kFlashVersion);
  uint8_t timing[16] = {};
  flash_cal_get_timing(timing);
  restart_preview();
  uint8_t req[FLASH_CAL_REC_BYTES] = {};
  req[0] = 0;
  req[1] = static_cast<uint8_t>(argc > 1 ? atoi(argv[1]) : 0);
  // The first four timing bytes are two 16-bit levels. They land at offsets 2 and 4, where
  // calib_flash_load reads flash_index and pre_flash_index.
  memcpy(req + 2, timing, 4);
  int r = ia(MW_IA_FLASH_CAL_CMD, mw_arg_of(req));
  // The measurement's outcome is its result word: a run that failed
  // (0xffff) or never ran is no calibration value.
  if (r == 0 && load_le16(req + 6) != FLASH_CAL_OK) r = -1;
  // The site's buffer is written only on this branch, so a failed measurement leaves the earlier
  // record in place.
  if (r == 0) {
    calib_status_set_word(st, 4, CAL_STATUS_OK);
    calib_status_set_word(st, 8, CAL_STATUS_OK);
    memcpy(site->buffer, req, sizeof req);
    if (calib_save_site(site->id) != 0) {
      calib_status_set_word(st, 4, 0);
      calib_status_set_word(st, 8, 0);
      snprintf(text, CALIB_CLI_TEXT, "[NG]FLASH Calibration");
      return -1;
    }
    snprintf(text, CALIB_CLI_TEXT, "[OK]FLASH Calibration");
  } else {
    calib_status_set_word(st, 8, 0);
    snprintf(text, CALIB_CLI_TEXT, "[NG]FLASH Calibration");
  }
  return r;
}

int calib_iso_load(CAL_SITE* site) {
  // The checks and the mode and stream bytes change this copy only. The site's buffer keeps what
  // was loaded.
  uint8_t rec[CALIB_ISO_USED];
  memcpy(rec, site->buffer, sizeof rec);
  sensor_shutter_info sh{};
  sensor_get_shutter_info(&sh);
  const uint32_t step = sh.w[1];
  static const uint32_t kTable[2] = {CALIB_ISO_VIDEO, CALIB_ISO_STILL};
  static const uint32_t kEnable[2] = {CALIB_ISO_VIDEO_ENABLE, CALIB_ISO_STILL_ENABLE};
  for (uint8_t stream = 0; stream < 2; ++stream) {
    // The streams are independent: one that isn't enabled, or whose table fails, is skipped and
    // the other can still be sent.
    if (load_le16(rec + kEnable[stream]) != 1) continue;
    rec[0] = kIsoApply;
    rec[1] = stream;
    if (!iso_table_ok(rec + kTable[stream], step)) {
      store_le16(rec + kEnable[stream], kInvalid);
      continue;
    }
    QMV_img_algo_cmd(MW_IA_FILTER_TABLE_CMD, mw_arg_of(rec), 0);
  }
  return 0;
}

int calib_blc_load(CAL_SITE* site) {
  uint8_t rec[BLC_REC_BYTES];
  memcpy(rec, site->buffer, sizeof rec);
  // The stored mode byte is ignored and chosen afresh from the valid byte. A value other than 1
  // clears the correction.
  rec[BLC_REC_MODE] = rec[BLC_REC_VALID] == 1 ? BLC_MODE_APPLY : BLC_MODE_CLEAR;
  int16_t out[4] = {};
  QMV_img_algo_cmd(MW_IA_BLC_CAL_CMD, mw_arg_of(rec), mw_arg_of(out));
  return 0;
}

int calib_flash_load(CAL_SITE* site) {
  const uint8_t* b = site->buffer;
  flash_cal_params& p = G_flash_cal_params;
  p.mode = b[0];
  // The stored enable is not taken: a record from the store never starts a
  // measurement.
  p.enable = 0;
  p.flash_index = load_le16(b + 2);
  p.pre_flash_index = load_le16(b + 4);
  p.result = load_le16(b + 6);
  p.flash_luma = load_le16(b + 8);
  p.preflash_luma = load_le16(b + 10);
  p.reserved = load_le16(b + 12);
  // The fields are copied whatever the result, but the flash level is set only from a measurement
  // that succeeded.
  if (p.result == FLASH_CAL_OK) flash_cal_set_value(p.flash_index);
  return 0;
}

}  // extern "C"
