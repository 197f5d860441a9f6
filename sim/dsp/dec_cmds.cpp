// The decode unit's commands: 0x1004 decode set-up, 0x5002 decode, 0x5006
// bitstream FIFO update, 0x5007 playback speed, 0x5008 trick play, 0x5009
// stop. Fields are read by the blocks' layouts.
#include "sim/dsp/cavld_form.h"
#include "sim/dsp/dec_unit.h"
#include "sim/dsp/dsp.h"
#include "sim/dsp/vout.h"

namespace dsp {

void DecUnit::attach(Dsp& d) {
  d.add_command(
      0x1004, Family::Decode, [this](Dsp& dd, const Cmd& c) { cmd_setup(dd, c); }, "h264 decode setup");
  d.add_command(
      0x5002, Family::Decode, [this](Dsp& dd, const Cmd& c) { cmd_decode(dd, c); }, "h264 decode");
  d.add_command(
      0x5006, Family::Decode, [this](Dsp& dd, const Cmd& c) { cmd_fifo_update(dd, c); }, "h264 bits fifo update");
  d.add_command(
      0x5007, Family::Decode, [this](Dsp& dd, const Cmd& c) { cmd_speed(dd, c); }, "h264 playback speed");
  d.add_command(
      0x5008, Family::Decode, [this](Dsp& dd, const Cmd& c) { cmd_trick(dd, c); }, "h264 trickplay");
  d.add_command(
      0x5009, Family::Decode, [this](Dsp& dd, const Cmd& c) { cmd_stop(dd, c); }, "h264 decode stop");
  // Ranges of the CAVLC decoder's output: rebuilt into Annex B; a single
  // picture announced by 0x5006 carries its pts in the third word.
  cavld_ = std::make_shared<CavldForm>();
  set_range_filter([form = cavld_](Dsp&, std::vector<uint8_t>& bytes, std::vector<uint32_t>& addrs, uint32_t code,
                                   uint32_t third) { return form->rebuild(bytes, addrs, code == 0x5006, third); });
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

// 0x1004: bits_fifo_base 4, bits_fifo_limit 8 (the ring, limit inclusive).
void DecUnit::cmd_setup(Dsp& d, const Cmd& c) {
  const uint32_t base = DspMem::dsp_addr(c.u32(4)), limit = DspMem::dsp_addr(c.u32(8));
  if (d.state().mode != Mode::Decode || limit <= base || !d.mem().valid(base, limit - base + 1)) {
    ++d.mutable_counters().bad_fields;
    d.dsp_log(kLogRefused, 0x1004, 1);
    return;
  }
  clear();
  set_ = true;
  base_ = base;
  limit_ = limit;
  consumed_ = limit;  // nothing consumed: the ring's last byte
}

// 0x5002: bits_fifo_start 4, bits_fifo_end 8, num_pics 12,
// num_frame_decode 16, first_frame_display 20.
void DecUnit::cmd_decode(Dsp& d, const Cmd& c) {
  DspState& st = d.state();
  if (!set_ || (st.dec_state != 0 && st.dec_state != 2)) {
    ++d.mutable_counters().bad_fields;
    d.dsp_log(kLogRefused, 0x5002, set_ ? 2 : 1);
    return;
  }
  first_display_ = c.u32(20);
  trick_ = 1;
  clock_on_ = false;
  transition_ = 0;
  st.dec_state = 1;
  take_range(d, DspMem::dsp_addr(c.u32(4)), DspMem::dsp_addr(c.u32(8)), 0x5002, c.u32(12));
}

// 0x5006: start 4, end 8, third word 12 (a count for Annex B, the pts for
// the decode format).
void DecUnit::cmd_fifo_update(Dsp& d, const Cmd& c) {
  if (!set_ || d.state().dec_state != 1) {
    ++d.mutable_counters().bad_fields;
    return;
  }
  take_range(d, DspMem::dsp_addr(c.u32(4)), DspMem::dsp_addr(c.u32(8)), 0x5006, c.u32(12));
}

// 0x5007: speed 4 (0x100 normal), scan_mode 6, direction 7 (1 backward).
void DecUnit::cmd_speed(Dsp& d, const Cmd& c) {
  (void)d;
  if (c.u16(4) != speed_) clock_on_ = false;
  speed_ = c.u16(4);
  scan_ = c.u8(6);
  const uint32_t dir = c.u8(7) ? 1u : 0u;
  if (dir != direction_) {
    // Pictures waiting for the other direction are given up.
    queue_.clear();
    run_.clear();
    in_run_ = false;
  }
  direction_ = dir;
}

// 0x5008: mode 4: 0 pause, 1 resume, 2 step.
void DecUnit::cmd_trick(Dsp& d, const Cmd& c) {
  const uint8_t m = c.u8(4);
  if (m > 2) {
    ++d.mutable_counters().bad_fields;
    return;
  }
  trick_ = m;
}

// 0x5009: stop_flag 4: 0 the picture removed, 1 the last picture kept.
void DecUnit::cmd_stop(Dsp& d, const Cmd& c) {
  DspState& st = d.state();
  if (st.dec_state != 1 && st.dec_state != 2) return;
  const bool keep = c.u8(4) != 0;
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
