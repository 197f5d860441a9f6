/*
 * Fixed-pattern-noise correction on the image pipeline's side: the FPN
 * buffer module (map buffers, packing of bad-pixel masks, conversion of an
 * FPN set's records into the map the DSP reads, the five active maps and
 * the reload callback), reached through MW_IA_FPN_CMD (operation, record),
 * and the FPN core that builds the 16-byte FPN command of a pipe from the
 * active map of the sensor's binning.
 *
 * Map buffer: 256 bytes of header (little-endian words: 0 allocation mark,
 * 4 content mark, 8 map size, 12 map type 1 one bit / 2 four bits a pixel,
 * 16 FPN mode, 20 the mode's 24-byte sensor geometry, 44/48/52 the records
 * used) right before the map; callers hold the map's address.
 *
 * Contexts: task context. The module has no lock: the calibration side
 * serialises conversions with its own mutex.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  FPN_IA_MODES = 5,
  FPN_MAP_HEADER = 256,
  FPN_MAP_ONE_BIT = 1,
  FPN_MAP_FOUR_BITS = 2,
  FPN_ROW_BUFFER = 1024, /* one unpacked row: at most 8,192 pixels */
  FPN_CMD_BYTES = 16,
};
#define FPN_ALLOC_MARK 0x20091001u
#define FPN_DATA_MARK 0x20091002u
#define FPN_BADPIXEL_MARK 0xff55ff55u
#define FPN_BADCOLUMN_MARK 0x55ff55ffu
#define FPN_COMPLEX_MARK 0x11223344u

/* MW_IA_FPN_CMD operations and their records. */
enum {
  FPN_OP_MAP_SIZE = 0,
  FPN_OP_ALLOC = 1,
  FPN_OP_COMPRESS = 2,
  FPN_OP_DECOMPRESS = 3,
  FPN_OP_HW_CONV = 4,
  FPN_OP_SET_CALLBACK = 5,
  FPN_OP_CALLBACK = 6,
  FPN_OP_SET_MAPS = 7,
  FPN_OP_SEND = 8,
  FPN_OP_DEBUG = 9,
  FPN_OP_MODE_TABLE = 10,
};
typedef struct fpn_size_rec {
  uint32_t mode;     /* 0..4 */
  uint32_t four_bit; /* 1: four bits a pixel */
  uint32_t* size;
} fpn_size_rec;
typedef struct fpn_alloc_rec {
  uint8_t** map;
  uint32_t size;
} fpn_alloc_rec;
/* Op 2 (limit: 0 none; out may be NULL) and op 3 (limit: the capacity;
 * out required). */
typedef struct fpn_pack_rec {
  const uint8_t* in;
  uint32_t in_bytes;
  uint8_t* out;
  uint32_t limit;
  uint32_t* out_size;
  uint32_t* bad;
} fpn_pack_rec;
typedef struct fpn_conv_rec {
  uint8_t* map;
  const uint8_t* badpixel;
  const uint8_t* badcolumn; /* or NULL */
  const uint8_t* complex;   /* or NULL */
} fpn_conv_rec;
typedef int (*fpn_reload_fn)(uint32_t arg);
typedef struct fpn_callback_rec {
  fpn_reload_fn fn;
} fpn_callback_rec;
typedef struct fpn_maps_rec {
  uint8_t* map[FPN_IA_MODES];
} fpn_maps_rec;
/* One mode-table entry: binning code, FPN mode, calibration sensor mode. */
typedef struct fpn_mode_entry {
  uint32_t binning, mode, sensor_mode;
} fpn_mode_entry;

/* MW_IA_FPN_CMD's entry (the manager's peer command). */
int img_fpn_cmd(uintptr_t op, uintptr_t rec);

int _img_fpn_buffer_allocate_wrapper(uint8_t** map, uint32_t size);
int img_fpn_map_compress(const uint8_t* mask, uint32_t bytes, uint8_t* out, uint32_t limit, uint32_t* packed,
                         uint32_t* bad);
int img_fpn_map_decompress(const uint8_t* packed, uint32_t bytes, uint8_t* out, uint32_t capacity, uint32_t* unpacked,
                           uint32_t* bad);
int img_fpn_hw_conv(uint8_t* map, const uint8_t* badpixel, const uint8_t* badcolumn, const uint8_t* complex);
/* Map size of an FPN mode's geometry: 0, or -1 without the geometry. */
int img_fpn_map_size(uint32_t mode, uint32_t four_bit, uint32_t* size);
/* The module's debug flag (non-zero stored as 1); 0. */
int img_fpn_set_debug(uint32_t flag);
/* The module's active map of a mode (NULL when none). */
uint8_t* img_fpn_active_map(uint32_t mode);

/* ---- the FPN core ---- */
/* The 16-byte FPN command of a pipe (0 video, 1 still): enable (0 off, 2
 * four bits, 3 one bit), 0, u16 width, u16 height, u16 pitch, u32 map
 * address, u32 map size; 0. A window the calibration window does not hold
 * gives the video pipe FPN off; the still pipe gets a map of the window's
 * own (pitch round256(bits x width) / 8, kept for the next still) that
 * carries the calibrated marks where the calibration window lies in it,
 * off when memory pool 1 has no room for it. */
int img_fpn_core_cmd_generator(uint32_t pipe, uint8_t cmd[FPN_CMD_BYTES]);
/* The pipe's command (the manual one while the manual flag is set) to the
 * DSP filter layer; 0. */
int img_fpn_core_send(uint32_t pipe);
int img_fpn_core_set_manual(uint32_t flag);
int img_fpn_core_set_manual_cmd(uint32_t pipe, const uint8_t cmd[FPN_CMD_BYTES]);
int img_fpn_core_set_buffers(uint8_t* const maps[FPN_IA_MODES]);
int img_fpn_core_set_mode_table(const fpn_mode_entry table[FPN_IA_MODES]);
int img_fpn_core_set_debug(uint32_t flag);
int img_fpn_core_set_fallback(uint32_t flag);
/* Byte offset of the new window in a map of the calibration window (two
 * 24-byte sensor geometries) at `bits` bits a pixel. */
uint32_t img_fpn_core_window_offset(const void* cal_geo, const void* new_geo, uint32_t bits);

/* Back to power-on (tests): the module and the core, the core alone. */
void img_fpn_reset(void);
void img_fpn_core_reset(void);

#ifdef __cplusplus
}
#endif
