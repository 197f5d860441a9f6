// The flash timing library (see rec_flash.h).
#include "src/mw/recorder/photo/rec_flash.h"

#include <cstring>

#include "kernel.h"
#include "src/base/printk.h"
#include "src/drivers/gpio.h"
#include "src/drivers/ssg.h"
#include "src/drivers/stepper.h"
#include "src/drivers/hal_call.h"
#include "src/base/byteorder.h"
#include "src/devices/sensor.h"
#include "src/img/aaa/ae_program.h"
#include "src/img/manager/img_algo.h"
#include "src/img/manager/img_mode.h"
#include "src/img/manager/img_store.h"
#include "src/mwcore/mw_registry.h"

namespace {

constexpr uint32_t kSsgChannel = 1;
// Tried in ascending order, so a flash time gets the smallest divider whose pattern still fits in
// 64 steps, which gives the finest time resolution.
constexpr uint16_t kDividers[13] = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4095};
constexpr uint32_t kSlackMs = 20;         // a timer wait's allowance beyond its own time
// Catches a timer that isn't running without waiting for the whole time allowance.
constexpr uint32_t kStallReads = 200000;  // reads of an unmoving counter before giving up

// All zero is a valid start state: ticks_per_us 0 means the clock ratio is not yet worked out,
// pwm.freq 0 means no pattern is set up, and timing_set false means the timing defaults are still
// to be filled in. flash_reset relies on this.
struct flash_state {
  flash_cfg cfg;
  double ticks_per_us;
  flash_pwm_rec pwm;
  uint32_t timer_us;
  uint32_t timer_ticks;
  uint8_t led_on;
  preflash_result preflash;
  preflash_work pf;
  flash_cfg pf_cfg;  // the configuration copied when a sequence starts
  uint8_t timing[16];
  bool timing_set;
};
flash_state g;

uint32_t now_ms() {
  SYSTIM t{};
  get_tim(&t);
  return t.ltime;
}

// The ratio is worked out from the APB bus clock at first use and then kept until flash_reset
// clears it, so a later change of the bus clock is not followed. A clock reading of 0 gives 1 tick
// per microsecond, which keeps the divisions by this value valid.
double ticks_per_us() {
  if (g.ticks_per_us <= 0.0) {
    const uint32_t hz = get_apb_bus_freq_hz();
    g.ticks_per_us = hz != 0 ? static_cast<double>(hz) / 1000000.0 : 1.0;
  }
  return g.ticks_per_us;
}

uint32_t count() {
  uint32_t c = 0;
  ssg_get_timing(kSsgChannel, &c);
  return c;
}

// Each group of 32 entries halves the clock divider, and within a group each entry has one strobe
// bit less: 63 - j ones in 64 - j steps, so the pattern ends on a low step. Entry 0 is 63 ones at
// divider 512, entry 31 is 32 ones at 512, and entry 32 is 63 ones at 256, just below entry 31 in
// time.
flash_pwm_entry entry_of(uint32_t e) {
  const uint32_t grp = e / 32, j = e % 32;
  flash_pwm_entry r{};
  r.divider = static_cast<uint16_t>(512u >> grp);
  r.high = 0xffffffffu;
  // At j = 31 the shift would be by 32, which is undefined for a 32-bit value, so that case is set
  // to 0 directly.
  r.low = j + 1 >= 32 ? 0u : 0xffffffffu << (j + 1);
  r.steps = static_cast<uint16_t>(64 - j);
  // The added step is a zero bit, so the strobe time of these entries is unchanged.
  if (j == 31 && (grp == 2 || grp == 4 || grp == 5 || grp == 6 || grp == 7)) r.steps = 34;
  return r;
}

// The strobe's time of a PWM pattern: its leading one bits within its
// steps, each step two periods of the divided PWM clock.
uint32_t high_steps(uint32_t high, uint32_t low, uint32_t steps) {
  const uint64_t bits = uint64_t{high} << 32 | low;
  uint32_t n = 0;
  while (n < steps && n < 64 && ((bits >> (63 - n)) & 1u) != 0) ++n;
  return n;
}

// The pre-flash table: 64 for indexes 0-65, then rising to 240 at 255.
uint32_t preflash_entry(uint32_t i) {
  if (i <= 65) return 64;
  // Integer interpolation that rounds down: index 160 gives 64 + 95 * 176 / 190 = 152.
  return 64 + (i - 65) * (240 - 64) / (255 - 65);
}

// The PWM record set up on the pattern generator: the strobe's pattern on
// its pin, the mode bytes as the channel configuration's first five bytes
// (the pin holds its last bit, low, after the pattern). It runs when the
// strobe fires.
void pwm_start(const flash_pwm_entry& x) {
  // A frequency other than 0 also tells flash_fire_main that a pattern is set up.
  g.pwm.freq = FLASH_PWM_HZ / x.divider;
  g.pwm.high = x.high;
  g.pwm.low = x.low;
  g.pwm.steps = x.steps;
  static const uint8_t kMode[5] = {0, 1, 0, 0, 0};
  std::memcpy(g.pwm.mode, kMode, sizeof kMode);
  STEPPER_PATTERN pat{};
  pat.bit_length = 32;
  pat.pins[FLASH_PWM_PIN][0] = x.high;
  pat.pins[FLASH_PWM_PIN][1] = x.low;
  const STEPPER_CONFIG cfg{g.pwm.mode[0], g.pwm.mode[1], g.pwm.mode[2], g.pwm.mode[3], g.pwm.mode[4], 0, g.pwm.freq};
  if (stepper_config_div(FLASH_PWM_CHANNEL, &pat, &cfg, x.divider) != 0) printk("flash: the PWM pattern is refused");
}

// Waits until the counter is at or below target; a counter that reloads
// first (target below zero) is let run to 0 first. 0 or -1.
int wait_until(uint32_t target, bool through_zero, uint32_t allow_ms) {
  const uint32_t t0 = now_ms();
  uint32_t last = count(), same = 0;
  bool wrapped = !through_zero;
  for (;;) {
    const uint32_t c = count();
    // The counter runs down, so a reading above the last one means it has reloaded, even if the
    // zero itself fell between two reads.
    if (!wrapped && (c > last || c == 0)) {
      wrapped = true;  // it reached 0 (and reloaded)
      // With target 0 the wait must end here, because after the reload the counter reads above 0
      // again.
      if (target == 0) return 0;
    }
    if (wrapped && c <= target) return 0;
    same = c == last ? same + 1 : 0;
    last = c;
    // The unsigned difference stays right when the millisecond clock wraps round.
    if (same >= kStallReads || now_ms() - t0 > allow_ms) return -1;
  }
}

}  // namespace

int flash_set_ssg_timer(uint32_t us) {
  const uint32_t ticks = static_cast<uint32_t>(us * ticks_per_us());
  // The microseconds set the time allowance in flash_wait_ssg_timer; the ticks are loaded again
  // when the strobe fires and serve as the reload value in flash_delay_us.
  g.timer_us = us;
  g.timer_ticks = ticks;
  // The counter runs down from the flash time and reloads it, so the
  // strobe's wait ends at its first zero.
  ssg_set_timing(kSsgChannel, ticks, ticks);
  return 0;
}

int flash_wait_ssg_timer() {
  const uint32_t allow = g.timer_us / 1000 + kSlackMs;
  // Zero is reached when the counter reloads (it then reads above where it was).
  return wait_until(0, true, allow);
}

int flash_delay_us(uint32_t us) {
  if (us == 0) return 0;
  const uint32_t n = static_cast<uint32_t>(us * ticks_per_us());
  const uint32_t now = count();
  // Enough counts are left before zero, so the wait is a plain run down: from 900, a delay of 500
  // ticks ends at 400.
  if (now >= n) return wait_until(now - n, false, us / 1000 + kSlackMs);
  const uint32_t reload = g.timer_ticks != 0 ? g.timer_ticks : now;
  const uint32_t rest = n - now;
  // The delay runs past the reload, and what is left is taken off the reload value. With reload
  // 1000, now 300 and n 500, 200 ticks remain after zero, so the wait ends when the reloaded
  // counter is at 800.
  return wait_until(reload > rest ? reload - rest : 0, true, us / 1000 + kSlackMs);
}

// In drive mode 1 this returns as soon as the pattern generator is started, and the strobe goes on
// by itself. Otherwise it blocks for the whole strobe time while it polls the timer.
int flash_fire_main() {
  if (g.cfg.type == 1) {
    printk("--- This API does not support LED_FLASH ---");
    return 0;
  }
  if (g.cfg.drive_mode == 1) {
    if (g.pwm.freq == 0) return 0;  // no pattern set up
    gpio_config(FLASH_GPIO, GPIO_MODE_HW);
    stepper_set(FLASH_PWM_CHANNEL, g.pwm.steps);
    stepper_enable(FLASH_PWM_CHANNEL);
    return 0;
  }
  gpio_config(FLASH_GPIO, GPIO_MODE_OUTPUT);
  gpio_set(FLASH_GPIO);
  // The timer is borrowed to time the strobe, so its interrupt line is masked until the timer is
  // disabled again.
  dis_int(SSG_LINE);
  ssg_set_timing(kSsgChannel, g.timer_ticks, g.timer_ticks);
  ssg_enable(kSsgChannel);
  const int r = flash_wait_ssg_timer();
  // Done whatever the wait returned, so a timer that stalls cannot leave the strobe on.
  gpio_clr(FLASH_GPIO);
  ssg_disable(kSsgChannel);
  ena_int(SSG_LINE);
  if (r != 0) printk("flash: the sensor-sync timer did not run down, the strobe is off");
  return r;
}

// The drive_mode argument picks the delay, while flash_fire_main goes by the drive mode in the
// configuration. A delay that fails returns its error and the strobe is not fired.
int rec_flash_fire(uint32_t drive_mode, uint32_t delay_ticks, uint32_t sensor_value, uint32_t flash_ticks) {
  // Drive mode 2: the sensor's strobe output fires it (the trigger
  // interrupt switches that output).
  if (drive_mode > 1) return 0;
  const double tpu = ticks_per_us();
  int r = 0;
  if (drive_mode == 0 || drive_mode == 1) {
    const uint32_t ticks = drive_mode == 0 && sensor_value != 0 ? flash_ticks : delay_ticks;
    // The ticks go to flash_delay_us as whole microseconds, so a part of a microsecond is dropped:
    // at 50 ticks per microsecond, 5020 ticks become 100 us.
    r = flash_delay_us(static_cast<uint32_t>(ticks / tpu));
  }
  if (r != 0) return r;
  return flash_fire_main();
}

// In drive mode 1 this returns the divided PWM clock in Hz, or -1 when no divider fits; in the
// other modes it sets the timer and returns 0.
int flash_set_main_time_us(uint32_t us) {
  if (g.cfg.drive_mode != 1) {
    flash_set_ssg_timer(us);
    return 0;
  }
  for (uint16_t d : kDividers) {
    // Steps of 82 ns times the divider, rounded to the nearest by adding half a step. For 100 us,
    // divider 16 needs 76 steps, which is too many, and divider 32 needs 38, so 38 one bits are
    // used. A time of 0 gives 0 steps at every divider and ends in -1.
    const uint32_t q = static_cast<uint32_t>((uint64_t{us} * 1000 + 41u * d) / (82u * d));
    if (q >= 1 && q <= 64) {
      flash_pwm_entry x{};
      x.divider = d;
      const uint32_t pattern = 64 - q;  // 64 - k one bits from the top
      const uint64_t bits = pattern == 0 ? ~0ull : ~0ull << pattern;
      x.high = static_cast<uint32_t>(bits >> 32);
      x.low = static_cast<uint32_t>(bits);
      x.steps = 64;
      pwm_start(x);
      return static_cast<int>(FLASH_PWM_HZ / d);
    }
  }
  printk("---- Can not reach target main flash time ---");
  return -1;
}

namespace {
// A main index is a PWM entry as it stands, while a pre-flash index first goes through
// preflash_entry. In the timer modes both index the same time table. A refused index leaves the
// stored configuration as it was.
int set_index(uint32_t i, bool main) {
  if (g.cfg.drive_mode == 1) {
    const uint32_t e = main ? i : (i <= 255 ? preflash_entry(i) : 256);
    if (i > 255 || e > 255) return -1;
    pwm_start(entry_of(e));
  } else {
    if (i >= FLASH_TIMER_ENTRIES) return -1;
    flash_set_ssg_timer(flash_timer_time_us(i));
  }
  (main ? g.cfg.main_index : g.cfg.preflash_index) = static_cast<uint16_t>(i);
  return 0;
}
}  // namespace

int flash_set_preflash_index(uint32_t index) { return set_index(index, false); }
int flash_set_main_index(uint32_t index) { return set_index(index, true); }

int flash_set_param(uint32_t value) {
  g.cfg.setting = static_cast<uint16_t>(value);
  return 0;
}

int flash_get_cfg(flash_cfg* out) {
  if (out != nullptr) *out = g.cfg;
  return 0;
}

// The time comes from the PWM table whatever the drive mode is. Index 0 maps to entry 64, 63 ones
// at divider 128, which is 6720 tenths or 672 us.
uint32_t flash_preflash_time_us(uint32_t index) {
  return index > 255 ? 0 : flash_pwm_duration(preflash_entry(index)) / 10;
}

int flash_get_drive_mode() { return g.cfg.drive_mode; }

// 0 times the strobe pin with the timer, 1 plays a PWM pattern, and with 2 rec_flash_fire leaves
// the firing to the sensor.
int flash_set_drive_mode(uint32_t mode) {
  if (mode > 2) return -1;
  g.cfg.drive_mode = static_cast<uint16_t>(mode);
  return 0;
}

uint32_t flash_ssg_count() { return count(); }
double flash_ticks_per_us() { return ticks_per_us(); }

int flash_set_type(uint32_t type) {
  g.cfg.type = static_cast<uint8_t>(type);
  return 0;
}

int flash_get_type(uint8_t* out) {
  if (out != nullptr) *out = g.cfg.type;
  return 0;
}

int flash_led_set(uint32_t on) {
  g.led_on = on != 0 ? 1 : 0;
  return 0;
}

int flash_pwm_init() {
  // With the frequency at 0, a flash_fire_main in drive mode 1 does nothing until a pattern is set
  // up again.
  std::memset(&g.pwm, 0, sizeof g.pwm);
  return 0;
}

int flash_charge_hook(uint32_t) { return -1; }

uint32_t flash_timer_time_us(uint32_t index) {
  if (index >= FLASH_TIMER_ENTRIES) return 0;
  // 2000 x 2^(-i/8), rounded up: halves every 8 steps, the eighth roots of
  // 1/2 between (in 1/2^20).
  static const uint32_t kRoot[8] = {1048576, 961548, 881743, 808566, 741455, 679917, 623487, 571740};
  // Index 8 gives 1000 us, and index 4 gives 1414.2, rounded up to 1415.
  const uint64_t num = uint64_t{2000} * kRoot[index % 8];
  const uint64_t den = uint64_t{1} << (20 + index / 8);
  const uint32_t t = static_cast<uint32_t>((num + den - 1) / den);
  return t != 0 ? t : 1;
}

const flash_pwm_entry* flash_pwm_entry_of(uint32_t entry) {
  // One shared entry: the next call overwrites what an earlier pointer shows, so copy it to keep
  // it.
  static flash_pwm_entry e;
  if (entry >= FLASH_PWM_ENTRIES) return nullptr;
  e = entry_of(entry);
  return &e;
}

uint32_t flash_pwm_duration(uint32_t entry) {
  if (entry >= FLASH_PWM_ENTRIES) return 0;
  const flash_pwm_entry x = entry_of(entry);
  // Tenths of a microsecond: ones x 2 x divider x 10 / 24.
  return high_steps(x.high, x.low, x.steps) * x.divider * 20u / (FLASH_PWM_HZ / 1000000u);
}

const flash_pwm_rec* flash_pwm_last() { return &g.pwm; }
uint32_t flash_timer_programmed_us() { return g.timer_us; }

int preflash_set_result(const preflash_result* in) {
  if (in == nullptr) return -1;
  g.preflash = *in;
  return 0;
}

int preflash_get_result(preflash_result* out) {
  if (out == nullptr) return -1;
  *out = g.preflash;
  return 0;
}

namespace {

constexpr uint16_t kAspectFiredTwice = 0x403;  // the sensor aspect whose firings repeat

void timing_start() {
  // Filling in the defaults just once keeps a value stored by flash_set_cal_value from being
  // overwritten by a later read.
  if (g.timing_set) return;
  g.timing_set = true;
  const uint16_t v[7] = {0xffff, 208, 208, 64, 224, 64, 1};
  for (unsigned i = 0; i < 7; ++i) store_le16(g.timing + 2 * i, v[i]);
  g.timing[14] = 0;
}

uint8_t image_mode() {
  uint8_t curr = 0, next = 0;
  if (QMV_img_algo_cmd(MW_IA_GET_IMG_MODES, mw_arg_of(&curr), mw_arg_of(&next)) != 0) return 0;
  return curr;
}

// The result record to the image pipeline (its pre-flash information).
void send_result() {
  uint8_t r[IMG_PREFLASH_INFO_SIZE] = {};
  r[0] = g.preflash.result;
  store_le16(r + 2, g.preflash.allowance);
  store_le16(r + 4, g.preflash.field);
  r[6] = g.preflash.stage;
  store_le16(r + 8, g.preflash.counter[0]);
  store_le16(r + 10, g.preflash.counter[1]);
  QMV_img_algo_cmd(MW_IA_SET_PREFLASH_INFO, mw_arg_of(r), 0);
}

void led_off_for_led() {
  if (g.cfg.type == 1) flash_led_set(0);
}

}  // namespace

// One call is one frame of the sequence. The caller keeps the stage between calls: 0 sets up, 3
// fires, 5 follows a firing, 2 waits for the next one and 4 reports the end. Outside the pre-flash
// image mode each call resets the sequence to stage 0.
int preflash_step(uint8_t* stage) {
  if (stage == nullptr) return -1;
  preflash_work& w = g.pf;
  preflash_result& res = g.preflash;
  if (image_mode() != IMG_MODE_PREFLASH) {
    sensor_mode_info mi{};
    sensor_get_mode_info(10, &mi);
    w.aspect = mi.aspect;
    res = preflash_result{};
    res.allowance = mi.aspect == 0x1009 || mi.aspect == 0x302 ? 1 : 2;
    w.frame = 0;
    w.fire_frame = 0;
    *stage = 0;
    return 0;
  }
  uint8_t cal[IMG_FLASH_CAL_SIZE] = {};
  QMV_img_algo_cmd(MW_IA_GET_FLASH_CAL, mw_arg_of(cal), 0);
  ++w.frame;
  switch (*stage) {
    case 0: {
      w.wait_count = w.fire_count = 0;
      w.armed = 0;
      w.fire_frame = 0;
      sensor_status ss{};
      sensor_get_status(&ss);
      const uint16_t fps = ae_normalise_fps(ss.mode_fps), fps2 = ae_normalise_fps(ss.fps_code);
      w.count_limit = load_le16(cal + FLASH_CAL_COUNT_LIMIT);
      w.wait_limit = load_le16(cal + FLASH_CAL_WAIT_LIMIT);
      // Just under one frame period: at 25 fps a frame lasts 40 ms and the delay is 38.
      w.fire_delay_ms = fps == 25 ? 38 : fps == 50 ? 18 : fps == 60 ? 15 : 31;
      if (fps != fps2 && res.allowance != 0) --res.allowance;
      // The count of firings to come. A new one follows while fire_count is at or below the limit,
      // so a limit of 1 gives two firings and counter[1] goes from 2 to 0.
      res.counter[0] = res.counter[1] = static_cast<uint16_t>(w.count_limit + 1);
      w.first_run = 1;
      flash_set_main_index(load_le16(cal + FLASH_CAL_MAIN_INDEX));
      // Must follow the index set above, because stage 3 takes the calibrated main index from this
      // copy before each firing.
      g.pf_cfg = g.cfg;
      flash_charge_hook(1);
      w.armed = 1;
      *stage = 3;
      break;
    }
    case 2:
      led_off_for_led();
      flash_charge_hook(1);
      // With a limit of 3 and a count starting at 1, three calls wait and the fourth arms the
      // flash.
      if (w.wait_count > w.wait_limit) {
        w.armed = 1;
        w.wait_count = 0;
        *stage = 3;
      } else {
        w.armed = 0;
        ++w.wait_count;
        *stage = 2;
      }
      res.result = 0;
      break;
    case 3:
      if (w.armed == 0) break;
      if (g.cfg.type != 1) {
        dly_tsk(w.fire_delay_ms);
        flash_charge_hook(0);
        flash_set_main_index(g.pf_cfg.main_index);
        flash_fire_main();
      } else {
        flash_led_set(1);
      }
      w.fire_frame = w.frame;
      w.armed = 0;
      res.stage = 2;
      ++w.fire_count;
      --res.counter[1];
      if (w.aspect == kAspectFiredTwice) {
        res.result = 1;
        if (w.fire_count <= w.count_limit) {
          *stage = 2;
          w.wait_count = 0;
        } else {
          *stage = 4;
          w.fire_count = 0;
        }
        flash_charge_hook(1);
      } else {
        res.result = 0;
        *stage = 5;
      }
      break;
    case 4:
      res.stage = 1;
      // Result 2 ends the sequence once enough frames have passed since the last firing: fired at
      // frame 10 with allowance 2, frame 11 still gives 1 and frame 12 gives 2.
      res.result = w.frame < res.allowance + w.fire_frame ? 1 : 2;
      led_off_for_led();
      break;
    case 5:
      res.result = 1;
      if (w.fire_count <= w.count_limit) {
        // Starts at 1 because this call already used up a frame; the aspect that skips stage 5
        // starts at 0, so both keep the same spacing between firings.
        w.wait_count = 1;
        *stage = 2;
      } else {
        w.fire_count = 0;
        *stage = 4;
        res.stage = 1;
      }
      flash_charge_hook(1);
      break;
    default: dly_tsk(0); break;
  }
  send_result();
  return 0;
}

const preflash_work* preflash_work_state() { return &g.pf; }

int flash_get_timing(uint8_t* out16) {
  if (out16 == nullptr) return -1;
  // The defaults must be in place before the copy, as nothing else may have filled them yet.
  timing_start();
  std::memcpy(out16, g.timing, sizeof g.timing);
  return 0;
}

int flash_set_cal_value(uint16_t value) {
  timing_start();
  // Replaces the third 16-bit value, 208 by default. The defaults are filled in first, or a later
  // first read would overwrite this value.
  store_le16(g.timing + 4, value);
  return 0;
}

// Also drops the kept clock ratio and the timing values, which are built again at their next use,
// and puts the drive mode back to 0. The hardware is not touched.
void flash_reset() { std::memset(&g, 0, sizeof g); }
