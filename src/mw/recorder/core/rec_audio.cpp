// The recorder's audio configuration and its audio IAV object (see
// rec_audio.h).
#include "src/mw/recorder/core/rec_audio.h"

#include <cstring>

#include "kernel.h"
#include "src/audio/enc/aenc_setup.h"
#include "src/audio/enc/aenc_task.h"
#include "src/audio/iav_audio.h"
#include "src/audio/mw_audio.h"
#include "src/base/printk.h"
#include "src/iav/iavobj.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mw/recorder/core/rec_mmgr.h"
#include "src/mw/recorder/core/rec_module.h"
#include "src/mw/recorder/core/rec_stm.h"

namespace {

// Fills a recorder instance's audio configuration and drives the audio encoder from it. The
// setters write only the configuration and its linked source descriptor; nothing reaches the
// encoder until the open step copies the configuration into a set-up record and creates the object
// that receives the coded frames. Start then connects that object to the two manager queues, and
// stop ends the input and waits for the audio tasks. With the external source selected, all three
// steps leave the encoder alone, so the source must be chosen before the open.
constexpr uint8_t kCodecAc3 = 0x50, kCodecExternal = 0xf0;
constexpr uint32_t kPoolIav = 0xffff;  // the IAV buffer pool of mw_mpl_chk
constexpr uint8_t kLfeOpt = 3;         // the lfe byte of mc_opts

// For a codec outside these three, rec_audio_cfg_set stores 0, so an option from an earlier
// request cannot carry over to it.
bool carries_option(uint32_t codec) { return codec == 0x20 || codec == 0x21 || codec == 0x22; }

}  // namespace

// Writes only the AC-3 fields; the rest of the set-up record stays the caller's.
void rec_audio_ac3_coding(uint32_t chan_code, aenc_setup_t* s) {
  const bool six = audio_chan_count_of(chan_code) == 6;
  s->ac3_acmod = six ? 7 : 2;
  s->ac3_bitrate = six ? 384000 : 192000;
  // Both conditions are needed: a code with bit 4 set that does not count as six channels still
  // gets 0 here.
  s->ac3_flags[kLfeOpt] = six && (chan_code & 0x10u) != 0 ? 1 : 0;
  s->ac3_flags[7] = 1;
}

// The record starts zeroed, so the bit rate and AC-3 fields of a codec that is not selected reach
// the encoder as 0.
int iav_audio_obj_setup(const rec_audio_cfg* c) {
  aenc_setup_t s{};
  s.type = c->codec;
  s.rate = c->sample_rate;
  s.pll_mode = c->input_opt;
  s.in_chmode = c->chan_code;
  // The codec option is passed on only when each frame is reported; otherwise the encoder gets 0,
  // whatever the request stored.
  s.aac_transport = c->each_frame != 0 ? c->codec_opt : 0;
  s.self_start = c->each_frame;
  s.notify_interval = c->notice_frames;
  s.start_offset = c->afw_word;
  s.iav_obj = c->iav_obj;
  s.capture_chmode = c->mid_chan_code;
  s.enc_chmode = c->enc_chan_code;
  s.sample_bits = c->bits;
  if (c->codec == 0x20) s.aac_bitrate = c->bit_rate;
  if (c->codec == kCodecAc3) {
    s.ac3_acmod = c->mc_mode;
    s.ac3_bitrate = c->mc_bit_rate;
    // The length is the destination's size, so mc_opts must stay at least as long as ac3_flags if
    // either array changes.
    std::memcpy(s.ac3_flags, c->mc_opts, sizeof s.ac3_flags);
  }
  s.fade_in_ms = c->afw_time_ms;
  s.fade_out_ms = c->stop_delay_ms;
  s.adjust_shift = c->afw_shift;
  return iav_audio_enc_setup(&s);
}

// Leaves chan_code, afw_word and ext untouched; they keep the zeroes or the link from the
// allocation.
int rec_audio_cfg_default(rec_audio_cfg* cfg) {
  if (cfg == nullptr) return 0;
  cfg->ext_source = 0;
  cfg->codec = 0x20;
  cfg->sample_rate = cfg->mid_rate = cfg->enc_rate = 48000;
  cfg->input_opt = 0;
  cfg->codec_opt = 0;
  cfg->each_frame = 0;
  cfg->notice_frames = 0;
  cfg->iav_obj = 0;
  // 23 is 0x17, which has bit 4 set, in agreement with the lfe option of 1 set below.
  cfg->mid_chan_code = cfg->enc_chan_code = 23;
  cfg->bits = 16;
  cfg->bit_rate = 128000;
  cfg->mc_mode = 7;
  cfg->mc_bit_rate = 384000;
  // Bytes 1 and 2 keep what the recorder put there.
  cfg->mc_opts[0] = 0;
  cfg->mc_opts[kLfeOpt] = 1;
  cfg->mc_opts[4] = cfg->mc_opts[5] = cfg->mc_opts[6] = 0;
  cfg->mc_opts[7] = 1;
  cfg->afw_time_ms = 10;
  cfg->stop_delay_ms = 10;
  cfg->afw_shift = 5;
  return 0;
}

int rec_audio_cfg_set(const rec_audio_enc_req* req, rec_audio_cfg* cfg) {
  if (req == nullptr || cfg == nullptr) return 0;
  cfg->codec = static_cast<uint8_t>(req->codec);
  cfg->codec_opt = carries_option(req->codec) ? static_cast<uint8_t>(req->codec_opt) : 0;
  cfg->sample_rate = cfg->mid_rate = cfg->enc_rate = req->sample_rate;
  const uint8_t code = static_cast<uint8_t>(req->chan_code);
  cfg->chan_code = cfg->mid_chan_code = cfg->enc_chan_code = code;
  cfg->mc_opts[kLfeOpt] = (code & 0x10u) != 0 ? 1 : 0;
  const bool six = audio_chan_count_of(req->chan_code) == 6;
  cfg->mc_bit_rate = six ? 384000 : 192000;
  cfg->mc_mode = six ? 7 : 2;
  cfg->bits = req->bits;
  cfg->bit_rate = req->bit_rate;
  return 0;
}

// The descriptor must be linked before this call, otherwise even ext_source stays unchanged. Codec
// and rate are written to both records so that they agree.
int rec_audio_cfg_set_ext(const rec_audio_ext_req* req, rec_audio_cfg* cfg) {
  if (req == nullptr || cfg == nullptr || cfg->ext == nullptr) return 0;
  rec_audio_ext* e = cfg->ext;
  cfg->ext_source = 1;
  cfg->codec = e->codec = kCodecExternal;
  cfg->sample_rate = e->sample_rate = req->sample_rate;
  e->ext_type = 4;
  e->frame_bytes = 2048;
  e->src_byte = static_cast<uint8_t>(req->src_byte);
  e->src_word = req->src_word;
  e->ext_flags = 0xff;
  return 0;
}

int rec_audio_obj_open(uint8_t each_frame, const rec_audio_open_req* req) {
  if (req == nullptr || req->cfg == nullptr) return 0;
  rec_audio_cfg* c = req->cfg;
  const int slot = static_cast<int>(req->slot);
  // The wait clears the bit: it is set again so that the slot's other
  // waiters still see it.
  recorder_wait_flags(1, rec_module.state_timeout, slot);
  recorder_set_flags(1, slot);
  const bool external = c->ext_source != 0;
  const uint32_t frame = external ? (c->ext != nullptr ? c->ext->frame_bytes : 0) : audio_get_enc_frame_size(c->codec);
  // No object is made for an external source: the size outputs stay unwritten and iav_obj keeps
  // its value.
  if (external) return 0;
  const uint32_t m = c->codec == 0x22 ? 24 : 48;
  // With codec 0x20 and a frame size of 1536 bytes, m is 48: bits is 368640, fill 294912 and desc
  // 7680.
  const uint32_t bits = 5 * m * frame, fill = 4 * m * frame, desc = 160 * m;
  if (req->bits_size != nullptr) *req->bits_size = bits;
  if (req->fill_size != nullptr) *req->fill_size = fill;
  if (req->desc_size != nullptr) *req->desc_size = desc;
  const uint32_t free_bytes = mw_mpl_chk(kPoolIav);
  if (bits + desc > free_bytes) {
    printk("not enough freespace %d %d %d", static_cast<int>(free_bytes), static_cast<int>(bits),
           static_cast<int>(desc));
  }
  // The object and each_frame must be in the configuration before iav_audio_obj_setup, which
  // copies both into the encoder's record.
  c->iav_obj = iavobj_create(bits, desc);
  c->each_frame = each_frame;
  mw_wait_beep_done();
  iav_audio_obj_setup(c);
  // At 48000 Hz without each_frame the notice period is 48000 >> 10 = 46; the shift drops the
  // fraction.
  aenc_set_notice(static_cast<uint32_t>(mmgr_queue), c->each_frame != 0 ? 1 : c->sample_rate >> 10);
  return 0;
}

int rec_audio_obj_start(rec_audio_cfg* cfg, uint32_t arg) {
  if (cfg == nullptr || cfg->ext_source != 0) return 0;
  // Both notices are connected before the flush starts the input, so the first coded frame already
  // finds them in place.
  iavobj_set_frame_thresh(mmgr_queue, cfg->iav_obj, 1);
  iavobj_set_mem_out_type(rec_stm_queue, cfg->iav_obj, 2, arg);
  iav_audio_obj_flush();
  return 0;
}

int rec_audio_obj_stop(rec_audio_cfg* cfg) {
  if (cfg == nullptr) return 0;
  if (cfg->ext_source != 0) {
    // Clearing the mark sends the next open down the encoder path unless the external source is
    // requested again.
    cfg->ext_source = 0;
    return 0;
  }
  mw_wait_beep_done();
  iav_audio_obj_stop();
  // The encoder got the same value as its fade-out time, so the pause matches the fade before the
  // tasks are awaited.
  if (cfg->stop_delay_ms != 0) dly_tsk(cfg->stop_delay_ms);
  aenc_ain_wait_stopped();
  aenc_ain_stop_release();
  return 0;
}
