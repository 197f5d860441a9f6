// The auto focus's prints and focus-value log (see the header).
#include "src/img/aaa/af_log.h"

#include <stdio.h>
#include <string.h>

#include "kernel.h"
#include "src/base/align_buf.h"
#include "src/base/printk.h"
#include "src/base/task_name.h"
#include "src/fio/fs/ff.h"
#include "src/img/aaa/af_core.h"
#include "src/img/aaa/af_stat.h"
#include "src/img/manager/img_mode.h"
#include "src/mwcore/wstr.h"

namespace {

constexpr PRI kWriterPri = 110;  // below the Image Algo Task (32)
constexpr uint32_t kStack = 4096;
alignas(8) uint8_t g_stack[kStack];

// Sleeps until af_log_frame wakes it. The test of writing lets a wake-up without pending records
// pass without creating a file.
void writer_task(VP_INT) {
  for (;;) {
    slp_tsk();
    if (af_log.writing) af_log_write();
  }
}

// Creates the task once and keeps its id. If creation fails, the id stays unset, the next arming
// tries again, and until then af_log_frame writes the file itself.
void start_writer() {
  if (af_log.task > 0) return;
  const T_CTSK ctsk{TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(&writer_task), kWriterPri, kStack, g_stack};
  const ER_ID id = acre_tsk(&ctsk);
  if (id > 0) {
    af_log.task = id;
    task_set_name(static_cast<ID>(id), "AF log");
  }
}

// Frees the record block unless the writer is still reading it. In that case only armed is
// cleared, and a cleared armed with a block still set is what tells af_log_write to free it at its
// end.
void release() {
  if (af_log.armed && !af_log.writing && af_log.block != nullptr) {
    (void)rel_align_buf(af_log.block, ALIGN_BUF_POOL_GENERAL);
    af_log.block = nullptr;
    af_log.buffer = nullptr;
  }
  af_log.armed = 0;
}

// Needs a buffer and a log_count below max_records; phase checks the count. Words 0 to 2 and 12 to
// 15 mean the same in both layouts, while 3 to 11 depend on still, so a reader of the file must
// know which phase it came from.
void record(bool still) {
  // The offset counts 32-bit words, not bytes: with 16 words per record, record 10 starts at word
  // 160.
  uint32_t* r = af_log.buffer + uint32_t(af_search.log_count) * af_log.record_words;
  const af_search_rec& s = af_search;
  r[0] = af_ctrl.state;
  r[1] = af_stat.fv;
  r[2] = s.th_factor;
  if (still) {
    r[3] = af_time_ms();
    r[4] = af_sensor.flash_scale;
    r[5] = af_sensor.exposure_class;
    r[6] = s.m_ymot_whole;
    r[7] = s.m_amot_whole;
    r[8] = s.m_amot_centre;
    r[9] = s.m_step_change;
    r[10] = s.m_sel_ymot;
    r[11] = s.m_sel_amot;
  } else {
    r[3] = s.m_dev;
    r[4] = s.m_hist;
    r[5] = s.m_ymot_whole;
    r[6] = s.m_amot_whole;
    r[7] = s.m_step_change;
    r[8] = s.m_sel_ymot;
    r[9] = s.m_sel_amot;
    r[10] = af_sensor.exposure_class;
    r[11] = s.m_dev_now;
  }
  // Step and positions are signed. They are stored as raw words, and af_log_format casts them
  // back, so a negative position prints with its sign.
  r[12] = static_cast<uint32_t>(s.step);
  r[13] = static_cast<uint32_t>(af_lens.focus_pos);
  r[14] = static_cast<uint32_t>(af_lens.focus_target);
  r[15] = s.m_peak_drop;
}

void phase(bool still) {
  // The first frame of a phase restarts the index, so its records overwrite those of the phase
  // before.
  if (!af_log.started) {
    af_search.log_count = 0;
    af_log.started = 1;
    af_log.still = still ? 1 : 0;
    printk(still ? "start dump saf data\n" : "start dump caf data\n");
  }
  // Once the buffer is full, further frames of the phase are dropped and the earliest records
  // stay.
  if (af_search.log_count < af_log.max_records) {
    record(still);
    ++af_search.log_count;
  }
}

}  // namespace

extern "C" {

af_log_rec af_log;

void af_print_none(void) {}

void af_log_reset(void) {
  // The task id outlives the reset; without it start_writer would create a second task on the same
  // stack.
  const int task = af_log.task;
  memset(&af_log, 0, sizeof af_log);
  af_log.task = task;
  // Makes the first af_debug_words call see a change for any word but 0xffff, so an ordinary word
  // installs af_print_none in both print pointers.
  af_log.shadow = 0xffff;
  af_log.max_records = AF_LOG_MAX_RECORDS;
  af_log.record_words = AF_LOG_RECORD_WORDS;
  af_log.size = AF_LOG_SIZE;
}

// Acts only when the debug word changes, so a word that stays set does not allocate a new buffer
// every frame. To arm the log again, the word has to take another value in between.
void af_debug_words(void) {
  const uint16_t magic = af_request.debug_magic;
  if (magic == af_log.shadow) return;
  af_log.shadow = magic;
  if (magic == AF_DEBUG_PRINT) {
    // The second word is read only at a change of the first, so altering it alone switches
    // nothing. The print pointer not chosen keeps its function.
    if (af_request.still_time_limit == AF_DEBUG_SEARCH) {
      af_search.print_search = af_print_search;
    } else {
      af_search.print_metrics = af_print_metrics;
    }
    return;
  }
  if (magic == AF_DEBUG_LOG) {
    // The old block goes back before a new one is requested, so two are not held at once.
    release();
    af_search.log_count = 0;
    af_log.started = 0;
    af_log.record_words = AF_LOG_RECORD_WORDS;
    af_log.max_records = AF_LOG_MAX_RECORDS;
    af_log.size = AF_LOG_SIZE;
    void* aligned = nullptr;
    void* raw = nullptr;
    // The writing test comes first: a block the writer still reads must not lose its pointers to a
    // new allocation. A busy writer therefore also ends in the failure message below.
    if (!af_log.writing && get_align_buf(&aligned, &raw, af_log.size, 8, ALIGN_BUF_POOL_GENERAL) == 0) {
      af_log.buffer = static_cast<uint32_t*>(aligned);
      af_log.block = raw;
      // Set after the pointers, because af_log_frame checks armed but not the buffer before it
      // records.
      af_log.armed = 1;
      start_writer();
      printk("dump AF data ready\n");
    } else {
      af_log.armed = 0;
      printk("cannot allocate memory!(AF_log)\n");
    }
    return;
  }
  // Any other word turns the prints off with an empty function instead of null, as caf_policy
  // calls the pointer unchecked.
  af_search.print_search = af_search.print_metrics = af_print_none;
  if (af_log.armed) release();
}

void af_log_frame(void) {
  // Frames that arrive during a write are not recorded, which keeps the records unchanged while
  // they are being saved.
  if (!af_log.armed || af_log.writing) return;
  const uint8_t curr = img_get_curr_mode(), next = img_get_next_mode();
  if (curr == IMG_MODE_AAA_EVERY_FRAME) {
    phase(false);
  } else if (curr == IMG_MODE_STILL_PREVIEW && next == IMG_MODE_CAPTURE_PREVIEW2) {
    phase(true);
  } else if (af_log.started) {
    // The phase has ended: the writer takes the records.
    af_log.started = 0;
    // The writer works from this copy, since log_count can be set to zero by a new debug word
    // during the write. It is stored before writing is set, the flag the task tests.
    af_log.write_count = af_search.log_count;
    af_log.writing = 1;
    if (af_log.task > 0) {
      wup_tsk(static_cast<ID>(af_log.task));
    } else {
      // Without a writer task the file is written right here, and the frame waits for it.
      af_log_write();
    }
  }
}

// Returns the length without the terminator, which is the byte count af_log_write passes on. The
// field widths are minimums, so large values can make a line longer than the buffer.
uint32_t af_log_format(const uint32_t* r, char* line) {
  const int n =
      snprintf(line, AF_LOG_LINE, "%5d %8d %5d %8d %8d %5d %5d %5d %5d %5d %5d %5d %5d %5d %5d %5d\n",
               static_cast<int>(r[0]), static_cast<int>(r[1]), static_cast<int>(r[2]), static_cast<int>(r[3]),
               static_cast<int>(r[4]), static_cast<int>(r[5]), static_cast<int>(r[6]), static_cast<int>(r[7]),
               static_cast<int>(r[8]), static_cast<int>(r[9]), static_cast<int>(r[10]), static_cast<int>(r[11]),
               static_cast<int>(r[12]), static_cast<int>(r[13]), static_cast<int>(r[14]), static_cast<int>(r[15]));
  // A failed conversion becomes an empty line, so line numbers in the file still match record
  // numbers.
  if (n < 0) {
    line[0] = '\n';
    return 1;
  }
  // A line wider than the buffer is cut, but still ends its line.
  if (n >= AF_LOG_LINE) {
    line[AF_LOG_LINE - 2] = '\n';
    line[AF_LOG_LINE - 1] = 0;
    return AF_LOG_LINE - 1;
  }
  return static_cast<uint32_t>(n);
}

// Runs in the writer task or directly in af_log_frame. Both the success and the failure path reach
// the end, where the code mode is restored and writing is cleared; a flag left set would stop all
// further logging.
void af_log_write(void) {
  char name[32];
  char16_t wname[32];
  // The number advances only after a file was opened, so a failed open tries the same name next
  // time. af_log_reset returns it to 0, and mode "w" then replaces an existing log_0.txt.
  snprintf(name, sizeof name, "d:\\log_%d.txt", static_cast<int>(af_log.file_number));
  str_to_wstr(name, wname);
  const int old_mode = fs_set_codemode(1);
  FF_FILE* f = ff_fopen(wname, "w");
  if (f == nullptr) {
    printk("cannot creat af log file\n");
  } else {
    char line[AF_LOG_LINE];
    for (uint32_t i = 0; i < af_log.write_count && af_log.buffer != nullptr; ++i) {
      const uint32_t len = af_log_format(af_log.buffer + i * af_log.record_words, line);
      (void)ff_fwrite(line, 1, len, f);
    }
    (void)ff_fclose(f);
    ++af_log.file_number;
    printk("save af log file\n");
  }
  (void)fs_set_codemode(old_mode);
  af_log.write_count = 0;
  af_log.writing = 0;
  // Completes a release that came during the write: armed was cleared then, but the block had to
  // stay until the last record was out.
  if (!af_log.armed && af_log.block != nullptr) {
    (void)rel_align_buf(af_log.block, ALIGN_BUF_POOL_GENERAL);
    af_log.block = nullptr;
    af_log.buffer = nullptr;
  }
}

void af_print_search(void) {
  const af_search_rec& s = af_search;
  const af_stat_rec& t = af_stat;
  const int fp = af_lens.focus_pos, ft = af_lens.focus_target, rh = af_lens.range_hi;
  if (af_ctrl.mode == AF_MODE_CAF) {
    // The monitor state 6 has no line here; af_print_metrics covers it.
    switch (af_ctrl.state) {
      case 2:
        printk_color(4,
                     "fv: %7d, fv_max: %7d, bt: %d, A: %d, fp: %4d(C-FSP)(%2d %4d %4d) (%2d %3d %3d (%3d %3d %3d %d)) "
                     "(%4d %2d) %3d %3d",
                     int(t.fv), int(s.fv_max), int(t.bt), int(t.filter_sel), fp, int(s.step), ft, rh, int(s.th_factor),
                     int(s.m_sel_ymot), int(s.m_amot_whole), int(s.m_step_change), int(s.m_peak_drop), int(s.m_change),
                     int(s.fv_rise_pct), int(s.wait_after_move), int(t.centre_ratio), int(t.whole_ratio),
                     int(t.noise_lo));
        break;
      case 4:
        printk(
            "fv: %7d, fv_max: %7d, bt: %d, A: %d, fp: %4d(C-IFS)(%2d %4d %4d) (%2d %3d %3d( %3d %3d %3d %d)) "
            "(%d %4d %2d) %2d %2d",
            int(t.fv), int(s.fv_max), int(t.bt), int(t.filter_sel), fp, int(s.step), ft, rh, int(s.th_factor),
            int(s.m_sel_ymot), int(s.m_amot_whole), int(s.m_step_change), int(s.m_peak_drop), int(s.m_change),
            int(s.fv_rise_pct), int(s.wait_after_move), int(t.fv_per_bt), int(t.centre_ratio), int(t.whole_ratio),
            int(t.noise_lo));
        break;
      case 8:
        printk(
            "fv: %7d, fv_max: %7d, bt: %d, A: %d, fp: %4d(C-HT)(%2d %4d %4d) (%2d %3d (%3d %3d %3d %d)) "
            "(%d %4d %3d) %2d %2d",
            int(t.fv), int(s.fv_max), int(t.bt), int(t.filter_sel), fp, int(s.step), ft, rh, int(s.th_factor),
            int(s.m_amot_whole), int(s.m_step_change), int(s.m_peak_drop), int(s.m_change), int(s.fv_rise_pct),
            int(s.wait_after_move), int(t.fv_per_bt), int(t.centre_ratio), int(t.whole_ratio), int(t.noise_lo));
        break;
      default: break;
    }
    return;
  }
  if (af_ctrl.mode == AF_MODE_STILL && (af_ctrl.state == 1 || af_ctrl.state == 3)) {
    // A unit of 0 would divide by zero below. Only the lens position is divided: with a unit of 4,
    // position 400 prints as 100, while a peak_pos of 400 prints as 400.
    const int unit = af_lens.focus_unit ? af_lens.focus_unit : 1;
    printk(af_ctrl.state == 1 ? "fv: %d, fv_max: %d, af_TH: %d, agc: %d, bt: %d, fpos: %d(S-FSP) %d %d"
                              : "fv: %d, fv_max: %d, af_TH: %d, agc: %d, bt: %d, fpos: %d(S-IFS) %d %d",
           int(t.fv), int(s.fv_max), int(s.af_th), int(af_sensor.gain), int(t.bt), fp / unit, int(s.reversals),
           int(s.peak_pos));
  }
}

// caf_policy calls this through the pointer after setting the step and factor, so "f-step" and
// "rec" show the values just chosen for this frame. "eg" is the drop from the peak.
void af_print_metrics(void) {
  const af_search_rec& s = af_search;
  const int fp = af_lens.focus_pos;
  if (af_ctrl.mode == AF_MODE_CAF) {
    const uint8_t st = af_ctrl.state;
    if (st == 2 || st == 4) {
      printk(st == 2 ? "V2: %d, V3: %d, V4: %d, V5: %d, V6: %d, V7: %d, eg: %d, rec: %d, f-step: %d, fp: %d(C-FSP)"
                     : "V2: %d, V3: %d, V4: %d, V5: %d, V6: %d, V7: %d, eg: %d, rec: %d, f-step: %d, fp: %d(C-IFS)",
             int(s.m_dev), int(s.m_hist), int(s.m_ymot_whole), int(s.m_ymot_centre), int(s.m_dev_now),
             int(s.m_amot_whole), int(s.m_peak_drop), int(s.th_factor), int(s.step), fp);
    } else if (st == 6) {
      // The monitor line ends with the motion sum in place of the step and lens position.
      printk("V2: %d, V3: %d, V4: %d, V5: %d, V6: %d, V7: %d, eg: %d, rec: %d  sec: %d(C-WT)", int(s.m_dev),
             int(s.m_hist), int(s.m_ymot_whole), int(s.m_ymot_centre), int(s.m_dev_now), int(s.m_amot_whole),
             int(s.m_peak_drop), int(s.th_factor), int(s.m_motion_sum));
    }
    return;
  }
  if (af_ctrl.mode == AF_MODE_STILL && (af_ctrl.state == 1 || af_ctrl.state == 3)) {
    printk(af_ctrl.state == 1 ? "f-step: %d, eg: %d, rec: %d, fp: %d(S-FSP)"
                              : "f-step: %d, eg: %d, rec: %d, fp: %d(S-IFS)",
           int(s.step), int(s.m_peak_drop), int(s.th_factor), fp);
  }
}

}  // extern "C"
