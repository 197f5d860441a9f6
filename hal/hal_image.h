// The HAL image: its header, entry table and layout, shared by the HAL's
// code and the build's image writer. The kernel never links against the
// HAL; it reads the same format from the mapped image.
//
// Layout (offsets from the image base):
//   0x0000 header (signature, length word, versions, chip name, build
//          fields) and at 0x80 the entry table: 113 records {function
//          offset, name offset} and an all-zero record
//   0x1000 code: one entry point per entry, in entry order, 16 bytes each
//   0x5f60 the entry names, each on a 4-byte boundary
//   0x7000 data: relocation-done flag, peripheral base addresses, the
//          PLL state rows, remembered divider outputs, operating-mode state
//   0x9f28 end of the image
#pragma once

#include <stdint.h>

#define HAL_SIGNATURE "Tessarine"
#define HAL_MAP_BASE 0xfee00000u  /* where both loaders map the image */
#define HAL_LOAD_ADDR 0xc00a0000u /* where the boot loader places it */
#define HAL_ENTRY_COUNT 113u

#define HAL_HDR_LENGTH 0x0cu
#define HAL_HDR_VERSION 0x10u
#define HAL_HDR_VERSION2 0x14u
#define HAL_HDR_CHIP 0x18u
#define HAL_HDR_STEPPING 0x20u
#define HAL_HDR_BUILD_ID 0x28u
#define HAL_HDR_BUILD_DATE 0x48u
#define HAL_ENTRY_TABLE 0x80u

#define HAL_CODE_OFFSET 0x1000u
#define HAL_CODE_STRIDE 16u
#define HAL_NAMES_OFFSET 0x5f60u
#define HAL_DATA_OFFSET 0x7000u
#define HAL_IMAGE_SIZE 0x9f28u

#define HAL_VERSION_WORD 0x0001c6aau
#define HAL_CHIP_NAME "gannet"

/* The identity of the HAL's code in the entry stubs. */
#define HAL_CODE_IDENTITY 0x314c4148u /* "HAL1" */

/* Data area (offsets from HAL_DATA_OFFSET). */
#define HAL_D_RELOCATED 0x000u
#define HAL_D_BASES 0x004u   /* 11 words: rct, gpio0-2, adc, uart0, timer, ddrc, hdmi, vic0, vic1 */
#define HAL_D_STATE 0x040u   /* the clock layer's state words (hal/pll.h, TSR_S_WORDS) */

#ifdef __cplusplus
/* The entry names, entry 0 first. */
inline constexpr const char* hal_entry_names[HAL_ENTRY_COUNT] = {
    "tsr_hal_init",
    "tsr_get_chip_name",
    "tsr_get_version",
    "tsr_set_operating_mode",
    "tsr_get_operating_mode",
    "tsr_get_reference_clock_frequency",
    "tsr_get_system_configuration",
    "tsr_get_boot_type",
    "tsr_get_hif_type",
    "tsr_disable_clock_observation",
    "tsr_get_idsp_pll_configuration",
    "tsr_get_idsp_clock_frequency",
    "tsr_get_idsp_pll_lock_status",
    "tsr_enable_idsp_clock_observation",
    "tsr_get_core_pll_configuration",
    "tsr_get_core_clock_frequency",
    "tsr_get_core_pll_lock_status",
    "tsr_enable_core_clock_observation",
    "tsr_get_ddr_pll_configuration",
    "tsr_get_ddr_clock_frequency",
    "tsr_get_ddr_pll_lock_status",
    "tsr_enable_ddr_clock_observation",
    "tsr_set_sensor_clock_frequency",
    "tsr_get_sensor_pll_configuration",
    "tsr_get_sensor_clock_frequency",
    "tsr_get_sensor_pll_lock_status",
    "tsr_enable_sensor_clock_observation",
    "tsr_set_lcd_clock_source",
    "tsr_set_lcd_clock_frequency",
    "tsr_get_lcd_pll_configuration",
    "tsr_get_lcd_clock_frequency",
    "tsr_get_lcd_pll_lock_status",
    "tsr_enable_lcd_clock_observation",
    "tsr_set_vout_clock_source",
    "tsr_set_vout_clock_frequency",
    "tsr_get_vout_pll_configuration",
    "tsr_get_vout_clock_frequency",
    "tsr_get_vout_pll_lock_status",
    "tsr_enable_vout_clock_observation",
    "tsr_set_audio_clock_source",
    "tsr_set_audio_clock_frequency",
    "tsr_get_audio_pll_configuration",
    "tsr_get_audio_clock_frequency",
    "tsr_get_audio_pll_lock_status",
    "tsr_enable_audio_clock_observation",
    "tsr_usb_subsystem_soft_reset",
    "tsr_set_usb_interface_state",
    "tsr_get_usb_interface_state",
    "tsr_set_usb_clock_source",
    "tsr_set_uart_clock_frequency",
    "tsr_get_uart_clock_frequency",
    "tsr_uart_init",
    "tsr_set_motor_clock_frequency",
    "tsr_get_motor_clock_frequency",
    "tsr_set_ir_clock_frequency",
    "tsr_get_ir_clock_frequency",
    "tsr_set_ssi_clock_frequency",
    "tsr_get_ssi_clock_frequency",
    "tsr_set_ssi2_clock_frequency",
    "tsr_get_ssi2_clock_frequency",
    "tsr_set_pwm_clock_frequency",
    "tsr_get_pwm_clock_frequency",
    "tsr_set_adc_clock_frequency",
    "tsr_get_adc_clock_frequency",
    "tsr_set_host_clock_frequency",
    "tsr_get_host_clock_frequency",
    "tsr_set_sd_clock_frequency",
    "tsr_get_sd_clock_frequency",
    "tsr_set_ms_clock_frequency",
    "tsr_get_ms_clock_frequency",
    "tsr_set_ms_sclk_delay",
    "tsr_set_ms_sd_input_delay",
    "tsr_set_ms_sd_output_delay",
    "tsr_set_ms_read_delay",
    "tsr_get_ms_delay_configuration",
    "tsr_set_ms_status",
    "tsr_get_ms_status",
    "tsr_reset_flash",
    "tsr_reset_xd",
    "tsr_reset_cf",
    "tsr_reset_fio",
    "tsr_reset_all",
    "tsr_reset_watchdog",
    "tsr_reset_chip",
    "tsr_set_lvds_pad_mode",
    "tsr_get_lvds_pad_mode",
    "tsr_set_misc_ioctrl_drive_strength",
    "tsr_set_misc_ioctrl_pullupdown",
    "tsr_get_misc_ioctrl_configuration",
    "tsr_set_sc_ioctrl_drive_strength",
    "tsr_set_sc_ioctrl_pullupdown",
    "tsr_get_sc_ioctrl_configuration",
    "tsr_set_strig_ioctrl_drive_strength",
    "tsr_set_strig_ioctrl_pullupdown",
    "tsr_get_strig_ioctrl_configuration",
    "tsr_set_smio_ioctrl_drive_strength",
    "tsr_set_smio_ioctrl_pullupdown",
    "tsr_get_smio_ioctrl_configuration",
    "tsr_set_vd0_ioctrl_drive_strength",
    "tsr_set_vd0_ioctrl_pullupdown",
    "tsr_get_vd0_ioctrl_configuration",
    "tsr_set_vd1_ioctrl_drive_strength",
    "tsr_set_vd1_ioctrl_pullupdown",
    "tsr_get_vd1_ioctrl_configuration",
    "tsr_set_sensor_ioctrl_drive_strength",
    "tsr_set_sensor_ioctrl_pullupdown",
    "tsr_get_sensor_ioctrl_configuration",
    "tsr_get_arm_clock_frequency",
    "tsr_get_hdmi_clock_frequency",
    "tsr_set_sensor_clock_pad_mode",
    "tsr_get_sensor_clock_pad_mode",
    "tsr_set_peripherals_base_address",
    "tsr_set_dram_arbiter_priority",
};
#endif
