// The application's start-up in two phases: App_Init in the main task
// before the message loop (log categories, sensor, preferences, the
// middleware's implementations, video input and output, codec limits,
// timers, the power-up checks, touch and LEDs, and the switch to the boot
// application), App_Init_Post at the end of the boot splash (clock check,
// the key tables of the APP_BUTTON module, quick view).
//
// Not there yet (their modules are not built): the 3A algorithms, the
// calibration sites, the GUI and OSD windows, the display
// modes, the card listener, the audio path, the maker-note identity and the
// face libraries; the file system is set up at start until the card
// listener reports the internal storage.
#pragma once

#include <stdint.h>

#include "src/app/framework/app_util.h"

// Registers, in this order: the format cache (64 movie, image and audio
// contexts), the file, memory, null, external and asynchronous I/O streams
// (every asynchronous instance with a 524,288-byte buffer in 4 banks), the
// formats (muxers, demuxers, the ISO and EXIF editors), the DCF database
// twice (ids 0 and 2), the editor module with its DCF-file, AVCHD-file and
// TS-mark instances, the DPOF print orders and the RAW index module (which
// the three instances then take as their index). Results are not examined: a failed registration
// leaves its handle at -1. Task context (the application's task), once.
void app_init_util_lib(void);

// Once: registers the text playlists, configures the database on the media
// drives and enables the print orders; 1 the first time, 0 afterwards.
int App_Init_FileSystem(void);
// Forgets that the file system was set up (power-on state of the tests).
void app_init_reset(void);

#define APP_LOG_MASK_START_1 0x70003u
#define APP_LOG_MASK_START_2 0xcu
#define APP_LOG_MASK_START_3 0x800010u

void App_Init(void);
void App_Init_Post(void);
void App_Init_Parameter(void);
void App_Init_Vin_Support(void);
void App_Init_Vout_Support(void);
void App_Init_Vio(void);
void App_Init_Storage(void);
void App_Init_Codec_Limit(void);
/* The GUI: transparent and clear colour 0xff, double buffering, the
 * resources from the ROMFS, the firmware's layout, the language. */
void App_Init_Gui(void);
/* The OSD windows of the HD output modes (1920 x 1080 and 1280 x 720) and
 * of the TV's SD modes. */
void App_Init_OSD_Window(void);
void App_Init_System(void);
/* The codecs' input configuration 1 and the output path 1 (the LCD's
 * speaker). */
void App_Init_Audio(void);
void App_Init_MW_Button(void);
// Programs the panel of each display channel the LCD drives: the system
// command 0xb0001026 / 0xb0001027 with (1, 50), tried every 1 ms up to 100
// times ("Wait one DISP_FCHAN vout interrupt timeout" after the last).
void App_Init_Program_LCD(void);
// 3A set-up: calibration stage 1, the 3D colour tables and the default
// colour set, the default image, adjust and 3A parameter sets, the
// manager's VIN callbacks, the built-in algorithm set and the lens's focus
// mode. App_Init_AAA_Post: calibration stage 2, the high-ISO colour set and
// the image-control defaults.
void App_Init_AAA(int arg);
// awb84: the 3A start-up hooks of the board, each 0: hook_aaa_init (first
// phase, before the colour tables) loads the calibration sites of stage 0
// and sets up the calibration dump and the image-tuning file module; hook_aaa_post_init (second phase)
// loads those of stage 1; hook_aaa_post_init_2 and _3 (after the scene 0
// colour tables) do nothing.
int hook_aaa_init(void);
int hook_aaa_post_init(void);
int hook_aaa_post_init_2(void);
int hook_aaa_post_init_3(void);
void App_Init_AAA_Post(void);
// Calibration stages over the calibration manager's sites: the 15
// descriptors into their slots (one by its id), stage 1 (sites 1, 0, 4, 8,
// 12), stage 2 (5, 9, 11), stage 3 (2, 10, 13, 6, 7, 3, then "DemoApp load
// calib done"), all (ids 0..31). app_calib_load_stage: 0 installs the
// descriptors and loads stage 1, otherwise stage 2. Results are not looked at.
void app_calib_install_sites(void);
int app_calib_register_site(uint32_t id);
void app_calib_load_stage(int stage);
void app_calib_load_stage1(void);
void app_calib_load_stage2(void);
void app_calib_load_stage3(void);
void app_calib_load_all(void);
// The start-up step of the thumbnail layout: layout 0 sets the playback
// index's carousel geometry; another layout is logged and changes nothing.
void App_Init_Thumb(int layout);
// Starts the OV5653 sensor driver unless the board start-up has.
void app_init_register_sensor_util_lib(void);
// The record settings' video-configuration callback, system hook 3: the
// video source of app_select_video_source_cb.
int app_video_config_callback(int input_source, int input_channel, int row);
