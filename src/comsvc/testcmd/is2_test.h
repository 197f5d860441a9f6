// The image-pipeline test command `t is2`: reads and changes, one block at
// a time, the settings the sensor-image component keeps (black level, WB
// gains, RGB-to-YUV, colour correction, tone curve, bad-pixel and FPN
// correction, leakage and CFA noise filters, local exposure, chroma scale
// and median, sharpening, MCTF, chroma noise), sets up, shows and dumps the
// 3A statistics, dumps, updates and evaluates the IDSP sections, switches
// the DSP's command logging and the pipeline's filters, runs the low- and
// high-ISO verification functions, sets a digital zoom ratio and hands
// warp tables from files to the warp engine.
//
// The image pipeline sits above the shell's services: the sensor-image
// component hands over its command entry and the few pipeline functions
// the options call (is2_test_set_ops) when it registers "is2" at its
// start-up. Without them every option that needs one answers -1.
//
// Contexts: the debug shell's task.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct is2_test_ops {
  /* The sensor-image component's command entry (QMV_sensor_img_cmd). */
  int (*cmd)(uint32_t code, uintptr_t p1, uintptr_t p2);
  /* Default black-level correction with the amounts -512 x 3. */
  int (*def_blc)(uint32_t enable);
  /* The art effect's strength. */
  int (*art_strength)(uint32_t strength);
  /* The video MCTF from its 21-byte record. */
  int (*video_mctf)(const uint8_t rec[21]);
  /* The latest RGB (2048 bytes) and CFA (12416 bytes) statistics blocks
   * copied into the two buffers. */
  int (*aaa_stat_setup)(void* rgb, void* cfa);
  /* Low ISO: dump, run the preparation, set the debug mode. */
  void (*lowiso_dump)(void);
  int (*lowiso_exec)(void);
  void (*lowiso_debug)(uint8_t mode);
  /* High ISO: dump, run the preparation, take over the filter state, set
   * the debug step ids. */
  void (*highiso_dump)(void);
  int (*highiso_prepare)(void);
  int (*highiso_exec)(void);
  int (*highiso_debug)(uint32_t major, uint32_t minor);
  /* The DSP's 3A statistics on or off (three switches alike). */
  int (*enable_aaa_sc)(uint32_t a, uint32_t b, uint32_t c);
  /* The pipeline's filter-enable mask (bits 0 to 16). */
  int (*set_filter_mask)(uint32_t mask);
  /* One IDSP section from a buffer: {u16 section id, u8 0xff, u8 0xff,
   * u32 buffer bus address, u32 size}. */
  int (*idsp_update_section)(const void* rec);
  /* The IDSP evaluation: mode and eight parameters. */
  int (*idsp_evaluate)(const int32_t rec[9]);
} is2_test_ops;

/* Installs the pipeline's operations (NULL: none). */
void is2_test_set_ops(const is2_test_ops* ops);

/* The handler registered as "is2": (shell context, argc, argv). */
int test_is2(void* ctx, int argc, char** argv);

/* The next number of text from *pos on (tokens end at ',', blank, tab or
 * newline; 255 characters at most): "0x..." or "...h" hexadecimal, else
 * decimal; 0xffffffff for no token. *pos moves past the token and its
 * delimiter. A character that is no digit logs "%c is not a dec or hex
 * number " and counts as its code minus '0'. */
uint32_t parse_dec_hex_number(const char* text, uint32_t* pos);

/* Back to power-on (tests): the command's state and its FPN test map
 * forgotten. */
void is2_test_reset(void);

#ifdef __cplusplus
}
#endif
