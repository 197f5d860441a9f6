// A recording rig for the transport-stream muxers: x264-made H.264 and
// ffmpeg-made AC-3, AAC or LPCM fixtures fed through real IAV objects (the
// test plays the DSP and the mux handler) into the AVCHD or TS muxer on a
// FAT32 image drive, the entry-point file kept in host memory and a media
// manager that names the clip information file; and an analyser of the
// transport stream written, independent of the muxer.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "src/mw/formats/iso/fmt_movie.h"
#include "tests/mw/formats/iso/iso_rig.h"

namespace tsrig {

struct Rec {
  bool avchd = true;
  const isorig::Video* video = nullptr;
  const std::vector<std::vector<uint8_t>>* audio = nullptr;
  uint32_t audio_type = 0x2000, audio_spf = 1536, audio_rate = 48000, audio_channels = 2, audio_bitrate = 192000;
  std::vector<std::vector<uint8_t>> gps;  // GPS samples (TS variant), one every gps_ticks
  uint32_t gps_ticks = 90000;
  uint32_t M = 3, N = 15;
  uint32_t width = 160, height = 96;
  std::function<void()> module_setup;  // after init, before open
  std::function<void(fmt_movie_t&)> setup;
  std::function<void(fmt_movie_t&, FMT_CONTEXT&, const FMT_DESC&)> after_open;
  // After each process call: the movie record and what the entry-point
  // file holds then.
  std::function<void(const fmt_movie_t&, const std::vector<uint8_t>&)> after_process;
  // A sink whose writes fail from this byte on (0: never).
  uint32_t fail_write_at = 0;
  // An entry-point file whose writes fail after this many (0: never).
  uint32_t fail_index_after = 0;
};

struct Result {
  std::string image, file, bytes, clpi, log;
  int open_result = -99, close_result = -99, last_process = 0;
  bool epf_removed = false;  // the entry-point file was deleted
  std::string epf;           // what the entry-point file held at the close
  fmt_movie_t movie{};
};

Result record(const Rec& r);

// AC-3 frames (CBR, frame size from the rate) and big-endian LPCM frames of
// 5 ms (stereo 16-bit: 960 bytes).
std::vector<std::vector<uint8_t>> make_ac3(const std::string& name, double seconds, uint32_t rate, uint32_t ch,
                                           uint32_t kbps);
std::vector<std::vector<uint8_t>> make_lpcm(double seconds, uint32_t rate, uint32_t ch);

// The analyser's view of a stream.
struct Pes {
  uint32_t pid;
  uint32_t first_packet;  // packet index of its PUSI packet
  uint64_t pts = 0, dts = 0;
  bool has_pts = false, has_dts = false;
  std::string header;   // the PES header (with the LPCM audio header or ADTS header behind it)
  std::string payload;  // the ES bytes
};
struct Packet {
  uint32_t index;
  uint32_t ats = 0;  // source packets: the 30-bit arrival time stamp
  uint32_t pid;
  bool pusi;
  uint32_t afc, cc;
  bool has_pcr = false;
  uint64_t pcr = 0;
};
struct Analysis {
  std::vector<std::string> errors;  // every rule broken
  std::vector<Packet> packets;
  std::vector<Pes> pes;
  std::map<uint32_t, std::string> section;                     // PID -> last PSI section (with CRC)
  uint32_t max_pat_gap = 0, max_pmt_gap = 0, max_pcr_gap = 0;  // 27 MHz between repetitions
  uint32_t max_tb[2] = {0, 0};                                 // transport buffer peaks (video, audio)
  uint32_t max_eb = 0, max_aeb = 0;                            // video and audio elementary buffer peaks
};
// Walks a file of 192-byte source packets (unit 192) or 188-byte packets
// (whose arrival is taken as the last PCR's clock: of the timing rules
// only PCR repetition and PCR ≤ DTS): sync bytes, continuity counters, PES
// headers, PCR ≤ DTS, PTS ≥ DTS (a video DTS only 500 ticks or more from
// its PTS, rising), the repetition of PAT, PMT and PCR, and a receiver's
// transport (512 bytes) and second (40,000 bytes) buffers draining at the
// given rates (video 1.2 x 12 Mbit/s, the audio leak rate given x 1536 /
// 1504) and its elementary buffers of the sizes given (0: not checked)
// emptied at the DTS.
Analysis analyse(const std::string& bytes, uint32_t unit, uint32_t eb_size = 0, double audio_leak_bps = 2e6,
                 uint32_t audio_eb_size = 0);

uint32_t be32(const std::string& b, size_t at);

// A stream read from memory, for a demuxer given a STREAM_DESC: the bytes
// of mem_bytes(), read from its start at each open (one such stream at a
// time per process).
inline std::string& mem_bytes() {
  static std::string bytes;
  return bytes;
}
const STREAM_DESC* mem_desc();

}  // namespace tsrig
