// The PictBridge component (module byte 0xc4): the application's print
// commands turned into calls of the PictBridge kit. It builds the job from
// the application's indexes and flags (taking the printer's default where
// the printer does not offer a value), adds the pictures and starts,
// aborts or continues the job; it answers the questions about the printer
// from what the class glue holds, and fills the list of pictures offered
// to the printer. Registered in the middleware registry under its cell at
// start-up; reached through QMV_pictbridge_cmd. The commands run in the
// caller's task.
#pragma once

#include <stdint.h>

#include "src/mwcore/mw_types.h"

#ifdef __cplusplus
extern "C" {
#endif

enum : uint32_t {
  PB_CMD_PRINT_IMAGE = 0xc4001001,
  PB_CMD_CLEAR_JOB = 0xc4001002,
  PB_CMD_ADD_IMAGE_INFO = 0xc4001003,
  PB_CMD_START_JOB = 0xc4001004,
  PB_CMD_PRINT_IMAGES = 0xc4001005,
  PB_CMD_PRINT_INDEX = 0xc4001006,
  PB_CMD_PRINT_DIRECTORY = 0xc4001007,
  PB_CMD_PRINT_DPOF = 0xc4001008,
  PB_CMD_ABORT_JOB = 0xc4001009,
  PB_CMD_CONTINUE_JOB = 0xc400100a,
  PB_CMD_GET_PAPER_TYPES = 0xc400100b,
  PB_CMD_GET_LAYOUTS = 0xc400100c,
  PB_CMD_GET_PRINTER_INFO = 0xc400100d,
  PB_CMD_GET_DEVICE_STATUS = 0xc400100e,
  PB_CMD_GET_LAST_ERROR = 0xc4001010,
  PB_CMD_GET_JOB_STATUS = 0xc4001011,
  PB_CMD_SET_DEVICE_INFO = 0xc4001012,
  PB_CMD_SET_DPS_IDENTITY = 0xc4001013,
  PB_CMD_SET_USB_DEVICE = 0xc4001014,
  PB_CMD_SET_DPS_IDENTITY_RECORD = 0xc4001015,
  PB_CMD_SET_PTP_STRINGS = 0xc4001016,
  PB_CMD_GET_IMAGE_COUNT = 0xc4001017,
  PB_CMD_ADD_IMAGE = 0xc4001018,
  PB_CMD_CLEAR_IMAGES = 0xc4001019,
  PB_CMD_ADD_IMAGE_DIR = 0xc400101a,
  PB_CMD_CLEAR_IMAGES2 = 0xc400101b,
  PB_CMD_SET_WIDE_PATHS = 0xc400101c,
  PB_CMD_SET_VENDOR_OPERATIONS = 0xc400101d,
  PB_CMD_SEND_PTP_RECORD = 0xc400101e,
  PB_CMD_SEND_PTP_EVENT = 0xc400101f,
  PB_CMD_SET_PTP_DEVICE_INFO = 0xc4001020,
};

#define PB_PAPER_SIZES 34u

/* A print request (0xc4001001, 0xc4001006, 0xc4001007); DPS bytes are the
 * second byte NN of the DPS code of their kind. */
typedef struct pb_job_request {
  const void* path; /* picture, or directory */
  uint32_t file_type;
  uint32_t copies;
  uint32_t crop_x, crop_y, crop_w, crop_h;
  uint32_t paper_size; /* index into the paper-size table */
  uint32_t paper_type;
  uint32_t fixed_size;
  const char* date;
  const char* file_name;
  uint32_t borderless;
  uint32_t layout;
  uint32_t quality;
  uint32_t optimise;
} pb_job_request_t;

typedef struct pb_image_info {
  const void* path;
  uint32_t file_type;
  uint32_t copies;
  uint32_t crop_x, crop_y, crop_w, crop_h;
  const char* date;
  const char* file_name;
} pb_image_info_t;

typedef struct pb_job_config {
  uint32_t paper_size, paper_type, fixed_size, layout, quality, optimise;
  uint32_t date, file_name, cropping; /* flags */
} pb_job_config_t;

typedef struct pb_print_images_t {
  const pb_image_info_t* images;
  uint32_t count;
  const pb_job_config_t* config;
} pb_print_images_t;

typedef struct pb_bitmap_req_t {
  uint32_t paper_size;
  uint32_t* bitmap; /* 2 words (paper types) or 8 (layouts) */
} pb_bitmap_req_t;

typedef struct pb_usb_device_t {
  uint16_t product_id, vendor_id, release;
  const char* manufacturer;
  const char* product;
  const char* serial;
} pb_usb_device_t;

/* A PTP record (0xc400101e, 0xc400101f): a code, two words, the count
 * and the values. For a vendor operation's answer the code is the
 * operation, the first word the response code and the values its
 * parameters (at most five); for an event the two words are not used and
 * the values are its parameters (at most three). */
#define PB_PTP_VALUES 5u
typedef struct pb_ptp_record_t {
  uint16_t code;
  uint32_t first, second;
  uint16_t count;
  uint32_t values[PB_PTP_VALUES];
} pb_ptp_record_t;

extern const MW_MODULE pb_module;
int pb_cmd(uint32_t code, mw_arg handle, mw_arg arg);
/* The DPS paper-size byte of a table index (0 beyond the table). */
uint8_t pb_paper_size_code(uint32_t index);
void pb_component_reset(void);

#ifdef __cplusplus
}
#endif
