// The sector-media layer of the boot images: the firmware partitions laid
// out on an SD card or an embedded MMC device in 512-byte sectors, byte
// ranges read and written as whole sectors (a partial last sector through
// a local sector buffer), runs of sectors erased with zeros, and the boot
// parameter record that the chip's boot ROM reads from sector 1.
#include "src/bld/bld.h"

#include <string.h>

#include "src/arch/arch.h"
#include "src/fio/nand/ptb_image.h"

namespace {

constexpr uint32_t kSector = 512;
constexpr uint32_t kRawSectors = 0x6000, kStg2Sectors = 0x14000, kAlign = 0x2000;
constexpr uint32_t kPrfSectors = 512, kCalSectors = 1024;
// The zero sectors of an erase: a cleared 128 KiB area in DRAM.
constexpr uint32_t kEraseBuf = 0xc0f80000u, kEraseSectors = 256;

uint32_t round_up(uint32_t v, uint32_t a) { return (v + a - 1) / a * a; }

int fail(int type) {
  uart_putstr("Secotr-Media initial failure: ");
  uart_putdec(static_cast<uint32_t>(type));
  uart_putstr("\r\n");
  return -1;
}

}  // namespace

extern "C" {

sm_dev G_smdev;

int sm_dev_init(int type) {
  if (type < 0) return type;
  memset(&G_smdev, 0, sizeof G_smdev);
  G_smdev.sector_size = kSector;
  G_smdev.type = static_cast<uint32_t>(type);
  if (type != 3 && type != 11) return fail(type);
  const int rc = sdmmc_init(type, 0);
  if (rc != 0) return fail(type);
  G_smdev.total_sectors = sdmmc_get_total_sectors();
  const uint32_t total = G_smdev.total_sectors;
  if (total <= kCalSectors + kPrfSectors) return fail(type);
  const bool aligned = type == 3 || type == 4 || type == 11;
  sm_part* p = G_smdev.part;
  p[19] = {total - kCalSectors, kCalSectors};
  p[18] = {total - kCalSectors - kPrfSectors, kPrfSectors};
  uint32_t next = 0;
  for (uint32_t i = 0; i < 15; ++i) {
    const uint32_t n = (get_part_size(i) + kSector - 1) / kSector;
    p[i] = {next, n};
    next += n;
  }
  p[15] = {next, kRawSectors};
  next += kRawSectors;
  if (aligned) next = round_up(next, kAlign);
  p[16] = {next, kStg2Sectors};
  next += kStg2Sectors;
  const uint32_t prf = p[18].sblk;
  uint32_t start = next;
  if (aligned) start = round_up(next, kAlign);
  if (start >= prf) return fail(type);
  p[17] = {start, prf - start};
  G_smdev.initialised = 1;
  return rc;
}

sm_dev* sm_get_dev(void) { return &G_smdev; }

sm_part* sm_get_part(uint32_t index) { return index < 20 ? &G_smdev.part[index] : nullptr; }

int sm_read_sector(uint32_t sector, uint8_t* buf, uint32_t len) {
  if (len == 0) return -1;
  int rc = 0;
  const uint32_t whole = len / kSector, rest = len % kSector;
  if (whole) rc = sdmmc_read_sector(sector, whole, buf);
  if (rc == 0 && rest) {
    uint8_t last[kSector];
    rc = sdmmc_read_sector(sector + whole, 1, last);
    if (rc == 0) memcpy(buf + whole * kSector, last, rest);
  }
  return rc;
}

int sm_write_sector(uint32_t sector, const uint8_t* buf, uint32_t len) {
  if (len == 0) return -1;
  int rc = 0;
  const uint32_t whole = len / kSector, rest = len % kSector;
  if (whole) rc = sdmmc_write_sector(sector, whole, buf);
  if (rc == 0 && rest) {
    // The rest of the last sector is zero.
    uint8_t last[kSector] = {};
    memcpy(last, buf + whole * kSector, rest);
    rc = sdmmc_write_sector(sector + whole, 1, last);
  }
  return rc;
}

int sm_erase_sector(uint32_t sector, uint32_t count) {
  uint8_t* zeros = static_cast<uint8_t*>(dram_ptr(kEraseBuf));
  memset(zeros, 0, kEraseSectors * kSector);
  int rc = 0;
  while (count) {
    const uint32_t n = count < kEraseSectors ? count : kEraseSectors;
    rc = sdmmc_write_sector(sector, n, zeros);
    sector += n;
    count -= n;
  }
  return rc;
}

int sm_read_data(void) { return -1; }

int create_parameter(int kind, uint8_t* record) {
  uint32_t index, load;
  switch (kind) {
    case 2:
      index = PART_BLD;
      load = 0xc0000000u;
      break;
    case 4:
      index = PART_PBA;
      load = 0xc0100000u;
      break;
    case 5:
      index = PART_PRI;
      load = 0xc0100000u;
      break;
    default: return -1;
  }
  memset(record, 0, 128);
  const uint32_t words[5][2] = {
      {0, 0x00200209u}, {2, 256}, {28, G_smdev.part[index].sblk}, {29, G_smdev.part[index].nblk}, {30, load}};
  for (const auto& w : words)
    for (uint32_t b = 0; b < 4; ++b) record[4 * w[0] + b] = static_cast<uint8_t>(w[1] >> (8 * b));
  return 0;
}

// The table (4096 bytes) and the meta (2048 bytes behind it) on sector
// media: the first sectors of the ptb partition.
int sm_get_part_table(uint8_t* table) {
  if (!G_smdev.initialised || sm_read_sector(G_smdev.part[PART_PTB].sblk, table, PTB_SIZE) != 0) {
    memset(table, 0xff, PTB_SIZE);
    return -7;
  }
  return 0;
}

int sm_get_meta(uint8_t* meta) {
  if (!G_smdev.initialised || sm_read_sector(G_smdev.part[PART_PTB].sblk + PTB_SIZE / kSector, meta, 2048) != 0) {
    memset(meta, 0xff, 2048);
    return -20;
  }
  return 0;
}

// The table written back with its meta behind it, each read back and
// compared: 0, -8 when the table did not go down, -19 the meta.
int sm_set_part_table(const uint8_t* table) {
  static uint8_t blk[PTB_SIZE + 2048], back[PTB_SIZE + 2048];
  if (!G_smdev.initialised) {
    uart_putstr("Set ptb failed\r\n");
    return -8;
  }
  memcpy(blk, table, PTB_SIZE);
  ptb_sanitize(blk);
  uint32_t first[15], count[15];
  for (uint32_t i = 0; i < 15; ++i) {
    first[i] = G_smdev.part[i].sblk;
    count[i] = G_smdev.part[i].nblk;
  }
  ptb_build_meta(blk + PTB_SIZE, first, count, g_part_name);
  const uint32_t at = G_smdev.part[PART_PTB].sblk;
  if (sm_write_sector(at, blk, PTB_SIZE) != 0 || sm_read_sector(at, back, PTB_SIZE) != 0 ||
      memcmp(back, blk, PTB_SIZE) != 0) {
    uart_putstr("Set ptb failed\r\n");
    return -8;
  }
  const uint32_t meta_at = at + PTB_SIZE / kSector;
  if (sm_write_sector(meta_at, blk + PTB_SIZE, 2048) != 0 || sm_read_sector(meta_at, back, 2048) != 0 ||
      memcmp(back, blk + PTB_SIZE, 2048) != 0) {
    uart_putstr("set meta failed\r\n");
    return -19;
  }
  return 0;
}

}  // extern "C"
