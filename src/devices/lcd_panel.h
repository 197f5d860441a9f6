/*
 * The LCD panel driver (AUO A030DN01, 3-inch) on the digital path of a
 * video-output channel, configured over SPI master 0, chip select 0: 16-bit
 * words, register number in the high byte and value in the low byte. The
 * driver keeps a shadow of registers 0x00-0x13 (written values only; the
 * panel is never read back).
 *
 * The panel's record sits in slots 0 and 1 of the LCD device table
 * (lcd_dev.h); its twelve operations, in slot order 1-12 of that table:
 * load_shadow, docmd, set_reg3, set_reg13, set_balance, reg2b_clear,
 * set_direction, (none), apply_direction, write_raw, read_reg, config_dev.
 * Task context.
 */
#pragma once

#include <stdint.h>

#include "src/devices/lcd_dev.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Display modes of a030dn01_docmd. */
#define A030DN01_MODE_960_240 0x22u
#define A030DN01_MODE_360_240 0x24u
#define A030DN01_MODE_360_288 0x25u
#define A030DN01_MODE_320_240 0x26u
#define A030DN01_MODE_960_240_50 0x29u

/* The LCD configuration record a mode builds (36 words). */
typedef struct lcd_config {
  uint32_t lcd_mode, tv_style, hsync_pol, vsync_pol;
  uint32_t frame_clocks, frame_lines0, frame_lines1;
  uint32_t hsync_start, hsync_end;
  uint32_t vs0_start_col, vs1_start_col, vs0_end_col, vs1_end_col;
  uint32_t vs0_start_row, vs1_start_row, vs0_end_row, vs1_end_row;
  uint32_t act0_first_col, act1_first_col, act0_last_col, act1_last_col;
  uint32_t act0_first_row, act1_first_row, act0_last_row, act1_last_row;
  uint32_t bg_ycbcr, scan, scan_arg, divider, data_format, fmt_b, fmt_a, data_option, pixel_clock;
  uint32_t tv_format, tv_flags;
} lcd_config_t;

/* Sends the words in one transfer (2 ms settle), then shadows them: 0. */
int a030dn01_write_regs(const uint16_t* words, uint32_t count);
/* Fills the shadow from words without sending them: 0; -1 for no words. */
int a030dn01_load_shadow(LCD_DEV* dev, const uint16_t* words, uint32_t count);
/* Mode 0x22, 0x24, 0x25, 0x26 or 0x29 of the record's channel: 0; any
 * other mode -1 without programming. */
int a030dn01_docmd(LCD_DEV* dev, uint32_t mode, uint32_t format_id);
void a030dn01_set_reg3(LCD_DEV* dev, uint32_t value);
void a030dn01_set_reg13(LCD_DEV* dev, uint32_t value);
/* Level 0..255 to registers 0x0f and 0x11 (128 is neutral). */
void a030dn01_set_balance(LCD_DEV* dev, uint32_t level);
void a030dn01_reg2b_clear(LCD_DEV* dev);
/* Direction 0 or 1 (1: turned round): register 0x04 and the channel's
 * output data format. */
void a030dn01_set_direction(LCD_DEV* dev, uint32_t direction);
void a030dn01_apply_direction(LCD_DEV* dev, uint32_t unused);
void a030dn01_write_raw(LCD_DEV* dev, uint32_t* word);
/* (word & 0xff00) | shadow value, 0xffff for a register above 0x13. */
int a030dn01_read_reg(LCD_DEV* dev, uint32_t* word);
int a030dn01_config_dev(uint32_t index, uint32_t a, uint32_t b);
/* Builds the record and registers it in slots 0 and 1. */
void a030dn01_register(void);
/* The LCD device table's start-up hook (registers this panel). */
void lcd_panel_register(void);

/* Programs a channel's digital path from a configuration: 0, or -1 with
 * "The format %d is not supported" for a TV-style scan other than 0/1. */
int lcd_apply_config(uint32_t ch, const lcd_config_t* cfg);

#ifdef __cplusplus
}
#endif
