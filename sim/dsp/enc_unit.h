// The encode unit of the simulated DSP: pictures of the scene coded with
// the H.264 encoder (enc_x264.h) into the video bits ring in DRAM, one
// 32-byte descriptor per picture in the descriptor ring. A picture taken at
// a VIN frame is coded on a thread of its own while the simulation goes on
// and written at the next VIN frame (by the next shot or the stop when an
// interval capture pauses before), so what the firmware sees, and when,
// does not depend on the host's speed. The next picture is drawn while the
// encoder codes the one before (two picture buffers: a pipeline of depth
// one); the encoder runs on a fixed number of threads (Config::enc_threads),
// so the bytes do not depend on the host either.
//
// GOP: display index k from the encode start: k mod (N * idr) = 0 -> IDR,
// k mod N = 0 -> I, (k mod N) mod M = 0 -> P, else B; closed GOPs (the B
// pictures after a GOP's last P are coded as P).
// Access unit, contiguous in the ring (may wrap), 4-byte start codes:
// AUD, SPS and PPS on I and IDR pictures, the HRD SEIs when asked for
// (buffering period, picture timing), the slice NALs, and the encoder's
// filler data in a constant-rate stream with HRD.
// Descriptor: w0 frame number (decode order), w1 pts mod 2^30, w2 DSP
// address of the first byte, w3 type | size << 8 (written last), w4 stream
// << 6, w5/w6 0, w7 CRC-32 of the bytes.
// Flow control: a picture goes in only when its bytes and its descriptor
// slot hold nothing unconsumed (a consumed descriptor has size 0); else it
// is dropped and counted, and so is every picture until the next I or IDR
// (so what was written stays decodable). Stop: delayed pictures, then the
// end-of-stream descriptor.
// Interval capture (0x4014, after the start): action 1 enters it (capture
// state 0, the encoder goes on coding); action 2 with num_of_frame k (0
// taken as 1) codes k pictures with capture state 1, then pauses (capture
// state 0, encoder state 2 ENC_PAUSE_STATE, VIN frames left uncoded, the
// pts going on without a gap); action 2 while paused resumes for k more;
// action 3 leaves it (capture state 1, coding on until the stop's end of
// stream, then capture state 0). The shot's last picture is reported with
// capture state 1 before the pause shows.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/dsp/cavlc_form.h"
#include "sim/dsp/dsp_unit.h"
#include "sim/dsp/enc_x264.h"
#include "sim/dsp/lens_shading.h"
#include "sim/dsp/scene_pic.h"

namespace dsp {

struct Plane;

struct EncSetup {
  uint32_t width = 320, height = 240;
  uint32_t m = 1, n = 8, idr = 1;
  uint32_t fps_num = 30, fps_den = 1;
  uint32_t bitrate_kbps = 0;
  uint32_t bits_base = 0, bits_size = 0;  // DSP addresses
  uint32_t desc_base = 0, desc_size = 0;  // multiple of 32
  uint32_t pts_base = 0;
  uint32_t stream = 0;
  uint32_t refs = 1;
  // CAVLC form (a pjpeg FIFO given; either stream, one at a time): the video
  // ring gets each picture's header bytes, the pjpeg FIFO its macroblock
  // words (cavlc_form.h).
  uint32_t pjpeg_base = 0, pjpeg_size = 0;  // DSP addresses
  // The video usability information of 0x3004 (vui_enable and its flags).
  X264Params vui;
};

// What 0x1002 set for a stream (bits and info FIFOs only for channel 0,
// stream 0; a pjpeg FIFO for either stream).
struct StreamConfig {
  bool set = false;
  uint32_t m = 1, n = 8, quality = 0, bitrate = 0, idr = 1, refs = 1;
  uint32_t bits_base = 0, bits_limit = 0, info_base = 0, info_limit = 0;
  uint32_t vin_code = 1, enc_code = 1;
  uint32_t pjpeg_base = 0, pjpeg_limit = 0;  // 0: the DSP codes CABAC itself
  uint32_t cpb_bits = 0;                     // cpb_user_size, 0: one second
  // Rate control with a bit rate: vbr_setting 3 (VBR) or 2 (peak-limited
  // VBR) vary the rate up to peak_kbps (vbr_cbp_rate, kbit/s; the average
  // when lower); any other value is a constant rate.
  uint32_t rc_mode = 0, peak_kbps = 0;
  uint32_t seq = 0;  // order of the set-ups
};

// The CAVLC path's checks: pictures outside the form or beyond the
// encoder's tables (1920 columns, 8160 macroblocks), results reports whose
// counts do not cover the picture's slice data, reports of more than six
// results, reports without a picture awaiting one.
struct CavlcCounters {
  uint64_t refused = 0, mismatches = 0, over_six = 0, unexpected = 0, reports = 0;
};

// One job at a time on a thread of its own: the encoder codes a picture
// beside the rest of the simulation (the DSP's video core runs beside the
// ARM core), and what it coded is taken at the next VIN frame, at the same
// virtual time however long the host took.
class CodeThread {
 public:
  CodeThread() = default;
  CodeThread(const CodeThread&) = delete;
  CodeThread& operator=(const CodeThread&) = delete;
  ~CodeThread();
  // Runs job on the thread (after the one before has ended).
  void run(std::function<void()> job);
  // Returns once the job given last has ended.
  void wait();

 private:
  void loop();
  std::thread t_;
  std::mutex m_;
  std::condition_variable cv_;
  std::function<void()> job_;
  bool busy_ = false, quit_ = false;
};

// Frame rate of a VIN or encoder frame-rate code: num / den frames a second.
void frame_rate_of(uint32_t code, uint32_t& num, uint32_t& den);

struct FrameRecord {
  uint32_t frame_no;  // decode order, per stream
  uint8_t type;       // PicType
  int64_t index;      // display index
  uint32_t pts;       // mod 2^30
  uint32_t addr, size, crc;
  uint8_t stream = 0;
};

uint32_t crc32_bytes(const uint8_t* p, size_t n, uint32_t crc = 0);

class EncUnit : public Unit {
 public:
  ~EncUnit() override { close_dump(); }
  const char* name() const override { return "encode"; }
  // Takes the encode commands: 0x1002 (stream set-up), 0x3004 (start, in
  // VIDEO_MODE, at the 0x3001 encode size less the 0x3004 crop), 0x3006
  // (write limit of the bits ring), 0x3007 (stop), 0x2125 (the second
  // stream's size), and the RGB-to-YUV matrix 0x2007 (Q10 coefficients in
  // 13-bit two's complement, offsets in 11 (Y) and 9 (U, V) bits) that the
  // encoded pictures go through; the message's fade gain (0x84) is its luma
  // gain against the model's own matrix, Q10 (1024 = the picture as
  // rendered, 0 = black).
  void attach(Dsp& d);
  const StreamConfig& stream_config(unsigned stream) const { return cfg_[stream & 1]; }
  // The libx264 settings of the stream's last start (kept after its stop).
  const X264Params& x264_params(unsigned stream) const { return st_[stream & 1].x264; }
  // .264 dump: every access unit of stream 0 written also goes to this file
  // ("" none).
  void set_dump(const std::string& path) {
    close_dump();
    dump_path_ = path;
  }
  // The scene the encoded pictures and the preview show (the colour bars
  // unless told otherwise; photographs keep the bars, save the flat field's).
  void set_scene(SceneKind k) { scene_ = k; }
  SceneKind scene() const { return scene_; }
  // The flat field's fall-off: the light the lens gives the corners against
  // the centre (0.4 at the start; 1 none), and the last vignette
  // compensation (0x2003) the DSP took.
  void set_shading(double corner) { shading_corner_ = corner; }
  double shading() const { return shading_corner_; }
  const VignetteGains& vignette() const { return vignette_; }
  // The flat field at w x h as the preview shows it now, with the
  // compensation or (the raw readout) without (I420).
  void flat_picture(uint32_t w, uint32_t h, bool compensated, std::vector<uint8_t>& out,
                    const ArrayWindow& win = ArrayWindow{}) const;
  // A clap in front of the camcorder: the scene flashes white for one frame
  // (the next picture stream 0 codes, or the next VIN frame when nothing is
  // coded) and `at` is told that frame's virtual time (the moment its sound
  // is heard). A clap asked while one waits replaces it.
  void clap(std::function<void(sim::Time)> at) { clap_ = std::move(at); }
  // The camera's shake: how far the camera has turned (degrees, right and
  // down) at a frame's virtual time; none without one. The detailed
  // scene's view moves by that turn through the lens: the lens view's
  // sensor pixels a degree (its focal length over the pixel pitch, which
  // follows the zoom), in the picture's pixels as the video input and the
  // warp control place the sensor's pixels in it (warp_crop.h).
  using Shake = std::function<void(sim::Time t, double* x_deg, double* y_deg)>;
  void set_shake(Shake s) { shake_ = std::move(s); }
  using LensView = std::function<double()>;
  void set_lens_view(LensView v) { lens_view_ = std::move(v); }
  // Starts coding stream s.stream at the next VIN frame. Stream 0 names the
  // rings; stream 1 shares those of the running stream 0 (its own ring
  // fields are not read). 0, or -1 (encoder refused, ring outside DRAM or
  // too small, stream 1 without stream 0 or already running).
  int start(Dsp& d, const EncSetup& s);
  // Writes the delayed pictures and the end-of-stream descriptor of every
  // running stream (stream 1 first).
  void stop(Dsp& d);
  void stop_stream(Dsp& d, unsigned stream);
  bool active() const { return st_[0].active || st_[1].active; }
  bool stream_active(unsigned stream) const { return st_[stream & 1].active; }
  // 0x3006: the DSP may write the bits ring up to this address (a picture
  // that would pass it is dropped and counted). 0, or -1 outside the ring
  // or without an encode.
  int set_write_limit(uint32_t end);
  // The frame buffers of the last 0x2127 (DSP address, size; 0 none).
  uint32_t frame_buffer() const { return frame_buf_; }
  uint32_t frame_buffer_size() const { return frame_buf_size_; }
  // Picture in video: a JPEG (type 5 primary, 6 thumbnail) into the video
  // ring after the access units written so far, with the pts of stream 0's
  // last picture; false when it does not fit (dropped, counted).
  bool put_jpeg(Dsp& d, uint8_t type, const std::vector<uint8_t>& j);
  uint32_t bits_base() const { return s_.bits_base; }
  // Picture size of stream 0.
  uint32_t width() const { return st_[0].s.width; }
  uint32_t height() const { return st_[0].s.height; }
  // Pictures of stream 0 given to the encoder since its start.
  uint64_t pictures_in() const { return st_[0].k; }
  // The scene the preview shows now: the frame of its picture and the size
  // that picture is drawn at (stream 0's while it is coded, else the
  // preview size of the last 0x3001; 0 x 0 before any).
  void shown_scene(const Dsp& d, uint64_t& frame, uint32_t& w, uint32_t& h) const;
  bool eos_pending() const { return st_[0].eos_pending || st_[1].eos_pending; }
  // Returns once the encoder has read the pictures it was given (before
  // the model writes over the frame buffers for something else).
  void settle();
  // Every picture written, both streams, in ring order.
  const std::vector<FrameRecord>& frame_log() const { return log_; }
  uint64_t drops() const { return drops_; }
  // CPU seconds the calling thread (the simulated core's) has spent making
  // the pictures the streams code, from the drawing to the picture ready
  // for the encoder (the crop, the colour matrix, the OSD blend).
  double draw_cpu() const { return draw_cpu_; }
  uint64_t cut_encodes() const { return cuts_; }
  // Type of the picture at display index k (before the closed-GOP rule is
  // needed: it is applied here).
  static uint8_t gop_type(uint64_t k, uint32_t m, uint32_t n, uint32_t idr);

  void reset(Dsp&) override;
  void on_mode_change(Dsp& d, Mode from, Mode to) override;
  void on_vin_frame(Dsp& d, uint64_t frame, sim::Time t) override;
  // Encode messages: word 0x60 pictures written so far, without those
  // written by the stop (the delayed pictures and the end of stream are
  // found by walking the descriptors); 0x7c the pts of stream 0's last
  // picture written (0 before the first); 0xa0 stream 0's place in its
  // GOP, decode order: 1 for the I or IDR picture, up by one for every
  // picture coded after it (dropped ones too), so N at the GOP's end
  // (0 before the first picture).
  void on_message(Dsp& d, const Period& p, uint8_t* entry) override;
  uint32_t gop_position() const { return gop_pos_; }
  // Source 2 of the video plane, the encoder's preview: in VIDEO_MODE the
  // picture stream 0 coded last (the scene at the 0x3001 size before an
  // encode starts), written as NV12 into the frame buffers of 0x2127 (else
  // DSP_buf) when it changed. False when there is none.
  bool preview_plane(Dsp& d, Plane& pl);
  uint32_t pts_word() const { return pts_word_; }
  uint32_t reported() const { return reported_; }
  // The stream coded in the CAVLC form has a pjpeg FIFO (one at a time).
  bool cavlc() const { return cavlc_stream_ != kNoCavlc; }
  unsigned cavlc_stream() const { return cavlc_stream_; }
  const CavlcCounters& cavlc_counters() const { return cavlc_cnt_; }
  // pjpeg bytes (32-byte aligned frames) not yet freed by a results report.
  uint32_t pjpeg_in_use() const { return pj_used_; }

 private:
  // One stream's encoder and counters.
  struct Stream {
    EncSetup s;
    X264Enc enc;
    X264Params x264;
    bool active = false;
    bool eos_pending = false;
    bool resync = false;    // dropping up to the next I picture
    uint64_t k = 0;         // pictures given to the encoder
    uint64_t sensor_k = 0;  // the picture whose sensor frame picture k shows (the same while upsampled)
    uint32_t frame_no = 0;
    int64_t last_index = -1;
    uint32_t last_pts = 0;  // pts of the last picture written
    uint32_t duration = 0;  // pictures to code, 0 = until stopped
    uint64_t vin_seen = 0;  // VIN frames since the start
    uint32_t vin_num = 30, vin_den = 1;
    // Two picture buffers: pic[cur] was given to the encoder last (read by
    // it until collect()); the next picture is drawn into the other.
    std::vector<uint8_t> pic[2];
    unsigned cur = 0;
    // pic[i] holds the plain scene of picture pic_k[i] (not
    // colour-converted), so a later one is drawn from it.
    bool pic_plain[2] = {false, false};
    uint64_t pic_k[2] = {0, 0};
    // Where picture i is when it was drawn straight into the frame buffers
    // as NV12 (DSP address; 0: it is pic[i], I420).
    uint32_t direct[2] = {0, 0};
    TexturedScene scene;  // its world is kept from one start to the next
    // The picture being coded on `coder` (pic[cur]), and what the encoder
    // gave for it.
    bool coding = false;
    int coded_rc = 0;
    std::vector<X264Picture> coded;
    CodeThread coder;  // last: it ends before the encoder goes
  };
  uint32_t pts_of(const Stream& st, int64_t k) const;
  void put(Dsp& d, Stream& st, const X264Picture& p);
  void code_frame(Dsp& d, Stream& st);
  // Writes what the encoder coded for the picture given to it last (after
  // it ended); nothing when none is being coded.
  void collect(Dsp& d, Stream& st);
  // Waits for the picture being coded and moves what the encoder gave for
  // it into out (nothing when none is being coded); the encoder's result.
  static int take_coded(Stream& st, std::vector<X264Picture>& out);
  // Writes what the encoder gave (a failed encode counted as an error).
  void write_coded(Dsp& d, Stream& st, const std::vector<X264Picture>& out, int rc);
  // Waits for the picture being coded and forgets it (an encode cut off).
  static void drop_coding(Stream& st);
  bool room(Dsp& d, uint32_t at, uint32_t size);
  void write_eos(Dsp& d, Stream& st);
  void write_ring(Dsp& d, uint32_t at, const std::vector<uint8_t>& b);
  void cmd_setup(Dsp& d, const Cmd& c);
  void cmd_start(Dsp& d, const Cmd& c);
  void cmd_fifo_end(Dsp& d, const Cmd& c);
  void cmd_stop(Dsp& d, const Cmd& c);
  void cmd_cavlc_report(Dsp& d, const Cmd& c);
  void cmd_interval(Dsp& d, const Cmd& c);
  // The CAVLC form of an access unit (slice at slice_at): false when the
  // picture is dropped (outside the form, no room in the pjpeg FIFO).
  bool put_cavlc(Dsp& d, const std::vector<uint8_t>& au, size_t slice_at, std::vector<uint8_t>& ring_bytes,
                 uint32_t& pj_start, uint32_t& pj_len);
  void cmd_frame_buffer(Dsp& d, const Cmd& c);
  void cmd_rgb_to_yuv(Dsp& d, const Cmd& c);
  // The pictures through the last 0x2007 matrix (they are rendered under
  // the model's own BT.601 limited-range matrix).
  void apply_rgb_to_yuv(std::vector<uint8_t>& pic, uint32_t w, uint32_t h) const;
  void cmd_upsample(const Cmd& c);

 public:
  // The RGB-to-YUV matrix the firmware set (0x2007), over an I420 picture
  // of the scene: what the DSP's colour conversion does to a photograph
  // as to the preview (nothing while the model's own matrix is set).
  void colour_convert(std::vector<uint8_t>& pic, uint32_t w, uint32_t h) const {
    if (matrix_set_) apply_rgb_to_yuv(pic, w, h);
  }

 private:
  bool take_vin_frame(Stream& st);
  // Draws picture k of the stream's scene into pic[i] (from the picture it
  // holds when that is the plain bars).
  void draw(Dsp& d, Stream& st, unsigned i, uint64_t k);
  // Where picture buffer i of stream 0 goes when it is drawn straight into
  // the frame buffers (those of 0x2127, else DSP_buf; the preview's place
  // and the next picture's after it): the plain detailed scene in
  // VIDEO_MODE, when both pictures fit. 0 otherwise (drawn into pic[i] and
  // copied for the preview).
  uint32_t direct_place(Dsp& d, const Stream& st, unsigned i) const;

  EncSetup s_;  // the rings (stream 0's set-up)
  Stream st_[2];
  bool flushing_ = false;  // the stop writes the delayed pictures
  uint32_t counted_ = 0;   // pictures written outside a stop since stream 0's start
  uint32_t wp_ = 0;        // offset of the next byte in the bits ring
  uint32_t slot_ = 0;      // next descriptor slot
  uint64_t drops_ = 0;
  double draw_cpu_ = 0;
  uint64_t cuts_ = 0;      // encodes cut by a mode change (no end of stream)
  uint32_t reported_ = 0;  // word 0x60 of the last message
  uint32_t gop_pos_ = 0;   // word 0xa0
  uint32_t pts_word_ = 0;  // word 0x7c
  std::vector<FrameRecord> log_;
  StreamConfig cfg_[2];
  uint32_t setups_ = 0;
  enum class Interval : uint8_t { Off, Entered, Shooting, Paused, Leaving };
  Interval iv_ = Interval::Off;
  uint32_t iv_left_ = 0;   // pictures of the running shot still to code
  uint32_t fifo_end_ = 0;  // 0x3006 limit (offset + 1 in the bits ring), 0 none
  uint32_t jpeg_no_ = 0;   // number of the next JPEG put into the video ring
  std::string dump_path_;
  std::FILE* dump_ = nullptr;  // the .264 dump while stream 0 runs
  void close_dump();
  std::vector<uint8_t> au_;  // the access unit being put together
  std::function<void(sim::Time)> clap_;
  Shake shake_;
  LensView lens_view_;
  // The scene moved by the shake at the frame being handled, for a picture
  // of width x height.
  void shake(const Dsp& d, TexturedScene& s, uint32_t width, uint32_t height) const;
  sim::Time vin_time_ = 0;  // of the VIN frame being handled
  CavlcForm form_;
  CavlcCounters cavlc_cnt_;
  struct PendingReport {
    uint32_t pjpeg_len, bits[4], emulation, total;
  };
  std::vector<PendingReport> pending_;
  uint32_t pj_wp_ = 0, pj_used_ = 0;  // write offset, bytes not yet freed
  static constexpr unsigned kNoCavlc = 2;
  unsigned cavlc_stream_ = kNoCavlc;
  uint32_t pj_base_ = 0, pj_size_ = 0;  // the CAVLC stream's pjpeg FIFO
  uint32_t frame_buf_ = 0, frame_buf_size_ = 0;
  uint64_t vin_frames_ = 0;              // VIN frames seen (the idle preview's scene)
  uint64_t preview_key_ = ~uint64_t(0);  // the picture in the preview buffer
  uint32_t preview_addr_ = 0;
  std::vector<uint8_t> preview_pic_;
  SceneKind scene_ = SceneKind::Bars;
  TexturedScene preview_scene_;  // the idle preview's
  // The flat field: its fall-off, the compensation, the light's gain and the
  // last picture of the preview and of each stream.
  double shading_corner_ = 0.4;
  VignetteGains vignette_;
  uint32_t flat_gain_q10_ = 1024;
  uint32_t cast_q10_[2] = {1024, 1024};  // the light's colour cast (stats_unit.h)
  FlatField flat_[3];                    // streams 0 and 1, the idle preview
  bool matrix_set_ = false;              // a 0x2007 other than the model's own
  // Slow-shutter upsampling (0x200e): the sensor gives a new frame every
  // upsample_ VIN periods (counted from upsample_origin_), each coded
  // that many times.
  uint32_t upsample_ = 1;
  uint64_t upsample_origin_ = 0;
  bool sensor_fresh_ = true;  // this VIN period brought a new sensor frame
  int32_t matrix_[9] = {}, offset_[3] = {};
};

}  // namespace dsp
