// GUI command calls: the parts the touch layer uses (see the header).
#include "src/ui/gui_cmd.h"

// No graphics module is registered yet: every command fails.
int GUI_Set_Size(uint32_t id, const uint16_t* widths, const uint16_t* heights) {
  (void)id;
  (void)widths;
  (void)heights;
  return -1;
}

int GUI_Set_Color(uint32_t id, uint32_t text, uint32_t outline) {
  (void)id;
  (void)text;
  (void)outline;
  return -1;
}
