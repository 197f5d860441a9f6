/*
 * The image pipeline's debug entries of the image test command (`t is2`):
 * the filter switches, the IDSP section update and evaluation, and the
 * low- and high-ISO still verification (the register sets printed,
 * calculated and debugged).
 *
 * Contexts: task context (the debug shell's task); no lock, as the rest of
 * the filter layer.
 */
#pragma once

#include <stdint.h>

enum {
  IMG_FILTER_MASK_ALL = 0x1ffff, /* bits 0-16 */
  IMG_FILTER_BAD_PIXEL = 0x1,
  IMG_FILTER_LEAKAGE = 0x2,
  IMG_FILTER_CFA_NOISE = 0x4,
  IMG_FILTER_LOCAL_EXPOSURE = 0x8,
  IMG_FILTER_DEMOSAIC = 0x10,
  IMG_FILTER_CHROMA_SCALE = 0x400,
  IMG_FILTER_CHROMA_MEDIAN = 0x800,
  IMG_FILTER_FPN = 0x2000,
  IMG_FILTER_COLOR_CORRECTION = 0x4000,
  IMG_FILTER_AAA_STATS = 0x8000,
};

/* Switches the video pipeline's filters: each filter of the mask's bits
 * 0-16 whose command the layer has made is sent again, as made when its
 * bit is set, with its enable cleared when not (the made command is kept,
 * so the next setting of that filter brings it back as set). Filters the
 * layer never set up are left alone, as are the bits without a filter
 * command of their own (luma sharpening, black level, amplifier
 * linearisation, the 3A statistics, which img_dsp_enable_aaa_sc
 * switches, and those of other chips). -1 for a bit above 16 or outside
 * the DSP modes that take filter commands, nothing sent; else 0 or the
 * first send's negative result. */
int img_dsp_set_filter_mask(uint32_t mask);

/* One section of the DSP's IDSP configuration updated from a buffer: rec
 * is {u16 section id, u8 0xff, u8 0xff, u32 buffer bus address, u32 size},
 * the body of the DSP's IDSP configuration update; the buffer is cleaned
 * from the data cache before it is sent. -1 without a buffer or outside
 * DSP mode 0 and default collection; else the send's result. */
int img_idsp_update_section(const void* rec);
/* The DSP's IDSP evaluation: rec is the mode and eight parameters (nine
 * s32), sent as the DSP's debug parameter command. The send's result. */
int img_idsp_evaluate(const int32_t rec[9]);

/* Low-ISO still: the record and its DSP debug output printed and written
 * to the card; the record calculated from the current video filter state
 * (0); the record's debug mode. */
void img_lowiso_dump(void);
int img_lowiso_exec(void);
void img_lowiso_set_debug(uint8_t mode);
/* High-ISO still: the parameters printed and written to the card; the
 * tables calculated (-1 without the high-ISO colour file) and then the
 * filter state taken over with the caches cleaned (0); the debug step
 * ids (0). */
void img_highiso_dump(void);
int img_highiso_exec_prepare(void);
int img_highiso_exec(void);
int img_highiso_set_debug(uint32_t major, uint32_t minor);
