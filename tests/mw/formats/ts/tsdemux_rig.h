// A playback rig for the TS demuxer: ffmpeg-made transport streams (x264
// with access unit delimiters, AC-3) with the camcorder's PMT put in place
// of ffmpeg's, read from memory, and decode objects whose rings lie in the
// simulated DRAM and keep every picture and frame the demuxer commits.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "src/mw/formats/ts/avchddemux.h"
#include "src/mw/formats/ts/tsdemux.h"

namespace tsdmxrig {

struct Stream {
  std::string bytes;                // the transport stream
  std::vector<std::string> aus;     // the video access units in decode order (AUD first)
  std::vector<uint32_t> au_packet;  // the packet that starts each access unit's PES
  std::vector<uint32_t> au_pts;     // each unit's PTS (33 bits, low 32)
  std::vector<bool> au_key;         // IDR pictures (ffprobe's key flag)
  std::string ac3;                  // the AC-3 track as ffmpeg extracts it
  uint32_t audio_frames = 0;        // ffprobe's packet count of the audio
};

// The GOPs of a made stream: B pictures between anchors (the registration
// then gives M = bframes + 1) and whether they are open (x264's: the I
// pictures after the first are followed in the file by the B pictures
// shown before them).
struct Gop {
  uint32_t bframes = 2;
  bool open = false;
  uint32_t n = 15;  // pictures of a GOP
};
// Makes a stream of `seconds` of 320 x 240 video at 29.97 Hz, GOP 15 with
// two B pictures (M 3), closed GOPs (or those of gop), AC-3 stereo at 48 kHz.
Stream make(const std::string& name, double seconds, const Gop& gop = Gop{});

// The same as an AVCHD clip: 192-byte source packets with the AVCHD-form
// PMT, `gap` null packets put in front of the second GOP (so that later
// packet numbers pass 0x20000), and its clip information file (one coarse
// entry, a fine entry for every IDR picture, the private block with M 3,
// N 15, IDR interval 1). au_packet then counts source packets.
struct Clip {
  Stream s;
  std::string clpi;
};
Clip make_clip(const std::string& name, double seconds, uint32_t gap);

// The committed content of a decode object.
struct Picture {
  std::string bytes;
};
struct Frame {
  bits_info_t desc;
  std::string bytes;
};

// The decode side: object 1 video, 2 audio.
struct Decoder {
  Decoder(uint32_t video_ring, uint32_t audio_ring, uint32_t descs);
  ~Decoder();
  const MW_FEED_OPS* ops() const;
  std::vector<Picture> pictures;  // each commit of the video object
  std::vector<Frame> frames() const;
  std::string video_bytes() const;  // every byte committed, in order
};

// One AVCHD demuxer instance on a clip and its clip information.
struct ClipPlayer {
  ClipPlayer(const std::string& bytes, const std::string& clpi, Decoder& dec);
  ~ClipPlayer();
  int process(uint32_t mode, uint32_t a = 0, uint32_t b = 0);
  tsdemux_movie_t& m;
  tsdemux_ctx* c = nullptr;
  struct Own;
  Own* own;
  // The demuxer's own record (its packet-count table).
  fmt_avchddemux_ctx& clip();
};

// One demuxer instance on the bytes.
struct Player {
  explicit Player(const std::string& bytes, Decoder& dec);
  ~Player();
  int process(uint32_t mode, uint32_t a = 0, uint32_t b = 0);
  tsdemux_movie_t m{};
  tsdemux_ctx* c = nullptr;
  std::string log;
};

bool have_ffmpeg();

}  // namespace tsdmxrig
