// The record application's recorder selection and still-capture glue (see
// app_rec_select.h).
#include "src/app/record/app_rec_select.h"

#include <stdio.h>

#include "src/app/storage/app_dmf.h"
#include "src/app/record/app_mux_format.h"
#include "src/app/framework/app_record.h"
#include "src/app/image/app_sensor.h"
#include "src/app/framework/hxc_sensor.h"
#include "src/app/record/app_video.h"
#include "src/arch/arch.h"
#include "src/base/app_log.h"
#include "src/base/printk.h"
#include "src/devices/lens.h"
#include "src/fio/fs/ff.h"
#include "src/img/manager/img_algo.h"
#include "src/mwcore/mw_slot.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/formats/exif/exifmux.h"
#include "src/mw/formats/mw_format.h"
#include "src/mw/recorder/av/rec_av.h"
#include "src/mw/recorder/core/rec_kind.h"
#include "src/mw/recorder/av/rec_movie.h"
#include "src/mw/recorder/photo/rec_pbcap.h"
#include "src/mw/recorder/photo/rec_photo.h"
#include "src/mw/recorder/pccam/rec_pccam.h"
#include "src/mw/recorder/core/rec_code.h"

// Creates one recorder instance for each kind that has a descriptor and routes the photo settings
// to the recorders. app_rec_select_recorder stores the handles in app_rec_ids, sends the start-up
// parameters, registers the raw-dump hook and calls the calibration function last; bit 0 of
// g_state makes a later call return at once. The small setters turn their arguments into manager
// commands, some of them addressed by the stored handles. app_dump_still_raw is the hook's
// callback and writes the capture's buffers through dump_as.
app_rec_kinds_t app_rec_kinds = {&rec_av_impl, &rec_sound_impl, &rec_photo_impl, &rec_pccam_impl, &rec_pbcap_impl};
uint32_t app_rec_monitor_ids[6] = {};
uint8_t app_rec_index_ids[2] = {0xff, 0xff};

namespace {

uint32_t g_state = 0;
int (*g_calib_postproc)(void) = nullptr;
constexpr mw_arg kNone = static_cast<mw_arg>(-1);

// One instance of a kind into *handle when it has none: false on failure.
bool create(const rec_impl_t* kind, mw_arg* handle) {
  // A kind without a descriptor counts as done, and so does one whose handle is already set, so a
  // repeated selection creates just the recorders still missing.
  if (*handle != kNone || kind == nullptr) return true;
  uint32_t index = 0, pipe = 0;
  // Registering yields the index that the pipe creation needs. The handle is written after both
  // commands succeed, so a failure leaves it at -1 and the next selection tries this kind again.
  if (QMV_recorder_cmd(MW_REC_REGISTER_IMPL, mw_arg_of(kind), mw_arg_of(&index)) != 0) return false;
  if (QMV_recorder_cmd(MW_REC_CREATE_PIPE, index, mw_arg_of(&pipe)) != 0) return false;
  *handle = pipe;
  return true;
}

constexpr uint32_t kDumpName = 64;  // characters of a dump's file name

// bytes of DRAM at bus address bus into a new file: the name with its
// extension (after the last '.') replaced by ext. Nothing for an empty
// buffer, one not wholly in DRAM, or a file that cannot be opened.
void dump_as(const char16_t* name, const char16_t* ext, uint32_t bus, uint32_t bytes) {
  // The last test catches an end address that wraps past 32 bits: bus 0xffffff00 with 0x200 bytes
  // ends at 0xff, below the start.
  if (bus == 0 || bytes == 0 || bus + (bytes - 1) < bus) return;
  const void* data = dram_ptr(bus);
  if (data == nullptr || dram_ptr(bus + (bytes - 1)) == nullptr) return;
  // The four spare characters leave room for an extension behind a dot at the last copied
  // position: with dot at 63, n starts at 64, the copy stops at 67 and the NUL goes to path[67].
  char16_t path[kDumpName + 4];
  uint32_t n = 0, dot = 0;
  for (; n < kDumpName && name[n] != 0; ++n) {
    path[n] = name[n];
    if (name[n] == u'.') dot = n;
  }
  if (dot == 0) return;
  n = dot + 1;
  for (uint32_t i = 0; ext[i] != 0 && n < kDumpName + 3; ++i) path[n++] = ext[i];
  path[n] = 0;
  FF_FILE* f = ff_fopen(path, "w");
  if (f == nullptr) return;
  ff_fwrite(data, 1, bytes, f);
  ff_fclose(f);
}

}  // namespace

extern "C" {

uint32_t app_rec_select_state(void) { return g_state; }

void app_rec_set_calib_postproc(int (*fn)(void)) { g_calib_postproc = fn; }

// The code here does not touch app_rec_ids, so a selection after the reset sends the parameters
// again but creates no second instance where a handle is still set.
void app_rec_select_reset(void) {
  g_state = 0;
  rec_movie_reset();
}

int app_rec_select_recorder(void) {
  if (mw_module_cells[MW_CELL_RECORDER] < 0) {
    printk("No any Recorder registered");
    return -1;
  }
  if ((g_state & 1u) != 0) return 0;
  app_rec_ids_t& r = app_rec_ids;
  bool ok = create(app_rec_kinds.movie, &r.movie);
  // create stands before && so that it runs even when an earlier kind failed; one failure does not
  // keep the remaining recorders from being created.
  ok = create(app_rec_kinds.sound, &r.sound) && ok;
  ok = create(app_rec_kinds.photo, &r.photo) && ok;
  ok = create(app_rec_kinds.pccam, &r.pccam) && ok;
  ok = create(app_rec_kinds.pbcap, &r.pbcap) && ok;
  // Commands sent to r.pipe, such as the JPEG quality and the raw capture mode below, go to the
  // movie recorder from here on.
  r.pipe = r.movie;
  if (!ok) return -1;
  g_state |= 1u;
  for (uint32_t i = 0; i < 6; ++i) QMV_recorder_cmd(MW_REC_SET_MODULE_ID_1 + i, 0, app_rec_monitor_ids[i]);
  app_video_set_piv_mode(1);
  const uint8_t index[4] = {app_rec_index_ids[0], app_rec_index_ids[1], 0, 0};
  QMV_recorder_cmd(MW_REC_SET_STREAM_FLAGS, r.movie, mw_arg_of(index));
  // The JPEG bit-rate control callback of the DSP layer is not there yet:
  // nothing is registered with 0xba001082.
  App_Init_FileFormat();
  // The hook is registered on the movie and photo handles, so this has to follow their creation.
  app_register_raw_dump_hook();
  // The calibration captures' raw and YUV hooks.
  if (g_calib_postproc != nullptr) g_calib_postproc();
  return 0;
}

int app_rec_set_photo_quality(int quality) {
  return QMV_recorder_cmd(MW_REC_SET_JPEG_QUALITY, app_rec_ids.pipe, static_cast<mw_arg>(quality));
}

int app_rec_set_screennail(int enable, int width, int height) {
  QMV_recorder_cmd(MW_REC_SET_CAPTURE_WORD, 0, static_cast<mw_arg>(enable));
  const uint32_t size[2] = {static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
  return QMV_recorder_cmd(MW_REC_SET_JPEG_SIZE, 0, mw_arg_of(size));
}

int app_fmt_set_makernote(uint32_t id, uint32_t size, uint32_t flags, const void* data) {
  const exifmux_tag_req_t req{id, size, flags, data};
  return QMV_format_cmd(MW_FMT_EXIF_SET_TAG, static_cast<mw_arg>(app_rec_ids.fmt[APP_FMT_EXIF]), mw_arg_of(&req));
}

int app_rec_set_still_mode(int mode) {
  QMV_recorder_cmd(MW_REC_SET_CAPTURE_NUM, 0, static_cast<mw_arg>(mode));
  QMV_img_algo_cmd(MW_IA_SET_VIN_STATE, static_cast<mw_arg>(mode), 0);
  return 0;
}

int app_rec_set_capture_flag(int value) { return app_rec_set_still_mode(value); }

int app_get_photo_resolution(uint32_t* width, uint32_t* height) {
  const uint32_t row = gsSysStatus.photo_size_check;
  app_dbg_printf(APP_DBG_FUNC, "app_get_photo_resolution(), gsSysStatus.photo_size_check=%d", static_cast<int>(row));
  uint32_t w = 0, h = 0;
  // The still table has a row per still-size choice of the menu.
  const uint32_t* t = app_sensor_still_query();
  // A row is five words with the width in word 1 and the height in word 2: row 2 reads t[11] and
  // t[12].
  if (t != nullptr && row < HXC_STILL_MENU_CHOICES) {
    w = t[row * 5 + 1];
    h = t[row * 5 + 2];
  }
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
  return 0;
}

int app_set_capture_mode(void) {
  app_dbg_printf(APP_DBG_FUNC, "app_set_capture_mode()");
  uint32_t w = 0, h = 0;
  app_get_photo_resolution(&w, &h);
  app_dbg_printf(APP_DBG_INFO, "width = %d, height = %d", static_cast<int>(w), static_cast<int>(h));
  LENS_INFO li{};
  lens_get_info(&li);
  // The three parts use separate bits, so the sum acts like an OR: a still 4608 wide gives 0x10011
  // on a lens with bit 2 and 0x10001 without it. The width 0 of a failed size lookup also counts
  // as below 65536.
  const uint32_t mode = (w < 65536u ? 0x10000u : 0u) + ((li.capability & 0x4u) != 0 ? 0x10u : 0u) + 1u;
  app_dbg_printf(APP_DBG_FUNC, "mode = %08X", static_cast<unsigned>(mode));
  const int r = QMV_recorder_cmd(MW_REC_SET_CAPTURE_FLAGS, 0, mode);
  // The recorder has already been sent the mode when the manager refuses; -1 then replaces its
  // result.
  if (QMV_img_algo_cmd(MW_IA_SET_CAPTURE_WORD, mode, 0) == -1) return -1;
  return r;
}

int app_rec_set_quickview(const void* record) {
  return QMV_recorder_cmd(MW_REC_SET_CAPTURE_OPTIONS, 0, mw_arg_of(record));
}

int app_rec_set_raw_capture_buf(mw_arg handle) {
  const int size = QMV_recorder_cmd(MW_REC_GET_IAV_FREE, handle, 0);
  const int desc = QMV_recorder_cmd(MW_REC_GET_NONCACHED_FREE, handle, 0);
  if (size == -1 || desc == -1) return -1;
  // Both sizes are rounded down, to 16 KiB here and to 1 KiB for desc, so the request stays within
  // the free space: 0x123456 becomes 0x120000.
  const uint32_t data = static_cast<uint32_t>(size) & ~0x3fffu;
  // The seven words of a buffer record: the recorder reads the seventh
  // (the stream index, not set here) too.
  const uint32_t rec[7] = {4, data, data, static_cast<uint32_t>(desc) & ~0x3ffu, 0, 2, 0};
  return QMV_recorder_cmd(MW_REC_SET_BUFFER_SIZE, handle, mw_arg_of(rec));
}

int app_rec_set_raw_capture_mode(uint32_t mode) {
  QMV_recorder_cmd(0xba001063u, app_rec_ids.pipe, mode);
  QMV_img_algo_cmd(0xc50010a2u, mode, 0);
  return 0;
}

int app_register_raw_dump_hook(void) {
  static const photo_postproc_impl_t hook = {app_dump_still_raw};
  QMV_recorder_cmd(0xba00108e, app_rec_ids.movie, mw_arg_of(&hook));
  const int id = QMV_recorder_cmd(0xba00108e, app_rec_ids.photo, mw_arg_of(&hook));
  gsSysStatus.raw_hook_id = static_cast<uint32_t>(id);
  if (id != -1) {
    const uint32_t off[3] = {static_cast<uint32_t>(id), 0, 0};
    QMV_recorder_cmd(MW_REC_ENABLE_POSTPROC_FUNC, 0, mw_arg_of(off));
  }
  return 0;
}

int app_dump_still_raw(photo_postproc_info_t* info) {
  char16_t name[kDumpName] = u"A:\\";
  // The JPG extension matters: it gives the name the dot that dump_as looks for, and without a dot
  // dump_as writes nothing.
  if (app_dmf_pre_create_file(0, u"JPG", name, kDumpName, 0) < 0) {
    printk("app_dump_still_raw: app_dmf_pre_create_file fail");
    return -1;
  }
  // The code mode is read after the early return above and put back at the end. The UTF-16 names
  // have to be opened between the two settings.
  const int mode = fs_get_codemode();
  fs_set_codemode(1);
  if (info != nullptr) {
    dump_as(name, u"raw", info->raw_addr[0], info->raw_pitch * info->raw_h);
    dump_as(name, u"y", info->main_y, info->main_pitch * info->main_h);
    dump_as(name, u"uv", info->main_uv, info->main_pitch * info->main_h);
  }
  const char drive = static_cast<char>(app_get_cur_drive());
  for (uint32_t i = 0; i < 8; ++i) {
    char text[24];
    snprintf(text, sizeof text, "%c:\\%s_%d.bin", drive, "dump", static_cast<int>(i));
    char16_t path[24];
    // Each byte becomes one UTF-16 unit, and the unsigned cast prevents sign extension.
    // C:\dump_7.bin with its NUL takes 14 of the 24 places.
    for (uint32_t k = 0; k < sizeof text; ++k) path[k] = static_cast<unsigned char>(text[k]);
    const uint32_t out[2] = {0, i};
    QMV_sensor_img_cmd(0xb6001037, mw_arg_of(path), mw_arg_of(out));
  }
  fs_set_codemode(mode);
  return 0;
}

int app_get_capture_number(void) { return 0; }

int app_card_check_nop(int) { return 0; }

}  // extern "C"

// ---- the movie format of the start-up ----

int app_init_dcf_avi_adpcm() {
  app_dbg_printf(APP_DBG_INFO, "app_init_dcf_avi_adpcm()");
  app_set_mux_format(1, 0x19);
  app_set_audio_encode(0x60, 0, 48000, 2);
  app_sys_status_set_adpcm(1);
  return 0;
}

int App_Init_FileFormat(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_Init_FileFormat()");
  app_init_dcf_avi_adpcm();
  return 0;
}

// The system status record's audio byte (1 ADPCM): the PC-camera mode gives
// the movies their sound back by it after its PCM.
void app_sys_status_set_adpcm(uint8_t on) { gsSysStatus.audio_format = on != 0 ? 1 : 0; }
