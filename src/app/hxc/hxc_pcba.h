// The device layer's view of the factory PCBA test mode: its parameters'
// start values and whether the test runs.
//
// The minimal form until the factory test mode exists: the parameters are
// one running flag, cleared at start; nothing starts the test yet.
//
// Task context.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* The factory-test parameters to their start values (once at start-up). */
void HXC_PCBA_Init_Param(void);
/* 1 while the factory PCBA test runs, else 0. */
int HXC_PCBA_Running(void);
/* The lens calibration curve back to its default at the first preview
 * (the calibration load asked for it with gsSysStatus.lens_curve_reset):
 * clears the request. The calibration script that rewrites the curve is
 * not there yet. */
void HXC_PCBA_CaliLens_Reset_Default_Curve(void);

#ifdef __cplusplus
}
#endif
