// DSP control (see dsp_ctl.h).
#include "src/iav/dsp/dsp_ctl.h"
#include "src/arch/soc_map.h"

#include <string.h>

#include "kernel.h"
#include "kernel_port.h"
#include "src/arch/arch.h"
#include "src/base/align_buf.h"
#include "src/base/dsp_log.h"
#include "src/base/printk.h"
#include "src/iav/dsp/dsp_cmd.h"
#include "src/iav/iav_cmd.h"
#include "src/iav/iav_dbg.h"
#include "src/iav/iav_enc_api.h"
#include "src/iav/iav_task.h"
#include "src/iav/iav_vout.h"
#include "src/iav/dsp/ucld.h"
#include "src/base/mem_map.h"
#include "src/drivers/irq.h"
#include "src/drivers/video/vout.h"
#include "src/base/byteorder.h"

// Brings the DSP up and steers it through a 128-byte init block that is built in g_ctl.init and
// copied to a fixed DRAM address. dsp_set_layout() has to run first, since the boot takes the
// code, buffer and default-binary addresses from the layout. The boot waits for the microcode,
// fills and publishes the block, releases both cores and polls for idle. A mode change rewrites
// the mode word of the same block and waits on the event flag made at boot. The other calls work
// on this shared record or directly on the core registers.
uint32_t dsp_default_cmd_mode;

namespace {

constexpr uint32_t kCodeCore = SOC_DSP_CODE_CORE, kMeCore = SOC_DSP_ME_CORE;
constexpr uint32_t kSync = SOC_DSP_SYNC_WORDS, kHard0 = SOC_DSP_HARD0, kHard1 = SOC_DSP_HARD1;
constexpr uint32_t kChipA = SOC_VIN_GATE, kChipB = SOC_DSP_CHIP_B, kChipC = SOC_DSP_CHIP_C,
                   kChipCfg = SOC_VIN_RX_RESTART;
constexpr uint32_t kIdleMs = 5000;
constexpr TMO kModeWaitMs = 5000;
constexpr uint32_t kTimerPolls = 300;  // 17 ms apart: about 5 s

// The module's single state record. init is the master copy of the init block, and the byte
// pointers are DRAM buffers allocated when first needed, so a boot retried after an early failure
// clears and reuses them.
struct DSP_CTL {
  uint8_t saved_mode;
  int16_t flag;
  uint32_t default_created;
  uint32_t booted;
  uint32_t chip_setup_done;
  uint32_t major;
  uint32_t chip_id;
  // The working buffer size published at boot; dsp_reserve_buf_tail(0) goes back to it.
  uint32_t buf_size_at_boot;
  uint32_t dec_fields[4];
  uint32_t tail_addr, tail_size;
  DSP_LAYOUT layout;
  uint8_t init[DSP_INIT_DATA_SIZE];
  uint8_t* cmd_buf;
  uint8_t* result;
  uint8_t* default_area;
  uint8_t* vdsp_info;
  uint8_t* chip_block;
};

DSP_CTL g_ctl;

// Drops the top three address bits, so 0xc7d00000 becomes 0x07d00000.
uint32_t phys(uint32_t a) { return a & 0x1fffffffu; }
// The way back from phys(): 0x07d00000 becomes 0xc7d00000. Zero stays zero, so an unset address
// does not turn into the start of DRAM.
uint32_t cached(uint32_t a) { return a ? (a | 0xc0000000u) : 0; }
uint8_t* dsp_copy() { return static_cast<uint8_t*>(dram_ptr(DSP_INIT_DATA_ADDR)); }

uint32_t now_ms() {
  SYSTIM t = {0, 0};
  kernel_time(&t);
  return t.ltime;
}

// The init data: the control record's block and the DSP's copy, cleaned.
void publish_init() {
  memcpy(dsp_copy(), g_ctl.init, DSP_INIT_DATA_SIZE);
  // The DSP reads memory, not the CPU's cache, so the copy must be written back before the cores
  // look at it.
  clean_d_cache(DSP_INIT_DATA_ADDR, DSP_INIT_DATA_SIZE);
}

// Returns a zeroed, 32-byte aligned block, or null. The raw pointer needed for a release is not
// kept, so callers hold the block in g_ctl and reuse it.
uint8_t* alloc(uint32_t size) {
  void* p = nullptr;
  void* raw = nullptr;
  if (get_align_buf(&p, &raw, size, 32, ALIGN_BUF_POOL_GENERAL) != 0) return nullptr;
  memset(p, 0, size);
  return static_cast<uint8_t*>(p);
}

// Needed for encode mode only, at boot or at the first switch into it; chip_setup_done keeps later
// mode changes from repeating it. The last write is left out when bit 4 of kChipCfg is set.
void chip_setup() {
  reg_write32(kChipA, 0x100);
  g_ctl.chip_setup_done = 1;
  if (!(reg_read32(kChipCfg) & 0x10u)) reg_write32(kChipB, 0xff);
}

int create_default_area() {
  // Both the boot and dsp_set_default_config() come here, so a repeated call succeeds and the area
  // keeps the address already given to the DSP.
  if (g_ctl.default_created) {
    printk("default cmd buffer has created");
    return 0;
  }
  g_ctl.default_area = alloc(IAV_DEFAULT_AREA_SIZE);
  if (!g_ctl.default_area) return -1;
  g_ctl.default_created = 1;
  return 0;
}

uint8_t* default_binary() { return static_cast<uint8_t*>(dram_ptr(g_ctl.layout.addr[4])); }

}  // namespace

// The picture buffer takes the 0x400000 bytes below the main code, from 0xc7900000, and the
// working buffer fills the space from dsp_buf_start up to it. A start of 0xc4000000 gives a size
// of 0x3900000; a start at or above 0xc7900000 gives 0 instead of a wrapped difference.
int dsp_set_layout(uint32_t dsp_buf_start) {
  DSP_LAYOUT& l = g_ctl.layout;
  memset(&l, 0, sizeof l);
  l.addr[0] = DSP_MAIN_CODE_ADDR;
  l.addr[2] = DSP_ME_CODE_ADDR;
  l.addr[4] = DSP_DEFAULT_BIN_ADDR;
  l.pjpeg_buf = DSP_MAIN_CODE_ADDR - DSP_PJPEG_BUF_SIZE;
  l.pjpeg_buf_size = DSP_PJPEG_BUF_SIZE;
  l.dsp_buf = dsp_buf_start;
  l.dsp_buf_size = dsp_buf_start < l.pjpeg_buf ? l.pjpeg_buf - dsp_buf_start : 0;
  return 0;
}

const DSP_LAYOUT* dsp_get_layout(void) { return &g_ctl.layout; }

void dsp_ctl_reset(void) {
  // The layout is carried across the wipe because dsp_boot() reads it but does not set it.
  const DSP_LAYOUT l = g_ctl.layout;
  memset(&g_ctl, 0, sizeof g_ctl);
  g_ctl.layout = l;
  dsp_default_cmd_mode = 0;
}

int dsp_ctl_flag(void) { return g_ctl.flag; }
int dsp_is_booted(void) { return g_ctl.booted ? 1 : 0; }

// Unpacks two words of the loaded main code image, so it makes sense only after the loader is
// done. The word at 0x20 holds major and minor in its halves: 0x00020005 reads as 2.5. The word at
// 0x24 holds the year in the upper half, then month and day in one byte each.
int dsp_get_ucode_version(DSP_UCODE_VERSION* out) {
  const uint8_t* m = static_cast<const uint8_t*>(dram_ptr(DSP_MAIN_CODE_ADDR));
  if (!out || !m) return -1;
  const uint32_t date = load_le32(m + 0x24), ver = load_le32(m + 0x20);
  out->year = uint16_t(date >> 16);
  out->month = uint8_t(date >> 8);
  out->day = uint8_t(date);
  out->major = uint16_t(ver >> 16);
  out->minor = uint16_t(ver);
  g_ctl.major = out->major;
  printk("==================================================");
  printk("\x1b[1mu_code version = %d/%d/%d %d.%d\x1b[0m", int(out->year), int(out->month), int(out->day),
         int(out->major), int(out->minor));
  printk("==================================================");
  return 0;
}

// A repeated call returns 0 at once. booted is set before the work begins and taken back when the
// microcode or the command buffers are missing, so those two failures can be tried again.
int dsp_boot(uint32_t mode) {
  if (g_ctl.booted) return 0;
  if (mode > DECODE_MODE) return -1;
  g_ctl.booted = 1;
  const T_CFLG cf = {TA_TFIFO | TA_WMUL, 0};
  // A flag from an earlier attempt is reused. A failed creation is stored as 0, and
  // change_dsp_mode() then reports that the change was not confirmed.
  if (g_ctl.flag <= 0) {
    const ER_ID f = acre_flg(&cf);
    g_ctl.flag = int16_t(f > 0 ? f : 0);
  }
  // Without its microcode the DSP would run whatever DRAM holds and never
  // answer: the boot stops here with the loader's error.
  const int loaded = wait_load_ucode_done(1);
  if (loaded != 0) {
    printk("ERR: DSP boot: microcode not loaded (%d)", loaded);
    g_ctl.booted = 0;
    return loaded < 0 ? loaded : -1;
  }
  DSP_UCODE_VERSION v;
  dsp_get_ucode_version(&v);
  printk(" **** BOOT START %d ****", int(now_ms()));
  if (mode == ENCODE_MODE) chip_setup();
  // Both cores get their code address here, but are released only further down, once the init
  // block is in DRAM.
  reg_write32(kCodeCore + 8, phys(g_ctl.layout.addr[0]));
  reg_write32(kMeCore + 8, phys(g_ctl.layout.addr[2]));

  uint8_t* in = g_ctl.init;
  memset(in, 0, sizeof g_ctl.init);
  store_le32(in + 0x00, phys(g_ctl.layout.addr[4]));
  // change_dsp_mode() later reads this word back from the DSP's copy as the current mode.
  store_le32(in + 0x20, mode);
  if (!g_ctl.cmd_buf) g_ctl.cmd_buf = alloc(IAV_CMD_BUF_SIZE);
  if (!g_ctl.result) g_ctl.result = alloc(2048);
  if (!g_ctl.cmd_buf || !g_ctl.result) {
    printk("ERR: DSP boot: no command buffers");
    g_ctl.booted = 0;
    return -1;
  }
  memset(g_ctl.cmd_buf, 0, IAV_CMD_BUF_SIZE);
  memset(g_ctl.result, 0, 2048);
  store_le32(in + DSP_INIT_DATA::cmd_data_ptr, phys(dram_bus(g_ctl.cmd_buf)));
  store_le32(in + DSP_INIT_DATA::cmd_data_size, IAV_CMD_BUF_SIZE);
  store_le32(in + DSP_INIT_DATA::result_queue_ptr, phys(dram_bus(g_ctl.result)));
  store_le32(in + DSP_INIT_DATA::result_queue_size, 2048);
  iav_cmd_init(g_ctl.cmd_buf, 256, 2048, g_ctl.result);
  // The 4096 bytes cleared here are the 0x1000 announced to the DSP as default_config_size.
  if (create_default_area() == 0 && g_ctl.default_area) memset(g_ctl.default_area, 0, 4096);
  store_le32(in + DSP_INIT_DATA::default_config_ptr, g_ctl.default_area ? phys(dram_bus(g_ctl.default_area)) : 0);
  store_le32(in + DSP_INIT_DATA::default_config_size, 0x1000);
  store_le32(in + DSP_INIT_DATA::dsp_buf_ptr, phys(g_ctl.layout.dsp_buf));
  store_le32(in + DSP_INIT_DATA::dsp_buf_size, g_ctl.layout.dsp_buf_size);
  if (!g_ctl.vdsp_info) g_ctl.vdsp_info = alloc(32);
  if (!g_ctl.chip_block) g_ctl.chip_block = alloc(32);
  if (g_ctl.vdsp_info) {
    memset(g_ctl.vdsp_info, 0, 32);
    store_le32(g_ctl.vdsp_info, 1);
    store_le32(g_ctl.vdsp_info + 4, 1);
    store_le32(in + DSP_INIT_DATA::vdsp_info_ptr, phys(dram_bus(g_ctl.vdsp_info)));
  }
  store_le32(in + DSP_INIT_DATA::pjpeg_buf_ptr, phys(g_ctl.layout.pjpeg_buf));
  store_le32(in + DSP_INIT_DATA::pjpeg_buf_size, g_ctl.layout.pjpeg_buf_size);
  if (g_ctl.chip_block) {
    // The pattern marks the words as not yet filled in. The third one, at offset 8, is read as the
    // chip ID after idle, so an ID of 0xdeadbeef means that nothing replaced it.
    for (unsigned i = 0; i < 3; ++i) store_le32(g_ctl.chip_block + 4 * i, 0xdeadbeefu);
    clean_d_cache(dram_bus(g_ctl.chip_block), 32);
    store_le32(in + DSP_INIT_DATA::chip_id_ptr, dram_bus(g_ctl.chip_block));
  }
  // The stores above went to g_ctl.init only; a field set after this call would not reach the DSP.
  publish_init();
  g_ctl.buf_size_at_boot = g_ctl.layout.dsp_buf_size;
  if (uint8_t* d = default_binary()) {
    // Saved in this order for the restore calls: dsp_set_still_dec_buf() uses entries 0 to 2,
    // dsp_set_still_frame_size() entry 3.
    static const unsigned kDec[4] = {
        DSP_DEFAULT_BINARY::still_picture_decode_buffer_daddr, DSP_DEFAULT_BINARY::still_picture_decode_buffer_size,
        DSP_DEFAULT_BINARY::still_frame_buffer_daddr, DSP_DEFAULT_BINARY::still_frame_buffer_size};
    for (unsigned i = 0; i < 4; ++i) g_ctl.dec_fields[i] = load_le32(d + kDec[i]);
  }
  dsp_log_set_bases(dram_ptr(g_ctl.layout.addr[0]), dram_ptr(g_ctl.layout.addr[2]), nullptr);

  if (mode == ENCODE_MODE) {
    // Encode mode sets up both outputs before the cores start, with default-command mode on so
    // that the commands are collected in the default area. Decode mode does its outputs after idle
    // instead.
    dsp_set_default_config(1);
    iav_vout_boot_channel(mode, 0);
    iav_vout_boot_channel(mode, 1);
    dsp_set_default_config(0);
    iav_cmd_copy_ext_default(0);
    iav_cmd_clean(0);
  }
  // Mode and interrupt are in place before the cores are released, so the first DSP interrupt
  // finds them ready.
  iav_set_dsp_mode(mode);
  iav_vdsp_irq_enable();
  reg_write32(kCodeCore, 0xf);
  reg_write32(kMeCore, 0xf);

  // Idle within 5 s, or the DSP is not running the microcode.
  const uint32_t t0 = now_ms();
  // The state is tested before the time, so a DSP that is idle at once costs no delay. The
  // unsigned difference survives a wrap of the millisecond counter: from 0xfffffff0 to 0x10 is 32
  // ms.
  bool idle = false;
  while (!(idle = mode == ENCODE_MODE ? iav_get_enc_state() == ENC_IDLE_STATE
                                      : iav_get_dec_state_locked() == DEC_IDLE_STATE) &&
         now_ms() - t0 < kIdleMs)
    dly_tsk(1);
  if (!idle) {
    printk("ERR: DSP boot: no idle state in %s", iav_dsp_mode_name(mode));
    return -1;
  }
  if (mode == DECODE_MODE) {
    iav_vout_boot_channel(mode, 0);
    iav_vout_boot_channel(mode, 1);
  }
  printk(" **** BOOT DONE in %s, time: %d ****", iav_dsp_mode_name(mode), int(now_ms()));
  if (g_ctl.chip_block) g_ctl.chip_id = load_le32(g_ctl.chip_block + 8);
  printk("*** Chip ID: %d ***", int(g_ctl.chip_id));
  return 0;
}

// The switch needs an idle DSP in its current mode. Before the boot, or when the target is already
// current, it returns 0 and changes nothing.
int change_dsp_mode(uint32_t target) {
  if (target > DECODE_MODE) {
    printk("ERR: change_dsp_mode() taget mode is wrong");
    return -1;
  }
  if (!g_ctl.booted) return 0;
  // Taken from the init block and not from iav_get_dsp_mode(), which dsp_suspend_reinit() sets to
  // UNKNOWN_MODE.
  const uint32_t current = load_le32(dsp_copy() + 0x20);
  if (current == target) {
    printk("DSP is in %s", iav_dsp_mode_name(target));
    return 0;
  }
  if (target == ENCODE_MODE) {
    reg_write32(kChipC, 0xff);
    if (!g_ctl.chip_setup_done) chip_setup();
  }
  if (current == ENCODE_MODE) {
    const uint32_t op = iav_get_enc_op_mode();
    const uint16_t st = iav_get_enc_state();
    // Timer mode reports encoder state 6 with op mode 6: that is idle too.
    if (st != ENC_IDLE_STATE && !(st == 6 && op == TIMER_MODE)) {
      printk("ERR: DSP is not in ENC_IDLE_STATE");
      printk("ERR: change dsp mode");
      return -1;
    }
    // An encoder that is idle but not in timer mode is first forced there; if that fails, the
    // change stops before the video sources and the init block are touched.
    if (op != TIMER_MODE) {
      IAV_TIMER_MODE t{};
      t.force = 1;
      if (set_video_timer_mode(&t) < 0) {
        printk("ERR: change dsp mode");
        return -1;
      }
    }
  } else if (iav_get_dec_state_locked() != DEC_IDLE_STATE) {
    printk("ERR: DSP is not in DEC_IDLE_STATE");
    printk("ERR: change dsp mode");
    return -1;
  }
  for (uint32_t ch = 0; ch < VOUT_CHANNELS; ++ch) {
    // A channel showing the default image or the background colour keeps it; the others move to
    // the source that belongs to the target mode.
    const int src = iav_vout_get_video_src(ch);
    if (src != int(VDSRC_DFLT_IMG) && src != int(VDSRC_BG_COLOR))
      iav_vout_set_video_src(target == DECODE_MODE ? VDSRC_DECODER : VDSRC_ENCODER, ch);
    iav_wait_event_c(1, 100);
  }
  // Both copies change together, so a later write-back of the DSP's copy cannot carry the old
  // mode. The clean must come before dsp_reset_operation().
  store_le32(g_ctl.init + 0x20, target);
  store_le32(dsp_copy() + 0x20, target);
  clean_d_cache(DSP_INIT_DATA_ADDR, DSP_INIT_DATA_SIZE);
  // A done bit left from an earlier change would end the wait below at once. clr_flg() keeps the
  // bits that are set in its argument, hence the inverted mask.
  if (g_ctl.flag > 0) clr_flg(ID(g_ctl.flag), ~FLGPTN(DSP_FLAG_MODE_DONE));
  iav_request_mode_change();
  dsp_reset_operation();
  FLGPTN p = 0;
  if (g_ctl.flag <= 0 || twai_flg(ID(g_ctl.flag), DSP_FLAG_MODE_DONE, TWF_ORW, &p, kModeWaitMs) != E_OK) {
    // Reported, not hidden: the caller must not go on as if the DSP were
    // in the new mode.
    printk("DSP change mode timeout.");
    return -1;
  }
  // The flag was created without TA_CLR, so the wait leaves the bit set and it is cleared by hand.
  clr_flg(ID(g_ctl.flag), ~FLGPTN(DSP_FLAG_MODE_DONE));
  printk("DSP change mode done in %s", iav_dsp_mode_name(target));
  return 0;
}

// Switching off only lowers the mode flag. The area and its contents stay, because the DSP was
// given its address in the init block.
int dsp_set_default_config(int on) {
  create_default_area();
  if (on) {
    iav_dbg_printf(1, 1, "ON : dsp default configuration");
    dsp_default_cmd_mode = 1;
    if (g_ctl.default_area) iav_default_cmd_init(g_ctl.default_area, 32);
    dsp_chip_select(3);
  } else {
    dsp_default_cmd_mode = 0;
    iav_dbg_printf(1, 1, "OFF : dsp default configuration");
  }
  return 0;
}

void* dsp_get_default_config_area(void) { return g_ctl.default_area; }

namespace {
uint32_t g_suspended;  // 1 between dsp_suspend and dsp_resume
}  // namespace

// Touches just the two core registers and g_suspended; command queues and mode stay as they are,
// unlike in dsp_suspend_reinit().
int dsp_suspend(void) {
  reg_write32(kCodeCore, 0xf0);
  reg_write32(kMeCore, 0xf0);
  g_suspended = 1;
  printk("suspend DSP");
  return 0;
}

int dsp_resume(void) {
  reg_write32(kCodeCore, 0);
  reg_write32(kMeCore, 0);
  g_suspended = 0;
  printk("resume DSP");
  return 0;
}

uint32_t iav_is_dsp_suspended(void) {
  if (sns_ctx()) return 1;
  // The CPU lock is taken and released only when the caller does not hold it already; an
  // unconditional unlock would end the caller's own critical section.
  const bool locked = sns_loc() != 0;
  if (!locked) loc_cpu();
  const uint32_t s = g_suspended;
  if (!locked) unl_cpu();
  return s;
}

// Stops the cores, toggles the 16 sync words and starts the command queues afresh. It hands
// cmd_buf and result straight to iav_cmd_init(), so a boot must have allocated them. dsp_restart()
// is the counterpart.
int dsp_suspend_reinit(void) {
  reg_write32(kCodeCore, 0xf0);
  reg_write32(kMeCore, 0xf0);
  printk("suspend DSP");
  for (unsigned i = 0; i < 16; ++i) reg_write32(kSync + 4 * i, 0x108);
  for (unsigned i = 0; i < 16; ++i) reg_write32(kSync + 4 * i, 0);
  // Must be read before the mode becomes UNKNOWN_MODE below. Calls need a dsp_restart() between
  // them, or UNKNOWN_MODE itself would be saved.
  g_ctl.saved_mode = iav_get_dsp_mode();
  iav_cmd_init(g_ctl.cmd_buf, 256, 2048, g_ctl.result);
  iav_clear_vdsp_counters();
  iav_set_dsp_mode(UNKNOWN_MODE);
  return 0;
}

int dsp_restart(void) {
  iav_set_dsp_mode(g_ctl.saved_mode);
  reg_write32(kCodeCore, 0xf);
  reg_write32(kMeCore, 0xf);
  return 0;
}

// Sleeps after almost every register write, about 71 ms in total, so it needs task context. g_ctl
// is left alone: booted and the mode read the same afterwards.
int dsp_reset_cores(void) {
  reg_write32(kCodeCore, 0xf0);
  dly_tsk(1);
  reg_write32(kMeCore, 0xf0);
  dly_tsk(1);
  for (uint32_t base : {kHard0, kHard1})
    for (unsigned i = 0; i < 16; ++i) {
      reg_write32(base + 4 * i, 0x108);
      dly_tsk(1);
    }
  dly_tsk(3);
  for (uint32_t base : {kHard0, kHard1})
    for (unsigned i = 0; i < 16; ++i) {
      reg_write32(base + 4 * i, 0);
      dly_tsk(1);
    }
  reg_write32(kCodeCore + 4, 1);
  dly_tsk(1);
  reg_write32(kMeCore + 4, 1);
  dly_tsk(1);
  // Acknowledged last, after the reset sequence, so that a request raised before it does not stay
  // pending.
  for (uint32_t line : {0x27u, 0x26u, 3u, 1u, 0x2cu}) ack_irq(line, 1);
  return 0;
}

int dsp_hw_reset(void) { return dsp_reset_cores(); }

// Takes a vdsp count that moves within 100 ms as a sign of life, then tries to bring the encoder
// to TIMER_MODE in either case and restarts output 0. It returns 0 on every path, so the verdict
// is found only in the log.
int dsp_hang_check(void) {
  if (iav_get_dsp_mode() != ENCODE_MODE) return 0;
  iav_cmd_enable();
  const uint32_t before = iav_get_vdsp_count();
  dly_tsk(100);
  const uint32_t after = iav_get_vdsp_count();
  auto poll_timer = [] {
    for (uint32_t i = 0; i < kTimerPolls; ++i) {
      if (iav_get_enc_op_mode() == TIMER_MODE) return 0;
      dly_tsk(17);
    }
    printk("ERR: dsp_hang_check: no TIMER_MODE");
    return -1;
  };
  if (after != before) {
    printk("DSP NO HANG");
    if (iav_get_enc_op_mode() == TIMER_MODE) {
      printk("dsp is in the TIMER_MODE");
    } else {
      printk("force dsp to timer mode");
      IAV_TIMER_MODE t{};
      t.force = 1;  // a zeroed request would be refused outside VIDEO/RJPEG mode
      set_video_timer_mode(&t);
      poll_timer();
    }
  } else {
    printk("DSP HANG vdsp_count = %d, next_vdsp_count = %d", int(before), int(after));
    if (iav_get_enc_op_mode() == TIMER_MODE) {
      printk("DSP is in the TIMER MODE but dsp still hang");
    } else {
      printk("wake up dsp");
      poll_timer();
    }
  }
  // The results of poll_timer() are not used above; the mode is read again here, and a DSP that
  // still has not reached TIMER_MODE gets one more forced request, this time with no_wait.
  if (iav_get_enc_op_mode() != TIMER_MODE) {
    IAV_TIMER_MODE t{};
    t.force = 1;
    t.no_wait = 1;
    set_video_timer_mode(&t);
  }
  iav_vout_buf_init(0);
  dly_tsk(66);
  iav_vout_restart_done(0);
  return 0;
}

int dsp_check_hang(void) { return dsp_hang_check(); }

uint32_t dsp_get_chip_id(void) { return g_ctl.chip_id; }

void dsp_get_pjpeg_buf(uint32_t* address, uint32_t* size) {
  if (address) *address = g_ctl.layout.pjpeg_buf;
  if (size) *size = g_ctl.layout.pjpeg_buf_size;
}

// Only when all three arguments are 0xffffffff are the boot values restored; a single 0xffffffff
// is stored as it is.
int dsp_set_still_dec_buf(uint32_t address, uint32_t size, uint32_t frame_address) {
  uint8_t* d = default_binary();
  if (!d) return -1;
  const bool restore = address == 0xffffffffu && size == 0xffffffffu && frame_address == 0xffffffffu;
  store_le32(d + DSP_DEFAULT_BINARY::still_picture_decode_buffer_daddr, restore ? g_ctl.dec_fields[0] : address);
  store_le32(d + DSP_DEFAULT_BINARY::still_picture_decode_buffer_size, restore ? g_ctl.dec_fields[1] : size);
  store_le32(d + DSP_DEFAULT_BINARY::still_frame_buffer_daddr, restore ? g_ctl.dec_fields[2] : frame_address);
  // The 64 bytes from 0x400 cover the decode header fields written here, at 0x41c, 0x420 and
  // 0x42c.
  clean_d_cache(g_ctl.layout.addr[4] + 0x400, 64);
  return 0;
}

// Here 0xffffffff alone restores the saved size, which is known only after a boot has read it.
int dsp_set_still_frame_size(uint32_t size) {
  uint8_t* d = default_binary();
  if (!d) return -1;
  store_le32(d + DSP_DEFAULT_BINARY::still_frame_buffer_size, size == 0xffffffffu ? g_ctl.dec_fields[3] : size);
  clean_d_cache(g_ctl.layout.addr[4] + 0x400, 64);
  return 0;
}

// Cuts bytes off the end of the working buffer and returns the cut's address. With a buffer at
// 0xc4000000 of 0x3900000 bytes, asking for 0x100000 leaves 0x3800000 and returns 0xc7800000. The
// size comes from the published block, so repeated calls add up, while 0 restores the boot size
// and returns 0. DRAM addresses are negative as int32_t, so callers must compare with -1 and not
// test for below zero.
int32_t dsp_reserve_buf_tail(uint32_t bytes) {
  const uint32_t size = load_le32(dsp_copy() + 0x30);
  // A request for the entire buffer is refused too, so the DSP never ends up with a size of 0 this
  // way.
  if (bytes >= size && bytes) return -1;
  uint32_t new_size, tail;
  if (bytes) {
    new_size = size - bytes;
    tail = cached(load_le32(dsp_copy() + 0x2c)) + new_size;
  } else {
    new_size = g_ctl.buf_size_at_boot;
    tail = 0;
  }
  g_ctl.layout.dsp_buf_size = new_size;
  store_le32(g_ctl.init + 0x30, new_size);
  store_le32(dsp_copy() + 0x30, new_size);
  clean_d_cache(DSP_INIT_DATA_ADDR, DSP_INIT_DATA_SIZE);
  g_ctl.tail_addr = tail;
  g_ctl.tail_size = bytes;
  return int32_t(tail);
}
