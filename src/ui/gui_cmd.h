// The GUI command calls through which screens and the device layer change
// graphics objects.
//
// Only the object size and colour calls of the touch layer are here yet;
// the graphics module they send their commands to is not there yet, so
// they report it as not registered.
#pragma once

#include <stdint.h>

// Task context. Size of object id, one width and one height per layout;
// -1 while no graphics module is registered, else the command's result.
int GUI_Set_Size(uint32_t id, const uint16_t* widths, const uint16_t* heights);
// Text and outline colour indices of object id; results as GUI_Set_Size.
int GUI_Set_Color(uint32_t id, uint32_t text, uint32_t outline);
