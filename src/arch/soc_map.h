/*
 * Bus addresses of the SoC's interrupt hardware, in one place for every
 * layer that drives it: the interrupt and GPIO drivers, and the kernel
 * kit's port (its interrupt-controller operations before the firmware
 * installs its own).
 *
 * Lines 0-31 are the first vectored controller's, 32-63 the second's,
 * 64-159 the GPIO pins 0-95 in three banks of 32.
 */
#pragma once

/* The two vectored interrupt controllers. */
#define SOC_VIC0_BASE 0xd8003000u
#define SOC_VIC1_BASE 0xd8010000u
#define SOC_VIC_IRQ_STATUS 0x00u   /* pending enabled lines */
#define SOC_VIC_ENABLE 0x10u       /* read: enabled lines; write: 1 enables */
#define SOC_VIC_ENABLE_CLEAR 0x14u /* write: 1 disables */

/* The three GPIO banks (pins 0-31, 32-63, 64-95). */
#define SOC_GPIO0_BASE 0xd9009000u
#define SOC_GPIO1_BASE 0xd900a000u
#define SOC_GPIO2_BASE 0xd900e000u
#define SOC_GPIO_INT_ENABLE 0x14u /* a pin's interrupt enable bit */
