// The device layer's video-output control (HXC_Vout_*): which device sits
// on which display channel (DCHAN 0: the LCD; FCHAN 1: TV, HDMI, or the
// LCD when nothing else is attached), the output mode of each channel, the
// HDMI capability ladder, the LCD rotation, the LCD panel's power and
// registers, the LCD colour matrix, the TV OSD windows, the display layers
// and the plug interrupts; and the thin wrappers through which the
// application sends display commands (0xb7001007-0xb700102b).
//
// Context: the application main task ("Host Control Manager"), except
// HXC_Vout_Interrupt_TV / HXC_Vout_Interrupt_HDMI, which run in the detect
// interrupt and only post application messages. No locking.
#pragma once

#include <stdint.h>

#include "src/mw/system/display.h"

#ifdef __cplusplus
extern "C" {
#endif

// Device numbers of HXC_Vout_Set_Device and HXC_Vout_Check_Device.
#define HXC_VOUT_LCD 0
#define HXC_VOUT_TV 1
#define HXC_VOUT_HDMI 3

// Device numbers of fchan_dev / dchan_dev (the display module's devices).
#define DISP_DEV_LCD 0u
#define DISP_DEV_TV 1u
#define DISP_DEV_HDMI 2u
#define DISP_NONE 0xffu

// The display channels.
#define HXC_VOUT_DCHAN 0u
#define HXC_VOUT_FCHAN 1u

// Layer masks.
#define HXC_VOUT_LAYER_VIDEO 1u
#define HXC_VOUT_LAYER_VIDEO_OSD 3u
#define HXC_VOUT_LAYER_FCHAN 0x10u

// Aspect-ratio codes.
#define HXC_VOUT_AR_4_3 0x403u
#define HXC_VOUT_AR_16_9 0x1009u

// The hot-plug and AV-jack detect lines.
#define HXC_VOUT_GPIO_HDMI_HPD 94u
#define HXC_VOUT_GPIO_AV_DET 36u

// The record application's aflags bit while its muxer is busy: the LCD
// rotation waits for it.
#define APP_FLAG_MUXER_BUSY 0x4000u

// The output mode set (display-module mode ids) that HXC_Vout_Set_Vout_Support
// fills for NTSC (0) or PAL; vout_lcd_ar is set at start-up.
typedef struct hxc_vout_modes {
  uint32_t vout_mode_1080p;
  uint32_t vout_mode_1080i;
  uint32_t vout_mode_fhd;
  uint32_t vout_mode_720p;
  uint32_t vout_mode_sdp;
  uint32_t vout_mode_sdi;
  uint32_t vout_mode_lcd;
  uint32_t vout_lcd_ar;
} HXC_VOUT_MODES;
extern HXC_VOUT_MODES gsVoutMode;

// ---- display-command wrappers (each returns QMV_display_cmd's result) ----
int app_disp_set_flag(void);                              // 0xb7001007
int app_disp_layer_state(uint32_t chan, uint32_t layer);  // 0xb7001008: non-zero in use
int app_disp_notify_mode_change(uint32_t x);              // 0xb7001009
// 0xb700100a: puts dev in mode on chan; 0 success.
int app_disp_set_device(uint32_t chan, uint32_t dev, uint32_t mode, uint32_t ar, uint32_t opt);
// 0xb700100a with the four words {a, b, c, d} as its record (the device,
// its output mode, aspect-ratio code and option): app_disp_set_device under
// the name the test commands use.
int disp_cmd_100a(uint32_t chan, uint32_t a, uint32_t b, uint32_t c, uint32_t d);
int app_disp_enable_layers(uint32_t chan, uint32_t mask);   // 0xb700100b
int app_disp_disable_layers(uint32_t chan, uint32_t mask);  // 0xb700100c
// 0xb700100d: the 768-byte colour table and the 256-byte blend table.
int app_disp_osd_palette(uint32_t chan, const uint8_t* colours, const uint8_t* blend);
// Scene descriptors are display keys {device, mode, aspect, fourth}.
// 0xb7001011 with the type-2 window {10000, 10000, w, h} (centred).
int app_disp_osd_window(const D1_KEY* scene, uint32_t w, uint32_t h);
// 0xb7001011 type 1 (the picture-in-picture window; x is not used).
int app_disp_scene_type1(const D1_KEY* scene, uint32_t x, const D1_WINDOW* win);
int app_disp_clear_scene_type2(const D1_KEY* scene);  // 0xb7001012 type 2
// 0xb7001017: the sink's capability bits into *word; 0 = read.
int app_disp_hdmi_capability(uint32_t* word);
// The display mirror mode: 0xb7001019 with mode to the front channel while
// the LCD is on it (no TV output), else to the other channel while that one
// carries the LCD; neither: nothing sent and 0.
int disp_mirror_set(uint32_t mode);
// 0xb700101d: out = the channel window's x, y, then the two 16-bit fields
// that precede them (the OSD width and height).
int app_disp_channel_info(uint32_t chan, uint32_t out[4]);
// 0xb700102a: the 40-byte colour matrix beginning with w0 (the LCD's).
int app_disp_colour_matrix(uint32_t chan, uint32_t w0);
// 0xb700102b: the output system (1 NTSC, 0 PAL) with an 8-byte zero block.
int app_disp_output_system(uint32_t ntsc);

// ---- video-output operations ----
// Enable 0 disables, else enables, the layers mask of chan ("unknown chan!"
// for a channel other than 0 and 1, then sent all the same).
int HXC_Vout_Set_Display_Mode(int enable, uint32_t chan, uint32_t mask);
// The FCHAN's layers (when a device is on it), then the DCHAN's.
void HXC_Vout_Enable_Display_Layer(uint32_t mask);
void HXC_Vout_Disable_Display_Layer(uint32_t mask);
// The output mode for the current video resolution and input source.
uint32_t HXC_Vout_Show_Mode(void);
// FCHAN (bit 0 of vout_disp_mode) and DCHAN (bit 1): the results ORed.
int HXC_Vout_Change_Display(uint32_t mode);
int HXC_Vout_Change_Display_FChan(uint32_t mode);
int HXC_Vout_Change_Display_DChan(uint32_t mode);
// Switches the outputs to the LCD (0, 2 and any other), the TV (1) or HDMI (3).
void HXC_Vout_Set_Device(int dev);
// The attached device from the detect lines: 1 TV (AV jack, wins), 3 HDMI
// (hot-plug high), else 0 LCD.
int HXC_Vout_Check_Device(void);
void HXC_Vout_Set_Vout_Support(uint32_t type);
// Re-applies the output after the video input or resolution changed.
void HXC_Vout_Set_Vin_Vout(int old_mode, uint32_t new_mode);
// Rotation: r 1 flipped; else from the panel's rotation switch.
void HXC_Vout_LCD_Set_Rotate(int r);
void HXC_Vout_LCD_Rotate(int r);
// Class-3 timer handler of a rotation held back while the muxer is busy.
void HXC_Vout_LCD_Rotate_DelayTimer(int event);
// 0 when the panel flip flag is 1, else 1 (the OSD is shown rotated).
int HXC_Vout_LCD_Get_OSD_Rotate(void);
// 0 when the stored video rotation is 0, else 1.
int HXC_Vout_LCD_Get_Video_Rotate(void);
// The LCD panel: initialisation, power, one register, the colour matrix.
void HXC_Vout_LCD_Init(void);
void HXC_Vout_LCD_Power(int on);
void HXC_Vout_LCD_WriteReg(uint32_t reg, uint32_t value);
void HXC_Vout_LCD_Set_Matrix(void);
// The TV OSD windows on the four SD scene descriptors.
void HXC_Vout_Set_OSD_Window_TV(void);
uint32_t HXC_Vout_Get_Default_Vout(void);
void HXC_Vout_Display_Window_Check(uint32_t old_res, uint32_t new_res);
// Detect callbacks: post 0xf1000000 (AV jack in); 0xf100000a / 0xf100000b.
void HXC_Vout_Interrupt_TV(void);
void HXC_Vout_Interrupt_HDMI(uint32_t plugged);
// The last device set with HXC_Vout_Set_Device (-1 none).
int HXC_Vout_Get_Device(void);
// Power-on state: output modes empty, rotation record -1 (tests).
void hxc_vout_reset(void);

/* What a change of the output asks of the layers above it, handed over at
 * start-up (src/init; NULL, or a NULL hook, does nothing): video_config
 * sets the recording's video configuration n again for the new output,
 * stabiliser switches the stabiliser as the preferences and the new output
 * want it (the image parameters' HXC_IP_Set_Eis_Dis). */
typedef struct hxc_vout_hooks {
  int (*video_config)(int n);
  int (*stabiliser)(void);
} hxc_vout_hooks_t;
void hxc_vout_set_hooks(const hxc_vout_hooks_t* hooks);

#ifdef __cplusplus
}
#endif
