// The application records and mode switching, and the application's system
// status record gsSysStatus.
//
// Sixteen records in one static table; exactly one is current. Records
// form a chain from the main record (tier 0) through one full-screen
// application (tier 1) to at most the menu (tier 2) and a dialog screen
// (tier 3): App_Change_Mode pushes a record of a higher tier as a child of
// the current one, replaces the current one by a record of the same tier
// and pops the chain for a lower tier. While a record of the chain is busy,
// a switch to the same or a lower tier is refused, remembered in
// gsSysStatus.BlockModeChanged and told to the current record with
// HMSG_BLOCK_MODE_CHANGE; app_do_blocked carries it out later.
//
// Everything here runs in the application main task; other tasks post a
// message instead of switching.
#pragma once

#include <stdint.h>

#include "src/app/framework/app_msg.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Framework flags of a record's gflags word. */
#define APP_GFLAG_BUSY 0x1u /* an operation that must not be interrupted runs */
#define AFLAGS_INIT 0x2u
#define AFLAGS_START 0x4u
#define APP_GFLAG_COVER 0x8u    /* covers its parent: the parent is stopped while shown */
#define APP_GFLAG_ACTIVE 0x40u  /* used by the firmware-update record */
#define APP_GFLAG_BUSY_OP 0x80u /* busy with a long operation */
#define AFLAGS_READY 0x100u

/* Record table indices. */
#define APP_MAIN 0
#define APP_BOOT 1
#define APP_CHARGE 2
#define APP_FWUPDATE 3
#define APP_REC 4
#define APP_PB_MAIN 5
#define APP_PB_VIDEO 6
#define APP_PB_IMAGE 7
#define APP_MSC 8
#define APP_PCCAM 9
#define APP_AAA 10
#define APP_FORMAT_PBAR 11
#define APP_POPUP 12
#define APP_MENU 13
#define APP_MTIME 14
#define APP_VERSION 15
#define APP_RECORDS 16

typedef struct app_record_t {
  uint32_t id;
  uint32_t tier; /* 0 main, 1 full-screen application, 2 menu, 3 dialog */
  uint32_t parent;
  uint32_t previous;
  uint32_t child;
  uint32_t gflags;
  uint32_t aflags;
  int (*on_message)(uint32_t msg);
  int (*change_mode)(int index);
  int (*start)(void);
  int (*stop)(void);
} app_record_t;

#define APP_SENSOR_VIN_GROUPS 8u
#define APP_CARD_SLOT_FLAGS 8u /* slots 0, 2, 3, 4, 8, 9, 10, 11 */

/* The application's system status record: one instance, zeroed and given
 * its start values by HXC_Preference_Init (app_sys_status_init). Read and
 * written from the application main task. Never stored. */
typedef struct app_sys_status_t {
  uint8_t* pref; /* the current PREF_DATA image */
  uint8_t power_key_status;
  uint8_t ComeFromBootMode;
  uint8_t charge_exit;
  uint16_t pb_request;
  uint8_t disp_state;
  uint8_t pb_image_state; /* 3 during a slide show */
  uint16_t battery_level; /* 3 full .. 0 empty */
  uint16_t power_src;     /* 1 on external DC power */
  uint32_t BootUsb;
  uint32_t BootLowBattery;
  uint32_t BootAdapter;
  uint32_t cover_at_boot;
  uint8_t pip_enable;
  uint8_t UsbConnected;
  uint8_t FWUpdate; /* 1 while a firmware-update request waits */
  uint8_t HDMIDevice;
  uint32_t HDMICapacity;
  uint16_t chooser_state;
  /* The playback entry screen: what the record screen's play key opens
   * when no recording chose one, and where the playback screens' Playback
   * key goes back to (the chooser at start). */
  uint8_t pb_home_app;
  uint16_t photo_width, photo_height;
  uint16_t dzoom_lock;
  uint8_t time_reset;
  uint32_t sensor_status;
  uint8_t sensor_standby;
  /* 1 = CAVLC entropy coding and still capture during recording are
   * supported. The encoder configuration and the movie playback screen
   * know the same byte as cavlc_dec: one byte under both names. */
  union {
    uint8_t codec_limit;
    uint8_t cavlc_dec;
  };
  uint8_t dual_stream_ok;
  uint8_t record_state; /* 1 preview, 2 pre-recording, 3 movie recording */
  /* The record application's encoding settings (bit-rate column 0..2,
   * rate-control mode and limits, bitstream mode) and state bytes. */
  uint8_t video_quality;
  uint8_t rc_mode, rc_max_ratio, rc_min_percent;
  uint8_t bitstream_mode;
  uint8_t rtc_failed;
  uint8_t card_act;
  uint8_t motor_power;
  uint8_t stamp_bitmap_on, stamp_text_on; /* the logo (bitmap) and debug (text) stamp overlays */
  uint16_t photo_config[2];
  uint8_t BlockModeChanged; /* table index of a refused mode change, 0 none */
  uint8_t VideoResolution;
  uint8_t HDMIIn, TVIn; /* 0 or 1 waiting to be applied, 0xff nothing */
  /* The active storage, the present and pending-insert flags of the
   * slots: gsSysCardStatus (src/mwcore/mw_slot.h). */
  uint8_t medium_state;
  uint8_t card_wp;
  uint8_t card_fw; /* drive index (letter - 'A') of the card with the firmware file */
  uint8_t format_param_warning;
  uint8_t input_source;
  uint8_t vin_channel; /* the video input's channel (input_source is its mode) */
  uint8_t is_type;
  uint8_t vout_disp_mode;
  uint8_t fchan_dev, dchan_dev;
  uint8_t fchan_mode, dchan_mode;
  uint32_t vout_ar_s;
  uint8_t vout_ch_s;
  uint8_t panel_setting;
  uint32_t player_buffer;
  uint16_t face_request;
  uint16_t face_mode;
  uint8_t face_changed;
  uint8_t smile_flag;
  uint16_t face_interval; /* 100 ms ticks since the last smile shutter */
  uint32_t face_buffer;   /* bus address of the face-detection image */
  uint8_t raw_dump;
  uint32_t photo_size_check;
  uint8_t ae_byte;
  uint8_t rec_settings[6];
  uint8_t audio_format;
  uint8_t pcsw_flag; /* the PC-software flag byte: cleared when the G: drive is found unusable */
  uint32_t mres_group_mask[2];
  uint8_t calib_state[2];
  /* Fields the record and playback applications and the middleware's
   * helpers read beside those. */
  uint16_t last_rec_type; /* 1 photo, 2 movie */
  uint8_t play_option;
  uint16_t pb_type;
  uint8_t card_removed;
  uint8_t photo_state;
  uint8_t calib_shutter;
  uint8_t lens_map_error;
  uint16_t thumb_width, thumb_height;
  uint16_t lapse_active;
  uint16_t screennail_width, screennail_height;
  uint8_t dc_in;
  uint32_t pb_postproc_id;
  uint32_t raw_hook_id;
  uint8_t lens_curve_reset;
  uint8_t split_size; /* movie file split: 1 or less 1 GB, 2 2 GB, more 4 GB */
  /* The sensor glue's fields. */
  uint8_t sensor_id;
  uint8_t vin_mode[APP_SENSOR_VIN_GROUPS]; /* video-input mode of each resolution group */
  uint32_t sensor_caps;                    /* capability flags */
  uint32_t gui_code;
} app_sys_status_t;
extern app_sys_status_t gsSysStatus;

/* Zeroes gsSysStatus (pref kept) and gives the fields their start values. */
void app_sys_status_init(uint8_t* pref);

/* The record at index (NULL beyond the table). */
app_record_t* app_record_get(int index);
/* The current record. */
app_record_t* GET_CURR_APP(void);
int app_get_cur_index(void);
/* Makes index current without starting or stopping anything (start-up). */
void app_set_cur_index(int index);
/* Puts a record into the table at index (tests put stand-ins there; NULL
 * puts the build's record back). */
void app_record_set(int index, app_record_t* rec);
/* The table back to the build's records with their initial values, index 0
 * current, the status record at its start values (pref kept): the
 * power-on state. The start-up holds the build's records (src/init) and
 * loads them at the program's load. */
void app_record_reset(void);
/* What the switching does in the applications' layers, handed over with the
 * build's records (a NULL hook does nothing): switched after every switch
 * (the LCD's rotation back to 0), resolution_changed for a change of the
 * video resolution held back while busy (the sensor mode of the new
 * resolution, then the video input and output and the display's mode
 * change), card_pending for the card work held back while busy. */
typedef struct app_record_hooks {
  void (*switched)(void);
  void (*resolution_changed)(void);
  void (*card_pending)(void);
} app_record_hooks_t;
/* The table back to the records of initial (APP_RECORDS of them) as
 * app_record_reset describes; fwupdate is the firmware-update
 * application's own record (its initial values too), NULL for none; hooks
 * (kept; NULL for none) what the switching calls in the applications. */
void app_record_load(const app_record_t* initial, app_record_t* fwupdate, const app_record_hooks_t* hooks);

/* Logs "App_Change_Mode(%d)". A switch refused while busy is remembered in
 * BlockModeChanged (2, power-down, is never replaced) and told to the
 * current record with HMSG_BLOCK_MODE_CHANGE. A switch that leaves a tier
 * not below the new one saves the current preferences. 0; -1 for an index
 * beyond the table. */
int App_Change_Mode(int index);
/* Enters the record preview (the record screen, APP_REC). 0. */
int App_Func_Enter_Preview_Mode(void);
/* Performs a switch: 0 on success or when the record is current already,
 * -1 when a replacement or pop is refused because the system is busy. */
int app_switch_to(int index);
/* 1 when the current record is ready and no record of the main record's
 * child chain is busy, else 0. */
int is_idle(void);
/* The id of the first record of the main record's child chain with gflags
 * bit 0 (app_chain_busy) or bit 7 (app_chain_busy_op), 0 when none. */
int app_chain_busy(void);
int app_chain_busy_op(void);
/* The card-triggered reload: the kernel in D:\veziva_release.bin runs in
 * place of this one (a firmware morph) when the file is there and the card
 * reads; logs why not otherwise. 0 (it does not return when the image
 * starts). */
int app_morph(void);
/* Takes up a waiting firmware update (posted again; -1) or USB connection
 * (mass storage; 1); -1 when nothing was switched. */
int app_check_special(void);
/* Carries out what was held back while busy: -1 still busy, 1 switched,
 * 0 otherwise. */
int app_do_blocked(void);
/* Sensor-mode index helpers. */
uint32_t app_get_mres_group_index(uint32_t code);
uint32_t app_get_mres_index(uint32_t code);

#ifdef __cplusplus
}
#endif
