/*
 * The LCD device table: the LCD panel driver places a descriptor with its
 * operations in a numbered slot (this camcorder's panel registers itself
 * in slots 0 and 1) and the display code calls the operations by slot
 * number. An empty operation (or a slot number beyond the table) is an
 * error value, never a call.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LCD_DEV_SLOTS 4u
#define LCD_DEV_NAME_SIZE 80u
#define LCD_DEV_OPS 12u

struct lcd_dev;
/* Operation slots 1-12 (index 0-11 of ops): how each is called. */
typedef int (*lcd_op_ab)(struct lcd_dev* dev, uint32_t a, uint32_t b); /* slots 1, 2 */
typedef void (*lcd_op_a)(struct lcd_dev* dev, uint32_t a);             /* 3-5, 7-9 */
typedef void (*lcd_op_void)(struct lcd_dev* dev);                      /* 6 */
typedef void (*lcd_op_pa)(struct lcd_dev* dev, uint32_t* a);           /* 10 */
typedef int (*lcd_op_pa_r)(struct lcd_dev* dev, uint32_t* a);          /* 11 */
typedef int (*lcd_op_index)(uint32_t index, uint32_t a, uint32_t b);   /* 12 */

typedef union lcd_op {
  lcd_op_ab ab;
  lcd_op_a a;
  lcd_op_void v;
  lcd_op_pa pa;
  lcd_op_pa_r pa_r;
  lcd_op_index ix;
} LCD_OP;

typedef struct lcd_dev {
  char name[LCD_DEV_NAME_SIZE]; /* NUL-padded */
  uint32_t index;               /* the slot it was registered for */
  LCD_OP op[LCD_DEV_OPS];       /* op[n - 1] is operation slot n; NULL = empty */
} LCD_DEV;

/* Task context: clears the table and runs the panel driver's registration. 0. */
int lcd_dev_reset(void);
/* 0; -1 for a NULL descriptor or an index beyond the table (slot unchanged). */
int lcd_dev_register(uint32_t index, const LCD_DEV* dev);
/* 0; -1 for an index beyond the table. */
int lcd_dev_clear(uint32_t index);
/* The descriptor in slot index (NULL beyond the table). */
LCD_DEV* lcd_dev_get(uint32_t index);

/* Operation n of slot index, as the table in lcd_dev.cpp gives: the op's
 * result, or 0 after a call for the operations without one; -1 (255 for
 * slot 11) when the operation is empty. */
int lcd_dev_call1(uint32_t index, uint32_t a, uint32_t b);
int lcd_dev_call2(uint32_t index, uint32_t a, uint32_t b);
int lcd_dev_call3(uint32_t index, uint32_t a, uint32_t b);
int lcd_dev_call4(uint32_t index, uint32_t a, uint32_t b);
int lcd_dev_call5(uint32_t index, uint32_t a, uint32_t b);
int lcd_dev_call6(uint32_t index, uint32_t a, uint32_t b);
int lcd_dev_call7(uint32_t index, uint32_t a, uint32_t b);
int lcd_dev_call8(uint32_t index, uint32_t a, uint32_t b);
int lcd_dev_call9(uint32_t index, uint32_t a, uint32_t b);
int lcd_dev_call10(uint32_t index, uint32_t a, uint32_t b);
int lcd_dev_call11(uint32_t index, uint32_t a, uint32_t b);
int lcd_dev_call12(uint32_t index, uint32_t a, uint32_t b);

/* Operation op (0-11: slot op + 1) of the LCD's device record (slot 0)
 * with the argument: the operation's result as above, or -1 when the
 * device has no such operation. */
int devio_call(uint32_t op, uint32_t arg);

#ifdef __cplusplus
}
#endif
