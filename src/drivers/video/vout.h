/*
 * Video-output channels: the two channel records that mirror the display
 * registers (channel 0 the LCD, digital path; channel 1 the TV, analog DVE
 * and HDMI paths), the register layer that packs timing, sync, colour and
 * format values into register words, the OSD colour table, the colour-space
 * converters, channel start and reset, and the two software clock loops.
 *
 * Registers are never touched here: every read and write goes through the
 * twelve register-access operations that the IAV layer registers with
 * vout_register_ops (they collect the values into the DSP's display, DVE
 * and OSD command areas). A register is named by its VOUT offset: channel 0's
 * display block starts at 0x300, channel 1's at 0x600; the analog and HDMI
 * path registers exist only in channel 1's block.
 *
 * All calls run in task context without a lock (the display control
 * serialises them); channel numbers are 0 or 1 and are not range checked.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VOUT_PATH_DIGITAL 0u
#define VOUT_PATH_ANALOG 1u
#define VOUT_PATH_HDMI 2u

#define VOUT_CH0_BASE 0x300u
#define VOUT_CH1_BASE 0x600u

/* Display block register offsets. */
#define VOUT_REG_CTRL 0x00u
#define VOUT_REG_STATUS 0x04u
#define VOUT_REG_FRAME 0x08u
#define VOUT_REG_FRAME_B 0x0cu
#define VOUT_REG_ACT_TOP_START 0x10u
#define VOUT_REG_ACT_TOP_END 0x14u
#define VOUT_REG_ACT_BOT_START 0x18u
#define VOUT_REG_ACT_BOT_END 0x1cu
#define VOUT_REG_BG 0x20u
#define VOUT_REG_DIG_CTRL 0x24u
#define VOUT_REG_ANA_CTRL 0x78u
#define VOUT_REG_HDMI_CTRL 0x104u
#define VOUT_REG_OUT_ENABLE 0x160u
#define VOUT_REG_UPDATE 0x170u

/* Display control word bits. */
#define VOUT_CTRL_INTERLACED (1u << 5)
#define VOUT_CTRL_DATA_OPTION (1u << 6)
#define VOUT_CTRL_BIT25 (1u << 25)
#define VOUT_CTRL_FRAME_LOCK (1u << 26)
#define VOUT_CTRL_PATH(p) (1u << (27u + (p)))
#define VOUT_CTRL_SOFT_RESET (1u << 30)

#define VOUT_FORMAT_HD 0x1009u
#define VOUT_FORMAT_SD_DIGITAL 0x403u

/* The programmed mode of a channel. */
typedef struct vout_mode_info {
  uint16_t mode_id;
  uint16_t mode_arg;
  uint16_t reserved;
  uint16_t width;
  uint16_t height;
  uint16_t field_lines;
  uint16_t format_id;
  uint8_t rate; /* 0 60/1.001 Hz interlaced, 1 60/1.001 Hz progressive, else fps */
  uint8_t clocks_per_pixel;
  char name[40];
  uint8_t path_mask; /* bit 0 digital, bit 1 analog, bit 2 HDMI */
} vout_mode_info_t;

/* The unpacked output-control fields (register 0x24, and on channel 1
 * 0x78 and 0x104). */
typedef struct vout_out_fields {
  uint32_t w[21];
} vout_out_fields_t;

typedef struct vout_channel {
  uint32_t initialised;
  uint32_t started;
  uint32_t reg_base;
  int16_t flag_id;
  vout_mode_info_t mode;
  uint32_t spare;
  uint32_t ctrl;
  uint32_t status;
  uint32_t frame_size, frame_size_b;
  uint32_t active_top_start, active_top_end, active_bot_start, active_bot_end;
  vout_out_fields_t dig_fields;
  uint32_t dig_ctrl, ana_ctrl, hdmi_ctrl;
  uint32_t dig_hsync, dig_vsync[4]; /* vsync: field 0 start, field 1 start, field 0 end, field 1 end */
  uint32_t ana_hsync, ana_vsync[4];
  uint32_t hdmi_hsync, hdmi_vsync[4];
  uint32_t window_a, window_b;
  uint32_t ana_window_a, ana_window_b;
  uint32_t bg_color;
  uint32_t out_enable;
  uint32_t update;
  uint32_t reserved_tail[8];
} vout_channel_t;

/* The register-access operations of the IAV layer. */
typedef struct vout_reg_ops {
  int (*disp_write)(uint32_t block, uint32_t index, uint32_t value);
  int (*dve_write)(uint32_t block, uint32_t index, uint32_t value);
  int (*clut_write)(uint32_t block, uint32_t index, uint32_t value);
  int (*csc_write)(uint32_t block, uint32_t type, uint32_t index, uint32_t value);
  int (*dout_write)(uint32_t block, uint32_t value);
  void (*unused5)(void);
  uint32_t (*disp_read)(uint32_t block, uint32_t index);
  uint32_t (*dve_read)(uint32_t block, uint32_t index);
  uint32_t (*clut_read)(uint32_t block, uint32_t index);
  uint32_t (*disp_read_b)(uint32_t block, uint32_t ignored, uint32_t index);
  uint32_t (*dout_read)(uint32_t block);
  void (*unused11)(void);
} vout_reg_ops_t;

/* Copies the table: 0; -1 for NULL. */
int vout_register_ops(const vout_reg_ops_t* ops);

/* Accessors. */
vout_mode_info_t* dve_get_mode_rec(uint32_t ch);
uint32_t* vout_get_control(uint32_t ch);
void vout_get_size(uint32_t ch, uint16_t* width, uint16_t* height);
void vout_get_format_id(uint32_t ch, uint16_t* format_id);
void vout_get_name(char* dst, uint32_t ch);
int vout_analog_enabled(uint32_t ch);
void vout_set_mode_info(uint32_t ch, const vout_mode_info_t* info);
void vout_hook_a(uint32_t ch);
void vout_hook_b(uint32_t ch);
void vout_hook_c(uint32_t ch);
/* The channel record (display control, tests). */
vout_channel_t* vout_channel(uint32_t ch);

/* Channel-record setters. */
void vout_set_frame_size(uint32_t ch, uint32_t clocks, uint32_t lines0, uint32_t lines1);
void vout_set_active_top(uint32_t ch, uint32_t first_col, uint32_t last_col, uint32_t first_row, uint32_t last_row);
void vout_set_active_bottom(uint32_t ch, uint32_t first_col, uint32_t last_col, uint32_t first_row, uint32_t last_row);
void vout_set_hsync(uint32_t ch, uint32_t path, uint32_t start, uint32_t end);
void vout_set_vsync(uint32_t ch, uint32_t path, uint32_t field, uint32_t start_col, uint32_t start_row,
                    uint32_t end_col, uint32_t end_row);
void vout_set_bg_color(uint32_t ch, uint8_t y, uint8_t cb, uint8_t cr);
int vout_path_enable(uint32_t ch, uint32_t path, uint32_t on);
void vout_set_sync_polarity(uint32_t ch, uint32_t path, uint32_t horizontal, uint32_t vertical);
vout_out_fields_t* vout_get_out_fields(uint32_t ch);
void vout_set_out_fields(uint32_t ch, const vout_out_fields_t* f);
/* Flag n (0..5) is bit 18 - n of register 0x24. */
void vout_set_digital_flag(uint32_t ch, uint32_t n, uint32_t on);
void vout_set_digital_bit5(uint32_t ch, uint32_t on);
void vout_set_digital_bit5_nr(uint32_t ch, uint32_t on); /* without the read-back */
void vout_set_digital_bit2(uint32_t ch, uint32_t on);
void vout_set_clock_divider(uint32_t ch, uint32_t mode);
void vout_set_digital_format(uint32_t ch, uint32_t divider, uint32_t format, uint32_t b, uint32_t a,
                             uint32_t data_option);
void vout_set_frame_lock(uint32_t ch, uint32_t on);
void vout_set_ctrl_bit25(uint32_t ch, uint32_t on);
void vout_set_control(uint32_t ch, const uint32_t* word);
void vout_set_window(uint32_t ch, uint32_t a, uint32_t b, uint32_t c);
void vout_set_analog_window(uint32_t ch, uint32_t a, uint32_t b, uint32_t c, uint32_t d);
void vout_swpll_select(uint32_t ch);

/* Channel control. */
int vout_init(void);
int vout_channel_reset(uint32_t ch);
void vout_channel_start(uint32_t ch, uint32_t enable);
void vout_channel_soft_reset(uint32_t ch);

/* Colour tables. */
uint32_t vout_rgb_to_ycbcr(const uint8_t rgb[3], uint8_t alpha, uint32_t raw);
void vout_load_clut(uint32_t ch, const uint8_t* palette, const uint8_t* alpha, uint32_t raw);
void vout_set_clut_entry(uint32_t ch, uint32_t index, const uint8_t* palette, const uint8_t* alpha, uint32_t raw);
void vout_set_csc(uint32_t ch, uint32_t path, uint32_t matrix, uint32_t clamp);
void vout_load_csc(uint32_t ch, uint32_t path, const uint32_t* matrix, const uint32_t* clamp);

/* Clock loops. */
void vout_swpll_reset(uint32_t which);
void vout_isr_install(void);
void vout_isr_remove(void);
/* The clock-loop interrupt handlers (lines 39, 1, 44). */
void vout_dsp_frame_isr(uintptr_t arg);
void vout_tv_loop_isr(uintptr_t arg);
void vout_lcd_loop_isr(uintptr_t arg);
/* The frequency the LCD loop set last (0 before it set one). */
uint32_t vout_lcd_loop_freq(void);

/* Writes a VOUT-offset register through the operations (addresses below
 * 0x300 are refused with a log line). */
void vout_reg_write(uint32_t addr, uint32_t value);
uint32_t vout_reg_read(uint32_t addr);
/* Writes register reg of the video encoder's bank (channel 1). */
void vout_dve_write(uint32_t reg, uint32_t value);

#ifdef __cplusplus
}
#endif
