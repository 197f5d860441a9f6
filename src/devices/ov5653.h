/*
 * OV5653 image sensor driver (I2C bus 0, device address 0x6c): the static
 * description of what the sensor delivers (25 sensor modes, each with up
 * to three slow-shutter steps and four readout windows, every combination
 * one configuration record), the register tables they are programmed
 * from, the mode start and switch, exposure and gain, HR-zoom windows,
 * still and calibration configurations and the command entry. It fills
 * the SENSOR_OPS table (sensor.h).
 *
 * Task context; no lock of its own (one caller reconfigures the sensor at
 * a time); each I2C transfer holds the bus semaphore.
 */
#pragma once

#include <stdint.h>

#include "src/devices/sensor.h"

#ifdef __cplusplus
extern "C" {
#endif

#define OV5653_MODES 25u
#define OV5653_REG_ROWS 43u
#define OV5653_REG_COLS 17u
#define OV5653_GAIN_STEPS 97u
#define OV5653_SHUTTER_STEPS 2048u
#define OV5653_STILL_CONFIGS 16u
#define OV5653_CAL_CONFIGS 6u

/* ov5653_cmd command codes. Codes 0xffff0001-0xffff0010 are the obsolete
 * set, answered with a warning. */
enum ov5653_cmd_code : uint32_t {
  OV5653_CMD_REG_READ = 0x00010001,         /* register, pointer to a 16-bit cell */
  OV5653_CMD_REG_WRITE = 0x00010002,        /* register, value */
  OV5653_CMD_NOT_SUPPORTED = 0x00010003,    /* logs "Function not support" */
  OV5653_CMD_STANDBY_EXPOSURE = 0x00020001, /* standby, then exposure and gain */
  OV5653_CMD_NOTHING_2 = 0x00020002,
  OV5653_CMD_NOTHING_3 = 0x00020003,
  OV5653_CMD_WAIT_EXPOSURE = 0x00020004, /* waits twice the saved exposure time */
  OV5653_CMD_LEAVE_STANDBY = 0x00020005,
  OV5653_CMD_NOTHING_6 = 0x00020006,
  OV5653_CMD_GET_FRAME_TIME = 0x00020007, /* frame time in microseconds */
  OV5653_CMD_GET_1000 = 0x00020008,       /* stores 1000 */
  OV5653_CMD_SLOW_SHUTTER = 0x00040001,   /* slow-shutter step 0-2 */
  OV5653_CMD_NOTHING_5_1 = 0x00050001,
  OV5653_CMD_NOTHING_5_2 = 0x00050002,
  OV5653_CMD_FRAME_TIMING = 0x00070001, /* sensor_frame_timing of a mode, window and step */
  OV5653_CMD_STILL_CONFIG = 0x00080001, /* selects a still configuration */
  OV5653_CMD_DUMP_REGISTERS = 0x10000001,
  OV5653_CMD_DUMP_CONFIG = 0x10000002,
  OV5653_CMD_OLD_SET_MODE = 0xffff000f,    /* set_sensor_mode */
  OV5653_CMD_OLD_EXT_SHUTTER = 0xffff0010, /* extended shutter flag */
};

/* One register table: per row the register, then the values of columns
 * 1-17 (0xff = not written). */
typedef uint16_t ov5653_reg_table[OV5653_REG_ROWS][OV5653_REG_COLS + 1];

typedef struct ov5653_mode_rec {
  uint8_t valid;
  uint8_t downsample; /* 1, 2 or 4 */
  uint8_t bit_depth;
  uint8_t format;
  uint32_t readout;
  uint16_t start_x, start_y;
  uint16_t line_length;  /* pixel clocks per line */
  uint16_t frame_length; /* lines per frame */
  uint16_t margin;
  uint16_t reserved;
  uint32_t input_clock; /* Hz; 0 = leave the clock alone */
  const ov5653_reg_table* reg_table;
  int32_t reg_column; /* 1-17, -1 = no registers */
  int32_t frame_rate; /* -1 for still readouts */
  sensor_mode_info mode_info;
  uint32_t pixel_rate[4];
  uint32_t reserved2;
  uint32_t row_time; /* ns per line */
} ov5653_mode_rec;
typedef ov5653_mode_rec ov5653_mode_record;

typedef struct ov5653_mode_entry {
  int8_t window;            /* 0-3 */
  int8_t ss;                /* slow-shutter step 0-2 */
  int16_t fps;              /* nominal frame rate, -1 for none */
  ov5653_mode_rec* cfg[12]; /* [ss * 4 + window] */
  uint8_t flag_a[4];
  uint8_t flag_b[4];
} ov5653_mode_entry;

typedef struct ov5653_state {
  uint8_t cal_active;
  uint8_t status_valid;
  uint8_t force_gain;
  uint8_t cal_index;
  uint8_t saved_still;
  uint16_t ext_shutter;
  uint16_t revision;
  uint16_t sub_revision;
  uint16_t gain_index;
  uint16_t shutter_index;
  uint16_t saved_shutter;
  uint16_t force_shutter;
  sensor_name_info name;
  sensor_status status;
  sensor_agc_info agc;
  sensor_shutter_info shutter;
} ov5653_state;

typedef struct ov5653_gain_entry {
  int16_t gain; /* 1/256 */
  uint16_t r350a, r350b;
} ov5653_gain_entry;

extern ov5653_mode_entry ov5653_mode_table[OV5653_MODES];
extern ov5653_state ov5653_drv;
extern uint8_t ov5653_group_hold; /* 1: gain writes wrap themselves in a group hold */

/* One register: 0 (the I2C result is not looked at). */
int ov5653_reg_write(uint32_t reg, uint32_t value);
int ov5653_reg_write_block(uint32_t reg, const uint8_t* values, uint32_t count);
int ov5653_reg_read(uint32_t reg, uint16_t* out);

/* The current configuration of a mode (no range check; 0-24). */
ov5653_mode_rec* ov5653_get_mode_info(uint32_t mode);
ov5653_mode_rec* ov5653_mode_cfg(uint32_t mode, uint32_t ss, uint32_t window);
/* Configuration record i of the driver's data (stills, calibration). */
ov5653_mode_rec* ov5653_record(unsigned index);
int ov5653_rec_geometry(const ov5653_mode_rec* r, sensor_geometry* g);
void ov5653_fill_timing(const ov5653_mode_rec* r, int16_t fps, uint32_t ss, sensor_frame_timing* out);

/* Start-up: tables, records, still configuration 0, registration. */
int sensor_ov5653_init(void);
/* The mode switch without reset (still capture). */
int set_sensor_mode(uint32_t mode);
/* Status after a mode, window or slow-shutter change: status valid, the
 * mode, readout, Bayer pattern and bit depth of its record, the frame rates
 * unless -1, the slow-shutter bit (0 for an index outside 0-7) and the
 * binning mask of the downsampling. 0. */
int ov5653_status_set_mode(uint32_t mode);
void ov5653_update_status(uint32_t mode);
/* The geometry of a mode record, written byte by byte (out needs no
 * alignment): 0, or -1 for a record that is not valid (out unchanged). */
int ov5653_fill_geometry(const ov5653_mode_record* r, void* out);
/* Video-input programming for the mode's window (-1 = current). */
void ov5653_program_vin(uint32_t mode, int32_t window);
void ov5653_set_clock(const ov5653_mode_rec* r);
void ov5653_write_mode_regs(const ov5653_mode_rec* r);

/* Exposure, gain, windows, still and calibration configurations and the
 * command entry (ov5653_ctl.cpp). */
void ov5653_build_ctl_tables(void);
const ov5653_gain_entry* ov5653_gain_table(void);
const sensor_shutter_entry* ov5653_shutter_table(void);
int ov5653_set_agc(uint32_t index);
int ov5653_get_gain(uint32_t* out);
int ov5653_set_shutter(uint32_t context, uint32_t index);
int ov5653_get_shutter(uint16_t* out);
int ov5653_get_info5(uint32_t index, sensor_shutter_entry* out);
int ov5653_set_window(uint32_t mode, uint32_t window);
int ov5653_get_windows(uint32_t mode, sensor_window_list* out);
int ov5653_apply_hrzoom(uint32_t window);
int ov5653_set_hrzoom_vin(uint32_t window);
int ov5653_select_still_config(uint32_t index);
int ov5653_select_cal_config(int32_t index);
int ov5653_get_cal_geometry(void* out);
int ov5653_get_geometry(uint32_t index, void* out);
int ov5653_cmd(uint32_t code, uintptr_t arg1, uintptr_t arg2);

#ifdef __cplusplus
}
#endif
