/*
 * The SoC's map, in one place for the firmware and the simulated SoC: the
 * two peripheral buses, every register block's base and size, and the
 * interrupt line each block raises.
 *
 * The firmware reaches a block through its virtual window (AHB blocks at
 * 0xd8000000, APB blocks at 0xd9000000; the MMU maps them onto the buses'
 * physical windows at 0x60000000 and 0x70000000, the start-up's device
 * sections); the simulated SoC maps each model at the physical address
 * (SOC_PHYS of the block's base).
 *
 * Lines 0-31 are the first vectored controller's, 32-63 the second's,
 * 64-159 the GPIO pins 0-95 in three banks of 32.
 */
#pragma once

/* The buses' physical windows and the firmware's virtual ones. */
#define SOC_AHB_PHYS 0x60000000u
#define SOC_APB_PHYS 0x70000000u
#define SOC_AHB_VIRT 0xd8000000u
#define SOC_APB_VIRT 0xd9000000u
/* The physical address of a block address in either virtual window. */
#define SOC_PHYS(virt) \
  ((virt) >= SOC_APB_VIRT ? (virt)-SOC_APB_VIRT + SOC_APB_PHYS : (virt)-SOC_AHB_VIRT + SOC_AHB_PHYS)

/* The register block most blocks take. */
#define SOC_BLOCK_SIZE 0x1000u

/* ---- AHB blocks ---- */
#define SOC_FIO_BASE 0xd8001000u       /* flash I/O controller (NAND) */
#define SOC_FIO_FIFO_PHYS SOC_AHB_PHYS /* its data FIFO, as the DMA engines address it */
#define SOC_SD_BASE 0xd8002000u        /* SD host controller, two card slots */
#define SOC_SD_IRQ 18u
#define SOC_DDRC_BASE 0xd8004000u /* DRAM controller */
#define SOC_DMA0_BASE 0xd8005000u /* DMA engines */
#define SOC_DMA1_BASE 0xd8012000u
#define SOC_GDMA_BASE 0xd8015000u /* graphics DMA */
#define SOC_UDC_BASE 0xd8006000u  /* USB device controller */
#define SOC_UDC_IRQ 4u
#define SOC_DAI_BASE 0xd800a000u /* digital audio interface (I2S) */
#define SOC_DAI_SIZE 0x100u
#define SOC_DAI_TX_IRQ 7u
#define SOC_DAI_RX_IRQ 8u
#define SOC_HDMI_BASE 0xd8013000u /* HDMI transmitter */
#define SOC_HDMI_IRQ 40u

/* The two vectored interrupt controllers. */
#define SOC_VIC0_BASE 0xd8003000u
#define SOC_VIC1_BASE 0xd8010000u
#define SOC_VIC_LINES 64u
#define SOC_VIC_IRQ_STATUS 0x00u   /* pending enabled lines */
#define SOC_VIC_ENABLE 0x10u       /* read: enabled lines; write: 1 enables */
#define SOC_VIC_ENABLE_CLEAR 0x14u /* write: 1 disables */

/* ---- APB blocks ---- */
#define SOC_SPI_AUX_BASE 0xd9001000u /* the SPI ports' shared chip-select block */
#define SOC_SPI_AUX_SIZE 0x20u
#define SOC_SPI0_BASE 0xd9002000u /* SPI masters and the slave port */
#define SOC_SPI1_BASE 0xd900f000u
#define SOC_SPI_SLAVE_BASE 0xd901e000u
#define SOC_IDC0_BASE 0xd9003000u /* I2C (IDC) controllers */
#define SOC_IDC1_BASE 0xd9007000u
#define SOC_IDC0_IRQ 19u
#define SOC_IDC1_IRQ 36u
#define SOC_STEPPER_BASE 0xd9004000u /* stepper-motor pulse generator */
#define SOC_STEPPER_IRQ 49u
#define SOC_PWM_PAIR_BASE 0xd9004300u /* the PWM pairs inside the stepper block */
#define SOC_PWM_PAIR_SIZE 0x30u
#define SOC_UART0_BASE 0xd9005000u /* UARTs */
#define SOC_UART1_BASE 0xd901f000u
#define SOC_UART0_IRQ 9u
#define SOC_UART1_IRQ 25u
#define SOC_IR_BASE 0xd9006000u /* IR receiver */
#define SOC_IR_IRQ 22u
#define SOC_PWM_BASE 0xd9008000u   /* PWM */
#define SOC_TIMER_BASE 0xd900b000u /* system timers 1-3 */
#define SOC_TIMER1_IRQ 12u
#define SOC_TIMER2_IRQ 13u
#define SOC_TIMER3_IRQ 14u
#define SOC_WDT_BASE 0xd900c000u /* watchdog */
#define SOC_PWC_BASE 0xd900d000u /* ADC and RTC (power control) */
#define SOC_RCT_BASE 0xd9170000u /* clocks and reset */
#define SOC_VIN_BASE 0xd9110000u /* the video input's serial sensor receiver window */
#define SOC_VIN_WINDOW 0x100u
#define SOC_VIN_GATE 0xd9118000u /* its gate register (the image DSP's section gate) */
#define SOC_VIN_SOF_IRQ 2u       /* start of a sensor frame */

/* The three GPIO banks (pins 0-31, 32-63, 64-95). */
#define SOC_GPIO0_BASE 0xd9009000u
#define SOC_GPIO1_BASE 0xd900a000u
#define SOC_GPIO2_BASE 0xd900e000u
#define SOC_GPIO0_IRQ 10u
#define SOC_GPIO1_IRQ 11u
#define SOC_GPIO2_IRQ 30u
#define SOC_GPIO_INT_ENABLE 0x14u /* a pin's interrupt enable bit */
