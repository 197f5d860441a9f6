/*
 * The calibration sites' hooks from the layers above the image pipeline:
 * one table (calib_hooks.cpp) of {site id, load hook, calibrate hook}, a
 * line per site, that the start-up hands the calibration manager before
 * the first site is loaded; and the calibrate hook of the sites without a
 * calibration of their own.
 *
 * Contexts: task context (start-up; the hooks run in the task that loads a
 * site or executes the calibration script).
 */
#pragma once

#include <stdint.h>

#include "src/img/params/calib_site.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The table and its length. */
extern const CAL_SITE_HOOKS calib_site_hooks[];
extern const uint32_t calib_site_hook_count;
/* Hands the table to the manager (calib_set_site_hooks); 0. */
int calib_bind_site_hooks(void);

/* SENSOR, LENSTILT and AUDIO: version 0x20091005, status and operation 0
 * CAL_STATUS_OK, operations 1-7 cleared; no text; 0. */
int calib_stub_calibrate(int argc, char** argv, char* text, void* status, CAL_SITE* site);

#ifdef __cplusplus
}
#endif
