// The simulated DSP's command intake: the sequence word of the command
// buffer, the blocks taken in order through the dispatch table, the
// default queue at the start of a mode, and the core's own commands
// (system set-up, mode change, timer mode, debug level, video
// preprocessing, FST3A, debug dumps).
#include <cstring>

#include "sim/core/machine.h"
#include "sim/dsp/dsp.h"

namespace dsp {

namespace {

constexpr uint32_t kMaxBlocks = 31;
constexpr uint32_t kBlock = 128;

// Commands whose fields are only kept (read later by whoever needs them).
constexpr dsp_code kStored[] = {DSP_CMD_INTERRUPT_SETUP,       DSP_CMD_VIDEO_OUTPUT_RESTART, DSP_CMD_CHIP_SELECT,
                                DSP_CMD_HD_ECHO_SETUP,         DSP_CMD_SYSTEM_INFO_SETUP,    DSP_CMD_VOUT_SWITCH_IN_EIS,
                                DSP_CMD_SYSTEM_PARAMETER_SETUP};
constexpr dsp_code kStoredDebug[] = {DSP_CMD_LUMA_DIRECTION_FILTER_SETUP,
                                     DSP_CMD_LUMA_SHARPNESS_SETUP,
                                     DSP_CMD_MAIN_RESAMPLER_BANDWIDTH,
                                     DSP_CMD_CFA_RESAMPLER_BANDWIDTH,
                                     DSP_CMD_SPECIAL,
                                     DSP_CMD_BAD_PIXEL_MASK_CROPPING,
                                     DSP_CMD_DEBUG_1_PARAM,
                                     DSP_CMD_RATE_MODIFY};

// The image pipeline's filter commands (0x2001-0x2011, 0x2100-0x2134):
// taken and logged, their fields read by whoever renders with them.
constexpr uint16_t kImageStored[] = {
    0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2009, 0x200a, 0x200b, 0x200c, 0x200d, 0x200e,
    0x200f, 0x2010, 0x2011, 0x2100, 0x2101, 0x2102, 0x2103, 0x2104, 0x2105, 0x2106, 0x2107, 0x2108, 0x2109,
    0x210a, 0x210b, 0x210c, 0x210d, 0x210e, 0x210f, 0x2110, 0x2111, 0x2112, 0x2113, 0x2114, 0x2115, 0x2116,
    0x2117, 0x2118, 0x2119, 0x211b, 0x211c, 0x211d, 0x211e, 0x211f, 0x2120, 0x2121, 0x2122, 0x2123, 0x2125,
    0x2126, 0x2127, 0x2128, 0x2129, 0x2130, 0x2131, 0x2132, 0x2133, 0x2134};

}  // namespace

void Dsp::add_command(uint16_t code, Family fam, CmdHandler h, const char* name) {
  Handler& e = table_[code];
  if (e.fns.empty()) {
    e.fam = fam;
    e.name = name ? name : "";
  }
  if (h) e.fns.push_back(std::move(h));
}

void Dsp::take_commands() {
  const uint32_t buf = mem_.dsp_addr(init_word(0x04));
  const uint32_t seq = mem_.rd32(buf);
  if (seq != last_seq_ && seq != 0) {
    uint32_t n = mem_.rd32(buf + 4);
    if (n > kMaxBlocks) {
      ++cnt_.overruns;
      n = kMaxBlocks;
    }
    last_seq_ = seq;
    for (uint32_t i = 0; i < n; ++i) {
      uint8_t b[kBlock];
      if (!mem_.read(buf + 8 + i * kBlock, b, kBlock)) break;
      if (!run_block(b, seq, false)) {
        cnt_.drops += n - i - 1;  // a mode change drops what follows
        break;
      }
    }
  }
  last_seq_ = seq;  // kept even when 0, so that 1 after a mode change is new
}

bool Dsp::run_block(const uint8_t* b, uint32_t seq, bool from_default) {
  const uint32_t w0 = le32(b);
  Cmd c{b, uint16_t(w0 & 0xffffu), uint8_t((w0 >> 24) & 0x3fu), uint8_t(w0 >> 30)};
  ++cnt_.commands;
  check_fault_command(c.code);
  auto it = table_.find(c.code);
  CommandRecord rec{now(), period_, from_default ? 0u : seq, c.code, c.channel, c.stream, it != table_.end(), {}};
  std::memcpy(rec.block.data(), b, kBlock);
  cmd_log_.push_back(rec);
  cmd_echo_ = c.code;
  ++num_cmds_;
  if (st_.debug_level[0] >= 2) dsp_log(kLogCmd, c.code, seq);
  if (it == table_.end()) {
    ++cnt_.unknown_codes;
    dsp_log(kLogUnknown, c.code);
    return true;
  }
  std::memcpy(last_[w0 & 0xff00ffffu].data(), b, kBlock);
  for (CmdHandler& fn : it->second.fns) fn(*this, c);
  return !mc_active_;
}

void Dsp::run_default_queue() {
  const uint32_t area = mem_.dsp_addr(init_word(0x24));
  if (!area) return;
  uint32_t n = mem_.rd32(area + 4);
  if (n > kMaxBlocks) {
    ++cnt_.overruns;
    n = kMaxBlocks;
  }
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t b[kBlock];
    if (!mem_.read(area + 8 + i * kBlock, b, kBlock)) break;
    if (!run_block(b, 0, true)) break;
  }
}

// ---- core commands ---------------------------------------------------------------

void Dsp::register_core_commands() {
  for (dsp_code code : kStored) add_command(code, Family::System, [](Dsp&, const Cmd&) {});
  for (dsp_code code : kStoredDebug) add_command(code, Family::Debug, [](Dsp&, const Cmd&) {});
  for (uint16_t code : kImageStored) add_command(code, Family::Image, nullptr);
  add_command(
      DSP_CMD_RESET_OPERATION, Family::System, [](Dsp& d, const Cmd& c) { d.cmd_mode_change(c); }, "reset operation");
  add_command(
      DSP_CMD_VIN_TIMER_MODE, Family::System, [](Dsp& d, const Cmd& c) { d.cmd_timer_mode(c); }, "vin timer mode");
  add_command(
      DSP_CMD_DEBUG_LEVEL_SETUP, Family::System, [](Dsp& d, const Cmd& c) { d.cmd_debug_level(c); }, "debug level");
  add_command(
      DSP_CMD_VIDEO_PREPROCESSING, Family::Encode, [](Dsp& d, const Cmd& c) { d.cmd_video_preproc(c); },
      "video preprocessing");
  add_command(
      DSP_CMD_FAST_AAA_CAPTURE, Family::Encode, [](Dsp& d, const Cmd& c) { d.cmd_fst3a(c); }, "fast 3A");
  for (dsp_code code : {DSP_CMD_DEBUG_0, DSP_CMD_DEBUG_1, DSP_CMD_DEBUG_1_DUMP})
    add_command(
        code, Family::Debug, [](Dsp& d, const Cmd& c) { d.cmd_dump(c); }, "debug dump");
  add_command(
      DSP_CMD_UPDATE_IDSP_CONFIG, Family::Debug, [](Dsp&, const Cmd&) {}, "idsp config");
}

// Reset operation: the target is in the init data's operation_mode. Activity stops
// now; the new mode is reported after K periods without entries.
void Dsp::cmd_mode_change(const Cmd&) {
  const uint32_t target = init_word(0x20);
  if (target > 1) {
    ++cnt_.bad_fields;
    dsp_log(kLogRefused, DSP_CMD_RESET_OPERATION, int32_t(target));
    return;
  }
  const Mode from = st_.mode;
  mc_target_ = Mode(target);
  mc_active_ = true;
  mc_fresh_ = true;
  mc_left_ = cfg_.mode_change_periods;
  ++cnt_.mode_changes;
  dsp_log(kLogModeChange, uint32_t(from), target);
  for (Unit* u : units_) u->on_mode_change(*this, from, mc_target_);
}

// VIN timer mode: timer mode from the next period on; the current period
// ends 1 ms after the command (the short period the commit-now announces).
void Dsp::cmd_timer_mode(const Cmd& c) {
  if (st_.mode != Mode::Encode) {
    dsp_log(kLogRefused, DSP_CMD_VIN_TIMER_MODE, 1);
    return;
  }
  const auto f = DSP_FIELDS(c, vin_timer_mode);
  st_.timer_scaler = f.timer_scaler & 3u;
  st_.display_opt = f.display_opt;
  st_.op_mode = kTimerMode;
  st_.enc_state = 6;
  st_.capture_state = 0;
  end_period_at(now() + sim::kMs);
}

void Dsp::cmd_debug_level(const Cmd& c) {
  const auto f = DSP_FIELDS(c, debug_level_setup);
  const unsigned module = f.module;
  const uint8_t level = f.debug_level;
  if (module == 0) {
    for (uint8_t& l : st_.debug_level) l = level;
  } else if (module < 6) {
    st_.debug_level[module] = level;
  } else {
    ++cnt_.bad_fields;
  }
}

// Video preprocessing: video mode with preview; the VIN frame rate and the
// interrupt factor set the period.
void Dsp::cmd_video_preproc(const Cmd& c) {
  if (st_.mode != Mode::Encode) {
    dsp_log(kLogRefused, DSP_CMD_VIDEO_PREPROCESSING, 1);
    return;
  }
  const auto f = DSP_FIELDS(c, video_preprocessing);
  st_.vin_code = (f.vin_frame_rate & 0x7fu) | uint32_t(f.vin_frame_rate_ext) << 7;
  st_.vdsp_int_factor = f.vdsp_int_factor ? f.vdsp_int_factor : 1;
  st_.op_mode = kVideoMode;
  st_.enc_state = 0;
  st_.capture_state = 0;
}

void Dsp::preproc_encode_size(uint32_t& w, uint32_t& h) const {
  w = h = 0;
  if (const uint8_t* pre = last_block(DSP_CMD_VIDEO_PREPROCESSING)) {
    const auto f = DSP_BLOCK_FIELDS(pre, video_preprocessing);
    w = f.encode_w & ~1u;
    h = f.encode_h & ~1u;
  }
}

// Fast 3A capture: FST3A_MODE for one period.
void Dsp::cmd_fst3a(const Cmd&) {
  if (st_.mode != Mode::Encode) return;
  st_.op_mode = kFst3aMode;
  st_.enc_state = 0;
  fst3a_once_ = true;
}

// Debug dumps: a dump of the DSP's internal state at dram_addr: a 64-byte
// header whose u16 at +4 is the size that follows, then zeros; dram_size
// bytes for the sized dump, 4 KiB for the others.
void Dsp::cmd_dump(const Cmd& c) {
  uint32_t addr, size = 0x1000u;
  if (c.code == DSP_CMD_DEBUG_1_DUMP) {
    const auto f = DSP_FIELDS(c, debug_1_dump);
    addr = f.dram_addr;
    size = f.dram_size;
  } else if (c.code == DSP_CMD_DEBUG_1) {
    addr = DSP_FIELDS(c, debug_1).dram_addr;
  } else {
    addr = DSP_FIELDS(c, debug_0).dram_addr;
  }
  if (addr == 0 || size < 64 || !mem_.valid(addr, size)) {
    ++cnt_.bad_fields;
    return;
  }
  mem_.fill(addr, 0, size);
  mem_.wr32(addr, c.code);
  mem_.wr16(addr + 4, uint16_t(size - 64));
}

}  // namespace dsp
