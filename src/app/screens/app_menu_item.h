// The settings menu's tree and its item handlers.
//
// One static tree of MENU_NODE records (src/ui/menu.h): the root with the
// pages "Video", "Photo", "Effect" and "Setting", their items and the
// items' options, and the "Stabilization" item that belongs to no page.
// Each item's handlers connect it to one PREF_DATA word of the current
// image (gsSysStatus.pref) and to the device layer: Init reads the word
// (repairing a value outside the offered set) and gives the option index;
// Set stores the chosen value, applies it and switches mutually exclusive
// recording modes off through MENU_Exec; Change previews; Check refuses an
// option with a warning that blinks twice (timer class 2).
//
// Option 0 of every toggle item is "On" ("NTSC"; the confirming choice of
// "Format" and "Default Setting"), option 1 "Off".
//
// Contexts: the application task.
#pragma once

#include <stdint.h>

#include "src/ui/menu.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The tree. */
extern MENU_NODE menu_root;
extern MENU_NODE menu_page_video, menu_page_photo, menu_page_effect, menu_page_setting;
extern MENU_NODE menu_video_res, menu_pre_record, menu_motion_detect, menu_slow_motion, menu_time_lapse;
extern MENU_NODE menu_photo_res, menu_flash, menu_self_timer, menu_smile_detect, menu_iso;
extern MENU_NODE menu_scene, menu_wb, menu_macro, menu_face_detect;
extern MENU_NODE menu_sound, menu_tv, menu_language, menu_time_setting, menu_date_printing, menu_format, menu_default;
/* Applied by other screens and the handlers through MENU_Exec; on no page. */
extern MENU_NODE menu_stabilization;

/* Page and item indices (a node's place in the tree). */
#define MENU_PAGE_VIDEO 0
#define MENU_PAGE_PHOTO 1
#define MENU_PAGE_EFFECT 2
#define MENU_PAGE_SETTING 3
#define MENU_LANGUAGE_ENTRIES 28
#define MENU_LANGUAGE_MASK 0x016000f7u /* entries offered */
#define MENU_SLOW_MOTION_RES 21u

/* The node at (page, item) of the tree; NULL beyond. */
MENU_NODE* menu_node_at(uint32_t page, uint32_t item);
/* Every node's Setting, Focused and hidden bits and the handlers' own state
 * back to their power-on values (a fresh boot, tests). */
void menu_tree_reset(void);

uint8_t Menu_VideoRes_Init(void);
int Menu_VideoRes_Set(uint8_t idx);
uint8_t Menu_PreRecord_Init(void);
int Menu_PreRecord_Set(uint8_t idx);
int Menu_PreRecord_Check(uint8_t idx);
uint8_t Menu_IS_Init(void);
int Menu_IS_Set(uint8_t idx);
int Menu_IS_Check(uint8_t idx);
uint8_t Menu_MotionDetect_Init(void);
int Menu_MotionDetect_Set(uint8_t idx);
uint8_t Menu_SlowMotion_Init(void);
int Menu_SlowMotion_Set(uint8_t idx);
uint8_t Menu_TimeLapse_Init(void);
int Menu_TimeLapse_Set(uint8_t idx);
uint8_t Menu_FaceDetect_Init(void);
int Menu_FaceDetect_Set(uint8_t idx);
uint8_t Menu_PhotoRes_Init(void);
int Menu_PhotoRes_Set(uint8_t idx);
uint8_t Menu_SelfTimer_Init(void);
int Menu_SelfTimer_Set(uint8_t idx);
uint8_t Menu_Flash_Init(void);
int Menu_Flash_Set(uint8_t idx);
uint8_t Menu_ISO_Init(void);
int Menu_ISO_Set(uint8_t idx);
uint8_t Menu_SmileDetect_Init(void);
int Menu_SmileDetect_Set(uint8_t idx);
uint8_t Menu_Scene_Init(void);
int Menu_Scene_Set(uint8_t idx);
void Menu_Scene_Change(uint8_t idx);
int Menu_Scene_Check(uint8_t idx);
uint8_t Menu_WB_Init(void);
int Menu_WB_Set(uint8_t idx);
void Menu_WB_Change(uint8_t idx);
uint8_t Menu_Macro_Init(void);
int Menu_Macro_Set(uint8_t idx);
uint8_t Menu_Sound_Init(void);
int Menu_Sound_Set(uint8_t idx);
uint8_t Menu_DatePrinting_Init(void);
int Menu_DatePrinting_Set(uint8_t idx);
int Menu_DatePrinting_Check(uint8_t idx);
uint8_t Menu_TV_Init(void);
int Menu_TV_Set(uint8_t idx);
uint8_t Menu_Country_Init(void);
int Menu_Country_Set(uint8_t idx);
int Menu_DateTime_Set(uint8_t idx);
uint8_t Menu_Format_Init(void);
int Menu_Format_Set(uint8_t idx);
uint8_t Menu_Default_Init(void);
int Menu_Default_Set(uint8_t idx);

/* The two blinkers (timer class 2). */
void Menu_Timer_Warning(int eid);
void Menu_Timer_CardWarning(int eid);

/* The device layer's clock reset: 1 January 2009 00:00:00. */
void HXC_RTC_Time_Reset(void);

#ifdef __cplusplus
}
#endif
