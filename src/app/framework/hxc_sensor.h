// The device layer's sensor queries that the menus use: the video
// resolution codes of the four menu choices, the slow-motion resolution
// and the still resolutions with their still-size indices (the OV5653's
// tables); and the sensor's standby flag.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HXC_VIDEO_MENU_CHOICES 4
#define HXC_STILL_MENU_CHOICES 3

/* The video resolution code of menu choice idx (0 1080p30, 1 720p60,
 * 2 720p30, 3 VGA); choice 0's code beyond the table. */
uint32_t HXC_Sensor_Get_Video_Resolution(uint32_t idx);
/* The slow-motion resolution code, 0 when the sensor has none. */
uint32_t HXC_Sensor_Get_Slow_Motion_Resolution(void);
/* The still resolution code of row idx of the still-mode table (0 16 MP,
 * 1 5 MP, 2 3 MP); row 0's beyond. */
uint32_t HXC_Sensor_Get_Still_Resolution(uint32_t idx);
/* The still-size index of a still resolution code (0 for an unknown one). */
uint32_t HXC_Sensor_Get_Still_Index(uint32_t code);
/* The menu choice of a video resolution code (0 for an unknown one). */
uint32_t HXC_Sensor_Get_Video_Index(uint32_t code);

/* Sensor standby: on 1 (not yet in standby) logs "sensor standby" and sets
 * the flag; on 0 (in standby) logs "sensor operation" and clears it. The
 * sensor driver's standby operation is not there yet: only the flag. */
void HXC_Vin_Set_Sensor_Standby(int on);

#ifdef __cplusplus
}
#endif
