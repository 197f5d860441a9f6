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
//   0x9e7c the relocation table: its byte size (0x6c) and 27 words, each an
//          offset from the image base in the stored image; the first
//          tsr_hal_init adds the base to each, and the code reaches every
//          object of the image through these words
//   0x9eec the flash-interface reset masks (5 words), 0x9f00 the PLL lock
//          masks (10 words)
//   0x9f28 end of the image
//
// The header (hal_header, the first 0x80 bytes): signature, length word,
// two version words, chip name, stepping, build id, build date.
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
#define HAL_RELOC_OFFSET 0x9e7cu
#define HAL_RELOC_WORDS 27u
#define HAL_RESET_MASKS_OFFSET 0x9eecu
#define HAL_LOCK_MASKS_OFFSET 0x9f00u
#define HAL_IMAGE_SIZE 0x9f28u

#define HAL_VERSION_WORD 0x0001c6aau
#define HAL_CHIP_NAME "gannet"

/* The identity of the HAL's code in the entry stubs. */
#define HAL_CODE_IDENTITY 0x314c4148u /* "HAL1" */

/* Data area (offsets from HAL_DATA_OFFSET). */
#define HAL_D_RELOCATED 0x000u
#define HAL_D_BASES 0x004u /* 11 words: rct, gpio0-2, adc, uart0, timer, ddrc, hdmi, vic0, vic1 */
#define HAL_D_STATE 0x040u /* the clock layer's state words (hal/pll.h, TSR_S_WORDS) */

/* The relocation words, in order (what each holds, as an offset from the
 * image base before the first tsr_hal_init and as an address after). */
#define HAL_R_DATA 0u      /* the data area */
#define HAL_R_BASES 1u     /* 1-11: the eleven base-address variables */
#define HAL_R_STATE 12u    /* the clock layer's state words */
#define HAL_R_CHIP 13u     /* header: chip name */
#define HAL_R_VERSION 14u  /* header: version word */
#define HAL_R_VERSION2 15u /* header: second version word */
#define HAL_R_STEPPING 16u /* header: stepping, build id, build date: 16-18 */
#define HAL_R_ENTRIES 19u  /* the entry table */
#define HAL_R_NAMES 20u    /* the entry names */
#define HAL_R_CODE 21u     /* the code */
#define HAL_R_RESET_MASKS 22u
#define HAL_R_LOCK_MASKS 23u
#define HAL_R_LENGTH 24u    /* header: the length word */
#define HAL_R_SIGNATURE 25u /* header: the signature */
#define HAL_R_RELOC 26u     /* this table */

#ifdef __cplusplus
static_assert(HAL_RELOC_OFFSET + 4 + 4 * HAL_RELOC_WORDS == HAL_RESET_MASKS_OFFSET, "relocation table size");
static_assert(HAL_RESET_MASKS_OFFSET + 4 * 5 == HAL_LOCK_MASKS_OFFSET, "reset masks");
static_assert(HAL_LOCK_MASKS_OFFSET + 4 * 10 == HAL_IMAGE_SIZE, "lock masks end the image");
/* The stored offsets of the relocation words. */
inline constexpr uint32_t hal_reloc_offsets[HAL_RELOC_WORDS] = {
    HAL_DATA_OFFSET,
    HAL_DATA_OFFSET + HAL_D_BASES + 0x00,
    HAL_DATA_OFFSET + HAL_D_BASES + 0x04,
    HAL_DATA_OFFSET + HAL_D_BASES + 0x08,
    HAL_DATA_OFFSET + HAL_D_BASES + 0x0c,
    HAL_DATA_OFFSET + HAL_D_BASES + 0x10,
    HAL_DATA_OFFSET + HAL_D_BASES + 0x14,
    HAL_DATA_OFFSET + HAL_D_BASES + 0x18,
    HAL_DATA_OFFSET + HAL_D_BASES + 0x1c,
    HAL_DATA_OFFSET + HAL_D_BASES + 0x20,
    HAL_DATA_OFFSET + HAL_D_BASES + 0x24,
    HAL_DATA_OFFSET + HAL_D_BASES + 0x28,
    HAL_DATA_OFFSET + HAL_D_STATE,
    HAL_HDR_CHIP,
    HAL_HDR_VERSION,
    HAL_HDR_VERSION2,
    HAL_HDR_STEPPING,
    HAL_HDR_BUILD_ID,
    HAL_HDR_BUILD_DATE,
    HAL_ENTRY_TABLE,
    HAL_NAMES_OFFSET,
    HAL_CODE_OFFSET,
    HAL_RESET_MASKS_OFFSET,
    HAL_LOCK_MASKS_OFFSET,
    HAL_HDR_LENGTH,
    0,
    HAL_RELOC_OFFSET,
};
#endif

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
