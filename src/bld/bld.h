/*
 * The boot images: the bootstrap that the chip's boot ROM starts from
 * NAND block 0, and the boot loader it loads to 0xc0000000, which loads the
 * HAL image and the kernel from their partitions and hands the core to the
 * kernel. Bare-metal code: single-threaded and polled, no operating system,
 * registers by their physical addresses (the boot loader's page tables map
 * the peripherals and DRAM one to one). The boot images share no symbols
 * with the kernel image.
 */
#pragma once

#include <stdint.h>
#include "src/arch/soc_map.h"
#include "src/fio/nand/ptb_image.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- memory map of the boot loader ---- */
#define BLD_LOAD_ADDR 0xc0000000u
#define BLD_PAGETABLE 0xc0054000u     /* level-1 table, 16 KiB */
#define BLD_PAGETABLE_HV 0xc0058000u  /* vector-page coarse table */
#define BLD_PAGETABLE_HAL 0xc0058400u /* HAL-window coarse table */
#define BLD_MEM_END 0xc0058800u       /* the loader's memory ends here */
#define BLD_TAG_BASE 0xc00c0000u
#define BLD_GZIP_STAGING 0xc7000000u
#define BLD_MACHINE_TYPE 0x4c7u /* 1223 */

/* The hot-boot request the kernel leaves in DRAM before a chip reset:
 * {HOTBOOT_MAGIC0, partition pattern, 0, HOTBOOT_MAGIC3}. */
static const uint32_t hotboot_request = 0xc007fff0u;
#define HOTBOOT_MAGIC0 0x14cd78a0u
#define HOTBOOT_MAGIC3 0x319837fbu

/* ---- peripheral blocks (physical) ---- */
#define BLD_UART0 SOC_PHYS(SOC_UART0_BASE)
#define BLD_TIMER SOC_PHYS(SOC_TIMER_BASE)
#define BLD_VIC0 SOC_PHYS(SOC_VIC0_BASE)
#define BLD_VIC1 SOC_PHYS(SOC_VIC1_BASE)
#define BLD_RCT SOC_PHYS(SOC_RCT_BASE)
#define BLD_RCT_SYSCONFIG (BLD_RCT + 0x034u)
#define BLD_DDRC SOC_PHYS(SOC_DDRC_BASE)
#define BLD_FIO SOC_PHYS(SOC_FIO_BASE)
#define BLD_FIO_FIFO SOC_FIO_FIFO_PHYS
#define BLD_FIO_DMA_WORD (SOC_PHYS(SOC_DAI_BASE) + 0x50u)
#define BLD_DMA1 SOC_PHYS(SOC_DMA1_BASE)

/* ---- partition table (ptb): one 28-byte entry per index ---- */
#define PTB_SIZE 4096u
#define PTB_ENTRY_SIZE 28u
#define PTB_MAGIC 0x8732dfe6u
#define PTB_DEV_PARAM 896u
#define PTB_DEV_PARAM_SIZE 1204u
#define PTB_USBDL_MODE 928u
#define PTB_AUTO_BOOT 929u
#define PTB_CMDLINE 930u
#define PTB_CMDLINE_MAX 1023u
#define PTB_AUTO_DL 1978u
#define PTB_DEFAULT_CMDLINE "demoapp=advthm demoapp=disp_dual lcd=a030dn01"
#define PART_BST 0u
#define PART_PTB 1u
#define PART_BLD 2u
#define PART_HAL 3u
#define PART_PBA 4u
#define PART_PRI 5u
#define PART_SEC 6u
#define PART_BAK 7u
#define PART_RMD 8u
#define PART_ROM 9u
#define PART_DSP 10u
#define PART_FIRMWARE 15u
#define PART_FLAG_NOLOAD 0x1u
#define PART_FLAG_GZIP 0x2u
#define PART_FLAG_OOB 0x8u

/* The device parameters (ptb_dev_param, 1204 packed bytes at PTB_DEV_PARAM)
 * as the boot loader uses them, decoded from the table's bytes. */
typedef struct ptb_dev_param {
  char sn[33];
  uint8_t usbdl_mode, auto_boot, auto_dl;
  char cmdline[PTB_CMDLINE_MAX + 1];
  uint8_t eth_mac[6];
  uint8_t lan_ip[4], lan_mask[4], lan_gw[4], tftpd[4];
  uint32_t magic;
} ptb_dev_param;
void ptb_dev_param_get(const uint8_t* table, ptb_dev_param* out);

/* A partition-table entry (ptb_part, the record the kernel's firmware
 * writer decodes too), decoded from the table's entry of index. */
void ptb_part_get(const uint8_t* table, uint32_t index, ptb_part* out);
extern const char* const g_part_name[21];

/* ---- start-up (run_once) ---- */
extern uint32_t hotboot_flag;
extern uint32_t hotboot_pattern;
extern uint32_t g_tag_list;
/* The boot loader's reset: core set-up, hot-boot request, page tables,
 * then main. Never returns. */
void bld_reset(void) __attribute__((noreturn));
void hotboot_take(void);
void mmu_init(void);
void jump_to_kernel(uint32_t entry) __attribute__((noreturn));
int mem_test_pair(uint32_t addr);
uint32_t mem_test_range(uint32_t addr, uint32_t len);
void irq(void);
void blink_code(uint32_t n);

/* ---- cache maintenance ---- */
void _enable_icache(void);
void _disable_icache(void);
void _enable_dcache(void);
void _disable_dcache(void);
void _flush_i_cache(void);
void _flush_d_cache(void);
void _clean_d_cache(void);
void _clean_flush_d_cache(void);
void _clean_flush_all_cache(void);
void _drain_write_buffer(void);
void drain_write_buffer(uint32_t addr);
void flush_i_cache_region(uint32_t addr, uint32_t size);
void flush_d_cache_region(uint32_t addr, uint32_t size);
void flush_d_cache(uint32_t addr, uint32_t size);
void flush_all_cache_region(uint32_t addr, uint32_t size);
void clean_d_cache_region(uint32_t addr, uint32_t size);
void clean_flush_d_cache_region(uint32_t addr, uint32_t size);
void clean_flush_all_cache_region(uint32_t addr, uint32_t size);
void clean_d_cache(uint32_t addr, uint32_t size);
void clean_flush_d_cache(uint32_t addr, uint32_t size);

/* ---- interrupts, GPIO, timers ---- */
void enable_interrupts(void);
void disable_interrupts(void);
void vic_init(void);
void vic_set_type(uint32_t line, uint32_t type);
void vic_enable(uint32_t line);
void vic_disable(uint32_t line);
void vic_ackint(uint32_t line);
void gpio_init(void);
void gpio_config_hw(uint32_t line);
void gpio_config_sw_in(uint32_t line);
void gpio_config_sw_out(uint32_t line);
void gpio_set(uint32_t line);
void gpio_clr(uint32_t line);
int gpio_get(uint32_t line);
extern volatile uint32_t timer1_count, timer2_count, timer3_count;
void timer_init(void);
void timer_enable(int id);
void timer_disable(int id);
void timer_reset_count(int id);
uint32_t timer_get_count(int id);
void timer1_handler(void);
void timer2_handler(void);
void timer3_handler(void);

/* ---- polled UART console ---- */
void uart_init(void);
/* The console takes typed input from now on (RTS raised). */
void uart_console_ready(void);
void uart_putchar(char c);
int uart_putstr(const char* s);
void uart_puthex(uint32_t v);
void uart_putbyte(uint32_t v);
void uart_putdec(uint32_t v);
int uart_poll(void);
int uart_read(void);
void uart_getchar(char* c);
void uart_flush_input(void);
int uart_wait_escape(int timeout_ms);
int uart_getstr(char* buf, int size, int timeout_s);
int uart_getcmd(char* buf, int size, int timeout_s);
int uart_getblock(char* buf, int len, int timeout_s);

/* ---- clock and reset helpers, CRC-32 ---- */
#define HAL_WINDOW 0xfee00000u
extern uint32_t g_haladdr;
extern const uint32_t crc32_tab[256];
uint32_t crc32(const void* buf, uint32_t len);
uint32_t bld_hal_call(uint32_t index, uint32_t a, uint32_t b, uint32_t c, uint32_t d);
uint32_t get_core_bus_freq_hz(void);
uint32_t get_ahb_bus_freq_hz(void);
uint32_t get_apb_bus_freq_hz(void);
uint32_t get_uart_freq_hz(void);
uint32_t get_sd_freq_hz(void);
uint32_t get_arm_bus_freq_hz(void);
uint32_t get_ddr_freq_hz(void);
uint32_t get_idsp_freq_hz(void);
void rct_set_uart_pll(void);
void rct_set_sd_pll(uint32_t hz);
uint32_t rct_boot_from(void);
void rct_reset_chip(void);
void rct_reset_fio(void);
int rct_set_sd_clock_frequency(uint32_t hz);
uint32_t rct_get_sd_clock_frequency(void);
int rct_set_uart_clock_frequency(uint32_t hz);
uint32_t rct_get_uart_clock_frequency(void);
int rct_set_ssi_clock_frequency(uint32_t hz);
uint32_t rct_get_ssi_clock_frequency(void);
int rct_set_ssi2_clock_frequency(uint32_t hz);
uint32_t rct_get_ssi2_clock_frequency(void);
uint32_t rct_get_core_clock_frequency(void);
int rct_reset_all(void);
uint32_t rct_get_boot_type(void);
uint32_t rct_get_system_configuration(void);
void rct_pll_init(void);
void rct_set_adc_clk_src(void);
void rct_switch_core_freq(void);
void rct_usb_change(void);
void rct_set_usb_debounce(void);
void rct_x_usb_clksrc(void);
uint32_t get_ssi_freq_hz(void);
uint32_t get_ssi2_freq_hz(void);
uint32_t get_audio_freq_hz(void);
uint32_t get_adc_freq_hz(void);
uint32_t get_motor_freq_hz(void);
uint32_t get_ir_freq_hz(void);
uint32_t get_host_freq_hz(void);
void rct_set_ssi_pll(void);
void rct_set_ssi2_pll(void);
void rct_set_ir_pll(void);
int rct_is_eth_enabled(void);
void rct_set_usb_ext_clk(void);
void rct_set_usb_int_clk(void);
void rct_enable_usb(void);
void rct_suspend_usb(void);
void rct_usb_reset(void);
int rct_is_cf_trueide(void);
void get_stepping_info(uint32_t* a, uint32_t* b, uint32_t* c);
int check_mem_access(uint32_t start, uint32_t end);
uint32_t flash_timing(uint32_t minmax, uint32_t t);
void fio_exit_random_mode(void);
void enable_fio_dma(void);

/* ---- NAND driver and the partition table ---- */
typedef struct flnand {
  uint32_t id;
  uint32_t banks; /* banks found answering with the chip's ID */
  uint32_t page_size, spare_size, pages_per_block, block_size, blocks;
  uint32_t sblk[PART_FIRMWARE]; /* first block of each firmware partition */
  uint32_t nblk[PART_FIRMWARE]; /* its block count */
  uint32_t oob_in_image;        /* set by the flash programmer */
} flnand;
extern flnand g_flnand;
/* The DMA descriptor of the spare-area transfers: source, destination,
 * next (0), address of its status word, byte count, control, status. */
typedef struct fio_dmadesc {
  uint32_t src, dst, next, rpt, xfrcnt, ctrl, status;
} fio_dmadesc;
extern fio_dmadesc G_fio_dmadesc;
struct nand_chip_rec;
/* The built-in byte size of partition index (0-14), else 0. */
uint32_t get_part_size(uint32_t index);
/* (block x pages per block + page) x main size; 0xffffffff for a main
 * size other than 512 or 2048. */
uint32_t addr_from_block_page(uint32_t block, uint32_t page);
int nand_init(void);
int nand_reset(void);
/* Banks (bank 0 up, at most 4) answering with id before the first that
 * does not; 0 when bank 0 does not or there is no record. */
int nand_probe_banks(uint32_t id, const struct nand_chip_rec* record);
int nand_is_bad_block(uint32_t block);
/* Page, spare and block operations within one block: 0, or -1 for a
 * parameter error ("ERR: parameter error in NAME()"), a transfer error or
 * a failed program or erase. */
int nand_read_pages(uint32_t block, uint32_t page, uint32_t pages, uint8_t* dst);
int nand_prog_pages(uint32_t block, uint32_t page, uint32_t pages, const uint8_t* src);
int nand_read_spare(uint32_t block, uint32_t page, uint32_t count, uint8_t* dst);
int nand_prog_spare(uint32_t block, uint32_t page, uint32_t count, const uint8_t* src);
int nand_erase_block(uint32_t block);
/* count pages from (block, page) on, block after block, stepping over bad
 * blocks: the bad blocks skipped, or -1. */
int nand_read(uint32_t block, uint32_t page, uint32_t count, uint8_t* dst);
/* Reads len bytes from flash byte address addr on, stepping over bad blocks:
 * len, or -1 on a read failure or when the good blocks run out. */
int nand_read_data(uint8_t* dst, uint32_t addr, uint32_t len);
/* The same from the good blocks of the block run [first, first + count). */
int nand_read_run(uint8_t* dst, uint32_t first, uint32_t count, uint32_t len);
int flprog_get_part_table(uint8_t* table);
int flprog_set_part_table(const uint8_t* table);

/* ---- SD/MMC host driver and the sector-media layer ---- */
/* The command word (index << 8 | response flags) with its argument: 0, or
 * -1 on a time-out or an error (each told with the word). */
int sdmmc_command(uint32_t word, uint32_t arg, uint32_t timeout_ms);
/* type 3 the removable slot, 11 the embedded device; kind 0 detect, 1 SD
 * version 1, 2 SD version 2, 3 MMC, 4 high-capacity MMC: 0 or negative
 * (-13 no card or another type). */
int sdmmc_init(int type, int kind);
/* Any count of sectors, in pieces of at most 1024: 0 or -1. */
int sdmmc_read_sector(uint32_t sector, uint32_t count, uint8_t* buf);
int sdmmc_write_sector(uint32_t sector, uint32_t count, const uint8_t* buf);
/* One piece, cut at the 512 KiB DMA boundaries (a straddling sector
 * through a bounce sector); the single-command forms refuse a buffer that
 * crosses a boundary. */
int sdmmc_read_sector_DMA(uint32_t sector, uint32_t count, uint8_t* buf);
int sdmmc_write_sector_DMA(uint32_t sector, uint32_t count, const uint8_t* buf);
int _sdmmc_read_sector_DMA(uint32_t sector, uint32_t count, uint8_t* buf);
int _sdmmc_write_sector_DMA(uint32_t sector, uint32_t count, const uint8_t* buf);
uint32_t sdmmc_get_total_sectors(void);
/* 1 when the card is addressed by sector number, 0 by byte address. */
uint32_t sdmmc_sector_mode(void);
uint32_t sdmmc_is_mmc(void);
extern uint32_t G_bld_mmc_rca;
typedef struct sm_part {
  uint32_t sblk, nblk; /* first sector, sector count */
} sm_part;
typedef struct sm_dev {
  sm_part part[20];
  uint32_t initialised, type, sector_size, total_sectors;
} sm_dev;
extern sm_dev G_smdev;
int sm_dev_init(int type);
sm_dev* sm_get_dev(void);
/* Entry of index 0-19, NULL beyond. */
sm_part* sm_get_part(uint32_t index);
/* len bytes from or to the sectors from `sector` on: the last driver
 * result, -1 for len 0. */
int sm_read_sector(uint32_t sector, uint8_t* buf, uint32_t len);
int sm_write_sector(uint32_t sector, const uint8_t* buf, uint32_t len);
int sm_erase_sector(uint32_t sector, uint32_t count);
int sm_read_data(void);
/* The 128-byte boot parameter record for kind 2 (bld), 4 (pba), 5 (pri):
 * 0, or -1 for another kind. */
int create_parameter(int kind, uint8_t* record);
int sm_get_part_table(uint8_t* table);
int sm_get_meta(uint8_t* meta);
int sm_set_part_table(const uint8_t* table);

/* ---- partition programming and bad-block handling ---- */
/* A progress report: the percentage done (0-100). */
typedef int (*flprog_progress_fn)(int percent);
extern uint8_t page_data[16384];
extern uint8_t check_buf[16384];
extern uint8_t G_bb_pre_scan[512];
/* The image check (magic, version, date, CRC-32): 0, -1, -4, -5, -3. */
int flprog_validate_image(const uint8_t* header);
/* One partition image (its 256-byte header first) onto the boot medium,
 * its table entry recorded: 0 or minus the result code. */
int flprog_prog(uint32_t index, const uint8_t* header);
/* 0, 1 (the last block visited was skipped as bad) or negative. */
int flprog_erase_partition(uint32_t index);
int flprog_get_meta(uint8_t* meta);
/* The meta block rebuilt from the layout and written with the current
 * table: 0, or -19 ("set meta failed"). */
int flprog_set_meta(void);
void flprog_get_dev_param(uint8_t* table);
/* length bytes from data into the good blocks of [first, first + count):
 * 0, or -6 when the blocks ran out; the _ns form for the bootstrap marks
 * nothing and stops at the first failure. */
int nand_prog_block_loop(const uint8_t* data, uint32_t length, uint32_t first, uint32_t count, flprog_progress_fn fn);
int nand_prog_block_loop_ns(const uint8_t* data, uint32_t length, uint32_t first, uint32_t count,
                            flprog_progress_fn fn);
/* In verified 16 KiB chunks: 0, or -1 when any chunk failed. */
int sm_prog_sector_loop(const uint8_t* data, uint32_t length, uint32_t first, uint32_t count, flprog_progress_fn fn);
int nand_mark_bad_block(uint32_t block);
void output_bad_block(uint32_t block, int state);
int nand_fill_oob(const uint8_t* image, uint8_t* spare, uint32_t main_size, uint32_t spare_size);
int memcmp_oob(const uint8_t* written, const uint8_t* read, uint32_t main_size);

/* ---- SPI driver of the flash programmer ---- */
/* Both controllers off, their clocks at 13.5 MHz. */
void spi_init(void);
/* Slave 0-7: mode 0-8 (0-3 Motorola SPI, 4 TI, 5-8 Microwire), frame
 * sizes (low nibble data, high nibble control), bit rate (-1: clock
 * stopped). Transfers: 0, or -1 on an error or time-out. */
void spi_config(uint32_t slave, uint32_t mode, uint32_t frames, int32_t rate);
void spi2_config(uint32_t slave, uint32_t mode, uint32_t frames, int32_t rate);
int spi_write(uint32_t slave, const uint16_t* w, uint32_t count);
int spi2_write(uint32_t slave, const uint16_t* w, uint32_t count);
int spi_read(uint32_t slave, uint16_t* w, uint32_t count);
int spi2_read(uint32_t slave, uint16_t* w, uint32_t count);
int spi_write_read(uint32_t slave, const uint16_t* tx, uint16_t* rx, uint32_t ntx, uint32_t nrx);
int spi2_write_read(uint32_t slave, const uint16_t* tx, uint16_t* rx, uint32_t ntx, uint32_t nrx);
/* The clock divider configured for an SSI slave. */
uint16_t spi_divider(uint32_t slave);

/* ---- flash programmer ---- */
#define MEMFWPROG_LOAD_ADDR 0xc0100000u
/* The result and command blocks in the programmer's memory map, where its
 * link places them. */
#define __memfwprog_result 0xc1310000u
#define __memfwprog_command 0xc1320000u
#define MEMFWPROG_RESULT __memfwprog_result
#define MEMFWPROG_COMMAND __memfwprog_command
#define MEMFWPROG_RESULT_MAGIC 0xb0329ac3u
#define FW_LAYOUT_MAGIC 0x33219fbdu
/* The programmer image's words a host reads: at memfwprog_result_address
 * the result block's address, at memfwprog_command_address the command
 * block's (offsets from the image start). */
enum { memfwprog_result_address = 0x40, memfwprog_command_address = 0x50 };
/* The result block (14 words at MEMFWPROG_RESULT): the magic, bit i set
 * when partition i failed with code 6, and per partition its result code
 * << 24 with the length of its image (0 when the image carries none). */
typedef struct memfwprog_result {
  uint32_t magic;
  uint32_t failed_mask;
  uint32_t result[12];
} memfwprog_result;
/* The layout block behind the programmer's images (and at the start of a
 * firmware file), decoded: begin and end offsets of the images of indices
 * 0-11 (0 when absent), the magic, the partition sizes of indices 0-19,
 * and the flash translation layer's zone words. */
typedef struct fw_layout {
  uint32_t begin_bst_image, begin_ptb_image, begin_bld_image, begin_hal_image, begin_pba_image, begin_kernel_image,
      begin_secondary_image, begin_backup_image, begin_ramdisk_image, begin_romfs_image, begin_dsp_image,
      begin_lnx_image;
  uint32_t end_bst_image, end_ptb_image, end_bld_image, end_hal_image, end_pba_image, end_kernel_image,
      end_secondary_image, end_backup_image, end_ramdisk_image, end_romfs_image, end_dsp_image, end_lnx_image;
  uint32_t magic;
  uint32_t size_bst, size_ptb, size_bld, size_hal, size_pba, size_pri, size_sec, size_bak, size_rmd, size_rom, size_dsp,
      size_lnx, size_swp, size_add, size_adc, size_raw, size_stg2, size_stg, size_prf, size_cal;
  /* The five zones' sizes, then their rb_pzt, mrb_pz and trlb words. */
  uint32_t mp_prf_zonet, mp_cal_zonet, mp_raw_zonet, mp_stg_zonet, mp_stg2_zonet;
  uint32_t mp_raw_rb_pzt, mp_stg2_rb_pzt, mp_stg_rb_pzt, mp_prf_rb_pzt, mp_cal_rb_pzt;
  uint32_t mp_raw_mrb_pz, mp_stg2_mrb_pz, mp_stg_mrb_pz, mp_prf_mrb_pz, mp_cal_mrb_pz;
  uint32_t mp_raw_trlb, mp_stg2_trlb, mp_stg_trlb, mp_prf_trlb, mp_cal_trlb;
} fw_layout;
/* Decodes the layout block at raw (little-endian words). */
void fw_layout_parse(const uint8_t* raw, fw_layout* out);
/* Image i's begin and end offsets (0 for i above 11). */
uint32_t fw_layout_begin(const fw_layout* l, uint32_t i);
uint32_t fw_layout_end(const fw_layout* l, uint32_t i);
/* Optional steps before and after programming, given the command block's
 * address; null in this firmware. */
extern void (*hook_pre_memfwprog)(uint32_t command);
extern void (*hook_post_memfwprog)(uint32_t command);
/* The programmer's banner. */
extern const char* const MEMFWPROG_LOGO;
int output_progress(int percent);
void output_header(const uint8_t* header);
void output_failure(int result);
void output_report(const char* name, uint32_t word);
/* Programs every partition a firmware in memory carries (fw: the layout
 * block's begin and end tables, offsets from fw; size: the bytes there):
 * 0, or minus the partitions that failed the layout check. */
int prog_firmware(const uint8_t* fw, uint32_t size);
/* The programmer's main: the image at its load address, the result block
 * at MEMFWPROG_RESULT. */
int memfwprog_main(void);
/* The programmer's reset: start-up, then its main; stops. */
void memfwprog_reset(void) __attribute__((noreturn));

/* ---- partition loading and kernel boot ---- */
int load_partition(int medium, uint32_t index, const ptb_part* entry, int verbose, int force);
int load_hal(void);
int boot_from_flash(const char* cmdline, int verbose);
void setup_kernel_tags(uint32_t kernel, const char* cmdline, uint32_t mem_start, uint32_t mem_size,
                       uint32_t initrd_start, uint32_t initrd_size);
int boot_pba(const char* cmdline, int verbose);
int read_part_nand(uint32_t index, uint8_t* dst, uint32_t len);
int read_part_sm(uint32_t index, uint8_t* dst, uint32_t len);
/* The DSP partition's section table (its payload's first 0x50 bytes): the
 * code, memd and data sections, each {offset from the payload start, size,
 * CRC-32, 0xffffffff}, then 0x20 bytes of 0xff. */
typedef struct DSP_PART_HDR {
  struct {
    uint32_t offset, size, crc32, reserved;
  } section[3];
} DSP_PART_HDR;
void dsp_part_hdr_parse(const uint8_t* raw, DSP_PART_HDR* out);
void report_dsp_version(uint32_t image);
void print_ptb_entry(const char* name, const ptb_part* entry);
void print_part_table(const uint8_t* table);

/* ---- gzip ---- */
int gunzip(const char* name, uint32_t src, uint32_t src_end, uint32_t dst, uint32_t dst_max);

/* ---- USB device controller driver and USB download ---- */
#define USBDL_VENDOR_ID 0x4255u /* the maker's assigned USB vendor ID */
#define USB_EVENT_SLOTS 10u
#define USB_EV_SEND 0x10000u
#define USB_EV_RECEIVED 0x80000u
#define USB_REPLY_ADDR 0xc0045a00u /* the 16-byte reply (usrp_reply_t) */
#define USB_CONFIG_STORED 46u      /* configuration block with its two extra endpoints */
/* An event of the driver's ring (in DRAM): valid, endpoint (0 control IN,
 * 1 bulk IN, 3 bulk OUT), kind, buffer, remaining or received byte count,
 * bytes done, last packet (a received transfer that ended short; a send
 * that still owes its empty packet). */
typedef struct usb_event {
  volatile uint32_t valid, endpoint, kind, buffer, count, done, last;
} usb_event;
typedef struct usb_ring_t {
  volatile uint32_t read, write, in_flight;
} usb_ring_t;
/* The device state: speed (0 high, 1 full), the last set-up packet, the
 * packet sizes, the armed lengths, the cable. */
typedef struct usb_dev_t {
  volatile uint32_t started, speed, configured, cable_lost, connect_wanted;
  uint8_t setup[8];
  uint32_t ep_in_addr, ep_out_addr, ctl_mps, bulk_mps;
  volatile uint32_t rx_buffer, rx_armed, tx_armed[2], tx_busy[2];
} usb_dev_t;
/* Host to device: signature 0x55434d44, command 0-4, four parameters. */
typedef struct usb_cmd_block {
  uint32_t signature, command, param[4];
} usb_cmd_block;
/* Device to host: signature 0x55525350, status, two words. */
typedef struct usrp_reply_t {
  uint32_t signature, status, word2, word3;
} usrp_reply_t;
/* The download context. */
typedef struct usbdl_ctx_t {
  uint32_t flags, exit, exec_address, total, send_buffer, send_length, send_crc, load_address, last_length,
      expected_crc;
} usbdl_ctx_t;
extern usb_dev_t usb_dev;
extern usb_ring_t usb_ring;
extern usbdl_ctx_t usbdl_ctx;
extern volatile uint32_t rx_state;
/* The USB clock from the external oscillator (usbdl ext). */
extern int usb_ext_osc;
/* 1 when a USB host powers the bus. */
int usb_vbus_present(void);
void usb_soft_disconnect(void);
void usb_phy_on(void);
void usb_phy_off(void);
void init_usb_dev(void);
int init_usb_hardware(void);
void usb_isr(void);
/* One packet of at most the endpoint's packet size from bus address
 * buffer: 1 when a full packet went out, 0 for the last one. */
int usb_send_packet(uint32_t ep, uint32_t buffer, uint32_t* remaining);
void usb_get_descriptor(void);
/* The device pulls up; the download's end: transfers aborted, interrupts
 * masked, disconnected. */
void usb_connect(void);
void usb_quiesce(void);
/* Bulk OUT armed for len bytes at bus address bus. */
void usb_arm_rx(uint32_t bus, uint32_t len);
usb_event* usb_event_at(uint32_t slot);
void usb_post_send(uint32_t ep, uint32_t buffer, uint32_t len);
void usbdl_ctx_clear(void);
void usb_rx_handler(usb_event* e);
int usb_task(void);
void usb_download_to(uint32_t address);
/* The fixed sequences: the flash programmer, or the four kernel files. */
void usb_download_files(int programmer);
void usb_download_test(void);
void usb_print_clocks(void);
/* One download (flags: 0x1 programmer, 0x2 kernel files, 0x4 one pass to
 * address, 0x100 test, 0x200 nothing, else host-driven): the bytes moved,
 * or -1 when the cable went or the image was not started. */
int usb_download(uint32_t address, uint32_t run, uint32_t flags);
/* The power-up entry with the device parameters' mode; returns when the
 * download ends without starting an image. */
void usb_download_mode(uint32_t mode);
/* A flash image for the host (what 10-16): staged at 0xc1000000. */
int usb_get_image(uint32_t what, uint32_t* address, uint32_t* length);

/* ---- Ethernet controller driver (development boards) ---- */
#define BLD_ETH_MAC SOC_PHYS(SOC_ETH_BASE)
#define BLD_ETH_DMA SOC_PHYS(SOC_ETH_DMA_BASE)
#define ETH_IRQ SOC_ETH_IRQ
#define ETH_TX_DESCS 4u
#define ETH_RX_DESCS 16u
#define ETH_BUF_SIZE 1516u
/* The receive handlers of the stack object: (stack object, frame, length
 * without the frame check sequence). */
typedef int (*eth_rx_fn)(void* stack, uint8_t* frame, uint32_t len);
/* The driver block: the descriptor rings (DMA words), the frame buffers,
 * the counters and the operations. It must lie in DRAM (the DMA engine
 * reads it); in the boot loader it is the start of the network block. */
typedef struct eth_dev {
  uint32_t tx_desc[ETH_TX_DESCS][4];
  uint32_t rx_desc[ETH_RX_DESCS][4];
  uint32_t tx_index, rx_index;
  uint8_t tx_buf[ETH_TX_DESCS][ETH_BUF_SIZE];
  uint8_t rx_buf[ETH_RX_DESCS][ETH_BUF_SIZE];
  uint32_t rx_frames, tx_irqs, rx_unavailable, abnormal, tx_unavailable, other, fatal;
  uint32_t rx_dropped; /* frames not in one descriptor, or with errors */
  uint8_t* (*eth_get_tx_buffer)(struct eth_dev* dev);
  int (*eth_send)(struct eth_dev* dev, uint32_t len);
  int (*eth_link_up)(struct eth_dev* dev);
  int (*eth_reset)(struct eth_dev* dev);
  void* stack;
  eth_rx_fn ipv4_rx, arp_rx;
} eth_dev;
/* Sets the controller up with the block and the MAC; the stack's handlers
 * are the block's ipv4_rx and arp_rx, set by the caller before. Nothing
 * (the block untouched) on a board without Ethernet. */
void eth_init(void* stack, eth_dev* dev, const uint8_t* mac);
/* The current transmit buffer (null for a null block, or while the DMA
 * still owns its descriptor after a bounded wait). */
uint8_t* eth_get_tx_buffer(eth_dev* dev);
/* The current descriptor to the DMA with len bytes: 0, -1 (null block). */
int eth_send(eth_dev* dev, uint32_t len);
/* 1 when the PHY reports auto-negotiation complete. */
int eth_link_up(eth_dev* dev);
int eth_reset(eth_dev* dev);
/* The handler of interrupt line 27 (the IRQ dispatcher calls it). */
void eth_isr(void);
/* The block eth_init was given (null before). */
extern eth_dev* g_eth_dev;

/* ---- network boot and ping ---- */
#define BLD_NET_BLOCK 0xc0060000u /* the interface record with the driver block (in the loader's memory) */
#define BLD_NET_BLOCK_SIZE 0x10000u
#define NET_NO_DRIVER (-999)
/* Where downloads may go: above the loader, its HAL and its tag list, up
 * to the end of DRAM; a compressed image is received into the staging
 * area's 2 MiB at the top. */
#define NET_DL_START 0xc0100000u
#define NET_DL_END 0xc8000000u
#define NET_DL_STAGING 0xc7e00000u
void net_init(void);
void net_stop(void);
int net_wait_link(uint32_t timeout_ms);
int udp_open(const uint8_t* peer_ip, uint16_t local_port);
void udp_close(void);
int udp_send(uint16_t dest_port, const uint8_t* data, uint32_t len);
int udp_recv(uint16_t* source_port, uint8_t* buf, uint32_t max, uint32_t timeout_ms);
int ping_host(const uint8_t* ip, uint32_t timeout_ms);
/* The stack's two receive handlers (the driver calls them). */
int net_arp_rx(void* stack, uint8_t* frame, uint32_t len);
int net_ipv4_rx(void* stack, uint8_t* frame, uint32_t len);
/* Downloads the images the network parameters name over TFTP and starts
 * the kernel; returns only when it was not downloaded or does not check
 * (the first failing step's error). */
int netboot(const char* cmdline);
/* The code head of an image (its first 64 bytes): magic "VCHD", version 1,
 * kind (2 boot loader, 4 kernel, 5 programmer), code offset and size, total
 * size, CRC-32 of the bytes behind the head up to the total. */
#define BLD_CODE_HEAD_MAGIC 0x44484356u /* "VCHD" */
#define BLD_CODE_HEAD_SIZE 64u
#define BLD_CODE_LOADER 2u
#define BLD_CODE_KERNEL 4u
#define BLD_CODE_PROGRAMMER 5u
/* The code image at bus address addr, len bytes there, whose kind is one of
 * the bits of kinds (1 << kind): "" when its code head and the CRC-32 behind
 * it check, else why not ("no code head", "not a startable image", "code head
 * sizes", "code CRC-32"). */
const char* bld_image_fault(uint32_t addr, uint32_t len, uint32_t kinds);
/* The same for one kind: 0 when it checks, -1 otherwise. */
int bld_image_check(uint32_t addr, uint32_t len, uint32_t kind);

/* ---- boot loader console and commands ---- */
/* A command record: magic 0x436d6420, name, help text, handler, next. */
typedef int (*bld_cmd_fn)(int argc, char* argv[]);
typedef struct bld_cmd {
  uint32_t magic;
  const char* name;
  const char* help;
  bld_cmd_fn handler;
  struct bld_cmd* next;
} bld_cmd;
void cmd_table_init(void);
/* Runs one console line: the handler's result, 0 for a blank line, -1
 * for a word that names no command or several. */
int cmd_dispatch(char* line);
/* The help of the command named exactly: 0, or -1 (nothing printed). */
int bld_help(const char* name);
/* 0, or negative when the text holds no digit (*value: its first
 * character's code). */
int strtoul_bld(const char* s, uint32_t* value);
int str_to_ipaddr(const char* s, uint8_t* out);
int str_to_hwaddr(const char* s, uint8_t* out);
void join_args(char* buf, uint32_t size, int count, char* const* words);
/* 1 when [addr, addr + len) lies in the peripheral windows or mapped DRAM. */
int bld_addr_ok(uint32_t addr, uint32_t len);
/* Asks on the console: 1 when "yes" is typed after the question; 0 when
 * anything was already waiting (a script's lines), or for any other
 * answer. */
int bld_confirm(const char* what);
/* One "." per unit, and after every 16th the unit, the count and the
 * percentage. */
void bld_progress(uint32_t i, uint32_t count);
void bld_print_banner(void);
/* The XMODEM receiver: the bytes received into DRAM from dst (at most
 * limit), or -1. */
int xmodem_receive(uint32_t dst, uint32_t limit);
/* ping_host with 5 s, and its answer on the console. */
int net_ping(const uint8_t* ip);
int nand_read_pages_raw(uint32_t block, uint32_t page, uint32_t pages, uint8_t* dst);
uint32_t crc32_run(uint32_t crc, const void* buf, uint32_t len);
int cmd_bios(int argc, char* argv[]);
int cmd_boot(int argc, char* argv[]);
int cmd_diag(int argc, char* argv[]);
int cmd_dump(int argc, char* argv[]);
int cmd_erase(int argc, char* argv[]);
int cmd_nand_erase(int argc, char* argv[]);
int cmd_exec(int argc, char* argv[]);
int cmd_hal(int argc, char* argv[]);
int cmd_hotboot(int argc, char* argv[]);
int cmd_netboot(int argc, char* argv[]);
int cmd_ping(int argc, char* argv[]);
int cmd_r8(int argc, char* argv[]);
int cmd_r16(int argc, char* argv[]);
int cmd_r32(int argc, char* argv[]);
int cmd_reboot(int argc, char* argv[]);
int cmd_reset(int argc, char* argv[]);
int cmd_setenv(int argc, char* argv[]);
int cmd_setmem(int argc, char* argv[]);
int cmd_show(int argc, char* argv[]);
int cmd_usbdl(int argc, char* argv[]);
int cmd_w8(int argc, char* argv[]);
int cmd_w16(int argc, char* argv[]);
int cmd_w32(int argc, char* argv[]);
int cmd_xmdl(int argc, char* argv[]);

/* ---- boot loader main ---- */
int bld_main(void);

/* ---- bootstrap ---- */
#define BST_IMAGE_HEAD 0xc0u /* the header and parameters: image bytes 0x000-0x0bf */
#define BST_PAGE_2K_BIT 0x20u
/* Writes the bootstrap's header and parameter block (BST_IMAGE_HEAD bytes). */
void bst_build_image(uint8_t* out);
/* The bootstrap as the boot ROM starts it, with its image's first
 * BST_IMAGE_HEAD bytes. Never returns. */
void bst_reset(const uint8_t* image) __attribute__((noreturn));

#ifdef __cplusplus
}
#endif
