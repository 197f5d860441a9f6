// The APP_BUTTON module ("APP Button Task"): table-driven key handling
// between the button module's reports and the application queue. For each
// key code a row gives the key's type (0xf1 combination-capable, 0xf2
// guarded, 0xf3 plain, 0xf4 long press, 0xf5 pulse, 0xf6 pulse with long
// code, 0xf7 auto-repeat, 0xf8 repeating pulse), its threshold and its
// long-press code. The key handler (the reporting context) time-stamps and
// queues the reports; the task posts HMSG_KEY_DOWN / HMSG_KEY_UP words,
// synthesises the releases of keys that have none (the remote's), posts
// long-press codes, repeats held keys and detects combinations.
//
// Beside it, the application's direct key handler app_button_handler
// (never registered by the start-up sequence).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define APP_BUTTON_TYPE_COMB 0xf1u
#define APP_BUTTON_TYPE_GUARDED 0xf2u
#define APP_BUTTON_TYPE_PLAIN 0xf3u
#define APP_BUTTON_TYPE_LONG 0xf4u
#define APP_BUTTON_TYPE_PULSE 0xf5u
#define APP_BUTTON_TYPE_PULSE_LONG 0xf6u
#define APP_BUTTON_TYPE_REPEAT 0xf7u
#define APP_BUTTON_TYPE_PULSE_REPEAT 0xf8u
#define APP_BUTTON_TYPE_END 0xffu

#define APP_BUTTON_ROWS 31u      /* key codes 0x00..0x1e, then the terminator */
#define APP_BUTTON_KEYS_USED 30u /* rows taking part in the timed checks */
#define APP_BUTTON_COMBKEYS 6u
#define APP_BUTTON_ENABLE_FLAG 0x1u

/* Set/get classes (the key index is the command's low 12 bits). */
#define APP_BUTTON_SET_TABLE 0xb9012000u
#define APP_BUTTON_SET_TYPE 0xb9022000u
#define APP_BUTTON_SET_THRESHOLD 0xb9032000u
#define APP_BUTTON_SET_LONG_CODE 0xb9042000u
#define APP_BUTTON_SET_ENABLE 0xb9052000u
#define APP_BUTTON_SET_ENABLE_ALL 0xb9062000u
#define APP_BUTTON_SET_KEY_COUNT 0xb9072000u
#define APP_BUTTON_GET_STATE 0xb9082000u
#define APP_BUTTON_SET_COMB_TIME 0xb9092000u
#define APP_BUTTON_SET_REPEAT 0xb90a2000u
/* COMBKEY commands (key1 = the command's low 12 bits). */
#define APP_BUTTON_COMBKEY_ADD 0xb9011000u
#define APP_BUTTON_COMBKEY_DELETE 0xb9021000u
#define APP_BUTTON_COMBKEY_CLEAR 0xb9031000u

typedef struct APP_BUTTON_KEY {
  uint8_t type;
  uint8_t enable;
  uint16_t threshold; /* ms */
  uint16_t long_code; /* 0xffff none */
  uint16_t state;     /* last kind received: 0 held, 1 released */
  uint32_t last_time;
  uint32_t first_time;
} APP_BUTTON_KEY;

typedef struct APP_BUTTON_COMBKEY {
  int32_t key1; /* -1: empty set */
  int32_t key2;
  int32_t result;
} APP_BUTTON_COMBKEY;

typedef struct APP_BUTTON_TABLE {
  APP_BUTTON_KEY* keys;
  APP_BUTTON_COMBKEY* combkeys;
} APP_BUTTON_TABLE;

/* Task context, once (the module start-up): the module state, its event
 * flag, mutex, 20-word queue and the task (created at 100, runs at 102). 0,
 * or the kernel's error. */
int APP_BUTTON_Create(void);
/* The build's table (its rows at their start values). */
APP_BUTTON_TABLE* APP_BUTTON_Build_Table(void);
/* 0, -1 with "APP_BUTTON SET TABLE: Unknown parameter.". */
int APP_BUTTON_Set_Table(uint32_t cmd, uintptr_t value);
/* 0, -1 with "APP_BUTTON GET TABLE: Unknown parameter.". */
int APP_BUTTON_Get_Table(uint32_t cmd, uintptr_t* value);
int APP_BUTTON_Enable(void);
int APP_BUTTON_Disable(void);
/* The COMBKEY commands; -1 with "APP_BUTTON: unknown command %X". */
int APP_BUTTON_Cmd(uint32_t cmd, uint32_t param);
int APP_BUTTON_Combkey(uint32_t cls, int32_t key1, int32_t key2, int32_t result);
/* Any context: a (key << 16 | kind) word into the module's queue. */
int APP_BUTTON_Post(uint32_t word);
/* The button module handler (reporting context). */
void APP_BUTTON_Key_Handler(int key, int kind);

/* The direct handler. */
void app_button_init(void);
void app_button_register(void);
void app_button_unregister(void);
/* The application's key handler off (app_button_unregister). */
void app_key_handler_off(void);
void app_button_set_interval(uint32_t ms);
uint32_t app_button_get_interval(void);
void app_button_handler(int key, int kind);

#ifdef __cplusplus
}
#endif
