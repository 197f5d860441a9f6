// SD/MMC command layer: one operation per command over the host's request,
// retries and card recovery, status decoding into SD error codes with their
// texts, time-outs and command timing, the slot registration with the card
// manager and the card-information query (see sd.h).
#include <stdio.h>
#include <string.h>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/base/align_buf.h"
#include "src/base/printk.h"
#include "src/fio/fio.h"
#include "src/fio/fs/fs_glue.h"
#include "src/fio/scardmgr.h"
#include "src/fio/sd/sd.h"
#include "src/fio/sd/sdprf.h"
#include "src/fio/storage_dev.h"
#include "src/base/cmdline.h"

namespace {

constexpr uint32_t kWindow = 0x7ffffu;
// Milliseconds per slot position, indexed by pos_of() and not by slot number. init_cmd copies the
// value into each command, so a change applies from the next command built.
uint32_t cmd_timeout[SD_POSITIONS] = {1000, 1000, 1000};
uint32_t xfer_timeout[SD_POSITIONS] = {5000, 5000, 5000};
// One record per position, which times a single chosen opcode.
SD_CMD_STATS cmd_stats[SD_POSITIONS];
// Set while sdmmc_run_request re-initialises the card at that position. Commands run for the
// position in that time fail normally instead of starting a second recovery inside the first.
uint8_t recovering[SD_POSITIONS];

struct ErrText {
  int code;
  const char* text;
};
// Searched from the top by sd_strerror. Codes -200 to -218 follow the SD card-status bits from 31
// down to 13, one code per bit, so decode_status can compute a code from the bit number.
const ErrText kErrTexts[] = {
    {0, "No error."},
    {SDERR_TIMEOUT, "Timeout in SD I/O."},
    {SDERR_CRC, "CRC error in SD I/O."},
    {SDERR_ENDBIT, "Command failure in SD I/O."},
    {SDERR_INVALID, "Invalid command/argument in SD I/O."},
    {SDERR_UNUSABLE, "Unusable card."},
    {SDERR_ISR_TIMEOUT, "Can't wait SD/MMC ISR and timeout in SD driver."},
    {SDERR_DATA_BUSY, "Can't wait SD/MMC data line ready and timeout in SD driver."},
    {SDERR_CMD_BUSY, "Can't wait SD/MMC command line ready and timeout in SD driver."},
    {SDERR_NO_CARD, "No card."},
    {-200, "The command\x92s argument was out of the allowed range for this card."},
    {-201, "A misaligned address which did not match the block length was used in the command."},
    {-202, "The transferred block length is not allowed for this card"},
    {-203, "An error in the sequence of erase commands occurred."},
    {-204, "An invalid selection of write-blocks for erase occurred."},
    {-205,
     "When the host attempts to write to a protected block or to the temporary or permanent write protected "
     "card."},
    {-206, "The card is locked by the host."},
    {-207, "When a sequence or password error has been detected in lock/unlock card command."},
    {-208, "The CRC check of the previous command failed."},
    {-209, "Command not legal for the card state."},
    {-210, "Card internal ECC was applied but failed to correct the data."},
    {-211, "Internal card controller error."},
    {-212, "A general or an unknown error occurred during the operation."},
    {-213, "Reserved (18th bit)"},
    {-214, "Resvered (17th bit)"},
    {-215, "CSD over write error"},
    {-216,
     "When only partial address space was erased due to existing write protected blocks or the temporary or "
     "permanent write protected card was erased."},
    {-217, "The command has been executed without using the internal ECC."},
    {-218, "An erase sequence was cleared before executing because an out of erase sequence command was received."},
    {SDERR_STATUS, "Update SD/MMC status error"},
    {SDERR_NOMEM, "Allocate memory buffer failed."},
};

// The four-bit tuning block pattern.
const uint8_t kTuning4[64] = {
    0xff, 0x0f, 0xff, 0x00, 0xff, 0xcc, 0xc3, 0xcc, 0xc3, 0x3c, 0xcc, 0xff, 0xfe, 0xff, 0xfe, 0xef,
    0xff, 0xdf, 0xff, 0xdd, 0xff, 0xfb, 0xff, 0xfb, 0xbf, 0xff, 0x7f, 0xff, 0x77, 0xf7, 0xbd, 0xef,
    0xff, 0xf0, 0xff, 0xf0, 0x0f, 0xfc, 0xcc, 0x3c, 0xcc, 0x33, 0xcc, 0xcf, 0xff, 0xef, 0xff, 0xee,
    0xff, 0xfd, 0xff, 0xfd, 0xdf, 0xff, 0xbf, 0xff, 0xbb, 0xff, 0xf7, 0xff, 0xf7, 0x7f, 0x7b, 0xde,
};

// A buffer the controller cannot take as it is: outside DRAM, or across a
// 512 KiB window.
bool crosses(const void* p, uint32_t len) {
  // dram_bus gives 0 for memory the controller cannot reach, which counts as unusable. Otherwise
  // the windows of the first and last byte are compared: 512 bytes at 0x7fe00 end at 0x7ffff and
  // fit, while 512 bytes at 0x7ff00 end at 0x800ff and do not. len must be at least 1.
  const uint32_t a = dram_bus(p);
  if (a == 0) return true;
  return (a & ~kWindow) != ((a + len - 1) & ~kWindow);
}

// The mask keeps the index inside the two-entry slot array.
SD_SLOT& slot_of(SD_HOST* h, int s) { return h->slots[s & 1]; }

int pos_of(SD_HOST* h, int s) { return sdmmc_slot_pos(static_cast<int>(h->host), s); }

// sd_strerror returns null for a code that has no text, so the log gets an empty string in that
// case.
void report(SD_HOST* h, int s, int code) {
  const char* t = sd_strerror(code);
  scardmgr_log_event(sdmmc_slot_drive(pos_of(h, s)), code, t ? t : "");
}

// Response types that carry card-status bits. For the others finish() must not decode anything, as
// their bits mean something else (an OCR, an echo or a register).
bool r1_type(uint32_t t) { return t == SD_RSP_R1 || t == SD_RSP_R1B || t == SD_RSP_R6; }

// The response words keep the trailing CRC byte at the bottom, so the 32-bit payload lies 8 bits
// up: its low 24 bits are in resp[3] and its top 8 bits in the low byte of resp[2].
uint32_t r1_of(const SD_CMD& c) {
  const uint32_t v = (c.resp[3] >> 8) | (c.resp[2] << 24);
  // R6 has the card address in its high half and a shortened status in the low half. Bits 15, 14
  // and 13 move to 23, 22 and 19, and the address is dropped so that it cannot be read as error
  // bits.
  if (c.rsp_type != SD_RSP_R6) return v;
  // R6: status bits 23, 22, 19 and 12-0 in the low half.
  return ((v & 0x8000u) << 8) | ((v & 0x4000u) << 8) | ((v & 0x2000u) << 6) | (v & 0x1fffu);
}

void init_cmd(SD_CMD& c, uint32_t op, uint32_t arg, uint32_t type, uint32_t retries, uint32_t tmo) {
  memset(&c, 0, sizeof c);
  c.opcode = op;
  c.arg = arg;
  c.rsp_type = type;
  c.retries = retries;
  c.timeout_ms = tmo;
}

// Describes the transfer with the slot's present bus width, speed and access times, so it must be
// built after any change to these. The controller gets a bus address, not the pointer. A width
// other than 4 or 8 sets no width flag.
void init_data(SD_HOST* h, int s, SD_DATA& d, void* buf, uint32_t blksz, uint32_t blocks, bool write) {
  const SD_SLOT& sl = slot_of(h, s);
  memset(&d, 0, sizeof d);
  d.buf = dram_bus(buf);
  d.taac_ns = sl.taac_ns;
  d.taac_clks = sl.taac_clks;
  d.blksz = blksz;
  d.blocks = blocks;
  if (sl.bus_width == 4) d.flags |= SD_DATA_4BIT;
  if (sl.bus_width == 8) d.flags |= SD_DATA_8BIT;
  if (sl.high_speed) d.flags |= SD_DATA_HS;
  if (write) d.flags |= SD_DATA_WRITE;
}

// The first card-status error bit (31 down to 13) as its code, reported.
int decode_status(SD_HOST* h, int s) {
  const uint32_t st = slot_of(h, s).last_status;
  // The highest set bit wins and lower ones are not reported. Bit 23, for instance, gives
  // SDERR_CARD_STATUS - 8.
  for (int bit = 31; bit >= 13; --bit)
    if (st & (1u << bit)) {
      const int code = SDERR_CARD_STATUS - (31 - bit);
      report(h, s, code);
      return code;
    }
  return 0;
}

// Status decoding common to every command operation.
int finish(SD_HOST* h, int s, SD_CMD& c, int rc, bool data_cmd) {
  // Runs once per command, after all its retries. It stores the card status, refreshes it after a
  // failed transfer, logs a failure and turns status error bits into the return code.
  SD_SLOT& sl = slot_of(h, s);
  if (r1_type(c.rsp_type) && c.error == 0) sl.last_status = r1_of(c);
  // A failed transfer says little about the card's state, so CMD13 fetches a new status. It goes
  // through sdmmc_no_data_cmd and not simple(), which would enter finish() again and log a second
  // error.
  if (rc < 0 && data_cmd) {
    SD_CMD st;
    init_cmd(st, 13, uint32_t(sl.rca) << 16, SD_RSP_R1, 1, cmd_timeout[pos_of(h, s)]);
    // If the status cannot be read either, SDERR_STATUS replaces the transfer's own error.
    // Otherwise the original code stays and only last_status changes.
    if (sdmmc_no_data_cmd(h, s, &st) < 0)
      rc = SDERR_STATUS;
    else
      sl.last_status = r1_of(st);
  }
  if (rc < 0) {
    report(h, s, rc);
    return rc;
  }
  // The command itself went through, but an R1-type response may still hold error bits, so success
  // here can end as a negative code.
  if (!r1_type(c.rsp_type)) return 0;
  return decode_status(h, s);
}

// A command without data: build, run, decode.
int simple(SD_HOST* h, int s, uint32_t op, uint32_t arg, uint32_t type, SD_CMD* out = nullptr) {
  SD_CMD c;
  // One attempt only, under the position's command time-out. Only the data path asks for more.
  init_cmd(c, op, arg, type, 1, cmd_timeout[pos_of(h, s)]);
  const int rc = sdmmc_no_data_cmd(h, s, &c);
  const int r = finish(h, s, c, rc, false);
  // Copied whatever the result, so a caller must check the return value before it reads the
  // response.
  if (out) *out = c;
  return r;
}

// A command with one data phase into / out of buf.
int data_cmd(SD_HOST* h, int s, uint32_t op, uint32_t arg, void* buf, uint32_t blksz, uint32_t blocks, bool write,
             uint32_t retries, uint32_t tmo, SD_CMD* out = nullptr) {
  SD_CMD c;
  init_cmd(c, op, arg, SD_RSP_R1, retries, tmo);
  SD_DATA d;
  init_data(h, s, d, buf, blksz, blocks, write);
  SD_REQUEST r = {&c, nullptr, &d};
  // With a data phase the request can also trigger card recovery in sdmmc_run_request, which a
  // command without data cannot.
  const int rc = sdmmc_run_request(h, s, &r);
  if (out) *out = c;
  return finish(h, s, c, rc, true);
}

int app_cmd(SD_HOST* h, int s, uint32_t op, uint32_t arg, uint32_t type, SD_CMD* out = nullptr) {
  // CMD55 announces that the next command is an application command, so nothing may be sent
  // between the two. If it fails, the second command is not sent and *out stays as it was.
  const int rc = simple(h, s, 55, uint32_t(slot_of(h, s).rca) << 16, SD_RSP_R1);
  if (rc < 0) return rc;
  return simple(h, s, op, arg, type, out);
}

// Status without decoding (used where a known bit is to be dropped).
int raw_status(SD_HOST* h, int s, uint32_t* st) {
  SD_CMD c;
  init_cmd(c, 13, uint32_t(slot_of(h, s).rca) << 16, SD_RSP_R1, 1, cmd_timeout[pos_of(h, s)]);
  const int rc = sdmmc_no_data_cmd(h, s, &c);
  // On failure *st is untouched. Neither last_status nor the error log changes here, which leaves
  // both to the caller.
  if (rc == 0) *st = r1_of(c);
  return rc;
}

// Start positions count from bit 0 of the 128-bit register, CRC byte included, which is the layout
// sdmmc_unstuff_bits expects.
void parse_cid(SD_SLOT& sl, const uint32_t* r) {
  SD_CID& c = sl.cid;
  c.manfid = static_cast<uint8_t>(sdmmc_unstuff_bits(r, 120, 8));
  c.oemid = static_cast<uint16_t>(sdmmc_unstuff_bits(r, 104, 16));
  const int at[5] = {96, 88, 80, 72, 64};
  // The five name characters are stored from the highest byte down. The register has no
  // terminator, so the sixth array element is set to zero below.
  for (int i = 0; i < 5; ++i) c.prod_name[i] = static_cast<char>(sdmmc_unstuff_bits(r, at[i], 8));
  c.prod_name[5] = 0;
  c.prod_extra = static_cast<uint8_t>(sdmmc_unstuff_bits(r, 56, 8));
  c.rev = static_cast<uint8_t>(sdmmc_unstuff_bits(r, 56, 8));
  c.serial = sdmmc_unstuff_bits(r, 24, 32);
  // Kept as the raw field; the SD standard counts it in years from 2000.
  c.year = static_cast<uint8_t>(sdmmc_unstuff_bits(r, 12, 8));
  c.month = static_cast<uint8_t>(sdmmc_unstuff_bits(r, 8, 4));
}

void parse_csd(SD_SLOT& sl, const uint32_t* r) {
  SD_CSD& c = sl.csd;
  auto f = [&](int start, int size) { return sdmmc_unstuff_bits(r, start, size); };
  c.structure = static_cast<uint8_t>(f(126, 2));
  c.spec_vers = static_cast<uint8_t>(f(122, 4));
  c.taac = static_cast<uint8_t>(f(112, 8));
  c.nsac = static_cast<uint8_t>(f(104, 8));
  c.tran_speed = static_cast<uint8_t>(f(96, 8));
  c.ccc = static_cast<uint16_t>(f(84, 12));
  c.read_bl_len = static_cast<uint8_t>(f(80, 4));
  c.read_partial = static_cast<uint8_t>(f(79, 1));
  c.write_misalign = static_cast<uint8_t>(f(78, 1));
  c.read_misalign = static_cast<uint8_t>(f(77, 1));
  c.dsr_imp = static_cast<uint8_t>(f(76, 1));
  // The structure field, read first, picks the size layout: 22 bits from bit 48 with no
  // multiplier, or 12 bits from bit 62 with a separate 3-bit multiplier. The two overlap, so
  // reading the wrong one gives a meaningless size.
  if (c.structure == 1) {
    c.c_size = f(48, 22);
    c.c_size_mult = 0;
  } else {
    c.c_size = f(62, 12);
    c.vdd_r_min = static_cast<uint8_t>(f(59, 3));
    c.vdd_r_max = static_cast<uint8_t>(f(56, 3));
    c.vdd_w_min = static_cast<uint8_t>(f(53, 3));
    c.vdd_w_max = static_cast<uint8_t>(f(50, 3));
    c.c_size_mult = static_cast<uint8_t>(f(47, 3));
  }
  c.erase_blk_en = static_cast<uint8_t>(f(46, 1));
  c.sector_size = static_cast<uint8_t>(f(39, 7));
  c.wp_grp_size = static_cast<uint8_t>(f(32, 7));
  c.wp_grp_enable = static_cast<uint8_t>(f(31, 1));
  c.r2w_factor = static_cast<uint8_t>(f(26, 3));
  c.write_bl_len = static_cast<uint8_t>(f(22, 4));
  c.write_partial = static_cast<uint8_t>(f(21, 1));
  c.file_format_grp = static_cast<uint8_t>(f(15, 1));
  c.copy = static_cast<uint8_t>(f(14, 1));
  c.perm_wp = static_cast<uint8_t>(f(13, 1));
  c.tmp_wp = static_cast<uint8_t>(f(12, 1));
  c.file_format = static_cast<uint8_t>(f(10, 2));
}

}  // namespace

// Host 1 has a single position whatever the slot. On the other host, slot 0 is position 0 and slot
// 1 is position 2. The result indexes the time-out, statistics and recovery arrays.
int sdmmc_slot_pos(int host, int slot) {
  if (host == 1) return 1;
  return slot == 1 ? 2 : 0;
}

// Drive numbers as the card manager knows them. sdmmc_register_slots uses the same 3 and 11, so
// the two places must change together.
int sdmmc_slot_drive(int pos) {
  switch (pos) {
    case 0: return 3;
    case 1: return 4;
    case 2: return 11;
    default: return -1;
  }
}

const char* sd_strerror(int code) {
  for (const ErrText& e : kErrTexts)
    if (e.code == code) return e.text;
  return nullptr;
}

// Kind 1 is the command time-out and kind 2 the transfer time-out. Some data commands, such as the
// bus tests and CMD30, run under the command time-out.
int sdmmc_set_timeout(int pos, int kind, uint32_t ms) {
  if (pos < 0 || pos >= SD_POSITIONS) return -1;
  if (kind == 1)
    cmd_timeout[pos] = ms;
  else if (kind == 2)
    xfer_timeout[pos] = ms;
  else
    return -1;
  return 0;
}

int sdmmc_get_timeout(int pos, int kind) {
  if (pos < 0 || pos >= SD_POSITIONS) return -1;
  if (kind == 1) return static_cast<int>(cmd_timeout[pos]);
  if (kind == 2) return static_cast<int>(xfer_timeout[pos]);
  return -1;
}

// Clears the record both when switching on and when switching off. Only the opcode number is
// matched, so CMD13 and ACMD13, for example, are counted together.
int sdmmc_set_cmd_stats(int pos, int on, uint32_t opcode) {
  if (pos < 0 || pos >= SD_POSITIONS) return -1;
  memset(&cmd_stats[pos], 0, sizeof cmd_stats[pos]);
  cmd_stats[pos].enabled = on ? 1 : 0;
  cmd_stats[pos].opcode = opcode;
  return 0;
}

int sdmmc_get_cmd_stats(int pos, SD_CMD_STATS* out) {
  // A disabled record counts as an error, so results must be fetched before measuring is switched
  // off.
  if (pos < 0 || pos >= SD_POSITIONS || !out || !cmd_stats[pos].enabled) return -1;
  *out = cmd_stats[pos];
  return 0;
}

// Takes a 512-bit register as received, highest byte first. Each word is byte-swapped on reading,
// and word 15 holds bits 31 to 0. For start 376 and size 4, off is 4 and shift is 24, which picks
// the low half of byte 16.
uint32_t sdmmc_unstuff_bits_512(const uint32_t* reg, int start, int size) {
  // A bad range gives 0, which a caller cannot tell from a field that holds zero.
  if (!reg || start < 0 || size < 1 || size > 32 || start + size > 512) return 0;
  auto word = [&](int i) {
    const uint32_t w = reg[i];
    return (w >> 24) | ((w >> 8) & 0xff00u) | ((w << 8) & 0xff0000u) | (w << 24);
  };
  // Shifting a 32-bit value by 32 is undefined in C++, so the full-width mask is a case of its
  // own.
  const uint32_t mask = size < 32 ? (1u << size) - 1 : 0xffffffffu;
  const int off = 15 - start / 32;
  const int shift = start & 31;
  uint32_t v = word(off) >> shift;
  // The field runs into the next higher word. That needs a shift of at least 1, so the left shift
  // stays below 32, and the range check above keeps off - 1 from going negative.
  if (size + shift > 32) v |= word(off - 1) << (32 - shift);
  return v & mask;
}

// Works on response words already in host order, with bits 31 to 0 in resp[3]. There is no range
// check: the field must lie within 128 bits. For start 62 and size 12, two bits come from resp[2]
// and ten from resp[1], moved up by 2.
uint32_t sdmmc_unstuff_bits(const uint32_t* resp, int start, int size) {
  const uint32_t mask = size < 32 ? (1u << size) - 1 : 0xffffffffu;
  const int off = 3 - start / 32;
  const int shift = start & 31;
  uint32_t v = resp[off] >> shift;
  if (size + shift > 32) v |= resp[off - 1] << ((32 - shift) % 32);
  return v & mask;
}

// Every command ends up here. The inner loop repeats the request until it succeeds or its retries
// run out; the outer loop may then re-initialise the card and start over. The retry count in the
// command is used up on the way.
int sdmmc_run_request(SD_HOST* h, int s, SD_REQUEST* req) {
  const int pos = pos_of(h, s);
  SD_CMD_STATS& st = cmd_stats[pos];
  const bool timing = st.enabled && st.opcode == req->cmd->opcode;
  SYSTIM t0{};
  if (timing) get_tim(&t0);
  // Guarantees at least one attempt, as the loop below would otherwise skip the request and return
  // no error.
  if (req->cmd->retries == 0) req->cmd->retries = 1;
  int recoveries = 0;
  for (;;) {
    while (req->cmd->retries > 0) {
      // Errors are cleared before each attempt, so the final result describes the last one only.
      // An error of the stop command alone causes no repeat.
      req->cmd->error = 0;
      if (req->stop) req->stop->error = 0;
      if (req->data) {
        req->data->error = 0;
        req->data->bytes_done = 0;
      }
      h->ops.request(h, s, req);
      if (!req->cmd->error && !(req->data && req->data->error)) break;
      --req->cmd->retries;
    }
    SD_SLOT& sl = slot_of(h, s);
    // Recovery is only for data errors on a slot with a positive fs_type, at most three times and
    // not from within another recovery. With 3 initial retries and 3 after each recovery, a
    // request runs at most 12 times.
    if (!(req->data && req->data->error) || sl.fs_type <= 0 || recoveries >= 3 || recovering[pos]) break;
    // With the card gone there is nothing to re-initialise, and the transfer error stands.
    if (!h->ops.card_present(h, s)) break;
    // Saved before the re-initialisation and put back after success, so the slot keeps its file
    // system type and later requests still qualify for recovery.
    const int32_t fs_type = sl.fs_type;
    recovering[pos] = 1;
    h->ops.reset_lines(h);
    const int rc = sdmmc_init_card(h, s, 1, 0);
    recovering[pos] = 0;
    if (rc != 0) {
      printk("sdmmc recovery...fail(%d)", rc);
      break;
    }
    printk("sdmmc recovery...success");
    slot_of(h, s).fs_type = fs_type;
    ++recoveries;
    req->cmd->retries = 3;
  }
  // The measured time covers all retries and recoveries of the request, not just the last attempt.
  if (timing) {
    SYSTIM t1{};
    get_tim(&t1);
    // Unsigned subtraction gives the right difference even if the tick counter wraps between the
    // two readings.
    const uint32_t ms = t1.ltime - t0.ltime;
    const uint32_t blocks = req->data ? req->data->blocks : 0;
    st.total_ms += ms;
    ++st.count;
    if (st.count == 1 || ms < st.fast_ms) {
      st.fast_ms = ms;
      st.fast_arg = req->cmd->arg;
      st.fast_blocks = blocks;
    } else if (ms > st.slow_ms) {
      st.slow_ms = ms;
      st.slow_arg = req->cmd->arg;
      st.slow_blocks = blocks;
    }
  }
  // When both parts failed, the data error is the one returned.
  if (req->data && req->data->error) return req->data->error;
  return req->cmd->error;
}

int sdmmc_no_data_cmd(SD_HOST* h, int s, SD_CMD* cmd) {
  // Clears words left by an earlier use of the same SD_CMD, so they cannot be taken for a new
  // response.
  memset(cmd->resp, 0, sizeof cmd->resp);
  SD_REQUEST r = {cmd, nullptr, nullptr};
  return sdmmc_run_request(h, s, &r);
}

// ---- command operations ---------------------------------------------------------
int sd_cmd0_go_idle(SD_HOST* h, int s) {
  // CMD0 has no response to refresh the status from, so the stored one is cleared here, for both
  // slots.
  h->slots[0].last_status = h->slots[1].last_status = 0;
  return simple(h, s, 0, 0, SD_RSP_NONE);
}

int mmc_cmd1_send_op_cond(SD_HOST* h, int s, uint32_t ocr, uint32_t* ocr_out) {
  SD_CMD c;
  const int rc = simple(h, s, 1, ocr, SD_RSP_R3, &c);
  // R3 carries the OCR in the place where R1 has its status, hence the same shifts as in r1_of.
  if (rc == 0 && ocr_out) *ocr_out = (c.resp[3] >> 8) | (c.resp[2] << 24);
  return rc;
}

int sd_cmd2_all_send_cid(SD_HOST* h, int s) {
  SD_CMD c;
  const int rc = simple(h, s, 2, 0, SD_RSP_R2, &c);
  if (rc == 0) parse_cid(slot_of(h, s), c.resp);
  return rc;
}

// *rca works both ways. With 0 the card picks its address and the upper half of the response is
// stored, so 0x12340500 gives 0x1234. A nonzero value is assigned to the card and kept. The slot's
// own rca is not updated here.
int sd_cmd3_relative_addr(SD_HOST* h, int s, uint16_t* rca) {
  SD_CMD c;
  const int rc = simple(h, s, 3, uint32_t(*rca) << 16, slot_of(h, s).is_mmc ? SD_RSP_R1 : SD_RSP_R6, &c);
  if (rc == 0 && *rca == 0) *rca = static_cast<uint16_t>(((c.resp[3] >> 8) | (c.resp[2] << 24)) >> 16);
  return rc;
}

int sd_cmd4_set_dsr(SD_HOST* h, int s, uint16_t dsr) { return simple(h, s, 4, uint32_t(dsr) << 16, SD_RSP_NONE); }

int sd_cmd6_switch_func(SD_HOST* h, int s, int mode, const uint8_t group[6], uint8_t* status64) {
  uint32_t arg = uint32_t(mode ? 1u : 0u) << 31;
  // One 4-bit function number per group, the first group lowest. Mode 1 with groups 1, 15, 15, 15,
  // 15, 15 gives 0x80fffff1; in the SD standard 15 leaves a group unchanged.
  for (int g = 0; g < 6; ++g) arg |= uint32_t(group[g] & 0xfu) << (4 * g);
  uint8_t* buf = status64;
  void* raw = nullptr;
  void* aligned = nullptr;
  // The caller's buffer is used directly only if it lies in one window and is word-aligned;
  // otherwise a temporary one takes the transfer.
  if (crosses(status64, 64) || (dram_bus(status64) & 3u)) {
    if (get_align_buf(&aligned, &raw, 64, 32, ALIGN_BUF_POOL_GENERAL) < 0) return SDERR_NOMEM;
    buf = static_cast<uint8_t*>(aligned);
  }
  const int rc = data_cmd(h, s, 6, arg, buf, 64, 1, false, 3, xfer_timeout[pos_of(h, s)]);
  if (buf != status64) {
    // Copied even after a failed transfer, so status64 means something only when the return value
    // is 0. It must happen before the buffer is released.
    memcpy(status64, buf, 64);
    rel_align_buf(raw, ALIGN_BUF_POOL_GENERAL);
  }
  // Halfwords 0-6 and 9-14 of the big-endian status to host order.
  for (int i = 0; i < 15; ++i) {
    // Bytes 14 to 17 hold the selected functions and the structure version, which are single-byte
    // fields or smaller, so swapping them would move them to the wrong place.
    if (i == 7 || i == 8) continue;
    const uint8_t a = status64[2 * i];
    status64[2 * i] = status64[2 * i + 1];
    status64[2 * i + 1] = a;
  }
  return rc;
}

int mmc_cmd6_switch(SD_HOST* h, int s, uint8_t access, uint8_t index, uint8_t value, uint8_t cmdset) {
  // One byte per field. Access 3, index 183, value 2 and command set 0 give 0x03b70200.
  return simple(h, s, 6, uint32_t(access) << 24 | uint32_t(index) << 16 | uint32_t(value) << 8 | cmdset, SD_RSP_R1B);
}

// The address is a parameter and not the slot's rca, so a caller can also pass 0, which deselects
// the card under the SD standard.
int sd_cmd7_select(SD_HOST* h, int s, uint16_t rca) { return simple(h, s, 7, uint32_t(rca) << 16, SD_RSP_R1B); }

int mmc_cmd8_send_ext_csd(SD_HOST* h, int s) {
  void *raw = nullptr, *aligned = nullptr;
  if (get_align_buf(&aligned, &raw, 512, 512, ALIGN_BUF_POOL_GENERAL) < 0) return SDERR_NOMEM;
  const int rc = data_cmd(h, s, 8, 0, aligned, 512, 1, false, 3, xfer_timeout[pos_of(h, s)]);
  // ext_csd is replaced only after a complete read, so a failure leaves the earlier contents in
  // place.
  if (rc == 0) memcpy(slot_of(h, s).ext_csd, aligned, 512);
  rel_align_buf(raw, ALIGN_BUF_POOL_GENERAL);
  return rc;
}

int sd_cmd8_send_if_cond(SD_HOST* h, int s) {
  SD_CMD c;
  // 0x1aa is voltage range 1 with check pattern 0xaa, and the card has to echo both. R7 has no
  // status bits, so finish() is bypassed and errors are logged here.
  init_cmd(c, 8, 0x1aa, SD_RSP_R7, 1, cmd_timeout[pos_of(h, s)]);
  int rc = sdmmc_no_data_cmd(h, s, &c);
  if (rc < 0) {
    report(h, s, rc);
    return rc;
  }
  const uint32_t r = (c.resp[3] >> 8) | (c.resp[2] << 24);
  if (((r >> 8) & 0xfu) == 1 && (r & 0xffu) == 0xaa) {
    // Records that the card answered this command. A failure does not clear the flag.
    slot_of(h, s).hcs = 1;
    return 0;
  }
  report(h, s, SDERR_UNUSABLE);
  return SDERR_UNUSABLE;
}

int sd_cmd9_send_csd(SD_HOST* h, int s) {
  SD_CMD c;
  const int rc = simple(h, s, 9, uint32_t(slot_of(h, s).rca) << 16, SD_RSP_R2, &c);
  if (rc == 0) parse_csd(slot_of(h, s), c.resp);
  return rc;
}

int sd_cmd10_send_cid(SD_HOST* h, int s) {
  SD_CMD c;
  const int rc = simple(h, s, 10, uint32_t(slot_of(h, s).rca) << 16, SD_RSP_R2, &c);
  if (rc == 0) parse_cid(slot_of(h, s), c.resp);
  return rc;
}

int sd_cmd13_send_status(SD_HOST* h, int s, uint32_t* status) {
  const int rc = simple(h, s, 13, uint32_t(slot_of(h, s).rca) << 16, SD_RSP_R1);
  // Filled in even when the command fails; the value may then come from an earlier command.
  if (status) *status = slot_of(h, s).last_status;
  return rc;
}

int mmc_cmd14_bus_test_r(SD_HOST* h, int s, uint8_t* buf) {
  return data_cmd(h, s, 14, 0, buf, 512, 1, false, 1, cmd_timeout[pos_of(h, s)]);
}

int sd_cmd15_go_inactive(SD_HOST* h, int s) { return simple(h, s, 15, uint32_t(slot_of(h, s).rca) << 16, SD_RSP_NONE); }

int sd_cmd16_set_blocklen(SD_HOST* h, int s, uint32_t len) { return simple(h, s, 16, len, SD_RSP_R1); }

// addr goes to the card as given, so the caller must already have it in the card's unit, bytes or
// blocks. A buffer the controller cannot take is replaced by a temporary one, which is copied back
// only on success.
int sd_cmd17_read_block(SD_HOST* h, int s, uint32_t addr, uint8_t* buf) {
  if (!crosses(buf, 512)) return data_cmd(h, s, 17, addr, buf, 512, 1, false, 3, xfer_timeout[pos_of(h, s)]);
  void *raw = nullptr, *aligned = nullptr;
  if (get_align_buf(&aligned, &raw, 512, 512, ALIGN_BUF_POOL_GENERAL) < 0) {
    report(h, s, SDERR_NOMEM);
    return SDERR_NOMEM;
  }
  const int rc = data_cmd(h, s, 17, addr, aligned, 512, 1, false, 3, xfer_timeout[pos_of(h, s)]);
  if (rc == 0) memcpy(buf, aligned, 512);
  rel_align_buf(raw, ALIGN_BUF_POOL_GENERAL);
  return rc;
}

int sd_cmd18_read_blocks(SD_HOST* h, int s, uint32_t addr, uint32_t count, uint8_t* buf) {
  SD_SLOT& sl = slot_of(h, s);
  SD_CMD c;
  // Built by hand and not through data_cmd, because the end-of-card case has to be handled before
  // finish() decodes the status. buf goes to the controller as it is, without a temporary copy.
  init_cmd(c, 18, addr, SD_RSP_R1, 3, xfer_timeout[pos_of(h, s)]);
  SD_DATA d;
  init_data(h, s, d, buf, 512, count, false);
  SD_REQUEST r = {&c, nullptr, &d};
  const int rc = sdmmc_run_request(h, s, &r);
  if (rc == 0) {
    const uint64_t start = sl.block_addr ? addr : addr / 512u;
    // True when the read ended exactly on the last block: on a card of 2097152 blocks, 8 blocks
    // from 2097144. Byte addresses were turned into block numbers above.
    if (sl.capacity / 512u == start + count) {
      // The card reports reading past its end after its last block: the
      // refreshed status is taken without that bit.
      uint32_t st = 0;
      // If the fresh status cannot be read, the read command's own response stands in for it. Only
      // bit 31 is dropped; other error bits are still decoded.
      sl.last_status = (raw_status(h, s, &st) == 0 ? st : r1_of(c)) & ~(1u << 31);
      return decode_status(h, s);
    }
  }
  return finish(h, s, c, rc, true);
}

int mmc_cmd19_bus_test_w(SD_HOST* h, int s, const uint8_t* buf) {
  return data_cmd(h, s, 19, 0, const_cast<uint8_t*>(buf), 512, 1, true, 1, cmd_timeout[pos_of(h, s)]);
}

int sd_cmd19_send_tuning(SD_HOST* h, int s, uint8_t* buf64) {
  // A single attempt, so a transfer error is returned at once and not hidden by a repeat. A block
  // that arrives but differs from the pattern gives SDERR_TUNING, which is not logged here.
  const int rc = data_cmd(h, s, 19, 0, buf64, 64, 1, false, 1, xfer_timeout[pos_of(h, s)]);
  if (rc < 0) return rc;
  return memcmp(buf64, kTuning4, 64) == 0 ? 0 : SDERR_TUNING;
}

int sd_cmd23_set_block_count(SD_HOST* h, int s, uint32_t count) { return simple(h, s, 23, count, SD_RSP_R1); }

int sd_cmd24_write_block(SD_HOST* h, int s, uint32_t addr, const uint8_t* buf) {
  if (!crosses(buf, 512))
    return data_cmd(h, s, 24, addr, const_cast<uint8_t*>(buf), 512, 1, true, 3, xfer_timeout[pos_of(h, s)]);
  void *raw = nullptr, *aligned = nullptr;
  if (get_align_buf(&aligned, &raw, 512, 512, ALIGN_BUF_POOL_GENERAL) < 0) {
    report(h, s, SDERR_NOMEM);
    return SDERR_NOMEM;
  }
  // The data must be in the temporary buffer before the command starts, since the controller reads
  // from there.
  memcpy(aligned, buf, 512);
  const int rc = data_cmd(h, s, 24, addr, aligned, 512, 1, true, 3, xfer_timeout[pos_of(h, s)]);
  rel_align_buf(raw, ALIGN_BUF_POOL_GENERAL);
  return rc;
}

// buf goes to the controller as it is, without the temporary buffer that the single-block write
// falls back on.
int sd_cmd25_write_blocks(SD_HOST* h, int s, uint32_t addr, uint32_t count, const uint8_t* buf) {
  return data_cmd(h, s, 25, addr, const_cast<uint8_t*>(buf), 512, count, true, 3, xfer_timeout[pos_of(h, s)]);
}

// Only the low four bits of value survive the shift: 1 becomes 0x10000000.
int mmc_cmd20(SD_HOST* h, int s, uint32_t value) { return simple(h, s, 20, value << 28, SD_RSP_R1B); }

int sd_cmd27_program_csd(SD_HOST* h, int s) { return simple(h, s, 27, 0, SD_RSP_R1); }

int sd_cmd28_set_write_prot(SD_HOST* h, int s, uint32_t addr) { return simple(h, s, 28, addr, SD_RSP_R1B); }

int sd_cmd29_clr_write_prot(SD_HOST* h, int s, uint32_t addr) { return simple(h, s, 29, addr, SD_RSP_R1B); }

int sd_cmd30_send_write_prot(SD_HOST* h, int s, uint32_t addr, uint8_t* bits4) {
  if (!crosses(bits4, 4)) return data_cmd(h, s, 30, addr, bits4, 4, 1, false, 1, cmd_timeout[pos_of(h, s)]);
  void *raw = nullptr, *aligned = nullptr;
  if (get_align_buf(&aligned, &raw, 512, 512, ALIGN_BUF_POOL_GENERAL) < 0) {
    report(h, s, SDERR_NOMEM);
    return SDERR_NOMEM;
  }
  const int rc = data_cmd(h, s, 30, addr, aligned, 4, 1, false, 1, cmd_timeout[pos_of(h, s)]);
  if (rc == 0) memcpy(bits4, aligned, 4);
  rel_align_buf(raw, ALIGN_BUF_POOL_GENERAL);
  return rc;
}

// By the SD standard an erase is start, end, then CMD38, in that order. MMC cards use CMD35 and
// CMD36 for the first two steps.
int sd_cmd32_erase_start(SD_HOST* h, int s, uint32_t addr) { return simple(h, s, 32, addr, SD_RSP_R1); }

int sd_cmd33_erase_end(SD_HOST* h, int s, uint32_t addr) { return simple(h, s, 33, addr, SD_RSP_R1); }

int mmc_cmd35_erase_group_start(SD_HOST* h, int s, uint32_t addr) { return simple(h, s, 35, addr, SD_RSP_R1); }

int mmc_cmd36_erase_group_end(SD_HOST* h, int s, uint32_t addr) { return simple(h, s, 36, addr, SD_RSP_R1); }

int sd_cmd38_erase(SD_HOST* h, int s) { return simple(h, s, 38, 0, SD_RSP_R1B); }

int sd_cmd42_lock_unlock(SD_HOST* h, int s) { return simple(h, s, 42, 0, SD_RSP_R1B); }

int sd_acmd13_sd_status(SD_HOST* h, int s) { return app_cmd(h, s, 13, 0, SD_RSP_R1); }

int sd_acmd22_num_wr_blocks(SD_HOST* h, int s) { return app_cmd(h, s, 22, 0, SD_RSP_R1); }

// width is the raw command argument, which the SD standard defines as 0 for one line and 2 for
// four. The slot's bus_width is not changed here.
int sd_acmd6_set_bus_width(SD_HOST* h, int s, uint32_t width) { return app_cmd(h, s, 6, width, SD_RSP_R1); }

int sd_acmd23_set_wr_blk_erase_count(SD_HOST* h, int s, uint32_t count) { return app_cmd(h, s, 23, count, SD_RSP_R1); }

int sd_acmd41_send_op_cond(SD_HOST* h, int s, uint32_t arg, uint32_t* ocr_out) {
  SD_CMD c;
  const int rc = app_cmd(h, s, 41, arg, SD_RSP_R3, &c);
  if (rc == 0) {
    const uint32_t ocr = (c.resp[3] >> 8) | (c.resp[2] << 24);
    if (ocr_out) *ocr_out = ocr;
    // Taken from the OCR on each successful call, so a polling caller ends with the last answer.
    // 0xc1ff8000 sets both flags. The SD standard makes bit 30 valid only once bit 31 reports
    // power-up complete.
    slot_of(h, s).ccs = (ocr >> 30) & 1u;
    slot_of(h, s).s18a = (ocr >> 24) & 1u;
  }
  return rc;
}

int sd_acmd42_set_clr_card_detect(SD_HOST* h, int s, uint32_t connect) { return app_cmd(h, s, 42, connect, SD_RSP_R1); }

int sd_acmd51_send_scr(SD_HOST* h, int s, uint8_t* scr8) {
  // CMD55 is sent directly because app_cmd can only follow it with a command that has no data
  // phase.
  const int rc = simple(h, s, 55, uint32_t(slot_of(h, s).rca) << 16, SD_RSP_R1);
  if (rc < 0) return rc;
  void *raw = nullptr, *aligned = nullptr;
  if (get_align_buf(&aligned, &raw, 8, 32, ALIGN_BUF_POOL_GENERAL) < 0) return SDERR_NOMEM;
  const int r = data_cmd(h, s, 51, 0, aligned, 8, 1, false, 3, xfer_timeout[pos_of(h, s)]);
  if (r == 0) memcpy(scr8, aligned, 8);
  rel_align_buf(raw, ALIGN_BUF_POOL_GENERAL);
  return r;
}

// ---- slot registration and card information ----------------------------------
namespace {

// Static, so the pointers handed to the card manager stay valid after registration.
scardmgr_slot_driver sd_slot_driver[2];

// D: reports the card of its current position (cardmgr switch).
int card_info_slot0(scardmgr_status* st) { return sdmmc_get_card_info(sdmmc_get_card(0), sdprf_card_slot(0), st); }
int card_info_slot1(scardmgr_status* st) { return sdmmc_get_card_info(sdmmc_get_card(0), 1, st); }

}  // namespace

// Slot 0 is always registered; slot 1 only when the command line enables it. Until then nslots
// stays 1.
void sdmmc_register_slots(SD_HOST* h) {
  h->nslots = 1;
  h->slots[0].slot = 0;
  scardmgr_slot_driver& d = sd_slot_driver[0];
  memset(&d, 0, sizeof d);
  strcpy(d.name, "SD/MMC");
  sdprf_fill_slot_driver(0, &d);
  // Set after sdprf_fill_slot_driver, so these four handlers hold whatever it wrote to the
  // structure.
  d.get_status = card_info_slot0;
  d.reinit = sdmmc_reinit_slot0;
  d.suspend = sdmmc_suspend_slot0;
  d.resume = sdmmc_resume_slot0;
  scardmgr_register_slot(3, &d);
  // A card already inserted is enabled at once, unless drive 3 is the current owner.
  if (h->ops.card_present(h, 0) && fio_get_owner() != 3) fs_slot_enable(3, 1);
  if (!cmdline_has_value("sdio", "enable")) return;
  h->nslots = 2;
  h->slots[1].slot = 1;
  scardmgr_slot_driver& l = sd_slot_driver[1];
  memset(&l, 0, sizeof l);
  strcpy(l.name, "SDIO");
  // 2 is the position of slot 1 on host 0, which sdmmc_slot_drive maps to drive 11.
  sdprf_fill_slot_driver(2, &l);
  l.get_status = card_info_slot1;
  l.reinit = sdmmc_reinit_slot1;
  l.suspend = sdmmc_suspend_slot1;
  l.resume = sdmmc_resume_slot1;
  scardmgr_register_slot(11, &l);
  // The bring-up posts the slot's check once it is enabled.
  if (h->ops.card_present(h, 1) && fio_get_owner() != 11) fs_slot_enable(11, 1);
}

int sdmmc_get_card_info(SD_HOST* h, int s, scardmgr_status* info) {
  // The slot is checked strictly because slot_of would quietly turn 2 into slot 0.
  if (!h || s < 0 || s > 1 || !info) return -1;
  SD_SLOT& sl = slot_of(h, s);
  memset(info, 0, sizeof *info);
  // Presence is asked from the host now, while the type, width and identity come from what the
  // slot stored earlier.
  info->present = static_cast<uint8_t>(h->ops.card_present(h, s) ? 1 : 0);
  if (sl.is_sdio) info->card_type |= SCM_CARD_IO;
  const bool mem = sl.is_sd || sl.is_mmc;
  if (mem) {
    info->card_type |= SCM_CARD_MEMORY;
    if (sl.is_sd) info->card_type |= SCM_CARD_SD;
    if (sl.is_mmc) info->card_type |= SCM_CARD_MMC;
    if (sl.is_sd && sl.ccs) info->card_type |= SCM_CARD_HC;
  }
  info->bus_width = static_cast<uint8_t>(sl.bus_width);
  info->partition_type = static_cast<uint32_t>(sl.fs_type);
  // For a card that is not initialised the name, size, write protection and speed stay zero from
  // the memset.
  if (mem && sl.initialised) {
    // The two maker letters are the bytes of oemid, cut to 7 bits to stay within ASCII. Manfid
    // 0x12, oemid 0x4142 and name CARD1 give "12 AB CARD1".
    snprintf(info->name, sizeof info->name, "%02x %c%c %s", sl.cid.manfid, (sl.cid.oemid >> 8) & 0x7f,
             sl.cid.oemid & 0x7f, sl.cid.prod_name);
    info->sector_size = 512;
    info->total_sectors = static_cast<uint32_t>(sl.capacity / 512u);
    // The write-protect line is read with the slot routed: under the
    // controller's lock, so that a status asked by another task never
    // switches the route under a NAND command in flight.
    fio_select(5, 1);
    sl.wp = static_cast<uint8_t>(h->ops.get_ro(h, s) ? 1 : 0);
    fio_unselect(1);
    info->write_protect = sl.wp;
    snprintf(info->speed, sizeof info->speed, "%d Hz", static_cast<int>(h->ios.actual_hz));
  }
  return 0;
}
