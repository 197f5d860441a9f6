// The PCBA mode's calibrations: the lens-shading clean of the factory test
// menu's "8.Clean LSC" (the vignette site reset and saved, the mode's
// lens-shading state cleared). Application main task.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void HXC_PCBA_CaliLSClean(void);

#ifdef __cplusplus
}
#endif
