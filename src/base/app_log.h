// The application log: messages tagged with one category bit, printed
// through the kernel log in the category's colour while the category is
// enabled in the mask (all bits at start).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Categories (app_dbg_category). */
#define APP_DBG_ERR 0x1u           /* errors and application messages */
#define APP_DBG_INFO 0x2u          /* information (drivers, lens, SPI) */
#define APP_DBG_FUNC 0x4u          /* function trace: name(arguments) */
#define APP_DBG_DISP 0x8u          /* display on/off */
#define APP_DBG_MENU 0x10u         /* menus and the date/time screen */
#define APP_DBG_TOUCH 0x10000u     /* touch events of the applications */
#define APP_DBG_FTEST 0x20000u     /* factory test */
#define APP_DBG_DEVINIT 0x40000u   /* device initialisation */
#define APP_DBG_STAMP 0x80000u     /* date stamps and blending */
#define APP_DBG_TOUCHDRV 0x100000u /* touch-panel driver */
#define APP_DBG_ZOOM 0x200000u     /* zoom */
#define APP_DBG_MOTION 0x400000u   /* motion detection */
#define APP_DBG_GUI 0x800000u      /* GUI */
#define APP_DBG_SPARE 0x1000000u   /* (no user) */
#define APP_DBG_FACE 0x2000000u    /* face and smile detection */

#define APP_DBG_MSG_MAX 256u /* message buffer; longer messages are cut */

/* Any context. Prints "<colour>[<message>]\033[m\t" as one kernel log line
 * when category AND mask is exactly one of the categories above; otherwise
 * nothing. The message is cut to 255 characters. */
void app_dbg_printf(uint32_t category, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

void app_dbg_set_mask(uint32_t mask);
void app_dbg_enable(uint32_t bits);
void app_dbg_disable(uint32_t bits);
uint32_t app_dbg_get_mask(void);

#ifdef __cplusplus
}
#endif
