// LCD device table.
//
//   slot  call                     wrapper returns
//   1, 2  op(descriptor, a, b)     op's result, -1 when empty
//   3-5   op(descriptor, a)        0, -1 when empty
//   6     op(descriptor)           0, -1 when empty
//   7-9   op(descriptor, a)        0, -1 when empty
//   10    op(descriptor, &a)       0, -1 when empty
//   11    op(descriptor, &a)       op's result, 255 when empty
//   12    op(index, a, b)          op's result, -1 when empty
#include "src/devices/lcd_dev.h"

#include <string.h>

#include "src/devices/lcd_panel.h"

namespace {

// Stores panel descriptors by slot and calls their operations on behalf of the display code. The
// numbered wrappers go through op_of, which turns a bad slot number or an empty operation into
// null, and each wrapper then picks the union member that matches its operation's signature.
// Registration copies the descriptor, so the operations receive a pointer to the table's own copy.
// devio_call is a second way in, by operation number, fixed to slot 0.
struct LcdTable {
  uint32_t head;  // cleared at start-up
  LCD_DEV dev[LCD_DEV_SLOTS];
} g_lcd;

// Operation n (1-12) of slot index, or null.
const LCD_OP* op_of(uint32_t index, unsigned n) {
  // n must be 1 to 12, as it is not checked here. Emptiness is tested through ab whichever member
  // was stored, which relies on the union's function pointers sharing one representation.
  if (index >= LCD_DEV_SLOTS) return nullptr;
  const LCD_OP& op = g_lcd.dev[index].op[n - 1];
  return op.ab ? &op : nullptr;
}

int call_ab(uint32_t index, unsigned n, uint32_t a, uint32_t b) {
  const LCD_OP* op = op_of(index, n);
  return op ? op->ab(&g_lcd.dev[index], a, b) : -1;
}

// For operations that return nothing: 0 means only that the call was made.
int call_a(uint32_t index, unsigned n, uint32_t a) {
  const LCD_OP* op = op_of(index, n);
  if (!op) return -1;
  op->a(&g_lcd.dev[index], a);
  return 0;
}

}  // namespace

extern "C" {

int lcd_dev_reset(void) {
  g_lcd.head = 0;
  lcd_panel_register();
  return 0;
}

int lcd_dev_register(uint32_t index, const LCD_DEV* dev) {
  if (!dev || index >= LCD_DEV_SLOTS) return -1;
  // The whole slot is replaced, so operations the new descriptor leaves null become empty even if
  // the previous one had them.
  memset(&g_lcd.dev[index], 0, sizeof(LCD_DEV));
  memcpy(&g_lcd.dev[index], dev, sizeof(LCD_DEV));
  return 0;
}

int lcd_dev_clear(uint32_t index) {
  if (index >= LCD_DEV_SLOTS) return -1;
  memset(&g_lcd.dev[index], 0, sizeof(LCD_DEV));
  return 0;
}

LCD_DEV* lcd_dev_get(uint32_t index) { return index < LCD_DEV_SLOTS ? &g_lcd.dev[index] : nullptr; }

int lcd_dev_call1(uint32_t index, uint32_t a, uint32_t b) { return call_ab(index, 1, a, b); }
int lcd_dev_call2(uint32_t index, uint32_t a, uint32_t b) { return call_ab(index, 2, a, b); }
int lcd_dev_call3(uint32_t index, uint32_t a, uint32_t) { return call_a(index, 3, a); }
int lcd_dev_call4(uint32_t index, uint32_t a, uint32_t) { return call_a(index, 4, a); }
int lcd_dev_call5(uint32_t index, uint32_t a, uint32_t) { return call_a(index, 5, a); }
int lcd_dev_call6(uint32_t index, uint32_t, uint32_t) {
  const LCD_OP* op = op_of(index, 6);
  if (!op) return -1;
  op->v(&g_lcd.dev[index]);
  return 0;
}
int lcd_dev_call7(uint32_t index, uint32_t a, uint32_t) { return call_a(index, 7, a); }
int lcd_dev_call8(uint32_t index, uint32_t a, uint32_t) { return call_a(index, 8, a); }
int lcd_dev_call9(uint32_t index, uint32_t a, uint32_t) { return call_a(index, 9, a); }
int lcd_dev_call10(uint32_t index, uint32_t a, uint32_t) {
  const LCD_OP* op = op_of(index, 10);
  if (!op) return -1;
  // The operation gets the address of this wrapper's own parameter, so anything it stores there
  // does not reach the caller.
  op->pa(&g_lcd.dev[index], &a);
  return 0;
}
int lcd_dev_call11(uint32_t index, uint32_t a, uint32_t) {
  const LCD_OP* op = op_of(index, 11);
  return op ? op->pa_r(&g_lcd.dev[index], &a) : 255;
}
// Unlike the others, this operation receives the slot number instead of the descriptor.
int lcd_dev_call12(uint32_t index, uint32_t a, uint32_t b) {
  const LCD_OP* op = op_of(index, 12);
  return op ? op->ix(index, a, b) : -1;
}

int devio_call(uint32_t op, uint32_t arg) {
  static int (*const kCalls[LCD_DEV_OPS])(uint32_t, uint32_t, uint32_t) = {
      lcd_dev_call1, lcd_dev_call2, lcd_dev_call3, lcd_dev_call4,  lcd_dev_call5,  lcd_dev_call6,
      lcd_dev_call7, lcd_dev_call8, lcd_dev_call9, lcd_dev_call10, lcd_dev_call11, lcd_dev_call12};
  // op counts from 0 while op_of counts from 1, so op 10 reaches slot 11. Testing for an empty
  // operation here makes it -1 throughout, including slot 11, whose wrapper would answer 255. The
  // range test must come first because op_of does not check n.
  if (op >= LCD_DEV_OPS || op_of(0, op + 1) == nullptr) return -1;
  return kCalls[op](0, arg, 0);
}

}  // extern "C"
