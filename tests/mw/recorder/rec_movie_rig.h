// The movie recording rig: one recording on a fresh card image, driven
// through the recorder's commands in virtual time, with the DSP model
// coding H.264 (its coded stream 0 also dumped to a file), the audio board
// giving the sound (a 1 kHz sine at the microphone), the DCF database, the
// file stream and a muxer; a playlist of the rig's own notes the movies
// the recorder adds to it. Host tools (ffprobe, ffmpeg, sox, mtools) read
// the result.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/dsp/dsp.h"
#include "sim/dsp/enc_unit.h"
#include "src/mw/formats/mw_format.h"

namespace movrig {

std::string sh(const std::string& cmd, int* rc);
bool have(const char* tool);

// Codes posted to the application during the last recording.
extern std::vector<uint32_t> g_events;
int count_of(uint32_t code);
// Files put on the next recording's fresh card, and its size (MiB).
struct CardFile {
  std::string path;
  uint32_t size;
};
extern std::vector<CardFile> g_card_files;
extern uint32_t g_card_mib;
// The codes of the commands the image pipeline's stand-in was sent.
extern std::vector<uint32_t> g_sensor_cmds;
// The DSP model of the running recording.
extern dsp::Dsp* g_model;
// The next recordings write their movie through the asynchronous stream
// (with the file stream for the index), as the camcorder does, with the
// sink's buffer size and bank count of the application (0x80000, 4); else
// through the file stream alone.
extern bool g_sink_aio;

// The movies added to the current playlist (0xbd00102f).
struct PlistAdd {
  uint32_t first, kind;
  std::string name;  // the movie's file name
};
extern std::vector<PlistAdd> g_plist;

// The index the muxers keep (host memory, as a NAND region survives a
// power cut): kept across boots while g_keep_index is set.
extern std::vector<uint8_t> g_index;
extern bool g_keep_index;

// The pipeline of a recording and the ids it was given.
struct Movie {
  int format_id = -1, stream_id = -1, index_id = -1;
  int aio_id = -1;  // the asynchronous stream with g_sink_aio
  uint32_t pipe = 0;
};
// State requests (synchronous) through the recorder command entry.
int to_state(uint32_t pipe, uint32_t req);
int state_of(uint32_t pipe);

struct Probe {
  int rc = -1;
  std::string out;
};
// The number after "key=" in an ffprobe text (-1 when none).
double field(const std::string& text, const std::string& key, size_t from = 0);

struct Recording {
  std::string img, file, log, dump;  // card image, the movie copied out, kernel log, coded stream 0
  std::vector<dsp::FrameRecord> coded;
  uint64_t started = 0, stopped = 0;  // ms of the record and the stop request
  bool cut = false;                   // the script cut the power
  bool movie = true;                  // a script that records no movie clears it
};
// One recording on a fresh card: the script drives the pipeline (in
// preview when it starts, it leaves it in preview, or cuts the power); the
// movie IMAG0001 is copied out unless the power was cut or the script
// cleared `movie`.
Recording record(const std::string& name, const std::function<void(Movie&, Recording&)>& script,
                 const FMT_DESC* muxer = nullptr, const char16_t* ext = u"MP4", uint32_t audio = 0x20);
// One boot of the rig's machine on a fresh card without a recorder
// pipeline: the DSP model booted in its encode mode, the audio board with
// the microphone playing the WAV file mic, the MW Message Manager (its
// events in g_events), the resource manager and the sensor's video input
// (encode size w x h) registered and the recorder module reset; body runs
// in the boot's task and starts the recorder itself. With card, the card
// image is kept after the boot and its path given there (the caller
// removes it).
void run_machine(const std::string& name, const std::string& mic, uint16_t w, uint16_t h,
                 const std::function<void()>& body, std::string* card = nullptr);

// Called by a script: the power goes now (nothing more reaches the card,
// nothing is written back); the script returns at once.
void power_cut();

// The recovery after a power cut on the card of a recording: a boot with
// what start-up leaves for the record screen (the recorder's movie
// pipeline on the kept index, the editor with its DCF file instance and
// the ISO editing format) runs the record screen's unsaved-movie recovery
// and waits for the editor's end; the movie IMAG0001.MP4 is copied out.
struct Recovered {
  int result = -2;    // the recovery's answer
  bool done = false;  // the editor told the rebuilt movie's end (0xbb000000)
  std::string log, file;
  bool copied = false;
};
Recovered recover(const Recording& cut);

uint64_t now_ms();
// Presentation times (seconds) of the video packets, in file order.
std::vector<double> video_pts(const std::string& file);
// The MD5 of every decoded picture of the video of an input (ffmpeg's
// input arguments), in display order (framemd5).
std::vector<std::string> frame_md5s(const std::string& input);

constexpr double kFrame = 1001.0 / 30000.0;
constexpr int kGop = 15;

}  // namespace movrig
