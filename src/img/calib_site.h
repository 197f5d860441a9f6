/*
 * A calibration site descriptor of the calibration manager: the site's
 * buffer and the hooks that hand it on and calibrate it.
 *
 * Only the descriptor that the site loaders take is here; the manager's
 * site table, its status records and the load and calibrate walks are not
 * there yet.
 */
#ifndef VIREO_IMG_CALIB_SITE_H
#define VIREO_IMG_CALIB_SITE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct cal_site CAL_SITE;
struct cal_site {
  uint32_t enable;
  uint32_t id;
  uint32_t size;
  uint32_t version;
  char name[16];
  uint8_t* buffer;
  int (*load)(CAL_SITE* site);
  int (*version_check)(CAL_SITE* site, void* status);
  int (*calibrate)(int argc, char** argv, char* text, void* status, CAL_SITE* site);
};

#ifdef __cplusplus
}
#endif

#endif /* VIREO_IMG_CALIB_SITE_H */
