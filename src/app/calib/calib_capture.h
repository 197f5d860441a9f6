/*
 * The calibrations' raw and YUV captures and their dump files: a still
 * capture of the record pipe taken for a calibration, its raw (Bayer) or
 * YUV picture handed over through two post-processing hooks of the
 * recorder and held until the calibration releases it, the return to
 * preview, and the dump files named after the next DCF photo name.
 *
 * Dump flags (calib_preview_to_capture, calib_postproc_select): bit 0 the
 * raw picture, bit 1 the YUV picture, bit 2 the capture writes its photo
 * file (else the null stream takes it). Capture modes: 0 video, 1 still.
 *
 * Event flag bits: 1 raw picture ready, 2 raw picture released, 4 YUV
 * picture ready, 8 YUV picture released. Every wait on them uses the dump
 * time-out (20000 ms at the start; -1 waits without limit).
 *
 * Contexts: task context. The calibration's task (the shell, the script's
 * task, the factory menu) waits on the event flag while the recorder's
 * state task delivers the picture through calib_raw_postproc or
 * calib_yuv_postproc, which wait in their turn until calib_capture_raw.
 */
#pragma once

#include <stdint.h>

#include "src/mw/recorder/photo/rec_photo.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  CALIB_DUMP_RAW = 0x1,
  CALIB_DUMP_YUV = 0x2,
  CALIB_DUMP_FILE = 0x4,
  CALIB_EVT_RAW_READY = 0x1,
  CALIB_EVT_RAW_DONE = 0x2,
  CALIB_EVT_YUV_READY = 0x4,
  CALIB_EVT_YUV_DONE = 0x8,
  CALIB_DUMP_TIMEOUT_MS = 20000,
  CALIB_DUMP_NAME = 64, /* characters of a dump name */
  /* The parts of the dump's text summary (calib_set_dump_output kinds). */
  CALIB_OUT_CAPTURE = 0,  /* the capture mode and the raw picture held */
  CALIB_OUT_YUV = 1,      /* the YUV picture held */
  CALIB_OUT_EXPOSURE = 2, /* the video and still AE information */
  CALIB_OUT_KINDS = 3,
  CALIB_OUT_ALL = 0x7,
  CALIB_BLC_MAX_TILES = 1024, /* tiles of a black-level table */
  CALIB_RAWENC_PATH = 128,    /* characters of a raw-encode configuration path, its NUL included */
};

/* The picture of a capture as the recorder delivers it (raw address, line
 * pitch, width, height; Y and UV addresses, pitch, width, height). */
typedef photo_postproc_info_t calib_pic_info;

/* A capture's size: width and height of the raw picture. */
typedef struct calib_cap_size {
  int32_t width, height;
} calib_cap_size;

/* Zeroes the dump state, creates its event flag, no post-processing ids
 * (-1), capture mode 0. 0, or -1 when the flag cannot be created. */
int calib_dump_init(void);
/* The image mode of the next capture to the image-algorithm manager
 * (0xc5002002) and kept as the capture mode. The manager's result. */
int calib_dump_set_mode(int32_t mode);
/* The factory menu's and the test commands' name of calib_dump_set_mode. */
int calib_set_capture_mode(int32_t mode);
/* Takes a raw and/or YUV picture (flags) of the size given, or of the
 * photo size (size NULL): the hooks chosen, a still capture started when
 * the recorder is in preview, then the wait for each picture wanted. 0, or
 * -1 when the capture cannot start or a picture does not come in time. */
int calib_preview_to_capture(uint32_t flags, const calib_cap_size* size);
/* Releases the held pictures and waits (30 ms polls, for at most the dump
 * time-out) until the recorder is back in preview; after a capture from
 * memory the photographs' capture mode is set again (app_set_capture_mode),
 * then the application's video configuration. 0, or -1 when the preview
 * does not come back. */
int calib_capture_raw(void);
/* Starts the still capture of a calibration: mode 1 the capture of the
 * record pipe that codes the still source loaded into memory (capture
 * flags PHOTO_CF_FROM_MEM); else by the capture mode (0 video: the photo's size with
 * the raw capture buffer, only with a usable card; 1 still: the photo
 * configuration, then the given size when there is one). 0, or -1 when no
 * photo name can be made or the capture was not started. */
int calib_dump_still_raw(int32_t mode, int32_t width, int32_t height);
/* The last raw / YUV picture: 0, or -1 when the capture did not ask for
 * it ("capture mode doesn't support RAW output", "dump mode doesn't
 * support YUV output"). */
int calib_get_raw_info(calib_pic_info* out);
int calib_get_yuv_info(calib_pic_info* out);
/* The raw picture (pitch x height bytes) into the dump name with ".RAW"
 * (a pitch other than width x 2 rounded up to 32 is warned of); the Y and
 * UV planes into ".Y" and ".UV", lines of the width rounded up to 32
 * bytes: height lines of luma, of interleaved Cb Cr half of them in 4:2:0
 * (chroma_format 0), all in 4:2:2. 0, or -1 without a name or a file. */
int calib_dump_raw(const calib_pic_info* info);
int calib_dump_yuv(const calib_pic_info* info);
/* The sensor-image manager's dump into the dump name with "_dump%d.BIN"
 * (kind 0) or "_post%d.BIN" (kind 1). Its result, or -1. */
int calib_dump_post_name(int32_t index, int32_t kind);
/* "_blc.txt" beside the dump name: the video or still AE line, then the
 * four channel tables of the black-level statistics (cols x rows values,
 * one table after another in R, Gr, Gb, B order) under their channel
 * names in the order of the Bayer pattern. 0, or -1. */
int calib_dump_blc_info(int32_t still, const uint16_t* tables, uint32_t cols, uint32_t rows, uint32_t bayer);
/* The test commands' names of calib_get_raw_info, calib_get_yuv_info,
 * calib_dump_raw and calib_dump_yuv. */
int calib_get_raw_picture(calib_pic_info* out);
int calib_get_yuv_picture(calib_pic_info* out);
int calib_dump_raw_picture(const calib_pic_info* info);
int calib_dump_yuv_picture(const calib_pic_info* info);
/* Switches a part of the text summary on or off (kinds CALIB_OUT_*; all on
 * at the start; another kind is ignored). */
void calib_set_dump_output(uint32_t kind, uint32_t on);
/* The text summary beside the dump name (".TXT"): "capture mode: %d", then
 * the parts switched on: "RAW: WxH pitch P addr A" of a raw picture the
 * capture asked for, "YUV: WxH pitch P Y A UV A" of a YUV picture whose
 * planes the recorder reported, and the
 * video and still AE lines as in "_blc.txt". 0, or -1 without a name or a
 * file. */
int calib_dump_info(void);

/* The black-level statistics of a raw picture (16-bit samples, `pitch`
 * samples a line, w x h; w and h are taken down to even): per tile, the
 * rounded averages of the four 2 x 2 positions, into four tables (R, Gr,
 * Gb, B, each cols x rows values row after row) by the Bayer pattern (0 R
 * at the first sample, 1 B, 2 Gr, 3 Gb). config 0 the whole picture; 1 a
 * centred window of frame_percent of the width and height (multiples of 4,
 * at least 4); 2 tiles of p1 x p2 samples; 3 p1 rows and p2 columns of
 * tiles (their size taken down to even); only whole tiles count. 0; -1 for
 * no tile or more than CALIB_BLC_MAX_TILES; -2 frame_percent above 100; -3
 * config above 3; -4 an odd tile width or height. */
int calib_blc_tiles(const uint16_t* raw, uint32_t pitch, uint32_t w, uint32_t h, uint32_t bayer, uint32_t config,
                    uint32_t p1, uint32_t p2, uint32_t frame_percent, uint16_t* tables, uint32_t* cols, uint32_t* rows);
/* The black-level statistics of a capture's raw picture (calib_blc_tiles
 * with the sensor's Bayer pattern) logged as each channel's mean ("BLC: ...")
 * and written to "_blc.txt" with the video (mode 0) or still AE line (image
 * modes 1 to 3). 0; -1 to -4 as calib_blc_tiles (-1 also without a
 * picture or a file). */
int calib_blc_average(int32_t mode, const calib_pic_info* picture, uint32_t config, uint32_t p1, uint32_t p2,
                      uint32_t frame_percent);

/* Encodes a raw picture by its configuration file (an Imgtune file at the
 * 8-bit path: its system REG names the image mode, the raw file and its
 * sizes, and the main window of the picture): the file loaded, its image
 * mode set as the capture mode ("[Rawencode Error] Unknown raw_encode mode
 * in %s" for a name that is none of the four), the hooks of flags chosen,
 * the file applied to the pipeline, the raw file handed to the recorders
 * as their still source (imgtune_process_system, through the hooks
 * calib_capture_bind installs) and the capture from memory started
 * (that of calib_dump_still_raw mode 1; only from preview); with the YUV flag,
 * the wait for the YUV picture (after a time-out the capture is ended by
 * calib_capture_raw). 0 (the picture held until calib_capture_raw), or
 * -1. */
int calib_raw_encode(uint32_t flags, const char* path);

/* The recorder's raw and YUV post-processing hooks: the picture kept, its
 * ready bit set, then the wait for its release. 0, or -1 after the wait's
 * time-out. */
int calib_raw_postproc(calib_pic_info* info);
int calib_yuv_postproc(calib_pic_info* info);
/* Registers the raw and YUV hooks with the movie and the photo recorder
 * (disabled) and makes the null stream the captures may write into. 0. */
int calib_postproc_register(void);
/* The time-out of every wait on the event flag, in ms (-1 none). */
void calib_dump_set_timeout(int32_t ms);
/* Keeps the flags, enables the hooks they ask for and gives both
 * recorders' photo track the file stream (bit 2) or the null stream. 0. */
int calib_postproc_select(uint32_t flags);

/* The raw captures the image-pipeline calibrations take (FPN, vignette)
 * bound to these captures (each a still of the sensor's still readout of
 * the calibration configuration it selected: for that capture the record
 * pipe's snapshot function starts the sensor's still mode before the pipe
 * takes the frame; the return to preview gives the pipe its own capture
 * and the sensor its video readout back), and Imgtune's raw reprocessing
 * hooks: the
 * request as the still source of every record pipe (MW_REC_SET_STILL_SRC,
 * handle 0: 16-bit raw samples, the recorder's load reading the raw file
 * into the memory it got) and the raw input format
 * (img_set_raw_input_size); called by the start-up with the site hooks. */
void calib_capture_bind(void);

/* Back to power-on (tests). */
void calib_capture_reset(void);

#ifdef __cplusplus
}
#endif
