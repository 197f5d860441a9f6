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
#define SOC_ETH_BASE 0xd800e000u     /* Ethernet MAC (development boards) */
#define SOC_ETH_DMA_BASE 0xd800f000u /* its descriptor DMA engine */
#define SOC_ETH_IRQ 27u
#define SOC_DAI_BASE 0xd800a000u /* digital audio interface (I2S) */
#define SOC_DAI_SIZE 0x100u
#define SOC_DAI_TX_IRQ 7u
#define SOC_DAI_RX_IRQ 8u
#define SOC_HDMI_BASE 0xd8013000u /* HDMI transmitter */
#define SOC_HDMI_IRQ 40u
#define SOC_AHB_MISC_BASE 0xd800b000u /* pad and pin routing controls */
#define SOC_VIN_OLD_BASE 0xd8009000u  /* the video input of the earlier SoC series */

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
#define SOC_VIN_GATE 0xd9118000u                   /* its gate register (the image DSP's section gate) */
#define SOC_VIN_SOF_IRQ 2u                         /* start of a sensor frame */
#define SOC_VIN_RX_LANES (SOC_VIN_BASE + 0x04u)    /* lane count, bits 9-10 */
#define SOC_VIN_RX_EIS_Y_LO (SOC_VIN_BASE + 0x3cu) /* the stabiliser's y offset words */
#define SOC_VIN_RX_EIS_Y_HI (SOC_VIN_BASE + 0x40u)
#define SOC_VIN_RX_RESTART (SOC_VIN_BASE + 0x68u) /* receiver restart; bit 4 read: the DSP's chip option */
#define SOC_VIN_RX_LOCK (SOC_VIN_BASE + 0x98u)    /* lane lock status */
#define SOC_VIN_CFG_BANKS (SOC_VIN_BASE + 0x100u) /* the image DSP's configuration banks */
#define SOC_VIN_CFG_BANKS_SIZE 0x300u

/* ---- The DSP's own register windows (APB, 0xd9100000-0xd9168000) ---- */
#define SOC_DSP_SREG_BASE 0xd9100000u /* status registers */
#define SOC_DSP_SREG_SIZE 0x1400u
#define SOC_DSP_SYNC_BASE 0xd9101000u                 /* sync block */
#define SOC_DSP_EIS_FIFO (SOC_DSP_SYNC_BASE + 0x2c8u) /* the stabiliser's four FIFO words */
#define SOC_DSP_HARD0 (SOC_DSP_SYNC_BASE + 0xc00u)    /* the code core's 16 hardware sync counters */
#define SOC_DSP_HARD1 (SOC_DSP_SYNC_BASE + 0xc40u)    /* the motion-estimation core's */
#define SOC_DSP_HARD_SIZE 0x80u
#define SOC_DSP_DREG_BASE 0xd9104000u /* data registers: five windows of 0x200 bytes, 0x400 apart */
#define SOC_DSP_DREG_STEP 0x400u
#define SOC_DSP_DREG_WINDOW 0x200u
#define SOC_DSP_SYNC_WORDS SOC_DSP_DREG_BASE                          /* 16 sync words, window 0 */
#define SOC_DSP_LINE_COUNTERS (SOC_DSP_DREG_BASE + SOC_DSP_DREG_STEP) /* one per channel, window 1 */
#define SOC_DSP_LINE_COUNTER_COUNT 8u
#define SOC_DSP_EIS_LINE0 (SOC_DSP_DREG_BASE + 0x4fcu) /* the stabiliser's two line counters */
#define SOC_DSP_EIS_LINE1 (SOC_DSP_DREG_BASE + 0x500u)
#define SOC_DSP_SMEM_STATUS 0xd9108080u
#define SOC_DSP_SMEM_STATUS_SIZE 0x100u
#define SOC_DSP_CHIP_B (SOC_VIN_GATE + 0x1cu) /* chip set-up words beside the section gate */
#define SOC_DSP_CHIP_C 0xd911ff00u
#define SOC_DSP_ME_CORE 0xd9150000u /* the motion-estimation core: control, run, start address */
#define SOC_DSP_ME_REG 0xd9150800u
#define SOC_DSP_ME_REG_SIZE 0x800u
#define SOC_DSP_CODE_CORE 0xd9160000u /* the code core: control, run, start address */
#define SOC_DSP_CODE_REG 0xd9160200u
#define SOC_DSP_CODE_REG_SIZE 0x200u
#define SOC_DSP_CORE_SIZE 0x100u
#define SOC_DSP_CMEM 0xd9164000u /* the code core's command memory */
#define SOC_DSP_CMEM_SIZE 0x4000u
#define SOC_DSP_SMEM_PHYS 0x70200000u /* the DSP's shared memory, physical only */
#define SOC_DSP_SMEM_SIZE 0xb8000u

/* The three GPIO banks (pins 0-31, 32-63, 64-95). */
#define SOC_GPIO0_BASE 0xd9009000u
#define SOC_GPIO1_BASE 0xd900a000u
#define SOC_GPIO2_BASE 0xd900e000u
#define SOC_GPIO0_IRQ 10u
#define SOC_GPIO1_IRQ 11u
#define SOC_GPIO2_IRQ 30u
#define SOC_GPIO_INT_ENABLE 0x14u /* a pin's interrupt enable bit */
