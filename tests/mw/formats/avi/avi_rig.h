// A recording rig for the AVI muxer: x264-made H.264 and ffmpeg-made audio
// fixtures (the ISO rig's makers) fed through real IAV objects (the test
// plays the DSP and the mux handler) into the muxer on a FAT32 image drive
// with the file stream and an index kept in host memory.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "src/mw/formats/iso/fmt_movie.h"
#include "tests/mw/formats/iso/iso_rig.h"

namespace avirig {

struct Rec {
  const isorig::Video* video = nullptr;
  const std::vector<std::vector<uint8_t>>* audio = nullptr;
  uint32_t audio_type = FMT_AUDIO_AAC, audio_spf = 1024, audio_rate = 48000, audio_channels = 1;
  // Data tracks: samples of each (one every `misc_ticks` 90 kHz ticks).
  std::vector<std::vector<std::vector<uint8_t>>> misc;
  uint32_t misc_ticks = 9000;
  uint32_t M = 3, N = 15;
  uint32_t cluster_kib = 4;
  uint32_t width = 160, height = 96;
  // Stops feeding (no end of stream, no close) after this many video
  // frames were taken, as a power loss would (0: record to the end).
  uint32_t cut_after = 0;
  // Runs on the camcorder after the module's init, before open (module
  // parameters, maker data).
  std::function<void()> module_setup;
  std::function<void(fmt_movie_t&)> setup;
  // Runs on the camcorder right after a successful open.
  std::function<void()> on_open;
  // Runs once while recording, after the first frames were taken, with
  // the open file (the test may call the muxer itself).
  std::function<void(fmt_movie_t&, FMT_CONTEXT&, const FMT_DESC&)> during;
  // Runs on the camcorder after the close, with the file on the card and
  // its bytes (the demuxer's tests play it there).
  std::function<void(const std::string&)> after;
};

struct Result {
  std::string image, file, bytes, log;
  int open_result = -99, close_result = -99, last_process = 0;
  fmt_movie_t movie{};
  uint32_t cluster = 0;
  std::vector<uint8_t> index;  // the temporary index file as the recording left it
};

Result record(const Rec& r);

// Boots again on the image of a cut recording with its index (tamper may
// change the index first) and repairs the movie with the muxer's recovery,
// from the movie record and snapshot the index holds.
struct Recovered {
  int result = -99;
  std::string file, bytes, log;
  int fsck_status = -1;
};
Recovered recover(const Result& cut, const std::function<void(std::vector<uint8_t>&)>& tamper = {});

// A chunk of a RIFF file: offset of its header, four characters, size.
struct Chunk {
  uint64_t at;
  std::string id;
  uint32_t size;
  std::string list;  // the list type for LIST and RIFF
};
// Every chunk of the file, lists descended into, in file order.
std::vector<Chunk> chunks(const std::string& bytes);
uint32_t le32(const std::string& b, uint64_t at);

}  // namespace avirig
