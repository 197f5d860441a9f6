// Inside the USB device kit: what the controller driver, chapter 9 and the
// class manager, and the mass-storage class call of each other.
#pragma once

#include <stdint.h>

extern "C" {
// Controller driver (stack task context).
void udc_pipe_configure(unsigned pipe, uint32_t cfg);
void udc_set_address(uint32_t addr);
void udc_pipe_stall(unsigned pipe, uint32_t on);
uint32_t udc_pipe_stalled(unsigned pipe);
// The enabled pipe of an endpoint address (bit 7 IN), -1 none.
int udc_pipe_for_ep(uint8_t ep);
// A transfer of the stack itself on endpoint 0: pipe 1 sends len bytes of
// buf (copied), pipe 0 receives into buf; done runs in the stack task.
void udc_ep0_xfer(unsigned pipe, uint8_t* buf, uint32_t len, bool zlp, void (*done)(uint32_t));

// Chapter 9 (stack task context).
void udf_setup(const uint8_t* setup);
void udf_bus_reset(void);
void udf_bus_lost(void);
void udf_reset_state(void);

void udf_kit_reset(void);
void umsc_kit_reset(void);

// Mass-storage class: true while its endpoints must stay halted until a
// Bulk-Only reset (an invalid command block was seen).
bool umsc_halt_held(void);
}
