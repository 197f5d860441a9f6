/*
 * Imgtune, the tuning text file of the image pipeline: every line sets one
 * PARAM of one REG ("cfa_noise_filter.iso_thresh_k0_red 120"). A REG's
 * field locator tells where each of its PARAMs lives in the REG's value
 * record and hands that address to imgtune_convert_param, which reads the
 * PARAM's text into it (load) or writes its value into the text (save).
 *
 * Only the PARAM descriptor, the load/save mode and the value conversion of
 * single values that the field locators need are here; the REG registry,
 * the line parser, the whole-file load and save and the system REG are not
 * there yet. The field locators of the "aaa_function" and "ae_info" REGs
 * are in imgtune_fields.
 *
 * Contexts: task context (the calibration shell); one load or save at a
 * time.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Value types of a PARAM. */
enum {
  IMGTUNE_STRING = 0,
  IMGTUNE_U8 = 1,
  IMGTUNE_S8 = 2,
  IMGTUNE_U16 = 3,
  IMGTUNE_S16 = 4,
  IMGTUNE_U32 = 5,
  IMGTUNE_S32 = 6,
};

typedef struct imgtune_param {
  uint32_t index;
  char name[64];
  uint32_t type;
  uint32_t count;
  char* text; /* load: the value text of the line; save: the end of the line built */
} IMGTUNE_PARAM;

/* 1 while a file is loaded, 0 while one is saved. */
extern uint32_t imgtune_mode;

/* Load: the PARAM's decimal text into the value at addr (of the PARAM's
 * type); save: the value at addr as decimal text at param->text, which
 * then points past it. 0, or -1 for a type or text it cannot convert. */
int imgtune_convert_param(IMGTUNE_PARAM* param, void* addr);

/* Field locators: call imgtune_convert_param once with the PARAM's field
 * in the REG's storage and return 0. "aaa_function": bytes ae_op, awb_op,
 * af_op, adj_op at 0-3. "ae_info": agc_index at 4, shutter_index at 0,
 * iris_index at 8, dgain at 12 (words). An index above 3 is refused (-1,
 * nothing converted). */
int imgtune_aaa_function_field(uint32_t index, IMGTUNE_PARAM* param, void* storage);
int imgtune_ae_info_field(uint32_t index, IMGTUNE_PARAM* param, void* storage);

#ifdef __cplusplus
}
#endif
