// The simulated DSP's core: register windows, boot, the period engine, the
// mode change, result entries, the vdsp info block, the DSP log and the
// faults. The command intake and the core's own commands are in
// dsp_intake.cpp; VOUT in vout.cpp.
#include "sim/dsp/dsp.h"

#include "src/arch/soc_map.h"

#include <cstring>

#include "sim/core/machine.h"
#include "sim/dsp/dec_unit.h"
#include "sim/dsp/enc_unit.h"
#include "sim/dsp/osd_blend.h"
#include "sim/dsp/png_io.h"
#include "sim/dsp/photo_unit.h"
#include "sim/dsp/scene_unit.h"
#include "sim/dsp/stats_unit.h"
#include "sim/dsp/still_unit.h"
#include "sim/dsp/vout.h"
#include "sim/soc/vic.h"

namespace dsp {

namespace {

// The DSP's register windows at their physical addresses.
constexpr uint32_t kCodeCore = SOC_PHYS(SOC_DSP_CODE_CORE), kMeCore = SOC_PHYS(SOC_DSP_ME_CORE);
constexpr uint32_t kCoreSize = SOC_DSP_CORE_SIZE;
constexpr uint32_t kSyncWords = SOC_PHYS(SOC_DSP_SYNC_WORDS), kSyncWordsSize = 16 * 4;
constexpr uint32_t kHard = SOC_PHYS(SOC_DSP_HARD0), kHardSize = SOC_DSP_HARD_SIZE;
constexpr uint32_t kLines = SOC_PHYS(SOC_DSP_LINE_COUNTERS), kLinesSize = 4 * SOC_DSP_LINE_COUNTER_COUNT;
constexpr uint32_t kEisLine0 = SOC_PHYS(SOC_DSP_EIS_LINE0), kEisLine1 = SOC_PHYS(SOC_DSP_EIS_LINE1);
constexpr uint32_t kChipOption = SOC_PHYS(SOC_VIN_RX_RESTART);
constexpr uint32_t kChipA = SOC_PHYS(SOC_VIN_GATE), kChipB = SOC_PHYS(SOC_DSP_CHIP_B),
                   kChipC = SOC_PHYS(SOC_DSP_CHIP_C);

// Line numbers as raise_line takes them, so each must stay below 64.
constexpr unsigned kLineVdsp = 3, kLineSof = 2, kLineEoa = 39, kLineVout0 = 44, kLineVout1 = 1;
constexpr uint32_t kEntrySize = 256;
constexpr uint32_t kLogBase = 0x00080000u;  // DSP form of 0xc0080000
constexpr uint32_t kLogRecords = 4096;

// One register window of the DSP on the bus.
class Window : public sim::RegisterBlock {
 public:
  Window(Dsp& d, uint32_t base, const char* name, bool resets) : d_(d), base_(base), name_(name), resets_(resets) {}
  const char* name() const override { return name_; }
  bool read(uint32_t off, unsigned width, uint32_t& v) override {
    if (width != 4) return false;
    return d_.reg_read(base_ + off, v);
  }
  bool write(uint32_t off, unsigned width, uint32_t v) override {
    if (width != 4) return false;
    return d_.reg_write(base_ + off, v);
  }
  // A bus reset reaches each window, but just one of them is built with resets set; otherwise the
  // DSP would be powered on once per window.
  void reset() override {
    if (resets_) reset_fn();
  }
  std::function<void()> reset_fn;

 private:
  Dsp& d_;
  uint32_t base_;
  const char* name_;
  bool resets_;
};

// VIN frame rate of a code: fps = num / den.
void vin_rate(uint32_t code, uint64_t& num, uint64_t& den) {
  // Codes up to 5 select a rate from the table, 4 being 7.5 fps and 5 being 12.5 fps. A larger
  // code is the rate itself: 25 gives 25 fps.
  switch (code) {
    case 0:
    case 3: num = 60000, den = 1001; break;
    case 1: num = 30000, den = 1001; break;
    case 2: num = 20000, den = 1001; break;
    case 4: num = 15, den = 2; break;
    case 5: num = 25, den = 2; break;
    default: num = code ? code : 30, den = 1; break;
  }
}

bool takes_vin(uint32_t op) { return op == kVideoMode || op == kRjpegMode || op == kMjpegMode || op == kFst3aMode; }

}  // namespace

Dsp::Dsp(sim::Machine& m, sim::VicPair& vics, Config cfg)
    : m_(m), vics_(vics), cfg_(cfg), mem_(m.dram()), rng_(cfg.seed), vout_(std::make_unique<Vout>()) {
  register_core_commands();
  vout_->attach(*this);
  // The statistics first: the pictures drawn for a frame use its exposure.
  stats_ = std::make_unique<StatsUnit>(*this);
  add_unit(stats_.get());
  enc_ = std::make_unique<EncUnit>();
  add_unit(enc_.get());
  enc_->attach(*this);
  still_ = std::make_unique<StillUnit>();
  add_unit(still_.get());
  still_->attach(*this);
  dec_ = std::make_unique<DecUnit>();
  add_unit(dec_.get());
  dec_->attach(*this);
  photo_ = std::make_unique<PhotoUnit>();
  add_unit(photo_.get());
  photo_->attach(*this);
  scenes_ = std::make_unique<SceneUnit>();
  add_unit(scenes_.get());
  scenes_->attach(*this);
  osd_ = std::make_unique<OsdBlend>();
  add_unit(osd_.get());
  osd_->attach(*this);
}

Dsp::~Dsp() = default;

void Dsp::map(sim::Bus& bus) {
  struct W {
    uint32_t base, size;
    const char* name;
  };
  static const W ws[] = {
      {SOC_PHYS(SOC_DSP_SYNC_BASE), 0x1000, "dsp-sync"},
      {SOC_PHYS(SOC_DSP_DREG_BASE), 0x1000, "dsp-counters"},
      {SOC_PHYS(SOC_VIN_BASE), SOC_VIN_WINDOW, "dsp-cfg"},
      {kChipA, 0x100, "dsp-chip"},
      {kChipC, 0x100, "dsp-chip2"},
      {kMeCore, kCoreSize, "dsp-me-core"},
      {kCodeCore, kCoreSize, "dsp-code-core"},
      // The rest of the register and memory windows a debug dump reads
      // (their contents are the microcode's: they read 0 here).
      {SOC_PHYS(SOC_DSP_SREG_BASE), 0x1000, "dsp-sreg"},
      {SOC_PHYS(SOC_DSP_DREG_BASE) + 0x1000, 0x1000, "dsp-dreg"},
      {SOC_PHYS(SOC_DSP_SMEM_STATUS) & ~0xfffu, 0x1000, "dsp-smem-status"},
      {SOC_PHYS(SOC_VIN_CFG_BANKS), SOC_VIN_CFG_BANKS_SIZE, "dsp-cfg-banks"},
      {SOC_PHYS(SOC_DSP_ME_REG), SOC_DSP_ME_REG_SIZE, "dsp-me-reg"},
      {SOC_PHYS(SOC_DSP_CODE_REG), SOC_DSP_CODE_REG_SIZE, "dsp-code-reg"},
      {SOC_PHYS(SOC_DSP_CMEM), SOC_DSP_CMEM_SIZE, "dsp-cmem"},
      {SOC_DSP_SMEM_PHYS, SOC_DSP_SMEM_SIZE, "dsp-smem"},
  };
  bool first = true;
  for (const W& w : ws) {
    auto win = std::make_unique<Window>(*this, w.base, w.name, first);
    if (first) win->reset_fn = [this] { power_on(); };
    first = false;
    bus.map(w.base, w.size, win.get());
    // The bus got a bare pointer, so windows_ has to keep the object alive.
    windows_.push_back(std::move(win));
  }
}

sim::Time Dsp::now() const { return m_.now(); }

// now() counts microseconds, so one second adds 90000 ticks. The cast lets the clock wrap at 32
// bits.
uint32_t Dsp::clock90k() const { return uint32_t(cfg_.pts_base + now() * 9 / 100); }
// 12288 ticks per millisecond; the 32-bit value wraps after about 349 seconds.
uint32_t Dsp::tick12m() const { return uint32_t(now() * 12288 / 1000); }

void Dsp::raise_line(unsigned line) {
  if (line >= 64) return;
  cnt_.irq[line]++;
  vics_.pulse(line);
}

const Counters& Dsp::counters() {
  cnt_.bad_addresses = mem_.bad_addresses();
  return cnt_;
}

// The key packs the code into the low bits, the channel into bits 24-29 and the stream into bits
// 30-31: code 1, channel 2, stream 1 gives 0x42000001. The result is null when no block is held,
// and a pointer obtained earlier does not survive hard_reset, which empties last_.
const uint8_t* Dsp::last_block(uint16_t code, unsigned channel, unsigned stream) const {
  const uint32_t key = code | (channel & 0x3fu) << 24 | (stream & 3u) << 30;
  auto it = last_.find(key);
  return it == last_.end() ? nullptr : it->second.data();
}

// ---- power, registers ------------------------------------------------------

void Dsp::power_on() {
  // The machine's clock was reset: every event is gone.
  boundary_ev_ = poll_ev_ = vin_ev_ = 0;
  vout_ev_[0] = vout_ev_[1] = 0;
  core_ctl_[0] = core_ctl_[1] = 0;
  core_start_[0] = core_start_[1] = 0;
  std::memset(sync_, 0, sizeof sync_);
  std::memset(hard_, 0, sizeof hard_);
  hard_pending_ = false;
  // Has to come after the event ids are zeroed, or hard_reset would try to cancel ids that the
  // reset clock no longer knows.
  hard_reset();
}

// Goes back to the unbooted state without touching the core control and start registers or the
// sync and hard words. The cores then boot again through core_control.
void Dsp::hard_reset() {
  auto& clk = m_.clock();
  for (sim::EventId* e : {&boundary_ev_, &poll_ev_, &vin_ev_, &vout_ev_[0], &vout_ev_[1]}) {
    if (*e) clk.cancel(*e);
    *e = 0;
  }
  booted_ = running_ = suspended_ = boundary_settled_ = false;
  st_ = DspState{};
  period_ = 0;
  time_code_ = 0;
  entry_index_ = 0;
  last_seq_ = 0;
  cmd_echo_ = num_cmds_ = 0;
  mc_active_ = mc_fresh_ = false;
  mc_left_ = 0;
  fst3a_once_ = false;
  vin_frames_ = 0;
  vin_sof_ = false;
  vin_frame_no_ = 0;
  vout_frames_[0] = vout_frames_[1] = 0;
  last_.clear();
  log_seq_ = 0;
  pnum_ = pden_ = 0;
  vout_->reset();
  for (Unit* u : units_) u->reset(*this);
}

// Succeeds for each address it is given; one that has no value behind it reads 0.
bool Dsp::reg_read(uint32_t pa, uint32_t& v) {
  v = 0;
  if (pa >= kCodeCore && pa < kCodeCore + kCoreSize) {
    // The core's registers repeat every 256 bytes of its window; word 0 is the control and word 2
    // the start address.
    const unsigned r = (pa & 0xff) / 4;
    v = r == 0 ? core_ctl_[0] : r == 2 ? core_start_[0] : 0;
  } else if (pa >= kMeCore && pa < kMeCore + kCoreSize) {
    const unsigned r = (pa & 0xff) / 4;
    v = r == 0 ? core_ctl_[1] : r == 2 ? core_start_[1] : 0;
  } else if (pa >= kSyncWords && pa < kSyncWords + kSyncWordsSize) {
    v = sync_[(pa - kSyncWords) / 4];
  } else if (pa >= kHard && pa < kHard + kHardSize) {
    v = hard_[(pa - kHard) / 4];
  } else if (pa >= kLines && pa < kLines + kLinesSize) {
    v = raw_line_counter((pa - kLines) / 4);
  } else if (pa == kEisLine0 || pa == kEisLine1) {
    v = vin_line_counter() << 8;
  } else if (pa == kChipOption) {
    v = cfg_.reg_110068_bit4 ? 0x10u : 0;
  }
  return true;
}

bool Dsp::reg_write(uint32_t pa, uint32_t v) {
  const bool code = pa >= kCodeCore && pa < kCodeCore + kCoreSize;
  const bool me = pa >= kMeCore && pa < kMeCore + kCoreSize;
  if (code || me) {
    const unsigned c = code ? 0 : 1;
    switch ((pa & 0xff) / 4) {
      case 0: core_control(c, v); break;
      case 1:
        // A hard reset takes two steps: 0x108 written into the hard window arms it, then bit 0
        // here on core 0 carries it out. Without the first write the bit does nothing.
        if (v & 1u && c == 0 && hard_pending_) {
          hard_pending_ = false;
          hard_reset();
        }
        break;
      case 2: core_start_[c] = v; break;
      default: break;
    }
  } else if (pa >= kSyncWords && pa < kSyncWords + kSyncWordsSize) {
    sync_[(pa - kSyncWords) / 4] = v;
    // Noted just while suspended; resume then starts the result entries again at slot 0.
    if (v == 0x108 && suspended_) reinit_pending_ = true;
  } else if (pa >= kHard && pa < kHard + kHardSize) {
    hard_[(pa - kHard) / 4] = v;
    if (v == 0x108) hard_pending_ = true;
  } else if (pa == kChipA || pa == kChipB || pa == kChipC) {
    // Kept in order of arrival as a record; the write has no other effect here.
    chip_writes_.push_back({pa, v});
  }
  return true;
}

// Drives the cores by the value written: 0xf0 suspends a booted DSP, 0 after 0xf0 resumes it once
// neither core is held at 0xf0, and 0xf boots or resumes. For 0xf the order matters: core 0 must
// hold it already when core 1 gets it, the reverse order starts nothing.
void Dsp::core_control(unsigned c, uint32_t v) {
  const uint32_t was = core_ctl_[c];
  core_ctl_[c] = v;
  if (v == 0xf0) {
    if (booted_ && !suspended_) {
      suspended_ = true;
      stop_events();
    }
    return;
  }
  if (v == 0 && was == 0xf0) {
    // Resume: periods go on where they were.
    if (booted_ && suspended_ && core_ctl_[0] != 0xf0 && core_ctl_[1] != 0xf0) resume();
    return;
  }
  if (v == 0xf && c == 1 && core_ctl_[0] == 0xf) {
    if (!booted_)
      try_boot();
    else if (suspended_)
      resume();
  }
}

void Dsp::stop_events() {
  // A suspend can fall between the two passes of boundary; clearing the flag makes the first
  // boundary after the resume settle again.
  boundary_settled_ = false;
  auto& clk = m_.clock();
  for (sim::EventId* e : {&boundary_ev_, &poll_ev_, &vin_ev_, &vout_ev_[0], &vout_ev_[1]}) {
    if (*e) clk.cancel(*e);
    *e = 0;
  }
}

void Dsp::resume() {
  suspended_ = false;
  if (reinit_pending_) {
    reinit_pending_ = false;
    entry_index_ = 0;
    last_seq_ = 0;
  }
  // A zero length never matches a real one, so next_boundary takes a new origin at the present
  // time. Periods that would have ended during the suspension are not made up.
  pnum_ = pden_ = 0;
  period_start_ = now();
  next_boundary();
  schedule_poll();
  for (unsigned ch = 0; ch < 2; ++ch) schedule_vout(ch);
}

// ---- boot --------------------------------------------------------------------

void Dsp::try_boot() {
  const uint32_t main = mem_.dsp_addr(core_start_[0]);
  const uint32_t me = mem_.dsp_addr(core_start_[1]);
  char mk[8] = {}, mm[8] = {};
  // Each image must begin with its 8-byte marker; the word behind the main image's marker is its
  // size.
  const bool main_ok = mem_.read(main, mk, 8) && std::memcmp(mk, kMainMarker, 8) == 0;
  const bool me_ok = mem_.read(me, mm, 8) && std::memcmp(mm, kMeMarker, 8) == 0;
  if (!main_ok || !me_ok) {
    ++cnt_.boot_refused;
    return;  // the cores run garbage: nothing is ever heard of them
  }
  main_image_ = main;
  main_size_ = mem_.rd32(main + 8);
  // An image that would run out of DSP memory counts as having no size, so no pointer to it is
  // taken for the text search below.
  if (!mem_.valid(main, main_size_)) main_size_ = 0;
  const uint8_t* img = main_size_ ? mem_.ptr(main, main_size_) : nullptr;
  for (unsigned t = 0; t < kLogTextCount; ++t) log_text_off_[t] = find_log_text(img, main_size_, LogText(t));
  // Chip identity into the caller's block (cached address at 0x40).
  const uint32_t id = init_word(0x40);
  mem_.wr32(id, cfg_.efuse_high);
  mem_.wr32(id + 4, cfg_.efuse_low);
  mem_.wr32(id + 8, cfg_.chip_id);
  booted_ = true;
  running_ = true;
  // Just the value 1 boots into decode mode; any other value means encode.
  const Mode mode = init_word(0x20) == 1 ? Mode::Decode : Mode::Encode;
  enter_mode(mode, false);
  dsp_log(kLogBoot, uint32_t(mode), cfg_.chip_id);
  // Must follow enter_mode, which clears boot_no_idle_; set earlier, a fault injected before the
  // boot would be lost.
  if (fault_armed_now(Fault::BootNoIdle)) boot_no_idle_ = true;
  period_start_ = now();
  pnum_ = pden_ = 0;
  next_boundary();
  schedule_poll();
}

// Starts a mode with a fresh DspState in which the debug levels alone survive. Used by the boot
// and by the end of a mode change; the latter also writes a log record.
void Dsp::enter_mode(Mode m, bool from_change) {
  const uint8_t dbg[6] = {st_.debug_level[0], st_.debug_level[1], st_.debug_level[2],
                          st_.debug_level[3], st_.debug_level[4], st_.debug_level[5]};
  st_ = DspState{};
  std::memcpy(st_.debug_level, dbg, sizeof dbg);
  st_.mode = m;
  fst3a_once_ = false;
  last_seq_ = 0;
  entry_index_ = 0;
  boot_no_idle_ = false;
  if (from_change) dsp_log(kLogModeReady, uint32_t(m));
  // Runs on the fresh state and before the units are told, so they find the state as the default
  // commands left it.
  run_default_queue();
  for (Unit* u : units_) u->on_mode_entered(*this, m);
}

// ---- period engine -------------------------------------------------------------

void Dsp::period_length(uint64_t& num, uint64_t& den) const {
  // The length is a fraction num / den in microseconds, which keeps rates such as 59.94 fps exact.
  // In decode mode VOUT sets the pace.
  if (st_.mode == Mode::Decode) {
    vout_->frame_period(num, den);
    return;
  }
  if (st_.op_mode == kTimerMode) {
    // Scaler values 0 to 3 give 33, 16, 8 and 4 ms.
    num = uint64_t(33u >> (st_.timer_scaler & 3u)) * 1000u;
    den = 1;
  } else if (takes_vin(st_.op_mode)) {
    uint64_t n, d;
    vin_rate(st_.vin_code, n, d);
    // A period spans vdsp_int_factor VIN frames, 0 counting as 1. At VIN code 0 and factor 2 that
    // is 2 * 1000000 * 1001 / 60000, about 33367 us.
    num = uint64_t(st_.vdsp_int_factor ? st_.vdsp_int_factor : 1) * 1000000u * d;
    den = n;
  } else {
    num = 1001000;
    den = 30;
  }
}

void Dsp::next_boundary() {
  uint64_t num, den;
  period_length(num, den);
  // While the length stays the same, boundaries are computed from one origin, so rounding does not
  // add up: at 1001000 / 30 they fall at 33366, 66733 and 100100 us. A changed length starts a new
  // origin at the current period's start.
  if (num != pnum_ || den != pden_) {
    pnum_ = num;
    pden_ = den;
    porigin_ = period_start_;
    pn_ = 0;
  }
  ++pn_;
  sim::Time at = porigin_ + pn_ * pnum_ / pden_;
  if (const int64_t s = short_period_us_) {
    short_period_us_ = 0;
    at = period_start_ + sim::Time(s);
    pnum_ = pden_ = 0;  // re-base after the short one
  }
  if (fault_active(Fault::Jitter)) {
    // Jitter moves this boundary alone, as the next is computed from porigin_ again. The draw
    // comes from the seeded rng_, and a boundary pushed to the present or the past is put 1 us
    // ahead.
    const int64_t j = fault_arg(Fault::Jitter);
    std::uniform_int_distribution<int64_t> d(-j, j);
    const int64_t off = j > 0 ? d(rng_) : 0;
    at = sim::Time(int64_t(at) + off);
    if (at <= now()) at = now() + 1;
  }
  schedule_boundary(at);
  if (st_.mode == Mode::Encode && takes_vin(st_.op_mode)) {
    // VIN frames of the coming period: start of frame at its start and
    // every VIN period, end of active lines 90 % into each frame.
    const unsigned k = st_.vdsp_int_factor ? st_.vdsp_int_factor : 1;
    const sim::Time len = at - period_start_;
    for (unsigned i = 0; i < k; ++i) {
      // With len 33366 and k 2 the frames start at 0 and 16683 us, and their active lines end at
      // 15014 and 31697 us.
      const sim::Time f0 = period_start_ + len * i / k;
      const sim::Time f1 = period_start_ + (len * i + len * 9 / 10) / k;
      // No id is kept for the VIN events, so stop_events cannot cancel them; they test the running
      // and suspended flags when they fire instead.
      m_.clock().schedule_at(
          f0,
          [this] {
            if (running_ && !suspended_) {
              vin_sof_ = true;
              raise_line(kLineSof);
            }
          },
          sim::EventKind::Work, "dsp-vin-sof");
      m_.clock().schedule_at(
          f1, [this] { vin_frame(); }, sim::EventKind::Work, "dsp-vin-eoa");
    }
  }
}

void Dsp::schedule_boundary(sim::Time at) {
  auto& clk = m_.clock();
  if (boundary_ev_) clk.cancel(boundary_ev_);
  boundary_ev_ = clk.schedule_at(
      at,
      [this] {
        // The id is spent once the event fires. Zeroing it first lets boundary schedule its
        // successor without cancelling a dead id.
        boundary_ev_ = 0;
        boundary();
      },
      sim::EventKind::Work, "dsp-period");
}

// Moves the pending boundary to t, or to the present if t has passed. With no boundary pending it
// does nothing.
void Dsp::end_period_at(sim::Time t) {
  if (!running_ || suspended_ || !boundary_ev_) return;
  if (t < now()) t = now();
  boundary_settled_ = false;
  schedule_boundary(t);
  pnum_ = pden_ = 0;  // the next period starts a new spacing
}

void Dsp::schedule_poll() {
  auto& clk = m_.clock();
  if (poll_ev_) clk.cancel(poll_ev_);
  poll_ev_ = clk.schedule_in(
      sim::kMs,
      [this] {
        poll_ev_ = 0;
        poll();
      },
      sim::EventKind::Background, "dsp-intake");
}

void Dsp::poll() {
  if (!running_ || suspended_) return;
  check_faults_time();
  // Just the intake is held back here; the poll goes on rescheduling itself, so commands are taken
  // again after a mode change without a restart.
  if (!fault_active(Fault::Hang) && !mc_active_) take_commands();
  schedule_poll();
}

void Dsp::vin_frame() {
  if (!running_ || suspended_ || fault_active(Fault::Hang)) return;
  // vin_frames_ counts within a period and is zeroed at its boundary, while vin_frame_no_ runs on
  // until a hard reset.
  ++vin_frames_;
  ++vin_frame_no_;
  raise_line(kLineEoa);
  for (Unit* u : units_) u->on_vin_frame(*this, vin_frame_no_, now());
}

void Dsp::schedule_vout(unsigned ch) {
  // A channel has at most one frame event pending; a call while one is waiting changes nothing.
  if (ch > 1 || !vout_->mixer_set(ch) || vout_ev_[ch]) return;
  uint64_t num, den;
  vout_->channel_frame_period(ch, num, den);
  // Frame times come from the count since vout_origin_, not from the previous frame, so fractions
  // of a microsecond do not pile up.
  ++vout_frames_[ch];
  const sim::Time at = vout_origin_[ch] + vout_frames_[ch] * num / den;
  vout_ev_[ch] = m_.clock().schedule_at(
      at,
      [this, ch] {
        vout_ev_[ch] = 0;
        vout_frame(ch);
      },
      sim::EventKind::Work, ch ? "dsp-vout1" : "dsp-vout0");
}

void Dsp::vout_started(unsigned ch) {
  if (ch > 1) return;
  // The old event belongs to the former timing, and left in place it would make schedule_vout
  // return early.
  if (vout_ev_[ch]) m_.clock().cancel(vout_ev_[ch]);
  vout_ev_[ch] = 0;
  vout_origin_[ch] = now();
  vout_frames_[ch] = 0;
  if (running_ && !suspended_) schedule_vout(ch);
}

void Dsp::vout_frame(unsigned ch) {
  if (!running_ || suspended_) return;
  // The fault's argument names the channel to silence. Just its interrupt is dropped: frames are
  // still scheduled, so the timing is unchanged when the fault ends.
  const bool silent = fault_active(Fault::VoutSilence) && fault_arg(Fault::VoutSilence) == int64_t(ch);
  if (!fault_active(Fault::Hang) && !silent) raise_line(ch == 0 ? kLineVout0 : kLineVout1);
  schedule_vout(ch);
}

void Dsp::write_vdsp_info(bool frames, bool word1, bool sof) {
  const uint32_t vi = mem_.dsp_addr(init_word(0x34));
  mem_.wr32(vi, frames ? 1u : 0u);
  mem_.wr32(vi + 4, word1 ? 1u : 0u);
  mem_.wr32(vi + 8, sof ? 1u : 0u);
}

void Dsp::boundary() {
  // Each real boundary takes two passes: the first only reschedules itself, the second does the
  // work. The second applies commands and runs the units, then writes the entry and the info
  // block, and raises the interrupt last so that its handler finds both in memory.
  if (!running_ || suspended_) return;
  // Whatever else happens at this instant comes first, the firmware's
  // commit from its 1 ms handler included (the CPU runs after the instant's
  // device events): the boundary samples the instant's end, 1 us later.
  if (!boundary_settled_) {
    boundary_settled_ = true;
    schedule_boundary(now() + 1);
    return;
  }
  boundary_settled_ = false;
  check_faults_time();
  if (fault_active(Fault::Hang)) {
    // The cores stopped: nothing more, not even the period's interrupt.
    period_start_ = now();
    return;
  }
  ++period_;
  // Checked after period_ is counted, so a fault set for period n strikes at the boundary that
  // ends period n.
  check_faults_period();
  if (fault_active(Fault::Hang)) {
    period_start_ = now();
    return;
  }
  ++cnt_.periods;
  Period p{period_, period_start_, now(), st_.mode, vin_frames_, vin_sof_};
  bool entry = true;
  if (mc_active_ && !mc_fresh_) {
    // Periods of a mode change pass without an entry, though their interrupt still comes. With
    // mc_left_ at 2, the period that took the command ends with an entry, the next two have none,
    // and the third enters the new mode and writes its first entry. The stall fault keeps this
    // waiting after the count has run out.
    if (mc_left_ > 0 || fault_active(Fault::ModeChangeStall)) {
      if (mc_left_ > 0) --mc_left_;
      entry = false;
    } else {
      // The new mode starts: entry 0 carries its number.
      mc_active_ = false;
      enter_mode(mc_target_, true);
      p.mode = st_.mode;
      mode_entry_ = true;
    }
  } else {
    // An ordinary period (also the one that took a mode change: it ends
    // with its entry, activity already stopped).
    if (!mc_active_) take_commands();
    // Tested again because the commands just taken may have begun a mode change, and the units
    // must not run then.
    if (!mc_active_)
      for (Unit* u : units_) u->on_period(*this, p);
    mc_fresh_ = false;
  }
  if (entry) write_entry(p);
  // This mode lasts for one entry when fst3a_once_ is set. The drop comes after write_entry, so
  // the entry still reports the mode that ran.
  if (st_.op_mode == kFst3aMode && fst3a_once_) {
    fst3a_once_ = false;
    st_.op_mode = kStopVEnc;
  }
  write_vdsp_info(p.vin_frames != 0, true, p.sof);
  vin_frames_ = 0;
  vin_sof_ = false;
  raise_line(kLineVdsp);
  if (fault_active(Fault::SpuriousIrq)) {
    // An interrupt without a period half-way through the next one.
    m_.clock().schedule_in(
        1000,
        [this] {
          if (!running_ || suspended_) return;
          write_vdsp_info(false, false, false);
          raise_line(kLineVdsp);
        },
        sim::EventKind::Work, "dsp-spurious");
  }
  period_start_ = now() - 1;  // the nominal boundary (sampled 1 us late)
  next_boundary();
}

void Dsp::write_entry(const Period& p) {
  uint8_t e[kEntrySize] = {};
  // A frozen DSP reports the state copied when the fault began, while the time code, the command
  // echo and the mode word go on from live values.
  const DspState& s = fault_active(Fault::Frozen) ? frozen_ : st_;
  // A pending skip of 3 makes the time code advance by 4, once.
  time_code_ += 1 + uint32_t(pending_tc_skip_);
  pending_tc_skip_ = 0;
  // Bit 31 is clear just in the first entry of a mode, which is how the reader can tell a finished
  // mode change from an ordinary period.
  put_le32(e + 0x00, mode_entry_ ? uint32_t(st_.mode) : 0x80000000u | uint32_t(st_.mode));
  put_le32(e + 0x04, time_code_);
  put_le32(e + 0x08, cmd_echo_);
  put_le32(e + 0x0c, num_cmds_);
  if (st_.mode == Mode::Encode) {
    put_le32(e + 0x74, s.op_mode);
    put_le16(e + 0x78, uint16_t(boot_no_idle_ ? 0xffffu : s.enc_state));
    put_le16(e + 0x7a, uint16_t(s.capture_state));
    put_le32(e + 0x80, fault_active(Fault::ErrorCode) ? uint32_t(fault_arg(Fault::ErrorCode)) : s.error_code);
    put_le32(e + 0x84, s.fade_gain);
    put_le32(e + 0x9c, clock90k());
    put_le32(e + 0xa4, tick12m());
    put_le32(e + 0xe0, cfg_.margins & 0x001ffffcu);
  } else {
    put_le32(e + 0x10, tick12m());
    // The decoder state fills the low byte and the picture count the bits above it.
    put_le32(e + 0x2c, (s.dec_state & 0xffu) | s.decoded_pics << 8);
    put_le32(e + 0x38, s.decoded_pics);
    put_le32(e + 0x40, 0xffffffffu);
    put_le32(e + 0x50, 0xffffffffu);
    put_le16(e + 0x8c, 0xffff);
    put_le16(e + 0x8e, 0xffff);
  }
  // The units come after the core's own words, so they can add to the entry or replace what is in
  // it.
  for (Unit* u : units_) u->on_message(*this, p, e);
  const uint32_t rq = mem_.dsp_addr(init_word(0x0c));
  // The ring's size is given in bytes: 2048 makes 8 entries. A count of 0 or above 64 falls back
  // to 8, which also keeps the modulo below from dividing by zero.
  uint32_t entries = init_word(0x10) / kEntrySize;
  if (entries == 0 || entries > 64) entries = 8;
  if (mode_entry_) entry_index_ = 0;
  mem_.write(rq + entry_index_ * kEntrySize, e, kEntrySize);
  entry_index_ = (entry_index_ + 1) % entries;
  mode_entry_ = false;
  // The count covers the commands since the previous entry, so it restarts once this one is
  // written.
  num_cmds_ = 0;
  ++cnt_.messages;
}

uint32_t Dsp::raw_line_counter(unsigned ch) const {
  // Raw readout line of a channel (stills): the units keep it.
  return ch < 8 ? raw_lines_[ch] << 14 : 0;
}

uint32_t Dsp::vin_line_counter() const {
  if (!running_ || !takes_vin(st_.op_mode)) return 0;
  // Before a period length is known, 33366 us stands in for it.
  const sim::Time len = pnum_ && pden_ ? pnum_ / pden_ : 33366;
  const sim::Time k = st_.vdsp_int_factor ? st_.vdsp_int_factor : 1;
  const sim::Time frame = len / k ? len / k : 1;
  return uint32_t(((now() - period_start_) % frame) * 1125 / frame) & 0x7ffffu;
}

// ---- DSP log -------------------------------------------------------------------

void Dsp::dsp_log(LogText t, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4) {
  // A text with offset 0 has no address to report, so its record is dropped before it uses up a
  // sequence number.
  if (t >= kLogTextCount || !log_text_off_[t]) return;
  ++log_seq_;
  uint8_t r[32] = {};
  put_le32(r + 0, log_seq_);
  put_le32(r + 8, kLogOrigin + log_text_off_[t]);
  const uint32_t a[5] = {a0, a1, a2, a3, a4};
  for (unsigned i = 0; i < 5; ++i) put_le32(r + 12 + 4 * i, a[i]);
  // Sequence numbers start at 1, so record 1 goes to slot 0 and record 4097 overwrites it.
  mem_.write(kLogBase + ((log_seq_ - 1) % kLogRecords) * 32, r, 32);
}

// ---- faults --------------------------------------------------------------------

void Dsp::inject(Fault f, Trigger when, int64_t arg, uint64_t periods) {
  // Each fault has one slot: injecting it again discards the earlier trigger, its command count
  // and its active state.
  FaultSlot& s = faults_[size_t(f)];
  s = FaultSlot{};
  s.armed = true;
  s.when = when;
  s.arg = arg;
  s.periods = periods;
  if (when.kind == Trigger::Now) activate(f);
  // The time may already have passed, in which case the fault starts here and not at the next
  // poll.
  if (when.kind == Trigger::AtTime) check_faults_time();
}

void Dsp::clear_fault(Fault f) {
  faults_[size_t(f)] = FaultSlot{};
  // boot_no_idle_ is a separate flag that write_entry reads, so freeing the slot alone would leave
  // it set.
  if (f == Fault::BootNoIdle) boot_no_idle_ = false;
}

bool Dsp::fault_active(Fault f) const { return faults_[size_t(f)].active; }
int64_t Dsp::fault_arg(Fault f) const { return faults_[size_t(f)].arg; }

bool Dsp::fault_armed_now(Fault f) const {
  const FaultSlot& s = faults_[size_t(f)];
  return s.active || (s.armed && s.when.kind == Trigger::Now);
}

void Dsp::activate(Fault f) {
  FaultSlot& s = faults_[size_t(f)];
  s.armed = false;
  s.active = true;
  // With 3 periods and a start at period 10 the fault still holds at the boundary of period 13 and
  // ends at that of 14. A count of 0 sets no end.
  s.until = s.periods ? period_ + s.periods : 0;
  switch (f) {
    case Fault::Frozen: frozen_ = st_; break;
    case Fault::BootNoIdle:
      if (booted_) boot_no_idle_ = true;
      break;
    case Fault::TimeCodeSkip:
      // A one-shot fault: its value is handed to the next entry and the slot goes inactive at
      // once. ShortPeriod works the same way through next_boundary.
      pending_tc_skip_ = s.arg;
      s.active = false;
      break;
    case Fault::ShortPeriod:
      short_period_us_ = s.arg > 0 ? s.arg : 5000;
      s.active = false;
      break;
    case Fault::Hang:
      // Resumes only by a hard reset of the cores.
      break;
    default: break;
  }
}

void Dsp::check_faults_time() {
  for (size_t i = 0; i < faults_.size(); ++i) {
    FaultSlot& s = faults_[i];
    // activate disarms the slot, so a passed time triggers once and not at each later check.
    if (s.armed && s.when.kind == Trigger::AtTime && now() >= s.when.value) activate(Fault(i));
  }
}

void Dsp::check_faults_period() {
  for (size_t i = 0; i < faults_.size(); ++i) {
    FaultSlot& s = faults_[i];
    if (s.armed && s.when.kind == Trigger::AtPeriod && period_ >= s.when.value) activate(Fault(i));
    if (s.active && s.until && period_ > s.until) {
      s.active = false;
      if (Fault(i) == Fault::BootNoIdle) boot_no_idle_ = false;
    }
  }
}

void Dsp::check_fault_command(uint16_t code) {
  for (size_t i = 0; i < faults_.size(); ++i) {
    FaultSlot& s = faults_[i];
    // Just commands with the wanted code are counted: a value of 2 triggers at the second one, and
    // 0 or 1 at the first.
    if (s.armed && s.when.kind == Trigger::AtCommand && s.when.code == code && ++s.seen >= s.when.value)
      activate(Fault(i));
  }
}

// ---- VOUT host API -------------------------------------------------------------

Dsp::Picture Dsp::vout_compose(unsigned ch) { return vout_->compose(*this, ch); }

bool Dsp::write_png(unsigned ch, const std::string& path) {
  Picture p = vout_compose(ch);
  // A channel without a picture composes to zero size, and no file is written for it.
  if (p.width == 0 || p.height == 0) return false;
  return write_png_rgb(path, p.width, p.height, p.rgb.data());
}

}  // namespace dsp
