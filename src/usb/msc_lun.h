// Mass-storage logical units: one record per drive of the mount table (14),
// the list of drives exposed as LUNs in order, and the operations the USB
// device kit's mass-storage class calls for each unit (medium, capacity,
// block reads and writes, START STOP UNIT, command begin and end). Storage
// is reached only through the six storage operations the mount table
// installs. Also the per-drive INQUIRY texts.
//
// The unit operations run in the kit's mass-storage task; the set-up
// operations while the class is stopped.
#pragma once

#include <stdint.h>

#include "kit/usb/include/usb_kit_port.h"

#define MSC_DRIVES 14u

#ifdef __cplusplus
extern "C" {
#endif

struct scardmgr_status;

typedef struct msc_storage_ops {
  int (*read)(uint32_t drive, uint8_t* buf, uint32_t first, uint32_t count);
  int (*write)(uint32_t drive, const uint8_t* buf, uint32_t first, uint32_t count);
  int (*status)(uint32_t drive, struct scardmgr_status* st);
  int (*ready)(uint32_t drive);
  int (*lock)(uint32_t drive);
  int (*unlock)(uint32_t drive);
} msc_storage_ops;

struct msc_lun {
  char name[64];
  uint8_t drive_letter;
  uint8_t lun;
  const char* inquiry[4]; /* vendor, product, revision, vendor-specific */
  uint32_t cmd_state;     /* bit 31 running; bit 0 READ(10), 1 WRITE(10), 2 VERIFY(10) */
  uint64_t cmd_time;
  uint8_t cdrom, removable, wp;
  uint32_t blocks, block_size;
  uint32_t media;
  uint32_t medium_type;
};

void msc_lun_init(const msc_storage_ops* ops);
void msc_lun_reset_state(void);
int msc_lun_set_name(uint32_t drive, uint8_t letter, const char* name);
int msc_lun_set_inquiry(uint32_t drive, const char* vendor, const char* product, const char* revision,
                        const char* vendor_specific);
int msc_lun_set_flags(uint32_t drive, uint8_t removable, uint8_t wp);
int msc_lun_set_cdrom(uint32_t drive, uint8_t cdrom);
int msc_lun_set_wp(uint32_t drive, uint8_t wp);
int msc_lun_add(uint32_t drive);
int msc_lun_remove_last(uint32_t drive);
int msc_lun_get_cmd_state(uint32_t drive, uint32_t* out);
int msc_lun_get_cmd_time(uint32_t drive, uint8_t out[8]);
struct msc_lun* msc_lun_record(uint32_t lun);

int msc_get_inquiry(uint32_t drive, const char* const** out);
int msc_set_inquiry(uint32_t drive, const char* vendor, const char* product, const char* revision,
                    const char* vendor_specific);
const char* const (*msc_get_inquiry_table(void))[4];

#ifdef __cplusplus
}
#endif
