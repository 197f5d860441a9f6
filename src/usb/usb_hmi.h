// The USB device stack's event notification table: twelve callbacks the
// stack calls on its events.
//
// Only the hand-over of the table is here yet; the USB device stack is not
// there yet.
#pragma once

typedef void (*usb_hmi_fn)(void);

// Gives the stack its notification table of n entries; 0.
int usb_hmi_table_set(void (*const* table)(void), int n);
// The table last handed over (nullptr before) and its length.
void (*const* usb_hmi_table_get(int* n))(void);
