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

/* Byte offsets of the PREF_DATA words. */
#define PREF_VER 0x00u
#define PREF_VIDEO_RESOLUTION 0x04u
#define PREF_EIS 0x08u /* pref_eis: 0 on, 1 off */
#define PREF_MOTION_DETECT 0x0cu
#define PREF_DUAL_STREAM 0x10u
#define PREF_TIME_LAPSE 0x14u
#define PREF_PRE_RECORD 0x18u
#define PREF_PHOTO_RESOLUTION 0x1cu
#define PREF_FLASH_MODE 0x20u
#define PREF_DLIGHT 0x24u
#define PREF_SELF_TIMER 0x28u
#define PREF_SCENE 0x2cu
#define PREF_WB 0x30u
#define PREF_SETTING_34 0x34u
#define PREF_ISO 0x38u
#define PREF_MACRO 0x3cu
#define PREF_SOUND 0x40u
#define PREF_SYS_VOLUME 0x44u /* pref_sys_volume */
#define PREF_TV_SYSTEM 0x48u
#define PREF_FLICKER 0x4cu
#define PREF_COUNTRY 0x50u
#define PREF_LANGUAGE 0x54u
#define PREF_INFO_DISPLAY 0x58u
#define PREF_SETTING_5C 0x5cu
#define PREF_SETTING_60 0x60u
#define PREF_DATE_PRINT 0x64u
#define PREF_SETTING_68 0x68u
#define PREF_CAMERA_MODE 0x6cu /* 0 video, 1 photo */
#define PREF_LENS_CALI 0x70u
#define PREF_DPC_DARK 0x74u
#define PREF_DPC_BRIGHT 0x78u
#define PREF_PER_START 0x7cu
#define PREF_WB_CALI 0x80u
#define PREF_SHADING_CALI 0x84u
#define PREF_MIC_LEFT_GAIN 0x88u  /* pref_pcba_cali_mic_left_gain, 8.8 */
#define PREF_MIC_RIGHT_GAIN 0x8cu /* pref_pcba_cali_mic_right_gain */
#define PREF_TOUCH_CALI 0x90u     /* four signed words 0x90..0x9c */
#define PREF_FACE_MODE 0xa0u
#define PREF_FACTORY_FIRST 0x70u
#define PREF_FACTORY_END 0xa0u /* one past the last factory word */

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
/* The camera's identity in its still pictures: Make (tag 0x10f) the
 * maker's name, Model (0x110) "DV", 32 bytes each. */
void HXC_Set_Makernote_Identity(void);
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
