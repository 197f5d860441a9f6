// The encode side of the IAV API: video preprocessing and the H.264 calls
// (see iav_enc_api.h).
#include "src/iav/iav_enc_api.h"

#include <string.h>

#include "kernel.h"
#include "kernel_port.h"
#include "src/arch/arch.h"
#include "src/base/printk.h"
#include "src/iav/cavlc/cavlc_task.h"
#include "src/iav/dsp/dsp_cmd.h"
#include "src/iav/dsp/dsp_ctl.h"
#include "src/iav/iav_cmd.h"
#include "src/iav/iav_fade.h"
#include "src/iav/iav_task.h"
#include "src/iav/iavobj.h"
#include "src/iav/img_rgb2yuv.h"

namespace {

constexpr TMO kConfirmMs = 5000;
// Rounds of a one-tick wait: a loop that polls the DSP's state gives up after this many instead of
// hanging the calling task.
constexpr unsigned kPolls = 5000;

// The API context of the encode side.
struct IAV_API_CTX {
  // interval_on is 1 from a start with interval capture until the stop leaves it. shot_pending is
  // 1 while start_interval_capture waits for the DSP to take its shot; iav_h264_encode_stop waits
  // for it to clear.
  uint8_t interval_on, shot_pending;
  uint8_t cavlc_channel;
  uint8_t cavlc_mtx;
  uint8_t chip_version[2];  // stored at every encode start
  // Object ids, 0 for none. The input object is created by the first iav_cavlc_attach and then
  // kept; the output object is the caller's.
  uint32_t cavlc_in, cavlc_out;
  uint32_t cavlc_pending;  // bytes of the video object the CAVLC output still owes back
  uint8_t enc_mode;
  uint16_t vin_per_vdsp;
  uint32_t video_obj;
  uint32_t start_enc_time;
  dsp_video_preprocessing_rec preproc;
  uint8_t have_preproc;
};

IAV_API_CTX g_api;
// Index (0 or 1) of the set-up record whose frames take the CAVLC path, 0xff when none does. As 0
// is a valid index, the reset must write 0xff explicitly.
uint8_t g_cavlc_filter = 0xff;
uint16_t g_rate_code = 0xffff;

// The low 32 bits of the kernel's system time, so the value wraps; compare times by unsigned
// difference only.
uint32_t now_ms() {
  SYSTIM t = {0, 0};
  kernel_time(&t);
  return t.ltime;
}

// Encode modes: DSP mode 0, 5 or 8; "or collection": also while the
// default configuration collects start-up commands.
bool enc_modes() {
  const uint8_t m = iav_get_dsp_mode();
  return m == ENCODE_MODE || m == 5 || m == 8;
}
// Collected commands are not tied to the current DSP mode, so set-up calls are let through then.
// The start and the stop use enc_modes() alone.
bool enc_modes_or_collection() { return enc_modes() || dsp_default_cmd_mode == 1; }

// VIN frame-rate code -> commit delay (ms); 0 for a code without one.
uint32_t commit_delay(uint32_t code, uint8_t first_byte) {
  switch (code) {
    case 0:
    case 3:
    case 120:
    case 180:
    case 240: return 11;
    case 1: return 27;
    case 50:
    case 100:
    case 200: return 14;
    // The one code that depends on the input format: 25 gives 14 ms with format 1 and 34 ms with
    // any other.
    case 25: return first_byte == 1 ? 14 : 34;
    case 24: return 34;
    case 2: return 44;
    default: return 0;
  }
}

bool channels_ok(uint8_t channel, uint8_t stream) { return channel <= 7 && stream <= 1; }

// The still-in-recording record at a bus address (the command's bytes 4-23,
// little-endian) to the DSP.
void still_in_recording(uint32_t bus) {
  const uint8_t* p = static_cast<const uint8_t*>(dram_ptr(bus));
  if (!p) return;
  // Offsets are the command's own byte numbers, while p points at command byte 4: u16(6) reads
  // p[2] and p[3].
  auto u16 = [p](unsigned off) { return uint16_t(dspf_le_get(p + off - 4, 2)); };
  dsp_still_capture_in_recording_rec r{};
  r.main_jpg_w = u16(4);
  r.main_jpg_h = u16(6);
  r.encode_w = u16(8);
  r.encode_h = u16(10);
  r.encode_x = u16(12);
  r.encode_y = u16(14);
  r.blank_period_duration = u16(16);
  r.is_use_compaction = p[18 - 4];
  r.is_thumbnail_ena = p[19 - 4];
  r.thumbnail_active_h = u16(20);
  r.rsv_22[0] = p[22 - 4];
  r.rsv_22[1] = p[23 - 4];
  (void)dsp_still_capture_in_recording(&r);
}

}  // namespace

// Clearing g_api also forgets the object ids and the stored preprocessing record, so
// iav_video_preproc_again returns -1 until a new record is stored.
void iav_enc_api_reset(void) {
  memset(&g_api, 0, sizeof g_api);
  g_cavlc_filter = 0xff;
  iav_set_started_streams(0);
  g_rate_code = 0xffff;
  iav_fade_reset();
  img_rgb2yuv_reset();
}

int set_video_preproc(const dsp_video_preprocessing_rec* rec) {
  if (!rec || !enc_modes_or_collection()) return -1;
  g_api.preproc = *rec;
  g_api.have_preproc = 1;
  const uint32_t code = rec->vin_rate_code;
  const uint32_t delay = commit_delay(code, rec->input_format);
  if (delay == 0) {
    printk("ERR: wrong vin_frame_rate in set_video_preproc()");
    return -1;
  }
  // The delay is set ahead of the command it applies to. A zero from commit_delay has already
  // ended the call, so no command goes out with an unknown rate code.
  iav_set_commit_delay(0, delay);
  uint32_t fb = 0, fb_size = 0;
  iav_get_frame_buf(&fb, &fb_size);
  // A frame buffer is announced only when both its address and size are known, and before the
  // preprocessing command that follows.
  if (fb && fb_size) {
    const dsp_modify_frame_buffer_rec m = {fb, fb_size};
    dsp_modify_frame_buffer(&m);
  }
  const int result = dsp_video_preprocessing(rec);
  const uint32_t factor = dsp_get_vdsp_int_factor();
  // Integer division, with a factor of 0 taken as 1: code 120 with factor 2 gives 60.
  g_api.vin_per_vdsp = uint16_t(code / (factor ? factor : 1));
  g_rate_code = uint16_t(code);
  // The phase follows the period in which the command goes out: 7 when queued now, 6 when queued
  // for the next period. A negative result leaves the phase unchanged.
  if (result == 0)
    iav_set_vdsp_phase(7);
  else if (result == 1)
    iav_set_vdsp_phase(6);
  printk("set_video_preproc API result %d", result);
  const uint32_t sizes[6] = {rec->vidcap_w, rec->vidcap_h, rec->main_w, rec->main_h, rec->encode_w, rec->encode_h};
  const uint16_t previews[4] = {rec->preview_w_A, rec->preview_h_A, rec->preview_w_B, rec->preview_h_B};
  iav_set_enc_sizes(sizes, previews);
  return result;
}

// Sends only the stored command again; the commit delay, frame buffer, phase and kept sizes are
// not touched.
int iav_video_preproc_again(void) { return g_api.have_preproc ? dsp_video_preprocessing(&g_api.preproc) : -1; }

// Keeps a record without sending anything, for a later iav_video_preproc_again.
int iav_store_preproc(const dsp_video_preprocessing_rec* rec) {
  if (!rec) return -1;
  g_api.preproc = *rec;
  g_api.have_preproc = 1;
  return 0;
}

int iav_h264_encode_setup(const IAV_H264_SETUP* streams) {
  if (!streams) return -1;
  const unsigned n = streams[0].count;
  if (n == 0 || n > 2) return -1;
  for (unsigned i = 0; i < n; ++i)
    if (!channels_ok(streams[i].enc.channel, streams[i].enc.stream)) return -1;
  const uint32_t obj = streams[0].enc.obj_id;
  const uint32_t bits = get_bitsbuffer_length(obj), desc = get_descbuffer_length(obj);
  // The bits ring must be a multiple of 16 KiB, at most 64 MiB, and the descriptor ring a multiple
  // of 1 KiB. A descriptor length of -1 fails too, since 0xffffffff % 1024 is 1023.
  if (bits == uint32_t(-1) || bits % 0x4000u || bits > 0x4000000u || desc % 1024u) return -1;
  if (!enc_modes_or_collection()) return -1;
  g_api.video_obj = obj;
  iavobj_set_purpose(1, obj);
  // The ARM-side CAVLC path is chosen by the PJPG flags.
  const uint8_t pj = n == 2 && streams[1].enc.pjpg == 1 ? 1 : streams[0].enc.pjpg == 1 ? 0 : 0xff;
  // With two records the second one's PJPG flag wins over the first one's. With one record
  // streams[1] is not read.
  g_cavlc_filter = pj;
  if (pj != 0xff) {
    g_api.cavlc_channel = streams[pj].enc.channel;
    if (iav_cavlc_attach(obj, streams[pj].cavlc_obj) < 0) return -1;
  }
  int result = 0;
  // ORing keeps the worst result: 0 | 1 is 1 (something waits for the next period), and a negative
  // value stays negative because its sign bit survives.
  for (unsigned i = 0; i < n; ++i) result |= dsp_h264_encode_setup(&streams[i].enc);
  g_api.enc_mode = streams[0].enc.enc_mode;
  return result;
}

int iav_dummy_h264_encode_setup(const dsp_h264_encode_setup_rec* rec) {
  if (!rec) return -1;
  const int result = dsp_dummy_h264_encode_setup(rec);
  g_api.enc_mode = rec->enc_mode;
  return result;
}

uint8_t iav_get_enc_mode_byte(void) { return g_api.enc_mode; }

int iav_cavlc_attach(uint32_t enc_obj, uint32_t cavlc_obj) {
  const uint32_t desc = get_descbuffer_length(cavlc_obj);
  if (desc == uint32_t(-1) || desc == 0 || get_bitsbuffer_length(cavlc_obj) == uint32_t(-1)) return -1;
  g_api.cavlc_out = cavlc_obj;
  if (g_api.cavlc_in == 0 || get_descbuffer_length(g_api.cavlc_in) == uint32_t(-1)) {
    // The bits ring is sized from the output object's descriptors: 4096 bytes of them give 4096 /
    // 32 * 128 = 16384 bytes. Later calls reuse the object as long as its length can still be
    // read.
    g_api.cavlc_in = iavobj_create(desc / 32u * 128u, desc);
    if (g_api.cavlc_in == 0) return -1;
  }
  // Created once, with a priority ceiling of 2. A failed creation leaves 0, so the next attach
  // tries again.
  if (g_api.cavlc_mtx == 0) {
    const T_CMTX cm = {TA_CEILING, 2};
    const ER_ID id = acre_mtx(&cm);
    g_api.cavlc_mtx = uint8_t(id > 0 ? id : 0);
  }
  iavobj_set_purpose(12, g_api.cavlc_in);
  iavobj_set_purpose(13, cavlc_obj);
  cavlc_set_objs(nullptr, cavlc_obj, g_api.cavlc_in);
  uint32_t a = 0, size = 0;
  dsp_get_pjpeg_buf(&a, &size);
  // The FIFO is given by its first and last byte, hence the - 1: a size of 0x1000 ends at a +
  // 0xfff.
  cavlc_set_pjpeg_fifo(a, a + size - 1);
  cavlc_enable(1);
  cavlc_reset();
  // The DSP's frames of the encode object go to the CAVLC input object.
  iavobj_set_purpose(1, enc_obj);
  // From here on cavlc_dsp_frames is the consumer of the encode object's frames.
  iav_set_enc_frames_consumer(cavlc_dsp_frames);
  return 0;
}

uint32_t iav_cavlc_get_in_obj(void) { return g_api.cavlc_in; }
uint32_t iav_cavlc_get_out_obj(void) { return g_api.cavlc_out; }

void iav_cavlc_add_pending(uint32_t bytes) {
  const bool locked = sns_loc();
  // Only a caller that came in unlocked locks and unlocks here; an unconditional unl_cpu would end
  // the lock of a caller that already holds it.
  if (!locked) loc_cpu();
  g_api.cavlc_pending += bytes;
  if (!locked) unl_cpu();
}

uint32_t iav_cavlc_take_pending(void) {
  const bool locked = sns_loc();
  if (!locked) loc_cpu();
  // Read and clear happen under one lock, so bytes added by another task are either in this result
  // or left for the next call, not lost between the two.
  const uint32_t n = g_api.cavlc_pending;
  g_api.cavlc_pending = 0;
  if (!locked) unl_cpu();
  return n;
}

void iav_get_api_chip_version(uint8_t out[2]) {
  out[0] = g_api.chip_version[0];
  out[1] = g_api.chip_version[1];
}

int iav_h264_encode_start(const IAV_H264_START* streams) {
  if (!streams) return -1;
  const unsigned n = streams[0].count;
  if (n == 0 || n > 2) return -1;
  for (unsigned i = 0; i < n; ++i)
    if (!channels_ok(streams[i].enc.channel, streams[i].enc.stream)) return -1;
  if (!enc_modes() || iav_get_enc_state() != ENC_IDLE_STATE) return -1;
  // The encoder is idle at this point, so frames left from the previous recording can be dropped
  // before the new one writes. The CAVLC objects are treated likewise below when that path is in
  // use.
  if (g_api.video_obj) iavobj_flush(g_api.video_obj);
  iav_brate_monitor_reset();
  sys_get_chip_version(g_api.chip_version);
  if (g_cavlc_filter != 0xff) {
    if (g_api.cavlc_out) iavobj_flush(g_api.cavlc_out);
    if (g_api.cavlc_in) iavobj_flush(g_api.cavlc_in);
    cavlc_reset();
  }
  iav_fade_on_encode_start();
  int result;
  // A plain single-stream start is one encode command and needs no switch lock. Two streams,
  // interval capture or a still add further commands, which the other branch issues together under
  // the lock.
  if (n == 1 && !streams[0].interval && !streams[0].still) {
    result = dsp_h264_encode(&streams[0].enc);
    if (streams[0].sound) iav_arm_rec_audio_start();
    iav_set_started_streams(1);
  } else {
    iav_cmd_switch_lock();
    result = dsp_h264_encode(&streams[0].enc);
    // Armed directly after the first stream's command and inside the lock, so the trigger belongs
    // to the same period as the start.
    if (streams[0].sound) iav_arm_rec_audio_start();
    if (n == 2) {
      result |= dsp_h264_encode(&streams[1].enc);
      iav_set_started_streams(2);
    } else {
      iav_set_started_streams(1);
    }
    if (streams[0].interval) {
      dsp_interval_capture_rec ic{};
      // The actions used in this file: 1 enters interval capture, 2 takes a shot, 3 leaves it.
      ic.action = 1;
      result |= dsp_interval_capture(&ic);
      g_api.interval_on = 1;
    }
    // A still picture taken from the recording's first pictures: the
    // parameter is the bus address of its record (its result is not used).
    if (streams[0].still) still_in_recording(streams[0].still);
    iav_cmd_switch_unlock();
  }
  g_api.start_enc_time = now_ms();
  printk("start_enc_time = %d", int(g_api.start_enc_time));
  // Cleared so that a later stop waits for the end of this encode; a flag left from the previous
  // one would end that wait at once.
  iav_clr_flag(IAV_FLAG_ENC_STOPPED);
  // A non-zero count is left from an earlier encode, and its first change shows that the DSP has
  // begun the new one. With a count of 0 there is nothing to tell apart and the wait is skipped.
  const uint32_t c = iav_get_total_pic_encoded();
  if (c != 0) {
    unsigned i = 0;
    while (i < kPolls && iav_get_total_pic_encoded() == c) {
      dly_tsk(1);
      ++i;
    }
    if (i >= kPolls) {
      printk("ERR: wait dsp generate encoded video frame time out");
      // The start is reported as failed, so the audio trigger must not stay armed for it.
      if (streams[0].sound) iav_disarm_rec_audio_start();
      return -1;
    }
  }
  printk("dsp encoded frame reset, time = %d", int(now_ms()));
  if (g_api.interval_on) {
    // Capture state 0 is the idle state that start_interval_capture requires before a shot.
    if (polling_dsp_capture_state(0) < 0) {
      printk("ERR: wait dsp enter interval capture mode time out");
      if (streams[0].sound) iav_disarm_rec_audio_start();
      return -1;
    }
    printk("dsp enter interval capture mode, time = %d", int(now_ms()));
  }
  return result;
}

int iav_h264_encode_stop(const IAV_H264_STOP* stops) {
  if (!stops) return -1;
  const unsigned n = stops[0].count;
  if (n == 0 || n > 2) return -1;
  for (unsigned i = 0; i < n; ++i)
    if (!channels_ok(stops[i].channel, stops[i].stream)) return -1;
  const uint16_t st = iav_get_enc_state();
  if (!enc_modes() || (st != ENC_BUSY_STATE && st != ENC_PAUSE_STATE)) return -1;
  if (g_api.interval_on) {
    unsigned i = 0;
    // A shot may be under way in another task; leaving interval capture before the DSP has taken
    // it would cut in between its command and its confirmation.
    while (g_api.shot_pending && i < kPolls) {
      dly_tsk(1);
      ++i;
    }
    if (g_api.shot_pending) {
      printk("ERR: wait last interval capture start time out");
      return -1;
    }
    // The order matters: wait for capture idle (0), send the leave command, then wait for state 1
    // before any encode stop is issued.
    if (polling_dsp_capture_state(0) < 0) {
      printk("ERR: poll dsp capture state IDLE to issue stop time out");
      return -1;
    }
    g_api.interval_on = 0;
    dsp_interval_capture_rec ic{};
    ic.action = 3;
    dsp_interval_capture(&ic);
    if (polling_dsp_capture_state(1) < 0) {
      printk("ERR: wait dsp leave interval capture time out");
      return -1;
    }
  }
  // A fade in ends here; a fade out runs to its end first (a fade out
  // that does not end is logged, and the encode stopped all the same).
  iav_fade_before_stop();
  int result = 0;
  dsp_h264_encode_stop_rec r{};
  if (n == 1) {
    r.stop_method = stops[0].stop_method;
    r.channel = stops[0].channel;
    r.stream = stops[0].stream;
    result |= dsp_h264_encode_stop(&r);
  } else {
    iav_cmd_switch_lock();
    // The second record is stopped first and the first record last, both under the switch lock.
    for (int i = 1; i >= 0; --i) {
      r.stop_method = stops[i].stop_method;
      r.channel = stops[i].channel;
      r.stream = stops[i].stream;
      result |= dsp_h264_encode_stop(&r);
    }
    iav_cmd_switch_unlock();
  }
  // Stop methods 1-3 return once the message side has seen the end of the
  // encode; a DSP that never ends it is not waited for without end.
  const uint32_t m = stops[0].stop_method;
  // The first record's method decides for both streams; with method 0 or one above 3 the call does
  // not wait. A time-out is only noted here, so that the fade's clean-up still runs before -1 is
  // returned.
  const bool timed_out = m >= 1 && m <= 3 && iav_wait_flag_tmo(IAV_FLAG_ENC_STOPPED, kConfirmMs) < 0;
  // The picture's own matrix back after a fade out.
  result |= iav_fade_after_stop();
  if (timed_out) {
    printk("ERR: wait encode stop time out");
    return -1;
  }
  return result;
}

// Sends a single stop with method, channel and stream all 0 and does not wait for the end. Unlike
// iav_h264_encode_stop it does not look at the encoder's state.
int iav_encode_stop_all(void) {
  if (!enc_modes()) return -1;
  dsp_h264_encode_stop_rec r{};
  return dsp_h264_encode_stop(&r);
}

int start_interval_capture(uint32_t frames) {
  // Stricter than enc_modes(): DSP modes 5 and 8 are refused here.
  if (iav_get_dsp_mode() != ENCODE_MODE) {
    printk("ERR: start_interval_capture API at wrong time");
    return -1;
  }
  if (!g_api.interval_on) {
    printk("ERR: start_interval_capture API: dsp is not in interval capture mode");
    return -1;
  }
  if (iav_get_capture_state() != 0) {
    printk("ERR: start_interval_capture API: dsp is not in capture idle mode");
    return -1;
  }
  // Set before the command goes out, so a stop from another task already sees the shot and waits;
  // cleared once the DSP has reported capture state 1.
  g_api.shot_pending = 1;
  dsp_interval_capture_rec ic{};
  ic.action = 2;
  ic.num_of_frame = frames;
  const int result = dsp_interval_capture(&ic);
  if (polling_dsp_capture_state(1) < 0) {
    printk("ERR: poll dsp interval capture time out");
    return -1;
  }
  g_api.shot_pending = 0;
  return result;
}

// 0xffff until set_video_preproc has issued a command with a known rate code.
uint16_t iav_get_frame_rate_code(void) { return g_rate_code; }
uint16_t iav_get_vin_per_vdsp(void) { return g_api.vin_per_vdsp; }
uint8_t iav_cavlc_get_filter(void) { return g_cavlc_filter; }
uint8_t iav_cavlc_get_channel(void) { return g_api.cavlc_channel; }
uint32_t iav_get_video_obj(void) { return g_api.video_obj; }
