// A recording rig for the ISO muxers: x264-made H.264 and ffmpeg-made AAC
// fixtures fed through real IAV objects (the test plays the DSP and the mux
// handler), a FAT32 image drive with the file stream, and an index kept in
// host memory that survives a cut.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "src/mw/formats/iso/isomux.h"

namespace isorig {

struct Frame {
  std::vector<uint8_t> au;  // AUD, [SPS, PPS], [SEI], slice with 4-byte start codes
  uint32_t type = 3;        // 1 IDR, 2 I (not IDR), 3 P, 4 B
  uint32_t pts = 0;         // 90 kHz
};

struct Video {
  std::vector<Frame> frames;  // decode order
  std::string annexb;         // the source stream (path)
  std::vector<std::string> md5;
};

// Encodes n frames of w x h at 30000/1001 with GOP n_gop and b B pictures.
// open_gop: x264's open GOPs, one IDR picture and then I pictures whose
// leading B pictures follow them in decoding order (the camera's order).
Video make_video(const std::string& name, uint32_t n, uint32_t w, uint32_t h, uint32_t n_gop, uint32_t b,
                 bool open_gop = false);
// AAC-LC frames (raw, no ADTS header) of the given duration.
std::vector<std::vector<uint8_t>> make_aac(const std::string& name, double seconds, uint32_t rate, uint32_t ch);

// PCM frames of spf 16-bit little-endian samples; IMA ADPCM blocks (their
// samples per block into *spf).
std::vector<std::vector<uint8_t>> make_pcm(uint32_t frames, uint32_t spf, uint32_t ch);
std::vector<std::vector<uint8_t>> make_ima(const std::string& name, double seconds, uint32_t rate, uint32_t ch,
                                           uint32_t* spf);

// An encoder-side object of the purpose whose ring of descs descriptors
// is full, every frame in it already written by the muxer and not yet
// released by the mux manager.
uint32_t written_ring(uint32_t purpose, uint32_t descs);

// A frame-md5 list (the hash column) of a file, video stream only.
std::vector<std::string> framemd5(const std::string& path, const std::string& fmt = "");
std::string sh(const std::string& cmd, int* rc = nullptr);
bool need(const std::string& tool, const std::string& pkg);

struct Rec {
  uint32_t type = ISOMUX_MP4;
  uint32_t cluster_kib = 4;
  const Video* video = nullptr;
  const std::vector<std::vector<uint8_t>>* audio = nullptr;
  uint32_t M = 1, N = 6;
  uint32_t audio_type = FMT_AUDIO_AAC, audio_spf = 1024, audio_rate = 48000, audio_channels = 1;
  // Extra (data) tracks: the samples of each, one every `misc_ticks` 90 kHz
  // ticks, fed as the encoder's data objects give them (sample entry "gps ").
  std::vector<std::vector<std::vector<uint8_t>>> misc;
  uint32_t misc_ticks = 9000;
  // Stops feeding (no end of stream, no close) after this many video
  // frames were taken, as a power loss would (0: record to the end).
  uint32_t cut_after = 0;
  std::function<void(fmt_movie_t&)> setup;
  // Runs once while recording, after the first frames were taken, with
  // the open file (the test may call the muxer itself).
  std::function<void(fmt_movie_t&, FMT_CONTEXT&, const FMT_DESC&)> during;
  // Presentation times scaled by this factor (other frame rates).
  double pts_scale = 1.0;
  // The descriptors carry each frame's start as the DSP writes it, without
  // the DRAM window's top bits (frames the encoders gave while the muxer's
  // call waited for the storage, before the recorder could turn them to
  // the processor's form).
  bool dsp_form = false;
};

struct Result {
  std::string image;  // the card image
  std::string file;   // the movie copied out of it
  std::string file_bytes;
  int close_result = -99;
  int limit_result = 0;                      // -3/-4/-5 that ended the recording
  uint32_t heap_before = 0, heap_after = 0;  // largest IAV-pool block around the recording
  uint32_t free_before = 0, free_after = 0;  // free clusters from fsck
  std::vector<uint8_t> index;                // the index after the recording
  fmt_movie_t movie{};
  std::string log;
};

// Records a movie on a fresh image; `after` runs on the camcorder after the
// recording (for the recovery).
Result record(const Rec& r, const std::function<void(fmt_movie_t&, std::vector<uint8_t>&)>& after = {});

// Boots again on the image of a cut recording with its index (tamper may
// change the index first) and repairs the movie.
struct Recovered {
  int result = -99;
  std::string file, bytes, log;
  uint32_t used_clusters = 0, total_clusters = 0;
  int fsck_status = -1;
};
Recovered recover(const Result& cut, uint32_t type, bool msmp4,
                  const std::function<void(std::vector<uint8_t>&)>& tamper = {},
                  const std::function<void()>& before = {});

// Top-level boxes of a file: (offset, size, type).
struct Box {
  uint64_t at, size;
  std::string type;
};
std::vector<Box> boxes(const std::string& bytes);
// The payload (after the header) of the box at a path such as
// {"moov", "trak", "mdia"}; the n-th of each type when given in nth (same
// length); "" when absent.
std::string find_box(const std::string& bytes, const std::vector<std::string>& path, const std::vector<int>& nth = {});
uint32_t be32(const std::string& b, size_t at);
std::string read(const std::string& path);

// The dummy muxer on a fresh image: frames of a movie (video object) or of
// a sound recording, then end of stream.
struct DummyResult {
  std::string image, file, log;
  std::string bytes;
  int process_result = 0;
  uint32_t frames = 0;
};
DummyResult record_dummy(const std::vector<std::vector<uint8_t>>& frames, bool movie, const std::string& ext);
// A still picture (type 5) through the dummy muxer with the image record's
// JPEG size flag; frames = descriptors left in the object.
DummyResult record_dummy_still(const std::vector<uint8_t>& jpeg, uint32_t size_flag);
// AAC-LC frames with their ADTS headers.
std::vector<std::vector<uint8_t>> make_adts(const std::string& name, double seconds, uint32_t rate, uint32_t ch);

}  // namespace isorig
