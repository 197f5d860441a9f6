/*
 * The image sensor operations table (SENSOR_OPS) and the records that go
 * through it. A sensor driver fills a table of 26 operations and hands it
 * to sensor_register; everything else reaches the sensor through the
 * dispatchers below, which call the active table's slot with their
 * arguments unchanged. The only driver is the OV5653's (ov5653.h).
 *
 * Records exchanged through the table stay inside the firmware; their
 * fields are in the order the callers read them. Every operation returns 0
 * for success and -1 for failure unless stated. Task context.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sensor_agc_info {
  uint16_t steps;      /* number of gain indices (97) */
  uint16_t per_double; /* indices per doubling of gain (16) */
  uint16_t index_0db;  /* index of unity gain (96) */
  uint16_t one;        /* 1 */
  uint8_t reserved[24];
} sensor_agc_info;

typedef struct sensor_shutter_info {
  uint16_t w[16]; /* count, per halving, indices of 1/240 .. 1/15 s, 0, 2, 1/12.5 s, 1/200 s, 0, 0 */
} sensor_shutter_info;

typedef struct sensor_shutter_entry {
  uint32_t time; /* exposure time in 1/512 microsecond */
  uint16_t num;  /* exposure time in seconds = num / den */
  uint16_t den;
} sensor_shutter_entry;

typedef struct sensor_name_info {
  uint8_t zero;
  uint8_t id; /* 28 */
  uint16_t width, height;
  uint16_t cell_w, cell_h; /* 0.01 micrometre */
  uint8_t reserved[22];
} sensor_name_info;

typedef struct sensor_status {
  uint32_t readout;
  uint16_t mode_fps;
  uint16_t fps_code;
  uint16_t shutter;
  uint8_t mode;
  uint8_t still_config;
  uint8_t downsample_code; /* 0 full, 1 2:1, 3 4:1, 7 8:1 */
  uint8_t reserved0;
  uint8_t ss_factor;
  uint8_t bit_depth;
  uint8_t format;
  uint8_t reserved[17];
} sensor_status;

typedef struct sensor_mode_info {
  uint16_t fps_code;
  uint16_t aspect;
  uint16_t out_w, out_h;
  uint16_t cap_x, cap_y;
  uint16_t cap_w, cap_h;
  uint16_t five; /* 5 */
  uint16_t zero;
} sensor_mode_info;

/* Written byte by byte (sensor_geometry_store) so the destination needs no
 * alignment. */
typedef struct sensor_geometry {
  uint32_t start_x, start_y, width, height, aspect, downsample;
} sensor_geometry;

typedef struct sensor_frame_timing {
  uint32_t pixel_rate[4]; /* pixels per second */
  uint32_t row_time_ns;
  uint32_t line_length;
  uint32_t frame_length;
  uint16_t fps; /* 0xffff for still modes */
  uint16_t ss_factor;
  sensor_mode_info info;
} sensor_frame_timing;

typedef struct sensor_ss_info {
  uint32_t a; /* 0x10000 */
  uint32_t b; /* 2 */
  uint8_t reserved[24];
} sensor_ss_info;

typedef struct sensor_window_list {
  uint32_t reserved[4];
  uint32_t readout[4];
  uint32_t flag_a[4];
  uint32_t flag_b[4];
  uint32_t bit_depth[4];
  uint32_t format[4];
  sensor_geometry geometry[4];
} sensor_window_list;

typedef struct sensor_ops {
  int (*get_agc_info)(sensor_agc_info* out);
  int (*set_agc)(uint32_t index);
  int (*get_op2)(uint32_t* out);
  int (*set_shutter)(uint32_t context, uint32_t index);
  int (*get_shutter_info)(sensor_shutter_info* out);
  int (*get_info5)(uint32_t index, sensor_shutter_entry* out);
  int (*get_shutter)(uint16_t* out);
  int (*get_name)(sensor_name_info* out);
  int (*get_status)(sensor_status* out);
  int (*get_still_info)(uint8_t* out13);
  int (*get_mode_info)(uint32_t mode, sensor_mode_info* out);
  int (*init)(uint32_t mode);
  int (*select_still_config)(uint32_t index);
  int (*select_cal_config)(int32_t index);
  int (*get_cur_geometry)(void* out);
  int (*get_cal_geometry)(void* out);
  int (*get_geometry)(uint32_t cal_index, void* out);
  int (*get_frame_timing)(sensor_frame_timing* out);
  int (*get_ss_info)(sensor_ss_info* out);
  int (*set_window)(uint32_t mode, uint32_t window);
  int (*get_windows)(uint32_t mode, sensor_window_list* out);
  int (*apply_hrzoom)(uint32_t window);
  int (*set_hrzoom_vin)(uint32_t window);
  int (*get_op23)(void);
  int (*get_op24)(void);
  int (*cmd)(uint32_t code, uintptr_t arg1, uintptr_t arg2);
} SENSOR_OPS;

/* Copies all 26 slots into the active table: 0, or -1 for a NULL table
 * (the active table is kept). */
int sensor_register(const SENSOR_OPS* ops);
/* Empties the active table; 0. */
int sensor_clear(void);
const SENSOR_OPS* sensor_get_ops(void);

/* Dispatchers: the active slot's result, or -1 while the slot is empty. */
int sensor_get_agc_info(sensor_agc_info* out);
int sensor_set_agc(uint32_t index);
int sensor_get_op2(uint32_t* out);
int sensor_set_shutter(uint32_t context, uint32_t index);
int sensor_get_shutter_info(sensor_shutter_info* out);
int sensor_get_info5(uint32_t index, sensor_shutter_entry* out);
int sensor_get_shutter(uint16_t* out);
/* Slot 6 as the stabiliser reads it: the first u16 of its record is the
 * sensor status word (the current exposure index). */
int sensor_get_info6(uint16_t* out);
int sensor_get_name(sensor_name_info* out);
int sensor_get_status(sensor_status* out);
int sensor_get_still_info(uint8_t* out13);
int sensor_get_mode_info(uint32_t mode, sensor_mode_info* out);
int sensor_init(uint32_t mode);
int sensor_select_still_config(uint32_t index);
int sensor_select_cal_config(int32_t index);
int sensor_get_cur_geometry(void* out);
int sensor_get_cal_geometry(void* out);
int sensor_get_geometry(uint32_t cal_index, void* out);
int sensor_get_frame_timing(sensor_frame_timing* out);
int sensor_get_ss_info(sensor_ss_info* out);
int sensor_set_window(uint32_t mode, uint32_t window);
int sensor_get_windows(uint32_t mode, sensor_window_list* out);
int sensor_apply_hrzoom(uint32_t window);
int sensor_set_hrzoom_vin(uint32_t window);
int sensor_get_op23(void);
int sensor_get_op24(void);
/* Standby of the sensor: on (non-zero) puts it into software standby (slot
 * 24), 0 takes it back into operation (driver command 0x00020005). The
 * driver's result, or -1 while the slot is empty. */
int sensor_set_standby(uint32_t on);
int sensor_cmd(uint32_t code, uintptr_t arg1, uintptr_t arg2);

/* Writes a geometry record byte by byte (little-endian words). */
void sensor_geometry_store(void* out, const sensor_geometry* g);

/* Peripheral start-up step: the OV5653 driver's tables and registration
 * (sensor_ov5653_init) and the "sensor" test command. */
int sensor_driver_init(void);

#ifdef __cplusplus
}
#endif
