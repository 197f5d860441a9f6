// The "adc", "gpio", "pwm" and "uart" bench tests (see test_peri.h).
#include "src/comsvc/testcmd/test_peri.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kernel.h"
#include "src/base/align_buf.h"
#include "src/comsvc/diag_util.h"
#include "src/comsvc/shell/shell.h"
#include "src/fio/fs/ff.h"
#include "src/base/task_name.h"
#include "src/drivers/adc.h"
#include "src/drivers/gpio.h"
#include "src/drivers/irq.h"
#include "src/drivers/pwm.h"
#include "src/drivers/bus/uart.h"

namespace {

// Runs the peripheral bench tests: the four handlers at the end match the argument count and
// words, then call a helper that drives the driver and prints to the shell context. Tests that run
// until a key is pressed poll port 0 with a timeout, which also sets their refresh pace. The GPIO
// interrupt test shares the ring g_gpio between its handler and the task, and must fill it in
// before the interrupt is requested. The UART1 echo outlives the command that starts it, so its
// task and memory are kept in g_echo until a later disable call ends them.
constexpr ID kPool = 1;
constexpr TMO kKeyStepMs = 500;
constexpr TMO kLoopByteMs = 1000;  // a loop-back byte later than this counts as lost
constexpr unsigned kGpioLineBase = 64;

tsrsh_env* ctx(void* env) { return static_cast<tsrsh_env*>(env); }
bool is(const char* a, const char* b) { return a && b && strcmp(a, b) == 0; }

// Lenient reading for arguments where 0 is a harmless or separately refused value: v starts at 0,
// and the conversion's own result is not looked at. Where a mistyped number must not select
// something, parse is used instead.
uint32_t num(const char* s) {
  uint32_t v = 0;
  shell_strtoul(s, &v);
  return v;
}

// A whole number in shell_strtoul's notation; false when it does not parse.
bool parse(const char* s, uint32_t* out) {
  if (!s || !*s) return false;
  char* end = nullptr;
  // Base 0 takes the prefix into account: "0x10" gives 16, "010" gives 8 and "10" gives 10.
  const unsigned long v = strtoul(s, &end, 0);
  // `*end` refuses trailing characters such as the x in "12x". The upper limit matters where
  // unsigned long is wider than 32 bits, as the cast would otherwise drop the high part.
  if (!end || *end || v > 0xffffffffUL) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// ---- adc --------------------------------------------------------------------------------------

int adc_usage(tsrsh_env* e, const char* name) {
  shell_printf(e,
               "Usage: %s - Display ADC driver status\n\t\tenable - enable ADC\n\t\tdisable - disable ADC\n\t\tdisplay "
               "- display all ADC channel\n\t\tsense - Sense the current voltages\n\t\tset_rate [interval]\n\t\t"
               "acquire [file] [bufsize] [sec]\n",
               name);
  return -1;
}

void adc_status(tsrsh_env* e) {
  // The driver fills seven values in a fixed order that kNames has to follow. adc_acquire relies
  // on the same order when it takes entry 1 as the rate.
  uint32_t s[7] = {};
  adc_get_stats(s);
  static const char* const kNames[7] = {"enabled: %d\n",  "rate: %d\n",  "sampled: %d\n", "nwatchers: %d\n",
                                        "triggers: %d\n", "nacqs: %d\n", "served: %d\n"};
  for (int i = 0; i < 7; ++i) shell_printf(e, kNames[i], static_cast<int>(s[i]));
}

// Live display; a key on the console ends it.
int adc_display(tsrsh_env* e) {
  shell_printf(e, "\n");
  shell_printf(e, " chan 0  chan 1  chan 2  chan 3 \n");
  shell_printf(e, "================================\n");
  int prev = 0;
  for (;;) {
    // The wait for a key doubles as the refresh period, so the line is redrawn about twice a
    // second and a key ends the loop without a further reading.
    if (uart_getc_timeout(0, kKeyStepMs) >= 0) break;
    uint32_t v[ADC_CHANNELS] = {};
    adc_read_all(v);
    char line[128];
    int n = snprintf(line, sizeof line, "%7d %7d %7d %7d\r", static_cast<int>(v[0]), static_cast<int>(v[1]),
                     static_cast<int>(v[2]), static_cast<int>(v[3]));
    if (n < 0) n = 0;
    // snprintf returns the length the text would have had, which can exceed the buffer, so n is
    // limited before it serves as a write length.
    if (n > static_cast<int>(sizeof line) - 1) n = static_cast<int>(sizeof line) - 1;
    char ctl[32];
    // Moves the cursor left by the length of the previous line and deletes that many characters,
    // so a shorter line leaves no remains. prev is 0 on the first pass, when there is nothing to
    // erase.
    const int c = snprintf(ctl, sizeof ctl, "\033[%dD\033[%dP", prev, prev);
    shell_write(e, ctl, c);
    shell_write(e, line, n);
    shell_flush(e);
    prev = n;
  }
  shell_printf(e, "\n");
  return 0;
}

int adc_sense(tsrsh_env* e) {
  uint32_t v[ADC_CHANNELS] = {};
  adc_read_all(v);
  double volts[ADC_CHANNELS];
  for (uint32_t c = 0; c < ADC_CHANNELS; ++c) {
    // Single precision, as the converter's 3.3 V over 1024 steps.
    const float f = static_cast<float>(v[c]) * 3.3f * (1.0f / 1024.0f);
    volts[c] = static_cast<double>(f);
  }
  shell_printf(e, "%d (%.2f V) %d (%.2f V) %d (%.2f V) %d (%.2f V) \n", static_cast<int>(v[0]), volts[0],
               static_cast<int>(v[1]), volts[1], static_cast<int>(v[2]), volts[2], static_cast<int>(v[3]), volts[3]);
  return 0;
}

// Records sec seconds of samples from the channels into a text file, one numbered line per point.
// The driver fills one ring per channel in a shared buffer, and this loop waits for a batch, then
// copies it out. Once the buffer is held, success and failure both pass through the same clean-up
// at the end.
int adc_acquire(tsrsh_env* e, const char* file, uint32_t bufsize, uint32_t sec) {
  shell_printf(e, "Acquiring %d sec data to '%s' with %d KB buffer\n", static_cast<int>(sec), file,
               static_cast<int>(bufsize));
  shell_printf(e, "WARNING: small buffer size affects accuracy!\n");
  uint32_t stats[7] = {};
  adc_get_stats(stats);
  // Used below as the interval between samples in milliseconds, so a larger value means fewer
  // points.
  const uint32_t rate = stats[1];
  // Nothing to divide by (sampling stopped) or nothing to hold the samples.
  if (rate == 0 || bufsize == 0 || bufsize > 0x10000u) {
    shell_printf(e, rate == 0 ? "sampling is stopped (interval 0)!\n" : "buffer size %d KB refused!\n",
                 static_cast<int>(bufsize));
    return -1;
  }
  FF_FILE* f = ff_fopen(file, "w");
  if (!f) {
    shell_printf(e, "unable to open '%s'!\n", file);
    return -1;
  }
  void *buf = nullptr, *raw = nullptr;
  // One unit of bufsize stands for 256 samples of two bytes on four channels, which is 2048 bytes.
  const int got = get_align_buf(&buf, &raw, bufsize * 2048u, 8, ALIGN_BUF_POOL_GENERAL);
  if (got < 0) {
    shell_printf(e, "cannot allocate %d memory!\n", static_cast<int>(bufsize * 1024u));
    ff_fclose(f);
    return got;
  }
  // The product is formed in 64 bits, since sec * 1000 would overflow 32 bits from 4294968 seconds
  // on. Ten seconds at an interval of 20 ms make 10000 / 20 = 500 points.
  const uint32_t points = static_cast<uint32_t>(uint64_t{sec} * 1000u / rate);
  const uint32_t ring = bufsize * 256u;
  // Batches of half a ring leave the other half for samples that arrive while a batch is being
  // written to the file. With bufsize 1 the ring holds 256 samples and a batch is 128, so 500
  // points take three full batches and a fourth of 116.
  uint32_t threshold = ring / 2;
  uint32_t iterations = points / threshold;
  uint32_t leftover = points % threshold;
  if (leftover) ++iterations;
  // A run shorter than one batch waits for exactly its own points: 50 points give one round with
  // threshold 50 and no left-over. With 0 points there are no rounds and no lines are written.
  if (iterations == 1 && leftover) {
    threshold = leftover;
    leftover = 0;
  }
  shell_printf(e, "In %d sec we need to collect %d data points\n", static_cast<int>(sec), static_cast<int>(points));
  shell_printf(e, "Setting threshold to %d points\n", static_cast<int>(threshold));
  shell_printf(e, "Acquisition loop to iterate %d times\n", static_cast<int>(iterations));
  if (leftover) shell_printf(e, "Last iteration has left-over of %d points\n", static_cast<int>(leftover));
  shell_printf(e, "Starting to capture data with threshold %d filled every %d ms...", static_cast<int>(threshold),
               static_cast<int>(threshold * rate));
  uint16_t* samples = static_cast<uint16_t*>(buf);
  ADC_COLLECT w{};
  uint32_t rd[ADC_CHANNELS] = {};
  // The rings lie one after another in the buffer, so channel c starts c * ring samples in.
  for (uint32_t c = 0; c < ADC_CHANNELS; ++c) w.ch[c] = ADC_COLLECT_CHAN{samples + c * ring, ring, 0, 0};
  int result = adc_add_client(&w);
  uint32_t number = 0;
  for (uint32_t it = 0; result == 0 && it < iterations; ++it) {
    // The last round asks for the left-over alone; waiting for a full batch there would collect
    // beyond the requested time.
    const uint32_t n = it + 1 == iterations && leftover ? leftover : threshold;
    if (adc_collect_wait(&w, n) != 0) {
      result = -1;
      break;
    }
    for (uint32_t k = 0; k < n; ++k) {
      uint32_t v[ADC_CHANNELS];
      for (uint32_t c = 0; c < ADC_CHANNELS; ++c) {
        v[c] = w.ch[c].buf[rd[c]];
        // Read positions are kept here per channel and wrap at the ring's end. They carry over
        // from batch to batch, so a left-over batch starts where the previous one stopped.
        rd[c] = (rd[c] + 1) % ring;
      }
      char line[64];
      const int len =
          snprintf(line, sizeof line, "%d\t%d\t%d\t%d\t%d\n", static_cast<int>(number++), static_cast<int>(v[0]),
                   static_cast<int>(v[1]), static_cast<int>(v[2]), static_cast<int>(v[3]));
      if (len > 0) ff_fwrite(line, 1, static_cast<uint32_t>(len < 64 ? len : 63), f);
    }
    shell_printf(e, "+");
  }
  // The client goes before its buffer is released, because its channel entries point into that
  // memory.
  adc_remove_client(&w);
  shell_printf(e, "\n");
  // The release takes the raw pointer from get_align_buf, not the aligned one the samples were
  // read through.
  rel_align_buf(raw, ALIGN_BUF_POOL_GENERAL);
  ff_fclose(f);
  return result;
}

// ---- gpio -------------------------------------------------------------------------------------

int gpio_usage(tsrsh_env* e, const char* n) {
  shell_printf(e, "Usage:\n");
  shell_printf(e, "\t%s dump - dump the GPIO status\n", n);
  shell_printf(e, "\t%s [line] sw out0 - set SW mode and output 0\n", n);
  shell_printf(e, "\t%s [line] sw out1 - set SW mode and output 1\n", n);
  shell_printf(e, "\t%s [line] sw in-poll - set SW mode input and poll the line\n", n);
  shell_printf(e, "\t%s [line] sw in-isr - set SW mode input and install an ISR to handle events\n", n);
  shell_printf(e, "\t%s [line] hw - set HW mode\n", n);
  return -1;
}

// Levels seen by the interrupt handler, printed by the test's task (the
// console is not written from interrupt context).
struct GpioEvents {
  tsrsh_env* env;
  uint32_t line;
  uint16_t level[32];
  volatile uint32_t head, tail;
};
GpioEvents g_gpio;

void gpio_isr(uintptr_t arg) {
  GpioEvents* ev = reinterpret_cast<GpioEvents*>(arg);
  uint16_t level = 0;
  gpio_get(ev->line, &level);
  // The unsigned difference is the number of waiting events, and it stays right when head wraps:
  // head 3 and tail 0xfffffffe give 5. With 32 waiting, the new level is dropped and the older
  // ones are kept.
  if (ev->head - ev->tail < 32) {
    ev->level[ev->head % 32] = level;
    ev->head = ev->head + 1;
  }
}

void gpio_print_events(GpioEvents* ev) {
  while (ev->tail != ev->head) {
    shell_printf(ev->env, "gpio%d: %d\r\n", static_cast<int>(ev->line), ev->level[ev->tail % 32]);
    ev->tail = ev->tail + 1;
  }
}

int gpio_in_isr(tsrsh_env* e, uint32_t line) {
  gpio_config(line, GPIO_MODE_INPUT);
  const uint32_t irq = kGpioLineBase + line;
  vic_set_type(irq, IRQ_TYPE_BOTH);
  g_gpio.env = e;
  g_gpio.line = line;
  // The ring is emptied and given its shell context before request_irq, because the handler uses
  // it as soon as the interrupt is enabled.
  g_gpio.head = 0;
  g_gpio.tail = 0;
  const int r = request_irq(irq, IRQF_MASK_DURING_CALL, gpio_isr, reinterpret_cast<uintptr_t>(&g_gpio));
  if (r < 0) {
    shell_printf(e, "request_irq(%d, ...) error: %d\n", static_cast<int>(line), r);
    return 0;
  }
  enable_irq(irq, gpio_isr);
  while (uart_getc_timeout(0, kKeyStepMs) < 0) gpio_print_events(&g_gpio);
  // Prints what was queued during the last wait, which the key press ended before the loop body
  // could run again.
  gpio_print_events(&g_gpio);
  shell_printf(e, "\n");
  disable_irq(irq, gpio_isr);
  free_irq(irq, gpio_isr);
  return 0;
}

int gpio_run(tsrsh_env* e, int argc, char** argv) {
  if (argc == 2 && is(argv[1], "dump")) {
    // dump is handled first because it has no line number and would fail the argument check that
    // follows.
    const int n = gpio_pin_count();
    for (int p = 0; p < n; ++p) {
      uint8_t hw = 0, level = 0, out = 0;
      gpio_get_status(static_cast<uint32_t>(p), &hw, &level, &out);
      shell_printf(e, "gpio%d:\t %s %d %s\n", p, hw ? "HW" : "SW", level, out ? "OUT" : "IN");
    }
    return 0;
  }
  uint32_t line = 0;
  if (argc < 3 || !parse(argv[1], &line) || line >= static_cast<uint32_t>(gpio_pin_count()))
    return gpio_usage(e, argv[0]);
  if (argc == 3 && is(argv[2], "hw")) {
    gpio_config(line, GPIO_MODE_HW);
    return 0;
  }
  if (argc != 4 || !is(argv[2], "sw")) return gpio_usage(e, argv[0]);
  const char* op = argv[3];
  if (is(op, "out0") || is(op, "out1")) {
    gpio_config(line, GPIO_MODE_OUTPUT);
    if (is(op, "out1"))
      gpio_set(line);
    else
      gpio_clr(line);
    return 0;
  }
  if (is(op, "in-poll")) {
    gpio_config(line, GPIO_MODE_INPUT);
    shell_printf(e, "press any key to stop ...\n");
    // The level is read before the first wait, so at least one reading appears even if a key is
    // already pending.
    do {
      uint16_t level = 0;
      gpio_get(line, &level);
      shell_printf(e, "gpio%d: %d\r\n", static_cast<int>(line), level);
    } while (uart_getc_timeout(0, kKeyStepMs) < 0);
    shell_printf(e, "\n");
    return 0;
  }
  if (is(op, "in-isr")) return gpio_in_isr(e, line);
  return gpio_usage(e, argv[0]);
}

// ---- pwm --------------------------------------------------------------------------------------

int pwm_usage(tsrsh_env* e, const char* name) {
  shell_printf(e,
               "Usage: %s [id]\n\t[id] enable\n\t[id] disable\n\t[id] config [sync_to_vin] [inverted]\n\t[id] "
               "config_levels [on_ticks] [off_ticks] [total_lvls]\n\t[id] pwm_config_clocks [clk_div] [pulse_div] "
               "[sync_vin] [inverted]\n\t[id] set_level [level]\n\t[id] get_level\n",
               name);
  return -1;
}

// With just an id it prints the channel's configuration; otherwise the word in argv[2] picks the
// operation. The word is checked first, then the id, then the argument count, so an unknown word
// gets the usage text whatever the id is.
int pwm_run(tsrsh_env* e, int argc, char** argv) {
  if (argc < 2) return pwm_usage(e, argv[0]);
  // Just the low eight bits count: 300 becomes 44, and that is what the range checks see.
  const uint32_t id = static_cast<uint32_t>(atol(argv[1])) & 0xffu;
  if (argc == 2) {
    if (id >= PWM_CHANNELS) {
      shell_printf(e, "Unknow PWM ID");
      return -1;
    }
    const PWM_CFG* c = pwm_get_config(id);
    shell_printf(e, "on ticks :%d\n", c->high);
    shell_printf(e, "off ticks :%d\n", c->low);
    shell_printf(e, "total levels :%d\n", c->period);
    shell_printf(e, "clk div:%d\n", static_cast<int>(c->divisor));
    shell_printf(e, "pulse div :%d\n", static_cast<int>(c->divider));
    shell_printf(e, "sync to vin :%d\n", c->source);
    shell_printf(e, "inverted :%d\n", c->complementary);
    return 0;
  }
  struct Form {
    const char* word;
    // Total argument count including the test's name, the id and the word, so config_levels with
    // its three values needs 6.
    int argc;
  };
  static const Form kForms[] = {{"enable", 3},        {"disable", 3},           {"config", 5},
                                {"config_levels", 6}, {"pwm_config_clocks", 7}, {"set_level", 4},
                                {"get_level", 3}};
  const Form* form = nullptr;
  for (const Form& f : kForms) {
    if (is(argv[2], f.word)) form = &f;
  }
  if (!form) return pwm_usage(e, argv[0]);
  shell_printf(e, "Testing Pluse Width Modulator...\n");
  if (id >= PWM_CHANNELS) {
    shell_printf(e, "Unknow PWM ID");
    return -1;
  }
  // A wrong count is reported on the shell but still returns 0, unlike a bad id or an unknown
  // word.
  if (argc != form->argc) {
    shell_printf(e, "parameter error");
    return 0;
  }
  const char* w = form->word;
  if (is(w, "enable")) return pwm_enable(id);
  if (is(w, "disable")) return pwm_disable(id);
  if (is(w, "config")) {
    PWM_CFG c{};
    // The command sets the sync source and inversion; the rest is fixed at 0x80 ticks on and 0x80
    // off, which add up to the period of 0x100, a half duty cycle.
    c.high = 0x80;
    c.low = 0x80;
    c.period = 0x100;
    c.divisor = 2;
    c.divider = 2;
    c.source = static_cast<uint8_t>(num(argv[3]));
    c.complementary = static_cast<uint16_t>(num(argv[4]));
    return pwm_config(id, &c);
  }
  if (is(w, "config_levels"))
    return pwm_set_period(id, static_cast<uint16_t>(num(argv[3])), static_cast<uint16_t>(num(argv[4])),
                          static_cast<uint16_t>(num(argv[5])));
  if (is(w, "pwm_config_clocks"))
    return pwm_set_clock(id, num(argv[3]), num(argv[4]), static_cast<uint8_t>(num(argv[5])),
                         static_cast<uint8_t>(num(argv[6])));
  if (is(w, "set_level")) return pwm_set_lvl(id, static_cast<uint16_t>(num(argv[3])));
  // get_level is the one word of kForms left at this point.
  shell_printf(e, "level :%d\n", static_cast<int>(pwm_get_lvl(id)));
  return 0;
}

// ---- uart -------------------------------------------------------------------------------------

constexpr uint32_t kEchoStack = 1024;
constexpr PRI kEchoPri = 100;

// What the disable call needs to undo an enable: the stack came from the pool separately, so it
// has to be released separately.
struct EchoBlock {
  VP stack;
  ID task;
};
EchoBlock* g_echo = nullptr;
// Holds 1 while the echo is meant to run; it serves as the task's loop condition and as the guard
// against a second enable.
volatile int g_echo_running = 0;

void echo_task(VP_INT) {
  while (g_echo_running == 1) {
    const int c = uart_getc(1);
    if (c < 0) {
      dly_tsk(10);  // a failed wait: try again later
      continue;
    }
    // The byte goes back to its sender on port 1 and also appears on port 0.
    uart_putc(1, c);
    uart_putc(0, c);
  }
  ext_tsk();
}

int uart1_test(tsrsh_env* e, int argc, char** argv) {
  const bool enable = argc == 2 && is(argv[1], "enable"), disable = argc == 2 && is(argv[1], "disable");
  if (!enable && !disable) {
    shell_printf(e, "Usage:\n\t uart1_test [enable|disable]\n");
    return -1;
  }
  if (disable) {
    if (g_echo_running == 1 && g_echo) {
      g_echo_running = 0;
      // The task may be blocked in uart_getc and would not see the cleared flag, so it is
      // terminated from here. Its stack goes back to the pool after del_tsk, when the kernel no
      // longer uses it.
      ter_tsk(g_echo->task);
      del_tsk(g_echo->task);
      rel_mpl(kPool, g_echo->stack);
      rel_mpl(kPool, g_echo);
      g_echo = nullptr;
    }
    shell_printf(e, "disable_test_uart1\n");
    return 0;
  }
  if (g_echo_running) {
    shell_printf(e, "UART1 test is still running\n");
    return 0;
  }
  VP blk = nullptr, stack = nullptr;
  if (get_mpl(kPool, sizeof(EchoBlock), &blk) != E_OK || !blk) {
    shell_printf(e, "fail to get mpl\n");
    return -1;
  }
  if (get_mpl(kPool, kEchoStack, &stack) != E_OK || !stack) {
    shell_printf(e, "fail to get task stack\n");
    // Gives back the control block from the first request, so a failed enable holds no memory.
    rel_mpl(kPool, blk);
    return -1;
  }
  EchoBlock* cb = static_cast<EchoBlock*>(blk);
  cb->stack = stack;
  g_echo = cb;
  // Set before the task is created: TA_ACT makes it ready at once, and a task that found 0 here
  // would leave its loop immediately.
  g_echo_running = 1;
  const T_CTSK c{TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(&echo_task), kEchoPri, kEchoStack, stack};
  const ER_ID id = acre_tsk(&c);
  if (id <= 0) {
    // No task to echo: nothing stays behind.
    g_echo_running = 0;
    g_echo = nullptr;
    rel_mpl(kPool, stack);
    rel_mpl(kPool, blk);
    shell_printf(e, "fail to create task (%d)\n", static_cast<int>(id));
    return -1;
  }
  cb->task = static_cast<ID>(id);
  task_set_name(cb->task, "test_uart1");
  shell_printf(e, "UART1 test enable\n");
  return 0;
}

// One byte out on port `out` and back on port `in`; false when it differs
// or does not come.
bool loop_byte(int out, int in) {
  const int b = diag_rand16() & 0xff;
  uart_putc(out, b);
  // b lies between 0 and 255 and a timeout is negative, so a missing byte can't pass for a match.
  return uart_getc_timeout(in, kLoopByteMs) == b;
}

// Sends up to 1000 random bytes in each direction between ports 0 and 1, which must be wired to
// each other. Port 0 is also where the other tests look for keys, and the verdict is written to
// the file.
int loopback_test(tsrsh_env* e, int argc, char** argv) {
  if (argc != 2) {
    shell_printf(e, "Usage:\n\t loopback_test [filename]\n");
    return -1;
  }
  char path[128];
  const int n = snprintf(path, sizeof path, "%s%s", "d:\\", argv[1]);
  // A path that does not fit is refused, not opened under its shortened name.
  FF_FILE* f = n > 0 && n < static_cast<int>(sizeof path) ? ff_fopen(path, "w") : nullptr;
  if (!f) {
    shell_printf(e, "unable to open '%s'!\n", path);
    return -1;
  }
  char line[64];
  int result = 0;
  int len = 0;
  for (int r = 0; r < 1000; ++r) {
    if (!loop_byte(0, 1) || !loop_byte(1, 0)) {
      // Rounds count from 0, so a fault on the very first byte is reported as round 0.
      len = snprintf(line, sizeof line, "UART loop back test fail in the %d round\n", r);
      result = -1;
      break;
    }
  }
  if (result == 0) len = snprintf(line, sizeof line, "UART loop back test success\n");
  if (len > 0) ff_fwrite(line, 1, static_cast<uint32_t>(len < 64 ? len : 63), f);
  ff_fclose(f);
  return result;
}

struct UartSub {
  const char* name;
  int (*fn)(tsrsh_env*, int, char**);
};
// The entry with the null name ends both loops in uart_test, so new tests go before it.
const UartSub kUartSubs[] = {{"uart1_test", uart1_test}, {"loopback_test", loopback_test}, {nullptr, nullptr}};

}  // namespace

extern "C" {

int adc_test(void* env, int argc, char** argv) {
  tsrsh_env* e = ctx(env);
  // The usage text prints this name, so an absent argv[0] needs a substitute.
  const char* name = argc > 0 && argv[0] ? argv[0] : "adc";
  if (argc == 1) {
    adc_status(e);
    return 0;
  }
  if (argc == 2 && is(argv[1], "enable")) {
    adc_init();
    return 0;
  }
  if (argc == 2 && is(argv[1], "disable")) {
    adc_stop();
    return 0;
  }
  if (argc == 2 && is(argv[1], "display")) return adc_display(e);
  if (argc == 2 && is(argv[1], "sense")) return adc_sense(e);
  if (argc == 3 && is(argv[1], "set_rate")) {
    const uint32_t ms = num(argv[2]);
    shell_printf(e, "setting sampling interval to %d ms\n", static_cast<int>(ms));
    adc_set_period(ms);
    return 0;
  }
  // Numbers that do not parse arrive as 0; adc_acquire refuses that for the buffer size, while 0
  // seconds gives a run without points.
  if (argc == 5 && is(argv[1], "acquire")) return adc_acquire(e, argv[2], num(argv[3]), num(argv[4]));
  return adc_usage(e, name);
}

int gpio_test(void* env, int argc, char** argv) {
  if (argc < 1) return -1;
  return gpio_run(ctx(env), argc, argv);
}

int pwm_test(void* env, int argc, char** argv) {
  if (argc < 1) return -1;
  return pwm_run(ctx(env), argc, argv);
}

int uart_test(void* env, int argc, char** argv) {
  tsrsh_env* e = ctx(env);
  const UartSub* found = nullptr;
  if (argc >= 2) {
    for (const UartSub* s = kUartSubs; s->name; ++s) {
      if (is(argv[1], s->name)) found = s;
    }
  }
  // Shifted by one so that the sub-test sees its own name as argv[0]: "uart uart1_test enable"
  // reaches uart1_test with argc 2 and "enable" in argv[1].
  if (found) return found->fn(e, argc - 1, argv + 1);
  shell_printf(e, "valid test targets for UART are:\n");
  for (const UartSub* s = kUartSubs; s->name; ++s) shell_printf(e, "\t%s\n", s->name);
  // -1 tells that no target was given, -2 that the given one is unknown.
  return argc < 2 ? -1 : -2;
}

// Clears the bookkeeping alone: it neither stops an echo task nor releases its memory, which is
// what "uart1_test disable" does.
void peri_test_reset(void) {
  g_echo = nullptr;
  g_echo_running = 0;
  g_gpio.env = nullptr;
  g_gpio.line = 0;
  g_gpio.head = 0;
  g_gpio.tail = 0;
}

}  // extern "C"
