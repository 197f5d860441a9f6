// The simulated image and video DSP: one device model on the machine's
// event queue. It reads the init data, command buffer and default area the
// firmware lays out in DRAM, writes result entries and the vdsp info
// block, and raises its interrupt lines (3 per period; 2 and 39 per VIN
// frame in the encode states that take frames; 44 and 1 per VOUT frame of
// channels 0 and 1). Work packages add units and command handlers
// (dsp_unit.h).
//
// Registers (physical 0x70xxxxxx, seen by the firmware at 0xd9xxxxxx):
//   0x70160000 code core, 0x70150000 ME core: +0 control (0xf run, 0xf0
//     suspend, 0 resume), +4 reset release, +8 start address. The boot
//     happens when the ME core is set running after the code core.
//   0x70104000-3c sync counters (0x108 then 0 while suspended: re-init);
//   0x70101c00-7c hard-reset counters (then reset release: hard reset).
//   0x70104400 + 4 ch raw line counters; 0x701044fc / 0x70104500 VIN line
//     counters; 0x701012c8-d4 VIN FIFO levels (0).
//   0x70110068 (bit 4 from Config), 0x70118000, 0x7011801c, 0x7011ff00:
//     logged.
//   The other windows a debug dump reads (0x70100000 sreg, 0x70105000,
//     0x70108000, 0x70110100-3ff, 0x70150800, 0x70160200, 0x70164000 cmem,
//     0x70200000 smem) answer and read 0.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sim/core/bus.h"
#include "sim/core/clock.h"
#include "sim/dsp/dsp_image.h"
#include "sim/dsp/dsp_mem.h"
#include "sim/dsp/dsp_unit.h"

namespace sim {
class Machine;
class VicPair;
}  // namespace sim

namespace dsp {

class Vout;
class EncUnit;
class StillUnit;
class OsdBlend;
class DecUnit;
class PhotoUnit;
class SceneUnit;
class StatsUnit;

struct Config {
  uint32_t chip_id = 3;
  uint32_t efuse_high = 0x5a5a0001u, efuse_low = 0x00000731u;
  unsigned mode_change_periods = 2;  // K
  bool reg_110068_bit4 = false;
  uint32_t margins = 0;  // bits 2-20 of word 0xe0
  uint64_t seed = 1;
  uint32_t pts_base = 0;  // 90 kHz clock at power-on
  // The H.264 coder's threads (X264Params::threads): fixed here, never
  // taken from the machine, so that a run writes the same bytes on every
  // host. Four by default (four pictures coded side by side): each picture
  // reaches the ring enc_threads - 1 VIN frames later than with one (the
  // encoder holds them), the stop writes that many more delayed pictures,
  // and the rate control learns the coded sizes that much later.
  uint32_t enc_threads = 4;
};

enum OpMode : uint32_t {
  kStopVEnc = 0,
  kVideoMode = 1,
  kSjpegMode = 2,
  kMjpegMode = 3,
  kFst3aMode = 4,
  kRjpegMode = 5,
  kTimerMode = 6,
};

// States the entries report.
struct DspState {
  Mode mode = Mode::Encode;
  uint32_t op_mode = 0;
  uint32_t enc_state = 0;
  uint32_t capture_state = 0;
  uint32_t dec_state = 0;
  uint32_t decoded_pics = 0;
  uint32_t error_code = 0;
  // Word 0x84: the luma gain of the last 0x2007 matrix against the model's
  // own, Q10 (1024, the picture as drawn, before any).
  uint32_t fade_gain = 1024;
  uint32_t timer_scaler = 0, display_opt = 0;
  uint32_t vin_code = 1, vdsp_int_factor = 1;
  uint8_t debug_level[6] = {};
};

enum class Fault : uint8_t {
  Hang,             // no interrupts, no commands
  Frozen,           // interrupts on, reported states frozen
  BootNoIdle,       // enc_state 0xffff after boot
  ModeChangeStall,  // 0x1006 taken, the new mode never reported
  TimeCodeSkip,     // arg: the next time code jumps by arg + 1
  ShortPeriod,      // arg: length of the next period in us
  Jitter,           // arg: +- us on every boundary
  SpuriousIrq,      // an extra line 3 with vdsp info word 1 = 0
  ErrorCode,        // arg: error_code 13/14/15 while active
  VoutSilence,      // arg: channel without VOUT interrupts
  // Faults of the work packages (read with fault_active()).
  RingOverlap,
  DescOverflow,
  NoEos,
  StuckBusy,
  Drop,
  CorruptAu,
  DecError,
  StatsMissing,
  Count
};

struct Trigger {
  enum Kind : uint8_t { Now, AtTime, AtPeriod, AtCommand } kind = Now;
  uint64_t value = 0;  // time (us), period index, or n-th command
  uint16_t code = 0;   // AtCommand: the command code
  static Trigger now() { return {}; }
  static Trigger at_time(sim::Time t) { return {AtTime, t, 0}; }
  static Trigger at_period(uint64_t n) { return {AtPeriod, n, 0}; }
  static Trigger at_command(uint16_t code, uint64_t nth = 1) { return {AtCommand, nth, code}; }
};

struct CommandRecord {
  sim::Time t;
  uint64_t period;
  uint32_t seq;
  uint16_t code;
  uint8_t channel, stream;
  bool known;
  std::array<uint8_t, 128> block;
};

struct Counters {
  uint64_t periods = 0;   // boundaries (with or without entry)
  uint64_t messages = 0;  // entries written
  uint64_t commands = 0;  // blocks taken
  uint64_t unknown_codes = 0;
  uint64_t bad_fields = 0;     // malformed fields (size 0, null/outside pointers)
  uint64_t bad_addresses = 0;  // DRAM accesses outside the arena
  uint64_t stale_reads = 0;
  uint64_t overruns = 0;  // count above 31
  uint64_t drops = 0;
  uint64_t format_errors = 0;
  uint64_t boot_refused = 0;
  uint64_t cut_encodes = 0;
  uint64_t mode_changes = 0;
  uint64_t irq[64] = {};  // pulses per line
};

class Dsp {
 public:
  Dsp(sim::Machine& m, sim::VicPair& vics, Config cfg = {});
  ~Dsp();
  Dsp(const Dsp&) = delete;
  Dsp& operator=(const Dsp&) = delete;

  // Maps the register windows on the bus (physical addresses).
  void map(sim::Bus& bus);

  // ---- host API --------------------------------------------------------
  Config& config() { return cfg_; }
  void inject(Fault f, Trigger when = Trigger::now(), int64_t arg = 0, uint64_t periods = 0);
  void clear_fault(Fault f);
  const std::vector<CommandRecord>& command_log() const { return cmd_log_; }
  const Counters& counters();
  Counters& mutable_counters() { return cnt_; }
  // The encode unit the DSP carries (driven by the encode commands).
  EncUnit& encoder() { return *enc_; }
  // The stills unit (JPEG set-up, still capture, JPEG stop).
  StillUnit& stills() { return *still_; }
  // The decode unit (H.264 playback).
  DecUnit& decoder() { return *dec_; }
  // The photo unit (JPEG decode, rescale outputs, captures from playback).
  PhotoUnit& photo() { return *photo_; }
  // The multi-scene unit (pages of several pictures).
  SceneUnit& scenes() { return *scenes_; }
  // The 3A statistics (scene, exposure source, the preview's brightness).
  StatsUnit& stats() { return *stats_; }
  // The OSD blend (0x4013, 0x4009: overlays mixed into coded pictures).
  OsdBlend& osd_blend() { return *osd_; }
  // The composed screen of a VOUT channel (8-bit RGB, row-major) and its
  // PNG (false when the file cannot be written or the channel is not set).
  struct Picture {
    unsigned width = 0, height = 0;
    std::vector<uint8_t> rgb;
  };
  Picture vout_compose(unsigned ch);
  bool write_png(unsigned ch, const std::string& path);

  bool booted() const { return booted_; }
  bool running() const { return running_; }
  uint64_t period_index() const { return period_; }
  uint32_t time_code() const { return time_code_; }

  // ---- for units ---------------------------------------------------------
  void add_unit(Unit* u) { units_.push_back(u); }
  void add_command(uint16_t code, Family fam, CmdHandler h, const char* name = "");
  DspMem& mem() { return mem_; }
  DspState& state() { return st_; }
  sim::Time now() const;
  std::mt19937_64& rng() { return rng_; }
  void raise_line(unsigned line);
  bool fault_active(Fault f) const;
  int64_t fault_arg(Fault f) const;
  // The DSP log (19.101 ring at 0xc0080000): a record with up to five
  // arguments.
  void dsp_log(LogText t, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0, uint32_t a4 = 0);
  // Init data (re-read each call, DSP form addresses).
  static constexpr uint32_t kInitData = 0x000f0000u;
  uint32_t init_word(unsigned off) { return mem_.rd32(kInitData + off); }
  uint32_t dsp_buf() { return mem_.dsp_addr(init_word(0x2c)); }
  uint32_t dsp_buf_size() { return init_word(0x30); }
  uint32_t pjpeg_buf() { return mem_.dsp_addr(init_word(0x38)); }
  uint32_t pjpeg_buf_size() { return init_word(0x3c); }
  uint32_t default_binary() { return mem_.dsp_addr(init_word(0x00)); }
  // The last block taken with this code (channel/stream of per-stream
  // commands), or nullptr.
  const uint8_t* last_block(uint16_t code, unsigned channel = 0, unsigned stream = 0) const;
  // The encode size of the last video preprocessing, each side made even
  // (0 x 0 before any).
  void preproc_encode_size(uint32_t& w, uint32_t& h) const;
  // The 90 kHz clock and the 12.288 MHz tick counter.
  uint32_t clock90k() const;
  uint32_t tick12m() const;
  // Ends the current period early (at t, not before now).
  void end_period_at(sim::Time t);
  Vout& vout() { return *vout_; }
  // A VOUT channel's mixer was set up: its frame interrupts start now.
  void vout_started(unsigned ch);
  // Raw readout line of a channel (the stills unit moves it; bits 14-27 of
  // the channel's line counter register).
  void set_raw_line(unsigned ch, uint32_t line) {
    if (ch < 8) raw_lines_[ch] = line & 0x3fffu;
  }
  // The image sensor's readout now, as the harness's hook on the sensor
  // model gives it: its first array column and row, its output size
  // (sensor pixels after binning) and the binning. False without a hook or
  // while the sensor tells none.
  struct SensorReadout {
    uint32_t x = 0, y = 0, width = 0, height = 0, bin = 1;
  };
  using ReadoutSource = std::function<bool(SensorReadout&)>;
  void attach_readout(ReadoutSource f) { readout_ = std::move(f); }
  bool sensor_readout(SensorReadout& r) const { return readout_ && readout_(r); }
  // Chip set-up registers written (address, value), in order.
  const std::vector<std::pair<uint32_t, uint32_t>>& chip_writes() const { return chip_writes_; }

  // ---- registers (the bus windows call these) --------------------------
  bool reg_read(uint32_t pa, uint32_t& v);
  bool reg_write(uint32_t pa, uint32_t v);

 private:
  struct Handler {
    Family fam;
    std::string name;
    std::vector<CmdHandler> fns;
  };
  struct FaultSlot {
    bool armed = false, active = false;
    Trigger when;
    int64_t arg = 0;
    uint64_t periods = 0;  // 0 = until cleared
    uint64_t seen = 0;     // AtCommand: matching commands so far
    uint64_t until = 0;    // last period of an active fault with a length
  };

  void power_on();
  void hard_reset();
  void core_control(unsigned core, uint32_t v);
  void stop_events();
  void resume();
  void try_boot();
  void enter_mode(Mode m, bool from_change);
  void period_length(uint64_t& num, uint64_t& den) const;
  void next_boundary();
  void schedule_boundary(sim::Time at);
  void schedule_poll();
  void poll();
  void boundary();
  void vin_frame();
  void schedule_vout(unsigned ch);
  void vout_frame(unsigned ch);
  void write_vdsp_info(bool frames, bool word1, bool sof);
  void take_commands();
  // false when the block ends the batch (a mode change)
  bool run_block(const uint8_t* b, uint32_t seq, bool from_default);
  void run_default_queue();
  void write_entry(const Period& p);
  uint32_t raw_line_counter(unsigned ch) const;
  uint32_t vin_line_counter() const;
  void check_faults_time();
  void check_faults_period();
  void check_fault_command(uint16_t code);
  bool fault_armed_now(Fault f) const;
  void activate(Fault f);
  void register_core_commands();

  // core commands
  void cmd_mode_change(const Cmd& c);
  void cmd_timer_mode(const Cmd& c);
  void cmd_debug_level(const Cmd& c);
  void cmd_video_preproc(const Cmd& c);
  void cmd_fst3a(const Cmd& c);
  void cmd_dump(const Cmd& c);

  sim::Machine& m_;
  sim::VicPair& vics_;
  Config cfg_;
  DspMem mem_;
  std::mt19937_64 rng_;
  DspState st_;
  DspState frozen_;
  std::vector<Unit*> units_;
  std::map<uint16_t, Handler> table_;
  std::map<uint32_t, std::array<uint8_t, 128>> last_;
  std::vector<CommandRecord> cmd_log_;
  Counters cnt_;
  ReadoutSource readout_;
  std::array<FaultSlot, size_t(Fault::Count)> faults_{};
  std::vector<std::unique_ptr<sim::RegisterBlock>> windows_;
  std::unique_ptr<Vout> vout_;
  std::unique_ptr<EncUnit> enc_;
  std::unique_ptr<StillUnit> still_;
  std::unique_ptr<DecUnit> dec_;
  std::unique_ptr<PhotoUnit> photo_;
  std::unique_ptr<SceneUnit> scenes_;
  std::unique_ptr<StatsUnit> stats_;
  std::unique_ptr<OsdBlend> osd_;

  // registers
  uint32_t core_ctl_[2] = {0, 0};  // 0 code, 1 ME
  uint32_t core_start_[2] = {0, 0};
  uint32_t sync_[16] = {};
  uint32_t hard_[32] = {};
  bool hard_pending_ = false;

  // engine
  bool booted_ = false;
  bool running_ = false;  // periods run
  bool suspended_ = false;
  uint32_t main_image_ = 0;  // DSP address of the accepted main image
  uint32_t main_size_ = 0;
  uint32_t log_text_off_[kLogTextCount] = {};
  uint32_t log_seq_ = 0;
  sim::EventId boundary_ev_ = 0, poll_ev_ = 0, vin_ev_ = 0, vout_ev_[2] = {0, 0};
  sim::Time period_start_ = 0;
  uint64_t period_ = 0;
  uint32_t time_code_ = 0;
  unsigned entry_index_ = 0;
  uint32_t last_seq_ = 0;
  uint32_t cmd_echo_ = 0, num_cmds_ = 0;
  unsigned mc_left_ = 0;  // periods of a running mode change without entry
  bool mc_active_ = false;
  bool mc_fresh_ = false;  // taken in the current period
  Mode mc_target_ = Mode::Encode;
  bool fst3a_once_ = false;
  unsigned vin_frames_ = 0;
  bool vin_sof_ = false;
  uint64_t vin_frame_no_ = 0;
  uint64_t vout_frames_[2] = {0, 0};
  uint64_t pnum_ = 0, pden_ = 0;  // period length num/den us
  sim::Time porigin_ = 0;         // start of the run of equal periods
  uint64_t pn_ = 0;
  int64_t short_period_us_ = 0;
  int64_t pending_tc_skip_ = 0;
  bool boundary_settled_ = false;
  bool mode_entry_ = false;  // the next entry reports a new mode
  bool boot_no_idle_ = false;
  bool reinit_pending_ = false;
  uint32_t raw_lines_[8] = {};
  sim::Time vout_origin_[2] = {0, 0};
  std::vector<std::pair<uint32_t, uint32_t>> chip_writes_;
};

}  // namespace dsp
