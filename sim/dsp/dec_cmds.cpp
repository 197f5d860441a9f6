// The decode unit's commands: decode set-up, decode, bitstream FIFO update,
// playback speed, trick play, stop. Fields are read through the firmware's
// field tables of the commands.
#include "sim/dsp/cavld_form.h"
#include "sim/dsp/dec_unit.h"
#include "sim/dsp/dsp.h"
#include "sim/dsp/vout.h"

namespace dsp {

void DecUnit::attach(Dsp& d) {
  d.add_command(
      DSP_CMD_H264_DECODE_SETUP, Family::Decode, [this](Dsp& dd, const Cmd& c) { cmd_setup(dd, c); },
      "h264 decode setup");
  d.add_command(
      DSP_CMD_H264_DECODE, Family::Decode, [this](Dsp& dd, const Cmd& c) { cmd_decode(dd, c); }, "h264 decode");
  d.add_command(
      DSP_CMD_H264_DECODE_BITS_FIFO_UPDATE, Family::Decode, [this](Dsp& dd, const Cmd& c) { cmd_fifo_update(dd, c); },
      "h264 bits fifo update");
  d.add_command(
      DSP_CMD_H264_PLAYBACK_SPEED, Family::Decode, [this](Dsp& dd, const Cmd& c) { cmd_speed(dd, c); },
      "h264 playback speed");
  d.add_command(
      DSP_CMD_H264_TRICKPLAY, Family::Decode, [this](Dsp& dd, const Cmd& c) { cmd_trick(dd, c); }, "h264 trickplay");
  d.add_command(
      DSP_CMD_H264_DECODE_STOP, Family::Decode, [this](Dsp& dd, const Cmd& c) { cmd_stop(dd, c); }, "h264 decode stop");
  // Ranges of the CAVLC decoder's output: rebuilt into Annex B; a single
  // picture announced by a FIFO update carries its pts in the third word.
  cavld_ = std::make_shared<CavldForm>();
  set_range_filter(
      [form = cavld_](Dsp&, std::vector<uint8_t>& bytes, std::vector<uint32_t>& addrs, uint32_t code, uint32_t third) {
        return form->rebuild(bytes, addrs, code == DSP_CMD_H264_DECODE_BITS_FIFO_UPDATE, third);
      });
  d.vout().set_source(3, [this](Dsp&, unsigned, Plane& pl) {
    if (!have_shown_) return false;
    pl.y = shown_y_;
    pl.uv = shown_uv_;
    pl.pitch = shown_pitch_;
    pl.width = shown_w_;
    pl.height = shown_h_;
    pl.c422 = false;
    return true;
  });
}

// Decode set-up: bits_fifo_base, bits_fifo_limit (the ring, limit
// inclusive).
void DecUnit::cmd_setup(Dsp& d, const Cmd& c) {
  const auto f = DSP_FIELDS(c, h264_decode_setup);
  const uint32_t base = DspMem::dsp_addr(f.bits_fifo_base), limit = DspMem::dsp_addr(f.bits_fifo_limit);
  if (d.state().mode != Mode::Decode || limit <= base || !d.mem().valid(base, limit - base + 1)) {
    ++d.mutable_counters().bad_fields;
    d.dsp_log(kLogRefused, DSP_CMD_H264_DECODE_SETUP, 1);
    return;
  }
  clear();
  set_ = true;
  base_ = base;
  limit_ = limit;
  consumed_ = limit;  // nothing consumed: the ring's last byte
}

// Decode: bits_fifo_start, bits_fifo_end, num_pics, first_frame_display.
void DecUnit::cmd_decode(Dsp& d, const Cmd& c) {
  const auto f = DSP_FIELDS(c, h264_decode);
  DspState& st = d.state();
  if (!set_ || (st.dec_state != 0 && st.dec_state != 2)) {
    ++d.mutable_counters().bad_fields;
    d.dsp_log(kLogRefused, DSP_CMD_H264_DECODE, set_ ? 2 : 1);
    return;
  }
  first_display_ = f.first_frame_display;
  trick_ = 1;
  clock_on_ = false;
  transition_ = 0;
  st.dec_state = 1;
  take_range(d, DspMem::dsp_addr(f.bits_fifo_start), DspMem::dsp_addr(f.bits_fifo_end), DSP_CMD_H264_DECODE,
             f.num_pics);
}

// Bits FIFO update: start, end, third word num_pics (a count for Annex B,
// the pts for the decode format).
void DecUnit::cmd_fifo_update(Dsp& d, const Cmd& c) {
  const auto f = DSP_FIELDS(c, h264_decode_bits_fifo_update);
  if (!set_ || d.state().dec_state != 1) {
    ++d.mutable_counters().bad_fields;
    return;
  }
  take_range(d, DspMem::dsp_addr(f.bits_fifo_start), DspMem::dsp_addr(f.bits_fifo_end),
             DSP_CMD_H264_DECODE_BITS_FIFO_UPDATE, f.num_pics);
}

// Playback speed: speed (0x100 normal), scan_mode, direction (1 backward).
void DecUnit::cmd_speed(Dsp& d, const Cmd& c) {
  (void)d;
  const auto f = DSP_FIELDS(c, h264_playback_speed);
  if (f.speed != speed_) clock_on_ = false;
  speed_ = f.speed;
  scan_ = f.scan_mode;
  const uint32_t dir = f.direction ? 1u : 0u;
  if (dir != direction_) {
    // Pictures waiting for the other direction are given up.
    queue_.clear();
    run_.clear();
    in_run_ = false;
  }
  direction_ = dir;
}

// Trick play: mode 0 pause, 1 resume, 2 step.
void DecUnit::cmd_trick(Dsp& d, const Cmd& c) {
  const uint8_t m = DSP_FIELDS(c, h264_trickplay).mode;
  if (m > 2) {
    ++d.mutable_counters().bad_fields;
    return;
  }
  trick_ = m;
}

// Decode stop: stop_flag 0 the picture removed, 1 the last picture kept.
void DecUnit::cmd_stop(Dsp& d, const Cmd& c) {
  DspState& st = d.state();
  if (st.dec_state != 1 && st.dec_state != 2) return;
  const bool keep = DSP_FIELDS(c, h264_decode_stop).stop_flag != 0;
  clock_on_ = false;
  units_.clear();
  queue_.clear();
  run_.clear();
  in_run_ = false;
  // The decoder starts afresh: its pictures are numbered from 0 again, so
  // each one finds its own pts segment and display position (numbers that
  // ran on from before the stop pointed past the new tables and gave every
  // picture of the next decode the first segment's time).
  segs_.clear();
  tag_seg_.clear();
  tag_pos_.clear();
  tag_ = 0;
  poc_ = PocState{};
  dec_.close();
  if (st.dec_state == 2 && keep) return;
  st.dec_state = keep ? 4 : 3;
  after_ = keep ? 2 : 0;
  transition_ = 2;  // the coming entry shows the transition, the next one its end
}

}  // namespace dsp
