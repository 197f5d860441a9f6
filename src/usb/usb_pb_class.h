// The PictBridge class (class 4): the class record's start and terminate
// handlers, which start and end the PictBridge kit's service; the ten
// callbacks the kit raises, which keep what the printer reported and post
// one application message each (0xe7000100-0xe7000107); and the queries
// through which the PictBridge component hands that data to the
// application.
//
// The start and terminate handlers run in the USB class manager's task,
// the callbacks in the kit's tasks, the queries in the caller's task.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Application messages. */
#define PB_MSG_CONNECTED 0xe7000100u
#define PB_MSG_DISCONNECTED 0xe7000101u
#define PB_MSG_PRINTABLE 0xe7000102u
#define PB_MSG_PRINT_END 0xe7000103u
#define PB_MSG_ERROR 0xe7000104u
#define PB_MSG_JOB_STATUS 0xe7000105u
#define PB_MSG_RESET_DONE 0xe7000106u
#define PB_MSG_DEVICE_STATUS 0xe7000107u

/* Event bits of pb_status_bits. */
#define PB_BIT_PRINTABLE 0u
#define PB_BIT_DEVICE_STATUS 1u
#define PB_BIT_JOB_STATUS 2u

int pb_class_start(void);
int pb_class_terminate(void);
/* 1 between the start and the terminate handler. */
uint8_t pb_class_started(void);

/* Twelve words: vendor, version and product texts (pointers as words on
 * the device; here the record's own pointer fields), the quality bitmap,
 * the 64-bit paper-size bitmap by paper-size table position, the file
 * type, file-name print, date print, image optimise, fixed size and
 * cropping bitmaps. */
typedef struct pb_printer_info_t {
  const char* vendor;
  const char* version;
  const char* product;
  uint32_t quality;
  uint32_t paper_size[2];
  uint32_t file_type;
  uint32_t file_name_print;
  uint32_t date_print;
  uint32_t image_optimise;
  uint32_t fixed_size;
  uint32_t cropping;
} pb_printer_info_t;

int pb_get_printer_info(pb_printer_info_t* out);
/* Service status, error status, reason and reason detail bytes. */
int pb_get_device_status(uint32_t out[4]);
/* Pages printed, pages in all, images printed. */
int pb_get_job_status(uint32_t out[3]);
int pb_get_last_error(int32_t* out);
/* 1 when the event bit is set. */
int pb_status_bit(uint32_t bit);
/* The paper-size code's position in the paper-size table (0-33), -1 for
 * any other code. */
int pb_paper_size_index(uint32_t code);

/* The log name of a DPS value 0xKKNN0000 of the kinds file type to
 * layout (paper sizes by table position, layouts 1-250 as "%dUP"); a
 * value without a name is given as its eight hex digits in one shared
 * text, valid until the next call. */
const char* pb_dps_value_name(uint32_t code);

/* The trace switches (bit 0x20 "[USB PB]", 0x10000 "[PD CB]", 0x80 the
 * port's "[SIC]"). */
void pb_set_debug_mask(uint32_t mask);

#ifdef __cplusplus
}
#endif
