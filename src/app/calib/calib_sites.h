/*
 * The load and calibrate hooks of the white-balance, ISO, black-level and
 * flash calibration sites (their lines are in calib_hooks.cpp).
 *
 * WB (256 bytes, 25 used): u16 LCT measured R, G, B at 0, HCT measured at
 * 6, LCT reference at 12, HCT reference at 18, u8 valid bits at 24 (bit 0
 * LCT, bit 1 HCT). Commands "WB 0 MAINS" (a test measurement) and "WB 1|2
 * MAINS REF_R REF_B TOL_R TOL_B".
 * ISO (256 bytes, 88 used): the ISO record (u8 mode, u8 stream, u32 light
 * x 1024, u32 F-number x 100, u16 video table[17] at 12, still table[17] at
 * 46, u16 video and still enable at 80 and 82).
 * BLC (256 bytes, 183 used): the black-level record (calib_cmd.h).
 * FLASH (1024 bytes, 14 used): the flash calibration record (calib_flash.h).
 *
 * Contexts: task context (start-up loads; the calibration script's task).
 */
#pragma once

#include <stdint.h>

#include "src/img/params/calib_site.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  CALIB_WB_USED = 25,
  CALIB_ISO_USED = 88,
  CALIB_ISO_ENTRIES = 17,
  CALIB_ISO_VIDEO = 12,
  CALIB_ISO_STILL = 46,
  CALIB_ISO_VIDEO_ENABLE = 80,
  CALIB_ISO_STILL_ENABLE = 82,
};

/* Each half whose valid bit is set and whose channels lie within 512..2048
 * (measured x 1024 / reference) goes to the white balance as it is; any
 * other half as 1024s ("wb compensation values has error, reset it" when
 * its bit was set). 0. */
int calib_wb_load(CAL_SITE* site);
/* 0, or -1 for too few words ("WB Cal Parameter Wrong!"), an average out of
 * its tolerance or a site that could not be saved. */
int calib_wb_calibrate(int argc, char** argv, char* text, void* status, CAL_SITE* site);
/* Checks each enabled ISO table (at most 5 x S + 2048, falling by at least
 * S from 65535 on, not 65535, from entry 6 on not below 2048 - 13 x S; S
 * the sensor's shutter step); a failing entry is zeroed and its table's
 * enable word set to 65535; only a sound table is sent (0xc5001074). 0. */
int calib_iso_load(CAL_SITE* site);
/* The correction (mode 2) when the record's valid byte is 1, else none
 * (mode 3), through 0xc5001075. 0. */
int calib_blc_load(CAL_SITE* site);
/* The record into the flash measurement's; a stored result of 1 gives the
 * still capture's flash its calibrated level. 0. */
int calib_flash_load(CAL_SITE* site);

/* The calibrations: each restarts the record pipe's preview (3000 ms to
 * settle) before it measures, and blocks its task for seconds.
 * ISO LIGHT [FNUMBER_X100]: a raw still between the video and the still
 * measurement (0xc5001074 in mode 0); an F-number of 0 (given or the
 * lens's) is "[NG]ISO Calibration". 0, or -1 when the site is not saved.
 * BLC 0 | BLC 1 STD_R STD_GR STD_GB STD_B THRESHOLD: black levels of raw
 * pictures at 0, 6, 12, 18 and 24 dB, video then still, 3A off; type 1
 * checks the 12 dB video levels against the standard, applies and stores
 * them. 0, or -1 ("BLC Parameter Wrong!", a failed measurement, a level
 * past the threshold, a site not saved).
 * FLASH PARAM: the flash measurement (0xc5001076) with the flash timing's
 * levels: 0 stored as "[OK]FLASH Calibration" when its result word is 1;
 * else "[NG]FLASH Calibration" and -1 (the command's own failure, or a
 * measurement that failed). */
int calib_iso_calibrate(int argc, char** argv, char* text, void* status, CAL_SITE* site);
int calib_blc_calibrate(int argc, char** argv, char* text, void* status, CAL_SITE* site);
int calib_flash_calibrate(int argc, char** argv, char* text, void* status, CAL_SITE* site);

#ifdef __cplusplus
}
#endif
