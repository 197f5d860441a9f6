// The flash programmer: started by a host at its load address with the
// partition images behind it, it programs every image it carries into the
// boot device's flash, prints a record of each step and a report, and
// leaves the result block for the host. The same sequence serves a
// firmware held in memory (prog_firmware, after an XMODEM download).
#include "src/bld/bld.h"

#include <string.h>

#include "src/arch/arch.h"
#include "src/base/byteorder.h"

namespace {

// The image's head holds the result block's address at 0x40 and the
// command block's at 0x50 for the host; on the simulated machine the word
// at 0x48 holds the layout block's offset, which the device's link
// resolves.
constexpr uint32_t kLayoutWordAt = 0x48;

// The layout block's word offsets: begin table at 0, end table at 0x80,
// magic at 0x100, the 32 size words at 0x104, the four runs of ten zone
// words from 0x184.
constexpr uint32_t kEndAt = 0x80, kMagicAt = 0x100, kSizesAt = 0x104, kZonesAt = 0x184;

const char* const kResultText[] = {
    "program ok",           "wrong magic number",   "invalid length", "invalid CRC32 code", "invalid version number",
    "invalid version date", "program image failed", "get ptb failed", "set ptb failed",
};

void banner(void) {
  uart_putstr("\x1b[4l");
  uart_putstr("\r\n");
  uart_putstr(MEMFWPROG_LOGO);
}

void store_result(uint8_t* block, const memfwprog_result& r) {
  store_le32(block, r.magic);
  store_le32(block + 4, r.failed_mask);
  for (uint32_t i = 0; i < 12; ++i) store_le32(block + 8 + 4 * i, r.result[i]);
}

uint32_t result_word(int r, uint32_t len) {
  const uint32_t code = static_cast<uint32_t>(r < 0 ? -r : r) & 0xffu;
  return code << 24 | (len & 0xffffffu);
}

// The programming of one image: its header shown, then flprog_prog.
int program(uint32_t index, const uint8_t* header) {
  output_header(header);
  return flprog_prog(index, header);
}

// The bootstrap: onto raw flash or an SPI PROM, or on sector media the boot
// ROM's parameter record for the boot loader into sector 1.
int program_bst(uint32_t boot, const uint8_t* header, bool from_memory) {
  uart_putstr("bst");
  uart_putstr(" code found in firmware!\r\n");
  if ((boot & 0x303u) || (boot & 0x4u)) return program(0, header);
  if (boot & 0xf0u) {
    static uint8_t param[512];
    memset(param, 0, sizeof param);
    int r = create_parameter(2, param);
    if (r < 0 && from_memory) return r;
    uart_putstr("program sm boot parameters\r\n");
    r = sm_write_sector(1, param, 512);
    uart_putstr(r == 0 ? "done\r\n" : "failed\r\n");
    return r;
  }
  return -1;
}

void report(const memfwprog_result& r) {
  uart_putstr("\r\n------ Report ------\r\n");
  for (uint32_t j = 0; j < 12; ++j)
    if (j != PART_PTB) output_report(g_part_name[j], r.result[j]);
}

uint32_t fw_layout::*const kBegin[12] = {
    &fw_layout::begin_bst_image,       &fw_layout::begin_ptb_image,    &fw_layout::begin_bld_image,
    &fw_layout::begin_hal_image,       &fw_layout::begin_pba_image,    &fw_layout::begin_kernel_image,
    &fw_layout::begin_secondary_image, &fw_layout::begin_backup_image, &fw_layout::begin_ramdisk_image,
    &fw_layout::begin_romfs_image,     &fw_layout::begin_dsp_image,    &fw_layout::begin_lnx_image};
uint32_t fw_layout::*const kEnd[12] = {
    &fw_layout::end_bst_image,       &fw_layout::end_ptb_image,    &fw_layout::end_bld_image,
    &fw_layout::end_hal_image,       &fw_layout::end_pba_image,    &fw_layout::end_kernel_image,
    &fw_layout::end_secondary_image, &fw_layout::end_backup_image, &fw_layout::end_ramdisk_image,
    &fw_layout::end_romfs_image,     &fw_layout::end_dsp_image,    &fw_layout::end_lnx_image};
uint32_t fw_layout::*const kSize[20] = {
    &fw_layout::size_bst, &fw_layout::size_ptb,  &fw_layout::size_bld, &fw_layout::size_hal, &fw_layout::size_pba,
    &fw_layout::size_pri, &fw_layout::size_sec,  &fw_layout::size_bak, &fw_layout::size_rmd, &fw_layout::size_rom,
    &fw_layout::size_dsp, &fw_layout::size_lnx,  &fw_layout::size_swp, &fw_layout::size_add, &fw_layout::size_adc,
    &fw_layout::size_raw, &fw_layout::size_stg2, &fw_layout::size_stg, &fw_layout::size_prf, &fw_layout::size_cal};
uint32_t fw_layout::*const kZones[4][5] = {
    {&fw_layout::mp_prf_zonet, &fw_layout::mp_cal_zonet, &fw_layout::mp_raw_zonet, &fw_layout::mp_stg_zonet,
     &fw_layout::mp_stg2_zonet},
    {&fw_layout::mp_raw_rb_pzt, &fw_layout::mp_stg2_rb_pzt, &fw_layout::mp_stg_rb_pzt, &fw_layout::mp_prf_rb_pzt,
     &fw_layout::mp_cal_rb_pzt},
    {&fw_layout::mp_raw_mrb_pz, &fw_layout::mp_stg2_mrb_pz, &fw_layout::mp_stg_mrb_pz, &fw_layout::mp_prf_mrb_pz,
     &fw_layout::mp_cal_mrb_pz},
    {&fw_layout::mp_raw_trlb, &fw_layout::mp_stg2_trlb, &fw_layout::mp_stg_trlb, &fw_layout::mp_prf_trlb,
     &fw_layout::mp_cal_trlb}};

}  // namespace

extern "C" {

void (*hook_pre_memfwprog)(uint32_t command) = nullptr;
void (*hook_post_memfwprog)(uint32_t command) = nullptr;

const char* const MEMFWPROG_LOGO =
    "\r\n------------------------------------------------------\r\n"
    "  Vireo in-memory firmware flash programming utility\r\n"
    "  Copyright (c) the Vireo SoC maker. All rights reserved.\r\n"
    "------------------------------------------------------\r\n";

void fw_layout_parse(const uint8_t* raw, fw_layout* out) {
  for (uint32_t i = 0; i < 12; ++i) {
    out->*kBegin[i] = load_le32(raw + 4 * i);
    out->*kEnd[i] = load_le32(raw + kEndAt + 4 * i);
  }
  out->magic = load_le32(raw + kMagicAt);
  for (uint32_t i = 0; i < 20; ++i) out->*kSize[i] = load_le32(raw + kSizesAt + 4 * i);
  for (uint32_t run = 0; run < 4; ++run)
    for (uint32_t i = 0; i < 5; ++i) out->*kZones[run][i] = load_le32(raw + kZonesAt + 40 * run + 4 * i);
}

uint32_t fw_layout_begin(const fw_layout* l, uint32_t i) { return i < 12 ? l->*kBegin[i] : 0; }
uint32_t fw_layout_end(const fw_layout* l, uint32_t i) { return i < 12 ? l->*kEnd[i] : 0; }

int output_progress(int percent) {
  uart_putstr("progress: ");
  uart_putdec(static_cast<uint32_t>(percent));
  uart_putstr("%\r");
  return 0;
}

void output_header(const uint8_t* header) {
  ptb_part h;
  ptb_part_parse(header, &h);
  uart_putstr("\tcrc32:\t\t0x");
  uart_puthex(h.crc32);
  uart_putstr("\r\n\tver_num:\t");
  uart_putdec(h.ver_num >> 16);
  uart_putstr(".");
  uart_putdec(h.ver_num & 0xffffu);
  uart_putstr("\r\n\tver_date:\t");
  uart_putdec(h.ver_date >> 16);
  uart_putstr("/");
  uart_putdec((h.ver_date >> 8) & 0xffu);
  uart_putstr("/");
  uart_putdec(h.ver_date & 0xffu);
  uart_putstr("\r\n\timg_len:\t");
  uart_putdec(h.img_len);
  uart_putstr("\r\n\tmem_addr:\t0x");
  uart_puthex(h.mem_addr);
  uart_putstr("\r\n\tflag:\t\t0x");
  uart_puthex(h.flag);
  uart_putstr("\r\n\tmagic:\t\t0x");
  uart_puthex(h.magic);
  uart_putstr("\r\n");
}

void output_failure(int result) {
  const uint32_t code = static_cast<uint32_t>(result < 0 ? -result : result);
  if (code == 0) {
    uart_putstr("\r\n");
    uart_putstr(kResultText[0]);
    uart_putstr("\r\n");
    return;
  }
  uart_putstr("\r\nfailed: (");
  // The meta's own failures have texts beside the table's nine.
  if (code < sizeof kResultText / sizeof kResultText[0])
    uart_putstr(kResultText[code]);
  else if (code == 19)
    uart_putstr("set meta failed");
  else if (code == 20)
    uart_putstr("get meta failed");
  else
    uart_putstr("unknown error");
  uart_putstr(")!\r\n");
}

void output_report(const char* name, uint32_t word) {
  if ((word & 0xffffffu) == 0) return;
  uart_putstr(name);
  uart_putstr(":\t");
  uart_putstr((word >> 24) == 0 ? "success\r\n" : "*** FAILED! ***\r\n");
}

int memfwprog_main(void) {
  const uint32_t boot = rct_boot_from();
  rct_set_sd_pll(48000000u);
  rct_reset_fio();
  fio_exit_random_mode();
  enable_fio_dma();
  uart_init();
  banner();
  if (boot & 0x4) spi_init();
  if (boot & 0x1) {
    (void)nand_init();
    (void)nand_reset();
  }
  if (boot & 0xf0) (void)sm_dev_init(3);
  if (hook_pre_memfwprog) {
    uart_putstr("\r\nhook_pre_memfwprog\r\n");
    hook_pre_memfwprog(MEMFWPROG_COMMAND);
  }
  const uint8_t* image = static_cast<const uint8_t*>(dram_ptr(MEMFWPROG_LOAD_ADDR));
  uint8_t* block = static_cast<uint8_t*>(dram_ptr(MEMFWPROG_RESULT));
  memfwprog_result res = {MEMFWPROG_RESULT_MAGIC, 0, {}};
  fw_layout layout;
  fw_layout_parse(image + load_le32(image + kLayoutWordAt), &layout);
  uint32_t len[12] = {};
  for (uint32_t i = 0; i < 12; ++i)
    if (i != PART_PTB) len[i] = fw_layout_end(&layout, i) - fw_layout_begin(&layout, i);
  auto header = [&](uint32_t i) { return image + fw_layout_begin(&layout, i); };
  if (len[0] > 0) {
    const int r = program_bst(boot, header(0), false);
    res.result[0] = result_word(r, len[0]);
    if (r == -6) res.failed_mask |= 1u;
    output_failure(r);
  }
  for (uint32_t i = 2; i < 12; ++i) {
    if (len[i] == 0) continue;
    uart_putstr("\r\n");
    uart_putstr(g_part_name[i]);
    uart_putstr(" code found in firmware!\r\n");
    const int r = program(i, header(i));
    res.result[i] = result_word(r, len[i]);
    if (r == -6) res.failed_mask |= 1u << i;
    output_failure(r);
    // The result block as far as it goes, for a host that stops the core.
    store_result(block, res);
  }
  store_result(block, res);
  report(res);
  if (hook_post_memfwprog) {
    uart_putstr("\r\nhook_post_memfwprog\r\n");
    hook_post_memfwprog(MEMFWPROG_COMMAND);
  }
  uart_putstr("\r\n\t- Program Terminated -\r\n");
  return 0;
}

int prog_firmware(const uint8_t* fw, uint32_t size) {
  const uint32_t boot = rct_boot_from();
  memfwprog_result res = {MEMFWPROG_RESULT_MAGIC, 0, {}};
  uart_putstr("\x1b[4l");
  uint32_t len[12] = {}, begin[12] = {}, end[12] = {};
  int failures = 0;
  fw_layout layout;
  fw_layout_parse(fw, &layout);
  for (uint32_t i = 0; i < 12; ++i) {
    if (i == PART_PTB) continue;
    begin[i] = fw_layout_begin(&layout, i);
    end[i] = fw_layout_end(&layout, i);
    len[i] = end[i] - begin[i];
    if (len[i] == 0) continue;
    uart_putstr(g_part_name[i]);
    uart_putstr(" code found in firmware!\r\n");
    if (len[i] < 256 || end[i] > size || begin[i] > end[i]) {
      uart_putstr(g_part_name[i]);
      uart_putstr(" code is not correct!\r\n");
      ++failures;
    }
  }
  if (failures) return -failures;
  if (len[0] > 0) {
    const int r = program_bst(boot, fw + begin[0], true);
    res.result[0] = result_word(r, len[0]);
    output_failure(r);
  }
  for (uint32_t i = 2; i < 12; ++i) {
    if (len[i] == 0) continue;
    int r = -2;
    if (len[i] <= get_part_size(i)) r = program(i, fw + begin[i]);
    res.result[i] = result_word(r, len[i]);
    output_failure(r);
  }
  report(res);
  uart_putstr("\r\n\t- Program Terminated -\r\n");
  return 0;
}

void memfwprog_reset(void) {
  gpio_init();
  (void)memfwprog_main();
  // done: the host reads the result block.
  arch_halt();
}

}  // extern "C"
