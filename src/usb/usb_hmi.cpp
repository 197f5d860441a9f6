#include "src/usb/usb_hmi.h"

#include "kit/usb/include/usb_kit_port.h"

namespace {
void (*const* g_table)(void) = nullptr;
int g_count = 0;
}  // namespace

int usb_hmi_table_set(void (*const* table)(void), int n) {
  g_table = table;
  g_count = n;
  return 0;
}

void (*const* usb_hmi_table_get(int* n))(void) {
  if (n) *n = g_count;
  return g_table;
}

extern "C" void usb_hmi_notify(unsigned slot) {
  if (g_table && static_cast<int>(slot) < g_count && g_table[slot]) g_table[slot]();
}
