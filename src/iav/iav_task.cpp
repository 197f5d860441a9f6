// The DSP message side (see iav_task.h).
#include "src/iav/iav_task.h"

#include <string.h>

#include "kernel.h"
#include "kernel_port.h"
#include "src/arch/arch.h"
#include "src/arch/soc_map.h"
#include "src/base/printk.h"
#include "src/iav/cavlc/cavlc_task.h"
#include "src/iav/dsp/dsp_ctl.h"
#include "src/iav/iav_capture.h"
#include "src/iav/iav_cmd.h"
#include "src/iav/iav_dbg.h"
#include "src/iav/iav_fade.h"
#include "src/iav/iav_vout.h"
#include "src/iav/iavobj.h"
#include "src/base/cmdline.h"
#include "src/base/mem_map.h"
#include "src/base/task_name.h"
#include "src/mwcore/mqueue.h"
#include "src/drivers/irq.h"
#include "src/base/byteorder.h"

namespace {

constexpr uint32_t kLineVdsp = 3, kLineVout1 = 1, kLineVout0 = 44, kLineSof = SOC_VIN_SOF_IRQ, kLineEoa = 39;
constexpr uint32_t kSyncTypes = 3, kSyncSlots = 5;
constexpr uint32_t kPollTries = 5000;
constexpr unsigned kEosWalk = 4096;  // descriptors walked at the end of an encode, at most

// The image side's interrupt flags (img_irq_request), one per line.
struct {
  ID flag[IAV_IMG_IRQS];
  bool requested;
} g_img;

const char* const kModeName[4] = {"ENCODE_MODE", "DECODE_MODE", "RESET_MODE", "UNKNOWN_MODE"};

// Shared by the VDSP interrupt, its task, the commit cyclic handler and the API calls. Many
// members are one-shot requests, set by one side and cleared by the side that serves them.
// iav_task_reset zeroes the record, so 0 must stay the idle value of each member.
struct IAV_MSG_CTX {
  uint8_t ignored;
  uint8_t vdsp_info_flag;
  uint8_t phase;
  uint8_t delay_pending;
  uint8_t eos_count;
  uint8_t jpeg_eos;  // end-of-stream markers seen in the JPEG object
  uint8_t declare_timer;
  uint8_t cyclic_running;
  uint8_t commit_now;
  uint8_t expect_short;
  uint8_t timer_wait;  // set_video_timer_mode waits for its confirmation
  int16_t cyclic;
  // Row 0 is the end-of-stream window, row 1 the play-list end. Each holds first address, last
  // address and an armed word that decode_feed clears when it has fired.
  uint32_t window[2][3];
  uint32_t current;  // current result entry (DRAM bus address, 0 none)
  uint32_t last_dec_errors;
  uint32_t vdsp_count;
  uint32_t period_count;
  uint32_t encode_started;
  uint32_t mode_change;
  uint32_t wait_decode;
  uint32_t dec_pics_seen;  // decoded_pic_number at the last period
  uint32_t dec_caps_seen;  // jpeg_frame_count at the last period
  uint32_t audio_trigger;  // 0 off, 1 armed, 2 due (recording)
  uint8_t audio_play;      // the trigger is playback's
  uint32_t audio_pts, audio_window;
  uint32_t acc_frames;        // video frames since the last 0xa2000000
  uint32_t acc_mjpeg;         // MJPEG frames since the last 0xa2000005
  uint32_t acc_still;         // still pictures since the last 0xa2000001
  uint8_t mjpeg_made;         // MJPEG frames came beside this H.264 encode
  uint8_t first_frames;       // the encode's first frames are still to be announced
  uint8_t over_thresh;        // a buffer watch fired
  uint32_t dec_error_notice;  // total_error_count at the last 0xa2000050
  uint8_t dec_space_low;      // the decode object's free space is at its watch
  uint32_t wait_encode;
  uint32_t copy_ext_default;
  int32_t illegal_queue;
  uint32_t countdown;
  uint32_t last_irq_ms;
  uint32_t prev_msg;
  uint32_t prev_tc;
  // The encode and timer delays are stored one above the requested value, the decode delay as it
  // is. iav_commit_cyclic commits on the tick of that number: 16 on the sixteenth, 15 on the
  // fifteenth.
  uint32_t enc_delay;
  uint32_t timer_delay;
  uint32_t timer_delay_stored;
  uint32_t dec_delay;
};

struct flags {
  ID vout, sync, period, task, general, vinfo;
};

IAV_MSG_CTX g_msg;
iav_audio_start_fn g_rec_audio_start, g_play_audio_start;
flags g_flag;
uint32_t g_mode = UNKNOWN_MODE;
ENC_STATUS g_enc;
uint8_t g_started_streams;  // streams the encode API started (the end of an encode clears it)
DEC_STATUS g_dec;
// The previous period's message as it came, the base for the frame differences in account and
// new_frames.
uint8_t g_prev_enc[ENC_MSG_COPY];
int32_t g_pts = -1;
int32_t g_default_sync;
// The default queue exists from the set-up on, but is posted to only after someone has asked for
// it; otherwise the messages would pile up unread.
uint8_t g_default_sync_on;
int32_t g_sync[kSyncTypes][kSyncSlots];
iav_enc_frames_fn g_consumer;
iav_enc_frames_fn g_jpeg_consumer;
iav_dec_bits_fn g_dec_release;
ID g_task;
bool g_created;
bool g_lines_requested;

uint32_t now_ms() {
  SYSTIM t = {0, 0};
  kernel_time(&t);
  return t.ltime;
}

// Can be nested: when the CPU is already locked, taken stays false and the destructor leaves the
// outer lock in place. sns_ctx picks the calls for interrupt or task context. Nothing that blocks
// may be called while one is held.
struct lock {
  bool taken = false;
  lock() {
    if (sns_loc()) return;
    if (sns_ctx())
      iloc_cpu();
    else
      loc_cpu();
    taken = true;
  }
  ~lock() {
    if (!taken) return;
    if (sns_ctx())
      iunl_cpu();
    else
      unl_cpu();
  }
};

// Init data the DSP reads (the firmware wrote it at the boot).
uint8_t* init_data() { return static_cast<uint8_t*>(dram_ptr(DSP_INIT_DATA_ADDR)); }
uint8_t* result_start() {
  const uint32_t a = load_le32(init_data() + 0x0c);
  // The stored address is turned into the 0xc0000000 view; 0 means the address is not set, and
  // callers must expect nullptr.
  return a ? static_cast<uint8_t*>(dram_ptr(0xc0000000u | a)) : nullptr;
}
uint32_t result_entries() {
  // A size of less than one entry falls back to 8 entries, so the ring arithmetic never works with
  // a length of 0.
  const uint32_t n = load_le32(init_data() + 0x10) / IAV_RESULT_ENTRY;
  return n ? n : 8;
}
uint8_t* vdsp_info() {
  const uint32_t a = load_le32(init_data() + 0x34);
  return a ? static_cast<uint8_t*>(dram_ptr(0xc0000000u | a)) : nullptr;
}

void clear_enc_status() {
  memset(g_enc, 0, sizeof g_enc);
  memset(g_prev_enc, 0, sizeof g_prev_enc);
  // 0xffff means no state seen yet. encode_notices tests for it, so the first idle message after a
  // clear is not taken for the end of an encode.
  store_le16(g_enc + 0x104, 0xffff);
}
void clear_dec_status() {
  memset(g_dec, 0, sizeof g_dec);
  g_dec[0x20] = 11;
}

// Both sends poll, so a full queue loses this message rather than holding up the interrupt. Empty
// slots hold 0 and are skipped.
void post_sync(uint32_t type, uint32_t code, bool handler) {
  auto send = [&](int32_t q) {
    if (q <= 0) return;
    if (handler)
      ipsnd_mqueue(ID(q), code, 0, 0);
    else
      psnd_mqueue(ID(q), code, 0, 0);
  };
  if (g_default_sync_on) send(g_default_sync);
  for (uint32_t i = 0; i < kSyncSlots; ++i) send(g_sync[type][i]);
}

// VDSP phase step (once per interrupt).
void phase_step() {
  // Three paths: 1, 2, 3 enters timer mode; 4, 5, 3 enters it again from 3; 6, 7, 8, 0 leaves it.
  // Phases 0 and 3 are at rest and change only through iav_set_vdsp_phase.
  switch (g_msg.phase) {
    case 1: g_msg.phase = 2; break;
    case 2: g_msg.phase = 3; break;
    case 4: g_msg.phase = 5; break;
    case 5:
      g_msg.phase = 3;
      // Makes encode_step report TIMER_MODE for the next message whatever its own mode word says.
      // The delay stored during phases 4 and 5 comes into force at the same moment.
      g_msg.declare_timer = 1;
      g_msg.timer_delay = g_msg.timer_delay_stored + 1;
      break;
    case 6:
      g_msg.phase = 7;
      if (g_msg.delay_pending) {
        g_msg.timer_delay = g_msg.timer_delay_stored + 1;
        g_msg.delay_pending = 0;
      }
      break;
    case 7: g_msg.phase = 8; break;
    case 8: g_msg.phase = 0; break;
    default: break;
  }
}

// Must choose as iav_vdsp_task does when it loads the countdown: the interrupt measures the period
// against this value, the task commits by its own.
uint32_t delay_in_force() {
  if (g_mode == DECODE_MODE) return g_msg.dec_delay;
  if (g_msg.phase >= 3 && g_msg.phase <= 8) return g_msg.timer_delay;
  return g_msg.enc_delay;
}

}  // namespace

// ---- the result queue as the DSP fills it --------------------------------------

void iav_msgq_next(void) {
  uint8_t* start = result_start();
  if (!start) return;
  const uint32_t base = dram_bus(start);
  uint32_t next = g_msg.current + IAV_RESULT_ENTRY;
  // Also catches a position outside the ring, such as 0 before the first period: it starts over at
  // the first entry, as the step past the last one does.
  if (next < base || next >= base + result_entries() * IAV_RESULT_ENTRY) next = base;
  g_msg.current = next;
}

void iav_msgq_reset(void) {
  uint8_t* start = result_start();
  g_msg.current = start ? dram_bus(start) : 0;
}

void iav_msgq_find_latest(void) {
  uint8_t* start = result_start();
  if (!start) return;
  const uint32_t n = result_entries();
  uint32_t at = 0;
  // Word 1 of an entry is its time code, which grows from entry to entry up to the newest. Codes
  // 9, 10, 11, 4, 5 stop the search at the third entry. An equal code stops it too.
  while (at + 1 < n &&
         load_le32(start + (at + 1) * IAV_RESULT_ENTRY + 4) > load_le32(start + at * IAV_RESULT_ENTRY + 4))
    ++at;
  g_msg.current = dram_bus(start + at * IAV_RESULT_ENTRY);
}

uint32_t iav_msgq_current(void) { return g_msg.current; }

namespace {

// Mode-change detection (handler step 4).
void detect_mode_change() {
  uint8_t* e0 = result_start();
  if (!e0) return;
  // The change is a handshake over the first word of the first entry. A request is armed at the
  // end of this function by overwriting that word; a later interrupt finds the new mode there and
  // completes the change. Looking comes before arming, so the DSP has at least until the next
  // interrupt to answer.
  const uint32_t w0 = load_le32(e0);
  if (g_msg.wait_decode && w0 == DECODE_MODE) {
    g_mode = DECODE_MODE;
    g_msg.wait_decode = g_msg.mode_change = 0;
    // The new session begins at the first entry, and the other side's status is cleared so that
    // its getters do not show the old session. The flag that reports the change comes last, when
    // mode and counters are already right.
    iav_msgq_reset();
    clear_enc_status();
    g_msg.vdsp_count = g_msg.period_count = 0;
    g_msg.dec_caps_seen = 0;  // the DSP counts its captures from 0 in each decode session
    if (dsp_ctl_flag() > 0) iset_flg(ID(dsp_ctl_flag()), DSP_FLAG_MODE_DONE);
  } else if (g_msg.wait_encode && w0 == ENCODE_MODE) {
    g_mode = ENCODE_MODE;
    g_msg.wait_encode = g_msg.mode_change = 0;
    iav_msgq_reset();
    clear_dec_status();
    g_msg.vdsp_count = g_msg.period_count = 0;
    g_msg.copy_ext_default = 1;
    if (dsp_ctl_flag() > 0) iset_flg(ID(dsp_ctl_flag()), DSP_FLAG_MODE_DONE);
  }
  if (g_msg.mode_change && !g_msg.wait_decode && !g_msg.wait_encode) {
    // Wipes the old word, so that a mode left from an earlier session cannot pass for the DSP's
    // answer.
    store_le32(e0, 0xffffffffu);
    if (g_mode == ENCODE_MODE)
      g_msg.wait_decode = 1;
    else
      g_msg.wait_encode = 1;
  }
}

// Frame accounting of the encode message (handler step 2).
void account(const uint8_t* m) {
  // The two tables go in pairs: the growth of each total is added to the accumulator at the same
  // index. A total going from 10 to 12 adds 2; a total of 0 clears its accumulator.
  static const unsigned kTotal[5] = {0x60, 0xdc, 0x64, 0x68, 0xcc};
  static const unsigned kAcc[5] = {0x140, 0x144, 0x148, 0x14c, 0x150};
  for (unsigned i = 0; i < 5; ++i) {
    const uint32_t now = load_le32(m + kTotal[i]), before = load_le32(g_prev_enc + kTotal[i]);
    if (now == 0)
      store_le32(g_enc + kAcc[i], 0);
    else
      store_le32(g_enc + kAcc[i], load_le32(g_enc + kAcc[i]) + (now - before));
  }
  // The first picture of an encode in VIDEO_MODE restarts the accumulators. encode_started keeps
  // this to once per encode; encode_notices clears it at the end.
  if (load_le32(m + 0x60) != 0 && !g_msg.encode_started && load_le32(m + 0x74) == VIDEO_MODE &&
      load_le16(m + 0x78) == 1) {
    g_msg.encode_started = 1;
    for (unsigned a : kAcc) store_le32(g_enc + a, 0);
  }
  // The sum of the three accumulators that follow the totals at 0x64, 0x68 and 0xcc.
  store_le32(g_enc + 0x154, load_le32(g_enc + 0x148) + load_le32(g_enc + 0x14c) + load_le32(g_enc + 0x150));
}

void encode_step(const uint8_t* m) {
  // Read before the new state is stored. encode_notices finds the start and the end of an encode
  // by comparing this value, kept at 0x106, with the message's state.
  const uint16_t pre = load_le16(g_enc + 0x104);
  memcpy(g_enc, m, ENC_MSG_COPY);
  // Slots that hold addresses. A 0 stays 0, so that readers can still tell that there is no
  // picture; the others get the 0xc0000000 view.
  static const unsigned kPhys[] = {0x10, 0x38, 0x3c, 0x40, 0x48, 0x4c, 0x54, 0x58, 0x94, 0xc4, 0xc8, 0xd0, 0xd4};
  for (unsigned off : kPhys)
    if (load_le32(g_enc + off)) store_le32(g_enc + off, load_le32(g_enc + off) | 0xc0000000u);
  uint32_t op = load_le32(m + 0x74);
  if (g_msg.declare_timer) op = TIMER_MODE;
  store_le32(g_enc + 0x100, op);
  store_le16(g_enc + 0x104, load_le16(m + 0x78));
  store_le16(g_enc + 0x106, pre);
  store_le16(g_enc + 0x108, load_le16(m + 0x7a));
  account(m);
}

// Frames a total of the message gained since the previous period. A total
// that went back (a new encode restarts it at 0) counts from 0.
uint32_t new_frames(const uint8_t* m, unsigned off) {
  // 100 followed by 103 gives 3; 100 followed by 2, after a restart, gives 2.
  const uint32_t now = load_le32(m + off), before = load_le32(g_prev_enc + off);
  return now >= before ? now - before : now;
}

const IAVOBJ_SYNC* sync_of(uint8_t purpose) { return iavobj_sync_of(purpose); }

// A notice to a middleware queue (0 none); false when it could not be put.
bool notice(int32_t queue, uint32_t code, uint32_t value) {
  return queue > 0 && psnd_mqueue(ID(queue), code, value, 0) == 0;
}

// The video object's notices of a period in VIDEO_MODE: accumulated frames
// at the threshold (and at the encode's first frames), PIV JPEGs, the
// buffer watch.
void video_notices(const uint8_t* m, uint32_t frames) {
  const IAVOBJ_SYNC* r = sync_of(1);
  if (!r) return;
  // With a threshold of 4 and one frame a period, every fourth period sends a notice; the first
  // frames of an encode go out at once. The count is cleared only when the notice was put, so
  // frames refused by a full queue are carried into the next one.
  g_msg.acc_frames += frames;
  if (g_msg.acc_frames && (g_msg.acc_frames >= r->thresh || g_msg.first_frames) &&
      notice(r->thresh_queue, IAV_MSG_VIDEO_READY, g_msg.acc_frames)) {
    g_msg.acc_frames = 0;
    g_msg.first_frames = 0;
  }
  const uint32_t jpegs = new_frames(m, 0x64) + new_frames(m, 0x68);
  if (jpegs >= 2) notice(r->thresh_queue, IAV_MSG_IMAGE_READY, jpegs);
  // MJPEG frames beside the H.264 stream, in the same object.
  const uint32_t mjpegs = new_frames(m, 0xdc);
  if (mjpegs) g_msg.mjpeg_made = 1;
  g_msg.acc_mjpeg += mjpegs;
  if (g_msg.acc_mjpeg && g_msg.acc_mjpeg >= r->thresh && notice(r->thresh_queue, IAV_MSG_MJPEG_READY, g_msg.acc_mjpeg))
    g_msg.acc_mjpeg = 0;
  if (r->memout_type == IAVOBJ_TYPE_BITS_BUF_SIZE && r->memout_param) {
    const uint32_t unsaved = iavobj_check_unsaved_size(iavobj_id_of(1));
    // One notice per crossing: over_thresh holds back more until the unsaved size has fallen below
    // the limit again. The query's failure value is excluded, as it would otherwise compare as a
    // huge size.
    if (unsaved != uint32_t(-1) && unsaved >= r->memout_param) {
      if (!g_msg.over_thresh) notice(r->memout_queue, IAV_MSG_UNSAVED_OVER_A, unsaved);
      g_msg.over_thresh = 1;
    } else {
      g_msg.over_thresh = 0;
    }
  }
}

// The period's notices and logs (outside the CPU lock).
void encode_notices(const uint8_t* m) {
  // Uses the state and mode that encode_step has just stored from the same message, so it must run
  // after it.
  const uint16_t pre = load_le16(g_enc + 0x106);
  const uint32_t op = load_le32(g_enc + 0x100);
  if (load_le32(m + 0x0c)) {
    iav_dbg_printf(1, iav_dbg_cmd(), "E:cmd_echo %x, cmd %d, VDSP cnt %d, time code %d", unsigned(load_le32(m + 8)),
                   int(load_le32(m + 0x0c)), int(g_msg.vdsp_count), int(load_le32(m + 4)));
  }
  // The recording's audio starts one period after the trigger was armed.
  bool rec_audio = false;
  {
    // The first period after arming moves the trigger from 1 to 2, the next one clears it and
    // calls the hook. The call waits until the lock is released, so the hook may use kernel calls.
    lock lk;
    if (g_msg.audio_trigger && !g_msg.audio_play) {
      if (g_msg.audio_trigger == 2) {
        g_msg.audio_trigger = 0;
        rec_audio = true;
      } else {
        g_msg.audio_trigger = 2;
      }
    }
  }
  if (rec_audio && g_rec_audio_start) g_rec_audio_start();
  // set_video_timer_mode waits for the first entry in TIMER_MODE.
  if (g_msg.timer_wait && load_le32(m + 0x74) == TIMER_MODE) {
    g_msg.timer_wait = 0;
    if (dsp_ctl_flag() > 0) set_flg(ID(dsp_ctl_flag()), DSP_FLAG_TIMER_MODE);
  }
  const uint32_t err = load_le32(m + 0x80);
  // Sent again in each period whose message carries one of these codes; the message's value is the
  // queue's own id.
  if ((err == 13 || err == 14 || err == 15) && g_msg.illegal_queue > 0) {
    printk("ILLEGAL_VIDEO_SIGNAL error_code =%d", int(err));
    psnd_mqueue(ID(g_msg.illegal_queue), IAV_MSG_ILLEGAL_SIGNAL, uint32_t(g_msg.illegal_queue), 0);
  }
  const uint16_t enc = load_le16(m + 0x78);
  if (op == VIDEO_MODE && (enc == 1 || enc == 2) && err == 0 && g_consumer) {
    const uint32_t n =
        new_frames(m, 0x60) + new_frames(m, 0x64) + new_frames(m, 0x68) + new_frames(m, 0xcc) + new_frames(m, 0xdc);
    // The consumer takes n pictures and returns how many end-of-stream markers it met. The sum
    // decides at the end of the encode how much is still to be walked.
    if (n) g_msg.eos_count = uint8_t(g_msg.eos_count + g_consumer(n));
    // Must come before video_notices, which then announces the first frames without waiting for
    // the threshold.
    if (pre == 0 || pre == 0xffff) g_msg.first_frames = 1;
    video_notices(m, new_frames(m, 0x60));
  }
  if (op == VIDEO_MODE && enc == 0 && pre != 0 && pre != 0xffff) {
    printk("--------------End of encode------------");
    // The pictures the stop flushed and the end-of-stream markers are not in
    // the totals: walk the descriptors up to one marker per started stream,
    // at most a ring's worth.
    const uint32_t streams = iav_get_started_streams() ? iav_get_started_streams() : 1;
    for (unsigned i = 0; g_consumer && g_msg.eos_count < streams && i < kEosWalk; ++i)
      g_msg.eos_count = uint8_t(g_msg.eos_count + g_consumer(1));
    if (g_consumer && g_msg.eos_count < streams) printk("ERR: end of encode without end of stream");
    g_msg.over_thresh = 0;
    if (const IAVOBJ_SYNC* r = sync_of(1)) {
      // The frames not announced yet, then the end.
      if (g_msg.acc_frames) notice(r->thresh_queue, IAV_MSG_VIDEO_READY, g_msg.acc_frames);
      notice(r->thresh_queue, IAV_MSG_VIDEO_READY, 0xffffu);
      if (g_msg.mjpeg_made) {
        if (g_msg.acc_mjpeg) notice(r->thresh_queue, IAV_MSG_MJPEG_READY, g_msg.acc_mjpeg);
        notice(r->thresh_queue, IAV_MSG_MJPEG_READY, 0xffffu);
      }
    }
    g_msg.acc_frames = 0;
    g_msg.acc_mjpeg = 0;
    g_msg.mjpeg_made = 0;
    iav_set_started_streams(0);
    // Raised after the closing notices are put, so a task released by it finds them already in its
    // queue.
    iav_set_flag(IAV_FLAG_ENC_STOPPED);
    g_pts = -1;
    g_msg.eos_count = 0;
    g_msg.encode_started = 0;
  }
  // Stills: the period's new pictures (primary, thumbnail, screen
  // thumbnail) from the JPEG object; at the end of the session the rest up
  // to its end-of-stream marker.
  if ((op == RJPEG_MODE || op == MJPEG_MODE) && g_jpeg_consumer) {
    // In RJPEG_MODE the MJPEG total is left out, so n is then the still pictures alone.
    const uint32_t mjpegs = op == MJPEG_MODE ? new_frames(m, 0xdc) : 0;
    const uint32_t n = new_frames(m, 0x64) + new_frames(m, 0x68) + new_frames(m, 0xcc) + mjpegs;
    if (n) g_msg.jpeg_eos = uint8_t(g_msg.jpeg_eos + g_jpeg_consumer(n));
    // MJPEG frames at the video record's threshold (the MJPEG object has
    // purpose 1 as well); the rest and 0xffff at the end.
    const IAVOBJ_SYNC* r = op == MJPEG_MODE ? sync_of(1) : nullptr;
    g_msg.acc_mjpeg += mjpegs;
    if (r && g_msg.acc_mjpeg && g_msg.acc_mjpeg >= r->thresh &&
        notice(r->thresh_queue, IAV_MSG_MJPEG_READY, g_msg.acc_mjpeg))
      g_msg.acc_mjpeg = 0;
    // A still capture's progress to the JPEG object's queues: its
    // pictures (0xa2000001 with the descriptors, at the threshold the
    // photo recorder chose) to the frame-threshold queue; a frame's raw
    // readout, its JPEGs (IAV_MSG_CAPTURE_DONE) and, after the last frame's,
    // the end of the capture to the memory-out queue.
    const IAVOBJ_SYNC* st = op == RJPEG_MODE ? sync_of(3) : nullptr;
    if (st) {
      // One message can carry both bits. The order then is raw readout, the pictures, capture done
      // and, for a last frame, the end of the capture.
      const uint32_t done = load_le32(m + 0xd8);
      if (done & 1u) notice(st->memout_queue, IAV_MSG_RAW_DONE, 0);
      g_msg.acc_still += n;
      // A threshold of 0 counts as 1: any new picture is announced in its own period.
      const uint32_t at = st->thresh ? st->thresh : 1;
      if (g_msg.acc_still && g_msg.acc_still >= at && notice(st->thresh_queue, IAV_MSG_IMAGE_READY, g_msg.acc_still))
        g_msg.acc_still = 0;
      if (done & 2u) {
        notice(st->memout_queue, IAV_MSG_CAPTURE_DONE, 0);
        if (load_le16(m + 0x7a) == 2) notice(st->memout_queue, IAV_MSG_STILL_END, 0);
      }
    }
    if (enc == 0 && pre != 0 && pre != 0xffff) {
      if (r) {
        if (g_msg.acc_mjpeg) notice(r->thresh_queue, IAV_MSG_MJPEG_READY, g_msg.acc_mjpeg);
        notice(r->thresh_queue, IAV_MSG_MJPEG_READY, 0xffffu);
      }
      g_msg.acc_mjpeg = 0;
      printk("ENC_IDLE_STATE");
      // The markers are not in the totals, so this goes on one descriptor at a time until one
      // turns up, or until the walk's limit. Markers met earlier in the session count, and then
      // nothing more is walked.
      for (unsigned i = 0; g_msg.jpeg_eos == 0 && i < kEosWalk; ++i)
        g_msg.jpeg_eos = uint8_t(g_msg.jpeg_eos + g_jpeg_consumer(1));
      if (g_msg.jpeg_eos == 0) printk("ERR: end of still session without end of stream");
      g_msg.jpeg_eos = 0;
      if (st) {
        if (g_msg.acc_still) notice(st->thresh_queue, IAV_MSG_IMAGE_READY, g_msg.acc_still);
        notice(st->thresh_queue, IAV_MSG_IMAGE_READY, 0xffffu);
      }
      g_msg.acc_still = 0;
    }
  }
  // Must stay last: each new_frames call above compares with the previous message, and after this
  // copy all the differences would be 0.
  memcpy(g_prev_enc, m, ENC_MSG_COPY);
}

void decode_step(const uint8_t* m) {
  // Each row is the offset in the status, the offset in the message and the length. Status words
  // 0x18, 0x2c and 0x34 are absent on purpose of the code that keeps them itself: decode_feed and
  // iav_set_dec_bits_consumer hold the consumed position, the picture count and the ring length
  // there.
  static const struct {
    uint8_t st, msg, len;
  } kMap[] = {{0x00, 0x0c, 4}, {0x04, 0x10, 4}, {0x08, 0x14, 4}, {0x0c, 0x18, 4}, {0x10, 0x1c, 4},  {0x14, 0x20, 4},
              {0x1c, 0x28, 4}, {0x24, 0x30, 4}, {0x28, 0x34, 4}, {0x30, 0x38, 4}, {0x38, 0x3c, 48}, {0x68, 0x6c, 36}};
  const uint8_t pre = g_dec[0x20];
  for (const auto& f : kMap) memcpy(g_dec + f.st, m + f.msg, f.len);
  g_dec[0x20] = m[0x2c];
  // The state before this message, by which decode_feed sees that decoding has just ended.
  g_dec[0x21] = pre;
  const uint32_t errors = load_le32(m + 0x34);
  if (errors >= g_msg.last_dec_errors + 10 || (errors && !g_msg.last_dec_errors)) g_msg.last_dec_errors = errors;
}

// A capture from playback finished in DEC_H264DEC_STATE (a paused movie),
// DEC_JPEGSTILL_STATE or DEC_MULTISCENE_STATE: the main picture (type 5, from the still object's
// base to the message's last byte), the thumbnail (6, 256,000 bytes before
// the ring's end) and the screennail (7, 204,800 before it) as three
// descriptors of the still object (purpose 3), announced with 0xa2000001
// {3}. A picture the DSP could not write (size 0) is a descriptor without
// bytes.
void still_captured(const uint8_t* m) {
  const uint32_t id = iavobj_id_of(3);
  if (!id) return;
  const uint32_t b = get_bitbuffer_base(id), l = get_bitbuffer_limit(id);
  const uint32_t main_last = load_le32(m + 0x28);
  // The DSP gives the main picture's last byte, not its size. With a base of 0x1000 and a last
  // byte of 0x2fff the size is 0x2000. The base is cut to 29 bits to match the message's address.
  const uint32_t sizes[3] = {main_last ? main_last - (b & 0x1fffffffu) + 1 : 0, load_le32(m + 0x3c),
                             load_le32(m + 0x78)};
  // The limit is the ring's last byte itself, hence the odd constants. The thumbnail has 256,000 -
  // 204,800 = 51,200 bytes before the screennail begins.
  const uint32_t addrs[3] = {b, l - 255999u, l - 204799u};
  for (unsigned i = 0; i < 3; ++i) {
    bits_info_t d{};
    d.frame_num = g_msg.dec_caps_seen;
    d.pts = load_le32(m + 0x14);
    d.start = sizes[i] ? addrs[i] : BITS_INFO_NO_BYTES;
    d.info = bits_info_t::make_info(BITS_TYPE_PRIMARY + i, sizes[i] & BITS_INFO_EOS);
    iavobj_put_desc(id, d.words());
  }
  const IAVOBJ_SYNC* r = sync_of(3);
  if (r) notice(r->thresh_queue, IAV_MSG_IMAGE_READY, 3);
}

// Outside the CPU lock (the objects lock it themselves): in
// DEC_H264DEC_STATE the bytes the DSP consumed are released from the decode
// object and the decoded pictures added to decode_count; back in
// DEC_IDLE_STATE after decoding the counters start again.
void decode_feed(const uint8_t* m) {
  const uint8_t state = m[0x2c];
  const uint32_t decoded = load_le32(m + 0x38);
  const IAVOBJ_SYNC* r = sync_of(4);
  // Without a record for the decode object the queue is 0, and notice then drops whatever it is
  // given.
  const int32_t queue = r ? r->thresh_queue : 0;
  const uint32_t errors = load_le32(m + 0x34);
  // The first error is announced at once, then only after ten more: counts of 1, 11 and 21, for
  // example. The value sent is the message's word at 0x30, not the count.
  if (errors && (errors >= g_msg.dec_error_notice + 10 || g_msg.dec_error_notice == 0)) {
    notice(queue, IAV_MSG_DEC_ERROR, load_le32(m + 0x30));
    g_msg.dec_error_notice = errors;
  }
  if (state == 1) {
    const uint32_t pos = load_le32(m + 0x24) | 0xc0000000u;
    // Releases only when the position has moved. iav_set_dec_bits_consumer starts the stored
    // position at the ring's last byte, which stands for nothing consumed.
    if (g_dec_release && pos != load_le32(g_dec + 0x18)) g_dec_release(pos);
    store_le32(g_dec + 0x18, pos);
    // The end-of-stream (0xa2000022) and play-list end (0xa2000023)
    // windows: once, when the consumed position enters one, with the
    // position and the shown pts.
    for (unsigned w = 0; w < 2; ++w) {
      uint32_t win[3];
      {
        lock lk;
        // Copied under the lock, so that a window being set at the same time is seen either wholly
        // old or wholly new.
        memcpy(win, g_msg.window[w], sizeof win);
      }
      const uint32_t p = pos & 0x1fffffffu;
      // Compared by the low 29 bits, so the address view does not matter. Both ends belong to the
      // window.
      if (!win[2] || p < (win[0] & 0x1fffffffu) || p > (win[1] & 0x1fffffffu)) continue;
      {
        lock lk;
        g_msg.window[w][2] = 0;
      }
      if (queue > 0)
        psnd_mqueue(ID(queue), w ? IAV_MSG_PLIST_END_WINDOW : IAV_MSG_EOS_WINDOW, pos, load_le32(m + 0x14));
    }
    const uint32_t seen = g_msg.dec_pics_seen;
    if (decoded > seen) store_le32(g_dec + 0x2c, load_le32(g_dec + 0x2c) + (decoded - seen));
    g_msg.dec_pics_seen = decoded;
    // Decoded pictures at the threshold: the player may feed more.
    const uint32_t count = load_le32(g_dec + 0x2c);
    // Only the threshold is taken off, unlike the encode side, which clears its count: with a
    // threshold of 4, a count of 5 is announced as 5 and leaves 1. A refused notice leaves the
    // count as it is.
    if (r && r->thresh && count >= r->thresh && notice(queue, IAV_MSG_VIDEO_READY, count))
      store_le32(g_dec + 0x2c, count - r->thresh);
    // The decode object's free space at its watch.
    const uint32_t id = iavobj_id_of(4);
    if (r && id && r->memout_type == IAVOBJ_TYPE_BITS_BUF_SIZE && r->memout_param) {
      const uint32_t free = iavobj_query_bits_space(id);
      // One notice when the free space falls to the limit; it must rise above the limit before
      // another can be sent.
      if (free <= r->memout_param && !g_msg.dec_space_low) notice(r->memout_queue, IAV_MSG_DEC_SPACE_LOW, free);
      g_msg.dec_space_low = free <= r->memout_param;
    }
  } else if (state == 0 && g_dec[0x21] == 1) {
    store_le32(g_dec + 0x2c, 0);
    g_msg.dec_pics_seen = 0;
  }
  // Playback's audio starts at the first shown pts inside the trigger's
  // window.
  bool play_audio = false;
  {
    lock lk;
    const uint32_t pts = load_le32(m + 0x14) & 0x1fffffffu;
    // The first comparison guards the unsigned subtraction. With a pts of 9000 and a window of
    // 3000, the first shown pts from 9000 to 12000 starts the audio.
    if (g_msg.audio_trigger && g_msg.audio_play && pts >= g_msg.audio_pts &&
        pts - g_msg.audio_pts <= g_msg.audio_window) {
      g_msg.audio_trigger = 0;
      play_audio = true;
    }
  }
  if (play_audio && g_play_audio_start) g_play_audio_start();
  const uint32_t caps = load_le32(m + 0x18);
  if (caps != g_msg.dec_caps_seen) {
    // Stored before still_captured runs, which uses it as the frame number of its three
    // descriptors. Captures in other states are only counted.
    g_msg.dec_caps_seen = caps;
    if (state == 1 || state == 5 || state == 9) still_captured(m);
  }
}

}  // namespace

// ---- set-up ---------------------------------------------------------------------

void iav_task_reset(void) {
  memset(&g_msg, 0, sizeof g_msg);
  g_rec_audio_start = g_play_audio_start = nullptr;
  memset(&g_flag, 0, sizeof g_flag);
  g_mode = UNKNOWN_MODE;
  clear_enc_status();
  clear_dec_status();
  g_pts = -1;
  g_default_sync = 0;
  g_default_sync_on = 0;
  memset(g_sync, 0, sizeof g_sync);
  g_consumer = nullptr;
  g_jpeg_consumer = nullptr;
  g_dec_release = nullptr;
  g_task = 0;
  g_created = false;
  g_lines_requested = false;
  memset(&g_img, 0, sizeof g_img);
}

static void iav_vdsp_task(VP_INT);

// The DSP memory layout from the start of the DSP working buffer (declared
// with the objects, whose frame-buffer query reads it).
int iav_mem_layout_init(uint32_t dsp_buffer_start) { return dsp_set_layout(dsp_buffer_start); }

int iav_tasks_init(uint32_t dsp_base, uint32_t layout, uint32_t obj_size) {
  (void)layout;
  // The audio start hooks are the audio module's registration, made at
  // its start-up before this one: they stay.
  const iav_audio_start_fn rec_hook = g_rec_audio_start, play_hook = g_play_audio_start;
  iav_task_reset();
  g_rec_audio_start = rec_hook;
  g_play_audio_start = play_hook;
  g_msg.enc_delay = 15 + 1;
  g_msg.timer_delay = g_msg.timer_delay_stored = 15 + 1;
  g_msg.dec_delay = 15;
  iav_mem_layout_init(dsp_base);
  // The objects start empty; their bits come from the IAV buffer pool,
  // which takes obj_size bytes of general pool 1. Without it the rest of
  // the set-up still runs (the display needs no objects); creating an
  // object then fails with its own message.
  iavobj_reset();
  iav_buf_pool_init(obj_size);
  // Flags without TA_CLR keep their bit, so one event can release several waiters, and wait_bits
  // clears it by hand. The task and general flags clear themselves when a wait is satisfied.
  const T_CFLG multi = {TA_TFIFO | TA_WMUL, 0};
  const T_CFLG clr = {TA_TFIFO | TA_WMUL | TA_CLR, 0};
  g_flag.vout = acre_flg(&multi);
  g_flag.sync = acre_flg(&multi);
  g_flag.period = acre_flg(&multi);
  g_flag.task = acre_flg(&clr);
  g_flag.general = acre_flg(&clr);
  g_flag.vinfo = acre_flg(&multi);
  if (g_flag.vout <= 0 || g_flag.sync <= 0 || g_flag.period <= 0 || g_flag.task <= 0 || g_flag.general <= 0 ||
      g_flag.vinfo <= 0) {
    printk("ERR: iav_tasks_init flags");
    return -1;
  }
  vic_set_type(kLineVdsp, IRQ_TYPE_FALLING);
  // Shared: the image side takes the line too (img_irq_request).
  request_irq(kLineVdsp, IRQF_SHARED, iav_vdsp_isr, 0);
  // The line handlers set the vout and sync flags without testing the ids, so those flags must
  // exist before the lines are enabled here.
  iav_irq_release();
  const T_CTSK ct = {TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(&iav_vdsp_task), 15, 4096, nullptr};
  g_task = acre_tsk(&ct);
  if (g_task > 0) task_set_name(g_task, "iav_vdsp");
  // Created stopped, with a cycle of 1 ms; iav_vdsp_task starts it anew in each period.
  const T_CCYC cc = {TA_HLNG, 0, reinterpret_cast<FP>(&iav_commit_cyclic), 1, 0};
  const ER_ID cyc = acre_cyc(&cc);
  g_msg.cyclic = int16_t(cyc > 0 ? cyc : 0);
  g_default_sync = acre_mqueue(128);
  iav_alloc_param_bufs();
  iav_vout_init();
  if (cavlc_task_init() < 0) printk("ERR: cavlc task init");
  iav_dbg_init();
  rawcap_mon_init();
  if (cmdline_has_value("iavmsg", "on")) iav_dbg_msg_on(1);
  g_created = true;
  return 0;
}

// ---- the VDSP interrupt -------------------------------------------------------------

void iav_vdsp_isr(uintptr_t) {
  uint8_t* vi = vdsp_info();
  const uint32_t w0 = vi ? load_le32(vi) : 0, w1 = vi ? load_le32(vi + 4) : 0, w2 = vi ? load_le32(vi + 8) & 1u : 0;
  const uint32_t t = now_ms();
  const uint32_t delta = t - g_msg.last_irq_ms;
  iav_dbg_printf(1, iav_dbg_vdsp(), "vdsp %d, delta %d, vdsp_info: %d %d %d", int(t), int(delta), int(w0), int(w1),
                 int(w2));
  if (w2 && g_flag.vinfo > 0) iset_flg(g_flag.vinfo, 1);
  // Such an interrupt is not a period: nothing is counted, no phase moves and the task sleeps on.
  // The ignored mark also keeps iav_commit_cyclic from committing. A missing info block reads as 0
  // and ends here too. The line is still acknowledged.
  if (w1 == 0) {
    g_msg.ignored = 1;
    if (w0) g_msg.vdsp_info_flag = 1;
    ack_irq(kLineVdsp, 1);
    return;
  }
  g_msg.ignored = 0;
  g_msg.vdsp_info_flag = 0;
  g_msg.last_irq_ms = t;
  if (!g_msg.current && result_start()) g_msg.current = dram_bus(result_start());
  // Goes before the phase step and the delay, because delay_in_force looks at the mode and the
  // phase of the period that begins now.
  detect_mode_change();
  phase_step();
  const uint32_t d = delay_in_force();
  // A period no longer than the delay ends before the cyclic handler has come to its commit. With
  // a delay of 16 ms, a delta of 15 is reported. The first period after a counter reset is left
  // out, and an expected short one is passed over once.
  if (delta <= d && g_msg.vdsp_count) {
    if (g_msg.expect_short)
      g_msg.expect_short = 0;
    else
      printk("vdsp short, delta %d, ideal should > %d", int(delta), int(d));
  } else {
    g_msg.expect_short = 0;
  }
  iav_count_vdsp();
  iav_cmd_sync(0);
  if (g_msg.copy_ext_default) {
    iav_cmd_copy_ext_default(0);
    g_msg.copy_ext_default = 0;
  }
  // Ends the closed time that iav_commit_cyclic began with its disable. A requested immediate
  // commit comes after it, when commands are enabled again.
  iav_cmd_enable();
  if (g_msg.commit_now) {
    iav_cmd_commit_now();
    g_msg.commit_now = 0;
  }
  // Wakes iav_vdsp_task, which works through the message outside the interrupt; the period flag
  // releases the callers of iav_wait_event_c.
  if (g_flag.task > 0) iset_flg(g_flag.task, 1);
  if (g_flag.period > 0) iset_flg(g_flag.period, 1);
  post_sync(0, IAV_MSG_VDSP_SYNC, true);
  ack_irq(kLineVdsp, 1);
}

static void iav_vdsp_task(VP_INT) {
  for (;;) {
    FLGPTN p = 0;
    if (wai_flg(g_flag.task, 1, TWF_ORW, &p) != E_OK) {
      // A failed wait returns at once, so the pause keeps this loop from taking all the processor
      // time.
      dly_tsk(10);
      continue;
    }
    ++g_msg.period_count;
    if (g_msg.cyclic_running && g_msg.cyclic > 0) {
      // Stopped while the countdown is loaded, so the handler cannot count down a half-finished
      // change, and started again so that its ticks are measured from this period.
      stp_cyc(g_msg.cyclic);
      g_msg.cyclic_running = 0;
    }
    g_msg.countdown = g_mode == DECODE_MODE                    ? g_msg.dec_delay
                      : (g_msg.phase >= 3 && g_msg.phase <= 8) ? g_msg.timer_delay
                                                               : g_msg.enc_delay;
    if (g_msg.cyclic > 0) {
      sta_cyc(g_msg.cyclic);
      g_msg.cyclic_running = 1;
    }
    const uint8_t* m = g_msg.current ? static_cast<const uint8_t*>(dram_ptr(g_msg.current)) : nullptr;
    if (!m) continue;
    // Read once: the interrupt may change g_mode between the step and its notices, and the two
    // must treat the message alike.
    const uint32_t mode = g_mode;
    {
      lock lk;
      if (mode == ENCODE_MODE)
        encode_step(m);
      else if (mode == DECODE_MODE)
        decode_step(m);
      // The declared timer mode holds for one encode message; later ones are judged by their own
      // word.
      if (g_msg.declare_timer && mode == ENCODE_MODE) g_msg.declare_timer = 0;
    }
    if (mode == ENCODE_MODE) encode_notices(m);
    if (mode == DECODE_MODE) decode_feed(m);
    const uint32_t tc = load_le32(m + 4);
    // The time code should grow by one from message to message. The very first message has no
    // predecessor and is not checked.
    if (g_msg.prev_msg && tc != g_msg.prev_tc + 1 && iav_dbg_tcchk())
      printk("pre msg 0x%x tc %d, now msg 0x%x tc %d", unsigned(g_msg.prev_msg), int(g_msg.prev_tc),
             unsigned(g_msg.current), int(tc));
    g_msg.prev_msg = g_msg.current;
    g_msg.prev_tc = tc;
    iav_msgq_next();
    if (uint8_t* vi = vdsp_info()) {
      // Marks the info block for the next interrupt, which ignores the period when word 1 is 0.
      // The cache is cleaned so that the values reach memory.
      store_le32(vi, 1);
      store_le32(vi + 4, 1);
      clean_d_cache(dram_bus(vi), 32);
    }
    if (iav_fade_active()) iav_fade_step();
  }
}

void iav_commit_cyclic(void*) {
  if (g_msg.countdown > 1) {
    --g_msg.countdown;
    return;
  }
  // 1 is the tick that commits, 0 the rest state until the next period. Display updates go in
  // before commands are closed, and the sequence starts again at 0 after that. If commands are
  // already closed, as after an earlier commit, nothing is done.
  if (g_msg.countdown == 1) {
    if (!g_msg.ignored && !iav_cmd_is_disabled()) {
      iav_vout_cmd_update();
      iav_cmd_disable();
      iav_cmd_set_seq(0);
    }
    g_msg.countdown = 0;
  }
}

namespace {
void line_handler(uintptr_t line) {
  switch (line) {
    // Channel 1 uses bit 1 and channel 0 bit 2, the same choice as in iav_wait_vout. The two sync
    // lines share one bit, so a flag waiter wakes on either; only the queue message tells them
    // apart.
    case kLineVout1: iset_flg(g_flag.vout, 1); break;
    case kLineVout0: iset_flg(g_flag.vout, 2); break;
    case kLineSof:
      iset_flg(g_flag.sync, 1);
      post_sync(1, IAV_MSG_SYNC_LINE2, true);
      break;
    case kLineEoa:
      iset_flg(g_flag.sync, 1);
      post_sync(1, IAV_MSG_SYNC_LINE39, true);
      break;
    default: break;
  }
  ack_irq(uint32_t(line), 1);
}
void line_handler_vout1(uintptr_t) { line_handler(kLineVout1); }
void line_handler_vout0(uintptr_t) { line_handler(kLineVout0); }
void line_handler_sof(uintptr_t) { line_handler(kLineSof); }
void line_handler_eoa(uintptr_t) { line_handler(kLineEoa); }
}  // namespace

void iav_vdsp_irq_enable(void) { enable_irq(kLineVdsp, iav_vdsp_isr); }

int iav_irq_release(void) {
  // The lines are requested once; later calls only enable them again, which undoes
  // iav_irq_disable.
  if (!g_lines_requested) {
    vic_set_type(kLineVout1, IRQ_TYPE_RISING);
    vic_set_type(kLineVout0, IRQ_TYPE_RISING);
    vic_set_type(kLineSof, IRQ_TYPE_FALLING);
    vic_set_type(kLineEoa, IRQ_TYPE_FALLING);
    if (request_irq(kLineVout1, IRQF_SHARED, line_handler_vout1, 0) < 0 ||
        request_irq(kLineVout0, IRQF_SHARED, line_handler_vout0, 0) < 0 ||
        request_irq(kLineSof, IRQF_SHARED, line_handler_sof, 0) < 0 ||
        request_irq(kLineEoa, IRQF_SHARED, line_handler_eoa, 0) < 0)
      return -1;
    g_lines_requested = true;
  }
  enable_irq(kLineVout1, line_handler_vout1);
  enable_irq(kLineVout0, line_handler_vout0);
  enable_irq(kLineSof, line_handler_sof);
  enable_irq(kLineEoa, line_handler_eoa);
  return 0;
}

int iav_irq_disable(void) {
  if (!g_lines_requested) return 0;
  // Only the two sync lines are switched off; the display lines and the VDSP line keep running.
  disable_irq(kLineSof, line_handler_sof);
  disable_irq(kLineEoa, line_handler_eoa);
  return 0;
}

// ---- mode word, counters, requests ------------------------------------------------------

uint8_t iav_get_dsp_mode(void) { return uint8_t(g_mode); }

namespace {
uint8_t g_yuv_input_mode;
}
void iav_set_yuv_input_mode(uint8_t mode) { g_yuv_input_mode = mode; }
uint8_t iav_yuv_input_mode(void) { return g_yuv_input_mode; }
void iav_set_dsp_mode(uint32_t mode) { g_mode = mode; }
const char* iav_dsp_mode_name(uint32_t mode) { return mode < 4 ? kModeName[mode] : "UNKNOWN_MODE"; }

uint32_t iav_get_vdsp_count(void) {
  if (sns_ctx()) return g_msg.vdsp_count;
  lock lk;
  return g_msg.vdsp_count;
}
void iav_count_vdsp(void) { ++g_msg.vdsp_count; }
void iav_clear_vdsp_counters(void) {
  lock lk;
  g_msg.vdsp_count = g_msg.period_count = 0;
}

// True from the request until the DSP's answer: before the first entry is overwritten and while
// its new word is awaited.
int iav_mode_change_in_progress(void) { return g_msg.mode_change || g_msg.wait_decode || g_msg.wait_encode ? 1 : 0; }
void iav_request_mode_change(void) {
  lock lk;
  g_msg.mode_change = 1;
}

void iav_expect_short_period(void) { g_msg.expect_short = 1; }
int iav_short_period_expected(int clear) {
  const int r = g_msg.expect_short;
  if (clear) g_msg.expect_short = 0;
  return r;
}
void iav_request_commit_now(void) { g_msg.commit_now = 1; }
int iav_commit_now_requested(int clear) {
  const int r = g_msg.commit_now;
  if (clear) g_msg.commit_now = 0;
  return r;
}

void iav_set_vdsp_phase(uint32_t request) {
  lock lk;
  const uint8_t ph = g_msg.phase;
  // Requests 6 and 7 leave timer mode and do nothing from phase 0. Request 6 in phase 2 or 5 does
  // not move the phase; it only notes that the stored delay is to be taken over when phase 6 steps
  // on. Combinations that fall into the period of a timer-mode request are refused with a message.
  if (request == 6 || request == 7) {
    if (ph == 0) return;
    if (request == 6 && (ph == 2 || ph == 5)) {
      g_msg.delay_pending = 1;
      return;
    }
    if ((request == 7 && (ph == 2 || ph == 5)) || (request == 6 && (ph == 1 || ph == 4))) {
      printk("ERR: set_video_preproc at the same vdsp of set_video_timer_mode");
      return;
    }
    g_msg.phase = uint8_t(request);
    return;
  }
  // Already in timer mode: 1 and 2 become 4 and 5, the path that returns to 3, and other requests
  // are ignored.
  if (ph == 3) {
    if (request == 1) g_msg.phase = 4;
    if (request == 2) g_msg.phase = 5;
    return;
  }
  g_msg.phase = uint8_t(request);
}
uint32_t iav_get_vdsp_phase(void) { return g_msg.phase; }

void iav_set_commit_delay(int which, uint32_t ms) {
  lock lk;
  if (which == 0) {
    g_msg.enc_delay = ms + 1;
  } else if (g_msg.phase == 4 || g_msg.phase == 5) {
    g_msg.timer_delay_stored = ms;
  } else {
    g_msg.timer_delay_stored = ms;
    g_msg.timer_delay = ms + 1;
  }
}

void iav_declare_timer_mode(int on) {
  lock lk;
  g_msg.timer_wait = on ? 1 : 0;
  // clr_flg clears the bits that are 0 in its pattern, hence the complement. An old confirmation
  // is removed so that the wait ends only on a new one.
  if (on && dsp_ctl_flag() > 0) clr_flg(ID(dsp_ctl_flag()), ~FLGPTN(DSP_FLAG_TIMER_MODE));
}

void sys_get_chip_version(uint8_t out[2]) {
  out[0] = 3;
  out[1] = 1;
}

// The IAV API keeps the current encode stream; until it exists, stream 0 of
// channel 0.
void iav_get_enc_channel_stream(uint8_t* channel, uint8_t* stream) {
  if (channel) *channel = 0;
  if (stream) *stream = 0;
}

void iav_set_enc_frames_consumer(iav_enc_frames_fn fn) { g_consumer = fn; }
void iav_set_jpeg_frames_consumer(iav_enc_frames_fn fn) { g_jpeg_consumer = fn; }
void iav_set_dec_bits_consumer(iav_dec_bits_fn fn, uint32_t base, uint32_t len) {
  g_dec_release = fn;
  if (!fn) return;
  store_le32(g_dec + 0x18, base + len - 1);  // nothing consumed: the ring's last byte
  store_le32(g_dec + 0x34, len);
}
uint32_t iav_get_decode_count(void) { return load_le32(g_dec + 0x2c); }

// ---- getters ------------------------------------------------------------------------------

uint32_t iav_get_enc_op_mode(void) {
  // The getters copy under the lock because encode_step and decode_step rewrite these records in
  // the VDSP task. Those that depend on the mode test it under the same lock.
  lock lk;
  return load_le32(g_enc + 0x100);
}
uint16_t iav_get_enc_state(void) {
  lock lk;
  return load_le16(g_enc + 0x104);
}
uint16_t iav_get_capture_state(void) {
  lock lk;
  return load_le16(g_enc + 0x108);
}
int iav_get_aaa_flag(void) {
  lock lk;
  return g_mode == ENCODE_MODE ? int(load_le32(g_enc + 0xe0) & 3u) : -1;
}
int iav_get_aaa_stat_addr(uint32_t* rgb, uint32_t* cfa) {
  lock lk;
  if (g_mode != ENCODE_MODE) return -1;
  // The message's slots (0x94 RGB, 0x10 CFA), uncached view.
  if (rgb) *rgb = load_le32(g_enc + 0x94) | 0xc0000000u;
  if (cfa) *cfa = load_le32(g_enc + 0x10) | 0xc0000000u;
  return 0;
}
uint8_t iav_get_dec_state_locked(void) {
  lock lk;
  return g_dec[0x20];
}
int32_t iav_get_dec_pts(void) {
  lock lk;
  return g_mode == DECODE_MODE ? int32_t(load_le32(g_dec + 0x08)) : -1;
}
int32_t iav_get_decoded_pic_number(void) {
  lock lk;
  return g_mode == DECODE_MODE ? int32_t(load_le32(g_dec + 0x30)) : -1;
}
uint32_t iav_get_raw_pic_addr(void) {
  lock lk;
  return g_mode == ENCODE_MODE ? load_le32(g_enc + 0x38) : 0;
}
uint32_t iav_get_enc_word38(void) { return iav_get_raw_pic_addr(); }
uint32_t iav_get_total_pic_encoded(void) {
  lock lk;
  return g_mode == ENCODE_MODE ? load_le32(g_enc + 0x60) : 0;
}
int32_t iav_get_enc_pts(void) {
  lock lk;
  return g_mode == ENCODE_MODE ? int32_t(load_le32(g_enc + 0x7c)) : -1;
}
int iav_get_enc_info(uint32_t out[5]) {
  lock lk;
  if (g_mode != ENCODE_MODE || !out) return -1;
  // The words at 0x12c and 0x130 are not from the message: iav_set_enc_sizes puts the encode width
  // and height of the last still capture there.
  out[0] = load_le32(g_enc + 0x48);
  out[1] = load_le32(g_enc + 0x4c);
  out[2] = load_le32(g_enc + 0x50);
  out[3] = load_le32(g_enc + 0x12c);
  out[4] = load_le32(g_enc + 0x130);
  return 0;
}
int iav_get_raw_info(uint32_t out[4]) {
  lock lk;
  if (g_mode != ENCODE_MODE || !out) return -1;
  out[0] = load_le32(g_enc + 0x38);  // raw address
  out[1] = load_le32(g_enc + 0x88);  // pitch
  out[2] = load_le32(g_enc + 0x8c);  // width
  out[3] = load_le32(g_enc + 0x90);  // height
  return 0;
}
int iav_get_enc_pic_info(uint32_t out[5]) {
  lock lk;
  if (g_mode != ENCODE_MODE || !out) return -1;
  out[0] = load_le32(g_enc + 0x54);
  out[1] = load_le32(g_enc + 0x58);
  out[2] = load_le32(g_enc + 0x5c);
  out[3] = load_le16(g_enc + 0x134);
  out[4] = load_le16(g_enc + 0x136);
  return 0;
}
int iav_get_thumb_info(uint32_t out[3]) {
  lock lk;
  if (g_mode != ENCODE_MODE || !out) return -1;
  out[0] = load_le32(g_enc + 0x3c);
  out[1] = load_le32(g_enc + 0x40);
  out[2] = load_le32(g_enc + 0x44);
  return 0;
}
uint32_t iav_get_error_code(void) {
  lock lk;
  return load_le32(g_enc + 0x80);
}
uint32_t iav_get_jpeg_count(void) {
  lock lk;
  return g_mode == ENCODE_MODE ? load_le32(g_enc + 0x64) + load_le32(g_enc + 0x68) : 0;
}
uint32_t iav_get_encode_started(void) { return g_msg.encode_started; }
uint32_t iav_get_fps_info(void) {
  lock lk;
  return load_le32(g_enc + 0xa4);
}
uint32_t iav_get_enc_word60(void) {
  lock lk;
  return load_le32(g_enc + 0xa0);
}
uint32_t iav_get_dec_state(void) {
  lock lk;
  return g_mode == DECODE_MODE ? load_le32(g_dec + 0x08) & 0x1fffffffu : 0xffffffffu;
}
// The driver's status word: DSP mode in bits 0-7, encode op mode 8-15,
// encoder state 16-23 (low byte), 1 in bit 31 once the DSP is booted.
uint32_t iav_status_word(void) {
  // Mode 0, op mode 2, state 1 and a booted DSP give 0x80010200.
  lock lk;
  return (g_mode & 0xffu) | (load_le32(g_enc + 0x100) & 0xffu) << 8 | (load_le16(g_enc + 0x104) & 0xffu) << 16 |
         (dsp_is_booted() ? 0x80000000u : 0u);
}
const uint8_t* iav_enc_status(void) { return g_enc; }
const uint8_t* iav_dec_status(void) { return g_dec; }

// ---- polls and waits ----------------------------------------------------------------------

namespace {
// Compares every 1 ms for at most about 5 s.
int poll(uint32_t (*get)(), uint32_t value, const char* err) {
  const uint32_t t0 = now_ms();
  // Bounded by tries and by the clock, as one sleep may last longer than 1 ms. The unsigned
  // difference stays right when the millisecond count wraps. It sleeps, so it is for tasks only.
  for (uint32_t i = 0; i < kPollTries && now_ms() - t0 < kPollTries; ++i) {
    if (get() == value) return 0;
    dly_tsk(1);
  }
  printk(err, int(value));
  return -1;
}
int wait_bits(ID flag, FLGPTN bit, uint32_t count, int32_t timeout) {
  if (g_mode == UNKNOWN_MODE || flag <= 0) return -1;
  // Clears first, so an event from before the call does not count. The timeout holds for each
  // event: three events at 40 ms may take 120 ms. A missed event makes the result -1, but the
  // remaining ones are still waited for.
  clr_flg(flag, ~bit);
  int r = 0;
  for (uint32_t i = 0; i < count; ++i) {
    FLGPTN p = 0;
    if (twai_flg(flag, bit, TWF_ORW, &p, timeout) != E_OK) r = -1;
    clr_flg(flag, ~bit);
  }
  return r;
}
}  // namespace

int polling_dsp_enc_op_mode(uint32_t value) {
  return poll([] { return iav_get_enc_op_mode(); }, value, "ERR: polling_dsp_enc_op_mode(%d) time out");
}
int polling_dsp_encode_state(uint32_t value) {
  return poll([] { return uint32_t(iav_get_enc_state()); }, value, "ERR: polling_dsp_encode_state(%d) time out");
}
int polling_dsp_capture_state(uint32_t value) {
  return poll([] { return uint32_t(iav_get_capture_state()); }, value, "ERR: polling_dsp_capture_state(%d) time out");
}

int iav_wait_vout(uint32_t channel, uint32_t count, int32_t timeout) {
  if (channel > 1) {
    printk("iav_wait_vout: wrong channel number");
    return -1;
  }
  return wait_bits(g_flag.vout, channel == 1 ? 1 : 2, count, timeout);
}
int iav_wait_event_b(uint32_t count, int32_t timeout) { return wait_bits(g_flag.sync, 1, count, timeout); }
int iav_wait_event_c(uint32_t count, int32_t timeout) { return wait_bits(g_flag.period, 1, count, timeout); }
int iav_wait_event_b_dec(uint32_t count, int32_t timeout) {
  // Waits for processed VDSP periods, not for the sync lines as iav_wait_event_b does, and only in
  // plain encode or decode mode.
  if (g_mode != ENCODE_MODE && g_mode != DECODE_MODE) return -1;
  return iav_wait_event_c(count, timeout);
}
int iav_wait_vdsp_n(uint32_t count, int32_t timeout) { return iav_wait_event_b_dec(count, timeout); }

// ---- image-side interrupt flags ---------------------------------------------------------

namespace {
// The index is img_wait_irq's selector and pairs each line with the handler of the same index, so
// both tables must keep the same order.
constexpr uint32_t kImgLines[IAV_IMG_IRQS] = {kLineVout1, kLineVout0, kLineSof, kLineVdsp};
void img_line(uint32_t i) {
  iset_flg(g_img.flag[i], 1);
  ack_irq(kImgLines[i], 1);
}
void img_line_0(uintptr_t) { img_line(0); }
void img_line_1(uintptr_t) { img_line(1); }
void img_line_2(uintptr_t) { img_line(2); }
void img_line_3(uintptr_t) { img_line(3); }
constexpr irq_handler_t kImgHandlers[IAV_IMG_IRQS] = {img_line_0, img_line_1, img_line_2, img_line_3};
}  // namespace

int img_irq_request(void) {
  if (g_img.requested) return 0;
  const T_CFLG multi = {TA_TFIFO | TA_WMUL, 0};
  for (uint32_t i = 0; i < IAV_IMG_IRQS; ++i) {
    // After a failed call the flags already made are kept and used by the next one.
    if (g_img.flag[i] <= 0) g_img.flag[i] = acre_flg(&multi);
    if (g_img.flag[i] <= 0) {
      printk("ERR: img_irq_request flag %d", int(i));
      return -1;
    }
  }
  for (uint32_t i = 0; i < IAV_IMG_IRQS; ++i)
    if (request_irq(kImgLines[i], IRQF_SHARED, kImgHandlers[i], 0) < 0) {
      // Gives back the lines taken so far, so that a later call can request all of them again.
      for (uint32_t j = 0; j < i; ++j) free_irq(kImgLines[j], kImgHandlers[j]);
      return -1;
    }
  g_img.requested = true;
  return 0;
}

void img_irq_enable(void) {
  if (!g_img.requested) return;
  for (uint32_t i = 0; i < IAV_IMG_IRQS; ++i) enable_irq(kImgLines[i], kImgHandlers[i]);
}

int img_wait_irq(uint32_t which, uint32_t count, int32_t timeout) {
  if (which >= IAV_IMG_IRQS) return -1;
  return wait_bits(g_img.flag[which], 1, count, timeout);
}

int iav_set_flag(uint32_t bits) { return g_flag.general > 0 && set_flg(g_flag.general, bits) == E_OK ? 0 : -1; }
int iav_clr_flag(uint32_t bits) { return g_flag.general > 0 && clr_flg(g_flag.general, ~bits) == E_OK ? 0 : -1; }
int iav_wait_flag(uint32_t bits) {
  FLGPTN p = 0;
  // The general flag is made with TA_CLR: a satisfied wait clears the whole pattern, including
  // bits the caller did not wait for.
  return g_flag.general > 0 && wai_flg(g_flag.general, bits, TWF_ORW, &p) == E_OK ? 0 : -1;
}

uint8_t iav_get_started_streams(void) { return g_started_streams; }
void iav_set_started_streams(uint8_t n) { g_started_streams = n; }

int iav_wait_flag_tmo(uint32_t bits, int32_t timeout) {
  FLGPTN p = 0;
  return g_flag.general > 0 && twai_flg(g_flag.general, bits, TWF_ORW, &p, timeout) == E_OK ? 0 : -1;
}

void iav_set_enc_screen_thumb(uint16_t width, uint16_t height) {
  // Uses the plain lock calls, not the nesting lock: the caller must be a task that does not hold
  // the CPU lock, since unl_cpu would release it.
  loc_cpu();
  store_le16(g_enc + 0x13c, width);
  store_le16(g_enc + 0x13e, height);
  unl_cpu();
}

void iav_set_enc_sizes(const uint32_t sizes[6], const uint16_t previews[4]) {
  loc_cpu();
  // The six sizes fill 0x11c to 0x133 and the four previews 0x134 to 0x13b, just below the screen
  // thumbnail's size at 0x13c.
  for (unsigned i = 0; i < 6; ++i) store_le32(g_enc + 0x11c + 4 * i, sizes[i]);
  for (unsigned i = 0; i < 4; ++i) store_le16(g_enc + 0x134 + 2 * i, previews[i]);
  unl_cpu();
}

// ---- sync queues -------------------------------------------------------------------------

int32_t register_dsp_sync_mbxid(uint32_t type) {
  if (type >= kSyncTypes) {
    printk("ERR: please check sync_type for register_dsp_sync_mbxid()");
    return 0;
  }
  for (uint32_t i = 0; i < kSyncSlots; ++i) {
    if (g_sync[type][i]) continue;
    const ER_ID q = acre_mqueue(128);
    if (q <= 0) {
      printk("ERR: create iav_dsp_sync_mbxid return 0x%x", unsigned(q));
      return 0;
    }
    // Entered only once the queue exists, because the interrupt posts to every slot that is not 0.
    // A caller gets 0 on failure, never a negative id.
    g_sync[type][i] = q;
    return q;
  }
  printk("ERR: register_dsp_sync_mbxid() exceeds maximum clients number");
  return 0;
}

int unregister_dsp_sync_mbxid(uint32_t type, int32_t id) {
  if (type < kSyncTypes && id > 0)
    for (uint32_t i = 0; i < kSyncSlots; ++i)
      if (g_sync[type][i] == id) {
        // The slot is emptied before the queue is deleted, so the interrupt cannot post to a
        // deleted id.
        g_sync[type][i] = 0;
        del_mqueue(ID(id));
        return 0;
      }
  printk("ERR: unregister_dsp_sync_mbxid() with wrong mbxid");
  return -1;
}

int32_t iav_get_default_sync_queue(void) {
  // Posting to the default queue starts with the first call and is not switched off again by later
  // ones.
  g_default_sync_on = 1;
  return g_default_sync;
}

void iav_register_illegal_signal(int32_t queue) {
  g_msg.illegal_queue = queue;
  printk("register illegal video signal id");
}

void iav_set_bits_window(uint32_t start, uint32_t size, uint32_t armed) {
  // The three words change together under the lock, matching the copy in decode_feed. A non-zero
  // armed word allows one notice; a new one needs another call.
  lock lk;
  g_msg.window[0][0] = start;
  g_msg.window[0][1] = start + size;
  g_msg.window[0][2] = armed;
}

void iav_set_audio_start_hooks(iav_audio_start_fn rec, iav_audio_start_fn play) {
  lock lk;
  g_rec_audio_start = rec;
  g_play_audio_start = play;
}

void iav_arm_rec_audio_start(void) {
  lock lk;
  g_msg.audio_trigger = 1;
  g_msg.audio_play = 0;
}

void iav_disarm_rec_audio_start(void) {
  lock lk;
  // Recording and playback share the one trigger, so a trigger that playback has armed is left
  // alone.
  if (!g_msg.audio_play) g_msg.audio_trigger = 0;
}

void iav_arm_play_audio_start(uint32_t pts, uint32_t window) {
  lock lk;
  g_msg.audio_trigger = 1;
  g_msg.audio_play = 1;
  // Cut to 29 bits, as decode_feed does with the shown pts before it compares.
  g_msg.audio_pts = pts & 0x1fffffffu;
  g_msg.audio_window = window;
}

void iav_set_plist_bits_window(uint32_t start, uint32_t size, uint32_t armed) {
  lock lk;
  // The window lies 100 bytes before the given range: start 1000 and size 500 give 900 to 1400.
  // Both ends stop at 0 instead of wrapping to a huge address.
  g_msg.window[1][0] = start > 100 ? start - 100 : 0;
  g_msg.window[1][1] = start + size > 100 ? start + size - 100 : 0;
  g_msg.window[1][2] = armed;
}
