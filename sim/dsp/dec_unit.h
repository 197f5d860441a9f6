// The decode unit of the simulated DSP: H.264 playback from the decode
// bitstream ring the firmware fills (0x1004 names the ring), and Motion
// JPEG playback: a JPEG picture right behind a control NAL (up to its
// end-of-image marker, with the pad behind it) is one picture unit,
// decoded by libavcodec's MJPEG decoder.
//
// Input: only the ranges announced by 0x5002 {start, end, num_pics,
// num_frame_decode, first_frame_display} and 0x5006 {start, end, third
// word}, each holding whole pictures, end inclusive, wrapping at the ring's
// limit; nothing past an announced end is read. A range is split into
// access units at the 4-byte start codes (a new unit at an AUD, at
// SPS/PPS/SEI or at a slice with first_mb_in_slice 0 once the unit has a
// slice). The private control NAL (type 26, 22 bytes: ticks per frame,
// time scale and X, the presentation time in 90 kHz ticks) is parsed and
// stripped; an end-of-sequence NAL (type 10) drains the decoder and ends a
// run (split files and playlists go on decoding). A range that does not
// start with 00 00 00 01 gives error_status 1 and is passed over. A range
// in another format can be turned into access units by the range filter
// (the decode format of the CAVLC decoder).
// pts: a picture shown as the k-th of those coded after a control NAL has
// pts X + k * ticks * 90000 / scale (X 0 and 3003 ticks at 90 kHz before
// any control NAL). At a scan speed (0x5007 speed other than 0x100) the
// feeder skips pictures: a picture then has X + (A + POC / 2) * ticks *
// 90000 / scale, POC its picture order count (types 0 and 2 read from the
// SPS and the slice header) and A the display position of the latest IDR
// picture after the control NAL (one past the pictures before it; the
// count rule when the order count cannot be read).
// Decoding: libavcodec (dec_lavc.h), one packet per access unit, up to four
// pictures ahead of the display; per decoded picture decoded_pic_number + 1
// and the consumed position (word 0x24) moves to the unit's last byte.
// Display: at normal speed forward a picture is shown in the first period
// (the VOUT frame) that the presentation clock has reached its pts (the
// clock starts at the first picture shown and stands while paused), so a
// 30 fps movie on a 60 Hz output holds each picture two periods; at other
// speeds and backward one picture per period; in decoder state 1;
// pictures with pts below first_frame_display are decoded, not shown
// (backward: those above it, 0 showing every one);
// trick play (0x5008) 0 pause (shown pts frozen), 1 resume, 2 step one;
// 0x5007 keeps speed and scan mode (one fed picture per period at any
// speed: the feeder picks them) and direction 1 shows each fed run in
// reverse pts order once its end-of-sequence NAL arrived (a run is taken,
// and its bytes consumed, once fewer than four pictures wait, as forward).
// Starved, the last
// picture stays. Shown pictures are NV12 in DSP_buf (two buffers), the
// video plane's source 3, and go into the decode log with the MD5 of
// their planar 4:2:0 form (ffmpeg's framemd5).
// Stop (0x5009): flag 0 -> state 3 for a period, then 0 and the picture
// removed; flag 1 -> 4, then 2 with the last picture kept. 0x5002 in state
// 0 or 2 -> 1.
// Words of the decode message: 0x14 shown pts (bits 0-28, wrap count in
// bits 29-30), 0x1c/0x20 the shown picture's Y and UV, 0x24 consumed
// position, 0x30 error_status, 0x34 total errors, 0x7c-0x88 the error
// words (last status, damaged pictures, header errors, picture number).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/dsp/dec_lavc.h"
#include "sim/dsp/dsp_unit.h"

namespace dsp {

class CavldForm;

struct DecodeRecord {
  uint32_t pts;  // 90 kHz, full width
  uint32_t width, height;
  std::string md5;  // planar 4:2:0
  uint64_t period;
};

// One access unit or control unit cut from an announced range.
struct DecAccessUnit {
  enum Kind : uint8_t { Picture, Control, EndOfSequence } kind = Picture;
  std::vector<uint8_t> bytes;            // Annex B (pictures)
  uint32_t last = 0;                     // DSP address of the unit's last byte
  uint32_t ticks = 0, scale = 0, x = 0;  // control NAL
  bool lost = false;                     // a picture unit without a slice: its picture was lost
  bool jpeg = false;                     // a JPEG picture (Motion JPEG) behind a control NAL
};

// Splits the bytes of one range into units (last addresses from the ring
// positions of the bytes). False when the range does not start with a
// 4-byte start code.
bool dec_split_range(const std::vector<uint8_t>& bytes, const std::vector<uint32_t>& addrs,
                     std::vector<DecAccessUnit>& out);

class DecUnit : public Unit {
 public:
  const char* name() const override { return "decode"; }
  // Takes 0x1004, 0x5002, 0x5006, 0x5007, 0x5008, 0x5009 and provides the
  // video plane's source 3.
  void attach(Dsp& d);
  const std::vector<DecodeRecord>& decode_log() const { return log_; }
  uint32_t consumed() const { return consumed_; }
  uint32_t error_total() const { return errors_; }
  uint32_t trick_mode() const { return trick_; }
  // A range that is not Annex B: the filter may rewrite bytes (and their
  // ring addresses, one per byte) into Annex B access units; it returns 1
  // when it did, 0 when the range is not its format, -1 for a range of its
  // format that is bad (error_status 2). code is the announcing command
  // (0x5002 or 0x5006), third its third word. attach() installs the
  // filter of the CAVLC decode format (cavld_form.h).
  using RangeFilter = std::function<int(Dsp&, std::vector<uint8_t>& bytes, std::vector<uint32_t>& addrs, uint32_t code,
                                        uint32_t third)>;
  void set_range_filter(RangeFilter f) { filter_ = std::move(f); }
  const CavldForm& cavld_form() const { return *cavld_; }

  void reset(Dsp&) override;
  void on_mode_change(Dsp& d, Mode from, Mode to) override;
  void on_mode_entered(Dsp& d, Mode m) override;
  void on_period(Dsp& d, Period& p) override;
  void on_message(Dsp& d, const Period& p, uint8_t* entry) override;

 private:
  struct Shown {
    uint32_t pts;
    DecPicture pic;
  };
  struct Segment {
    uint32_t x = 0, fd = 3003;
    uint32_t shown = 0;     // pictures of the segment that came out so far
    uint32_t coded = 0;     // pictures of the segment coded so far
    uint32_t anchor = 0;    // display position of its latest IDR picture
    uint32_t next_pos = 0;  // one past the latest display position so far
  };
  // What the slice headers need of the sequence parameter set, and the
  // order-count state across pictures.
  struct PocState {
    bool sps = false;
    uint32_t log2_frame_num = 4, poc_type = 0, log2_poc_lsb = 4, frame_mbs_only = 1;
    int32_t prev_msb = 0, prev_lsb = 0;
    uint32_t prev_frame_num = 0, frame_num_offset = 0;
  };
  // The picture order count of an access unit (and its SPS taken in);
  // false when it cannot be read.
  bool unit_poc(const std::vector<uint8_t>& au, int32_t* poc, bool* idr);
  void clear();
  void cmd_setup(Dsp& d, const Cmd& c);
  void cmd_decode(Dsp& d, const Cmd& c);
  void cmd_fifo_update(Dsp& d, const Cmd& c);
  void cmd_speed(Dsp& d, const Cmd& c);
  void cmd_trick(Dsp& d, const Cmd& c);
  void cmd_stop(Dsp& d, const Cmd& c);
  bool take_range(Dsp& d, uint32_t start, uint32_t end, uint32_t code, uint32_t third);
  void decode_ahead(Dsp& d);
  void add_pictures(Dsp& d, std::vector<DecPicture>& pics);
  void show(Dsp& d, Shown& s, uint64_t period);

  bool set_ = false;
  uint32_t base_ = 0, limit_ = 0;  // DSP addresses, limit inclusive
  uint32_t first_display_ = 0;
  uint32_t speed_ = 0x100, scan_ = 0, direction_ = 0;
  uint32_t trick_ = 1;       // 0 paused, 1 playing, 2 step pending
  unsigned transition_ = 0;  // periods left in state 3 or 4
  uint32_t after_ = 0;       // state after the transition
  LavcDec dec_;
  LavcDec jdec_{true};  // the Motion JPEG pictures
  std::deque<DecAccessUnit> units_;
  std::vector<Segment> segs_;
  std::deque<Shown> queue_;
  std::vector<Shown> run_;  // reverse play: the run being collected
  bool in_run_ = false;     // reverse play: a run's pictures are being decoded
  int64_t tag_ = 0;
  std::vector<uint32_t> tag_seg_;  // segment of each tag
  std::vector<int64_t> tag_pos_;   // display position of each tag in frames (INT64_MIN unknown)
  PocState poc_;
  bool have_shown_ = false;
  uint32_t shown_pts_ = 0;
  // The presentation clock of normal play (90 kHz): running from the first
  // picture shown, standing while paused.
  bool clock_on_ = false;
  uint64_t clock_ = 0, clock_frac_ = 0;
  uint32_t shown_y_ = 0, shown_uv_ = 0, shown_pitch_ = 0, shown_w_ = 0, shown_h_ = 0;
  unsigned buf_ = 0;
  uint32_t consumed_ = 0;
  uint32_t error_status_ = 0, errors_ = 0, damaged_ = 0, header_errors_ = 0, error_pic_ = 0;
  std::vector<DecodeRecord> log_;
  RangeFilter filter_;
  std::shared_ptr<CavldForm> cavld_;
};

}  // namespace dsp
