/*
 * The conversions that turn the DSP's AAA statistics into the per-tile
 * tables the 3A algorithms read: AE tile luma with a 256-bin luma
 * histogram, AWB tile gains or averages, and the histogram read-outs.
 *
 * The sources are the newest statistics copies of the image-DSP filter
 * layer (img_aaa_stat_setup): the primary buffer is the CFA copy (AWB tiles
 * at 128, AE tiles at 10368, focus at 10944, histograms at 11184), the
 * secondary buffer the RGB copy (focus at 128, AE tile luma at 368,
 * histograms of luma, R, G, B at 560, 816, 1072, 1328). Header fields: AWB
 * tile width and height at 4 and 6, AWB shift 12, AE tile width and height
 * at 22 and 24, the AE shift at 26 (secondary) and 28 (primary), counts as
 * bytes at 46-49: AWB columns, rows, AE columns, rows.
 *
 * A tile's mean is (sum << shift) / valid pixels; the common case (no
 * pixel out of range) multiplies by the cached reciprocal 2^24 / n instead
 * of dividing. No conversion divides by a zero sum or count: a tile
 * without valid pixels, or a gains tile with a zero colour sum, is all
 * zero.
 *
 * Runs in the Image Algo Task, once per statistics frame.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  AAA_AE_TILES_MAX = 96,
  AAA_AWB_TILES_MAX = 1024,
  AAA_LUMA_MAX = 16383,
  AAA_AWB_LUMA_MAX = 63,
};

/* The converted tables (the AAA state's statistics part). */
typedef struct aaa_stat_tables {
  uint16_t ae_cols, ae_rows;
  uint16_t ae_luma[AAA_AE_TILES_MAX]; /* 0..16383 */
  uint16_t ae_hist[256];              /* bins of luma >> 6 */
  uint16_t awb_cols, awb_rows;
  uint16_t awb[AAA_AWB_TILES_MAX][4]; /* R, G, B, luma 0..63 */
  /* The cached tile pixel counts and their reciprocals 2^24 / n. */
  uint32_t ae_n[2], ae_recip[2]; /* primary, secondary */
  uint32_t awb_n, awb_recip;
} aaa_stat_tables;

extern aaa_stat_tables aaa_stat;

/* The statistics copies the conversions read (NULL: the filter layer's
 * newest copies). For tests and the still path. */
void aaa_stat_set_sources(const void* primary, const void* secondary);

/* 1 while the DSP collects statistics (the filter layer's set-up is on). */
int aaa_stat_collecting(void);

/* AE tile luma from the primary (source 0) or secondary (other) buffer.
 * Primary: with over-range pixels, luma = (sum << shift) / (n - e) (0 when
 * no pixel is valid), else ((sum << shift) x reciprocal) >> 24; then scaled
 * by the gain and the global gain words (1024 = x1). Secondary: ((luma <<
 * shift) x reciprocal) >> 24. Limited to 16383; each tile counts in bin
 * luma >> 6. 0, or -1 without statistics or with a tile size of 0. */
int img_ae_stat_convert(uint32_t source);

/* AWB tiles of the primary buffer. kind 0: gains (R = (G sum << 10) / R
 * sum, G = 1024, B = (G sum << 10) / B sum; a zero R, G or B sum gives an
 * all-zero tile); other kinds: the normalised R, G, B averages. The tile
 * luma is the normalised G scaled by the two gain words, >> 8, limited to
 * 63. A tile without valid pixels is all zero. 0, or -1 without
 * statistics or with a tile size of 0. */
int img_awb_stat_convert(uint32_t kind);

/* Histogram read-outs of the secondary buffer: {u8 bin width (1-64), u8 bin
 * count (written), the output}; the bin count is 64 / width
 * (1..64); output bin j sums the width source bins from j x width. The RGB
 * variant writes R, G and B into its three outputs. 0, or -1 without
 * statistics or request. */
typedef struct img_hist_req {
  uint8_t width;
  uint8_t count;
  uint8_t pad[2];
  uint32_t* out;
} img_hist_req;
typedef struct img_rgb_hist_req {
  uint8_t width;
  uint8_t count;
  uint8_t pad[6];
  uint32_t* out[3];
} img_rgb_hist_req;
int img_get_histogram(img_hist_req* req);
int img_get_rgb_histogram(img_rgb_hist_req* req);

/* The focus statistics read-out (IMG_AF_STAT_BYTES): u16 tile columns and
 * rows of the focus tile configuration, u16 count (columns x rows) & 0xff,
 * then six arrays of IMG_AF_STAT_TILES u16 at IMG_AF_STAT_ARRAY(0..5): the
 * secondary buffer's focus values 1, 2, 0 and the primary buffer's 1, 2, 0
 * of each tile. 0, or -1 without an output, statistics or configuration. */
#define IMG_AF_STAT_TILES 40u
#define IMG_AF_STAT_ARRAY(n) (6u + 2u * IMG_AF_STAT_TILES * (n))
#define IMG_AF_STAT_BYTES IMG_AF_STAT_ARRAY(6)
int img_get_af_stat(uint8_t* out);

#ifdef __cplusplus
}
#endif
