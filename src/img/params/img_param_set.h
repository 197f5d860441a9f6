/*
 * The camera's compiled-in image parameters as named blocks (the parameter
 * list), the two VIN tables that choose the video image-adjust block of a
 * VIN mode, and the colour-correction files of the resource drive: the
 * register file and the three sets of five 3D colour tables that the
 * image-adjust blocks point into.
 *
 * Contexts: task context (start-up, VIN changes, scene changes); one
 * caller at a time.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Types of the parameter list. */
enum {
  APP_PARAM_IMG = 0,
  APP_PARAM_ADJ_VIDEO = 1,
  APP_PARAM_ADJ_STILL = 2,
  APP_PARAM_AAA = 3,
};

/* One entry of the parameter list; the list ends with size -1. */
typedef struct app_param_entry {
  const char* name;
  uint32_t type;
  void* data;
  int32_t size;
} app_param_entry;

/* *out is cleared first; the first entry with that name decides: the same
 * type gives it (0), another type logs "app_param_get: type mismatch" (-1);
 * an unknown name gives -1 without a log line. */
int app_param_get(const char* name, uint32_t type, const app_param_entry** out);
/* The name the selected VIN table gives a VIN mode (0); not found: "cannot
 * find param by vin:%d", -1 with *out NULL. */
int app_param_get_name_by_vin(int32_t vin_mode, const char** out);
/* The video image-adjust entry of a VIN mode ("vin:%d name:%s" logged). */
int app_param_find_by_vin(int32_t vin_mode, const app_param_entry** out);
/* Selects VIN table index (the colour base; callers pass 0 or 1). 0. */
int app_param_select_set(uint32_t index);
uint32_t app_param_selected_set(void);

/* Colour-correction files. */
enum {
  IMG_CC3D_SETS = 3, /* video, still, high-ISO */
  IMG_CC3D_TABLES = 5,
  IMG_CC3D_SIZE = 17536,
  IMG_CC_REG_FILE_SIZE = 18752,
  IMG_CC_SCENES = 25,
  IMG_CC_SLOT = 25, /* card-manager slot of the resource drive */
};
enum { IMG_CC3D_VIDEO = 0, IMG_CC3D_STILL = 1, IMG_CC3D_HIGH_ISO = 2 };

/* Start-up: the default parameter blocks' version words, the 3D table
 * buffers (DRAM) and the scene map from byte 0 of each scene entry of the
 * default 3A parameters. 0, or -1 when the buffers cannot be had. */
int img_cc3d_init(void);
/* Table i of a set (DRAM); NULL before img_cc3d_init. */
uint8_t* img_cc3d_table(unsigned set, unsigned index);
/* The scene-mode table the table loader reads: 25 words, the colour set
 * of each scene mode (cc_scene_table_fill writes it). */
uint32_t* img_cc3d_scene_map(void);
/* The colour set of a scene mode (scene map); -1 for 25 or more. */
int img_cc3d_scene_set(uint32_t scene);

/* Loads the register file into the sensor-image manager's register buffer
 * and hands it over (SENSOR_IMG_CMD 0xb6001106): its result, or -1. */
int img_load_cc_reg_file(void);
/* Loads the 3D tables of a scene's colour set: high_iso 0 the video and
 * still sets, else the high-ISO set. A table changes only when its whole
 * file was read and its header checks; 0 when at least one did, else -1. */
int img_load_cc3d_by_scene(uint32_t scene, uint32_t high_iso);

/* Back to power-on (tests): table index 1, the buffers forgotten. */
void img_param_set_reset(void);

#ifdef __cplusplus
}
#endif
