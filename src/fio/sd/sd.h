// The SD/MMC/SDIO stack: the host controller driver (sdtsr_*), card
// initialisation and identification (sdmmc_*), the command layer with its
// error codes and slot registration (sd_*, mmc_*, sdmmc_*), and SDIO access
// (sdio_*).
//
// One host controller (host 0, registers at 0xd8002000, interrupt line 18)
// serves two card slots: slot 0 the SD/MMC card (drive D:, card-manager
// slot 3), slot 1 the SDIO card (drive L:, slot 11). Slot positions of the
// command layer: 0 = host 0 slot 0, 1 = host 1 (no such host on this SoC),
// 2 = host 0 slot 1.
//
// Results: 0, or a negative SD error code (sd_strerror gives its text):
// -1 time-out, -2 CRC, -3 end bit / command failure, -4 bad command or
// buffer, -5 unusable card, -10 interrupt wait time-out, -11 data line busy,
// -12 command line busy, -13 no card, -14 tuning pattern mismatch, -200 to
// -218 card-status bits 31 to 13, -230 to -234 SDIO response flags, -300
// status refresh failed, -301 no buffer.
//
// Contexts: task context unless stated (requests wait on the host's event
// flag); the interrupt and card-detect handlers run in interrupt context.
#pragma once

#include <stdint.h>

#define SD_HOSTS 2
#define SD_SLOTS 2
#define SD_POSITIONS 3

/* Response types of SD_CMD */
enum {
  SD_RSP_NONE = 0,
  SD_RSP_R1 = 1,
  SD_RSP_R1B = 2,
  SD_RSP_R2 = 3,
  SD_RSP_R3 = 4,
  SD_RSP_R4 = 5,
  SD_RSP_R5 = 6,
  SD_RSP_R5B = 7,
  SD_RSP_R6 = 8,
  SD_RSP_R7 = 9,
};

/* SD_DATA flags */
#define SD_DATA_WRITE 0x02u
#define SD_DATA_4BIT 0x08u
#define SD_DATA_8BIT 0x10u
#define SD_DATA_HS 0x20u

/* Error codes */
#define SDERR_TIMEOUT (-1)
#define SDERR_CRC (-2)
#define SDERR_ENDBIT (-3)
#define SDERR_INVALID (-4)
#define SDERR_UNUSABLE (-5)
#define SDERR_ISR_TIMEOUT (-10)
#define SDERR_DATA_BUSY (-11)
#define SDERR_CMD_BUSY (-12)
#define SDERR_NO_CARD (-13)
#define SDERR_TUNING (-14)
#define SDERR_CARD_STATUS (-200) /* - (31 - n) for card-status bit n, 31 to 13 */
#define SDERR_R5_CRC (-230)      /* the SDIO response flags */
#define SDERR_R5_ILLEGAL (-231)
#define SDERR_R5_ERROR (-232)
#define SDERR_R5_FUNCTION (-233)
#define SDERR_R5_RANGE (-234)
#define SDERR_STATUS (-300)
#define SDERR_NOMEM (-301)

typedef struct SD_IOS {
  uint32_t clock_khz; /* 0 = clock off */
  uint32_t actual_hz; /* bus clock that resulted, written back */
  uint16_t vdd;       /* OCR bit number of the supply; 5 = 1.8 V signalling */
  uint8_t bus_mode;
  uint8_t power_mode; /* 0 off, 2 on */
} SD_IOS;

typedef struct SD_CMD {
  uint32_t opcode;
  uint32_t arg;
  uint32_t resp[4]; /* 128-bit answer shifted left by 8, resp[0] highest */
  uint32_t rsp_type;
  uint32_t retries;
  uint32_t timeout_ms;
  int32_t error;
} SD_CMD;

typedef struct SD_DATA {
  uint32_t buf; /* DRAM bus address of the buffer */
  uint32_t taac_ns;
  uint32_t taac_clks;
  uint32_t blksz;
  uint32_t blocks;
  int32_t error;
  uint32_t flags;
  uint32_t bytes_done;
} SD_DATA;

typedef struct SD_REQUEST {
  SD_CMD* cmd;
  SD_CMD* stop;
  SD_DATA* data;
} SD_REQUEST;

typedef struct SD_CID {
  uint8_t manfid;
  uint16_t oemid;
  char prod_name[6];
  uint8_t prod_extra;
  uint8_t rev;
  uint32_t serial;
  uint8_t year;
  uint8_t month;
} SD_CID;

typedef struct SD_CSD {
  uint8_t structure, spec_vers, taac, nsac, tran_speed;
  uint16_t ccc;
  uint8_t read_bl_len, read_partial, write_misalign, read_misalign, dsr_imp;
  uint32_t c_size;
  uint8_t vdd_r_min, vdd_r_max, vdd_w_min, vdd_w_max, c_size_mult;
  uint8_t erase_blk_en, sector_size, wp_grp_size, wp_grp_enable, r2w_factor, write_bl_len, write_partial;
  uint8_t file_format_grp, copy, perm_wp, tmp_wp, file_format;
} SD_CSD;

/* One card slot of a host. */
typedef struct SD_SLOT {
  uint8_t slot;
  uint32_t ocr;
  SD_CID cid;
  SD_CSD csd;
  uint8_t ext_csd[512];
  uint16_t rca;
  uint8_t sdio_funcs;
  uint8_t sdio_mem;
  uint32_t cis_ptr[8];
  uint32_t taac_ns;
  uint32_t taac_clks;
  uint32_t max_rate_hz;
  uint64_t capacity;
  uint32_t mmc_bw_fail; /* bit 0 four-bit failed, bit 1 eight-bit failed */
  uint32_t clock_khz;
  uint32_t fixed_khz;
  uint32_t bus_width;
  uint32_t high_speed;
  uint32_t sweep_word;
  uint16_t signalling; /* 5 = 1.8 V */
  int32_t fs_type;     /* boot-sector type of the volume, -1 after a reset, -2/-3 failures */
  uint32_t ccs;
  uint32_t s18a;
  uint32_t hcs;
  uint32_t ddr;
  uint32_t uhs_mask[3];
  uint32_t block_addr;
  uint32_t mmc_sector_mode;
  uint32_t attempts;
  uint8_t powered, wp, stopped, initialised, is_mmc, is_sd, is_sdio;
  uint32_t last_status;
  uint8_t busy;
} SD_SLOT;

struct SD_HOST;
typedef struct SD_HOST_OPS {
  int (*card_present)(struct SD_HOST* host, int slot);
  int (*get_ro)(struct SD_HOST* host, int slot);
  int (*request)(struct SD_HOST* host, int slot, SD_REQUEST* req);
  void (*reset_lines)(struct SD_HOST* host);
  void (*set_ios)(struct SD_HOST* host, int slot, SD_IOS* ios);
  void (*power_off)(struct SD_HOST* host, int slot);
  void (*reset_all)(struct SD_HOST* host);
  uint32_t (*read_line_status)(struct SD_HOST* host);
} SD_HOST_OPS;

typedef struct SD_HOST {
  uint32_t max_clock_hz;
  uint32_t clock_from_hal;
  uint32_t uhs_capable;
  uint32_t host;
  SD_IOS ios;
  SD_SLOT slots[SD_SLOTS];
  uint16_t last_rca;
  SD_REQUEST* mrq;
  uint32_t done; /* flag bits the interrupt handler set for the request in progress */
  int16_t flag_id;
  SD_HOST_OPS ops;
  uint32_t nslots;
} SD_HOST;

/* ---- host controller driver ------------------------------------------------ */
/* Sets up host 0 (the only one on this SoC): clocks, event flag, reset,
 * interrupts and card detect, then registers the slots. */
void sdtsr_host_init(int host);
/* The host record of a host number (NULL when not set up). */
SD_HOST* sdmmc_get_card(int host);
int sdtsr_card_present(SD_HOST* host, int slot);
int sdtsr_get_ro(SD_HOST* host, int slot);
int sdtsr_request(SD_HOST* host, int slot, SD_REQUEST* req);
void sdtsr_reset_lines(SD_HOST* host);
void sdtsr_set_ios(SD_HOST* host, int slot, SD_IOS* ios);
void sdtsr_power_off(SD_HOST* host, int slot);
void sdtsr_reset_all(SD_HOST* host);
uint32_t sdtsr_read_line_status(SD_HOST* host);
/* Polls (reg & mask) == value (mode 0) or != value (mode 1); ten quick polls,
 * then once a millisecond for at most timeout_ms. 0, or -1 on time-out. */
int sdtsr_wait_reg(uint32_t reg, uint32_t mask, int width, int mode, uint32_t value, uint32_t timeout_ms);
/* Block copies of 32-byte blocks (length a non-zero multiple of 32). */
void blkcpy32_b2w(void* dst, const void* src, uint32_t len);
void blkcpy32_h2w(void* dst, const void* src, uint32_t len);
void blkcpy32_w2b(void* dst, const void* src, uint32_t len);
void blkcpy32_w2h(void* dst, const void* src, uint32_t len);
void blkcpy32_w2w(void* dst, const void* src, uint32_t len);
/* Interrupt handlers (interrupt context). */
void sdtsr_isr(uintptr_t arg);
void sdtsr_cd_isr(uintptr_t arg);

/* ---- initialisation ---------------------------------------------------------- */
/* Brings the card in a slot to the transfer state. retries: attempts after
 * the first (0 = no retry); clock_khz 0 = the driver's choice. */
int sdmmc_init_card(SD_HOST* host, int slot, int retries, uint32_t clock_khz);
void sdmmc_reset_slot(SD_HOST* host, int slot);
int sdmmc_resume_slot0(uint32_t clock_khz);
int sdmmc_resume_slot1(uint32_t clock_khz);
int sdmmc_suspend_slot0(uint32_t unused);
int sdmmc_suspend_slot1(uint32_t unused);
int sdmmc_reinit_slot0(uint32_t clock_khz);
int sdmmc_reinit_slot1(uint32_t clock_khz);
void sdmmc_set_uhs(int pos, uint32_t value);
uint32_t sdmmc_get_uhs(int pos);
/* Card present in host 0's slot (0 or 1). */
int sdmmc_card_detect(int slot);
/* The card of a slot was removed: slot record reset. */
void sdmmc_card_removed(int slot);
/* Slot position of (host, slot) and its drive code (3, 4, 11; -1). */
int sdmmc_slot_pos(int host, int slot);
int sdmmc_slot_drive(int pos);

/* ---- command layer ------------------------------------------------------------ */
const char* sd_strerror(int code);
int sdmmc_set_timeout(int pos, int kind, uint32_t ms);
int sdmmc_get_timeout(int pos, int kind);
int sdmmc_run_request(SD_HOST* host, int slot, SD_REQUEST* req);
int sdmmc_no_data_cmd(SD_HOST* host, int slot, SD_CMD* cmd);
uint32_t sdmmc_unstuff_bits(const uint32_t* resp, int start, int size);
// A field of a 512-bit register (the SD status) held as sixteen words in the
// card's byte order, bits 0-31 in the last word; 0 for a field outside the
// register or wider than 32 bits.
uint32_t sdmmc_unstuff_bits_512(const uint32_t* reg, int start, int size);

typedef struct SD_CMD_STATS {
  uint32_t enabled, opcode, count, slow_arg, fast_arg, fast_blocks, slow_blocks, fast_ms, slow_ms, total_ms;
} SD_CMD_STATS;
int sdmmc_set_cmd_stats(int pos, int on, uint32_t opcode);
int sdmmc_get_cmd_stats(int pos, SD_CMD_STATS* out);

int sd_cmd0_go_idle(SD_HOST* h, int s);
int mmc_cmd1_send_op_cond(SD_HOST* h, int s, uint32_t ocr, uint32_t* ocr_out);
int sd_cmd2_all_send_cid(SD_HOST* h, int s);
int sd_cmd3_relative_addr(SD_HOST* h, int s, uint16_t* rca);
int sd_cmd4_set_dsr(SD_HOST* h, int s, uint16_t dsr);
int sd_cmd6_switch_func(SD_HOST* h, int s, int mode, const uint8_t group[6], uint8_t* status64);
int mmc_cmd6_switch(SD_HOST* h, int s, uint8_t access, uint8_t index, uint8_t value, uint8_t cmdset);
int sd_cmd7_select(SD_HOST* h, int s, uint16_t rca);
int mmc_cmd8_send_ext_csd(SD_HOST* h, int s);
int sd_cmd8_send_if_cond(SD_HOST* h, int s);
int sd_cmd9_send_csd(SD_HOST* h, int s);
int sd_cmd10_send_cid(SD_HOST* h, int s);
int sd_cmd13_send_status(SD_HOST* h, int s, uint32_t* status);
int mmc_cmd14_bus_test_r(SD_HOST* h, int s, uint8_t* buf512);
int sd_cmd15_go_inactive(SD_HOST* h, int s);
int sd_cmd16_set_blocklen(SD_HOST* h, int s, uint32_t len);
int sd_cmd17_read_block(SD_HOST* h, int s, uint32_t addr, uint8_t* buf);
int sd_cmd18_read_blocks(SD_HOST* h, int s, uint32_t addr, uint32_t count, uint8_t* buf);
int mmc_cmd19_bus_test_w(SD_HOST* h, int s, const uint8_t* buf512);
int sd_cmd19_send_tuning(SD_HOST* h, int s, uint8_t* buf64);
int sd_cmd23_set_block_count(SD_HOST* h, int s, uint32_t count);
int sd_cmd24_write_block(SD_HOST* h, int s, uint32_t addr, const uint8_t* buf);
int sd_cmd25_write_blocks(SD_HOST* h, int s, uint32_t addr, uint32_t count, const uint8_t* buf);
int mmc_cmd20(SD_HOST* h, int s, uint32_t value);
int sd_cmd27_program_csd(SD_HOST* h, int s);
int sd_cmd28_set_write_prot(SD_HOST* h, int s, uint32_t addr);
int sd_cmd29_clr_write_prot(SD_HOST* h, int s, uint32_t addr);
// Write-protect bits of the 32 groups from addr on (4 bytes, as the card sends them).
int sd_cmd30_send_write_prot(SD_HOST* h, int s, uint32_t addr, uint8_t* bits4);
int sd_cmd32_erase_start(SD_HOST* h, int s, uint32_t addr);
int sd_cmd33_erase_end(SD_HOST* h, int s, uint32_t addr);
int mmc_cmd35_erase_group_start(SD_HOST* h, int s, uint32_t addr);
int mmc_cmd36_erase_group_end(SD_HOST* h, int s, uint32_t addr);
int sd_cmd38_erase(SD_HOST* h, int s);
int sd_cmd42_lock_unlock(SD_HOST* h, int s);
int sd_acmd13_sd_status(SD_HOST* h, int s);
int sd_acmd22_num_wr_blocks(SD_HOST* h, int s);
int sd_acmd6_set_bus_width(SD_HOST* h, int s, uint32_t width);
int sd_acmd23_set_wr_blk_erase_count(SD_HOST* h, int s, uint32_t count);
int sd_acmd41_send_op_cond(SD_HOST* h, int s, uint32_t arg, uint32_t* ocr_out);
int sd_acmd42_set_clr_card_detect(SD_HOST* h, int s, uint32_t connect);
int sd_acmd51_send_scr(SD_HOST* h, int s, uint8_t* scr8);
int sd_cmd11_voltage_switch(SD_HOST* h, int s);

/* Card-manager registration of D: (and L: with "sdio" = "enable"). */
void sdmmc_register_slots(SD_HOST* host);
struct scardmgr_status;
int sdmmc_get_card_info(SD_HOST* host, int slot, struct scardmgr_status* info);

/* ---- SDIO ------------------------------------------------------------------------ */
int sdio_cmd5_send_op_cond(SD_HOST* h, int s, uint32_t ocr, uint32_t* ready, uint32_t* nfuncs, uint32_t* mem,
                           uint32_t* ocr_out);
/* mode 0 read, 1 write, 2 write and read back */
int sdio_cmd52_rw_direct(SD_HOST* h, int s, int mode, unsigned fn, uint32_t reg, uint8_t* data);
int sdio_cmd53_rw_extended(SD_HOST* h, int s, int write, unsigned fn, int block_mode, int incr, uint32_t reg,
                           uint32_t count, uint32_t blksz, uint8_t* buf);
/* The SDIO steps of initialisation: CMD5 probe .. CIS pointers. 1 when no
 * SDIO card answered, 0 done, negative error. */
int sdio_init_card(SD_HOST* h, int s);
