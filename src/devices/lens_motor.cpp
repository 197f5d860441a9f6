// Zoom and focus stepper-motor lens driver (see lens_motor.h).
#include "src/devices/lens_motor.h"

#include <string.h>

#include <initializer_list>

#include "kernel.h"
#include "src/base/printk.h"
#include "src/base/task_name.h"
#include "src/drivers/gpio.h"
#include "src/drivers/irq.h"
#include "src/devices/lens_tables.h"
#include "src/drivers/bus/spi.h"

namespace {

constexpr uint32_t kSpiPort = 0, kSpiCs = 1;
// ORed into a command word to address the zoom channel; the focus channel has this bit clear
// (chan_bit 0).
constexpr uint16_t kZoomBit = 0x4000;
constexpr uint32_t kTimerHz = 187500;
constexpr uint16_t kPrescalerStart = 0x280;
// The period plan() gives for 600 steps per second: 187500 / 600 = 312 after truncation.
constexpr uint16_t kHomePeriod = 312;
// Positions of the two photo-interrupter edges before the signed offsets from the calibration
// block are added.
constexpr uint32_t kZoomPiBase = 316, kFocusPiBase = 596;
constexpr uint32_t kParkZoom = 330, kParkFocus = 1060;
constexpr uint16_t kCalibMagic = 0xbeef;
constexpr uint32_t kCalibSize = 1024;
constexpr PRI kMotorPri = 24, kLensPri = 86;
constexpr SIZE kStack = 64 * 1024;

enum Chan : unsigned { kZoom = 0, kFocus = 1 };

// State of one motor. A movement is cut into chunks: zoom_move or focus_move fills the fields, the
// motor task issues the chunks through next_chunk, and the interrupt handler wakes that task for
// the next one. The p_ fields hold a speed change until a chunk boundary, so a running chunk keeps
// its values.
struct Motor {
  uint16_t chan_bit;
  uint32_t busy_pin, pi_pin, line;
  // motion
  uint8_t moving;
  uint8_t idle_frames;
  // Asks lens_busy_check for the first wake-up of a movement; the later ones come from the
  // interrupt.
  uint8_t wake_pending;
  // Set once the chip holds the direction, period and count of a full chunk, so that a start word
  // alone repeats it.
  uint8_t chunk_issued;
  uint8_t coil_on;
  uint8_t stop_request;
  // Zoom only: the move was requested between a tick and its alarm, so its first chunk waits for
  // the alarm of the next tick.
  uint8_t started_in_window;
  uint16_t speed, req_speed, period, prescaler, chunk;
  int16_t signed_chunk;
  uint8_t change_pending;
  uint16_t p_speed, p_period, p_prescaler, p_chunk;
  int16_t p_signed;
  uint32_t remaining;
  // Advanced when a chunk is issued, not when it has finished, so it can lead the motor by up to
  // one chunk.
  int32_t position;
  uint16_t motion;  // 0 idle, 1 toward wide / far, 2 toward tele / near, 3 initialising
  // homing
  uint8_t home_sub;
  uint8_t pi_start;
  int32_t search;
  uint32_t pi_point;
  uint32_t target;
  uint8_t pi_on;
};

// State shared by the callers of the operations, three tasks, the alarm and cyclic handlers and
// two interrupt handlers. There is no lock; the order in which flags are set and the window_open
// period keep them apart.
struct Driver {
  uint8_t state;
  uint8_t calib_valid;
  uint8_t stat_seen;
  // Set from lens_tick until its alarm has run; zoom_move refuses speed changes during that time.
  uint8_t window_open;
  uint8_t no_stat_ticks;
  uint8_t initialised;
  uint8_t multiplier;
  // Lowest speed accepted, and the divisor that turns a speed into steps per chunk; set_vsync_fps
  // sets it to suit the frame rate.
  uint16_t min_speed;
  uint32_t homing_ticks;
  ID alarm, cyclic, lens_flag;
  ID task_flag[2];
  Motor m[2];
  uint8_t mshutter[42];
};

Driver g;
uint8_t g_calib[kCalibSize];  // lens_af_calib_data

alignas(8) uint8_t g_stack[3][kStack];

// Little-endian and signed: the bytes 0xfe, 0xff give -2.
int16_t calib_s16(unsigned off) { return static_cast<int16_t>(g_calib[off] | g_calib[off + 1] << 8); }
int16_t zoom_home_offset() { return calib_s16(0x16); }
int16_t focus_home_offset() { return calib_s16(0x18); }
// One 16-bit offset per zoom point from byte 0x20 on; a point past the table takes the entry of
// point 132.
int16_t point_offset(uint32_t point) { return calib_s16(0x20 + 2 * (point < LENS_ZOOM_POINTS ? point : 132)); }

void send(uint16_t w) { (void)spi_write(kSpiPort, kSpiCs, &w, 1); }

bool busy(const Motor& m) {
  uint16_t v = 0;
  gpio_get(m.busy_pin, &v);
  return v != 0;
}

uint8_t pi_level(const Motor& m) {
  uint16_t v = 0;
  gpio_get(m.pi_pin, &v);
  return static_cast<uint8_t>(v & 1u);
}

// Period and prescaler for a speed: 187,500 timer ticks per second at the
// prescaler 0x280, each halving of the period taking 64 off the prescaler.
void plan(uint32_t speed, uint16_t& period, uint16_t& prescaler) {
  // Example: speed 15 gives 12500, which is halved four times to 781 while the prescaler drops
  // from 640 to 384. Speed 0 is treated as 1, so there is no division by zero.
  uint32_t p = kTimerHz / (speed ? speed : 1u);
  if (p == 0) p = 1;
  uint32_t pre = kPrescalerStart;
  // The period has to fit the ten bits that the period word carries, hence the limit of 1024.
  while (p >= 1024 && pre >= 64) {
    p /= 2;
    pre -= 64;
  }
  period = static_cast<uint16_t>(p);
  prescaler = static_cast<uint16_t>(pre);
}

uint16_t chunk_of(uint32_t speed) {
  // Steps covered in 1 / min_speed seconds: 600 steps per second at a minimum of 60 makes chunks
  // of 10. The result is at least 1, since a chunk of 0 would never use up the remaining steps.
  uint32_t c = speed / (g.min_speed ? g.min_speed : 1u);
  if (c == 0) c = 1;
  if (c > LENS_CHUNK_MAX) c = LENS_CHUNK_MAX;
  return static_cast<uint16_t>(c);
}

void send_counts(const Motor& m, uint32_t steps) {
  // The count goes out shifted left by five and split into two ten-bit halves. For 40 steps on the
  // focus channel, 1280 is 0x500, sent as 0x0500 and then 0x0801.
  send(static_cast<uint16_t>(m.chan_bit | 0x0400 | ((steps << 5) & 0x3ffu)));
  send(static_cast<uint16_t>(m.chan_bit | 0x0800 | (((steps << 5) >> 10) & 0x3ffu)));
}

void start_word(const Motor& m) { send(static_cast<uint16_t>(m.chan_bit | 0x3e80)); }

// One movement of the chip: direction, prescaler, period, count, start.
void lens_spi_move(Motor& m, uint16_t period, int32_t steps) {
  const uint32_t n = static_cast<uint32_t>(steps < 0 ? -steps : steps);
  send(static_cast<uint16_t>(m.chan_bit | (steps < 0 ? 0x0000 : 0x0200)));
  send(static_cast<uint16_t>(m.chan_bit | 0x1000 | m.prescaler));
  send(static_cast<uint16_t>(m.chan_bit | 0x0c00 | (period & 0x3ffu)));
  send_counts(m, n);
  start_word(m);
}

void lens_irq_zoom(uintptr_t);
void lens_irq_focus(uintptr_t);

// ---- homing ---------------------------------------------------------------------------------

void homing_step(Motor& m, bool zoom) {
  if (m.home_sub == 0 || m.home_sub >= 6 || busy(m)) return;
  const int32_t mult = g.multiplier;
  switch (m.home_sub) {
    case 1:
      send(m.chan_bit);  // direction negative
      m.pi_start = pi_level(m);
      // The starting level tells on which side of the edge the motor stands: level 0 searches
      // downwards, level 1 upwards. Ten steps at about 600 per second take some 17 ms, and the
      // multiplier stretches that for slower frame rates.
      m.search = m.pi_start == 0 ? -10 * mult : 10 * mult;
      m.home_sub = 2;
      [[fallthrough]];
    case 2:
      if (pi_level(m) == m.pi_start) {
        lens_spi_move(m, m.period, m.search);
      } else {
        // Both search directions end on the level 0 side. A downward search that crossed the edge
        // goes back up by its 10 steps plus 2; an upward one goes on by 12.
        lens_spi_move(m, m.period, (m.search < 0 ? -m.search : m.search) + 2);
        m.home_sub = 3;
      }
      return;
    case 3:
      if (pi_level(m) == 0) {
        // Single steps down until the level turns to 1, so the edge is met from the same side
        // whichever way the search went.
        lens_spi_move(m, kHomePeriod, -1);
        return;
      }
      if (zoom) {
        m.pi_point = static_cast<uint32_t>(static_cast<int32_t>(kZoomPiBase) + zoom_home_offset());
        // Runs to 20 steps below zero. With no offset the edge is at 316, so the move is -336, and
        // the next step climbs target + 20. The final approach is thus upwards for every target.
        lens_spi_move(m, m.period, -static_cast<int32_t>(m.pi_point + 20));
      } else {
        // Focus does not move here; the next step goes straight from the edge to the target, for
        // example 1000 - 596 = 404 steps.
        m.pi_point = static_cast<uint32_t>(static_cast<int32_t>(kFocusPiBase) + focus_home_offset());
      }
      m.home_sub = 4;
      return;
    case 4:
      if (zoom)
        lens_spi_move(m, m.period, static_cast<int32_t>(m.target) + 20);
      else
        lens_spi_move(m, m.period, static_cast<int32_t>(m.target) - static_cast<int32_t>(m.pi_point));
      m.home_sub = 5;
      return;
    case 5:
      // Position counting starts here, once the last homing movement is over.
      m.position = static_cast<int32_t>(m.target);
      m.motion = 0;
      m.coil_on = 1;
      printk(zoom ? "zoom reset done (pi: %d)" : "focus reset done (pi: %d)", pi_level(m));
      // The line stayed disabled while homing polled the busy pin. Acknowledging before enabling
      // keeps an edge left over from homing from waking the motor task.
      vic_ackint(m.line);
      enable_irq(m.line, zoom ? lens_irq_zoom : lens_irq_focus);
      m.home_sub = 6;
      return;
    default: return;
  }
}

void homing_tick() {
  homing_step(g.m[kZoom], true);
  homing_step(g.m[kFocus], false);
  // The motors finish independently; the one that is done stays at step 6 until the other gets
  // there.
  if (g.m[kZoom].home_sub >= 6 && g.m[kFocus].home_sub >= 6) {
    send(0xc800);
    g.m[kZoom].pi_on = g.m[kFocus].pi_on = 0;
    g.state = LENS_STATE_READY;
    return;
  }
  if (++g.homing_ticks >= LENS_HOMING_TICKS) {
    // A photo-interrupter that never changes (a motor stuck at an end
    // stop, a broken sensor): give up instead of searching for ever.
    send(0xc800);
    for (Motor& m : g.m) {
      m.pi_on = 0;
      m.motion = 0;
      m.home_sub = 0;
    }
    // Moves are refused in this state until init starts homing again.
    g.state = LENS_STATE_FAILED;
    printk_color(1, "[LENS] homing failed (zoom %d, focus %d)", g.m[kZoom].home_sub, g.m[kFocus].home_sub);
  }
}

// ---- tick, alarm, tasks, interrupts ------------------------------------------------------------

void idle_count(Motor& m, uint16_t coil_off) {
  if (m.motion == 0 && !busy(m)) {
    // Five idle ticks are counted, and the sixth switches the coil off, once. The count also drops
    // a stop request that standby left on a motor that was not moving.
    if (m.idle_frames <= 4) {
      ++m.idle_frames;
      m.stop_request = 0;
    } else if (m.coil_on) {
      send(coil_off);
      m.coil_on = 0;
    }
  } else {
    m.idle_frames = 0;
  }
}

// Alarm handler, started by lens_tick with a delay of 3. It gives a new movement its first wake-up
// if the chip is idle, and closes the window. It runs outside task context, hence iset_flg and no
// SPI traffic here.
void lens_busy_check(VP_INT) {
  if (g.state == LENS_STATE_READY) {
    Motor& f = g.m[kFocus];
    if (f.moving && f.wake_pending && !busy(f)) {
      f.wake_pending = 0;
      iset_flg(g.task_flag[kFocus], 1);
    }
    Motor& z = g.m[kZoom];
    if (z.moving && z.wake_pending && !z.started_in_window && !busy(z)) {
      z.wake_pending = 0;
      iset_flg(g.task_flag[kZoom], 1);
    }
  }
  g.m[kZoom].started_in_window = 0;
  g.window_open = 0;
}

void lens_cyc(VP_INT) { iset_flg(g.lens_flag, 1); }

void lens_irq_zoom(uintptr_t) {
  iset_flg(g.task_flag[kZoom], 1);
  vic_ackint(LENS_LINE_ZOOM);
}

void lens_irq_focus(uintptr_t) {
  iset_flg(g.task_flag[kFocus], 1);
  vic_ackint(LENS_LINE_FOCUS);
}

// Issues the next chunk of a running movement, or ends it.
void next_chunk(Motor& m) {
  if (!m.moving) {
    // The wake-up after the last chunk: the motor has stopped, so the status may go back to idle.
    if (!busy(m)) m.motion = 0;
    return;
  }
  if (m.change_pending) {
    m.change_pending = 0;
    m.speed = m.p_speed;
    m.period = m.p_period;
    m.prescaler = m.p_prescaler;
    m.chunk = m.p_chunk;
    m.signed_chunk = m.p_signed;
    // The chip still holds the old values, and a bare start word would repeat them, so the new
    // prescaler, period and count are sent first.
    send(static_cast<uint16_t>(m.chan_bit | 0x1000 | m.prescaler));
    send(static_cast<uint16_t>(m.chan_bit | 0x0c00 | (m.period & 0x3ffu)));
    send_counts(m, m.chunk);
  }
  // Strictly greater, so that a remainder of exactly one chunk takes the ending path below and
  // clears moving.
  if (!m.stop_request && m.remaining > m.chunk) {
    m.position += m.signed_chunk;
    m.remaining -= m.chunk;
    if (m.chunk_issued)
      start_word(m);
    else
      lens_spi_move(m, m.period, m.signed_chunk);
    m.chunk_issued = 1;
    return;
  }
  const int32_t last =
      m.stop_request ? 0
                     : (m.signed_chunk < 0 ? -static_cast<int32_t>(m.remaining) : static_cast<int32_t>(m.remaining));
  m.position += last;
  // The last piece can be shorter than a chunk, so the full set of words is sent again. A stop
  // issues nothing more.
  if (last != 0) lens_spi_move(m, m.period, last);
  m.remaining = 0;
  m.moving = 0;
  m.stop_request = 0;
  // After a stop with the chip already idle no further interrupt is due, so the status is cleared
  // here.
  if (last == 0 && !busy(m)) m.motion = 0;
}

void motor_task(VP_INT exinf) {
  const unsigned ch = static_cast<unsigned>(exinf);
  for (;;) {
    FLGPTN p = 0;
    if (wai_flg(g.task_flag[ch], 1, TWF_ORW, &p) != E_OK) continue;
    // Wake-ups outside the ready state are dropped, so the task sends nothing while homing drives
    // the motors.
    if (g.state != LENS_STATE_READY) continue;
    next_chunk(g.m[ch]);
  }
}

// The two motor tasks: each moves its own channel.
void zoom_motor_task(VP_INT) { motor_task(static_cast<VP_INT>(kZoom)); }
void focus_motor_task(VP_INT) { motor_task(static_cast<VP_INT>(kFocus)); }

void lens_task(VP_INT) {
  for (;;) {
    FLGPTN p = 0;
    if (wai_flg(g.lens_flag, 1, TWF_ORW, &p) != E_OK) continue;
    // Statistics arrived since the last period, so on_aaa_stat is driving the ticks and the
    // fallback count starts again.
    if (g.stat_seen) {
      g.stat_seen = 0;
      g.no_stat_ticks = 0;
      continue;
    }
    if (g.no_stat_ticks < 6) ++g.no_stat_ticks;
    // After six periods of 66 ms without statistics, about 0.4 s, this task supplies the ticks
    // itself. Homing and new moves therefore still progress when no statistics arrive.
    if (g.no_stat_ticks >= 6) lens_tick();
  }
}

// ---- moves -------------------------------------------------------------------------------------

void begin_move(Motor& m, uint32_t speed, int dir, uint32_t steps, uint16_t motion, uint16_t coil_on_word) {
  m.motion = motion;
  if (!m.coil_on) {
    send(coil_on_word);
    m.coil_on = 1;
  }
  plan(speed, m.period, m.prescaler);
  m.speed = m.req_speed = static_cast<uint16_t>(speed);
  m.chunk = chunk_of(speed);
  m.signed_chunk = static_cast<int16_t>(dir * m.chunk);
  m.remaining = steps;
  m.chunk_issued = 0;
  m.change_pending = 0;
  m.stop_request = 0;
  m.idle_frames = 0;
}

int zoom_move(uint32_t speed, uint32_t steps, int dir) {
  Motor& z = g.m[kZoom];
  if (g.state != LENS_STATE_READY || speed > LENS_SPEED_MAX) return -1;
  const uint16_t motion = dir > 0 ? 2 : 1;
  if (z.motion != 0) {
    // While running, a reversal is refused, and so is a change once the last chunk is out or while
    // the window is open. The steps argument is ignored in this case.
    if (z.motion != motion || !z.moving || g.window_open) return -1;
    // Same direction: a speed change, applied at the next chunk. The
    // speed the zoom was started with stays the requested one: zoom
    // tracking lowers the speed while the focus lags and raises it up to
    // that request again once the focus keeps up.
    if (speed < g.min_speed) return -1;
    if (speed != z.speed) {
      plan(speed, z.p_period, z.p_prescaler);
      z.p_speed = static_cast<uint16_t>(speed);
      z.p_chunk = chunk_of(speed);
      z.p_signed = static_cast<int16_t>(dir * z.p_chunk);
      // Set after the p_ values, since next_chunk takes them over as soon as it sees this flag.
      z.change_pending = 1;
    } else {
      z.change_pending = 0;  // back to the running speed before a change took effect
    }
    return 0;
  }
  if (speed < g.min_speed) return -1;
  // Never past an end: the requested steps are limited to what is left.
  const uint32_t pos = z.position < 0 ? 0u : static_cast<uint32_t>(z.position);
  const uint32_t left = dir > 0 ? (pos < LENS_ZOOM_TELE ? LENS_ZOOM_TELE - pos : 0u) : pos;
  // Zero steps means all the way to the end. From position 300, zooming out by 500 is cut to 300.
  const uint32_t n = steps == 0 || steps > left ? left : steps;
  if (n == 0) return 0;
  begin_move(z, speed, dir, n, motion, 0x7c80);
  send(dir > 0 ? 0x4200 : 0x4000);
  z.moving = 1;
  z.wake_pending = 1;
  if (g.window_open) z.started_in_window = 1;
  return 0;
}

int focus_move(uint32_t speed, uint32_t steps, int dir) {
  Motor& f = g.m[kFocus];
  // Unlike zoom, a focus movement cannot change speed while running: a second request is refused
  // until motion is back to 0.
  if (g.state != LENS_STATE_READY || f.motion != 0 || speed < g.min_speed || speed > LENS_SPEED_MAX) return -1;
  const uint32_t pos = f.position < 0 ? 0u : static_cast<uint32_t>(f.position);
  const uint32_t left = dir > 0 ? (pos < LENS_FOCUS_RANGE ? LENS_FOCUS_RANGE - pos : 0u) : pos;
  // Zero steps here means no movement, not a run to the end as for zoom.
  const uint32_t n = steps > left ? left : steps;
  begin_move(f, speed, dir, n, dir > 0 ? 2 : 1, 0x3c80);
  if (n == 0) {
    // begin_move has already marked the motor as moving, so that is undone; the coil goes off
    // again after the idle ticks.
    f.motion = 0;
    return 0;
  }
  f.moving = 1;
  // With the chip still busy, the first wake-up is left to the interrupt instead of the alarm.
  if (!busy(f)) f.wake_pending = 1;
  return 0;
}

// ---- lookups -----------------------------------------------------------------------------------

// Value between zoom points p and p + 1 for a zoom position.
int32_t interp(int32_t a, int32_t b, uint32_t zoom, uint32_t point) {
  // Works in tenths of a step, as points lie 21.6 steps apart. Zoom 100 is in point 4: 1000 - 864
  // = 136, so the result is a plus 136/216 of the way to b.
  const int32_t num = static_cast<int32_t>(zoom * 10u) - static_cast<int32_t>(point * 216u);
  return a + (b - a) * num / 216;
}

uint32_t focus_of_curve(uint32_t zoom, unsigned idx) {
  if (zoom >= LENS_ZOOM_TELE) {
    const int32_t v = lens_track_curves[132][idx];
    // At the tele end entry 132 is used as it stands. A curve value becomes a motor position by
    // adding the calibration offset of the point and 1000.
    return v == LENS_UNREACHABLE ? LENS_UNREACHABLE : static_cast<uint32_t>(v + point_offset(132) + 1000);
  }
  const uint32_t pt = lens_zoom_point(zoom);
  const int32_t a = lens_track_curves[pt][idx], b = lens_track_curves[pt + 1][idx];
  if (a == LENS_UNREACHABLE) return LENS_UNREACHABLE;
  // With no value at the next point there is nothing to interpolate towards, so the lower point's
  // value is held.
  if (b == LENS_UNREACHABLE) return static_cast<uint32_t>(a + point_offset(pt) + 1000);
  return static_cast<uint32_t>(interp(a, b, zoom, pt) + interp(point_offset(pt), point_offset(pt + 1), zoom, pt) +
                               1000);
}

uint32_t near_macro_of(uint32_t zoom, unsigned which) {
  if (zoom >= LENS_ZOOM_TELE) return static_cast<uint32_t>(lens_near_macro[132][which] + point_offset(132) + 1000);
  const uint32_t pt = lens_zoom_point(zoom);
  return static_cast<uint32_t>(interp(lens_near_macro[pt][which], lens_near_macro[pt + 1][which], zoom, pt) +
                               interp(point_offset(pt), point_offset(pt + 1), zoom, pt) + 1000);
}

// ---- operations --------------------------------------------------------------------------------

int get_info(LENS_INFO* out) {
  if (!out) return -1;
  *out = LENS_INFO{};
  out->capability = 3;
  out->flash = 1;
  out->zoom_ratio = 23;
  out->lens_id = 12;
  out->focal_wide = 410;
  out->focal_tele = 9013;
  out->zoom_range = LENS_ZOOM_TELE;
  // Set during homing from the base and the calibration offset; 0 until homing has found the edge.
  out->zoom_pi = g.m[kZoom].pi_point;
  out->zoom_wide = 0;
  out->zoom_tele = LENS_ZOOM_TELE;
  out->focus_range = LENS_FOCUS_RANGE;
  out->focus_pi = g.m[kFocus].pi_point;
  out->focus_inf = 186;
  out->focus_upend = LENS_FOCUS_RANGE;
  out->iris_double = 128;
  out->fno_max = 366;
  out->fno_min = 477;
  out->av_max = 375;
  out->zoom_speed_max = 900;
  out->focus_speed_max = 900;
  out->zoom_ustep = 1;
  out->focus_ustep = 1;
  memcpy(out->mshutter, g.mshutter, sizeof out->mshutter);
  return 0;
}

// The lens driver's calibration loader (lens operation 1): only selector 0
// (the AF data) does anything.
int lens_drv_load_calib(uint32_t selector, uint32_t, void* block) {
  if (selector != 0) return 0;
  const uint8_t* b = static_cast<const uint8_t*>(block);
  // The first two bytes must be 0xef, 0xbe. The block must then hold 1024 bytes; it is copied, so
  // the caller may reuse it.
  if (b && (b[0] | b[1] << 8) == kCalibMagic) {
    memcpy(g_calib, b, kCalibSize);
    printk("Loading AF calib data");
    g.calib_valid = 1;
  } else {
    // Zeroed offsets make the lookups use the plain tables. The home offsets are read during
    // homing, so a block loaded later does not move the reference until the next init.
    memset(g_calib, 0, kCalibSize);
    printk("No AF calib data");
    g.calib_valid = 0;
  }
  return 0;
}

void create_objects() {
  const T_CFLG cflg{TA_WMUL | TA_CLR, 0};
  // The flags must exist before the tasks, which are created active and wait on them at once.
  g.lens_flag = static_cast<ID>(acre_flg(&cflg));
  g.task_flag[kZoom] = static_cast<ID>(acre_flg(&cflg));
  g.task_flag[kFocus] = static_cast<ID>(acre_flg(&cflg));
  static const char* const kNames[3] = {"zoom motor", "focus motor", "lens"};
  for (unsigned i = 0; i < 3; ++i) {
    const T_CTSK ctsk{TA_HLNG | TA_ACT,
                      static_cast<VP_INT>(i),
                      i == kZoom    ? reinterpret_cast<FP>(&zoom_motor_task)
                      : i == kFocus ? reinterpret_cast<FP>(&focus_motor_task)
                                    : reinterpret_cast<FP>(&lens_task),
                      i < 2 ? kMotorPri : kLensPri,
                      kStack,
                      g_stack[i]};
    const ER_ID id = acre_tsk(&ctsk);
    if (id > 0) task_set_name(static_cast<ID>(id), kNames[i]);
  }
  const T_CALM calm{TA_HLNG, 0, reinterpret_cast<FP>(&lens_busy_check)};
  g.alarm = static_cast<ID>(acre_alm(&calm));
  const T_CCYC ccyc{TA_HLNG | TA_STA, 0, reinterpret_cast<FP>(&lens_cyc), 66, 5};
  g.cyclic = static_cast<ID>(acre_cyc(&ccyc));
  gpio_config(LENS_GPIO_POWER, GPIO_MODE_OUTPUT);
  gpio_set(LENS_GPIO_POWER);
  for (uint32_t pin : {3u, 4u, 6u}) gpio_config(pin, GPIO_MODE_HW);
  spi_config(kSpiPort, kSpiCs, 3, 15, 4500000);  // mode 3, 16-bit frames
  gpio_config(LENS_GPIO_RESET, GPIO_MODE_OUTPUT);
  // The chip is held in reset while the busy pins are set up, and gets its first word after
  // release.
  gpio_clr(LENS_GPIO_RESET);
  gpio_config(LENS_GPIO_ZOOM_BUSY, GPIO_MODE_INPUT);
  gpio_config(LENS_GPIO_FOCUS_BUSY, GPIO_MODE_INPUT);
  gpio_set(LENS_GPIO_RESET);
  send(0xe380);
  vic_set_type(LENS_LINE_ZOOM, IRQ_TYPE_FALLING);
  vic_set_type(LENS_LINE_FOCUS, IRQ_TYPE_FALLING);
  request_irq(LENS_LINE_ZOOM, 0, lens_irq_zoom, 0);
  request_irq(LENS_LINE_FOCUS, 0, lens_irq_focus, 0);
  // Disabled again at once: homing polls the busy pins, and homing_step opens each line when its
  // motor is done.
  disable_irq(LENS_LINE_ZOOM, lens_irq_zoom);
  disable_irq(LENS_LINE_FOCUS, lens_irq_focus);
}

// Starts homing and returns without waiting; lens_tick does the work, and lens_motor_state shows
// the outcome. Kernel objects are created on the first call, while a later call reuses them and
// homes again.
int init(const uint32_t* targets) {
  // In this state lens_tick does nothing, so a tick arriving during the setup cannot start homing
  // early.
  g.state = LENS_STATE_STARTING;
  g.multiplier = 1;
  g.homing_ticks = 0;
  gpio_config(LENS_GPIO_ZOOM_PI, GPIO_MODE_INPUT);
  gpio_config(LENS_GPIO_FOCUS_PI, GPIO_MODE_INPUT);
  if (!g.initialised) {
    g.initialised = 1;
    if (!g.min_speed) g.min_speed = 15;
    create_objects();
  } else {
    // On a repeated init the alarm and interrupts are silenced first, so they do not wake the
    // motor tasks for an old movement.
    stp_alm(g.alarm);
    disable_irq(LENS_LINE_ZOOM, lens_irq_zoom);
    disable_irq(LENS_LINE_FOCUS, lens_irq_focus);
  }
  static const uint16_t kSetup[] = {0xcb00, 0x0040, 0x0d38, 0x1280, 0x2800, 0x2c00, 0x3400, 0x4040, 0x4d38,
                                    0x5280, 0x6800, 0x6c00, 0x7400, 0xd600, 0xc580, 0xcfc0, 0x7c80, 0x3c80};
  for (uint16_t w : kSetup) send(w);
  for (Motor& m : g.m) {
    m.motion = 3;
    m.moving = 0;
    m.home_sub = 1;
    m.period = kHomePeriod;
    m.prescaler = kPrescalerStart;
    m.pi_on = 1;
    // Matches the last two setup words, the same ones the moves send to switch the coils on.
    m.coil_on = 1;
    m.remaining = 0;
  }
  g.m[kZoom].target = targets ? targets[0] : 0;
  // A focus target of 0 is replaced by 1000 just like a missing one, whereas a zoom target of 0 is
  // taken as given.
  g.m[kFocus].target = targets && targets[1] ? targets[1] : 1000;
  if (g.m[kZoom].target > LENS_ZOOM_TELE) g.m[kZoom].target = LENS_ZOOM_TELE;
  if (g.m[kFocus].target > LENS_FOCUS_RANGE) g.m[kFocus].target = LENS_FOCUS_RANGE;
  g.state = LENS_STATE_HOMING;
  return 0;
}

int park(void) {
  if (g.state != LENS_STATE_READY) return -1;
  // From zoom 100 this gives 230 steps up. The moves are started, not awaited, and 0 is returned
  // even if one of them is refused.
  const int32_t dz = static_cast<int32_t>(kParkZoom) - g.m[kZoom].position;
  const int32_t df = static_cast<int32_t>(kParkFocus) - g.m[kFocus].position;
  if (dz > 0) zoom_move(600, static_cast<uint32_t>(dz), 1);
  if (dz < 0) zoom_move(600, static_cast<uint32_t>(-dz), -1);
  if (df > 0) focus_move(900, static_cast<uint32_t>(df), 1);
  if (df < 0) focus_move(900, static_cast<uint32_t>(-df), -1);
  return 0;
}

int standby(uint32_t on) {
  if (!on) {
    send(0xcfc0);
    return 0;
  }
  for (Motor& m : g.m) m.stop_request = 1;
  // Both motors finish their chunk within a few frames; a motor that does
  // not report idle within two seconds is left as it is.
  for (int i = 0; i < 2000 && (g.m[kZoom].motion || g.m[kFocus].motion) && g.state == LENS_STATE_READY; ++i) {
    // Blocks the caller, so this needs task context. The loop also ends when the state is no
    // longer ready, as the motor tasks then ignore wake-ups.
    dly_tsk(1);
  }
  send(0xcc00);
  return 0;
}

int zoom_status(lens_zoom_status* out) {
  if (!out) return -1;
  const Motor& z = g.m[kZoom];
  const uint32_t pos = z.position < 0 ? 0u : static_cast<uint32_t>(z.position);
  const uint32_t pt = lens_zoom_point(pos);
  out->focal = pos >= LENS_ZOOM_TELE
                   ? lens_focal_table[132]
                   : static_cast<uint16_t>(interp(lens_focal_table[pt], lens_focal_table[pt + 1], pos, pt));
  out->point = pos;
  out->speed = z.speed;
  // The speed the movement was started with; speed differs from it after a change made on the way.
  out->req_speed = z.req_speed;
  out->status = z.motion;
  out->pi = z.pi_on ? pi_level(z) : 0xff;
  return 0;
}

int focus_status(lens_focus_status* out) {
  if (!out) return -1;
  const Motor& f = g.m[kFocus];
  const uint32_t zoom = g.m[kZoom].position < 0 ? 0u : static_cast<uint32_t>(g.m[kZoom].position);
  out->point = static_cast<uint32_t>(f.position);
  // The limits belong to the current zoom position, so they change as the zoom moves even when the
  // focus stands still.
  out->far_pt = focus_of_curve(zoom, 0);
  out->mid_pt = focus_of_curve(zoom, 8);
  out->macro_pt = near_macro_of(zoom, 0);
  out->near_pt = near_macro_of(zoom, 1);
  out->speed = f.speed;
  out->status = f.motion;
  out->pi = f.pi_on ? pi_level(f) : 0xff;
  return 0;
}

int zoom_in(uint32_t speed, uint32_t steps) { return zoom_move(speed, steps, 1); }
int zoom_out(uint32_t speed, uint32_t steps) { return zoom_move(speed, steps, -1); }
int focus_near(uint32_t speed, uint32_t steps) { return focus_move(speed, steps, 1); }
int focus_far(uint32_t speed, uint32_t steps) { return focus_move(speed, steps, -1); }

int stop_motor(Motor& m) {
  if (m.moving) {
    m.stop_request = 1;
    // A busy chip finishes its chunk and next_chunk ends the movement. An idle one may get no
    // further interrupt, so the movement is ended here.
    if (!busy(m)) {
      m.moving = 0;
      m.motion = 0;
      m.remaining = 0;
    }
  }
  return 0;
}

int zoom_stop(void) { return stop_motor(g.m[kZoom]); }
int focus_stop(void) { return stop_motor(g.m[kFocus]); }
int refuse0(void) { return -1; }
int refuse1(uintptr_t) { return -1; }
int refuse2(uintptr_t, uintptr_t) { return -1; }
int no_table(void*) { return -1; }

// The zoom points' motor positions, wide to tele: the inverse of
// lens_zoom_point (21.6 steps a point), the last point at the tele end.
int pos_table(void* out) {
  if (!out) return -1;
  uint32_t* p = static_cast<uint32_t*>(out);
  // Rounded up so that lens_zoom_point maps each entry back to its own point: point 1 gives 22,
  // while 21 would still count as point 0.
  for (uint32_t i = 0; i + 1 < LENS_ZOOM_POINTS; ++i) p[i] = (i * 216u + 9u) / 10u;
  p[LENS_ZOOM_POINTS - 1] = LENS_ZOOM_TELE;
  return 0;
}
int no_iris(uint32_t) { return -1; }
int no_fno(uint32_t, void*) { return -1; }

int af_calib(void* out) {
  if (!out) return -1;
  uint8_t* p = static_cast<uint8_t*>(out);
  p[0] = LENS_DISTANCES;
  for (unsigned i = 0; i < LENS_DISTANCES; ++i) {
    // A count byte puts the 16-bit values at odd offsets, so they are written bytewise, low byte
    // first. The buffer needs 1 + 2 * LENS_DISTANCES bytes.
    p[1 + 2 * i] = static_cast<uint8_t>(lens_distances[i]);
    p[2 + 2 * i] = static_cast<uint8_t>(lens_distances[i] >> 8);
  }
  return 0;
}

int get_focus_pos(uint32_t distance, uint32_t zoom, uint32_t* out) {
  if (!out) return -1;
  // The curve index is checked here because focus_of_curve uses it unchecked; a zoom past the tele
  // end is handled there.
  if (distance >= LENS_DISTANCES) {
    *out = LENS_UNREACHABLE;
    return -1;
  }
  *out = focus_of_curve(zoom, distance);
  return 0;
}

int iris_status(lens_iris_status* out) {
  if (!out) return -1;
  const uint32_t zoom = g.m[kZoom].position < 0 ? 0u : static_cast<uint32_t>(g.m[kZoom].position);
  const uint32_t pt = lens_zoom_point(zoom);
  *out = lens_iris_status{0, 0, 0, lens_fno_table[pt], lens_av_table[pt]};
  return 0;
}

int on_aaa_stat(void) {
  // Marks the tick as supplied, so lens_task restarts its fallback count instead of adding ticks
  // of its own.
  g.stat_seen = 1;
  lens_tick();
  return 0;
}

// Sets the frame-dependent pair: min_speed for the chunk size and multiplier for the homing
// search. At 30, speed 600 makes chunks of 20 before the limit. A running movement keeps the chunk
// it was planned with.
int set_vsync_fps(uint32_t fps) {
  switch (fps) {
    case 120:
    case 240:
    case 60:
      g.multiplier = 1;
      g.min_speed = 60;
      break;
    case 100:
    case 200:
    case 12:
      g.multiplier = 4;
      g.min_speed = 12;
      break;
    case 50:
      g.multiplier = 1;
      g.min_speed = 50;
      break;
    case 30:
      g.multiplier = 2;
      g.min_speed = 30;
      break;
    case 25:
      g.multiplier = 2;
      g.min_speed = 25;
      break;
    case 15:
      g.multiplier = 4;
      g.min_speed = 15;
      break;
    default:
      g.multiplier = 2;
      g.min_speed = 30;
      break;
  }
  return 0;
}

int focus_set_pi(uint32_t motor, uint32_t on) {
  if (motor == 1) g.m[kZoom].pi_on = on ? 1 : 0;
  if (motor == 2) g.m[kFocus].pi_on = on ? 1 : 0;
  // The word carries no motor number and is sent for every call; pi_on merely decides whether the
  // status reads the pin or reports 0xff.
  send(on ? 0xcb00 : 0xc800);
  return 0;
}

int af_calib2(uint32_t cmd, uintptr_t a, uintptr_t b) {
  switch (cmd) {
    case 1:
      if (b) *reinterpret_cast<uint32_t*>(b) = 0x03010101u;
      return 0;
    case 3:
    case 4: return 0;
    case 15:
      if (a == 1) {
        for (uint32_t p = 0; p < LENS_ZOOM_POINTS; ++p)
          printk("zp: %d, f_off: %d", static_cast<int>(p * 216 / 10), point_offset(p));
      }
      return 0;
    case 16: memset(g_calib, 0, kCalibSize); return 0;
    case 17:
      // Writes the zoom and focus home offsets into the calibration in memory, low byte first.
      // They take effect at the next homing, when the reference positions are worked out.
      g_calib[0x16] = static_cast<uint8_t>(a);
      g_calib[0x17] = static_cast<uint8_t>(a >> 8);
      g_calib[0x18] = static_cast<uint8_t>(b);
      g_calib[0x19] = static_cast<uint8_t>(b >> 8);
      return 0;
    default: printk("get wrong no"); return 0;
  }
}

int zoom_goto(uint32_t a, uint32_t) { return static_cast<int>(a); }

// Every slot gets a function, and unsupported ones get a refusal of the matching signature, so no
// casts are needed.
LENS_OPS make_ops() {
  LENS_OPS o{};
  o.get_info = get_info;
  o.load_calib = lens_drv_load_calib;
  o.init = init;
  o.park = park;
  o.standby = standby;
  o.get_zoom_status = zoom_status;
  o.zoom_in = zoom_in;
  o.zoom_out = zoom_out;
  o.zoom_stop = zoom_stop;
  o.get_focus_status = focus_status;
  o.get_focus_table = no_table;
  o.focus_far = focus_far;
  o.focus_near = focus_near;
  o.focus_stop = focus_stop;
  o.af_calib = af_calib;
  o.get_focus_pos = get_focus_pos;
  o.get_iris_status = iris_status;
  o.set_iris = no_iris;
  o.get_pos_table = pos_table;
  o.reserved19 = refuse2;
  o.get_fno = no_fno;
  o.reserved21 = refuse2;
  o.mshutter = no_iris;
  o.mshutter_delay = no_iris;
  o.reserved24 = refuse2;
  o.reserved25 = o.reserved26 = refuse1;
  o.on_aaa_stat = on_aaa_stat;
  o.set_vsync_fps = set_vsync_fps;
  o.focus_set_pi = focus_set_pi;
  o.af_calib2 = af_calib2;
  o.zoom_goto = zoom_goto;
  o.reserved32 = o.reserved33 = refuse1;
  o.reserved34 = o.reserved35 = refuse0;
  return o;
}

}  // namespace

extern "C" {

int lens_motor_state(void) { return g.state; }

// Rounds down: position 100 gives 1000 / 216 = point 4. Positions at or past the tele end give
// 132.
uint32_t lens_zoom_point(uint32_t zoom) { return zoom >= LENS_ZOOM_TELE ? 132u : zoom * 10u / 216u; }

// Calculation only, nothing is sent. The chunk depends on the current min_speed, so it can change
// after set_vsync_fps. Outputs the caller does not need may be null.
void lens_motor_plan(uint32_t speed, uint32_t* chunk, uint32_t* period, uint32_t* prescaler) {
  uint16_t p = 0, pre = 0;
  plan(speed, p, pre);
  if (chunk) *chunk = chunk_of(speed);
  if (period) *period = p;
  if (prescaler) *prescaler = pre;
}

// The regular beat of the driver: it advances homing, or counts idle motors and starts the alarm
// that releases new movements.
void lens_tick(void) {
  g.window_open = 1;
  if (g.state == LENS_STATE_READY) {
    idle_count(g.m[kFocus], 0x3c00);
    idle_count(g.m[kZoom], 0x7c00);
    sta_alm(g.alarm, 3);
  } else if (g.state == LENS_STATE_HOMING) {
    homing_tick();
    // No alarm follows in this state, so the window has to be closed here.
    g.window_open = 0;
  } else {
    g.window_open = 0;
  }
}

int lens_motor_register(void) {
  // Forgets the kernel object IDs and the initialised mark, so this belongs at start-up, before
  // init: a later init would create the objects a second time.
  g = Driver{};
  g.min_speed = 15;
  g.m[kZoom].chan_bit = kZoomBit;
  g.m[kZoom].busy_pin = LENS_GPIO_ZOOM_BUSY;
  g.m[kZoom].pi_pin = LENS_GPIO_ZOOM_PI;
  g.m[kZoom].line = LENS_LINE_ZOOM;
  g.m[kFocus].chan_bit = 0;
  g.m[kFocus].busy_pin = LENS_GPIO_FOCUS_BUSY;
  g.m[kFocus].pi_pin = LENS_GPIO_FOCUS_PI;
  g.m[kFocus].line = LENS_LINE_FOCUS;
  const LENS_OPS ops = make_ops();
  return lens_register(&ops);
}

}  // extern "C"
