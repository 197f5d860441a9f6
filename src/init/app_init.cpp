#include "src/init/app_init.h"

#include <initializer_list>

#include "src/init/app_boot.h"
#include "src/init/app_script.h"
#include "src/app/calib/calib_capture.h"
#include "src/app/calib/calib_hooks.h"
#include "src/img/aaa/calib_flash.h"
#include "src/img/aaa/demo_aaa.h"
#include "src/app/input/app_button.h"
#include "src/app/storage/app_card.h"
#include "src/app/framework/app_msg.h"
#include "src/app/record/app_makernote.h"
#include "src/app/record/app_mux_format.h"
#include "src/app/framework/app_pipe.h"
#include "src/app/record/app_rec_select.h"
#include "src/app/record/app_recover.h"
#include "src/app/image/app_sensor_img.h"
#include "src/img/manager/app_img.h"
#include "src/img/manager/img_eis.h"
#include "src/img/sensor/img_sensor.h"
#include "src/app/framework/app_record.h"
#include "src/app/image/app_sensor.h"
#include "src/app/record/app_stamp.h"
#include "src/app/record/app_video.h"
#include "src/app/framework/app_timer.h"
#include "src/app/hxc/hxc_led.h"
#include "src/app/pback/app_pback_advthm.h"
#include "src/app/playback/hxc_pip.h"
#include "src/app/hxc/hxc_power.h"
#include "src/app/framework/hxc_pref.h"
#include "src/app/hxc/hxc_audio.h"
#include "src/app/hxc/hxc_audio_cali.h"
#include "src/app/input/hxc_button.h"
#include "src/app/image/hxc_face.h"
#include "src/app/image/hxc_ip.h"
#include "src/app/hxc/hxc_vout.h"
#include "src/audio/mw_audio.h"
#include "src/drivers/video/vout.h"
#include "src/drivers/video/vout_dev.h"
#include "src/mwcore/mw_code.h"
#include "src/mw/system/display.h"
#include "src/mw/system/mw_system.h"
#include "src/drivers/rtc.h"
#include "src/fio/scardmgr.h"
#include "src/app/input/touch.h"
#include "src/ui/gfx.h"
#include "src/img/params/calib_site.h"
#include "src/img/params/imgtune.h"
#include "src/iav/iav_capture_seq.h"
#include "src/img/aaa/img_vignette.h"
#include "src/img/filter/fpn_ia.h"
#include "src/devices/sensor.h"
#include "src/devices/eis.h"
#include "src/devices/lens.h"
#include "src/img/aaa/still_ae.h"
#include "src/img/warp/img_warp_core.h"
#include "src/mw/recorder/photo/rec_flash.h"
#include "src/ui/gui_layout.h"
#include "src/ui/gui_palette.h"
#include "src/ui/gui_cmd.h"
#include "kernel.h"
#include "src/base/app_log.h"
#include "src/mw/formats/fmt_cache.h"
#include "src/mw/formats/idx_raw.h"
#include "src/mwcore/mw_dmf.h"
#include "src/mw/formats/mw_format.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/streams/mw_stream.h"
#include "src/mw/streams/str_aio.h"
#include "src/mw/streams/str_ext.h"
#include "src/mw/streams/str_fio.h"
#include "src/mw/streams/str_mem.h"
#include "src/mw/streams/str_pccam.h"
#include "src/mwcore/mw_tbs.h"
#include "src/app/storage/app_dmf.h"
#include "src/mw/dmf/dcf.h"
#include "src/mw/formats/audio/auddemux.h"
#include "src/mw/formats/audio/custommux.h"
#include "src/mw/formats/audio/wavmux.h"
#include "src/mw/formats/avi/avidemux.h"
#include "src/mw/formats/avi/avimux.h"
#include "src/mw/formats/avi/aviedit.h"
#include "src/mw/formats/exif/exifdemux.h"
#include "src/mw/editor/editor.h"
#include "src/mw/formats/exif/exifedit.h"
#include "src/mw/formats/iso/iso_edit.h"
#include "src/mw/formats/exif/exifmux.h"
#include "src/mw/formats/iso/dummymux.h"
#include "src/mw/formats/iso/iso_demux.h"
#include "src/mw/formats/iso/isomux.h"
#include "src/mw/formats/ts/avchdedit.h"
#include "src/mw/formats/ts/avchddemux.h"
#include "src/mw/formats/ts/tsdemux.h"
#include "src/mw/formats/ts/tsmux.h"
#include "src/mw/dmf/dpof.h"
#include "src/mw/dmf/tplist.h"
#include "src/usb/pb_cmd.h"
#include "src/usb/usb_mw.h"
#include "src/mw/player/plyr.h"
#include "src/mw/player/plyr_pipe.h"
#include "src/mw/recorder/core/rec_module.h"
#include "src/mw/system/mw_resmgr.h"
#include "src/mw/system/yuvimg.h"
#include "src/mw/system/frmon.h"
#include "src/mw/system/mw_monitor.h"
#include "src/app/hxc/hxc_focus.h"
#include "src/base/cmdline.h"
#include "src/img/manager/app_img.h"
#include "src/img/dzoom/img_dzoom.h"
#include "src/img/manager/img_algo.h"
#include "src/img/params/cc_bind.h"
#include "src/img/params/img_param_set.h"

namespace {

bool g_fs_done = false;
// The two parameter cells the database's start-up fills with its ids.
int g_dcf_cell[2] = {0xff, 0xff};

// One monitor: registered, its instance created and enabled; the module
// id (0 when it could not be had: the recorder then tells no monitor).
uint32_t start_monitor(const MW_MODULE* table) {
  int id = -1;
  if (QMV_system_cmd(MW_SYS_MONITOR_REGISTER, mw_arg_of(table), mw_arg_of(&id)) != 0 || id < 0) return 0;
  uint32_t instance = 0;
  if (mw_module_cmd(MON_CMD_CREATE, static_cast<mw_arg>(id), mw_arg_of(&instance)) != 0) return 0;
  mw_module_cmd(MON_CMD_ENABLE, instance, 0);
  return instance;
}

void register_stream(const STREAM_DESC* desc, int32_t* slot) {
  int id = -1;
  if (mw_stream_cmd(MW_STREAM_REGISTER, mw_arg_of(desc), mw_arg_of(&id)) == 0) *slot = id;
}

// One format implementation registered with the format module; its id into
// *slot when given.
int register_format(const FMT_DESC* desc, int32_t* slot = nullptr) {
  int id = -1;
  if (QMV_format_cmd(MW_FMT_REGISTER, mw_arg_of(desc), mw_arg_of(&id)) != 0) id = -1;
  if (slot) *slot = id;
  return id;
}

// The muxers, demuxers and editors in their start-up order (the muxers'
// ids are what the recorders' file-format set-up binds; the player finds
// its demuxer by the file's extension: the TS demuxer takes .TS files).
// The AVCHD and TS muxers share one module: the first registration
// initialises it, the second finds it ready. The AVCHD file edit module
// divides and recovers the AVCHD clips, the TS mark edit module marks
// them.
void register_formats() {
  int32_t* f = app_rec_ids.fmt;
  register_format(fmt_dummymux_desc(), &f[APP_FMT_DUMMY]);
  register_format(fmt_msmp4mux_desc(), &f[APP_FMT_ISO1]);
  register_format(fmt_movmux_desc(), &f[APP_FMT_MOV]);
  register_format(fmt_mp4mux_desc(), &f[APP_FMT_MP4]);
  register_format(fmt_3gpmux_desc());
  register_format(&fmt_custommux_desc, &f[APP_FMT_CUSTOM]);
  register_format(fmt_exifmux_desc(), &f[APP_FMT_EXIF]);
  register_format(&fmt_wavmux_desc, &f[APP_FMT_WAV]);
  register_format(&fmt_avimux_desc, &f[APP_FMT_AVI]);
  register_format(&fmt_avchdmux_desc, &f[APP_FMT_MTS]);
  register_format(&fmt_tsmux_desc, &f[APP_FMT_TS]);
  for (const FMT_DESC* d :
       {&fmt_isodemux_desc, fmt_exifdemux_desc(), &fmt_ac3demux_desc, &fmt_aacdemux_desc, &fmt_pcmdemux_desc,
        &fmt_mp3demux_desc, &fmt_wavdemux_desc, &fmt_avidemux_desc, &fmt_tsdemux_desc, &fmt_avchddemux_desc})
    register_format(d);
  register_format(fmt_isoedit_desc());
  register_format(fmt_aviedit_desc());
  register_format(fmt_avchd_file_edit_desc());
  register_format(fmt_tsmarkedit_desc());
  register_format(fmt_exifedit_desc());
}

}  // namespace

namespace {

int hook_postproc(mw_arg record, mw_arg, mw_arg) {
  return app_rec_register_postproc(reinterpret_cast<const void*>(record));
}
int hook_video_config(mw_arg source, mw_arg channel, mw_arg row) {
  return app_video_config_callback(static_cast<int>(source), static_cast<int>(channel), static_cast<int>(row));
}

}  // namespace

void app_init_util_lib(void) {
  app_dbg_printf(APP_DBG_FUNC, "app_init_util_lib()");
  APP_UTIL_HANDLES& h = app_util_handles;
  h = APP_UTIL_HANDLES{-1, -1, -1, -1, -1, -1, 0, -1, -1, -1};
  app_rec_ids_reset();
  // The recorder's post-processing registration and the record settings'
  // video configuration, as system hooks 2 and 3.
  QMV_system_cmd(MW_SYS_REGISTER_CALLBACK, 2, reinterpret_cast<mw_arg>(&hook_postproc));
  QMV_system_cmd(MW_SYS_REGISTER_CALLBACK, 3, reinterpret_cast<mw_arg>(&hook_video_config));
  const FMT_CACHE_COUNTS counts = {FMT_CACHE_DEFAULT, FMT_CACHE_DEFAULT, FMT_CACHE_DEFAULT};
  QMV_format_cmd(MW_FMT_CREATE_CACHE, mw_arg_of(&counts), 0);
  // The display module and the graphics manager (the GUI calls address
  // their slots).
  int disp_id = -1, gfx_id = -1;
  QMV_system_cmd(MW_SYS_REG_DISPLAY, mw_arg_of(&d1_module), mw_arg_of(&disp_id));
  QMV_system_cmd(MW_SYS_REG_GRAPHICS, mw_arg_of(&gfx_module), mw_arg_of(&gfx_id));
  // The USB component (class starts and stops, the mass-storage drives).
  int usb_id = -1;
  QMV_system_cmd(MW_SYS_REG_USB, mw_arg_of(usb_mw_module()), mw_arg_of(&usb_id));
  // The PictBridge component (printing through a PictBridge printer).
  int pb_id = -1;
  QMV_system_cmd(MW_SYS_REG_PICTBRIDGE, mw_arg_of(&pb_module), mw_arg_of(&pb_id));
  register_stream(str_fio_desc(), &h.fio_stream);
  register_stream(str_mem_desc(), &h.mem_stream);
  register_stream(str_null_desc(), &h.null_stream);
  register_stream(str_ext_desc(), &h.ext_stream);
  register_stream(str_aio_desc(), &h.aio_stream);
  // The PC-camera stream starts afresh at each start-up, as the .bss clear
  // gives it.
  str_pccam_reset();
  int32_t pccam_stream = -1;
  register_stream(str_pccam_desc(), &pccam_stream);
  app_rec_ids.io[APP_IO_FILE] = h.fio_stream;
  app_rec_ids.io[APP_IO_ASYNC] = h.aio_stream;
  app_rec_ids.io[APP_IO_EXT] = h.ext_stream;
  app_rec_ids.io[APP_IO_PCCAM] = pccam_stream;
  const STREAM_DESC* aio = nullptr;
  if (h.aio_stream >= 0 && mw_stream_cmd(MW_STREAM_GET, static_cast<mw_arg>(h.aio_stream), mw_arg_of(&aio)) == 0 &&
      aio != nullptr && aio->set != nullptr) {
    aio->set(nullptr, MW_STREAM_AIO_BUF_SIZE, 0x80000);
    aio->set(nullptr, MW_STREAM_AIO_BANK_NUM, 4);
  }
  register_formats();
  g_dcf_cell[0] = g_dcf_cell[1] = 0xff;
  for (int& cell : g_dcf_cell) mw_dmf_cmd(MW_DMF_CMD_REGISTER, mw_arg_of(&dmf_dcf_ops), mw_arg_of(&cell));
  // The editor module and its three instances (DCF file, AVCHD file, TS
  // mark with a mark-information record).
  // Its state starts afresh at each start-up, as the .bss clear gives it.
  tsra_editor_reset();
  int edt_slot = -1;
  QMV_system_cmd(MW_SYS_REG_EDITOR_B, mw_arg_of(&tsra_editor_module), mw_arg_of(&edt_slot));
  h.edt_dcf = QMV_editor_cmd(MW_EDITOR_CREATE, mw_arg_of(&edt_dcffile_ops), 0);
  h.edt_avchd = QMV_editor_cmd(MW_EDITOR_CREATE, mw_arg_of(&edt_avchdfile_ops), 0);
  h.edt_tsmark = QMV_editor_cmd(MW_EDITOR_CREATE, mw_arg_of(&edt_tsmark_ops), 1);
  // The unsaved-movie recovery's instances: the DCF file editor for the MP4
  // family, the AVCHD file editor for the TS family.
  app_editor_ids[0] = static_cast<mw_arg>(h.edt_dcf);
  app_editor_ids[1] = static_cast<mw_arg>(h.edt_avchd);
  mw_dpof_cmd(MW_DPOF_REGISTER, mw_arg_of(&dpof_ops), 0);
  // The RAW index's state starts afresh too (its contents stay in NAND,
  // where the next recording's unsaved movie is found).
  idx_raw_reset_state();
  int id = -1;
  if (mw_index_cmd(MW_INDEX_REGISTER, mw_arg_of(idx_raw_ops()), mw_arg_of(&id)) == 0) h.raw_index = id;
  // The player resource manager, the sensor-image manager and the
  // recorder (the record screen's recorder selection creates its
  // instances); the movie recorder keeps its index in the RAW index.
  // Their state starts afresh at each start-up, as the .bss clear gives it
  // on the device (the host's static storage survives a power cycle).
  mw_resmgr_reset();
  app_rec_select_reset();
  app_sensor_img_reset();
  img_algo_reset();
  // The digital-zoom module in the manager's slot (initialised with it).
  img_algo_ctx.dzoom_ops = &img_dzoom_module;
  img_param_set_reset();
  yuvimg_reset();
  rec_module_reset();
  // The player (module 0xc0) the playback screens drive, afresh as well.
  mw_player_reset();
  plyr_pipe_reset();
  app_pipe_reset();
  int mod = -1;
  QMV_system_cmd(MW_SYS_REG_STMGR, mw_arg_of(&mw_resmgr_module), mw_arg_of(&mod));
  app_init_register_sensor_util_lib();
  // The sensor-image component: the IAV layer's hooks first, then its
  // registration, whose initialisation starts the image-DSP filter layer.
  app_sensor_img_install();
  QMV_system_cmd(MW_SYS_REG_SENSOR_IMG, mw_arg_of(&img_sensor_module), mw_arg_of(&mod));
  // The image stabiliser: its device module and its pipeline side afresh,
  // the module in the manager's table (its init runs with the manager's)
  // and its task with its services.
  eis_reset();
  img_eis_reset();
  img_algo_register_eis(&img_eis_module);
  img_eis_register();
  // The image-algorithm manager, enabled at once, and the YUV image
  // manager of an external video source.
  int ia = -1;
  QMV_system_cmd(MW_SYS_REG_IMG_ALGO, mw_arg_of(&img_algo_module), mw_arg_of(&ia));
  if (ia >= 0) QMV_system_cmd(MW_SYS_MODULE_OP1, static_cast<mw_arg>(ia), 0);
  QMV_system_cmd(MW_SYS_REG_YUV_IMG, mw_arg_of(&yuvimg_module), mw_arg_of(&mod));
  // The monitors: the A/V sync and the VDSP frame-rate monitors (the YUV
  // signal, storage and bit-rate monitors are not in this firmware). The
  // recorder tells the VDSP monitor as its first and the A/V sync monitor
  // as its third.
  for (uint32_t& m : app_rec_monitor_ids) m = 0;
  app_rec_monitor_ids[2] = start_monitor(&frmon_avsync_module);
  app_rec_monitor_ids[0] = start_monitor(&frmon_vdsp_module);
  QMV_system_cmd(MW_SYS_REG_RECORDER, mw_arg_of(&rec_mw_module), mw_arg_of(&mod));
  QMV_system_cmd(MW_SYS_REG_PLAYER, mw_arg_of(&mw_player_module), mw_arg_of(&mod));
  app_rec_index_ids[0] = app_rec_index_ids[1] = static_cast<uint8_t>(h.raw_index);
  for (int32_t e : {h.edt_dcf, h.edt_avchd, h.edt_tsmark})
    if (e >= 0 && h.raw_index >= 0) QMV_editor_cmd(MW_EDITOR_SET_INDEX_ID, static_cast<mw_arg>(e), h.raw_index);
  h.status = 5;
}

int App_Init_FileSystem(void) {
  if (g_fs_done) return 0;
  g_fs_done = true;
  app_dbg_printf(APP_DBG_FUNC, "App_Init_FileSystem()");
  QMV_plist_cmd(MW_PLIST_REGISTER, mw_arg_of(&tplist_ops), 0);
  app_init_dcf_type2();
  // Print orders enabled, no creator text.
  const mw_arg cfg[4] = {1, 0, 0, 0};
  mw_dpof_cmd(MW_DPOF_CONFIGURE, mw_arg_of(cfg), 0);
  return 1;
}

void app_init_reset(void) { g_fs_done = false; }

namespace {

constexpr uint32_t kVinModes[9] = {1, 2, 3, 4, 13, 5, 11, 16, 18};
constexpr uint32_t kStillPreviewVin = 11;                      // the still preview's input, no resolution group
constexpr uint32_t kAudioInputConfig = MW_AUDIO_SELECT_INPUT;  // every codec's input configuration
constexpr int kProgramTries = 100;

// The LCD panel's aspect-ratio code (its mode record on the channel).
uint32_t panel_aspect(uint32_t ch) {
  uint16_t code = 0;
  vout_get_format_id(ch, &code);
  return code;
}

// One panel programming command, retried every 1 ms until accepted.
void program_panel(uint32_t cmd, const char* timeout_text) {
  for (int i = 0; i < kProgramTries; ++i) {
    if (QMV_system_cmd(cmd, 1, 50) == 0) return;
    dly_tsk(1);
  }
  app_dbg_printf(APP_DBG_ERR, "%s", timeout_text);
}

}  // namespace

void App_Init(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_Init()");
  app_dbg_set_mask(0);
  app_dbg_enable(APP_LOG_MASK_START_1);
  app_dbg_enable(APP_LOG_MASK_START_2);
  app_dbg_enable(APP_LOG_MASK_START_3);
  app_register_sensor();
  app_msg_send(HMSG_INIT_DONE);
  app_status_sensor();
  HXC_Preference_Init();
  HXC_Vin_Set_Dual_Streams();
  App_Init_Parameter();
  app_init_util_lib();
  App_Init_FileFormat();
  App_Init_FileSystem();
  App_Init_Vin_Support();
  App_Init_Vout_Support();
  App_Init_Vio();
  App_Init_Storage();
  App_Init_Codec_Limit();
  App_Init_Gui();
  App_Init_OSD_Window();
  App_Init_Thumb(0);
  HXC_Pip_Init_Display_Window();
  App_Init_AAA(0);
  app_init_timer_service();
  app_pipe_register_callbacks();
  HXC_Check_Usb_Boot();
  HXC_Check_Battery_Low_Boot(1);
  HXC_Check_CoverSW_Close_Boot();
  gsSysStatus.power_key_status = static_cast<uint8_t>(HXC_Check_PowerKey_Status());
  HXC_Touch_Init();
  HXC_Led_Set_Mode(3);
  app_set_cur_index(APP_MAIN);
  App_Change_Mode(APP_BOOT);
  app_log_time(1, "App_init end");
  GUI_Flush();
  // The microphone calibration's codec gain registers (only logged here).
  uint32_t mic_left = 0, mic_right = 0;
  HXC_Audio_GetRegSetting(&mic_left, &mic_right);
}

void App_Init_Parameter(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_Init_Parameter()");
  HXC_Init_Global_Variable();
  HXC_Reset_Reboot_Settings(gsSysStatus.pref);
}

void App_Init_Vin_Support(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_Init_Vin_Support()");
  // The video-input mode of each of the sensor's resolution groups, in the
  // order of the list of video inputs: 1080 lines at 59.94 and at 29.97,
  // 720 at 59.94 and at 29.97, 480 at 59.94 and at 29.97, then (past the
  // still preview's input, which has no group) the two high-speed groups.
  app_sys_status_t& s = gsSysStatus;
  uint32_t g = 0;
  for (uint32_t v : kVinModes)
    if (v != kStillPreviewVin && g < APP_SENSOR_VIN_GROUPS) s.vin_mode[g++] = static_cast<uint8_t>(v);
  // Whether the sensor's first video mode can carry a second stream.
  HXC_Vin_Check_Dual_Streams(HXC_Sensor_Get_Video_Resolution(0));
}

void App_Init_Vout_Support(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_Init_Vout_Support()");
  app_dbg_printf(APP_DBG_FUNC, "App_Init_Vout_Support(type=%d)", 0);
  HXC_Vout_Set_Vout_Support(0);
}

void App_Init_Vio(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_Init_Vio()");
  app_sys_status_t& s = gsSysStatus;
  s.input_source = static_cast<uint8_t>(kVinModes[0]);
  s.vin_channel = 0;
  app_dbg_printf(APP_DBG_INFO, "dual-vout mode = %d", s.vout_disp_mode);
  if (s.vout_disp_mode == 1) {
    gsVoutMode.vout_lcd_ar = panel_aspect(HXC_VOUT_FCHAN);
    s.fchan_dev = DISP_DEV_LCD;  // the panel on the first channel
    s.dchan_dev = DISP_NONE;
    s.vout_ch_s = 0;
    s.vout_ar_s = gsVoutMode.vout_lcd_ar;
    HXC_Vout_Set_Display_Mode(1, HXC_VOUT_FCHAN, HXC_VOUT_LAYER_VIDEO_OSD);
    HXC_Vout_Set_Display_Mode(0, HXC_VOUT_DCHAN, HXC_VOUT_LAYER_FCHAN);
  } else {
    app_disp_notify_mode_change(0);
    gsVoutMode.vout_lcd_ar = panel_aspect(HXC_VOUT_DCHAN);
    s.fchan_dev = DISP_NONE;
    s.dchan_dev = DISP_DEV_LCD;  // the panel on the second channel
    s.vout_ar_s = gsVoutMode.vout_lcd_ar;
    s.vout_ch_s = 0;
    HXC_Vout_Set_Display_Mode(0, HXC_VOUT_FCHAN, HXC_VOUT_LAYER_FCHAN);
    HXC_Vout_Set_Display_Mode(1, HXC_VOUT_DCHAN, HXC_VOUT_LAYER_VIDEO_OSD);
  }
  // The AV jack's detect line (interrupt 100, both edges) and the HDMI
  // hot-plug callback of the output-device registry.
  HXC_GPIO_Config_Interrupt(HXC_VOUT_GPIO_AV_DET, 2, HXC_Vout_Interrupt_TV, 1);
  vout_dev_add_callback(HXC_VOUT_FCHAN, HXC_Vout_Interrupt_HDMI);
}

void App_Init_Storage(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_Init_Storage()");
  app_dbg_printf(APP_DBG_INFO, "enable FL2 polling");
  app_card_recheck(6);
  scardmgr_register_listener(app_card_listener);
}

void App_Init_Codec_Limit(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_Init_Codec_Limit()");
  gsSysStatus.codec_limit = 0;
  app_dbg_printf(APP_DBG_INFO, "App_Init_Codec_Limit() : support cavlc and piv");
  gsSysStatus.codec_limit = 1;
}

namespace {

// The video and OSD layers of display channels 1 and 0 and the OSD colour
// table of the screens.
void gui_layers_on() {
  static uint8_t rgb[768], alpha[256];
  gui_osd_palette(rgb, alpha);
  for (uint32_t ch : {1u, 0u}) {
    QMV_display_cmd(D1_CMD_ENABLE_LAYER, ch, D1_LAYER_OSD | D1_LAYER_VIDEO);
    const D1_CTAB_REQ ct{rgb, alpha, 0x100};
    QMV_display_cmd(D1_CMD_SET_CTAB, ch, mw_arg_of(&ct));
  }
}

}  // namespace

void App_Init_OSD_Window(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_Init_OSD_Window()");
  // The OSD window of every HD output mode: 1080p, 1080i and full HD in
  // NTSC and PAL at 1920 x 1080, 720p in both at 1280 x 720.
  static const struct {
    uint32_t mode, w, h;
  } kWindows[] = {{0, 1920, 1080},  {9, 1920, 1080},  {3, 1920, 1080}, {8, 1920, 1080},
                  {12, 1920, 1080}, {11, 1920, 1080}, {1, 1280, 720},  {7, 1280, 720}};
  for (const auto& w : kWindows) {
    const D1_KEY scene{0xfe, w.mode, 0, 0xfe};
    app_disp_osd_window(&scene, w.w, w.h);
  }
  HXC_Vout_Set_OSD_Window_TV();
}

namespace {

// What the date stamps need of the record screen: the encode size of a
// stamping type, the date-printing preference, the recorder's blend
// configuration.
int stamp_encode_size(int type, uint32_t* width, uint32_t* height) {
  if (type == APP_STAMP_MOVIE) {
    app_encode_config_t e{};
    const int row = app_get_mres_attr(hxc_pref_get(pref_video_res));
    if (row < 0 || app_get_encode_config(static_cast<uint32_t>(row), &e) != 0) return -1;
    *width = e.width;
    *height = e.height;
    return 0;
  }
  if (type == APP_STAMP_PHOTO) return app_get_photo_resolution(width, height);
  if (type == APP_STAMP_PIV) {
    // The sensor's video mode of the record mode (words 2 and 3).
    app_sensor_mode_t m{};
    if (app_sensor_video_query(hxc_pref_get(pref_video_res), &m) != 0) return -1;
    *width = m.width;
    *height = m.height;
    return 0;
  }
  return -1;
}

int stamp_date_print(void) { return static_cast<int>(hxc_pref_get(pref_date_print)); }

const APP_STAMP_ENV kStampEnv{stamp_encode_size, stamp_date_print, app_rec_set_blend};

}  // namespace

void App_Init_Gui(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_Init_Gui()");
  QMV_display_cmd(D1_CMD_SET_FLAG, 0, 0);  // the display flag of the start-up
  gui_layers_on();
  GUI_Set_Transparent_Color(0xff);
  GUI_Set_Clear_Color(0xff);
  GUI_Enable_Double_Buffer();
  // Fonts, strings and bitmaps from the ROMFS; the firmware's layout.
  if (GUI_Load_Resources(0x4007) != 0) app_dbg_printf(APP_DBG_ERR, "App_Init_Gui: GUI_Load_Resources failed");
  GUI_Set_Layouts(1, gui_layouts);
  // The graphic blending buffer of the date stamps, and what the stamping
  // asks of the record screen.
  GUI_Blend_Init(0xd7940);
  app_stamp_set_env(&kStampEnv);
  GUI_Set_Language(hxc_pref_get(pref_sys_language));
}

namespace {

// The built-in 3A: an all-empty algorithm set (the manager keeps its own
// callbacks).
const img_algo_cb kBuiltInAlgorithms[IMG_CB_COUNT] = {};

// The still AE's view of the camera's motion: the stabiliser's state (none
// without the stabiliser module) and the lens zoom point.
int still_eis_state(int16_t* x, int16_t* y, uint16_t* sx, uint16_t* sy) {
  eis_status st{};
  if (QMV_img_algo_cmd(MW_IA_GET_EIS_STATE, mw_arg_of(&st), 0) != 0) return -1;
  *x = static_cast<int16_t>(st.x);
  *y = static_cast<int16_t>(st.y);
  *sx = st.full_scale_x;
  *sy = st.full_scale_y;
  return 0;
}

int32_t still_zoom_point() {
  lens_zoom_status z{};
  if (lens_get_zoom_status(&z) != 0) return 0;
  return static_cast<int32_t>(z.point);
}

// The still capture's flash for the flash calibration measurement.
const flash_cal_ops kFlashCalOps = {nullptr,         flash_get_timing,  flash_set_preflash_index, flash_set_main_index,
                                    flash_fire_main, flash_charge_hook, flash_set_cal_value};

// The still AE's neighbours above the image pipeline: the pre-flash
// sequence and the flash timing of the still-capture flash, the motion;
// the flash calibration's flash.
void connect_still_aaa() {
  flash_cal_set_ops(&kFlashCalOps);
  ae_still_set_preflash_step(preflash_step);
  ae_still_set_flash_timing_src(flash_get_timing);
  const ae_still_motion_src motion{still_eis_state, nullptr, still_zoom_point};
  ae_still_set_motion_src(&motion);
}

}  // namespace

namespace {
// warp87: the still runs' warp size is the still pipe's.
int still_warp_size(uint32_t width, uint32_t height) {
  return img_warp_core_set_pipe_size(WARP_MODE_STILL, width, height);
}
}  // namespace

// vig88: the image pipeline's slots in the capture sequences: the vignette
// compensation of the preview's and the still's pipe.
// still88: and the FPN command of each pipe.
// warp87: and the warp core's switch, calculation, size, state and zoom.
const iav_img_capture_slots kImgCaptureSlots = {.warp_switch = img_warp_core_switch,
                                                .warp_compute = img_warp_core_compute,
                                                .warp_compute_zoom = img_warp_core_compute_zoom,
                                                .warp_set_out_size = still_warp_size,
                                                .warp_get_state = img_warp_core_table_in_use,
                                                .warp_get_zoom = img_warp_core_get_zoom,
                                                .warp_apply_record = img_warp_core_apply_record,
                                                .fpn_send = img_fpn_core_send,
                                                .vignette_send = img_vignette_send};

// awb84: the board's 3A start-up hooks. The first phase loads the first
// calibration sites (1 AF, 0 STATUS, 4 IRIS, 8 SENSOR, 12 LENSTILT) and sets
// up the calibration dump and the image-tuning file module; the second loads 5 VIGNETTE, 9 WB and 11 BLC.
// What the set-ups return does not stop the start-up.
int hook_aaa_init(void) {
  app_calib_load_stage(0);
  calib_dump_init();
  imgtune_init();
  return 0;
}

int hook_aaa_post_init(void) {
  app_calib_load_stage(1);
  return 0;
}

int hook_aaa_post_init_2(void) { return 0; }

int hook_aaa_post_init_3(void) { return 0; }

void App_Init_AAA(int arg) {
  app_dbg_printf(APP_DBG_FUNC, "App_Init_AAA(%d)", arg);
  iav_set_img_capture_slots(&kImgCaptureSlots);
  // The sites' hooks of the layers above the image pipeline, before the
  // first site is loaded.
  calib_bind_site_hooks();
  hook_aaa_init();
  // The colour tables and the default colour set, then the default
  // parameter sets.
  img_cc3d_init();
  // lens88: the tables' addresses into the adjustment records' slots and
  // the scene modes' colour sets, before the first table is loaded.
  cc_table_bind();
  img_load_cc3d_by_scene(0, 0);
  app_img_init_params("img_default");
  app_img_init_adj_params("adj_video_default");
  app_img_init_adj_params("adj_still_default");
  app_img_init_aaa_params("aaa_default");
  QMV_img_algo_cmd(MW_IA_REG_VIN_CHANGE_CB, mw_arg_of(&app_img_on_vin_change), 0);
  QMV_img_algo_cmd(MW_IA_REG_VIN_INVALID_CB, mw_arg_of(&app_img_on_vin_invalid), 0);
  QMV_img_algo_cmd(MW_IA_REG_VIN_VALID_CB, mw_arg_of(&app_img_on_vin_valid), 0);
  connect_still_aaa();
  if (cmdline_has_value("algo", "user") && !cmdline_has_value("algo", "tsra")) {
    app_dbg_printf(APP_DBG_INFO, "Demo algorithm");
    QMV_img_algo_cmd(MW_IA_REG_ALGO_CBS, mw_arg_of(demo_aaa_algorithms), 0);
  } else {
    app_dbg_printf(APP_DBG_INFO, "Tessarine algorithm");
    QMV_img_algo_cmd(MW_IA_REG_ALGO_CBS, mw_arg_of(kBuiltInAlgorithms), 0);
  }
  app_dbg_printf(APP_DBG_INFO, "init lens");
  app_lens_init(0, 0, 0);
  HXC_Set_FocusMode(3);
}

void App_Init_AAA_Post(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_Init_AAA_Post()");
  hook_aaa_post_init();
  img_load_cc3d_by_scene(0, 1);
  hook_aaa_post_init_2();
  hook_aaa_post_init_3();
  HXC_IP_Init();
}

void App_Init_Post(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_Init_Post()");
  App_Init_AAA_Post();
  app_msg_send(HMSG_INIT_POST_DONE);
  App_Init_System();
  App_Init_Audio();
  App_Init_MW_Button();
  HXC_Set_Makernote_Identity();
  app_dbg_printf(APP_DBG_INFO, "Only Dchan has quick view");
  FS_Init_FaceLib();
  script_arm_start();
  app_log_time(1, "App_Init_Post end");
}

void App_Init_Audio(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_Init_Audio()");
  mw_audio_func(kAudioInputConfig, 1, 0);
  hxc_audio_output_path(1);
}

void App_Init_System(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_Init_System()");
  TM t{};
  sys_get_time(&t);
  app_dbg_printf(APP_DBG_DEVINIT, "Curr time(%d, %d, %d, %d, %d, %d)", static_cast<int>(t.tm_year),
                 static_cast<int>(t.tm_mon), static_cast<int>(t.tm_mday), static_cast<int>(t.tm_hour),
                 static_cast<int>(t.tm_min), static_cast<int>(t.tm_sec));
  if (t.tm_year < 2010 || t.tm_year > 2030) {
    app_dbg_printf(APP_DBG_ERR, "time error, reset time");
    t.tm_year = 2009;
    t.tm_mon = 9;
    t.tm_mday = 1;
    t.tm_hour = 0;
    t.tm_min = 0;
    sys_set_time(&t);
    gsSysStatus.time_reset = 1;
    // A clock that was never set (or lost its battery): the record screen
    // asks for the date once touch is enabled, and holds recording until then.
    gsSysStatus.rtc_failed = 1;
  }
}

void App_Init_MW_Button(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_Init_MW_Button()");
  APP_BUTTON_Set_Table(APP_BUTTON_SET_KEY_COUNT, APP_BUTTON_KEYS_USED);
  APP_BUTTON_Set_Table(APP_BUTTON_SET_COMB_TIME, 1500);
  APP_BUTTON_Set_Table(APP_BUTTON_SET_REPEAT, 500);
  APP_BUTTON_Set_Table(APP_BUTTON_SET_TABLE, reinterpret_cast<uintptr_t>(APP_BUTTON_Build_Table()));
  APP_BUTTON_Enable();
}

void App_Init_Program_LCD(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_Init_Program_LCD()");
  if (gsSysStatus.fchan_dev == 0) program_panel(MW_SYS_IAV_WAIT_VOUT1_B, "Wait one DISP_FCHAN vout interrupt timeout");
  if (gsSysStatus.dchan_dev == 0) program_panel(MW_SYS_IAV_WAIT_VOUT0, "Wait one DISP_DCHAN vout interrupt timeout");
  // The GUI's layers and layout on both display channels now that they show.
  gui_layers_on();
  GUI_Set_Layout(1, 0);
  GUI_Set_Layout(0, 0);
}

int app_calib_register_site(uint32_t id) { return calib_install_site(id); }

void app_calib_install_sites(void) {
  for (const CAL_SITE& t : cal_site_table) app_calib_register_site(t.id);
}

// Stage 0 installs the descriptors and loads the first group, any other
// stage the second (the calibration manager's two start-up phases).
void app_calib_load_stage(int stage) {
  app_dbg_printf(APP_DBG_FUNC, "app_calib_load_stage(%d)", stage);
  calib_init_sites(stage == 0 ? 0u : 1u);
}

void app_calib_load_stage1(void) { calib_load_first_sites(); }

void app_calib_load_stage2(void) { calib_load_second_sites(); }

void app_calib_load_stage3(void) {
  calib_load_late_sites();
  app_log_time(1, "DemoApp load calib done");
}

void app_calib_load_all(void) {
  app_dbg_printf(APP_DBG_FUNC, "app_calib_load_all()");
  calib_load_all_sites();
}

void App_Init_Thumb(int layout) {
  app_dbg_printf(APP_DBG_FUNC, "App_Init_Thumb(%d)", layout);
  // Layout 0, the only one of this camera: the carousel of the playback
  // index, five covers (the third the centre and largest) between the
  // places a cover enters and leaves by, and the whole screen for the full
  // view; screen units of 1/10000.
  static const int32_t kX[8] = {938, 938, 1719, 3125, 5281, 6843, 7350, 0};
  static const int32_t kY[8] = {3330, 3330, 3340, 3320, 3340, 3330, 3330, 0};
  static const int32_t kSide[8] = {1670, 2220, 3000, 3825, 3000, 2220, 1670, 10000};
  if (layout != 0) {
    app_dbg_printf(APP_DBG_ERR, "App_Init_Thumb: no thumbnail layout %d", layout);
    return;
  }
  app_pback_advthm_set_carousel(kX, kY, kSide, kSide);
}

void app_init_register_sensor_util_lib(void) {
  app_dbg_printf(APP_DBG_FUNC, "app_init_register_sensor_util_lib()");
  if (sensor_get_ops()->init == nullptr) sensor_driver_init();
}

int app_video_config_callback(int input_source, int input_channel, int row) {
  return app_select_video_source_cb(input_source, input_channel, row);
}
