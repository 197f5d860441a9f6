// The preferences: the user's settings and the factory calibration words in
// one 512-byte record PREF_DATA, stored as object 0 (NVD_ID_PREF) of NVD
// store 0. RAM holds the default image (built at every start) and the
// current image, to which gsSysStatus.pref points; every reader and writer
// goes through that pointer, field by field (32-bit little-endian words at
// their byte offsets).
//
// At start the stored record is loaded; a missing one is created from the
// defaults, one of another version is replaced by the defaults keeping the
// twelve factory words 0x70..0x9c. Mode changes and app_do_blocked save the
// current image; so do the menus and factory steps that change a field.
//
// Task context (the application main task).
#pragma once

#include <stdint.h>

#include "src/fio/nand/nvd.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PREF_USER_SIZE 512
#define PREF_NVD_STORE 0
#define PREF_NVD_ID NVD_ID_PREF
#define PREF_VERSION 833u

/* The PREF_DATA fields the applications read and set by name: the byte
 * offsets of their words. */
constexpr uint32_t pref_video_res = 0x04u;     /* record mode */
constexpr uint32_t pref_eis = 0x08u;           /* stabiliser: 0 on, 1 off */
constexpr uint32_t pref_motion_detect = 0x0cu; /* 0 on, 1 off */
constexpr uint32_t pref_dual_stream = 0x10u;
constexpr uint32_t pref_time_lapse = 0x14u; /* 0 off, 1 = 1 s, 2 = 3 s, 3 = 5 s */
constexpr uint32_t pref_prerecord = 0x18u;  /* 1 on */
constexpr uint32_t pref_photo_res = 0x1cu;
constexpr uint32_t pref_flash = 0x20u;     /* 0 auto, 1 red-eye reduction, 2 off */
constexpr uint32_t pref_dlight = 0x24u;    /* 1 on */
constexpr uint32_t pref_selftimer = 0x28u; /* 0 on, 1 off */
constexpr uint32_t pref_scene = 0x2cu;
constexpr uint32_t pref_wb = 0x30u;
constexpr uint32_t pref_sys_volume = 0x44u;
constexpr uint32_t pref_sys_language = 0x54u; /* a 32-bit word like the others */
constexpr uint32_t pref_info = 0x58u;         /* information display 0..2 */
constexpr uint32_t pref_date_print = 0x64u;   /* 0 off, 3 on */
constexpr uint32_t pref_pb_mode = 0x6cu;      /* camera mode: 0 video, 1 photo */
/* The factory board test's calibration states (1 done). */
constexpr uint32_t pref_pcba_cali_lens = 0x70u;
constexpr uint32_t pref_pcba_cali_dpc_video = 0x74u;
constexpr uint32_t pref_pcba_cali_dpc_still = 0x78u;
constexpr uint32_t pref_pcba_cali_wb = 0x80u;
constexpr uint32_t pref_pcba_cali_ls = 0x84u;
constexpr uint32_t pref_pcba_cali_mic_left_gain = 0x88u; /* 8.8 */
constexpr uint32_t pref_pcba_cali_mic_right_gain = 0x8cu;
constexpr uint32_t pref_face_smile = 0xa0u; /* 0 off, 1 face tracking, 2 smile detection */

/* Byte offsets of the other PREF_DATA words. */
#define PREF_VER 0x00u
#define PREF_SETTING_34 0x34u
#define PREF_ISO 0x38u
#define PREF_MACRO 0x3cu
#define PREF_SOUND 0x40u
#define PREF_TV_SYSTEM 0x48u
#define PREF_FLICKER 0x4cu
#define PREF_COUNTRY 0x50u
#define PREF_SETTING_5C 0x5cu
#define PREF_SETTING_60 0x60u
#define PREF_SETTING_68 0x68u
#define PREF_LENS_CALI 0x70u
#define PREF_DPC_DARK 0x74u
#define PREF_DPC_BRIGHT 0x78u
#define PREF_PER_START 0x7cu
#define PREF_WB_CALI 0x80u
#define PREF_SHADING_CALI 0x84u
#define PREF_TOUCH_CALI 0x90u /* four signed words 0x90..0x9c */
#define PREF_FACTORY_FIRST 0x70u
#define PREF_FACTORY_END 0xa0u /* one past the last factory word */

/* The named fields under their older names, for code written before the
 * fields had their own (use the field names). */
#define PREF_VIDEO_RESOLUTION pref_video_res
#define PREF_EIS pref_eis
#define PREF_MOTION_DETECT pref_motion_detect
#define PREF_DUAL_STREAM pref_dual_stream
#define PREF_TIME_LAPSE pref_time_lapse
#define PREF_PRE_RECORD pref_prerecord
#define PREF_PHOTO_RESOLUTION pref_photo_res
#define PREF_FLASH_MODE pref_flash
#define PREF_DLIGHT pref_dlight
#define PREF_SELF_TIMER pref_selftimer
#define PREF_SCENE pref_scene
#define PREF_WB pref_wb
#define PREF_SYS_VOLUME pref_sys_volume
#define PREF_LANGUAGE pref_sys_language
#define PREF_INFO_DISPLAY pref_info
#define PREF_DATE_PRINT pref_date_print
#define PREF_CAMERA_MODE pref_pb_mode
#define PREF_MIC_LEFT_GAIN pref_pcba_cali_mic_left_gain
#define PREF_MIC_RIGHT_GAIN pref_pcba_cali_mic_right_gain
#define PREF_FACE_MODE pref_face_smile

/* Field access on an image (bytewise: the image may be unaligned). */
uint32_t pref_word(const uint8_t* image, uint32_t offset);
void pref_set_word(uint8_t* image, uint32_t offset, uint32_t value);
/* The same on the current image (0 before HXC_Preference_Init). */
uint32_t hxc_pref_get(uint32_t offset);
void hxc_pref_set(uint32_t offset, uint32_t value);

/* The default and current images. */
uint8_t* HXC_Preference_Default(void);
uint8_t* HXC_Preference_Current(void);

void HXC_Preference_Init(void);
void HXC_Preference_Init_DefaultPref(void);
void HXC_Reload_Default(uint8_t* image);
void HXC_Reset_Reboot_Settings(uint8_t* image);
/* 0, or 1 on any error (size not 512, load failure). */
int HXC_Preference_Load_Curr(void);
/* Saves the current / default image over object 0; an object of another
 * size than 512 bytes is left alone (logged). */
void HXC_Preference_Save_Curr(void);
void HXC_Preference_Save_Default(void);
void HXC_Preference_Create_Default(void);
/* The 32-byte name of a language 0..25, NULL beyond. */
const char* HXC_Language_Name(uint32_t index);
/* The touch calibration check: words 0x90 or 0x98 of the current image
 * at 0 or above 1000 are replaced by 123, -11, 65, -13. */
void touch_cal_check(void);

#ifdef __cplusplus
}
#endif
