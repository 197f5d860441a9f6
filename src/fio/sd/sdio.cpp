// SDIO card access: CMD5, CMD52 and CMD53 over the command layer, and the
// SDIO steps of card initialisation (see sd.h).
#include <string.h>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/fio/scardmgr.h"
#include "src/fio/sd/sd.h"

namespace {

// R5 flags and their codes, in the order they are checked.
struct R5Code {
  uint8_t flag;
  int code;
};
constexpr R5Code kR5Codes[] = {{0x80, SDERR_R5_CRC},
                               {0x40, SDERR_R5_ILLEGAL},
                               {0x08, SDERR_R5_ERROR},
                               {0x02, SDERR_R5_FUNCTION},
                               {0x01, SDERR_R5_RANGE}};

// Turns a finished command into one result code. A negative rc from the command layer is logged
// and returned as it is; otherwise the R5 flags decide, and 0 means that no flag of kR5Codes was
// set.
int r5_result(SD_HOST* h, int s, const SD_CMD& c, int rc) {
  const int drive = sdmmc_slot_drive(sdmmc_slot_pos(static_cast<int>(h->host), s));
  if (rc < 0) {
    const char* t = sd_strerror(rc);
    scardmgr_log_event(drive, rc, t ? t : "");
    return rc;
  }
  // The response words hold the reply shifted up by 8 bits, so its low 24 bits come from resp[3]
  // and its top byte from resp[2]. The flags are then bits 15..8 and the data byte bits 7..0.
  const uint32_t r5 = (c.resp[3] >> 8) | (c.resp[2] << 24);
  const uint8_t flags = static_cast<uint8_t>(r5 >> 8);
  h->slots[s & 1].last_status = flags;
  // The first match wins: flags 0x41 give SDERR_R5_ILLEGAL, not SDERR_R5_RANGE. Bits outside the
  // table, such as 0x10, are kept in last_status but are no error.
  for (const R5Code& e : kR5Codes)
    if (flags & e.flag) {
      scardmgr_log_event(drive, e.code, "");
      return e.code;
    }
  return 0;
}

void make_cmd(SD_HOST* h, int s, SD_CMD& c, uint32_t op, uint32_t arg, uint32_t type, uint32_t retries, int kind) {
  memset(&c, 0, sizeof c);
  c.opcode = op;
  c.arg = arg;
  c.rsp_type = type;
  c.retries = retries;
  c.timeout_ms = static_cast<uint32_t>(sdmmc_get_timeout(sdmmc_slot_pos(static_cast<int>(h->host), s), kind));
}

}  // namespace

int sdio_cmd5_send_op_cond(SD_HOST* h, int s, uint32_t ocr, uint32_t* ready, uint32_t* nfuncs, uint32_t* mem,
                           uint32_t* ocr_out) {
  SD_CMD c;
  make_cmd(h, s, c, 5, ocr & 0xffffffu, SD_RSP_R4, 1, 1);
  const int rc = sdmmc_no_data_cmd(h, s, &c);
  if (rc < 0) return rc;
  // Same shift as in r5_result. An r4 of 0x90ff8000 gives ready 1, one function, no memory and an
  // OCR of 0xff8000.
  const uint32_t r4 = (c.resp[3] >> 8) | (c.resp[2] << 24);
  if (ready) *ready = r4 >> 31;
  if (nfuncs) *nfuncs = (r4 >> 28) & 7u;
  if (mem) *mem = (r4 >> 27) & 1u;
  if (ocr_out) *ocr_out = r4 & 0xffffffu;
  return 0;
}

// mode 0 reads, 1 writes, and 2 writes and reads back (bit 27). A null data writes 0, and *data is
// replaced on success in modes 0 and 2.
int sdio_cmd52_rw_direct(SD_HOST* h, int s, int mode, unsigned fn, uint32_t reg, uint8_t* data) {
  uint32_t arg = (fn & 7u) << 28 | (reg & 0x1ffffu) << 9;
  if (mode == 1 || mode == 2) arg |= 1u << 31 | (data ? *data : 0u);
  if (mode == 2) arg |= 1u << 27;
  SD_CMD c;
  make_cmd(h, s, c, 52, arg, SD_RSP_R5, 1, 1);
  const int rc = r5_result(h, s, c, sdmmc_no_data_cmd(h, s, &c));
  if (rc == 0 && data && (mode == 0 || mode == 2)) *data = static_cast<uint8_t>(c.resp[3] >> 8);
  return rc;
}

int sdio_cmd53_rw_extended(SD_HOST* h, int s, int write, unsigned fn, int block_mode, int incr, uint32_t reg,
                           uint32_t count, uint32_t blksz, uint8_t* buf) {
  const uint32_t arg = (write ? 1u << 31 : 0) | (fn & 7u) << 28 | (block_mode ? 1u << 27 : 0) | (incr ? 1u << 26 : 0) |
                       (reg & 0x1ffffu) << 9 | (count & 0x1ffu);
  SD_CMD c;
  make_cmd(h, s, c, 53, arg, SD_RSP_R5, 3, 2);
  SD_DATA d;
  memset(&d, 0, sizeof d);
  d.buf = dram_bus(buf);
  // Byte mode moves one block of count bytes. A count of 512 becomes 0 in the 9-bit field of arg,
  // where 0 stands for 512, so a count of 0 gets a 512-byte block too.
  d.blksz = block_mode ? blksz : (count ? count : 512);
  d.blocks = block_mode ? count : 1;
  d.flags = (write ? SD_DATA_WRITE : 0) | (h->slots[s & 1].bus_width == 4 ? SD_DATA_4BIT : 0);
  SD_REQUEST r = {&c, nullptr, &d};
  return r5_result(h, s, c, sdmmc_run_request(h, s, &r));
}

int sdio_init_card(SD_HOST* h, int s) {
  SD_SLOT& sl = h->slots[s & 1];
  uint32_t ready = 0, nf = 0, mem = 0, ocr = 0;
  // No answer to the inquiry means no SDIO card: 1 sends init_attempt on to the memory probe,
  // while a negative result ends its attempt.
  if (sdio_cmd5_send_op_cond(h, s, 0, &ready, &nf, &mem, &ocr) < 0) return 1;
  uint16_t vdd = 0x17;
  for (uint16_t b = 0; b < 24; ++b)
    if (ocr & (1u << b)) {
      vdd = b;
      break;
    }
  SD_IOS ios = h->ios;
  ios.clock_khz = 100;
  ios.vdd = vdd;
  ios.bus_mode = 1;
  ios.power_mode = 2;
  h->ops.set_ios(h, s, &ios);
  sl.ocr = ocr;
  bool ok = false;
  // Polled until ready; a poll the card does not answer ends the probe (a
  // card that has stopped answering would otherwise cost every poll its
  // command time-out).
  for (int i = 0; i < 1000 && !ok; ++i) {
    const int rc = sdio_cmd5_send_op_cond(h, s, ocr, &ready, &nf, &mem, nullptr);
    if (rc < 0) return rc;
    if (ready)
      ok = true;
    else
      dly_tsk(1);
  }
  if (!ok) return SDERR_TIMEOUT;
  sl.sdio_funcs = static_cast<uint8_t>(nf);
  sl.sdio_mem = static_cast<uint8_t>(mem);
  uint16_t rca = 0;
  sl.is_mmc = 0;
  int rc = sd_cmd3_relative_addr(h, s, &rca);
  if (rc < 0) return rc;
  sl.rca = rca;
  sl.is_sdio = 1;
  ios = h->ios;
  ios.clock_khz = 24000;
  ios.vdd = 0x17;
  h->ops.set_ios(h, s, &ios);
  if ((rc = sd_cmd7_select(h, s, rca)) < 0) return rc;
  // Function 0 and the nf functions above it: function 1 has its pointer at 0x109 to 0x10b, low
  // byte first. A failed read leaves cis_ptr[i] as it was and does not fail the card.
  for (unsigned i = 0; i <= nf && i <= 7; ++i) {
    uint32_t p = 0;
    bool good = true;
    for (unsigned b = 0; b < 3 && good; ++b) {
      uint8_t v = 0;
      good = sdio_cmd52_rw_direct(h, s, 0, 0, i * 0x100u + 9 + b, &v) == 0;
      p |= uint32_t(v) << (8 * b);
    }
    if (good) sl.cis_ptr[i] = p;
  }
  return 0;
}
