/*
 * Runs the SD and MMC test commands of the shell: sd_test_cmd looks the sub-command up in a table
 * and calls its handler with the arguments from that word on. A target word is turned into a host,
 * a card and a card-manager slot. Sector reads, writes and parsing go through the card manager by
 * slot, while the raw commands, erase and the tuning sweep talk to the SD driver by host and card.
 * Clock, raw command and verify tests first need test mode, which suspends the storage tasks so
 * that they do not use the card meanwhile; normal mode resumes them.
 */
#include "src/comsvc/testcmd/stor_sd.h"

#include <stdlib.h>
#include <string.h>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/arch/soc_map.h"
#include "src/base/align_buf.h"
#include "src/base/byteorder.h"
#include "src/base/task_name.h"
#include "src/drivers/bus/uart.h"
#include "src/comsvc/shell/shell.h"
#include "src/comsvc/testcmd/stor_fio.h"
#include "src/drivers/hal_call.h"
#include "src/fio/fs/fat_format.h"
#include "src/fio/fs/ff.h"
#include "src/fio/scardmgr.h"
#include "src/fio/sd/sd.h"

namespace {

constexpr uint32_t kClockCtl = SOC_SD_BASE + 0x2cu;
constexpr uint32_t kPowerCtl = SOC_SD_BASE + 0x29u;
constexpr uint32_t kResp = SOC_SD_BASE + 0x10u;
constexpr uint32_t kFioCtl = SOC_FIO_BASE;
constexpr uint32_t kSector = 512u;
// At 512 bytes a sector this bounds the buffer of one command to 1 MiB, and count * kSector stays
// far from wrapping.
constexpr uint32_t kMaxSectors = 2048u;  // one read or write of rs / ws

// Nonzero between sd_test_mode and sd_normal_mode or sd_test_reset. in_test_mode() reads it for
// the commands that drive the controller or the card directly.
uint32_t g_test_mode;
// Set anew at each sd_test_cmd call and used by wait_key() to read the console through the shell.
tsrsh_env* g_env;  // the shell context of the command running

// The same card under two sets of numbers: host and card for the SD driver, cm_slot for the card
// manager. sdio is the second card of host 0, with slot 11.
struct Target {
  int host;      // SD host number
  int card;      // card slot of the host
  int cm_slot;   // card-manager slot
  bool present;  // the host exists on this SoC
};

// sd1, sd2, sdio; false for another word.
bool target_of(const char* word, Target* t) {
  // A missing word is refused like an unknown one, and t is then left unwritten. Only sd2 looks
  // its host up; sd1 and sdio are taken as present, so callers that use the host itself still test
  // sdmmc_get_card.
  if (!word) return false;
  if (strcmp(word, "sd1") == 0) {
    *t = {0, 0, 3, true};
  } else if (strcmp(word, "sd2") == 0) {
    *t = {1, 0, 4, sdmmc_get_card(1) != nullptr};
  } else if (strcmp(word, "sdio") == 0) {
    *t = {0, 1, 11, true};
  } else {
    return false;
  }
  return true;
}

// Some usage texts name the command up to three times, so self is passed three times; printf-style
// output ignores arguments the format does not use. rc is returned so that callers can print and
// leave in one statement.
int usage(const char* text, const char* self, int rc) {
  test_printf(text, self, self, self);
  return rc;
}

bool in_test_mode() {
  if (g_test_mode) return true;
  test_printf("please enable SD test mode before proceeding!\n");
  return false;
}

bool dec(const char* s, uint32_t* out) {
  // The minus sign is refused here because strtoull would accept "-1" and return a huge positive
  // value.
  if (!s || !*s || s[0] == '-') return false;
  char* end = nullptr;
  const unsigned long long v = strtoull(s, &end, 10);
  // The whole word has to be digits and fit 32 bits: "12k" stops at the k and fails, as does
  // 4294967296. *out stays unwritten on failure.
  if (*end != '\0' || v > 0xffffffffull) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// The SD driver's error line and the response register.
int sd_error(int code) {
  static const char* const kText[] = {"SDMMC_ERR_TIMEOUT", "SDMMC_ERR_BADCRC", "SDMMC_ERR_FAILED", "SDMMC_ERR_INVALID",
                                      "SDMMC_ERR_UNUSABLE"};
  // Codes -1 to -5 map to entries 0 to 4, so -2 prints SDMMC_ERR_BADCRC. Other codes print the
  // register line alone. The code is returned unchanged for the caller to pass on.
  if (code <= -1 && code >= -5) test_printf("<sd test> %s\n", kText[-code - 1]);
  test_printf("<sd test> R1: 0x%x\n", static_cast<unsigned>(reg_read32(kResp)));
  return code;
}

// The card record of a target, or nullptr when the host is absent or the record is flagged neither
// SD nor MMC. An I/O card on the sdio target is turned away by this.
SD_SLOT* memory_card(const Target& t) {
  SD_HOST* h = t.present ? sdmmc_get_card(t.host) : nullptr;
  if (!h) return nullptr;
  SD_SLOT* s = &h->slots[t.card];
  return (s->is_sd || s->is_mmc) ? s : nullptr;
}

// ---- test mode -----------------------------------------------------------------

bool storage_task(ID id, T_RTSK* rt) {
  // Task numbers without a task and dormant tasks are passed over; a task counts as a storage task
  // by its name alone.
  if (ref_tsk(id, rt) != E_OK || (rt->tskstat & TTS_DMT)) return false;
  const char* name = task_get_name(id);
  return name && strcmp(name, "stktask_func") == 0;
}

// Opens the gate for the direct commands and suspends the storage tasks, so that the tests do not
// share the card with them.
int sd_test_mode(int argc, char** argv) {
  if (argc != 1) return usage("Usage: %s\n", argv[0], -1);
  g_test_mode = 1;
  for (ID id = 1; id < TMAX_TSKID; ++id) {
    T_RTSK rt;
    if (!storage_task(id, &rt)) continue;
    // A storage task that is already suspended ends the search. Running test_mode a second time
    // thus puts no second suspension on it, and the single rsm_tsk in sd_normal_mode remains
    // enough.
    if (rt.tskstat & TTS_SUS) break;
    if (sus_tsk(id) == E_OK) test_printf("suspended task NAME=%s ID=%d\n", task_get_name(id), static_cast<int>(id));
  }
  test_printf("SD diagnostic commands ready to be used!\n");
  return 0;
}

// Closes the gate first and then resumes the storage tasks found suspended, one rsm_tsk each.
// Tasks that are not suspended are left alone, so the command does no harm to the tasks when test
// mode was never entered.
int sd_normal_mode(int argc, char** argv) {
  if (argc != 1) return usage("Usage: %s\n", argv[0], -1);
  g_test_mode = 0;
  for (ID id = 1; id < TMAX_TSKID; ++id) {
    T_RTSK rt;
    if (!storage_task(id, &rt)) continue;
    if ((rt.tskstat & TTS_SUS) && rsm_tsk(id) == E_OK)
      test_printf("resumed task NAME=%s ID=%d\n", task_get_name(id), static_cast<int>(id));
  }
  test_printf("SD diagnostic finished, resume normal operations\n");
  return 0;
}

// ---- clock ---------------------------------------------------------------------

// Divider n: 0 gives the base clock, else base / (2 n), n a power of two
// up to 0x80, the first not above the desired clock.
int set_clock(uint32_t khz) {
  // khz has to be at most 4294967 for this product to fit 32 bits; sd_clkon and basic_args check
  // that.
  const uint32_t desired = khz * 1000u;
  const uint32_t base = get_sd_freq_hz();
  uint32_t n = 0, clk = base;
  if (clk > desired) {
    // With a base of 200 MHz and 25 MHz wanted, n goes 1, 2, 4 and the clock 100, 50, 25 MHz. The
    // search ends at 0x80 even if the clock is still too high: from 200 MHz the lowest is 781250
    // Hz, whatever was asked for. The actual value is printed below.
    for (n = 1;; n <<= 1) {
      clk = base / (2u * n);
      if (clk <= desired || n >= 0x80u) break;
    }
  }
  uint16_t v = reg_read16(kClockCtl);
  // The divider goes into the upper byte, the lower byte is kept, and bit 0 starts the internal
  // clock.
  v = static_cast<uint16_t>((v & 0xffu) | (n << 8) | 1u);
  reg_write16(kClockCtl, v);
  // The internal clock settles within microseconds; a controller that
  // never reports it stable is not waited on for ever.
  if (sdtsr_wait_reg(kClockCtl, 2u, 16, 0, 2u, 100) != 0) {
    test_printf("SD/MMC internal clock not stable!\n");
    return -1;
  }
  test_printf("SD/MMC desired clk = %d\n", static_cast<int>(desired));
  test_printf("SD/MMC actual clk  = %d\n", static_cast<int>(clk));
  // Bit 2 lets the clock out to the card. It is set only after the wait above has seen the
  // internal clock stable, so the card is not given an unsettled clock by this step.
  reg_write16(kClockCtl, static_cast<uint16_t>(reg_read16(kClockCtl) | 4u));
  return 0;
}

// Brings the clock up by hand: pins to the SD host, power, output off, then set_clock() with the
// new rate.
int sd_clkon(int argc, char** argv) {
  if (!in_test_mode()) return -1;
  if (argc != 3) return usage("Usage: %s [KHz] [sd1|sd2]\n", argv[0], -1);
  Target t;
  uint32_t khz = 0;
  if (!target_of(argv[2], &t) || !t.present) return -2;
  // A rate of 0 would never be reached by the divider search, and anything above 4294967 kHz would
  // wrap when turned into Hz.
  if (!dec(argv[1], &khz) || khz == 0 || khz > 0xffffffffu / 1000u)
    return usage("Usage: %s [KHz] [sd1|sd2]\n", argv[0], -1);
  reg_write32(kFioCtl, reg_read32(kFioCtl) & ~1u);  // the shared pins to the SD host
  reg_write8(kPowerCtl, 0x81);
  // The output is stopped before set_clock() changes the divider, and set_clock() turns it on
  // again at the end.
  reg_write16(kClockCtl, static_cast<uint16_t>(reg_read16(kClockCtl) & ~4u));
  return set_clock(khz) == 0 ? 0 : -1;
}

int sd_clkoff(int argc, char** argv) {
  if (!in_test_mode()) return -1;
  if (argc != 2) return usage("Usage: %s [sd1|sd2]\n", argv[0], -1);
  Target t;
  if (!target_of(argv[1], &t) || !t.present) return -2;
  // Clears bit 0 and bit 2 in one write, which stops both the internal clock and its output, the
  // two bits that set_clock() sets.
  reg_write16(kClockCtl, static_cast<uint16_t>(reg_read16(kClockCtl) & ~5u));
  test_printf("SDCLK turned off!\n");
  return 0;
}

// ---- sector access through the card manager ------------------------------------------

const char kRsUsage[] = "Usage: %s [rand|inc|dec|dump] [sec_num] [sec_cnt] [sd1|sd2|sdio]\n";
const char kWsUsage[] = "Usage: %s [rand|inc|dec|zero] [sec_num] [sec_cnt] [sd1|sd2]\n";

// 'i' counts up and any other letter counts down, so callers have to sort out rand, zero and dump
// first. A sector is two full runs of 256, so each sector holds the same data and can be checked
// whatever sector a read starts from.
uint8_t pattern_byte(char kind, uint32_t i) { return static_cast<uint8_t>(kind == 'i' ? i % 256u : 255u - i % 256u); }

// Reads sectors by card-manager slot and compares or prints them. Returns 0, the card manager's
// negative code, or -1 on the first wrong byte. It does not ask for test mode.
int sd_rs(int argc, char** argv) {
  if (argc != 5) return usage(kRsUsage, argv[0], -1);
  Target t;
  if (!target_of(argv[4], &t)) return usage(kRsUsage, argv[0], -2);
  const char* kind = argv[1];
  if (strcmp(kind, "rand") != 0 && strcmp(kind, "inc") != 0 && strcmp(kind, "dec") != 0 && strcmp(kind, "dump") != 0)
    return usage(kRsUsage, argv[0], -1);
  uint32_t first = 0, count = 0;
  if (!dec(argv[2], &first) || !dec(argv[3], &count) || count == 0 || count > kMaxSectors)
    return usage(kRsUsage, argv[0], -1);
  if (!memory_card(t)) {
    test_printf("not a memory card!\n");
    return -2;
  }
  // mem is the aligned address to use and raw the one to release; rel_align_buf takes raw.
  void *raw = nullptr, *mem = nullptr;
  if (get_align_buf(&mem, &raw, count * kSector, 32u, ALIGN_BUF_POOL_GENERAL) != 0) {
    test_printf("out of memory!\n");
    return -3;
  }
  uint8_t* buf = static_cast<uint8_t*>(mem);
  memset(buf, 0, count * kSector);
  test_printf("read from sector %d with %d sectors ... ", static_cast<int>(first), static_cast<int>(count));
  int rc = scardmgr_pread(t.cm_slot, buf, first, count);
  // Among the four words accepted above, only "inc" starts with i and only "dec" has e as its
  // second letter, so this picks out the two patterns that can be compared. rand passes once the
  // read succeeds.
  if (rc >= 0 && (kind[0] == 'i' || kind[1] == 'e')) {
    for (uint32_t i = 0; i < count * kSector; ++i) {
      const uint8_t want = pattern_byte(kind[0], i);
      if (buf[i] != want) {
        test_printf("sector %d byte %d is 0x%x but should be 0x%x", static_cast<int>(i / kSector),
                    static_cast<int>(i % kSector), buf[i], want);
        rc = -1;
        break;
      }
    }
  } else if (rc >= 0 && strcmp(kind, "dump") == 0) {
    for (uint32_t row = 0; row < count * kSector; row += 16u) {
      // Each sector gets a heading with its number on the card. The offsets at the start of the
      // rows go on counting through the whole read, so the second sector begins at 200 hex.
      if (row % kSector == 0) {
        const uint32_t sec = first + row / kSector;
        test_printf("\n\tsector %d (0x%x)\n\t", static_cast<int>(sec), static_cast<unsigned>(sec));
        for (int c = 0; c < 16; ++c) test_printf("%02X ", c);
        test_printf("\n\t");
        for (int c = 0; c < 16; ++c) test_printf("---");
        test_printf("\n");
      }
      test_printf("%4X\t", static_cast<unsigned>(row));
      for (int c = 0; c < 16; ++c) test_printf("%02X ", buf[row + c]);
      test_printf("\n");
    }
  }
  test_printf(rc < 0 ? "failed!\n" : "success\n");
  rel_align_buf(raw, ALIGN_BUF_POOL_GENERAL);
  return rc < 0 ? rc : 0;
}

// Writes the chosen pattern straight over the sectors, with no question asked. Data written with
// inc or dec can be checked afterwards by sd_rs with the same word.
int sd_ws(int argc, char** argv) {
  if (argc != 5) return usage(kWsUsage, argv[0], -1);
  Target t;
  if (!target_of(argv[4], &t)) return -2;
  const char* kind = argv[1];
  if (strcmp(kind, "rand") != 0 && strcmp(kind, "inc") != 0 && strcmp(kind, "dec") != 0 && strcmp(kind, "zero") != 0)
    return usage(kWsUsage, argv[0], -4);
  uint32_t first = 0, count = 0;
  if (!dec(argv[2], &first) || !dec(argv[3], &count) || count == 0 || count > kMaxSectors)
    return usage(kWsUsage, argv[0], -1);
  if (!memory_card(t)) {
    test_printf("not a memory card!\n");
    return -2;
  }
  void *raw = nullptr, *mem = nullptr;
  if (get_align_buf(&mem, &raw, count * kSector, 32u, ALIGN_BUF_POOL_GENERAL) != 0) {
    test_printf("out of memory!\n");
    return -3;
  }
  uint8_t* buf = static_cast<uint8_t*>(mem);
  for (uint32_t i = 0; i < count * kSector; ++i) {
    if (kind[0] == 'r')
      buf[i] = static_cast<uint8_t>(stor_rand() / 256u);
    else if (kind[0] == 'z')
      buf[i] = 0;
    else
      buf[i] = pattern_byte(kind[0], i);
  }
  test_printf("write to sector %d with %d sectors... ", static_cast<int>(first), static_cast<int>(count));
  const int rc = scardmgr_pwrite(t.cm_slot, buf, first, count);
  test_printf(rc < 0 ? "failed!\n" : "success\n");
  rel_align_buf(raw, ALIGN_BUF_POOL_GENERAL);
  return rc < 0 ? rc : 0;
}

// ---- raw card commands -------------------------------------------------------------

const char kBasicUsage[] = "Usage: %s [KHz] [count] [sd1|sd2]\n";

// cmd0, acmd41 until ready, cmd3 (the card left unselected).
int init_card(SD_HOST* h, int s) {
  // cmd0 puts the card back into its idle state, from which the identification has to start,
  // whatever an earlier command left behind.
  int rc = sd_cmd0_go_idle(h, s);
  if (rc) {
    test_printf("<sd test> failed at cmd0!\n");
    return rc;
  }
  // The result is not looked at, because cards older than version 2 of the SD standard do not
  // answer cmd8 and still have to come up.
  sd_cmd8_send_if_cond(h, s);
  uint32_t ocr = 0;
  // The card is asked until it sets bit 31 of its answer, at most 1000 times with a 1 ms delay in
  // between. A command error ends the loop at once.
  for (int i = 0; i < 1000; ++i) {
    rc = sd_acmd41_send_op_cond(h, s, 0x40ff8000u, &ocr);
    if (rc || (ocr & 0x80000000u)) break;
    dly_tsk(1);
  }
  if (rc || !(ocr & 0x80000000u)) {
    test_printf("<sd test> failed at acmd41!\n");
    // A driver error is passed on as it is; a card that answered but never became ready gives
    // SDERR_TIMEOUT.
    return rc ? rc : SDERR_TIMEOUT;
  }
  h->slots[s].ocr = ocr;
  // Bit 30 of the answer tells that the card is addressed by block. sd_erase later reads hcs to
  // choose between block and byte addresses.
  h->slots[s].hcs = (ocr & 0x40000000u) ? 1u : 0u;
  // The order is fixed by the SD protocol: a card takes cmd3 only after cmd2 has identified it.
  // The address from cmd3 is stored in the record, where cmd7 needs it. A failure of either
  // command prints the cmd3 line.
  rc = sd_cmd2_all_send_cid(h, s);
  if (!rc) rc = sd_cmd3_relative_addr(h, s, &h->slots[s].rca);
  if (rc) {
    test_printf("<sd test> failed at cmd3!\n");
    return rc;
  }
  return 0;
}

// The arguments of the basic and the verify tests, "<kHz> <count> <target>":
// 0, or the usage's result after its line.
int basic_args(int argc, char** argv, Target* t, uint32_t* khz, uint32_t* count, SD_HOST** h) {
  // The target is checked before the numbers, so a wrong word gives -2 even when the numbers are
  // wrong too. A count of 0 is let through and is given its meaning by the caller. *h is set last
  // and is non-null whenever 0 is returned.
  if (argc != 4) return usage(kBasicUsage, argv[0], -1);
  if (!target_of(argv[3], t) || !t->present) return usage(kBasicUsage, argv[0], -2);
  if (!dec(argv[1], khz) || *khz == 0 || *khz > 0xffffffffu / 1000u || !dec(argv[2], count))
    return usage(kBasicUsage, argv[0], -1);
  *h = sdmmc_get_card(t->host);
  return *h ? 0 : usage(kBasicUsage, argv[0], -2);
}

// Brings the card up with raw commands, sets the clock and then sends cmd13 count times, to see
// whether the card keeps answering at that rate. A count of 0 goes on until a command fails.
int sd_basic(int argc, char** argv) {
  if (!in_test_mode()) return -1;
  Target t;
  uint32_t khz = 0, count = 0;
  SD_HOST* h = nullptr;
  if (const int bad = basic_args(argc, argv, &t, &khz, &count, &h)) return bad;
  const int s = 0;  // the host's first card, sdio included
  int rc = init_card(h, s);
  if (rc) {
    test_printf("<sd test> sdmmc_init_card failed\n");
    return sd_error(rc);
  }
  // The clock changes only after the identification, which runs at whatever rate was set before.
  if (set_clock(khz) != 0) return -1;
  for (uint32_t n = 0; count == 0 || n < count; ++n) {
    // One dot per 100 commands, the first before any command is sent.
    if (n % 100u == 0) test_printf(".");
    uint32_t status = 0;
    rc = sd_cmd13_send_status(h, s, &status);
    if (rc) {
      test_printf("<sd test> cmd13 failed at %dth time\n", static_cast<int>(n));
      return sd_error(rc);
    }
    h->slots[s].last_status = status;
  }
  test_printf("\r\n");
  test_printf("done!\n");
  return 0;
}

// ---- destructive verify ------------------------------------------------------------

constexpr uint32_t kVdataBlocks = 256u;
// Positive, so it cannot be taken for success or for one of the driver's negative codes. sd_vdata
// turns it into -1 and prints no driver error for it.
constexpr int kVerifyFailed = 1;  // a pass whose data came back different (no driver error)

// init_card, then cmd7 (select), acmd6 (four-bit bus) and cmd16 (512-byte
// blocks): the card in its transfer state.
int init_select_card(SD_HOST* h, int s) {
  int rc = init_card(h, s);
  if (rc) return rc;
  // Uses the address that init_card() stored. Selecting comes first because the card accepts acmd6
  // and cmd16 only once it is in its transfer state.
  if ((rc = sd_cmd7_select(h, s, h->slots[s].rca)) != 0) {
    test_printf("<sd test> failed at cmd7!\n");
    return rc;
  }
  if ((rc = sd_acmd6_set_bus_width(h, s, 2)) != 0) {
    test_printf("<sd test> failed at acmd6!\n");
    return rc;
  }
  // Recorded only after the card accepted the wider bus, so that the record does not run ahead of
  // the card.
  h->slots[s].bus_width = 4;
  if ((rc = sd_cmd16_set_blocklen(h, s, kSector)) != 0) {
    test_printf("<sd test> failed at cmd16!\n");
    return rc;
  }
  return 0;
}

// One pass: the pattern to sectors 0-255 and back; 0, or the failed call's
// result after its line.
int vdata_pass(int slot, uint8_t* buf, uint32_t pass) {
  const uint32_t n = kVdataBlocks * kSector;
  // 256 sectors of 512 bytes are 131072 bytes, filled with 0 to 255 over and over.
  for (uint32_t i = 0; i < n; ++i) buf[i] = static_cast<uint8_t>(i % 256u);
  int rc = scardmgr_pwrite(slot, buf, 0, kVdataBlocks);
  if (rc < 0) {
    test_printf("failed in write (%d)\n", static_cast<int>(pass));
    return rc;
  }
  // Spoils the first four bytes so that the written data cannot pass for read data. If the read
  // reported success but left the buffer alone, buf[1] would hold 0 where 1 is expected and the
  // comparison would stop there.
  memset(buf, 0, 4);
  rc = scardmgr_pread(slot, buf, 0, kVdataBlocks);
  if (rc < 0) {
    test_printf("failed in read (%d)\n", static_cast<int>(pass));
    return rc;
  }
  for (uint32_t i = 0; i < n; ++i) {
    if (buf[i] != static_cast<uint8_t>(i % 256u)) {
      test_printf("verify failed at buf[%d] 0x%.2x != 0x%.2x\n", static_cast<int>(i), buf[i],
                  static_cast<unsigned>(i % 256u));
      return kVerifyFailed;
    }
  }
  return 0;
}

// Brings the card up with raw commands and sets the clock, then runs the passes through the card
// manager's slot. It overwrites the first 256 sectors, where a partition table or boot sector
// lies.
int sd_vdata(int argc, char** argv) {
  if (!in_test_mode()) return -1;
  Target t;
  uint32_t khz = 0, count = 0;
  SD_HOST* h = nullptr;
  if (const int bad = basic_args(argc, argv, &t, &khz, &count, &h)) return bad;
  const int s = 0;  // the host's first card; sdio still writes through its own slot
  int rc = init_select_card(h, s);
  if (rc) {
    test_printf("<sd test> sdmmc_init_card failed\n");
    return sd_error(rc);
  }
  if (set_clock(khz) != 0) return -1;
  // The first command at the new clock rate. A card that cannot follow it is reported here, before
  // anything is written.
  if ((rc = sd_cmd16_set_blocklen(h, s, kSector)) != 0) {
    test_printf("<sd test> failed at cmd16\n");
    return sd_error(rc);
  }
  test_printf(
      "Writing %d block(s) of data to card\nCard content *WILL* be destroyed!\nPlease reformat card before normal use "
      "...\n",
      static_cast<int>(kVdataBlocks));
  // The pattern's buffer comes from the pool (the DRAM the firmware runs
  // in has no free fixed scratch area).
  void *raw = nullptr, *mem = nullptr;
  if (get_align_buf(&mem, &raw, kVdataBlocks * kSector, 32u, ALIGN_BUF_POOL_GENERAL) != 0) {
    test_printf("out of memory!\n");
    return -3;
  }
  // Ends at the first pass that fails, for whatever reason. A count of 0 writes nothing and ends
  // in "done!" with 0.
  for (uint32_t pass = 0; pass < count && rc == 0; ++pass) {
    rc = vdata_pass(t.cm_slot, static_cast<uint8_t*>(mem), pass);
    if (rc == 0) test_printf(".");
  }
  rel_align_buf(raw, ALIGN_BUF_POOL_GENERAL);
  // Only negative codes come from the driver. A data difference has already printed its own line
  // in vdata_pass().
  if (rc < 0) sd_error(rc);
  test_printf("done!\n");
  return rc == kVerifyFailed ? -1 : rc;
}

// Writes the card's driver stage register with cmd4, from two bytes given in decimal. The usage
// text has the table of what the bits select.
int sd_dsr(int argc, char** argv) {
  static const char kUsage[] =
      "Usage: %s [sd1|sd2] [dsr1] [dsr2]\nDSR1                 3    2    1    0    (bit)\nTswitch-on max       5 "
      "   20   100  500  (ns)\nTswitch-on min       2    10   50   200  (ns)\nDSR2\nIpeak min            100  20 "
      "  5    1    (mA)\nIpeak max            200  50   10   2    (mA)\nTrise typ            5    20   100  500  "
      "(ns)\n";
  if (!in_test_mode()) return -1;
  if (argc != 4) return usage(kUsage, argv[0], -1);
  Target t;
  uint32_t d1 = 0, d2 = 0;
  if (!target_of(argv[1], &t) || !t.present || !sdmmc_get_card(t.host)) return usage(kUsage, argv[0], -2);
  // Each value must fit a byte, since the two are joined into one 16-bit register below.
  if (!dec(argv[2], &d1) || !dec(argv[3], &d2) || d1 > 0xff || d2 > 0xff) return usage(kUsage, argv[0], -1);
  SD_HOST* h = sdmmc_get_card(t.host);
  if (sd_cmd9_send_csd(h, 0) != 0) {
    test_printf("<sd test> failed at cmd9\n");
    return -3;
  }
  // The register is optional in the SD standard. The card data just fetched with cmd9 tells
  // whether this card has it, so cmd4 is not sent to a card without it.
  if (!h->slots[0].csd.dsr_imp) {
    test_printf("csd is not implemented in sd card\n");
    return -4;
  }
  // dsr1 is the low byte and dsr2 the high one: 4 and 8 give 0x0804.
  const int rc = sd_cmd4_set_dsr(h, 0, static_cast<uint16_t>(d2 * 256u + d1));
  if (rc) {
    test_printf("<sd test> failed at cmd4\n");
    return rc;
  }
  return 0;
}

// ---- host limits ---------------------------------------------------------------------

int sd_max_freq(int argc, char** argv) {
  static const char kUsage[] =
      "Usage: %s [clk] [sd1|sd2|sdio]\nWhere [clk] is an option that means SD max freq in khz\n\n";
  if (argc < 2 || argc > 3) return usage(kUsage, argv[0], -1);
  Target t;
  if (!target_of(argv[argc - 1], &t) || !t.present || !sdmmc_get_card(t.host)) return usage(kUsage, argv[0], -2);
  SD_HOST* h = sdmmc_get_card(t.host);
  test_printf("\nSD max clock = %d khz\n", static_cast<int>(h->max_clock_hz / 1000u));
  if (argc == 3) {
    uint32_t khz = 0;
    if (!dec(argv[1], &khz) || khz > 0xffffffffu / 1000u) return usage(kUsage, argv[0], -1);
    // Values below 10000 kHz are refused with -3 and the limit stays as it was. The test before it
    // keeps khz * 1000 within 32 bits.
    if (khz < 10000u) {
      test_printf("Must over 10000 khz\n");
      return -3;
    }
    h->max_clock_hz = khz * 1000u;
    test_printf("Set to %d khz\n", static_cast<int>(khz));
  }
  return 0;
}

// Shows or sets the two time limits of one card, kind 1 for "init" and kind 2 for "tran". With
// three arguments the only word accepted is "show".
int sd_timeout(int argc, char** argv) {
  static const char kUsage[] =
      "Usage: %s [show] [sd1|sd2|sdio]\nUsage: %s [timeout value] [init|tran] [sd1|sd2|sdio]\n";
  if (argc < 3 || argc > 4) return usage(kUsage, argv[0], -2);
  Target t;
  if (!target_of(argv[argc - 1], &t) || !t.present) return usage(kUsage, argv[0], -1);
  const int pos = sdmmc_slot_pos(t.host, t.card);
  if (argc == 3) {
    if (strcmp(argv[1], "show") != 0) return usage(kUsage, argv[0], -3);
  } else {
    uint32_t ms = 0;
    const int kind = strcmp(argv[2], "init") == 0 ? 1 : strcmp(argv[2], "tran") == 0 ? 2 : 0;
    if (!kind) return usage(kUsage, argv[0], -4);
    if (!dec(argv[1], &ms)) return usage(kUsage, argv[0], -2);
    sdmmc_set_timeout(pos, kind, ms);
  }
  // Both limits are read back from the driver after a change, so the lines show what is in force
  // and not what was typed.
  test_printf("\nSDMMC [%d] init timeout = %d ms\n", t.host, sdmmc_get_timeout(pos, 1));
  test_printf("SDMMC [%d] tran timeout = %d ms\n", t.host, sdmmc_get_timeout(pos, 2));
  return 0;
}

// ---- erase ---------------------------------------------------------------------------

int sd_erase(int argc, char** argv) {
  static const char kUsage[] = "Usage: %s [s_blk] [e_blk] [sd1|sd2][sdio]\nUsage: %s all [sd1|sd2][sdio]\n";
  if (argc != 3 && argc != 4) return usage(kUsage, argv[0], -1);
  Target t;
  if (!target_of(argv[argc - 1], &t)) return usage(kUsage, argv[0], -2);
  SD_SLOT* card = memory_card(t);
  if (!card) {
    test_printf("not a memory card!\n");
    return -3;
  }
  SD_HOST* h = sdmmc_get_card(t.host);
  uint32_t s_blk = 0, e_blk = 0;
  if (argc == 4) {
    if (!dec(argv[1], &s_blk) || !dec(argv[2], &e_blk) || e_blk < s_blk) return usage(kUsage, argv[0], -1);
  } else {
    if (strcmp(argv[1], "all") != 0) return usage(kUsage, argv[0], -1);
    const uint64_t sectors = card->capacity / kSector;
    // The end is the last sector and not the count: 4 GiB are 8388608 sectors, so e_blk is
    // 8388607. A capacity of 0 gives 0 instead of wrapping to the highest sector number.
    e_blk = sectors ? static_cast<uint32_t>(sectors - 1u) : 0u;
  }
  test_printf("erase from sector %d to %d...", static_cast<int>(s_blk), static_cast<int>(e_blk));
  int rc;
  if (card->is_mmc) {
    test_printf("\r\nMMC card only support erase all...");
    rc = mmc_cmd35_erase_group_start(h, t.card, s_blk);
    if (!rc) rc = mmc_cmd36_erase_group_end(h, t.card, e_blk);
  } else {
    // High-capacity cards count addresses in 512-byte blocks, older ones in bytes. Sector 100 is
    // sent as 100 to the first kind and as 51200 to the second, so a wrong choice would erase
    // another part of the card.
    const bool blocks = card->ccs || card->hcs || card->block_addr;
    rc = sd_cmd32_erase_start(h, t.card, blocks ? s_blk : s_blk * kSector);
    if (!rc) rc = sd_cmd33_erase_end(h, t.card, blocks ? e_blk : e_blk * kSector);
  }
  // cmd38 erases the range that the two commands before it set, so it is sent only when both
  // succeeded.
  if (!rc) rc = sd_cmd38_erase(h, t.card);
  test_printf(rc ? "fail!\n" : "success!\n");
  return rc;
}

// ---- parse ---------------------------------------------------------------------------

uint32_t le32(const uint8_t* p) { return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24); }
// Put together byte by byte, as is le32: the fields are little-endian and some sit at odd offsets,
// such as the sector size at 11, where a direct 16-bit load could fault.
uint32_t le16(const uint8_t* p) { return static_cast<uint32_t>(p[0] | p[1] << 8); }
// The mark in the last two bytes is the same for a partition table and for a boot sector, so it
// does not tell them apart. Callers use fat_detect_type for that.
bool signed_55aa(const uint8_t* s) { return s[510] == 0x55 && s[511] == 0xaa; }

void print_mbr(const uint8_t* s) {
  if (!signed_55aa(s)) {
    test_printf("no MBR on the media\n");
    return;
  }
  // The first of the four partition entries, the one this command shows.
  const uint8_t* e = s + 0x1be;
  test_printf("Boot Type:\t0x%x\n", e[0]);
  test_printf("Start Head:\t%d\n", e[1]);
  test_printf("Start Sector:\t%d\n", e[2] & 0x3f);
  // The cylinder has ten bits, with the upper two in the top of the sector byte. 0xc1 followed by
  // 0x10 means sector 1 and cylinder 0x310, which is 784.
  test_printf("Start Cylinder:\t%d\n", e[3] | (e[2] & 0xc0) << 2);
  test_printf("Fat type:\t0x%x\n", e[4]);
  test_printf("Ending Head:\t%d\n", e[5]);
  test_printf("End Sector:\t%d\n", e[6] & 0x3f);
  test_printf("End Cylinder:\t%d\n", e[7] | (e[6] & 0xc0) << 2);
  test_printf("Strat Lba :\t%d\n", static_cast<int>(le32(e + 8)));
  test_printf("Total Sectors:\t%d\n", static_cast<int>(le32(e + 12)));
}

// A text field of the boot sector, NUL-terminated.
const char* field(const uint8_t* p, uint32_t n, char* out) {
  // out needs n + 1 bytes. The fields on the card are padded and not terminated, hence the added
  // NUL. The callers pass 8 bytes into a 12-byte array.
  memcpy(out, p, n);
  out[n] = '\0';
  return out;
}

// Prints the boot sector of the volume at start, in one of three layouts: exFAT, FAT32 or
// FAT12/16. s is the caller's one-sector buffer and is read over again here.
int print_bs(int slot, uint32_t start, uint8_t* s) {
  test_printf("read BS from sector %d... \n\n", static_cast<int>(start));
  int rc = scardmgr_pread(slot, s, start, 1);
  if (rc < 0) return rc;
  char text[12];
  const int type = fat_detect_type(s);
  if (type == static_cast<int>(FAT_PTYPE_EXFAT)) {
    test_printf("Jump Command:\t\t%x\n", static_cast<unsigned>(s[0] | s[1] << 8 | s[2] << 16));
    test_printf("Create SYS ID:\t\t%s\n", field(s + 3, 8, text));
    test_printf("Partition Offset:\t%d\n", static_cast<int>(le32(s + 64)));
    test_printf("Volume Length:\t\t%d\n", static_cast<int>(le32(s + 72)));
    test_printf("Fat Offset:\t\t%d\n", static_cast<int>(le32(s + 80)));
    test_printf("Fat Length:\t\t%d\n", static_cast<int>(le32(s + 84)));
    test_printf("Cluster Heap Offset:\t%d\n", static_cast<int>(le32(s + 88)));
    test_printf("Cluster Count:\t\t%d\n", static_cast<int>(le32(s + 92)));
    test_printf("FirstCluster Of Root:\t%d\n", static_cast<int>(le32(s + 96)));
    test_printf("Volume Seria Number:\t0x%x\n", static_cast<unsigned>(le32(s + 100)));
    test_printf("File System Revision:\t%d\n", static_cast<int>(le16(s + 104)));
    test_printf("Volume Flags:\t\t%d\n", static_cast<int>(le16(s + 106)));
    test_printf("Bytes Per Sector Shift:\t%d\n", s[108]);
    test_printf("SPC Shift:\t\t%d\n", s[109]);
    test_printf("Number Of Fats:\t\t%d\n", s[110]);
    test_printf("Drive Select:\t\t0x%x\n", s[111]);
    test_printf("Percent In Use:\t\t%d\n\n", s[112]);
    // exFAT keeps its parameter sector at 9 and its checksum sector at 11 of the boot region. Each
    // read replaces the sector in s, so the boot sector's own fields have to be printed before
    // this point.
    if ((rc = scardmgr_pread(slot, s, start + 9, 1)) < 0) return rc;
    const uint8_t* g = s + 16;  // the first parameter record's GUID
    test_printf("Parameter Guid:\t\t{%x-%x-%x-%x-%x}\n", static_cast<unsigned>(le32(g)),
                static_cast<unsigned>(le16(g + 4)), static_cast<unsigned>(le16(g + 6)),
                static_cast<unsigned>(g[8] << 8 | g[9]),
                static_cast<unsigned>(g[10] << 8 | g[11]) /* the node, first two bytes */);
    test_printf("Erase Block Size:\t0x%x\n", static_cast<unsigned>(le32(s + 32)));
    test_printf("Page Size:\t\t0x%x\n", static_cast<unsigned>(le32(s + 36)));
    test_printf("Spare Sectors:\t\t0x%x\n", static_cast<unsigned>(le32(s + 40)));
    test_printf("Random Access Time:\t%d\n", static_cast<int>(le32(s + 44)));
    test_printf("Programming Time:\t%d\n", static_cast<int>(le32(s + 48)));
    test_printf("Read Cycle:\t\t%d\n", static_cast<int>(le32(s + 52)));
    test_printf("Write Cycle:\t\t%d\n\n", static_cast<int>(le32(s + 56)));
    if ((rc = scardmgr_pread(slot, s, start + 11, 1)) < 0) return rc;
    test_printf("Check Sum:\t\t0x%x\n\n", static_cast<unsigned>(le32(s)));
    return 0;
  }
  // The exFAT case has left by now, so without the mark there is nothing to print. That is
  // reported as text, not as an error.
  if (!signed_55aa(s)) {
    test_printf("No BS Info\n\n");
    return 0;
  }
  test_printf("Jump Command:\t\t%x\n", static_cast<unsigned>(s[0] | s[1] << 8 | s[2] << 16));
  test_printf("Create SYS ID:\t\t%s", field(s + 3, 8, text));
  test_printf("\nSector Size:\t\t%d\n", static_cast<int>(le16(s + 11)));
  test_printf("Sector Per Cluster:\t%d\n", s[13]);
  test_printf("Reserved Sec:\t\t%d\n", static_cast<int>(le16(s + 14)));
  test_printf("Numbers of FATS:\t%d\n", s[16]);
  test_printf("Numbers of Root DIR:\t%d\n", static_cast<int>(le16(s + 17)));
  test_printf("Sectors Per FAT:\t%d\n", static_cast<int>(le16(s + 22)));
  test_printf("Numbers of Side:\t%d\n", static_cast<int>(le16(s + 26)));
  test_printf("Numbers of Hidden Sec:\t%d\n", static_cast<int>(le32(s + 28)));
  // Small volumes have their size in the 16-bit field at 19. When that is 0, the size is in the
  // 32-bit field at 32.
  test_printf("Total Sectors:\t\t%d\n", static_cast<int>(le16(s + 19) ? le16(s + 19) : le32(s + 32)));
  const uint8_t* ext = s + 36;  // FAT12/16 extended fields
  if (type == static_cast<int>(FAT_PTYPE_FAT32)) {
    test_printf("Sector Per FAT32:\t%d\n", static_cast<int>(le32(s + 36)));
    test_printf("FS Verson:\t\t%d\n", static_cast<int>(le16(s + 42)));
    test_printf("Root Cluster:\t\t%d\n", static_cast<int>(le32(s + 44)));
    test_printf("FS Info:\t\t%d\n", static_cast<int>(le16(s + 48)));
    test_printf("Backup Boot Sector:\t%d\n", static_cast<int>(le16(s + 50)));
    // FAT32 puts its own fields at 36, which moves the common block of drive number, serial number
    // and type text to 64. The distances within it stay the same, so the text is at 64 + 18 = 82
    // here and at 36 + 18 = 54 for FAT12/16.
    ext = s + 64;
    test_printf("Phyical Disk Number:\t0x%x\n", ext[0]);
    test_printf("volume SN:\t\t0x%x\n", static_cast<unsigned>(le32(ext + 3)));
    test_printf("File System type:\t%s\n", field(ext + 18, 8, text));
  } else {
    test_printf("volume SN:\t\t0x%x\n", static_cast<unsigned>(le32(ext + 3)));
    test_printf("Phyical Disk Number:\t0x%x\n", ext[0]);
    test_printf("Extended BootSignature:\t0x%x\n", ext[2]);
    test_printf("File System type:\t%s\n", field(ext + 18, 8, text));
  }
  return 0;
}

int print_fs(int slot, uint32_t start, uint8_t* s) {
  int rc = scardmgr_pread(slot, s, start, 1);
  if (rc < 0) return rc;
  // The position in the boot sector counts from the start of the volume: with a start of 8192 and
  // a value of 1, the sector read is 8193.
  const uint32_t at = start + le16(s + 48);
  test_printf("Get FS info from sector %d\n", static_cast<int>(at));
  if ((rc = scardmgr_pread(slot, s, at, 1)) < 0) return rc;
  // There is no test for FAT32 before this. On other volumes the number at 48 means something
  // else, and the two signatures reject whatever sector it led to.
  if (le32(s) != 0x41615252u || le32(s + 484) != 0x61417272u) {
    test_printf("No FS Info\n\n");
    return 0;
  }
  test_printf("Lead Signaure:\t\t%x %x %x %x\n", s[0], s[1], s[2], s[3]);
  test_printf("Structure Signaure:\t%x %x %x %x\n", s[484], s[485], s[486], s[487]);
  test_printf("Next Cluster Count:\t0x%x\n", static_cast<unsigned>(le32(s + 488)));
  test_printf("Next Free Cluster:\t0x%x\n", static_cast<unsigned>(le32(s + 492)));
  return 0;
}

// Reads sector 0, finds the volume from it and hands the same buffer to one of the printers. Only
// failed reads make the result negative; a missing structure is just printed.
int sd_parse(int argc, char** argv) {
  static const char kUsage[] = "Usage: %s [mbr|bs|fs] [sd1|sd2|sdio]\n";
  if (argc != 3) return usage(kUsage, argv[0], -1);
  Target t;
  if (!target_of(argv[2], &t)) return usage(kUsage, argv[0], -2);
  const char* what = argv[1];
  if (strcmp(what, "mbr") != 0 && strcmp(what, "bs") != 0 && strcmp(what, "fs") != 0) return usage(kUsage, argv[0], -1);
  void *raw = nullptr, *mem = nullptr;
  if (get_align_buf(&mem, &raw, kSector, 32u, ALIGN_BUF_POOL_GENERAL) != 0) {
    test_printf("out of memory!\n");
    return -4;
  }
  uint8_t* s = static_cast<uint8_t*>(mem);
  int rc = scardmgr_pread(t.cm_slot, s, 0, 1);
  if (rc >= 0) {
    // A volume without a partition table starts at sector 0.
    const uint32_t start = (signed_55aa(s) && fat_detect_type(s) == 0) ? le32(s + 0x1c6) : 0u;
    // print_mbr uses sector 0 as already read. The other two load the sector at start into s and
    // so overwrite it.
    if (what[0] == 'm')
      print_mbr(s);
    else if (what[0] == 'b')
      rc = print_bs(t.cm_slot, start, s);
    else
      rc = print_fs(t.cm_slot, start, s);
  }
  if (rc < 0)
    test_printf("\nfailed! rval = %d\n", rc);
  else
    test_printf("\nSuccess!\n");
  rel_align_buf(raw, ALIGN_BUF_POOL_GENERAL);
  return rc < 0 ? rc : 0;
}

// ---- the formatter against a reference ----------------------------------------------

// The boot sector of a card read at sector 0 (through its partition table
// when it has one) into s: its start sector, or -1 after "No BS Info".
int64_t read_boot_sector(int slot, uint8_t* s, bool announce) {
  // A failed first read returns -1 without a line of its own.
  if (scardmgr_pread(slot, s, 0, 1) < 0) return -1;
  const uint32_t start = (signed_55aa(s) && fat_detect_type(s) == 0) ? le32(s + 0x1c6) : 0u;
  if (announce) test_printf("read BS from sector %d... \n\n", static_cast<int>(start));
  if (scardmgr_pread(slot, s, start, 1) < 0 || !signed_55aa(s)) {
    test_printf("No BS Info\n\n");
    return -1;
  }
  // The result is 64 bits wide so that every 32-bit sector number stays different from -1.
  return start;
}

// One number in the boot sector: its offset, its size in bytes and two line formats. same takes
// one value; differ takes two, first the one found and then the reference.
struct FmtField {
  uint32_t at, size;
  const char *same, *differ;
};

const FmtField kFmtFields[] = {
    {11, 2, "\nSector Size:\t\t%d\tok\n", "Sector Size:\t\t%d\tshould be %d\n"},
    {13, 1, "Sector Per Cluster:\t%d\tok\n", "Sector Per Cluster:\t\t%d\tshould be %d\n"},
    {14, 2, "Reserved Sec:\t\t%d\tok\n", "Reserved Sec:\t\t%d\tshould be %d\n"},
    {16, 1, "Numbers of FATS:\t%d\tok\n", "Numbers of FATS:\t\t%d\tshould be %d\n"},
    {17, 2, "Numbers of Root DIR:\t%d\tok\n", "Numbers of Root DIR:\t\t%d\tshould be %d\n"},
    {26, 2, "Numbers of Side:\t%d\tok\n", "Numbers of Side:\t%d\tshould be %d\n"},
    {28, 4, "Numbers of Hidden Sec:\t%d\tok\n", "Numbers of Hidden Sec:\t%d\tshould be %d\n"},
    {32, 4, "Total Sectors:\t\t%d\tok\n", "Total Sectors:\t\t%d\tshould be %d\n"},
};
// These offsets have this meaning on FAT32 only. sd_chk_fmt compares them after finding the 16-bit
// FAT size at 22 to be 0, which marks a FAT32 volume.
const FmtField kFmtFat32Fields[] = {
    {36, 4, "Sector Per FAT32:\t%d\tok\n", "Sector Per FAT32:\t%d\tshould be %d\n"},
    {44, 4, "Root Cluster:\t\t%d\tok\n", "Root Cluster:\t\t%d\tshould be %d\n"},
    {48, 2, "FS Info:\t\t%d\tok\n", "FS Info:\t\t%d\tshould be %d\n"},
    {50, 2, "Backup Boot Sector:\t%d\tok\n", "Backup Boot Sec:\t\t%d\tshould be %d\n"},
};

// Sizes 1 and 2 are picked out, and any other size is read as four bytes.
uint32_t field_value(const uint8_t* s, const FmtField& f) {
  return f.size == 1 ? s[f.at] : f.size == 2 ? le16(s + f.at) : le32(s + f.at);
}

void compare_fields(const uint8_t* got, const uint8_t* ref, const FmtField* fields, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const int a = static_cast<int>(field_value(got, fields[i])), b = static_cast<int>(field_value(ref, fields[i]));
    if (a == b)
      test_printf(fields[i].same, a);
    else
      test_printf(fields[i].differ, a, b);
  }
}

// One byte from the console. The shell that waits for the command reads
// the console meanwhile (for Ctrl-C and the next line): the byte is read
// through the command's shell context, which holds that reader off.
void wait_key() {
  char key[2];
  // Without a shell context, or when the shell's read gives -2, the byte is taken straight from
  // the console UART. Any key will do, so its value is dropped.
  if (!g_env || shell_input_line(g_env, key, sizeof key, 0, 0) == -2) uart_read_byte(UART_CONSOLE);
}

// Compares the firmware's formatter with a card formatted elsewhere: keeps the boot sector found
// on the card, formats the card, reads the boot sector again and prints both field by field.
// Differences appear in the printed lines and not in the result.
int sd_chk_fmt(int argc, char** argv) {
  static const char kUsage[] = "Usage: %s [sd1|sd2][sdio]\n[Caution] Data on card would be lost!\n\n";
  if (argc != 2) return usage(kUsage, argv[0], -1);
  Target t;
  if (!target_of(argv[1], &t)) return usage(kUsage, argv[0], -2);
  if (!memory_card(t)) {
    test_printf("not a memory card!\n");
    return -3;
  }
  test_printf(
      "Start to check format, please format SD card with SDA software and inserted into slot.\n[Caution] Data on "
      "card would be lost!\nprease any key to continue...\n");
  wait_key();
  void *raw = nullptr, *mem = nullptr;
  if (get_align_buf(&mem, &raw, 2u * kSector, 32u, ALIGN_BUF_POOL_GENERAL) != 0) {
    test_printf("out of memory!\n");
    return -4;
  }
  // One allocation holds both sectors, the reference first and the new one behind it. The
  // reference must be read before ff_format, which replaces it on the card.
  uint8_t* ref = static_cast<uint8_t*>(mem);
  uint8_t* got = ref + kSector;
  if (read_boot_sector(t.cm_slot, ref, true) >= 0) {
    test_printf("Format device with TSRA formatter\n");
    // Drive letters follow the card-manager slots: sd1 is slot 3 and so 'd', sd2 is 'e' and sdio,
    // slot 11, is 'l'.
    const char letter = static_cast<char>('a' + t.cm_slot);
    if (ff_format(letter, "") < 0) {
      test_printf("drive %c format fail!\n", letter);
    } else if (read_boot_sector(t.cm_slot, got, false) >= 0) {
      compare_fields(got, ref, kFmtFields, sizeof kFmtFields / sizeof kFmtFields[0]);
      if (le16(got + 22) == 0)
        compare_fields(got, ref, kFmtFat32Fields, sizeof kFmtFat32Fields / sizeof kFmtFat32Fields[0]);
    }
  }
  rel_align_buf(raw, ALIGN_BUF_POOL_GENERAL);
  return 0;
}

// ---- command log ---------------------------------------------------------------------

int sd_cmd_log(int argc, char** argv) {
  static const char kUsage[] =
      "Usage: %s [enable] [command] [sd1|sd2|sdio]\nUsage: %s [disable] [sd1|sd2|sdio]\nUsage: %s [get] "
      "[sd1|sd2|sdio]\n\n";
  if (argc < 3 || argc > 4) return usage(kUsage, argv[0], -1);
  Target t;
  if (!target_of(argv[argc - 1], &t)) return usage(kUsage, argv[0], -2);
  if (!memory_card(t)) {
    test_printf("not a memory card!\n");
    return -3;
  }
  const int pos = sdmmc_slot_pos(t.host, t.card);
  if (argc == 4 && strcmp(argv[1], "enable") == 0) {
    uint32_t op = 0;
    // Command numbers have six bits on the SD bus, so 63 is the highest.
    if (!dec(argv[2], &op) || op > 63) return usage(kUsage, argv[0], -4);
    if (sdmmc_set_cmd_stats(pos, 1, op) == 0) test_printf("Start to log cmd %d\n\n", static_cast<int>(op));
  } else if (argc == 3 && strcmp(argv[1], "disable") == 0) {
    sdmmc_set_cmd_stats(pos, 0, 0);
  } else if (argc == 3 && strcmp(argv[1], "get") == 0) {
    SD_CMD_STATS st;
    memset(&st, 0, sizeof st);
    if (sdmmc_get_cmd_stats(pos, &st) != 0 || !st.enabled) {
      test_printf("please enable cmd_log first\n\n");
      return 0;
    }
    test_printf("command : \t%d\n", static_cast<int>(st.opcode));
    test_printf("command count: \t%d\n", static_cast<int>(st.count));
    // A log that is enabled but has seen no command yet prints 0 instead of dividing by zero.
    test_printf("average : \t%f ms\n", st.count ? static_cast<double>(st.total_ms) / st.count : 0.0);
    test_printf("min time : \t%d ms\n", static_cast<int>(st.fast_ms));
    test_printf("arg : \t\t0x%x\n", static_cast<unsigned>(st.fast_arg));
    test_printf("min blk cnt : \t0x%x\n", static_cast<unsigned>(st.fast_blocks));
    test_printf("max time : \t%d ms\n", static_cast<int>(st.slow_ms));
    test_printf("arg : \t\t0x%x\n", static_cast<unsigned>(st.slow_arg));
    test_printf("max blk cnt : \t0x%x\n", static_cast<unsigned>(st.slow_blocks));
    test_printf("\n");
  } else {
    return usage(kUsage, argv[0], -4);
  }
  return 0;
}

// ---- tuning sweep --------------------------------------------------------------------

volatile uint32_t g_shmoo_stop;

// Called for console input while the sweep runs. It only raises the flag, which is volatile so
// that the loops in sd_shmoo read it again each time; the trial in progress is finished first.
void shmoo_key(uint32_t) { g_shmoo_stop = 1; }

// In sweep_word, the sign that there is no tuning value to work with.
constexpr uint32_t kNoTuning = 0xffffffffu;

// One trial: the tuning value into the card record, the full card
// initialisation (no retry), the value printed when the card came up, the
// card released. false when the initialisation left no tuning value.
bool shmoo_trial(SD_HOST* h, int s, uint32_t value) {
  // The value has to be in the record before the initialisation. Whether it was kept is noted
  // before sdmmc_reset_slot releases the card, since the record is not relied on after that.
  h->slots[s].sweep_word = value;
  if (sdmmc_init_card(h, s, 0, 0) == 0) test_printf("0x%x\n", static_cast<unsigned>(value));
  const bool kept = h->slots[s].sweep_word != kNoTuning;
  sdmmc_reset_slot(h, s);
  return kept;
}

// Brings the card up again and again with different tuning values and prints those that work,
// until a key is pressed or the values run out. With just a target it counts up from 0; with a
// value it moves away from that value in the chosen direction.
int sd_shmoo(int argc, char** argv) {
  static const char kUsage[] = "Usage: %s shmoo [sd1|sd2|sdio]\nUsage: %s shmoo [val] [inc|dec|both] [sd1|sd2|sdio]\n";
  if (argc != 2 && argc != 4) return usage(kUsage, argv[0], -1);
  Target t;
  if (!target_of(argv[argc - 1], &t) || !t.present || !sdmmc_get_card(t.host)) return usage(kUsage, argv[0], -2);
  uint32_t val = 0;
  int dir = 0;  // 1 inc, -1 dec, 2 both
  if (argc == 4) {
    dir = strcmp(argv[2], "inc") == 0 ? 1 : strcmp(argv[2], "dec") == 0 ? -1 : strcmp(argv[2], "both") == 0 ? 2 : 0;
    if (!dir) return usage(kUsage, argv[0], -3);
    if (!dec(argv[1], &val)) return usage(kUsage, argv[0], -1);
  }
  SD_HOST* h = sdmmc_get_card(t.host);
  const int s = t.card;
  // The card goes back to the storage as it was found once the sweep ends.
  const int32_t fs_type = h->slots[s].fs_type;
  // Cleared before the hook goes in, so that a key pressed right afterwards is not lost.
  g_shmoo_stop = 0;
  uart_add_rx_hook(UART_CONSOLE, shmoo_key);
  if (argc == 2) {
    // A card without a tuning value is not swept at all, and the count also ends when a trial
    // reports that the value was gone after the initialisation.
    if (h->slots[s].sweep_word != kNoTuning)
      for (uint32_t v = 0; !g_shmoo_stop && shmoo_trial(h, s, v); ++v) {
      }
  } else {
    // Steps start at 1, so val itself is not tried. From 2, "both" tries 3, 1, 4, 0, 5, 6 and on;
    // "dec" tries 1 and 0 and ends. Upward sweeps go on until a key is pressed.
    for (uint32_t step = 1; !g_shmoo_stop; ++step) {
      if (dir != -1) shmoo_trial(h, s, val + step);
      if (dir == 1 || g_shmoo_stop) continue;
      // Downwards the sweep ends below 0.
      if (step > val) {
        if (dir == -1) break;
        continue;
      }
      shmoo_trial(h, s, val - step);
    }
  }
  // The hook has to be gone before the command returns, or later console input would still reach
  // it.
  uart_remove_rx_hook(UART_CONSOLE, shmoo_key);
  // The last trial released the card, so it is initialised once more, and the file system type
  // noted at the start is put back only if that worked.
  if (sdmmc_init_card(h, s, 20, 0) == 0) h->slots[s].fs_type = fs_type;
  return 0;
}

struct SubCmd {
  const char* name;
  int (*handler)(int argc, char** argv);
};

const SubCmd kSubs[] = {
    {"test_mode", sd_test_mode},
    {"normal_mode", sd_normal_mode},
    {"clkon", sd_clkon},
    {"clkoff", sd_clkoff},
    {"rs", sd_rs},
    {"ws", sd_ws},
    {"basic", sd_basic},
    {"vdata", sd_vdata},
    {"dsr", sd_dsr},
    {"max_freq", sd_max_freq},
    {"parse", sd_parse},
    {"timeout", sd_timeout},
    {"erase", sd_erase},
    {"chk_fmt", sd_chk_fmt},
    {"cmd_log", sd_cmd_log},
    {"shmoo", sd_shmoo},
    {nullptr, nullptr},
};

int list(int rc) {
  test_printf("valid test targets for SD are:\n");
  for (const SubCmd* s = kSubs; s->name && s->handler; ++s) test_printf("\t%s\n", s->name);
  return rc;
}

}  // namespace

extern "C" int sd_test_cmd(void* ctx, int argc, char** argv) {
  // Stored before anything else, so that a handler never sees the context of an earlier command.
  g_env = static_cast<tsrsh_env*>(ctx);
  if (argc < 2 || !argv || !argv[1]) return list(-1);
  for (const SubCmd* s = kSubs; s->name && s->handler; ++s)
    if (strcmp(s->name, argv[1]) == 0) return s->handler(argc - 1, argv + 1);
  // An unknown word gives the list and -2, a missing one the list and -1.
  return list(-2);
}

// Only closes the gate of the direct commands. Storage tasks that sd_test_mode suspended are
// resumed by sd_normal_mode, not here.
extern "C" void sd_test_reset(void) { g_test_mode = 0; }
