/*
 * The calibration manager: the factory calibration data in 15 sites (lens
 * map and AF data, gyro, mechanical shutter, iris, vignette, warp, FPN,
 * sensor, white balance, ISO, black level, lens tilt, flash, audio) and the
 * STATUS site of per-site status records. Each site owns a RAM buffer of its
 * size, mirrored as the object of its id in NVD store 1 ("nvd-calib"). At
 * every start the sites are loaded in three groups: a stored object of
 * another size (or none) is replaced by a zero-filled one, the version is
 * checked (a mismatch is only logged) and the site's load hook hands the data
 * to its consumer.
 *
 * Contexts: task context (the application task and its handler task); the
 * manager has no lock of its own, the NVD serialises the store.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct cal_site CAL_SITE;
struct cal_site {
  uint32_t enable;  /* 0: skipped by calib_load_site */
  uint32_t id;      /* 0..14: slot, status record and NVD object id */
  uint32_t size;    /* buffer and object size in bytes */
  uint32_t version; /* the data format's BCD date */
  char name[16];
  uint8_t* buffer;
  int (*load)(CAL_SITE* site);
  int (*version_check)(CAL_SITE* site, void* status);
  int (*calibrate)(int argc, char** argv, char* text, void* status, CAL_SITE* site);
};

enum {
  CAL_SITE_SLOTS = 32,
  CAL_SITE_COUNT = 15,
  CAL_NVD_STORE = 1,
  CAL_STATUS_BYTES = 128,
  CAL_STATUS_OPERATIONS = 8,
};
#define CAL_STATUS_OK 0x55ff55ffu

/* Site ids. */
enum {
  CAL_SITE_STATUS = 0,
  CAL_SITE_AF = 1,
  CAL_SITE_GYRO = 2,
  CAL_SITE_MSHUTTER = 3,
  CAL_SITE_IRIS = 4,
  CAL_SITE_VIGNETTE = 5,
  CAL_SITE_WARP = 6,
  CAL_SITE_FPN = 7,
  CAL_SITE_SENSOR = 8,
  CAL_SITE_WB = 9,
  CAL_SITE_ISO = 10,
  CAL_SITE_BLC = 11,
  CAL_SITE_LENSTILT = 12,
  CAL_SITE_FLASH = 13,
  CAL_SITE_AUDIO = 14,
};

/* A site's status record (128 bytes, packed little-endian words read and
 * written byte-wise): 0 version, 4 status, 8 operation[8], 40 text[88]. */
typedef struct cal_status {
  uint8_t bytes[CAL_STATUS_BYTES];
} CAL_STATUS;

/* The initialised table of the 15 sites and the RAM table of 32 slots. */
extern const CAL_SITE cal_site_table[CAL_SITE_COUNT];
extern CAL_SITE cal_sites[CAL_SITE_SLOTS];

/* Every function takes a site id 0..31 and returns 0, or -1 on failure. */
CAL_SITE* calib_get_site(uint32_t id);     /* NULL above 31 */
CAL_STATUS* calib_get_status(uint32_t id); /* NULL above 31 */
int calib_clear_status(uint32_t id);
int calib_load_site(uint32_t id);
int calib_read_site(uint32_t id);
int calib_save_site(uint32_t id);
int calib_save_status_site(void);
int calib_reset_site(uint32_t id);
/* Phase 0: the site table into the slots, then the first group; phase 1:
 * the second group. */
int calib_init_sites(uint32_t phase);
/* Copies the table's descriptor of the id into its slot (-1: no such site). */
int calib_install_site(uint32_t id);
/* The start-up groups: sites 1, 0, 4, 8, 12; then 5, 9, 11. */
int calib_load_first_sites(void);
int calib_load_second_sites(void);
/* Ids 0..31 in order. */
int calib_load_all_sites(void);
/* Sites 2, 10, 13, 6, 7, 3 (the caller logs "DemoApp load calib done"
 * with its elapsed time). */
int calib_load_late_sites(void);
/* Logs a version mismatch between the site and its status record; 0. */
int calib_site_check_version(CAL_SITE* site, void* status);

/* The status record's words (byte-wise little-endian). */
uint32_t calib_status_word(const CAL_STATUS* s, uint32_t offset);
void calib_status_set_word(CAL_STATUS* s, uint32_t offset, uint32_t value);

/* The hooks a higher layer gives a site: its load and calibrate hooks
 * (NULL: the table's own stays). The start-up hands the manager one table
 * of them before the first load; calib_install_site lays a site's entry
 * over the descriptor it copies. The table must live as long as the
 * firmware (it is kept, not copied). */
typedef struct cal_site_hooks {
  uint32_t id;
  int (*load)(CAL_SITE* site);
  int (*calibrate)(int argc, char** argv, char* text, void* status, CAL_SITE* site);
} CAL_SITE_HOOKS;
/* Keeps the table (NULL or a count of 0: none); 0. Task context, before
 * calib_init_sites (0). */
int calib_set_site_hooks(const CAL_SITE_HOOKS* hooks, uint32_t count);

/* Back to power-on: empty slots, zero buffers, no hooks (tests). */
void calib_sites_reset(void);

#ifdef __cplusplus
}
#endif
