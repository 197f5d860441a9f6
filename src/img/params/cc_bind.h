/*
 * The colour-correction table binding of the start-up: the address of each
 * of the fifteen 3D colour-correction tables (three areas of five: video,
 * still, high ISO; img_cc3d_table) written into the colour-correction slots
 * of the video and still adjustment records by each record's type byte, the
 * two table pointers of the "img_default" block, and the colour-correction
 * set of every scene mode into the scene-mode table the table loader reads
 * (img_load_cc3d_by_scene). It allocates nothing, reads no file and touches
 * no hardware.
 *
 * Record layout bound (an adjustment record's colour block, at byte 4 of
 * the record, as the adjust layer reads it, adj_param.h): u8 type at 0 (0
 * selects the video area, 1 the still area, 3 the high-ISO area, any other
 * none), u8 mode at 1, u8 point count at 2, then five packed slots of 34
 * bytes from 3; slot j's table address is the u32 (little-endian, bus
 * address, unaligned) at byte 4 of its entry, behind the entry's two u16
 * white-balance gains. The video records are the four of "adj_video_0" and
 * the four of "adj_video_1", taken alternately; the still records the
 * second, third and fourth of "adj_still_default" (fast, low ISO, high
 * ISO). The "img_default" block's two pointers are its video and still
 * colour-correction defaults (u32 bus addresses at 1296 and 1300).
 *
 * Contexts: task context, once at start-up before the first table is
 * loaded.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  CC_BIND_COLOUR_BLOCK = 4, /* the colour block in an adjustment record */
  CC_BIND_SLOTS_AT = 3,     /* the first slot in the block */
  CC_BIND_SLOT_BYTES = 34,
  CC_BIND_SLOT_ADDRESS = 4, /* the table address in a slot */
  CC_BIND_SLOTS = 5,
  CC_BIND_IMG_VIDEO_DEFAULT = 1296,
  CC_BIND_IMG_STILL_DEFAULT = 1300,
};

/* Binds every slot, then fills the scene-mode table; 0. */
int cc_table_bind(void);
/* The slots alone: the "img_default" pointers (table 1 of the video and of
 * the still area), the eight video records, then by slot the three still
 * records; a type byte that selects no area prints "unknown type" and binds
 * address 0 to that slot. 0. */
int cc_table_bind_slots(void);
/* The scene-mode table alone: word i = the colour-correction set (byte 0)
 * of scene-mode record i of "aaa_default", for the 25 scene modes. 0. */
int cc_scene_table_fill(void);

#ifdef __cplusplus
}
#endif
