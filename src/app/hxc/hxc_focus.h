// The device layer's lens helpers: the lens motor power (GPIO 27), the
// focus mode of the AF configuration, lens parking and the H.264 encoder
// parameter the record application sets.
//
// Task context (the application main task); lens parking sleeps while the
// motors move, each wait bounded by HXC_PARK_WAIT_MS.
#pragma once

#include <stdint.h>

#define HXC_MOTOR_GPIO_POWER 27u
#define HXC_PARK_POLL_MS 10
#define HXC_PARK_WAIT_MS 5000 /* a lens or zoom that never reports idle is not waited for longer */

#ifdef __cplusplus
extern "C" {
#endif

void HXC_Motor_Set_Power(int on);
/* Mode 4 follows the macro preference (macro: 1, else 3); writes the AF
 * record's mode and range for the real mode. The real mode. */
int HXC_Set_FocusMode(int mode);
/* Whether the shutter press under way runs the still search (a half press
 * held: 1) or takes the picture at the continuous AF's focus (a full press
 * straight through: 0): the focus mode's still-AF capability, or none. */
void HXC_Set_StillAF(int on);
/* Parks the lens (nothing while the factory test runs): sensor out of
 * standby, auto focus off, focus stopped, digital zoom stopped, lens
 * parked, each motion waited for. 0, or -1 when a wait ran out. */
int HXC_Lens_Parking(const uint16_t* height);
int HXC_Lens_Parking_Default(void);
/* The parking height the record application keeps. */
extern uint16_t hxc_lens_park_height;
/* Kind 4: parameter 4 of the H.264 entropy encoder; other kinds nothing. */
void HXC_Enc_Set_Param(int kind, int value);
/* Parameter 4 as last set (the encoder library's setter is not there yet:
 * the value is kept here). */
int HXC_Enc_Get_Param4(void);
/* Only id 4 has an effect: the value goes to the auto focus's tuning
 * setter as the near-end allowance (the lens-type-12 AF lower-range
 * offset); other ids are ignored. 0. */
int HXC_Set_Codec_Param(int id, int value);

#ifdef __cplusplus
}
#endif
