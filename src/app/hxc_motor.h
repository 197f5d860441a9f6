/*
 * Device-layer lens functions: waiting for the lens to be idle and pushing
 * the focus to the flash distance (2 m) from the zoom position, over the
 * LENS_OPS table. They run in the caller's task and sleep while the lens
 * moves.
 */
#ifndef VIREO_APP_HXC_MOTOR_H
#define VIREO_APP_HXC_MOTOR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HXC_FLASH_ROWS 133u
#define HXC_IDLE_WAIT_MAX_MS 10000u /* a lens that never reports idle is not waited for longer */

/* {zoom position, focus for infinity, focus for 2 m} per zoom point 0-131
 * (without calibration offset and bias); row 132 zero. */
extern int32_t lens_flash_focus_table[HXC_FLASH_ROWS][3];
void HXC_Motor_Flash_Table_Init(void);

/* Polls both motors every 34 ms until idle; 0, or -1 after
 * HXC_IDLE_WAIT_MAX_MS. */
int HXC_Motor_Wait_Idle(void);
/* The focus distance from infinity to 2 m at a zoom position. From the
 * last row (2830) to the tele end (2851) the tele end's curve is used, and
 * from there on its value, so no position reads past the table. */
int32_t HXC_Motor_Get_Flash_Offset(uint32_t zoom);
void HXC_Motor_Push_To_Flash_Pos(void);
void HXC_Motor_Preview_Notify(uint32_t on);
void HXC_Motor_Record_Notify(void);


#ifdef __cplusplus
}
#endif

#endif /* VIREO_APP_HXC_MOTOR_H */
