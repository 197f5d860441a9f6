// The device layer's image parameter calls that the menu applies
// (HXC_IP_*: exposure, fixed white balance, stabiliser windows, flicker).
//
// The first form: the image-algorithm manager that these calls program is
// not there yet, so each logs "<name>: the image pipeline is not there
// yet" and fails with -1; the preference the menu stored stays, and is
// applied when the pipeline comes.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int HXC_IP_SetAE(void);
int HXC_IP_SetFixWB(void);
int HXC_IP_Set_Eis_Dis(void);
int HXC_IP_Set_Flicker(uint32_t flicker);
/* D-light (the dynamic-range lift) on (1) or off (0). */
int HXC_IP_Set_DLight(int on);

#ifdef __cplusplus
}
#endif
