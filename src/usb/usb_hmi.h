// The USB device stack's event notification table: twelve callbacks the
// stack, the cable detection and the mass-storage class call on their
// events (start-up installs it; each posts one application message word).
#pragma once

typedef void (*usb_hmi_fn)(void);

// Gives the stack its notification table of n entries; 0.
int usb_hmi_table_set(void (*const* table)(void), int n);
// The table last handed over (nullptr before) and its length.
void (*const* usb_hmi_table_get(int* n))(void);
// Calls slot `slot` of the table (nothing without a table or such a slot):
// usb_hmi_notify, declared with the kit's platform interface.
